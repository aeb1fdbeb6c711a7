#!/usr/bin/env bash
# Gives the capture right (cap_net_raw) to the capture helper of a build, and to nothing else:
# scripts/grant-capture.sh [BUILD_DIR [GROUP]]. Needs root; again after every build, since a
# newly built file carries no right.
# The helper becomes root's and runs for one group only (mode 0750), as capture tools are
# installed: GROUP, else $TARNWICK_CAPTURE_GROUP, else the group of the user who called sudo,
# else root's.
set -euo pipefail
dir=${1:-build}
helper=$dir/src/app/tarnwick-capture
program=$dir/src/app/tarnwick
if [ ! -x "$helper" ]; then
  echo "No capture helper at $helper: build first." >&2
  exit 1
fi
group=${2:-${TARNWICK_CAPTURE_GROUP:-}}
if [ -z "$group" ]; then
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then group=$(id -gn "$SUDO_USER"); else group=$(id -gn); fi
fi
if ! getent group "$group" >/dev/null; then
  echo "No group $group." >&2
  exit 1
fi
# A change of owner takes the right away: owner and mode first, the right last.
chown root:"$group" "$helper"
chmod 0750 "$helper"
setcap cap_net_raw=eip "$helper"
# The window program holds no right at all; one left by an older set-up is taken away.
if [ -e "$program" ] && [ -n "$(getcap "$program")" ]; then
  setcap -r "$program"
fi
