/*
 * Turns a human pose into one avatar's local bone transforms, and reads goals back from a posed
 * skeleton. The retarget scales the root and goals and places them by the avatar's transform, sets
 * the bones from muscles over the bind pose, then uses the resulting global pose to express the
 * hips relative to the body frame. An optional second pose replaces the goals and muscles but not
 * the root or hips. The goal reader reverses the retarget's scaling and sole offset, so the two
 * must change together.
 */
#include "Runtime/Animator/Core/HumanRetarget.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Runtime/Animator/Core/Skeleton.h"

namespace
{
// Unmapped bones have a negative index, tested before the cast would turn it into a huge unsigned
// one.
bool NodeInPose(int32_t node, const SkeletonPose& pose)
{
    return node >= 0 && static_cast<uint32_t>(node) < pose.m_X.count;
}

void HandOfHuman(const Human& human, const OffsetPtr<Hand>& hand, bool has, const HandPose& handPose,
                 SkeletonPose& localPose)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (has && hand.Get() != nullptr && skeleton != nullptr)
        HandPoseMusclesToSkeleton(*hand, *skeleton, handPose, localPose);
}
} // namespace

float4 AxesFrameRotation(const Skeleton& skeleton, int32_t node, const float4& q)
{
    const Axes* axes = GetNodeAxes(skeleton, node);
    return axes != nullptr ? Normalize(QuatMul(q, axes->m_PostQ)) : q;
}

float4 AxesFrameToBoneRotation(const Skeleton& skeleton, int32_t node, const float4& r)
{
    const Axes* axes = GetNodeAxes(skeleton, node);
    // The conjugate undoes AxesFrameRotation's product, given a unit m_PostQ; a node without axes
    // passes through both unchanged.
    return axes != nullptr ? Normalize(QuatMul(r, QuatConj(axes->m_PostQ))) : r;
}

void HumanGoalsFromSkeleton(const Human& human, const SkeletonPose& globalPose, HumanPose& pose)
{
    // The order is that of m_GoalArray, and the g < 2 tests depend on the feet coming first.
    static const int32_t kGoalBones[HumanPose::kGoalCount] = {kHumanLeftFoot, kHumanRightFoot, kHumanLeftHand,
                                                             kHumanRightHand};
    const Skeleton* skeleton = human.m_Skeleton.Get();
    // Keeps the division by m_Scale below from meeting zero, a negative or NaN.
    if (skeleton == nullptr || !(human.m_Scale > 0))
        return;
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        const int32_t node = human.m_HumanBoneIndex[kGoalBones[g]];
        // An unmapped bone leaves its goal as the caller had it.
        if (!NodeInPose(node, globalPose) || static_cast<uint32_t>(node) >= skeleton->m_Count)
            continue;
        xform x;
        x.t = globalPose.m_X[node].t;
        x.q = AxesFrameRotation(*skeleton, node, globalPose.m_X[node].q);
        // The retarget lifts a foot goal from the sole to the ankle: put it back down.
        if (g < 2)
            x.t = x.t + QuatMulVec(x.q, float4{GetFootBottomHeight(human, g == 0), 0, 0, 0});
        // The sole offset is in the avatar's own size, so it is added before this division; the
        // retarget multiplies first and then takes it off. No avatar transform is undone here, so
        // globalPose has to be relative to the avatar.
        x.t = x.t * (1.0f / human.m_Scale);
        x.t.w = 0;
        pose.m_GoalArray[g].m_X = x;
    }
}

void HumanPoseMusclesToSkeleton(const Human& human, const HumanPose& pose, SkeletonPose& localPose)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr)
        return;
    for (int32_t bone = 1; bone < kHumanBoneCount; ++bone)
    {
        const int32_t node = human.m_HumanBoneIndex[bone];
        if (!NodeInPose(node, localPose) || static_cast<uint32_t>(node) >= skeleton->m_Count)
            continue;
        float lanes[3];
        for (uint32_t axis = 0; axis < 3; ++axis)
        {
            // An axis without a muscle goes in as 0, and so does not pick up a neighbour's value.
            const int32_t muscle = BoneAxisToMuscle(static_cast<uint32_t>(bone), axis);
            lanes[axis] = muscle >= 0 ? pose.m_DoFArray[muscle] : 0.0f;
        }
        SetBoneMuscles(*skeleton, localPose, float4{lanes[0], lanes[1], lanes[2], 0}, static_cast<uint32_t>(node));
    }
    HandOfHuman(human, human.m_LeftHand, human.m_HasLeftHand, pose.m_LeftHandPose, localPose);
    HandOfHuman(human, human.m_RightHand, human.m_HasRightHand, pose.m_RightHandPose, localPose);
}

void HandPoseMusclesToSkeleton(const Hand& hand, const Skeleton& skeleton, const HandPose& handPose,
                               SkeletonPose& localPose)
{
    for (int32_t bone = 0; bone < kHumanFingerBoneCount; ++bone)
    {
        const int32_t node = hand.m_HandBoneIndex[bone];
        if (!NodeInPose(node, localPose) || static_cast<uint32_t>(node) >= skeleton.m_Count)
            continue;
        float lanes[3];
        for (int32_t axis = 0; axis < 3; ++axis)
        {
            const int32_t muscle = FingerBoneAxisToFingerMuscle(bone, axis);
            lanes[axis] = muscle >= 0 ? handPose.m_DoFArray[muscle] : 0.0f;
        }
        SetBoneMuscles(skeleton, localPose, float4{lanes[0], lanes[1], lanes[2], 0}, static_cast<uint32_t>(node));
    }
}

void RetargetHumanPoseToSkeleton(const Human& human, const HumanPose& pose, const HumanPose* posePrime,
                                 const xform& avatarX, HumanPose& outPose, SkeletonPose& localPose,
                                 SkeletonPose& globalPose)
{
    const float scale = human.m_Scale;
    // The copy leaves out weights and look-at, so outPose keeps its own. It also means outPose
    // must not be posePrime, whose goals and muscles would be overwritten before they are read.
    HumanPoseCopy(outPose, pose, false);
    // Scaling comes before avatarX, so the avatar's own position is not scaled with it.
    outPose.m_RootX.t = outPose.m_RootX.t * scale;
    outPose.m_RootX = XformMul(avatarX, outPose.m_RootX);
    const HumanPose& goals = posePrime != nullptr ? *posePrime : pose;
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        xform x = goals.m_GoalArray[g].m_X;
        x.t = x.t * scale;
        x = XformMul(avatarX, x);
        if (g < 2)
        {
            // The goal is the sole; the leg ends at the ankle, the foot's length above it.
            const float h = GetFootBottomHeight(human, g == 0);
            // The lift runs against the goal's x and grows with its scale: h = 0.08 at scale 2
            // moves it by 0.16.
            x.t = x.t + QuatMulVec(x.q, float4{-h * x.s.x, 0, 0, 0});
        }
        outPose.m_GoalArray[g].m_X = x;
    }

    const Skeleton* skeleton = human.m_Skeleton.Get();
    const SkeletonPose* bind = human.m_SkeletonPose.Get();
    // The root and goals are already in outPose by now, so a human without a usable skeleton still
    // gets those.
    if (skeleton == nullptr || bind == nullptr || localPose.m_X.count < skeleton->m_Count ||
        globalPose.m_X.count < skeleton->m_Count || skeleton->m_Count == 0)
        return;
    // Starting from the bind pose gives bones that no muscle drives a defined place.
    CopySkeletonPose(*bind, localPose);
    // Folding has to come before the muscles are applied, as unmapped bones are skipped there and
    // their share would be lost. It works on outPose because pose is const.
    FoldMissingBoneMuscles(human, outPose);
    HumanPoseMusclesToSkeleton(human, outPose, localPose);
    SkeletonPoseLocalToGlobal(*skeleton, localPose, globalPose);

    // The hips relative to the body frame of this pose: centre of mass and body orientation.
    xform body;
    body.q = HumanBodyRotation(human, globalPose);
    body.t = HumanCentreOfMass(human, globalPose);
    const int32_t hips = human.m_HumanBoneIndex[kHumanHips];
    if (NodeInPose(hips, localPose))
    {
        const xform& global = globalPose.m_X[hips];
        // Node 0 receives the body's root at the end, so hips directly under it land at root ∘
        // body⁻¹ ∘ hips: the body frame, not the hips, follows the root.
        localPose.m_X[hips] = XformInvMulNoScale(global, body);
        localPose.m_X[hips].s = global.s;
    }
    if (posePrime != nullptr)
    {
        // Muscles only, so the placed root and goals stay. The copy brings back unfolded muscles,
        // hence the second fold.
        HumanPoseCopy(outPose, *posePrime, true);
        FoldMissingBoneMuscles(human, outPose);
        HumanPoseMusclesToSkeleton(human, outPose, localPose); // the hips have none: they keep their place
    }
    // Written last, since the body frame was measured with the bind pose's node 0. globalPose
    // still holds the earlier pose, so callers must run SkeletonPoseLocalToGlobal again before
    // using it.
    localPose.m_X[0] = outPose.m_RootX;
}
