// Seeds: an empty controller, and one of two layers over a machine of three
// states (a clip, a 1D tree, a 2D freeform tree) with transitions of every
// condition mode, an any-state transition and parameters of every type;
// written by the engine's own writer in both byte orders behind the selector
// byte, followed by parameter bytes.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// Builds animator controller records in memory, serializes them and saves the bytes to a folder as
// starting inputs for a fuzzer. Sample assembles its record from the bottom up with the small
// builders, Seed turns a record into bytes behind a selector, and main names the results and
// writes them. The records Sample makes come from this one arena. It is a global, so the raw
// pointers passed between the builders stay usable until the program ends, and nothing is deleted
// one by one.
ChainedLinearAllocator memory(4096);

// When the values are a braced list, T is deduced from the array alone, so {1u, 2u} becomes a
// vector of the array's element type. An empty vector allocates zero elements and copies nothing.
template <class T>
void Fill(RelocatableArray<T>& array, const std::vector<T>& values)
{
    array.Allocate(memory, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        array[i] = values[i];
}

// Points at records that already exist and does not copy them. Each pointer is set inside its
// final slot, after the array has been allocated.
template <class T>
void Link(RelocatableArray<OffsetPtr<T>>& array, const std::vector<T*>& records)
{
    array.Allocate(memory, records.size());
    for (size_t i = 0; i < records.size(); ++i)
        array[i].Set(records[i]);
}

// Makes a transition with exactly one condition. The threshold is stored both as event threshold
// and as exit time, so an exit-time condition passes its time in the same argument, as 0.9 with
// parameter 0 does below. The destination is a position in the state array of Sample.
TransitionConstant* Transition(uint32_t destination, uint32_t mode, uint32_t parameter, float threshold, bool atomic)
{
    ConditionConstant* condition = NewCoreRecord<ConditionConstant>(memory);
    condition->m_ConditionMode = mode;
    condition->m_EventID = parameter;
    condition->m_EventThreshold = threshold;
    condition->m_ExitTime = threshold;
    TransitionConstant* transition = NewCoreRecord<TransitionConstant>(memory);
    Link(transition->m_ConditionConstantArray, {condition});
    transition->m_DestinationState = destination;
    transition->m_TransitionDuration = 0.25f;
    transition->m_Atomic = atomic;
    return transition;
}

// Odd clip numbers get a duration of -1 and even ones 1, so the tree with clips 101 and 102 holds
// one of each sign.
BlendTreeNodeConstant* Leaf(uint32_t clip)
{
    BlendTreeNodeConstant* node = NewCoreRecord<BlendTreeNodeConstant>(memory);
    node->m_ClipID = clip;
    node->m_Duration = clip % 2 ? -1.0f : 1.0f;
    return node;
}

// Node order matters: child indices are positions in this list, so a root whose children are 1 and
// 2 has to stand first, followed by its two leaves.
BlendTreeConstant* Tree(const std::vector<BlendTreeNodeConstant*>& nodes)
{
    BlendTreeConstant* tree = NewCoreRecord<BlendTreeConstant>(memory);
    Link(tree->m_NodeArray, nodes);
    return tree;
}

ControllerConstant* Sample()
{
    const uint32_t types[] = {kFloatType, kFloatType, kIntType, kBoolType, kTriggerType};
    ValueArrayConstant* parameters = CreateValueArrayConstantFromTypes(types, 5, memory);
    // Identifiers follow the order of types: 10 and 11 are floats, 12 an int, 13 a bool and 14 a
    // trigger. The blend events and conditions below use these numbers, so reordering types
    // changes what they refer to.
    for (uint32_t i = 0; i < 5; ++i)
        parameters->m_ValueArray[i].m_ID = 10 + i;

    BlendTreeNodeConstant* root1d = NewCoreRecord<BlendTreeNodeConstant>(memory);
    Fill(root1d->m_ChildIndices, {1u, 2u});
    root1d->m_BlendEventID = 10;
    root1d->m_Blend1dData.Set(NewCoreRecord<Blend1dDataConstant>(memory));
    Fill(root1d->m_Blend1dData->m_ChildThresholdArray, {0.0f, 1.0f});

    BlendTreeNodeConstant* root2d = NewCoreRecord<BlendTreeNodeConstant>(memory);
    root2d->m_BlendType = kBlendFreeformCartesian2d;
    root2d->m_BlendEventID = 10;
    root2d->m_BlendEventYID = 11;
    Fill(root2d->m_ChildIndices, {1u, 2u, 3u});
    Blend2dDataConstant* plane = NewCoreRecord<Blend2dDataConstant>(memory);
    root2d->m_Blend2dData.Set(plane);
    const std::vector<Vector2f> positions = {{0, 0}, {1, 0}, {0, 1}};
    Fill(plane->m_ChildPositionArray, positions);
    Fill(plane->m_ChildMagnitudeArray, {0.0f, 1.0f, 1.0f});
    // Both tables are 3 by 3, with the pair from child i to child j at i + j * 3. For i = 1 and j
    // = 2 the vector is (-1, 1), stored at 7 with the inverse 1 / (1 + 1) = 0.5. The diagonal is
    // skipped because its squared length is zero and would be the divisor.
    std::vector<Vector2f> pairs(9);
    std::vector<float> inverse(9, 0.0f);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j)
            if (i != j)
            {
                const Vector2f d(positions[j].x - positions[i].x, positions[j].y - positions[i].y);
                pairs[i + j * 3] = d;
                inverse[i + j * 3] = 1.0f / (d.x * d.x + d.y * d.y);
            }
    Fill(plane->m_ChildPairVectorArray, pairs);
    Fill(plane->m_ChildPairAvgMagInvArray, inverse);
    // Neighbours are numbered among the children from 0, unlike m_ChildIndices, which counts tree
    // nodes and so starts at 1, after the root.
    plane->m_ChildNeighborListArray.Allocate(memory, 3);
    Fill(plane->m_ChildNeighborListArray[0].m_NeighborArray, {1u, 2u});
    Fill(plane->m_ChildNeighborListArray[1].m_NeighborArray, {0u, 2u});
    Fill(plane->m_ChildNeighborListArray[2].m_NeighborArray, {0u, 1u});

    BlendTreeConstant* trees[] = {Tree({Leaf(100)}), Tree({root1d, Leaf(101), Leaf(102)}),
                                  Tree({root2d, Leaf(103), Leaf(104), Leaf(105)})};
    TransitionConstant* fromIdle[] = {Transition(1, kConditionGreater, 10, 0.5f, false),
                                      Transition(2, kConditionIf, 13, 0, true)};
    TransitionConstant* fromWalk[] = {Transition(0, kConditionExitTime, 0, 0.9f, true),
                                      Transition(2, kConditionEquals, 12, 3, false)};
    // The first condition is the reverse of the one that leads here from state 1: parameter 12
    // equal to 3 enters state 2, and any other value leaves it for state 0.
    TransitionConstant* fromBlend[] = {Transition(0, kConditionNotEqual, 12, 3, true),
                                       Transition(1, kConditionLess, 11, -0.5f, true)};
    StateConstant* states[] = {
        CreateStateConstant(fromIdle, 2, 1, true, false, 0, &trees[0], 1, 1000, 1000, 0, true, memory),
        CreateStateConstant(fromWalk, 2, -1, true, true, 0.25f, &trees[1], 1, 1001, 1001, 0, true, memory),
        CreateStateConstant(fromBlend, 2, 2, false, false, 0, &trees[2], 1, 1002, 1002, 7, false, memory)};
    // Each offset is the number of leaves in the trees before it: one leaf in the first tree gives
    // 1, and two more in the second give 3.
    states[1]->m_LeafInfoArray[0].m_IndexOffset = 1;
    states[2]->m_LeafInfoArray[0].m_IndexOffset = 3;
    TransitionConstant* anyState[] = {Transition(0, kConditionIf, 14, 0, false)};
    StateMachineConstant* machine = CreateStateMachineConstant(states, 3, 0, anyState, 1, 1, memory);

    ControllerConstant* controller = NewCoreRecord<ControllerConstant>(memory);
    Link(controller->m_StateMachineArray, {machine});
    LayerConstant* base = NewCoreRecord<LayerConstant>(memory);
    base->m_DefaultWeight = 1;
    LayerConstant* additive = NewCoreRecord<LayerConstant>(memory);
    additive->m_LayerBlendingMode = 1;
    additive->m_BodyMask.word0 = 0xFFFFFFFFu;
    additive->m_SkeletonMask.Set(NewCoreRecord<SkeletonMask>(memory));
    Fill(additive->m_SkeletonMask->m_Data, {SkeletonMaskElement{5, 1}});
    Link(controller->m_LayerArray, {base, additive});
    controller->m_Values.Set(parameters);
    // The values are laid out from the parameter list, so its types have to be settled by now.
    controller->m_DefaultValues.Set(CreateValueArray(*parameters, memory));
    controller->m_DefaultValues->m_FloatValues[0] = 0.75f;
    return controller;
}

// The template argument sets the byte order and the selector has to agree with it: 0 and 2 go with
// native bytes, 1 with swapped ones.
template <bool kSwap>
std::vector<uint8_t> Seed(ControllerConstant& constant, uint8_t selector)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter cache(bytes);
    StreamedBinaryWrite<kSwap> write;
    write.SetUserData(&memory);
    write.GetCache().Open(&cache);
    write.Transfer(constant, "Base");
    write.GetCache().FinishWriting();
    std::vector<uint8_t> seed{selector};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    // Parameter bytes: the float rising, the flags and triggers set, requests now and then.
    for (uint8_t i = 0; i < 64; ++i)
        seed.push_back(static_cast<uint8_t>(i * 37 + 11));
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    StartFuzzEngine();
    const std::string folder = argv[1];
    ControllerConstant empty;
    ControllerConstant* sample = Sample();
    struct Named
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Named seeds[] = {
        {"empty-native", Seed<false>(empty, 0)},
        {"controller-native", Seed<false>(*sample, 0)},
        {"controller-swapped", Seed<true>(*sample, 1)},
        {"controller-typetree", Seed<false>(*sample, 2)},
    };
    // The first seed that cannot be written ends the run with 1, and those after it are not tried.
    for (const Named& seed : seeds)
        if (!WriteSeed(folder, seed.name, seed.bytes.data(), seed.bytes.size()))
            return 1;
    return 0;
}
