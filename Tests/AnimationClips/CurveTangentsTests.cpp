/*
 * Checks the curve editing helpers with small curves whose results can be worked out by hand. The
 * first half covers smooth tangents, moving keys, splitting a Hermite segment and aligning
 * quaternion signs. The second half merges float curves into one component of a vector or
 * quaternion curve, which relies on the same splitting idea: a time missing from the target gets a
 * new key that leaves the other components' shape alone.
 */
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
    // The end keys take the slope of their single segment, 1 and -1, while the middle key averages
    // both to 0. Key 1 had no right neighbour when it was added, so adding key 2 must refresh it.
    const float expected[3] = {1, 0, -1};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(curve.GetKey(i).inSlope, expected[i]) << i;
        EXPECT_FLOAT_EQ(curve.GetKey(i).outSlope, expected[i]) << i;
    }
    // Hermite midpoint: half of the end value gives 0.5, and the left slope adds 0.125 * 1, hence
    // 0.625.
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 0.625f);
    // An even mix of the neighbouring slopes 1 and -1 is 0; the argument 0.5 pulls the result to
    // 0.5, towards the left segment.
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
        // The key may end up at another position in the sorted curve, so the returned index is
        // used for the checks. The new value 7 is taken even when the time is refused, as for
        // 2.000005, which counts as key 2's time.
        const int index = MoveKey(curve, 1, Keyframe(c.to, 7.0f));
        ASSERT_GE(index, 0) << c.to;
        EXPECT_EQ(curve.GetKey(index).time, c.landed) << c.to;
        EXPECT_EQ(curve.GetKey(index).value, 7.0f) << c.to;
    }
}

TEST(CurveTangents, SplittingSegments)
{
    const float infinity = std::numeric_limits<float>::infinity();
    // An infinite slope marks a stepped segment. The split key holds the left value and is
    // infinite on both sides, so both halves stay stepped.
    Keyframe left(0, 1, 0, infinity);
    Keyframe right(1, 3, 0, 0);
    const Keyframe stepped = HermiteKeyAt(left, right, 0.5f);
    EXPECT_EQ(stepped.value, 1.0f);
    EXPECT_EQ(stepped.inSlope, infinity);
    EXPECT_EQ(stepped.outSlope, infinity);

    // The plain Hermite slope here would be about 1.5 / 1e-7, or 15 million; the expected value is
    // smaller, so such steep slopes do not come back unchanged.
    const Keyframe shortSplit = HermiteKeyAt(Keyframe(0, 0, 1, 1), Keyframe(1e-7f, 1, 1, 1), 0.5e-7f);
    EXPECT_EQ(shortSplit.outSlope, 5729578.0f);

    // With flat ends the midpoint is half of 4, and its slope is 1.5 * 4 / 2 = 3.
    const Keyframe flat = HermiteKeyAt(Keyframe(0, 0), Keyframe(2, 4), 1.0f);
    EXPECT_FLOAT_EQ(flat.value, 2.0f);
    EXPECT_FLOAT_EQ(flat.inSlope, 3.0f);
    // A time before the segment gives the left value with zero slope, although the left key's own
    // slope is 1: nothing is extrapolated.
    const Keyframe outside = HermiteKeyAt(Keyframe(0, 0, 1, 1), Keyframe(2, 4), -1.0f);
    EXPECT_EQ(outside.time, -1.0f);
    EXPECT_EQ(outside.value, 0.0f);
    EXPECT_EQ(outside.outSlope, 0.0f);
}

TEST(CurveTangents, QuaternionSignsFollowTheirNeighbour)
{
    AnimationCurveQuat curve;
    const Quaternionf q(0, 0.6f, 0, 0.8f);
    // A quaternion and its negation are the same rotation. Key 1 must be flipped to key 0's sign,
    // after which both values are equal and the slopes become 0.
    AnimationCurveQuat::Keyframe keys[2] = {AnimationCurveQuat::Keyframe(0, q),
                                            AnimationCurveQuat::Keyframe(1, Quaternionf(-q.x, -q.y, -q.z, -q.w))};
    curve.Assign(keys, keys + 2);
    FixQuaternionSignsAndTangents(curve);
    EXPECT_EQ(curve.GetKey(1).value.y, 0.6f);
    EXPECT_EQ(curve.GetKey(1).value.w, 0.8f);
    EXPECT_EQ(curve.GetKey(0).value.w, 0.8f);
    EXPECT_EQ(curve.GetKey(0).outSlope.w, 0.0f);
}
AnimationCurve FloatCurveOf(std::initializer_list<Keyframe> keys)
{
    AnimationCurve curve;
    curve.Assign(keys.begin(), keys.end());
    return curve;
}

AnimationCurveVec3 VectorCurveAt(std::initializer_list<float> times)
{
    AnimationCurveVec3 curve;
    for (float time : times)
        curve.AddKey(AnimationCurveVec3::Keyframe(time, Vector3f(1, 2, 3), Vector3f(1, 1, 1), Vector3f(1, 1, 1)));
    return curve;
}

TEST(CurveComponents, AnEmptyCurveTakesTheFloatKeys)
{
    AnimationCurve y = FloatCurveOf({Keyframe(0, 1, 2, 3), Keyframe(1, 4, 5, 6)});
    y.SetPostInfinity(2);
    AnimationCurveVec3 target;
    SetVector3CurveComponent(y, 1, target);
    ASSERT_EQ(target.GetKeyCount(), 2);
    EXPECT_EQ(target.GetKey(1).time, 1.0f);
    EXPECT_EQ(target.GetKey(1).value.x, 0.0f);
    EXPECT_EQ(target.GetKey(1).value.y, 4.0f);
    EXPECT_EQ(target.GetKey(1).value.z, 0.0f);
    EXPECT_EQ(target.GetKey(1).inSlope.y, 5.0f);
    EXPECT_EQ(target.GetKey(1).outSlope.y, 6.0f);
    // Only component 0 carries the wrap modes over.
    EXPECT_EQ(target.GetPostInfinity(), 8);
    SetVector3CurveComponent(y, 0, target);
    EXPECT_EQ(target.GetPostInfinity(), 2);
}

TEST(CurveComponents, FloatKeysSplitTheTargetWhereItHasNone)
{
    struct Case
    {
        float floatKey;
        int keys;          // target keys afterwards (it had 0 and 1)
        float firstTime;   // and the first one's time
        float firstSlope;  // x slope of the key at floatKey (the unchanged components)
    };
    const Case cases[] = {
        {1.0f + 1e-6f, 2, 0.0f, 1.0f},   // same key
        {0.5f + 1e-6f, 3, 0.0f, 1.0f},   // split: a linear segment keeps slope 1
        {1.0f - 1e-5f, 3, 0.0f, 1.0f},   // far enough from the end key to split
        {-1.0f, 3, -1.0f, 0.0f},         // before the first key: a flat copy of it
    };
    for (const Case& c : cases)
    {
        AnimationCurveVec3 target = VectorCurveAt({0, 1});
        // This makes each component rise by 1 over one unit of time, matching the slopes of 1, so
        // the segment is a straight line and a split must find slope 1 again.
        target.GetKeyForEditing(1).value = Vector3f(2, 3, 4);
        AnimationCurve z = FloatCurveOf({Keyframe(c.floatKey, 9)});
        SetVector3CurveComponent(z, 2, target);
        ASSERT_EQ(target.GetKeyCount(), c.keys) << c.floatKey;
        EXPECT_EQ(target.GetKey(0).time, c.firstTime) << c.floatKey;
        // A float curve with one key is 9 everywhere, so the target's older keys get z = 9 as well
        // as the one at floatKey.
        for (int i = 0; i < target.GetKeyCount(); ++i)
            EXPECT_EQ(target.GetKey(i).value.z, 9.0f) << c.floatKey << " key " << i;
        if (c.keys == 3)
        {
            const int added = c.firstTime < 0 ? 0 : 1;
            EXPECT_FLOAT_EQ(target.GetKey(added).outSlope.x, c.firstSlope) << c.floatKey;
        }
    }
}

TEST(CurveComponents, ComponentsOfOneRotationMergeTheirKeys)
{
    AnimationCurve x = FloatCurveOf({Keyframe(0, 0, 2, 2), Keyframe(1, 2, 2, 2)});
    AnimationCurve y = FloatCurveOf({Keyframe(0.5f, 1)});
    AnimationCurveQuat rotation;
    SetQuaternionCurveComponent(x, 0, rotation);
    // The first call fills the empty curve with keys at 0 and 1. This one splits it at 0.5, where
    // the line from 0 to 2 gives x = 1, and writes the constant y = 1 to all three keys.
    SetQuaternionCurveComponent(y, 1, rotation);
    ASSERT_EQ(rotation.GetKeyCount(), 3);
    const float times[3] = {0, 0.5f, 1};
    const float xs[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(rotation.GetKey(i).time, times[i]);
        EXPECT_FLOAT_EQ(rotation.GetKey(i).value.x, xs[i]);
        EXPECT_EQ(rotation.GetKey(i).value.y, 1.0f);
        EXPECT_EQ(rotation.GetKey(i).outSlope.y, 0.0f);
    }
}
} // namespace
