/*
 * Carries a humanoid character from its blended human pose to the transforms of its avatar
 * skeleton, in stages that share the workspace. EvaluateAvatarRetarget poses the human skeleton
 * and may steady the feet, EvaluateAvatarIK solves the goals and look-at on that pose, and
 * EvaluateAvatarEnd spreads the limb twists and writes the avatar's nodes. They have to run in
 * that order, since each works on the human poses the one before left. Foot transforms persist in
 * the evaluation memory between evaluations. A stage returns without doing anything when HumanOf
 * finds no usable human.
 */
#include "Runtime/Animator/Runtime/AvatarEvaluation.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanIK.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"

#include <algorithm>
#include <cmath>

namespace
{
// The human and the workspace's human records, or null when any is missing.
const Human* HumanOf(const AvatarConstant& avatar, const EvaluationWorkspace& work)
{
    if (!IsHumanConstant(avatar))
        return nullptr;
    const Human* human = avatar.m_Human.Get();
    const Skeleton* skeleton = human->m_Skeleton.Get();
    // A missing skeleton counts as zero nodes and is refused below, so callers may dereference
    // m_Skeleton once they have a human.
    const uint32_t count = skeleton != nullptr ? skeleton->m_Count : 0;
    auto holds = [count](const SkeletonPose* pose) {
        // The poses may be larger than the skeleton but not smaller, as the stages index them by
        // its nodes.
        return pose != nullptr && pose->m_X.count >= count;
    };
    if (count == 0 || !holds(work.m_HumanGlobalPose) || !holds(work.m_HumanLocalPose) || !holds(work.m_HumanWorkPose) ||
        work.m_HumanPose == nullptr)
        return nullptr;
    return human;
}

// The angle of a rotation through the tangent of its half angle (w of 0 read as 1e-6).
float AngleOf(const float4& q)
{
    // A quarter turn has vector length and w both near 0.7071, so atan(1) * 2 gives about 1.5708.
    // The absolute value makes q and -q, which are the same rotation, give the same angle.
    const float w = q.w == 0 ? 1e-6f : q.w;
    return std::fabs(2.0f * std::atan(Length3(q) / w));
}

// A rotation scaled to `fraction` of its angle.
float4 ScaleAngle(const float4& q, float fraction)
{
    const float angle = AngleOf(q);
    const float length = Length3(q);
    // Without a vector part there is no axis to divide out; the negated test also catches NaN.
    if (!(length > 0))
        return QuatIdentity();
    // The vector (axis * tan(half), 1) normalizes to the usual sine and cosine form. Half of a
    // quarter turn has tan(0.3927) = 0.414, which becomes 0.383 and 0.924, a turn of 0.785.
    const float half = std::tan(angle * fraction * 0.5f);
    // AngleOf measures the short way round, so a negative w has to flip the axis to match it.
    const float sign = q.w < 0 ? -1.0f : 1.0f;
    const float4 axis = q * (sign / length);
    return Normalize(float4{axis.x * half, axis.y * half, axis.z * half, 1});
}
} // namespace

void EvaluateAvatarRetarget(const AvatarConstant& avatar, const EvaluationInput& input, EvaluationWorkspace& work,
                            EvaluationOutput& output, EvaluationMemory& memory)
{
    const Human* human = HumanOf(avatar, work);
    // Both output poses are required, even though only one of them places the body.
    if (human == nullptr || output.m_HumanPose == nullptr || output.m_HumanPoseBase == nullptr)
        return;
    // The body stands where the base pose puts it unless the layers may move the centre of mass.
    const HumanPose& blended = *output.m_HumanPose;
    const HumanPose& placement = input.m_LayersAffectMassCenter ? blended : *output.m_HumanPoseBase;
    // The blended pose is passed separately only when the base pose does the placing; null says
    // that the first pose serves for both.
    RetargetHumanPoseToSkeleton(*human, placement, &placement == &blended ? nullptr : &blended, work.m_AvatarX,
                                *work.m_HumanPose, *work.m_HumanLocalPose, *work.m_HumanGlobalPose);
    // Comes after the retarget because it adjusts the goals of the work pose handed to that call.
    if (input.m_StabilizeFeet)
    {
        StabilizeFoot(true, avatar, input, memory, work, output);
        StabilizeFoot(false, avatar, input, memory, work, output);
    }
}

// Makes the foot's goal trail its animated target at a limited speed. The transform reached is
// kept in memory and is where the next evaluation starts, so a foot whose allowed speed is 0 stays
// where it was while its target drifts.
void StabilizeFoot(bool left, const AvatarConstant& avatar, const EvaluationInput& input, EvaluationMemory& memory,
                   EvaluationWorkspace& work, EvaluationOutput& output)
{
    (void)output;
    const Human* human = HumanOf(avatar, work);
    if (human == nullptr)
        return;
    // Goal 0 is the left foot and goal 1 the right.
    HumanGoal& goal = work.m_HumanPose->m_GoalArray[left ? 0 : 1];
    xform& stored = left ? memory.m_LeftFootX : memory.m_RightFootX;
    const float dt = input.m_DeltaTime;
    // Full weights make EvaluateAvatarIK solve for this goal; it clears them again afterwards.
    goal.m_WeightT = 1;
    goal.m_WeightR = 1;
    // The first evaluation has no stored foot to start from, and a zero time step would divide by
    // zero below. Both cases take the goal as it is.
    if (input.m_StabilizeFeet && !memory.m_FirstEval && dt > 0)
    {
        // How far the avatar itself moved since the transform in memory; its speed is added to the
        // foot's so that the foot can keep up with the body.
        const xform root = XformInvMulNoScale(work.m_AvatarX, memory.m_AvatarX);
        const float rootT = Length3(root.t) / dt;
        const float rootQ = AngleOf(root.q) / dt;
        float a = (left ? work.m_LeftFootSpeedT : work.m_RightFootSpeedT) + rootT;
        // Slow motion counts as none and fast motion may catch up at double speed: 0.05 gives 0,
        // 0.5 stays 0.5 and 1.5 gives 3.
        a = a <= 0.1f ? 0.0f : a > 1 ? 2 * a : a;
        float b = (left ? work.m_LeftFootSpeedQ : work.m_RightFootSpeedQ) + rootQ;
        // The same three ranges for turning, in radians: 0.1 gives 0, 1 stays 1 and 2 gives 4.
        b = b <= 0.17453292f ? 0.0f : b > 1.7453293f ? 2 * b : b;
        // The goal as seen from the stored foot, which is the step still to be made.
        xform e = XformInvMulNoScale(goal.m_X, stored);
        const float distance = Length3(e.t);
        if (distance > 0)
        {
            // The speed that would arrive within this evaluation. For a distance of 0.2 and a time
            // step of 0.1 it is 2; an allowed 0.5 scales the step by 0.25, to 0.05. The fraction
            // never exceeds 1, so the foot does not overshoot.
            const float needed = distance / dt;
            e.t = e.t * (std::min(a, needed) / needed);
        }
        const float angle = AngleOf(e.q);
        if (angle > 0)
        {
            const float needed = angle / dt;
            e.q = ScaleAngle(e.q, std::min(b, needed) / needed);
        }
        // Stored before the spacing below is added, so that offset is applied afresh each time and
        // does not build up in memory.
        stored = XformMul(stored, e);
        goal.m_X = stored;
    }
    else
        stored = goal.m_X; // where the next evaluation starts from
    // The feet's spacing, sideways along the goal's horizontal axis.
    float4 side = QuatMulVec(goal.m_X.q, float4{1, 0, 0, 0});
    side.y = 0;
    // An axis that points straight up or down has no sideways part left to normalize, so the goal
    // is not moved.
    if (Dot3(side, side) > 0)
    {
        side = Normalize3(side);
        // With a scale of 1 and a spacing of 0.1 the left foot moves by -0.1 along the axis and
        // the right foot by 0.1.
        const float spacing = human->m_Scale * human->m_FeetSpacing * (left ? -1.0f : 1.0f);
        goal.m_X.t = goal.m_X.t + side * spacing;
    }
}

void EvaluateAvatarIK(const AvatarConstant& avatar, const EvaluationInput& input, EvaluationWorkspace& work,
                      EvaluationOutput& output, EvaluationMemory& memory)
{
    (void)input;
    (void)memory;
    const Human* human = HumanOf(avatar, work);
    if (human == nullptr)
        return;
    HumanPose& pose = *work.m_HumanPose;
    // One positive weight, of the look-at or of a goal, is enough to run the solver; otherwise the
    // local pose stays as it was.
    bool any = pose.m_LookAtWeight.x > 0 || pose.m_LookAtWeight.y > 0 || pose.m_LookAtWeight.z > 0 ||
               pose.m_LookAtWeight.w > 0;
    for (const HumanGoal& goal : pose.m_GoalArray)
        any = any || goal.m_WeightT > 0 || goal.m_WeightR > 0;
    if (any)
    {
        // The root goes in before the global pose is rebuilt, so the solver starts from global
        // transforms that agree with the local ones.
        work.m_HumanLocalPose->m_X[0] = pose.m_RootX;
        SkeletonPoseLocalToGlobal(*human->m_Skeleton, *work.m_HumanLocalPose, *work.m_HumanGlobalPose);
        SolveHumanIK(*human, pose, *work.m_HumanLocalPose, *work.m_HumanGlobalPose, *work.m_HumanWorkPose);
        if (output.m_HumanPose != nullptr)
        {
            // Only the root and the goals' transforms go back to the output; its weights are not
            // changed.
            output.m_HumanPose->m_RootX = pose.m_RootX;
            for (int g = 0; g < HumanPose::kGoalCount; ++g)
                output.m_HumanPose->m_GoalArray[g].m_X = pose.m_GoalArray[g].m_X;
        }
    }
    // Goals and look-at last one evaluation.
    pose.m_LookAtWeight = float4{0, 0, 0, 0};
    // Runs whether or not anything was solved, so a caller that wants a goal held has to set its
    // weight before each evaluation.
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_WeightT = goal.m_WeightR = 0;
}

void EvaluateAvatarEnd(const AvatarConstant& avatar, const EvaluationInput& input, EvaluationWorkspace& work,
                       EvaluationOutput& output, EvaluationMemory& memory, const SkeletonValueBinding* binding)
{
    (void)input;
    (void)memory;
    const Human* human = HumanOf(avatar, work);
    const Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
    const SkeletonPose* defaults = avatar.m_DefaultPose.Get();
    if (human == nullptr || output.m_SkeletonPose == nullptr || avatarSkeleton == nullptr || defaults == nullptr)
        return;
    const Skeleton& skeleton = *human->m_Skeleton;
    SkeletonPose& twisted = *work.m_HumanWorkPose;
    // Works on a copy, which leaves the solved local pose in the workspace without the twists and
    // with its own root.
    CopySkeletonPose(*work.m_HumanLocalPose, twisted);
    DistributeLimbTwists(*human, twisted, *work.m_HumanGlobalPose);

    // The human skeleton in avatar space: its root relative to the avatar.
    twisted.m_X[0] = XformInvMul(twisted.m_X[0], work.m_AvatarX);
    // The twists and the new root made the old global transforms stale; the hips are computed from
    // these below.
    SkeletonPoseLocalToGlobal(skeleton, twisted, *work.m_HumanGlobalPose);
    const SkeletonPose& global = *work.m_HumanGlobalPose;

    SkeletonPose& pose = *output.m_SkeletonPose;
    const RelocatableArray<int32_t>& map = avatar.m_HumanSkeletonIndexArray;
    // One bound for the nodes that exist in the skeleton, the output pose and the default pose
    // alike.
    const uint32_t avatarCount = std::min({avatarSkeleton->m_Count, pose.m_X.count, defaults->m_X.count});
    auto avatarNode = [&](uint32_t n) {
        return n < map.count ? map[n] : -1;
    };
    // The avatar frame of the hips' parent (human node 0): its default chain
    // below the avatar's root, which the pose then holds too, so the frames
    // a character carries above its human stand as the human was placed in them.
    const int32_t base = avatarNode(0);
    xform baseX;
    // Climbs from the mapped node to just below node 0, putting each parent on the left. For node
    // 3 under node 1 under the root, baseX ends as default 1 times default 3.
    for (int32_t n = base; n > 0 && static_cast<uint32_t>(n) < avatarCount;)
    {
        baseX = XformMul(defaults->m_X[n], baseX);
        pose.m_X[n] = defaults->m_X[n];
        const int32_t parent = avatarSkeleton->m_Node.Get()[n].m_ParentId;
        // Indices have to fall on the way up; a parent that does not come earlier ends the loop.
        n = parent < n ? parent : -1;
    }
    // Human node 0 is left out, as its frame was handled by the chain above.
    for (uint32_t n = 1; n < skeleton.m_Count && n < twisted.m_X.count; ++n)
    {
        const int32_t a = avatarNode(n);
        if (a < 0 || static_cast<uint32_t>(a) >= avatarCount)
            continue;
        // A child of human node 0 takes its global transform relative to baseX, since the avatar's
        // chain above it may differ from the human's. Deeper nodes copy their local transform.
        const int32_t parent = skeleton.m_Node.Get()[n].m_ParentId;
        // Below the human's root the hierarchies agree; the hips hang from the avatar's own frame.
        pose.m_X[a] = parent == 0 ? XformInvMul(global.m_X[n], baseX) : twisted.m_X[n];
        // Mirrors the node into the bound values too, so they agree with the pose.
        if (binding != nullptr && output.m_Values != nullptr)
        {
            ValueArray& values = *output.m_Values;
            const uint32_t node = static_cast<uint32_t>(a);
            if (binding->indices == nullptr || node >= binding->nodeCount)
                continue;
            // Node 4 reads entries 12 and 13. The scale slot that follows is not used, so scale
            // values stay as they are.
            const int32_t t = binding->indices[node * 3 + 0], q = binding->indices[node * 3 + 1];
            if (t >= 0 && static_cast<uint32_t>(t) < values.m_PositionValues.count)
                values.m_PositionValues[static_cast<uint32_t>(t)] = pose.m_X[a].t;
            if (q >= 0 && static_cast<uint32_t>(q) < values.m_QuaternionValues.count)
                values.m_QuaternionValues[static_cast<uint32_t>(q)] = pose.m_X[a].q;
        }
    }
}
