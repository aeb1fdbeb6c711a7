#!/usr/bin/env bash
# Gives the capture right (cap_net_raw) to the capture helper of a build, and to nothing else:
# scripts/grant-capture.sh [BUILD_DIR [GROUP]]. Needs root; again after every build, since a
# newly built file carries no right.
# The helper becomes root's and runs for one group only (mode 0750), as capture tools are
# installed: GROUP, else $TARNWICK_CAPTURE_GROUP, else the group of the user who called sudo,
# else root's.
# The build folder is its owner's to change while this runs as root, so nothing is changed by a
# path in it and no link is followed from the build folder down; nothing from the build runs.
# The right goes to a new file of root's, not to the builder's: the helper's bytes are read
# through the one file opened at the start into a file that root makes in the helper's folder,
# that no other process ever has open or mapped, and that takes the helper's name once whole.
set -euo pipefail
PATH=/usr/sbin:/usr/bin:/sbin:/bin
dir=${1:-build}
group=${2:-${TARNWICK_CAPTURE_GROUP:-}}
if [ -z "$group" ]; then
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then group=$(id -gn "$SUDO_USER"); else group=$(id -gn); fi
fi
if ! entry=$(getent group "$group"); then
  echo "No group $group." >&2
  exit 1
fi
gid=$(cut -d: -f3 <<<"$entry")

exec python3 -I - "$dir" "$gid" <<'EOF'
import errno, os, stat, struct, sys

build, gid = sys.argv[1], int(sys.argv[2])
HELPER, PROGRAM = "tarnwick-capture", "tarnwick"
CAP = "security.capability"
# What `setcap cap_net_raw=eip` writes: revision 2 with the effective flag, then the permitted
# and inheritable words of capabilities 0-31 (cap_net_raw is 13) and of 32-63.
NET_RAW = struct.pack("<5I", 0x02000001, 1 << 13, 1 << 13, 0, 0)


def refuse(message):
    sys.exit("Refused: %s. Nothing was changed." % message)


KINDS = {stat.S_IFREG: "a plain file", stat.S_IFDIR: "a folder", stat.S_IFIFO: "a FIFO", stat.S_IFSOCK: "a socket",
         stat.S_IFCHR: "a device", stat.S_IFBLK: "a device", stat.S_IFLNK: "a symbolic link"}


def kind(mode):
    return KINDS.get(stat.S_IFMT(mode), "something else")


def why_not(name, where, path, wanted, error):
    """Why opening name failed with error: from a look at the name itself (no link followed)."""
    try:
        st = os.stat(name, dir_fd=where, follow_symlinks=False)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return "%s is a symbolic link; the grant follows none" % path
    if kind(st.st_mode) == wanted:   # such as a lease of the builder's, which the open does not wait for
        return "%s cannot be opened: %s" % (path, error.strerror)
    return "%s is %s, not %s" % (path, kind(st.st_mode), wanted)


def open_dir(name, where, path):
    try:
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=where)
    except OSError as e:
        why = why_not(name, where, path, "a folder", e)
        if why is None:
            sys.exit(MISSING)
        refuse(why)


def open_file(name, where, path, owner):
    """The plain file at name, open, checked: one name, and the builder's or root's. None when
    nothing is there."""
    try:
        # Neither a FIFO nor a lease can hold the open up, nor a terminal become ours.
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=where)
    except OSError as e:
        why = why_not(name, where, path, "a plain file", e)
        if why is None:
            return None
        refuse(why)
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        refuse("%s is %s, not a plain file" % (path, kind(st.st_mode)))
    if st.st_nlink != 1:
        # Another name would keep the right, or lose its owner, outside the build.
        refuse("%s has %d names (hard links); it must have one" % (path, st.st_nlink))
    if st.st_uid not in (owner, 0):
        refuse("%s belongs to user %d, neither the build folder's owner (%d) nor root"
               % (path, st.st_uid, owner))
    return fd


def open_build(name):
    """The build folder, open. The folders above it are as the administrator named them (start.sh
    names it from the checkout, its current folder), links followed; the build folder itself is its
    owner's, a link there too, so its own last component is opened without following one, however
    the name is spelled ("build/", "build/.", "build//", "./build")."""
    path = name
    while True:
        path = path.rstrip("/")
        if not path.endswith("/."):
            break
        path = path[:-1]
    if path in ("", ".", ".."):
        return open_dir(path or "/", None, name)   # the root, the current folder or its parent: no link
    above, slash, last = path.rpartition("/")
    if last == "..":
        refuse("%s ends in \"..\": which folder that is depends on where the folder before it leads; "
               "name the build folder itself" % name)
    try:
        where = os.open((above or "/") if slash else ".", os.O_RDONLY | os.O_DIRECTORY)
    except FileNotFoundError:
        sys.exit(MISSING)
    except OSError as e:
        refuse("the folder above %s cannot be opened: %s" % (name, e.strerror))
    try:
        return open_dir(last, where, name)
    finally:
        os.close(where)


helper_path = os.path.join(build, "src", "app", HELPER)
program_path = os.path.join(build, "src", "app", PROGRAM)
MISSING = "No capture helper at %s: build first." % helper_path
top = open_build(build)
owner = os.fstat(top).st_uid
src = open_dir("src", top, os.path.join(build, "src"))
app = open_dir("app", src, os.path.join(build, "src", "app"))
helper = open_file(HELPER, app, helper_path, owner)
if helper is None:
    sys.exit(MISSING)
program = open_file(PROGRAM, app, program_path, owner)


def remove_xattr(fd, name):
    try:
        os.removexattr(fd, name)
    except OSError as e:
        if e.errno not in (errno.ENODATA, errno.EOPNOTSUPP):
            raise


def holds_right(fd):
    try:
        return os.getxattr(fd, CAP) == NET_RAW
    except OSError:
        return False


# A file of root's in the builder's folders may be any of root's files that was left there: its
# bytes would become the group's to read. Only the helper an earlier grant made is taken.
st = os.fstat(helper)
if st.st_uid == 0 and owner != 0 and not (stat.S_IMODE(st.st_mode) == 0o750 and holds_right(helper)):
    refuse("%s is root's, but no helper that a grant made (mode 0750 with cap_net_raw alone); in a build "
           "folder of another user's a file of root's is not taken" % helper_path)

new = None    # root's new file, open
name = None   # the name it has in the helper's folder while it is not yet the helper


def fresh_name():
    return ".%s.grant-%s" % (HELPER, os.urandom(8).hex())


def copy_helper():
    """The helper's bytes into new: as many as fstat gave at the start, and the same size after."""
    size = os.fstat(helper).st_size
    done = 0
    while done < size:
        chunk = os.read(helper, min(1 << 20, size - done))
        if not chunk:
            break
        view = memoryview(chunk)
        while view:
            view = view[os.write(new, view):]
        done += len(chunk)
    if done != size or os.fstat(helper).st_size != size:
        refuse("%s changed its size while the grant read it" % helper_path)


def take_back():
    """After a failure: root's new file keeps no right, no mode and, where it can be told, no name."""
    if new is None:
        return
    for undo in (lambda: os.removexattr(new, CAP), lambda: os.fchmod(new, 0)):
        try:
            undo()
        except OSError:
            pass
    if name is not None:
        try:
            there, mine = os.stat(name, dir_fd=app, follow_symlinks=False), os.fstat(new)
            if (there.st_dev, there.st_ino) == (mine.st_dev, mine.st_ino):
                os.unlink(name, dir_fd=app)
        except OSError:
            pass


try:
    try:
        # No name until it is whole: no other process can open it, let alone write to it or map it.
        new = os.open(".", os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0, dir_fd=app)
    except OSError as e:
        if e.errno not in (errno.EOPNOTSUPP, errno.EISDIR):
            raise
        # A file system without unnamed files: a fresh name, and mode 0 lets no one else open it.
        name = fresh_name()
        new = os.open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0, dir_fd=app)
    copy_helper()
    os.fsync(new)
    os.fchown(new, 0, gid)
    # An access list (one the folder's default list gave) would let users outside the group run it,
    # whatever the mode says.
    remove_xattr(new, "system.posix_acl_access")
    os.fchmod(new, 0o750)
    # The right last: a write, even root's, takes it away.
    os.setxattr(new, CAP, NET_RAW)
    if not holds_right(new):
        sys.exit("The right on %s did not take." % helper_path)
    if name is None:
        name = fresh_name()
        os.link("/proc/self/fd/%d" % new, name, dst_dir_fd=app, follow_symlinks=True)
    # Whatever the builder moves in their folder meanwhile, only root's new file holds the right.
    os.rename(name, HELPER, src_dir_fd=app, dst_dir_fd=app)
    name = None
    if os.fstat(new).st_nlink != 1:
        # Another name would keep the right outside the build (where hard links to root's files
        # are not refused to users).
        sys.exit("Refused: %s got a second name during the grant; it is root's now, without the right."
                 % helper_path)
    new = None
    # The window program holds no right at all; one left by an older set-up is taken away.
    if program is not None:
        remove_xattr(program, CAP)
except OSError as e:
    take_back()
    sys.exit("Granting the right to %s failed: %s." % (helper_path, e.strerror))
except BaseException:
    take_back()
    raise
EOF
