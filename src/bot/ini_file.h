#pragma once
// Settings in ini form with the behaviour of the Windows profile functions, on
// Windows-1251 bytes: section and key names match without regard to letter case (Cyrillic
// included), blanks around names and values are not part of them, and a write changes
// only the line of its key, keeping every other byte of the file. Each operation is one
// call on the file; nothing is held open between them.

#include <string>
#include <vector>

namespace tarnwick {

class TStringList;

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
    const std::string& FileName() const { return FFileName; }

    // The key's text; the default when the file, the section or the key is missing.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$"; anything else
    // (and a missing key) gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Empties the list, then adds "key=value" for every key of the section in file order.
    void ReadSectionValues(const std::string& section, TStringList& list) const;

    // Raises Exception "Unable to write to <file name>" when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);

private:
    std::string FFileName;
};

// The integer forms that ReadInteger admits.
bool ParseIniInteger(const std::string& text, int& value);

}  // namespace tarnwick
