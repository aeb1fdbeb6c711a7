/*
 * Implements TestScreen, the tests' own Xlib connection, which creates, raises and destroys
 * windows, marks them with WM_STATE and reads back the events they receive. Each call that changes
 * the server ends with XSync, so the change is applied before the desktop layer under test looks.
 * Create selects button, motion and structure events on every window, and Next picks those events
 * out of this connection's queue.
 */
#include <gtest/gtest.h>  // before Xlib, whose macros clash with its names
#include <unistd.h>

#include "x11_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace tarnwick::test {

TestScreen::TestScreen() {
    dpy_ = XOpenDisplay(nullptr);
    // Non-fatal, so dpy() is left null and the fixtures' assertions on it stop each test.
    if (!dpy_) ADD_FAILURE() << "no X server: run the tests through scripts/test.sh, which starts Xvfb";
}

TestScreen::~TestScreen() {
    if (dpy_) XCloseDisplay(dpy_);
}

Window TestScreen::Create(Window parent, int x, int y, int w, int h, const std::string& cls,
                          const std::string& title, bool asLegacyName, bool map) {
    XSetWindowAttributes a{};
    // Top-level test windows are override-redirect, so a window manager neither reparents nor
    // moves them and the given geometry holds.
    a.override_redirect = parent == root();
    a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
    Window win = XCreateWindow(dpy_, parent, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    if (!cls.empty()) {
        std::string name = "tarnwick-test";
        // XClassHint takes non-const strings; the instance name is fixed and cls becomes the
        // class.
        XClassHint hint{name.data(), const_cast<char*>(cls.c_str())};
        XSetClassHint(dpy_, win, &hint);
    }
    if (!title.empty()) {
        if (asLegacyName) {
            XChangeProperty(dpy_, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        } else {
            XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_NAME", False),
                            XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        }
    }
    if (map) {
        // Mapped raised, so a window created later lies above its earlier siblings.
        XMapRaised(dpy_, win);
        // Mapped means viewable only when every ancestor is mapped too; wait for the server.
        XSync(dpy_, False);
        // Waits up to 400 times 5 ms, two seconds; IsUnviewable also ends the wait.
        for (int i = 0; i < 400; ++i) {
            XWindowAttributes wa;
            if (XGetWindowAttributes(dpy_, win, &wa) && (wa.map_state != IsUnmapped)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Also flushes the creation and properties of a window left unmapped.
    XSync(dpy_, False);
    return win;
}

void TestScreen::SetWmState(Window w) {
    Atom wmState = XInternAtom(dpy_, "WM_STATE", False);
    // NormalState with no icon window, written as two 32-bit items.
    long data[2] = {NormalState, None};
    XChangeProperty(dpy_, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
    XSync(dpy_, False);
}

void TestScreen::Raise(Window w) {
    XRaiseWindow(dpy_, w);
    XSync(dpy_, False);
}

void TestScreen::Destroy(Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
}

std::optional<XEvent> TestScreen::Next(Window w, int type, int timeoutMs) {
    // Polls every 2 ms until the deadline; a zero timeout still checks once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    XEvent ev;
    for (;;) {
        XSync(dpy_, False);
        // Removes only the first queued event of that type for w, leaving the others for later
        // calls.
        if (XCheckTypedWindowEvent(dpy_, w, type, &ev)) return ev;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TestScreen::Drain() {
    // True discards every event already in the queue.
    XSync(dpy_, True);
}

std::string TestScreen::Unique(const std::string& prefix) {
    static int counter = 0;
    // The process id and a per-process counter keep names apart across tests and parallel test
    // processes on one server, e.g. "real-4242-1".
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace tarnwick::test
