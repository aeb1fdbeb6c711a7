// Captures through the capture helper across a run: ready the moment Resume returns, nothing
// from before it, a change of interface, a helper that died, and a helper that never outlives
// the program; what the helper refuses to open, its kernel filter, and its own hardening.
// Live (root or CAP_NET_RAW); each runs in a network namespace of its own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "text/cp1251.h"
#include "capture/packet_source.h"
#include "capture/sniffer_thread.h"
#include "datagram.h"
#include "live_server.h"
#include "text/in_child.h"

namespace tarnwick::test {
namespace {

const std::string kInitDone = Utf8ToCp1251("Инициализация успешна\r\n");
const std::string kStartupFailed = Utf8ToCp1251("Ошибка1 init: ");
const std::string kOpenFailed = Utf8ToCp1251("Ошибка deInit ");

class HelperCapture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!MayCapture(why)) GTEST_SKIP() << why;
        InitSnifferUnit();
    }
    void TearDown() override { EndCaptureHelper(); }
};

std::unique_ptr<TWatchedSniffer> NewSniffer(const std::string& addr, const std::string& tag) {
    auto s = std::make_unique<TWatchedSniffer>();
    s->FInterfaceAddr = addr;
    s->FContentType = "text/xml; tw=" + tag;
    s->FMarker = "<m" + tag + "/>";
    return s;
}

// Waits for the end of the run; true when it ended in time. The fields may be read afterwards.
bool Finishes(TSnifferThread& s, int timeoutMs) {
    if (!WaitFinished(s, timeoutMs)) return false;
    s.WaitFor();
    return true;
}

// True while the process exists and is not a zombie.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(HelperCapture, AReplyWrittenAMillisecondAfterResumeIsCaught) {
    // The first capture starts the helper; the later ones find it running.
    EXPECT_EQ(RunIsolated([] {
        TConnection conn;
        for (int round = 0; round < 20; ++round) {
            const std::string tag = UniqueToken();
            auto s = NewSniffer("127.0.0.1", tag);
            const std::string body = "<r>" + s->FMarker + "</r>";
            s->Resume();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            conn.Reply(Reply(s->FContentType, body));
            if (!Finishes(*s, 5000)) return "round " + std::to_string(round) + ": the reply was missed";
            if (s->FResult != body) return "round " + std::to_string(round) + ": " + s->FLog;
            conn.DrainClient();
        }
        return std::string();
    }),
              "");
}

// Its first datagram keeps the run busy, so the later ones are still waiting in the channel
// when the capture is released.
class SlowFirstDatagram : public ISnifferHooks {
public:
    bool Datagram(TSnifferThread&, uint16_t) override {
        if (!FSlept) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        FSlept = true;
        return false;
    }

private:
    bool FSlept = false;
};

struct Before {
    const char* name;
    bool captureRunning;  // a capture (with another marker) runs while the old reply passes
};

void PrintTo(const Before& b, std::ostream* os) { *os << b.name; }

class HelperBefore : public HelperCapture, public ::testing::WithParamInterface<Before> {};

TEST_P(HelperBefore, AReplyFinishedBeforeResumeIsNotHandedToTheCapture) {
    const bool running = GetParam().captureRunning;
    EXPECT_EQ(RunIsolated([running] {
        TConnection conn;
        const std::string tag = UniqueToken();
        const std::string contentType = "text/xml; tw=" + tag;
        const std::string marker = "<m" + tag + "/>";
        {
            // Starts the helper, and with `running` takes the old reply without matching it.
            SlowFirstDatagram slow;
            TWatchedSniffer earlier(&slow);
            earlier.FInterfaceAddr = "127.0.0.1";
            earlier.FContentType = contentType;
            earlier.FMarker = "<another-marker/>";
            earlier.Resume();
            if (!WaitReady(earlier, 10000)) return "the earlier capture did not start: " + earlier.FLog;
            if (running) {
                conn.Reply("x");  // the datagram that keeps it busy
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                earlier.Terminate();
                earlier.WaitFor();
            }
            // Several segments, so some are still unread when the capture ends.
            const std::string old = Reply(contentType, "<old>" + marker + std::string(3000, 'o') + "</old>");
            for (size_t at = 0; at < old.size(); at += 500) {
                conn.Reply(old.substr(at, 500));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            conn.DrainClient();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto s = NewSniffer("127.0.0.1", tag);
        s->Resume();
        if (Finishes(*s, 300)) return "the old reply was handed on: " + s->FResult.substr(0, 40);
        const std::string body = "<new>" + marker + "</new>";
        conn.Reply(Reply(contentType, body));
        if (!Finishes(*s, 5000)) return std::string("the new reply was missed");
        return s->FResult == body ? std::string() : "another body: " + s->FResult.substr(0, 40);
    }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Replies, HelperBefore,
                         ::testing::Values(Before{"WhileAnotherCaptureRan", true}, Before{"BetweenCaptures", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ends once it has seen a datagram of its identification (the IP header's), and notes one of
// another that it should not have seen.
class IdWatch : public ISnifferHooks {
public:
    IdWatch(uint16_t want, uint16_t unwanted) : FWant(want), FUnwanted(unwanted) {}
    std::atomic<bool> SawUnwanted{false};
    bool Datagram(TSnifferThread& t, uint16_t Len) override {
        if (Len < 20) return true;
        const uint16_t id = static_cast<uint16_t>(t.FBuffer[4] << 8 | t.FBuffer[5]);
        if (id == FUnwanted) SawUnwanted = true;
        if (id == FWant) t.Terminate();
        return true;
    }

private:
    uint16_t FWant, FUnwanted;
};

// A bare IPv4 datagram of protocol TCP with the identification, sent with a raw socket.
void SendMarked(const char* to, uint16_t id) {
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0) return;
    uint8_t d[40] = {};
    d[0] = 0x45;
    d[3] = sizeof d;
    d[4] = static_cast<uint8_t>(id >> 8);
    d[5] = static_cast<uint8_t>(id);
    d[8] = 64;
    d[9] = IPPROTO_TCP;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, to, &a.sin_addr);
    memcpy(d + 16, &a.sin_addr, 4);
    sendto(raw, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(raw);
}

// Sends marked datagrams until the sniffer has finished; false when it never did.
bool SendUntilSeen(TWatchedSniffer& s, const char* to, uint16_t id, const char* alsoTo, uint16_t alsoId) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        SendMarked(to, id);
        SendMarked(alsoTo, alsoId);
    } while (!Finishes(s, 50) && std::chrono::steady_clock::now() < end);
    return s.Finished();
}

TEST_F(HelperCapture, AChangeOfInterfaceCapturesOnTheNewOne) {
    EXPECT_EQ(RunIsolated([] {
        // 10.99.0.1 on one end of a veth pair; datagrams to 10.99.0.2 leave through it and not
        // through lo, datagrams to 127.0.0.1 through lo only.
        if (std::system("ip link add tw0 type veth peer name tw1 && ip addr add 10.99.0.1/24 dev tw0 && "
                        "ip link set tw0 up && ip link set tw1 up && "
                        "ip neigh add 10.99.0.2 lladdr 02:00:00:00:00:02 dev tw0 nud permanent") != 0)
            return std::string("cannot set up the veth pair");
        IdWatch loIds(0x1111, 0x2222);
        TWatchedSniffer onLo(&loIds);
        onLo.FInterfaceAddr = "127.0.0.1";
        onLo.Resume();
        if (!WaitReady(onLo, 10000)) return "no capture on lo: " + onLo.FLog;
        const pid_t first = CaptureHelperPid();
        if (!SendUntilSeen(onLo, "127.0.0.1", 0x1111, "10.99.0.2", 0x2222)) return std::string("lo saw nothing");
        if (loIds.SawUnwanted) return std::string("lo saw the veth's datagram");

        IdWatch vethIds(0x3333, 0x4444);
        TWatchedSniffer onVeth(&vethIds);
        onVeth.FInterfaceAddr = "10.99.0.1";
        onVeth.Resume();
        if (!WaitReady(onVeth, 10000)) return "no capture on the veth: " + onVeth.FLog;
        const pid_t second = CaptureHelperPid();
        if (second == first || second <= 0) return std::string("the helper of lo captures the veth");
        if (Running(first)) return std::string("the helper of lo still runs");
        if (!SendUntilSeen(onVeth, "10.99.0.2", 0x3333, "127.0.0.1", 0x4444))
            return std::string("the veth's capture saw nothing");
        if (vethIds.SawUnwanted) return std::string("the veth's capture saw lo's datagram");
        return std::string();
    }),
              "");
}

// A capture on loopback that starts the helper and ends, leaving it running; empty when it
// started, else what went wrong.
std::string ACaptureStartsTheHelper() {
    auto s = NewSniffer("127.0.0.1", UniqueToken());
    s->Resume();
    return WaitReady(*s, 10000) ? std::string() : "the first capture did not start: " + s->FLog;
}

// A capture after the helper `first` has gone runs on a new helper and catches a reply; empty
// when it does, else what went wrong.
std::string ACaptureOnANewHelperCatchesAReply(pid_t first) {
    TConnection conn;
    auto s = NewSniffer("127.0.0.1", UniqueToken());
    s->Resume();
    if (!WaitReady(*s, 10000)) return "the capture on a new helper did not start: " + s->FLog;
    if (CaptureHelperPid() <= 0 || CaptureHelperPid() == first) return "no new helper";
    const std::string body = "<r>" + s->FMarker + "</r>";
    conn.Reply(Reply(s->FContentType, body));
    if (!Finishes(*s, 5000) || s->FResult != body) return "the new helper passed nothing on: " + s->FLog;
    return s->FLog.rfind(kInitDone, 0) == 0 ? std::string() : "log: " + s->FLog;
}

TEST_F(HelperCapture, AKilledHelperFailsTheNextCaptureAndTheOneAfterStartsANewOne) {
    EXPECT_EQ(RunIsolated([] {
        if (const std::string why = ACaptureStartsTheHelper(); !why.empty()) return why;
        const pid_t first = CaptureHelperPid();
        if (first <= 0) return std::string("no helper after the first capture");
        kill(first, SIGKILL);
        for (int i = 0; i < 500 && Running(first); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

        auto failed = NewSniffer("127.0.0.1", UniqueToken());
        failed->Resume();
        if (!Finishes(*failed, 10000)) return std::string("the capture after the kill did not end");
        if (failed->FLog.rfind(kStartupFailed, 0) != 0 || failed->FLog.find("has ended") == std::string::npos)
            return "the capture after the kill logged: " + failed->FLog;

        return ACaptureOnANewHelperCatchesAReply(first);
    }),
              "");
}

// An address held by a device whose name libpcap takes for a source of its own (all
// interfaces, netfilter's log) is refused as an open that failed, and the helper ends.
TEST_F(HelperCapture, AnAddressOfAPseudoDeviceNameIsRefused) {
    const struct {
        const char* setup;
        const char* addr;
        const char* device;
    } cases[] = {
        {"ip link add any type veth peer name tw1 && ip link set any up && ip addr add 10.98.0.1/24 dev any",
         "10.98.0.1", "any"},
        {"ip link add nflog type veth peer name tw1 && ip link set nflog up && ip addr add 10.98.0.1/24 dev nflog",
         "10.98.0.1", "nflog"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunIsolated([&] {
            if (std::system(c.setup) != 0) return std::string("cannot set up ") + c.device;
            auto s = NewSniffer(c.addr, UniqueToken());
            s->Resume();
            if (!Finishes(*s, 10000)) return std::string("the capture did not end");
            if (s->FLog.rfind(kOpenFailed, 0) != 0 || s->FLog.find(c.device) == std::string::npos)
                return "logged: " + s->FLog;
            return CaptureHelperPid() == 0 ? std::string() : std::string("the helper still runs");
        }),
                  "")
            << c.device;
    }
}

// A kernel that will not take the capture's filter (here: too little socket option memory in
// this namespace) would leave libpcap filtering in user space with every datagram handed over
// first: the helper refuses to open such a capture.
TEST_F(HelperCapture, WithoutItsKernelFilterTheCaptureIsNotOpened) {
    EXPECT_EQ(RunIsolated([] {
        {
            std::ofstream optmem("/proc/sys/net/core/optmem_max");
            if (!(optmem << 16 << std::flush)) return std::string("cannot lower optmem_max");
        }
        auto s = NewSniffer("127.0.0.1", UniqueToken());
        s->Resume();
        if (!Finishes(*s, 10000)) return "the capture did not end: " + s->FLog;
        if (s->FLog.rfind(kOpenFailed, 0) != 0 || s->FLog.find("filter") == std::string::npos)
            return "logged: " + s->FLog;
        return CaptureHelperPid() == 0 ? std::string() : std::string("the helper still runs");
    }),
              "");
}

// Takes what the source hands on until a datagram from `until` carries `text`, at most 5 s:
// the source addresses of every TCP datagram seen on the way, and whether it came.
struct TSeen {
    std::set<std::string> Sources;
    bool Came = false;
};

TSeen ReceiveUntil(TPacketSource& source, const std::string& until, const std::string& text) {
    TSeen seen;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        source.Wake();
    });
    std::vector<uint8_t> buf(65536);
    for (int len; !seen.Came && (len = source.Receive(buf.data())) >= 0;) {
        if (len < 20 || buf[9] != IPPROTO_TCP) continue;
        char from[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &buf[12], from, sizeof from);
        seen.Sources.insert(from);
        const std::string datagram(buf.begin(), buf.begin() + len);
        seen.Came = from == until && datagram.find(text) != std::string::npos;
    }
    done = true;
    watchdog.join();
    return seen;
}

// Once the server is known, the helper's kernel filter passes its TCP and nothing else: not
// another server's, not the replies of the machine's own clients.
TEST_F(HelperCapture, OnceTheServerIsKnownOnlyItsTcpIsHandedOn) {
    const struct {
        const char* server;  // nullptr: not known yet
        bool othersToo;
    } cases[] = {
        {nullptr, true},
        {"127.0.0.2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunIsolated([&] {
            in_addr server{};
            if (c.server) inet_pton(AF_INET, c.server, &server);
            TPacketSource source;
            if (source.Start("127.0.0.1", server.s_addr) != TPacketSource::TStart::Done)
                return "no capture: " + source.Error();
            const std::string token = UniqueToken();
            TConnection other("127.0.0.3"), game("127.0.0.2");
            other.Reply("other " + token);
            const std::string fromClient = "client " + token;
            if (send(other.Client, fromClient.data(), fromClient.size(), MSG_NOSIGNAL) < 0)
                return std::string("cannot send from the client");
            game.Reply("game " + token);
            const TSeen seen = ReceiveUntil(source, "127.0.0.2", "game " + token);
            if (!seen.Came) return std::string("the server's datagram was not handed on");
            std::string sources;
            for (const auto& a : seen.Sources) sources += a + " ";
            const bool others = seen.Sources.count("127.0.0.3") > 0;
            return others == c.othersToo && (c.othersToo || seen.Sources.size() == 1)
                       ? std::string()
                       : "handed on TCP from " + sources;
        }),
                  "")
            << (c.server ? c.server : "not known");
    }
}

// A TCP connection from this namespace to a server in a network namespace of its own, through
// a veth pair: veth0 here holds 10.97.0.1 under the address label `label`, veth1 there holds
// 10.97.0.2; `here` and `there` are how `ip addr add` is given each. Throws when it cannot be
// set up.
struct TPeerConnection {
    TPeerConnection(const std::string& label, const std::string& here, const std::string& there) {
        std::thread([this] {
            if (unshare(CLONE_NEWNET) == 0) Namespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }).join();
        if (Namespace < 0) throw std::runtime_error("no peer namespace");
        const std::string peerNs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Namespace);
        if (std::system(("ip link add veth0 type veth peer name veth1 netns " + peerNs +
                         " && ip link set veth0 up && ip addr add " + here + " dev veth0 label '" + label + "'")
                            .c_str()) != 0)
            throw std::runtime_error("cannot set up veth0 with the label " + label);
        int listener = -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "10.97.0.2", &a.sin_addr);
        std::thread([&] {
            socklen_t len = sizeof a;
            if (setns(Namespace, CLONE_NEWNET) != 0 ||
                std::system(("ip link set veth1 up && ip addr add " + there + " dev veth1").c_str()) != 0)
                return;
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener >= 0 && (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
                                  listen(listener, 1) != 0 ||
                                  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)) {
                close(listener);
                listener = -1;
            }
        }).join();
        if (listener < 0) throw std::runtime_error("no server in the peer namespace");
        Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Client >= 0 && connect(Client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            Server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        if (Server < 0) throw std::runtime_error("cannot connect to the peer namespace");
    }
    ~TPeerConnection() {
        close(Server);
        close(Client);
        close(Namespace);
    }
    TPeerConnection(const TPeerConnection&) = delete;
    TPeerConnection& operator=(const TPeerConnection&) = delete;
    bool Reply(const std::string& data) const {
        return send(Server, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    int Namespace = -1, Server = -1, Client = -1;
};

// The helper captures the network device that holds the address, whatever the address's label
// says: an alias label as ifupdown sets it, or the name of another device. On a point-to-point
// link the address is the local one, not the peer's.
TEST_F(HelperCapture, AnAddressIsCapturedOnItsDeviceWhateverItsLabel) {
    const struct {
        const char* label;
        const char* here;
        const char* there;
    } cases[] = {
        {"veth0:1", "10.97.0.1/24", "10.97.0.2/24"},
        {"lo", "10.97.0.1/24", "10.97.0.2/24"},
        {"veth0", "10.97.0.1 peer 10.97.0.2", "10.97.0.2 peer 10.97.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunIsolated([&] {
            TPeerConnection peer(c.label, c.here, c.there);
            if (!InterfaceOfAddress("10.97.0.2").empty()) return std::string("the peer's address is taken for ours");
            TPacketSource source;
            if (source.Start("10.97.0.1") != TPacketSource::TStart::Done) return "no capture: " + source.Error();
            const std::string token = UniqueToken();
            TConnection onLoopback;
            onLoopback.Reply("loopback " + token);
            if (!peer.Reply("peer " + token)) return std::string("the peer cannot reply");
            const TSeen seen = ReceiveUntil(source, "10.97.0.2", "peer " + token);
            if (!seen.Came) return std::string("the peer's reply was not caught");
            return seen.Sources.count("127.0.0.1") ? std::string("loopback's traffic was caught") : std::string();
        }),
                  "")
            << c.label << ", " << c.here;
    }
}

// Started as an ordinary user that holds the capture right as an ambient capability (so no
// file capability has the kernel mark it already), the helper still makes itself not
// dumpable: its process files then belong to root, and that user cannot read its memory or
// trace it.
TEST_F(HelperCapture, TheHelperIsNotDumpable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to start the helper as another user";
    THelperCopy helper;
    ASSERT_FALSE(helper.Path().empty()) << "cannot copy the capture helper";
    std::string reported;
    InChild(
        [&](std::string& out) {
            SetCaptureHelperPath(helper.Path());
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2] = {};
            caps[0].effective = caps[0].permitted = caps[0].inheritable = 1u << CAP_NET_RAW;
            const bool user = IsolateLoopback() && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0 &&
                              setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                              setresuid(65534, 65534, 65534) == 0 && syscall(SYS_capset, &header, caps) == 0 &&
                              prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) == 0;
            uid_t ids[2] = {~0u, ~0u};  // the helper's user, the owner of its process files
            if (user) {
                auto s = NewSniffer("127.0.0.1", UniqueToken());
                s->Resume();
                const pid_t pid = WaitReady(*s, 10000) ? CaptureHelperPid() : 0;
                const std::string dir = "/proc/" + std::to_string(pid);
                std::ifstream status(dir + "/status");
                for (std::string line; pid > 0 && std::getline(status, line);)
                    if (line.rfind("Uid:", 0) == 0) ids[0] = static_cast<uid_t>(std::stoul(line.substr(4)));
                struct stat st{};
                if (pid > 0 && stat((dir + "/status").c_str(), &st) == 0) ids[1] = st.st_uid;
            }
            out.assign(reinterpret_cast<const char*>(ids), sizeof ids);
            return 0;
        },
        reported, 60);
    uid_t ids[2] = {};
    ASSERT_EQ(reported.size(), sizeof ids);
    std::memcpy(ids, reported.data(), sizeof ids);
    ASSERT_EQ(ids[0], 65534u) << "the helper did not run as the user";
    EXPECT_EQ(ids[1], 0u) << "the helper is dumpable: its process files belong to its user";
}

// The log line of a capture whose helper ended under it: the text a failed start logs too.
bool EndsWithHelperEnded(const std::string& log) {
    const size_t at = log.rfind(kStartupFailed);
    return at != std::string::npos && log.find("has ended", at) != std::string::npos &&
           log.find("\r\n", at) == std::string::npos;
}

TEST_F(HelperCapture, AHelperKilledDuringACaptureEndsItAtOnceAndTheNextStartsANewOne) {
    EXPECT_EQ(RunIsolated([] {
        auto s = NewSniffer("127.0.0.1", UniqueToken());
        s->Resume();
        if (!WaitReady(*s, 10000)) return "the capture did not start: " + s->FLog;
        const pid_t first = CaptureHelperPid();
        kill(first, SIGKILL);
        if (!Finishes(*s, 5000)) return std::string("the capture goes on waiting for its dead helper");
        if (s->FLog.rfind(kInitDone, 0) != 0 || !EndsWithHelperEnded(s->FLog) ||
            s->FLog.find("signal 9") == std::string::npos)
            return "the ended capture logged: " + s->FLog;
        s.reset();

        return ACaptureOnANewHelperCatchesAReply(first);
    }),
              "");
}

// True once the process is held stopped.
bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// A helper held stopped (SIGSTOP) answers nothing and never ends by itself.
pid_t StopTheHelper() {
    const pid_t helper = CaptureHelperPid();
    if (helper <= 0) return 0;
    kill(helper, SIGSTOP);
    for (int i = 0; i < 500 && !Stopped(helper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Stopped(helper) ? helper : 0;
}

TEST_F(HelperCapture, AStoppedHelperIsKilledAtTheNextStartAndTheOneAfterStartsANewOne) {
    EXPECT_EQ(RunIsolated([] {
        if (const std::string why = ACaptureStartsTheHelper(); !why.empty()) return why;
        const pid_t stopped = StopTheHelper();
        if (!stopped) return std::string("the helper could not be stopped");
        auto failed = NewSniffer("127.0.0.1", UniqueToken());
        failed->Resume();
        if (!Finishes(*failed, 10000)) return std::string("the capture beside a stopped helper did not end");
        if (failed->FLog.rfind(kStartupFailed, 0) != 0 || failed->FLog.find("does not answer") == std::string::npos)
            return "the capture beside a stopped helper logged: " + failed->FLog;
        if (Running(stopped)) return std::string("the stopped helper was left behind");

        auto s = NewSniffer("127.0.0.1", UniqueToken());
        s->Resume();
        if (!WaitReady(*s, 10000)) return "the capture after that did not start: " + s->FLog;
        return CaptureHelperPid() > 0 && CaptureHelperPid() != stopped ? std::string() : "no new helper";
    }),
              "");
}

// One whole reply sent from 10.99.0.1 to 10.99.0.2 as a raw datagram: it leaves through tw0,
// where the capture sees it and reassembles it like any other; false when it cannot leave.
bool SendOutOfVeth(const std::string& reply) {
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw < 0) return false;
    std::vector<uint8_t> d = Datagram(Segment{.Payload = reply, .Source = Addr(10, 99, 0, 1)});
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.99.0.2", &a.sin_addr);
    std::memcpy(&d[16], &a.sin_addr, 4);
    const bool sent = sendto(raw, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
                      static_cast<ssize_t>(d.size());
    close(raw);
    return sent;
}

struct TPass {
    bool Matched = false;
    bool EndedByItself = false;
    std::string Log;
};

// One pass of a run: a capture of the next reply on the veth while the game keeps sending one
// every 20 ms; it is stopped after limitMs, as a Stop would.
TPass CaptureOnVeth(int limitMs) {
    auto s = NewSniffer("10.99.0.1", UniqueToken());
    const std::string body = "<r>" + s->FMarker + "</r>";
    const std::string reply = Reply(s->FContentType, body);
    s->Resume();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!Finishes(*s, 20) && std::chrono::steady_clock::now() < end) SendOutOfVeth(reply);
    TPass pass;
    pass.EndedByItself = s->Finished();
    s->Terminate();
    s->WaitFor();
    pass.Matched = s->FResult == body;
    pass.Log = s->FLog;
    return pass;
}

size_t Lines(const std::string& log) {
    size_t n = 0;
    for (size_t at = 0; at < log.size(); ++n) {
        const size_t eol = log.find("\r\n", at);
        at = eol == std::string::npos ? log.size() : eol + 2;
    }
    return n;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The watched interface goes down (or loses its address) during a run, as when a laptop's
// network reconnects, and comes back: a capture under way ends when its helper does, captures
// while it is away fail with one line each, and captures go on by themselves once it is back.
TEST_F(HelperCapture, TheWatchedInterfaceGoesAwayDuringARunAndComesBack) {
    EXPECT_EQ(RunIsolated([] {
        const char* up = "ip link set tw0 up && ip addr replace 10.99.0.1/24 dev tw0 && "
                         "ip neigh replace 10.99.0.2 lladdr 02:00:00:00:00:02 dev tw0 nud permanent";
        if (std::system(("ip link add tw0 type veth peer name tw1 && ip link set tw1 up && " + std::string(up)).c_str()) != 0)
            return std::string("cannot set up the veth pair");
        if (!CaptureOnVeth(10000).Matched) return std::string("no reply caught on the veth");

        struct Away {
            const char* name;
            const char* command;
            bool endsHelper;  // the interface's capture fails; with only its address gone it goes on
        };
        for (const Away& away : {Away{"link down", "ip link set tw0 down", true},
                                 Away{"address removed", "ip addr flush dev tw0", false},
                                 Away{"link down and address removed",
                                      "ip link set tw0 down && ip addr flush dev tw0", true}}) {
            const std::string when = std::string(away.name) + ": ";
            auto s = NewSniffer("10.99.0.1", UniqueToken());
            s->Resume();
            if (!WaitReady(*s, 10000)) return when + "the capture did not start: " + s->FLog;
            if (std::system(away.command) != 0) return when + "cannot take the interface away";
            if (away.endsHelper) {
                if (!Finishes(*s, 5000)) return when + "the capture under way goes on waiting";
                if (s->FLog.rfind(kInitDone, 0) != 0 || !EndsWithHelperEnded(s->FLog) || Lines(s->FLog) != 2)
                    return when + "the capture under way logged: " + s->FLog;
            } else if (Finishes(*s, 500)) {
                return when + "the capture under way ended: " + s->FLog;
            }
            s.reset();

            // While it is away, passes come one after another: each fails at once with one
            // line, and none spins.
            const auto start = std::chrono::steady_clock::now();
            const double cpu = CpuSeconds();
            for (int i = 0; i < 6; ++i) {
                const TPass pass = CaptureOnVeth(300);
                if (!pass.EndedByItself || Lines(pass.Log) != 1)
                    return when + "a capture while it was away logged: " + pass.Log;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (CpuSeconds() - cpu > wall / 2) return when + "the captures spin while it is away";

            if (std::system(up) != 0) return when + "cannot bring the interface back";
            bool matched = false;
            for (int i = 0; i < 10 && !matched; ++i) matched = CaptureOnVeth(2000).Matched;
            if (!matched) return when + "no reply caught once the interface was back";
        }
        return std::string();
    }),
              "");
}

// The program's end ends its helper even when the helper is held stopped, and does not wait
// for it for long.
TEST_F(HelperCapture, AStoppedHelperDoesNotHoldUpTheProgramsEnd) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(pipeFds[0]);
        pid_t helper = 0;
        {
            auto s = NewSniffer("127.0.0.1", UniqueToken());
            s->Resume();
            if (WaitReady(*s, 10000)) helper = StopTheHelper();
        }
        if (write(pipeFds[1], &helper, sizeof helper) != sizeof helper) _exit(2);
        EndCaptureHelper();  // as the program does at its end
        _exit(0);
    }
    close(pipeFds[1]);
    pid_t helper = 0;
    ASSERT_EQ(read(pipeFds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(pipeFds[0]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(program, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
    if (helper > 0 && ended == 0) kill(helper, SIGKILL);
    ASSERT_GT(helper, 0) << "the capture did not start, or its helper could not be stopped";
    EXPECT_NE(ended, 0) << "the program's end waits for its stopped helper";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Running(helper)) << "the stopped helper outlived the program";
}

// The helper ends with the program however the program ends, even killed.
TEST_F(HelperCapture, TheHelperEndsWithTheProgram) {
    for (const int how : {0, SIGKILL}) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(pipeFds[0]);
            auto s = NewSniffer("127.0.0.1", UniqueToken());
            s->Resume();
            const pid_t helper = WaitReady(*s, 10000) ? CaptureHelperPid() : 0;
            if (write(pipeFds[1], &helper, sizeof helper) != sizeof helper) _exit(2);
            if (how == 0) _exit(0);  // no release, no clean-up: the exit alone
            pause();
            _exit(0);
        }
        close(pipeFds[1]);
        pid_t helper = 0;
        ASSERT_EQ(read(pipeFds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
        close(pipeFds[0]);
        ASSERT_GT(helper, 0) << "the capture did not start";
        if (how) kill(program, how);
        waitpid(program, nullptr, 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Running(helper) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(Running(helper)) << "the helper outlived a program that ended with " << how;
    }
}

}  // namespace
}  // namespace tarnwick::test
