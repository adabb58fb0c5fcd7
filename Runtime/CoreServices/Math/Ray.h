#pragma once

#include "Runtime/CoreServices/Math/Vector3f.h"

// The points origin + t * direction. The direction need not be unit length;
// distances along the ray are then in multiples of it.
struct Ray
{
    Vector3f origin;
    Vector3f direction = Vector3f(0.0f, 0.0f, 1.0f);

    constexpr Ray() = default;
    constexpr Ray(const Vector3f& inOrigin, const Vector3f& inDirection) : origin(inOrigin), direction(inDirection) {}

    Vector3f GetPoint(float t) const { return origin + direction * t; }
};
