#include <gtest/gtest.h>

#include "bot/main_frm.h"
#include "fakes.h"
#include "platform/x11/x11_desktop.h"
#include "x11_test_window.h"

namespace tarnwick::test {
namespace {

// The main window's search and hot keys over the real desktop layer.
class X11WindowSearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(screen.dpy(), nullptr);
        desktop = OpenX11Desktop();
        TEnvironment env = sys.Env();
        env.Desktop = desktop.get();
        frm = std::make_unique<TMainFrm>(env);
    }

    WindowId Search(const std::string& mainClass, const std::string& mainName, const std::string& target) {
        frm->FMainWinClass = mainClass;
        frm->FMainWinName = mainName;
        frm->FTargetWinClass = target;
        frm->FindTargetWindow();
        return frm->FTargetWnd;
    }

    TestScreen screen;
    FakeSystem sys;
    std::unique_ptr<X11Desktop> desktop;
    std::unique_ptr<TMainFrm> frm;
};

TEST_F(X11WindowSearch, FindsTheFirstTargetInsideTheGameDepthFirstTopmostFirst) {
    const std::string game = TestScreen::Unique("Игра");
    const std::string target = TestScreen::Unique("Canvas");
    const std::string title = "Окно " + game;
    Window top = screen.Create(screen.root(), 100, 100, 300, 200, game, title);
    Window lower = screen.Create(top, 0, 0, 100, 100, "Panel");
    Window deepInLower = screen.Create(lower, 0, 0, 10, 10, target);
    (void)deepInLower;
    Window upper = screen.Create(top, 50, 50, 100, 100, "Panel");
    Window inUpper = screen.Create(upper, 0, 0, 10, 10, target);
    Window second = screen.Create(upper, 20, 20, 10, 10, target);  // above inUpper
    // Another top-level window of the target class: only the fallback may take it.
    Window loose = screen.Create(screen.root(), 0, 0, 10, 10, target + "-loose");

    const std::string gameCp = Utf8ToCp1251(game);
    const std::string titleCp = Utf8ToCp1251(title);
    EXPECT_EQ(Search(AnsiUpperCase(gameCp), AnsiLowerCase(titleCp), target), second);
    EXPECT_EQ(Search("", titleCp, target), second);
    screen.Raise(inUpper);
    EXPECT_EQ(Search(gameCp, "", target), inUpper);
    screen.Raise(lower);
    EXPECT_EQ(Search(gameCp, "", target), deepInLower);
    // The target class counts letter case.
    EXPECT_EQ(Search(gameCp, "", AnsiUpperCase(target)), 0u);
    // No game window matches: the top-level windows themselves are tried.
    EXPECT_EQ(Search(gameCp + "-absent", "", target + "-loose"), loose);
    EXPECT_EQ(Search(gameCp + "-absent", "", target), 0u);
}

TEST_F(X11WindowSearch, CtrlAltQDescribesTheWindowsUnderThePointer) {
    const std::string game = TestScreen::Unique("Game");
    Window top = screen.Create(screen.root(), 200, 200, 300, 200, game, "Ёж " + game);
    screen.Create(top, 10, 10, 100, 100, game + "-canvas");
    desktop->SetCursorPos({220, 220});

    uint16_t key = 0x51;
    frm->FormKeyDown(frm.get(), key, ssCtrl | ssAlt);
    frm->FormKeyDown(frm.get(), key, ssCtrl);
    EXPECT_EQ(sys.Dialogs.Messages,
              (std::vector<std::string>{"MainWinClass :  " + game + "-canvas\r\nMainWinName : not found" +
                                            "\r\nTargetWinClass :  " + game + "-canvas\r\nTargetWinName : not found",
                                        "X=220 Y=220"}));
    desktop->SetCursorPos({205, 205});
    sys.Dialogs.Messages.clear();
    frm->FormKeyDown(frm.get(), key, ssCtrl | ssAlt);
    EXPECT_EQ(sys.Dialogs.Messages,
              (std::vector<std::string>{"MainWinClass :  " + game + "\r\nMainWinName : " + Utf8ToCp1251("Ёж ") + game +
                                        "\r\nTargetWinClass :  " + game + "\r\nTargetWinName : " +
                                        Utf8ToCp1251("Ёж ") + game}));
}

}  // namespace
}  // namespace tarnwick::test
