#pragma once
// A humanoid avatar's steps after the controller's, in this order:
//
//   EvaluateAvatarRetarget(*avatar, *input, *work, *output, *memory);  // the blended pose onto the skeleton
//   EvaluateAvatarIK(*avatar, *input, *work, *output, *memory);        // when the Animator's IK pass is on
//   EvaluateAvatarEnd(*avatar, *input, *work, *output, *memory, &binding);
//
// The blended pose and the base pose additive layers add to stand in the
// output's m_HumanPose and m_HumanPoseBase (the controller step's poses). The
// retargeted pose (root and goals in world space, after the step's root motion
// in the workspace's m_AvatarX) is the workspace's m_HumanPose: the Animator
// sets the IK goals and look-at there before EvaluateAvatarIK, which clears
// their weights again, so they last one evaluation. The end step hands the
// human skeleton back to the avatar's skeleton pose, relative to the avatar.
// Generic avatars and records made without a human are left alone. No
// allocation; one Animator's records per call.

#include <cstdint>

struct AvatarConstant;
struct EvaluationInput;
struct EvaluationMemory;
struct EvaluationOutput;
struct EvaluationWorkspace;
struct SkeletonValueBinding;

void EvaluateAvatarRetarget(const AvatarConstant& avatar, const EvaluationInput& input, EvaluationWorkspace& work,
                            EvaluationOutput& output, EvaluationMemory& memory);
// Keeps a foot where it stood unless its clips (and the root) move it fast
// enough, then offsets it sideways by the human's feet spacing.
void StabilizeFoot(bool left, const AvatarConstant& avatar, const EvaluationInput& input, EvaluationMemory& memory,
                   EvaluationWorkspace& work, EvaluationOutput& output);
void EvaluateAvatarIK(const AvatarConstant& avatar, const EvaluationInput& input, EvaluationWorkspace& work,
                      EvaluationOutput& output, EvaluationMemory& memory);
// The limbs' twists, the avatar skeleton pose of the human's nodes and, with a
// binding, their positions and rotations into the output's values.
void EvaluateAvatarEnd(const AvatarConstant& avatar, const EvaluationInput& input, EvaluationWorkspace& work,
                       EvaluationOutput& output, EvaluationMemory& memory, const SkeletonValueBinding* binding);
