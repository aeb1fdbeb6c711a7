#include "bot/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bot/controls.h"
#include "bot/file_replace.h"
#include "bot/texts.h"
#include "text/cp1251.h"
#include "text/str_utils.h"
#include "text/string_list.h"

namespace tarnwick {

namespace {

enum class Kind { Other, Section, Key, Comment };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed; a comment's text before "=", ";" included
    std::string_view value;  // key's value, trimmed
};

// The value that the text after a key's "=" holds: trimmed, and without quotes that stand
// around the whole of it.
std::string_view ValueOf(std::string_view text) {
    std::string_view v = Trim(text);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

Parsed ParseLine(std::string_view text) {
    Parsed p;
    std::string_view t = Trim(text);
    // A comment, as for the profile functions: no key, no value, no section.
    if (!t.empty() && t.front() == ';') {
        p.kind = Kind::Comment;
        if (size_t eq = t.find('='); eq != std::string_view::npos) p.name = Trim(t.substr(0, eq));
        return p;
    }
    if (!t.empty() && t.front() == '[') {
        size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            p.kind = Kind::Section;
            p.name = Trim(t.substr(1, close - 1));
            return p;
        }
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return p;
    p.name = Trim(t.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = Kind::Key;
    p.value = ValueOf(t.substr(eq + 1));
    return p;
}

const std::string kCrLf = "\r\n";

// A key's line ends at its first line break, so a break inside a key or value (a name from the
// game's reply, say) would turn its remainder into lines of its own and forge other settings.
// Each break is written as a blank instead.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

static_assert(TIniFile::kMaxIniSize == 256 * 1024, "the texts of the bound name its size");

}  // namespace

// The file as lines, each with its own terminator so untouched lines are written back as
// they were, grouped by section, with the first line of each name indexed.
struct TIniFile::Content {
    struct Line {
        std::string text;
        std::string end;  // "\r\n", "\n", "\r" or empty for a last line without one
    };
    struct Section {
        std::vector<Line> lines;                   // the header first, unless this is the preamble
        std::unordered_map<std::string, int> keys;  // upper-case name -> first line of the key
        // The same for comment lines in the form of a key: a key whose name begins with ";" (a
        // point so named in the grid) is written over the first of them, as the profile functions
        // do, instead of adding a line at every save.
        std::unordered_map<std::string, int> comments;
        int lastFilled = 0;                         // the last line that is not blank
    };
    bool tooLarge = false;
    bool unreadable = false;  // there, but not a regular file or not readable
    std::string unreadableWhy;  // the reason, as text of the program; none for a refusal taken over
    bool dirty = false;
    std::vector<Section> sections;                      // sections[0]: the lines before any section
    std::unordered_map<std::string, int> sectionIndex;  // upper-case name -> first section of it

    void Index(int s) {
        Section& sec = sections[s];
        sec.keys.clear();
        sec.comments.clear();
        sec.lastFilled = 0;
        for (int i = 0; i < static_cast<int>(sec.lines.size()); ++i) {
            Parsed p = ParseLine(sec.lines[i].text);
            if (p.kind == Kind::Key) sec.keys.emplace(AnsiUpperCase(p.name), i);
            if (p.kind == Kind::Comment && !p.name.empty()) sec.comments.emplace(AnsiUpperCase(p.name), i);
            if (!Trim(sec.lines[i].text).empty()) sec.lastFilled = i;
        }
    }

    void Parse(const std::string& data) {
        sections.assign(1, Section{});
        size_t pos = 0;
        while (pos < data.size()) {
            size_t brk = data.find_first_of("\r\n", pos);
            Line line;
            if (brk == std::string::npos) {
                line.text = data.substr(pos);
                pos = data.size();
            } else {
                line.text = data.substr(pos, brk - pos);
                size_t len = (data[brk] == '\r' && brk + 1 < data.size() && data[brk + 1] == '\n') ? 2 : 1;
                line.end = data.substr(brk, len);
                pos = brk + len;
            }
            Parsed p = ParseLine(line.text);
            if (p.kind == Kind::Section) {
                sectionIndex.emplace(AnsiUpperCase(p.name), static_cast<int>(sections.size()));
                sections.emplace_back();
            }
            sections.back().lines.push_back(std::move(line));
        }
        for (int s = 0; s < static_cast<int>(sections.size()); ++s) Index(s);
    }

    const Section* Find(std::string_view section) const {
        auto it = sectionIndex.find(AnsiUpperCase(section));
        return it == sectionIndex.end() ? nullptr : &sections[it->second];
    }

    const Line* FindKey(std::string_view section, std::string_view key) const {
        const Section* sec = Find(section);
        if (!sec) return nullptr;
        auto it = sec->keys.find(AnsiUpperCase(key));
        return it == sec->keys.end() ? nullptr : &sec->lines[it->second];
    }
};

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)), FContent(std::make_unique<Content>()) {
    FContent->sections.assign(1, Content::Section{});
    // Not blocking: opening a FIFO would wait for a writer for good.
    int fd = ::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Only a file that is not there reads as empty. One that is there but cannot be read reads as
    // defaults too, but a save must not replace it with the keys the program knows; it says why.
    std::string why;
    if (fd < 0) {
        if (errno != ENOENT) why = std::strerror(errno);
    } else if (struct stat st {}; ::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = WhyNotARegularFile(st.st_mode);
    }
    std::string data;
    char buf[65536];
    while (fd >= 0 && why.empty()) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        if (n <= 0) break;
        if (data.size() + static_cast<size_t>(n) > kMaxIniSize) {
            FContent->tooLarge = true;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (!why.empty()) {
        FContent->unreadable = true;
        FContent->unreadableWhy = SystemText(why);
    } else if (!FContent->tooLarge) {
        FContent->Parse(data);
    }
}

TIniFile::~TIniFile() = default;

bool TIniFile::TooLarge() const { return FContent->tooLarge; }

TIniFileState TIniFile::State() const {
    if (FContent->tooLarge) return TIniFileState::TooLarge;
    return FContent->unreadable ? TIniFileState::Unreadable : TIniFileState::Read;
}

void TIniFile::RefuseWritesAs(TIniFileState earlier) {
    // The file as it is now says why first.
    if (State() != TIniFileState::Read) return;
    FContent->tooLarge = earlier == TIniFileState::TooLarge;
    FContent->unreadable = earlier == TIniFileState::Unreadable;
    FContent->unreadableWhy.clear();
}

bool IniKeyComesBack(std::string_view key) {
    if (key.empty() || key.front() == '[' || key.front() == ';' || key.front() == ' ' || key.back() == ' ') return false;
    return std::none_of(key.begin(), key.end(), [](char c) { return c == '=' || static_cast<unsigned char>(c) < 32; });
}

std::string IniValueAsRead(std::string_view written) { return std::string(ValueOf(OneLine(written))); }

bool IsIniLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsIniFieldBreak(char c) { return c == '|' || IsIniLineBreak(c); }

bool ParseIniInteger(const std::string& text, int& value) {
    int32_t parsed;
    if (!ParseInt32(text, TIntegerSyntax{}, parsed)) return false;
    value = parsed;
    return true;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    const Content::Line* line = FContent->FindKey(section, key);
    return line ? std::string(ParseLine(line->text).value) : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    const Content::Line* line = FContent->FindKey(section, key);
    int value;
    if (line && ParseIniInteger(std::string(ParseLine(line->text).value), value)) return value;
    return def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& list) const {
    list.Clear();
    const Content::Section* sec = FContent->Find(section);
    if (!sec) return;
    for (const Content::Line& line : sec->lines) {
        Parsed p = ParseLine(line.text);
        if (p.kind != Kind::Key) continue;
        // Every key is listed, and each is read by its name: a repeated key shows its first value.
        const Content::Line& first = sec->lines[sec->keys.at(AnsiUpperCase(p.name))];
        list.Add(std::string(p.name) + "=" + std::string(ParseLine(first.text).value));
    }
}

void TIniFile::WriteString(const std::string& section, const std::string& rawKey, const std::string& rawValue) {
    const std::string key = OneLine(rawKey), value = OneLine(rawValue);
    Content& c = *FContent;
    RaiseIfUnread();
    c.dirty = true;
    const std::string upperKey = AnsiUpperCase(Trim(key));
    const bool comment = !upperKey.empty() && upperKey.front() == ';';
    auto found = c.sectionIndex.find(AnsiUpperCase(section));
    if (found == c.sectionIndex.end()) {
        Content::Section& last = c.sections.back();
        if (!last.lines.empty() && last.lines.back().end.empty()) last.lines.back().end = kCrLf;
        Content::Section added;
        added.lines.push_back({"[" + section + "]", kCrLf});
        added.lines.push_back({std::string(Trim(key)) + "=" + value, kCrLf});
        (comment ? added.comments : added.keys).emplace(upperKey, 1);
        added.lastFilled = 1;
        c.sectionIndex.emplace(AnsiUpperCase(section), static_cast<int>(c.sections.size()));
        c.sections.push_back(std::move(added));
        return;
    }
    Content::Section& sec = c.sections[found->second];
    auto& names = comment ? sec.comments : sec.keys;
    if (auto k = names.find(upperKey); k != names.end()) {
        // The key keeps the spelling it has in the file.
        Content::Line& line = sec.lines[k->second];
        line.text = std::string(ParseLine(line.text).name) + "=" + value;
        return;
    }
    // After the section's last line that is not blank, so blank separators stay below it.
    Content::Line& after = sec.lines[sec.lastFilled];
    if (after.end.empty()) after.end = kCrLf;
    int at = sec.lastFilled + 1;
    sec.lines.insert(sec.lines.begin() + at, Content::Line{std::string(Trim(key)) + "=" + value, kCrLf});
    names.emplace(upperKey, at);
    sec.lastFilled = at;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::RaiseIfUnread() const {
    if (FContent->tooLarge) RaiseWriteError(Ansi(kTextIniTooLarge));
    if (FContent->unreadable) RaiseWriteError(FContent->unreadableWhy);
}

void TIniFile::RaiseWriteError(const std::string& why) const {
    std::string message = "Unable to write to " + SystemText(FFileName);
    if (!why.empty()) message += "\r\n" + why;
    throw Exception(message);
}

void TIniFile::UpdateFile() {
    if (!FContent->dirty) return;
    RaiseIfUnread();
    std::string data;
    for (const Content::Section& sec : FContent->sections)
        for (const Content::Line& l : sec.lines) data += l.text + l.end;
    // What is saved must load again.
    if (data.size() > kMaxIniSize) RaiseWriteError(Ansi(kTextIniWouldBeTooLarge));
    if (const TReplaceResult result = ReplaceFile(FFileName, data); !result.Done)
        RaiseWriteError(SystemText(result.Why));
    FContent->dirty = false;
}

}  // namespace tarnwick
