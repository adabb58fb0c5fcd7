#pragma once
// A retargeted human skeleton corrected by the pose's look-at and its four
// goals, and the limbs' twist spread over their bones. The poses are the
// human skeleton's local pose and its global pose in avatar space (node 0
// holding the pose's root), kept in step chain by chain; scratch is a third
// pose of the same skeleton whose rotations the twist steps work in.
//
//   SkeletonPoseLocalToGlobal(*human.m_Skeleton, *local, *global);
//   SolveHumanIK(human, avatarPose, *local, *global, *scratch);
//   DistributeLimbTwists(human, *local, *scratch);
//
// Where the geometry gives no direction (a goal on its limb's top bone, a
// bone of zero length, a look-at target on the eyes) the step leaves its
// bones as they are, so no NaN reaches a transform. No allocation.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

struct Human;
struct HumanPose;
struct Skeleton;
struct SkeletonPose;

// The rotation that turns the frame's look (its axis, from the eye, as far as
// the target) onto the target as seen from boneX, weighted towards the identity.
float4 ComputeAimRotation(const xform& boneX, const float4& eye, const float4& frame, const float4& axis,
                          const float4& target, float weight);
// Lengthens the limb (its middle and end bones' translations) by at most 1 + stretch towards target.
void LimbStretch(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target,
                 float stretch, SkeletonPose& local, SkeletonPose& global);
// Bends the middle joint and turns the top bone so the end reaches target, by weight.
void SolveTwoBoneIK(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target,
                    float weight, SkeletonPose& local, SkeletonPose& global);
// The goal's end bone takes the global rotation, its twist handed to the middle bone.
void ApplyGoalRotation(const Human& human, const float4& rotation, int32_t goal, SkeletonPose& local,
                       SkeletonPose& global, SkeletonPose& scratch);
void TransferEndTwistToMid(const Human& human, SkeletonPose& local, SkeletonPose& scratch, int32_t middleBone,
                           int32_t endBone);
// Swings rotation so the node's bone points where it points with reference, keeping its twist.
void AlignBoneDirection(const Skeleton& skeleton, const float4& reference, float4& rotation, int32_t node);
// The parent bone keeps factor of its twist; the child keeps its global orientation.
void DistributeTwist(const Human& human, SkeletonPose& local, SkeletonPose& scratch, int32_t parentBone,
                     int32_t childBone, float factor);
void DistributeLimbTwists(const Human& human, SkeletonPose& local, SkeletonPose& scratch);
// Look-at (clamp, body, head, eyes), goal positions with limb stretch, then goal rotations.
void SolveHumanIK(const Human& human, const HumanPose& pose, SkeletonPose& local, SkeletonPose& global,
                  SkeletonPose& scratch);
