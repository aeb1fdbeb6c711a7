#pragma once
// Small tools for taking apart the short 8-bit texts of replies, settings and lists.
// None of them fails: every input has a defined result. Positions count from 1; 0 is none.

#include <bitset>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// A set of 8-bit characters, e.g. the delimiters of a word.
class TCharSet {
public:
    TCharSet() = default;
    explicit TCharSet(std::string_view members) {
        for (char c : members) FBits.set(static_cast<unsigned char>(c));
    }
    bool Contains(char c) const { return FBits.test(static_cast<unsigned char>(c)); }

private:
    std::bitset<256> FBits;
};

// A text that is not the number it should be (e.g. a chunk-size line).
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes the characters of stripSet from text: mode 'A' everywhere, 'L' at the start,
// 'R' at the end, 'B' at both ends with every inner run shrunk to its last character.
// The mode's letter case does not matter; another mode leaves the text unchanged.
std::string StripChars(char mode, std::string_view stripSet, std::string_view text);

// A signed 32-bit number read tolerantly: blanks are ignored and the text ends at the first
// character that is not a sign or digit; never fails (see the implementation for wraps).
int32_t StrToIntLoose(std::string_view text);

// The text without the blanks and control characters (bytes up to 32) at either end.
std::string_view Trim(std::string_view text);

// The value of a hexadecimal digit of either case, -1 for any other character.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a strict integer reader admits besides digits.
struct TIntegerSyntax {
    bool LeadingBlanks = false;  // blanks before the number
    bool Sign = true;            // "+" or "-"
    bool Decimal = true;         // without it every number is hexadecimal, with no prefix
    bool LoneX = false;          // "x" or "X" as a hexadecimal prefix besides "$" and "0x"
};

// The one strict integer reader: the whole text is one number. Decimal numbers keep to the
// signed 32-bit range; a hexadecimal number (after "$" or "0x", either case) is the 32-bit
// pattern it spells, so "$FFFFFFFF" is -1, and a minus sign negates that pattern. On
// failure value is left as it was. Inline, so that a caller's fixed syntax costs no tests:
// a chunked reply reads a size line every few bytes.
inline bool ParseInt32(std::string_view s, const TIntegerSyntax& syntax, int32_t& value) {
    size_t i = 0;
    if (syntax.LeadingBlanks)
        while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (syntax.Sign && i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

    bool hex = !syntax.Decimal;
    if (syntax.Decimal && i < s.size() && (s[i] == '$' || (syntax.LoneX && (s[i] == 'x' || s[i] == 'X')))) {
        hex = true;
        ++i;
    } else if (syntax.Decimal && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == s.size()) return false;  // no digit at all

    uint64_t n = 0;
    for (; i < s.size(); ++i) {
        const int digit = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (digit < 0) return false;
        n = n * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (n > 0xFFFFFFFFu) return false;
    }
    if (hex) {
        auto bits = static_cast<uint32_t>(n);
        if (negative) bits = 0u - bits;
        value = static_cast<int32_t>(bits);
    } else {
        // A magnitude of 2^31 only with a minus sign.
        if (n > (negative ? 2147483648u : 2147483647u)) return false;
        value = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
    }
    return true;
}

// Position of the first character of word n (first word = 1), 0 when there is none.
int WordStartPos(int n, std::string_view text, const TCharSet& delimiters);
// Word n, empty when there is none.
std::string GetNthWord(int n, std::string_view text, const TCharSet& delimiters);

// Splits text at the first occurrence of separator: token gets the part before it, text
// keeps the part after it. Without an occurrence token gets all of text, and text empties.
void CutToken(std::string& text, std::string_view separator, std::string& token);

}  // namespace tarnwick
