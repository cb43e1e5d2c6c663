#!/usr/bin/env bash
# Builds and runs every test. With --sanitize: the AddressSanitizer and
# UndefinedBehaviorSanitizer build of the tests, in its own build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  "$root/scripts/build.sh" "$dir" -DPLUVO_SANITIZE=ON -DPLUVO_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir="$root/build"
  "$root/scripts/build.sh" "$dir"
fi
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4}
# Tests run side by side on all cores: waiting threads that spin would take
# the cores from the threads they wait for and stretch a second's run to
# minutes. Results do not depend on it.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
