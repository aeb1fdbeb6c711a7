#pragma once
// A main window wired to fakes for the bot's run: scripted captures on real (short-lived)
// capture threads, an event pump that runs a test's handlers inside the capture wait, and one
// trace in which clicks, pauses, log lines and message boxes appear in the order they happened.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bot/main_frm.h"
#include "text/cp1251.h"
#include "fakes.h"

namespace tarnwick::test {

inline std::string A(const std::string& utf8) { return Utf8ToCp1251(utf8); }
inline std::string U(const std::string& cp1251) { return Cp1251ToUtf8(cp1251); }

// What one capture does once it runs.
struct CaptureScript {
    enum TMode {
        Match,         // stores Body and ends by itself (an empty Body: start-up failure or no match)
        Silent,        // receives nothing until it is stopped
        StoreAndWait,  // stores Body, but has not ended yet when the owner looks
    };
    TMode Mode = Match;
    std::string Body;
    std::string Log;
    // Runs inside the wait for this capture, at its first message handling; a capture that
    // ends by itself does so only after it.
    std::function<void()> During;
};

struct CaptureRecord {
    std::string Addr, ContentType, Marker;
    bool Finished = false;    // the run had ended when the thread was released
    bool Terminated = false;  // a stop had been requested by then
};

// Stands in for one capture's run, as its script says, and notes how the window released the
// thread. One per thread; it outlives the thread.
class FakeSniffer : public ISnifferHooks {
public:
    FakeSniffer(CaptureScript script, std::shared_ptr<std::atomic<bool>> running,
                std::shared_ptr<std::atomic<bool>> duringDone, std::vector<CaptureRecord>& records, int& alive)
        : FScript(std::move(script)),
          FRunning(std::move(running)),
          FDuringDone(std::move(duringDone)),
          FRecords(records),
          FAlive(alive) {
        ++FAlive;
    }
    void Releasing(TSnifferThread& t) override {
        FRecords.push_back({t.FInterfaceAddr, t.FContentType, t.FMarker, t.Finished(), t.Terminated()});
        --FAlive;
    }
    bool RunInstead(TSnifferThread& t) override {
        if (FScript.Mode != CaptureScript::Silent) t.FResult = FScript.Body;
        t.FLog = FScript.Log;
        FRunning->store(true);
        const bool holds = FScript.Mode != CaptureScript::Match || FScript.During;
        while (holds && !t.Terminated() && (FScript.Mode != CaptureScript::Match || !FDuringDone->load()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

private:
    CaptureScript FScript;
    std::shared_ptr<std::atomic<bool>> FRunning;
    std::shared_ptr<std::atomic<bool>> FDuringDone;
    std::vector<CaptureRecord>& FRecords;
    int& FAlive;
};

class TraceClock : public FakeClock {
public:
    explicit TraceClock(std::function<void(std::string)> trace) : FTrace(std::move(trace)) {}
    void Sleep(int ms) override {
        FakeClock::Sleep(ms);
        FTrace("Sleep " + std::to_string(ms));
    }

private:
    std::function<void(std::string)> FTrace;
};

class TraceDesktop : public FakeDesktop {
public:
    explicit TraceDesktop(std::function<void(std::string)> trace) : FTrace(std::move(trace)) {}
    void SetCursorPos(TPoint p) override { Record([&] { FakeDesktop::SetCursorPos(p); }); }
    void LeftButton(bool down) override { Record([&] { FakeDesktop::LeftButton(down); }); }
    void PostLeftButton(WindowId w, TPoint c, TPoint s, bool down) override {
        Record([&] { FakeDesktop::PostLeftButton(w, c, s, down); });
    }
    void Beep() override { Record([&] { FakeDesktop::Beep(); }); }
    void FlashOwnWindow() override { Record([&] { FakeDesktop::FlashOwnWindow(); }); }

private:
    void Record(const std::function<void()>& call) {
        call();
        FTrace(Calls.back());
    }
    std::function<void(std::string)> FTrace;
};

class TraceDialogs : public FakeDialogs {
public:
    explicit TraceDialogs(std::function<void(std::string)> trace) : FTrace(std::move(trace)) {}
    void ShowMessage(const std::string& text) override {
        FTrace("Message " + U(text));
        FakeDialogs::ShowMessage(text);
    }

private:
    std::function<void(std::string)> FTrace;
};

class RunFixture;

// Sleeps as the real pump does, but on a fake clock: a quiet wait lets its timeout pass at once.
class ScriptedPump : public IEventPump {
public:
    explicit ScriptedPump(RunFixture& f) : F(f) {}
    void ProcessMessages() override;
    void WaitForEvents(int fd, int timeoutMs) override;
    int Processed = 0;
    std::vector<std::pair<int, int>> Waits;

private:
    RunFixture& F;
};

class RunFixture : public ::testing::Test {
protected:
    // Settings: logging on, the herbalist, and the default points.
    void SetUp() override {
        std::ofstream ini(Sys.IniPath(), std::ios::binary);
        ini << A("[Главное]\r\nВестиЛогФайл=1\r\nПрофессия=Травник\r\n");
        ini.close();
        Sys.NewSniffer = [this] { return NewSniffer(); };
        TEnvironment env = Sys.Env();
        env.Desktop = &Desktop;
        env.Clock = &Clock;
        env.Dialogs = &Dialogs;
        env.Pump = &Pump;
        Frm = std::make_unique<TMainFrm>(env);
        cbInterfacesText("127.0.0.1 - [lo]");
        SyncLog();
        Trace.clear();
    }
    void TearDown() override {
        Frm.reset();
        EXPECT_EQ(Alive, 0) << "a capture thread outlived the window";
    }
    // A fresh window and script, for each case of a table.
    void Restart() {
        TearDown();
        Scripts.clear();
        Records.clear();
        OnEvent = nullptr;
        SetUp();
    }

    void cbInterfacesText(const std::string& text) { Frm->cbInterfaces.SetText(text); }

    std::unique_ptr<TSnifferThread> NewSniffer() {
        CaptureScript script;
        if (!Scripts.empty()) {
            script = std::move(Scripts.front());
            Scripts.pop_front();
        } else {
            script.Mode = CaptureScript::Silent;  // a list that never comes
        }
        Current = script;
        CurrentRunning = std::make_shared<std::atomic<bool>>(false);
        CurrentDuringDone = std::make_shared<std::atomic<bool>>(false);
        ++Started;
        auto thread = std::make_unique<TSnifferThread>();
        thread->Hooks = &Fakes.emplace_back(std::move(script), CurrentRunning, CurrentDuringDone, Records, Alive);
        return thread;
    }

    // Log lines as the trace shows them: the text after the time stamp, in UTF-8.
    void SyncLog() {
        std::ifstream in(Sys.LogPath(), std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.size() < LogSeen) LogSeen = 0;
        std::string fresh = all.substr(LogSeen);
        LogSeen = all.size();
        size_t pos = 0;
        while (pos < fresh.size()) {
            size_t end = fresh.find("\r\n", pos);
            if (end == std::string::npos) end = fresh.size();
            std::string line = fresh.substr(pos, end - pos);
            Trace.push_back("Log " + U(line.size() >= 24 ? line.substr(24) : line));
            pos = end + 2;
        }
    }
    void Record(std::string event) {
        SyncLog();
        Trace.push_back(std::move(event));
        if (OnEvent) OnEvent(Trace.back());
    }
    std::vector<std::string> TakeTrace() {
        SyncLog();
        std::vector<std::string> t = std::move(Trace);
        Trace.clear();
        return t;
    }
    // The trace cut to what a user of the game sees: clicks, long pauses, sounds, boxes, log lines.
    std::vector<std::string> Story() {
        std::vector<std::string> out;
        std::string cursor;
        for (const std::string& e : TakeTrace()) {
            if (e.rfind("SetCursorPos ", 0) == 0) cursor = e.substr(13);
            else if (e == "LeftDown") out.push_back("Click " + cursor);
            else if (e.rfind("PostDown ", 0) == 0) out.push_back("Post " + e.substr(9));
            else if (e == "Sleep 2000" || e == "Beep" || e == "Flash" || e.rfind("Log ", 0) == 0 ||
                     e.rfind("Message ", 0) == 0)
                out.push_back(e);
        }
        return out;
    }
    std::vector<std::string> LogLines() {
        std::vector<std::string> out;
        for (const std::string& e : TakeTrace())
            if (e.rfind("Log ", 0) == 0) out.push_back(e.substr(4));
        return out;
    }

    void SetPoint(const std::string& name, int x, int y) {
        const std::string key = A(name);
        for (int i = 0; i < Frm->FPoints.Count(); ++i)
            if (Frm->FPoints[i].rfind(key + "=", 0) == 0) Frm->FPoints.Delete(i);
        Frm->FPoints.Add(key + "=" + std::to_string(x) + "," + std::to_string(y));
    }
    // Priority rows as the user typed them: art, priority, time; profession 1.
    void SetPriorities(const std::vector<std::vector<std::string>>& rows) {
        Frm->GridPrior.SetRowCount(static_cast<int>(rows.size()) + 1);
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            Frm->GridPrior.SetCells(0, r + 1, "1");
            Frm->GridPrior.SetCells(1, r + 1, rows[r][0]);
            Frm->GridPrior.SetCells(2, r + 1, "n" + rows[r][0]);
            Frm->GridPrior.SetCells(3, r + 1, rows[r][1]);
            Frm->GridPrior.SetCells(4, r + 1, rows[r][2]);
        }
    }
    void Start() {
        Frm->btnStartStop.Click();
        ASSERT_TRUE(Frm->FRunning);
        TakeTrace();
    }
    // One tick of TimerMain: one pass of the loop.
    void Pass() { Frm->TimerMain.Tick(); }

    void Script(CaptureScript::TMode mode, std::string body, std::string log = "capture log",
                std::function<void()> during = nullptr) {
        Scripts.push_back({mode, std::move(body), std::move(log), std::move(during)});
    }

    // Whether the current capture's thread has begun its run, that is, has been resumed; gives
    // the thread the time it needs to get there.
    bool CaptureResumed() {
        for (int i = 0; i < 10000 && CurrentRunning && !CurrentRunning->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return CurrentRunning && CurrentRunning->load();
    }

    std::vector<std::string> Trace;
    // Runs as each click, pause, sound or box enters the trace: a test's look at that moment.
    std::function<void(const std::string&)> OnEvent;
    size_t LogSeen = 0;
    FakeSystem Sys;
    TraceDesktop Desktop{[this](std::string e) { Record(std::move(e)); }};
    TraceClock Clock{[this](std::string e) { Record(std::move(e)); }};
    TraceDialogs Dialogs{[this](std::string e) { Record(std::move(e)); }};
    ScriptedPump Pump{*this};
    std::deque<CaptureScript> Scripts;
    CaptureScript Current;
    std::shared_ptr<std::atomic<bool>> CurrentRunning;     // the current capture's thread has begun
    std::shared_ptr<std::atomic<bool>> CurrentDuringDone;  // its handler has run
    int Started = 0;
    int Alive = 0;
    std::vector<CaptureRecord> Records;
    std::deque<FakeSniffer> Fakes;  // the captures' stand-ins, before the window that owns the threads
    std::unique_ptr<TMainFrm> Frm;
    int IdleWaits = 0;

    friend class ScriptedPump;
};

inline void ScriptedPump::ProcessMessages() {
    ++Processed;
    if (F.Current.During) {
        auto during = std::move(F.Current.During);
        auto done = F.CurrentDuringDone;
        F.Current.During = nullptr;
        during();
        done->store(true);
    }
}

inline void ScriptedPump::WaitForEvents(int fd, int timeoutMs) {
    Waits.emplace_back(fd, timeoutMs);
    EXPECT_GE(fd, 0) << "the wait must watch the capture's end";
    if (fd >= 0) {
        // A capture that ends by itself does so at once; give its thread the time it needs.
        pollfd p{fd, POLLIN, 0};
        const int patience = F.Current.Mode == CaptureScript::Match ? 10000 : 0;
        if (poll(&p, 1, patience) > 0) return;
    }
    // Time passes on the fake clock only once the capture runs, as it would on a real one.
    for (int i = 0; i < 10000 && F.CurrentRunning && !F.CurrentRunning->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (timeoutMs >= 0) {
        F.Clock.Pass(timeoutMs);
        return;
    }
    if (++F.IdleWaits > 100) throw std::runtime_error("test: a capture wait that nothing ends");
}

}  // namespace tarnwick::test
