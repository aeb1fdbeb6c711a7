#!/usr/bin/env bash
# The start command's hand-over of the build folder, run as root in a folder that the builder
# owns: through sudo, root's files there become the builder's and nothing else changes, whatever
# the builder puts in the folder or exchanges while it runs; as root alone, a folder holding
# another user's files is refused.
# Usage: hand_over_build_test.sh SOURCE_DIR; exits 77 (skipped) without root.
set -euo pipefail
src=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root"; exit 77; }
command -v setpriv >/dev/null || { echo "SKIPPED: no setpriv (util-linux)"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
ng=$(id -g nobody)
fail=0
check() { if ! eval "$2"; then echo "FAILED: $1"; fail=1; fi; }
owners() { (cd "$1" && find . -printf '%p %u:%g %y\n' | sort); }
# As the builder, in folder DIR, keeps exchanging (renameat2 RENAME_EXCHANGE) NAME1 with a link
# NAME1-link to TARGET1 and NAME2 with NAME2-link to TARGET2, until killed: exchange DIR NAME1
# TARGET1 NAME2 TARGET2. Its process is $swapper.
exchange() {
  (cd "$1" && exec setpriv --reuid=65534 --regid="$ng" --clear-groups -- /usr/bin/python3 -I -c '
import ctypes, os, sys
renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
a, b = sys.argv[1].encode(), sys.argv[3].encode()
os.symlink(sys.argv[2], a + b"-link"); os.symlink(sys.argv[4], b + b"-link")
while True:
    renameat2(-100, a, -100, a + b"-link", 2)   # AT_FDCWD, RENAME_EXCHANGE
    renameat2(-100, b, -100, b + b"-link", 2)
' "$2" "$3" "$4" "$5") &
  swapper=$!
}

# Root's things outside the build that the builder may point at: a private folder, a file, and a
# file of root's with a second name inside the build (as where hard links to others' files are
# not forbidden).
mkdir -m 0700 "$tmp/private"; echo secret >"$tmp/private/file"
echo config >"$tmp/system-file"
outside_before=$(owners "$tmp/private"; stat -c '%u:%g %a' "$tmp/system-file")

# A build folder of nobody's, with what a build as root left in it.
b=$tmp/home/build
mkdir -p "$b/src/app" "$b/tests"
chown -R 65534:"$ng" "$tmp/home"
mkdir "$b/root-made"; echo o >"$b/root-made/x.o"; echo t >"$b/tests/t"
ln -s "$tmp/private" "$b/link-to-folder"; ln -s "$tmp/system-file" "$b/link-to-file"
ln "$tmp/system-file" "$b/second-name"
mkfifo "$b/fifo"

SUDO_USER=nobody bash "$src/scripts/hand-over-build.sh" "$b"
after=$(owners "$b")
check "every plain file and folder of root's is the builder's now:
$after" '! grep -E " root:root [fd]$" <<<"$after" | grep -v "second-name"'
check "a file with a second name outside stays root's" '[ "$(stat -c %u "$b/second-name")" = 0 ]'
check "links and what they point at are untouched" \
  '[ "$(stat -c %u "$b/link-to-folder")" = 0 ] && [ "$outside_before" = "$(owners "$tmp/private"; stat -c "%u:%g %a" "$tmp/system-file")" ]'
check "a FIFO is left as it is" '[ "$(stat -c %u "$b/fifo")" = 0 ]'

# The build folder itself a link (to root's private folder): refused, nothing changed.
mkdir -p "$tmp/home2"; chown 65534:"$ng" "$tmp/home2"; ln -s "$tmp/private" "$tmp/home2/build"
out=$(SUDO_USER=nobody bash "$src/scripts/hand-over-build.sh" "$tmp/home2/build" 2>&1) && status=0 || status=$?
check "a link at the build folder's place is refused: $status '$out'" '[ "$status" -ne 0 ] && [[ "$out" == *Refused* ]]'
check "nothing outside changed" '[ "$outside_before" = "$(owners "$tmp/private"; stat -c "%u:%g %a" "$tmp/system-file")" ]'
# However the administrator spells the folder's name, the link is not followed.
for name in build/ build/. build// ./build/./ "$tmp/home2/build/"; do
  out=$(cd "$tmp/home2" && SUDO_USER=nobody bash "$src/scripts/hand-over-build.sh" "$name" 2>&1) && status=0 || status=$?
  check "the link named '$name' is refused or left alone: $status '$out'" \
    '[ "$status" -eq 0 ] && [ -z "$out" ] || [[ "$out" == *Refused* ]]'
  check "root's files behind the link named '$name' stay root's" \
    '[ "$outside_before" = "$(owners "$tmp/private"; stat -c "%u:%g %a" "$tmp/system-file")" ]'
  chown -R 0:0 "$tmp/private"   # the next case from root's files again
done

# As root alone: a folder of root's own passes unchanged; one holding another user's file is
# refused before root builds in it or runs anything from it.
r=$tmp/root-build; mkdir -p "$r/src/app"; echo x >"$r/src/app/f"
before=$(owners "$r")
check "root's own build folder passes" 'bash "$src/scripts/hand-over-build.sh" "$r"'
check "and is left as it was" '[ "$before" = "$(owners "$r")" ]'
echo planted >"$r/src/app/build.ninja"; chown 65534:"$ng" "$r/src/app/build.ninja"
before=$(owners "$r")
out=$(bash "$src/scripts/hand-over-build.sh" "$r" 2>&1) && status=0 || status=$?
check "as root alone, another user's file in the build is refused: $status '$out'" \
  '[ "$status" -ne 0 ] && [[ "$out" == *"files of user 65534"* ]]'
check "and nothing changed" '[ "$before" = "$(owners "$r")" ]'
check "start.sh hands the build over through this script, not by a chown of its own" \
  'grep -q "scripts/hand-over-build.sh build" "$src/scripts/start.sh" && ! grep -q "^[^#]*chown" "$src/scripts/start.sh"'

# The builder keeps exchanging a folder and a file of root's in the build with links to root's
# things outside (renameat2 RENAME_EXCHANGE) while hand-overs run: nothing outside changes.
x=$tmp/home3/build
mkdir -p "$x"; chown -R 65534:"$ng" "$tmp/home3"
exchange "$x" folder "$tmp/private" file "$tmp/system-file"
until [ -L "$x/file-link" ] || [ -L "$x/file" ]; do sleep 0.01; done   # the exchanges have begun
stopped() { [ "$(awk '{print $3}' "/proc/$swapper/stat" 2>/dev/null)" = T ]; }
for ((i = 0; i < 50; i++)); do
  kill -STOP "$swapper"
  until stopped; do sleep 0.001; done
  # What a build as root leaves, again each round: root's folder and file, whichever names the
  # exchanges left them under (links are changed themselves, not followed).
  [ -e "$x/folder" ] || [ -e "$x/folder-link" ] || { mkdir "$x/folder"; echo o >"$x/folder/o"; }
  [ -e "$x/file" ] || [ -e "$x/file-link" ] || echo f >"$x/file"
  chown -h 0:0 "$x"/folder* "$x"/file*
  kill -CONT "$swapper"
  SUDO_USER=nobody bash "$src/scripts/hand-over-build.sh" "$x" >/dev/null 2>&1 || true
done
kill -0 "$swapper" 2>/dev/null && swapping=yes || swapping=no
kill "$swapper"; wait "$swapper" 2>/dev/null || true
check "the exchanges went on through every hand-over: $swapping" '[ "$swapping" = yes ]'
check "50 hand-overs amid exchanges changed nothing outside the build" \
  '[ "$outside_before" = "$(owners "$tmp/private"; stat -c "%u:%g %a" "$tmp/system-file")" ]'

# Runs hand-overs (ROUNDS of them, each bounded in time) of BUILD, through sudo by SUDO_USER if
# given, while watching with inotify whether anything opens the files WATCHED: says what held up
# or what was opened, and stops at the first.
hand_overs() {
  python3 -I - "$src/scripts/hand-over-build.sh" "$@" <<'PY'
import ctypes, os, struct, subprocess, sys
script, rounds, sudo_user, build, watched = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
libc = ctypes.CDLL(None, use_errno=True)
ino = libc.inotify_init1(os.O_NONBLOCK)
wds = {libc.inotify_add_watch(ino, p.encode(), 0x20): p for p in watched}   # IN_OPEN
env = dict(os.environ, SUDO_USER=sudo_user) if sudo_user else {k: v for k, v in os.environ.items() if k != "SUDO_USER"}
for i in range(rounds):
    try:
        subprocess.run(["bash", script, build], env=env, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        sys.exit("hand-over %d was held up for 10 s" % (i + 1))
    try:
        wd = struct.unpack_from("i", os.read(ino, 4096))[0]
    except BlockingIOError:
        continue
    sys.exit("hand-over %d opened %s" % (i + 1, wds[wd]))
PY
}

# What a link in the build may point at outside: a FIFO of the builder's (no writer ever comes),
# a plain file of root's and a device node (made here: it stands for any under /dev).
bait=$tmp/bait; mkdir "$bait"; mkfifo "$bait/fifo"; echo bait >"$bait/file"; mknod "$bait/zero" c 1 5
chown 65534:"$ng" "$bait" "$bait/fifo"

# The builder keeps exchanging folders of root's in the build with links to the FIFO and to the
# file while hand-overs run: none waits, none opens either.
w=$tmp/home4/build
mkdir -p "$w/folder/sub" "$w/other"; echo o >"$w/folder/o"; chown 65534:"$ng" "$tmp/home4" "$w"
exchange "$w" folder "$bait/fifo" other "$bait/file"
until [ -L "$w/other-link" ] || [ -L "$w/other" ]; do sleep 0.01; done
out=$(hand_overs 30 nobody "$w" "$bait/fifo" "$bait/file" 2>&1) && status=0 || status=$?
kill -0 "$swapper" 2>/dev/null && swapping=yes || swapping=no
kill "$swapper"; wait "$swapper" 2>/dev/null || true
check "the exchanges went on through every hand-over: $swapping" '[ "$swapping" = yes ]'
check "30 hand-overs amid exchanges with links to a FIFO and a file outside: none held up, none
opened either: $out" '[ "$status" -eq 0 ]'

# A FIFO and a device node in the build, and a link to a device node outside: never opened,
# through sudo or as root alone, and left as they are.
v=$tmp/home5/build
mkdir -p "$v/sub"; chown -R 65534:"$ng" "$tmp/home5"
mkfifo "$v/fifo" "$v/sub/fifo"; mknod "$v/zero" c 1 5; ln -s "$bait/zero" "$v/sub/zero-link"
for who in nobody ""; do
  out=$(hand_overs 1 "$who" "$v" "$v/fifo" "$v/sub/fifo" "$v/zero" "$bait/zero" 2>&1) && status=0 || status=$?
  check "a hand-over ${who:+through sudo by $who }opens no FIFO or device node: $out" '[ "$status" -eq 0 ]'
done
check "and leaves them root's" \
  '[ "$(stat -c %u "$v/fifo" "$v/sub/fifo" "$v/zero" | sort -u)" = 0 ] && [ "$(stat -c %u "$bait/zero")" = 0 ]'

# Folders nested deeper than the hand-over may hold descriptors open: a refusal that says so.
d=$tmp/deep/build; mkdir -p "$d/$(printf 'd/%.0s' {1..80})"; chown -R 65534:"$ng" "$tmp/deep"
for who in nobody ""; do
  out=$(ulimit -n 40; SUDO_USER=$who bash "$src/scripts/hand-over-build.sh" "$d" 2>&1) && status=0 || status=$?
  check "too deep a build ${who:+through sudo by $who }is refused in words: $status '$out'" \
    '[ "$status" -ne 0 ] && [[ "$out" == Refused:*deep* ]] && [[ "$out" != *Traceback* ]]'
done

[ "$fail" -eq 0 ] && echo "all checks passed"
exit "$fail"
