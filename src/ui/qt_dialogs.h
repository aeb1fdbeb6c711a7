#pragma once
// Message boxes over Qt, with the application title as caption and the text shown as plain
// text. A test installs a hook that
// takes each box's caption and text instead, so no test ever blocks in a modal loop.

#include <QString>
#include <functional>

#include "bot/ports.h"

namespace tarnwick {

class TQtDialogs : public IDialogs {
public:
    void ShowMessage(const std::string& text) override;

    using Hook = std::function<void(const QString& caption, const QString& text)>;
    // Set: every box goes to the hook instead of the screen. Empty: boxes are shown again.
    static void SetTestHook(Hook hook);
};

}  // namespace tarnwick
