#pragma once

#include "Runtime/CoreServices/Math/Vector3f.h"

// Plane as normal and distance (four floats): the signed distance of p is
// normal . p + distance, and p is in front when that is >= 0.
struct Plane
{
    Vector3f normal;
    float distance = 0.0f;

    constexpr Plane() = default;
    constexpr Plane(const Vector3f& inNormal, float inDistance) : normal(inNormal), distance(inDistance) {}
    constexpr Plane(float a, float b, float c, float d) : normal(a, b, c), distance(d) {}

    void Set(float a, float b, float c, float d)
    {
        normal.Set(a, b, c);
        distance = d;
    }

    // The plane through point with the given normal.
    void SetNormalAndPosition(const Vector3f& inNormal, const Vector3f& point)
    {
        normal = inNormal;
        distance = -Dot(inNormal, point);
    }

    float GetDistanceToPoint(const Vector3f& p) const { return Dot(normal, p) + distance; }
    bool GetSide(const Vector3f& p) const { return GetDistanceToPoint(p) >= 0.0f; }
};

// Divides normal and distance by the normal's length, so distances become metric.
// A plane with a zero normal is left as it is.
inline void NormalizePlane(Plane& plane)
{
    const float length = Magnitude(plane.normal);
    if (length > 0.0f)
    {
        const float inv = 1.0f / length;
        plane.normal *= inv;
        plane.distance *= inv;
    }
}
