#!/usr/bin/env bash
# Before the start command builds, readies the build folder for whoever builds in it:
# scripts/hand-over-build.sh [BUILD_DIR]. Run as root by scripts/start.sh.
# Through sudo, the files that a build as root left are handed to the user who called sudo, who
# builds from here on. As root alone, the folder must hold nothing of another user's: root would
# build in it and run the program from it.
# The folder lies in a folder of the user's, who may change it while this runs: every file is
# opened once without following a link and changed through that descriptor only; a file with a
# second name (which may lie outside the build) or a link is left as it is.
set -euo pipefail
PATH=/usr/sbin:/usr/bin:/sbin:/bin
dir=${1:-build}
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  uid=$(id -u "$SUDO_USER") gid=$(id -g "$SUDO_USER")
else
  uid=0 gid=0
fi

exec python3 -I - "$dir" "$uid" "$gid" <<'EOF'
import os, stat, sys

build, uid, gid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def open_build(name):
    """Opens the build folder itself, never through a link at its place, however it is spelled
    ("build/", "build/.", "build//"). The folders above are the administrator's: followed as named."""
    path = name.rstrip("/")
    while path.endswith("/."):
        path = path[:-2].rstrip("/")
    if not path and name.startswith("/"):
        path = "/"
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY
    if path in (".", "/"):
        return os.open(path, flags)  # no link can stand there
    last = path.rsplit("/", 1)[-1]
    if last == "..":
        sys.exit('Refused: %s ends in "..": name the build folder itself. Nothing was changed.' % name)
    above = os.open(path[:len(path) - len(last)] or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        return os.open(last, flags, dir_fd=above)
    finally:
        os.close(above)


try:
    top = open_build(build)
except FileNotFoundError:
    sys.exit(0)
except OSError as e:
    sys.exit("Refused: %s is no folder of its own (%s). Nothing was changed." % (build, e.strerror))

others = set()   # owners other than root and the builder


def look(fd):
    """Hands a file or folder of root's to the builder; notes another user's."""
    st = os.fstat(fd)
    if st.st_uid == 0:
        if uid != 0 and (stat.S_ISDIR(st.st_mode) or st.st_nlink == 1):
            os.fchown(fd, uid, gid)
    elif st.st_uid != uid:
        others.add(st.st_uid)


# fwalk opens each folder relative to the one above and makes sure it is the folder it listed.
for _, _, files, folder in os.fwalk(".", dir_fd=top, follow_symlinks=False):
    look(folder)
    for name in files:
        try:
            if not stat.S_ISREG(os.stat(name, dir_fd=folder, follow_symlinks=False).st_mode):
                continue  # links, FIFOs, devices: nothing to open or hand over
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=folder)
        except OSError:
            continue      # gone, or exchanged for something else meanwhile
        try:
            if stat.S_ISREG(os.fstat(fd).st_mode):
                look(fd)
        finally:
            os.close(fd)
os.close(top)

# As root alone nothing is changed above, so a refusal leaves everything as it was.
if uid == 0 and others:
    sys.exit("Refused: %s holds files of user %s; root builds and starts only from its own. Remove the "
             "folder, or start through sudo as its user. Nothing was changed."
             % (build, ", ".join(str(u) for u in sorted(others))))
EOF
