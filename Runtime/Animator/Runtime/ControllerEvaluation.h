#pragma once
// A controller's step as an Animator runs it each frame, before its clips are
// sampled: every state machine advances by the frame's time, with each motion
// set weighted by the layers that play it, and the triggers a transition
// consumed go false once all machines have stepped.
//
//   input->m_DeltaTime = dt;                      // the Animator's EvaluationInput
//   EvaluateControllerStateMachines(*input, *constant, *memory, *work, clips);
//   EvaluateControllerLayers(*input, *constant, *set, bindings, *clipMemory, *memory, *work,
//                            *avatarMemory, *avatarWork);
//   ApplyRootMotionToAvatar(*avatar, *work->m_MotionOutput, *avatarMemory);
//
// The layers then sample the clips the machines chose, blend each layer's
// clips and the layers into the workspace's output values (what no layer
// wrote takes its default) and hand curve-driven parameters their values.
// With an avatar that moves (a root-motion bone, or a human) each clip's root
// motion is blended the same way into the workspace's m_MotionOutput; a
// human's clips also blend their poses into m_HumanPose and m_HumanPoseBase
// under the layers' body masks, and the step leaves the feet's speeds, the
// pivot and the avatar's place after its motion in the avatar's records.
//
// Writes only the controller's memory and workspace and the avatar's memory
// and workspace; allocates nothing.

#include <cstdint>

struct AnimationSet;
struct AvatarConstant;
struct ClipMemorySet;
struct ControllerConstant;
struct ControllerMemory;
struct ControllerWorkspace;
struct EvaluationInput;
struct EvaluationMemory;
struct EvaluationWorkspace;
struct GotoStateInfo;
struct LeafClipTable;
struct SkeletonValueBinding;
struct ValueArray;

// Steps every state machine; true when the current or next state of one of
// them asks for foot inverse kinematics.
bool EvaluateControllerStateMachines(const EvaluationInput& input, const ControllerConstant& constant,
                                     ControllerMemory& memory, ControllerWorkspace& workspace,
                                     const LeafClipTable& clips);

// What the Animator bound the animated values to.
struct ControllerBindings
{
    const ValueArray* m_DefaultValues = nullptr; // the animated values' defaults (the bound objects' own)
    const int32_t* m_ObjectTable = nullptr;      // the objects object-reference curves pick, by their value
    uint32_t m_ObjectCount = 0;
    // Root motion: without an avatar, or with one that neither has a root-motion
    // bone nor a human, the motion output stays cleared.
    const AvatarConstant* m_Avatar = nullptr;
    const SkeletonValueBinding* m_SkeletonBinding = nullptr; // per avatar node its t, q, s value slots
    int32_t m_GravityWeightIndex = -1;  // the float value of the gravity weight, -1: none
    const uint8_t* m_LayerRootMotion = nullptr; // per layer: its mask lets generic root motion through; null: all
    uint32_t m_LayerRootMotionCount = 0;
};

// The layers' values into workspace.m_Output and its clip list, and their root
// motion into workspace.m_MotionOutput. avatarWorkspace holds the root-motion
// bone's chain poses and receives the avatar X after this step's motion.
void EvaluateControllerLayers(const EvaluationInput& input, const ControllerConstant& constant, const AnimationSet& set,
                              const ControllerBindings& bindings, ClipMemorySet& clipMemory, ControllerMemory& memory,
                              ControllerWorkspace& workspace, EvaluationMemory& avatarMemory,
                              EvaluationWorkspace& avatarWorkspace);

struct MotionOutput;

// Moves the avatar's stored transform by the step's displacement (a human's
// translation scaled by its scale); an avatar that neither has a root-motion
// bone nor a human stays.
void ApplyRootMotionToAvatar(const AvatarConstant& avatar, const MotionOutput& motion, EvaluationMemory& memory);
