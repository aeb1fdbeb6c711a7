// The capture wait: its tests in their order, the handlers that run inside it, and the one
// capture thread, released on every way out.

#include "run_fixture.h"

namespace tarnwick::test {
namespace {

class CaptureWaitTest : public RunFixture {};

TEST_F(CaptureWaitTest, AMatchIsReturnedAndItsLogWrittenOnce) {
    Script(CaptureScript::Match, "<hunt/>", "line one\r\nline two");
    const std::string body = Frm->CaptureReply("10.0.0.7", "text/xml", "<hunt>", 0);
    EXPECT_EQ(body, "<hunt/>");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(Frm->FSniffer, nullptr);
    ASSERT_EQ(Records.size(), 1u);
    EXPECT_EQ(Records[0].Addr, "10.0.0.7");
    EXPECT_EQ(Records[0].ContentType, "text/xml");
    EXPECT_EQ(Records[0].Marker, "<hunt>");
    EXPECT_TRUE(Records[0].Finished);
    EXPECT_FALSE(Records[0].Terminated);
    for (const auto& [fd, timeout] : Pump.Waits) EXPECT_EQ(timeout, -1) << "no limit, no deadline";
}

TEST_F(CaptureWaitTest, ACaptureThatCannotStartEndsTheWaitEvenWithoutALimit) {
    Script(CaptureScript::Match, "", A("Ошибка deInit no such device"));
    EXPECT_EQ(Frm->CaptureReply("300.1.1.1", "text/xml", "<hunt>", 0), "");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Ошибка deInit no such device"});
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(CaptureWaitTest, TheLimitStopsAQuietCaptureAndLogsWhatItHad) {
    Script(CaptureScript::Silent, "", A("Инициализация успешна"));
    const int64_t start = Clock.Now;
    EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "req", 5000), "");
    EXPECT_EQ(Clock.Now - start, 5000) << "the wait sleeps exactly up to its deadline";
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Инициализация успешна"});
    ASSERT_EQ(Records.size(), 1u);
    EXPECT_TRUE(Records[0].Terminated && Records[0].Finished) << "stopped and awaited before its release";
    ASSERT_FALSE(Pump.Waits.empty());
    EXPECT_EQ(Pump.Waits.front().second, 5000);
    EXPECT_EQ(Frm->FSniffer, nullptr);
}

TEST_F(CaptureWaitTest, AMatchStoredAtTheLimitIsNotLost) {
    Script(CaptureScript::StoreAndWait, "<req status=\"1\"/>");
    EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "req", 5000), "<req status=\"1\"/>");
}

TEST_F(CaptureWaitTest, TheDeadlineCountsFromTheStartWithItsOwnRemainder) {
    // A handler that takes 1200 ms of the limit leaves the wait 3800 ms to sleep.
    Script(CaptureScript::Silent, "", "log", [this] { Clock.Pass(1200); });
    Frm->CaptureReply("127.0.0.1", "text/xml", "req", 5000);
    ASSERT_FALSE(Pump.Waits.empty());
    EXPECT_EQ(Pump.Waits.front().second, 3800);
}

// A daylight-saving change or a clock step during the wait for the game's answer moves the
// wall clock only: the wait still lasts its 5000 ms, and the log keeps the wall-clock time.
TEST_F(CaptureWaitTest, AWallClockStepNeitherStretchesNorCutsTheWait) {
    for (int64_t step : {-3600000LL, 3600000LL, -5000LL, 4999LL}) {
        SCOPED_TRACE("the wall clock steps by " + std::to_string(step) + " ms");
        Pump.Waits.clear();
        Restart();
        Script(CaptureScript::Silent, "", "capture log", [this, step] {
            Clock.Pass(1000);
            Clock.Now += step;
        });
        const int64_t wallStart = Clock.Now, monoStart = Clock.Mono;
        EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "req", 5000), "");
        EXPECT_EQ(Clock.Mono - monoStart, 5000);
        ASSERT_EQ(Pump.Waits.size(), 1u);
        EXPECT_EQ(Pump.Waits.front().second, 4000) << "the rest of the limit, whatever the wall clock says";
        ASSERT_EQ(Records.size(), 1u);
        EXPECT_TRUE(Records[0].Terminated) << "the limit, not the clock step, ended the capture";
        // The capture's log line carries the stepped wall-clock time.
        std::ifstream in(Sys.LogPath(), std::ios::binary);
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(FormatLogLine(wallStart + 5000 + step, "capture log")), std::string::npos) << log;
    }
}

// Stop and closing the window release the capture from inside the wait: the wait ends at its
// next test with an empty body and writes nothing; the thread is released once.
TEST_F(CaptureWaitTest, StopOrCloseDuringTheWaitEndsItWithoutALogEntry) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing the window" : "Stop");
        Restart();
        Start();
        Script(CaptureScript::Silent, "", "must not be logged", [this, close] {
            if (close)
                Frm->FormClose(Frm.get());
            else
                Frm->btnStartStop.Click();
        });
        EXPECT_EQ(Frm->CaptureReply("127.0.0.1", "text/xml", "<hunt>", 0), "");
        EXPECT_EQ(LogLines(), close ? std::vector<std::string>{} : std::vector<std::string>{"Нажали на стоп"});
        ASSERT_EQ(Records.size(), 1u);
        EXPECT_FALSE(Records[0].Finished) << "released while it ran";
        EXPECT_EQ(Frm->FSniffer, nullptr);
        EXPECT_EQ(Frm->FRunning, close) << "closing the window changes no flag";
        EXPECT_EQ(Alive, 0);
    }
}

TEST_F(CaptureWaitTest, AFailedStartLeavesNoCaptureBehind) {
    Frm->Env.NewSniffer = []() -> std::unique_ptr<TSnifferThread> { throw std::runtime_error("no thread"); };
    EXPECT_THROW(Frm->CaptureReply("127.0.0.1", "text/xml", "<hunt>", 0), std::runtime_error);
    EXPECT_EQ(Frm->FSniffer, nullptr);
    EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace tarnwick::test
