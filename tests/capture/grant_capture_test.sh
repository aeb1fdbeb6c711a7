#!/usr/bin/env bash
# The set-up's grant: scripts/grant-capture.sh gives cap_net_raw to the capture helper only, and
# takes any right away from the window program, so a user who makes the program load code of
# their own (QT_PLUGIN_PATH, -style) gains no privilege: a process started from a file without
# file capabilities and without set-user-ID or set-group-ID has no capability (the process's
# own, as a user, are none). The granted helper is root's and runs for one group only.
# Usage: grant_capture_test.sh SOURCE_DIR HELPER [PROGRAM]; exits 77 (skipped) without root.
set -euo pipefail
src=$1 helper=$2 program=${3:-}
# The system's tools first: some steps run as nobody, who cannot reach root's own (pyenv and such).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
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

# The grant runs as root in a folder that the build's owner (here nobody) can change. What lies
# at a place it acts on is refused unless it is a plain file of the builder's or root's with one
# name, and a refusal changes nothing: neither the thing found nor what a link there points at,
# nor the window program's right.
nobody_gid=$(id -g nobody)
new_build() {   # new_build NAME: a build folder of nobody's, its program holding an old right
  local b=$tmp/cases/$1/build
  mkdir -p "$b/src/app" "$tmp/cases/$1/outside"
  cp "$helper" "$b/src/app/tarnwick-capture"
  cp /bin/true "$b/src/app/tarnwick"
  chown -R 65534:"$nobody_gid" "$tmp/cases/$1"
  setcap cap_net_raw=eip "$b/src/app/tarnwick"
  echo "$b"
}
new_root_build() {   # new_root_build NAME: a build folder of root's, its program holding an old right
  local b=$tmp/roots/$1/build
  mkdir -p "$b/src/app"
  cp "$helper" "$b/src/app/tarnwick-capture"
  cp /bin/true "$b/src/app/tarnwick"
  setcap cap_net_raw=eip "$b/src/app/tarnwick"
  echo "$b"
}
state() {       # owner, mode, names, capability and bytes of each path, and of what a link points at
  local p
  for p in "$@"; do
    stat -c '%n %F %u:%g %a %h' "$p" 2>&1
    stat -L -c '  -> %F %u:%g %a %h' "$p" 2>&1
    getcap "$p" 2>&1
    if [ -f "$p" ]; then sha256sum <"$p"; fi
  done
}
for case in link-to-file link-to-folder folder fifo two-names foreign-owner link-on-the-way link-as-build \
            root-link-slash root-link-dot root-link-slashes root-file root-other-right; do
  b=$(new_build "$case")
  name=$b       # the build folder as the grant is told it
  place=$b/src/app/tarnwick-capture
  out_dir=$tmp/cases/$case/outside
  watch=("$place")
  case $case in
    link-to-file)      # a set-user-ID program of the builder's elsewhere
      cp /bin/true "$out_dir/suid"; chown 65534:"$nobody_gid" "$out_dir/suid"; chmod 4755 "$out_dir/suid"
      rm "$place"; ln -s "$out_dir/suid" "$place"; watch+=("$out_dir/suid"); want="symbolic link" ;;
    link-to-folder)    # a private home folder
      mkdir -m 0700 "$out_dir/home"; chown 65534:"$nobody_gid" "$out_dir/home"
      rm "$place"; ln -s "$out_dir/home" "$place"; watch+=("$out_dir/home"); want="symbolic link" ;;
    folder)
      rm "$place"; mkdir -m 0755 "$place"; chown 65534:"$nobody_gid" "$place"; want="folder" ;;
    fifo)
      rm "$place"; mkfifo -m 0755 "$place"; chown 65534:"$nobody_gid" "$place"; want="FIFO" ;;
    two-names)         # the other name lies outside the build
      ln "$place" "$out_dir/other-name"; watch+=("$out_dir/other-name"); want="2 names" ;;
    foreign-owner)     # a file of another user's (daemon) put in the build
      chown 1:1 "$place"; want="belongs to user 1" ;;
    link-on-the-way)   # src leads into another build of the builder's
      other=$(new_build "$case-target")
      rm -r "$b/src"; ln -s "$other/src" "$b/src"
      watch=("$other/src/app/tarnwick-capture" "$other/src/app/tarnwick"); want="symbolic link" ;;
    link-as-build)     # the build folder itself leads into another build of the builder's
      other=$(new_build "$case-target")
      rm -r "$b"; ln -s "$other" "$b"
      watch=("$other/src/app/tarnwick-capture" "$other/src/app/tarnwick"); want="symbolic link" ;;
    root-link-*)       # the build folder is the builder's link to a build of root's, named with a
                       # trailing "/", "/." or "//", which makes the system follow it
      other=$(new_root_build "$case")
      rm -r "$b"; ln -s "$other" "$b"; chown -h 65534:"$nobody_gid" "$b"
      case $case in root-link-slash) name=$b/ ;; root-link-dot) name=$b/. ;; *) name=$b// ;; esac
      watch=("$other/src/app/tarnwick-capture" "$other/src/app/tarnwick" "$other"); want="symbolic link" ;;
    root-file)         # a file of root's (mode 0600) left in the builder's folders, moved to the
                       # helper's place: its bytes must not become readable by the group
      chown 0:0 "$place"; chmod 0600 "$place"; want="root's" ;;
    root-other-right)  # a file of root's with another right than the grant's
      chown 0:0 "$place"; chmod 0750 "$place"; setcap cap_net_raw,cap_net_admin=eip "$place"; want="root's" ;;
  esac
  watch+=("$b/src/app/tarnwick")
  before=$(state "${watch[@]}")
  out=$(timeout 20 bash "$src/scripts/grant-capture.sh" "$name" root 2>&1) && status=0 || status=$?
  after=$(state "${watch[@]}")
  check "$case at the helper's place is refused: $status '$out'" \
    '[ "$status" -ne 0 ] && [ "$status" -ne 124 ] && [[ "$out" == *Refused* && "$out" == *"$want"* ]]'
  check "$case: nothing changed:
$(diff <(echo "$before") <(echo "$after"))" '[ "$before" = "$after" ]'
done

# An access list on the granted helper would let a user outside the group run it (mode 0750 only
# masks it): neither the one on the builder's file nor one that the folder's default list gives a
# new file stays. As written by setfacl u::rwx,u:1:r-x,g::r-x,m::r-x,o::- (and setfacl -d).
b=$(new_build acl)
if python3 -I -c '
import struct, sys
e = lambda tag, perm, uid=0xffffffff: struct.pack("<HHI", tag, perm, uid)
acl = struct.pack("<I", 2) + e(1, 7) + e(2, 5, 1) + e(4, 5) + e(0x10, 5) + e(0x20, 0)
import os; os.setxattr(sys.argv[1], "system.posix_acl_access", acl)
os.setxattr(sys.argv[2], "system.posix_acl_default", acl)' "$b/src/app/tarnwick-capture" "$b/src/app" 2>/dev/null; then
  chmod 755 "$tmp" "$tmp/cases" "$tmp/cases/acl"
  bash "$src/scripts/grant-capture.sh" "$b" root
  code=$(setpriv --reuid=1 --regid=1 --clear-groups -- sh -c 'exec "$0"' "$b/src/app/tarnwick-capture" \
           </dev/null >/dev/null 2>&1 && echo 0 || echo $?)
  check "a user named in an access list cannot run the granted helper: $code" '[ "$code" -eq 126 ]'
else
  echo "note: no access lists on this file system; that case is not checked"
fi

# What the grants below leave: nothing but the two files in the app folder, and a helper granted.
leftovers() { ls -A "$1/src/app" | grep -vx -e tarnwick -e tarnwick-capture || true; }
granted() {     # granted PLACE GID: root's, for the group only, with the right, the bytes built
  local caps; caps=$(getcap "$1")
  [ "$(stat -c '%u:%g %a' "$1")" = "0:$2 750" ] && [ "${caps##* }" = "${caps_helper##* }" ] && cmp -s "$1" "$helper"
}

# Every spelling of a build folder that is one is granted; only its folders name no link.
spellings=("BUILD/" "BUILD/." "BUILD//" "BUILD/./" "./build" "." "build/./")
for i in "${!spellings[@]}"; do
  b=$(new_build "spelling-$i")
  spelled=${spellings[$i]/BUILD/$b}
  case $spelled in ./build | build/./) where=$b/.. ;; .) where=$b ;; *) where=/ ;; esac
  out=$(cd "$where" && bash "$src/scripts/grant-capture.sh" "$spelled" root 2>&1) && status=0 || status=$?
  check "the build folder named as '${spellings[$i]}' is granted: $status '$out' $(stat -c '%u:%g %a' "$b/src/app/tarnwick-capture") $(getcap "$b/src/app/tarnwick-capture")" \
    '[ "$status" -eq 0 ] && granted "$b/src/app/tarnwick-capture" 0 && [ -z "$(getcap "$b/src/app/tarnwick")" ] && [ -z "$(leftovers "$b")" ]'
done
# A name ending in ".." leaves open which folder is meant, through whatever its folder is.
b=$(new_build dotdot)
before=$(state "$b/src/app/tarnwick-capture" "$b/src/app/tarnwick")
out=$(bash "$src/scripts/grant-capture.sh" "$b/src/.." root 2>&1) && status=0 || status=$?
after=$(state "$b/src/app/tarnwick-capture" "$b/src/app/tarnwick")
check "a build folder named with '..' at its end is refused: $status '$out'" \
  '[ "$status" -ne 0 ] && [[ "$out" == *Refused*..* ]] && [ "$before" = "$after" ]'

# A builder who mapped the helper (shared, writable) before the grant writes through the mapping
# after it: the file that holds the right keeps the bytes the grant read. (A write through a
# descriptor takes the right away; one through a mapping does not.)
b=$(new_build mapped)
place=$b/src/app/tarnwick-capture
coproc mapper { exec setpriv --reuid=65534 --regid="$nobody_gid" --clear-groups -- python3 -I -c '
import mmap, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
m = mmap.mmap(fd, 0, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
os.close(fd)                  # only the mapping is kept
print("mapped", flush=True)
sys.stdin.readline()          # the grant has ended
at = len(m) // 2
m[at:at + 16] = b"builder wrote it"
m.flush()
print("wrote", m[at:at + 16] == b"builder wrote it", flush=True)
' "$place" 2>&1; }
# Copies of the pipes and the number: bash forgets the originals once the process has ended.
mapper_pid=$mapper_PID
exec {from_mapper}<&"${mapper[0]}" {to_mapper}>&"${mapper[1]}"
read -r -t 20 ready <&"$from_mapper" || ready="no answer"
out=$(bash "$src/scripts/grant-capture.sh" "$b" "$nobody_gid" 2>&1) && status=0 || status=$?
echo go >&"$to_mapper"
read -r -t 20 wrote <&"$from_mapper" || wrote="no answer"
wait "$mapper_pid" 2>/dev/null || true
exec {from_mapper}<&- {to_mapper}>&-
check "the mapped helper is granted: $status '$out' (builder: $ready, $wrote)" \
  '[ "$status" -eq 0 ] && [ "$ready" = mapped ] && [ "$wrote" = "wrote True" ]'
check "the file that holds the right has the bytes the grant saw, not the builder's later ones:
  $(stat -c '%u:%g %a' "$place") $(getcap "$place") $(cmp "$place" "$helper" 2>&1)" \
  'granted "$place" "$nobody_gid"'
check "nothing but the helper and the program is left in the build: $(leftovers "$b")" '[ -z "$(leftovers "$b")" ]'

# A builder who holds a write lease on the helper would have an open wait until the system broke
# it: the grant neither waits nor changes anything, and says why.
b=$(new_build leased)
place=$b/src/app/tarnwick-capture
before=$(state "$place")   # read before the lease: a read would break it
setpriv --reuid=65534 --regid="$nobody_gid" --clear-groups -- /usr/bin/python3 -I -c '
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, signal.SIG_IGN)   # the request to give the lease up
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
open(sys.argv[2], "w").close()
time.sleep(30)' "$place" "$b/leased" 2>/dev/null &
leaser=$!
for _ in $(seq 200); do [ -e "$b/leased" ] && break; sleep 0.05; done
out=$(timeout 20 bash "$src/scripts/grant-capture.sh" "$b" root 2>&1) && status=0 || status=$?
after=$(state "$place")
kill "$leaser" 2>/dev/null || true; wait "$leaser" 2>/dev/null || true
check "a leased helper is refused at once, with the reason: $status '$out'" \
  '[ -e "$b/leased" ] && [ "$status" -eq 1 ] && [[ "$out" == *"cannot be opened"*"temporarily unavailable"* ]]'
check "and nothing changed" '[ "$before" = "$after" ]'

# An earlier grant's helper (root's, mode 0750, with the grant's right) is granted again, for
# another group too, and still runs for a member of it.
b=$(new_build again)
place=$b/src/app/tarnwick-capture
for g in "$nobody_gid" 1 1; do
  out=$(bash "$src/scripts/grant-capture.sh" "$b" "$g" 2>&1) && status=0 || status=$?
  gid=$(getent group "$g" | cut -d: -f3)
  check "an earlier grant's helper is granted again for group $g: $status '$out' $(stat -c '%u:%g %a' "$place") $(getcap "$place")" \
    '[ "$status" -eq 0 ] && granted "$place" "$gid" && [ -z "$(leftovers "$b")" ]'
done
code=$(setpriv --reuid=65534 --regid=1 --clear-groups -- sh -c 'exec "$0"' "$place" </dev/null >/dev/null 2>&1 && echo 0 || echo $?)
check "the helper granted again runs for a member of the group: $code" '[ "$code" -eq 2 ]'

# A builder who keeps exchanging the helper with a file of their own (renameat2 RENAME_EXCHANGE)
# while grants run never gets the right on a file of theirs. Between rounds the exchanges stop,
# the files are looked at and both are made the builder's again, as a builder keeps doing.
b=$(new_build race)
app=$b/src/app
rm "$app/tarnwick"
cp /bin/true "$app/decoy"; chown 65534:"$nobody_gid" "$app/decoy"; chmod 0755 "$app/decoy"
chmod 755 "$tmp" "$tmp/cases" "$tmp/cases/race"
(cd "$app" && exec setpriv --reuid=65534 --regid="$nobody_gid" --clear-groups -- python3 -I -c '
import ctypes
renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
while renameat2(-100, b"tarnwick-capture", -100, b"decoy", 2) == 0:   # AT_FDCWD, RENAME_EXCHANGE
    pass
') &
swapper=$!
stopped() { [ "$(awk '{print $3}' "/proc/$swapper/stat" 2>/dev/null)" = T ]; }
rounds=100 lost=0 failed=0 first=""
for ((i = 0; i < rounds; i++)); do
  bash "$src/scripts/grant-capture.sh" "$b" root >/dev/null 2>&1 || failed=$((failed + 1))
  kill -STOP "$swapper"
  until stopped; do sleep 0.001; done
  for f in tarnwick-capture decoy; do
    if [ -n "$(getcap "$app/$f")" ] && [ "$(stat -c '%u:%g %a' "$app/$f")" != "0:0 750" ]; then
      lost=$((lost + 1)); first=${first:-"round $i: $(stat -c '%n %u:%g %a' "$app/$f") $(getcap "$app/$f")"}
    fi
    chown 65534:"$nobody_gid" "$app/$f"; chmod 0755 "$app/$f"
  done
  kill -CONT "$swapper"
done
kill -0 "$swapper" 2>/dev/null && swapping=yes || swapping=no
kill "$swapper"; wait "$swapper" 2>/dev/null || true
check "the exchanges went on through every grant: $swapping" '[ "$swapping" = yes ]'
check "no file of the builder's got the right in $rounds grants amid exchanges: $lost lost ($first)" '[ "$lost" -eq 0 ]'
check "every grant amid exchanges succeeded: $failed failed" '[ "$failed" -eq 0 ]'

[ "$fail" -eq 0 ] && echo "all checks passed"
exit "$fail"
