#include "bot/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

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

// Removes what saves of the file `base` in `folder` left when they were cut short: plain files
// with the names TempName makes for it. A save holds a lock on its file until the rename, so
// the file of a save in progress (another copy of the program) stays.
void RemoveLeftovers(const std::string& folder, const std::string& base) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTempNameOf(e->d_name, base)) continue;
        const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(::dirfd(dir), e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Gives the unnamed file `fd` the name `temp`, a new name beside `target`.
bool LinkUnnamed(int fd, const std::string& target, std::string& temp) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp = TempName(target, attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        // Without /proc the file is named through its descriptor, where the system permits it.
        if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) break;
    }
    temp.clear();
    return false;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& name, const std::string& data) {
    std::string target = name;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(name.c_str(), nullptr);
        if (!real) return false;
        target = real;
        std::free(real);
    }
    // The old file must be one this user may write, as for a write in place: a read-only file
    // in a writable folder is not replaced.
    bool exists = false;
    int old = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (old >= 0) {
        exists = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode);
        ::close(old);
        if (!exists) return false;
    } else if (errno != ENOENT) {
        return false;
    }

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // An unnamed file vanishes with the program if the save is cut short; it gets a name only once
    // its text is on the disk, right before the rename. A file system without them gets a named
    // temporary file, which the next save removes if this one leaves it.
    std::string temp;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp = TempName(target, attempt);
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) return false;
        }
        if (fd < 0) return false;
    }
    // Held until the rename: the removal of leftovers passes over the file of a save in progress.
    // Where the file system refuses locks the save goes on, but it removes no leftovers then: it
    // could not tell them from another copy's file in progress.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool ok = true;
    if (exists) {
        // Owner first: a change of owner clears the set-user and set-group bits.
        bool ownerKept = ::fchown(fd, st.st_uid, st.st_gid) == 0;
        if (!ownerKept && st.st_gid != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        ok = ::fchmod(fd, st.st_mode & (ownerKept ? 07777 : 0777)) == 0;
    }
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    if (ok && unnamed) ok = LinkUnnamed(fd, target, temp);
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok && !temp.empty()) ::unlink(temp.c_str());
    ::close(fd);
    if (locked) RemoveLeftovers(folder, base);
    if (!ok) return false;
    // The rename itself reaches the disk with the folder. The new text is in place already, so a
    // failure here is not one of the save.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace tarnwick
