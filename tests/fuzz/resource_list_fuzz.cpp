// A resource list through the gathering loop: a main window on the bot's test fakes, started
// with priorities that make it gather, whose captures all hand over the fuzz input as the
// reply body (the list, and the game's answer to the gather click). Two passes run, so the
// rules for a gathering in progress are reached too.

#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bot/fakes.h"
#include "bot/main_frm.h"
#include "text/cp1251.h"

namespace {

using namespace tarnwick;

// Sleeps until the capture ends, as the real pump does.
class PollPump : public IEventPump {
public:
    void ProcessMessages() override {}
    void WaitForEvents(int fd, int timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, timeoutMs < 0 ? 1000 : std::min(timeoutMs, 1000));
    }
};

struct World {
    test::FakeSystem Sys;
    PollPump Pump;
    test::FakeReplyCapture Reply;  // the fuzz input as its body

    World() {
        // Logging on, the herbalist, and priorities of every kind: urgent, ordinary, 0, never.
        std::ofstream ini(Sys.IniPath(), std::ios::binary);
        ini << Utf8ToCp1251(
            "[Главное]\r\nВестиЛогФайл=1\r\nПрофессия=Травник\r\nИнтерфейс=127.0.0.1 - [lo]\r\n"
            "[Приоритеты]\r\n1101=1|Зверобой|-7|60\r\n1102=1|Ромашка|3|45\r\n1103=1|Мята|0|\r\n"
            "7=1|Семь|08|5\r\n9=1|Девять|9|1\r\n");
        Sys.NewSniffer = [this] { return Reply.NewThread(); };
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;  // one folder for the whole run
    World& w = *world;
    w.Reply.Body.assign(reinterpret_cast<const char*>(data), size);
    w.Sys.Desktop.Calls.clear();
    w.Sys.Clock.Sleeps.clear();
    w.Sys.Dialogs.Messages.clear();

    TEnvironment env = w.Sys.Env();
    env.Pump = &w.Pump;
    TMainFrm frm(env);
    frm.StartBot();
    if (!frm.FRunning) abort();
    for (int pass = 0; pass < 2; ++pass) {
        frm.TimerMainTimer(&frm.TimerMain);
        // A pass leaves the timer running exactly while the bot is, and no capture behind.
        if (frm.TimerMain.Enabled() != frm.FRunning || frm.FSniffer) abort();
        if (!frm.FRunning) break;
    }
    frm.StopBot();
    return 0;
}
