#include "bot/file_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bot/controls.h"
#include "bot/texts.h"

namespace tarnwick {

namespace {
[[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) {
    throw Exception("Cannot create file \"" + SystemText(fileName) + "\". " + SystemText(reason));
}
}  // namespace

TFileStream TFileStream::CreateLocked(const std::string& fileName) {
    // Not truncated at open: the lock decides first, so a second copy cannot empty the log
    // that the first one writes. A link planted at the log's place is not followed (it would
    // have the program empty another file), and nothing but a plain file is waited on or
    // emptied: opening a FIFO would wait for a reader. The log holds captured headers, other
    // services' cookies among them, so it is its owner's alone.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) RaiseCreateError(fileName, std::strerror(errno));
    TFileStream stream(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) RaiseCreateError(fileName, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) RaiseCreateError(fileName, std::string(kTextNotARegularFile));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        RaiseCreateError(fileName, err == EWOULDBLOCK ? "The file is in use by another process."
                                                      : std::strerror(err));
    }
    // A log left readable by others (an older run, a copied folder) is narrowed before a line
    // goes in; one this user cannot narrow is not used.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
        RaiseCreateError(fileName, std::strerror(errno));
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_END) < 0) RaiseCreateError(fileName, std::strerror(errno));
    return stream;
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
