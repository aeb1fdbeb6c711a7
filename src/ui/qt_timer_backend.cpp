/*
 * Gives each TTimer its own precise QTimer, created on its first Start and keyed by the timer's
 * address; Start restarts it with the given interval, and Stop only halts it.
 */
#include "ui/qt_timer_backend.h"

namespace tarnwick {

void TQtTimerBackend::Start(TTimer& timer, int intervalMs) {
    auto& qt = FTimers[&timer];
    if (!qt) {
        qt = std::make_unique<QTimer>();
        qt->setTimerType(Qt::PreciseTimer);
        QObject::connect(qt.get(), &QTimer::timeout, [&timer] { timer.Tick(); });
    }
    qt->start(intervalMs);
}

void TQtTimerBackend::Stop(TTimer& timer) {
    auto it = FTimers.find(&timer);
    if (it != FTimers.end()) it->second->stop();
}

}  // namespace tarnwick
