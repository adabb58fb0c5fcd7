#pragma once

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

class Matrix3x3f;

// Rotation builders and interpolators. Angles are radians. Euler angles (x, y, z)
// turn a vector first about z, then about x, then about y. A look rotation
// looks along +z (column 2) with +y (column 1) up. Nothing here clamps t.

Quaternionf EulerToQuaternion(const Vector3f& angles);
// Angles brought into 0..2pi by WrapEulerAngles.
Vector3f QuaternionToEuler(const Quaternionf& q);
// False in the two gimbal-lock cases (x at +-pi/2), where z is set to 0.
bool MatrixToEuler(const Matrix3x3f& m, Vector3f& angles);
// One turn of 2pi added to angles just below 0 or taken from angles just above
// 2pi; inputs are expected within one turn of that range.
void WrapEulerAngles(Vector3f& angles);

// The angle between two unit rotations.
float QuaternionAngle(const Quaternionf& a, const Quaternionf& b);
// Normalised linear interpolation along the shorter arc.
Quaternionf NLerpQuaternion(const Quaternionf& a, const Quaternionf& b, float t);
// Spherical interpolation along the shorter arc; nearly equal rotations use NLerp.
Quaternionf SlerpQuaternion(const Quaternionf& a, const Quaternionf& b, float t);

// The rotation turning from onto to (any non-zero lengths); identity when either is shorter than 0.00001.
Quaternionf FromToRotationQuaternion(const Vector3f& from, const Vector3f& to);
// False, with the identity in out, for a zero forward or an up along forward;
// false with out untouched when the axes come out not orthonormal.
bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out);
// out is untouched on failure; callers put the identity in first.
bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf& out);

// A unit vector perpendicular to n.
Vector3f OrthogonalVector(const Vector3f& n);
void OrthoNormalize(Vector3f& normal, Vector3f& tangent);
void OrthoNormalize3(Vector3f& normal, Vector3f& tangent, Vector3f& binormal);

// current moved at most maxDistance towards target; exactly target when in reach.
Vector3f MoveTowards(const Vector3f& current, const Vector3f& target, float maxDistance);
float MoveTowardsFloat(float current, float target, float maxDelta);
// current turned at most maxAngle towards target, its length moved at most
// maxLengthChange towards the target's.
Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxAngle, float maxLengthChange);
// Spherical interpolation of direction with linear interpolation of length.
Vector3f SlerpVector3(const Vector3f& a, const Vector3f& b, float t);
