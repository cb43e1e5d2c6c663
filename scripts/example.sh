#!/usr/bin/env bash
# Builds pluvovcz and runs it in build/example-run with the diagnostics file
# example-diag.xml. Extra arguments are passed on (control files, options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
mkdir -p "$root/build/example-run"
cd "$root/build/example-run"
exec "$root/build/app/pluvovcz" -diagfile:example-diag.xml "$@"
