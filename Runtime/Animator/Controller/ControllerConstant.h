#pragma once
// The run-time form of an animator controller: a tree of plain records
// (layers, state machines, states, transitions, conditions, blend trees,
// skeleton masks and the parameters' defaults) that the state machines and
// blend trees of the animation core read while animators play.
//
// A constant arrives inside a stored controller asset, which owns the
// RuntimeAllocator its records are placed in: the asset puts that allocator
// into the transfer's user data and transfers the ControllerConstant record,
// which it made beforehand. Every record refers to the others by OffsetPtr,
// so the constant holds no absolute address; a null reference met while
// reading or writing gets a record with the defaults below, so stored data
// always has every target. Nothing is freed one by one.
//
// Stored data is outside input: after a read, ValidateControllerConstant
// checks every index the evaluation follows, and a constant it refuses is
// never evaluated.

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/ValueArrayConstant.h"
#include "Runtime/Animator/Core/HumanPoseMask.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstdint>

// What a condition tests (m_ConditionMode).
enum ConditionMode
{
    kConditionIf = 1,        // the bool (or trigger) is true
    kConditionIfNot = 2,     // the bool is false
    kConditionGreater = 3,   // a float or int above the threshold
    kConditionLess = 4,      // a float or int below it
    kConditionExitTime = 5,  // the state's normalized time crossed m_ExitTime
    kConditionEquals = 6,    // an int equal to the threshold
    kConditionNotEqual = 7,  // an int not equal to it
};

// m_BlendType of a blend-tree node.
enum BlendTreeType
{
    kBlend1d = 0,
    kBlendSimpleDirectional2d = 1,
    kBlendFreeformDirectional2d = 2,
    kBlendFreeformCartesian2d = 3,
};

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

struct ConditionConstant
{
    uint32_t m_ConditionMode = kConditionIf;
    uint32_t m_EventID = 0;  // the parameter's name ID
    float m_EventThreshold = 0;
    float m_ExitTime = 0;

    static const char* GetTypeString() { return "ConditionConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ConditionMode, "m_ConditionMode");
        transfer.Transfer(m_EventID, "m_EventID");
        transfer.Transfer(m_EventThreshold, "m_EventThreshold");
        transfer.Transfer(m_ExitTime, "m_ExitTime");
    }
};

struct TransitionConstant
{
    RelocatableArray<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
    uint32_t m_DestinationState = 0;
    uint32_t m_ID = 0;
    uint32_t m_UserID = 0;
    float m_TransitionDuration = 0;
    float m_TransitionOffset = 0;
    bool m_Atomic = true;
    bool m_CanTransitionToSelf = false;

    static const char* GetTypeString() { return "TransitionConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 26; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ConditionConstantArray, "m_ConditionConstantArray");
        transfer.Transfer(m_DestinationState, "m_DestinationState");
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_UserID, "m_UserID");
        transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
        transfer.Transfer(m_Atomic, "m_Atomic");
        transfer.Transfer(m_CanTransitionToSelf, "m_CanTransitionToSelf");
        transfer.Align();
    }
};

// The clips of one motion set's blend tree: their IDs in leaf order, from slot m_IndexOffset on.
struct LeafInfoConstant
{
    RelocatableArray<uint32_t> m_IDArray;
    uint32_t m_IndexOffset = 0;

    static const char* GetTypeString() { return "LeafInfoConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_IDArray, "m_IDArray");
        transfer.Transfer(m_IndexOffset, "m_IndexOffset");
    }
};

// A 1D node's thresholds, one per child, ascending. Stored files name the
// record "Blend2dDataConstant", as the 2D one.
struct Blend1dDataConstant
{
    RelocatableArray<float> m_ChildThresholdArray;

    static const char* GetTypeString() { return "Blend2dDataConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ChildThresholdArray, "m_ChildThresholdArray");
    }
};

struct MotionNeighborList
{
    RelocatableArray<uint32_t> m_NeighborArray;

    static const char* GetTypeString() { return "MotionNeighborList"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NeighborArray, "m_NeighborArray");
    }
};

// A 2D node's children: positions and their lengths, and for the freeform
// kinds the pair terms of child pairs (i, j) at [i + j·n] and each child's neighbours.
struct Blend2dDataConstant
{
    RelocatableArray<Vector2f> m_ChildPositionArray;
    RelocatableArray<float> m_ChildMagnitudeArray;
    RelocatableArray<Vector2f> m_ChildPairVectorArray;
    RelocatableArray<float> m_ChildPairAvgMagInvArray;
    RelocatableArray<MotionNeighborList> m_ChildNeighborListArray;

    static const char* GetTypeString() { return "Blend2dDataConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 20; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ChildPositionArray, "m_ChildPositionArray");
        transfer.Transfer(m_ChildMagnitudeArray, "m_ChildMagnitudeArray");
        transfer.Transfer(m_ChildPairVectorArray, "m_ChildPairVectorArray");
        transfer.Transfer(m_ChildPairAvgMagInvArray, "m_ChildPairAvgMagInvArray");
        transfer.Transfer(m_ChildNeighborListArray, "m_ChildNeighborListArray");
    }
};

// A leaf names its clip (m_ClipID not kNoIndex); an inner node mixes its
// children (later nodes of the same tree) by one or two float parameters.
struct BlendTreeNodeConstant
{
    uint32_t m_BlendType = kBlend1d;
    uint32_t m_BlendEventID = kNoIndex;
    uint32_t m_BlendEventYID = kNoIndex;
    RelocatableArray<uint32_t> m_ChildIndices;
    OffsetPtr<Blend1dDataConstant> m_Blend1dData;
    OffsetPtr<Blend2dDataConstant> m_Blend2dData;
    uint32_t m_ClipID = kNoIndex;
    uint32_t m_ClipIndex = kNoIndex;
    float m_Duration = 0;  // times the clip's length; negative plays it reversed
    float m_CycleOffset = 0;
    bool m_Mirror = false;

    bool IsLeaf() const { return m_ClipID != kNoIndex; }

    static const char* GetTypeString() { return "BlendTreeNodeConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 57; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct BlendTreeConstant
{
    RelocatableArray<OffsetPtr<BlendTreeNodeConstant>> m_NodeArray;  // node 0 is the root

    static const char* GetTypeString() { return "BlendTreeConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NodeArray, "m_NodeArray");
    }
};

// One state: its transitions, and per motion set (the layers sharing the
// machine's timing) the index of its blend tree (-1: none) and that tree's
// clips. The two per-motion-set arrays share one count.
struct StateConstant
{
    RelocatableArray<OffsetPtr<TransitionConstant>> m_TransitionConstantArray;
    RelocatableArray<int32_t> m_BlendTreeConstantIndexArray;
    RelocatableArray<LeafInfoConstant> m_LeafInfoArray;
    RelocatableArray<OffsetPtr<BlendTreeConstant>> m_BlendTreeConstantArray;
    uint32_t m_NameID = 0;
    uint32_t m_PathID = 0;
    uint32_t m_TagID = 0;
    float m_Speed = 1.0f;
    float m_CycleOffset = 0;
    bool m_IKOnFeet = true;
    bool m_Loop = false;
    bool m_Mirror = false;

    uint32_t GetMotionSetCount() const { return m_BlendTreeConstantIndexArray.count; }
    // The blend tree of motion set j, or null.
    const BlendTreeConstant* GetBlendTree(uint32_t motionSet) const;

    static const char* GetTypeString() { return "StateConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 39; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_TransitionConstantArray, "m_TransitionConstantArray");
        transfer.Transfer(m_BlendTreeConstantIndexArray, "m_BlendTreeConstantIndexArray");
        transfer.Transfer(m_LeafInfoArray, "m_LeafInfoArray");
        transfer.Transfer(m_BlendTreeConstantArray, "m_BlendTreeConstantArray");
        transfer.Transfer(m_NameID, "m_NameID");
        transfer.Transfer(m_PathID, "m_PathID");
        transfer.Transfer(m_TagID, "m_TagID");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(m_IKOnFeet, "m_IKOnFeet");
        transfer.Transfer(m_Loop, "m_Loop");
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Align();
    }
};

struct StateMachineConstant
{
    RelocatableArray<OffsetPtr<StateConstant>> m_StateConstantArray;
    RelocatableArray<OffsetPtr<TransitionConstant>> m_AnyStateTransitionConstantArray;
    uint32_t m_DefaultState = 0;
    uint32_t m_MotionSetCount = 0;  // the layers that share the machine's timing

    static const char* GetTypeString() { return "StateMachineConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateConstantArray, "m_StateConstantArray");
        transfer.Transfer(m_AnyStateTransitionConstantArray, "m_AnyStateTransitionConstantArray");
        transfer.Transfer(m_DefaultState, "m_DefaultState");
        transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
    }
};

struct SkeletonMaskElement
{
    uint32_t m_PathHash = 0;  // the transform's path below the animator's root
    float m_Weight = 0;

    static const char* GetTypeString() { return "SkeletonMaskElement"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PathHash, "m_PathHash");
        transfer.Transfer(m_Weight, "m_Weight");
    }
};

struct SkeletonMask
{
    RelocatableArray<SkeletonMaskElement> m_Data;

    static const char* GetTypeString() { return "SkeletonMask"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Data, "m_Data");
    }
};

// One layer: the state machine and motion set it plays, how it blends onto
// the layers below, and what it animates. Fields stored data lacks read 0.
struct LayerConstant
{
    uint32_t m_StateMachineIndex = 0;  // kNoIndex: no state machine
    uint32_t m_StateMachineMotionSetIndex = 0;
    HumanPoseMask m_BodyMask;
    OffsetPtr<SkeletonMask> m_SkeletonMask;
    uint32_t m_Binding = 0;
    int32_t m_LayerBlendingMode = 0;  // 0 override, 1 additive
    float m_DefaultWeight = 0;
    bool m_IKPass = true;
    bool m_SyncedLayerAffectsTiming = false;

    static const char* GetTypeString() { return "LayerConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 34; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StateMachineIndex, "m_StateMachineIndex");
        transfer.Transfer(m_StateMachineMotionSetIndex, "m_StateMachineMotionSetIndex");
        transfer.Transfer(m_BodyMask, "m_BodyMask");
        transfer.Transfer(m_SkeletonMask, "m_SkeletonMask");
        transfer.Transfer(m_Binding, "m_Binding");
        transfer.Transfer(m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
        transfer.Transfer(m_DefaultWeight, "m_DefaultWeight");
        transfer.Transfer(m_IKPass, "m_IKPass");
        transfer.Transfer(m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
        transfer.Align();
    }
};

struct ControllerConstant
{
    RelocatableArray<OffsetPtr<LayerConstant>> m_LayerArray;
    RelocatableArray<OffsetPtr<StateMachineConstant>> m_StateMachineArray;
    OffsetPtr<ValueArrayConstant> m_Values;  // the parameters (and animated values) by ID and type
    OffsetPtr<ValueArray> m_DefaultValues;   // laid out by m_Values

    static const char* GetTypeString() { return "ControllerConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 36; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LayerArray, "m_LayerArray");
        transfer.Transfer(m_StateMachineArray, "m_StateMachineArray");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_DefaultValues, "m_DefaultValues");
    }
};

// Version 1 kept a 1D node's thresholds in the node itself; they move into
// its m_Blend1dData (made when the node has none).
template <class TransferFunction>
void BlendTreeNodeConstant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_BlendType, "m_BlendType");
    transfer.Transfer(m_BlendEventID, "m_BlendEventID");
    transfer.Transfer(m_BlendEventYID, "m_BlendEventYID");
    transfer.Transfer(m_ChildIndices, "m_ChildIndices");
    transfer.Transfer(m_Blend1dData, "m_Blend1dData");
    transfer.Transfer(m_Blend2dData, "m_Blend2dData");
    transfer.Transfer(m_ClipID, "m_ClipID");
    transfer.Transfer(m_ClipIndex, "m_ClipIndex");
    transfer.Transfer(m_Duration, "m_Duration");
    transfer.Transfer(m_CycleOffset, "m_CycleOffset");
    transfer.Transfer(m_Mirror, "m_Mirror");
    transfer.Align();
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        if (transfer.IsVersion(1))
        {
            if (m_Blend1dData.IsNull())
            {
                RuntimeAllocator* allocator = static_cast<RuntimeAllocator*>(transfer.GetUserData());
                Blend1dDataConstant* data =
                    allocator ? AllocateRelocatableElements<Blend1dDataConstant>(*allocator, 1) : nullptr;
                if (data == nullptr)
                    return;
                InitializeRelocatableElement(*data);
                m_Blend1dData.Set(data);
            }
            transfer.Transfer(m_Blend1dData->m_ChildThresholdArray, "m_ChildThresholdArray");
        }
    }
}

// The older names stored files may use for the controller's fields, with the
// type-tree reader; the animator module's start registers them first.
void RegisterControllerFieldRenames();

// True when every index the evaluation follows lies inside its array; else
// false, with error naming the first field that does not (its path from the
// constant, its value and the array it should lie in).
bool ValidateControllerConstant(const ControllerConstant& constant, EngineString& error);
