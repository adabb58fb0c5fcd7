/*
 * Allocates and frees the two record trees a controller step works in, sizing their arrays from
 * the counts in the controller and the animation set. Both create functions store a count before
 * the arrays it governs and carry one complete flag through the allocations, so a failure skips
 * the stages after it. A failed build goes to the matching destroy function, which therefore has
 * to handle half-built trees as well as finished ones. The destroy functions loop by the counts
 * kept in the record, so these must not change after creation. The records do not keep their
 * allocator; the caller passes the same one again to destroy.
 */
#include "Runtime/Animator/Runtime/ControllerMemory.h"

#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"

#include <algorithm>

namespace
{
// Serves plain float and byte arrays as well as arrays of pointers.
template <class T>
T* NewPointers(RuntimeAllocator& allocator, uint32_t count)
{
    // Null means either nothing to allocate or out of memory, so callers test the count beside the
    // pointer.
    return count == 0 ? nullptr : AllocateRelocatableElements<T>(allocator, count, alignof(T));
}

// An empty description stands in for none, so every value array and mask has its record.
ValueArray* ValuesOf(const ValueArrayConstant* constant, RuntimeAllocator& allocator)
{
    static const ValueArrayConstant kNone;
    return CreateValueArray(constant ? *constant : kNone, allocator);
}

// The initialisation writes through the pointer, so it runs only once the allocation has
// succeeded; a failure comes back as null for the caller's complete flag.
HumanPose* NewHumanPose(RuntimeAllocator& allocator)
{
    HumanPose* pose = NewCoreRecord<HumanPose>(allocator);
    if (pose != nullptr)
        HumanPoseInit(*pose);
    return pose;
}

// The mask counterpart of ValuesOf: built from the same description, a mask and a value array have
// matching entries.
ValueArrayMask* MaskOf(const ValueArrayConstant* constant, RuntimeAllocator& allocator)
{
    static const ValueArrayConstant kNone;
    return CreateValueArrayMask(constant ? *constant : kNone, allocator);
}
} // namespace

// Builds from the outside in: the record, its arrays, then what the arrays point to, and the
// parameters last. The blending states are shaped by dynamicValues, the parameters by the
// controller's own m_Values description, so the two kinds of value array are not interchangeable.
ControllerMemory* CreateControllerMemory(const ControllerConstant& constant, const ValueArrayConstant* dynamicValues,
                                         RuntimeAllocator& allocator, const AvatarConstant* avatar)
{
    const bool humanoid = avatar != nullptr && IsHumanConstant(*avatar);
    ControllerMemory* memory = NewCoreRecord<ControllerMemory>(allocator);
    if (memory == nullptr)
        return nullptr;
    // Both counts are set before the arrays exist because DestroyControllerMemory loops by them if
    // a later allocation fails.
    memory->m_StateMachineCount = constant.m_StateMachineArray.count;
    memory->m_LayerCount = constant.m_LayerArray.count;
    memory->m_StateMachineMemory = NewPointers<StateMachineMemory*>(allocator, memory->m_StateMachineCount);
    memory->m_InteruptedTransitionsBlendingStateArray = NewCoreArray<BlendingState>(allocator, memory->m_LayerCount);
    memory->m_LayerWeights = NewPointers<float>(allocator, memory->m_LayerCount);
    // A controller with no machines or no layers legitimately has null arrays here; only a null
    // array with a non-zero count is a failure.
    bool complete = (memory->m_StateMachineCount == 0 || memory->m_StateMachineMemory) &&
                    (memory->m_LayerCount == 0 || (memory->m_InteruptedTransitionsBlendingStateArray &&
                                                   memory->m_LayerWeights));
    // Stops at the first machine that cannot be made, with null stored in its entry. The teardown
    // still walks the full count, so it also reads the entries after that one.
    for (uint32_t i = 0; complete && i < memory->m_StateMachineCount; ++i)
        complete = (memory->m_StateMachineMemory[i] =
                        CreateStateMachineMemory(*constant.m_StateMachineArray[i], allocator)) != nullptr;
    for (uint32_t i = 0; complete && i < memory->m_LayerCount; ++i)
    {
        memory->m_LayerWeights[i] = constant.m_LayerArray[i]->m_DefaultWeight;
        BlendingState& state = memory->m_InteruptedTransitionsBlendingStateArray[i];
        state.m_DynamicValues = ValuesOf(dynamicValues, allocator);
        state.m_DynamicValuesMask = MaskOf(dynamicValues, allocator);
        state.m_MotionBlend = NewCoreRecord<MotionOutput>(allocator);
        if (humanoid)
            state.m_HumanPoseBlend = NewHumanPose(allocator);
        // Tested once per layer, after its parts were requested. A missing human pose counts as a
        // failure only for a human; otherwise the pointer stays null on purpose.
        complete = state.m_DynamicValues && state.m_DynamicValuesMask && state.m_MotionBlend &&
                   (!humanoid || state.m_HumanPoseBlend);
    }
    if (complete)
    {
        memory->m_Values = ValuesOf(constant.m_Values.Get(), allocator);
        complete = memory->m_Values != nullptr;
        // Parameters start from the controller's defaults when it has them; without defaults they
        // keep what CreateValueArray gave them.
        if (complete && !constant.m_DefaultValues.IsNull())
            CopyValueArray(*constant.m_DefaultValues, *memory->m_Values);
    }
    if (!complete)
    {
        DestroyControllerMemory(memory, allocator);
        return nullptr;
    }
    return memory;
}

// Frees children before the arrays that point to them, and the record last, since the counts and
// pointers are read from it until then.
void DestroyControllerMemory(ControllerMemory* memory, RuntimeAllocator& allocator)
{
    if (memory == nullptr)
        return;
    // The count can be non-zero while the array is null, when the array's own allocation failed,
    // so the pointer is tested before the loop.
    if (memory->m_StateMachineMemory)
        for (uint32_t i = 0; i < memory->m_StateMachineCount; ++i)
            DestroyStateMachineMemory(memory->m_StateMachineMemory[i], allocator);
    if (memory->m_InteruptedTransitionsBlendingStateArray)
        for (uint32_t i = 0; i < memory->m_LayerCount; ++i)
        {
            BlendingState& state = memory->m_InteruptedTransitionsBlendingStateArray[i];
            DestroyValueArray(state.m_DynamicValues, allocator);
            DestroyValueArrayMask(state.m_DynamicValuesMask, allocator);
            DeleteCoreBlock(state.m_MotionBlend, allocator);
            DeleteCoreBlock(state.m_HumanPoseBlend, allocator);
        }
    DeleteCoreBlock(memory->m_StateMachineMemory, allocator);
    DeleteCoreBlock(memory->m_InteruptedTransitionsBlendingStateArray, allocator);
    DeleteCoreBlock(memory->m_LayerWeights, allocator);
    DestroyValueArray(memory->m_Values, allocator);
    DeleteCoreBlock(memory, allocator);
}

// Makes the machines' records first, since the motion set count is only known after visiting them,
// then the single buffers, then the contents of the blend slots, then the trigger flags. Every
// value array and mask here comes from set.m_AnimatedValues, so one index means the same value in
// the slots, the layer output, the final output and the masks.
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& constant, const AnimationSet& set,
                                               RuntimeAllocator& allocator, const AvatarConstant* avatar)
{
    const bool humanoid = avatar != nullptr && IsHumanConstant(*avatar);
    ControllerWorkspace* work = NewCoreRecord<ControllerWorkspace>(allocator);
    if (work == nullptr)
        return nullptr;
    const uint32_t machines = constant.m_StateMachineArray.count;
    const uint32_t slots = set.m_BlendSlotCount;
    // Stored before either array is requested, so a failed build can still be walked by the
    // destroy function.
    work->m_StateMachineCount = machines;
    work->m_StateMachineWorkspace = NewPointers<StateMachineWorkspace*>(allocator, machines);
    work->m_StateMachineOutput = NewPointers<StateMachineOutput*>(allocator, machines);
    bool complete = machines == 0 || (work->m_StateMachineWorkspace && work->m_StateMachineOutput);
    for (uint32_t i = 0; complete && i < machines; ++i)
    {
        const StateMachineConstant& machine = *constant.m_StateMachineArray[i];
        // One timing-weight buffer serves all machines, so it takes the largest count, not the
        // sum: machines with 2, 1 and 3 motion sets give 3.
        work->m_MotionSetCount = std::max(work->m_MotionSetCount, machine.m_MotionSetCount);
        work->m_StateMachineWorkspace[i] = CreateStateMachineWorkspace(machine, set.m_ClipCount, allocator);
        work->m_StateMachineOutput[i] = CreateStateMachineOutput(machine, set.m_ClipCount, allocator);
        complete = work->m_StateMachineWorkspace[i] && work->m_StateMachineOutput[i];
    }
    BlendingList& list = work->m_BlendingList;
    if (complete)
    {
        // Has to follow the loop above, which settles m_MotionSetCount.
        work->m_MotionSetTimingWeights = NewPointers<float>(allocator, work->m_MotionSetCount);
        // From here on the destroy function walks the slots; until this line the capacity is 0 and
        // it skips them.
        list.m_Capacity = slots;
        list.m_Values = NewPointers<ValueArray*>(allocator, slots);
        list.m_Motions = NewPointers<MotionOutput*>(allocator, slots);
        list.m_Weights = NewPointers<float>(allocator, slots);
        if (humanoid)
        {
            list.m_HumanPoses = NewPointers<HumanPose*>(allocator, slots);
            work->m_HumanPose = NewHumanPose(allocator);
            work->m_HumanPoseBase = NewHumanPose(allocator);
            work->m_LayerHumanPose = NewHumanPose(allocator);
            // Plain assignment loses nothing, because complete is known to be true on entering
            // this block; the larger test below then keeps this result by starting from it.
            complete = (slots == 0 || list.m_HumanPoses) && work->m_HumanPose && work->m_HumanPoseBase &&
                       work->m_LayerHumanPose;
        }
        work->m_Output = ValuesOf(set.m_AnimatedValues, allocator);
        work->m_MotionOutput = NewCoreRecord<MotionOutput>(allocator);
        work->m_LayerMotion = NewCoreRecord<MotionOutput>(allocator);
        work->m_StartValues = ValuesOf(set.m_AnimatedValues, allocator);
        work->m_StopValues = ValuesOf(set.m_AnimatedValues, allocator);
        work->m_LayerOutput = ValuesOf(set.m_AnimatedValues, allocator);
        // Room for each layer to fill every blend slot: 3 layers with 4 slots give 12 entries.
        work->m_ClipInfoCount = constant.m_LayerArray.count * slots;
        work->m_ClipInfo = NewCoreArray<AnimatorClipInfo>(allocator, work->m_ClipInfoCount);
        work->m_WrittenMask = MaskOf(set.m_AnimatedValues, allocator);
        work->m_LayerMask = MaskOf(set.m_AnimatedValues, allocator);
        work->m_ScratchMask = MaskOf(set.m_AnimatedValues, allocator);
        // One test covers the whole group. The allocations above do not depend on each other, so
        // they may all be tried even after one has failed. A buffer added above needs its own term
        // here, or a failure would go unnoticed until a step uses it.
        complete = complete && (work->m_MotionSetCount == 0 || work->m_MotionSetTimingWeights) &&
                   (slots == 0 || (list.m_Values && list.m_Motions && list.m_Weights)) && work->m_Output &&
                   work->m_MotionOutput && work->m_LayerMotion && work->m_StartValues && work->m_StopValues && work->m_LayerOutput &&
                   (work->m_ClipInfoCount == 0 || work->m_ClipInfo) && work->m_WrittenMask && work->m_LayerMask &&
                   work->m_ScratchMask;
    }
    // Fills the slot arrays only after the test above has shown that they exist. The human pose
    // array exists only for a human, hence the condition on it.
    for (uint32_t i = 0; complete && i < slots; ++i)
    {
        list.m_Values[i] = ValuesOf(set.m_AnimatedValues, allocator);
        list.m_Motions[i] = NewCoreRecord<MotionOutput>(allocator);
        if (humanoid)
            list.m_HumanPoses[i] = NewHumanPose(allocator);
        complete = list.m_Values[i] && list.m_Motions[i] && (!humanoid || list.m_HumanPoses[i]);
    }
    // The flags run parallel to the default bool values: 5 of them give 5 bytes. A controller
    // without defaults keeps a count of 0 and a null array.
    if (complete && constant.m_DefaultValues.Get() != nullptr)
    {
        work->m_ConsumedTriggerCount = constant.m_DefaultValues->m_BoolValues.count;
        work->m_ConsumedTriggers = NewPointers<uint8_t>(allocator, work->m_ConsumedTriggerCount);
        complete = work->m_ConsumedTriggerCount == 0 || work->m_ConsumedTriggers;
    }
    if (!complete)
    {
        DestroyControllerWorkspace(work, allocator);
        return nullptr;
    }
    return work;
}

// Accepts a workspace at any stage of its creation, so each pointer array is tested before an
// element is read from it.
void DestroyControllerWorkspace(ControllerWorkspace* work, RuntimeAllocator& allocator)
{
    if (work == nullptr)
        return;
    // Parts in the order the Animator's records are given back: each machine's
    // output before its workspace, the blending list, the outputs, the buffers.
    for (uint32_t i = 0; i < work->m_StateMachineCount; ++i)
    {
        // The two arrays are allocated separately and either may be missing after a failure, so
        // each has its own test inside the loop.
        if (work->m_StateMachineOutput)
            DestroyStateMachineOutput(work->m_StateMachineOutput[i], allocator);
        if (work->m_StateMachineWorkspace)
            DestroyStateMachineWorkspace(work->m_StateMachineWorkspace[i], allocator);
    }
    BlendingList& list = work->m_BlendingList;
    for (uint32_t i = 0; i < list.m_Capacity; ++i)
    {
        if (list.m_Values)
            DestroyValueArray(list.m_Values[i], allocator);
        if (list.m_Motions)
            DeleteCoreBlock(list.m_Motions[i], allocator);
        // Null for an avatar that is not human, though the capacity may well be above 0.
        if (list.m_HumanPoses)
            DeleteCoreBlock(list.m_HumanPoses[i], allocator);
    }
    DeleteCoreBlock(list.m_Values, allocator);
    DeleteCoreBlock(list.m_Motions, allocator);
    DeleteCoreBlock(list.m_HumanPoses, allocator);
    DeleteCoreBlock(list.m_Weights, allocator);
    DestroyValueArray(work->m_Output, allocator);
    DeleteCoreBlock(work->m_MotionOutput, allocator);
    DeleteCoreBlock(work->m_HumanPose, allocator);
    DeleteCoreBlock(work->m_HumanPoseBase, allocator);
    DeleteCoreBlock(work->m_LayerMotion, allocator);
    DeleteCoreBlock(work->m_LayerHumanPose, allocator);
    DeleteCoreBlock(work->m_MotionSetTimingWeights, allocator);
    DeleteCoreBlock(work->m_ClipInfo, allocator);
    // Held back until the loop at the top has released what these two arrays point to.
    DeleteCoreBlock(work->m_StateMachineWorkspace, allocator);
    DeleteCoreBlock(work->m_StateMachineOutput, allocator);
    DestroyValueArray(work->m_StartValues, allocator);
    DestroyValueArray(work->m_StopValues, allocator);
    DestroyValueArray(work->m_LayerOutput, allocator);
    DestroyValueArrayMask(work->m_WrittenMask, allocator);
    DestroyValueArrayMask(work->m_LayerMask, allocator);
    DestroyValueArrayMask(work->m_ScratchMask, allocator);
    DeleteCoreBlock(work->m_ConsumedTriggers, allocator);
    DeleteCoreBlock(work, allocator);
}
