// The capture wait on the real event loop, the real clock and real capture threads: it sleeps
// while it waits and still wakes for the capture's end, a Stop and its deadline.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <thread>

#include "bot/main_frm.h"
#include "text/cp1251.h"
#include "fakes.h"
#include "platform/linux/clock.h"
#include "timing.h"
#include "ui/event_pump.h"

namespace tarnwick::test {
namespace {

using Steady = std::chrono::steady_clock;


// Stands in for the capture: ends by itself after FinishMs with a body, or (FinishMs < 0)
// runs until it is stopped.
struct SlowCapture : ISnifferHooks {
    int FinishMs = -1;  // changed only while no capture runs
    bool RunInstead(TSnifferThread& t) override {
        const auto start = Steady::now();
        while (!t.Terminated() && (FinishMs < 0 || MsSince(start) < FinishMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!t.Terminated()) t.FResult = "<hunt/>";
        t.FLog = "log";
        return true;
    }
};

class CaptureWaitQtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "capture_wait_qt_test";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        TEnvironment env = Sys.Env();
        env.Clock = &Clock;
        env.Pump = &Pump;
        Frm = std::make_unique<TMainFrm>(env);
    }
    void Capture(int finishMs) {
        Slow.FinishMs = finishMs;
        Frm->Env.NewSniffer = [this] {
            auto thread = std::make_unique<TSnifferThread>();
            thread->Hooks = &Slow;
            return thread;
        };
    }

    FakeSystem Sys;
    TSystemClock Clock;
    TQtEventPump Pump;
    SlowCapture Slow;
    std::unique_ptr<TMainFrm> Frm;
};

TEST_F(CaptureWaitQtTest, SleepsUntilTheCaptureEndsByItself) {
    Capture(300);
    const auto start = Steady::now();
    const int64_t cpu = ThreadCpuMs();
    EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "<hunt>", 0), "<hunt/>");
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_LT(ThreadCpuMs() - cpu, 60) << "the wait must sleep, not poll";
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(CaptureWaitQtTest, SleepsUntilItsDeadline) {
    Capture(-1);
    const auto start = Steady::now();
    const int64_t cpu = ThreadCpuMs();
    EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "req", 300), "");
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_LT(ThreadCpuMs() - cpu, 60);
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(CaptureWaitQtTest, AStopFromTheEventLoopEndsAWaitWithoutLimit) {
    Capture(-1);
    Frm->btnStartStop.Click();
    ASSERT_TRUE(Frm->FRunning);
    QTimer::singleShot(100, [this] { Frm->btnStartStop.Click(); });
    const auto start = Steady::now();
    EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "<hunt>", 0), "");
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_FALSE(Frm->FRunning);
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

}  // namespace
}  // namespace tarnwick::test
