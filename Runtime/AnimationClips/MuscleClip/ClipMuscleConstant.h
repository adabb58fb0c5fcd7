#pragma once
// The muscle clip: a generic or humanoid clip's curves resampled for
// evaluation (a streamed, a dense and a constant part), the values they drive,
// the humanoid pose offsets, reference transforms and loop settings. It and
// everything it points to live in the clip's ChainedLinearAllocator and are
// linked by OffsetPtr (see Memory/OffsetPtr.h), so the clip throws it away as
// one block.
//
// Curve indices run across the three parts: streamed first, then dense, then
// constant. m_IndexArray maps the humanoid pose onto curve indices (-1: no
// curve): 0-6 motion transform (t xyz, q xyzw), 7-13 pose root, 14-41 the four
// goals, 42-93 body DoF, 94-113 left hand, 114-133 right hand.

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/ValueArrayConstant.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

struct alignas(16) HumanGoal
{
    xform m_X;
    float m_WeightT = 0;
    float m_WeightR = 0;

    static const char* GetTypeString() { return "HumanGoal"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 56; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_WeightT, "m_WeightT");
        transfer.Transfer(m_WeightR, "m_WeightR");
    }
};

struct HandPose
{
    static constexpr int kDoFCount = 20;
    xform m_GrabX;
    StaticVector<float, kDoFCount> m_DoFArray{};
    float m_Override = 0;
    float m_CloseOpen = 0;
    float m_InOut = 0;
    float m_Grab = 0;

    static const char* GetTypeString() { return "HandPose"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_GrabX, "m_GrabX");
        transfer.Transfer(m_DoFArray, "m_DoFArray");
        transfer.Transfer(m_Override, "m_Override");
        transfer.Transfer(m_CloseOpen, "m_CloseOpen");
        transfer.Transfer(m_InOut, "m_InOut");
        transfer.Transfer(m_Grab, "m_Grab");
    }
};

// The body pose the humanoid runtime works on; default: identity root and
// goals, zero look-at, weights and degrees of freedom.
struct HumanPose
{
    static constexpr int kGoalCount = 4;
    static constexpr int kDoFCount = 52;
    xform m_RootX;
    float4 m_LookAtPosition;
    float4 m_LookAtWeight;
    StaticVector<HumanGoal, kGoalCount> m_GoalArray{};
    HandPose m_LeftHandPose;
    HandPose m_RightHandPose;
    StaticVector<float, kDoFCount> m_DoFArray{};

    static const char* GetTypeString() { return "HumanPose"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        transfer.Transfer(m_LookAtPosition, "m_LookAtPosition");
        transfer.Transfer(m_LookAtWeight, "m_LookAtWeight");
        transfer.Transfer(m_GoalArray, "m_GoalArray");
        transfer.Transfer(m_LeftHandPose, "m_LeftHandPose");
        transfer.Transfer(m_RightHandPose, "m_RightHandPose");
        transfer.Transfer(m_DoFArray, "m_DoFArray");
    }
};

struct ValueDelta
{
    float m_Start;
    float m_Stop;

    static const char* GetTypeString() { return "ValueDelta"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Stop, "m_Stop");
    }
};

// Frames of (time, key count, keys of curve index and cubic c3, c2, c1, c0) as 32-bit words.
struct StreamedClip
{
    RelocatableArray<uint32_t> data;
    uint32_t curveCount = 0;

    static const char* GetTypeString() { return "StreamedClip"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data, "data");
        transfer.Transfer(curveCount, "curveCount");
    }
};

// m_FrameCount frames of m_CurveCount samples, frame k at m_BeginTime + k / m_SampleRate.
struct DenseClip
{
    int32_t m_FrameCount = 0;
    uint32_t m_CurveCount = 0;
    float m_SampleRate = 0;
    float m_BeginTime = 0;
    RelocatableArray<float> m_SampleArray;

    static const char* GetTypeString() { return "DenseClip"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FrameCount, "m_FrameCount");
        transfer.Transfer(m_CurveCount, "m_CurveCount");
        transfer.Transfer(m_SampleRate, "m_SampleRate");
        transfer.Transfer(m_BeginTime, "m_BeginTime");
        transfer.Transfer(m_SampleArray, "m_SampleArray");
    }
};

struct ConstantClip
{
    RelocatableArray<float> data;

    static const char* GetTypeString() { return "ConstantClip"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data, "data");
    }
};

struct Clip
{
    StreamedClip m_StreamedClip;
    DenseClip m_DenseClip;
    ConstantClip m_ConstantClip;
    OffsetPtr<ValueArrayConstant> m_Binding;

    static const char* GetTypeString() { return "Clip"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_StreamedClip, "m_StreamedClip");
        transfer.Transfer(m_DenseClip, "m_DenseClip");
        transfer.Transfer(m_ConstantClip, "m_ConstantClip");
        transfer.Transfer(m_Binding, "m_Binding");
    }
    // Streamed, dense and constant curves together.
    // Saturates: the three counts of a damaged clip must not wrap round to a
    // small total that a buffer is then sized by.
    uint32_t GetCurveCount() const
    {
        const uint64_t total = uint64_t(m_StreamedClip.curveCount) + m_DenseClip.m_CurveCount + m_ConstantClip.data.count;
        return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
    }
};

struct alignas(16) ClipMuscleConstant
{
    static constexpr int kIndexCount = 134;

    HumanPose m_DeltaPose;
    xform m_StartX;
    xform m_LeftFootStartX;
    xform m_RightFootStartX;
    xform m_MotionStartX;
    xform m_MotionStopX;
    float4 m_AverageSpeed;
    OffsetPtr<Clip> m_Clip;
    float m_StartTime = 0;
    float m_StopTime = 1;
    float m_OrientationOffsetY = 0;
    float m_Level = 0;
    float m_CycleOffset = 0;
    float m_AverageAngularSpeed = 0;
    StaticVector<int32_t, kIndexCount> m_IndexArray;
    RelocatableArray<ValueDelta> m_ValueArrayDelta;
    bool m_Mirror = false;
    bool m_LoopTime = false;
    bool m_LoopBlend = false;
    bool m_LoopBlendOrientation = false;
    bool m_LoopBlendPositionY = false;
    bool m_LoopBlendPositionXZ = false;
    bool m_KeepOriginalOrientation = false;
    bool m_KeepOriginalPositionY = true;
    bool m_KeepOriginalPositionXZ = false;
    bool m_HeightFromFeet = false;

    ClipMuscleConstant()
    {
        for (int32_t& index : m_IndexArray)
            index = -1;
    }
    // The copy points at the same Clip, from its own address.
    ClipMuscleConstant(const ClipMuscleConstant&) = default;
    ClipMuscleConstant& operator=(const ClipMuscleConstant&) = default;

    static const char* GetTypeString() { return "ClipMuscleConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_DeltaPose, "m_DeltaPose");
        transfer.Transfer(m_StartX, "m_StartX");
        transfer.Transfer(m_LeftFootStartX, "m_LeftFootStartX");
        transfer.Transfer(m_RightFootStartX, "m_RightFootStartX");
        transfer.Transfer(m_MotionStartX, "m_MotionStartX");
        transfer.Transfer(m_MotionStopX, "m_MotionStopX");
        transfer.Transfer(m_AverageSpeed, "m_AverageSpeed");
        transfer.Transfer(m_Clip, "m_Clip");
        transfer.Transfer(m_StartTime, "m_StartTime");
        transfer.Transfer(m_StopTime, "m_StopTime");
        transfer.Transfer(m_OrientationOffsetY, "m_OrientationOffsetY");
        transfer.Transfer(m_Level, "m_Level");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        transfer.Transfer(m_AverageAngularSpeed, "m_AverageAngularSpeed");
        transfer.Transfer(m_IndexArray, "m_IndexArray");
        transfer.Transfer(m_ValueArrayDelta, "m_ValueArrayDelta");
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Transfer(m_LoopTime, "m_LoopTime");
        transfer.Transfer(m_LoopBlend, "m_LoopBlend");
        // Before version 2 one flag meant both looping the time and blending the loop.
        if (transfer.IsVersionAtMost(1))
            m_LoopTime = m_LoopBlend;
        transfer.Transfer(m_LoopBlendOrientation, "m_LoopBlendOrientation");
        transfer.Transfer(m_LoopBlendPositionY, "m_LoopBlendPositionY");
        transfer.Transfer(m_LoopBlendPositionXZ, "m_LoopBlendPositionXZ");
        transfer.Transfer(m_KeepOriginalOrientation, "m_KeepOriginalOrientation");
        transfer.Transfer(m_KeepOriginalPositionY, "m_KeepOriginalPositionY");
        transfer.Transfer(m_KeepOriginalPositionXZ, "m_KeepOriginalPositionXZ");
        transfer.Transfer(m_HeightFromFeet, "m_HeightFromFeet");
        transfer.Align();
    }
};

// A default muscle clip placed in allocator (16-byte aligned); null when memory ran out.
ClipMuscleConstant* NewClipMuscleConstant(RuntimeAllocator& allocator);
