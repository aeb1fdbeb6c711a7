#pragma once
// Test windows on the X server of the tests, made over a connection of their own so that
// they see what the desktop layer sends them. Every window records its events.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace tarnwick::test {

class TestScreen {
public:
    TestScreen();  // fails the test when no X server can be opened
    ~TestScreen();
    TestScreen(const TestScreen&) = delete;
    TestScreen& operator=(const TestScreen&) = delete;

    Display* dpy() const { return dpy_; }
    Window root() const { return DefaultRootWindow(dpy_); }

    // A mapped window on top of its siblings, listening to buttons and motion. A child of the
    // root is override-redirect, so a window manager (if any) leaves it where it is.
    // Class and title are UTF-8; the title goes to _NET_WM_NAME, or to WM_NAME as Latin-1
    // STRING when asLegacyName is set. Empty ones are not set.
    Window Create(Window parent, int x, int y, int w, int h, const std::string& cls = {},
                  const std::string& title = {}, bool asLegacyName = false, bool map = true);
    // Marks a window as a window manager's client (ICCCM WM_STATE).
    void SetWmState(Window w);
    void Raise(Window w);
    void Destroy(Window w);

    // The next event of the type for the window, waiting up to timeoutMs.
    std::optional<XEvent> Next(Window w, int type, int timeoutMs = 2000);
    // Drops every event queued so far.
    void Drain();

    // A name no other test process uses: prefix, process id and a counter.
    static std::string Unique(const std::string& prefix);

private:
    Display* dpy_ = nullptr;
};

}  // namespace tarnwick::test
