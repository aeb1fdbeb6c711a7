#pragma once
// The program's version record: an ELF note that the build places in the executable, and
// its reading back from a file.
//
// The note: owner "Tarnwick", type 1 (kVersionNoteType), its descriptor five little-endian
// 32-bit words (the signature 0xFEEF04BD, the file version's more and less significant words,
// the product version's more and less significant words), followed by text entries
// "Key=Value" each ending with a zero byte.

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
