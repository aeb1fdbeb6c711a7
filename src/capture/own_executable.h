#pragma once
// Where this program's own executable lies: its settings, its log and the capture helper are
// kept beside it.

#include <string>

namespace tarnwick {

// The path of the running process's executable as the kernel knows it; empty when it cannot
// be read.
std::string OwnExecutablePath();

}  // namespace tarnwick
