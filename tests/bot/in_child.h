#pragma once
// Runs a test's body in a forked child, for what must not touch the test process itself
// (resource limits, other user ids); a child that hangs is ended by an alarm.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace tarnwick::test {

// The child's exit code, or 128 + the signal that ended it (SIGALRM for one that hung).
template <class Body>
int InChild(Body body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        alarm(10);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tarnwick::test
