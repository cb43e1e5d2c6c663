#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian packages).
# With "program": only what pluvovcz itself needs, not the test and benchmark
# libraries.
set -euo pipefail
packages=(cmake make g++)
[ "${1:-}" = "program" ] || packages+=(libgtest-dev libgmock-dev libbenchmark-dev libxml2-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
