#!/usr/bin/env bash
# Before the start command builds, readies the build folder for whoever builds in it:
# scripts/hand-over-build.sh [BUILD_DIR]. Run as root by scripts/start.sh.
# Through sudo, the files that a build as root left are handed to the user who called sudo, who
# builds from here on. As root alone, the folder must hold nothing of another user's: root would
# build in it and run the program from it.
# The folder lies in a folder of the user's, who may change it while this runs: every file is
# opened once, relative to its folder's descriptor, without following a link and changed through
# that descriptor only; nothing but folders and plain files is opened, so nothing the user puts in
# the way makes this wait. A file with a second name (which may lie outside the build), a link, a
# FIFO or a device is left as it is.
set -euo pipefail
PATH=/usr/sbin:/usr/bin:/sbin:/bin
dir=${1:-build}
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  uid=$(id -u "$SUDO_USER") gid=$(id -g "$SUDO_USER")
else
  uid=0 gid=0
fi

exec python3 -I - "$dir" "$uid" "$gid" <<'EOF'
import errno, os, stat, sys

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

if not os.path.isdir("/proc/self/fd"):
    sys.exit("Refused: the hand-over opens files through /proc, which is not mounted. Nothing was changed.")

others = set()   # owners other than root and the builder


def note(st):
    if st.st_uid not in (0, uid):
        others.add(st.st_uid)


def handed(st):
    """Whether this is root's to hand over: not a file with a second name, which may lie outside."""
    return uid != 0 and st.st_uid == 0 and (stat.S_ISDIR(st.st_mode) or st.st_nlink == 1)


def open_entry(folder, name):
    """Opens the folder, or the plain file to hand over, that name in folder holds; else None.
    O_PATH opens nothing: it only holds the inode at the name, a link itself and never what it
    points at, no FIFO or device, so no exchange of the builder's can make this wait or lead it
    outside the build. Only that very inode is then opened, through /proc."""
    try:
        held = os.open(name, os.O_PATH | os.O_NOFOLLOW, dir_fd=folder)
    except FileNotFoundError:
        return None
    try:
        st = os.fstat(held)
        folder_kind = stat.S_ISDIR(st.st_mode)
        if not (folder_kind or stat.S_ISREG(st.st_mode)):
            return None   # links, FIFOs, devices: nothing to open or hand over
        note(st)
        if not (folder_kind or handed(st)):
            return None
        fd = os.open("/proc/self/fd/%d" % held, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY
                     | (os.O_DIRECTORY if folder_kind else 0))
    except OSError as e:
        if e.errno in (errno.EMFILE, errno.ENFILE):
            raise
        return None       # gone meanwhile
    finally:
        os.close(held)
    now = os.fstat(fd)
    if (now.st_dev, now.st_ino) != (st.st_dev, st.st_ino):
        os.close(fd)
        return None
    return fd


def hand_over(fd):
    st = os.fstat(fd)
    if handed(st):
        os.fchown(fd, uid, gid)
    return st


# Depth first with one descriptor per level of folders, each closed once its folder is done.
try:
    note(hand_over(top))
    stack = [(top, iter(os.listdir(top)))]
    while stack:
        folder, names = stack[-1]
        name = next(names, None)
        if name is None:
            os.close(folder)
            stack.pop()
            continue
        fd = open_entry(folder, name)
        if fd is None:
            continue
        if stat.S_ISDIR(hand_over(fd).st_mode):
            stack.append((fd, iter(os.listdir(fd))))
        else:
            os.close(fd)
except OSError as e:
    if e.errno not in (errno.EMFILE, errno.ENFILE):
        raise
    sys.exit("Refused: the folders in %s nest too deep to walk (%s). Remove the folder; %s"
             % (build, e.strerror, "nothing was changed." if uid == 0 else "only part of it was handed over."))

# As root alone nothing is changed above, so a refusal leaves everything as it was.
if uid == 0 and others:
    sys.exit("Refused: %s holds files of user %s; root builds and starts only from its own. Remove the "
             "folder, or start through sudo as its user. Nothing was changed."
             % (build, ", ".join(str(u) for u in sorted(others))))
EOF
