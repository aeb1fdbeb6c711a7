#include "bot/try_str_to_int.h"

namespace tarnwick {

bool TryStrToInt(std::string_view S, int32_t& Value) {
    size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
        negative = S[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < S.size() && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == S.size()) return false;  // no digit at all

    if (hex) {
        // Any 32-bit pattern: "$FFFFFFFF" is -1.
        uint32_t bits = 0;
        for (; i < S.size(); ++i) {
            const char c = S[i];
            uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
            else return false;
            if (bits > 0x0FFFFFFFu) return false;
            bits = bits << 4 | digit;
        }
        if (negative) bits = 0u - bits;
        Value = static_cast<int32_t>(bits);
        return true;
    }

    // Decimal: a magnitude of 2^31 only with a minus sign.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    for (; i < S.size(); ++i) {
        const char c = S[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (magnitude > limit) return false;
    }
    Value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

}  // namespace tarnwick
