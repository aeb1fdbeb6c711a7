#include "platform/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "text/cp1251.h"

namespace tarnwick {

namespace {

// X errors arrive asynchronously (a window can vanish between listing and reading it). The
// default handler ends the program; ours drops them, and every call below judges its own
// status instead.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

void InstallErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(IgnoreXError); });
}

// Titles and classes longer than this are cut; no real one comes near it.
constexpr long kMaxPropertyLongs = 1 << 16;

std::string Latin1ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Text typed STRING should be Latin-1, but many programs put UTF-8 there.
std::string StringTypeToUtf8(const std::string& s) { return IsWellFormedUtf8(s) ? s : Latin1ToUtf8(s); }

}  // namespace

struct X11Desktop::Context {
    Display* dpy = nullptr;
    Window root = 0;
    Atom wmState = 0;
    Atom netWmName = 0;
    Atom utf8String = 0;

    ~Context() {
        if (dpy) XCloseDisplay(dpy);
    }

    // A property's bytes when it exists (of the given type, or any type for AnyPropertyType).
    bool Property(Window w, Atom prop, Atom type, std::string* out, Atom* actualType = nullptr) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        int status = XGetWindowProperty(dpy, w, prop, 0, kMaxPropertyLongs, False, type, &actual, &format,
                                        &items, &after, &data);
        bool ok = status == Success && actual != None && (type == AnyPropertyType || actual == type);
        if (ok && out && data && format == 8) out->assign(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
        if (actualType) *actualType = actual;
        return ok;
    }

    bool HasWmState(Window w) { return Property(w, wmState, AnyPropertyType, nullptr); }

    // Children topmost first (the server lists them bottom first); empty when w is gone.
    std::vector<Window> Children(Window w) {
        Window rootRet = 0, parent = 0, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &rootRet, &parent, &kids, &n)) return {};
        std::vector<Window> out(kids, kids + n);
        if (kids) XFree(kids);
        std::reverse(out.begin(), out.end());
        return out;
    }

    // The client inside a child of the root: the nearest window carrying WM_STATE (a window
    // manager's frame holds it somewhere below), or 0.
    Window ClientIn(Window top) {
        std::deque<Window> queue{top};
        while (!queue.empty()) {
            Window w = queue.front();
            queue.pop_front();
            if (HasWmState(w)) return w;
            for (Window c : Children(w)) queue.push_back(c);
        }
        return 0;
    }

    bool IsMapped(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy, w, &a) && a.map_state != IsUnmapped;
    }

    void AddDescendants(Window w, std::vector<WindowId>* out) {
        for (Window c : Children(w)) {
            out->push_back(c);
            AddDescendants(c, out);
        }
    }

    std::string TitleUtf8(Window w) {
        std::string text;
        if (Property(w, netWmName, utf8String, &text)) return text;
        XTextProperty tp{};
        if (!XGetWMName(dpy, w, &tp) || !tp.value) return {};
        std::string raw(reinterpret_cast<char*>(tp.value), tp.nitems);
        if (tp.encoding == utf8String) {
            text = raw;
        } else if (tp.encoding == XA_STRING) {
            text = StringTypeToUtf8(raw);
        } else {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(dpy, &tp, &list, &count) >= Success && list && count > 0)
                text = list[0];
            else
                text = StringTypeToUtf8(raw);
            if (list) XFreeStringList(list);
        }
        XFree(tp.value);
        return text;
    }

    std::string ClassUtf8(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint)) return {};
        std::string text = hint.res_class ? StringTypeToUtf8(hint.res_class) : std::string();
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return text;
    }

    // The child of w that holds w's point (x, y), or 0; follows the server's own hit test.
    Window ChildAt(Window w, int x, int y) {
        int cx = 0, cy = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy, w, w, x, y, &cx, &cy, &child)) return 0;
        return child;
    }
};

X11Desktop::X11Desktop(std::function<void()> flashOwnWindow)
    : ctx_(std::make_unique<Context>()), flash_(std::move(flashOwnWindow)) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        throw X11Error("No X display: the DISPLAY variable is not set. Tarnwick needs an X11 session.");
    InstallErrorHandler();
    ctx_->dpy = XOpenDisplay(name);
    if (!ctx_->dpy)
        throw X11Error(std::string("Cannot open the X display \"") + name + "\". Is the X server running?");
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(ctx_->dpy, &eventBase, &errorBase, &major, &minor))
        throw X11Error(std::string("The X display \"") + name +
                       "\" lacks the XTEST extension that clicks need.");
    ctx_->root = DefaultRootWindow(ctx_->dpy);
    ctx_->wmState = XInternAtom(ctx_->dpy, "WM_STATE", False);
    ctx_->netWmName = XInternAtom(ctx_->dpy, "_NET_WM_NAME", False);
    ctx_->utf8String = XInternAtom(ctx_->dpy, "UTF8_STRING", False);
}

X11Desktop::~X11Desktop() = default;

std::unique_ptr<X11Desktop> OpenX11Desktop(std::function<void()> flashOwnWindow) {
    return std::make_unique<X11Desktop>(std::move(flashOwnWindow));
}

WindowId X11Desktop::FindWindow(const std::string& className, const std::string& title) {
    for (WindowId w : TopLevelWindows()) {
        if (!className.empty() && !AnsiSameText(ClassName(w), className)) continue;
        if (!title.empty() && !AnsiSameText(WindowText(w), title)) continue;
        return w;
    }
    return 0;
}

std::vector<WindowId> X11Desktop::TopLevelWindows() {
    std::vector<WindowId> out;
    for (Window top : ctx_->Children(ctx_->root)) {
        if (Window client = ctx_->ClientIn(top))
            out.push_back(client);
        else if (ctx_->IsMapped(top))  // no window manager, or an override-redirect window
            out.push_back(top);
    }
    return out;
}

std::vector<WindowId> X11Desktop::ChildWindows(WindowId parent) {
    if (parent == 0) return TopLevelWindows();
    std::vector<WindowId> out;
    ctx_->AddDescendants(parent, &out);
    return out;
}

std::string X11Desktop::ClassName(WindowId window) {
    if (!window) return {};
    return Utf8ToCp1251(ctx_->ClassUtf8(window));
}

std::string X11Desktop::WindowText(WindowId window) {
    if (!window) return {};
    return Utf8ToCp1251(ctx_->TitleUtf8(window));
}

WindowId X11Desktop::WindowFromPoint(TPoint screen) {
    // Each step asks the server which child of the current window holds the point.
    Window w = ctx_->root;
    for (;;) {
        int cx = 0, cy = 0;
        Window child = 0;
        if (!XTranslateCoordinates(ctx_->dpy, ctx_->root, w, screen.X, screen.Y, &cx, &cy, &child) || !child)
            return w;
        w = child;
    }
}

WindowId X11Desktop::ChildWindowFromPoint(WindowId parent, TPoint client) {
    if (!parent) return 0;
    XWindowAttributes a;
    if (!XGetWindowAttributes(ctx_->dpy, parent, &a)) return 0;
    if (client.X < 0 || client.Y < 0 || client.X >= a.width || client.Y >= a.height) return 0;
    Window child = ctx_->ChildAt(parent, client.X, client.Y);
    return child ? child : parent;
}

TPoint X11Desktop::ScreenToClient(WindowId window, TPoint screen) {
    int x = 0, y = 0;
    Window child = 0;
    if (!window || !XTranslateCoordinates(ctx_->dpy, ctx_->root, window, screen.X, screen.Y, &x, &y, &child))
        return screen;
    return {x, y};
}

TPoint X11Desktop::CursorPos() {
    Window rootRet = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(ctx_->dpy, ctx_->root, &rootRet, &child, &rx, &ry, &wx, &wy, &mask) && rootRet == None)
        return {};
    return {rx, ry};
}

void X11Desktop::SetCursorPos(TPoint screen) {
    XTestFakeMotionEvent(ctx_->dpy, DefaultScreen(ctx_->dpy), screen.X, screen.Y, CurrentTime);
    XFlush(ctx_->dpy);
}

void X11Desktop::LeftButton(bool down) {
    XTestFakeButtonEvent(ctx_->dpy, Button1, down ? True : False, CurrentTime);
    XFlush(ctx_->dpy);
}

void X11Desktop::PostLeftButton(WindowId window, TPoint client, TPoint screen, bool down) {
    XEvent ev{};
    XButtonEvent& b = ev.xbutton;
    b.type = down ? ButtonPress : ButtonRelease;
    b.display = ctx_->dpy;
    b.window = window;
    b.root = ctx_->root;
    b.subwindow = None;
    b.time = CurrentTime;
    b.x = client.X;
    b.y = client.Y;
    b.x_root = screen.X;
    b.y_root = screen.Y;
    // The state is the one before the event: the button is held only at its release.
    b.state = down ? 0 : Button1Mask;
    b.button = Button1;
    b.same_screen = True;
    XSendEvent(ctx_->dpy, window, False, down ? ButtonPressMask : ButtonReleaseMask, &ev);
    XFlush(ctx_->dpy);
}

void X11Desktop::Beep() {
    XBell(ctx_->dpy, 0);
    XFlush(ctx_->dpy);
}

void X11Desktop::FlashOwnWindow() {
    if (flash_) flash_();
}

void X11Desktop::SetWindowClass(WindowId window, const std::string& className) {
    std::string name = className;  // both parts: no fixed identity in either
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(ctx_->dpy, static_cast<Window>(window), &hint);
    // The window is mapped through another connection: the class must be on the server first.
    XSync(ctx_->dpy, False);
}

}  // namespace tarnwick
