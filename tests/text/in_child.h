#pragma once
// Runs a test's body in a forked child, for what must not touch the test process itself
// (resource limits, other user ids, a network namespace) or what the test kills mid-way; a
// child that hangs is ended by an alarm. It depends on nothing of the program, so the tests
// of every folder may use it.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

namespace tarnwick::test {

// One child running a body: `int()`, or `int(std::string& out)` whose `out` the parent gets
// once the child has ended. The body's result is the child's exit code; an exception that
// escapes it ends the child with 125, so that the child never goes on with the test run.
class TChild {
public:
    template <class Body>
    explicit TChild(Body body, unsigned alarmSeconds = 10) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::fflush(nullptr);
        FPid = fork();
        if (FPid != 0) {
            close(fds[1]);
            if (FPid < 0)
                close(fds[0]);
            else
                FOut = fds[0];
            return;
        }
        close(fds[0]);
        alarm(alarmSeconds);
        std::string out;
        int code = 125;
        try {
            if constexpr (std::is_invocable_v<Body&, std::string&>)
                code = body(out);
            else
                code = body();
        } catch (...) {
        }
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(code);
    }
    ~TChild() {
        if (FPid > 0 && !FWaited) {
            kill(FPid, SIGKILL);
            Wait();
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // -1 when no child could be started.
    pid_t Pid() const { return FPid; }

    // Waits for the child's end: its exit code, or 128 + the signal that ended it (SIGALRM for
    // one that hung); -1 when no child was started.
    int Wait() {
        if (FPid <= 0) return -1;
        if (FWaited) return FCode;
        char buf[4096];
        for (ssize_t n; (n = read(FOut, buf, sizeof buf)) != 0;) {
            if (n > 0)
                Output.append(buf, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        }
        close(FOut);
        int status = 0;
        while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FWaited = true;
        FCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return FCode;
    }

    // What the body put into its `out`, once Wait has returned.
    std::string Output;

private:
    pid_t FPid = -1;
    int FOut = -1;
    bool FWaited = false;
    int FCode = -1;
};

// Runs the body in a child to its end: the child's end as TChild::Wait gives it.
template <class Body>
int InChild(Body body, unsigned alarmSeconds = 10) {
    return TChild(std::move(body), alarmSeconds).Wait();
}

// The same for a body that hands a text back through `out`: it lands in `output`.
template <class Body>
int InChild(Body body, std::string& output, unsigned alarmSeconds = 10) {
    TChild child(std::move(body), alarmSeconds);
    const int code = child.Wait();
    output = std::move(child.Output);
    return code;
}

}  // namespace tarnwick::test
