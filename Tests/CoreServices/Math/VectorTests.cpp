/*
 * Checks vector normalising, distance and cross product with inputs small enough to work out by
 * hand. The normalising cases concentrate on what happens when a length is zero, tiny or too large
 * to square in a float.
 */
#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

TEST(Vector, NormalizeByLargestComponent)
{
    // Starting at -1 shows that the zero vector really writes 0 here, and does not just leave the
    // output alone.
    float recip = -1.0f;
    EXPECT_EQ(NormalizeByLargestComponent(Vector3f(0, 0, 0), recip), Vector3f(0, 1, 0));
    EXPECT_EQ(recip, 0.0f);

    // Components below 0.00001 count as zero.
    Vector3f n = NormalizeByLargestComponent(Vector3f(0.000001f, 3.0f, 4.0f), recip);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    // The second output is one over the original length: 1/5 here, 1/10 in the next case.
    EXPECT_FLOAT_EQ(recip, 0.2f);

    n = NormalizeByLargestComponent(Vector3f(-8.0f, 0.0f, 6.0f), recip);
    EXPECT_FLOAT_EQ(n.x, -0.8f);
    EXPECT_FLOAT_EQ(n.z, 0.6f);
    EXPECT_FLOAT_EQ(recip, 0.1f);

    // A vector whose squared length overflows still normalises.
    n = NormalizeByLargestComponent(Vector3f(3e30f, 0.0f, -4e30f), recip);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, -0.8f);
    EXPECT_FLOAT_EQ(recip, 2e-31f);
}

TEST(Vector, NormalizeVariants)
{
    EXPECT_EQ(NormalizeOrDefault(Vector3f(0.000001f, 0, 0), Vector3f(0, 0, 1)), Vector3f(0, 0, 1));
    const Vector3f n = NormalizeOrDefault(Vector3f(0, 3, 4), Vector3f(0, 0, 1));
    EXPECT_FLOAT_EQ(n.y, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);

    // Zero stays zero instead of turning into NaN from a division by its length.
    EXPECT_EQ(Vector2f(0, 0).Normalize(), Vector2f(0, 0));
    const Vector2f n2 = Vector2f(3, -4).Normalize();
    EXPECT_FLOAT_EQ(n2.x, 0.6f);
    EXPECT_FLOAT_EQ(n2.y, -0.8f);
}

TEST(Vector, IsWithinDistanceIsStrict)
{
    const Vector3f a(1, 2, 3);
    EXPECT_TRUE(Vector3f::IsWithinDistance(a, a, 0.00001f));
    // Even a point and itself are not within distance 0, because the comparison is strict.
    EXPECT_FALSE(Vector3f::IsWithinDistance(a, a, 0.0f));
    EXPECT_FALSE(Vector3f::IsWithinDistance(a, a + Vector3f(0, 0, 2), 2.0f));
    EXPECT_TRUE(Vector3f::IsWithinDistance(a, a + Vector3f(0, 0, 1.999f), 2.0f));
}

TEST(Vector, CrossProductIsRightHanded)
{
    EXPECT_EQ(Cross(Vector3f::xAxis, Vector3f::yAxis), Vector3f::zAxis);
    EXPECT_EQ(Cross(Vector3f::yAxis, Vector3f::zAxis), Vector3f::xAxis);
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3.
    EXPECT_EQ(Cross(Vector3f(1, 2, 3), Vector3f(4, 5, 6)), Vector3f(-3, 6, -3));
}
