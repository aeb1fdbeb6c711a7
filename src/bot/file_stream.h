#pragma once
// An open file written line by line, one write call per line and no buffer of its own.

#include <string>
#include <string_view>

namespace tarnwick {

class TFileStream {
public:
    // Creates the file anew (emptied, or made when missing) for writing, readable by its owner
    // only, and holds an exclusive lock on it while open: the owner's other programs may read
    // it, but a second writer that takes the lock (a second copy of this program) fails. A file
    // of the user's that others could read or that has another name is not reused: a new one
    // takes its name, and the old one keeps its bytes.
    // Raises Exception "Cannot create file "<name>". <reason>" on failure.
    static TFileStream CreateLocked(const std::string& fileName);

    TFileStream(TFileStream&& other) noexcept;
    TFileStream& operator=(TFileStream&&) = delete;
    TFileStream(const TFileStream&) = delete;
    ~TFileStream();

    // One write call at the end of the file; the count written is not reported.
    void Write(std::string_view data);

private:
    explicit TFileStream(int fd) : FHandle(fd) {}
    int FHandle = -1;
};

// Past the file size limit (RLIMIT_FSIZE) the system ends a process that writes with SIGXFSZ.
// The program ignores the signal from its start, so such a write fails (EFBIG) like a write to a
// full disk: a log line is lost, a save reports its error.
void IgnoreFileSizeSignal();

}  // namespace tarnwick
