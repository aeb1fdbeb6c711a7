#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/linux/clock.h"

namespace tarnwick {
namespace {

// The log's time stamps are the local wall-clock time: the zone's offset from UTC is in it.
TEST(LinuxClock, NowIsTheLocalWallClock) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case {
        const char* zone;
        int64_t offsetMs;
    } cases[] = {{"UTC0", 0}, {"XYZ-3", 3 * 3600000}, {"XYZ+5:30", -(5 * 3600000 + 30 * 60000)}};
    TSystemClock clock;
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        const int64_t utc = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const int64_t local = clock.NowLocalMs();
        // Only the offset matters here; a minute covers any delay between the two readings.
        EXPECT_NEAR(static_cast<double>(local - utc), static_cast<double>(c.offsetMs), 60000.0) << c.zone;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Waits are measured on the steady clock: time passing moves it, the time zone does not.
TEST(LinuxClock, TheSteadyClockCountsElapsedTimeOnly) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    TSystemClock clock;
    setenv("TZ", "UTC0", 1);
    tzset();
    const int64_t before = clock.NowMonotonicMs();
    const int64_t wallBefore = clock.NowLocalMs();
    clock.Sleep(30);
    setenv("TZ", "XYZ-3", 1);
    tzset();
    const int64_t after = clock.NowMonotonicMs();
    EXPECT_GE(after - before, 30);
    EXPECT_LT(after - before, 60000) << "a zone three hours ahead moved the steady clock";
    EXPECT_GE(clock.NowLocalMs() - wallBefore, 3 * 3600000) << "while it moves the wall clock";
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace tarnwick
