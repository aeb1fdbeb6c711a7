// The integer test of priority texts and the map geometry.

#include <gtest/gtest.h>

#include "bot/map_geometry.h"
#include "bot/try_str_to_int.h"

namespace tarnwick {
namespace {

// Every accepted text must return true and overwrite the value, which starts at 12345, a number no
// case expects. The table covers a leading sign or leading blanks, leading zeros, both int32
// limits, and hex written with "$", "x", "X" or "0x" in either letter case. Hex of up to 32 bits
// wraps into the signed range, so "$FFFFFFFF" gives -1 and "$80000000" gives the minimum, while
// extra leading zeros such as "$000000001" are still accepted.
TEST(TryStrToInt, AcceptsWhatTheFormLibraryAccepts) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},           {"7", 7},         {"-7", -7},
        {"+12", 12},        {"  3", 3},       {"007", 7},
        {"-07", -7},        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},      {"$1F", 31},
        {"$ff", 255},       {"x10", 16},      {"X10", 16},
        {"0x10", 16},       {"0X1a", 26},     {"-$10", -16},
        {"$FFFFFFFF", -1},  {"$80000000", -2147483647 - 1},
        {"$000000001", 1},  {" -0", 0},
    };
    for (const auto& c : cases) {
        int32_t value = 12345;
        EXPECT_TRUE(TryStrToInt(c.text, value)) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// The refused texts include empty or all-blank texts and any trailing blank, tab or newline. So
// are a lone sign or prefix, doubled signs and prefixes, decimal values past either int32 limit,
// hex past 32 bits ("$100000000"), a bad hex digit, and decimal points, commas or exponents.
TEST(TryStrToInt, RefusesEverythingElse) {
    const char* cases[] = {
        "",        " ",          "   ",       "3 ",        "1a",       "abc",
        "-",       "+",          "- 5",       "--5",       "$",        "0x",
        "x",       "2147483648", "-2147483649", "99999999999", "$100000000", "$FG",
        "\t3",     "1.5",        "1,5",       "1e3",       "00x10",    "3\n",
    };
    for (const char* text : cases) {
        int32_t value = 12345;
        EXPECT_FALSE(TryStrToInt(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 12345) << "a refused text leaves the value alone";
    }
}

// Only values above 750 lose 750, and only once: 751 gives 1 and 1600 gives 850, though 850 is
// still above 750. 750 itself, 0 and negatives come back unchanged.
TEST(MapGeometry, PageLocalSubtractsOnePageOnce) {
    struct Case {
        int in, out;
    } cases[] = {{750, 750}, {751, 1}, {1500, 750}, {1600, 850}, {-20, -20}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(PageLocal(c.in), c.out) << c.in;
}

// Only coordinates above 750 count: x alone past 750 gives page 1, both past give 2, y alone past
// gives 3, and anything else, negatives included, gives 0.
TEST(MapGeometry, PageOfAPointFollowsTheCompass) {
    EXPECT_EQ(MapPage(750, 750), 0);
    EXPECT_EQ(MapPage(751, 750), 1);
    EXPECT_EQ(MapPage(1600, 1600), 2);
    EXPECT_EQ(MapPage(750, 751), 3);
    EXPECT_EQ(MapPage(-5, -5), 0);
}

// The screen point is the page-local point plus the top-left: (100,50) becomes (360,245), and
// (1050,50) first becomes local (300,50) and then (560,245). Screen (560,290) is still in the dead
// zone, but one pixel more in x (561) or in y (291) leaves it.
TEST(MapGeometry, ReachabilityWithTheDefaultTopLeft) {
    const TPoint topLeft{260, 195};
    struct Case {
        int x, y;
        TPoint screen;
        bool reachable;
    } cases[] = {
        {100, 50, {360, 245}, false},  {300, 95, {560, 290}, false}, {301, 95, {561, 290}, true},
        {300, 96, {560, 291}, true},   {1050, 50, {560, 245}, false}, {100, 800, {360, 245}, false},
    };
    for (const auto& c : cases) {
        TPoint p = MapPointOnScreen(topLeft, c.x, c.y);
        EXPECT_EQ(p, c.screen) << c.x << ',' << c.y;
        EXPECT_EQ(OutsideDeadZone(p), c.reachable) << c.x << ',' << c.y;
    }
}

// The dead zone is tested on screen points, so with the top-left at x 600, map point (100,50)
// lands at (700,245), outside it.
TEST(MapGeometry, DeadZoneStaysWhenTheTopLeftMoves) {
    // A resource that was hidden by the dead zone becomes reachable when the page moves away...
    EXPECT_TRUE(OutsideDeadZone(MapPointOnScreen({600, 195}, 100, 50)));
    // ...and a missing "ВерхЛево" (-1, -1) puts every resource one pixel up and left of its page-local point.
    EXPECT_EQ(MapPointOnScreen({-1, -1}, 900, 20), (TPoint{149, 19}));
    // A point far above and left of the screen counts as inside the dead zone, not as reachable.
    EXPECT_FALSE(OutsideDeadZone({-1000, -1000}));
}

}  // namespace
}  // namespace tarnwick
