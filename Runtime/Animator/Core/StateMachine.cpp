/*
 * Runs an animator state machine for one step: it advances the current state, lets a requested or
 * conditional transition begin, advances and blends in the destination, and makes it current once
 * the transition's progress reaches 1. EvaluateStateMachine drives this through EvaluateState,
 * which turns blend tree results into leaf lists and normalized times. What must last between
 * steps lives in StateMachineMemory; the blend tree work set is scratch space that both states use
 * in turn. The remaining functions build and free these records, and a create function that runs
 * out of memory returns null.
 */
#include "Runtime/Animator/Core/StateMachine.h"

#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"

#include <algorithm>
#include <utility>
#include <cmath>

namespace
{
// count must be the one the motion sets were created with, since the array does not carry its own
// length. The five lists of a set are reached through the set, so they go before the array.
void FreeLeaves(MotionSetLeaves* leaves, uint32_t count, RuntimeAllocator& allocator)
{
    if (leaves == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        DeleteCoreBlock(leaves[i].m_SlotIndices, allocator);
        DeleteCoreBlock(leaves[i].m_Weights, allocator);
        DeleteCoreBlock(leaves[i].m_Reverse, allocator);
        DeleteCoreBlock(leaves[i].m_Mirror, allocator);
        DeleteCoreBlock(leaves[i].m_CycleOffsets, allocator);
    }
    DeleteCoreBlock(leaves, allocator);
}

// count motion sets of leaf lists for leafSlotCount slots each; null for no motion sets or no memory.
MotionSetLeaves* CreateLeaves(uint32_t count, uint32_t leafSlotCount, RuntimeAllocator& allocator, bool& failed)
{
    MotionSetLeaves* leaves = NewCoreArray<MotionSetLeaves>(allocator, count);
    if (count != 0 && leaves == nullptr)
    {
        // Null is also the result for no motion sets, so only the flag tells the caller that
        // memory ran out.
        failed = true;
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        MotionSetLeaves& set = leaves[i];
        set.m_SlotIndices = NewCoreArray<uint32_t>(allocator, leafSlotCount);
        set.m_Weights = NewCoreArray<float>(allocator, leafSlotCount);
        set.m_Reverse = NewCoreArray<uint8_t>(allocator, leafSlotCount);
        set.m_Mirror = NewCoreArray<uint8_t>(allocator, leafSlotCount);
        set.m_CycleOffsets = NewCoreArray<float>(allocator, leafSlotCount);
        set.m_Capacity = leafSlotCount;
        // A partly filled array is still returned: the caller stores it in the output and frees
        // both states' leaves together through DestroyStateMachineOutput. failed is only ever
        // raised here, so one flag can collect the outcome of several calls.
        if (leafSlotCount != 0 && (set.m_SlotIndices == nullptr || set.m_Weights == nullptr ||
                                   set.m_Reverse == nullptr || set.m_Mirror == nullptr || set.m_CycleOffsets == nullptr))
            failed = true;
    }
    return leaves;
}

// Without a weight array only motion set 0 counts. With one, the index is not checked, so the
// array needs an entry for each motion set evaluated.
float MotionSetWeight(const StateMachineInput& input, uint32_t motionSet)
{
    if (input.m_MotionSetWeights != nullptr)
        return input.m_MotionSetWeights[motionSet];
    return motionSet == 0 ? 1.0f : 0.0f;
}

// The slot behind a parameter ID; each condition mode then takes the types it compares.
struct Parameter
{
    bool found = false;
    uint32_t type = 0;
    uint32_t slot = 0;
};

Parameter FindParameter(const TransitionContext& context, uint32_t id)
{
    Parameter parameter;
    // Two steps lead to the value: the ID gives an entry of the parameter table, and the entry
    // gives a type and a slot within that type's storage.
    const int32_t index = FindValueIndex(context.parameterConstant, id);
    if (index < 0 || context.values == nullptr)
        return parameter;
    const ValueConstant& value = context.parameterConstant->m_ValueArray[index];
    // The slot is checked against the storage of its own type, so callers may index the value
    // array with it unchecked once found is set.
    if (value.m_Index >= ValueStorageCount(*context.values, value.m_Type))
        return parameter;
    parameter.found = true;
    parameter.type = value.m_Type;
    parameter.slot = value.m_Index;
    return parameter;
}

bool ExitTimeReached(float exitTime, float previous, float current, float& overshoot)
{
    // An exit time above 1 counts whole loops and is passed once only. With 2.5, a step from 2.4
    // to 2.6 takes it with an overshoot of 0.1; later loops do not.
    if (exitTime > 1.0f)
    {
        if (previous < exitTime && exitTime <= current)
        {
            overshoot = current - exitTime;
            return true;
        }
        return false;
    }
    // A looping state passes the exit time once per loop, also across the loop's end.
    const float fp = std::fmod(previous, 1.0f);
    const float fc = std::fmod(current, 1.0f);
    // The fraction dropped, so the step crossed the end of a loop. The two tests below then look
    // at the step from either side of that end.
    const bool wrapped = fc < fp;
    // The exit time lies after the loop's end. A step from 0.9 to 1.1 has fp 0.9 and fc 0.1, so
    // the span starts at -0.1; an exit time of 0.05 is passed with an overshoot of 0.05. The start
    // is exclusive, so an exit time of 0 is not met by a state that begins at 0, only when it
    // wraps.
    if (exitTime > (wrapped ? fp - 1.0f : fp) && fc >= exitTime)
    {
        overshoot = fc - exitTime;
        return true;
    }
    // The exit time lies before the loop's end. For the same step from 0.9 to 1.1, end is 1.1 and
    // an exit time of 0.95 gives an overshoot of 0.15. This test also catches an exit time of
    // exactly 1, which a fraction never reaches.
    const float end = wrapped ? fc + 1.0f : fc;
    if (fp < exitTime && exitTime <= end)
    {
        overshoot = end - exitTime;
        return true;
    }
    return false;
}

// overshoot is written only by an exit time that is reached; the other modes leave it alone. An
// unknown mode, a missing parameter or a type the mode does not compare makes the condition false,
// and that includes the negated modes.
bool ConditionHolds(const ConditionConstant& condition, const TransitionContext& context, float& overshoot)
{
    const uint32_t mode = condition.m_ConditionMode;
    if (mode == kConditionExitTime)
        return ExitTimeReached(condition.m_ExitTime, context.previousTime, context.currentTime, overshoot);
    if (mode < kConditionIf || mode > kConditionNotEqual)
        return false;
    const Parameter parameter = FindParameter(context, condition.m_EventID);
    if (!parameter.found)
        return false;
    const ValueArray& values = *context.values;
    // Triggers are kept among the bools, so both types read m_BoolValues.
    const bool isBool = parameter.type == kBoolType || parameter.type == kTriggerType;
    switch (mode)
    {
    case kConditionIf: return isBool && values.m_BoolValues[parameter.slot];
    case kConditionIfNot: return isBool && !values.m_BoolValues[parameter.slot];
    case kConditionGreater:
    case kConditionLess:
    {
        float value;
        if (parameter.type == kFloatType)
            value = values.m_FloatValues[parameter.slot];
        else if (parameter.type == kIntType)
            value = static_cast<float>(values.m_IntValues[parameter.slot]);
        else
            return false;
        // Both comparisons are strict: a value equal to the threshold satisfies neither.
        return mode == kConditionGreater ? condition.m_EventThreshold < value : value < condition.m_EventThreshold;
    }
    default:  // equal, not equal: ints only
        if (parameter.type != kIntType)
            return false;
        const bool equal = static_cast<float>(values.m_IntValues[parameter.slot]) == condition.m_EventThreshold;
        return mode == kConditionEquals ? equal : !equal;
    }
}

// Only the counts are reset. The lists keep their old entries, which readers must ignore beyond
// m_LeafCount.
void ClearLeafCounts(StateOutput& state, uint32_t motionSets)
{
    if (state.m_MotionSetLeaves == nullptr)
        return;
    for (uint32_t i = 0; i < motionSets; ++i)
        state.m_MotionSetLeaves[i].m_LeafCount = 0;
}

uint32_t LeafCount(const StateOutput& state, uint32_t motionSet)
{
    return state.m_MotionSetLeaves ? state.m_MotionSetLeaves[motionSet].m_LeafCount : 0;
}

// The triggers the completed transition's bool conditions tested, for the controller to reset.
void MarkConsumedTriggers(const TransitionConstant& transition, const StateMachineWorkspace& workspace,
                          const ValueArray* values)
{
    // Without a mark array nothing is recorded.
    if (workspace.m_ConsumedTriggers == nullptr)
        return;
    TransitionContext context;
    context.parameterConstant = workspace.m_ParameterConstant;
    context.values = values;
    for (const OffsetPtr<ConditionConstant>& condition : transition.m_ConditionConstantArray)
    {
        // Only the mode that needs a set trigger uses it up; a transition that tested for its
        // absence consumes nothing.
        if (condition->m_ConditionMode != kConditionIf)
            continue;
        const Parameter parameter = FindParameter(context, condition->m_EventID);
        // The marks are indexed by bool slot, like the values themselves. The value is not cleared
        // here, so the trigger still reads as set until the marks are acted upon.
        if (parameter.found && parameter.type == kTriggerType && parameter.slot < workspace.m_ConsumedTriggerCount)
            workspace.m_ConsumedTriggers[parameter.slot] = 1;
    }
}
} // namespace

StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant& machine, RuntimeAllocator& allocator)
{
    StateMachineMemory* memory = NewCoreRecord<StateMachineMemory>(allocator);
    if (memory == nullptr)
        return nullptr;
    float* weights = NewCoreArray<float>(allocator, machine.m_MotionSetCount);
    if (machine.m_MotionSetCount != 0 && weights == nullptr)
    {
        DeleteCoreBlock(memory, allocator);
        return nullptr;
    }
    memory->m_MotionSetCount = machine.m_MotionSetCount;
    memory->m_MotionSetAutoWeightArray.Set(weights);
    // Taken over unchecked: EvaluateStateMachine replaces an index past the states before using
    // it.
    memory->m_CurrentStateIndex = machine.m_DefaultState;
    return memory;
}

void DestroyStateMachineMemory(StateMachineMemory* memory, RuntimeAllocator& allocator)
{
    if (memory == nullptr)
        return;
    DeleteCoreBlock(memory->m_MotionSetAutoWeightArray.Get(), allocator);
    DeleteCoreBlock(memory, allocator);
}

StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant& machine, uint32_t leafSlotCount,
                                             RuntimeAllocator& allocator)
{
    StateMachineOutput* output = NewCoreRecord<StateMachineOutput>(allocator);
    if (output == nullptr)
        return nullptr;
    bool failed = false;
    // Set before the leaves are created, because DestroyStateMachineOutput reads this count to
    // free them after a failure.
    output->m_MotionSetCount = machine.m_MotionSetCount;
    // leafSlotCount becomes the capacity of each list and also the upper bound that
    // EvaluateStateLeaves puts on slot numbers, so it has to cover the whole clip table.
    output->m_CurrentState.m_MotionSetLeaves = CreateLeaves(machine.m_MotionSetCount, leafSlotCount, allocator, failed);
    output->m_NextState.m_MotionSetLeaves = CreateLeaves(machine.m_MotionSetCount, leafSlotCount, allocator, failed);
    if (failed)
    {
        DestroyStateMachineOutput(output, allocator);
        return nullptr;
    }
    return output;
}

void DestroyStateMachineOutput(StateMachineOutput* output, RuntimeAllocator& allocator)
{
    if (output == nullptr)
        return;
    FreeLeaves(output->m_CurrentState.m_MotionSetLeaves, output->m_MotionSetCount, allocator);
    FreeLeaves(output->m_NextState.m_MotionSetLeaves, output->m_MotionSetCount, allocator);
    DeleteCoreBlock(output, allocator);
}

BlendTreeWorkSet* CreateBlendTreeWorkSet(uint32_t motionSetCount, uint32_t nodeCount, uint32_t leafSlotCount,
                                         RuntimeAllocator& allocator)
{
    BlendTreeWorkSet* set = NewCoreRecord<BlendTreeWorkSet>(allocator);
    if (set == nullptr)
        return nullptr;
    set->m_Inputs = NewCoreArray<BlendTreeInput*>(allocator, motionSetCount);
    set->m_Outputs = NewCoreArray<BlendTreeOutput*>(allocator, motionSetCount);
    set->m_Workspaces = NewCoreArray<BlendTreeWorkspace*>(allocator, motionSetCount);
    set->m_MotionSetCount = motionSetCount;
    bool failed = motionSetCount != 0 && (set->m_Inputs == nullptr || set->m_Outputs == nullptr || set->m_Workspaces == nullptr);
    // Stops at the first motion set that fails. The entries after it keep the value their arrays
    // were created with, and DestroyBlendTreeWorkSet passes over them as well.
    for (uint32_t i = 0; i < motionSetCount && !failed; ++i)
    {
        set->m_Inputs[i] = CreateBlendTreeInput(allocator);
        set->m_Outputs[i] = CreateBlendTreeOutput(leafSlotCount, allocator);
        set->m_Workspaces[i] = CreateBlendTreeWorkspace(nodeCount, allocator);
        failed = set->m_Inputs[i] == nullptr || set->m_Outputs[i] == nullptr || set->m_Workspaces[i] == nullptr;
    }
    if (failed)
    {
        DestroyBlendTreeWorkSet(set, allocator);
        return nullptr;
    }
    return set;
}

void DestroyBlendTreeWorkSet(BlendTreeWorkSet* set, RuntimeAllocator& allocator)
{
    if (set == nullptr)
        return;
    for (uint32_t i = 0; i < set->m_MotionSetCount; ++i)
    {
        // After a failed creation any of the three arrays may be missing while the count is
        // already set, so each is tested before it is indexed.
        if (set->m_Inputs)
            DestroyBlendTreeInput(set->m_Inputs[i], allocator);
        if (set->m_Outputs)
            DestroyBlendTreeOutput(set->m_Outputs[i], allocator);
        if (set->m_Workspaces)
            DestroyBlendTreeWorkspace(set->m_Workspaces[i], allocator);
    }
    DeleteCoreBlock(set->m_Inputs, allocator);
    DeleteCoreBlock(set->m_Outputs, allocator);
    DeleteCoreBlock(set->m_Workspaces, allocator);
    DeleteCoreBlock(set, allocator);
}

StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant& machine, uint32_t leafSlotCount,
                                                   RuntimeAllocator& allocator)
{
    // The largest node count over all blend trees of all states: one work set then fits whichever
    // state is evaluated.
    uint32_t nodeCount = 0;
    for (const OffsetPtr<StateConstant>& state : machine.m_StateConstantArray)
        for (uint32_t j = 0; j < machine.m_MotionSetCount; ++j)
            if (const BlendTreeConstant* tree = state->GetBlendTree(j))
                nodeCount = std::max(nodeCount, tree->m_NodeArray.count);
    StateMachineWorkspace* workspace = NewCoreRecord<StateMachineWorkspace>(allocator);
    if (workspace == nullptr)
        return nullptr;
    // Only the work set is made here. The parameter table and the trigger marks that the
    // evaluation reads from the workspace are left for the caller to fill in.
    workspace->m_BlendTreeWorkSet = CreateBlendTreeWorkSet(machine.m_MotionSetCount, nodeCount, leafSlotCount, allocator);
    if (workspace->m_BlendTreeWorkSet == nullptr)
    {
        DeleteCoreBlock(workspace, allocator);
        return nullptr;
    }
    return workspace;
}

void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, RuntimeAllocator& allocator)
{
    if (workspace == nullptr)
        return;
    DestroyBlendTreeWorkSet(workspace->m_BlendTreeWorkSet, allocator);
    DeleteCoreBlock(workspace, allocator);
}

// The state refers to the given transitions and blend trees and does not copy them. When memory
// runs out, only the arrays made here are freed, and the transitions and trees stay with the
// caller.
StateConstant* CreateStateConstant(TransitionConstant* const* transitions, uint32_t transitionCount, float speed,
                                   bool ikOnFeet, bool mirror, float cycleOffset, BlendTreeConstant* const* blendTrees,
                                   uint32_t motionSetCount, uint32_t nameID, uint32_t pathID, uint32_t tagID, bool loop,
                                   RuntimeAllocator& allocator)
{
    StateConstant* state = NewCoreRecord<StateConstant>(allocator);
    if (state == nullptr)
        return nullptr;
    state->m_Speed = speed;
    state->m_CycleOffset = cycleOffset;
    state->m_IKOnFeet = ikOnFeet;
    state->m_Mirror = mirror;
    state->m_Loop = loop;
    state->m_NameID = nameID;
    state->m_PathID = pathID;
    state->m_TagID = tagID;

    // The trees are stored without gaps and found through an index per motion set: trees {A, null,
    // B} become the array {A, B} with the indices {0, -1, 1}.
    uint32_t treeCount = 0;
    for (uint32_t i = 0; i < motionSetCount; ++i)
        treeCount += blendTrees[i] != nullptr ? 1 : 0;
    bool complete = state->m_TransitionConstantArray.Allocate(allocator, transitionCount) &&
                    state->m_BlendTreeConstantIndexArray.Allocate(allocator, motionSetCount) &&
                    state->m_LeafInfoArray.Allocate(allocator, motionSetCount) &&
                    state->m_BlendTreeConstantArray.Allocate(allocator, treeCount);
    for (uint32_t i = 0; i < transitionCount && complete; ++i)
        state->m_TransitionConstantArray[i].Set(transitions[i]);
    uint32_t placed = 0;
    for (uint32_t i = 0; i < motionSetCount && complete; ++i)
    {
        if (blendTrees[i] == nullptr)
        {
            state->m_BlendTreeConstantIndexArray[i] = -1;
            continue;
        }
        state->m_BlendTreeConstantIndexArray[i] = static_cast<int32_t>(placed);
        state->m_BlendTreeConstantArray[placed++].Set(blendTrees[i]);
        RelocatableArray<uint32_t>& ids = state->m_LeafInfoArray[i].m_IDArray;
        // Lists the clip ID of each leaf, which EvaluateStateLeaves later searches to turn a
        // playing leaf into a slot. The index offset of the list is not set here.
        complete = ids.Allocate(allocator, GetBlendTreeLeafCount(*blendTrees[i]));
        if (complete)
            GetBlendTreeClipIDs(*blendTrees[i], ids.begin());
    }
    if (!complete)
    {
        // The ID lists hang from the leaf info entries, so they are freed before the array that
        // holds those entries.
        for (LeafInfoConstant& info : state->m_LeafInfoArray)
            DeleteCoreBlock(info.m_IDArray.data.Get(), allocator);
        DeleteCoreBlock(state->m_TransitionConstantArray.data.Get(), allocator);
        DeleteCoreBlock(state->m_BlendTreeConstantIndexArray.data.Get(), allocator);
        DeleteCoreBlock(state->m_LeafInfoArray.data.Get(), allocator);
        DeleteCoreBlock(state->m_BlendTreeConstantArray.data.Get(), allocator);
        DeleteCoreBlock(state, allocator);
        return nullptr;
    }
    return state;
}

StateMachineConstant* CreateStateMachineConstant(StateConstant* const* states, uint32_t stateCount,
                                                 uint32_t defaultState, TransitionConstant* const* anyStateTransitions,
                                                 uint32_t anyStateCount, uint32_t motionSetCount,
                                                 RuntimeAllocator& allocator)
{
    StateMachineConstant* machine = NewCoreRecord<StateMachineConstant>(allocator);
    if (machine == nullptr)
        return nullptr;
    // The any-state array is allocated last, so a failure leaves only the state array and the
    // record to give back.
    if (!machine->m_StateConstantArray.Allocate(allocator, stateCount) ||
        !machine->m_AnyStateTransitionConstantArray.Allocate(allocator, anyStateCount))
    {
        DeleteCoreBlock(machine->m_StateConstantArray.data.Get(), allocator);
        DeleteCoreBlock(machine, allocator);
        return nullptr;
    }
    // The machine refers to the states and transitions it is given, so they must be allocated such
    // that they outlive it.
    for (uint32_t i = 0; i < stateCount; ++i)
        machine->m_StateConstantArray[i].Set(states[i]);
    for (uint32_t i = 0; i < anyStateCount; ++i)
        machine->m_AnyStateTransitionConstantArray[i].Set(anyStateTransitions[i]);
    machine->m_DefaultState = defaultState;
    machine->m_MotionSetCount = motionSetCount;
    return machine;
}

void RegisterStateConstantFieldRenames()
{
    // Connects the field name m_ID of a StateConstant with m_PathID, the member FindStateIndex
    // compares first.
    RegisterFieldRename("StateConstant", "m_ID", "m_PathID");
}

int32_t FindStateIndex(const StateMachineConstant& machine, uint32_t id)
{
    for (uint32_t i = 0; i < machine.m_StateConstantArray.count; ++i)
    {
        const StateConstant& state = *machine.m_StateConstantArray[i];
        // Either hash will do, and the first state in order wins: an earlier state that matches by
        // name is chosen over a later one that matches by path.
        if (state.m_PathID == id || state.m_NameID == id)
            return static_cast<int32_t>(i);
    }
    return -1;
}

const TransitionConstant* GetTransition(const StateMachineConstant& machine, const StateConstant& state,
                                        uint32_t transitionId)
{
    // Transition IDs share one number range: those below kAnyStateTransitionFirstID index the
    // state's own list, the next block indexes the any-state list, and from kGotoStateTransitionID
    // on no stored transition stands behind the ID.
    if (transitionId < kAnyStateTransitionFirstID)
        return transitionId < state.m_TransitionConstantArray.count ? state.m_TransitionConstantArray[transitionId].Get()
                                                                     : nullptr;
    if (transitionId < kGotoStateTransitionID)
    {
        const uint32_t index = transitionId - kAnyStateTransitionFirstID;
        return index < machine.m_AnyStateTransitionConstantArray.count
                   ? machine.m_AnyStateTransitionConstantArray[index].Get()
                   : nullptr;
    }
    return nullptr;
}

TransitionResult EvaluateTransitionConditions(const TransitionConstant& transition, const TransitionContext& context)
{
    TransitionResult result;
    // A transition without conditions is never taken by this route.
    if (transition.m_ConditionConstantArray.count == 0)
        return result;
    for (const OffsetPtr<ConditionConstant>& condition : transition.m_ConditionConstantArray)
        if (!ConditionHolds(*condition, context, result.overshoot))
        {
            // An exit time listed earlier may already have written its overshoot, which must not
            // survive when a later condition fails.
            result.overshoot = 0;
            return result;
        }
    result.taken = true;
    return result;
}

// Appends to the leaf lists without clearing them, so the caller resets the counts first as
// EvaluateState does. Returns the blended duration of the motion sets in seconds, before the
// state's speed is applied.
float EvaluateStateLeaves(const StateConstant& state, StateOutput& stateOutput, BlendTreeWorkSet& blendTreeWork,
                          const ValueArrayConstant* parameterConstant, const StateMachineInput& input,
                          float weightScale, const LeafClipTable& clips)
{
    const uint32_t sets = std::min(state.GetMotionSetCount(), blendTreeWork.m_MotionSetCount);
    float duration = 0.0f;
    for (uint32_t j = 0; j < sets; ++j)
    {
        const BlendTreeConstant* tree = state.GetBlendTree(j);
        if (tree == nullptr)
            continue;
        BlendTreeInput& treeInput = *blendTreeWork.m_Inputs[j];
        treeInput.m_ParameterConstant = parameterConstant;
        treeInput.m_Parameters = input.m_Values;
        BlendTreeOutput& treeOutput = *blendTreeWork.m_Outputs[j];
        const LeafInfoConstant& info = state.m_LeafInfoArray[j];
        EvaluateBlendTree(*tree, treeInput.m_ParameterConstant, treeInput.m_Parameters, treeOutput,
                          *blendTreeWork.m_Workspaces[j], clips, info.m_IndexOffset);

        if (stateOutput.m_MotionSetLeaves != nullptr)
        {
            MotionSetLeaves& leaves = stateOutput.m_MotionSetLeaves[j];
            // Leaves are matched to the ID list in order, each search starting after the previous
            // hit. This keeps repeated clips apart: with IDs {A, B, A}, two leaves of clip A get
            // positions 0 and 2. It needs the tree to report its leaves in the order of the list.
            uint32_t searchFrom = 0;
            for (uint32_t k = 0; k < treeOutput.m_LeafCount; ++k)
            {
                const BlendTreeLeaf& leaf = treeOutput.m_Leaves[k];
                uint32_t position = searchFrom;
                while (position < info.m_IDArray.count && info.m_IDArray[position] != leaf.m_ClipID)
                    ++position;
                if (position >= info.m_IDArray.count)
                    break;  // a leaf whose clip the state does not list ends the list
                searchFrom = position + 1;
                if (leaves.m_LeafCount >= leaves.m_Capacity)
                    break;
                // A slot past the controller's clip table (a damaged offset) plays nothing.
                const uint64_t slot = uint64_t(position) + info.m_IndexOffset;
                // The sum is taken in 64 bits because in 32 bits position 1 with offset 0xFFFFFFFF
                // would wrap round to slot 0. Only this leaf is skipped; the following ones are
                // still matched.
                if (slot >= leaves.m_Capacity)
                    continue;
                const uint32_t at = leaves.m_LeafCount++;
                leaves.m_SlotIndices[at] = static_cast<uint32_t>(slot);
                leaves.m_Weights[at] = weightScale * leaf.m_Weight;
                // The flags are toggled, not set: a reversed leaf in a state of negative speed
                // plays forwards again, and a mirrored leaf in a mirrored state is not mirrored.
                leaves.m_Reverse[at] = leaf.m_Reverse ^ (state.m_Speed < 0.0f ? 1 : 0);
                leaves.m_Mirror[at] = leaf.m_Mirror ^ (state.m_Mirror ? 1 : 0);
                leaves.m_CycleOffsets[at] = leaf.m_CycleOffset + state.m_CycleOffset;
            }
        }

        // A synchronised layer above takes its share of the timing.
        float remaining = 1.0f;
        // Later motion sets without a tree in this state take no share. With weights {1, 0.25} and
        // durations of 2 and 4 seconds, set 0 adds 1 · 2 · 0.75 = 1.5 and set 1 adds 0.25 · 4 = 1,
        // 2.5 seconds in all.
        for (uint32_t m = j + 1; m < sets; ++m)
            if (state.GetBlendTree(m) != nullptr)
                remaining *= 1.0f - MotionSetWeight(input, m);
        duration += MotionSetWeight(input, j) * treeOutput.m_Duration * remaining;
    }
    return duration;
}

float EvaluateState(const ValueArrayConstant* parameterConstant, const StateConstant& state,
                    const StateMachineInput& input, StateMachineMemory& memory, StateOutput& stateOutput,
                    BlendTreeWorkSet& blendTreeWork, bool isCurrent, const LeafClipTable& clips)
{
    ClearLeafCounts(stateOutput, blendTreeWork.m_MotionSetCount);
    stateOutput.m_IKOnFeet = state.m_IKOnFeet ? 1 : 0;
    // The trees are evaluated before the time is advanced, because the step in normalized time
    // depends on the duration they blend to.
    const float leavesDuration =
        EvaluateStateLeaves(state, stateOutput, blendTreeWork, parameterConstant, input, 1.0f, clips);
    // A state of speed 0 holds its time; dividing by the speed would make its duration infinite or NaN.
    const float speed = std::fabs(state.m_Speed);
    // The sign of the speed only reverses the leaves; the state's time runs forwards either way.
    const bool moves = speed > 0.0f;
    const float duration = moves ? leavesDuration / speed : leavesDuration;
    // Normalized time per step: leaves of 2 seconds at speed 2 last 1 second, so a delta of 0.1
    // moves the time by 0.1. A duration of 0 divides by 1 instead, so time still advances.
    const float step = moves ? input.m_DeltaTime / (duration != 0.0f ? duration : 1.0f) : 0.0f;

    float previous, time;
    GotoStateInfo* info = input.m_GotoStateInfo;
    // A request with state ID 0 names no state to go to but sets the start time of the state
    // evaluated next. It is either the start that EvaluateStateMachine prepared for a transition's
    // destination, or a caller's request, which then moves the current state.
    if (memory.m_ActiveGotoState && info != nullptr && info->m_StateID == 0)
    {
        // The offset comes in seconds and is scaled by this state's duration: start 0.5, offset
        // 0.1 and a duration of 0.5 give 0.7. The previous time is set one step back, so readers
        // of the pair see an ordinary step and not a jump.
        time = info->m_NormalizedTime + info->m_TimeOffset / (duration != 0.0f ? duration : 1.0f);
        previous = time - step;
        // Used up, so that the following evaluation advances normally.
        memory.m_ActiveGotoState = false;
        info->m_TimeOffset = 0.0f;
    }
    else
    {
        // The stored previous time is the time this state reached in its last evaluation; both
        // slots are written back below.
        previous = isCurrent ? memory.m_CurrentStatePreviousTime : memory.m_NextStatePreviousTime;
        time = previous + step;
    }
    if (isCurrent)
    {
        memory.m_CurrentStatePreviousTime = time;
        memory.m_CurrentStateDuration = duration;
    }
    else
    {
        memory.m_NextStatePreviousTime = time;
        memory.m_NextStateDuration = duration;
    }
    stateOutput.m_NormalizedTime = time;
    stateOutput.m_PreviousNormalizedTime = previous;
    return duration;
}

void EvaluateStateMachine(const StateMachineConstant& machine, const StateMachineInput& input,
                          StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace,
                          const LeafClipTable& clips)
{
    // A transition started here hands its destination's start to the next
    // state's evaluation through the layer's request record.
    GotoStateInfo scratch;
    // A copy of the input, so that the scratch record can be put in without changing the caller's
    // structure. A request record the caller did supply is shared and is written to when a
    // transition begins.
    StateMachineInput in = input;
    if (in.m_GotoStateInfo == nullptr)
        in.m_GotoStateInfo = &scratch;
    GotoStateInfo& info = *in.m_GotoStateInfo;

    const uint32_t sets = output.m_MotionSetCount;
    float* autoWeights = memory.m_MotionSetAutoWeightArray.Get();
    const uint32_t weightCount = std::min(memory.m_MotionSetCount, sets);
    output.m_BlendFactor = 0.0f;
    // Cleared before any early return, so that readers never find the leaves of an earlier step.
    ClearLeafCounts(output.m_CurrentState, sets);
    ClearLeafCounts(output.m_NextState, sets);
    const uint32_t states = machine.m_StateConstantArray.count;
    if (states == 0 || workspace.m_BlendTreeWorkSet == nullptr)
    {
        for (uint32_t i = 0; i < memory.m_MotionSetCount; ++i)
            autoWeights[i] = 0.0f;
        return;
    }
    // An index out of range restarts at the default state, or at state 0 when the default is out
    // of range too.
    if (memory.m_CurrentStateIndex >= states)
        memory.m_CurrentStateIndex = machine.m_DefaultState < states ? machine.m_DefaultState : 0;
    BlendTreeWorkSet& work = *workspace.m_BlendTreeWorkSet;
    const ValueArrayConstant* parameters = workspace.m_ParameterConstant;

    const StateConstant& current = *machine.m_StateConstantArray[memory.m_CurrentStateIndex];
    // Always evaluated first: the conditions below need its previous and current times, and the
    // transition's progress is measured against its duration.
    EvaluateState(parameters, current, in, memory, output.m_CurrentState, work, true, clips);
    TransitionContext context;
    context.parameterConstant = parameters;
    context.values = in.m_Values;
    context.previousTime = output.m_CurrentState.m_PreviousNormalizedTime;
    context.currentTime = output.m_CurrentState.m_NormalizedTime;

    // Remembered now because a request or a new transition sets m_InTransition below, while the
    // later decisions depend on whether one was already running.
    const bool inTransition = memory.m_InTransition;
    const TransitionConstant* running =
        memory.m_TransitionId < kGotoStateTransitionID ? GetTransition(machine, current, memory.m_TransitionId) : nullptr;
    const bool fromAnyState = memory.m_TransitionId >= kAnyStateTransitionFirstID;
    // A motion set counts fully when the current state plays something in it and not at all
    // otherwise. These values stand if no transition runs.
    for (uint32_t i = 0; i < weightCount; ++i)
        autoWeights[i] = LeafCount(output.m_CurrentState, i) > 0 ? 1.0f : 0.0f;

    bool requestTaken = false;
    // A request that names no state was already consumed by the evaluation of the current state,
    // so what is still active here names a state. When no state has that ID, the request stays
    // active and the ordinary transitions get their turn.
    if (memory.m_ActiveGotoState)
    {
        const int32_t target = FindStateIndex(machine, info.m_StateID);
        if (target != -1)
        {
            memory.m_InTransition = true;
            memory.m_ActiveGotoState = false;
            memory.m_NextStateIndex = static_cast<uint32_t>(target);
            memory.m_TransitionId = kGotoStateTransitionID;
            memory.m_TransitionDuration = info.m_TransitionDuration;
            memory.m_TransitionOffset = info.m_NormalizedTime;
            memory.m_TransitionTime = info.m_TransitionTime;
            // The current state stays the source when a running transition is replaced; the
            // destination it had been heading for is dropped.
            memory.m_InInterruptedTransition = inTransition;
            // The flag was cleared above, so the destination's evaluation takes its ordinary path
            // and steps on from this time.
            memory.m_NextStatePreviousTime = info.m_TransitionTime + info.m_NormalizedTime;
            requestTaken = true;
        }
    }

    bool taken = false;
    float overshoot = 0.0f;
    // A transition started by request is not interrupted by conditions. Its ID names no list
    // entry, so there would be no position to compare priorities with.
    if (!requestTaken && memory.m_TransitionId != kGotoStateTransitionID)
    {
        // The any-state transitions are tried before the state's own, and within a list the first
        // one that holds is taken.
        for (int pass = 0; pass < 2 && !taken; ++pass)
        {
            const RelocatableArray<OffsetPtr<TransitionConstant>>& list =
                pass == 0 ? machine.m_AnyStateTransitionConstantArray : current.m_TransitionConstantArray;
            // Only earlier-listed transitions may interrupt a non-atomic one; none an atomic one.
            uint32_t candidates = list.count;
            // While the state's own transition 2 runs, all any-state transitions and the own ones
            // 0 and 1 may replace it. While any-state transition 1 runs, only any-state transition
            // 0 may.
            if (inTransition)
            {
                if (running == nullptr || running->m_Atomic)
                    candidates = 0;
                else if (pass == 0)
                    candidates = fromAnyState ? memory.m_TransitionId - kAnyStateTransitionFirstID : list.count;
                else
                    candidates = fromAnyState ? 0 : memory.m_TransitionId;
                candidates = std::min(candidates, list.count);
            }
            for (uint32_t t = 0; t < candidates; ++t)
            {
                const TransitionConstant& transition = *list[t];
                const TransitionResult result = EvaluateTransitionConditions(transition, context);
                if (!result.taken)
                    continue;
                // The search goes on after a refused transition to the same state, so a later one
                // in the list can still be taken.
                if (transition.m_DestinationState == memory.m_CurrentStateIndex && !transition.m_CanTransitionToSelf)
                    continue;
                memory.m_InTransition = true;
                memory.m_NextStateIndex = transition.m_DestinationState;
                memory.m_TransitionId = t + (pass == 0 ? kAnyStateTransitionFirstID : 0);
                memory.m_TransitionDuration = transition.m_TransitionDuration;
                memory.m_TransitionOffset = transition.m_TransitionOffset;
                memory.m_InInterruptedTransition = inTransition;
                memory.m_TransitionTime = 0.0f;
                // ID 0 makes the destination's evaluation further down pick up this start time in
                // the same step.
                info.m_StateID = 0;
                info.m_NormalizedTime = memory.m_TransitionOffset;
                // The overshoot is a fraction of the source's duration and is handed over in
                // seconds: 0.05 of a 2 second state is 0.1 seconds, which a destination lasting
                // 0.5 seconds counts as 0.2.
                info.m_TimeOffset = memory.m_CurrentStateDuration * result.overshoot;
                memory.m_ActiveGotoState = true;
                overshoot = result.overshoot;
                taken = true;
                break;
            }
        }
    }

    if (!memory.m_InTransition)
        return;
    // In the step that takes a transition, only the part after the exit time belongs to it, and
    // the overshoot carries that part. A transition taken without an exit time therefore starts at
    // a blend of 0.
    const float step =
        taken ? 0.0f
              : in.m_DeltaTime / (memory.m_CurrentStateDuration != 0.0f ? memory.m_CurrentStateDuration : 1.0f);
    // The duration is a fraction of the source state's length and m_TransitionTime the progress
    // from 0 to 1. With a source of 2 seconds, a delta of 0.1 and a duration of 0.25, each step
    // adds 0.05 / 0.25 = 0.2. A duration of 0 completes the transition at once.
    memory.m_TransitionTime +=
        memory.m_TransitionDuration != 0.0f ? (step + overshoot) / memory.m_TransitionDuration : 1.0f;
    const float blend = std::clamp(memory.m_TransitionTime, 0.0f, 1.0f);
    output.m_BlendFactor = blend;
    // This reuses the work set of the current state, whose leaves were already copied into its own
    // output.
    if (memory.m_NextStateIndex < states)
        EvaluateState(parameters, *machine.m_StateConstantArray[memory.m_NextStateIndex], in, memory,
                      output.m_NextState, work, false, clips);
    // Where only one of the states plays, the set fades in or out with the blend. Where both do,
    // the weight stays 1, and where neither does, it stays 0.
    for (uint32_t i = 0; i < weightCount; ++i)
    {
        const bool currentHas = LeafCount(output.m_CurrentState, i) > 0;
        const bool nextHas = LeafCount(output.m_NextState, i) > 0;
        if (nextHas && !currentHas)
            autoWeights[i] = blend;
        else if (currentHas && !nextHas)
            autoWeights[i] = 1.0f - blend;
    }
    if (memory.m_TransitionTime < 1.0f)
        return;

    // Has to come before the ID is reset below, which would make the lookup find the state's first
    // transition instead.
    if (memory.m_TransitionId < kGotoStateTransitionID)
        if (const TransitionConstant* completed = GetTransition(machine, current, memory.m_TransitionId))
            MarkConsumedTriggers(*completed, workspace, in.m_Values);
    memory.m_TransitionTime = 0.0f;
    memory.m_TransitionDuration = 0.0f;
    memory.m_TransitionOffset = 0.0f;
    memory.m_TransitionId = 0;
    memory.m_CurrentStateIndex = memory.m_NextStateIndex < states ? memory.m_NextStateIndex : memory.m_CurrentStateIndex;
    memory.m_InInterruptedTransition = false;
    memory.m_InTransition = false;
    // The destination continues from the time and duration it reached during the blend, so nothing
    // jumps in the next step.
    memory.m_CurrentStatePreviousTime = memory.m_NextStatePreviousTime;
    memory.m_CurrentStateDuration = memory.m_NextStateDuration;
    // The source's leaves remain in m_NextState after the swap, until the next evaluation clears
    // both lists.
    output.m_BlendFactor = 1.0f;
    // The step that completes a transition plays its destination alone: the
    // layers read the current state once the machine has left the transition.
    std::swap(output.m_CurrentState, output.m_NextState);
}
