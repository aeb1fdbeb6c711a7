#pragma once
// Message boxes over Qt, with the application title as caption and the text shown as plain
// text.

#include "bot/ports.h"

namespace tarnwick {

class TQtDialogs : public IDialogs {
public:
    void ShowMessage(const std::string& text) override;
};

}  // namespace tarnwick
