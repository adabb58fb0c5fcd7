#pragma once
// A controller's step as an Animator runs it each frame, before its clips are
// sampled: every state machine advances by the frame's time, with each motion
// set weighted by the layers that play it, and the triggers a transition
// consumed go false once all machines have stepped.
//
//   ControllerInput input;
//   input.m_DeltaTime = dt;
//   EvaluateControllerStateMachines(input, *constant, *memory, *work, clips);
//
// Writes only the controller's memory and workspace; allocates nothing.

#include <cstdint>

struct ControllerConstant;
struct ControllerMemory;
struct ControllerWorkspace;
struct GotoStateInfo;
struct LeafClipTable;

// What one step of a controller reads from its Animator.
struct ControllerInput
{
    float m_DeltaTime = 0;                      // seconds, may be 0
    GotoStateInfo* m_LayerGotoStates = nullptr;  // one per layer; null: no requests
    int32_t m_GravityWeightIndex = -1;          // the float value of the gravity weight, -1: none
    int32_t m_TargetIndex = 0;                  // target matching's target and time
    float m_TargetNormalizedTime = 1;
    float m_PivotFactor = 1;
};

// Steps every state machine; true when the current or next state of one of
// them asks for foot inverse kinematics.
bool EvaluateControllerStateMachines(const ControllerInput& input, const ControllerConstant& constant,
                                     ControllerMemory& memory, ControllerWorkspace& workspace,
                                     const LeafClipTable& clips);
