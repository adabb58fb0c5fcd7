#include "Runtime/CoreServices/Animation/CurveTangents.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST(CurveTangents, SmoothKeysAndTheirTangents)
{
    AnimationCurve curve;
    EXPECT_EQ(AddKeySmooth(curve, 0, 0), 0);
    EXPECT_EQ(AddKeySmooth(curve, 1, 1), 1);
    EXPECT_EQ(AddKeySmooth(curve, 2, 0), 2);
    EXPECT_EQ(AddKeySmooth(curve, 1, 5), -1);
    ASSERT_EQ(curve.GetKeyCount(), 3);
    const float expected[3] = {1, 0, -1};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(curve.GetKey(i).inSlope, expected[i]) << i;
        EXPECT_FLOAT_EQ(curve.GetKey(i).outSlope, expected[i]) << i;
    }
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 0.625f);
    SmoothTangents(curve, 1, 0.5f);
    EXPECT_FLOAT_EQ(curve.GetKey(1).outSlope, 0.5f);
}

TEST(CurveTangents, MovingOntoAnotherKeyKeepsTheOldTime)
{
    struct Case
    {
        float to;
        float landed;
    };
    // Keys at 0, 1, 2 and 3; key 1 moves.
    const Case cases[] = {{2.000005f, 1.0f}, {0.0f, 1.0f}, {3.0f, 1.0f}, {2.5f, 2.5f}, {5.0f, 5.0f}};
    for (const Case& c : cases)
    {
        AnimationCurve curve;
        for (int i = 0; i < 4; ++i)
            curve.AddKey(Keyframe(float(i), float(i)));
        const int index = MoveKey(curve, 1, Keyframe(c.to, 7.0f));
        ASSERT_GE(index, 0) << c.to;
        EXPECT_EQ(curve.GetKey(index).time, c.landed) << c.to;
        EXPECT_EQ(curve.GetKey(index).value, 7.0f) << c.to;
    }
}

TEST(CurveTangents, SplittingSegments)
{
    const float infinity = std::numeric_limits<float>::infinity();
    Keyframe left(0, 1, 0, infinity);
    Keyframe right(1, 3, 0, 0);
    const Keyframe stepped = HermiteKeyAt(left, right, 0.5f);
    EXPECT_EQ(stepped.value, 1.0f);
    EXPECT_EQ(stepped.inSlope, infinity);
    EXPECT_EQ(stepped.outSlope, infinity);

    const Keyframe shortSplit = HermiteKeyAt(Keyframe(0, 0, 1, 1), Keyframe(1e-7f, 1, 1, 1), 0.5e-7f);
    EXPECT_EQ(shortSplit.outSlope, 5729578.0f);

    const Keyframe flat = HermiteKeyAt(Keyframe(0, 0), Keyframe(2, 4), 1.0f);
    EXPECT_FLOAT_EQ(flat.value, 2.0f);
    EXPECT_FLOAT_EQ(flat.inSlope, 3.0f);
    const Keyframe outside = HermiteKeyAt(Keyframe(0, 0, 1, 1), Keyframe(2, 4), -1.0f);
    EXPECT_EQ(outside.time, -1.0f);
    EXPECT_EQ(outside.value, 0.0f);
    EXPECT_EQ(outside.outSlope, 0.0f);
}

TEST(CurveTangents, QuaternionSignsFollowTheirNeighbour)
{
    AnimationCurveQuat curve;
    const Quaternionf q(0, 0.6f, 0, 0.8f);
    AnimationCurveQuat::Keyframe keys[2] = {AnimationCurveQuat::Keyframe(0, q),
                                            AnimationCurveQuat::Keyframe(1, Quaternionf(-q.x, -q.y, -q.z, -q.w))};
    curve.Assign(keys, keys + 2);
    FixQuaternionSignsAndTangents(curve);
    EXPECT_EQ(curve.GetKey(1).value.y, 0.6f);
    EXPECT_EQ(curve.GetKey(1).value.w, 0.8f);
    EXPECT_EQ(curve.GetKey(0).value.w, 0.8f);
    EXPECT_EQ(curve.GetKey(0).outSlope.w, 0.0f);
}
} // namespace
