/*
 * Finds the blend tree a state plays for a motion set, and checks a whole controller constant
 * before it is used. ConstantChecker descends from the state machines through states, transitions
 * and blend trees to single nodes, then checks the layers and finally the parameter values. Each
 * step returns false on the first failure after writing the message, and its callers pass that
 * false straight up. The order matters, because later steps dereference records and use counts
 * that earlier ones have checked.
 */
#include "Runtime/Animator/Controller/ControllerConstant.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"

#include <algorithm>

// Maps a motion set to a tree through the index array. With indices 0 and -1, set 0 gives tree 0,
// set 1 gives null because it has no tree, and set 2 gives null because it lies past the array.
const BlendTreeConstant* StateConstant::GetBlendTree(uint32_t motionSet) const
{
    if (motionSet >= m_BlendTreeConstantIndexArray.count)
        return nullptr;
    const int32_t index = m_BlendTreeConstantIndexArray[motionSet];
    if (index < 0 || static_cast<uint32_t>(index) >= m_BlendTreeConstantArray.count)
        return nullptr;
    return m_BlendTreeConstantArray[index].Get();
}

void RegisterControllerFieldRenames()
{
    // Ties m_HumanLayerCount and, below, m_HumanLayerArray to the names without "Human";
    // m_LayerArray is the one the checks here read.
    RegisterFieldRename("ControllerConstant", "m_HumanLayerCount", "m_LayerCount");
    RegisterFieldRename("ControllerConstant", "m_HumanLayerArray", "m_LayerArray");
}

namespace
{
// Walks the constant once, stopping at the first bad field; path is the field's place from the constant.
class ConstantChecker
{
public:
    explicit ConstantChecker(EngineString& error) : m_Error(error) {}

    // Machines come before layers because the layer loop dereferences a machine by index without a
    // null test. With no layers the limit is still one motion set per machine; with three layers
    // it is three.
    bool Controller(const ControllerConstant& constant)
    {
        const uint32_t machines = constant.m_StateMachineArray.count;
        // A motion set is a layer playing the machine: a damaged count would size every machine record by it.
        const uint32_t motionSets = std::max(constant.m_LayerArray.count, 1u);
        for (uint32_t i = 0; i < machines; ++i)
        {
            const StateMachineConstant* machine = constant.m_StateMachineArray[i].Get();
            const EngineString path = Format("m_StateMachineArray[%u]", i);
            if (!Present(machine, path))
                return false;
            if (machine->m_MotionSetCount > motionSets)
            {
                m_Error = Format("%s.m_MotionSetCount %u is more than the layers (%u)", path.c_str(),
                                 machine->m_MotionSetCount, motionSets);
                return false;
            }
            if (!Machine(*machine, path))
                return false;
        }
        for (uint32_t i = 0; i < constant.m_LayerArray.count; ++i)
        {
            const LayerConstant* layer = constant.m_LayerArray[i].Get();
            const EngineString path = Format("m_LayerArray[%u]", i);
            if (!Present(layer, path))
                return false;
            // A layer without a state machine is valid, and its motion set index then has nothing
            // to be checked against.
            if (layer->m_StateMachineIndex == kNoIndex)
                continue;
            if (!Inside(layer->m_StateMachineIndex, machines, path + ".m_StateMachineIndex", "m_StateMachineArray"))
                return false;
            // Relies on the machine loop having found every entry present and on the index test
            // just above.
            const StateMachineConstant& machine = *constant.m_StateMachineArray[layer->m_StateMachineIndex];
            if (!Inside(layer->m_StateMachineMotionSetIndex, machine.m_MotionSetCount,
                        path + ".m_StateMachineMotionSetIndex", "the motion sets of its state machine"))
                return false;
        }
        // A constant without parameters passes. The defaults may be null as well, which Values
        // allows for.
        return constant.m_Values.IsNull() || Values(*constant.m_Values, constant.m_DefaultValues.Get());
    }

private:
    template <class T>
    bool Present(const T* record, const EngineString& path)
    {
        if (record != nullptr)
            return true;
        m_Error = path + " is null";
        return false;
    }

    // Valid indices run from 0 to count - 1, so a count of 0 rejects every index. The index is
    // unsigned: a stored -1 arrives as 4294967295 and fails like any other large value.
    bool Inside(uint32_t index, uint32_t count, const EngineString& path, const char* array)
    {
        if (index < count)
            return true;
        m_Error = Format("%s %u is outside %s (%u)", path.c_str(), index, array, count);
        return false;
    }

    bool Machine(const StateMachineConstant& machine, const EngineString& path)
    {
        const uint32_t states = machine.m_StateConstantArray.count;
        // A machine without states has no default state to check. It cannot hold transitions
        // either, since no destination lies inside zero states.
        if (states != 0 && !Inside(machine.m_DefaultState, states, path + ".m_DefaultState", "m_StateConstantArray"))
            return false;
        for (uint32_t i = 0; i < machine.m_AnyStateTransitionConstantArray.count; ++i)
            if (!Transition(machine.m_AnyStateTransitionConstantArray[i].Get(), states,
                            Format("%s.m_AnyStateTransitionConstantArray[%u]", path.c_str(), i)))
                return false;
        for (uint32_t i = 0; i < states; ++i)
        {
            const StateConstant* state = machine.m_StateConstantArray[i].Get();
            const EngineString statePath = Format("%s.m_StateConstantArray[%u]", path.c_str(), i);
            // The order of the operands matters: State receives a dereferenced pointer, so Present
            // has to fail first for a null one.
            if (!Present(state, statePath) || !State(*state, machine, statePath))
                return false;
        }
        return true;
    }

    // Shared by any-state and ordinary transitions; both must lead to a state of the same machine,
    // with no exemption for kNoIndex as layers have. Conditions are only required to be present;
    // their contents are not examined.
    bool Transition(const TransitionConstant* transition, uint32_t states, const EngineString& path)
    {
        if (!Present(transition, path))
            return false;
        for (uint32_t i = 0; i < transition->m_ConditionConstantArray.count; ++i)
            if (!Present(transition->m_ConditionConstantArray[i].Get(),
                         Format("%s.m_ConditionConstantArray[%u]", path.c_str(), i)))
                return false;
        return Inside(transition->m_DestinationState, states, path + ".m_DestinationState", "m_StateConstantArray");
    }

    bool State(const StateConstant& state, const StateMachineConstant& machine, const EngineString& path)
    {
        const uint32_t states = machine.m_StateConstantArray.count;
        for (uint32_t i = 0; i < state.m_TransitionConstantArray.count; ++i)
            if (!Transition(state.m_TransitionConstantArray[i].Get(), states,
                            Format("%s.m_TransitionConstantArray[%u]", path.c_str(), i)))
                return false;
        const uint32_t sets = state.m_BlendTreeConstantIndexArray.count;
        // The two arrays run in parallel, one entry per motion set. The loop below indexes both
        // with the same j, so unequal lengths must be refused before it.
        if (state.m_LeafInfoArray.count != sets)
        {
            m_Error = Format("%s.m_LeafInfoArray holds %u motion sets, m_BlendTreeConstantIndexArray %u", path.c_str(),
                             state.m_LeafInfoArray.count, sets);
            return false;
        }
        // A state may cover fewer motion sets than its machine but not more: for a machine with
        // two, a state with one passes and a state with three fails.
        if (sets > machine.m_MotionSetCount)
        {
            m_Error = Format("%s.m_BlendTreeConstantIndexArray holds %u motion sets, its state machine %u",
                             path.c_str(), sets, machine.m_MotionSetCount);
            return false;
        }
        const uint32_t trees = state.m_BlendTreeConstantArray.count;
        // All trees are checked before the motion sets, because counting leaves below dereferences
        // trees and nodes without testing them.
        for (uint32_t i = 0; i < trees; ++i)
        {
            const BlendTreeConstant* tree = state.m_BlendTreeConstantArray[i].Get();
            const EngineString treePath = Format("%s.m_BlendTreeConstantArray[%u]", path.c_str(), i);
            if (!Present(tree, treePath) || !Tree(*tree, treePath))
                return false;
        }
        for (uint32_t j = 0; j < sets; ++j)
        {
            const int32_t index = state.m_BlendTreeConstantIndexArray[j];
            const uint32_t leaves = state.m_LeafInfoArray[j].m_IDArray.count;
            const EngineString setPath = Format("%s.m_BlendTreeConstantIndexArray[%u]", path.c_str(), j);
            // Only -1 stands for a motion set without a tree; its clip list is then not compared
            // with anything. Other negative values are reported as errors.
            if (index == -1)
                continue;
            if (index < 0 || static_cast<uint32_t>(index) >= trees)
            {
                m_Error = Format("%s %d is outside m_BlendTreeConstantArray (%u)", setPath.c_str(), index, trees);
                return false;
            }
            // The clip IDs must match the leaves one for one: a tree of a root and two leaves
            // needs exactly two entries in m_IDArray. A tree without nodes needs none.
            uint32_t treeLeaves = 0;
            for (const OffsetPtr<BlendTreeNodeConstant>& node : state.m_BlendTreeConstantArray[index]->m_NodeArray)
                treeLeaves += node->IsLeaf() ? 1 : 0;
            if (leaves != treeLeaves)
            {
                m_Error = Format("%s.m_LeafInfoArray[%u].m_IDArray holds %u clips, its blend tree %u leaves",
                                 path.c_str(), j, leaves, treeLeaves);
                return false;
            }
        }
        return true;
    }

    bool Tree(const BlendTreeConstant& tree, const EngineString& path)
    {
        const uint32_t nodes = tree.m_NodeArray.count;
        for (uint32_t i = 0; i < nodes; ++i)
        {
            const BlendTreeNodeConstant* node = tree.m_NodeArray[i].Get();
            const EngineString nodePath = Format("%s.m_NodeArray[%u]", path.c_str(), i);
            if (!Present(node, nodePath) || !TreeNode(*node, i, nodes, nodePath))
                return false;
        }
        return true;
    }

    bool TreeNode(const BlendTreeNodeConstant& node, uint32_t index, uint32_t nodes, const EngineString& path)
    {
        const uint32_t children = node.m_ChildIndices.count;
        for (uint32_t l = 0; l < children; ++l)
        {
            // Children follow their parent: weights flow down in one pass and every walk ends.
            const uint32_t child = node.m_ChildIndices[l];
            // Of four nodes, node 1 may name 2 or 3 as children; 0 and 1 would lead back and 4
            // does not exist. It follows that the last node cannot have children.
            if (child <= index || child >= nodes)
            {
                m_Error = Format("%s.m_ChildIndices[%u] %u is outside the nodes after it (%u..%u)", path.c_str(), l,
                                 child, index + 1, nodes - 1);
                return false;
            }
        }
        // Blend data matters only to a node that mixes children, so a leaf passes without it. Its
        // child indices, if it has some, have been checked above all the same.
        if (children == 0 || node.IsLeaf())
            return true;
        if (node.m_BlendType == kBlend1d)
        {
            // Missing data counts as zero thresholds. Since the node has at least one child here,
            // AtLeast then fails and the message names the absent array.
            const uint32_t thresholds = node.m_Blend1dData.IsNull() ? 0 : node.m_Blend1dData->m_ChildThresholdArray.count;
            return AtLeast(thresholds, children, path + ".m_Blend1dData.m_ChildThresholdArray");
        }
        // Depends on the order of the blend types: a type numbered above this one skips the
        // two-dimensional checks below, so one that reads such data needs its own test.
        if (node.m_BlendType > kBlendFreeformCartesian2d)
            return true;  // mixes nothing
        const Blend2dDataConstant* data = node.m_Blend2dData.Get();
        const EngineString dataPath = path + ".m_Blend2dData";
        if (!Present(data, dataPath))
            return false;
        // Every two-dimensional type needs one position and one magnitude per child; the simple
        // directional type needs nothing beyond these.
        if (!AtLeast(data->m_ChildPositionArray.count, children, dataPath + ".m_ChildPositionArray") ||
            !AtLeast(data->m_ChildMagnitudeArray.count, children, dataPath + ".m_ChildMagnitudeArray"))
            return false;
        if (node.m_BlendType == kBlendSimpleDirectional2d)
            return true;
        // Every ordered pair of children has an entry, so three children need nine. Multiplied in
        // 64 bits because 65536 children would wrap to 0 in 32 and let empty arrays pass.
        const uint64_t pairs = uint64_t(children) * children;
        if (!AtLeast(data->m_ChildPairVectorArray.count, pairs, dataPath + ".m_ChildPairVectorArray") ||
            !AtLeast(data->m_ChildPairAvgMagInvArray.count, pairs, dataPath + ".m_ChildPairAvgMagInvArray") ||
            !AtLeast(data->m_ChildNeighborListArray.count, children, dataPath + ".m_ChildNeighborListArray"))
            return false;
        for (uint32_t i = 0; i < children; ++i)
        {
            const MotionNeighborList& neighbours = data->m_ChildNeighborListArray[i];
            // Neighbours are positions among this node's children, not node indices: with three
            // children, 0 to 2 are valid. Lists beyond the child count are allowed by AtLeast and
            // not looked at.
            for (uint32_t k = 0; k < neighbours.m_NeighborArray.count; ++k)
                if (!Inside(neighbours.m_NeighborArray[k], children,
                            Format("%s.m_ChildNeighborListArray[%u].m_NeighborArray[%u]", dataPath.c_str(), i, k),
                            "the node's children"))
                    return false;
        }
        return true;
    }

    // Extra entries are accepted, only a shortage fails. The needed count is 64 bits wide for the
    // pair counts, and its cast gives the format exactly the type it expects.
    bool AtLeast(uint32_t count, uint64_t needed, const EngineString& path)
    {
        if (count >= needed)
            return true;
        m_Error = Format("%s holds %u entries, its node needs %llu", path.c_str(), count,
                         static_cast<unsigned long long>(needed));
        return false;
    }

    // Every parameter's slot lies inside its storage, in the defaults too.
    bool Values(const ValueArrayConstant& values, const ValueArray* defaults)
    {
        // The slots per type are counted once from the constant and then serve as the limit for
        // each parameter's index.
        const ValueArrayCounts counts = CountValueStorage(values);
        for (uint32_t i = 0; i < values.m_ValueArray.count; ++i)
        {
            const ValueConstant& value = values.m_ValueArray[i];
            // Types without storage have no slot, so their index is not examined.
            if (!HasValueStorage(value.m_Type))
                continue;
            const uint32_t slots = ValueStorageCount(counts, value.m_Type);
            // Without defaults the second limit equals the first and adds nothing. With them both
            // must hold: index 2 passes three slots of its type but fails defaults that store two,
            // and the message then names m_DefaultValues.
            const uint32_t stored = defaults ? ValueStorageCount(*defaults, value.m_Type) : slots;
            const EngineString path = Format("m_Values.m_ValueArray[%u].m_Index", i);
            if (!Inside(value.m_Index, slots, path, "the values of its type") ||
                !Inside(value.m_Index, stored, path, "m_DefaultValues"))
                return false;
        }
        return true;
    }

    // Refers to the caller's string, which must outlive the checker. Written only on the way to
    // returning false.
    EngineString& m_Error;
};
} // namespace

bool ValidateControllerConstant(const ControllerConstant& constant, EngineString& error)
{
    // Drops text left from an earlier use, so after a successful check the string is empty.
    error.clear();
    return ConstantChecker(error).Controller(constant);
}
