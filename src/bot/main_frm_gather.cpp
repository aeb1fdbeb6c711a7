// The gathering loop on TimerMain and the gathering of one resource.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "bot/ini_file.h"
#include "bot/main_frm.h"
#include "bot/map_geometry.h"
#include "bot/texts.h"
#include "bot/try_str_to_int.h"
#include "bot/xml_reader.h"
#include "text/cp1251.h"
#include "text/str_utils.h"

namespace tarnwick {

namespace {

// A reply that cannot be read as XML: the pass that asked for it ends without a word.
struct EXmlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// New kinds one run may record, from Start to Stop: far more than the game has, few enough that
// a stream of replies full of invented kinds cannot grow the working list and the grid without
// end during a run. Each Start allows as many again (its list comes from the grid, which keeps
// them); a save that would not load again is refused, so the settings file stays bounded.
constexpr int kMaxPriorityEntries = 1000;
// What a reply may put into a priorities row. A real kind's code is a short number and its
// name a few words; a code that does not fit cannot be kept as a key, so such a kind is not
// recorded, while a long name is only shown cut.
constexpr size_t kMaxKindCode = 32;
constexpr size_t kMaxKindName = 64;
// A new kind's settings line: code "=" profession "|" name "|10|60" CR LF; the profession is the
// chosen one's code, one character. A run's new kinds take at most half of the settings file,
// which leaves the other half to the user's own rows, points and keys.
static_assert(kMaxPriorityEntries * (kMaxKindCode + 1 + 1 + 1 + kMaxKindName + 6 + 2) <= TIniFile::kMaxIniSize / 2);
// A code that the settings file keeps as a key and gives back as it was.
bool KeepableKindCode(std::string_view art) { return art.size() <= kMaxKindCode && IniKeyComesBack(art); }

// A name is one "|"-separated field of its row's value.
std::string KeepableKindName(std::string name) {
    name.resize(std::min(name.size(), kMaxKindName));
    std::replace_if(name.begin(), name.end(), IsIniFieldBreak, ' ');
    return name;
}

// Scroll clicks per scroll: a scroll bar needs a handful; more would only freeze the window.
constexpr int kMaxScrollClicks = 100;

// An attribute's text; the empty text when it is missing or the node is no element.
std::string Attr(const TXmlNode& node, const char* name) { return std::string(node.Attr(name)); }

int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The capture's interface: the address part of the chosen entry, before its first blank.
std::string InterfaceAddress(const TComboBox& box) {
    const std::string& text = box.Text();
    const size_t blank = text.find(' ');
    return blank == std::string::npos ? std::string() : text.substr(0, blank);
}

// Steps of a pass that read the list; an error anywhere in them ends the pass.
void WalkResources(TMainFrm& f, const std::string& body) {
    f.WriteLog(Ansi("Ищем ресурс"));
    TXmlReply doc;
    if (!doc.Load(body) || !doc.HasFarm()) return;

    int32_t best = 10, bestX = 0, bestY = 0, bestTime = 0;
    const size_t resources = doc.ResourceCount();
    // The window redraws the whole grid at each notice: the rows of new kinds go out together,
    // before each wait for the game and at the end of the walk. The rows' index, made at the first
    // new kind, holds until such a wait, during which the user may stop, edit and start again.
    struct TNewRows {
        explicit TNewRows(TMainFrm& f) : Frm(f), Batch(f.GridPrior) {}
        void Set(const TPriorityRow& row) {
            if (!Rows) Rows.emplace(Frm);
            Rows->Set(row);
        }
        TMainFrm& Frm;
        TStringGrid::TUpdate Batch;
        std::optional<TMainFrm::TPriorityRows> Rows;
    };
    std::optional<TNewRows> newRows(std::in_place, f);
    for (size_t i = 0; i < resources; ++i) {
        const TXmlNode r = doc.Resource(i);
        if (Attr(r, "skill") == "0") continue;
        const std::string prof = Attr(r, "prof");
        if (prof != f.FProfCode) continue;
        const int32_t x = StrToIntLoose(Attr(r, "x"));
        const int32_t y = StrToIntLoose(Attr(r, "y"));
        if (!f.IsReachable(x, y)) continue;

        const std::string art = Attr(r, "artikul_id");
        if (f.FNewKinds < kMaxPriorityEntries && KeepableKindCode(art) && f.FPriorities.IndexOfName(art) < 0) {
            f.FPriorities.Add(WorkingEntry(art, "10"));
            newRows->Set({prof, art, KeepableKindName(Attr(r, "name")), "10", "60"});
            f.WriteLog(Ansi("Добавили новый неизвестный ресурс"));
            if (++f.FNewKinds == kMaxPriorityEntries)
                f.WriteLog(Ansi("Добавили ") + std::to_string(kMaxPriorityEntries) +
                           Ansi(" новых ресурсов, больше не добавляем"));
        }

        const TWorkingValue entry = ParseWorkingValue(f.FPriorities.Values(art));
        const std::string& pr = entry.Prior;
        const std::string& timeText = entry.Time;

        if (pr == "-7") {
            // Urgent: nothing but another urgent gathering (or one of priority 0) holds it back.
            if (f.FGathering && f.FCurPriority == 0) return;
            newRows.reset();
            if (f.FGathering) f.TimerSrezTimer(&f.TimerSrez);
            f.StartGathering(x, y, StrToIntLoose(timeText));
            if (f.FGathering) {
                f.FCurPriority = 0;
                return;
            }
            if (!f.FRunning) return;
            newRows.emplace(f);
            continue;
        }

        if (f.FGathering) continue;
        if (Attr(r, "farming") != "0") continue;
        int32_t v;
        if (!TryStrToInt(pr, v)) continue;
        if (v <= best) {  // of equals, the last one listed
            best = v;
            bestX = x;
            bestY = y;
            bestTime = StrToIntLoose(timeText);
        }
    }

    newRows.reset();
    if (best < 9 && !f.FGathering) {
        f.FCurPriority = best;
        f.StartGathering(bestX, bestY, bestTime);
    }
}

}  // namespace

void TMainFrm::TimerMainTimer(TObject* /*Sender*/) {
    // A tick that was delivered after the timer went off (a pass in progress, a Stop) is dropped.
    if (!TimerMain.Enabled()) return;
    TimerMain.SetEnabled(false);
    // The next pass follows one full interval after this one ends, and only while running.
    struct Rearm {
        TMainFrm& f;
        ~Rearm() { f.TimerMain.SetEnabled(f.FRunning); }
    } rearm{*this};

    WriteLog(Ansi("Получаем данные"));
    const std::string body = CaptureReply(InterfaceAddress(cbInterfaces), "text/xml", "<hunt>", 0);
    if (body.empty()) return;
    WriteLog(Ansi("Данные получены"));
    try {
        WalkResources(*this, body);
    } catch (...) {
        // A list that cannot be read, or a failure while acting on it, costs this pass only.
    }
}

void TMainFrm::StartGathering(int X, int Y, int Time) {
    if (!IsReachable(X, Y)) return;
    WriteLog(Ansi("Ресурс найден"));
    const int page = MapPage(X, Y);
    TPoint p = MapToScreen(X, Y);
    SwitchPage(page);

    // A view shorter or taller than a page shows only part of it: scroll towards the resource.
    const TPoint topLeft = GetPoint(Ansi("ВерхЛево"));
    const TPoint bottomRight = GetPoint(Ansi("НизПраво"));
    const int32_t height = WrapSub(bottomRight.Y, topLeft.Y);
    if (std::llabs(int64_t{kMapPageSize} - height) > 5) {
        const int clicks = std::min(FScrollClicks, kMaxScrollClicks);
        if (bottomRight.Y < p.Y) {
            const TPoint down = GetPoint(Ansi("ВертСкролНиз"));
            for (int i = 0; i < clicks; ++i) ClickAt(down.X, down.Y);
            WriteLog(Ansi("Опустили скрол вниз"));
            // Scrolled to the bottom: the page's lower edge sits on the view's.
            p.Y = WrapSub(bottomRight.Y, WrapSub(kMapPageSize, PageLocal(Y)));
        } else {
            const TPoint up = GetPoint(Ansi("ВертСкролВерх"));
            for (int i = 0; i < clicks; ++i) ClickAt(up.X, up.Y);
            WriteLog(Ansi("Подняли скрол вверх"));
        }
    }

    // A quick game answers before the gather click's pause is over, so the answer's capture
    // runs from before that click; not from before the resource's, whose replies are no answer.
    std::optional<TStartedCapture> capture;
    const std::string addr = InterfaceAddress(cbInterfaces);
    ClickResource(p.X, p.Y, [&] { capture.emplace(StartCapture(addr, "text/xml", "req")); });
    // Without an answer the gathering counts as started.
    const std::string answer = capture ? capture->Wait(5000) : std::string();
    if (!FRunning) return;  // stopped during the wait
    if (!answer.empty()) {
        TXmlReply doc;
        if (!doc.Load(answer)) throw EXmlError("answer is not well-formed");
        const TXmlNode root = doc.Root();
        if (Attr(root, "status") != "1") {
            WriteLog(Ansi("Добыча не началась"));
            if (Attr(root, "msg").find(Ansi("инструм")) != std::string::npos) {
                WriteLog(Ansi("Нет инстремента"));
                Env.Desktop->Beep();
                Env.Clock->Sleep(2000);
                Env.Desktop->FlashOwnWindow();
                StopBot();
                return;
            }
            Env.Clock->Sleep(2000);
            TimerSrezTimer(&TimerSrez);
            return;
        }
    }

    WriteLog(Ansi("Начали добычу"));
    // Times below 0 behave as 0 (the timer never fires); times too long for the timer are cut.
    TimerSrez.SetInterval(static_cast<int>(std::clamp<int64_t>(int64_t{Time} * 1000, 0, INT_MAX)));
    TimerSrez.SetEnabled(true);
    FGathering = true;
}

void TMainFrm::TimerSrezTimer(TObject* /*Sender*/) {
    ClickOkButton();
    WriteLog(Ansi("Нажали на завершение добычи"));
    TimerSrez.SetEnabled(false);
    FCurPriority = 10;
    FGathering = false;
}

}  // namespace tarnwick
