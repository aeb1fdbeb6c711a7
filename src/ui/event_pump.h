#pragma once
// The bot's view of the Qt event loop.

#include "bot/ports.h"

namespace tarnwick {

class TQtEventPump : public IEventPump {
public:
    void ProcessMessages() override;
    // Sleeps in the event loop and dispatches what woke it: an event, fd readable, or the timeout.
    void WaitForEvents(int fd, int timeoutMs) override;
};

}  // namespace tarnwick
