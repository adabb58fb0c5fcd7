#pragma once
// Random geometric samples drawn from an Xorshift128, and three small
// geometry helpers. Particle effects must repeat exactly for a given seed, so
// the order in which each sample takes its draws is part of its contract and
// is written beside it; a change of order changes every recorded effect.
//
//   Xorshift128 random(seed);
//   Vector3f p = RandomPointInBox(random, halfExtents);   // z drawn first
//   Vector3f d = RandomUnitVector(random);
//
// 2*pi and 1/3 are the single-precision constants 6.2831855 and 0.33333334.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

constexpr float kSampleTwoPi = 6.2831855f;
constexpr float kSampleOneThird = 0.33333334f;

// a <= result < b (or b < result <= a); one word, none when a == b. The span
// of two ints may exceed INT32_MAX: it is taken unsigned.
inline int RandomRangeInt(Xorshift128& random, int a, int b)
{
    if (a == b)
        return a;
    const uint32_t w = random.Get();
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    if (a < b)
        return static_cast<int>(ua + w % (ub - ua));
    return static_cast<int>(ua - w % (ua - ub));
}

// Both ends reachable; one draw.
inline float RandomRangeFloat(Xorshift128& random, float a, float b)
{
    const float u = random.GetFloat();
    return (1.0f - u) * b + u * a;
}

// Two draws: z, then the angle.
inline Vector3f RandomUnitVector(Xorshift128& random)
{
    const float z = 1.0f - 2.0f * random.GetFloat();
    // max: rounding may take 1 - z*z just below 0.
    const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float theta = (1.0f - random.GetFloat()) * kSampleTwoPi;
    return Vector3f(rho * std::cos(theta), rho * std::sin(theta), z);
}

// One draw.
inline Vector2f RandomPointOnUnitCircle(Xorshift128& random)
{
    const float theta = (1.0f - random.GetFloat()) * kSampleTwoPi;
    return Vector2f(std::cos(theta), std::sin(theta));
}

// A unit vector, then the radius draw.
inline Vector3f RandomPointInUnitSphere(Xorshift128& random)
{
    const Vector3f direction = RandomUnitVector(random);
    return direction * std::pow(random.GetFloat(), kSampleOneThird);
}

// A circle point, then the radius draw.
inline Vector2f RandomPointInUnitCircle(Xorshift128& random)
{
    const Vector2f onCircle = RandomPointOnUnitCircle(random);
    return onCircle * std::sqrt(1.0f - random.GetFloat());
}

// Three draws, the first for z: an axis of zero extent still takes its draw.
inline Vector3f RandomPointInBox(Xorshift128& random, const Vector3f& halfExtents)
{
    const float u1 = random.GetFloat();
    const float u2 = random.GetFloat();
    const float u3 = random.GetFloat();
    return Vector3f(halfExtents.x * (1.0f - 2.0f * u3), halfExtents.y * (1.0f - 2.0f * u2),
                    halfExtents.z * (1.0f - 2.0f * u1));
}

// Weights of a triangle's corners, in corner order; two draws.
inline Vector3f RandomBarycentric(Xorshift128& random)
{
    float u1 = random.GetFloat();
    float u2 = random.GetFloat();
    if (u1 + u2 > 1.0f)
    {
        u1 = 1.0f - u1;
        u2 = 1.0f - u2;
    }
    return Vector3f(u1, u2, 1.0f - u1 - u2);
}

// A point on the edge opposite a random corner k, whose weight the other two
// corners share equally: the barycentric draws, then k.
inline Vector3f RandomPointOnTriangleEdge(Xorshift128& random)
{
    const Vector3f w = RandomBarycentric(random);
    switch (RandomRangeInt(random, 0, 3))
    {
    case 0: return Vector3f(0.0f, w.y + w.x * 0.5f, w.z + w.x * 0.5f);
    case 1: return Vector3f(w.x + w.y * 0.5f, 0.0f, w.z + w.y * 0.5f);
    default: return Vector3f(w.x + w.z * 0.5f, w.y + w.z * 0.5f, 0.0f);
    }
}

// Between the inner fraction m of the ellipsoid of axes e and its surface:
// a unit vector, then the radius draw.
inline Vector3f RandomPointInEllipsoidShell(Xorshift128& random, const Vector3f& axes, float innerFraction)
{
    const Vector3f direction = RandomUnitVector(random);
    const float u = random.GetFloat();
    return Scale(direction, axes) * std::pow(u * innerFraction + (1.0f - u), kSampleOneThird);
}

// |b - a|^2 < distance^2: a distance of 0 is never met.
inline bool PointsCloserThan(const Vector3f& a, const Vector3f& b, float distance)
{
    return Vector3f::IsWithinDistance(a, b, distance);
}

inline Vector2f NormalizeOrDefault2D(const Vector2f& v, const Vector2f& fallback)
{
    const float length = Magnitude(v);
    if (length > 0.00001f)
        return v / length;
    return fallback;
}

// n is a unit normal.
inline Vector3f ReflectVector(const Vector3f& v, const Vector3f& n)
{
    return v - n * (2.0f * Dot(v, n));
}
