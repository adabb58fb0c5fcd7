#pragma once
// The 2D world's queries: line, ray, circle and box casts, a 3D ray against the colliders'
// planes, and point, circle and area overlaps. They read the world between
// steps and change nothing. Every query filters fixtures by trigger setting,
// layer mask and the depth (world z) of the collider's transform; each collider
// is reported once. Casts list hits nearest first, overlaps colliders by
// ascending depth. Shape casts run Box2D's time of impact over the candidates
// and build each hit from the contact manifold at that time. Positions that are
// not finite, or lie beyond 10^8, answer nothing: Box2D's ray and distance code
// is never handed them.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <vector>

class Collider2D;

// What a script receives for each hit, field for field.
struct RaycastHit2D
{
    Vector2f centroid;  // where the cast object was at the hit (for lines and rays: the point)
    Vector2f point;     // on the collider's surface
    Vector2f normal;    // away from the collider, toward the caster
    float distance = 0.0f;
    float fraction = 0.0f;
    Collider2D* collider = nullptr;
};

// Scripts receive it as is: the script binding swaps the collider word for
// the collider's managed object.
static_assert(offsetof(RaycastHit2D, collider) == 32 && sizeof(RaycastHit2D) == 40,
              "RaycastHit2D must match the managed struct on 64-bit Mono");

// The filters every query shares. The depth range is normalised on
// construction: infinities become the float range, a minimum not below the
// maximum is swapped with it.
struct QueryFilter2D
{
    QueryFilter2D(int layerMask, float minDepth, float maxDepth);
    bool Passes(const Collider2D& collider) const;
    // The same, giving the collider's depth when its layer passes.
    bool Passes(const Collider2D& collider, float& depth) const;
    // Only the layer (of Collider2D::GetQueryKeys); then DepthPasses.
    bool LayerPasses(uint32_t layer) const
    {
        return layer < 32 && (static_cast<uint32_t>(layerMask) & (1u << layer)) != 0;
    }
    bool DepthPasses(float depth) const { return depth >= minDepth && depth <= maxDepth; }
    // Whether every finite depth passes (the depth need not be read).
    bool AnyDepth() const;

    int layerMask;
    float minDepth;
    float maxDepth;
};

namespace PhysicsQuery2D
{
// All hits of the segment start-end.
int LinecastAll(const Vector2f& start, const Vector2f& end, const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits);
// The first `capacity` hits into out.
int Linecast(const Vector2f& start, const Vector2f& end, const QueryFilter2D& filter, RaycastHit2D* out, int capacity);
// distance may be infinite: 100000 is cast, and fractions become distances along the ray.
int RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, const QueryFilter2D& filter,
               std::vector<RaycastHit2D>& hits);
int Raycast(const Vector2f& origin, const Vector2f& direction, float distance, const QueryFilter2D& filter,
            RaycastHit2D* out, int capacity);
// A 3D ray against each collider in the plane z = its transform's z, nearest plane first.
int GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance, int layerMask,
                          std::vector<RaycastHit2D>& hits);
int GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance, int layerMask,
                       RaycastHit2D* out, int capacity);

// A circle, or a box turned by angleDegrees, swept from origin along direction.
// Colliders the shape already overlaps at the origin are not reported. An
// infinite distance sweeps 100000 and the fractions become the centre's travel.
int CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                  const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits);
int CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
               const QueryFilter2D& filter, RaycastHit2D* out, int capacity);
int BoxCastAll(const Vector2f& origin, const Vector2f& size, float angleDegrees, const Vector2f& direction,
               float distance, const QueryFilter2D& filter, std::vector<RaycastHit2D>& hits);
int BoxCast(const Vector2f& origin, const Vector2f& size, float angleDegrees, const Vector2f& direction,
            float distance, const QueryFilter2D& filter, RaycastHit2D* out, int capacity);

int OverlapPointAll(const Vector2f& point, const QueryFilter2D& filter, std::vector<Collider2D*>& colliders);
Collider2D* OverlapPoint(const Vector2f& point, const QueryFilter2D& filter);
// A radius below 0.00001 is a point.
int OverlapCircleAll(const Vector2f& centre, float radius, const QueryFilter2D& filter, std::vector<Collider2D*>& colliders);
Collider2D* OverlapCircle(const Vector2f& centre, float radius, const QueryFilter2D& filter);
// The box spanned by two opposite corners.
int OverlapAreaAll(const Vector2f& cornerA, const Vector2f& cornerB, const QueryFilter2D& filter,
                   std::vector<Collider2D*>& colliders);
Collider2D* OverlapArea(const Vector2f& cornerA, const Vector2f& cornerB, const QueryFilter2D& filter);
} // namespace PhysicsQuery2D
