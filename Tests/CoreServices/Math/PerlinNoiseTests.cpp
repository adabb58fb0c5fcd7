/*
 * Pins down a two-dimensional noise function by its exact zeros and symmetry, six stored samples,
 * its period and its answers to extreme input. Each test calls the function directly and shares no
 * state with the others. Exact comparison is used where the result must be bit-identical, and a
 * tolerance where rounding enters.
 */
#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/PerlinNoise.h"

#include <cmath>
#include <limits>

TEST(PerlinNoise, IsZeroAtIntegerPointsAndMirroredThroughTheOrigin)
{
    for (float x : {0.0f, 1.0f, 7.0f, 255.0f, 256.0f, 1000.0f})
        for (float y : {0.0f, 3.0f, 99.0f})
            EXPECT_EQ(PerlinNoise2D(x, y), 0.0f) << x << " " << y;
    for (float x : {0.3f, 2.71f, 17.5f, 300.125f})
        for (float y : {0.6f, 5.25f, 88.8f})
        {
            EXPECT_EQ(PerlinNoise2D(x, y), PerlinNoise2D(-x, -y)) << x << " " << y;
            // Flipping x alone must change nothing either; with the check above, the sign of
            // neither coordinate matters.
            EXPECT_EQ(PerlinNoise2D(x, y), PerlinNoise2D(-x, y)) << x << " " << y;
        }
}

// Worked out once from the reference algorithm (improved noise in the plane z = 0).
TEST(PerlinNoise, FixedPointsKeepTheirValues)
{
    struct Point
    {
        float x, y, value;
    };
    const Point points[] = {{0.5f, 0.5f, -0.25f},
                            {1.25f, 3.75f, -0.20895767f},
                            {10.3f, -7.9f, -0.15533772f},
                            {123.456f, 78.9f, -0.21301782f},
                            {0.1f, 0.7f, -0.15963602f},
                            {300.5f, 2.25f, 0.56030273f}};
    for (const Point& p : points)
        EXPECT_NEAR(PerlinNoise2D(p.x, p.y), p.value, 1e-6f) << p.x << " " << p.y;
}

TEST(PerlinNoise, RepeatsEvery256UnitsAndStaysBounded)
{
    // Near 300 floats are about 3e-5 apart, so adding 256 rounds 44.2 slightly and exact equality
    // cannot be expected.
    EXPECT_NEAR(PerlinNoise2D(44.2f, 9.7f), PerlinNoise2D(44.2f + 256.0f, 9.7f), 1e-4f);
    float low = 0.0f, high = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        const float n = PerlinNoise2D(i * 0.173f, i * 0.291f + 0.5f);
        low = std::fmin(low, n);
        high = std::fmax(high, n);
    }
    EXPECT_GE(low, -1.0f);
    EXPECT_LE(high, 1.0f);
    // Without these two lower limits on the spread, a function stuck at zero would pass the bounds
    // above.
    EXPECT_LT(low, -0.3f);
    EXPECT_GT(high, 0.3f);
}

TEST(PerlinNoise, HugeAndNonFiniteCoordinatesAreAnsweredCalmly)
{
    // Far beyond any integer: every float there is a whole number, a lattice point.
    EXPECT_EQ(PerlinNoise2D(3.0e20f, 1.0e30f), 0.0f);
    // NaN compares unequal to everything, so this also fails if NaN leaks into the result.
    EXPECT_EQ(PerlinNoise2D(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.0f);
    EXPECT_EQ(PerlinNoise2D(0.5f, std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(PerlinNoise2D(-std::numeric_limits<float>::infinity(), 0.5f), 0.0f);
}
