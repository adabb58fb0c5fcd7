// The Animator's humanoid goals, look-at and body values as scripts set them
// (in "OnAnimatorIK", before the goal step that solves them): stored in the
// evaluation output's human pose, read back as stored. A generic animator has
// no human pose: it answers the defaults and ignores the writes.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"

namespace
{
// Highest valid goal index, inclusive: 0 to 3 pass the range test in GoalOf and 4 is refused.
constexpr int kLastGoal = 3;

float4 GoalLanes(const Quaternionf& q)
{
    return float4{q.x, q.y, q.z, q.w};
}

Quaternionf GoalQuaternion(const float4& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}
} // namespace

// Null when the animator is not initialized, has no evaluation output, or has an output without a
// human pose. The accessors below reach the pose through here, directly or by way of GoalOf, and
// look it up again on each call, so no pointer outlives a rebinding.
HumanPose* Animator::HumanPoseOfOutput() const
{
    const EvaluationOutput* output = IsInitialized() ? m_Binding.evaluationOutput : nullptr;
    return output ? output->m_HumanPose : nullptr;
}

HumanGoal* Animator::GoalOf(int goal) const
{
    // The index is tested before the pose, so a bad index is logged even on a generic animator,
    // while a missing pose gives null silently.
    if (goal < 0 || goal > kLastGoal)
    {
        LogMessage("Invalid Goal Index", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), 0);
        return nullptr;
    }
    HumanPose* pose = HumanPoseOfOutput();
    return pose ? &pose->m_GoalArray[static_cast<uint32_t>(goal)] : nullptr;
}

Vector3f Animator::GetIKPosition(int goal) const
{
    const HumanGoal* record = GoalOf(goal);
    return record ? Vector3f(record->m_X.t.x, record->m_X.t.y, record->m_X.t.z) : Vector3f(0, 0, 0);
}

void Animator::SetIKPosition(int goal, const Vector3f& position)
{
    if (HumanGoal* record = GoalOf(goal))
        record->m_X.t = float4{position.x, position.y, position.z, 0};
}

// Scripts see a goal's rotation turned by the goal's axis rotation; it is stored without.
Quaternionf Animator::GetIKRotation(int goal) const
{
    const HumanGoal* record = GoalOf(goal);
    if (record == nullptr)
        return Quaternionf::identity();
    // The product is normalized on reading, so scripts get a unit quaternion.
    return GoalQuaternion(Normalize(QuatMul(record->m_X.q, GetGoalAxisRotation(goal))));
}

void Animator::SetIKRotation(int goal, const Quaternionf& rotation)
{
    // The inverse of GetIKRotation: for a unit axis rotation a, setting r stores r * conj(a), and
    // reading gives r * conj(a) * a = r. The conjugate has to stay on the right, since quaternion
    // products do not commute.
    if (HumanGoal* record = GoalOf(goal))
        record->m_X.q = Normalize(QuatMul(GoalLanes(rotation), QuatConj(GetGoalAxisRotation(goal))));
}

float Animator::GetIKPositionWeight(int goal) const
{
    const HumanGoal* record = GoalOf(goal);
    return record ? record->m_WeightT : 0.0f;
}

void Animator::SetIKPositionWeight(int goal, float weight)
{
    // Stored as given, without clamping. SolveHumanGoals takes the goal's position only for a
    // weight above 0, then zeroes the stored weight, so a script has to set it again for each
    // solve.
    if (HumanGoal* record = GoalOf(goal))
        record->m_WeightT = weight;
}

float Animator::GetIKRotationWeight(int goal) const
{
    const HumanGoal* record = GoalOf(goal);
    return record ? record->m_WeightR : 0.0f;
}

void Animator::SetIKRotationWeight(int goal, float weight)
{
    // Independent of the position weight: a goal can steer rotation alone, or position alone.
    if (HumanGoal* record = GoalOf(goal))
        record->m_WeightR = weight;
}

void Animator::SetLookAtPosition(const Vector3f& position)
{
    // Sets the target only. The four look-at weights are set separately and are back at zero after
    // each solve.
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_LookAtPosition = float4{position.x, position.y, position.z, 0};
}

void Animator::SetLookAtClampWeight(float weight)
{
    // The four look-at weights share one vector: x clamp, y body, z head, w eyes. GetLookAtWeights
    // returns them in this same order, so a change to one lane has to be made in both places.
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_LookAtWeight.x = weight;
}

void Animator::SetLookAtBodyWeight(float weight)
{
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_LookAtWeight.y = weight;
}

void Animator::SetLookAtHeadWeight(float weight)
{
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_LookAtWeight.z = weight;
}

void Animator::SetLookAtEyesWeight(float weight)
{
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_LookAtWeight.w = weight;
}

Vector4f Animator::GetLookAtWeights() const
{
    const HumanPose* pose = HumanPoseOfOutput();
    return pose ? Vector4f(pose->m_LookAtWeight.x, pose->m_LookAtWeight.y, pose->m_LookAtWeight.z,
                           pose->m_LookAtWeight.w)
                : Vector4f(0, 0, 0, 0);
}

Vector3f Animator::GetBodyPosition() const
{
    const HumanPose* pose = HumanPoseOfOutput();
    return pose ? Vector3f(pose->m_RootX.t.x, pose->m_RootX.t.y, pose->m_RootX.t.z) : Vector3f(0, 0, 0);
}

void Animator::SetBodyPosition(const Vector3f& position)
{
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_RootX.t = float4{position.x, position.y, position.z, 0};
}

Quaternionf Animator::GetBodyRotation() const
{
    const HumanPose* pose = HumanPoseOfOutput();
    // Normalized here because SetBodyRotation stores its argument unchanged: a stored (0, 0, 0, 2)
    // reads back as (0, 0, 0, 1). Unlike a goal's rotation, no axis rotation is applied in either
    // direction.
    return pose ? GoalQuaternion(Normalize(pose->m_RootX.q)) : Quaternionf::identity();
}

void Animator::SetBodyRotation(const Quaternionf& rotation)
{
    if (HumanPose* pose = HumanPoseOfOutput())
        pose->m_RootX.q = GoalLanes(rotation);
}
