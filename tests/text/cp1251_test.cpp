#include "text/cp1251.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Utf8ToAnsi, WellFormedTextConvertsAndMissingCharactersBecomeQuestionMarks) {
    struct Case { std::string utf8, want; };
    const Case cases[] = {
        {"", ""},
        {"<hunt x=\"1\"/>", "<hunt x=\"1\"/>"},
        {"Привет, Ёж ёж", "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6 \xB8\xE6"},
        {"№ € — “”", "\xB9 \x88 \x97 \x93\x94"},
        {"ЂђЎўЈҐґЅѕЇї", "\x80\x90\xA1\xA2\xA3\xA5\xB4\xBD\xBE\xAF\xBF"},
        {"\xC2\x98", "\x98"},
        // Characters that Windows-1251 lacks become '?'.
        {"é中ß", "???"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.want) << c.utf8;
}

TEST(Utf8ToAnsi, MalformedOrCutShortGivesEmpty) {
    const char* bad[] = {
        "abc\x80",           // stray continuation byte
        "abc\xD0",           // two-byte character cut short by the end
        "abc\xE2\x82",       // three-byte character cut short
        "\xD0" "a",          // lead byte without its continuation
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xED\xA0\x80",      // surrogate
        "\xF0\x9F\x98\x80",  // four-byte character: only one to three bytes are decoded
        "\xFF",
    };
    for (const char* s : bad) EXPECT_EQ(Utf8ToAnsi(std::string("ok ") + s + " ok"), "") << s;
    EXPECT_EQ(Utf8ToAnsi("\xD0\x9F\xD1"), "");
}

TEST(Codec, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = Cp1251ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1251(utf8), all);
    EXPECT_EQ(Utf8ToAnsi(utf8), all);
    EXPECT_EQ(Cp1251ToUtf8("\xD2\xEE\xF7\xEA\xE8"), "Точки");
}

TEST(Utf8ToCp1251, NeverFails) {
    EXPECT_EQ(Utf8ToCp1251("Ок\x80!\xF0\x9F\x98\x80\xD0"), "\xCE\xEA?!??");
}

TEST(IsWellFormedUtf8, WhatTheDecoderAccepts) {
    struct Case { std::string_view text; bool wellFormed; } cases[] = {
        {"", true},
        {"plain", true},
        {"Окно \xF0\x9F\x98\x80", true},       // four-byte characters are well formed
        {"caf\xE9", false},                      // Latin-1
        {"\xC0\x80", false},                    // overlong
        {"\xED\xA0\x80", false},               // surrogate
        {"\xD0", false},                         // cut short
        {"\x80", false},                         // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(IsWellFormedUtf8(c.text), c.wellFormed) << c.text;
}

TEST(AnsiCase, LatinAndCyrillicLetters) {
    EXPECT_EQ(AnsiUpperCase(Utf8ToCp1251("aZ ёж ґ ў ї 1")), Utf8ToCp1251("AZ ЁЖ Ґ Ў Ї 1"));
    EXPECT_EQ(AnsiLowerCase(Utf8ToCp1251("AZ ЁЖ Ђ Џ")), Utf8ToCp1251("az ёж ђ џ"));
    EXPECT_TRUE(AnsiSameText(Utf8ToCp1251("ВерхЛево"), Utf8ToCp1251("верхлево")));
    EXPECT_FALSE(AnsiSameText("ab", "abc"));
    EXPECT_FALSE(AnsiSameText(Utf8ToCp1251("е"), Utf8ToCp1251("ё")));
    EXPECT_EQ(AnsiUpperChar('\xB5'), '\xB5');  // micro sign has no capital here
}

}  // namespace
}  // namespace tarnwick
