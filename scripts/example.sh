#!/usr/bin/env bash
# Builds pluvovcz alone (neither the tests nor the benchmarks) and runs the
# example catchment "tal" in a fresh copy under build/example-run/tal (the
# committed example stays untouched). Outputs go there: the console log, the
# diagnostics file example-diag.xml, the model log modell_0.log, the
# preprocessed control file tal.ctl_0.$$$, the grids the settings module
# derives and the output folder output/. Extra arguments
# are passed on to pluvovcz (options, or other control files in place of the
# example's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" program
# A tree that scripts/test.sh configured keeps its tests; a new one gets none,
# so the first run needs neither the test libraries nor their build.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUVO_BUILD_TESTS=OFF -DPLUVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target pluvovcz -j "$(nproc)"
run="$build/example-run/tal"
rm -rf "$run"
mkdir -p "$run"
cp -r "$root/examples/tal/." "$run/"
mkdir -p "$run/output"
cd "$run"
if [ "$#" -gt 0 ] && [[ "${!#}" != -* ]]; then
  exec "$build/app/pluvovcz" -diagfile:example-diag.xml "$@"
fi
exec "$build/app/pluvovcz" -diagfile:example-diag.xml "$@" tal.ctl
