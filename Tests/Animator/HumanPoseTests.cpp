// The human pose's algebra: blends, layer blends, copies, mirroring and folding.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Puts the pose operations through their algebra on poses built in memory, with no rig or avatar,
// and compares the results with arithmetic worked out in the test. A sample pose supplies the
// input, destinations are initialised before an operation writes to them, and the checks then pick
// fields from the root, goals, muscles and hands. Exact equality is asked where an operation
// should copy, swap or negate, and a tolerance where it multiplies or normalises. The tests share
// no state, so they may run in any order.
bool NearPose(const float4& a, const float4& b, float tolerance = 1e-5f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.z - b.z) <= tolerance && std::fabs(a.w - b.w) <= tolerance;
}

// Accepts either sign, because q and -q describe the same rotation and a chain of quaternion
// products may end on either one.
bool SameRotationPose(const float4& a, const float4& b, float tolerance = 1e-5f)
{
    return NearPose(a, b, tolerance) || NearPose(a, -b, tolerance);
}

// A pose with every field set apart from the others.
HumanPose SamplePose()
{
    HumanPose pose;
    HumanPoseInit(pose);
    pose.m_RootX.t = float4{0.3f, 1.0f, -0.2f, 0};
    pose.m_RootX.q = Normalize(float4{0.1f, 0.2f, 0.3f, 0.9f});
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        // Goal 0 gets x 0.1 and goal 1 gets x 0.2, so goals that swap sides can be told apart from
        // goals that stay.
        pose.m_GoalArray[g].m_X.t = float4{0.1f * (g + 1), -0.5f + g, 0.25f * g, 0};
        pose.m_GoalArray[g].m_X.q = Normalize(float4{0.3f - 0.1f * g, 0.1f * g, -0.2f, 0.8f});
        pose.m_GoalArray[g].m_WeightT = 0.5f;
    }
    // Odd muscles are negative: muscle 0 is 0.01, muscle 1 is -0.02 and muscle 7 is -0.08. None is
    // zero, so a lost sign or a wrong index shows.
    for (int i = 0; i < HumanPose::kDoFCount; ++i)
        pose.m_DoFArray[i] = 0.01f * (i + 1) * (i % 2 ? -1 : 1);
    for (int i = 0; i < HandPose::kDoFCount; ++i)
    {
        // The hands differ in sign and size, 0.08 against -0.12 at index 4. Index 0 is zero in
        // both, so it can't tell them apart.
        pose.m_LeftHandPose.m_DoFArray[i] = 0.02f * i;
        pose.m_RightHandPose.m_DoFArray[i] = -0.03f * i;
    }
    return pose;
}
} // namespace

TEST(HumanPoseAlgebra, BlendsSumInOneHemisphereAndFillTheRestWithTheIdentity)
{
    HumanPose a = SamplePose();
    HumanPose blended;
    HumanPoseInit(blended);
    const HumanPose* one[] = {&a};
    const float half[] = {0.5f};
    HumanPoseBlend(blended, one, half, 1);
    // The weights sum to 0.5, and the missing 0.5 goes to the identity quaternion before
    // normalising. Translations and muscles have no such filler and simply shrink: muscle 7 goes
    // from -0.08 to -0.04.
    const float4 expected = Normalize(a.m_RootX.q * 0.5f + float4{0, 0, 0, 0.5f});
    EXPECT_TRUE(NearPose(blended.m_RootX.q, expected));
    EXPECT_TRUE(NearPose(blended.m_RootX.t, a.m_RootX.t * 0.5f));
    EXPECT_TRUE(
        NearPose(blended.m_GoalArray[2].m_X.q, Normalize(a.m_GoalArray[2].m_X.q * 0.5f + float4{0, 0, 0, 0.5f})));
    EXPECT_FLOAT_EQ(blended.m_DoFArray[7], 0.5f * a.m_DoFArray[7]);
    EXPECT_FLOAT_EQ(blended.m_RightHandPose.m_DoFArray[5], 0.5f * a.m_RightHandPose.m_DoFArray[5]);
    EXPECT_EQ(blended.m_GoalArray[0].m_WeightT, 0) << "weights are not blended";

    HumanPose b = a;
    // Summed as they stand, 0.5q and 0.5(-q) cancel to zero, which can't be normalised. The blend
    // has to bring both into one hemisphere first, and then gives q back.
    b.m_RootX.q = -a.m_RootX.q; // the same rotation
    const HumanPose* two[] = {&a, &b};
    const float halves[] = {0.5f, 0.5f};
    HumanPoseBlend(blended, two, halves, 2);
    EXPECT_TRUE(NearPose(blended.m_RootX.q, a.m_RootX.q, 1e-4f));
}

TEST(HumanPoseAlgebra, LayerBlendsCopiesAndTheirMasks)
{
    const HumanPose src = SamplePose();
    HumanPose dst;
    HumanPoseInit(dst);
    // A start value of 1 separates the two blends at weight 0.5: with the source's 0.01,
    // overriding gives 0.505 and adding gives 1.005.
    dst.m_DoFArray[0] = 1;
    HumanPoseMask full;
    HumanPoseMaskSetFull(full);

    HumanPose unchanged = dst;
    HumanPoseOverrideBlend(unchanged, src, 0, full);
    EXPECT_EQ(unchanged.m_DoFArray[0], 1) << "weight 0 leaves it";
    EXPECT_EQ(unchanged.m_RootX.t, dst.m_RootX.t);
    HumanPose copied = dst;
    // Weight 1 is checked with exact equality, so the blend may leave no rounding error from the
    // destination's old values.
    HumanPoseOverrideBlend(copied, src, 1, full);
    for (int i = 0; i < HumanPose::kDoFCount; ++i)
        EXPECT_EQ(copied.m_DoFArray[i], src.m_DoFArray[i]);
    EXPECT_EQ(copied.m_RootX.q, src.m_RootX.q);
    EXPECT_EQ(copied.m_GoalArray[3].m_X.t, src.m_GoalArray[3].m_X.t);
    EXPECT_EQ(copied.m_LeftHandPose.m_DoFArray[19], src.m_LeftHandPose.m_DoFArray[19]);

    HumanPoseMask muscleOnly;
    // Bit 0 of the mask is the root and muscle i sits at bit i + 1, hence the shift by one.
    muscleOnly.word0 = 1u << 1; // muscle 0
    HumanPose halfway = dst;
    HumanPoseOverrideBlend(halfway, src, 0.5f, muscleOnly);
    EXPECT_FLOAT_EQ(halfway.m_DoFArray[0], 0.5f * src.m_DoFArray[0] + 0.5f);
    EXPECT_EQ(halfway.m_DoFArray[1], 0) << "outside the mask";
    EXPECT_EQ(halfway.m_RootX.t, dst.m_RootX.t);
    HumanPose added = dst;
    HumanPoseAdditiveBlend(added, src, 0.5f, muscleOnly);
    EXPECT_FLOAT_EQ(added.m_DoFArray[0], 1 + 0.5f * src.m_DoFArray[0]);

    HumanPoseMask rootOnly;
    rootOnly.word0 = 1;
    // The target starts as a full copy of the source, so the zeros expected below show that a
    // masked copy resets what lies outside the mask instead of leaving it alone.
    HumanPose masked = src;
    HumanPoseMaskedCopy(masked, src, rootOnly);
    EXPECT_EQ(masked.m_RootX.t, src.m_RootX.t);
    EXPECT_EQ(masked.m_RootX.q, src.m_RootX.q);
    for (int i = 0; i < HumanPose::kDoFCount; ++i)
        EXPECT_EQ(masked.m_DoFArray[i], 0);
    EXPECT_EQ(masked.m_RightHandPose.m_DoFArray[3], 0);
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        EXPECT_EQ(masked.m_GoalArray[g].m_X.t, (float4{0, 0, 0, 0}));
        // Reset rotations become the identity, since an all-zero quaternion is no rotation.
        EXPECT_EQ(masked.m_GoalArray[g].m_X.q, (float4{0, 0, 0, 1}));
    }
}

TEST(HumanPoseAlgebra, SubtractingThenAddingRestoresAPose)
{
    const HumanPose a = SamplePose();
    HumanPose b = SamplePose();
    // Mirroring makes b differ from a in its root, goals and muscles, so the difference taken
    // below is not trivially the identity.
    HumanPoseMirror(b);
    HumanPose difference, restored;
    HumanPoseInit(difference);
    HumanPoseInit(restored);
    // The same b is the base of both calls. Quaternion products depend on their order, so the
    // difference has to go back onto the pose it was taken from.
    HumanPoseSub(difference, a, b);
    HumanPoseAdd(restored, b, difference);
    EXPECT_TRUE(NearPose(restored.m_RootX.t, a.m_RootX.t));
    EXPECT_TRUE(SameRotationPose(restored.m_RootX.q, a.m_RootX.q));
    EXPECT_TRUE(NearPose(restored.m_GoalArray[1].m_X.t, a.m_GoalArray[1].m_X.t));
    EXPECT_FLOAT_EQ(restored.m_DoFArray[20], a.m_DoFArray[20]);

    HumanPose weighted;
    HumanPoseInit(weighted);
    HumanPoseWeight(weighted, a, 0);
    EXPECT_EQ(weighted.m_RootX.q, (float4{0, 0, 0, 1})) << "weight 0 is the identity";
    EXPECT_EQ(weighted.m_DoFArray[20], 0);
}

TEST(HumanPoseAlgebra, MirroringTwiceRestoresThePose)
{
    const HumanPose a = SamplePose();
    HumanPose m = a;
    HumanPoseMirror(m);
    // The legs' muscles lie 8 apart, so 18 takes the value of 26, which is 0.27, with its sign
    // kept.
    EXPECT_EQ(m.m_DoFArray[18], a.m_DoFArray[26]) << "legs change sides";
    EXPECT_EQ(m.m_DoFArray[1], -a.m_DoFArray[1]);
    EXPECT_EQ(m.m_DoFArray[6], a.m_DoFArray[6]) << "a nod keeps its sign";
    EXPECT_EQ(m.m_DoFArray[7], -a.m_DoFArray[7]);
    // Goals 0 and 1 trade places and x is negated: goal 1 has x 0.2, so goal 0 ends at -0.2.
    EXPECT_EQ(m.m_GoalArray[0].m_X.t.x, -a.m_GoalArray[1].m_X.t.x);
    EXPECT_EQ(m.m_LeftHandPose.m_DoFArray[4], a.m_RightHandPose.m_DoFArray[4]);
    EXPECT_EQ(m.m_GoalArray[0].m_WeightT, a.m_GoalArray[0].m_WeightT) << "weights stay";
    HumanPoseMirror(m);
    // Swaps and sign changes lose no precision, so muscles and root must come back exactly. The
    // goal rotations are compared with a tolerance and up to sign.
    for (int i = 0; i < HumanPose::kDoFCount; ++i)
        EXPECT_EQ(m.m_DoFArray[i], a.m_DoFArray[i]) << i;
    EXPECT_EQ(m.m_RootX.t, a.m_RootX.t);
    EXPECT_EQ(m.m_RootX.q, a.m_RootX.q);
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        EXPECT_EQ(m.m_GoalArray[g].m_X.t, a.m_GoalArray[g].m_X.t);
        EXPECT_TRUE(SameRotationPose(m.m_GoalArray[g].m_X.q, a.m_GoalArray[g].m_X.q, 1e-5f)) << g;
    }
    EXPECT_EQ(m.m_LeftHandPose.m_DoFArray[4], a.m_LeftHandPose.m_DoFArray[4]);
}

TEST(HumanPoseAlgebra, MusclesOfMissingBonesMoveToTheirNeighbours)
{
    Human human;
    // Each bone gets a node index of its own, so the human starts complete; -1 then marks a bone
    // as missing.
    for (int b = 0; b < kHumanBoneCount; ++b)
        human.m_HumanBoneIndex[b] = b;
    human.m_HumanBoneIndex[kHumanNeck] = -1;
    human.m_HumanBoneIndex[kHumanChest] = -1;
    HumanPose pose = SamplePose();
    const HumanPose before = pose;
    FoldMissingBoneMuscles(human, pose);
    // The neck's muscles 6 to 8 go onto the head's 9 to 11, and the chest's 3 to 5 onto the
    // spine's 0 to 2. For i = 0 the head gets -0.10 + 0.07 = -0.03. The givers are zeroed, so
    // their turn isn't counted twice.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FLOAT_EQ(pose.m_DoFArray[9 + i], before.m_DoFArray[9 + i] + before.m_DoFArray[6 + i]) << "head";
        EXPECT_EQ(pose.m_DoFArray[6 + i], 0);
        EXPECT_FLOAT_EQ(pose.m_DoFArray[i], before.m_DoFArray[i] + before.m_DoFArray[3 + i]) << "spine";
        EXPECT_EQ(pose.m_DoFArray[3 + i], 0);
    }
    EXPECT_EQ(pose.m_DoFArray[34], before.m_DoFArray[34]) << "the shoulders are mapped";
    human.m_HumanBoneIndex[kHumanLeftShoulder] = -1;
    // This folds an already folded pose again. The neck and chest muscles are zero by now and add
    // nothing, which leaves the shoulder as the one new giver.
    FoldMissingBoneMuscles(human, pose);
    // A shoulder hands over just a fraction of its muscle, with a factor of its own per axis: 0.37
    // + 0.15 * 0.35 = 0.4225 for muscle 36.
    EXPECT_FLOAT_EQ(pose.m_DoFArray[36], before.m_DoFArray[36] + 0.15f * before.m_DoFArray[34]);
    EXPECT_FLOAT_EQ(pose.m_DoFArray[37], before.m_DoFArray[37] + 0.28125f * before.m_DoFArray[35]);
}
