#pragma once
// The run-time library's pseudo-random generator: a 32-bit linear congruence whose draws
// are scaled to the bound by the high half of a 64-bit product.

#include <cstdint>

namespace tarnwick {

class TDelphiRandom {
public:
    uint32_t RandSeed = 0;
    // An integer at least 0 and below range (0 when range is 0 or less).
    int32_t Random(int32_t range) {
        RandSeed = RandSeed * 134775813u + 1u;
        if (range <= 0) return 0;
        return static_cast<int32_t>((static_cast<uint64_t>(RandSeed) * static_cast<uint32_t>(range)) >> 32);
    }
};

}  // namespace tarnwick
