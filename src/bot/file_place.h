#pragma once
// A file's place, its folder and its name there, and a descriptor that closes itself: the files
// the program writes are worked on through their folder's descriptor.

#include <unistd.h>

#include <string>

namespace tarnwick {

struct TFilePlace {
    std::string Folder;  // "." for a bare name
    std::string Name;
};

inline TFilePlace PlaceOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A descriptor closed with its owner.
class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd& operator=(int fd) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
        return *this;
    }
    operator int() const { return FFd; }

private:
    int FFd;
};

}  // namespace tarnwick
