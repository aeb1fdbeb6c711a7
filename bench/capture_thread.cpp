// The capture thread on loopback: how soon a matching reply ends it, what it costs while it
// waits on a quiet interface, and how soon a release ends its blocked wait.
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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/sniffer_thread.h"
#include "live_server.h"

namespace {

using tarnwick::TSnifferThread;
using Clock = std::chrono::steady_clock;

// Says when its start-up is done and which clock counts its thread's processor time.
class TimedSniffer : public TSnifferThread {
public:
    ~TimedSniffer() override {
        Terminate();
        WaitFor();
    }
    std::atomic<bool> Ready{false};
    clockid_t CpuClock{};

protected:
    bool Init() override {
        pthread_getcpuclockid(pthread_self(), &CpuClock);
        const bool ok = TSnifferThread::Init();
        Ready.store(ok);
        return ok;
    }
};

bool StartSniffer(TimedSniffer& s, const std::string& contentType, const std::string& marker) {
    s.FInterfaceAddr = "127.0.0.1";
    s.FContentType = contentType;
    s.FMarker = marker;
    s.Resume();
    while (!s.Ready.load() && !s.Finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return s.Ready.load();
}

bool WaitFinished(const TSnifferThread& s, int timeoutMs) {
    pollfd p{s.FinishedFd(), POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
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

// From Resume to the capture being open: replies that arrive before are not seen.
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
BENCHMARK(BM_StartToReady)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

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
