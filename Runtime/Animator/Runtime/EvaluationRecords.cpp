/*
 * Creates and frees the per-avatar records of an evaluation, deciding from the avatar's constant
 * which optional parts to allocate. A part the avatar does not need stays null, so null in a
 * finished record means "not applicable", while a failed allocation makes the whole create call
 * return null. To tell the two apart, the pose helper reports success when no pose is wanted.
 * Failed builds go through the ordinary destroy functions, so a part added to a record has to be
 * added to its destroy function too.
 */
#include "Runtime/Animator/Runtime/EvaluationRecords.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/ValueArray.h"

namespace
{
// Null for an avatar that is not human, which MakePose takes as no pose wanted. The human check
// comes first because it guards the read through m_Human.
const Skeleton* HumanSkeletonOf(const AvatarConstant& avatar)
{
    return IsHumanConstant(avatar) ? avatar.m_Human->m_Skeleton.Get() : nullptr;
}

// Index 0 is a valid bone; only a negative index means there is none.
const Skeleton* RootMotionChainOf(const AvatarConstant& avatar)
{
    return avatar.m_RootMotionBoneIndex >= 0 ? avatar.m_RootMotionSkeleton.Get() : nullptr;
}

// A pose of skeleton, or none wanted: false only when memory ran out.
bool MakePose(const Skeleton* skeleton, SkeletonPose*& pose, RuntimeAllocator& allocator)
{
    if (skeleton == nullptr)
        return true;
    pose = CreateSkeletonPose(*skeleton, allocator);
    return pose != nullptr;
}
} // namespace

EvaluationInput* CreateEvaluationInput(const AvatarConstant& avatar, RuntimeAllocator& allocator)
{
    (void)avatar;
    return NewCoreRecord<EvaluationInput>(allocator);
}

// Frees the record alone: the goto requests that m_LayerGotoStates points to are not released
// here.
void DestroyEvaluationInput(EvaluationInput* input, RuntimeAllocator& allocator)
{
    DeleteCoreBlock(input, allocator);
}

// Each stage runs only while complete holds, so after a failure the remaining pointers keep their
// null defaults.
EvaluationOutput* CreateEvaluationOutput(const AvatarConstant& avatar, const ValueArrayConstant* values,
                                         bool keepHierarchy, RuntimeAllocator& allocator)
{
    EvaluationOutput* output = NewCoreRecord<EvaluationOutput>(allocator);
    if (output == nullptr)
        return nullptr;
    static const ValueArrayConstant kNone;
    const bool humanoid = IsHumanConstant(avatar);
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    bool complete = (output->m_Values = CreateValueArray(values ? *values : kNone, allocator)) != nullptr;
    // The local pose does not depend on keepHierarchy. A skeleton with no nodes is treated like a
    // missing one and gets neither pose.
    if (complete && skeleton != nullptr && skeleton->m_Count > 0)
        complete = MakePose(skeleton, output->m_SkeletonPose, allocator);
    // Without its hierarchy a character is posed only through the global pose.
    if (complete && !keepHierarchy && skeleton != nullptr && skeleton->m_Count > 0)
        complete = MakePose(skeleton, output->m_GlobalSkeletonPose, allocator);
    // Matches the two kinds of avatar that move: a human needs the motion record even with a bone
    // index of -1.
    if (complete && (humanoid || avatar.m_RootMotionBoneIndex >= 0))
        complete = (output->m_MotionOutput = NewCoreRecord<MotionOutput>(allocator)) != nullptr;
    if (complete && humanoid)
    {
        output->m_HumanPose = NewCoreRecord<HumanPose>(allocator);
        output->m_HumanPoseBase = NewCoreRecord<HumanPose>(allocator);
        complete = output->m_HumanPose && output->m_HumanPoseBase;
    }
    if (!complete)
    {
        DestroyEvaluationOutput(output, allocator);
        return nullptr;
    }
    return output;
}

// The parts do not refer to each other here; what matters is that the record holding their
// pointers goes last.
void DestroyEvaluationOutput(EvaluationOutput* output, RuntimeAllocator& allocator)
{
    if (output == nullptr)
        return;
    DestroyValueArray(output->m_Values, allocator);
    DestroySkeletonPose(output->m_GlobalSkeletonPose, allocator);
    DestroySkeletonPose(output->m_SkeletonPose, allocator);
    DeleteCoreBlock(output->m_MotionOutput, allocator);
    DeleteCoreBlock(output->m_HumanPoseBase, allocator);
    DeleteCoreBlock(output->m_HumanPose, allocator);
    DeleteCoreBlock(output, allocator);
}

// The scratch depends on two separate skeletons: a human without a root-motion bone gets the three
// human poses and leaves both chain poses null, and a bone without a human does the reverse.
EvaluationWorkspace* CreateEvaluationWorkspace(const AvatarConstant& avatar, RuntimeAllocator& allocator)
{
    EvaluationWorkspace* work = NewCoreRecord<EvaluationWorkspace>(allocator);
    if (work == nullptr)
        return nullptr;
    const Skeleton* human = HumanSkeletonOf(avatar);
    const Skeleton* chain = RootMotionChainOf(avatar);
    // The && chain stops at the first pose that runs out of memory, so the later ones are not
    // attempted.
    bool complete = MakePose(human, work->m_HumanGlobalPose, allocator) &&
                    MakePose(human, work->m_HumanLocalPose, allocator) &&
                    MakePose(human, work->m_HumanWorkPose, allocator) &&
                    MakePose(chain, work->m_RootMotionLocalPose, allocator) &&
                    MakePose(chain, work->m_RootMotionGlobalPose, allocator);
    // Follows the human skeleton rather than the human check itself, so a human whose skeleton is
    // null gets no pose here.
    if (complete && human != nullptr)
        complete = (work->m_HumanPose = NewCoreRecord<HumanPose>(allocator)) != nullptr;
    if (!complete)
    {
        DestroyEvaluationWorkspace(work, allocator);
        return nullptr;
    }
    return work;
}

// Also receives partly built workspaces from the create function above, in which the later poses
// were not reached.
void DestroyEvaluationWorkspace(EvaluationWorkspace* work, RuntimeAllocator& allocator)
{
    if (work == nullptr)
        return;
    DestroySkeletonPose(work->m_HumanWorkPose, allocator);
    DestroySkeletonPose(work->m_HumanLocalPose, allocator);
    DestroySkeletonPose(work->m_HumanGlobalPose, allocator);
    DestroySkeletonPose(work->m_RootMotionGlobalPose, allocator);
    DestroySkeletonPose(work->m_RootMotionLocalPose, allocator);
    DeleteCoreBlock(work->m_HumanPose, allocator);
    DeleteCoreBlock(work, allocator);
}
