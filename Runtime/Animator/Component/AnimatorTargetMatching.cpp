// The state job's target-matching step: the step's root motion is corrected
// so that the matched body part arrives on the target by the target time.

#include "Runtime/Animator/Component/Animator.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"

#include <algorithm>

namespace
{
// The shortest-path normalised blend from the identity to q.
float4 NlerpFromIdentity(float4 q, float t)
{
    // q and -q are the same rotation; the one with w not below 0 is the shorter way from the
    // identity.
    if (q.w < 0)
        q = float4{-q.x, -q.y, -q.z, -q.w};
    // The identity is (0, 0, 0, 1), hence the extra 1 - t in w. A half turn about z, (0, 0, 1, 0),
    // at t = 0.5 gives (0, 0, 0.5, 0.5), a quarter turn once normalised.
    const float4 blended{q.x * t, q.y * t, q.z * t, 1 - t + q.w * t};
    return Normalize(blended);
}
} // namespace

// Finds where the avatar would stand after this step, compares the target seen from there with the
// place predicted for the body part, and adds a weighted share of the difference to the root
// motion. A start time below 0 means that no match is active.
void Animator::MatchTargetStep(MotionOutput& motion)
{
    const AnimatorBindingRecord& b = m_Binding;
    const AvatarConstant* avatar = b.avatarConstant;
    if (avatar == nullptr || !IsHumanConstant(*avatar) || !IsInitialized())
        return;
    const float scale = avatar->m_Human->m_Scale;
    // Done before the test for an active match, so the target's translation leaves here scaled for
    // a human avatar either way.
    motion.m_TargetX.t = motion.m_TargetX.t * scale;

    const ControllerMemory& controller = *b.controllerMemory;
    const StateMachineMemory* machine =
        controller.m_StateMachineCount > 0 ? controller.m_StateMachineMemory[0] : nullptr;
    if (m_MatchStartTime >= 0 && machine != nullptr)
    {
        AnimatorStateInfo state;
        // The match may name its state by either hash, so the state has changed only when both
        // differ.
        const bool changed = GetAnimatorStateInfo(0, true, state) && state.nameHash != m_MatchState &&
                             state.pathHash != m_MatchState;
        // Leaving the state, or starting to, ends the time the match could be spread over: the
        // whole correction is applied in this step.
        if (machine->m_InTransition || changed)
            m_CompleteMatch = true;
    }
    if (m_MatchStartTime < 0)
        return;

    // A scaled copy serves to find the next position; motion.m_DX itself stays unscaled.
    xform dx = motion.m_DX;
    dx.t = dx.t * scale;
    const xform next = XformMul(b.evaluationMemory->m_AvatarX, dx);
    const float t = machine ? machine->m_CurrentStatePreviousTime : 0.0f;
    const float d = machine && machine->m_CurrentStateDuration > 0 ? machine->m_CurrentStateDuration : 1.0f;
    if (m_MatchStartTime > t && !m_CompleteMatch)
        return;
    const float remaining = std::max(b.evaluationInput->m_TargetNormalizedTime - t, 0.0f);
    // The share of the remaining time this step covers. With the target at 0.8, t at 0.6, a
    // duration of 1 and a delta of 0.05, it is 0.05 / 0.2 = 0.25; one step later it is 0.05 /
    // 0.15, a third. Shares of what is left add up to the full correction by the target time.
    float w = remaining == 0 ? 1.0f : std::clamp((b.evaluationInput->m_DeltaTime / d) / remaining, 0.0f, 1.0f);

    xform predicted = motion.m_TargetX;
    if (m_CompleteMatch)
    {
        // When the match is cut short, the clip's predicted target no longer applies, so the
        // part's place is read from the evaluated human pose. Index 1 is the pose's root and 2 to
        // 5 are goals 0 to 3; other indices, or a missing pose, keep the default xform.
        w = 1;
        const HumanPose* pose = b.evaluationOutput ? b.evaluationOutput->m_HumanPose : nullptr;
        const int32_t target = b.evaluationInput->m_TargetIndex;
        predicted = xform();
        if (pose != nullptr && target == 1)
            predicted = pose->m_RootX;
        else if (pose != nullptr && target >= 2 && target <= 5)
        {
            // The goal's stored rotation turned as scripts see it, which is what the target names.
            const int goal = std::min(target - 2, HumanPose::kGoalCount - 1);
            predicted = pose->m_GoalArray[static_cast<size_t>(goal)].m_X;
            predicted.q = Normalize(QuatMul(predicted.q, GetGoalAxisRotation(goal)));
        }
    }
    xform match;
    match.t = float4{m_MatchPosition.x, m_MatchPosition.y, m_MatchPosition.z, 0};
    match.q = Normalize(float4{m_MatchRotation.x, m_MatchRotation.y, m_MatchRotation.z, m_MatchRotation.w});
    const xform local = XformInvMul(match, next);

    xform correction;
    const Vector3f& weights = m_MatchWeights.positionXYZWeight;
    // Divided by the scale because the correction is multiplied into the unscaled m_DX.
    const float4 delta = (local.t - predicted.t) * (1.0f / scale);
    correction.t = float4{delta.x * weights.x * w, delta.y * weights.y * w, delta.z * weights.z * w, 0};
    correction.q = NlerpFromIdentity(QuatMul(local.q, QuatConj(predicted.q)), m_MatchWeights.rotationWeight * w);
    motion.m_DX = XformMul(motion.m_DX, correction);
    // A full share ends the match; the negative start time makes later steps return early.
    if (w >= 1)
    {
        m_MatchStartTime = -1.0f;
        m_MatchState = -1;
    }
}
