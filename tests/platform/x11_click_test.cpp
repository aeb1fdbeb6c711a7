/*
 * Drives the main form's ClickAt through the real X11 desktop layer and system clock, on windows
 * of a test screen. SetUp swaps these into the fake system's environment before the form is built.
 * A real click is judged by device events at the window and by the pointer being left at the
 * point. A hidden click is judged by synthetic events at the window FindTargetWindow picked, with
 * the pointer left where it was.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "bot/main_frm.h"
#include "fakes.h"
#include "platform/linux/clock.h"
#include "platform/x11/x11_desktop.h"
#include "x11_test_window.h"

namespace tarnwick::test {
namespace {

// The bot's clicks with their real pauses, over the real desktop layer.
class X11Clicks : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test reaches the
        // desktop without a display.
        ASSERT_NE(screen.dpy(), nullptr);
        desktop = OpenX11Desktop();
        TEnvironment env = sys.Env();
        env.Desktop = desktop.get();
        env.Clock = &clock;
        frm = std::make_unique<TMainFrm>(env);
    }

    TestScreen screen;
    FakeSystem sys;
    TSystemClock clock;
    std::unique_ptr<X11Desktop> desktop;
    // Members are destroyed in reverse order, so the form, built from an environment pointing at
    // desktop and clock, goes before them.
    std::unique_ptr<TMainFrm> frm;
};

TEST_F(X11Clicks, RealClickHoldsTheButtonAndLeavesThePointerAtThePoint) {
    Window w = screen.Create(screen.root(), 200, 150, 120, 80, TestScreen::Unique("real"));
    frm->FHideClickMode = false;

    const auto start = std::chrono::steady_clock::now();
    frm->ClickAt(290, 220);
    const auto took = std::chrono::steady_clock::now() - start;

    auto press = screen.Next(w, ButtonPress);
    auto release = screen.Next(w, ButtonRelease);
    ASSERT_TRUE(press && release);
    EXPECT_FALSE(press->xbutton.send_event);
    EXPECT_FALSE(release->xbutton.send_event);
    // Event coordinates are window-relative: 290 - 200 = 90 and 220 - 150 = 70.
    EXPECT_EQ(press->xbutton.x, 90);
    EXPECT_EQ(press->xbutton.y, 70);
    // The hold is read from server timestamps, so it shows how long the button was really down.
    const long held = static_cast<long>(release->xbutton.time - press->xbutton.time);
    EXPECT_GE(held, 90);
    EXPECT_LT(held, 1000);
    // The pause after the release belongs to the click too.
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_EQ(desktop->CursorPos(), (TPoint{290, 220}));
}

TEST_F(X11Clicks, HiddenClickGoesToTheWindowFoundInsideTheGame) {
    const std::string game = TestScreen::Unique("Game");
    Window top = screen.Create(screen.root(), 300, 250, 200, 120, game, "Game " + game);
    // The canvas lies at 10,20 inside a top window at 300,250, so at screen 310,270; the click at
    // 400,300 lands at 90,30 in it.
    Window canvas = screen.Create(top, 10, 20, 150, 90, game + "-canvas");
    desktop->SetCursorPos({3, 4});

    frm->FHideClickMode = true;
    frm->FMainWinClass = game;
    frm->FTargetWinClass = game + "-canvas";
    frm->FindTargetWindow();
    // The hidden click is expected at the canvas, so the test stops here if the search picked any
    // other window.
    ASSERT_EQ(frm->FTargetWnd, canvas);
    frm->ClickAt(400, 300);

    auto press = screen.Next(canvas, ButtonPress);
    auto release = screen.Next(canvas, ButtonRelease);
    ASSERT_TRUE(press && release);
    for (const XEvent* ev : {&*press, &*release}) {
        EXPECT_TRUE(ev->xbutton.send_event);
        EXPECT_EQ(ev->xbutton.button, static_cast<unsigned>(Button1));
        EXPECT_EQ(ev->xbutton.x, 90);
        EXPECT_EQ(ev->xbutton.y, 30);
        EXPECT_EQ(ev->xbutton.x_root, 400);
        EXPECT_EQ(ev->xbutton.y_root, 300);
    }
    EXPECT_EQ(release->xbutton.state, static_cast<unsigned>(Button1Mask));
    // The pointer put at 3,4 before the click stays there: the hidden click does not move it.
    EXPECT_EQ(desktop->CursorPos(), (TPoint{3, 4}));
}

}  // namespace
}  // namespace tarnwick::test
