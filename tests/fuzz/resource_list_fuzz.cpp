// A resource list through the XML reader and the gathering loop. First the reader against a
// plain parse of the same text in UTF-8: the code page's table must make the parser see the
// characters the codec sees, so both accept the same documents and read the same attributes.
// Then, when the body is a resource list, a main window on the bot's test fakes, started with
// priorities that make it gather, whose captures all hand over the fuzz input as the reply
// body (the list, and the game's answer to the gather click). Two passes run, so the rules for
// a gathering in progress are reached too.
//
// One window serves the whole run, put back after each input to the state its settings gave
// it; nothing sleeps, starts a process or writes a file per input.

#include <expat.h>
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bot/fakes.h"
#include "bot/main_frm.h"
#include "bot/xml_reader.h"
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
    std::unique_ptr<TMainFrm> Frm;
    std::vector<std::vector<std::string>> Priorities;  // the grid's rows as the settings left them

    World() {
        // The herbalist and priorities of every kind: urgent, ordinary, 0, never. No log: it
        // would grow by every input.
        std::ofstream(Sys.IniPath(), std::ios::binary) << Utf8ToCp1251(
            "[Главное]\r\nПрофессия=Травник\r\n"
            "[Приоритеты]\r\n1101=1|Зверобой|-7|60\r\n1102=1|Ромашка|3|45\r\n1103=1|Мята|0|\r\n"
            "7=1|Семь|08|5\r\n9=1|Девять|9|1\r\n");
        // An interface entry whose address no interface holds: a capture's start then fails at
        // once, without the capture helper, and the fake run hands over the body all the same.
        Sys.Interfaces.Entries = {{"fuzz", "none"}};
        Sys.NewSniffer = [this] { return Reply.NewThread(); };
        TEnvironment env = Sys.Env();
        env.Pump = &Pump;
        Frm = std::make_unique<TMainFrm>(env);
        const TStringGrid& grid = Frm->GridPrior;
        for (int r = 0; r < grid.RowCount(); ++r) {
            Priorities.emplace_back();
            for (int c = 0; c < grid.ColCount(); ++c) Priorities.back().push_back(grid.Cells(c, r));
        }
    }

    // What one input may have changed goes back to what a new window would have: the rows new
    // kinds added, the priority of the last gathering, the fakes' records and clocks.
    void Reset() {
        TStringGrid& grid = Frm->GridPrior;
        {
            TStringGrid::TUpdate update(grid);
            grid.SetRowCount(static_cast<int>(Priorities.size()));
            for (int r = 0; r < grid.RowCount(); ++r)
                for (int c = 0; c < grid.ColCount(); ++c) grid.SetCells(c, r, Priorities[r][c]);
        }
        Frm->FCurPriority = 10;
        Sys.Desktop.Calls.clear();
        Sys.Desktop.Cursor = {};
        Sys.Clock = test::FakeClock();
        Sys.Dialogs.Messages.clear();
    }
};

// The document element's "status" and "msg" by expat alone, on the text converted to UTF-8,
// with the reader's refusals (declared entities and attribute lists, parameter entities in the
// document type, nesting beyond 256); false when the parse fails.
struct TPlainRead {
    XML_Parser Parser;
    size_t Depth = 0;
    bool InSubset = false;
    std::string Status, Msg;

    static void XMLCALL Start(void* data, const XML_Char*, const XML_Char** atts) {
        auto& r = *static_cast<TPlainRead*>(data);
        if (r.Depth++ == 256) XML_StopParser(r.Parser, XML_FALSE);
        if (r.Depth != 1) return;
        for (; atts[0]; atts += 2) {
            if (std::string_view(atts[0]) == "status") r.Status = Utf8ToCp1251(atts[1]);
            if (std::string_view(atts[0]) == "msg") r.Msg = Utf8ToCp1251(atts[1]);
        }
    }
    static void XMLCALL End(void* data, const XML_Char*) { --static_cast<TPlainRead*>(data)->Depth; }
    static void XMLCALL Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int subset) {
        static_cast<TPlainRead*>(data)->InSubset = subset != 0;
    }
    static void XMLCALL DoctypeEnd(void* data) { static_cast<TPlainRead*>(data)->InSubset = false; }
    static int XMLCALL NotStandalone(void* data) {
        return static_cast<TPlainRead*>(data)->InSubset ? XML_STATUS_ERROR : XML_STATUS_OK;
    }
    static void XMLCALL Entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
        XML_StopParser(static_cast<TPlainRead*>(data)->Parser, XML_FALSE);
    }
    static void XMLCALL Attlist(void* data, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*,
                                int) {
        XML_StopParser(static_cast<TPlainRead*>(data)->Parser, XML_FALSE);
    }

    bool Read(const std::string& body) {
        Parser = XML_ParserCreate("UTF-8");
        XML_SetUserData(Parser, this);
        XML_SetElementHandler(Parser, Start, End);
        XML_SetDoctypeDeclHandler(Parser, Doctype, DoctypeEnd);
        XML_SetNotStandaloneHandler(Parser, NotStandalone);
        XML_SetEntityDeclHandler(Parser, Entity);
        XML_SetAttlistDeclHandler(Parser, Attlist);
        const std::string utf8 = Cp1251ToUtf8(body);
        const bool ok = XML_Parse(Parser, utf8.data(), static_cast<int>(utf8.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(Parser);
        return ok;
    }
};

// True when the body is a resource list: one that the bot reads and acts on.
bool CompareWithPlainParse(const std::string& body) {
    TXmlReply reply;
    TPlainRead plain;
    const bool read = reply.Load(body);
    if (read != plain.Read(body)) abort();
    if (read && (reply.Root().Attr("status") != plain.Status || reply.Root().Attr("msg") != plain.Msg)) abort();
    return read && reply.HasFarm();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;  // one window and one folder for the whole run
    World& w = *world;
    w.Reply.Body.assign(reinterpret_cast<const char*>(data), size);
    // Any other body ends a pass at the reader: the bot does nothing with it that the reader
    // alone does not, and every capture costs a thread. (The answer to a gather click is the
    // same body, and a gathering starts only from a list.)
    if (!CompareWithPlainParse(w.Reply.Body)) return 0;

    w.Reset();
    TMainFrm& frm = *w.Frm;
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
