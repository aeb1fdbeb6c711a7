// The capture thread's life: start-up failures, release before it ran, the finished signal.
// Nothing here needs to capture, so these run without any privilege.

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "text/cp1251.h"
#include "capture/packet_source.h"
#include "capture/sniffer_thread.h"
#include "live_server.h"

namespace tarnwick::test {
namespace {

const std::string kOpenFailed = Utf8ToCp1251("Ошибка deInit ");

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

struct Calls {
    int init = 0;
    int execute = 0;
};

class CountingSniffer : public TSnifferThread {
public:
    explicit CountingSniffer(Calls& calls) : FCalls(calls) {}
    ~CountingSniffer() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        ++FCalls.execute;
        TSnifferThread::Execute();
    }
    bool Init() override {
        ++FCalls.init;
        return TSnifferThread::Init();
    }

private:
    Calls& FCalls;
};

TEST(SnifferThread, ReleasedBeforeItRanLogsAndOpensNothing) {
    const int before = OpenDescriptors();
    Calls calls;
    {
        CountingSniffer sniffer(calls);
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
    CountingSniffer sniffer(calls);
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
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(out[0]);
        if (const int code = prepare(); code != 0) _exit(code);
        std::string text;
        {
            TSnifferThread sniffer;
            sniffer.FInterfaceAddr = "127.0.0.1";
            sniffer.Resume();
            if (!WaitFinished(sniffer, 10000)) _exit(3);
            sniffer.WaitFor();
            text = sniffer.FLog;
        }
        const bool ok = write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(ok ? 0 : 4);
    }
    close(out[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) log.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The library refuses to start when it was started before with another text encoding.
TEST(SnifferStartupLibrary, ALibraryStartupFailureIsLoggedAndOpensNothing) {
    std::string log;
    const int code = CaptureInChild(
        [] {
            char err[PCAP_ERRBUF_SIZE];
            return pcap_init(PCAP_CHAR_ENC_LOCAL, err) == 0 ? 0 : 5;
        },
        log);
    if (code == 5) GTEST_SKIP() << "the library was started before in this process";
    ASSERT_EQ(code, 0);
    const std::string prefix = Utf8ToCp1251("Ошибка1 init: ");
    EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
    EXPECT_GT(log.size(), prefix.size()) << "the library's message is missing";
    EXPECT_EQ(log.find(kOpenFailed), std::string::npos) << log;
}

// Without the capture right, opening fails with libpcap's message and nothing else is logged.
TEST(SnifferStartupPermission, NoCaptureRightFailsAsOpening) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to drop the capture right in a child process";
    std::string log;
    const int code = CaptureInChild([] { return setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 2; }, log);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(log.rfind(kOpenFailed, 0), 0u) << log;
    EXPECT_NE(log.find("Operation not permitted"), std::string::npos) << log;
    EXPECT_NE(log.back(), '.') << log;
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
