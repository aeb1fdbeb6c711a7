#include "bot/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "bot/controls.h"
#include "bot/texts.h"
#include "capture/cp1251.h"
#include "capture/string_list.h"

namespace tarnwick {

namespace {

// The profile functions treat every control character, the blank and the end-of-file
// mark of old editors as white space.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the file, its terminator kept apart so untouched lines are written back as they were.
struct Line {
    std::string text;
    std::string end;  // "\r\n", "\n", "\r" or empty for a last line without one
};

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key's value, trimmed
};

Parsed ParseLine(std::string_view text) {
    Parsed p;
    std::string_view t = Trim(text);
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
    std::string_view v = Trim(t.substr(eq + 1));
    // Quotes around a whole value are dropped on reading.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    p.value = v;
    return p;
}

std::optional<std::vector<Line>> Load(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Line> lines;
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
        lines.push_back(std::move(line));
    }
    return lines;
}

// Index of the first section line with that name; -1 when none.
int FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        Parsed p = ParseLine(lines[i].text);
        if (p.kind == Kind::Section && AnsiSameText(p.name, section)) return static_cast<int>(i);
    }
    return -1;
}

// The lines of a section: from after its header up to the next section line.
int SectionEnd(const std::vector<Line>& lines, int header) {
    size_t i = header + 1;
    while (i < lines.size() && ParseLine(lines[i].text).kind != Kind::Section) ++i;
    return static_cast<int>(i);
}

int FindKey(const std::vector<Line>& lines, int header, std::string_view key) {
    int end = SectionEnd(lines, header);
    for (int i = header + 1; i < end; ++i) {
        Parsed p = ParseLine(lines[i].text);
        if (p.kind == Kind::Key && AnsiSameText(p.name, key)) return i;
    }
    return -1;
}

std::optional<std::string> Lookup(const std::string& fileName, std::string_view section, std::string_view key) {
    auto lines = Load(fileName);
    if (!lines) return std::nullopt;
    int header = FindSection(*lines, section);
    if (header < 0) return std::nullopt;
    int at = FindKey(*lines, header, key);
    if (at < 0) return std::nullopt;
    return std::string(ParseLine((*lines)[at].text).value);
}

}  // namespace

bool ParseIniInteger(const std::string& text, int& value) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t n = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        n = n * base + digit;
        if (n > 0xFFFFFFFFull) return false;
    }
    if (base == 10) {
        if (n > (negative ? 2147483648ull : 2147483647ull)) return false;
        value = negative ? static_cast<int>(-static_cast<int64_t>(n)) : static_cast<int>(n);
    } else {
        // A hexadecimal number is the 32-bit pattern it spells.
        auto bits = static_cast<uint32_t>(n);
        if (negative) bits = 0u - bits;
        value = static_cast<int>(bits);
    }
    return true;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    auto v = Lookup(FFileName, section, key);
    return v ? *v : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    auto v = Lookup(FFileName, section, key);
    int value;
    if (v && ParseIniInteger(*v, value)) return value;
    return def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& list) const {
    list.Clear();
    auto lines = Load(FFileName);
    if (!lines) return;
    int header = FindSection(*lines, section);
    if (header < 0) return;
    int end = SectionEnd(*lines, header);
    for (int i = header + 1; i < end; ++i) {
        Parsed p = ParseLine((*lines)[i].text);
        if (p.kind != Kind::Key) continue;
        // Every key is listed, and each is read by its name: a repeated key shows its first value.
        int first = FindKey(*lines, header, p.name);
        list.Add(std::string(p.name) + "=" + std::string(ParseLine((*lines)[first].text).value));
    }
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    std::vector<Line> lines = Load(FFileName).value_or(std::vector<Line>{});
    // New lines follow the file's own convention, CR LF unless it has none.
    const std::string crlf = "\r\n";
    std::string keyLine = std::string(Trim(key)) + "=" + value;
    int header = FindSection(lines, section);
    if (header < 0) {
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = crlf;
        lines.push_back({"[" + section + "]", crlf});
        lines.push_back({keyLine, crlf});
    } else if (int at = FindKey(lines, header, key); at >= 0) {
        // The key keeps the spelling it has in the file.
        lines[at].text = std::string(ParseLine(lines[at].text).name) + "=" + value;
    } else {
        // After the section's last line that is not blank, so blank separators stay below it.
        int last = header;
        int end = SectionEnd(lines, header);
        for (int i = header + 1; i < end; ++i)
            if (!Trim(lines[i].text).empty()) last = i;
        if (lines[last].end.empty()) lines[last].end = crlf;
        lines.insert(lines.begin() + last + 1, Line{keyLine, crlf});
    }
    std::string data;
    for (const Line& l : lines) data += l.text + l.end;

    bool ok = false;
    int fd = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == data.size();
        if (::close(fd) != 0) ok = false;
    }
    if (!ok) throw Exception("Unable to write to " + SystemText(FFileName));
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

}  // namespace tarnwick
