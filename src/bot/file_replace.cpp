#include "bot/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>

#include "bot/file_place.h"
#include "bot/texts.h"

namespace tarnwick {

namespace {

constexpr std::string_view kTempDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kTempInfix = ".tmp";
constexpr size_t kTempSuffixSize = 6;

// A name for a new file beside `path` that nothing else uses yet: the path, ".tmp" and six
// characters of kTempDigits.
std::string TempName(const std::string& path, unsigned attempt) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t n = (static_cast<uint64_t>(ts.tv_nsec) * 2654435761u) ^ (static_cast<uint64_t>(::getpid()) << 20) ^ attempt;
    std::string suffix;
    for (size_t i = 0; i < kTempSuffixSize; ++i, n /= 36) suffix += kTempDigits[n % 36];
    return path + std::string(kTempInfix) + suffix;
}

// `entry` is a name that TempName makes for the file named `base` in the same folder.
bool IsTempNameOf(std::string_view entry, std::string_view base) {
    const size_t head = base.size() + kTempInfix.size();
    if (entry.size() != head + kTempSuffixSize || entry.substr(0, base.size()) != base ||
        entry.substr(base.size(), kTempInfix.size()) != kTempInfix)
        return false;
    return entry.substr(head).find_first_not_of(kTempDigits) == std::string_view::npos;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes what saves of the file `base` in `folder` left when they were cut short: plain files
// with the names TempName makes for it. A save holds a lock on its file until the rename, so
// the file of a save in progress (another copy of the program) stays.
void RemoveLeftovers(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTempNameOf(e->d_name, base)) continue;
        // NFS and CIFS lock through a byte-range lock, which needs a descriptor open for writing
        // to be exclusive; one this user may only read can still be locked elsewhere.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::openat(::dirfd(dir), e->d_name, O_WRONLY | kFlags);
        if (fd < 0 && errno == EACCES) fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | kFlags);
        if (fd < 0) continue;
        // The name may lead to another file by the time of the lock: a save in progress's.
        struct stat st {}, named {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(::dirfd(dir), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, named))
            (void)::unlinkat(::dirfd(dir), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Gives the unnamed file `fd` the name `temp`, a new name beside `target`: 0, or the error.
int LinkUnnamed(int fd, const std::string& target, std::string& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int error = EEXIST;
    for (unsigned attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        temp = TempName(target, attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        error = errno;
        // Without /proc the file is named through its descriptor, where the system permits it.
        if (error == ENOENT) {
            if (::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) return 0;
            error = errno;
        }
    }
    temp.clear();
    return error;
}

// `a` and then `b` inside it.
std::string InFolder(const std::string& a, const std::string& b) { return a == "/" ? a + b : a + "/" + b; }

// The name of the file that a save of `name` replaces: `name`, or where the symbolic links at
// its place lead. A link is followed only when it is this user's or the owner's of the folder
// it lies in, as the system follows links in sticky folders that everyone may write to: another
// user's link in a shared folder would turn the save onto any file of this user's. Each link is
// judged and read through one descriptor, so that it cannot be swapped in between, and the
// name given back passes through none of them. 0, or the error that stops the save.
int FollowLinks(const std::string& name, std::string& target) {
    target = name;
    auto [folder, leaf] = PlaceOf(name);
    // Whatever is not a link is left to the save, which gives its own reasons.
    TFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0) return 0;
    for (int links = 0;; ++links) {
        struct stat st {};
        const TFd link(::openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link < 0 || ::fstat(link, &st) != 0) return links == 0 ? 0 : errno;  // a dangling link
        if (!S_ISLNK(st.st_mode)) return 0;
        if (links == 40) return ELOOP;
        struct stat owner {};
        if (::fstat(dir, &owner) != 0) return errno;
        if (st.st_uid != ::geteuid() && st.st_uid != owner.st_uid) return EACCES;
        char text[PATH_MAX];
        const ssize_t size = ::readlinkat(link, "", text, sizeof text);
        if (size < 0) return errno;
        if (size == 0) return ENOENT;
        if (static_cast<size_t>(size) == sizeof text) return ENAMETOOLONG;
        const std::string next(text, static_cast<size_t>(size));
        const size_t cut = next.rfind('/');
        leaf = cut == std::string::npos ? next : next.substr(cut + 1);
        if (cut != std::string::npos) {
            // The folder the text leads into judges the next link.
            const std::string into = cut == 0 ? "/" : next.substr(0, cut);
            folder = next[0] == '/' ? into : InFolder(folder, into);
            dir = ::openat(dir, into.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) return errno;
        }
        target = InFolder(folder, leaf);
        if (leaf.empty() || leaf == "." || leaf == "..") return 0;  // a folder, refused by the save
    }
}

// Makes a new named file beside `target` and locks it, where the file system lets it: 0, or the
// error. Until its lock another copy's removal of leftovers takes it for one of an earlier save
// (it is removed, or locked to be removed): then another file is made.
int MakeNamed(const std::string& target, std::string& temp, int& fd, bool& locked) {
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp = TempName(target, attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return errno;
        if (fd < 0) continue;
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK) return 0;
        struct stat mine {}, named {};
        if (locked && ::fstat(fd, &mine) == 0 && ::fstatat(AT_FDCWD, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, named))
            return 0;
        ::close(fd);
        fd = -1;
        locked = false;
        error = ENOENT;
    }
    temp.clear();
    return error;
}

// 0, or the error of the write that failed.
int WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

TReplaceResult Failed(int error) { return {false, std::strerror(error)}; }

}  // namespace

std::string WhyNotARegularFile(mode_t mode) {
    return S_ISDIR(mode) ? std::strerror(EISDIR) : std::string(kTextNotARegularFile);
}

TReplaceResult ReplaceFile(const std::string& name, const std::string& data) {
    std::string target;
    if (const int error = FollowLinks(name, target); error != 0) return Failed(error);
    struct stat st {};
    // The old file must be a regular file that this user may write, as for a write in place: a
    // read-only file in a writable folder is not replaced. Its type is known before it is opened,
    // so that a FIFO gives its own reason, not the one of an open without a reader.
    bool exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return {false, WhyNotARegularFile(st.st_mode)};
        const int old = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (old < 0) return Failed(errno);
        const int statError = ::fstat(old, &st) == 0 ? 0 : errno;
        ::close(old);
        if (statError != 0) return Failed(statError);
        if (!S_ISREG(st.st_mode)) return {false, WhyNotARegularFile(st.st_mode)};
        exists = true;
    } else if (errno != ENOENT) {
        return Failed(errno);
    }

    const auto [folder, base] = PlaceOf(target);

    // An unnamed file vanishes with the program if the save is cut short; it gets a name only once
    // its text is on the disk, right before the rename. A file system without them gets a named
    // temporary file, which the next save removes if this one leaves it.
    //
    // The lock is held until the rename: the removal of leftovers passes over the file of a save
    // in progress. Where the file system refuses locks the save goes on, but it removes no
    // leftovers then: it could not tell them from another copy's file in progress.
    std::string temp;
    bool locked = false;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    if (unnamed) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Failed(errno);
        if (const int error = MakeNamed(target, temp, fd, locked); error != 0) return Failed(error);
    }
    int error = 0;  // of the first step that failed
    if (exists) {
        // Owner first: a change of owner clears the set-user and set-group bits.
        bool ownerKept = ::fchown(fd, st.st_uid, st.st_gid) == 0;
        if (!ownerKept && st.st_gid != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(fd, st.st_mode & (ownerKept ? 07777 : 0777)) != 0) error = errno;
    }
    if (error == 0) error = WriteAll(fd, data);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error == 0 && unnamed) error = LinkUnnamed(fd, target, temp);
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0 && !temp.empty()) ::unlink(temp.c_str());
    ::close(fd);
    if (locked) RemoveLeftovers(folder, base);
    if (error != 0) return Failed(error);
    // The rename itself reaches the disk with the folder. The new text is in place already, so a
    // failure here is not one of the save.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {true, {}};
}

}  // namespace tarnwick
