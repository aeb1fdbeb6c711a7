#include "ui/event_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace tarnwick {

void TQtEventPump::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TQtEventPump::WaitForEvents(int fd, int timeoutMs) {
    // The notifier watches a copy of fd: a handler run from here may release the capture and so
    // close the original, whose number the next capture may then get while this wait is still
    // on the stack.
    const int watched = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    std::unique_ptr<QSocketNotifier> notifier;
    if (watched >= 0) {
        notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(watched), QSocketNotifier::Read);
        // Once only: the fd stays readable after the capture's end, and a handler may open a
        // modal box whose own loop would otherwise wake on it again and again.
        QSocketNotifier* n = notifier.get();
        QObject::connect(n, &QSocketNotifier::activated, n, [n] { n->setEnabled(false); });
    }
    std::unique_ptr<QTimer> timer;
    if (timeoutMs >= 0) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->start(timeoutMs);
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    timer.reset();
    notifier.reset();
    if (watched >= 0) close(watched);
}

}  // namespace tarnwick
