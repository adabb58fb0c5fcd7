#include "Runtime/CoreServices/Math/Xorshift128.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Xorshift128, SeedingFillsTheStateAndDrawsAreReproducible)
{
    Xorshift128 zero;
    EXPECT_EQ(zero.x, 0u);
    EXPECT_EQ(zero.y, 1u);
    EXPECT_EQ(zero.z, 0x6C078966u);
    EXPECT_EQ(zero.w, 0x714ACB3Fu);

    Xorshift128 a(1234);
    Xorshift128 b;
    b.SetSeed(1234);
    for (int i = 0; i < 100; ++i)
    {
        const float u = a.GetFloat();
        EXPECT_EQ(u, b.GetFloat());
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 1.0f);
    }
    // One step from the seed-0 state: t = 0, the words move down, w mixes in.
    Xorshift128 step;
    const uint32_t w = 0x714ACB3Fu;
    EXPECT_EQ(step.Get(), w ^ (w >> 19));
    EXPECT_EQ(step.x, 1u);
}

TEST(Xorshift128, TheScriptGeneratorIsSeededFromTheClockBeforeMain)
{
    const Xorshift128& script = GetScriptRandomGenerator();
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // Nothing has drawn yet: the state is the seeding of the start-up time.
    EXPECT_LE(script.x, now);
    EXPECT_GT(script.x + 3600u, now);
    EXPECT_EQ(script.y, script.x * 1812433253u + 1u);
    EXPECT_EQ(script.w, script.z * 1812433253u + 1u);
}
