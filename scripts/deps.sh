#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tarnwick need, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkgconf
  qt6-base-dev libgl-dev libpcap-dev libx11-dev libxtst-dev zlib1g-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libdeflate-dev
  xvfb x11-utils xdotool fonts-dejavu-core libcap2-bin iproute2 python3 python3-xlib
)
if [ "${1:-}" = "--ci" ]; then
  # The fuzzing build: clang with its libFuzzer and sanitizer runtimes.
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}. Run this script as root, or install them with apt-get." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
