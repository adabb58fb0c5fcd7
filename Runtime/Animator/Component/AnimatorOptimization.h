#pragma once
// Switching a character between its bone hierarchy and the optimized form in
// which the animator evaluates its skeleton without transforms and skinned
// meshes take their bones from it (SkinnedMeshAnimation.h). Optimizing keeps
// only the transforms that carry other components, their ancestors and the
// exposed names, all directly under the avatar root; deoptimizing rebuilds
// one transform per skeleton node at the avatar's default pose.
//
//   const char* exposed[] = {"Hips/Spine/LeftHand"};
//   OptimizeTransformHierarchy(*character, exposed, 1);   // LeftHand stays, under the root
//   DeoptimizeTransformHierarchy(*character);
//
// Main thread only: both change and destroy scene objects at once.

#include <cstdint>

class Animator;
class GameObject;
struct AnimatorBindingRecord;
struct EvaluationMemory;

void OptimizeTransformHierarchy(GameObject& gameObject, const char* const* exposedNames, int count);
void DeoptimizeTransformHierarchy(GameObject& gameObject);
// Every descendant of the game object's transform moved directly under it, keeping its world pose.
void FlattenHierarchy(GameObject& gameObject);
// Destroys the transforms at and below the game object that carry nothing
// but the transform, are not named (by path) and have no kept descendant.
void RemoveUnexposedTransforms(GameObject& gameObject, const char* const* names, int count);

// The write job of an animator without transform hierarchy: its world-space
// skeleton pose from the evaluated values over the default pose, a human's
// nodes from its stages (job-safe: only the records).
void WriteOptimizedSkeletonPose(const AnimatorBindingRecord& binding);
// Main thread, after the job: the exposed transforms the animator bound
// placed at their bones' world poses.
void PlaceExposedTransforms(const AnimatorBindingRecord& binding);
