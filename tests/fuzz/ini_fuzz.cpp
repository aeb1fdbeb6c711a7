// The settings reader and writer on an arbitrary file: every section and key is read, then
// one key is written to the file and read back. Reading must agree with itself, the written value must
// come back, and the write must leave every other key's value as it was.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/ini_file.h"
#include "text/cp1251.h"
#include "text/string_list.h"

namespace {

using tarnwick::AnsiSameText;
using tarnwick::TIniFile;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

// The section names the file appears to hold, in order: the harness's own reading of a
// "[name]" line, only to know what to ask for.
std::vector<std::string> SectionNames(std::string_view data) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos <= data.size() && names.size() < 16) {
        size_t brk = data.find_first_of("\r\n", pos);
        if (brk == std::string_view::npos) brk = data.size();
        std::string_view line = Trim(data.substr(pos, brk - pos));
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.rfind(']');
            if (close != std::string_view::npos && close > 0) names.emplace_back(Trim(line.substr(1, close - 1)));
        }
        pos = brk + 1;
    }
    return names;
}

// A private file for this process, removed at exit.
const std::string& ScratchFile() {
    static const std::string path = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-ini-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        static std::string dir = tmpl;
        atexit([] { std::filesystem::remove_all(dir); });
        return tmpl + "/settings.ini";
    }();
    return path;
}

struct Entry {
    std::string section, key, value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string& file = ScratchFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    TIniFile ini(file);

    // Read everything: each key as the section lists it, by name, and as a number.
    std::vector<Entry> entries;
    for (const std::string& section : SectionNames(input)) {
        tarnwick::TStringList list;
        ini.ReadSectionValues(section, list);
        for (int i = 0; i < list.Count() && entries.size() < 16; ++i) {
            const std::string line = list[i];
            const size_t eq = line.find('=');
            if (eq == std::string::npos) abort();  // every listed line is key=value
            Entry e{section, line.substr(0, eq), line.substr(eq + 1)};
            if (ini.ReadString(e.section, e.key, "\x01") != e.value) abort();
            const int n = ini.ReadInteger(e.section, e.key, 7);
            if (ini.ReadBool(e.section, e.key, true) != (n != 0)) abort();
            entries.push_back(std::move(e));
        }
    }

    // Write one key: an existing one (the first listed) or a new one in a new section, with
    // a value made of the input's printable bytes. A value that a reader would take for
    // something else (line breaks, outer blanks or quotes) is not a round trip anyone expects.
    std::string value;
    for (char c : input.substr(0, 32))
        if (static_cast<unsigned char>(c) > 32 && c != '"' && c != '\'' && c != ']' && c != '[') value.push_back(c);
    Entry target = entries.empty() ? Entry{tarnwick::Utf8ToCp1251("Точки"), tarnwick::Utf8ToCp1251("Север"), {}}
                                   : entries.front();
    if (!entries.empty() && SectionNames(input).size() > 1 && (size & 1)) {
        target = Entry{"fuzz-new-section", "k", {}};
    }
    ini.WriteString(target.section, target.key, value);
    ini.UpdateFile();
    // Both the object that wrote and a fresh read of the file see the same settings.
    const TIniFile reread(file);
    for (const TIniFile* f : {const_cast<const TIniFile*>(&ini), &reread}) {
        if (f->ReadString(target.section, target.key, "\x01") != value) abort();
        for (const Entry& e : entries) {
            if (AnsiSameText(e.section, target.section) && AnsiSameText(e.key, target.key)) continue;
            if (f->ReadString(e.section, e.key, "\x01") != e.value) abort();
        }
    }
    return 0;
}
