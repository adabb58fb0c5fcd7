// The blend-or-copy rule of a layer's entries.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/BlendOrCopy.h"

#include <gtest/gtest.h>

// Runs the value, motion and human pose versions of the rule on inputs small enough to work out by
// hand. A single entry whose weight is practically 1 must come out exactly as it went in, while a
// smaller weight must scale it. The value test also covers the mask, an override for the first
// entry, skipped defaults and the snapshot of the result.
TEST(BlendOrCopy, OneEntryOfWeightOneIsCopiedAndAnyOtherBlended)
{
    ChainedLinearAllocator memory{4096};
    const uint32_t types[] = {kFloatType, kFloatType};
    ValueArrayConstant* constant = CreateValueArrayConstantFromTypes(types, 2, memory);
    ValueArray* defaults = CreateValueArray(*constant, memory);
    ValueArray* source = CreateValueArray(*constant, memory);
    ValueArray* stand = CreateValueArray(*constant, memory);
    ValueArray* out = CreateValueArray(*constant, memory);
    ValueArray* kept = CreateValueArray(*constant, memory);
    ValueArrayMask* mask = CreateValueArrayMask(*constant, memory);
    ValueArrayMask* keptMask = CreateValueArrayMask(*constant, memory);
    mask->m_FloatValues[0] = true; // value 1 is outside the mask
    defaults->m_FloatValues[0] = 100;
    source->m_FloatValues[0] = source->m_FloatValues[1] = 4;
    stand->m_FloatValues[0] = 8;

    struct Case
    {
        const char* what;
        uint32_t count;
        float weight;
        bool withOverride, skipDefaults;
        float expected;
        bool overridden;
    };
    // The two weights near 1 enclose the threshold. Blending at 0.999998 gives 3.999992 + 0.0002 =
    // 4.000192, which the 1e-4 tolerance still tells from a copied 4. In the last row the
    // override's 8 at half weight gives 4, where the source would give 2.
    const Case cases[] = {
        {"no entry: the defaults", 0, 1, false, false, 100, false},
        {"0.9999995 counts as one: copied", 1, 0.9999995f, false, false, 4, false},
        {"0.999998 is blended: the default fills the rest", 1, 0.999998f, false, false,
         4 * 0.999998f + 100 * (1 - 0.999998f), false},
        {"half, defaults skipped", 1, 0.5f, false, true, 2, false},
        {"one at weight one with an override: nothing copied", 1, 1, true, false, -1, true},
        {"the override stands in for the first entry", 1, 0.5f, true, true, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // -1 occurs in no input, so finding it afterwards means the call left that value alone.
        out->m_FloatValues[0] = out->m_FloatValues[1] = -1;
        ValueArray* sources[] = {source};
        const float weights[] = {c.weight};
        const bool overridden = BlendValuesOrCopy(*defaults, *mask, sources, weights, c.count, *out, kept, keptMask,
                                                  c.withOverride ? stand : nullptr, c.skipDefaults);
        EXPECT_EQ(overridden, c.overridden);
        EXPECT_NEAR(out->m_FloatValues[0], c.expected, 1e-4f);
        EXPECT_EQ(out->m_FloatValues[1], -1) << "outside the mask";
        EXPECT_EQ(sources[0], source) << "the caller's list is put back";
        // Holds even where nothing was copied: the snapshot is then -1, not the 2 left by the row
        // before.
        EXPECT_EQ(kept->m_FloatValues[0], out->m_FloatValues[0]) << "the snapshot";
        EXPECT_TRUE(keptMask->m_FloatValues[0]);
        EXPECT_FALSE(keptMask->m_FloatValues[1]);
    }
}

// The copy is compared exactly, since blending at 0.9999995 would turn the 2 into 1.999999. At
// half weight the results are 1 and 0.4, and a null snapshot argument is accepted.
TEST(BlendOrCopy, MotionAndHumanPosesFollowTheSameRule)
{
    MotionOutput a, out, kept;
    a.m_DX.t = float4{2, 0, 0, 0};
    a.m_GravityWeight = 1;
    const MotionOutput* motions[] = {&a};
    const float one[] = {0.9999995f}, half[] = {0.5f};
    HumanPoseMask none;
    BlendPoseOrCopy(motions, one, 1, out, &kept, true, false, none);
    EXPECT_EQ(out.m_DX.t, (float4{2, 0, 0, 0}));
    EXPECT_EQ(kept.m_DX.t, (float4{2, 0, 0, 0}));
    BlendPoseOrCopy(motions, half, 1, out, nullptr, true, false, none);
    EXPECT_NEAR(out.m_DX.t.x, 1, 1e-6f);

    HumanPose pose, blended;
    HumanPoseInit(pose);
    pose.m_DoFArray[3] = 0.8f;
    const HumanPose* poses[] = {&pose};
    BlendHumanPoseOrCopy(poses, one, 1, blended, nullptr);
    EXPECT_EQ(blended.m_DoFArray[3], 0.8f);
    BlendHumanPoseOrCopy(poses, half, 1, blended, nullptr);
    EXPECT_FLOAT_EQ(blended.m_DoFArray[3], 0.4f);
}
