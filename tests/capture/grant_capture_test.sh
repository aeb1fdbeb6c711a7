#!/usr/bin/env bash
# The set-up's grant: scripts/grant-capture.sh gives cap_net_raw to the capture helper only, and
# takes any right away from the window program, so a user who makes the program load code of
# their own (QT_PLUGIN_PATH, -style) gains no privilege: a process started from a file without
# file capabilities and without set-user-ID or set-group-ID has no capability (the process's
# own, as a user, are none).
# Usage: grant_capture_test.sh SOURCE_DIR HELPER [PROGRAM]; exits 77 (skipped) without root.
set -euo pipefail
src=$1 helper=$2 program=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: setcap needs root"; exit 77; }
command -v setcap >/dev/null || { echo "SKIPPED: no setcap (libcap2-bin)"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build/src/app"
cp "$helper" "$tmp/build/src/app/tarnwick-capture"
# The window program, or a stand-in where the GUI is not built.
cp "${program:-/bin/true}" "$tmp/build/src/app/tarnwick"
# As the README of old told users to do.
setcap cap_net_raw,cap_net_admin=eip "$tmp/build/src/app/tarnwick"

fail=0
check() { if ! eval "$2"; then echo "FAILED: $1"; fail=1; fi; }

bash "$src/scripts/grant-capture.sh" "$tmp/build"
caps_helper=$(getcap "$tmp/build/src/app/tarnwick-capture")
caps_program=$(getcap "$tmp/build/src/app/tarnwick")
check "the helper holds cap_net_raw=eip and nothing else: '$caps_helper'" \
  '[ "${caps_helper##* }" = "cap_net_raw=ep" ] || [ "${caps_helper##* }" = "cap_net_raw=eip" ]'
check "the program holds no capability: '$caps_program'" '[ -z "$caps_program" ]'
check "the program is neither set-user-ID nor set-group-ID" \
  '[ ! -u "$tmp/build/src/app/tarnwick" ] && [ ! -g "$tmp/build/src/app/tarnwick" ]'

# Granting again (every start does) changes nothing.
bash "$src/scripts/grant-capture.sh" "$tmp/build"
check "a second grant keeps the helper's right" '[ "$(getcap "$tmp/build/src/app/tarnwick-capture")" = "$caps_helper" ]'

# The start command grants through the same script and nothing else.
check "start.sh grants through grant-capture.sh" 'grep -q "scripts/grant-capture.sh build" "$src/scripts/start.sh"'
check "start.sh calls setcap on nothing itself" '! grep -q "^[^#]*setcap" "$src/scripts/start.sh"'

# No build folder: refused with a message, nothing granted.
out=$(bash "$src/scripts/grant-capture.sh" "$tmp/none" 2>&1) && status=0 || status=$?
check "a missing helper is refused: $status '$out'" '[ "$status" -ne 0 ] && [[ "$out" == *"No capture helper"* ]]'

[ "$fail" -eq 0 ] && echo "all checks passed"
exit "$fail"
