#pragma once
// The engine's math values as the physics kit takes them, and back.

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxFoundation.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

inline NxVec3 ToNx(const Vector3f& v)
{
    return NxVec3(v.x, v.y, v.z);
}

inline Vector3f FromNx(const NxVec3& v)
{
    return Vector3f(v.x, v.y, v.z);
}

inline NxQuat ToNx(const Quaternionf& q)
{
    return NxQuat(q.x, q.y, q.z, q.w);
}

inline Quaternionf FromNx(const NxQuat& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}

// The rotation and translation of an engine matrix (no scale).
inline NxMat34 ToNxPose(const Matrix4x4f& m)
{
    NxMat34 pose;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            pose.M(row, column) = m.Get(row, column);
    pose.t = NxVec3(m.Get(0, 3), m.Get(1, 3), m.Get(2, 3));
    return pose;
}

inline NxMat34 ToNxPose(const Vector3f& position, const Quaternionf& rotation)
{
    NxMat34 pose;
    pose.M.fromQuat(ToNx(rotation));
    pose.t = ToNx(position);
    return pose;
}

inline NxMat33 ToNxRotation(const Quaternionf& rotation)
{
    NxMat33 m;
    m.fromQuat(ToNx(rotation));
    return m;
}

inline bool IsFinite(const Vector3f& v)
{
    return NxIsFinite(v.x) && NxIsFinite(v.y) && NxIsFinite(v.z);
}

inline bool IsFinite(const Quaternionf& q)
{
    return NxIsFinite(q.x) && NxIsFinite(q.y) && NxIsFinite(q.z) && NxIsFinite(q.w);
}

// A script may pass any integer as a force mode, and only one of the kit's
// own may be converted to its enumeration: the others are logged and refused.
inline bool ToNxForceMode(int mode, NxForceMode& out)
{
    if (mode < NX_FORCE || mode > NX_ACCELERATION)
    {
        ErrorString(Format("Unknown force mode %d", mode));
        return false;
    }
    out = static_cast<NxForceMode>(mode);
    return true;
}
