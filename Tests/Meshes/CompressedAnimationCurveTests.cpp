// Rotation curves through their compressed record.

#include "Runtime/Meshes/CompressedAnimationCurve.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Sends short rotation curves through CompressedAnimationCurve and back, looking at the packed
// data in between. MakeCurve builds the input, with values and slopes that change from key to key.
// Key times are stored as steps of a hundredth, while values and slopes are packed into few bits
// and come back approximately.
QuaternionCurve MakeCurve(const std::vector<float>& times)
{
    QuaternionCurve curve;
    curve.path = "Root/Arm";
    std::vector<AnimationCurveQuat::Keyframe> keys;
    for (size_t i = 0; i < times.size(); ++i)
    {
        const Quaternionf value(0, 0, static_cast<float>(i) * 0.1f, 1);
        // Passed as both the in and the out slope, which is the case where one set of slopes is
        // enough.
        const Quaternionf slope(0.5f * static_cast<float>(i), 0, 0, -1);
        keys.emplace_back(times[i], value, slope, slope);
    }
    curve.curve.Assign(keys.data(), keys.data() + keys.size());
    return curve;
}
} // namespace

TEST(CompressedAnimationCurveTest, KeyTimesAreHundredthsFromTheEarliestKey)
{
    struct Case
    {
        std::vector<float> times;
        std::vector<uint32_t> stored;
        std::vector<float> decoded;
    };
    // Each stored number is the step from the key before: 0.5 to 1.25 gives 75. The second case
    // shows that the start is not kept, so -1, 0, 1 comes back as 0, 1, 2.
    const Case cases[] = {
        {{0.0f, 0.5f, 1.25f}, {0, 50, 75}, {0.0f, 0.5f, 1.25f}},
        {{-1.0f, 0.0f, 1.0f}, {0, 100, 100}, {0.0f, 1.0f, 2.0f}},
    };
    for (const Case& c : cases)
    {
        CompressedAnimationCurve compressed;
        compressed.CompressQuatCurve(MakeCurve(c.times));
        // UnpackInts writes through a bare pointer, so the buffer must already have the full size.
        std::vector<uint32_t> deltas(compressed.m_Times.m_NumItems);
        compressed.m_Times.UnpackInts(deltas.data());
        EXPECT_EQ(deltas, c.stored);
        QuaternionCurve back;
        compressed.DecompressQuatCurve(back);
        ASSERT_EQ(back.curve.GetKeyCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(back.curve.GetKey(i).time, c.decoded[i]);
        EXPECT_EQ(back.path, "Root/Arm");
    }
}

TEST(CompressedAnimationCurveTest, SlopesAreStoredOnceUnlessInAndOutDiffer)
{
    QuaternionCurve curve = MakeCurve({0.0f, 1.0f});
    curve.curve.SetPreInfinityInternal(kInternalWrapRepeat);
    CompressedAnimationCurve compressed;
    compressed.CompressQuatCurve(curve);
    // Two keys with four components each.
    EXPECT_EQ(compressed.m_Slopes.m_NumItems, 8u);
    EXPECT_EQ(compressed.m_Slopes.m_BitSize, 6);
    QuaternionCurve back;
    compressed.DecompressQuatCurve(back);
    EXPECT_EQ(back.curve.GetPreInfinityInternal(), kInternalWrapRepeat);
    EXPECT_NEAR(back.curve.GetKey(1).value.z, 0.1f, 0.01f);
    // Slopes packed into 6 bits are rounded, hence the tolerance. The -1 below is the smallest
    // slope in the curve and is expected back exactly.
    EXPECT_NEAR(back.curve.GetKey(1).outSlope.x, 0.5f, 0.02f);
    EXPECT_EQ(back.curve.GetKey(1).outSlope.w, -1.0f);

    AnimationCurveQuat::Keyframe changed = curve.curve.GetKey(1);
    // One differing component on one key makes the whole curve store both sets: 2 keys * 4
    // components * 2 = 16.
    changed.outSlope.y = 2.0f;
    std::vector<AnimationCurveQuat::Keyframe> keys = {curve.curve.GetKey(0), changed};
    curve.curve.Assign(keys.data(), keys.data() + 2);
    // Both objects are used again, so compressing and decompressing must replace the earlier
    // contents; adding to them would give 24 slopes.
    compressed.CompressQuatCurve(curve);
    EXPECT_EQ(compressed.m_Slopes.m_NumItems, 16u);
    compressed.DecompressQuatCurve(back);
    EXPECT_NEAR(back.curve.GetKey(1).outSlope.y, 2.0f, 0.1f);
    EXPECT_NEAR(back.curve.GetKey(1).inSlope.y, 0.0f, 0.1f);
}
