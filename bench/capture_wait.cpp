// The capture wait's sleep in the Qt event loop: what an idle wait costs the processor, and
// how soon the end of a capture (its finished descriptor) wakes it.
//
//   build/bench/bench_capture_wait
//
// IdleWait: real time is the timeout; CPU time should stay near zero.
// WakeOnFinish: manual time from the descriptor's write (another thread) to the wait's return.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui/event_pump.h"

namespace {

using Clock = std::chrono::steady_clock;

QCoreApplication& App() {
    static int argc = 1;
    static char arg0[] = "bench_capture_wait";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void IdleWait(benchmark::State& state) {
    App();
    tarnwick::TQtEventPump pump;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int timeoutMs = static_cast<int>(state.range(0));
    pump.ProcessMessages();
    for (auto _ : state) pump.WaitForEvents(fd, timeoutMs);
    close(fd);
}
BENCHMARK(IdleWait)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void WakeOnFinish(benchmark::State& state) {
    App();
    tarnwick::TQtEventPump pump;
    for (auto _ : state) {
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pump.ProcessMessages();
        std::atomic<int64_t> written{0};
        std::thread finisher([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            written = Clock::now().time_since_epoch().count();
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
        });
        pump.WaitForEvents(fd, 10000);
        const int64_t woke = Clock::now().time_since_epoch().count();
        finisher.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::duration(woke - written.load())).count());
        close(fd);
    }
}
BENCHMARK(WakeOnFinish)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
