#!/usr/bin/env bash
# Builds pluvovcz and runs the example catchment "tal" in a fresh copy under
# build/example-run/tal (the committed example stays untouched). Outputs go
# there: the console log, the diagnostics file example-diag.xml, the model
# log modell_0.log, the preprocessed control file tal.ctl_0.$$$, the grids
# the settings module derives and the output folder output/. Extra arguments
# are passed on to pluvovcz (options, or other control files in place of the
# example's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
run="$root/build/example-run/tal"
rm -rf "$run"
mkdir -p "$run"
cp -r "$root/examples/tal/." "$run/"
mkdir -p "$run/output"
cd "$run"
if [ "$#" -gt 0 ] && [[ "${!#}" != -* ]]; then
  exec "$root/build/app/pluvovcz" -diagfile:example-diag.xml "$@"
fi
exec "$root/build/app/pluvovcz" -diagfile:example-diag.xml "$@" tal.ctl
