// Root motion records: which groups of fields take part for an avatar and a
// body mask, the weighted blend, and the layer blend.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const float kHalfTurnZ = std::sqrt(0.5f);  // sin and cos of 45°: a quarter turn about z

MotionOutput Moving(float x, float gravity)
{
    MotionOutput m;
    for (xform* member : {&m.m_DX, &m.m_MotionX, &m.m_PrevRootX, &m.m_TargetX})
    {
        member->t = float4{x, 0, 0, 0};
        member->q = float4{0, 0, kHalfTurnZ, kHalfTurnZ};
    }
    m.m_GravityWeight = gravity;
    return m;
}

MotionParts Generic()
{
    MotionParts parts;
    parts.generic = true;
    return parts;
}

MotionParts Humanoid(uint32_t word0, uint32_t word1)
{
    MotionParts parts;
    parts.humanoid = true;
    parts.mask.word0 = word0;
    parts.mask.word1 = word1;
    return parts;
}
} // namespace

TEST(MotionOutputs, OneInputOfHalfWeightGivesHalfItsMotionAndItsOwnGravity)
{
    const MotionOutput input = Moving(2, 0.8f);
    const MotionOutput* inputs[] = {&input};
    const float weights[] = {0.5f};
    MotionOutput blended;
    MotionOutputBlend(blended, inputs, weights, 1, Generic());
    EXPECT_TRUE(Near4(blended.m_DX.t, float4{1, 0, 0, 0}, 1e-6f));
    // Halfway from the identity to a quarter turn: an eighth of a turn.
    EXPECT_TRUE(SameRotation(blended.m_DX.q, float4{0, 0, std::sin(0.3926991f), std::cos(0.3926991f)}, 1e-4f));
    EXPECT_NEAR(blended.m_GravityWeight, 0.8f, 1e-6f);
    EXPECT_EQ(blended.m_DX.s, (float4{1, 1, 1, 1}));
    // A generic avatar never blends the feet and target groups.
    EXPECT_EQ(blended.m_PrevRootX.t, (float4{0, 0, 0, 0}));
    EXPECT_EQ(blended.m_TargetX.q, (float4{0, 0, 0, 1}));
}

TEST(MotionOutputs, OppositeSignsOfOneRotationBlendToThatRotation)
{
    MotionOutput a = Moving(0, 1), b = Moving(0, 1);
    b.m_DX.q = b.m_DX.q * -1.0f;
    const MotionOutput* inputs[] = {&a, &b};
    const float weights[] = {0.5f, 0.5f};
    MotionOutput blended;
    MotionOutputBlend(blended, inputs, weights, 2, Generic());
    EXPECT_TRUE(SameRotation(blended.m_DX.q, a.m_DX.q, 1e-5f));
}

TEST(MotionOutputs, TheBodyMaskChoosesTheHumanoidGroups)
{
    const MotionOutput input = Moving(3, 1);
    // Without bit 0 the root and the target stay; with bits 19..34 the feet follow.
    MotionOutput dst;
    MotionOutputCopy(dst, input, Humanoid(0xFFF80000u, 0x7u));
    EXPECT_EQ(dst.m_DX.t, (float4{0, 0, 0, 0}));
    EXPECT_EQ(dst.m_TargetX.t, (float4{0, 0, 0, 0}));
    EXPECT_EQ(dst.m_PrevRootX.t, input.m_PrevRootX.t);
    EXPECT_EQ(dst.m_MotionX.t, (float4{0, 0, 0, 0})) << "motion is the generic avatar's";
    MotionOutput rooted;
    MotionOutputCopy(rooted, input, Humanoid(1, 0));
    EXPECT_EQ(rooted.m_DX.t, input.m_DX.t);
    EXPECT_EQ(rooted.m_TargetX.t, input.m_TargetX.t);
    EXPECT_EQ(rooted.m_PrevRootX.t, (float4{0, 0, 0, 0})) << "bit 34 missing";

    // A humanoid layer without bit 0 leaves the controller's m_DX alone.
    MotionOutput controller = Moving(5, 1);
    MotionOutputLayerBlend(input, 1, 0.5f, false, controller, Humanoid(0, 0));
    EXPECT_EQ(controller.m_DX.t, (float4{5, 0, 0, 0}));
}

TEST(MotionOutputs, LayerZeroOverwritesAndLaterLayersMoveOrAdd)
{
    const MotionOutput layer = Moving(2, 0.5f);
    MotionOutput controller = Moving(10, 1);
    MotionOutputLayerBlend(layer, 0, 0.0f, false, controller, Generic());
    EXPECT_EQ(controller.m_DX.t, layer.m_DX.t) << "whatever its weight";
    EXPECT_EQ(controller.m_PrevRootX.t, layer.m_PrevRootX.t) << "every field";

    MotionOutput over = Moving(0, 0);
    over.m_DX.q = float4{0, 0, 0, 1};
    MotionOutputLayerBlend(layer, 1, 0.5f, false, over, Generic());
    EXPECT_TRUE(Near4(over.m_DX.t, float4{1, 0, 0, 0}, 1e-6f));
    EXPECT_NEAR(over.m_GravityWeight, 0.25f, 1e-6f);

    MotionOutput added = Moving(1, 0.5f);
    added.m_DX.q = float4{0, 0, 0, 1};
    MotionOutputLayerBlend(layer, 2, 1.0f, true, added, Generic());
    EXPECT_TRUE(Near4(added.m_DX.t, float4{3, 0, 0, 0}, 1e-5f));
    EXPECT_NEAR(added.m_GravityWeight, 1.0f, 1e-6f);
    const MotionOutput before = added;
    MotionOutputLayerBlend(layer, 3, 0.0f, true, added, Generic());
    EXPECT_EQ(added.m_DX.t, before.m_DX.t) << "a weight of 0 changes nothing";
}
