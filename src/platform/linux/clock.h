#pragma once
// The local wall clock, the steady clock and blocking pauses.

#include "bot/ports.h"

namespace tarnwick {

class TSystemClock : public IClock {
public:
    int64_t NowLocalMs() override;
    int64_t NowMonotonicMs() override;
    void Sleep(int ms) override;
};

}  // namespace tarnwick
