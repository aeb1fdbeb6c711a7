#include "bot/file_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bot/controls.h"
#include "bot/file_place.h"
#include "bot/texts.h"

namespace tarnwick {

namespace {
[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) {
    throw Exception("Cannot create file \"" + SystemText(fileName) + "\". " + SystemText(reason));
}

void Lock(int fd, const std::string& fileName) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        RaiseCreateError(fileName, err == EWOULDBLOCK ? "The file is in use by another process."
                                                      : std::strerror(err));
    }
}
}  // namespace

TFileStream TFileStream::CreateLocked(const std::string& fileName) {
    // The log's place is worked on through its folder, so that the name that is checked before a
    // removal is the one removed.
    const TFilePlace place = PlaceOf(fileName);
    const std::string& name = place.Name;
    const TFd folder(::open(place.Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder < 0) RaiseCreateError(fileName, std::strerror(errno));

    // Not truncated at open: the lock decides first, so a second copy cannot empty the log
    // that the first one writes, nor replace it. A link planted at the log's place is not
    // followed (it would have the program empty another file), and nothing but a plain file is
    // waited on or emptied: opening a FIFO would wait for a reader. The log holds captured
    // headers, other services' cookies among them, so it is its owner's alone.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, name.c_str(), flags, 0600);
    if (fd < 0) RaiseCreateError(fileName, std::strerror(errno));
    TFileStream stream(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) RaiseCreateError(fileName, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) RaiseCreateError(fileName, std::string(kTextNotARegularFile));
    Lock(fd, fileName);
    if ((st.st_mode & 077) == 0 && st.st_nlink == 1) {
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_END) < 0) RaiseCreateError(fileName, std::strerror(errno));
        return stream;
    }

    // A log that others could reach (an older run, a copied folder) may be open in a reader that
    // would see every new line, and a file with a second name is another file of the user's too:
    // neither is narrowed or emptied in place, a new file takes the name. Another user's is not
    // this one's to remove, and is not used either.
    if (st.st_uid != ::geteuid()) RaiseCreateError(fileName, std::strerror(EPERM));
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        RaiseCreateError(fileName, std::strerror(errno));
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) RaiseCreateError(fileName, std::strerror(EEXIST));
    if (::unlinkat(folder, name.c_str(), 0) != 0) RaiseCreateError(fileName, std::strerror(errno));
    // Whatever was planted in the meantime is neither followed nor used.
    int freshFd = ::openat(folder, name.c_str(), flags | O_EXCL, 0600);
    if (freshFd < 0) RaiseCreateError(fileName, std::strerror(errno));
    TFileStream fresh(freshFd);
    if (::fchmod(freshFd, 0600) != 0) RaiseCreateError(fileName, std::strerror(errno));
    Lock(freshFd, fileName);
    return fresh;
}

TFileStream::TFileStream(TFileStream&& other) noexcept : FHandle(other.FHandle) { other.FHandle = -1; }

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Write(std::string_view data) {
    if (FHandle < 0) return;
    ssize_t written = ::write(FHandle, data.data(), data.size());
    (void)written;  // a lost line is not reported
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tarnwick
