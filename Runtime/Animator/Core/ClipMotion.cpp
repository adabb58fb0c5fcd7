#include "Runtime/Animator/Core/ClipMotion.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/MotionOutput.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int32_t kMotionCurves = 0;
constexpr int32_t kRootCurves = 7;
constexpr int32_t kGoalCurves = 14;

xform SevenCurves(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache, int32_t first)
{
    const Clip* curves = clip.m_Clip.Get();
    float lanes[7] = {0, 0, 0, 0, 0, 0, 1};
    for (int32_t i = 0; i < 7; ++i)
    {
        const int32_t index = clip.m_IndexArray[first + i];
        if (index >= 0 && curves != nullptr)
            lanes[i] = SampleClipCurve(*curves, time, cache, static_cast<uint32_t>(index));
    }
    xform x;
    x.t = float4{lanes[0], lanes[1], lanes[2], 0};
    x.q = Normalize(float4{lanes[3], lanes[4], lanes[5], lanes[6]});
    return x;
}

float ClipTimeOf(const ClipMuscleConstant& clip, const ClipInput& input, float normalizedTime, float& effective)
{
    float cycles = 0;
    return ComputeClipTime(normalizedTime, clip.m_StartTime, clip.m_StopTime, clip.m_CycleOffset + input.m_CycleOffset,
                           clip.m_LoopTime, input.m_Reverse, effective, cycles);
}

// b⁻¹ ∘ a, scale 1.
xform Relative(const xform& a, const xform& b)
{
    return XformInvMulNoScale(a, b);
}
} // namespace

float4 RotationAboutY(const float4& q)
{
    const float w = q.w == 0 ? 1e-6f : q.w;
    return Normalize(float4{0, q.y / w, 0, 1});
}

xform EvaluateClipMotionX(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache)
{
    return SevenCurves(clip, time, cache, kMotionCurves);
}

xform EvaluateClipRootX(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache)
{
    return SevenCurves(clip, time, cache, kRootCurves);
}

xform EvaluateClipGoalX(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache, int32_t goal)
{
    return SevenCurves(clip, time, cache, kGoalCurves + 7 * std::clamp(goal, 0, 3));
}

void EvaluatePreviousRootAndFeet(const ClipMuscleConstant& clip, const ClipInput& input, MotionOutput& motion,
                                 StreamedClipCache& cache)
{
    float effective = 0;
    const float time = ClipTimeOf(clip, input, input.m_PreviousTime, effective);
    motion.m_PrevRootX = EvaluateClipRootX(clip, time, cache);
    motion.m_PrevLeftFootX = EvaluateClipGoalX(clip, time, cache, 0);
    motion.m_PrevRightFootX = EvaluateClipGoalX(clip, time, cache, 1);
}

void EvaluateGenericMotion(const ClipMuscleConstant& clip, const ClipInput& input, MotionOutput& motion,
                           StreamedClipCache& cache)
{
    motion.m_DX = xform();
    motion.m_MotionX = xform();
    if (clip.m_IndexArray[kMotionCurves] < 0)
        return;
    float now = 0, previous = 0;
    const float nowTime = ClipTimeOf(clip, input, input.m_Time, now);
    const float previousTime = ClipTimeOf(clip, input, input.m_PreviousTime, previous);
    xform current = EvaluateClipMotionX(clip, nowTime, cache);
    xform before = EvaluateClipMotionX(clip, previousTime, cache);
    xform start = clip.m_MotionStartX;
    xform stop = clip.m_MotionStopX;
    xform* motions[] = {&start, &stop, &before, &current};
    for (xform* x : motions)
        x->q = RotationAboutY(x->q);

    // The clip's orientation offset and level, and what it keeps of its start.
    const float halfAngle = std::clamp(clip.m_OrientationOffsetY * 0.017453292f * 0.5f, -1.5707954f, 1.5707954f);
    float4 offsetQ = Normalize(float4{0, std::tan(halfAngle), 0, 1});
    float4 offsetT{0, clip.m_Level, 0, 0};
    if (clip.m_KeepOriginalPositionY)
        offsetT.y = clip.m_Level - start.t.y;
    if (clip.m_KeepOriginalPositionXZ)
    {
        offsetT.x = -start.t.x;
        offsetT.z = -start.t.z;
    }
    if (clip.m_KeepOriginalOrientation)
        offsetQ = Normalize(QuatMul(QuatConj(start.q), offsetQ));
    for (xform* x : motions)
    {
        x->t = x->t + offsetT;
        x->q = Normalize(QuatMul(offsetQ, x->q));
    }
    for (xform* x : {&stop, &before, &current})
    {
        if (clip.m_LoopBlendOrientation)
            x->q = start.q;
        if (clip.m_LoopBlendPositionY)
            x->t.y = start.t.y;
        if (clip.m_LoopBlendPositionXZ)
        {
            x->t.x = start.t.x;
            x->t.z = start.t.z;
        }
    }
    motion.m_MotionX = current;
    motion.m_MotionStartX = start;
    motion.m_MotionStopX = stop;

    xform dx;
    if (clip.m_LoopTime)
    {
        const float distance = std::fabs(now - previous);
        if (distance > 0.5f && now < previous)
            dx = Relative(XformMul(stop, Relative(current, start)), before);  // wrapped forwards
        else if (distance > 0.5f && now > previous)
            dx = Relative(XformMul(start, Relative(current, stop)), before);  // wrapped backwards
        else if (now != previous)
            dx = Relative(current, before);
    }
    else if (input.m_Time != input.m_PreviousTime)
        dx = Relative(current, before);
    dx.q = RotationAboutY(dx.q);
    if (clip.m_LoopBlendPositionY)
        dx.t.y = 0;
    if (clip.m_LoopBlendPositionXZ)
    {
        dx.t.x = 0;
        dx.t.z = 0;
    }
    if (clip.m_LoopBlendOrientation)
        dx.q = QuatIdentity();
    motion.m_DX = dx;
}
