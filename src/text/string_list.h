#pragma once
// A list of 8-bit text lines with name=value access, as the capture and the bot use it:
// reply header lines, the points list and the working priority list.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class TStringList {
public:
    // Separates a line's name from its value; "=" unless set otherwise (":" for header lines).
    char NameValueSeparator = '=';
    // Names (and IndexOf) are compared without regard to Windows-1251 letter case unless set.
    bool CaseSensitive = false;

    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& Strings(int index) const { return FLines.at(index); }
    std::string& Strings(int index) { return FLines.at(index); }
    const std::string& operator[](int index) const { return Strings(index); }
    std::string& operator[](int index) { return Strings(index); }

    int Add(std::string line);            // index of the new line
    void Insert(int index, std::string line);
    void Delete(int index);
    void Clear() { FLines.clear(); }
    int IndexOf(std::string_view line) const;  // -1 when absent

    // The whole text: every line followed by CR LF.
    std::string Text() const;
    // Replaces the lines by the text split at CR LF, a lone CR and a lone LF; a break at the
    // very end adds no empty line.
    void SetText(std::string_view text);

    // Name and value of a line: the parts before and after its first separator; a line
    // without a separator has neither (both empty).
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    // The value part of a line, without copying; empty when the line has no separator.
    std::string_view ValueView(int index) const;
    // The first line whose name equals the given one; -1 when none.
    int IndexOfName(std::string_view name) const;
    // The value of the first line with that name; empty when none.
    std::string Values(std::string_view name) const;
    // Sets the value of the first line with that name, adding "name=value" when none has
    // it; an empty value deletes that line instead.
    void SetValues(std::string_view name, std::string_view value);

    const std::vector<std::string>& Lines() const { return FLines; }

private:
    bool SameName(std::string_view a, std::string_view b) const;
    std::vector<std::string> FLines;
};

}  // namespace tarnwick
