#!/usr/bin/env bash
# Builds Tarnwick and runs every test: scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dir=${1:-build}
shift || true
bash scripts/build.sh "$dir" "$@"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
bash scripts/with-display.sh ctest --test-dir "$dir" --output-on-failure --timeout 300 -j "$(nproc)"
