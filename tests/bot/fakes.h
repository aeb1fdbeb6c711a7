#pragma once
// Simple fakes of the bot's ports for its tests: they record what the bot
// asks of them and answer from fields that a test sets.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bot/main_frm.h"
#include "bot/ports.h"

namespace tarnwick::test {

// Two clocks: the wall clock, which a test may step as a user or a time service would, and
// the steady one, which only time passing moves.
class FakeClock : public IClock {
public:
    int64_t Now = 1267798029042;  // 05.03.2010 14:07:09 042 as local time
    int64_t Mono = 86400000;      // a day after boot
    std::vector<int> Sleeps;
    int64_t NowLocalMs() override { return Now; }
    int64_t NowMonotonicMs() override { return Mono; }
    void Sleep(int ms) override {
        Sleeps.push_back(ms);
        Pass(ms);
    }
    // Time passes: both clocks move on.
    void Pass(int64_t ms) {
        Now += ms;
        Mono += ms;
    }
};

class FakeDialogs : public IDialogs {
public:
    std::vector<std::string> Messages;
    std::function<void(const std::string&)> OnShow;  // runs inside the modal box, if set
    void ShowMessage(const std::string& text) override {
        Messages.push_back(text);
        if (OnShow) OnShow(text);
    }
};

class FakePump : public IEventPump {
public:
    int Processed = 0;
    std::vector<std::pair<int, int>> Waits;  // (fd, timeoutMs)
    std::function<void()> OnProcess;           // the events a test wants dispatched
    void ProcessMessages() override {
        ++Processed;
        if (OnProcess) OnProcess();
    }
    void WaitForEvents(int fd, int timeoutMs) override { Waits.emplace_back(fd, timeoutMs); }
};

class FakeInterfaces : public IInterfaceSource {
public:
    std::vector<TInterfaceEntry> Entries{{"lo", "127.0.0.1"}};
    std::vector<TInterfaceEntry> Interfaces() override { return Entries; }
};

class FakeDesktop : public IDesktop {
public:
    std::vector<std::string> Calls;  // one text per call, e.g. "SetCursorPos 10,20"
    TPoint Cursor;
    WindowId FoundWindow = 0;
    std::vector<WindowId> TopLevel;
    std::function<std::vector<WindowId>(WindowId)> Children = [](WindowId) { return std::vector<WindowId>{}; };
    std::function<std::string(WindowId)> Classes = [](WindowId) { return std::string(); };
    std::function<std::string(WindowId)> Texts = [](WindowId) { return std::string(); };
    WindowId UnderPoint = 0;
    WindowId ChildUnderPoint = 0;
    TPoint ClientOffset;  // ScreenToClient subtracts it

    WindowId FindWindow(const std::string& className, const std::string& title) override {
        Calls.push_back("FindWindow " + className + "|" + title);
        return FoundWindow;
    }
    std::vector<WindowId> TopLevelWindows() override { return TopLevel; }
    std::vector<WindowId> ChildWindows(WindowId parent) override { return Children(parent); }
    std::string ClassName(WindowId window) override { return Classes(window); }
    std::string WindowText(WindowId window) override { return Texts(window); }
    WindowId WindowFromPoint(TPoint) override { return UnderPoint; }
    WindowId ChildWindowFromPoint(WindowId, TPoint) override { return ChildUnderPoint; }
    TPoint ScreenToClient(WindowId, TPoint screen) override {
        return {screen.X - ClientOffset.X, screen.Y - ClientOffset.Y};
    }
    TPoint CursorPos() override { return Cursor; }
    void SetCursorPos(TPoint screen) override {
        Cursor = screen;
        Calls.push_back("SetCursorPos " + std::to_string(screen.X) + "," + std::to_string(screen.Y));
    }
    void LeftButton(bool down) override { Calls.push_back(down ? "LeftDown" : "LeftUp"); }
    void PostLeftButton(WindowId window, TPoint client, TPoint screen, bool down) override {
        Calls.push_back(std::string(down ? "PostDown " : "PostUp ") + std::to_string(window) + " " +
                        std::to_string(client.X) + "," + std::to_string(client.Y) + " " + std::to_string(screen.X) +
                        "," + std::to_string(screen.Y));
    }
    void Beep() override { Calls.push_back("Beep"); }
    void FlashOwnWindow() override { Calls.push_back("Flash"); }
};

// Stands in for the capture of the threads it makes: each hands over the body as soon as it
// runs, as a game's reply would. They call it, so it outlives them.
class FakeReplyCapture : public ISnifferHooks {
public:
    explicit FakeReplyCapture(std::string body = "") : Body(std::move(body)) {}
    std::unique_ptr<TSnifferThread> NewThread() {
        auto thread = std::make_unique<TSnifferThread>();
        thread->Hooks = this;
        return thread;
    }
    bool RunInstead(TSnifferThread& thread) override {
        thread.FResult = Body;
        return true;
    }
    std::string Body;  // changed only while none of its threads runs
};

// A file's bytes, empty when it cannot be read; and a file made to hold exactly `data`.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The user a test's child becomes, or gives files to, when permissions must count: root's
// would not.
constexpr uid_t kNobody = 65534;

// A private folder that holds the program file's place, its settings and its log.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
        Path = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

// Everything the main window is given, faked; the program file is "<dir>/tarnwick".
struct FakeSystem {
    TempDir Dir;
    FakeDesktop Desktop;
    FakeClock Clock;
    FakeDialogs Dialogs;
    FakePump Pump;
    FakeInterfaces Interfaces;
    std::vector<std::string> Params;
    uint32_t Seed = 12345;
    // Captures the bot creates; a test sets it to hand out its own threads.
    std::function<std::unique_ptr<TSnifferThread>()> NewSniffer = [] { return std::unique_ptr<TSnifferThread>(); };

    std::string ProgramPath() const { return Dir.File("tarnwick"); }
    std::string IniPath() const { return Dir.File("tarnwick.ini"); }
    std::string LogPath() const { return Dir.File("tarnwick.log"); }

    TEnvironment Env() {
        TEnvironment env;
        env.Desktop = &Desktop;
        env.Clock = &Clock;
        env.Dialogs = &Dialogs;
        env.Pump = &Pump;
        env.Interfaces = &Interfaces;
        env.NewSniffer = [this] { return NewSniffer(); };
        env.ProgramPath = ProgramPath();
        env.Params = Params;
        env.RandomSeed = [this] { return Seed; };
        return env;
    }
};

}  // namespace tarnwick::test
