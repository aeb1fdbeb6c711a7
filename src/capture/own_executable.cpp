/*
 * Reads the /proc/self/exe link for the running executable's path, empty on failure.
 */
#include "capture/own_executable.h"

#include <unistd.h>

#include <climits>

namespace tarnwick {

std::string OwnExecutablePath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace tarnwick
