// A controller's step over small controllers: the state machines stepped
// with their motion-set weights, and the triggers consumed once per step.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
enum : uint32_t
{
    kJump = 21,   // a trigger a transition uses
    kWave = 22,   // a trigger nothing uses
    kBlend = 23,  // a float
};

// A bound controller: its memory and workspace over clipCount empty clips.
struct BoundController
{
    BoundController(ControllerConstant* constant, uint32_t clipCount) : controller(constant), clips(clipCount)
    {
        std::vector<AnimationSetClipSource> sources(clipCount);
        bindings = CreateAnimationSetBindings(controller, sources.data(), clipCount, b->memory);
        EXPECT_NE(bindings, nullptr);
        memory = CreateControllerMemory(*controller, bindings->m_AnimationSet->m_AnimatedValues, heap);
        work = CreateControllerWorkspace(*controller, *bindings->m_AnimationSet, heap);
        EXPECT_NE(memory, nullptr);
        EXPECT_NE(work, nullptr);
        for (ClipMuscleConstant& clip : clips)
        {
            clip.m_StopTime = 1;
            table.push_back(&clip);
        }
    }
    ~BoundController()
    {
        DestroyControllerWorkspace(work, heap);
        DestroyControllerMemory(memory, heap);
    }

    bool Step(float dt)
    {
        ControllerInput input;
        input.m_DeltaTime = dt;
        return EvaluateControllerStateMachines(input, *controller, *memory, *work,
                                               LeafClipTable{table.data(), static_cast<uint32_t>(table.size())});
    }

    bool& Bool(uint32_t id)
    {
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
    StateMachineConstant* second = b.Machine({b.State(b.ClipTree(3), {}, 2, 30)});
    BoundController bound(b.Controller({first, second}, parameters), 3);
    ASSERT_NE(bound.work, nullptr);
    bound.Bool(kJump) = true;
    bound.Bool(kWave) = true;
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
    controller->m_LayerArray[1]->m_StateMachineIndex = kNoIndex;  // no layer plays the second machine
    BoundController bound(controller, 2);
    ASSERT_NE(bound.work, nullptr);
    bound.memory->m_LayerWeights[0] = 0.25f;  // layer 0 weighs 1 whatever it holds
    EXPECT_TRUE(bound.Step(0.1f)) << "the test builder's states ask for foot inverse kinematics";
    EXPECT_TRUE(bound.work->m_FeetIK);
    EXPECT_EQ(bound.work->m_MotionSetTimingWeights[0], 0.0f) << "the last machine stepped, which no layer plays";
    EXPECT_FLOAT_EQ(bound.memory->m_StateMachineMemory[0]->m_CurrentStatePreviousTime, 0.1f);
}
