// The gathering loop on TimerMain and the gathering of one resource.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bot/ini_file.h"
#include "bot/main_frm.h"
#include "bot/map_geometry.h"
#include "bot/texts.h"
#include "bot/try_str_to_int.h"
#include "text/cp1251.h"
#include "text/str_utils.h"

namespace tarnwick {

namespace {

// A reply that cannot be read as XML: the pass that asked for it ends without a word.
struct EXmlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// New kinds one run may record: far more than the game has, few enough that a stream of
// replies full of invented kinds cannot grow the list, the grid and the settings without end.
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
// A code that the settings file keeps as a key and gives back as it was: a key is trimmed, ends
// at its first "=", and a line that begins with "[" or ";" is a section or a comment.
bool KeepableKindCode(std::string_view art) {
    if (art.empty() || art.size() > kMaxKindCode || art.front() == '[' || art.front() == ';') return false;
    if (art.front() == ' ' || art.back() == ' ') return false;
    return std::none_of(art.begin(), art.end(), [](char c) { return c == '=' || static_cast<unsigned char>(c) < 32; });
}

// A name is one "|"-separated field of its row's value.
std::string KeepableKindName(std::string name) {
    name.resize(std::min(name.size(), kMaxKindName));
    std::replace(name.begin(), name.end(), '|', ' ');
    return name;
}

// Scroll clicks per scroll: a scroll bar needs a handful; more would only freeze the window.
constexpr int kMaxScrollClicks = 100;

// ---- well-formedness -------------------------------------------------------------------
// pugixml lets through some text that is not well-formed XML (text or a second element beside
// the root, a repeated attribute, "<" in a value, unknown entities, ...). A second parse keeps
// every node, and the text as written, so that these checks can refuse what it accepted.

constexpr unsigned kAsWritten = (pugi::parse_full | pugi::parse_fragment) &
                                ~(pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute);

bool IsXmlChar(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Every "&" begins one of the five predefined entities or a reference to a character that XML
// allows. Entities that a document type declares cannot be expanded by the reader, so they are
// refused as well.
bool ReferencesAreSound(std::string_view text) {
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
        const size_t semi = text.find(';', amp);
        if (semi == std::string_view::npos) return false;
        const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
        if (ref == "amp" || ref == "lt" || ref == "gt" || ref == "quot" || ref == "apos") continue;
        if (ref.size() < 2 || ref[0] != '#') return false;
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        unsigned long code = 0;
        for (char d : digits) {
            const int v = hex ? HexDigit(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
            if (v < 0) return false;
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
            if (code > 0x10FFFF) return false;
        }
        if (!IsXmlChar(code)) return false;
    }
    return true;
}

bool CommentIsSound(std::string_view text) {
    return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-');
}

// The nodes inside the root element.
struct TContentCheck : pugi::xml_tree_walker {
    bool Sound = true;
    std::vector<std::string_view> Names;

    bool for_each(pugi::xml_node& node) override {
        Sound = NodeIsSound(node);
        return Sound;
    }
    bool NodeIsSound(const pugi::xml_node& node) {
        switch (node.type()) {
            case pugi::node_element: return ElementIsSound(node);
            case pugi::node_pcdata: {
                const std::string_view text = node.value();
                return ReferencesAreSound(text) && text.find("]]>") == std::string_view::npos;
            }
            case pugi::node_cdata: return true;
            case pugi::node_comment: return CommentIsSound(node.value());
            case pugi::node_pi: return true;
            default: return false;  // a declaration or a document type inside the root
        }
    }
    bool ElementIsSound(const pugi::xml_node& element) {
        Names.clear();
        for (const pugi::xml_attribute& a : element.attributes()) {
            const std::string_view value = a.value();
            if (value.find('<') != std::string_view::npos || !ReferencesAreSound(value)) return false;
            Names.emplace_back(a.name());
        }
        std::sort(Names.begin(), Names.end());
        return std::adjacent_find(Names.begin(), Names.end()) == Names.end();
    }
};

// The declaration: at the very start, "xml" in small letters, a version first, then at most an
// encoding and a standalone declaration, in that order.
bool DeclarationIsSound(const pugi::xml_node& decl, const std::string& body) {
    if (body.rfind("<?xml", 0) != 0 || std::string_view(decl.name()) != "xml") return false;
    static const char* const kOrder[] = {"version", "encoding", "standalone"};
    size_t next = 0;
    for (const pugi::xml_attribute& a : decl.attributes()) {
        while (next < std::size(kOrder) && std::string_view(a.name()) != kOrder[next]) {
            if (next == 0) return false;
            ++next;
        }
        if (next == std::size(kOrder)) return false;
        ++next;
    }
    return next > 0;
}

bool IsWellFormed(const std::string& body) {
    // Control characters are no XML characters; a NUL would also end pugixml's reading early.
    for (char ch : body)
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') return false;

    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size(), kAsWritten, pugi::encoding_latin1)) return false;

    // The document: a declaration first, if any; one root element; a document type only before
    // it; comments, instructions and blanks anywhere around it; nothing else.
    bool root = false, doctype = false;
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        switch (node.type()) {
            case pugi::node_declaration:
                if (node != doc.first_child() || !DeclarationIsSound(node, body)) return false;
                break;
            case pugi::node_doctype:
                if (root || doctype) return false;
                doctype = true;
                break;
            case pugi::node_comment:
                if (!CommentIsSound(node.value())) return false;
                break;
            case pugi::node_pi: break;
            case pugi::node_element: {
                if (root) return false;
                root = true;
                TContentCheck check;
                if (!check.ElementIsSound(node)) return false;
                node.traverse(check);
                if (!check.Sound) return false;
                break;
            }
            default: return false;  // text or character data beside the root
        }
    }
    return root;
}

// Loads a reply body as it is: each byte one character, whatever the declaration names. Text
// that is not well-formed XML loads nothing.
bool LoadBody(pugi::xml_document& doc, const std::string& body) {
    if (!IsWellFormed(body)) return false;
    return doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_latin1);
}

// The reader hands text back as UTF-8 of the bytes it was given; this gives the bytes back.
// Character references beyond one byte go through the codec ('?' outside Windows-1251).
std::string ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const size_t len = DecodeUtf8(utf8, i, cp);
        if (len == 0) {  // the reader writes none; each such byte would be one '?'
            out += '?';
            ++i;
            continue;
        }
        if (cp <= 0xFF)
            out += static_cast<char>(cp);
        else
            out += Utf8ToCp1251(utf8.substr(i, len));
        i += len;
    }
    return out;
}

// An attribute's text; the empty text when it is missing or the node is no element.
std::string Attr(const pugi::xml_node& node, const char* name) {
    if (node.type() != pugi::node_element) return {};
    return ToAnsi(node.attribute(name).value());
}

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
    pugi::xml_document doc;
    if (!LoadBody(doc, body)) return;
    const pugi::xml_node root = doc.document_element();
    if (!root) return;
    const pugi::xml_node farm = root.child("farm");
    if (!farm) return;

    int32_t best = 10, bestX = 0, bestY = 0, bestTime = 0;
    const std::vector<pugi::xml_node> resources(farm.begin(), farm.end());
    const TCharSet bar("|");
    for (const pugi::xml_node& r : resources) {
        if (Attr(r, "skill") == "0") continue;
        const std::string prof = Attr(r, "prof");
        if (prof != f.FProfCode) continue;
        const int32_t x = StrToIntLoose(Attr(r, "x"));
        const int32_t y = StrToIntLoose(Attr(r, "y"));
        if (!f.IsReachable(x, y)) continue;

        const std::string art = Attr(r, "artikul_id");
        if (f.FNewKinds < kMaxPriorityEntries && KeepableKindCode(art) && f.FPriorities.IndexOfName(art) < 0) {
            f.FPriorities.Add(art + "=10");
            f.SetPriorityRow(prof, art, KeepableKindName(Attr(r, "name")), "10", "60");
            f.WriteLog(Ansi("Добавили новый неизвестный ресурс"));
            if (++f.FNewKinds == kMaxPriorityEntries)
                f.WriteLog(Ansi("Добавили ") + std::to_string(kMaxPriorityEntries) +
                           Ansi(" новых ресурсов, больше не добавляем"));
        }

        const std::string value = f.FPriorities.Values(art);
        const std::string pr = GetNthWord(1, value, bar);
        const std::string timeText = GetNthWord(2, value, bar);

        if (pr == "-7") {
            // Urgent: nothing but another urgent gathering (or one of priority 0) holds it back.
            if (f.FGathering && f.FCurPriority == 0) return;
            if (f.FGathering) f.TimerSrezTimer(&f.TimerSrez);
            f.StartGathering(x, y, StrToIntLoose(timeText));
            if (f.FGathering) {
                f.FCurPriority = 0;
                return;
            }
            if (!f.FRunning) return;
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
    if (std::llabs(750LL - height) > 5) {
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
    try {
        ClickResource(p.X, p.Y, [this] { StartCapture(InterfaceAddress(cbInterfaces), "text/xml", "req"); });
    } catch (...) {
        ReleaseSniffer();
        throw;
    }
    // Without an answer the gathering counts as started.
    const std::string answer = WaitForCapture(5000);
    if (!FRunning) return;  // stopped during the wait
    if (!answer.empty()) {
        pugi::xml_document doc;
        if (!LoadBody(doc, answer)) throw EXmlError("answer is not well-formed");
        const pugi::xml_node root = doc.document_element();
        if (!root) throw EXmlError("answer has no document element");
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
