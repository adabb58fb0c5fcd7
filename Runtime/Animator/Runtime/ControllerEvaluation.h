#pragma once
// A controller's step as an Animator runs it each frame, before its clips are
// sampled: every state machine advances by the frame's time, with each motion
// set weighted by the layers that play it, and the triggers a transition
// consumed go false once all machines have stepped.
//
//   ControllerInput input;
//   input.m_DeltaTime = dt;
//   EvaluateControllerStateMachines(input, *constant, *memory, *work, clips);
//   EvaluateControllerLayers(input, *constant, *set, bindings, *clipMemory, *memory, *work);
//
// The layers then sample the clips the machines chose, blend each layer's
// clips and the layers into the workspace's output values (what no layer
// wrote takes its default) and hand curve-driven parameters their values.
//
// Writes only the controller's memory and workspace; allocates nothing.

#include <cstdint>

struct AnimationSet;
struct ClipMemorySet;
struct ControllerConstant;
struct ControllerMemory;
struct ControllerWorkspace;
struct GotoStateInfo;
struct LeafClipTable;
struct ValueArray;

// What one step of a controller reads from its Animator.
struct ControllerInput
{
    float m_DeltaTime = 0;                      // seconds, may be 0
    GotoStateInfo* m_LayerGotoStates = nullptr; // one per layer; null: no requests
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

// What the Animator bound the animated values to.
struct ControllerBindings
{
    const ValueArray* m_DefaultValues = nullptr; // the animated values' defaults (the bound objects' own)
    const int32_t* m_ObjectTable = nullptr;      // the objects object-reference curves pick, by their value
    uint32_t m_ObjectCount = 0;
};

// The layers' values into workspace.m_Output and its clip list. Root motion
// is not evaluated here yet: the workspace's motion output stays cleared.
void EvaluateControllerLayers(const ControllerInput& input, const ControllerConstant& constant, const AnimationSet& set,
                              const ControllerBindings& bindings, ClipMemorySet& clipMemory, ControllerMemory& memory,
                              ControllerWorkspace& workspace);
