#pragma once
// One layer's state machine: each evaluation step advances the current
// state's time, starts a transition (from its conditions, an exit time or a
// go-to-state request), advances a running one and completes it, and lists for
// the current and the next state the leaves (clip slots and weights) that the
// layer then blends.
//
//   StateMachineMemory* memory = CreateStateMachineMemory(machine, allocator);      // persists
//   StateMachineOutput* output = CreateStateMachineOutput(machine, leafSlots, allocator);
//   StateMachineWorkspace* workspace = CreateStateMachineWorkspace(machine, leafSlots, allocator);
//   workspace->m_ParameterConstant = parameters; ...
//   EvaluateStateMachine(machine, input, *output, *memory, *workspace, clips);    // each frame
//
// The records are sized when a controller is bound; the evaluation allocates
// nothing and reports nothing: a parameter the controller lacks makes its
// condition false, a requested state the machine lacks leaves the request
// pending. The machine is a checked constant (ValidateControllerConstant).
// Transition identifiers: 0..19999 the current state's transition of that
// index, 20000 + i any-state transition i, 30000 a go-to-state request.

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"

#include <cstdint>

class RuntimeAllocator;
struct BlendTreeConstant;
struct BlendTreeInput;
struct BlendTreeOutput;
struct BlendTreeWorkspace;
struct LeafClipTable;
struct StateConstant;
struct StateMachineConstant;
struct TransitionConstant;
struct ValueArray;
struct ValueArrayConstant;

constexpr uint32_t kAnyStateTransitionFirstID = 20000;
constexpr uint32_t kGotoStateTransitionID = 30000;

// A layer's go-to-state request, or (identifier 0) where a just started
// transition puts its destination's start.
struct GotoStateInfo
{
    uint32_t m_StateID = 0;  // a state's m_PathID or m_NameID
    float m_NormalizedTime = 0;
    float m_TransitionDuration = 0;
    float m_TransitionTime = 0;
    float m_TimeOffset = 0;  // seconds
};

// The machine's place from frame to frame.
struct StateMachineMemory
{
    uint32_t m_MotionSetCount = 0;
    OffsetPtr<float> m_MotionSetAutoWeightArray;
    uint32_t m_CurrentStateIndex = 0;
    uint32_t m_NextStateIndex = 0;
    uint32_t m_TransitionId = 0;
    float m_CurrentStatePreviousTime = 0;
    float m_NextStatePreviousTime = 0;
    float m_CurrentStateDuration = 0;
    float m_NextStateDuration = 0;
    float m_ExitStateDuration = 0;
    float m_TransitionTime = 0;
    float m_TransitionDuration = 0;
    float m_TransitionOffset = 0;
    bool m_InInterruptedTransition = false;
    bool m_InTransition = false;
    bool m_ActiveGotoState = false;
};

// The leaves of one state in one motion set: clip slot, weight, flags and cycle offset each.
struct MotionSetLeaves
{
    uint32_t m_LeafCount = 0;
    uint32_t m_Capacity = 0;  // the controller's leaf slots
    uint32_t* m_SlotIndices = nullptr;
    float* m_Weights = nullptr;
    uint8_t* m_Reverse = nullptr;
    uint8_t* m_Mirror = nullptr;
    float* m_CycleOffsets = nullptr;
};

struct StateOutput
{
    MotionSetLeaves* m_MotionSetLeaves = nullptr;  // one per motion set
    float m_NormalizedTime = 0;
    float m_PreviousNormalizedTime = 0;
    uint8_t m_IKOnFeet = 0;
};

struct StateMachineOutput
{
    float m_BlendFactor = 0;  // of the next state, while in transition
    StateOutput m_CurrentState;
    StateOutput m_NextState;
    uint32_t m_MotionSetCount = 0;
};

// Per motion set the blend-tree records a state's trees are evaluated with.
struct BlendTreeWorkSet
{
    BlendTreeInput** m_Inputs = nullptr;
    BlendTreeOutput** m_Outputs = nullptr;
    BlendTreeWorkspace** m_Workspaces = nullptr;
    uint32_t m_MotionSetCount = 0;
};

// Scratch; the controller sets the parameter description and the consumed
// triggers (one byte per bool slot of the parameters) before each evaluation.
struct StateMachineWorkspace
{
    BlendTreeWorkSet* m_BlendTreeWorkSet = nullptr;
    const ValueArrayConstant* m_ParameterConstant = nullptr;
    uint8_t* m_ConsumedTriggers = nullptr;
    uint32_t m_ConsumedTriggerCount = 0;
};

struct StateMachineInput
{
    float m_DeltaTime = 0;
    const ValueArray* m_Values = nullptr;         // the parameters
    const float* m_MotionSetWeights = nullptr;    // one per motion set; null: 1 for motion set 0, 0 for the others
    GotoStateInfo* m_GotoStateInfo = nullptr;     // the layer's; null: none
};

StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant& machine, RuntimeAllocator& allocator);
void DestroyStateMachineMemory(StateMachineMemory* memory, RuntimeAllocator& allocator);
StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant& machine, uint32_t leafSlotCount,
                                             RuntimeAllocator& allocator);
void DestroyStateMachineOutput(StateMachineOutput* output, RuntimeAllocator& allocator);
StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant& machine, uint32_t leafSlotCount,
                                                   RuntimeAllocator& allocator);
void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, RuntimeAllocator& allocator);
BlendTreeWorkSet* CreateBlendTreeWorkSet(uint32_t motionSetCount, uint32_t nodeCount, uint32_t leafSlotCount,
                                         RuntimeAllocator& allocator);
void DestroyBlendTreeWorkSet(BlendTreeWorkSet* set, RuntimeAllocator& allocator);

// A state built at run time (the one-clip controller's): the transitions and
// per motion set a blend tree or null, trees numbered densely in motion-set order.
StateConstant* CreateStateConstant(TransitionConstant* const* transitions, uint32_t transitionCount, float speed,
                                   bool ikOnFeet, bool mirror, float cycleOffset, BlendTreeConstant* const* blendTrees,
                                   uint32_t motionSetCount, uint32_t nameID, uint32_t pathID, uint32_t tagID, bool loop,
                                   RuntimeAllocator& allocator);
StateMachineConstant* CreateStateMachineConstant(StateConstant* const* states, uint32_t stateCount,
                                                 uint32_t defaultState, TransitionConstant* const* anyStateTransitions,
                                                 uint32_t anyStateCount, uint32_t motionSetCount,
                                                 RuntimeAllocator& allocator);
// Stored states may carry their path ID under its older name; the animator module's start registers it.
void RegisterStateConstantFieldRenames();

// The first state whose m_PathID or m_NameID is id, or -1.
int32_t FindStateIndex(const StateMachineConstant& machine, uint32_t id);
// The transition of an identifier for the state; null for requests and unknown identifiers.
const TransitionConstant* GetTransition(const StateMachineConstant& machine, const StateConstant& state,
                                        uint32_t transitionId);

// What a transition's conditions are tested against.
struct TransitionContext
{
    const ValueArrayConstant* parameterConstant = nullptr;
    const ValueArray* values = nullptr;
    float previousTime = 0;  // the current state's normalized times
    float currentTime = 0;
};
struct TransitionResult
{
    bool taken = false;
    float overshoot = 0;  // how far past its exit time the state went, normalized
};
// All conditions true (a transition without conditions never fires).
TransitionResult EvaluateTransitionConditions(const TransitionConstant& transition, const TransitionContext& context);

// One step of the machine.
void EvaluateStateMachine(const StateMachineConstant& machine, const StateMachineInput& input,
                          StateMachineOutput& output, StateMachineMemory& memory, StateMachineWorkspace& workspace,
                          const LeafClipTable& clips);
// One state's leaves and time; returns its duration (seconds at its speed).
float EvaluateState(const ValueArrayConstant* parameterConstant, const StateConstant& state,
                    const StateMachineInput& input, StateMachineMemory& memory, StateOutput& stateOutput,
                    BlendTreeWorkSet& blendTreeWork, bool isCurrent, const LeafClipTable& clips);
// The leaves of every motion set of the state, weighted by weightScale; the state's duration before its speed.
float EvaluateStateLeaves(const StateConstant& state, StateOutput& stateOutput, BlendTreeWorkSet& blendTreeWork,
                          const ValueArrayConstant* parameterConstant, const StateMachineInput& input,
                          float weightScale, const LeafClipTable& clips);
