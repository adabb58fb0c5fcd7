/*
 * Pins down how floats become integers, above all for negative values and halves, and which edges
 * belong to an integer rectangle.
 */
#include "Runtime/PlatformServices/Math/IntegerRounding.h"
#include "Runtime/PlatformServices/Math/RectInt.h"

#include <gtest/gtest.h>

TEST(IntegerRounding, HalvesGoUpAndFloorGoesDown)
{
    EXPECT_EQ(RoundfToInt(2.5f), 3);
    // Adding a half and taking the floor gives floor(-2.0) = -2, while -2.6 becomes floor(-2.1) =
    // -3.
    EXPECT_EQ(RoundfToInt(-2.5f), -2);
    EXPECT_EQ(RoundfToInt(-2.6f), -3);
    EXPECT_EQ(RoundfToInt(0.49999997f), 1);  // the sum is rounded to single precision first
    EXPECT_EQ(FloorfToInt(-0.5f), -1);
    EXPECT_EQ(FloorfToInt(3.99f), 3);
    EXPECT_EQ(FloorfToInt(-3.0f), -3);
}

TEST(RectInt, ContainsItsLeftAndTopEdgesButNotItsRightAndBottom)
{
    // Covers x from 10 to 14 and y from 20 to 23, since 10 + 5 and 20 + 4 are already outside.
    const RectInt rect(10, 20, 5, 4);
    EXPECT_TRUE(rect.Contains(10, 20));
    EXPECT_TRUE(rect.Contains(14, 23));
    EXPECT_FALSE(rect.Contains(15, 23));
    EXPECT_FALSE(rect.Contains(14, 24));
    EXPECT_FALSE(rect.Contains(9, 20));
    EXPECT_FALSE(RectInt(0, 0, 0, 0).Contains(0, 0));
}
