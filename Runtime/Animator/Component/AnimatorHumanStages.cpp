// The pose pass's humanoid stages: the blended pose onto the human skeleton,
// the goals scripts set in "OnAnimatorIK" solved, and the skeleton handed
// back to the avatar's bound transforms.

#include "Runtime/Animator/Component/Animator.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Component/AnimatorBindings.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Runtime/AvatarEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

// The gate for the stages below: they dereference the avatar constant and these human poses
// without testing them again. A pointer that a stage newly relies on belongs in this condition
// too.
bool Animator::HasHumanStages() const
{
    const AnimatorBindingRecord& b = m_Binding;
    return IsInitialized() && b.avatarConstant != nullptr && IsHumanConstant(*b.avatarConstant) &&
           b.evaluationOutput != nullptr && b.evaluationOutput->m_HumanPose != nullptr &&
           b.evaluationOutput->m_HumanPoseBase != nullptr && b.evaluationWorkspace != nullptr &&
           b.evaluationWorkspace->m_HumanPose != nullptr && b.controllerWorkspace != nullptr &&
           b.controllerWorkspace->m_HumanPose != nullptr && b.controllerWorkspace->m_HumanPoseBase != nullptr;
}

bool Animator::LayerHasIKPass(int layer) const
{
    const ControllerConstant* constant = m_Binding.controllerConstant;
    // The range tests come first, so the array is indexed only with a valid layer; a negative or
    // too large layer, or no controller, answers false.
    return constant != nullptr && layer >= 0 && static_cast<uint32_t>(layer) < constant->m_LayerArray.count &&
           constant->m_LayerArray[static_cast<uint32_t>(layer)]->m_IKPass;
}

int Animator::GetControllerLayerCount() const
{
    const ControllerConstant* constant = m_Binding.controllerConstant;
    return constant ? static_cast<int>(constant->m_LayerArray.count) : 0;
}

// Starts the human stages by refreshing the output's pose and base pose from the controller's
// blend. It has to run before "OnAnimatorIK" is sent, because it zeroes the weights and would
// discard what scripts had set.
void Animator::EvaluateHumanPose()
{
    if (!HasHumanStages())
        return;
    AnimatorBindingRecord& b = m_Binding;
    EvaluationOutput& output = *b.evaluationOutput;
    // The controller's blend is what the scripts' goals then add to.
    HumanPoseCopy(*output.m_HumanPose, *b.controllerWorkspace->m_HumanPose, false);
    HumanPoseCopy(*output.m_HumanPoseBase, *b.controllerWorkspace->m_HumanPoseBase, false);
    // Zeroed after the copy, so no weight from the blend counts as a script's request. A goal that
    // no script touches arrives in SolveHumanGoals with weight 0.
    for (HumanGoal& goal : output.m_HumanPose->m_GoalArray)
        goal.m_WeightT = goal.m_WeightR = 0;
    output.m_HumanPose->m_LookAtWeight = float4{0, 0, 0, 0};
    EvaluateAvatarRetarget(*b.avatarConstant, *b.evaluationInput, *b.evaluationWorkspace, output, *b.evaluationMemory);
}

void Animator::SolveHumanGoals()
{
    if (!HasHumanStages())
        return;
    AnimatorBindingRecord& b = m_Binding;
    // Two poses are in play: stored is the output pose that the script setters write, pose is the
    // workspace copy prepared for the solver.
    HumanPose& stored = *b.evaluationOutput->m_HumanPose;
    HumanPose& pose = *b.evaluationWorkspace->m_HumanPose;
    // What "OnAnimatorIK" set: goals with a weight, and the look-at.
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        const HumanGoal& from = stored.m_GoalArray[static_cast<size_t>(g)];
        HumanGoal& to = pose.m_GoalArray[static_cast<size_t>(g)];
        // The weights are copied even when they are 0, which overwrites those left in the
        // workspace by an earlier layer's solve.
        to.m_WeightT = from.m_WeightT;
        to.m_WeightR = from.m_WeightR;
        // Position and rotation are decided separately. With a position weight of 0.5 and a
        // rotation weight of 0, the script's position replaces the workspace's, while the
        // workspace keeps its own rotation.
        if (from.m_WeightT > 0)
            to.m_X.t = from.m_X.t;
        if (from.m_WeightR > 0)
            to.m_X.q = from.m_X.q;
    }
    // Copied without a test, unlike the goals: zero look-at weights replace the workspace's as
    // well.
    pose.m_LookAtPosition = stored.m_LookAtPosition;
    pose.m_LookAtWeight = stored.m_LookAtWeight;
    // Solved once: a later IK layer's goals are what its own "OnAnimatorIK" sets.
    for (HumanGoal& goal : b.evaluationOutput->m_HumanPose->m_GoalArray)
        goal.m_WeightT = goal.m_WeightR = 0;
    // Clearing has to stay after the copies above, or the workspace would receive zeros instead of
    // the scripts' weights.
    b.evaluationOutput->m_HumanPose->m_LookAtWeight = float4{0, 0, 0, 0};
    EvaluateAvatarIK(*b.avatarConstant, *b.evaluationInput, *b.evaluationWorkspace, *b.evaluationOutput,
                     *b.evaluationMemory);
}

// Comes after the goal solving and before WriteHumanSkeleton: with a hierarchy, it sets the ready
// flag that method waits for, true only if the output has a skeleton pose.
void Animator::RetargetHumanPose()
{
    if (!HasHumanStages())
        return;
    AnimatorBindingRecord& b = m_Binding;
    EvaluateAvatarEnd(*b.avatarConstant, *b.evaluationInput, *b.evaluationWorkspace, *b.evaluationOutput,
                      *b.evaluationMemory, nullptr);
    // Without hierarchy the flag tells of the world-space pose, which only the write job composes.
    if (m_HasTransformHierarchy)
        b.evaluationMemory->m_SkeletonPoseOutputReady = b.evaluationOutput->m_SkeletonPose != nullptr;
}

void Animator::WriteHumanSkeleton()
{
    const AnimatorBindingRecord& b = m_Binding;
    // HasHumanStages is tested first because it establishes that the evaluation output exists
    // before its skeleton pose is read.
    if (!HasHumanStages() || !m_HasTransformHierarchy || b.avatarBindings == nullptr ||
        b.evaluationOutput->m_SkeletonPose == nullptr || !b.evaluationMemory->m_SkeletonPoseOutputReady)
        return;
    WriteAvatarSkeletonTransforms(*b.avatarBindings, *b.evaluationOutput->m_SkeletonPose);
}

// Tells the caller whether the animator can still be used after the scripts ran. False also covers
// the case where no message was sent, for want of a game object or of human stages.
bool Animator::SendAnimatorIK(int layer)
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || !HasHumanStages())
        return false;
    // Taken before the message, since a handler may destroy this animator and its members could
    // then no longer be read.
    const InstanceID id = GetInstanceID();
    MessageData data;
    data.SetInt(layer);
    go->SendMessage(kOnAnimatorIK, data);
    // The ID lookup has to come first: if the animator is gone, the short circuit keeps
    // HasHumanStages from touching it. The second test catches an animator that survived but lost
    // its human bindings during the message.
    return Object::IDToPointer(id) == this && HasHumanStages();
}
