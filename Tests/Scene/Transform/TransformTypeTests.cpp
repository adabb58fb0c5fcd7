/*
 * Pins down the small math helpers behind transforms: how a scale is classified, how the classes
 * of a chain combine, and how degenerate scales and quaternions are absorbed. The expected types
 * are plain integers, so a change to the type values breaks these tests.
 */
#include "Runtime/Scene/Transform/TransformTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(TransformTypeTest, ScaleClassification)
{
    struct Case
    {
        Vector3f scale;
        int type;
    };
    // As the cases show, 0 is no scale, 1 uniform and 2 non-uniform, while an odd number of
    // negative axes adds 4. So (-1, 1, 1) gives 2 + 4 = 6. A zero scale is classified like any
    // other: all axes equal gives 1.
    const Case cases[] = {
        {Vector3f(1, 1, 1), 0},
        {Vector3f(1, 1, 1.00005f), 0},  // within the tolerance: no scale at all
        {Vector3f(2, 2, 2), 1},
        {Vector3f(1, 2, 1), 2},
        {Vector3f(-1, 1, 1), 6},
        {Vector3f(-2, -2, -2), 6},      // a uniform mirror counts as non-uniform
        {Vector3f(-1, -1, 1), 2},       // two mirrors cancel
        {Vector3f(0, 0, 0), 1},
        {Vector3f(1, 1, 0), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, ComputeTransformType(c.scale)) << c.scale.x << ", " << c.scale.y << ", " << c.scale.z;
}

TEST(TransformTypeTest, ChainTypesCombineMirrorsByParityAndDropUniformUnderNonUniform)
{
    // Two mirrors along a chain cancel; the scale bits accumulate.
    EXPECT_EQ(2, FinalizeChainType(CombineTransformTypes(6, 6)));
    EXPECT_EQ(6, FinalizeChainType(CombineTransformTypes(6, 1)));
    // Uniform with non-uniform would carry both bits, 1 | 2 = 3; finalizing drops the uniform one
    // and leaves 2.
    EXPECT_EQ(2, FinalizeChainType(CombineTransformTypes(1, 2)));
    EXPECT_EQ(1, FinalizeChainType(CombineTransformTypes(0, 1)));
    EXPECT_EQ(0, FinalizeChainType(CombineTransformTypes(0, 0)));
}

TEST(TransformTypeTest, SafeInverseAndNormalisationAbsorbDegenerateValues)
{
    // The tiny z counts as zero and yields 0, not the huge -1000000 that a plain division would
    // give.
    const Vector3f inv = InverseSafe(Vector3f(0.0f, 2.0f, -0.000001f));
    EXPECT_EQ(0.0f, inv.x);
    EXPECT_FLOAT_EQ(0.5f, inv.y);
    EXPECT_EQ(0.0f, inv.z);

    EXPECT_EQ(Quaternionf::identity(), NormalizeSafe(Quaternionf(0, 0, 0, 0)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN must not spread into later matrices, so it ends as identity just like the zero
    // quaternion.
    EXPECT_EQ(Quaternionf::identity(), NormalizeSafe(Quaternionf(nan, 0, 0, 0)));
    const Quaternionf q = NormalizeSafe(Quaternionf(0, 0, 2, 0));
    EXPECT_FLOAT_EQ(1.0f, q.z);

    // A rotation and its negation are the same rotation.
    EXPECT_TRUE(CompareApproximatelyQuaternion(Quaternionf(0, 0, 1, 0), Quaternionf(0, 0, -1, 0)));
    EXPECT_FALSE(CompareApproximatelyQuaternion(Quaternionf(0, 0, 1, 0), Quaternionf(0, 1, 0, 0)));
}
