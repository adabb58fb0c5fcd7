/*
 * Builds a small but complete controller constant in an allocator that the caller supplies.
 * Helpers copy values into arrays, link records by pointer and make single transitions, leaves and
 * trees; the main function joins these from the leaves up, through trees, states and the machine
 * to the controller. Plain numbers tie the parts together: parameter IDs, node positions within a
 * tree and state positions within the machine, so moving one means changing its users. All records
 * come from the one allocator and are valid only as long as it is.
 */
#pragma once
// The controller both the seeds and the fuzz target start from: built in
// memory with the run-time creation calls, as a stored controller holds it.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"

#include <vector>

namespace sample_controller
{

// The element type is taken from the array alone, so a braced list such as {1u, 2u} can be passed
// directly.
template <class T>
inline void Fill(ChainedLinearAllocator& memory, RelocatableArray<T>& array, const std::vector<T>& values)
{
    array.Allocate(memory, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        array[i] = values[i];
}

// Stores pointers, not copies, so the records must last as long as the array; here both come from
// the same allocator.
template <class T>
inline void Link(ChainedLinearAllocator& memory, RelocatableArray<OffsetPtr<T>>& array,
                 const std::vector<T*>& records)
{
    array.Allocate(memory, records.size());
    for (size_t i = 0; i < records.size(); ++i)
        array[i].Set(records[i]);
}

// Makes a transition with a single condition. The threshold is written to both the event threshold
// and the exit time, so one argument serves either kind of condition: 0.9 is the exit time in the
// first transition of the walk state, whose parameter is 0.
inline TransitionConstant* Transition(ChainedLinearAllocator& memory, uint32_t destination, uint32_t mode,
                                      uint32_t parameter, float threshold, bool atomic)
{
    ConditionConstant* condition = NewCoreRecord<ConditionConstant>(memory);
    condition->m_ConditionMode = mode;
    condition->m_EventID = parameter;
    condition->m_EventThreshold = threshold;
    condition->m_ExitTime = threshold;
    TransitionConstant* transition = NewCoreRecord<TransitionConstant>(memory);
    Link(memory, transition->m_ConditionConstantArray, {condition});
    transition->m_DestinationState = destination;
    transition->m_TransitionDuration = 0.25f;
    transition->m_Atomic = atomic;
    return transition;
}

inline BlendTreeNodeConstant* Leaf(ChainedLinearAllocator& memory, uint32_t clip)
{
    BlendTreeNodeConstant* node = NewCoreRecord<BlendTreeNodeConstant>(memory);
    node->m_ClipID = clip;
    // Odd clip IDs get a negative duration and even ones a positive, so the sample's trees hold
    // both signs.
    node->m_Duration = clip % 2 ? -1.0f : 1.0f;
    return node;
}

// The position in the list is the node's index, which child indices refer to; the root therefore
// comes first.
inline BlendTreeConstant* Tree(ChainedLinearAllocator& memory, const std::vector<BlendTreeNodeConstant*>& nodes)
{
    BlendTreeConstant* tree = NewCoreRecord<BlendTreeConstant>(memory);
    Link(memory, tree->m_NodeArray, nodes);
    return tree;
}

} // namespace sample_controller

// Two layers over a machine of a clip state, a 1D and a 2D tree state, with
// transitions of most condition modes and parameters of every type, in memory.
inline ControllerConstant* BuildSampleController(ChainedLinearAllocator& memory)
{
    using namespace sample_controller;
    const uint32_t types[] = {kFloatType, kFloatType, kIntType, kBoolType, kTriggerType};
    ValueArrayConstant* parameters = CreateValueArrayConstantFromTypes(types, 5, memory);
    // The IDs follow the order of the types: 10 and 11 are floats, 12 the int, 13 the bool and 14
    // the trigger. Blend nodes and transitions below use these numbers.
    for (uint32_t i = 0; i < 5; ++i)
        parameters->m_ValueArray[i].m_ID = 10 + i;

    BlendTreeNodeConstant* root1d = NewCoreRecord<BlendTreeNodeConstant>(memory);
    Fill(memory, root1d->m_ChildIndices, {1u, 2u});
    root1d->m_BlendEventID = 10;
    root1d->m_Blend1dData.Set(NewCoreRecord<Blend1dDataConstant>(memory));
    // Thresholds match the children by position: node 1 sits at 0 and node 2 at 1.
    Fill(memory, root1d->m_Blend1dData->m_ChildThresholdArray, {0.0f, 1.0f});

    BlendTreeNodeConstant* root2d = NewCoreRecord<BlendTreeNodeConstant>(memory);
    root2d->m_BlendType = kBlendFreeformCartesian2d;
    root2d->m_BlendEventID = 10;
    root2d->m_BlendEventYID = 11;
    Fill(memory, root2d->m_ChildIndices, {1u, 2u, 3u});
    Blend2dDataConstant* plane = NewCoreRecord<Blend2dDataConstant>(memory);
    root2d->m_Blend2dData.Set(plane);
    const std::vector<Vector2f> positions = {{0, 0}, {1, 0}, {0, 1}};
    Fill(memory, plane->m_ChildPositionArray, positions);
    Fill(memory, plane->m_ChildMagnitudeArray, {0.0f, 1.0f, 1.0f});
    std::vector<Vector2f> pairs(9);
    std::vector<float> inverse(9, 0.0f);
    // Entry i + j * 3 holds the vector from child i to child j and the inverse of its squared
    // length. For i = 1 and j = 2 that is entry 7 with (-1, 1) and 0.5. The diagonal stays zero,
    // which also avoids a division by zero.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            if (i != j)
            {
                const Vector2f d(positions[j].x - positions[i].x, positions[j].y - positions[i].y);
                pairs[i + j * 3] = d;
                inverse[i + j * 3] = 1.0f / (d.x * d.x + d.y * d.y);
            }
    Fill(memory, plane->m_ChildPairVectorArray, pairs);
    Fill(memory, plane->m_ChildPairAvgMagInvArray, inverse);
    // Each child lists the other two by child position, counted from 0, not by node index.
    plane->m_ChildNeighborListArray.Allocate(memory, 3);
    Fill(memory, plane->m_ChildNeighborListArray[0].m_NeighborArray, {1u, 2u});
    Fill(memory, plane->m_ChildNeighborListArray[1].m_NeighborArray, {0u, 2u});
    Fill(memory, plane->m_ChildNeighborListArray[2].m_NeighborArray, {0u, 1u});

    BlendTreeConstant* trees[] = {
        Tree(memory, {Leaf(memory, 100)}), Tree(memory, {root1d, Leaf(memory, 101), Leaf(memory, 102)}),
        Tree(memory, {root2d, Leaf(memory, 103), Leaf(memory, 104), Leaf(memory, 105)})};
    TransitionConstant* fromIdle[] = {Transition(memory, 1, kConditionGreater, 10, 0.5f, false),
                                      Transition(memory, 2, kConditionIf, 13, 0, true)};
    TransitionConstant* fromWalk[] = {Transition(memory, 0, kConditionExitTime, 0, 0.9f, true),
                                      Transition(memory, 2, kConditionEquals, 12, 3, false)};
    TransitionConstant* fromBlend[] = {Transition(memory, 0, kConditionNotEqual, 12, 3, true),
                                       Transition(memory, 1, kConditionLess, 11, -0.5f, true)};
    StateConstant* states[] = {
        CreateStateConstant(fromIdle, 2, 1, true, false, 0, &trees[0], 1, 1000, 1000, 0, true, memory),
        CreateStateConstant(fromWalk, 2, -1, true, true, 0.25f, &trees[1], 1, 1001, 1001, 0, true, memory),
        CreateStateConstant(fromBlend, 2, 2, false, false, 0, &trees[2], 1, 1002, 1002, 7, false, memory)};
    // The offsets count the leaves of the states before: one in the first state and two in the
    // second, so the third starts at 3. A leaf added to a tree shifts the offsets after it.
    states[1]->m_LeafInfoArray[0].m_IndexOffset = 1;
    states[2]->m_LeafInfoArray[0].m_IndexOffset = 3;
    TransitionConstant* anyState[] = {Transition(memory, 0, kConditionIf, 14, 0, false)};
    StateMachineConstant* machine = CreateStateMachineConstant(states, 3, 0, anyState, 1, 1, memory);

    ControllerConstant* controller = NewCoreRecord<ControllerConstant>(memory);
    Link(memory, controller->m_StateMachineArray, {machine});
    LayerConstant* base = NewCoreRecord<LayerConstant>(memory);
    base->m_DefaultWeight = 1;
    LayerConstant* additive = NewCoreRecord<LayerConstant>(memory);
    additive->m_LayerBlendingMode = 1;
    additive->m_BodyMask.word0 = 0xFFFFFFFFu;
    additive->m_SkeletonMask.Set(NewCoreRecord<SkeletonMask>(memory));
    Fill(memory, additive->m_SkeletonMask->m_Data, {SkeletonMaskElement{5, 1}});
    Link(memory, controller->m_LayerArray, {base, additive});
    controller->m_Values.Set(parameters);
    controller->m_DefaultValues.Set(CreateValueArray(*parameters, memory));
    // 0.75 is above the 0.5 that the first state's first transition asks of parameter 10, so that
    // condition holds with the defaults alone.
    controller->m_DefaultValues->m_FloatValues[0] = 0.75f;
    return controller;
}
