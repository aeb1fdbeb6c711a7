#!/usr/bin/env bash
# Builds Tarnwick, gives it the capture right and starts it: scripts/start.sh [settings file]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
exe=build/src/app/tarnwick
if [ ! -x "$exe" ]; then
  echo "Built the parts that exist so far; the program's window is not built yet."
  exit 0
fi
# Raw capture needs CAP_NET_RAW; with it the program never needs to run as root.
if [ "$(id -u)" -eq 0 ]; then setcap cap_net_raw,cap_net_admin=eip "$exe"; fi
exec "$exe" "$@"
