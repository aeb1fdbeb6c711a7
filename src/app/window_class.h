#pragma once
// Sets both parts of a top-level window's WM_CLASS, which window managers and task bars
// read when the window is mapped.

#include <string>

class QWidget;

namespace tarnwick {

void SetX11WindowClass(QWidget* window, const std::string& className);

}  // namespace tarnwick
