// The capture thread's life: start-up failures, release before it ran, the finished signal;
// and the capture helper's refusals. Nothing here needs to capture, so these run without any
// privilege.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/cp1251.h"
#include "capture/packet_source.h"
#include "capture/sniffer_thread.h"
#include "live_server.h"
#include "text/in_child.h"

namespace tarnwick::test {
namespace {

const std::string kOpenFailed = Utf8ToCp1251("Ошибка deInit ");

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Counts the runs and the start-ups, and lets both go on.
struct Calls : ISnifferHooks {
    int init = 0;
    int execute = 0;
    bool RunInstead(TSnifferThread&) override {
        ++execute;
        return false;
    }
    void Started(TSnifferThread&, bool) override { ++init; }
};

TEST(SnifferThread, ReleasedBeforeItRanLogsAndOpensNothing) {
    const int before = OpenDescriptors();
    Calls calls;
    {
        TSnifferThread sniffer;
        sniffer.Hooks = &calls;
        sniffer.FInterfaceAddr = "127.0.0.1";
        sniffer.FContentType = "text/xml";
        sniffer.FMarker = "<hunt>";
        EXPECT_FALSE(sniffer.Finished());
        EXPECT_FALSE(Readable(sniffer.FinishedFd()));
    }
    EXPECT_EQ(calls.execute, 0);
    EXPECT_EQ(calls.init, 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SnifferThread, AStopRequestedBeforeResumeSkipsTheRun) {
    Calls calls;
    TSnifferThread sniffer;
    sniffer.Hooks = &calls;
    sniffer.FInterfaceAddr = "127.0.0.1";
    sniffer.Terminate();
    sniffer.Resume();
    ASSERT_TRUE(WaitFinished(sniffer, 10000));
    sniffer.WaitFor();
    EXPECT_TRUE(sniffer.Finished());
    EXPECT_EQ(calls.execute, 0);
    EXPECT_EQ(sniffer.FLog, "");
}

TEST(SnifferThread, WaitForReturnsAtOnceWhenNeverResumed) {
    TSnifferThread sniffer;
    sniffer.WaitFor();
    EXPECT_FALSE(sniffer.Finished());
}

// Holds the run until the stop request, and notes what the release let it see.
struct HeldRun : ISnifferHooks {
    std::atomic<bool> running{false};
    std::atomic<bool> returned{false};
    bool releasedWhileRunning = false;
    std::thread::id releasedOn;
    bool RunInstead(TSnifferThread& t) override {
        running = true;
        while (!t.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a run slow to wind up
        returned = true;
        return true;
    }
    void Releasing(TSnifferThread& t) override {
        releasedOn = std::this_thread::get_id();
        releasedWhileRunning = running && !t.Terminated() && !t.Finished();
    }
};

// Hooks declared before the thread are safe only if no call into them outlives the release.
TEST(SnifferThread, AReleaseTellsTheHooksFirstAndReturnsOnlyOnceTheirRunHasReturned) {
    HeldRun hooks;
    {
        TSnifferThread sniffer;
        sniffer.Hooks = &hooks;
        sniffer.FInterfaceAddr = "abc";  // no capture to start: the hooks run in its place
        sniffer.Resume();
        while (!hooks.running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(hooks.returned);
    EXPECT_TRUE(hooks.releasedWhileRunning) << "Releasing comes before the stop";
    EXPECT_EQ(hooks.releasedOn, std::this_thread::get_id());
}

struct BadAddress {
    const char* name;
    const char* addr;
};

void PrintTo(const BadAddress& a, std::ostream* os) { *os << '"' << a.addr << '"'; }

class SnifferStartup : public ::testing::TestWithParam<BadAddress> {};

// A text that is no dotted IPv4 address, or an address no interface holds (192.0.2.1 is
// reserved for documentation; it is only looked up locally), fails as binding does.
TEST_P(SnifferStartup, AnAddressNoInterfaceHoldsFailsAtOnce) {
    const int before = OpenDescriptors();
    {
        TSnifferThread sniffer;
        sniffer.FInterfaceAddr = GetParam().addr;
        sniffer.FContentType = "text/xml";
        sniffer.FMarker = "<hunt>";
        sniffer.Resume();
        ASSERT_TRUE(WaitFinished(sniffer, 10000));
        EXPECT_TRUE(sniffer.Finished());
        sniffer.WaitFor();
        EXPECT_EQ(sniffer.FLog, kOpenFailed + "Cannot assign requested address");
        EXPECT_EQ(sniffer.FResult, "");
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SnifferStartup,
                         ::testing::Values(BadAddress{"NotAnAddress", "abc"}, BadAddress{"Empty", ""},
                                           BadAddress{"TrailingBlank", "127.0.0.1 "},
                                           BadAddress{"FiveParts", "127.0.0.1.1"},
                                           BadAddress{"HeldByNoInterface", "192.0.2.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs one capture on 127.0.0.1 in a child process (so what it changes stays there) after
// `prepare`, and gives back the child's exit code and the capture's log.
template <class Prepare>
int CaptureInChild(Prepare prepare, std::string& log) {
    return InChild(
        [&](std::string& out) {
            if (const int code = prepare(); code != 0) return code;
            TSnifferThread sniffer;
            sniffer.FInterfaceAddr = "127.0.0.1";
            sniffer.Resume();
            if (!WaitFinished(sniffer, 10000)) return 3;
            sniffer.WaitFor();
            out = sniffer.FLog;
            return 0;
        },
        log, 60);
}

// A missing helper is a start-up failure that names it; nothing else is logged or left open.
TEST(SnifferStartupHelper, AMissingHelperIsAStartupFailureThatSaysSo) {
    const std::string built = CaptureHelperPath();
    const std::string missing = "/nonexistent-tarnwick/tarnwick-capture";
    SetCaptureHelperPath(missing);
    const int before = OpenDescriptors();
    std::string log;
    {
        TSnifferThread sniffer;
        sniffer.FInterfaceAddr = "127.0.0.1";
        sniffer.Resume();
        EXPECT_TRUE(WaitFinished(sniffer, 10000));
        sniffer.WaitFor();
        log = sniffer.FLog;
    }
    SetCaptureHelperPath(built);
    EXPECT_EQ(log, Utf8ToCp1251("Ошибка1 init: ") + "cannot start the capture helper " + missing +
                       ": No such file or directory");
    EXPECT_EQ(CaptureHelperPid(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

// Stand-ins for the capture helper, in Python, that fail as a real one can: each writes its
// process id to a file beside it, then says and does what its row says.
struct FakeHelper {
    const char* name;
    const char* script;
    bool acknowledged;     // the capture starts
    const char* logTail;   // the capture's last line, after "Ошибка1 init: the capture helper PATH "
};

void PrintTo(const FakeHelper& h, std::ostream* os) { *os << h.name; }

class SnifferFakeHelper : public ::testing::TestWithParam<FakeHelper> {
protected:
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3 for the stand-in helpers";
        char dir[] = "/tmp/tarnwick-fake-helper-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        Built = CaptureHelperPath();
    }
    void TearDown() override {
        EndCaptureHelper();
        if (!Built.empty()) SetCaptureHelperPath(Built);
        for (const char* name : {"/helper", "/pid"}) unlink((Dir + name).c_str());
        if (!Dir.empty()) rmdir(Dir.c_str());
    }
    std::string Dir, Built;
};

TEST_P(SnifferFakeHelper, ACaptureEndsWhenItsHelperFailsAndTheHelperIsGone) {
    const std::string path = Dir + "/helper";
    {
        std::ofstream f(path);
        f << "#!/usr/bin/python3\n"
             "import os, signal, socket, struct, sys, time\n"
             "open('" << Dir << "/pid', 'w').write(str(os.getpid()))\n"
             "channel = socket.socket(fileno=0)\n"
             "def hello(): channel.send(b'H\\0' + struct.pack('=ii', 0, 1))\n"
             "def start(): channel.send(b'A' + channel.recv(64)[1:5])\n"
          << GetParam().script << "\n";
    }
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    SetCaptureHelperPath(path);

    TSnifferThread sniffer;
    sniffer.FInterfaceAddr = "127.0.0.1";
    sniffer.Resume();
    ASSERT_TRUE(WaitFinished(sniffer, 10000)) << "the capture goes on";
    sniffer.WaitFor();
    const std::string line = Utf8ToCp1251("Ошибка1 init: ") + "the capture helper " + path + " " + GetParam().logTail;
    EXPECT_EQ(sniffer.FLog, GetParam().acknowledged ? Utf8ToCp1251("Инициализация успешна\r\n") + line : line);
    EXPECT_EQ(CaptureHelperPid(), 0);
    std::ifstream pidFile(Dir + "/pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    EXPECT_NE(kill(pid, 0), 0) << "the helper still runs, or was not reaped";
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, SnifferFakeHelper,
    ::testing::Values(FakeHelper{"EndsDuringTheCapture", "hello(); start(); time.sleep(0.2); sys.exit(7)", true,
                                 "has ended (exit code 7)"},
                      FakeHelper{"IsKilledDuringTheCapture", "hello(); start(); os.kill(os.getpid(), signal.SIGKILL)",
                                 true, "has ended (signal 9, Killed)"},
                      FakeHelper{"NeverSaysHello", "time.sleep(60)", false, "does not answer"},
                      FakeHelper{"NeverAnswersTheStart", "hello(); time.sleep(60)", false,
                                 "does not answer (signal 9, Killed)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the capture right, opening fails with libpcap's message and nothing else is logged.
// The built helper may hold the right (the start command grants it); a fresh copy holds none.
TEST(SnifferStartupPermission, NoCaptureRightFailsAsOpening) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to drop the capture right in a child process";
    THelperCopy helper;
    ASSERT_FALSE(helper.Path().empty()) << "cannot copy the capture helper";
    std::string log;
    const int code = CaptureInChild(
        [&] {
            SetCaptureHelperPath(helper.Path());
            return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 2;
        },
        log);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(log.rfind(kOpenFailed, 0), 0u) << log;
    EXPECT_NE(log.find("Operation not permitted"), std::string::npos) << log;
    EXPECT_NE(log.find("the capture helper " + helper.Path() + " lacks its right"), std::string::npos) << log;
    EXPECT_NE(log.back(), '.') << log;
}

// The helper run by hand: anything but the dotted IPv4 address of a local interface, with the
// program's channel as stdin and stdout, is refused before the helper opens anything.
struct HelperRun {
    int exitCode = -1;
    std::string stderrText;
    std::string firstMessage;  // what it sent over the channel; empty when nothing
};

HelperRun RunHelper(std::vector<std::string> args, bool channel) {
    HelperRun run;
    int sv[2], err[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, channel ? sv[1] : devNull, 0);
    posix_spawn_file_actions_adddup2(&files, channel ? sv[1] : devNull, 1);
    posix_spawn_file_actions_adddup2(&files, err[1], 2);
    const std::string path = CaptureHelperPath();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    close(sv[1]);
    close(err[1]);
    close(devNull);
    if (rc == 0) {
        char buf[512];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0) run.stderrText.append(buf, static_cast<size_t>(n));
        pollfd p{sv[0], POLLIN, 0};
        if (poll(&p, 1, 5000) == 1 && (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            run.firstMessage.assign(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(sv[0]);
    close(err[0]);
    return run;
}

TEST(CaptureHelperArgument, AnythingButALocalDottedAddressIsRefusedBeforeAnythingIsOpened) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {""},
        {"abc"},
        {"127.0.0.1 "},
        {" 127.0.0.1"},
        {"127.0.0.01"},
        {"127.1"},
        {"127.0.0"},
        {"127.0.0.1.1"},
        {"256.0.0.1"},
        {"0x7f.0.0.1"},
        {"+127.0.0.1"},
        {"127.0.0.1\n"},
        {"1270.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"-i", "lo"},
    };
    for (const auto& args : refused) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "]";
        const HelperRun run = RunHelper(args, true);
        EXPECT_EQ(run.exitCode, 2) << shown;
        EXPECT_NE(run.stderrText.find("usage: tarnwick-capture ADDRESS"), std::string::npos) << shown;
        EXPECT_EQ(run.firstMessage, "") << shown << ": it answered as if it had tried to open a capture";
    }
}

// What the helper takes for an address: exactly four decimal numbers 0..255 joined by full
// stops, each without leading zeros. Run without the channel, a helper that took the address
// stops at the next check, so nothing is opened either way.
TEST(CaptureHelperArgument, AnAddressIsExactlyFourDecimalNumbers) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.0.0.10", true},
        {"100.200.250.199", true},
        {"192.0.2.1", true},
        {"127.0.0.001", false},
        {"00.0.0.0", false},
        {"0.0.0.00", false},
        {"017.0.0.1", false},
        {"1.2.3.0255", false},
        {"1.2.3.256", false},
        {"1.2.3.999", false},
        {"1.2.3.1000", false},
        {"-1.2.3.4", false},
        {"1.2.3.-4", false},
        {"1.2.+3.4", false},
        {"127.0.0.1\t", false},
        {"\t127.0.0.1", false},
        {"127.0 .0.1", false},
        {"127..0.1", false},
        {".127.0.0.1", false},
        {"127.0.0.1.", false},
        {"127.0.1", false},
        {"127", false},
        {"2130706433", false},
        {"0x7f000001", false},
        {"0x7f.0x0.0x0.0x1", false},
        {"0X7F.0.0.1", false},
        {"127.0.0.1x", false},
        {"127.0.0.1/8", false},
        {"127.0.0.1:80", false},
        {"::1", false},
        {"::ffff:127.0.0.1", false},
        {"\xef\xbc\x91.2.3.4", false},  // a fullwidth digit one
    };
    for (const auto& c : cases) {
        const HelperRun run = RunHelper({c.text}, false);
        const bool usage = run.stderrText.find("usage: tarnwick-capture ADDRESS") != std::string::npos;
        if (c.taken) {
            EXPECT_EQ(run.exitCode, 3) << '"' << c.text << "\" was not taken: " << run.stderrText;
            EXPECT_FALSE(usage) << c.text;
        } else {
            EXPECT_EQ(run.exitCode, 2) << '"' << c.text << "\" was taken: " << run.stderrText;
            EXPECT_TRUE(usage) << c.text;
        }
    }
}

TEST(CaptureHelperArgument, AnAddressNoInterfaceHoldsIsRefusedAndReported) {
    const HelperRun run = RunHelper({"192.0.2.1"}, true);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.stderrText.find("192.0.2.1 is the address of no local interface"), std::string::npos)
        << run.stderrText;
    ASSERT_GE(run.firstMessage.size(), 2u);
    EXPECT_EQ(run.firstMessage[0], 'H');
    EXPECT_EQ(run.firstMessage[1], 2) << "reported as a failed open";
    EXPECT_NE(run.firstMessage.find("Cannot assign requested address"), std::string::npos);
}

TEST(CaptureHelperArgument, WithoutTheProgramsChannelItRefusesToStart) {
    const HelperRun run = RunHelper({"127.0.0.1"}, false);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.stderrText.find("SOCK_SEQPACKET channel"), std::string::npos) << run.stderrText;
}

struct MessageCase {
    const char* raw;
    std::string logged;
};

TEST(SnifferLogMessage, TrimsTrailingBlanksAndFullStopsAndConvertsToWindows1251) {
    const MessageCase cases[] = {
        {"Operation not permitted", "Operation not permitted"},
        {"No such device.", "No such device"},
        {"No such device. . \r\n", "No such device"},
        {"v1.10 failed\t", "v1.10 failed"},
        {"...", ""},
        {"", ""},
        {"Отказано в доступе.", "\xCE\xF2\xEA\xE0\xE7\xE0\xED\xEE \xE2 \xE4\xEE\xF1\xF2\xF3\xEF\xE5"},
    };
    for (const MessageCase& c : cases) EXPECT_EQ(LogMessage(c.raw), c.logged) << c.raw;
}

}  // namespace
}  // namespace tarnwick::test
