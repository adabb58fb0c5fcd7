#pragma once
// The records an Animator binds beside its controller's memory and workspace:
// what it hands each evaluation (EvaluationInput), what an evaluation leaves
// (EvaluationOutput: the values, the skeleton pose, the root motion and the
// human poses) and the avatar's scratch (EvaluationWorkspace). Each record
// holds only what its avatar needs: a pose of the avatar's skeleton when the
// Animator keeps its transform hierarchy or the avatar is humanoid, root
// motion when the avatar has a root-motion bone or a human, human poses and
// human skeleton poses for a human, root-motion chain poses for a bone.
//
//   EvaluationInput* input = CreateEvaluationInput(avatar, allocator);
//   EvaluationOutput* output = CreateEvaluationOutput(avatar, values, keepHierarchy, allocator);
//   EvaluationWorkspace* work = CreateEvaluationWorkspace(avatar, allocator);
//   ...
//   DestroyEvaluationWorkspace(work, allocator);
//   DestroyEvaluationOutput(output, allocator);
//   DestroyEvaluationInput(input, allocator);
//
// Made on the main thread while the Animator is not evaluated; null when
// memory ran out (what was made is given back).

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

class RuntimeAllocator;
struct AvatarConstant;
struct GotoStateInfo;
struct HumanPose;
struct MotionOutput;
struct SkeletonPose;
struct ValueArray;
struct ValueArrayConstant;

struct EvaluationInput
{
    GotoStateInfo* m_LayerGotoStates = nullptr; // one per layer; null: no requests
    float m_DeltaTime = 0;
    int32_t m_TargetIndex = -1;                 // target matching's target, -1: none
    float m_TargetNormalizedTime = 1;
    float m_FeetPivotActive = 1;
    bool m_StabilizeFeet = false;
    bool m_LayersAffectMassCenter = false;
    float m_Reserved = 0;
    bool m_ReservedFlag = false;
};

struct EvaluationOutput
{
    ValueArray* m_Values = nullptr;
    SkeletonPose* m_SkeletonPose = nullptr;  // of the avatar's skeleton, local; null without skeleton
    // Without its transform hierarchy: the same skeleton in world space, what
    // skinned meshes and exposed transforms read; kept apart from the local
    // pose so the human stages can refill that one between two writes.
    SkeletonPose* m_GlobalSkeletonPose = nullptr;
    MotionOutput* m_MotionOutput = nullptr;  // null when the avatar does not move
    HumanPose* m_HumanPose = nullptr;        // humanoid only
    HumanPose* m_HumanPoseBase = nullptr;    // the base pose additive layers add to
};

struct alignas(16) EvaluationWorkspace
{
    // Humanoid: the human skeleton's global, local and work poses; a root-motion bone: its chain's local and global.
    SkeletonPose* m_HumanGlobalPose = nullptr;
    SkeletonPose* m_HumanLocalPose = nullptr;
    SkeletonPose* m_HumanWorkPose = nullptr;
    SkeletonPose* m_RootMotionLocalPose = nullptr;
    SkeletonPose* m_RootMotionGlobalPose = nullptr;
    HumanPose* m_HumanPose = nullptr;        // humanoid only
    xform m_AvatarX;                         // the avatar after this step's root motion
    float m_LeftFootSpeedT = 0;              // the step's largest foot speeds
    float m_LeftFootSpeedQ = 0;
    float m_RightFootSpeedT = 0;
    float m_RightFootSpeedQ = 0;
    float m_Reserved = 0;
};

// The avatar is not read: every Animator's input starts alike.
EvaluationInput* CreateEvaluationInput(const AvatarConstant& avatar, RuntimeAllocator& allocator);
void DestroyEvaluationInput(EvaluationInput* input, RuntimeAllocator& allocator);
// values describes the values the Animator binds (null: none).
EvaluationOutput* CreateEvaluationOutput(const AvatarConstant& avatar, const ValueArrayConstant* values,
                                         bool keepHierarchy, RuntimeAllocator& allocator);
void DestroyEvaluationOutput(EvaluationOutput* output, RuntimeAllocator& allocator);
EvaluationWorkspace* CreateEvaluationWorkspace(const AvatarConstant& avatar, RuntimeAllocator& allocator);
void DestroyEvaluationWorkspace(EvaluationWorkspace* workspace, RuntimeAllocator& allocator);
