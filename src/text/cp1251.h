#pragma once
// The one Windows-1251 codec of the program. The system's text is Windows-1251 bytes;
// UTF-8 appears only in reply bodies that declare it and at the edges (Qt, X11 titles).

#include <string>
#include <string_view>

namespace tarnwick {

// Reply-body conversion: characters of one to three UTF-8 bytes are decoded, those that
// Windows-1251 lacks become '?'. A malformed sequence (a stray continuation byte, a lead
// byte without its continuations, an overlong form, a surrogate, a four-byte character)
// or one cut short by the end makes the whole result empty.
std::string Utf8ToAnsi(std::string_view utf8);

// The one UTF-8 decoder: the character at s[i]. Returns its length (1..4) and sets cp, or 0
// when the bytes there are not a well-formed character (including one cut short by the end).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp);
bool IsWellFormedUtf8(std::string_view s);

// The Unicode character of one Windows-1251 byte (0x98, which has none, gives U+0098).
char32_t Cp1251CharToUnicode(unsigned char b);

// Edge conversions. Utf8ToCp1251 never fails: whatever cannot be represented, including
// malformed bytes, becomes '?'.
std::string Cp1251ToUtf8(std::string_view cp1251);
std::string Utf8ToCp1251(std::string_view utf8);

// Letter case of Windows-1251 (Latin and Cyrillic letters; other bytes stay).
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
// Equal without regard to letter case.
bool AnsiSameText(std::string_view a, std::string_view b);

}  // namespace tarnwick
