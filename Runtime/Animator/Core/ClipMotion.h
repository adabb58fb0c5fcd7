#pragma once
// Root motion of one clip between two times: the motion curves ("MotionT.x"
// ... "MotionQ.w"), the root and the goals evaluated into transforms, and the
// clip's MotionOutput for a generic avatar (the step's displacement m_DX, the
// motion transform now and at the clip's start and stop). m_DX turns about
// the vertical axis only, and a looping clip's displacement stays continuous
// across the wrap.
//
// Pure functions over the clip and the caller's stream cache; no allocation.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

struct ClipMuscleConstant;
struct HumanPose;
struct MotionOutput;
struct StreamedClipCache;

// How a state samples a clip this step (normalized times).
struct ClipInput
{
    float m_Time = 0;
    float m_PreviousTime = 0;
    int32_t m_TargetIndex = 0;  // 0..5, the target of target matching
    float m_TargetTime = 1;     // 1 when nothing is matched
    bool m_Mirror = false;
    bool m_Reverse = false;
    float m_CycleOffset = 0;
};

// The transform of seven curves from m_IndexArray position first (T.xyz, Q.xyzw):
// missing translations 0, a missing rotation the identity, scale 1, rotation normalised.
xform EvaluateClipMotionX(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache);
xform EvaluateClipRootX(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache);
xform EvaluateClipGoalX(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache, int32_t goal);

// m_PrevRootX and the two feet at the previous time.
void EvaluatePreviousRootAndFeet(const ClipMuscleConstant& clip, const ClipInput& input, MotionOutput& motion,
                                 StreamedClipCache& cache);
// m_DX, m_MotionX, m_MotionStartX and m_MotionStopX of a clip on a generic avatar.
void EvaluateGenericMotion(const ClipMuscleConstant& clip, const ClipInput& input, MotionOutput& motion,
                           StreamedClipCache& cache);

// A humanoid clip's pose from its sampled curves (count of them), through
// m_IndexArray: root, goals, body and finger muscles; what the clip lacks is
// identity or 0. Weights and look-at are not written.
void CurvesToHumanPose(const ClipMuscleConstant& clip, const float* values, uint32_t count, HumanPose& pose);
// The same from the start values of the clip's m_ValueArrayDelta.
void ValueDeltasToHumanPose(const ClipMuscleConstant& clip, HumanPose& pose);
// A humanoid clip's motion and pose this step: values are its curves sampled
// at the current time (count of them). The motion transforms come from the
// motion curves, else from the root's; the pose's root and goals end up
// relative to the motion (the previous root and feet to the previous motion), a mirrored clip exchanges sides and mirrors the
// motion across x = 0, and m_TargetX holds the matched target when
// input.m_TargetTime is not 1.
void EvaluateHumanMotion(const ClipMuscleConstant& clip, const ClipInput& input, const float* values, uint32_t count,
                         MotionOutput& motion, HumanPose& pose, StreamedClipCache& cache);

// The rotation about y of q: its tangent half-vector with x and z dropped.
float4 RotationAboutY(const float4& q);
