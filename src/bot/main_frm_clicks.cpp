// Clicks in the game and where on the screen a resource of the map lies.

#include "bot/main_frm.h"
#include "bot/map_geometry.h"
#include "bot/texts.h"

namespace tarnwick {

// In normal mode the real cursor moves and presses, pausing 100 ms after press and after release.
// In hidden mode the press and release are posted to FTargetWnd at the point in its client
// coordinates, so the cursor stays where it is.
void TMainFrm::ClickAt(int X, int Y) {
    IDesktop& desktop = *Env.Desktop;
    IClock& clock = *Env.Clock;
    const TPoint screen{X, Y};

    if (!FHideClickMode) {
        desktop.SetCursorPos(screen);
        desktop.LeftButton(true);
        clock.Sleep(100);
        desktop.LeftButton(false);
        clock.Sleep(100);
        return;
    }

    // A FTargetWnd of 0 means no game window was found, so the bot beeps, waits 2 s, flashes its
    // own window, stops and shows a message.
    if (FTargetWnd != 0) {
        const TPoint client = desktop.ScreenToClient(FTargetWnd, screen);
        desktop.PostLeftButton(FTargetWnd, client, screen, true);
        desktop.PostLeftButton(FTargetWnd, client, screen, false);
        clock.Sleep(50);
        return;
    }

    // Hidden mode with no window to click into: the bot cannot go on.
    desktop.Beep();
    clock.Sleep(2000);
    desktop.FlashOwnWindow();
    StopBot();
    Env.Dialogs->ShowMessage(
        Ansi("Не удалось обнаружить окно игры. Проверьте настройки или установите HideClickMode=0."));
}

TPoint TMainFrm::MapToScreen(int X, int Y) {
    // Map coordinates are placed relative to the grid's top-left point.
    return MapPointOnScreen(GetPoint(Ansi("ВерхЛево")), X, Y);
}

bool TMainFrm::IsReachable(int X, int Y) { return OutsideDeadZone(MapToScreen(X, Y)); }

void TMainFrm::SwitchPage(int Page) {
    WriteLog(Ansi("Переключаем страницу"));
    static const char* const kPagePoints[] = {"Север", "Восток", "Юг", "Запад"};
    // Pages 0 to 3 each pick one of four grid points. Any other page clicks nothing, though the
    // log line is still written.
    if (Page < 0 || Page > 3) return;
    const TPoint p = GetPoint(Ansi(kPagePoints[Page]));
    ClickAt(p.X, p.Y);
}

void TMainFrm::ClickResource(int X, int Y, const std::function<void()>& BeforeGatherButton) {
    ClickAt(X, Y);
    WriteLog(Ansi("Кликнули на ресурс"));
    if (BeforeGatherButton) BeforeGatherButton();
    static const char* const kGatherButtons[] = {"СборТрава", "СборКамень", "СборРыба"};
    const int prof = cbProf.ItemIndex();
    // A profession index from 0 to 2 picks the gather button's point. With none chosen (-1) or any
    // other index, only the resource is clicked.
    if (prof >= 0 && prof <= 2) {
        const TPoint p = GetPoint(Ansi(kGatherButtons[prof]));
        ClickAt(p.X, p.Y);
    }
    WriteLog(Ansi("Кликнули на кнопку добычи"));
}

void TMainFrm::ClickOkButton() {
    const TPoint p = GetPoint(Ansi("КнопкаОк"));
    ClickAt(p.X, p.Y);
}

}  // namespace tarnwick
