#include "text/str_utils.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarnwick {
namespace {

TEST(StripChars, Modes) {
    struct Case { char mode; const char* set; const char* text; const char* want; };
    const Case cases[] = {
        {'A', " ", "  1 2  3 ", "123"},
        {'a', " ,", "a, b ,c", "abc"},
        {'L', " ", "  ab  ", "ab  "},
        {'R', " ", "  ab  ", "  ab"},
        {'B', " ", "  a   b  c  ", "a b c"},
        {'B', " ,", "a , b", "a b"},
        {'B', " ,", "a ,b", "a,b"},
        {'B', "-_", "__a-_-b__", "a-b"},
        {'B', " ", "   ", ""},
        {'B', "ab", "abba", ""},
        {'b', " ", " x ", "x"},
        {'X', " ", " ab ", " ab "},
        {'l', " ", " ab", "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripChars(c.mode, c.set, c.text), c.want) << c.mode << " [" << c.set << "] '" << c.text << "'";
}

TEST(StripChars, EmptySetOrTextInEveryMode) {
    for (char mode : {'A', 'L', 'R', 'B', 'X'}) {
        EXPECT_EQ(StripChars(mode, "", " a  b "), " a  b ") << mode;
        EXPECT_EQ(StripChars(mode, " ", ""), "") << mode;
    }
}

TEST(StrToIntLoose, IgnoresBlanksStopsAtTheFirstOtherCharacterAndNeverFails) {
    struct Case { std::string text; int32_t want; };
    const Case cases[] = {
        {"", 0}, {" 1 2 ", 12}, {"1 000", 1000}, {" -4 2 ", -42}, {"+5", 5}, {"-5", -5},
        {"007", 7}, {"-0", 0}, {"12abc", 12}, {"1.5", 1}, {"1,5", 1}, {"abc", 0}, {"0x1F", 0},
        {"$10", 0}, {"\t5", 0}, {"5\t7", 5}, {"12-5", 12}, {"-12-5", 12}, {"5-", 5}, {"-", 0},
        {"+", 0}, {"--5", 0}, {"+-5", 0}, {"+ 7", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", INT32_MIN},
        {"2147483649", -2147483647}, {"-2147483649", 2147483647},
        // Ten digits above 2147483649: the tenth is never read, and the sign is then dropped.
        {"9999999999", 999999999}, {"-9999999999", 999999999}, {"2147483650", 214748365},
        // Eleven digits whose first ten fit: those ten, without the sign.
        {"21474836491", -2147483647}, {"-12345678901", 1234567890},
        {std::string("5\0" "7", 3), 5}, {"\xA0" "5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntLoose(c.text), c.want) << "'" << c.text << "'";
}

TEST(Words, PositionsAndWords) {
    const TCharSet bar("|");
    struct Case { const char* text; int n; int pos; const char* word; };
    const Case cases[] = {
        {"-7|60", 1, 1, "-7"}, {"-7|60", 2, 4, "60"}, {"-7|60", 3, 0, ""},
        {"|60", 1, 2, "60"}, {"|60", 2, 0, ""},
        {"a||b", 2, 4, "b"}, {"a||b", 3, 0, ""},
        {"a|b|", 2, 3, "b"}, {"a|b|", 3, 0, ""},
        {"abc", 1, 1, "abc"}, {"abc", 2, 0, ""},
        {"|||", 1, 0, ""}, {"", 1, 0, ""},
        {"a|b", 0, 0, ""}, {"a|b", -1, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WordStartPos(c.n, c.text, bar), c.pos) << c.text << " #" << c.n;
        EXPECT_EQ(GetNthWord(c.n, c.text, bar), c.word) << c.text << " #" << c.n;
    }
    EXPECT_EQ(GetNthWord(2, "a, b;c", TCharSet(" ,;")), "b");
}

TEST(CutToken, SplitsAtTheFirstSeparatorOrTakesTheWholeText) {
    struct Case { std::string text, sep, token, rest; };
    const Case cases[] = {
        {"a|b|c", "|", "a", "b|c"}, {"abc", "|", "abc", ""}, {"|abc", "|", "", "abc"},
        {"abc|", "|", "abc", ""}, {"", "|", "", ""}, {"abc", "", "abc", ""},
        {"a::b", "::", "a", "b"}, {"H1\r\nH2\r\n\r\nBODY", "\r\n\r\n", "H1\r\nH2", "BODY"},
        {"Ab", "a", "Ab", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text, token = "old";
        CutToken(text, c.sep, token);
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(ParseInt32, EachSyntaxAdmitsItsOwnForms) {
    const TIntegerSyntax strict{};                                   // settings values
    const TIntegerSyntax blanksAndX{.LeadingBlanks = true, .LoneX = true};
    const TIntegerSyntax hexOnly{.Sign = false, .Decimal = false};   // chunk sizes
    struct Case { const TIntegerSyntax* syntax; std::string_view text; bool ok; int32_t value; } cases[] = {
        {&strict, "42", true, 42},          {&strict, "-2147483648", true, INT32_MIN},
        {&strict, "2147483648", false, 0},  {&strict, "$FFFFFFFF", true, -1},
        {&strict, "-0x10", true, -16},      {&strict, "x10", false, 0},
        {&strict, " 1", false, 0},          {&strict, "0x", false, 0},
        {&strict, "$100000000", false, 0},  {&strict, "1 ", false, 0},
        {&blanksAndX, "  x1F", true, 31},   {&blanksAndX, "  -7", true, -7},
        {&hexOnly, "1f", true, 31},         {&hexOnly, "FFFFFFFF", true, -1},
        {&hexOnly, "0x1f", false, 0},       {&hexOnly, "-1", false, 0},
        {&hexOnly, "", false, 0},           {&hexOnly, "100000000", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 12345;
        EXPECT_EQ(ParseInt32(c.text, *c.syntax, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace tarnwick
