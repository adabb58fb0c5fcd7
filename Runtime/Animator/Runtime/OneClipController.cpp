/*
 * Builds the constant data of a minimal controller from the inside out: blend tree leaf, tree,
 * state, state machine, then the layer and the controller that refer to them. Allocation results
 * are tested in groups before the records are filled or linked, so a caller gets a fully linked
 * controller or null.
 */
#include "Runtime/Animator/Runtime/OneClipController.h"

#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"

ControllerConstant* BuildOneClipController(const char* clipName, RuntimeAllocator& allocator)
{
    // One hash serves as the leaf's clip ID and as both name IDs given to the state, so clip and
    // state are found by the same value.
    const uint32_t clipID = ComputeCRC32String(clipName);
    BlendTreeNodeConstant* leaf = NewCoreRecord<BlendTreeNodeConstant>(allocator);
    BlendTreeConstant* tree = NewCoreRecord<BlendTreeConstant>(allocator);
    // Evaluated left to right, so the node array is allocated only once the tree itself exists.
    if (leaf == nullptr || tree == nullptr || !tree->m_NodeArray.Allocate(allocator, 1))
        return nullptr;
    leaf->m_BlendType = kBlend1d;
    leaf->m_BlendEventID = kNoIndex;
    leaf->m_BlendEventYID = kNoIndex;
    leaf->m_ClipID = clipID;
    // The leaf identifies its clip by ID alone; no index is known at this point.
    leaf->m_ClipIndex = kNoIndex;
    leaf->m_Duration = 1;
    leaf->m_CycleOffset = 0;
    leaf->m_Mirror = false;
    tree->m_NodeArray[0].Set(leaf);

    BlendTreeConstant* trees[] = {tree};
    StateConstant* state = CreateStateConstant(nullptr, 0, 1.0f, true, false, 0.0f, trees, 1, clipID, clipID, 0, true,
                                               allocator);
    StateConstant* states[] = {state};
    // A failed state gives a null machine, so the later check on the machine covers both.
    StateMachineConstant* machine = state ? CreateStateMachineConstant(states, 1, 0, nullptr, 0, 1, allocator) : nullptr;
    LayerConstant* layer = NewCoreRecord<LayerConstant>(allocator);
    ControllerConstant* controller = NewCoreRecord<ControllerConstant>(allocator);
    ValueArrayConstant* values = CreateValueArrayConstantFromTypes(nullptr, 0, allocator);
    // The value list is empty. Testing the defaults also covers a failed list, because they are
    // made from it.
    ValueArray* defaults = values ? CreateValueArray(*values, allocator) : nullptr;
    if (machine == nullptr || layer == nullptr || controller == nullptr || defaults == nullptr ||
        !controller->m_LayerArray.Allocate(allocator, 1) || !controller->m_StateMachineArray.Allocate(allocator, 1))
        return nullptr;
    layer->m_StateMachineIndex = 0;
    layer->m_StateMachineMotionSetIndex = 0;
    layer->m_DefaultWeight = 1;
    // The whole body: an empty mask would blend none of a humanoid clip's muscles.
    layer->m_BodyMask.word0 = 0xFFFFFFFFu;
    // The second word holds the bits beyond the first 32. If kBitCount were 40, the shift would
    // give (1 << 8) - 1 = 0xFF, leaving the unused high bits clear.
    layer->m_BodyMask.word1 = (1u << (HumanPoseMask::kBitCount - 32)) - 1;
    controller->m_LayerArray[0].Set(layer);
    controller->m_StateMachineArray[0].Set(machine);
    controller->m_Values.Set(values);
    controller->m_DefaultValues.Set(defaults);
    return controller;
}
