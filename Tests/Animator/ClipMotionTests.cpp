// A clip's root motion on a generic avatar: the step's displacement from the
// motion curves, across a loop's wrap, without pitch or roll, and with the
// clip's orientation offset and loop-blend settings.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Each test first calls MovingClip, which builds a clip in memory and the cache for its curves,
// then samples it through Step or directly. Until that call `cache` is null, and Step dereferences
// it.
class ClipMotion : public testing::Test
{
protected:
    // Motion curves from (0, 0, 0) to (1, 0, 0) over one second, the rotation
    // from the identity to `turn` (a quaternion), dense, two frames.
    ClipMuscleConstant& MovingClip(const float4& turn, bool withMotion = true)
    {
        ClipMuscleConstant* clip = NewClipMuscleConstant(memory);
        Clip* curves = NewCoreRecord<Clip>(memory);
        clip->m_Clip.Set(curves);
        DenseClip& dense = curves->m_DenseClip;
        // The seven curves are position x, y, z and then rotation x, y, z, w. At one sample a
        // second the two frames lie a second apart, and two frames of seven curves need the 14
        // samples allocated below.
        dense.m_CurveCount = 7;
        dense.m_FrameCount = 2;
        dense.m_SampleRate = 1;
        EXPECT_TRUE(dense.m_SampleArray.Allocate(memory, 14));
        const float frames[2][7] = {{0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, turn.x, turn.y, turn.z, turn.w}};
        // Samples are stored frame by frame, so curve c of frame f is at f * 7 + c: the second
        // frame's x position, 1, is element 7.
        for (int f = 0; f < 2; ++f)
            for (int c = 0; c < 7; ++c)
                dense.m_SampleArray[f * 7 + c] = frames[f][c];
        // The first seven index slots name the curves that carry the motion. Without motion they
        // stay as the new record has them, which the tests rely on to mean no motion curves.
        if (withMotion)
            for (int i = 0; i < 7; ++i)
                clip->m_IndexArray[i] = i;
        clip->m_StartTime = 0;
        clip->m_StopTime = 1;
        clip->m_LoopTime = true;
        clip->m_KeepOriginalPositionY = false;
        // The stop transform is stored beside the curves, not sampled here, so it has to repeat
        // the last frame; a step over the loop's wrap is composed from it.
        clip->m_MotionStopX.t = float4{1, 0, 0, 0};
        clip->m_MotionStopX.q = Normalize(turn);
        // Made last, from curves that are already filled in.
        cache = CreateStreamedClipCache(*curves, memory);
        return *clip;
    }

    MotionOutput Step(const ClipMuscleConstant& clip, float from, float to)
    {
        ClipInput input;
        input.m_PreviousTime = from;
        input.m_Time = to;
        MotionOutput motion;
        EvaluateGenericMotion(clip, input, motion, *cache);
        return motion;
    }

    // Holds the clip, its curves and the cache, so the reference MovingClip returns stays valid
    // through the test and the fixture needs no TearDown.
    ChainedLinearAllocator memory{4096};
    StreamedClipCache* cache = nullptr;
};

const float4 kIdentity{0, 0, 0, 1};
} // namespace

TEST_F(ClipMotion, AClipWithoutMotionCurvesDoesNotMove)
{
    const ClipMuscleConstant& clip = MovingClip(kIdentity, false);
    const MotionOutput motion = Step(clip, 0.2f, 0.6f);
    EXPECT_EQ(motion.m_DX.t, (float4{0, 0, 0, 0}));
    EXPECT_EQ(motion.m_DX.q, kIdentity);
    EXPECT_EQ(motion.m_MotionX.t, (float4{0, 0, 0, 0}));
}

TEST_F(ClipMotion, ALoopsDisplacementIsContinuousAcrossTheWrap)
{
    const ClipMuscleConstant& clip = MovingClip(kIdentity);
    const MotionOutput within = Step(clip, 0.2f, 0.3f);
    EXPECT_TRUE(Near4(within.m_DX.t, float4{0.1f, 0, 0, 0}, 1e-5f));
    // 0.95 to 0.05: the rest of this loop and the start of the next, X_prev⁻¹ ∘ E ∘ S⁻¹ ∘ X_now.
    const MotionOutput wrapped = Step(clip, 0.95f, 0.05f);
    // 0.05 is left before the stop and 0.05 is covered after the start, 0.1 in all; subtracting
    // the two positions would give -0.9.
    EXPECT_TRUE(Near4(wrapped.m_DX.t, float4{0.1f, 0, 0, 0}, 1e-5f));
    // The motion transform is the place within the current loop, so it restarts at the wrap and
    // does not add up over loops.
    EXPECT_TRUE(Near4(wrapped.m_MotionX.t, float4{0.05f, 0, 0, 0}, 1e-5f));
    // Played backwards over the wrap: the other way.
    const MotionOutput back = Step(clip, 0.05f, 0.95f);
    // Step passes no direction, only the two times: 0.05 to 0.95 is taken as 0.1 back over the
    // wrap, not 0.9 forward.
    EXPECT_TRUE(Near4(back.m_DX.t, float4{-0.1f, 0, 0, 0}, 1e-5f));
    EXPECT_EQ(Step(clip, 0.4f, 0.4f).m_DX.t, (float4{0, 0, 0, 0})) << "no time, no motion";
}

TEST_F(ClipMotion, TheDisplacementTurnsAboutTheVerticalOnly)
{
    // A turn about x and y together: the step keeps the y part.
    const float s = std::sin(0.25f), c = std::cos(0.25f);
    // s and c are the sine and cosine of half the angle, so each factor turns by 0.5 radians.
    // Their product also has a z part, which gives the zero check on z something to catch.
    const float4 tilted = Normalize(QuatMul(float4{0, s, 0, c}, float4{s, 0, 0, c}));
    ClipMuscleConstant& clip = MovingClip(tilted);
    const MotionOutput motion = Step(clip, 0.0f, 0.5f);
    EXPECT_EQ(motion.m_DX.q.x, 0.0f);
    EXPECT_EQ(motion.m_DX.q.z, 0.0f);
    EXPECT_GT(std::fabs(motion.m_DX.q.y), 0.01f);
    EXPECT_EQ(motion.m_MotionX.q.x, 0.0f);

    // With the loop's orientation blended the root never turns.
    clip.m_LoopBlendOrientation = true;
    // The flag is read at evaluation, so the same clip and cache serve again. A tolerance of 0
    // asks for exactly the identity.
    EXPECT_TRUE(Near4(Step(clip, 0.0f, 0.5f).m_DX.q, kIdentity, 0));
}

TEST_F(ClipMotion, AnOrientationOffsetTurnsEveryMotionTransform)
{
    ClipMuscleConstant& clip = MovingClip(kIdentity);
    clip.m_OrientationOffsetY = 90;
    const MotionOutput motion = Step(clip, 0.2f, 0.3f);
    // 90 degrees about y has a half angle of 45 degrees, whose sine and cosine are both √0.5. The
    // curves hold the identity, so the whole turn comes from the offset. Start and stop turn with
    // the sample, which keeps the transforms of the wrap in one frame.
    const float4 quarter{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
    EXPECT_TRUE(SameRotation(motion.m_MotionX.q, quarter, 1e-5f));
    EXPECT_TRUE(SameRotation(motion.m_MotionStartX.q, quarter, 1e-5f));
    EXPECT_TRUE(SameRotation(motion.m_MotionStopX.q, quarter, 1e-5f));
}

TEST_F(ClipMotion, AHumanoidClipMovesByItsRootAndAMirroredOneAcrossTheMiddle)
{
    // No motion curves: the root curves (and the left foot's, the same curves) stand for them.
    ClipMuscleConstant& clip = MovingClip(kIdentity, false);
    // Slots 7 to 13 are the root's and 14 to 20 the left foot's, so slots 9 and 16 both read curve
    // 2. The right foot's slots stay unset, which leaves that foot still.
    for (int i = 0; i < 7; ++i)
        clip.m_IndexArray[7 + i] = clip.m_IndexArray[14 + i] = i;
    clip.m_LoopTime = false;
    auto step = [&](bool mirror, MotionOutput& motion, HumanPose& pose) {
        ClipInput input;
        input.m_PreviousTime = 0.25f;
        input.m_Time = 0.75f;
        input.m_Mirror = mirror;
        float values[7];
        // EvaluateHumanMotion takes the current curve values from its caller, so they must be
        // sampled at the same time as input.m_Time. The earlier time reaches it only through the
        // input.
        EvaluateClip(*clip.m_Clip, 0.75f, *cache, values);
        HumanPoseInit(pose);
        EvaluateHumanMotion(clip, input, values, 7, motion, pose, *cache);
    };
    MotionOutput motion, mirrored;
    HumanPose pose, mirroredPose;
    step(false, motion, pose);
    EXPECT_NEAR(motion.m_DX.t.x, 0.5f, 1e-5f) << "the root moved half a unit";
    EXPECT_NEAR(motion.m_MotionX.t.x, 0.75f, 1e-5f);
    EXPECT_NEAR(pose.m_RootX.t.x, 0, 1e-5f) << "the body is relative to the motion";
    // The right foot has no curves and stays at 0 while the body was at 0.25 at the previous time:
    // 0 - 0.25 = -0.25.
    EXPECT_NEAR(motion.m_PrevRightFootX.t.x, -0.25f, 1e-5f) << "the still right foot, behind the body before";

    step(true, mirrored, mirroredPose);
    EXPECT_NEAR(mirrored.m_DX.t.x, -0.5f, 1e-5f) << "mirrored across x = 0";
    EXPECT_NEAR(mirrored.m_MotionX.t.x, -0.75f, 1e-5f);
    EXPECT_NEAR(mirrored.m_PrevLeftFootX.t.x, 0.25f, 1e-5f) << "the right foot became the left";
    // Mirroring swaps the two foot goals as well as negating x, so each is compared with the other
    // foot's unmirrored goal.
    EXPECT_NEAR(mirroredPose.m_GoalArray[1].m_X.t.x, -pose.m_GoalArray[0].m_X.t.x, 1e-5f);
    EXPECT_NEAR(mirroredPose.m_GoalArray[0].m_X.t.x, -pose.m_GoalArray[1].m_X.t.x, 1e-5f);
}
