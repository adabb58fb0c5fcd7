/*
 * Deep-copies an EvaluationMemory graph into one allocation. CopyMemoryBlob runs the record
 * through a BlobWriter, guided by the SerializeTraits specialisations, which name a record's
 * fields and give a count for each pointer, zero when it is null. The resulting bytes hold
 * distances instead of addresses, so they can be copied to their final place first and bound there
 * by BindControllerMemory. The traits and the binding step must agree: a plain pointer added to a
 * Transfer but not to BindControllerMemory would keep its raw distance and be used as an address.
 */
#include "Runtime/Animator/Runtime/MemorySnapshot.h"

#include "Runtime/AnimationClips/Memory/RuntimeAllocator.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Blobs/BlobWriter.h"

#include <cstring>

namespace
{
// Native byte order and pointer width: the block is used where it is made.
constexpr BuildTargetPlatform kSnapshotBlobTarget = static_cast<BuildTargetPlatform>(24);

// A plain pointer of the controller memory as the blob writer sees it: a
// pointer field to count records.
template <class T>
struct SnapshotPointer
{
    // The sole member, so an array of T* can be viewed as an array of SnapshotPointer<T> with the
    // same stride.
    T* target;
};

// Answers shared by the specialisations below, so that each of them adds little more than its own
// Transfer. They describe the records as plain composites: not basic values, not containers and
// without object references.
template <class T>
struct SnapshotTraits
{
    typedef T value_type;
    static const char* GetTypeString() { return "snapshot"; }
    static constexpr bool IsBasicType() { return false; }
    static constexpr bool IsContainer() { return false; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 1; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool AlignAfterArray() { return false; }
};
} // namespace

// Gives the writer a way to follow an array of pointers. Each element is written as a pointer
// field with its own target, and a null element is written with count 0.
template <class T>
struct SerializeTraits<SnapshotPointer<T>> : SnapshotTraits<SnapshotPointer<T>>
{
    template <class TransferFunction>
    static void Transfer(SnapshotPointer<T>& data, TransferFunction& transfer)
    {
        transfer.TransferPointer(data.target, data.target ? 1 : 0, "data");
    }
};

// Writes the six per-type mask arrays one after another. The finished block is cast back to the
// structs, so here and in the other Transfer functions the order of the calls has to follow the
// order of the fields in memory.
template <>
struct SerializeTraits<ValueArrayMask> : SnapshotTraits<ValueArrayMask>
{
    template <class TransferFunction>
    static void Transfer(ValueArrayMask& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_BoolValues, "m_BoolValues");
        transfer.Transfer(data.m_IntValues, "m_IntValues");
        transfer.Transfer(data.m_FloatValues, "m_FloatValues");
        transfer.Transfer(data.m_PositionValues, "m_PositionValues");
        transfer.Transfer(data.m_QuaternionValues, "m_QuaternionValues");
        transfer.Transfer(data.m_ScaleValues, "m_ScaleValues");
    }
};

template <>
struct SerializeTraits<MotionOutput> : SnapshotTraits<MotionOutput>
{
    template <class TransferFunction>
    static void Transfer(MotionOutput& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_DX, "m_DX");
        transfer.Transfer(data.m_MotionX, "m_MotionX");
        transfer.Transfer(data.m_MotionStartX, "m_MotionStartX");
        transfer.Transfer(data.m_MotionStopX, "m_MotionStopX");
        transfer.Transfer(data.m_PrevRootX, "m_PrevRootX");
        transfer.Transfer(data.m_PrevLeftFootX, "m_PrevLeftFootX");
        transfer.Transfer(data.m_PrevRightFootX, "m_PrevRightFootX");
        transfer.Transfer(data.m_TargetX, "m_TargetX");
        transfer.Transfer(data.m_GravityWeight, "m_GravityWeight");
    }
};

// Describes four optional records. Each is a plain pointer to a single object, so its count is 1
// or 0, and each has its matching BindPointer call in BindControllerMemory.
template <>
struct SerializeTraits<BlendingState> : SnapshotTraits<BlendingState>
{
    template <class TransferFunction>
    static void Transfer(BlendingState& data, TransferFunction& transfer)
    {
        transfer.TransferPointer(data.m_DynamicValues, data.m_DynamicValues ? 1 : 0, "m_DynamicValuesBlending");
        transfer.TransferPointer(data.m_DynamicValuesMask, data.m_DynamicValuesMask ? 1 : 0,
                                 "m_DynamicValuesBlendingMask");
        transfer.TransferPointer(data.m_MotionBlend, data.m_MotionBlend ? 1 : 0, "m_MotionBlending");
        transfer.TransferPointer(data.m_HumanPoseBlend, data.m_HumanPoseBlend ? 1 : 0, "m_HumanPoseBlending");
    }
};

template <>
struct SerializeTraits<StateMachineMemory> : SnapshotTraits<StateMachineMemory>
{
    template <class TransferFunction>
    static void Transfer(StateMachineMemory& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_MotionSetCount, "m_MotionSetCount");
        // The weight array is held by a relocatable reference, read here through Get(). It stays
        // valid wherever the block lies, which is why BindControllerMemory does not touch it. Its
        // length is m_MotionSetCount.
        transfer.TransferPointer(data.m_MotionSetAutoWeightArray.Get(), data.m_MotionSetCount,
                                 "m_MotionSetAutoWeightArray");
        transfer.Transfer(data.m_CurrentStateIndex, "m_CurrentStateIndex");
        transfer.Transfer(data.m_NextStateIndex, "m_NextStateIndex");
        transfer.Transfer(data.m_TransitionId, "m_TransitionId");
        transfer.Transfer(data.m_CurrentStatePreviousTime, "m_CurrentStatePreviousTime");
        transfer.Transfer(data.m_NextStatePreviousTime, "m_NextStatePreviousTime");
        transfer.Transfer(data.m_CurrentStateDuration, "m_CurrentStateDuration");
        transfer.Transfer(data.m_NextStateDuration, "m_NextStateDuration");
        transfer.Transfer(data.m_ExitStateDuration, "m_ExitStateDuration");
        transfer.Transfer(data.m_TransitionTime, "m_TransitionTime");
        transfer.Transfer(data.m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(data.m_TransitionOffset, "m_TransitionOffset");
        transfer.Transfer(data.m_InInterruptedTransition, "m_InInterruptedTransition");
        transfer.Transfer(data.m_InTransition, "m_InTransition");
        transfer.Transfer(data.m_ActiveGotoState, "m_ActiveGotoState");
    }
};

template <>
struct SerializeTraits<ControllerMemory> : SnapshotTraits<ControllerMemory>
{
    template <class TransferFunction>
    static void Transfer(ControllerMemory& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.m_StateMachineCount, "m_StateMachineCount");
        // The field points to an array of pointers, one per state machine. Viewing it as
        // SnapshotPointer records makes the writer store two levels: the array first, then the
        // StateMachineMemory behind each element. With m_StateMachineCount = 2 that gives one
        // array of two pointer fields and up to two machine records.
        transfer.TransferPointer(reinterpret_cast<SnapshotPointer<StateMachineMemory>*>(data.m_StateMachineMemory),
                                 data.m_StateMachineMemory ? data.m_StateMachineCount : 0, "m_StateMachineMemory");
        transfer.Transfer(data.m_LayerCount, "m_LayerCount");
        // Layer arrays take their length from m_LayerCount but fall back to 0 when the pointer is
        // null, so a controller with layers and no such array is still written correctly.
        transfer.TransferPointer(data.m_InteruptedTransitionsBlendingStateArray,
                                 data.m_InteruptedTransitionsBlendingStateArray ? data.m_LayerCount : 0,
                                 "m_InteruptedTransitionsBlendingStateArray");
        transfer.TransferPointer(data.m_LayerWeights, data.m_LayerWeights ? data.m_LayerCount : 0, "m_LayerWeights");
        transfer.TransferPointer(data.m_Values, data.m_Values ? 1 : 0, "m_Values");
    }
};

template <>
struct SerializeTraits<EvaluationMemory> : SnapshotTraits<EvaluationMemory>
{
    // Matches the alignment asked of the allocator in CopyMemoryBlob; the two have to change
    // together, or records could lie misaligned in the final block.
    static constexpr size_t kBlobAlignment = 16;
    template <class TransferFunction>
    static void Transfer(EvaluationMemory& data, TransferFunction& transfer)
    {
        // The root's link to the controller memory is a relocatable reference, so the copy can
        // follow it before anything has been bound.
        transfer.TransferPointer(data.m_ControllerMemory.Get(), data.m_ControllerMemory.IsNull() ? 0 : 1,
                                 "m_ControllerMemory");
        transfer.Transfer(data.m_AvatarX, "m_AvatarX");
        transfer.Transfer(data.m_LeftFootX, "m_LeftFootX");
        transfer.Transfer(data.m_RightFootX, "m_RightFootX");
        transfer.Transfer(data.m_Pivot, "m_Pivot");
        transfer.Transfer(data.m_PivotWeight, "m_PivotWeight");
        transfer.Transfer(data.m_FirstEval, "m_FirstEval");
        transfer.Transfer(data.m_SkeletonPoseOutputReady, "m_SkeletonPoseOutputReady");
    }
};

namespace
{
// The writer left each plain pointer as the distance from its own field to
// its target, as it does for relocatable references: turn them into addresses.
template <class T>
void BindPointer(T*& field)
{
    // The field's bits are not an address yet, so they are copied out as a signed integer rather
    // than used as a pointer. A distance of 0 stands for null, since no field targets itself. For
    // example, a field at 0x1000 holding 0x40 becomes 0x1040. A negative distance works too,
    // because the unsigned sum wraps round to the lower address. Each field may be bound once: a
    // second call would take the finished address for a distance.
    intptr_t offset = 0;
    std::memcpy(&offset, &field, sizeof(offset));
    field = offset == 0 ? nullptr
                        : reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(&field) + static_cast<uintptr_t>(offset));
}

// Binds from the outside in. The four top-level pointers come first because the loops below index
// through two of them, and the elements they reach hold distances of their own.
void BindControllerMemory(ControllerMemory& memory)
{
    BindPointer(memory.m_StateMachineMemory);
    BindPointer(memory.m_InteruptedTransitionsBlendingStateArray);
    BindPointer(memory.m_LayerWeights);
    BindPointer(memory.m_Values);
    // Here the array elements are pointers themselves, so each slot is bound in place; a slot that
    // was null stays null.
    if (memory.m_StateMachineMemory)
        for (uint32_t i = 0; i < memory.m_StateMachineCount; ++i)
            BindPointer(memory.m_StateMachineMemory[i]);
    if (memory.m_InteruptedTransitionsBlendingStateArray)
        for (uint32_t i = 0; i < memory.m_LayerCount; ++i)
        {
            // The elements of this array are whole records stored in line, so what needs binding
            // is the four pointers inside each one.
            BlendingState& state = memory.m_InteruptedTransitionsBlendingStateArray[i];
            BindPointer(state.m_DynamicValues);
            BindPointer(state.m_DynamicValuesMask);
            BindPointer(state.m_MotionBlend);
            BindPointer(state.m_HumanPoseBlend);
        }
}
} // namespace

// Returns a block that the caller gives back to the same allocator. The bound pointers are
// absolute addresses inside this block, so it must not be moved or duplicated with a plain byte
// copy afterwards; call this function again for another copy.
EvaluationMemory* CopyMemoryBlob(const EvaluationMemory& memory, RuntimeAllocator& allocator, uint32_t& size)
{
    static_assert(sizeof(void*) == sizeof(intptr_t), "plain pointers hold the writer's offsets");
    // Cleared first so that every early return below leaves the size at 0 along with the null
    // result.
    size = 0;
    dynamic_array<UInt8> blob(kMemDynamicArray);
    BlobWriter writer(blob, kNoTransferInstructionFlags, kSnapshotBlobTarget);
    // Equal records must stay apart: each is written on its own.
    writer.SetDeduplication(false);
    // Transfer takes a mutable reference because the same signature serves reading as well; the
    // Transfer functions above assign nothing to the record, so the source stays as it was.
    writer.Transfer(const_cast<EvaluationMemory&>(memory), "Base");
    if (!writer.IsValid() || blob.empty())
        return nullptr;
    void* block = allocator.Allocate(blob.size(), 16);
    if (block == nullptr)
        return nullptr;
    // The bytes move before any pointer is bound. Binding inside the temporary array would produce
    // addresses into storage that is freed when this function returns.
    std::memcpy(block, blob.data(), blob.size());
    EvaluationMemory* copy = static_cast<EvaluationMemory*>(block);
    // The root record lies at the start of the block. Without controller memory there are no plain
    // pointers to bind and the copy is already complete.
    if (ControllerMemory* controller = copy->m_ControllerMemory.Get())
        BindControllerMemory(*controller);
    size = static_cast<uint32_t>(blob.size());
    return copy;
}
