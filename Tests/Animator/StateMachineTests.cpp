// State machines: the records made when a controller is bound, transition
// conditions, and steps of a machine: state times, transitions started by
// conditions, exit times and requests, their interruption and completion,
// and the triggers they consume. A step allocates nothing.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ControllerTestBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Parameter identifiers, not slots. Triggers are stored with the bools, so in the order SetUp
// declares them kGo, kFlag and kOther take bool slots 0, 1 and 2, while kSpeed is float slot 0 and
// kCount int slot 0. The tests write those slots directly.
enum : uint32_t
{
    kGo = 1,     // a trigger
    kFlag = 2,   // a bool
    kSpeed = 3,  // a float
    kCount = 4,  // an int
    kOther = 5,  // a second trigger
};

// Holds what a controller would give its machine: parameters, values, a clip table and the records
// of a bound machine. A test builds a machine with the builder, calls Bind once, changes values or
// the request, and then calls Step.
class StateMachines : public testing::Test
{
protected:
    void SetUp() override
    {
        parameters = b.Parameters(
            {{kGo, kTriggerType}, {kFlag, kBoolType}, {kSpeed, kFloatType}, {kCount, kIntType}, {kOther, kTriggerType}});
        values = CreateValueArray(*parameters, b.memory);
        // Sized before the loop, because the table keeps pointers to the elements and a later
        // resize would leave them dangling.
        clips.resize(4);
        for (size_t i = 0; i < clips.size(); ++i)
        {
            clips[i].m_StopTime = 2.0f;  // every slot's clip lasts 2 s but slot 3's
            table.push_back(&clips[i]);
        }
        table[3] = nullptr;  // no clip: a state playing it lasts 0 s
    }

    // Tests that bind several machines also call this by hand between them. It leaves the three
    // pointers as they are, so such a test must null them at its end.
    void TearDown() override
    {
        DestroyStateMachineMemory(memory, heap);
        DestroyStateMachineOutput(output, heap);
        DestroyStateMachineWorkspace(workspace, heap);
    }

    // Creates the records for one machine, sized by the machine and by the number of clip slots.
    // Earlier records are overwritten, not released, so a second Bind needs a TearDown before it.
    // The workspace gets a pointer to the fixture's consumed flags, one for each bool slot, and
    // steps report used triggers there.
    void Bind(StateMachineConstant* bound)
    {
        machine = bound;
        memory = CreateStateMachineMemory(*machine, heap);
        output = CreateStateMachineOutput(*machine, static_cast<uint32_t>(table.size()), heap);
        workspace = CreateStateMachineWorkspace(*machine, static_cast<uint32_t>(table.size()), heap);
        ASSERT_NE(memory, nullptr);
        ASSERT_NE(output, nullptr);
        ASSERT_NE(workspace, nullptr);
        workspace->m_ParameterConstant = parameters;
        workspace->m_ConsumedTriggers = consumed;
        workspace->m_ConsumedTriggerCount = 3;
    }

    // The input is built anew each time but points at the fixture's values and request, so
    // whatever a test changes between two steps is seen by the next one.
    void Step(float deltaTime)
    {
        StateMachineInput input;
        input.m_DeltaTime = deltaTime;
        input.m_Values = values;
        input.m_GotoStateInfo = &request;
        EvaluateStateMachine(*machine, input, *output, *memory, *workspace,
                             LeafClipTable{table.data(), static_cast<uint32_t>(table.size())});
    }

    // What the controller does after a step: the consumed triggers go false.
    void ResetConsumedTriggers()
    {
        // The flags share their index with the bool values, so flag i clears value i. Each flag is
        // cleared too, so that it resets its trigger only once.
        for (uint32_t i = 0; i < 3; ++i)
            if (consumed[i])
                values->m_BoolValues[i] = false, consumed[i] = 0;
    }

    // Goes from identifier to parameter to bool slot. The identifier must be one declared in
    // SetUp, since the index found isn't checked. The result is a reference, so tests can both set
    // and read the trigger.
    bool& Trigger(uint32_t id) { return values->m_BoolValues[parameters->m_ValueArray[FindValueIndex(parameters, id)].m_Index]; }

    ControllerBuilder b;
    // Holds only the records made by Bind. Machines, states and values come from the builder's
    // memory, so this count shows what a bound machine allocates.
    CountingAllocator heap;
    ValueArrayConstant* parameters = nullptr;
    ValueArray* values = nullptr;
    std::vector<ClipMuscleConstant> clips;
    std::vector<const ClipMuscleConstant*> table;
    StateMachineConstant* machine = nullptr;
    StateMachineMemory* memory = nullptr;
    StateMachineOutput* output = nullptr;
    StateMachineWorkspace* workspace = nullptr;
    uint8_t consumed[3] = {};
    GotoStateInfo request;
};

TEST_F(StateMachines, ConditionsTestParametersAndExitTimes)
{
    values->m_FloatValues[0] = 0.5f;
    values->m_IntValues[0] = 3;
    values->m_BoolValues[1] = true;
    // The times are normalized: 1.8 is 80% into the second loop. A transition's conditions must
    // all hold, and the overshoot is how far the current time lies past the exit time, in the same
    // unit.
    struct Case
    {
        std::vector<ConditionSpec> conditions;
        float previous, current;
        bool taken;
        float overshoot;
    };
    const Case cases[] = {
        {{}, 0, 1, false, 0},  // no conditions never fire
        {{{kConditionIf, kFlag}}, 0, 0, true, 0},
        {{{kConditionIfNot, kFlag}}, 0, 0, false, 0},
        {{{kConditionIf, kGo}}, 0, 0, false, 0},
        {{{kConditionIf, 99}}, 0, 0, false, 0},  // a parameter the controller lacks
        {{{9, kFlag}}, 0, 0, false, 0},          // a mode that means nothing
        {{{kConditionGreater, kSpeed, 0.25f}}, 0, 0, true, 0},
        {{{kConditionLess, kSpeed, 0.25f}}, 0, 0, false, 0},
        {{{kConditionGreater, kCount, 2.5f}}, 0, 0, true, 0},  // ints compare as floats
        {{{kConditionLess, kCount, 2.5f}}, 0, 0, false, 0},
        {{{kConditionEquals, kCount, 3}}, 0, 0, true, 0},
        {{{kConditionNotEqual, kCount, 3}}, 0, 0, false, 0},
        {{{kConditionNotEqual, kCount, 4}}, 0, 0, true, 0},
        {{{kConditionEquals, kSpeed, 0.5f}}, 0, 0, false, 0},  // equality is for ints only
        {{{kConditionIf, kFlag}, {kConditionGreater, kCount, 5}}, 0, 0, false, 0},
        {{{kConditionExitTime, 0, 0, 0.75f}}, 0.7f, 0.8f, true, 0.05f},
        {{{kConditionExitTime, 0, 0, 0.75f}}, 0.8f, 0.9f, false, 0},
        {{{kConditionExitTime, 0, 0, 0.75f}}, 1.7f, 1.8f, true, 0.05f},  // again in the next loop
        {{{kConditionExitTime, 0, 0, 0.95f}}, 1.9f, 2.05f, true, 0.1f},  // across the loop's end
        {{{kConditionExitTime, 0, 0, 0.1f}}, 1.9f, 2.15f, true, 0.05f},
        {{{kConditionExitTime, 0, 0, 0.1f}}, 1.9f, 2.05f, false, 0},
        {{{kConditionExitTime, 0, 0, 2.5f}}, 2.4f, 2.6f, true, 0.1f},
        {{{kConditionExitTime, 0, 0, 2.5f}}, 1.4f, 1.6f, false, 0},  // past 1: only the step crossing it
        {{{kConditionExitTime, 0, 0, 2.5f}}, 2.6f, 2.8f, false, 0},
        {{{kConditionIf, kFlag}, {kConditionExitTime, 0, 0, 0.5f}}, 0.4f, 0.6f, true, 0.1f},
    };
    // An exit time up to 1 repeats in every loop. For 0.95 and a step from 1.9 to 2.05 the
    // crossing is at 1.95, which leaves 0.1. For 0.1 the next crossing is at 2.1: a step to 2.15
    // passes it by 0.05, and one to 2.05 doesn't reach it.
    for (const Case& c : cases)
    {
        TransitionSpec spec;
        spec.conditions = c.conditions;
        const TransitionConstant* transition = b.Transition(spec);
        TransitionContext context;
        context.parameterConstant = parameters;
        context.values = values;
        context.previousTime = c.previous;
        context.currentTime = c.current;
        const TransitionResult result = EvaluateTransitionConditions(*transition, context);
        // The reference points into the array, so its distance from the start is the row's number.
        const size_t index = &c - cases;
        EXPECT_EQ(result.taken, c.taken) << "case " << index;
        EXPECT_NEAR(result.overshoot, c.overshoot, 1e-5f) << "case " << index;
    }
}

TEST_F(StateMachines, StatesAdvanceByTheirDurationAndSpeed)
{
    // The arguments after the transitions are the clip slot, the state's identifier and, for the
    // third state, its speed.
    StateConstant* walk = b.State(b.ClipTree(7), {}, 0, 70);
    StateConstant* still = b.State(b.ClipTree(8), {}, 3, 80);
    StateConstant* back = b.State(b.ClipTree(9), {}, 1, 90, -2);
    StateConstant* beyond = b.State(b.ClipTree(6), {}, 4, 60);  // its slot lies past the 4-clip table
    Bind(b.Machine({walk, still, back, beyond}));
    Step(0.5f);
    EXPECT_FLOAT_EQ(output->m_CurrentState.m_NormalizedTime, 0.25f);  // 0.5 s of 2 s
    EXPECT_FLOAT_EQ(memory->m_CurrentStateDuration, 2.0f);
    const MotionSetLeaves& leaves = output->m_CurrentState.m_MotionSetLeaves[0];
    ASSERT_EQ(leaves.m_LeafCount, 1u);
    EXPECT_EQ(leaves.m_SlotIndices[0], 0u);
    EXPECT_EQ(leaves.m_Reverse[0], 0);
    EXPECT_EQ(memory->m_MotionSetAutoWeightArray.Get()[0], 1.0f);

    // A state of duration 0 advances by the delta time itself.
    memory->m_CurrentStateIndex = 1;
    // The test moves the machine by hand here, without a transition. The previous time has to be
    // reset as well, or the new state would go on from the old state's time.
    memory->m_CurrentStatePreviousTime = 0;
    Step(0.3f);
    EXPECT_FLOAT_EQ(output->m_CurrentState.m_NormalizedTime, 0.3f);
    EXPECT_EQ(output->m_CurrentState.m_MotionSetLeaves[0].m_SlotIndices[0], 3u);

    // Speed -2: the leaf plays reversed, twice as fast.
    memory->m_CurrentStateIndex = 2;
    memory->m_CurrentStatePreviousTime = 0;
    Step(0.5f);
    // At double speed the 2 s clip lasts 1 s, so 0.5 s is half of it. The time still counts
    // upwards; only the leaf is marked as reversed.
    EXPECT_FLOAT_EQ(output->m_CurrentState.m_NormalizedTime, 0.5f);
    EXPECT_EQ(output->m_CurrentState.m_MotionSetLeaves[0].m_Reverse[0], 1);
    EXPECT_EQ(output->m_CurrentState.m_MotionSetLeaves[0].m_SlotIndices[0], 1u);

    memory->m_CurrentStateIndex = 3;
    Step(0.5f);
    // A slot outside the table gives no leaf at all, while a null clip inside it, as for state 1,
    // still gives one.
    EXPECT_EQ(output->m_CurrentState.m_MotionSetLeaves[0].m_LeafCount, 0u);
}

TEST_F(StateMachines, TransitionsStartRunAndComplete)
{
    // 0 -> 1 on the flag over half of state 0's duration; 1 -> 0 at once on the int.
    StateConstant* idle = b.State(b.ClipTree(7), {{1, {{kConditionIf, kFlag}}, 0.5f, 0.2f, true}}, 0, 70);
    StateConstant* run = b.State(b.ClipTree(8), {{0, {{kConditionEquals, kCount, 1}}, 0}}, 1, 80);
    Bind(b.Machine({idle, run}));
    Step(0.5f);
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_EQ(output->m_BlendFactor, 0.0f);

    // Bool slot 1 is kFlag.
    values->m_BoolValues[1] = true;
    Step(0.5f);  // starts it: no progress in the step that starts it, the destination at its offset
    EXPECT_TRUE(memory->m_InTransition);
    EXPECT_EQ(memory->m_TransitionId, 0u);
    EXPECT_EQ(memory->m_NextStateIndex, 1u);
    EXPECT_EQ(output->m_BlendFactor, 0.0f);
    EXPECT_FLOAT_EQ(output->m_NextState.m_NormalizedTime, 0.2f);
    EXPECT_EQ(output->m_NextState.m_MotionSetLeaves[0].m_SlotIndices[0], 1u);
    // The flag is needed only to start the transition; the steps below carry on without it.
    values->m_BoolValues[1] = false;
    Step(0.5f);  // a quarter of state 0's 2 s, of a transition half as long
    // 0.5 s of 2 s is 0.25 of the state, and 0.25 / 0.5 gives a blend of 0.5.
    EXPECT_FLOAT_EQ(output->m_BlendFactor, 0.5f);
    // The destination plays on during the transition: its offset 0.2 plus 0.5 s of its own 2 s.
    EXPECT_FLOAT_EQ(output->m_NextState.m_NormalizedTime, 0.45f);
    Step(0.5f);
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_EQ(memory->m_CurrentStateIndex, 1u);
    EXPECT_EQ(output->m_BlendFactor, 1.0f);
    // The finished destination becomes the current state and keeps its time: 0.45 + 0.25 = 0.7.
    EXPECT_FLOAT_EQ(memory->m_CurrentStatePreviousTime, 0.7f);

    // Duration 0: the step that starts it ends it.
    values->m_IntValues[0] = 1;
    Step(0.5f);
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_EQ(memory->m_CurrentStateIndex, 0u);
    EXPECT_EQ(output->m_BlendFactor, 1.0f);
}

TEST_F(StateMachines, ATransitionToTheCurrentStateNeedsLeaveToFire)
{
    for (bool toSelf : {false, true})
    {
        // Both transitions wait for the same flag and the one to the state itself comes first.
        // Without leave it is passed over and the second one is taken, to state 1.
        TransitionSpec self{0, {{kConditionIf, kFlag}}};
        self.toSelf = toSelf;
        StateConstant* idle = b.State(b.ClipTree(7), {self, {1, {{kConditionIf, kFlag}}}}, 0, 70);
        Bind(b.Machine({idle, b.State(b.ClipTree(8), {}, 1, 80)}));
        values->m_BoolValues[1] = true;
        Step(0.5f);
        EXPECT_EQ(memory->m_CurrentStateIndex, toSelf ? 0u : 1u);
        EXPECT_FLOAT_EQ(memory->m_CurrentStatePreviousTime, 0) << "the destination starts at its offset";
        // Releases this round's records, because the next Bind would overwrite the pointers to
        // them.
        TearDown();
    }
    // The fixture's own TearDown still runs after the test; with null pointers it doesn't release
    // the last round's records twice.
    memory = nullptr, output = nullptr, workspace = nullptr;
}

TEST_F(StateMachines, TriggersAreConsumedWhenTheirTransitionCompletes)
{
    // Half of a 2 s state is 1 s. The first step starts the transition, the second brings it to
    // 0.5 and the third ends it, and only then is the trigger consumed.
    StateConstant* idle = b.State(b.ClipTree(7), {{1, {{kConditionIf, kGo}}, 0.5f}}, 0, 70);
    Bind(b.Machine({idle, b.State(b.ClipTree(8), {}, 1, 80)}));
    Trigger(kGo) = true;
    Trigger(kOther) = true;
    Step(0.5f);
    ResetConsumedTriggers();
    EXPECT_TRUE(memory->m_InTransition);
    EXPECT_TRUE(Trigger(kGo)) << "still set while its transition runs";
    Step(0.5f);
    ResetConsumedTriggers();
    EXPECT_TRUE(Trigger(kGo));
    Step(0.5f);
    ResetConsumedTriggers();
    EXPECT_EQ(memory->m_CurrentStateIndex, 1u);
    EXPECT_FALSE(Trigger(kGo));
    EXPECT_TRUE(Trigger(kOther)) << "no transition used it";
}

TEST_F(StateMachines, OnlyNonAtomicTransitionsAreInterrupted)
{
    for (bool atomic : {false, true})
    {
        // Lasts the whole 2 s of the state, so it is still running when the second step of 0.1 s
        // offers the interruption.
        TransitionSpec toRun{1, {{kConditionIf, kFlag}}, 1.0f};
        toRun.atomic = atomic;
        StateConstant* idle = b.State(b.ClipTree(7), {toRun}, 0, 70);
        // The second list holds transitions that can start from any state; this one leads to state
        // 2 when kCount is 5.
        Bind(b.Machine({idle, b.State(b.ClipTree(8), {}, 1, 80), b.State(b.ClipTree(9), {}, 2, 90)},
                       {{2, {{kConditionEquals, kCount, 5}}, 1.0f}}));
        values->m_BoolValues[1] = true;
        // The first round leaves 5 here, which would fire the any-state transition too early in
        // the second.
        values->m_IntValues[0] = 0;
        Step(0.1f);
        ASSERT_TRUE(memory->m_InTransition);
        values->m_BoolValues[1] = false;
        values->m_IntValues[0] = 5;
        Step(0.1f);
        EXPECT_TRUE(memory->m_InTransition);
        EXPECT_EQ(memory->m_NextStateIndex, atomic ? 1u : 2u);
        // Any-state transitions are numbered from their own first ID, apart from a state's own,
        // which count from 0.
        EXPECT_EQ(memory->m_TransitionId, atomic ? 0u : kAnyStateTransitionFirstID);
        EXPECT_EQ(memory->m_InInterruptedTransition, !atomic);
        TearDown();
    }
    memory = nullptr, output = nullptr, workspace = nullptr;
}

TEST_F(StateMachines, ARequestStartsAStateAtItsNormalizedTime)
{
    Bind(b.Machine({b.State(b.ClipTree(7), {}, 0, 70), b.State(b.ClipTree(8), {}, 1, 80)}));
    Step(0.5f);
    // A state the machine lacks leaves the request pending.
    request.m_StateID = 12345;
    // The request's data and the flag that makes it active are kept apart: the data in the input,
    // the flag in the machine's memory.
    memory->m_ActiveGotoState = true;
    Step(0.5f);
    EXPECT_FALSE(memory->m_InTransition);
    EXPECT_TRUE(memory->m_ActiveGotoState);

    // The flag is not set again: the request is still pending, and naming a known state is enough
    // for the next step to take it.
    request.m_StateID = 80;
    request.m_NormalizedTime = 0.4f;
    request.m_TransitionDuration = 0;
    Step(0.5f);
    EXPECT_EQ(memory->m_CurrentStateIndex, 1u);
    EXPECT_FALSE(memory->m_ActiveGotoState);
    // Completed in this step: the destination is the output's current state already.
    EXPECT_FLOAT_EQ(output->m_CurrentState.m_NormalizedTime, 0.4f + 0.25f);
}

TEST_F(StateMachines, ExitTimesHandTheirOvershootToTheNextState)
{
    // In normalized time the step ends 0.05 past the exit time, which is 0.1 s of the 2 s clip.
    // The destination's clip also lasts 2 s, so it starts at 0.05. The transition has a length of
    // 0.5, so it is already 0.05 / 0.5 = 0.1 done.
    StateConstant* idle = b.State(b.ClipTree(7), {{1, {{kConditionExitTime, 0, 0, 0.75f}}, 0.5f}}, 0, 70);
    Bind(b.Machine({idle, b.State(b.ClipTree(8), {}, 1, 80)}));
    Step(1.4f);  // 0.7
    EXPECT_FALSE(memory->m_InTransition);
    Step(0.2f);  // 0.8: 0.05 past the exit time, 0.1 s
    ASSERT_TRUE(memory->m_InTransition);
    EXPECT_NEAR(output->m_NextState.m_NormalizedTime, 0.05f, 1e-5f);
    EXPECT_NEAR(memory->m_TransitionTime, 0.1f, 1e-5f);  // the overshoot over the transition's 0.5
}

TEST_F(StateMachines, RecordsAreSizedAtCreation)
{
    BlendTreeConstant* tree = b.Tree1d(kSpeed, {0, 1}, {21, 22});
    // Only the middle motion set has a tree. The state still has three sets, but it stores just
    // the one tree, and the index array leads set 1 to it and gives the others -1.
    BlendTreeConstant* trees[] = {nullptr, tree, nullptr};
    StateConstant* state = CreateStateConstant(nullptr, 0, 1, true, false, 0, trees, 3, 5, 6, 0, true, b.memory);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->GetMotionSetCount(), 3u);
    EXPECT_EQ(state->m_BlendTreeConstantIndexArray[0], -1);
    EXPECT_EQ(state->m_BlendTreeConstantIndexArray[1], 0);
    EXPECT_EQ(state->m_BlendTreeConstantIndexArray[2], -1);
    ASSERT_EQ(state->m_BlendTreeConstantArray.count, 1u);
    EXPECT_EQ(state->m_BlendTreeConstantArray[0].Get(), tree);
    EXPECT_EQ(state->m_LeafInfoArray[0].m_IDArray.count, 0u);
    ASSERT_EQ(state->m_LeafInfoArray[1].m_IDArray.count, 2u);
    EXPECT_EQ(state->m_LeafInfoArray[1].m_IDArray[1], 22u);
    EXPECT_EQ(state->m_PathID, 6u);
    EXPECT_TRUE(state->m_Loop);

    // No motion sets: null arrays, and a step that touches none.
    StateMachineConstant* none = b.Machine({state}, {}, 0, 0);
    // The machine is made without motion sets although its state has three, so the bound records
    // follow the machine's count.
    Bind(none);
    EXPECT_TRUE(memory->m_MotionSetAutoWeightArray.IsNull());
    EXPECT_EQ(output->m_CurrentState.m_MotionSetLeaves, nullptr);
    EXPECT_EQ(output->m_NextState.m_MotionSetLeaves, nullptr);
    Step(0.1f);
    EXPECT_EQ(workspace->m_BlendTreeWorkSet->m_MotionSetCount, 0u);
}

TEST_F(StateMachines, AThousandStepsAllocateNothing)
{
    StateConstant* idle = b.State(b.Tree1d(kSpeed, {0, 1}, {7, 8}), {{1, {{kConditionIf, kGo}}, 0.3f, 0, false}}, 0, 70);
    StateConstant* run = b.State(b.ClipTree(9), {{0, {{kConditionExitTime, 0, 0, 0.9f}}, 0.2f}}, 2, 80);
    Bind(b.Machine({idle, run}, {{1, {{kConditionGreater, kCount, 3}}, 0.1f}}));
    // Read after Bind, so the allocations that create the records are not counted.
    const int before = heap.allocations;
    // Counts heap blocks as well, because the allocator's own count would miss memory taken
    // without it.
    HeapBlockCounter heapBlocks;
    heapBlocks.Start();
    int transitions = 0;
    for (int i = 0; i < 1000; ++i)
    {
        // The values repeat every 10, 7 and 13 steps, so blends, the any-state transition (kCount
        // of 4, 5 or 6) and the trigger meet in changing combinations.
        values->m_FloatValues[0] = (i % 10) * 0.1f;
        values->m_IntValues[0] = i % 7;
        if (i % 13 == 0)
            Trigger(kGo) = true;
        Step(1.0f / 60);
        ResetConsumedTriggers();
        transitions += memory->m_InTransition ? 1 : 0;
    }
    EXPECT_EQ(heapBlocks.Stop(), 0) << "heap blocks taken while stepping";
    EXPECT_EQ(heap.allocations, before);
    // Without a single transition the zero allocations would prove little, so this makes sure some
    // were running.
    EXPECT_GT(transitions, 0);
}
} // namespace
