#pragma once
// Settings in ini form with the behaviour of the Windows profile functions, on
// Windows-1251 bytes: section and key names match without regard to letter case (Cyrillic
// included), blanks around names and values are not part of them, and a write changes
// only the line of its key, keeping every other byte of the file.
//
// Lines that begin with ";" are comments: they are read past and written back as they are.
//
// One object serves one load or one save: it reads the file once, and UpdateFile writes the
// changes back in one piece, replacing the old file only once the new one is on the disk.
// A file that is there but cannot be read (no permission, not a regular file, an I/O error) or
// that is larger than kMaxIniSize gives every read its default and is never written, so a save
// cannot wipe settings it has not seen, and no settings file can make the program slow or large.
// The file is written through ReplaceFile (bot/file_replace.h): a save that fails or is cut
// short leaves the old file as it was and nothing behind that stays.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

class TStringList;

// How an object found its file: read (a missing file reads as empty), or there but not read.
enum class TIniFileState { Read, Unreadable, TooLarge };

class TIniFile {
public:
    static constexpr size_t kMaxIniSize = 256 * 1024;

    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;
    const std::string& FileName() const { return FFileName; }
    // The file is over kMaxIniSize: nothing of it was read.
    bool TooLarge() const;
    TIniFileState State() const;
    // Settings that an earlier object could not read are not the ones in use, so they must not be
    // replaced even when the file reads now: given that object's state, this one refuses its
    // writes as that one did (with no reason of the system, as there is none now).
    void RefuseWritesAs(TIniFileState earlier);
    // Raises as UpdateFile does when the file was not read; for a file that cannot be read the
    // line that says why is the system's reason ("Permission denied", "Is a directory", or
    // "Not a regular file" for a FIFO or a device).
    void RaiseIfUnread() const;
    // Raises Exception "Unable to write to <file name>", followed by `why` (text of the program)
    // on a line of its own when it is not empty.
    [[noreturn]] void RaiseWriteError(const std::string& why) const;

    // The key's text; the default when the file, the section or the key is missing.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$"; anything else
    // (and a missing key) gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Empties the list, then adds "key=value" for every key of the section in file order.
    void ReadSectionValues(const std::string& section, TStringList& list) const;

    // The key takes the text: its line is changed where it stands, a new key goes at the end
    // of its section, a missing section at the end of the file. A line break inside the key
    // or the value is written as a blank. Raises as UpdateFile does for a file that was not read.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    // Writes the changes to the file (made when missing). Raises Exception
    // "Unable to write to <file name>" when that fails, followed by a line that says why: the
    // size bound, or the system's reason for the step that failed ("No space left on device");
    // nothing is written then, and no file larger than kMaxIniSize ever is.
    void UpdateFile();

private:
    struct Content;
    std::string FFileName;
    std::unique_ptr<Content> FContent;
};

// The integer forms that ReadInteger admits.
bool ParseIniInteger(const std::string& text, int& value);

// A key that the file gives back as it was written: keys are trimmed, end at their first "=",
// and a line that begins with "[" or ";" is a section or a comment. So: not empty, no blank at
// either end, no "=" and no control character (a line break would end the line), and not
// beginning with "[" or ";".
bool IniKeyComesBack(std::string_view key);
// The value a load gives back for one that WriteString wrote: trimmed of blanks and control
// characters, and without quotes that stand around the whole of it.
std::string IniValueAsRead(std::string_view written);
// A character that breaks the line of a key or a value.
bool IsIniLineBreak(char c);
// A character that one of the "|"-joined fields of a value cannot hold: a line break, or "|",
// which would shift the fields after it.
bool IsIniFieldBreak(char c);

}  // namespace tarnwick
