#pragma once
// The bot's ports: what it needs of the desktop, the clock, dialogs, the event loop and
// the network interfaces, declared here by the bot. The X11, Linux and Qt layers implement
// them; tests replace them with fakes, so no rule of the bot needs a display or a network.
//
// Every text here is 8-bit Windows-1251, as everywhere in the bot; implementations
// convert at their edge.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

using WindowId = unsigned long;  // an X11 window; 0 is none

struct TPoint {
    int X = 0;
    int Y = 0;
    bool operator==(const TPoint&) const = default;
};

// Pointer, clicks and windows of the desktop.
class IDesktop {
public:
    virtual ~IDesktop() = default;

    // Top-level window whose class and title equal the given ones without regard to case;
    // an empty criterion matches any window. 0 when none.
    virtual WindowId FindWindow(const std::string& className, const std::string& title) = 0;
    // The client top-level windows, topmost first.
    virtual std::vector<WindowId> TopLevelWindows() = 0;
    // Every descendant of a window, depth first, topmost sibling first.
    virtual std::vector<WindowId> ChildWindows(WindowId parent) = 0;
    virtual std::string ClassName(WindowId window) = 0;
    virtual std::string WindowText(WindowId window) = 0;

    // Deepest window under a screen point; a window's immediate child under a point of its own.
    virtual WindowId WindowFromPoint(TPoint screen) = 0;
    virtual WindowId ChildWindowFromPoint(WindowId parent, TPoint client) = 0;
    virtual TPoint ScreenToClient(WindowId window, TPoint screen) = 0;

    virtual TPoint CursorPos() = 0;
    virtual void SetCursorPos(TPoint screen) = 0;
    // The real left button, pressed or released where the pointer is.
    virtual void LeftButton(bool down) = 0;
    // A synthetic left button event sent to exactly one window; the pointer does not move.
    virtual void PostLeftButton(WindowId window, TPoint client, TPoint screen, bool down) = 0;

    virtual void Beep() = 0;
    virtual void FlashOwnWindow() = 0;
};

// Local wall clock with millisecond resolution, a steady clock for waits, and blocking pauses.
class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since 1970-01-01 00:00 local time (not UTC): what a log line shows.
    virtual int64_t NowLocalMs() = 0;
    // Milliseconds since an arbitrary start, never stepped: a daylight-saving change or a
    // set clock moves the wall clock, not this one, so waits are measured on it.
    virtual int64_t NowMonotonicMs() = 0;
    virtual void Sleep(int ms) = 0;
};

// Modal message boxes with one OK button and the application title as caption.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The window message loop, as the capture wait sees it.
class IEventPump {
public:
    virtual ~IEventPump() = default;
    // Dispatches every pending event, timers included, and returns when none is left.
    virtual void ProcessMessages() = 0;
    // Blocks until an event is pending, fd (if >= 0) is readable, or timeoutMs passed (< 0: none).
    virtual void WaitForEvents(int fd, int timeoutMs) = 0;
};

struct TInterfaceEntry {
    std::string Name;     // the interface's name, where Windows shows the adapter's description
    std::string Address;  // dotted IPv4
};

class IInterfaceSource {
public:
    virtual ~IInterfaceSource() = default;
    // One entry per IPv4 address of each interface, in a fixed order; every interface gives
    // at least one: one without an IPv4 address gives "0.0.0.0", as GetAdaptersInfo does.
    virtual std::vector<TInterfaceEntry> Interfaces() = 0;
};

}  // namespace tarnwick
