#pragma once
// The scene ray casts other modules may ask of physics (particle collisions,
// lens-flare occlusion), reached through GetRaycastInterface; null while no
// physics module is present.
//
//   if (RaycastInterface* raycast = GetRaycastInterface())
//       found = raycast->CollideSegments(queries.data(), queries.size(), results.data(), layerMask, false);

#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <cstdint>

// A segment to test; userData is the caller's own and not read.
struct RaycastQuery
{
    int userData;
    Vector3f start;
    Vector3f end;
};
static_assert(sizeof(RaycastQuery) == 28, "a query is 28 bytes");

// The nearest solid hit of query number queryIndex.
struct RaycastResult
{
    int queryIndex;
    Vector3f point;
    Vector3f normal;
    int colliderInstanceID;
    int bodyInstanceID;  // the collider's attached body, else the collider again
};
static_assert(sizeof(RaycastResult) == 36, "a result is 36 bytes");

struct RaycastHitRecord
{
    Vector3f point;
    Vector3f normal;
    int colliderInstanceID;
    int bodyInstanceID;
};
static_assert(sizeof(RaycastHitRecord) == 32, "a hit is 32 bytes");

class RaycastInterface
{
public:
    virtual ~RaycastInterface() = default;
    // Each segment against the scene's solid colliders in the layers of
    // layerMask (only static ones with staticOnly); one result per segment
    // that hits, in segment order, into results (room for count). Returns the
    // number written. May run on several threads at once.
    virtual size_t CollideSegments(const RaycastQuery* queries, size_t count, RaycastResult* results,
                                   uint32_t layerMask, bool staticOnly) = 0;
    // The closest hit of a ray (unit direction); main thread only.
    virtual bool Raycast(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t layerMask,
                         RaycastHitRecord& hit) = 0;
};
