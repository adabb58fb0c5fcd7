// A controller's step on a humanoid avatar: its clips' poses blend per layer
// under the body masks, the body moves by the clips' root, the feet's speeds
// and pivot follow, and the avatar's place after the step.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/AvatarEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"
#include "Tests/Animator/ControllerTestRecords.h"
#include "Tests/Animator/HumanoidTestAvatar.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// A looping humanoid clip: its root walks along z at `speed` a second, muscle
// 21 holds `muscle`, and the left foot starts at x -0.1 and slides along x at `slide` a second.
struct WalkingClip
{
    // The clip points at its own curves, and the source it hands out points at this member. The
    // object must therefore stay in place and outlive the bindings made from it.
    ClipMuscleConstant muscle;
    Clip curves;

    WalkingClip(ControllerBuilder& b, float speed, float muscleValue, float slide = 0)
    {
        // Curves: root t (3), root q (4), muscle 21, left foot t (3).
        const std::vector<float> frames{0, 1, 0,     0, 0, 0, 1, muscleValue, -0.1f,         0, 0,
                                        0, 1, speed, 0, 0, 0, 1, muscleValue, -0.1f + slide, 0, 0};
        // Eleven curves over two frames make 22 samples, one frame's values after the other's. At
        // one sample a second the second frame lies at time 1, so a slide of 1 moves the foot from
        // -0.1 to 0.9 in one second.
        DenseClip& dense = curves.m_DenseClip;
        dense.m_CurveCount = 11;
        dense.m_FrameCount = 2;
        dense.m_SampleRate = 1;
        b.Fill(dense.m_SampleArray, frames);
        muscle.m_Clip.Set(&curves);
        // Entries 7 to 13 point the root's translation and rotation at curves 0 to 6. Muscle 21
        // sits at 42 + 21 and reads curve 7, and the left foot's translation at 14 to 16 reads
        // curves 8 to 10. These numbers must follow the order of the frames above.
        for (int32_t i = 0; i < 7; ++i)
            muscle.m_IndexArray[7 + i] = i; // the root: no motion curves
        muscle.m_IndexArray[42 + 21] = 7;
        for (int32_t i = 0; i < 3; ++i)
            muscle.m_IndexArray[14 + i] = 8 + i;
        muscle.m_StopTime = 1;
        muscle.m_LoopTime = true;
        muscle.m_KeepOriginalPositionY = false;
        // Start and stop repeat the root curve's two ends, so their difference, `speed` along z,
        // is the travel of one loop.
        muscle.m_MotionStartX.t = float4{0, 1, 0, 0};
        muscle.m_MotionStopX.t = float4{0, 1, speed, 0};
    }
    AnimationSetClipSource Source() const { return AnimationSetClipSource{&muscle, nullptr, 0, 0}; }
};

class HumanoidEvaluation : public HumanoidAvatars
{
protected:
    // A controller of two layers, each playing one clip, with full body masks.
    ControllerConstant* TwoLayers(ControllerBuilder& b)
    {
        ControllerConstant* controller = b.Controller(
            {b.Machine({b.State(b.ClipTree(1), {}, 0)}), b.Machine({b.State(b.ClipTree(2), {}, 1)})}, b.Parameters({}));
        // Full masks are the starting point. The tests narrow a mask or change the blending mode
        // before binding, while the records are not yet made from the controller.
        HumanPoseMaskSetFull(controller->m_LayerArray[0]->m_BodyMask);
        HumanPoseMaskSetFull(controller->m_LayerArray[1]->m_BodyMask);
        return controller;
    }

    // The controller bound over the walk (slot 0) and the lean (slot 1) for avatar.
    std::unique_ptr<LayerRecords> Bind(ControllerBuilder& b, ControllerConstant* controller, const WalkingClip& walk,
                                       const WalkingClip& lean, const AvatarConstant& avatar, const AnimationSet*& set)
    {
        // The order here gives the slots, and the tests list their clips in the same order in the
        // table they pass to the state machines.
        AnimationSetClipSource sources[] = {walk.Source(), lean.Source()};
        AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 2, b.memory);
        // On failure `set` is left as it was, so a caller must check the result before it uses the
        // set.
        if (bindings == nullptr)
            return nullptr;
        // The set belongs to bindings made in the builder's memory, so the builder has to outlive
        // the records returned.
        set = bindings->m_AnimationSet;
        return std::make_unique<LayerRecords>(*controller, *set, &avatar);
    }
};
} // namespace

TEST_F(HumanoidEvaluation, LayersBlendPosesUnderTheirMasksAndTheBodyMovesByItsRoot)
{
    const AvatarConstant& avatar = BuildAvatar(HumanoidRigBones());
    ControllerBuilder b;
    WalkingClip walk(b, 2, 0.3f);
    WalkingClip lean(b, 6, 0.9f, 1); // its left foot slides
    ControllerConstant* controller = TwoLayers(b);
    controller->m_LayerArray[1]->m_BodyMask = HumanPoseMask{1u << 22, 0}; // muscle 21 only: not the root
    const AnimationSet* set = nullptr;
    std::unique_ptr<LayerRecords> made = Bind(b, controller, walk, lean, avatar, set);
    ASSERT_TRUE(made && made->Made());
    LayerRecords& records = *made;
    ASSERT_NE(records.work->m_HumanPose, nullptr);
    std::vector<const ClipMuscleConstant*> table{&walk.muscle, &lean.muscle};
    ControllerBindings bound;
    bound.m_DefaultValues = records.defaults;
    bound.m_Avatar = &avatar;

    struct Case
    {
        const char* what;
        float layer1Weight, dt;
        float muscle, pivotWeight, leftFootSpeed;
    };
    // In the second case muscle 21 blends to 0.5 * 0.3 + 0.5 * 0.9 = 0.6. The foot speed expected
    // is the lean's full slide of 1, not half of it. NAN marks a pivot weight that isn't checked.
    const Case cases[] = {
        {"layer 1 off; no time: no foot speeds and the pivot weight 0.5", 0, 0, 0.3f, 0.5f, 0},
        {"layer 1 half-way on its muscle, the root its own; its foot slides", 0.5f, 0.25f, 0.6f, NAN, 1},
    };
    // The cases share one set of records, so their order counts: the first has a time step of 0
    // and adds no time before the second.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        records.memory->m_LayerWeights[1] = c.layer1Weight;
        EvaluationInput input;
        input.m_DeltaTime = c.dt;
        // The state machines go first; the layers are then evaluated with the same memory and work
        // records.
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 2});
        EvaluateControllerLayers(input, *controller, *set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        const HumanPose& pose = *records.work->m_HumanPose;
        EXPECT_NEAR(pose.m_DoFArray[21], c.muscle, 1e-5f);
        const MotionOutput& motion = *records.work->m_MotionOutput;
        // At 0.25 seconds the walk alone gives 2 * 0.25 = 0.5. Mixing in half of the lean's speed
        // of 6 would give 1.
        EXPECT_NEAR(motion.m_DX.t.z, 2 * c.dt, 1e-4f) << "layer 1's mask lacks the root: the walk's motion only";
        // The motion is in the human's normalised units, and the avatar's place is that motion
        // times its scale.
        EXPECT_NEAR(records.avatarWork->m_AvatarX.t.z, 2 * c.dt * avatar.m_Human->m_Scale, 1e-4f);
        if (!std::isnan(c.pivotWeight))
            EXPECT_FLOAT_EQ(records.avatarMemory.m_PivotWeight, c.pivotWeight);
        EXPECT_NEAR(records.avatarWork->m_LeftFootSpeedT, c.leftFootSpeed, 1e-3f)
            << "the walk's feet stand still in its clip; the lean's left one slides";
        EXPECT_NEAR(records.avatarWork->m_RightFootSpeedT, 0, 1e-3f);
        const float left = pose.m_GoalArray[0].m_X.t.x, right = pose.m_GoalArray[1].m_X.t.x;
        // Weight 0 puts the pivot on the left foot and 1 on the right. With feet at -0.1 and 0.1,
        // a weight of 0.5 gives 0.
        EXPECT_NEAR(records.avatarMemory.m_Pivot.x, left + (right - left) * records.avatarMemory.m_PivotWeight, 1e-6f)
            << "the pivot lies between the feet by its weight";
    }
}

TEST_F(HumanoidEvaluation, AThousandHumanoidStepsTakeNoHeapBlock)
{
    const AvatarConstant& avatar = BuildAvatar(HumanoidRigBones(true));
    ControllerBuilder b;
    WalkingClip walk(b, 2, 0.3f);
    WalkingClip lean(b, 6, 0.9f);
    ControllerConstant* controller = TwoLayers(b);
    controller->m_LayerArray[1]->m_LayerBlendingMode = 1; // additive: the start pose too
    const AnimationSet* set = nullptr;
    std::unique_ptr<LayerRecords> made = Bind(b, controller, walk, lean, avatar, set);
    ASSERT_TRUE(made && made->Made());
    LayerRecords& records = *made;
    // The output comes from the records' own heap and must go back to that heap, which happens
    // after the counts are compared.
    EvaluationOutput* output = CreateEvaluationOutput(avatar, nullptr, false, records.heap);
    ASSERT_NE(output, nullptr);
    std::vector<const ClipMuscleConstant*> table{&walk.muscle, &lean.muscle};
    ControllerBindings bound;
    bound.m_DefaultValues = records.defaults;
    bound.m_Avatar = &avatar;
    EvaluationInput input;
    input.m_DeltaTime = 1.0f / 60;
    input.m_StabilizeFeet = true;
    records.memory->m_LayerWeights[1] = 0.5f;
    // Two counts are kept, one by the records' heap and one of heap blocks. Both start after the
    // setup, so allocations made above don't count; nothing that allocates may be added between
    // start and stop.
    const int64_t before = records.heap.allocations;
    HeapBlockCounter heapBlocks;
    heapBlocks.Start();
    for (int step = 0; step < 1000; ++step)
    {
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 2});
        EvaluateControllerLayers(input, *controller, *set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        // The retarget is handed the output and not the controller's work record, so the blended
        // pose and its base are copied over before it runs.
        HumanPoseCopy(*output->m_HumanPose, *records.work->m_HumanPose, false);
        HumanPoseCopy(*output->m_HumanPoseBase, *records.work->m_HumanPoseBase, false);
        EvaluateAvatarRetarget(avatar, input, *records.avatarWork, *output, records.avatarMemory);
        // Weights are set after the retarget and before the IK step. The goals take turns, step 5
        // choosing goal 1, so over the run each of the four is given weight 1 in 250 steps.
        records.avatarWork->m_HumanPose->m_GoalArray[step % 4].m_WeightT = 1;
        // A look-at weight above zero gives the IK step a gaze to solve besides the goals.
        records.avatarWork->m_HumanPose->m_LookAtWeight = float4{0.5f, 0.5f, 1, 1};
        EvaluateAvatarIK(avatar, input, *records.avatarWork, *output, records.avatarMemory);
        EvaluateAvatarEnd(avatar, input, *records.avatarWork, *output, records.avatarMemory, nullptr);
        ApplyRootMotionToAvatar(avatar, *records.work->m_MotionOutput, records.avatarMemory);
        // The test clears this flag itself; otherwise each later step would still be marked as the
        // first evaluation.
        records.avatarMemory.m_FirstEval = false;
    }
    EXPECT_EQ(heapBlocks.Stop(), 0) << "heap blocks taken while stepping";
    EXPECT_EQ(records.heap.allocations, before);
    // Guards against a loop that allocates nothing because it does nothing. A thousand steps of
    // 1/60 second are about 16.7 seconds, in which the walk alone covers some 33 units before
    // scaling.
    EXPECT_GT(records.avatarMemory.m_AvatarX.t.z, 1) << "the body walked";
    DestroyEvaluationOutput(output, records.heap);
}
