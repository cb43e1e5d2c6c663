#!/usr/bin/env bash
# Configures and builds one build tree with the tests and the benchmarks:
# scripts/build.sh DIR [cmake options...] (later options win, so
# -DPLUVO_BUILD_BENCH=OFF leaves the benchmarks out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
"$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUVO_BUILD_TESTS=ON -DPLUVO_BUILD_BENCH=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
