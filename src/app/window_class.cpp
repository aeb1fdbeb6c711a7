#include "app/window_class.h"

// Qt before Xlib: Xlib's macros (Bool, Status) break Qt's headers.
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarnwick {

void SetX11WindowClass(QWidget* window, const std::string& className) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return;  // not on X11: nothing to name
    Display* display = x11->display();
    std::string name = className;  // both parts: no fixed identity in either
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(display, static_cast<Window>(window->winId()), &hint);
    XFlush(display);
}

}  // namespace tarnwick
