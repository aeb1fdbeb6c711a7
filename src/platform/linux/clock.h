#pragma once
// The local wall clock and blocking pauses.

#include "platform/system.h"

namespace tarnwick {

class TSystemClock : public IClock {
public:
    int64_t NowLocalMs() override;
    void Sleep(int ms) override;
};

}  // namespace tarnwick
