// A human pose retargeted onto avatars of the test rig.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Tests/Animator/HumanoidTestAvatar.h"

#include <cmath>

namespace
{
// Turns a standing human pose into skeleton poses for humans built from the test rig, and checks
// where bones, root and goals end up. A test builds its human through the fixture's base and takes
// scratch local and global poses from it; the retarget fills these along with an output human pose
// in the avatar's own scale. Copies of a human, with the scale or the hand flags changed, show
// what those fields alone decide. The last test skips the retarget and measures a bone's centre on
// the bind pose.
class HumanRetarget : public HumanoidAvatars
{
};

// Leaves w out, which suits translations and the three muscle values of a bone. Given quaternions,
// it compares x, y and z alone.
bool Close(const float4& a, const float4& b, float tolerance = 1e-4f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The bone must be mapped: an index of -1 would read before the array. The pose passed in has to
// be global already.
float4 Position(const Human& human, const SkeletonPose& global, int bone)
{
    return global.m_X[human.m_HumanBoneIndex[bone]].t;
}

// Muscles, goal rotations and hands stay as the initialiser leaves them. The goals differ in x,
// 0.1 * g, so goal 3 stands at 0.3.
HumanPose StandingPose()
{
    HumanPose pose;
    HumanPoseInit(pose);
    pose.m_RootX.t = float4{0.2f, 1.0f, 0.1f, 0};
    pose.m_RootX.q = Normalize(float4{0, 0.3f, 0, 1});
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
        pose.m_GoalArray[g].m_X.t = float4{0.1f * g, 0.5f, 0.2f, 0};
    return pose;
}
} // namespace

TEST_F(HumanRetarget, ZeroMusclesKeepTheBindPoseAndPutTheCentreOfMassOnTheRoot)
{
    const Human& human = BuildHuman(HumanoidRigBones());
    SkeletonPose& local = Pose(human);
    SkeletonPose& global = Pose(human);
    HumanPose out;
    HumanPoseInit(out);
    const HumanPose pose = StandingPose();
    // With no second pose given, the muscles are taken from the first pose as well.
    RetargetHumanPoseToSkeleton(human, pose, nullptr, xform(), out, local, global);
    const SkeletonPose& bind = *human.m_SkeletonPose;
    const int32_t hips = human.m_HumanBoneIndex[kHumanHips];
    // The bind pose's places, and every mapped bone at its zero-muscle rotation
    // (the defaults' pre-rotations bend the knees and elbows a little there).
    for (uint32_t node = 1; node < local.m_X.count; ++node)
        if (static_cast<int32_t>(node) != hips)
            EXPECT_TRUE(Close(local.m_X[node].t, bind.m_X[node].t)) << node;
    for (int bone = 1; bone < kHumanBoneCount; ++bone)
        if (const int32_t node = human.m_HumanBoneIndex[bone]; node >= 0)
            EXPECT_TRUE(Close(GetBoneMuscles(*human.m_Skeleton, local, static_cast<uint32_t>(node)), float4{})) << bone;
    // Node 0 carries the body's place, which is why the loop over the bind translations starts at
    // node 1 and passes over the hips.
    EXPECT_EQ(local.m_X[0].t, out.m_RootX.t);
    // Global places are rebuilt from the local pose, so the centre of mass is measured on what the
    // local pose really describes.
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, local, global);
    const float4 centre = HumanCentreOfMass(human, global);
    EXPECT_TRUE(Close(centre, out.m_RootX.t)) << centre.x << " " << centre.y << " " << centre.z;
    EXPECT_TRUE(Close(out.m_RootX.t, pose.m_RootX.t * human.m_Scale));
}

TEST_F(HumanRetarget, TheScaleAndTheFeetMoveTheGoals)
{
    const Human& human = BuildHuman(HumanoidRigBones());
    SkeletonPose& local = Pose(human);
    SkeletonPose& global = Pose(human);
    const HumanPose pose = StandingPose();
    Human doubled = human; // the same links: a copy in place reads the same skeleton
    HumanPose one, two;
    HumanPoseInit(one);
    HumanPoseInit(two);
    // Fixed scales replace the rig's own, so the expected ratio is exactly 2: root y is 1 in the
    // first result and 2 in the second.
    doubled.m_Scale = 1;
    RetargetHumanPoseToSkeleton(doubled, pose, nullptr, xform(), one, local, global);
    doubled.m_Scale = 2;
    RetargetHumanPoseToSkeleton(doubled, pose, nullptr, xform(), two, local, global);
    EXPECT_TRUE(Close(two.m_RootX.t, one.m_RootX.t * 2));
    // Goal 3 is a hand. A foot's goal is also shifted by the sole's height, which would blur a
    // plain check of the scale.
    EXPECT_TRUE(Close(two.m_GoalArray[3].m_X.t, one.m_GoalArray[3].m_X.t * 2));

    // A foot goal of identity rotation: from the sole to the ankle, −h along x.
    const float h = GetFootBottomHeight(human, true);
    // With a height of zero the next check would pass even if the foot's goal had not been moved.
    EXPECT_GT(h, 0);
    // Goal 0 starts at x 0, so it should end at -h, while its y stays at 0.5.
    EXPECT_NEAR(one.m_GoalArray[0].m_X.t.x, pose.m_GoalArray[0].m_X.t.x - h, 1e-5f);
    EXPECT_NEAR(one.m_GoalArray[0].m_X.t.y, pose.m_GoalArray[0].m_X.t.y, 1e-5f);
    EXPECT_NEAR(one.m_GoalArray[2].m_X.t.x, pose.m_GoalArray[2].m_X.t.x, 1e-5f) << "hands are not moved";
}

TEST_F(HumanRetarget, MusclesTurnTheBonesAndOnlyTheHandsAHumanHas)
{
    const Human& human = BuildHuman(HumanoidRigBones(true));
    // The hand is dereferenced further down, so the test must stop here if the rig gave none.
    ASSERT_TRUE(human.m_HasLeftHand);
    SkeletonPose& local = Pose(human);
    SkeletonPose& global = Pose(human);
    HumanPose pose = StandingPose();
    pose.m_DoFArray[21] = 0.5f; // a muscle of the left leg
    for (int i = 0; i < HandPose::kDoFCount; ++i)
        pose.m_LeftHandPose.m_DoFArray[i] = pose.m_RightHandPose.m_DoFArray[i] = -0.5f;
    HumanPose out;
    HumanPoseInit(out);
    const int32_t finger = (*human.m_LeftHand).m_HandBoneIndex[3]; // the index finger's first phalange
    ASSERT_GE(finger, 0);
    const SkeletonPose& bind = *human.m_SkeletonPose;

    RetargetHumanPoseToSkeleton(human, pose, nullptr, xform(), out, local, global);
    EXPECT_FALSE(Close(local.m_X[finger].q, bind.m_X[finger].q)) << "the finger bends";
    EXPECT_EQ(out.m_DoFArray[21], 0.5f);

    // Just the flags are cleared; the hand data is still linked, so the flags alone must keep the
    // fingers still.
    Human handless = human;
    handless.m_HasLeftHand = handless.m_HasRightHand = false;
    // The local pose still holds the bent fingers of the call before. Finding the bind rotations
    // afterwards shows that the retarget writes them back and doesn't merely skip the fingers.
    RetargetHumanPoseToSkeleton(handless, pose, nullptr, xform(), out, local, global);
    for (int i = 0; i < 15; ++i)
        for (const Hand* hand : {human.m_LeftHand.Get(), human.m_RightHand.Get()})
        {
            // A finger bone the rig doesn't have is -1 and is passed over.
            const int32_t node = hand->m_HandBoneIndex[i];
            if (node >= 0)
                EXPECT_EQ(local.m_X[node].q, bind.m_X[node].q) << "a finger of a hand the human lacks";
        }

    // The second pose's muscles turn the bones; the first's place the body.
    HumanPose prime = StandingPose();
    prime.m_DoFArray[21] = -0.5f;
    // The poses disagree on muscle 21, 0.5 against -0.5, so the value in the output tells which of
    // them was used.
    RetargetHumanPoseToSkeleton(human, pose, &prime, xform(), out, local, global);
    EXPECT_EQ(out.m_DoFArray[21], -0.5f);
}

TEST_F(HumanRetarget, WithoutAChestTheSpinesCentreLeansOnTheArms)
{
    const Human& human = BuildHuman(RigWithout(HumanoidRigBones(), {"Chest"}));
    ASSERT_LT(human.m_HumanBoneIndex[kHumanChest], 0);
    SkeletonPose& global = Pose(human);
    SkeletonPoseLocalToGlobal(*human.m_Skeleton, *human.m_SkeletonPose, global);
    // The weights 0.1 + 2 * 0.45 sum to 1, so this is a weighted mean. With the spine at height 1
    // and both arms at 1.4, the centre lies at 1.36.
    const float4 expected =
        Position(human, global, kHumanSpine) * 0.1f +
        (Position(human, global, kHumanLeftUpperArm) + Position(human, global, kHumanRightUpperArm)) * 0.45f;
    EXPECT_TRUE(Close(HumanBoneCentre(human, kHumanSpine, global), expected));
}
