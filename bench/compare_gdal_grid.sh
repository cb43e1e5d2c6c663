#!/usr/bin/env bash
# Grids the stations of the kernel benchmark (100 stations, 10 of them
# missing, onto 1000 x 1000 cells of 100 m) with gdal_grid on one thread,
# inverse distance with power 2 and nearest neighbour, and prints its times
# beside the row kernels' times of bench/station_interpolation_bench, with
# their ratio. Without gdal_grid it says so and exits 0.
# Usage: bench/compare_gdal_grid.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench="$build/bench/station_interpolation_bench"
if ! command -v gdal_grid >/dev/null 2>&1; then
  echo "gdal_grid is not installed: nothing to compare"
  exit 0
fi
if [ ! -x "$bench" ]; then
  echo "no $bench: build the benchmarks first (scripts/build.sh)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(uptime)"

# Our kernels, one thread; the fixture also writes its valid stations.
STATION_CSV="$work/stations.csv" OMP_NUM_THREADS=1 "$bench" \
  --benchmark_filter='^BM_(IdwSquareRow|ThiessenRow)/1/' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
ours() { awk -F, -v name="\"BM_$1/1/real_time_median\"" '$1 == name { print $3 }' "$work/ours.csv"; }

cat >"$work/stations.vrt" <<VRT
<OGRVRTDataSource>
  <OGRVRTLayer name="stations">
    <SrcDataSource>$work/stations.csv</SrcDataSource>
    <GeometryType>wkbPoint</GeometryType>
    <GeometryField encoding="PointFromColumns" x="x" y="y" z="value"/>
  </OGRVRTLayer>
</OGRVRTDataSource>
VRT

# Best of three runs, in milliseconds, start-up included.
gdal_ms() {
  local best=""
  for _ in 1 2 3; do
    local start end ms
    start=$(date +%s%N)
    GDAL_NUM_THREADS=1 gdal_grid -q -a "$1" -txe 0 100000 -tye 0 100000 -outsize 1000 1000 \
      -ot Float64 -of GTiff -l stations "$work/stations.vrt" "$work/out.tif"
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

printf "%-34s %12s %12s %8s\n" "10^6 cells, one thread" "ours [ms]" "gdal [ms]" "ratio"
for pair in "IdwSquareRow invdist:power=2.0:smoothing=0.0" "ThiessenRow nearest"; do
  name=${pair%% *}
  algorithm=${pair#* }
  mine=$(ours "$name")
  theirs=$(gdal_ms "$algorithm")
  printf "%-34s %12.1f %12s %8.2f\n" "$name / $algorithm" "$mine" "$theirs" "$(echo "$theirs / $mine" | bc -l)"
done
echo "ratio: gdal_grid time over ours (above 1: ours is faster); gdal_grid's time includes its start-up"
