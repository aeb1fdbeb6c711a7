#include "text/str_utils.h"

namespace tarnwick {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
    return s;
}

std::string StripChars(char mode, std::string_view stripSet, std::string_view text) {
    if (text.empty()) return {};
    const TCharSet set(stripSet);
    if (mode >= 'a' && mode <= 'z') mode = static_cast<char>(mode - 'a' + 'A');

    auto stripLeft = [&](std::string_view s) {
        while (!s.empty() && set.Contains(s.front())) s.remove_prefix(1);
        return s;
    };
    auto stripRight = [&](std::string_view s) {
        while (!s.empty() && set.Contains(s.back())) s.remove_suffix(1);
        return s;
    };

    switch (mode) {
    case 'A': {
        std::string out;
        for (char c : text)
            if (!set.Contains(c)) out.push_back(c);
        return out;
    }
    case 'L':
        return std::string(stripLeft(text));
    case 'R':
        return std::string(stripRight(text));
    case 'B': {
        const std::string_view s = stripRight(stripLeft(text));
        // An inner run keeps its last character: drop each set character followed by another.
        std::string out;
        for (size_t i = 0; i < s.size(); ++i)
            if (!(set.Contains(s[i]) && i + 1 < s.size() && set.Contains(s[i + 1]))) out.push_back(s[i]);
        return out;
    }
    default:
        return std::string(text);
    }
}

int32_t StrToIntLoose(std::string_view text) {
    if (text.empty()) return 0;
    const std::string stripped = StripChars('A', " ", text);
    std::string_view t = stripped;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c != '+' && c != '-' && (c < '0' || c > '9')) {
            t = t.substr(0, i);
            break;
        }
    }
    if (t.empty()) return 0;

    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // Digits accumulate only while the value can still take one more without passing
    // 2147483649; a digit that meets a larger value, or a sign, stops the reading.
    uint32_t v = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '+' || c == '-' || v > 214748364u) break;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (i == t.size() && negative) v = 0u - v;  // read through: the sign applies, wrapping
    return static_cast<int32_t>(v);             // stopped early: the value without its sign
}

int WordStartPos(int n, std::string_view text, const TCharSet& delimiters) {
    const int len = static_cast<int>(text.size());
    int p = 1, count = 0;
    while (p <= len && count != n) {
        while (p <= len && delimiters.Contains(text[p - 1])) ++p;
        if (p <= len) ++count;
        if (count == n) return p;
        while (p <= len && !delimiters.Contains(text[p - 1])) ++p;
    }
    return 0;
}

std::string GetNthWord(int n, std::string_view text, const TCharSet& delimiters) {
    const int p = WordStartPos(n, text, delimiters);
    if (p == 0) return {};
    size_t end = static_cast<size_t>(p - 1);
    while (end < text.size() && !delimiters.Contains(text[end])) ++end;
    return std::string(text.substr(static_cast<size_t>(p - 1), end - static_cast<size_t>(p - 1)));
}

void CutToken(std::string& text, std::string_view separator, std::string& token) {
    const size_t p = separator.empty() ? std::string::npos : text.find(separator);
    if (p == std::string::npos) {
        token = std::move(text);
        text.clear();
        return;
    }
    token.assign(text, 0, p);
    text.erase(0, p + separator.size());
}

}  // namespace tarnwick
