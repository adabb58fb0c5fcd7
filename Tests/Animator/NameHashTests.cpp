// Names compared by hash: the CRC-32, the muscle clip's curve table and its
// lookup, the well-known value names, and the damped float of parameters.

#include "Runtime/AnimationClips/MuscleClip/ValueTypeIDs.h"
#include "Runtime/Animator/Core/DampedFloat.h"
#include "Runtime/Animator/Core/MuscleCurveTable.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/PlatformServices/EngineRuntime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
class NameHashes : public testing::Test
{
protected:
    void SetUp() override { StartEngineRuntime(); }
};

TEST_F(NameHashes, CurvesAreFoundByTheHashOfTheirName)
{
    EXPECT_EQ(ComputeCRC32String(""), 0u);
    EXPECT_EQ(ComputeCRC32String("abc"), 0x352441C2u);

    struct Curve
    {
        const char* name;
        int32_t index;
    };
    // The rows sit mostly at the edges of groups, where a shifted table would show: 13 to 14
    // passes from the root to the feet, 41 to 42 from the hands to the muscles, 93 to 94 from the
    // body to the fingers.
    const Curve curves[] = {
        {"MotionT.x", 0},
        {"RootQ.w", 13},
        {"LeftFootT.x", 14},
        {"RightHandQ.w", 41},
        {"Spine Front-Back", 42},
        {"Right Hand In-Out", 93},
        {"LeftHand.Thumb.1 Stretched", 94},
        {"LeftHand.Index.Spread", 99},
        {"RightHand.Thumb.1 Stretched", 114},
        {"RightHand.Little.3 Stretched", 133},
    };
    for (const Curve& curve : curves)
    {
        EXPECT_STREQ(GetMuscleCurveName(curve.index), curve.name);
        EXPECT_EQ(FindMuscleCurveIndex(ComputeCRC32String(curve.name)), curve.index) << curve.name;
    }
    // Finger curves spell the hand without a space, so this one extra space gives another hash and
    // the lookup answers -1.
    EXPECT_EQ(FindMuscleCurveIndex(ComputeCRC32String("Left Hand.Thumb.1 Stretched")), -1);
    // Every curve is found, and no two names share a hash.
    std::set<uint32_t> hashes;
    for (int32_t i = 0; i < kMuscleCurveCount; ++i)
    {
        const uint32_t hash = ComputeCRC32String(GetMuscleCurveName(i));
        hashes.insert(hash);
        EXPECT_EQ(FindMuscleCurveIndex(hash), i) << GetMuscleCurveName(i);
    }
    // The set drops duplicates, so a collision would leave it smaller than the table.
    EXPECT_EQ(hashes.size(), static_cast<size_t>(kMuscleCurveCount));
}

TEST_F(NameHashes, WellKnownValueNames)
{
    EXPECT_EQ(GetWellKnownNameID(43), ComputeCRC32String("GravityWeight"));
    EXPECT_EQ(GetValueTypeID(kValueGravityWeight), ComputeCRC32String("GravityWeight"));
    EXPECT_STREQ(GetWellKnownName(0), "T");
    EXPECT_STREQ(GetWellKnownName(92), "PositionX");
    EXPECT_STREQ(GetWellKnownName(99), "ScaleX");
    EXPECT_STREQ(GetWellKnownName(102), "DynamicCurve");
    // 102 still has a name; 103 and -1 lie outside the table and give 0.
    EXPECT_EQ(GetWellKnownNameID(103), 0u);
    EXPECT_EQ(GetWellKnownNameID(-1), 0u);
    std::set<std::string> names;
    for (int i = 0; i < kWellKnownNameCount; ++i)
    {
        ASSERT_NE(std::strlen(GetWellKnownName(i)), 0u) << i;
        names.insert(GetWellKnownName(i));
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(kWellKnownNameCount));
}

TEST(DampedFloats, MoveTowardsTheirTarget)
{
    // A step as long as the damping time covers half the distance: from 0 to 0.5 for a target of
    // 1. A step of -0.1 gives the same 0.5.
    DampedFloat damped{0.1f, 0.0f};
    DampFloat(damped, 1.0f, 0.1f);
    EXPECT_FLOAT_EQ(damped.m_Value, 0.5f);
    damped.m_Value = 0;
    DampFloat(damped, 1.0f, -0.1f);
    EXPECT_FLOAT_EQ(damped.m_Value, 0.5f);
    // A damping time of 0 or less means no damping: the value jumps from 3 to -2 at once, however
    // short the step.
    for (float time : {0.0f, -1.0f})
    {
        DampedFloat immediate{time, 3.0f};
        DampFloat(immediate, -2.0f, 0.01f);
        EXPECT_EQ(immediate.m_Value, -2.0f);
    }
}
} // namespace
