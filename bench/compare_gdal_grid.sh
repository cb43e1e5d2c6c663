#!/usr/bin/env bash
# Grids the stations of the kernel benchmark (100 stations, 10 of them
# missing, over 100 x 100 km) with gdal_grid on one thread, inverse distance
# with power 2 and nearest neighbour, and prints its time per 10^6 cells
# beside the row kernels' times of bench/station_interpolation_bench (10^6
# cells of 100 m), with their ratio. gdal_grid grids 2000 x 2000 cells and
# one cell; the difference over 4 is its time per 10^6 cells beyond its
# start-up. The two are measured by turns, five rounds, and the best time of
# each is kept, since the machine may be shared. Without gdal_grid it says
# so and exits 0.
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
echo "load before: $(uptime)"

# Our kernel's time in milliseconds, one thread; the fixture also writes its valid stations.
ours_ms() {
  STATION_CSV="$work/stations.csv" OMP_NUM_THREADS=1 "$bench" --benchmark_filter="^BM_$1/1/" \
    --benchmark_format=csv 2>/dev/null | awk -F, -v name="\"BM_$1/1/real_time\"" '$1 == name { print $3 }'
}
ours_ms IdwSquareRow >/dev/null

cat >"$work/stations.vrt" <<VRT
<OGRVRTDataSource>
  <OGRVRTLayer name="stations">
    <SrcDataSource>$work/stations.csv</SrcDataSource>
    <GeometryType>wkbPoint</GeometryType>
    <GeometryField encoding="PointFromColumns" x="x" y="y" z="value"/>
  </OGRVRTLayer>
</OGRVRTDataSource>
VRT

# gdal_grid with algorithm $1 onto $2 x $2 cells, in milliseconds, start-up included.
gdal_ms() {
  local start end
  start=$(date +%s%N)
  GDAL_NUM_THREADS=1 gdal_grid -q -a "$1" -txe 0 100000 -tye 0 100000 -outsize "$2" "$2" \
    -ot Float64 -of GTiff -l stations "$work/stations.vrt" "$work/out.tif"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

min() { if [ -z "$1" ] || awk -v a="$2" -v b="$1" 'BEGIN { exit !(a < b) }'; then echo "$2"; else echo "$1"; fi; }

printf "%-46s %10s %11s %10s %12s %7s\n" "one thread, best of 5" "ours [ms]" "gdal 4x[ms]" "gdal 1 [ms]" "gdal/10^6" \
  "ratio"
for pair in "IdwSquareRow invdist:power=2.0:smoothing=0.0" "ThiessenRow nearest"; do
  name=${pair%% *}
  algorithm=${pair#* }
  mine="" whole="" start=""
  for _ in 1 2 3 4 5; do
    mine=$(min "$mine" "$(ours_ms "$name")")
    whole=$(min "$whole" "$(gdal_ms "$algorithm" 2000)")
    start=$(min "$start" "$(gdal_ms "$algorithm" 1)")
  done
  # gdal_grid's time per 10^6 cells beyond its start-up: its run onto one cell subtracted.
  awk -v n="$name / $algorithm" -v m="$mine" -v w="$whole" -v s="$start" \
    'BEGIN { printf "%-46s %10.1f %11d %10d %12.1f %7.2f\n", n, m, w, s, (w - s) / 4, (w - s) / 4 / m }'
done
echo "ours: 10^6 cells; gdal 4x: 2000 x 2000 cells; gdal 1: one cell (its start-up)"
echo "ratio: gdal_grid's time per 10^6 cells beyond its start-up over ours (above 1: ours is faster)"
echo "load after: $(uptime)"
