// A controller's step over small controllers: the state machines stepped
// with their motion-set weights, the triggers consumed once per step, and
// the layers' clips blended into the output values.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"
#include "Tests/Animator/ControllerTestRecords.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
// A generic avatar whose root-motion bone is its root.
struct AnimatorConstantForMotion
{
    // Index 0 makes the avatar one that root motion moves; an AvatarConstant as made does not
    // move, which RootMotionMovesOnlyAnAvatarThatMoves uses as its other case.
    AnimatorConstantForMotion() { avatar.m_RootMotionBoneIndex = 0; }
    AvatarConstant avatar;
};

enum : uint32_t
{
    kJump = 21,  // a trigger a transition uses
    kWave = 22,  // a trigger nothing uses
    kBlend = 23, // a float
};

// A bound controller: its memory and workspace over clipCount empty clips.
struct SteppedController
{
    // The constant belongs to the caller's builder, which has to outlive this object. The bindings
    // come from the builder held here and go with it, while memory and workspace come from heap
    // and are given back by the destructor.
    SteppedController(ControllerConstant* constant, uint32_t clipCount) : controller(constant), clips(clipCount)
    {
        std::vector<AnimationSetClipSource> sources(clipCount);
        bindings = CreateAnimationSetBindings(controller, sources.data(), clipCount, b->memory);
        // EXPECT and not ASSERT, since a constructor cannot use gtest's returning assertions; the
        // tests therefore assert work themselves before stepping.
        EXPECT_NE(bindings, nullptr);
        memory = CreateControllerMemory(*controller, bindings->m_AnimationSet->m_AnimatedValues, heap);
        work = CreateControllerWorkspace(*controller, *bindings->m_AnimationSet, heap);
        EXPECT_NE(memory, nullptr);
        EXPECT_NE(work, nullptr);
        for (ClipMuscleConstant& clip : clips)
        {
            // A one-second clip makes normalized time equal to seconds. The table keeps addresses
            // into clips, so that vector must not grow afterwards.
            clip.m_StopTime = 1;
            table.push_back(&clip);
        }
    }
    ~SteppedController()
    {
        DestroyControllerWorkspace(work, heap);
        DestroyControllerMemory(memory, heap);
    }

    // The result says whether the stepped states ask for foot inverse kinematics.
    bool Step(float dt)
    {
        EvaluationInput input;
        input.m_DeltaTime = dt;
        return EvaluateControllerStateMachines(input, *controller, *memory, *work,
                                               LeafClipTable{table.data(), static_cast<uint32_t>(table.size())});
    }

    bool& Bool(uint32_t id)
    {
        // An ID is looked up in the parameter description to get its slot in the bool array, where
        // triggers live as well. The id has to be one the controller declares.
        const ValueArrayConstant& parameters = *controller->m_Values;
        return memory->m_Values->m_BoolValues[parameters.m_ValueArray[FindValueIndex(&parameters, id)].m_Index];
    }

    ControllerBuilder* b = &builder;
    ControllerBuilder builder;
    ControllerConstant* controller;
    CountingAllocator heap;
    AnimationSetBindings* bindings = nullptr;
    ControllerMemory* memory = nullptr;
    ControllerWorkspace* work = nullptr;
    std::vector<ClipMuscleConstant> clips;
    std::vector<const ClipMuscleConstant*> table;
};
} // namespace

TEST(ControllerEvaluation, TriggersUsedByATransitionAreClearedAfterTheStepAndOthersStay)
{
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{kJump, kTriggerType}, {kWave, kTriggerType}, {kBlend, kFloatType}});
    StateConstant* idle = b.State(b.ClipTree(1), {{1, {{kConditionIf, kJump}}, 0}}, 0, 10);
    StateMachineConstant* first = b.Machine({idle, b.State(b.ClipTree(2), {}, 1, 20)});
    // The second machine uses no trigger: its step must neither clear kWave nor keep kJump set.
    StateMachineConstant* second = b.Machine({b.State(b.ClipTree(3), {}, 2, 30)});
    SteppedController bound(b.Controller({first, second}, parameters), 3);
    ASSERT_NE(bound.work, nullptr);
    bound.Bool(kJump) = true;
    bound.Bool(kWave) = true;
    // How many steps the change takes is left open; the loop ends once state 1 is current and
    // gives up after four.
    for (int step = 0; step < 4 && bound.memory->m_StateMachineMemory[0]->m_CurrentStateIndex != 1; ++step)
        bound.Step(0.1f);
    EXPECT_EQ(bound.memory->m_StateMachineMemory[0]->m_CurrentStateIndex, 1u);
    EXPECT_FALSE(bound.Bool(kJump)) << "its transition consumed it";
    EXPECT_TRUE(bound.Bool(kWave)) << "no transition used it";
}

TEST(ControllerEvaluation, MotionSetWeightsComeFromTheLayersThatPlayTheMachine)
{
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{kBlend, kFloatType}});
    StateMachineConstant* played = b.Machine({b.State(b.ClipTree(1))});
    StateMachineConstant* unplayed = b.Machine({b.State(b.ClipTree(2), {}, 1)});
    ControllerConstant* controller = b.Controller({played, unplayed}, parameters);
    // The builder gives each machine a layer of its own; cutting the link leaves the second
    // machine stepped but without weight.
    controller->m_LayerArray[1]->m_StateMachineIndex = kNoIndex; // no layer plays the second machine
    SteppedController bound(controller, 2);
    ASSERT_NE(bound.work, nullptr);
    bound.memory->m_LayerWeights[0] = 0.25f; // layer 0 weighs 1 whatever it holds
    EXPECT_TRUE(bound.Step(0.1f)) << "the test builder's states ask for foot inverse kinematics";
    EXPECT_TRUE(bound.work->m_FeetIK);
    // The weights are a work array that each machine's step overwrites, so after Step it tells of
    // machine 1 and not of machine 0.
    EXPECT_EQ(bound.work->m_MotionSetTimingWeights[0], 0.0f) << "the last machine stepped, which no layer plays";
    EXPECT_FLOAT_EQ(bound.memory->m_StateMachineMemory[0]->m_CurrentStatePreviousTime, 0.1f);
}

namespace
{
// A clip of constant curves.
struct ConstantCurveClip
{
    ClipMuscleConstant muscle;
    Clip curves;
    std::vector<GenericBinding> bindings;

    ConstantCurveClip(ControllerBuilder& b, std::vector<GenericBinding> curveBindings, std::vector<float> values)
        : bindings(std::move(curveBindings))
    {
        muscle.m_Clip.Set(&curves);
        // One value per binding, in the bindings' order; the caller has to pass lists of equal
        // length.
        b.Fill(curves.m_ConstantClip.data, values);
    }
    // Gives out addresses inside this object, so the object has to stay alive and in place while
    // they are in use.
    AnimationSetClipSource Source() const
    {
        return AnimationSetClipSource{&muscle, bindings.data(), static_cast<uint32_t>(bindings.size()), 0};
    }
};

uint32_t OutputFloatSlot(const AnimationSetBindings& bindings, uint32_t path)
{
    // Float bindings and output floats share their order, so the binding's index is the slot.
    // Class 95 is skipped because those curves drive controller parameters and could be found
    // under the same path.
    for (uint32_t i = 0; i < bindings.m_FloatBindingCount; ++i)
        if (bindings.m_FloatBindings[i].path == path && bindings.m_FloatBindings[i].classID != 95)
            return i;
    ADD_FAILURE() << "no float slot for path " << path;
    return 0;
}
} // namespace

TEST(ControllerEvaluation, LayersBlendTheirClipsIntoTheOutputAndCurvesDriveParameters)
{
    StartEngineRuntime();
    ControllerBuilder b;
    // A curve is tied to a parameter by the CRC32 of the parameter's name, given as the attribute
    // of a class 95 binding.
    const uint32_t speed = ComputeCRC32String("Speed");
    const uint32_t both = 5, baseOnly = 6; // paths of floats
    ValueArrayConstant* parameters = b.Parameters({{speed, kFloatType}, {kBlend, kFloatType}});
    // base writes 2 to both, 1 to baseOnly and 7 to Speed; over writes 4 to both alone, so
    // baseOnly tells whether the upper layer leaves other values untouched.
    ConstantCurveClip base(
        b, {PropertyBinding(both, 500), PropertyBinding(baseOnly, 500), PropertyBinding(0, speed, 95)}, {2, 1, 7});
    ConstantCurveClip over(b, {PropertyBinding(both, 500)}, {4});
    b.Fill(over.muscle.m_ValueArrayDelta, std::vector<ValueDelta>{{3, 3}}); // its reference pose: 3
    StateMachineConstant* first = b.Machine({b.State(b.ClipTree(1), {}, 0)});
    StateMachineConstant* second = b.Machine({b.State(b.ClipTree(2), {}, 1)});
    StateMachineConstant* third = b.Machine({b.State(b.ClipTree(1), {}, 0)});
    ControllerConstant* controller = b.Controller({first, second, third}, parameters);
    // The third layer plays nothing, and its weight below is NaN: if it were read, NaN would
    // spread into the results.
    controller->m_LayerArray[2]->m_StateMachineIndex = kNoIndex;
    controller->m_DefaultValues->m_FloatValues[1] = 0.5f;

    AnimationSetClipSource sources[] = {base.Source(), over.Source()};
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 2, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    LayerRecords records(*controller, set);
    ASSERT_TRUE(records.Made());

    struct Case
    {
        const char* what;
        float layer0Weight, layer1Weight, layer2Weight;
        int additive;
        float both;
    };
    // Expected values of both: half-way, 2 + 0.5 * (4 - 2) = 3. With over at weight 0, base's 2
    // stays, although layer 0 holds 0.25. Additive takes over's difference from its reference, 2 +
    // (4 - 3) = 3.
    const Case cases[] = {
        {"override half-way", 0, 0.5f, NAN, 0, 3},
        {"layer 0 weighs 1 whatever it holds", 0.25f, 0, NAN, 0, 2},
        {"additive from the clip's reference", 0, 1, NAN, 1, 3},
    };
    std::vector<const ClipMuscleConstant*> table{&base.muscle, &over.muscle};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        records.memory->m_LayerWeights[0] = c.layer0Weight;
        records.memory->m_LayerWeights[1] = c.layer1Weight;
        records.memory->m_LayerWeights[2] = c.layer2Weight; // not read: the layer plays no machine
        controller->m_LayerArray[1]->m_LayerBlendingMode = c.additive;
        // Cleared for each case so that the 7 has to be written anew.
        records.memory->m_Values->m_FloatValues[0] = 0;
        EvaluationInput input;
        input.m_DeltaTime = 0.1f;
        // The machines go first: their step leaves in the workspace the state outputs that the
        // layer step blends by.
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 2});
        ControllerBindings bound;
        bound.m_DefaultValues = records.defaults;
        EvaluateControllerLayers(input, *controller, set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        EXPECT_FLOAT_EQ(records.work->m_Output->m_FloatValues[OutputFloatSlot(*bindings, both)], c.both);
        EXPECT_FLOAT_EQ(records.work->m_Output->m_FloatValues[OutputFloatSlot(*bindings, baseOnly)], 1);
        EXPECT_FLOAT_EQ(records.memory->m_Values->m_FloatValues[0], 7) << "the curve drives Speed";
        EXPECT_FLOAT_EQ(records.memory->m_Values->m_FloatValues[1], 0.5f) << "no curve: the parameter keeps its value";
        ASSERT_EQ(records.work->m_EvaluatedClipCount, 2u) << "one leaf per layer that plays";
        EXPECT_EQ(records.work->m_ClipInfo[0].m_ClipIndex, 0);
        EXPECT_EQ(records.work->m_ClipInfo[0].m_LayerIndex, 0);
        EXPECT_EQ(records.work->m_ClipInfo[1].m_ClipIndex, 1);
        EXPECT_EQ(records.work->m_ClipInfo[1].m_LayerIndex, 1);
        // The clip's weight within its own layer, which stays 1 even in the case where the layer
        // weighs 0.
        EXPECT_FLOAT_EQ(records.work->m_ClipInfo[1].m_Weight, 1);
    }
}

TEST(ControllerEvaluation, AThousandStepsOfATwoLayerControllerAllocateNothing)
{
    StartEngineRuntime();
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{kBlend, kFloatType}, {kJump, kTriggerType}});
    ConstantCurveClip walk(b, {PropertyBinding(5, 500), PropertyBinding(6, 500)}, {1, 2});
    ConstantCurveClip run(b, {PropertyBinding(5, 500)}, {3});
    // Layer 0 blends both clips by kBlend; layer 1 goes back and forth between them by exit times.
    StateMachineConstant* first = b.Machine({b.State(b.Tree1d(kBlend, {0, 1}, {1, 2}), {}, 0)});
    // Exit time 0.5 and duration 0.25 in both directions keep layer 1 passing between its two
    // states for as long as it is stepped.
    TransitionSpec toRun{1, {{kConditionExitTime, 0, 0, 0.5f}}, 0.25f};
    TransitionSpec toWalk{0, {{kConditionExitTime, 0, 0, 0.5f}}, 0.25f};
    toRun.atomic = toWalk.atomic = false;
    // Leaves are numbered over the whole controller: the tree holds 0 and 1, these states 2 and 3.
    // That is why both clips appear twice in the sources and the table.
    StateMachineConstant* second = b.Machine({b.State(b.ClipTree(1), {toRun}, 2), b.State(b.ClipTree(2), {toWalk}, 3)});
    ControllerConstant* controller = b.Controller({first, second}, parameters);
    controller->m_LayerArray[1]->m_DefaultWeight = 0.5f;
    controller->m_DefaultValues->m_FloatValues[0] = 0.3f;
    AnimationSetClipSource sources[] = {walk.Source(), run.Source(), walk.Source(), run.Source()};
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 4, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    LayerRecords records(*controller, set);
    ASSERT_TRUE(records.Made());
    std::vector<const ClipMuscleConstant*> table{&walk.muscle, &run.muscle, &walk.muscle, &run.muscle};
    ControllerBindings bound;
    bound.m_DefaultValues = records.defaults;
    AnimatorConstantForMotion moving;
    bound.m_Avatar = &moving.avatar; // root motion through the step too
    EvaluationInput input;
    input.m_DeltaTime = 1.0f / 60;

    // Both counts start only here, after the records, the bindings and the table are made, because
    // setup may allocate and stepping may not.
    const int before = records.heap.allocations;
    int transitionSteps = 0;
    HeapBlockCounter heapBlocks;
    heapBlocks.Start();
    for (int step = 0; step < 1000; ++step)
    {
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 4});
        EvaluateControllerLayers(input, *controller, set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        transitionSteps += records.memory->m_StateMachineMemory[1]->m_InTransition ? 1 : 0;
    }
    // Two separate counts: blocks taken from the heap, and requests to the allocator that the
    // records were made with.
    EXPECT_EQ(heapBlocks.Stop(), 0) << "heap blocks taken while stepping";
    EXPECT_EQ(records.heap.allocations, before);
    EXPECT_GT(transitionSteps, 0) << "the second layer blended transitions too";
    // Layer 0: 0.7 of walk's 1 and 0.3 of run's 3; layer 1 at 0.5 moves it half-way to its clips' value.
    const float value = records.work->m_Output->m_FloatValues[OutputFloatSlot(*bindings, 5)];
    // The state of layer 1 after the last step is left open, so the value is only bounded: 0.5 *
    // 1.6 = 0.8, plus 0.5 when walk plays alone or 1.5 when run does, gives 1.3 to 2.3.
    EXPECT_GE(value, 1.6f * 0.5f + 0.5f * 1.0f - 1e-5f);
    EXPECT_LE(value, 1.6f * 0.5f + 0.5f * 3.0f + 1e-5f);
}

TEST(ControllerEvaluation, ALoopingClipWithLoopBlendGetsItsStartToStopCorrection)
{
    StartEngineRuntime();
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{kBlend, kFloatType}});
    // The curve itself is a flat 5, so any change in the output comes from the loop correction.
    ConstantCurveClip loop(b, {PropertyBinding(5, 500)}, {5});
    loop.muscle.m_LoopTime = true;
    loop.muscle.m_LoopBlend = true;
    b.Fill(loop.muscle.m_ValueArrayDelta, std::vector<ValueDelta>{{0, 1}}); // the loop ends 1 above its start
    ControllerConstant* controller = b.Controller({b.Machine({b.State(b.ClipTree(1), {}, 0)})}, parameters);
    AnimationSetClipSource sources[] = {loop.Source()};
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 1, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    LayerRecords records(*controller, set);
    ASSERT_TRUE(records.Made());
    std::vector<const ClipMuscleConstant*> table{&loop.muscle};
    ControllerBindings bound;
    bound.m_DefaultValues = records.defaults;
    EvaluationInput input;
    input.m_DeltaTime = 0.25f;
    // The steps add up in the same memory, to 0.25, 0.5 and 0.75 of the clip, and the output is 5
    // minus that share of the gap of 1, so 4.75, 4.5 and 4.25. The last step stops short of the
    // wrap.
    for (float fraction : {0.25f, 0.5f, 0.75f})
    {
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 1});
        EvaluateControllerLayers(input, *controller, set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        EXPECT_NEAR(records.work->m_Output->m_FloatValues[OutputFloatSlot(*bindings, 5)], 5 - fraction, 1e-5f)
            << "the correction grows with the clip's fraction, so the loop closes";
        EXPECT_NEAR(records.work->m_ClipInfo[0].m_NormalizedTime, fraction, 1e-5f);
    }
}

namespace
{
// A looping clip whose motion curves go along x at `speed` a second, and a
// float curve (path 50) of `gravity` when it is not NaN.
struct MovingRootClip
{
    ClipMuscleConstant muscle;
    Clip curves;
    std::vector<GenericBinding> bindings;

    MovingRootClip(ControllerBuilder& b, float speed, float gravity)
    {
        const bool withGravity = !std::isnan(gravity);
        const uint32_t count = withGravity ? 8 : 7;
        // Two frames of seven values each: a position and a rotation quaternion. Only x of the
        // second position differs from the first frame, so the clip moves by speed along x and
        // does not turn.
        std::vector<float> frames{0, 0, 0, 0, 0, 0, 1, speed, 0, 0, 0, 0, 0, 1};
        if (withGravity)
        {
            // Samples are stored frame by frame, so the extra curve needs a value at the end of
            // each: at index 7, after the first frame, and at the very end. That makes 2 * 8 = 16
            // values.
            frames.insert(frames.begin() + 7, gravity);
            frames.push_back(gravity);
        }
        DenseClip& dense = curves.m_DenseClip;
        dense.m_CurveCount = count;
        dense.m_FrameCount = 2;
        dense.m_SampleRate = 1;
        b.Fill(dense.m_SampleArray, frames);
        muscle.m_Clip.Set(&curves);
        // The seven motion channels read curves 0 to 6 in order; gravity, curve 7, is no part of
        // them and reaches the output as an ordinary float.
        for (int32_t i = 0; i < 7; ++i)
            muscle.m_IndexArray[static_cast<uint32_t>(i)] = i;
        muscle.m_StopTime = 1;
        muscle.m_LoopTime = true;
        muscle.m_KeepOriginalPositionY = false;
        // Has to agree with the last frame, as the motion covered by one full loop.
        muscle.m_MotionStopX.t = float4{speed, 0, 0, 0};
        // Paths 40 to 46 go to the motion curves; for the eighth curve, 40 + 7 + 3 = 50.
        for (uint32_t i = 0; i < count; ++i)
            bindings.push_back(PropertyBinding(40 + i + (i == 7 ? 3 : 0), 500)); // the gravity curve on path 50
    }
    AnimationSetClipSource Source() const
    {
        return AnimationSetClipSource{&muscle, bindings.data(), static_cast<uint32_t>(bindings.size()), 0};
    }
};
} // namespace

TEST(ControllerEvaluation, RootMotionBlendsThroughTheLayersOfAMovingAvatar)
{
    StartEngineRuntime();
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{kBlend, kFloatType}});
    MovingRootClip slow(b, 1, 0.75f); // its gravity weight animated
    MovingRootClip fast(b, 3, NAN);
    fast.muscle.m_LoopBlendPositionY = true; // its gravity weight 1
    StateMachineConstant* first = b.Machine({b.State(b.ClipTree(1), {}, 0)});
    StateMachineConstant* second = b.Machine({b.State(b.ClipTree(2), {}, 1)});
    ControllerConstant* controller = b.Controller({first, second}, parameters);
    AnimationSetClipSource sources[] = {slow.Source(), fast.Source()};
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 2, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    std::vector<const ClipMuscleConstant*> table{&slow.muscle, &fast.muscle};
    AnimatorConstantForMotion moving;

    struct Case
    {
        const char* what;
        bool avatar;
        float layer0Weight, layer1Weight;
        int additive;
        uint8_t layer1RootMotion;
        float dx, gravity;
    };
    // A step of 0.25 s moves slow by 0.25 and fast by 0.75. Half-way: 0.25 + 0.5 * (0.75 - 0.25) =
    // 0.5, and gravity 0.75 + 0.5 * (1 - 0.75) = 0.875. Additive keeps slow's 0.25 but adds the
    // gravity weights, 0.75 + 1 = 1.75.
    const Case cases[] = {
        {"no avatar: the motion stays cleared", false, 1, 0.5f, 0, 1, 0, 0},
        {"override half-way", true, 1, 0.5f, 0, 1, 0.5f, 0.875f},
        {"layer 0 weighs 1 whatever it holds, a layer of weight 0 changes nothing", true, 0, 0, 0, 1, 0.25f, 0.75f},
        {"an additive layer's motion is cleared, its gravity adds", true, 1, 1, 1, 1, 0.25f, 1.75f},
        {"a layer whose mask keeps root motion out", true, 1, 1, 0, 0, 0.25f, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        controller->m_LayerArray[1]->m_LayerBlendingMode = c.additive;
        // New records for each case, so each begins at time 0 and its first step is the one
        // measured.
        LayerRecords records(*controller, set);
        ASSERT_TRUE(records.Made());
        records.memory->m_LayerWeights[0] = c.layer0Weight;
        records.memory->m_LayerWeights[1] = c.layer1Weight;
        // One flag per layer; bound only points at the array, so it has to live until the layers
        // are evaluated.
        const uint8_t rootMotion[] = {1, c.layer1RootMotion};
        ControllerBindings bound;
        bound.m_DefaultValues = records.defaults;
        bound.m_Avatar = c.avatar ? &moving.avatar : nullptr;
        bound.m_LayerRootMotion = rootMotion;
        bound.m_LayerRootMotionCount = 2;
        EvaluationInput input;
        input.m_DeltaTime = 0.25f;
        // Tells the evaluation which output float carries the animated gravity weight; only slow
        // has a curve for it.
        bound.m_GravityWeightIndex = static_cast<int32_t>(OutputFloatSlot(*bindings, 50));
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 2});
        EvaluateControllerLayers(input, *controller, set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        const MotionOutput& motion = *records.work->m_MotionOutput;
        EXPECT_TRUE(Near4(motion.m_DX.t, float4{c.dx, 0, 0, 0}, 1e-5f))
            << motion.m_DX.t.x << " " << motion.m_DX.t.y << " " << motion.m_DX.t.z;
        EXPECT_TRUE(Near4(motion.m_DX.q, float4{0, 0, 0, 1}, 1e-5f));
        EXPECT_NEAR(motion.m_GravityWeight, c.gravity, 1e-5f);
        // With fast at weight 0 the transform is slow's alone: 0.25 s at speed 1.
        if (c.avatar && c.layer1Weight == 0)
            EXPECT_NEAR(motion.m_MotionX.t.x, 0.25f, 1e-5f) << "the clip's motion transform now";
    }
}

namespace
{
class ControllerRootMotionBone : public SceneTest
{
};
} // namespace

TEST_F(ControllerRootMotionBone, ABoneBelowTheRootMovesTheOutputAndStaysInPlace)
{
    StartEngineRuntime();
    AvatarHierarchy hierarchy;
    // Hips sits 1 above Root, and Mover at the origin of Hips, so Mover's global height is 1.
    // Parents are listed before their children, so a parent number refers to a node already added.
    for (const auto& [name, parent, y] : {std::tuple<const char*, int32_t, float>{"Root", -1, 0}, {"Hips", 0, 1},
                                          {"Mover", 1, 0}})
    {
        AvatarHierarchy::Node node;
        node.name = name;
        node.parent = parent;
        node.local.t = float4{0, y, 0, 0};
        hierarchy.nodes.push_back(node);
    }
    Avatar* avatar =
        static_cast<Avatar*>(Object::CreateByClassID(ClassID(Avatar), 0, kMemBaseObject, kCreateObjectDefault));
    avatar->Reset();
    HumanDescription description;
    // Names a bone that is not the root, so the motion has to be worked out through the hips and
    // not read straight from the curves.
    description.m_RootMotionBoneName = "Mover";
    ASSERT_EQ(AvatarBuilder::BuildAvatar(*avatar, hierarchy, "Root", description, AvatarBuilder::kGeneric, 0), "");
    const AvatarConstant& constant = *avatar->GetAsset();

    // The mover's position goes from (0, 0, 0) to (2, 0, 0) below the hips over the looping clip.
    ControllerBuilder b;
    ClipMuscleConstant muscle;
    Clip curves;
    DenseClip& dense = curves.m_DenseClip;
    // Three curves for the x, y and z of one position; two frames at 1 sample a second put (2, 0,
    // 0) at the stop.
    dense.m_CurveCount = 3;
    dense.m_FrameCount = 2;
    dense.m_SampleRate = 1;
    b.Fill(dense.m_SampleArray, std::vector<float>{0, 0, 0, 2, 0, 0});
    muscle.m_Clip.Set(&curves);
    muscle.m_StopTime = 1;
    muscle.m_LoopTime = true;
    // Start and stop of each curve: only x changes over the loop, by 2.
    b.Fill(muscle.m_ValueArrayDelta, std::vector<ValueDelta>{{0, 2}, {0, 0}, {0, 0}});
    GenericBinding position;
    position.path = 77;
    position.attribute = 1;
    position.classID = 4;
    ValueArrayConstant* parameters = b.Parameters({{kBlend, kFloatType}});
    ControllerConstant* controller = b.Controller({b.Machine({b.State(b.ClipTree(1), {}, 0)})}, parameters);
    AnimationSetClipSource sources[] = {AnimationSetClipSource{&muscle, &position, 1, 0}};
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 1, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    // The avatar is passed in because the workspace needs a pose to evaluate the bone's chain in;
    // the check below makes sure that pose was made.
    LayerRecords records(*controller, set, &constant);
    ASSERT_TRUE(records.Made());
    ASSERT_NE(records.avatarWork->m_RootMotionLocalPose, nullptr);
    // Three entries per node, the position first: node 2 begins at 2 * 3 = 6. -1 stands for a
    // value no curve animates.
    const int32_t indices[] = {-1, -1, -1, -1, -1, -1, 0, -1, -1}; // the mover's position: slot 0
    const SkeletonValueBinding skeleton{indices, 3};
    const ClipMuscleConstant* table[] = {&muscle};
    ControllerBindings bound;
    bound.m_DefaultValues = records.defaults;
    bound.m_Avatar = &constant;
    bound.m_SkeletonBinding = &skeleton;
    EvaluationInput input;
    input.m_DeltaTime = 0.25f;
    EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work, LeafClipTable{table, 1});
    EvaluateControllerLayers(input, *controller, set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
    const MotionOutput& motion = *records.work->m_MotionOutput;
    // 0.25 of the way to x = 2 is 0.5, and the hips add 1 in y.
    EXPECT_TRUE(Near4(motion.m_MotionX.t, float4{0.5f, 1, 0, 0}, 1e-5f)) << "the mover's global position now";
    EXPECT_TRUE(Near4(motion.m_MotionStartX.t, float4{0, 1, 0, 0}, 1e-5f)) << "at the clip's start";
    EXPECT_TRUE(Near4(motion.m_MotionStopX.t, float4{2, 1, 0, 0}, 1e-5f)) << "at its stop";
    // The motion is taken out of the pose: a local y of -1 cancels the hips' height of 1, and the
    // x of 0.5 is gone as well.
    EXPECT_TRUE(Near4(records.work->m_Output->m_PositionValues[0], float4{0, -1, 0, 0}, 1e-5f))
        << "the mover stays at the root, below the hips";
    // Made through the object factory, so no scope frees it; constant refers to its asset and is
    // not to be used after this.
    DestroyOneObject(avatar);
}

TEST(ControllerEvaluation, RootMotionMovesOnlyAnAvatarThatMoves)
{
    MotionOutput motion;
    motion.m_DX.t = float4{1, 0, 0, 0};
    // (0, sin 45, 0, cos 45) is the quaternion of a 90 degree turn about y, and both values are
    // sqrt(0.5).
    const float half = std::sqrt(0.5f);
    AnimatorConstantForMotion moving;
    AvatarConstant still;
    // The step (1, 0, 0) turned by the avatar's rotation is (0, 0, -1). Added to the start (1, 0,
    // 0) it gives (1, 0, -1); the avatar without a root-motion bone stays where it was.
    for (const auto& [avatar, expected] : {std::pair<const AvatarConstant*, float4>{&moving.avatar, {1, 0, -1, 0}},
                                           {&still, {1, 0, 0, 0}}})
    {
        AvatarMemory memory;
        memory.m_AvatarX.t = float4{1, 0, 0, 0};
        memory.m_AvatarX.q = float4{0, half, 0, half}; // a quarter turn about y: the step's x becomes -z
        ApplyRootMotionToAvatar(*avatar, motion, memory);
        EXPECT_TRUE(Near4(memory.m_AvatarX.t, expected, 1e-5f));
    }
}

TEST(ControllerEvaluation, ATransitionBlendsTheRootMotionOfItsTwoStates)
{
    StartEngineRuntime();
    ControllerBuilder b;
    ValueArrayConstant* parameters = b.Parameters({{kJump, kTriggerType}});
    MovingRootClip slow(b, 1, NAN);
    MovingRootClip fast(b, 3, NAN);
    // Four steps of 0.1 s stay below the 0.5 the transition takes, so it cannot finish within the
    // loop.
    TransitionSpec toFast{1, {{kConditionIf, kJump}}, 0.5f};
    ControllerConstant* controller =
        b.Controller({b.Machine({b.State(b.ClipTree(1), {toFast}, 0), b.State(b.ClipTree(2), {}, 1)})}, parameters);
    AnimationSetClipSource sources[] = {slow.Source(), fast.Source()};
    AnimationSetBindings* bindings = CreateAnimationSetBindings(controller, sources, 2, b.memory);
    ASSERT_NE(bindings, nullptr);
    const AnimationSet& set = *bindings->m_AnimationSet;
    LayerRecords records(*controller, set);
    ASSERT_TRUE(records.Made());
    std::vector<const ClipMuscleConstant*> table{&slow.muscle, &fast.muscle};
    AnimatorConstantForMotion moving;
    ControllerBindings bound;
    bound.m_DefaultValues = records.defaults;
    bound.m_Avatar = &moving.avatar;
    EvaluationInput input;
    input.m_DeltaTime = 0.1f;
    const ValueArrayConstant& values = *controller->m_Values;
    records.memory->m_Values->m_BoolValues[values.m_ValueArray[FindValueIndex(&values, kJump)].m_Index] = true;
    int blended = 0;
    for (int step = 0; step < 4; ++step)
    {
        EvaluateControllerStateMachines(input, *controller, *records.memory, *records.work,
                                        LeafClipTable{table.data(), 2});
        EvaluateControllerLayers(input, *controller, set, bound, *records.clipMemory, *records.memory, *records.work,
                                 records.avatarMemory, *records.avatarWork);
        const StateMachineOutput& output = *records.work->m_StateMachineOutput[0];
        // Without a transition there is no next state to compare with.
        if (!records.memory->m_StateMachineMemory[0]->m_InTransition)
            continue;
        const StateOutput& from = output.m_CurrentState;
        const StateOutput& to = output.m_NextState;
        const float f = output.m_BlendFactor;
        // Clips last one second, so a difference of normalized times is seconds, multiplied by
        // each clip's speed, 1 or 3. With a factor of 0.2 and 0.1 s in both states: 0.8 * 0.1 +
        // 0.2 * 0.1 * 3 = 0.14. Four steps stay short of the loop point, so the differences do not
        // wrap.
        const float expected = (1 - f) * (from.m_NormalizedTime - from.m_PreviousNormalizedTime) * 1 +
                               f * (to.m_NormalizedTime - to.m_PreviousNormalizedTime) * 3;
        EXPECT_NEAR(records.work->m_MotionOutput->m_DX.t.x, expected, 1e-5f) << "step " << step << " factor " << f;
        EXPECT_TRUE(Near4(records.memory->m_InteruptedTransitionsBlendingStateArray[0].m_MotionBlend->m_DX.t,
                          records.work->m_MotionOutput->m_DX.t, 1e-6f))
            << "kept for an interruption";
        blended += f > 0 && f < 1 ? 1 : 0;
    }
    // Guards the loop above: if no step were in a transition, all its checks would be skipped and
    // the test would still pass.
    EXPECT_GT(blended, 0);
}
