/*
 * Turns short value specs into linked controller records, working from the leaves up. Conditions
 * go into transitions, nodes into trees, trees and transitions into states, states into machines,
 * and machines into a controller. A parent links to records that already exist, so children are
 * built first, and one builder's allocator serves them all. Relations between siblings are plain
 * indices: a node's children are positions in its tree's node list, and a layer names its machine
 * by position. Allocation failures are reported through gtest, so the builder belongs inside a
 * running test.
 */
#pragma once
// Controller constants for the animator suites, built in one linear
// allocator as a stored controller's are: parameters, conditions,
// transitions, clip and 1D blend trees, states and machines. Nothing built
// here is released one by one; the allocator drops it all.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"

#include <gtest/gtest.h>

#include <vector>

// A curve on a property of a component (class 108 by default; 95 the Animator's parameters).
inline GenericBinding PropertyBinding(uint32_t path, uint32_t attribute, uint16_t classID = 108)
{
    GenericBinding binding;
    binding.path = path;
    binding.attribute = attribute;
    binding.classID = classID;
    return binding;
}

struct ConditionSpec
{
    uint32_t mode = kConditionIf;
    uint32_t parameter = 0;
    float threshold = 0;
    float exitTime = 0;
};

struct TransitionSpec
{
    uint32_t destination = 0;
    std::vector<ConditionSpec> conditions;
    float duration = 0;
    float offset = 0;
    bool atomic = true;
    bool toSelf = false;
};

// Unlike the other specs this has no defaults, so give both members, as in {id, type}.
struct ParameterSpec
{
    uint32_t id;
    uint32_t type;
};

class ControllerBuilder
{
public:
    // Owns the storage of what the methods return, so the builder must outlive any use of those
    // pointers.
    ChainedLinearAllocator memory{4096};

    // Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a void function. A
    // failed allocation is recorded and the null is still returned.
    template <class T>
    T* New()
    {
        T* record = NewCoreRecord<T>(memory);
        EXPECT_NE(record, nullptr);
        return record;
    }

    // Copies the values into storage from the builder's allocator, so the vector may be a
    // temporary. An empty vector still calls Allocate with 0 and expects success. A failed ASSERT
    // leaves only this function; the caller carries on.
    template <class T>
    void Fill(RelocatableArray<T>& array, const std::vector<T>& values)
    {
        ASSERT_TRUE(array.Allocate(memory, values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            array[i] = values[i];
    }

    // Like Fill, but entry i is set to point at records[i] instead of copying it, so the records
    // must come from the same builder or live as long as it does.
    template <class T>
    void Link(RelocatableArray<OffsetPtr<T>>& array, const std::vector<T*>& records)
    {
        ASSERT_TRUE(array.Allocate(memory, records.size()));
        for (size_t i = 0; i < records.size(); ++i)
            array[i].Set(records[i]);
    }

    // The parameters, with their slots counted per storage.
    ValueArrayConstant* Parameters(const std::vector<ParameterSpec>& parameters)
    {
        std::vector<uint32_t> types;
        for (const ParameterSpec& p : parameters)
            types.push_back(p.type);
        // Creation takes types alone, so the ids are written afterwards. Entry i of m_ValueArray
        // belongs to parameters[i], which keeps the caller's order.
        ValueArrayConstant* constant =
            CreateValueArrayConstantFromTypes(types.data(), static_cast<uint32_t>(types.size()), memory);
        EXPECT_NE(constant, nullptr);
        for (size_t i = 0; i < parameters.size(); ++i)
            constant->m_ValueArray[i].m_ID = parameters[i].id;
        return constant;
    }

    // Builds the conditions first, in the order of the spec, then links them. A spec without
    // conditions gives an empty condition array. The destination is copied as it stands, without a
    // check against the states of a machine.
    TransitionConstant* Transition(const TransitionSpec& spec)
    {
        TransitionConstant* transition = New<TransitionConstant>();
        std::vector<ConditionConstant*> conditions;
        for (const ConditionSpec& c : spec.conditions)
        {
            ConditionConstant* condition = New<ConditionConstant>();
            condition->m_ConditionMode = c.mode;
            condition->m_EventID = c.parameter;
            condition->m_EventThreshold = c.threshold;
            condition->m_ExitTime = c.exitTime;
            conditions.push_back(condition);
        }
        Link(transition->m_ConditionConstantArray, conditions);
        transition->m_DestinationState = spec.destination;
        transition->m_TransitionDuration = spec.duration;
        transition->m_TransitionOffset = spec.offset;
        transition->m_Atomic = spec.atomic;
        transition->m_CanTransitionToSelf = spec.toSelf;
        return transition;
    }

    BlendTreeNodeConstant* Leaf(uint32_t clipID, float duration = 1, float cycleOffset = 0, bool mirror = false)
    {
        BlendTreeNodeConstant* node = New<BlendTreeNodeConstant>();
        node->m_ClipID = clipID;
        node->m_Duration = duration;
        node->m_CycleOffset = cycleOffset;
        node->m_Mirror = mirror;
        return node;
    }

    // An inner node over the given children (node indices of its tree).
    BlendTreeNodeConstant* Inner(uint32_t type, uint32_t parameterX, uint32_t parameterY,
                                 const std::vector<uint32_t>& children)
    {
        BlendTreeNodeConstant* node = New<BlendTreeNodeConstant>();
        node->m_BlendType = type;
        node->m_BlendEventID = parameterX;
        node->m_BlendEventYID = parameterY;
        Fill(node->m_ChildIndices, children);
        return node;
    }

    // A 1D blend reads one parameter, so the Y parameter is kNoIndex. The threshold record must be
    // set before Fill, which reaches it through m_Blend1dData. Thresholds pair with children by
    // position, and their counts are not compared here.
    BlendTreeNodeConstant* Inner1d(uint32_t parameter, const std::vector<uint32_t>& children,
                                   const std::vector<float>& thresholds)
    {
        BlendTreeNodeConstant* node = Inner(kBlend1d, parameter, kNoIndex, children);
        node->m_Blend1dData.Set(New<Blend1dDataConstant>());
        Fill(node->m_Blend1dData->m_ChildThresholdArray, thresholds);
        return node;
    }

    // A node's position in this list is the index that Inner's children refer to, so reordering
    // nodes means renumbering children.
    BlendTreeConstant* Tree(const std::vector<BlendTreeNodeConstant*>& nodes)
    {
        BlendTreeConstant* tree = New<BlendTreeConstant>();
        Link(tree->m_NodeArray, nodes);
        return tree;
    }

    // The single leaf sits at index 0, with a duration of 1, no cycle offset and no mirroring.
    BlendTreeConstant* ClipTree(uint32_t clipID) { return Tree({Leaf(clipID)}); }

    // A 1D tree of one leaf per threshold.
    BlendTreeConstant* Tree1d(uint32_t parameter, const std::vector<float>& thresholds,
                              const std::vector<uint32_t>& clipIDs)
    {
        std::vector<uint32_t> children;
        // Slot 0 is held for the root, which is made last because it needs the finished child
        // list. Clips {7, 8} give children {1, 2} and nodes {root, leaf 7, leaf 8}. Leaves are
        // counted from clipIDs, so thresholds should have the same length.
        std::vector<BlendTreeNodeConstant*> nodes(1);
        for (size_t i = 0; i < clipIDs.size(); ++i)
        {
            children.push_back(static_cast<uint32_t>(i + 1));
            nodes.push_back(Leaf(clipIDs[i]));
        }
        nodes[0] = Inner1d(parameter, children, thresholds);
        return Tree(nodes);
    }

    // A state of one motion set playing tree, its leaves from slot firstSlot on.
    StateConstant* State(BlendTreeConstant* tree, const std::vector<TransitionSpec>& transitions = {},
                         uint32_t firstSlot = 0, uint32_t nameID = 0, float speed = 1, bool loop = true)
    {
        std::vector<TransitionConstant*> made;
        for (const TransitionSpec& spec : transitions)
            made.push_back(Transition(spec));
        // The address of the tree parameter serves as an array of one motion set, matching the
        // count of 1. nameID fills two id arguments. Without transitions made.data() may be null,
        // which goes with a count of 0.
        StateConstant* state =
            CreateStateConstant(made.data(), static_cast<uint32_t>(made.size()), speed, true, false, 0, &tree, 1,
                                nameID, nameID, 0, loop, memory);
        EXPECT_NE(state, nullptr);
        // Written after creation because firstSlot is not among the arguments above. Index 0 is
        // the state's only motion set.
        state->m_LeafInfoArray[0].m_IndexOffset = firstSlot;
        return state;
    }

    // defaultState is a position in states. motionSetCount is passed on separately and not derived
    // from the states, which State builds with one set each.
    StateMachineConstant* Machine(const std::vector<StateConstant*>& states,
                                  const std::vector<TransitionSpec>& anyState = {}, uint32_t defaultState = 0,
                                  uint32_t motionSetCount = 1)
    {
        std::vector<TransitionConstant*> made;
        for (const TransitionSpec& spec : anyState)
            made.push_back(Transition(spec));
        StateMachineConstant* machine =
            CreateStateMachineConstant(states.data(), static_cast<uint32_t>(states.size()), defaultState, made.data(),
                                       static_cast<uint32_t>(made.size()), motionSetCount, memory);
        EXPECT_NE(machine, nullptr);
        return machine;
    }

    // A controller of the machines, one layer on each, with the parameters' defaults.
    ControllerConstant* Controller(const std::vector<StateMachineConstant*>& machines, ValueArrayConstant* parameters)
    {
        ControllerConstant* controller = New<ControllerConstant>();
        Link(controller->m_StateMachineArray, machines);
        std::vector<LayerConstant*> layers;
        for (size_t i = 0; i < machines.size(); ++i)
        {
            LayerConstant* layer = New<LayerConstant>();
            // Layer i runs machine i at full weight, so two machines give layers 0 and 1.
            layer->m_StateMachineIndex = static_cast<uint32_t>(i);
            layer->m_DefaultWeight = 1;
            layers.push_back(layer);
        }
        Link(controller->m_LayerArray, layers);
        // Null parameters leave both m_Values and m_DefaultValues unset. Otherwise the default
        // values are created from the same constant, so the two share one layout.
        if (parameters != nullptr)
        {
            controller->m_Values.Set(parameters);
            controller->m_DefaultValues.Set(CreateValueArray(*parameters, memory));
        }
        return controller;
    }
};
