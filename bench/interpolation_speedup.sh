#!/usr/bin/env bash
# The speed-up of the interpolation on 8 threads over 1: the row kernels of
# bench/station_interpolation_bench and the whole steps of
# bench/interpolation_step_bench (10^6 cells, 100 stations), measured by
# turns for some rounds, the best time of each kept, since a shared or
# virtual machine runs a thread at another speed from one minute to the next.
# As a yardstick of the machine itself it also runs 8 copies of the one-thread
# benchmarks at once: their time per copy is what one thread does while
# seven others work beside it, so "8 copies" over "8 threads" near 8 means
# the parallel loop wastes little and the rest of the gap is the machine's.
# Usage: bench/interpolation_speedup.sh [rounds] [build folder]   (defaults: 5, build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
build=${2:-$root/build}
kernels="$build/bench/station_interpolation_bench"
steps="$build/bench/interpolation_step_bench"
for program in "$kernels" "$steps"; do
  if [ ! -x "$program" ]; then
    echo "no $program: build the benchmarks first (scripts/build.sh)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load before: $(uptime)"

# One run of a program for thread count $2 (its benchmark argument): "name ms" lines.
run() {
  local filter=$3
  "$1" --benchmark_filter="$filter/$2/" --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 && $1 ~ /real_time/ { gsub(/"/, "", $1); sub(/\/[0-9]+\/real_time$/, "", $1); print $1, $3 }'
}

for ((round = 1; round <= rounds; ++round)); do
  for threads in 1 8; do
    run "$kernels" "$threads" "Row" >>"$work/t$threads"
    run "$steps" "$threads" "^BM_Step.*" >>"$work/t$threads"
  done
  pids=()
  for copy in 1 2 3 4 5 6 7 8; do
    (run "$kernels" 1 "Row" >"$work/c$round.$copy"; run "$steps" 1 "^BM_Step.*" >>"$work/c$round.$copy") &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  cat "$work"/c"$round".* >>"$work/copies"
done

# Best of the rounds for the single runs; the median over all copies for the side-by-side runs.
awk -v rounds="$rounds" '
  FILENAME ~ /t1$/ { if (!($1 in one) || $2 < one[$1]) one[$1] = $2; if (!($1 in order)) { order[$1] = ++n; names[n] = $1 } }
  FILENAME ~ /t8$/ { if (!($1 in eight) || $2 < eight[$1]) eight[$1] = $2 }
  FILENAME ~ /copies$/ { copies[$1, ++count[$1]] = $2 }
  END {
    printf "%-24s %11s %11s %8s %14s %10s\n", "best of " rounds " rounds", "1 thr [ms]", "8 thr [ms]", "speed-up",
      "8 copies [ms]", "copies/8"
    for (i = 1; i <= n; ++i) {
      name = names[i]
      m = count[name]
      if (!(eight[name] > 0) || m == 0) { print "no 8-thread or side-by-side time for " name > "/dev/stderr"; continue }
      for (a = 1; a <= m; ++a) v[a] = copies[name, a]
      for (a = 1; a <= m; ++a) for (b = a + 1; b <= m; ++b) if (v[b] < v[a]) { t = v[a]; v[a] = v[b]; v[b] = t }
      median = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
      sub(/^BM_/, "", name)
      printf "%-24s %11.2f %11.2f %8.2f %14.2f %10.2f\n", name, one[names[i]], eight[names[i]],
        one[names[i]] / eight[names[i]], median, median / eight[names[i]]
    }
  }' "$work/t1" "$work/t8" "$work/copies"
echo "speed-up: best one-thread time over best 8-thread time"
echo "copies/8: median time of a one-thread run among 8 at once over the best 8-thread time"
echo "load after: $(uptime)"
