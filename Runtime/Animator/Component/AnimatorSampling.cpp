// Sampling one clip onto the animator's hierarchy (GameObject.SampleAnimation):
// a one-clip controller and binding records of its own stand in for the
// animator's for the call, so its controller's state is not disturbed.

#include "Runtime/Animator/Component/Animator.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/SampleAnimation.h"
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Component/AnimatorBindings.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/RuntimeAnimatorController.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/Animator/Runtime/OneClipController.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <utility>

namespace
{
constexpr size_t kSamplingBlockSize = 16 * 1024;

class AnimatorClipSampling : public AnimatorSamplingService
{
public:
    bool SampleAnimation(GameObject& gameObject, AnimationClip& clip, float time) override
    {
        Animator* animator = gameObject.QueryComponent<Animator>();
        return animator != nullptr && animator->SampleMotion(clip, time);
    }
};

AnimatorClipSampling s_ClipSampling;

// What skinned meshes read stays as sampled, in the animator's own records,
// until its next pose: the stand-in records go once the call is done.
void KeepSampledSkeletonPose(const AnimatorBindingRecord& sampled, const AnimatorBindingRecord& own)
{
    const EvaluationOutput* from = sampled.evaluationOutput;
    const EvaluationOutput* to = own.evaluationOutput;
    if (from == nullptr || to == nullptr || from->m_GlobalSkeletonPose == nullptr ||
        to->m_GlobalSkeletonPose == nullptr || sampled.evaluationMemory == nullptr ||
        !sampled.evaluationMemory->m_SkeletonPoseOutputReady || own.evaluationMemory == nullptr ||
        from->m_GlobalSkeletonPose->m_X.count != to->m_GlobalSkeletonPose->m_X.count)
        return;
    CopySkeletonPose(*from->m_GlobalSkeletonPose, *to->m_GlobalSkeletonPose);
    own.evaluationMemory->m_SkeletonPoseOutputReady = true;
}
} // namespace

void InstallAnimatorSamplingService(bool install)
{
    AnimatorSamplingService::Install(install ? &s_ClipSampling : nullptr);
}

bool Animator::SampleMotion(AnimationClip& motion, float time)
{
    Transform* own = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    if (!motion.IsAnimatorMotion() || own == nullptr)
        return false;
    ChainedLinearAllocator memory(kSamplingBlockSize);
    ControllerConstant* controller = BuildOneClipController(motion.GetName(), memory);
    const AnimationClipList clips{PPtr<AnimationClip>(&motion)};
    const std::vector<AnimationSetClipSource> sources = RuntimeAnimatorController::ResolveClipSources(clips);
    AnimationSetBindings* set =
        controller ? CreateAnimationSetBindings(controller, sources.data(), 1, memory) : nullptr;
    if (set == nullptr || set->m_AnimationSet == nullptr)
    {
        DestroyAnimationSetBindings(set, memory);
        return false;
    }

    // What the pass below writes of the animator's own state, kept for after.
    const Vector3f deltaPosition = m_DeltaPosition;
    const Quaternionf deltaRotation = m_DeltaRotation;
    const float matchStart = m_MatchStartTime;
    const int32_t matchState = m_MatchState;
    const bool completeMatch = m_CompleteMatch;
    const int recorderMode = m_RecorderMode;
    std::vector<ClipTime> clipTimes = m_ClipTimes;

    AnimatorBindingRecord kept;
    std::swap(m_Binding, kept);
    m_MatchStartTime = -1.0f;
    m_RecorderMode = kRecorderOff;
    Avatar* avatar = m_Avatar;
    BuildAvatarBindings(avatar ? PlayableAvatarConstant(*avatar, false) : nullptr);
    BuildControllerBindings(*controller, *set);
    bool sampled = false;
    BoundValueWrites values;
    if (IsInitialized())
    {
        m_Binding.evaluationInput->m_DeltaTime = time;
        UpdateState();
        EvaluateHumanPose();
        RetargetHumanPose();
        const AnimatorBindingRecord& b = m_Binding;
        if (b.genericBindings && b.controllerWorkspace->m_Output)
            WriteTransformBindings(*b.genericBindings, *b.controllerWorkspace->m_Output, nullptr);
        WriteHumanSkeleton();
        SendTransformChangedForAnimator(*own, b.genericBindings, b.avatarBindings);
        // An optimized character's bones are its skeleton pose.
        if (!m_HasTransformHierarchy)
        {
            WriteOptimizedSkeletonPose(b);
            PlaceExposedTransforms(b);
        }
        if (b.genericBindings && b.controllerWorkspace->m_Output)
            CopyBoundValueWrites(*b.genericBindings, *b.controllerWorkspace->m_Output, values);
        sampled = motion.GetMuscleClip() != nullptr;
    }
    std::swap(m_Binding, kept);
    if (!m_HasTransformHierarchy)
        KeepSampledSkeletonPose(kept, m_Binding);
    FreeBindingRecord(kept);
    DestroyAnimationSetBindings(set, memory);
    m_DeltaPosition = deltaPosition;
    m_DeltaRotation = deltaRotation;
    m_MatchStartTime = matchStart;
    m_MatchState = matchState;
    m_CompleteMatch = completeMatch;
    m_RecorderMode = recorderMode;
    m_ClipTimes = std::move(clipTimes);
    // Last: these writes may run scripts, which find the animator as it was
    // (or destroy it: nothing of it is touched after them).
    WriteBoundValueWrites(values);
    return sampled;
}
