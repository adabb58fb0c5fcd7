#pragma once
// What an Animator keeps of its avatar's evaluation from one frame to the
// next: the controller's memory, where the avatar and its feet stood, the
// feet pivot, and whether a first evaluation and a pose output have happened.
// Made when the Animator binds its avatar, updated by each evaluation.

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"

struct ControllerMemory;

struct alignas(16) EvaluationMemory
{
    OffsetPtr<ControllerMemory> m_ControllerMemory;  // null until a controller is bound
    xform m_AvatarX;                                 // the Animator's transform (scale w 1) after binding
    xform m_LeftFootX;
    xform m_RightFootX;
    float4 m_Pivot{0, 0, 0, 0};
    float m_PivotWeight = 0.5f;
    bool m_FirstEval = true;
    bool m_SkeletonPoseOutputReady = false;
};

// The core's name for the same record.
typedef EvaluationMemory AvatarMemory;
