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
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
