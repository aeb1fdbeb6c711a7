/*
 * Reads the version record back from an ELF executable's note sections. GetFileVersion checks the
 * identification bytes, reads the section header table through Reader, and passes each note
 * section of bounded size to FindInNotes. FindInNotes walks that section's records until one
 * matches the owner name, the type and the signature. The two file-version words found are split
 * into four 16-bit numbers, which AboutVersionCaption formats for the about box.
 */
#include "bot/file_version.h"

#include <cstring>

#include "text/cp1251.h"
#include <fstream>
#include <vector>

namespace tarnwick {

namespace {

// A bounded view of the file's bytes; every read is checked, so a damaged or hostile file
// only makes the query fail.
class Reader {
public:
    explicit Reader(std::ifstream& in) : FIn(in) {}
    // The error state is cleared first, so an earlier short read does not make this seek fail;
    // true only when every requested byte arrives.
    bool Read(uint64_t offset, void* out, size_t size) {
        FIn.clear();
        FIn.seekg(static_cast<std::streamoff>(offset));
        FIn.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        return FIn.gcount() == static_cast<std::streamsize>(size);
    }
    // ok is sticky: once false, every later call returns 0 without reading, so a run of reads
    // needs one check. Example: bytes 34 12 at size 2 give 0x1234.
    uint64_t Uint(uint64_t offset, size_t size, bool& ok) {
        unsigned char b[8] = {};
        if (!ok || size > 8 || !Read(offset, b, size)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = size; i-- > 0;) v = v << 8 | b[i];  // little-endian ELF only
        return v;
    }

private:
    std::ifstream& FIn;
};

constexpr uint32_t kShtNote = 7;
constexpr uint64_t kMaxNoteSection = 1 << 20;

// Looks through one note section for our record; true with the fixed part's words.
bool FindInNotes(const std::vector<unsigned char>& data, uint32_t& fileMs, uint32_t& fileLs) {
    auto word = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    size_t pos = 0;
    // Each record is three 4-byte words (name size, descriptor size, type), then the name and the
    // descriptor, each padded to a multiple of 4. Example: namesz 9 pads to 12, so the descriptor
    // starts at pos + 24.
    while (pos + 12 <= data.size()) {
        uint64_t namesz = word(pos), descsz = word(pos + 4);
        uint32_t type = word(pos + 8);
        uint64_t nameAt = pos + 12;
        uint64_t descAt = nameAt + ((namesz + 3) & ~uint64_t{3});
        uint64_t next = descAt + ((descsz + 3) & ~uint64_t{3});
        // A record that runs past the section ends the search of this section.
        if (next > data.size()) return false;
        static const char kOwner[] = "Tarnwick";
        // namesz counts the owner's closing zero byte, so it must equal sizeof kOwner (9).
        if (type == kVersionNoteType && namesz == sizeof kOwner &&
            std::memcmp(data.data() + nameAt, kOwner, sizeof kOwner) == 0 && descsz >= 20 &&
            word(descAt) == kVersionSignature) {
            fileMs = word(descAt + 4);
            fileLs = word(descAt + 8);
            return true;
        }
        pos = next;
    }
    return false;
}

}  // namespace

bool GetFileVersion(const std::string& FileName, int32_t& Major, int32_t& Minor, int32_t& Release, int32_t& Build) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) return false;
    Reader r(in);
    unsigned char ident[16];
    if (!r.Read(0, ident, sizeof ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0) return false;
    // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the data encoding (1 for
    // little-endian).
    const bool is64 = ident[4] == 2;
    if ((ident[4] != 1 && ident[4] != 2) || ident[5] != 1) return false;  // little-endian ELF32/ELF64

    bool ok = true;
    // The header fields sit at different offsets in the two classes.
    uint64_t shoff = is64 ? r.Uint(0x28, 8, ok) : r.Uint(0x20, 4, ok);
    uint64_t shentsize = r.Uint(is64 ? 0x3A : 0x2E, 2, ok);
    uint64_t shnum = r.Uint(is64 ? 0x3C : 0x30, 2, ok);
    if (!ok || shentsize < (is64 ? 64u : 40u)) return false;

    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t sh = shoff + i * shentsize;
        uint32_t type = static_cast<uint32_t>(r.Uint(sh + 4, 4, ok));
        uint64_t offset = is64 ? r.Uint(sh + 0x18, 8, ok) : r.Uint(sh + 0x10, 4, ok);
        uint64_t size = is64 ? r.Uint(sh + 0x20, 8, ok) : r.Uint(sh + 0x14, 4, ok);
        if (!ok) return false;
        // The size limit bounds the buffer that a size read from the file can allocate.
        if (type != kShtNote || size == 0 || size > kMaxNoteSection) continue;
        std::vector<unsigned char> data(size);
        if (!r.Read(offset, data.data(), size)) continue;
        uint32_t fileMs, fileLs;
        if (FindInNotes(data, fileMs, fileLs)) {
            // Example: fileMs 0x00020003 gives Major 2 and Minor 3.
            Major = static_cast<int32_t>(fileMs >> 16);
            Minor = static_cast<int32_t>(fileMs & 0xFFFF);
            Release = static_cast<int32_t>(fileLs >> 16);
            Build = static_cast<int32_t>(fileLs & 0xFFFF);
            return true;
        }
    }
    return false;
}

}  // namespace tarnwick

namespace tarnwick {

std::string AboutVersionCaption(const std::string& programPath) {
    int32_t major, minor, release, build;
    std::string caption = Utf8ToCp1251("Версия: ");
    if (!GetFileVersion(programPath, major, minor, release, build)) return caption + "Unknown";
    return caption + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
           std::to_string(build);
}

}  // namespace tarnwick
