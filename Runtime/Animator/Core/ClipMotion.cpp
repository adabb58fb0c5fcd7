/*
 * Turns a clip's curves into transforms and a pose, then works out how far the motion moves in one
 * step. Curve numbers are looked up in m_IndexArray at fixed slot positions, seven slots to a
 * transform. For a humanoid clip, the motion now and at the previous time is settled together with
 * the clip's start and stop transforms, the displacement is taken between the settled results, the
 * pose is re-expressed against them, and mirroring comes last. A generic clip takes the same
 * settle-then-displace path without a pose or mirroring. Sampling moves the caller's stream cache,
 * so two calls must not use one cache at the same time.
 */
#include "Runtime/Animator/Core/ClipMotion.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"

#include <algorithm>
#include <cmath>

namespace
{
// First slots in m_IndexArray: motion 0..6, root 7..13, then four goals of seven slots each,
// 14..41. A negative entry means the clip has no such curve.
constexpr int32_t kMotionCurves = 0;
constexpr int32_t kRootCurves = 7;
constexpr int32_t kGoalCurves = 14;

xform SevenCurves(const ClipMuscleConstant& clip, float time, StreamedClipCache& cache, int32_t first)
{
    const Clip* curves = clip.m_Clip.Get();
    // The last lane is the rotation's w. Starting it at 1 gives Normalize a non-zero quaternion
    // when the rotation curves are missing.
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

// Returns clip seconds for sampling, while effective gets the fraction that Displacement compares.
// For example, a looping clip from 1 s to 3 s at normalized time 2.25 with no offsets gives
// effective 0.25 and returns 1.5; reversed, it gives 0.75 and 2.5. The cycle offsets have no
// effect on a clip that does not loop.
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
    // y / w is the tangent of half the turn about y, so w must not be zero. At a half turn about
    // y, w is 0 and the tiny substitute yields a very large tangent, which normalises to almost
    // exactly a half turn.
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
    // Goals 0 and 1 are the left and right foot. Goal 2 starts at slot 14 + 7 * 2 = 28; the clamp
    // keeps other numbers from reading slots that belong to the muscles.
    return SevenCurves(clip, time, cache, kGoalCurves + 7 * std::clamp(goal, 0, 3));
}

// The results are still in the clip's own frame. EvaluateHumanMotion uses the feet like that for
// the height and later makes all three relative to the previous motion.
void EvaluatePreviousRootAndFeet(const ClipMuscleConstant& clip, const ClipInput& input, MotionOutput& motion,
                                 StreamedClipCache& cache)
{
    float effective = 0;
    const float time = ClipTimeOf(clip, input, input.m_PreviousTime, effective);
    motion.m_PrevRootX = EvaluateClipRootX(clip, time, cache);
    motion.m_PrevLeftFootX = EvaluateClipGoalX(clip, time, cache, 0);
    motion.m_PrevRightFootX = EvaluateClipGoalX(clip, time, cache, 1);
}

namespace
{
// What a clip's settings do to its motion transforms: the orientation offset
// and level, what it keeps of its start, and the loop-blend flags.
struct MotionSettings
{
    float4 offsetQ;
    float4 offsetT;
};

MotionSettings SettingsOf(const ClipMuscleConstant& clip, const xform& start)
{
    // An offset of 90 gives a half angle of about 0.785, whose tangent is 1, so offsetQ becomes
    // (0, 0.707, 0, 0.707). The clamp stops just short of a quarter circle, where the tangent
    // would run off to infinity and change sign.
    const float halfAngle = std::clamp(clip.m_OrientationOffsetY * 0.017453292f * 0.5f, -1.5707954f, 1.5707954f);
    MotionSettings settings;
    settings.offsetQ = Normalize(float4{0, std::tan(halfAngle), 0, 1});
    settings.offsetT = float4{0, clip.m_Level, 0, 0};
    // With this flag the start's own height is subtracted, so the start settles at exactly
    // m_Level. The xz flag below likewise puts the start at x = z = 0.
    if (clip.m_KeepOriginalPositionY)
        settings.offsetT.y = clip.m_Level - start.t.y;
    if (clip.m_KeepOriginalPositionXZ)
    {
        settings.offsetT.x = -start.t.x;
        settings.offsetT.z = -start.t.z;
    }
    // The turns involved are all about y and so commute: once ApplyOffset has run, the start's own
    // turn cancels and the offset turn is left.
    if (clip.m_KeepOriginalOrientation)
        settings.offsetQ = Normalize(QuatMul(QuatConj(start.q), settings.offsetQ));
    return settings;
}

// The translation is added as it is and not turned by offsetQ; the two parts are independent.
void ApplyOffset(const MotionSettings& settings, xform& x)
{
    x.t = x.t + settings.offsetT;
    x.q = Normalize(QuatMul(settings.offsetQ, x.q));
}

// start, stop, before, current: reduced to turns about y, offset, loop-blended.
void SettleMotions(const ClipMuscleConstant& clip, xform& start, xform& stop, xform& before, xform& current)
{
    xform* motions[] = {&start, &stop, &before, &current};
    for (xform* x : motions)
        x->q = RotationAboutY(x->q);
    // Must be read after the reduction to y turns and before any offset is applied, because the
    // settings are derived from start, which the next loop changes.
    const MotionSettings settings = SettingsOf(clip, start);
    for (xform* x : motions)
        ApplyOffset(settings, *x);
    // start is the reference and is left out. Pinning a channel of the others to it removes that
    // channel from the motion, and since the pose is later taken relative to the motion, the
    // movement shows up in the pose instead.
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
}

// The step's displacement between before and current, continuous across a loop's wrap.
xform Displacement(const ClipMuscleConstant& clip, const ClipInput& input, float now, float previous,
                   const xform& start, const xform& stop, const xform& before, const xform& current)
{
    xform dx;
    if (clip.m_LoopTime)
    {
        // now and previous are fractions of the loop, so a jump of more than half is read as a
        // wrap; this relies on a step covering less than half the loop. Say z runs from 0 at start
        // to 2 at stop, and the step goes from 0.9 (z 1.8) to 0.1 (z 0.2): the progress since
        // start is appended to stop, 2 + 0.2, and less 1.8 gives 0.4 rather than -1.6. A reversed
        // clip played forwards takes the other wrap branch.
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
    // SettleMotions has already made the pinned channels equal, so these exact values clear
    // whatever rounding left behind and nothing accumulates over many steps.
    if (clip.m_LoopBlendPositionY)
        dx.t.y = 0;
    if (clip.m_LoopBlendPositionXZ)
    {
        dx.t.x = 0;
        dx.t.z = 0;
    }
    if (clip.m_LoopBlendOrientation)
        dx.q = QuatIdentity();
    return dx;
}

// The counterpart of SevenCurves for curves already sampled into values; both must keep the same
// slot order and defaults, since EvaluateHumanMotion compares their results. An index at or past
// count is treated as a missing curve.
xform CurvesToXform(const ClipMuscleConstant& clip, const float* values, uint32_t count, int32_t first)
{
    float lanes[7] = {0, 0, 0, 0, 0, 0, 1};
    for (int32_t i = 0; i < 7; ++i)
    {
        const int32_t index = clip.m_IndexArray[first + i];
        if (index >= 0 && static_cast<uint32_t>(index) < count)
            lanes[i] = values[index];
    }
    xform x;
    x.t = float4{lanes[0], lanes[1], lanes[2], 0};
    x.q = Normalize(float4{lanes[3], lanes[4], lanes[5], lanes[6]});
    return x;
}

void MirrorX(xform& x)
{
    x.t.x = -x.t.x;
    // A reflection across x = 0 reverses turns about y and z and keeps turns about x: 30 degrees
    // about y becomes -30.
    x.q = x.q * float4{1, -1, -1, 1};
}

// The body muscles have slots 42..93 and the left hand 94..113. A DoF count above 52 or 20 would
// run into the next group's slots.
constexpr int32_t kBodyMuscleCurves = 42;
constexpr int32_t kLeftHandCurves = 94;
constexpr int32_t kRightHandCurves = 114;
} // namespace

void CurvesToHumanPose(const ClipMuscleConstant& clip, const float* values, uint32_t count, HumanPose& pose)
{
    pose.m_RootX = CurvesToXform(clip, values, count, kRootCurves);
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
        pose.m_GoalArray[g].m_X = CurvesToXform(clip, values, count, kGoalCurves + 7 * g);
    auto muscles = [&](float* out, int n, int32_t first) {
        for (int i = 0; i < n; ++i)
        {
            const int32_t index = clip.m_IndexArray[first + i];
            out[i] = index >= 0 && static_cast<uint32_t>(index) < count ? values[index] : 0.0f;
        }
    };
    muscles(pose.m_DoFArray.begin(), HumanPose::kDoFCount, kBodyMuscleCurves);
    muscles(pose.m_LeftHandPose.m_DoFArray.begin(), HandPose::kDoFCount, kLeftHandCurves);
    muscles(pose.m_RightHandPose.m_DoFArray.begin(), HandPose::kDoFCount, kRightHandCurves);
}

void ValueDeltasToHumanPose(const ClipMuscleConstant& clip, HumanPose& pose)
{
    // The deltas are few (one per curve): a pass over them into a stack buffer.
    constexpr uint32_t kMaxCurves = 4096;
    float starts[kMaxCurves];
    // Deltas past the buffer are cut off and read as missing curves. The unfilled rest of starts
    // is never read, because lookups are checked against count.
    const uint32_t count = std::min(clip.m_ValueArrayDelta.count, kMaxCurves);
    for (uint32_t i = 0; i < count; ++i)
        starts[i] = clip.m_ValueArrayDelta[i].m_Start;
    CurvesToHumanPose(clip, starts, count, pose);
}

void EvaluateHumanMotion(const ClipMuscleConstant& clip, const ClipInput& input, const float* values, uint32_t count,
                         MotionOutput& motion, HumanPose& pose, StreamedClipCache& cache)
{
    // Two mirrors cancel: a clip mirrored by its own setting and again by the state plays
    // unmirrored.
    const bool mirror = clip.m_Mirror != input.m_Mirror;
    CurvesToHumanPose(clip, values, count, pose);

    float now = 0, previous = 0;
    ClipTimeOf(clip, input, input.m_Time, now);  // the values are sampled at it already
    const float previousTime = ClipTimeOf(clip, input, input.m_PreviousTime, previous);
    bool hasMotionCurves = false;
    for (int32_t i = 0; i < 7; ++i)
        hasMotionCurves = hasMotionCurves || clip.m_IndexArray[kMotionCurves + i] >= 0;
    const int32_t motionCurves = hasMotionCurves ? kMotionCurves : kRootCurves;
    xform current = CurvesToXform(clip, values, count, motionCurves);
    xform before = SevenCurves(clip, previousTime, cache, motionCurves);
    xform start = clip.m_MotionStartX;
    xform stop = clip.m_MotionStopX;
    // Has to run before the height step below, which reads the previous feet from motion.
    EvaluatePreviousRootAndFeet(clip, input, motion, cache);

    if (!hasMotionCurves && clip.m_HeightFromFeet)
    {
        // The body's height is taken from the lower foot, so the motion stays on the ground.
        float stopTime = 0;
        const float stopClipTime = ClipTimeOf(clip, input, 1.0f, stopTime);
        const xform stopLeft = EvaluateClipGoalX(clip, stopClipTime, cache, 0);
        const xform stopRight = EvaluateClipGoalX(clip, stopClipTime, cache, 1);
        // With the body at 1.0 and the feet at 0.1 and 0.05, the height becomes 0.05. The same
        // rule goes to all four transforms so that their differences stay meaningful, and before
        // SettleMotions, which may take its offset from the start's height. The pose's goals must
        // still be in the clip's frame here.
        auto lowest = [](xform& x, const xform& left, const xform& right) {
            x.t.y = std::min({x.t.y, left.t.y, right.t.y});
        };
        lowest(start, clip.m_LeftFootStartX, clip.m_RightFootStartX);
        lowest(stop, stopLeft, stopRight);
        lowest(before, motion.m_PrevLeftFootX, motion.m_PrevRightFootX);
        lowest(current, pose.m_GoalArray[0].m_X, pose.m_GoalArray[1].m_X);
    }
    SettleMotions(clip, start, stop, before, current);

    if (clip.m_LoopTime && clip.m_LoopBlend)
    {
        HumanPose correction;
        // The weight is the loop fraction, not clip seconds.
        HumanPoseWeight(correction, clip.m_DeltaPose, now);
        HumanPoseAdd(pose, pose, correction);
    }

    motion.m_MotionX = current;
    motion.m_MotionStartX = start;
    motion.m_MotionStopX = stop;
    motion.m_DX = Displacement(clip, input, now, previous, start, stop, before, current);

    // The body against the settled motion: what the settings take out of the
    // motion (an offset turn, a level, a baked height) shows in the pose. The
    // previous root and feet stand against the previous motion likewise, so
    // the step's foot speeds and pivot compare places in one frame.
    motion.m_PrevRootX = Relative(motion.m_PrevRootX, before);
    motion.m_PrevLeftFootX = Relative(motion.m_PrevLeftFootX, before);
    motion.m_PrevRightFootX = Relative(motion.m_PrevRightFootX, before);
    // current is already settled here; using the raw motion would lose what the settings moved
    // into the pose.
    pose.m_RootX = Relative(pose.m_RootX, current);
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
        pose.m_GoalArray[g].m_X = Relative(pose.m_GoalArray[g].m_X, current);

    // Targets 0 and 1 both use the root and 2..5 are goals 0..3. Flipping the lowest bit exchanges
    // 2 with 3 and 4 with 5; the reflection at the end then puts the sampled limb on the side that
    // was asked for.
    int32_t target = std::clamp(input.m_TargetIndex, 0, 5);
    if (mirror && target >= 2)
        target ^= 1;  // the other side's hand or foot
    motion.m_TargetX = xform();
    if (input.m_TargetTime != 1.0f)
    {
        float effective = 0;
        const float targetTime = ClipTimeOf(clip, input, input.m_TargetTime, effective);
        const xform x = target < 2 ? EvaluateClipRootX(clip, targetTime, cache)
                                   : EvaluateClipGoalX(clip, targetTime, cache, target - 2);
        motion.m_TargetX = Relative(x, current);
    }

    // Reflecting after the relative transforms gives the same result as reflecting both operands
    // first, so one pass at the end is enough.
    if (mirror)
    {
        HumanPoseMirror(pose);
        for (xform* x : {&motion.m_DX, &motion.m_MotionX, &motion.m_MotionStartX, &motion.m_MotionStopX,
                         &motion.m_PrevRootX, &motion.m_PrevLeftFootX, &motion.m_PrevRightFootX, &motion.m_TargetX})
            MirrorX(*x);
        // The reflected feet still sit in the fields of their old sides until this exchange.
        std::swap(motion.m_PrevLeftFootX, motion.m_PrevRightFootX);
    }
}

void EvaluateGenericMotion(const ClipMuscleConstant& clip, const ClipInput& input, MotionOutput& motion,
                           StreamedClipCache& cache)
{
    // Set before the early return, so a clip without the first motion curve reports no movement
    // instead of the previous step's. The start and stop transforms are not written on that path.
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
    SettleMotions(clip, start, stop, before, current);
    motion.m_MotionX = current;
    motion.m_MotionStartX = start;
    motion.m_MotionStopX = stop;
    motion.m_DX = Displacement(clip, input, now, previous, start, stop, before, current);
}
