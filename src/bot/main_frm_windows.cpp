// The game window search and the window-information keys.

#include <string>

#include "bot/main_frm.h"

namespace tarnwick {

namespace {

constexpr uint16_t VK_Q = 0x51;

// A name read into a buffer of that many characters keeps at most one less.
std::string Cut(std::string text, size_t bufferSize) {
    if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
    return text;
}

}  // namespace

void TMainFrm::FindTargetWindow() {
    // An empty criterion matches any window.
    WindowId top = Env.Desktop->FindWindow(FMainWinClass, FMainWinName);
    FTargetWnd = 0;
    // With no game window found, the top-level windows themselves are tried.
    const std::vector<WindowId> windows = top ? Env.Desktop->ChildWindows(top) : Env.Desktop->TopLevelWindows();
    for (WindowId w : windows)
        if (!FindTargetChildProc(w, reinterpret_cast<intptr_t>(this))) break;
}

int FindTargetChildProc(WindowId Wnd, intptr_t) {
    const std::string cls = Cut(MainFrm->Env.Desktop->ClassName(Wnd), 255);
    if (cls.empty()) return 1;
    if (cls != MainFrm->FTargetWinClass) return 1;
    MainFrm->FTargetWnd = Wnd;
    return 0;
}

void TMainFrm::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
    if (Key != VK_Q) return;
    IDesktop& desktop = *Env.Desktop;

    if (Shift == ssCtrl) {
        const TPoint p = desktop.CursorPos();
        Env.Dialogs->ShowMessage("X=" + std::to_string(p.X) + " Y=" + std::to_string(p.Y));
        return;
    }
    if (Shift != (ssCtrl | ssAlt)) return;

    const TPoint p = desktop.CursorPos();
    std::string text;
    const WindowId w = desktop.WindowFromPoint(p);
    if (w) {
        const auto describe = [&](WindowId wnd, const std::string& classLabel, const std::string& nameLabel) {
            const std::string cls = Cut(desktop.ClassName(wnd), 256);
            const std::string title = Cut(desktop.WindowText(wnd), 256);
            return classLabel + (cls.empty() ? "not found" : cls) + "\r\n" + nameLabel +
                   (title.empty() ? "not found" : title);
        };
        text = describe(w, "MainWinClass :  ", "MainWinName : ");
        const WindowId c = desktop.ChildWindowFromPoint(w, desktop.ScreenToClient(w, p));
        if (c) text += "\r\n" + describe(c, "TargetWinClass :  ", "TargetWinName : ");
    }
    Env.Dialogs->ShowMessage(text);
}

}  // namespace tarnwick
