#include "text/string_list.h"

#include <stdexcept>

#include "text/cp1251.h"

namespace tarnwick {

int TStringList::Add(std::string line) {
    FLines.push_back(std::move(line));
    return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
    if (index < 0 || index > Count()) throw std::out_of_range("TStringList::Insert: index out of bounds");
    FLines.insert(FLines.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("TStringList::Delete: index out of bounds");
    FLines.erase(FLines.begin() + index);
}

bool TStringList::SameName(std::string_view a, std::string_view b) const {
    return CaseSensitive ? a == b : AnsiSameText(a, b);
}

int TStringList::IndexOf(std::string_view line) const {
    for (int i = 0; i < Count(); ++i)
        if (SameName(FLines[i], line)) return i;
    return -1;
}

std::string TStringList::Text() const {
    size_t size = 0;
    for (const auto& line : FLines) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : FLines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    FLines.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        FLines.emplace_back(text.substr(i, end - i));
        i = end;
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
    }
}

std::string TStringList::Names(int index) const {
    const std::string& line = Strings(index);
    const size_t p = line.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string_view TStringList::ValueView(int index) const {
    std::string_view line = Strings(index);
    const size_t p = line.find(NameValueSeparator);
    return p == std::string_view::npos ? std::string_view() : line.substr(p + 1);
}

std::string TStringList::ValueFromIndex(int index) const { return std::string(ValueView(index)); }

int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        std::string_view line = FLines[i];
        const size_t p = line.find(NameValueSeparator);
        if (p != std::string_view::npos && SameName(line.substr(0, p), name)) return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line(name);
    line += NameValueSeparator;
    line += value;
    if (i >= 0)
        FLines[i] = std::move(line);
    else
        FLines.push_back(std::move(line));
}

}  // namespace tarnwick
