#pragma once
// What a point query of the navigation mesh found, laid out as scripts'
// NavMeshHit: the point, the wall normal where there is one, the distance
// from the query's start, the flags of the polygon it lies on and whether
// anything was found.

#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>
#include <limits>

struct NavMeshHit
{
    Vector3f position;
    Vector3f normal;
    float distance;
    std::uint32_t mask;
    std::int32_t hit;
};

// Nothing found: the point and distance at +infinity, the rest zero.
inline void ResetNavMeshHit(NavMeshHit& hit)
{
    const float infinity = std::numeric_limits<float>::infinity();
    hit.position = Vector3f(infinity, infinity, infinity);
    hit.normal = Vector3f(0, 0, 0);
    hit.distance = infinity;
    hit.mask = 0;
    hit.hit = 0;
}
