/*
 * Reads the wall clock as local milliseconds and the monotonic clock as milliseconds, and blocks
 * the calling thread for a pause.
 */
#include "platform/linux/clock.h"

#include <time.h>

#include <cerrno>

namespace tarnwick {

int64_t TSystemClock::NowLocalMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Adding tm_gmtoff shifts UTC to local time: an offset of 3600 adds 3,600,000 ms.
    return (static_cast<int64_t>(now.tv_sec) + local.tm_gmtoff) * 1000 + now.tv_nsec / 1000000;
}

int64_t TSystemClock::NowMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void TSystemClock::Sleep(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // A signal ends nanosleep early, but it writes the time still left back into left, so the loop
    // sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace tarnwick
