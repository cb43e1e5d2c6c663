#!/usr/bin/env bash
# Grids the stations of the kernel benchmark (100 stations, 10 of them
# missing, over 100 x 100 km) with gdal_grid on one thread, inverse distance
# with power 2 and nearest neighbour, and prints its time per 10^6 cells
# beside the row kernels' times of bench/station_interpolation_bench (10^6
# cells of 100 m), with their ratio. gdal_grid grids 1000 x 1000 and
# 2000 x 2000 cells back to back; the slope, the difference over 3, is its
# time per 10^6 cells beyond its start-up. Each round measures ours, then the
# two sizes, by turns; of five rounds the median of each is kept, since on a
# shared machine the load changes between the rounds but hardly within one.
# Without gdal_grid it says so and exits 0.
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

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf "%-46s %10s %11s %11s %12s %7s\n" "one thread, median of 5" "ours [ms]" "gdal 1M[ms]" "gdal 4M[ms]" \
  "gdal/10^6" "ratio"
for pair in "IdwSquareRow invdist:power=2.0:smoothing=0.0" "ThiessenRow nearest"; do
  name=${pair%% *}
  algorithm=${pair#* }
  mine="" small="" large="" slopes=""
  for _ in 1 2 3 4 5; do
    m=$(ours_ms "$name")
    s=$(gdal_ms "$algorithm" 1000)
    l=$(gdal_ms "$algorithm" 2000)
    mine="$mine $m" small="$small $s" large="$large $l"
    slopes="$slopes $(awk -v s="$s" -v l="$l" 'BEGIN { print (l - s) / 3 }')"
  done
  awk -v n="$name / $algorithm" -v m="$(echo $mine | median)" -v s="$(echo $small | median)" \
    -v l="$(echo $large | median)" -v g="$(echo $slopes | median)" \
    'BEGIN { printf "%-46s %10.1f %11d %11d %12.1f %7.2f\n", n, m, s, l, g, g / m }'
done
echo "ours: 10^6 cells; gdal 1M, 4M: 1000 x 1000 and 2000 x 2000 cells, start-up included"
echo "gdal/10^6: the median of the rounds' slopes (4M - 1M) / 3, its time per 10^6 cells beyond its start-up"
echo "ratio: gdal/10^6 over ours (above 1: ours is faster)"
echo "load after: $(uptime)"
