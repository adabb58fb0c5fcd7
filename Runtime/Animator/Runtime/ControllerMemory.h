#pragma once
// What an Animator binds for its controller before any step: the memory that
// lasts between steps (each state machine's place, the blending state of each
// layer's interrupted transitions, the layer weights and the parameters), and
// the workspace each step overwrites (the machines' workspaces and outputs,
// the blending list, the output values and motion, the clip deltas, the list
// of evaluated clips, the masks and the consumed-trigger flags). Sizes come
// from the constants once, so a step writes into fixed records.
//
//   ControllerMemory* memory = CreateControllerMemory(*constant, set->m_AnimatedValues, allocator);
//   ControllerWorkspace* work = CreateControllerWorkspace(*constant, *set, allocator);
//   ...
//   DestroyControllerWorkspace(work, allocator);
//   DestroyControllerMemory(memory, allocator);
//
// A humanoid avatar adds the human poses of the blending states, the blending
// list and the outputs.

#include <cstdint>

class RuntimeAllocator;
struct AnimationSet;
struct AvatarConstant;
struct ControllerConstant;
struct HumanPose;
struct MotionOutput;
struct SkeletonPose;
struct StateMachineMemory;
struct StateMachineOutput;
struct StateMachineWorkspace;
struct ValueArray;
struct ValueArrayConstant;
struct ValueArrayMask;

// One evaluated leaf of a step.
struct AnimatorClipInfo
{
    int32_t m_ClipIndex = -1;  // the leaf's clip slot
    int32_t m_LayerIndex = -1;
    float m_Weight = 0;
    float m_Time = 0;            // clip seconds
    float m_NormalizedTime = 0;  // clip fraction
    bool m_Reverse = false;
};

// A layer's blend as an interrupted transition left it.
struct BlendingState
{
    ValueArray* m_DynamicValues = nullptr;
    ValueArrayMask* m_DynamicValuesMask = nullptr;
    MotionOutput* m_MotionBlend = nullptr;
    HumanPose* m_HumanPoseBlend = nullptr;  // humanoid only
};

struct ControllerMemory
{
    uint32_t m_StateMachineCount = 0;
    StateMachineMemory** m_StateMachineMemory = nullptr;
    uint32_t m_LayerCount = 0;
    BlendingState* m_InteruptedTransitionsBlendingStateArray = nullptr;
    float* m_LayerWeights = nullptr;  // each layer's m_DefaultWeight at creation
    ValueArray* m_Values = nullptr;   // the parameters, from the defaults
};

// The leaves one layer blends: capacity values and motions.
struct BlendingList
{
    uint32_t m_Capacity = 0;
    ValueArray** m_Values = nullptr;
    MotionOutput** m_Motions = nullptr;
    HumanPose** m_HumanPoses = nullptr;  // humanoid only
    float* m_Weights = nullptr;
};

struct ControllerWorkspace
{
    uint32_t m_StateMachineCount = 0;
    StateMachineWorkspace** m_StateMachineWorkspace = nullptr;
    StateMachineOutput** m_StateMachineOutput = nullptr;
    uint32_t m_MotionSetCount = 0;  // the most of any machine
    float* m_MotionSetTimingWeights = nullptr;
    BlendingList m_BlendingList;
    ValueArray* m_Output = nullptr;
    MotionOutput* m_MotionOutput = nullptr;
    MotionOutput* m_LayerMotion = nullptr;  // one layer's blend before it joins m_MotionOutput
    // Humanoid only: the blended pose, the base pose additive layers add to, one layer's pose.
    HumanPose* m_HumanPose = nullptr;
    HumanPose* m_HumanPoseBase = nullptr;
    HumanPose* m_LayerHumanPose = nullptr;
    ValueArray* m_StartValues = nullptr;  // the clip deltas' start and stop values
    ValueArray* m_StopValues = nullptr;
    uint32_t m_ClipInfoCount = 0;  // layers × leaf slots
    AnimatorClipInfo* m_ClipInfo = nullptr;
    uint32_t m_EvaluatedClipCount = 0;  // the entries of m_ClipInfo the last step filled
    ValueArray* m_LayerOutput = nullptr;  // one layer's blend before it joins m_Output
    ValueArrayMask* m_WrittenMask = nullptr;
    ValueArrayMask* m_LayerMask = nullptr;
    ValueArrayMask* m_ScratchMask = nullptr;
    uint32_t m_ConsumedTriggerCount = 0;  // one byte per bool or trigger parameter
    uint8_t* m_ConsumedTriggers = nullptr;
    bool m_FeetIK = false;  // a current or next state of the last step asks for foot inverse kinematics
};

// Null when memory ran out (what was made is given back). dynamicValues
// describes the animated values the blending states hold (null: none);
// avatar (may be null) adds a human pose per blending state for a human.
ControllerMemory* CreateControllerMemory(const ControllerConstant& constant, const ValueArrayConstant* dynamicValues,
                                         RuntimeAllocator& allocator, const AvatarConstant* avatar = nullptr);
void DestroyControllerMemory(ControllerMemory* memory, RuntimeAllocator& allocator);
// avatar (may be null) decides which motion and pose records the step needs.
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& constant, const AnimationSet& set,
                                               RuntimeAllocator& allocator, const AvatarConstant* avatar = nullptr);
void DestroyControllerWorkspace(ControllerWorkspace* workspace, RuntimeAllocator& allocator);
