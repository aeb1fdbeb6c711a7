#!/usr/bin/env bash
# The set-up's grant: scripts/grant-capture.sh gives cap_net_raw to the capture helper only, and
# takes any right away from the window program, so a user who makes the program load code of
# their own (QT_PLUGIN_PATH, -style) gains no privilege: a process started from a file without
# file capabilities and without set-user-ID or set-group-ID has no capability (the process's
# own, as a user, are none). The granted helper is root's and runs for one group only.
# Usage: grant_capture_test.sh SOURCE_DIR HELPER [PROGRAM]; exits 77 (skipped) without root.
set -euo pipefail
src=$1 helper=$2 program=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: setcap needs root"; exit 77; }
command -v setcap >/dev/null || { echo "SKIPPED: no setcap (libcap2-bin)"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIPPED: no setpriv (util-linux)"; exit 77; }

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

# Run as root without sudo, the group is root's: nobody else runs the helper.
owner=$(stat -c '%U:%G %a' "$tmp/build/src/app/tarnwick-capture")
check "the helper is root's, for root's group only: '$owner'" '[ "$owner" = "root:root 750" ]'

# Through sudo, the group of the user who called it.
SUDO_USER=nobody bash "$src/scripts/grant-capture.sh" "$tmp/build"
owner=$(stat -c '%U:%G %a' "$tmp/build/src/app/tarnwick-capture")
check "through sudo the helper is for the caller's group: '$owner'" "[ \"\$owner\" = \"root:$(id -gn nobody) 750\" ]"
check "the right stays after a change of group: '$(getcap "$tmp/build/src/app/tarnwick-capture")'" \
  '[ "$(getcap "$tmp/build/src/app/tarnwick-capture")" = "$caps_helper" ]'

# A group named on the command line, or in TARNWICK_CAPTURE_GROUP (start.sh grants with it),
# wins over the caller's; it may be a number.
for how in argument variable; do
  SUDO_USER=nobody bash "$src/scripts/grant-capture.sh" "$tmp/build" root
  if [ "$how" = argument ]; then
    SUDO_USER=nobody bash "$src/scripts/grant-capture.sh" "$tmp/build" 1
  else
    SUDO_USER=nobody TARNWICK_CAPTURE_GROUP=1 bash "$src/scripts/grant-capture.sh" "$tmp/build"
  fi
  owner=$(stat -c '%u:%g %a' "$tmp/build/src/app/tarnwick-capture")
  check "a group named by $how: '$owner'" '[ "$owner" = "0:1 750" ]'
  check "the right stays with a group named by $how" \
    '[ "$(getcap "$tmp/build/src/app/tarnwick-capture")" = "$caps_helper" ]'
done

# A member of the group runs it (it refuses the missing argument: exit code 2); anyone else
# cannot even start it. The folders on the way must let them through.
chmod 755 "$tmp" "$tmp/build" "$tmp/build/src" "$tmp/build/src/app"
# Through a shell: setpriv itself still holds root's capabilities when it starts the command.
run_as() {
  setpriv --reuid=65534 --regid="$1" --clear-groups -- sh -c 'exec "$0"' "$tmp/build/src/app/tarnwick-capture" \
    </dev/null >/dev/null 2>&1 && echo 0 || echo $?
}
check "a member of the group runs the helper: $(run_as 1)" '[ "$(run_as 1)" -eq 2 ]'
check "a user outside the group cannot run the helper: $(run_as 65534)" '[ "$(run_as 65534)" -eq 126 ]'
out=$(bash "$src/scripts/grant-capture.sh" "$tmp/build" no-such-group-tw 2>&1) && status=0 || status=$?
check "an unknown group is refused: $status '$out'" '[ "$status" -ne 0 ]'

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
