#pragma once
// A human pose onto one avatar's human skeleton: the muscles become the bones'
// local rotations through their joint frames, the body is placed so that its
// centre of mass and body orientation (the same definitions the human was set
// up with) land where the pose's root says, and the goals are carried into
// avatar space for the inverse kinematics.
//
//   RetargetHumanPoseToSkeleton(human, pose, nullptr, avatarX, outPose, *local, *global);
//
// Every pose is the caller's and of the human skeleton's size; nodes a damaged
// human names outside the poses are skipped. No allocation.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

struct Hand;
struct HandPose;
struct Human;
struct HumanPose;
struct Skeleton;
struct SkeletonPose;

// The local rotations of the mapped body bones but the hips, and of the mapped
// finger bones of the hands the human has; nothing else changes.
void HumanPoseMusclesToSkeleton(const Human& human, const HumanPose& pose, SkeletonPose& localPose);
void HandPoseMusclesToSkeleton(const Hand& hand, const Skeleton& skeleton, const HandPose& handPose,
                               SkeletonPose& localPose);
// localPose of the human skeleton from pose (posePrime, when given, supplies
// the goals and the muscles while the body is placed from pose's), outPose
// the pose's root and goals in avatar space. globalPose is scratch: it holds
// the globals of pose's muscles afterwards.
void RetargetHumanPoseToSkeleton(const Human& human, const HumanPose& pose, const HumanPose* posePrime,
                                 const xform& avatarX, HumanPose& outPose, SkeletonPose& localPose,
                                 SkeletonPose& globalPose);

// The goals a pose would need for its limbs to end where globalPose (the
// human skeleton's, retargeted with an identity avatar X) has them: the
// end bones' places and joint-frame orientations, the feet's moved down to
// the sole, in human scales. What a clip's goal curves hold; a goal whose
// bone the human does not map, or that lies outside the pose, is left as is.
void HumanGoalsFromSkeleton(const Human& human, const SkeletonPose& globalPose, HumanPose& pose);

// The global orientation of a node's joint frame for its global rotation q
// (q ⊗ PostQ; a node without a frame: q), and back.
float4 AxesFrameRotation(const Skeleton& skeleton, int32_t node, const float4& q);
float4 AxesFrameToBoneRotation(const Skeleton& skeleton, int32_t node, const float4& r);
