#pragma once
// The avatar queries' names for the muscle-space conversions, each in the
// argument order those queries use. They are the core's conversions
// (Core/AnimationMath.h, Core/MuscleSpace.h) under other names, not a second
// implementation.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Runtime/Animator/Core/Skeleton.h"

inline float4 MapIntoLimit(const Limit& limit, const float4& muscles)
{
    return LimitProject(limit, muscles);
}
inline float4 MapOutOfLimit(const Limit& limit, const float4& angles)
{
    return LimitUnproject(limit, angles);
}
inline float4 ApproxHalfTan(const float4& angles)
{
    return HalfTan(angles);
}
inline float4 SwingRollToQuat(const float4& halfTangents)
{
    return ZYRollToQuat(halfTangents);
}
inline float4 RollSwingToQuat(const float4& halfTangents)
{
    return ZYRollToQuatReversed(halfTangents);
}
inline float4 QuatFromHalfTangents(const float4& halfTangents)
{
    return TanHalfToQuat(halfTangents);
}
inline float4 QuatToSwingRoll(const float4& q)
{
    return QuatToZYRoll(q);
}
inline float4 QuatToRollSwing(const float4& q)
{
    return QuatToZYRollReversed(q);
}
// (rotation, axes) and (muscles, axes): the avatar's order.
inline float4 RotationToMuscles(const float4& q, const Axes& axes)
{
    return RotationToMuscles(axes, q);
}
inline float4 MusclesToRotation(const float4& muscles, const Axes& axes)
{
    return MusclesToRotation(axes, muscles);
}
