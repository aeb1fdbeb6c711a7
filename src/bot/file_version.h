#pragma once
// The program's version record: an ELF note that the build places in the executable, and
// its reading back from a file.
//
// The note: owner "Tarnwick", type 1 (kVersionNoteType), its descriptor five little-endian
// 32-bit words (the signature 0xFEEF04BD, the file version's more and less significant words,
// the product version's more and less significant words), followed by text entries
// "Key=Value" each ending with a zero byte.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

constexpr uint32_t kVersionNoteType = 1;
constexpr uint32_t kVersionSignature = 0xFEEF04BD;

// True with the file version's four numbers (major and minor the high and low half of the
// more significant word, release and build those of the less significant one) when the file
// holds a version record; false otherwise, the numbers then left as they were.
bool GetFileVersion(const std::string& FileName, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build);

}  // namespace tarnwick

namespace tarnwick {

// The note itself, for the build to place in a section whose name begins with ".note"
// (the assembler gives such a section the note type):
//   [[gnu::section(".note.tarnwick.version"), gnu::used, gnu::aligned(4)]] const auto note = MakeVersionNote(...);
template <size_t N>
struct TVersionNote {
    uint32_t NameSize;
    uint32_t DescSize;
    uint32_t Type;
    char Name[12];
    uint32_t Fixed[5];
    char Strings[(N + 3) & ~size_t{3}];
};

// strings: "Key=Value" entries, each ending with a zero byte (write them with "\0" between).
template <size_t N>
constexpr TVersionNote<N> MakeVersionNote(uint16_t major, uint16_t minor, uint16_t release, uint16_t build,
                                          uint16_t productMajor, uint16_t productMinor, uint16_t productRelease,
                                          uint16_t productBuild, const char (&strings)[N]) {
    TVersionNote<N> note{};
    note.NameSize = 9;
    note.DescSize = static_cast<uint32_t>(sizeof note.Fixed + sizeof note.Strings);
    note.Type = kVersionNoteType;
    const char owner[] = "Tarnwick";
    for (size_t i = 0; i < sizeof owner; ++i) note.Name[i] = owner[i];
    note.Fixed[0] = kVersionSignature;
    note.Fixed[1] = uint32_t{major} << 16 | minor;
    note.Fixed[2] = uint32_t{release} << 16 | build;
    note.Fixed[3] = uint32_t{productMajor} << 16 | productMinor;
    note.Fixed[4] = uint32_t{productRelease} << 16 | productBuild;
    for (size_t i = 0; i < N; ++i) note.Strings[i] = strings[i];
    return note;
}

}  // namespace tarnwick

namespace tarnwick {

// The about box's version text: "Версия: " and the four numbers of the program file's
// version record, or "Версия: Unknown" when it has none (Windows-1251).
std::string AboutVersionCaption(const std::string& programPath);

}  // namespace tarnwick
