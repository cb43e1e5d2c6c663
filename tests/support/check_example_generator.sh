#!/usr/bin/env bash
# The example generator: without a refinement it writes the committed
# example byte for byte; with one, the refined grid and 50 stations; a bad
# refinement is refused.
# Usage: check_example_generator.sh <generator> <committed example folder> <scratch folder>
set -euo pipefail
generator=$1 example=$2 scratch=$3
rm -rf "$scratch"
"$generator" "$scratch/plain"
for file in "$scratch"/plain/*; do
  cmp "$file" "$example/$(basename "$file")"
done
"$generator" "$scratch/refined" 2
header=$(head -6 "$scratch/refined/tal_dem.asc" | awk '{ printf "%s=%s ", $1, $2 }')
[ "$header" = "ncols=80 nrows=60 xllcorner=2600000.0 yllcorner=1200000.0 cellsize=50.000000000000 NODATA_value=-9999 " ] || {
  echo "refined header: $header"
  exit 1
}
[ "$(awk 'NR > 6' "$scratch/refined/tal_dem.asc" | wc -l)" -eq 60 ] || { echo "refined grid has no 60 rows"; exit 1; }
for file in "$scratch"/refined/tal_*.txt; do
  names=$(sed -n 5p "$file" | wc -w)
  [ "$names" -eq 54 ] || { echo "$file: $((names - 4)) stations, not 50"; exit 1; }
done
for bad in 0 101 x 2x; do
  if "$generator" "$scratch/bad" "$bad" 2>/dev/null; then
    echo "refinement $bad was taken"
    exit 1
  fi
done
echo "example generator: plain and refined forms as expected"
