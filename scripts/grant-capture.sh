#!/usr/bin/env bash
# Gives the capture right (cap_net_raw) to the capture helper of a build, and to nothing else:
# scripts/grant-capture.sh [BUILD_DIR]. Needs root; again after every build, since a newly
# built file carries no right.
set -euo pipefail
dir=${1:-build}
helper=$dir/src/app/tarnwick-capture
program=$dir/src/app/tarnwick
if [ ! -x "$helper" ]; then
  echo "No capture helper at $helper: build first." >&2
  exit 1
fi
setcap cap_net_raw=eip "$helper"
# The window program holds no right at all; one left by an older set-up is taken away.
if [ -e "$program" ] && [ -n "$(getcap "$program")" ]; then
  setcap -r "$program"
fi
