#!/usr/bin/env bash
# Benchmark of whole runs: the example valley refined to about 1000 x 1000
# cells (1160 x 870 cells of 3.4 m, 50 stations), generated once, run by
# pluvovcz for a few days of hourly steps, or of daily steps over daily
# station records (the hourly ones summed for precipitation, averaged
# otherwise), with 1, 2, 4 and 8 threads, with the sub-models and the outputs
# that the example's control file switches on. Prints the cell-steps per
# second (active cells times steps over the wall time), the speed-up over one
# thread and the peak resident memory, also in units of one grid of doubles
# of the run's size. With --per-step each thread count runs 12 and 36 hourly
# steps (6 and 24 daily ones: the station records end with April) and the
# time per step is their difference over the steps between, without the set-up.
# Usage: bench/whole_run.sh [hourly|daily (default hourly)] [--per-step] [days (default 3)]
#        [build folder (default build)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
step=hourly
per_step=0
while [ $# -gt 0 ]; do
  case $1 in
    hourly | daily) step=$1 ;;
    --per-step) per_step=1 ;;
    *) break ;;
  esac
  shift
done
days=${1:-3}
build=${2:-$root/build}
refinement=29
if ! [[ "$days" =~ ^[1-9][0-9]?$ ]] || [ "$days" -gt 30 ]; then
  echo "days must be 1 to 30, not '$days'" >&2
  exit 2
fi
if [ ! -x "$build/app/pluvovcz" ] || [ ! -x "$build/examples/make_example_catchment" ]; then
  "$root/scripts/build.sh" "$build"
fi
catchment="$build/bench-run/catchment-$refinement"
if [ ! -f "$catchment/tal_zones.asc" ]; then
  echo "generating the catchment in $catchment ..."
  "$build/examples/make_example_catchment" "$catchment" "$refinement"
fi
rows=$(awk '$1 == "nrows" { print $2; exit }' "$catchment/tal_zones.asc")
columns=$(awk '$1 == "ncols" { print $2; exit }' "$catchment/tal_zones.asc")
active=$(awk 'NR > 6 { for (i = 1; i <= NF; ++i) if ($i != -9999) ++n } END { print n + 0 }' \
  "$catchment/tal_zones.asc")
steps=$((days * 24))
minutes=60
if [ "$step" = daily ]; then
  steps=$days
  minutes=1440
  daily="$build/bench-run/daily-$refinement"
  if [ ! -f "$daily/tal_zones.asc" ]; then
    mkdir -p "$daily"
    cp "$catchment"/* "$daily/"
    # One record per day, stamped at hour 0; values of 999 and more (or
    # -999 and less) are missing.
    for file in "$catchment"/tal_*.txt; do
      awk -v sum="$(case $file in *precipitation*) echo 1 ;; *) echo 0 ;; esac)" '
        function flush(   i) {
          if (day == "") return
          line = day " 0"
          for (i = 5; i <= width; ++i)
            line = line " " (count[i] ? (sum ? total[i] : total[i] / count[i]) : 9999)
          print line
          delete total; delete count
        }
        $1 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+$/ && NF >= 5 {
          key = $1 " " $2 " " $3
          if (key != day) { flush(); day = key }
          width = NF
          for (i = 5; i <= NF; ++i) if ($i < 999 && $i > -999) { total[i] += $i; ++count[i] }
          next
        }
        { flush(); day = ""; print }
        END { flush() }' "$file" >"$daily/$(basename "$file")"
    done
  fi
  catchment=$daily
fi
grid_bytes=$((rows * columns * 8))

echo "load before: $(uptime)"
what="$steps $step steps"
short_steps=12 long_steps=36
[ "$step" = daily ] && short_steps=6 long_steps=24
[ "$per_step" = 1 ] && what="$step steps, the time per step from runs of $short_steps and $long_steps"
echo "grid $rows x $columns, $active active cells, $what; one grid of doubles: $((grid_bytes / 1048576)) MiB"
# One run with $1 threads over $2 steps; prints its wall time and peak RSS in KiB.
run_steps() {
  local threads=$1 count=$2 end_day end_hour
  local run="$build/bench-run/run-$threads"
  if [ "$step" = daily ]; then
    end_day=$count end_hour=23
  else
    end_day=$((1 + (count - 1) / 24)) end_hour=$(((count - 1) % 24))
  fi
  rm -rf "$run"
  mkdir -p "$run/output"
  cp "$catchment"/* "$run/"
  # The example's control file, ending after the given steps, its control
  # cell at the centre of the refined cells of the example's cell.
  awk -v day="$end_day" -v hour="$end_hour" -v k="$refinement" -v minutes="$minutes" '
       /^\$set \$time =/ { $4 = minutes }
       /minutes from the hour stamp/ { $1 = minutes }
       /^\[model_time\]/ { block = 1 }
       block && /end hour/ { sub(/^[0-9]+/, hour) }
       block && /end day/ { sub(/^[0-9]+/, day) }
       block && /^$/ { block = 0 }
       /control cell: row and column/ {
         $1 = ($1 - 1) * k + int((k + 1) / 2); $2 = ($2 - 1) * k + int((k + 1) / 2)
       }
       { print }' "$root/examples/tal/tal.ctl" >"$run/tal.ctl"
  (cd "$run" && OMP_NUM_THREADS=$threads /usr/bin/time -f "%e %M" -o time.txt \
    "$build/app/pluvovcz" -diagfile:diag.xml tal.ctl >console.txt 2>&1) || {
    echo "the run with $threads threads failed; see $run/console.txt" >&2
    exit 1
  }
  cat "$run/time.txt"
}
printf "%8s %10s %16s %9s %14s %14s\n" threads "wall [s]" "cell-steps/s" speed-up "peak RSS [MiB]" "in grids"
base=""
for threads in 1 2 4 8; do
  if [ "$per_step" = 1 ]; then
    result=$(run_steps "$threads" "$short_steps")
    read -r short short_kb <<<"$result"
    result=$(run_steps "$threads" "$long_steps")
    read -r long rss_kb <<<"$result"
    [ "$short_kb" -gt "$rss_kb" ] && rss_kb=$short_kb
    wall=$(awk -v a="$short" -v b="$long" -v n=$((long_steps - short_steps)) 'BEGIN { print (b - a) / n }')
    count=1
  else
    result=$(run_steps "$threads" "$steps")
    read -r wall rss_kb <<<"$result"
    count=$steps
  fi
  [ -z "$base" ] && base=$wall
  awk -v t="$threads" -v w="$wall" -v b="$base" -v cells="$active" -v steps="$count" -v kb="$rss_kb" \
    -v grid="$grid_bytes" 'BEGIN { printf "%8d %10.2f %16.3e %9.2f %14.0f %14.1f\n",
      t, w, cells * steps / w, b / w, kb / 1024, kb * 1024 / grid }'
done
echo "load after: $(uptime)"
