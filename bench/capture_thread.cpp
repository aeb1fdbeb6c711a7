// The capture thread on loopback: how soon after Resume it catches a reply, how soon a matching
// reply ends it, what it and the capture helper cost while they wait, and how soon a release
// ends its blocked wait.
//
// Needs root or CAP_NET_RAW. When it may, it runs in a network namespace of its own whose
// loopback carries nothing but its own traffic, so other programs on lo don't disturb it
// (--host-loopback measures on the machine's own lo instead).

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/packet_source.h"
#include "capture/sniffer_thread.h"
#include "live_server.h"

namespace {

using tarnwick::TSnifferThread;
using Clock = std::chrono::steady_clock;

// Says when its start-up is done and which clock counts its thread's processor time.
using TimedSniffer = tarnwick::test::TWatchedSniffer;
using tarnwick::test::WaitFinished;

bool StartSniffer(TimedSniffer& s, const std::string& contentType, const std::string& marker) {
    s.FInterfaceAddr = "127.0.0.1";
    s.FContentType = contentType;
    s.FMarker = marker;
    s.Resume();
    while (!s.Ready.load() && !s.Finished()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    return s.Ready.load();
}

// A connected pair of TCP sockets on 127.0.0.1: the server's end and the client's.
struct Connection {
    int server = -1, client = -1;
    Connection() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server = accept(listener, nullptr, nullptr);
        close(listener);
        const int on = 1;
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() {
        close(server);
        close(client);
    }
};

double Seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, std::vector<double> ms, const char* prefix) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(prefix) + "_median_ms"] = ms[ms.size() / 2];
    state.counters[std::string(prefix) + "_p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters[std::string(prefix) + "_max_ms"] = ms.back();
}

// From the server's write of a matching reply to the finished state the owner sees.
void BM_MatchToFinished(benchmark::State& state) {
    Connection conn;
    std::vector<double> samples;
    int round = 0;
    for (auto _ : state) {
        const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++round);
        const std::string body = "<?xml version=\"1.0\"?><r><hunt></hunt><tag v=\"" + tag + "\"/></r>";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; bench=" + tag +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        TimedSniffer sniffer;
        if (!StartSniffer(sniffer, "bench=" + tag, "<hunt>")) {
            state.SkipWithError("the capture did not start (root or CAP_NET_RAW needed)");
            return;
        }
        const auto start = Clock::now();
        [[maybe_unused]] ssize_t n = send(conn.server, reply.data(), reply.size(), 0);
        const bool done = WaitFinished(sniffer, 5000);
        const auto end = Clock::now();
        if (!done) {
            state.SkipWithError("the reply was not matched");
            return;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
        char sink[4096];
        while (recv(conn.client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    Report(state, samples, "match");
}
BENCHMARK(BM_MatchToFinished)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Processor time of the capture thread per second of waiting on a quiet interface.
void BM_QuietWaitCpu(benchmark::State& state) {
    TimedSniffer sniffer;
    if (!StartSniffer(sniffer, "text/xml", "<never-" + std::to_string(getpid()) + ">")) {
        state.SkipWithError("the capture did not start (root or CAP_NET_RAW needed)");
        return;
    }
    // What the start-up took: shows the clock counts this thread.
    state.counters["thread_cpu_startup_ms"] = Seconds(sniffer.CpuClock) * 1e3;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = Seconds(sniffer.CpuClock), w0 = Seconds(CLOCK_MONOTONIC);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += Seconds(sniffer.CpuClock) - c0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    state.counters["thread_cpu_ms_per_s"] = cpu / wall * 1e3;
}
BENCHMARK(BM_QuietWaitCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

// From the owner's release of a thread blocked on a quiet interface to its return.
void BM_ReleaseWhileBlocked(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        auto* sniffer = new TimedSniffer;
        if (!StartSniffer(*sniffer, "text/xml", "<never-" + std::to_string(getpid()) + ">")) {
            delete sniffer;
            state.SkipWithError("the capture did not start (root or CAP_NET_RAW needed)");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block
        const auto start = Clock::now();
        delete sniffer;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
    }
    Report(state, samples, "release");
}
BENCHMARK(BM_ReleaseWhileBlocked)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// From Resume to the receiving state ("Инициализация успешна" logged).
void BM_StartToReady(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        TimedSniffer sniffer;
        const auto start = Clock::now();
        if (!StartSniffer(sniffer, "text/xml", "<never-" + std::to_string(getpid()) + ">")) {
            state.SkipWithError("the capture did not start (root or CAP_NET_RAW needed)");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
    }
    Report(state, samples, "start");
}
BENCHMARK(BM_StartToReady)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// A reply whose only segment the server writes `delay` ms after Resume: the share of the
// replies that the capture catches.
void BM_ReplyAfterResume(benchmark::State& state) {
    const int delayMs = static_cast<int>(state.range(0));
    Connection conn;
    int caught = 0, runs = 0;
    std::vector<double> resumeMs;
    for (auto _ : state) {
        const std::string tag = std::to_string(getpid()) + "-d" + std::to_string(delayMs) + "-" + std::to_string(++runs);
        const std::string body = "<?xml version=\"1.0\"?><r req=\"" + tag + "\"/>";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; bench=" + tag +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        TimedSniffer sniffer;
        sniffer.FInterfaceAddr = "127.0.0.1";
        sniffer.FContentType = "bench=" + tag;
        sniffer.FMarker = tag;
        const auto start = Clock::now();
        sniffer.Resume();
        resumeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(delayMs));
        [[maybe_unused]] ssize_t n = send(conn.server, reply.data(), reply.size(), 0);
        if (WaitFinished(sniffer, 300) && !sniffer.FResult.empty()) ++caught;
        char sink[4096];
        while (recv(conn.client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    state.counters["caught"] = caught;
    state.counters["runs"] = runs;
    Report(state, resumeMs, "resume_call");
}
BENCHMARK(BM_ReplyAfterResume)->Arg(0)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Arg(50)
    ->Iterations(100)->Unit(benchmark::kMillisecond);

// Sends `perSecond` datagrams a second from `from` to 127.0.0.1 that no capture is waiting
// for: TCP segments (`flags`) of a connection that does not exist, so a kernel filter that
// admits all TCP lets them through. With RST among the flags, nothing answers them. Stops by
// itself after a minute.
class UnrelatedTraffic {
public:
    explicit UnrelatedTraffic(int perSecond, const char* from = "127.0.0.1", uint8_t flags = 0x18) {
        if (perSecond <= 0) return;
        FThread = std::thread([this, perSecond, src = inet_addr(from), flags] {
            const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
            if (raw < 0) return;
            uint8_t d[60] = {};
            d[0] = 0x45;
            d[3] = sizeof d;
            d[8] = 64;
            d[9] = IPPROTO_TCP;
            const in_addr_t lo = inet_addr("127.0.0.1");
            memcpy(d + 12, &src, 4);
            memcpy(d + 16, &lo, 4);
            d[20] = 0x30, d[21] = 0x39, d[22] = 0x00, d[23] = 0x09;  // ports 12345 -> 9
            d[32] = 0x50;  // data offset 5
            d[33] = flags;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = lo;
            // In batches every millisecond: a sleep per datagram would not keep the pace.
            const int perMs = perSecond / 1000;
            auto next = Clock::now();
            const auto end = next + std::chrono::minutes(1);
            while (!FStop.load() && next < end) {
                for (int i = 0; i < perMs; ++i)
                    sendto(raw, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                Sent += perMs;
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
            close(raw);
        });
    }
    ~UnrelatedTraffic() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }
    std::atomic<long> Sent{0};

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Processor time of another process, in seconds; 0 when there is none.
double ProcessSeconds(pid_t pid) {
    if (pid <= 0) return 0;
    clockid_t clock{};
    if (clock_getcpuclockid(pid, &clock) != 0) return 0;
    return Seconds(clock);
}

pid_t HelperPid() {
#ifdef TARNWICK_CAPTURE_HELPER
    return tarnwick::CaptureHelperPid();
#else
    return 0;  // the capture runs inside the program
#endif
}

// Processor time per second of wall time of the capture helper and of the program's capture
// thread, with `state.range(0)` unrelated datagrams a second on loopback; range(1) is 1 while
// a capture waits and 0 between captures (after one capture has run and been released).
void BM_IdleCpu(benchmark::State& state) {
    const int perSecond = static_cast<int>(state.range(0));
    const bool capturing = state.range(1) != 0;
    const std::string never = "<never-" + std::to_string(getpid()) + ">";
    {
        // Makes sure a helper (where there is one) runs, as after the first capture of a run.
        TimedSniffer first;
        if (!StartSniffer(first, "text/xml", never)) {
            state.SkipWithError("the capture did not start (root or CAP_NET_RAW needed)");
            return;
        }
    }
    std::unique_ptr<TimedSniffer> sniffer;
    if (capturing) {
        sniffer = std::make_unique<TimedSniffer>();
        if (!StartSniffer(*sniffer, "text/xml", never)) {
            state.SkipWithError("the capture did not start");
            return;
        }
    }
    UnrelatedTraffic traffic(perSecond);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t helper = HelperPid();
    double helperCpu = 0, threadCpu = 0, wall = 0;
    const long sent0 = traffic.Sent;
    for (auto _ : state) {
        const double h0 = ProcessSeconds(helper), w0 = Seconds(CLOCK_MONOTONIC);
        const double t0 = sniffer ? Seconds(sniffer->CpuClock) : 0;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        helperCpu += ProcessSeconds(helper) - h0;
        threadCpu += (sniffer ? Seconds(sniffer->CpuClock) : 0) - t0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    state.counters["helper_cpu_ms_per_s"] = helperCpu / wall * 1e3;
    state.counters["thread_cpu_ms_per_s"] = threadCpu / wall * 1e3;
    state.counters["datagrams_per_s"] = static_cast<double>(traffic.Sent - sent0) / wall;
    state.counters["helper"] = helper > 0 ? 1 : 0;
}
BENCHMARK(BM_IdleCpu)->Args({0, 0})->Args({0, 1})->Args({10000, 0})->Args({10000, 1})
    ->Iterations(3)->Unit(benchmark::kMillisecond);

// Processor time per second of wall time of the capture helper and of the program's capture
// thread while a capture waits and 100,000 TCP datagrams a second of another source
// (127.0.0.3, answered by nothing) cross loopback; range(0) is 1 once the game server's address
// (127.0.0.2) is known, and the helper's kernel filter can take them out.
void BM_UnrelatedTcpCpu(benchmark::State& state) {
    const bool serverKnown = state.range(0) != 0;
    tarnwick::ServerAddr = serverKnown ? inet_addr("127.0.0.2") : 0;
    TimedSniffer sniffer;
    const bool started = StartSniffer(sniffer, "text/xml", "<never-" + std::to_string(getpid()) + ">");
    tarnwick::ServerAddr = 0;
    if (!started) {
        state.SkipWithError("the capture did not start (root or CAP_NET_RAW needed)");
        return;
    }
    UnrelatedTraffic traffic(100000, "127.0.0.3", 0x14);  // RST ACK
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t helper = HelperPid();
    double helperCpu = 0, threadCpu = 0, wall = 0;
    const long sent0 = traffic.Sent;
    for (auto _ : state) {
        const double h0 = ProcessSeconds(helper), t0 = Seconds(sniffer.CpuClock), w0 = Seconds(CLOCK_MONOTONIC);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        helperCpu += ProcessSeconds(helper) - h0;
        threadCpu += Seconds(sniffer.CpuClock) - t0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    state.counters["helper_cpu_ms_per_s"] = helperCpu / wall * 1e3;
    state.counters["thread_cpu_ms_per_s"] = threadCpu / wall * 1e3;
    state.counters["datagrams_per_s"] = static_cast<double>(traffic.Sent - sent0) / wall;
}
BENCHMARK(BM_UnrelatedTcpCpu)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    tarnwick::InitSnifferUnit();
    // --host-loopback: measure on the machine's own lo, with whatever else runs there.
    bool hostLoopback = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--host-loopback") == 0) {
            hostLoopback = true;
            for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    const bool isolated = !hostLoopback && tarnwick::test::IsolateLoopback();
    std::fprintf(stderr, "loopback: %s\n",
                 isolated ? "a private network namespace" : "the machine's own (it may carry other traffic)");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
