/*
 * Checks that the clock starts at zero on its first call, so nothing else in the process may call
 * it before this test.
 */
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(TimeSinceStartup, FirstCallIsZeroAndLaterCallsIncrease)
{
    EXPECT_EQ(GetTimeSinceStartup(), 0.0);
    usleep(20000);
    const double later = GetTimeSinceStartup();
    // The sleep lasts at least 20 ms; the bound leaves a little slack.
    EXPECT_GE(later, 0.019);
    EXPECT_LT(later, 5.0);
    double previous = later;
    for (int i = 0; i < 1000; ++i)
    {
        const double now = GetTimeSinceStartup();
        EXPECT_GE(now, previous);
        previous = now;
    }
}
