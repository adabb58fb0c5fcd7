/*
 * Checks animation curves: values between keys, wrapping and clamping outside them, edits, segment
 * searches, stepped slopes and damaged keys. Evaluate follows the curve's wrap codes while
 * EvaluateClamp holds the end values, and each has a cache of its own that edits must reset.
 * Because a cache changes how the next call is answered, several tests evaluate first, then edit
 * or evaluate again. Expected values are worked out by hand or come from SegmentValue, which uses
 * the Hermite basis directly and no cache.
 */
#include "Runtime/CoreServices/Animation/AnimationCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A curve from 0 to 1 over one unit of time, so a wrapped time can be read straight from the
// fraction. The wrap codes are set after the keys and are stored codes, not the public wrap modes.
AnimationCurve Ramp(int preCode = kInternalWrapClamp, int postCode = kInternalWrapClamp)
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 0.0f));
    curve.AddKey(Keyframe(1.0f, 1.0f));
    curve.SetPreInfinityInternal(preCode);
    curve.SetPostInfinityInternal(postCode);
    return curve;
}

// The value of a segment straight from the Hermite basis, for comparison with the cached cubic.
float SegmentValue(const Keyframe& a, const Keyframe& b, float t)
{
    // Slopes are per unit of time while the basis runs from 0 to 1, so they are scaled by the
    // segment's length: a slope of 2 over 0.7 becomes 1.4. The two keys must have different times.
    const float dx = b.time - a.time;
    return HermiteInterpolate((t - a.time) / dx, a.value, a.outSlope * dx, b.inSlope * dx, b.value);
}
} // namespace

TEST(AnimationCurve, TwoKeyRampInsideAndOutsideItsKeysFollowsTheWrapCodes)
{
    struct Case
    {
        int preCode;
        int postCode;
        float t;
        float expected;
    };
    // The period is one unit. Repeat takes 2.5 to 0.5; ping-pong runs back after 1, so 1.5 gives
    // 0.5 and 2 gives 0. Before the first key, repeat takes -0.5 to 0.5 and ping-pong mirrors
    // -0.25 to 0.25. That last point is off the middle, where the easing matters, so its value
    // comes from SegmentValue.
    const Case cases[] = {
        {kInternalWrapClamp, kInternalWrapClamp, 0.5f, 0.5f},      // smooth step through the middle
        {kInternalWrapClamp, kInternalWrapClamp, 2.0f, 1.0f},      // clamped to the last key
        {kInternalWrapClamp, kInternalWrapRepeat, 2.0f, 0.0f},     // 2 wraps to 0
        {kInternalWrapClamp, kInternalWrapRepeat, 2.5f, 0.5f},
        {kInternalWrapClamp, kInternalWrapPingPong, 2.0f, 0.0f},
        {kInternalWrapClamp, kInternalWrapPingPong, 1.5f, 0.5f},
        {kInternalWrapClamp, kInternalWrapClamp, 1.0f, 1.0f},      // the last key's time uses the post rule
        {kInternalWrapClamp, kInternalWrapRepeat, 1.0f, 0.0f},     // ... which wraps it to the first key
        {kInternalWrapClamp, kInternalWrapClamp, -3.0f, 0.0f},
        {kInternalWrapRepeat, kInternalWrapClamp, -0.5f, 0.5f},
        {kInternalWrapPingPong, kInternalWrapClamp, -0.25f, SegmentValue(Keyframe(0, 0), Keyframe(1, 1), 0.25f)},
    };
    for (const Case& c : cases)
    {
        // A new curve for each case, so no cache is carried over from other wrap codes.
        AnimationCurve curve = Ramp(c.preCode, c.postCode);
        EXPECT_NEAR(curve.Evaluate(c.t), c.expected, 1e-5f) << "pre " << c.preCode << " post " << c.postCode << " t " << c.t;
        // The second evaluation comes from the cache (or the same uncached path) and agrees.
        EXPECT_NEAR(curve.Evaluate(c.t), c.expected, 1e-5f);
    }
}

TEST(AnimationCurve, EvaluateClampIgnoresTheWrapCodes)
{
    AnimationCurve curve = Ramp(kInternalWrapRepeat, kInternalWrapRepeat);
    // Repeat would turn 2.5 into 0.5, so a result of 1 shows that the code was not used.
    EXPECT_FLOAT_EQ(curve.EvaluateClamp(2.5f), 1.0f);
    EXPECT_FLOAT_EQ(curve.EvaluateClamp(-2.5f), 0.0f);
    EXPECT_NEAR(curve.EvaluateClamp(0.5f), 0.5f, 1e-6f);
}

TEST(AnimationCurve, AddKeyKeepsTimeOrderAndRefusesATimeThatExists)
{
    AnimationCurve curve;
    // AddKey returns the index at which the key landed. Time 0 goes in front of 2 and gets index
    // 0, then 1 goes between them; a time already present gives -1.
    EXPECT_EQ(curve.AddKey(Keyframe(2.0f, 20.0f)), 0);
    EXPECT_EQ(curve.AddKey(Keyframe(0.0f, 0.0f)), 0);
    EXPECT_EQ(curve.AddKey(Keyframe(1.0f, 10.0f)), 1);
    EXPECT_EQ(curve.AddKey(Keyframe(1.0f, 99.0f)), -1);
    ASSERT_EQ(curve.GetKeyCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(curve.GetKey(i).time, static_cast<float>(i));
        // The middle value must still be 10: the refused key with 99 may not overwrite the one it
        // collided with.
        EXPECT_EQ(curve.GetKey(i).value, 10.0f * i);
    }
}

TEST(AnimationCurve, EditsInvalidateTheCaches)
{
    AnimationCurve curve = Ramp();
    // These two calls fill both caches. Without them the checks after AddKey would pass even if
    // adding a key reset nothing.
    EXPECT_NEAR(curve.Evaluate(0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(curve.EvaluateClamp(0.5f), 0.5f, 1e-6f);
    curve.AddKey(Keyframe(0.5f, 7.0f));
    EXPECT_FLOAT_EQ(curve.Evaluate(0.5f), 7.0f);
    EXPECT_FLOAT_EQ(curve.EvaluateClamp(0.5f), 7.0f);
    // The end index is not included, so this removes only the key at index 1 and brings back the
    // plain ramp.
    curve.RemoveKeys(1, 2);
    EXPECT_NEAR(curve.Evaluate(0.5f), 0.5f, 1e-6f);
    curve.SetPostInfinityInternal(kInternalWrapRepeat);
    // An infinite time marks a cache as empty. Changing a wrap code must reset both caches, the
    // clamping one included, although EvaluateClamp does not use the code.
    EXPECT_EQ(curve.GetEvaluationCache().time, kInfinity);
    EXPECT_EQ(curve.GetClampCache().time, kInfinity);
    EXPECT_EQ(curve.GetEvaluationCache().index, 0);
}

TEST(AnimationCurve, CurvesWithoutKeysOrWithOneKeyAnswerWithoutReadingMissingKeys)
{
    AnimationCurve empty;
    EXPECT_EQ(empty.Evaluate(0.3f), 0.0f);
    EXPECT_EQ(empty.EvaluateClamp(0.3f), 0.0f);
    // The range of an empty curve is inverted, its start above its end, so it contains no time at
    // all.
    EXPECT_EQ(empty.GetRange().first, kInfinity);
    EXPECT_EQ(empty.GetRange().second, -kInfinity);
    EXPECT_EQ(empty.FindSegment(0.5f), -1);
    EXPECT_EQ(empty.FindSegmentWithHint(0, 0.5f), -1);

    AnimationCurveVec3 emptyVector;
    EXPECT_EQ(emptyVector.EvaluateClamp(1.0f), Vector3f(0, 0, 0));
    AnimationCurveQuat emptyRotation;
    // A rotation curve without keys answers with the identity, since a quaternion of zeros is not
    // a rotation.
    EXPECT_EQ(emptyRotation.EvaluateClamp(1.0f), Quaternionf::identity());

    AnimationCurve single;
    // The slopes are not zero, to show that a single key is not extended along them: the value is
    // still 4 at time 100.
    single.AddKey(Keyframe(3.0f, 4.0f, 2.0f, 2.0f));
    for (float t : {-10.0f, 3.0f, 3.5f, 100.0f})
    {
        EXPECT_EQ(single.Evaluate(t), 4.0f) << t;
        EXPECT_EQ(single.EvaluateClamp(t), 4.0f) << t;
    }
    AnimationCurveVec3 singleVector;
    singleVector.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(1, 2, 3)));
    EXPECT_EQ(singleVector.EvaluateClamp(1.0f), Vector3f(1, 2, 3));
    EXPECT_EQ(singleVector.EvaluateClamp(-1.0f), Vector3f(1, 2, 3));
}

TEST(AnimationCurve, AnInfiniteSlopeHoldsTheValueUntilTheNextKey)
{
    AnimationCurve curve;
    // The infinite slope leaving the first key makes its segment a step that stays at 1.
    curve.AddKey(Keyframe(0.0f, 1.0f, 0.0f, kInfinity));
    curve.AddKey(Keyframe(1.0f, 5.0f));
    // Only the slope arriving at this key is infinite, yet that alone must hold the previous
    // value, 5, through the second segment.
    curve.AddKey(Keyframe(2.0f, 3.0f, kInfinity, 0.0f));
    curve.SetPostInfinityInternal(kInternalWrapPingPong);  // uncached path past the end
    for (float t : {0.0f, 0.25f, 0.999f})
    {
        // Compared exactly, because a held value is the key's own and not the result of a blend.
        EXPECT_EQ(curve.Evaluate(t), 1.0f) << t;
        EXPECT_EQ(curve.EvaluateClamp(t), 1.0f) << t;
    }
    EXPECT_EQ(curve.Evaluate(1.0f), 5.0f);  // reached as a jump
    EXPECT_EQ(curve.Evaluate(1.5f), 5.0f);  // the right key's inSlope steps too
    EXPECT_EQ(curve.Evaluate(2.5f), 5.0f);  // ping-pong back to 1.5, uncached
}

TEST(AnimationCurve, TypedCurvesStepPerComponentOrWholeRotations)
{
    AnimationCurveVec3 position;
    // Only x has an infinite slope, so only x holds its 0; y and z reach 2 halfway to 4.
    position.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(kInfinity, 0, 0)));
    position.AddKey(KeyframeTpl<Vector3f>(1.0f, Vector3f(4, 4, 4)));
    const Vector3f half = position.EvaluateClamp(0.5f);
    EXPECT_EQ(half.x, 0.0f);
    EXPECT_NEAR(half.y, 2.0f, 1e-5f);
    EXPECT_NEAR(half.z, 2.0f, 1e-5f);

    AnimationCurveQuat rotation;
    const Quaternionf zero(0, 0, 0, 0);
    // One infinite component is enough to hold the whole rotation, because blending the other
    // three alone would give a mixed quaternion.
    rotation.AddKey(KeyframeTpl<Quaternionf>(0.0f, Quaternionf(0, 0, 0, 1), zero, Quaternionf(0, kInfinity, 0, 0)));
    rotation.AddKey(KeyframeTpl<Quaternionf>(1.0f, Quaternionf(0, 1, 0, 0)));
    EXPECT_EQ(rotation.EvaluateClamp(0.5f), Quaternionf(0, 0, 0, 1));

    // The evaluators outside the curve use the same tests.
    KeyframeTpl<Quaternionf> a(0.0f, Quaternionf(1, 2, 3, 4), zero, Quaternionf(0, 0, kInfinity, 0));
    KeyframeTpl<Quaternionf> b(1.0f, Quaternionf(5, 6, 7, 8));
    // The nines mark what HandleSteppedCurve leaves alone. For a quaternion it must replace all
    // four with the left key's value.
    Quaternionf value(9, 9, 9, 9);
    HandleSteppedCurve(a, b, value);
    EXPECT_EQ(value, Quaternionf(1, 2, 3, 4));
    Quaternionf tangent(0, 0, 0, 0);
    // Only z was infinite in the key, but the tangent becomes infinite in all four components.
    HandleSteppedTangent(a, b, tangent);
    EXPECT_EQ(tangent, Quaternionf(kInfinity, kInfinity, kInfinity, kInfinity));
    KeyframeTpl<Vector3f> va(0.0f, Vector3f(1, 2, 3), Vector3f(0, 0, 0), Vector3f(0, kInfinity, 0));
    KeyframeTpl<Vector3f> vb(1.0f, Vector3f(5, 6, 7));
    Vector3f vectorValue(9, 9, 9);
    HandleSteppedCurve(va, vb, vectorValue);
    // For vectors only the stepped y takes the left key's 2; x and z keep the marker.
    EXPECT_EQ(vectorValue, Vector3f(9, 2, 9));
}

TEST(AnimationCurve, CachedEvaluationMatchesTheHermiteSegments)
{
    AnimationCurve curve;
    // The segments have very different lengths, from 1.8 down to 0.1, so a slope not scaled by the
    // length would miss the expected values.
    curve.AddKey(Keyframe(0.0f, 0.0f, 0.0f, 2.0f));
    curve.AddKey(Keyframe(0.7f, 1.5f, -1.0f, 0.5f));
    curve.AddKey(Keyframe(1.2f, -0.5f, 3.0f, 3.0f));
    curve.AddKey(Keyframe(3.0f, 2.0f, 0.0f, 0.0f));
    curve.AddKey(Keyframe(3.1f, 2.5f, 1.0f, 1.0f));
    // The enclosing segment, ends included.
    auto expected = [&curve](float t) {
        // Index of the last segment: five keys give 3.
        const int last = curve.GetKeyCount() - 2;
        // FindSegment answers -1 at the first key's time, so that is raised to segment 0. Times
        // from the last key on use the last segment.
        const int segment = t >= curve.GetKey(last + 1).time ? last : std::max(curve.FindSegment(t), 0);
        return SegmentValue(curve.GetKey(segment), curve.GetKey(segment + 1), t);
    };
    for (int i = 0; i <= 310; ++i)
    {
        const float t = i * 0.01f;
        EXPECT_NEAR(curve.Evaluate(t), expected(t), 1e-4f) << t;
        // Backwards through the clamping cache.
        EXPECT_NEAR(curve.EvaluateClamp(3.1f - t), expected(3.1f - t), 1e-4f) << t;
    }
}

TEST(AnimationCurve, ALoopingCurveMissesTheCacheOncePerSegmentAndPeriod)
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 0.0f));
    curve.AddKey(Keyframe(1.0f, 1.0f));
    curve.AddKey(Keyframe(2.0f, 0.0f));
    curve.SetPostInfinityInternal(kInternalWrapRepeat);
    int misses = 0;
    // A new curve has an empty cache, so filling it for the first time counts as a miss too.
    float cachedStart = curve.GetEvaluationCache().time;
    // Three periods of two segments, sampled 50 times per segment.
    for (int i = 0; i < 300; ++i)
    {
        // The step of 0.02 puts 50 samples in each one-unit segment, and 300 of them cover 6
        // units, three periods of 2. The small offset keeps samples off the key times, where
        // rounding could choose either segment.
        const float t = i * 0.02f + 0.001f;
        curve.Evaluate(t);
        // The cached start time changes when another segment is loaded, so counting its changes
        // counts the refills.
        if (curve.GetEvaluationCache().time != cachedStart)
        {
            ++misses;
            cachedStart = curve.GetEvaluationCache().time;
        }
    }
    // Three periods times two segments. A higher count would mean that a segment was loaded again
    // while time was still inside it.
    EXPECT_EQ(misses, 6);
}

TEST(AnimationCurve, WrapModesMapToStoredCodesAndBack)
{
    struct Case
    {
        int set;
        int stored;
        int readBack;
    };
    // Modes 0, 1 and 8 share one stored code, so the difference is lost and each of them reads
    // back as 8.
    const Case cases[] = {{2, kInternalWrapRepeat, 2}, {4, kInternalWrapPingPong, 4}, {1, kInternalWrapClamp, 8},
                          {8, kInternalWrapClamp, 8}, {0, kInternalWrapClamp, 8}};
    for (const Case& c : cases)
    {
        AnimationCurve curve;
        curve.SetPreInfinity(c.set);
        curve.SetPostInfinity(c.set);
        EXPECT_EQ(curve.GetPreInfinityInternal(), c.stored) << c.set;
        EXPECT_EQ(curve.GetPostInfinityInternal(), c.stored) << c.set;
        EXPECT_EQ(curve.GetPreInfinity(), c.readBack) << c.set;
        EXPECT_EQ(curve.GetPostInfinity(), c.readBack) << c.set;
    }
}

TEST(AnimationCurve, SegmentSearchesAnswerTheEnclosingKeys)
{
    AnimationCurve curve;
    for (int i = 0; i < 10; ++i)
        curve.AddKey(Keyframe(static_cast<float>(i), 0.0f));
    EXPECT_EQ(curve.FindSegment(0.0f), -1);  // both ends are excluded
    EXPECT_EQ(curve.FindSegment(9.0f), -1);
    EXPECT_EQ(curve.FindSegment(4.5f), 4);
    // The search looks for a key strictly below the time, so a time exactly on key 5 belongs to
    // the segment that starts at key 4.
    EXPECT_EQ(curve.FindSegment(5.0f), 4);  // the last key below t
    // A hint may speed up the search but not change its answer. With ten keys the segments start
    // at 0 to 8, so -1, 9 and 42 are hints that name no segment.
    for (int hint : {-1, 0, 3, 5, 8, 9, 42})
    {
        EXPECT_EQ(curve.FindSegmentWithHint(hint, 4.5f), 4) << hint;
        EXPECT_EQ(curve.FindSegmentWithHint(hint, 8.5f), 8) << hint;
        EXPECT_EQ(curve.FindSegmentWithHint(hint, 0.5f), 0) << hint;
    }
}

TEST(AnimationCurve, ScaleTimeStretchesKeysAndSlopes)
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 0.0f, 1.0f, 1.0f));
    curve.AddKey(Keyframe(1.0f, 3.0f, -2.0f, -2.0f));
    // Read before scaling, which also fills the cache, so the last check covers a reset by
    // ScaleTime as well.
    const float before = curve.Evaluate(0.3f);
    curve.ScaleTime(4.0f);
    EXPECT_EQ(curve.GetKey(1).time, 4.0f);
    // Times are multiplied by 4 and slopes divided by it, -2 / 4 = -0.5, which keeps the shape.
    // The value at 0.3 is therefore found again at 1.2.
    EXPECT_EQ(curve.GetKey(1).inSlope, -0.5f);
    EXPECT_NEAR(curve.Evaluate(1.2f), before, 1e-5f);
}

TEST(AnimationCurve, DamagedKeysAndBadIndicesNeverReadOutsideTheKeys)
{
    // Keys as a damaged file could hold them: unsorted, repeated and NaN times.
    const Keyframe keys[] = {Keyframe(2.0f, 1.0f), Keyframe(0.5f, 2.0f), Keyframe(2.0f, 3.0f),
                             Keyframe(std::nanf(""), 4.0f), Keyframe(1.0f, 5.0f)};
    AnimationCurve curve;
    // AddKey would refuse the second key at time 2, so the keys are put in with Assign.
    curve.Assign(keys, keys + 5);
    for (int code : {int(kInternalWrapPingPong), int(kInternalWrapRepeat), int(kInternalWrapClamp), 7})
    {
        curve.SetPreInfinityInternal(code);
        curve.SetPostInfinityInternal(code);
        for (float t : {-5.0f, 0.0f, 0.7f, 1.0f, 1.5f, 2.0f, 9.0f, std::nanf(""), kInfinity, -kInfinity})
        {
            // The results are not compared, since such keys have no right answer; the calls only
            // have to return without leaving the key array.
            curve.Evaluate(t);
            curve.EvaluateClamp(t);
            curve.FindSegment(t);
            curve.FindSegmentWithHint(2, t);
        }
    }
    // The end is cut to the key count, so this removes keys 3 and 4 of five.
    curve.RemoveKeys(3, 100);
    EXPECT_EQ(curve.GetKeyCount(), 3);
    // A negative start counts as 0, so only the first key goes.
    curve.RemoveKeys(-4, 1);
    EXPECT_EQ(curve.GetKeyCount(), 2);
    // A start behind the end removes nothing.
    curve.RemoveKeys(2, 1);
    EXPECT_EQ(curve.GetKeyCount(), 2);
}
