#pragma once
// Runs the bot's timers on Qt's: one QTimer per TTimer, started and stopped as the timer's
// rules decide (the rules themselves live in TTimer).

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "bot/controls.h"

namespace tarnwick {

class TQtTimerBackend : public ITimerBackend {
public:
    void Start(TTimer& timer, int intervalMs) override;
    void Stop(TTimer& timer) override;

private:
    std::map<TTimer*, std::unique_ptr<QTimer>> FTimers;
};

}  // namespace tarnwick
