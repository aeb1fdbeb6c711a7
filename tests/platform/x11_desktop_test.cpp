/*
 * Checks the X11 desktop layer against windows that a test screen creates on a live X server. It
 * covers real and synthetic clicks, coordinate mapping, hit-testing, window search by class and
 * title, and decoding of window text into Windows-1251. Each test names its windows through
 * TestScreen::Unique, so windows of other tests or processes on the same server do not match, and
 * reads the resulting events back with TestScreen::Next. Expected coordinates follow from the
 * geometry given to Create, where a child's position is relative to its parent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "text/cp1251.h"
#include "platform/x11/x11_desktop.h"
#include "x11_test_window.h"

namespace tarnwick {
namespace {

using test::TestScreen;

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(screen.dpy(), nullptr);
        desktop = OpenX11Desktop();
    }

    TestScreen screen;
    std::unique_ptr<X11Desktop> desktop;
};

TEST_F(X11DesktopTest, RealClickArrivesAtThePointFromTheDeviceAndLeavesThePointerThere) {
    Window w = screen.Create(screen.root(), 200, 150, 120, 80, TestScreen::Unique("real"));
    const TPoint p{260, 190};

    desktop->SetCursorPos(p);
    EXPECT_EQ(desktop->CursorPos(), p);
    desktop->LeftButton(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the bot's hold time
    desktop->LeftButton(false);

    auto press = screen.Next(w, ButtonPress);
    auto release = screen.Next(w, ButtonRelease);
    ASSERT_TRUE(press && release);
    EXPECT_FALSE(press->xbutton.send_event);
    EXPECT_FALSE(release->xbutton.send_event);
    EXPECT_EQ(press->xbutton.button, static_cast<unsigned>(Button1));
    // The window is at 200,150, so the pointer at 260,190 is 60,40 in it.
    EXPECT_EQ(press->xbutton.x, 60);
    EXPECT_EQ(press->xbutton.y, 40);
    EXPECT_EQ(release->xbutton.x, 60);
    EXPECT_EQ(release->xbutton.y, 40);
    // The release still carries the button in its state, since an X event's state describes the
    // moment before the event.
    EXPECT_TRUE(release->xbutton.state & Button1Mask);
    // Server timestamps: the release follows the press by the hold, not at once.
    long held = static_cast<long>(release->xbutton.time - press->xbutton.time);
    EXPECT_GE(held, 90);
    EXPECT_LT(held, 1000);

    EXPECT_EQ(desktop->CursorPos(), p);
    Window r, c;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    // Asked of the server directly rather than through the desktop layer, after the release.
    XQueryPointer(screen.dpy(), screen.root(), &r, &c, &rx, &ry, &wx, &wy, &mask);
    EXPECT_FALSE(mask & Button1Mask) << "the button must not stay held";
}

TEST_F(X11DesktopTest, HiddenClickReachesExactlyTheWindowAsSyntheticWithoutMovingThePointer) {
    Window top = screen.Create(screen.root(), 300, 250, 200, 120, TestScreen::Unique("hidden"));
    // The target sits at 10,20 in a top window at 300,250, so its origin on screen is 310,270.
    Window target = screen.Create(top, 10, 20, 50, 30);
    const TPoint home{5, 7};
    desktop->SetCursorPos(home);

    struct Case {
        TPoint screenPoint;
        TPoint client;
    };
    // Inside the target, and left of it: client coordinates go negative, as the game may see.
    for (const Case& c : {Case{{317, 279}, {7, 9}}, Case{{309, 271}, {-1, 1}}}) {
        SCOPED_TRACE(c.client.X);
        // 317,279 gives 7,9; 309,271 lies one pixel left of the target's edge and gives -1,1.
        TPoint client = desktop->ScreenToClient(target, c.screenPoint);
        EXPECT_EQ(client, c.client);
        // The events are posted to the target itself, so even a client point outside it still
        // reaches that window.
        desktop->PostLeftButton(target, client, c.screenPoint, true);
        desktop->PostLeftButton(target, client, c.screenPoint, false);

        auto press = screen.Next(target, ButtonPress);
        auto release = screen.Next(target, ButtonRelease);
        ASSERT_TRUE(press && release);
        for (const XEvent* ev : {&*press, &*release}) {
            EXPECT_TRUE(ev->xbutton.send_event);
            EXPECT_EQ(ev->xbutton.window, target);
            EXPECT_EQ(ev->xbutton.root, screen.root());
            EXPECT_EQ(ev->xbutton.button, static_cast<unsigned>(Button1));
            EXPECT_EQ(ev->xbutton.x, c.client.X);
            EXPECT_EQ(ev->xbutton.y, c.client.Y);
            EXPECT_EQ(ev->xbutton.x_root, c.screenPoint.X);
            EXPECT_EQ(ev->xbutton.y_root, c.screenPoint.Y);
        }
        // Press state 0 and release state Button1Mask match what a real click reports, the state
        // before each event.
        EXPECT_EQ(press->xbutton.state, 0u);
        EXPECT_EQ(release->xbutton.state, static_cast<unsigned>(Button1Mask));
    }
    EXPECT_FALSE(screen.Next(top, ButtonPress, 50)) << "sent without propagation to the parent";
    EXPECT_FALSE(screen.Next(target, MotionNotify, 0));
    EXPECT_EQ(desktop->CursorPos(), home);
}

TEST_F(X11DesktopTest, WindowsUnderAPointDeepestAndOneLevel) {
    Window w = screen.Create(screen.root(), 500, 400, 200, 150, TestScreen::Unique("point"));
    // c covers screen 520..619 by 430..489 and g 525..544 by 435..454, both inside w at 500..699
    // by 400..549.
    Window c = screen.Create(w, 20, 30, 100, 60);
    Window g = screen.Create(c, 5, 5, 20, 20);
    // Created unmapped, so it covers nothing at 650..669 by 500..519.
    Window hidden = screen.Create(w, 150, 100, 20, 20, {}, {}, false, /*map=*/false);
    (void)hidden;

    struct Case {
        TPoint screenPoint;
        Window deepest;
        Window childOfTop;  // the top window's immediate child there, 0 outside it
    };
    const Case cases[] = {
        {{530, 440}, g, c},    // in the grandchild
        {{600, 480}, c, c},    // in the child only
        {{510, 410}, w, w},    // in the top window, in none of its children
        {{655, 505}, w, w},    // over an unmapped child: nothing is shown there
        {{499, 410}, 0, 0},    // just left of the top window
        {{700, 410}, 0, 0},    // its width is outside it
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.screenPoint.X << "," << k.screenPoint.Y);
        WindowId deepest = desktop->WindowFromPoint(k.screenPoint);
        // Outside w the root or another window may lie under the point, so only w is ruled out
        // there.
        if (k.deepest)
            EXPECT_EQ(deepest, k.deepest);
        else
            EXPECT_NE(deepest, w);
        // The point goes into w's client coordinates first; inside w but in no child the answer is
        // w itself, and in g it is g's parent c.
        EXPECT_EQ(desktop->ChildWindowFromPoint(w, desktop->ScreenToClient(w, k.screenPoint)), k.childOfTop);
    }
}

// A tree of windows: two games with the same class one above the other, a game with children
// of the target class at two depths, one with a legacy title, one inside a manager's frame,
// an unmapped one and an iconic one.
TEST_F(X11DesktopTest, WindowSearchFollowsClassTitleCaseAndStackingRules) {
    const std::string cls = TestScreen::Unique("Game");
    const std::string target = TestScreen::Unique("Target");
    const std::string titleUtf8 = "Игра Ёлка " + cls;

    Window game = screen.Create(screen.root(), 10, 10, 300, 200, cls + "-main", titleUtf8);
    Window a = screen.Create(game, 0, 0, 100, 100, target);
    Window a1 = screen.Create(a, 0, 0, 10, 10, target + "-inner");
    Window b = screen.Create(game, 50, 50, 100, 100, cls + "-panel");  // above a
    Window b1 = screen.Create(b, 0, 0, 10, 10, target);

    // Its title goes into WM_NAME as STRING rather than _NET_WM_NAME.
    Window legacy = screen.Create(screen.root(), 20, 20, 50, 50, cls + "-legacy", "Plain Title " + cls, true);
    Window frame = screen.Create(screen.root(), 30, 30, 80, 80);
    // The client carries WM_STATE, which marks it as the managed window inside the bare frame.
    Window client = screen.Create(frame, 2, 20, 76, 58, cls + "-framed", "Framed");
    screen.SetWmState(client);
    Window unmapped = screen.Create(screen.root(), 40, 40, 20, 20, cls + "-unmapped", {}, false, false);
    (void)unmapped;
    // Unmapped like the window above but carrying WM_STATE; the cases expect the search to find it
    // while the plain unmapped one stays unfound.
    Window iconic = screen.Create(screen.root(), 40, 40, 20, 20, cls + "-iconic", {}, false, false);
    screen.SetWmState(iconic);

    // Create maps each window raised, so the later twin stands above the earlier one.
    Window lower = screen.Create(screen.root(), 60, 60, 20, 20, cls + "-twin", "first");
    Window upper = screen.Create(screen.root(), 60, 60, 20, 20, cls + "-twin", "second");

    // The desktop layer returns text in Windows-1251, so titles are compared in that encoding.
    const std::string cp = Utf8ToCp1251(titleUtf8);
    EXPECT_EQ(desktop->ClassName(game), cls + "-main");
    EXPECT_EQ(desktop->WindowText(game), cp);
    EXPECT_EQ(desktop->WindowText(legacy), "Plain Title " + cls);
    EXPECT_EQ(desktop->WindowText(a), "");

    struct Case {
        std::string cls, title;
        Window expected;
    };
    // An empty class or title matches any, and letters compare without case; a given class and
    // title must both match, so the main class with the legacy title finds nothing.
    const Case cases[] = {
        {cls + "-main", "", game},
        {AnsiUpperCase(cls + "-main"), "", game},
        {"", AnsiUpperCase(cp), game},  // Cyrillic letters, ё included, fold too
        {AnsiLowerCase(cls + "-main"), AnsiLowerCase(cp), game},
        {cls + "-main", "Игра", 0},
        {cls + "-main", "Plain Title " + cls, 0},
        {"", "plain title " + AnsiLowerCase(cls), legacy},
        {cls + "-framed", "", client},  // the client inside the frame, never the frame
        {cls + "-unmapped", "", 0},
        {cls + "-iconic", "", iconic},
        {cls + "-twin", "", upper},  // the topmost of two wins
        {cls + "-twin", "First", lower},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cls + " / " + k.title);
        EXPECT_EQ(desktop->FindWindow(k.cls, k.title), k.expected);
    }

    // Raising lower puts it above upper, and the search now returns it.
    screen.Raise(lower);
    EXPECT_EQ(desktop->FindWindow(cls + "-twin", ""), lower);

    // Depth first, topmost sibling first.
    EXPECT_EQ(desktop->ChildWindows(game), (std::vector<WindowId>{b, b1, a, a1}));
    // Raising a above b swaps the order of the two subtrees.
    screen.Raise(a);
    EXPECT_EQ(desktop->ChildWindows(game), (std::vector<WindowId>{a, a1, b, b1}));

    // Top-level windows, topmost first; ChildWindows of none lists them too.
    auto tops = desktop->TopLevelWindows();
    // Index of a window in tops, or tops.size() when it is absent.
    auto pos = [&](Window x) { return std::find(tops.begin(), tops.end(), x) - tops.begin(); };
    EXPECT_LT(pos(lower), pos(upper));
    EXPECT_LT(pos(upper), pos(iconic));
    // The frame was created after game and stands above it; its client is listed in its place.
    EXPECT_LT(pos(client), pos(game));
    EXPECT_EQ(std::find(tops.begin(), tops.end(), frame), tops.end());
    EXPECT_EQ(desktop->ChildWindows(0), tops);
    // With neither class nor title the search returns the topmost window.
    EXPECT_EQ(desktop->FindWindow("", ""), tops.front());
}

TEST_F(X11DesktopTest, CyrillicClassNamesAreReadAsWindows1251) {
    const std::string cls = "Окно-" + TestScreen::Unique("cls");
    Window w = screen.Create(screen.root(), 10, 10, 30, 30, cls);
    // The class hint holds UTF-8 bytes; ClassName gives them back converted, and the upper-cased
    // form still finds the window.
    EXPECT_EQ(desktop->ClassName(w), Utf8ToCp1251(cls));
    EXPECT_EQ(desktop->FindWindow(AnsiUpperCase(Utf8ToCp1251(cls)), ""), w);
}

// WM_NAME typed STRING should hold Latin-1, but many programs put UTF-8 there.
TEST_F(X11DesktopTest, LegacyTitlesAreReadAsLatin1OrAsTheUtf8TheyHold) {
    struct Case {
        std::string bytes, expected;
    };
    const Case cases[] = {
        {"Plain", "Plain"},
        {"\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0", Utf8ToCp1251("Игра")},  // UTF-8 bytes
        {"Caf\xE9 \xA9", Utf8ToCp1251("Café ©")},                         // Latin-1 bytes
    };
    for (const Case& k : cases) {
        // Each title is written raw into WM_NAME as STRING, and the window is destroyed after its
        // case so the next one starts alone.
        Window w = screen.Create(screen.root(), 10, 10, 30, 30, TestScreen::Unique("legacy"), k.bytes, true);
        EXPECT_EQ(desktop->WindowText(w), k.expected);
        screen.Destroy(w);
    }
}

TEST_F(X11DesktopTest, AVanishedWindowGivesEmptyResultsNotAnExit) {
    Window w = screen.Create(screen.root(), 10, 10, 30, 30, TestScreen::Unique("gone"), "gone");
    // Destroy syncs, so the window is gone on the server before the calls below.
    screen.Destroy(w);

    EXPECT_EQ(desktop->ClassName(w), "");
    EXPECT_EQ(desktop->WindowText(w), "");
    EXPECT_TRUE(desktop->ChildWindows(w).empty());
    EXPECT_EQ(desktop->ChildWindowFromPoint(w, {1, 1}), 0u);
    // A vanished window leaves the point unchanged, here 3,4.
    EXPECT_EQ(desktop->ScreenToClient(w, {3, 4}), (TPoint{3, 4}));
    // Posting to a vanished window and beeping must not end the process.
    desktop->PostLeftButton(w, {1, 1}, {11, 11}, true);
    desktop->PostLeftButton(w, {1, 1}, {11, 11}, false);
    desktop->Beep();
    // Still connected and answering.
    desktop->SetCursorPos({12, 13});
    EXPECT_EQ(desktop->CursorPos(), (TPoint{12, 13}));
}

TEST_F(X11DesktopTest, FlashGoesToTheOwnersCallback) {
    int flashes = 0;
    // FlashOwnWindow calls the callback registered here, once per call.
    desktop->SetFlashOwnWindow([&] { ++flashes; });
    desktop->FlashOwnWindow();
    EXPECT_EQ(flashes, 1);
}

}  // namespace
}  // namespace tarnwick
