#pragma once
// The muscle space of a joint: a bone's local rotation as up to three numbers,
// normally in -1..1, that say how far the joint is turned about each axis of
// its joint frame (Axes, Skeleton.h) between the lower and the upper limit.
//
//   float4 muscles = RotationToMuscles(axes, localRotation);
//   float4 rotation = MusclesToRotation(axes, muscles);     // back, within HalfTan's accuracy
//
// Axes types: 0 tangents of half angles per axis, 1 ZYRoll (twist about x, then
// a swing about an axis in the y-z plane; every human bone), 2 the swing
// first, 3 Euler angles (the default frame: its limits are the identity and
// its muscles are the angles themselves). Signs come from the sign bits of
// m_Sgn, so -0 reverses an axis too. Pure functions, safe on any thread.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

struct Axes;
struct Limit;
struct Skeleton;
struct SkeletonPose;

// Muscles to angles per lane: -1 reaches m_Min, +1 m_Max; a limit of the
// other sign passes the muscle through, a limit of 0 pins the lane at 0.
float4 LimitProject(const Limit& limit, const float4& muscles);
// The inverse.
float4 LimitUnproject(const Limit& limit, const float4& angles);

// normalize(conj(PreQ) ⊗ q ⊗ PostQ): a local rotation seen in the joint frame.
float4 RotationToAxesSpace(const Axes& axes, const float4& q);
// normalize(PreQ ⊗ r ⊗ conj(PostQ)).
float4 AxesSpaceToRotation(const Axes& axes, const float4& r);
float4 RotationToMuscles(const Axes& axes, const float4& q);
float4 MusclesToRotation(const Axes& axes, const float4& muscles);

// One node of a local pose: through its joint frame, or the tangents of its
// half angles when it has none. SetBoneMuscles changes the rotation only.
float4 GetBoneMuscles(const Skeleton& skeleton, const SkeletonPose& localPose, uint32_t node);
void SetBoneMuscles(const Skeleton& skeleton, SkeletonPose& localPose, const float4& muscles, uint32_t node);
