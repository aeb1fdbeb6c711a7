/*
 * Tests TMainFrm's search for the target window and its hot keys against fake desktops.
 * WindowSearch sets up two top-level windows plus four children of window 1, and records every
 * window whose class is read. Search sets FTargetWnd to 99 first, so the result is only what
 * FindTargetWindow found, with 0 for nothing. HotKeys fakes a window under the cursor and its
 * child, and Press feeds FormKeyDown one key and returns the message boxes it showed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bot/main_frm.h"
#include "fakes.h"

namespace tarnwick::test {
namespace {

// A desktop of a few windows: 1 and 2 are top-level, 10.. lie inside 1.
class WindowSearch : public ::testing::Test {
protected:
    void SetUp() override {
        sys.Desktop.TopLevel = {1, 2};
        // Only window 1 has children; any other parent has none.
        sys.Desktop.Children = [this](WindowId parent) {
            return parent == 1 ? std::vector<WindowId>{10, 11, 12, 13} : std::vector<WindowId>{};
        };
        sys.Desktop.Classes = [this](WindowId w) {
            asked.push_back(w);
            auto it = classes.find(w);
            return it == classes.end() ? std::string() : it->second;
        };
        frm = std::make_unique<TMainFrm>(sys.Env());
    }

    // FoundWindow is what the fake FindWindow returns for the game window; 0 means none was found.
    WindowId Search(const std::string& targetClass, WindowId found) {
        sys.Desktop.FoundWindow = found;
        frm->FTargetWinClass = targetClass;
        frm->FTargetWnd = 99;  // the search always starts from none
        asked.clear();
        frm->FindTargetWindow();
        return frm->FTargetWnd;
    }

    FakeSystem sys;
    std::unique_ptr<TMainFrm> frm;
    std::map<WindowId, std::string> classes{
        {1, "Target"}, {2, "Target"}, {10, ""}, {11, "Other"}, {12, "Target"}, {13, "Target"}};
    std::vector<WindowId> asked;
};

// Window 1's own class is never read, and window 13 is never reached because 12 already matches.
TEST_F(WindowSearch, FirstWindowOfTheClassInsideTheGameWins) {
    EXPECT_EQ(Search("Target", 1), 12u);
    // The game window itself is never the target, and the search stops at the first match.
    EXPECT_EQ(asked, (std::vector<WindowId>{10, 11, 12}));
}

// Letter case counts, a prefix does not match, and an empty target matches nothing, not even
// window 10 with its empty class.
TEST_F(WindowSearch, TheTargetClassCountsLetterCaseAndMayNotBeEmpty) {
    EXPECT_EQ(Search("target", 1), 0u);
    EXPECT_EQ(Search("", 1), 0u);  // a class that cannot be read is passed over, not matched
    EXPECT_EQ(Search("Targe", 1), 0u);
}

// With no game window, the top-level windows are tried in order, 1 and then 2; window 1 now has
// another class, so window 2 is the match.
TEST_F(WindowSearch, WithoutAGameWindowTheTopLevelWindowsAreTried) {
    classes[1] = "Game";
    EXPECT_EQ(Search("Target", 0), 2u);
    EXPECT_EQ(asked, (std::vector<WindowId>{1, 2}));
    EXPECT_EQ(Search("Nothing", 0), 0u);
}

// FindWindow gets the class and name from the settings as "class|name"; empty settings are passed
// as empty texts, not skipped.
TEST_F(WindowSearch, GameWindowIsAskedForByTheSettingsNames) {
    frm->FMainWinClass = "GameClass";
    frm->FMainWinName = Ansi("Игра");
    Search("Target", 1);
    frm->FMainWinClass.clear();
    frm->FMainWinName.clear();
    Search("Target", 1);
    EXPECT_EQ(sys.Desktop.Calls, (std::vector<std::string>{"FindWindow GameClass|" + Ansi("Игра"), "FindWindow |"}));
}

// A class read is cut to 254 characters, so the 300-character class compares as 254 'A's. It
// matches a 254-character target but never its own full 300-character text.
TEST_F(WindowSearch, ClassNamesAreCutAt254Characters) {
    const std::string longClass(300, 'A');
    classes[12] = longClass;
    EXPECT_EQ(Search(std::string(254, 'A'), 1), 12u);
    EXPECT_EQ(Search(longClass, 1), 0u) << "a class longer than the buffer never matches whole";
}

// The desktop under the cursor: window 5 with its child 6 at the cursor.
class HotKeys : public ::testing::Test {
protected:
    // Records each child lookup so a test can check which parent and client point were asked for.
    struct Desktop : FakeDesktop {
        std::vector<std::pair<WindowId, TPoint>> childQueries;
        WindowId ChildWindowFromPoint(WindowId parent, TPoint client) override {
            childQueries.emplace_back(parent, client);
            return FakeDesktop::ChildWindowFromPoint(parent, client);
        }
    };

    void SetUp() override {
        TEnvironment env = sys.Env();
        env.Desktop = &desktop;
        frm = std::make_unique<TMainFrm>(env);
        // The cursor at (492,226) less the client offset (400,200) gives client point (92,26).
        desktop.Cursor = {492, 226};
        desktop.UnderPoint = 5;
        desktop.ChildUnderPoint = 6;
        desktop.ClientOffset = {400, 200};
        desktop.Classes = [this](WindowId w) { return classes[w]; };
        desktop.Texts = [this](WindowId w) { return titles[w]; };
    }

    // A copy of the key goes in so the test can check that the handler leaves it unchanged.
    std::vector<std::string> Press(uint16_t key, TShiftState shift) {
        sys.Dialogs.Messages.clear();
        uint16_t k = key;
        frm->FormKeyDown(frm.get(), k, shift);
        EXPECT_EQ(k, key) << "the key goes on to the focused control";
        return sys.Dialogs.Messages;
    }

    FakeSystem sys;
    Desktop desktop;
    std::unique_ptr<TMainFrm> frm;
    std::map<WindowId, std::string> classes{{5, "GameView"}, {6, "GameCanvas"}};
    std::map<WindowId, std::string> titles{{5, Ansi("Игра Ёж")}, {6, "Canvas"}};
};

// 0x51 is the ASCII code of "Q".
constexpr uint16_t Q = 0x51;

// Ctrl alone shows the screen cursor as given, and negative coordinates keep their sign.
TEST_F(HotKeys, CtrlQShowsTheCursorPosition) {
    EXPECT_EQ(Press(Q, ssCtrl), (std::vector<std::string>{"X=492 Y=226"}));
    desktop.Cursor = {-1280, -3};  // a screen left of and above the primary one
    EXPECT_EQ(Press(Q, ssCtrl), (std::vector<std::string>{"X=-1280 Y=-3"}));
}

// Only exactly Ctrl or exactly Ctrl+Alt with Q acts. Lowercase 'q' (0x71) is a different key and
// does nothing.
TEST_F(HotKeys, OtherModifiersOrKeysDoNothing) {
    const std::pair<uint16_t, TShiftState> quiet[] = {
        {Q, 0},      {Q, ssShift},          {Q, ssAlt},   {Q, ssCtrl | ssShift}, {Q, ssCtrl | ssAlt | ssShift},
        {Q, ssAlt | ssShift}, {0x57, ssCtrl}, {0x57, ssCtrl | ssAlt}, {'q', ssCtrl}};
    for (auto [key, shift] : quiet) {
        SCOPED_TRACE(::testing::Message() << key << " " << shift);
        EXPECT_TRUE(Press(key, shift).empty());
    }
}

// The box gives the class and title of the window under the cursor, then of its child, with two
// spaces after each "Class :".
TEST_F(HotKeys, CtrlAltQDescribesTheWindowUnderTheCursorAndItsChild) {
    EXPECT_EQ(Press(Q, ssCtrl | ssAlt),
              (std::vector<std::string>{"MainWinClass :  GameView\r\nMainWinName : " + Ansi("Игра Ёж") +
                                        "\r\nTargetWinClass :  GameCanvas\r\nTargetWinName : Canvas"}));
    // The child is asked for at the window's own coordinates of the cursor.
    ASSERT_EQ(desktop.childQueries.size(), 1u);
    EXPECT_EQ(desktop.childQueries[0].first, 5u);
    EXPECT_EQ(desktop.childQueries[0].second, (TPoint{92, 26}));
}

// No window under the cursor gives one box with empty text. No child gives only the first two
// lines. An empty class or title reads "not found", and class and title texts are cut to 255
// characters.
TEST_F(HotKeys, CtrlAltQNamesWhatCannotBeRead) {
    struct Case {
        WindowId under, child;
        std::string cls5, title5, cls6, title6;
        std::string expected;
    };
    const std::string l255(255, 'L');
    const std::string l300(300, 'L');
    const Case cases[] = {
        {0, 6, "a", "b", "c", "d", ""},  // nothing under the cursor: an empty box
        {5, 0, "GameView", "", "c", "d", "MainWinClass :  GameView\r\nMainWinName : not found"},
        {5, 6, "", "T", "", "", "MainWinClass :  not found\r\nMainWinName : T\r\nTargetWinClass :  not found\r\nTargetWinName : not found"},
        {5, 0, l300, l300, "", "", "MainWinClass :  " + l255 + "\r\nMainWinName : " + l255},
    };
    for (const Case& k : cases) {
        desktop.UnderPoint = k.under;
        desktop.ChildUnderPoint = k.child;
        classes = {{5, k.cls5}, {6, k.cls6}};
        titles = {{5, k.title5}, {6, k.title6}};
        EXPECT_EQ(Press(Q, ssCtrl | ssAlt), (std::vector<std::string>{k.expected}));
    }
}

}  // namespace
}  // namespace tarnwick::test
