#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/CoreServices/Math/Sphere.h"
#include "Runtime/CoreServices/Math/Vector2f.h"

// Tests between boxes, planes, spheres, rays and triangles. Each states whether
// touching counts: culling and picking depend on what happens at contact.
// Nothing here logs; tests answer false.

// Strict: boxes that only touch do not intersect.
bool IntersectAABBAABB(const AABB& a, const AABB& b);
// Inclusive: touching boxes intersect.
bool IntersectAABBAABBInclusive(const AABB& a, const AABB& b);
// Strict: a sphere tangent to the box does not intersect.
bool IntersectAABBSphere(const AABB& box, const Sphere& sphere);

// False when the box lies entirely behind one of the planes; a box touching a
// plane from behind still intersects.
bool IntersectAABBPlanes(const AABB& box, const Plane* planes, int planeCount);
bool IntersectAABBFrustum(const AABB& box, const Plane planes[6]);
// Only the planes whose bit is set in mask (bit i selects planes[i]).
bool IntersectAABBPlanesMasked(const AABB& box, const Plane* planes, std::uint32_t mask);
// The box against planes 0..planeCount-1; true for no planes.
bool TestPlanesAABB(const Plane* planes, int planeCount, const AABB& box);

// Over the planes that p lies behind, the smallest distance behind one of them;
// 0 when p is in front of or on every plane.
float SmallestDistanceBehindPlanes(const Vector3f& p, const Plane* planes, int planeCount);

float TriangleArea(const Vector3f& p, const Vector3f& q, const Vector3f& r);

// Slab test. tEnter is negative when the origin is inside; a ray grazing an edge
// or a face hits (tEnter == tExit).
bool IntersectRayAABB(const Ray& ray, const AABB& box, float& tEnter, float& tExit);
bool IntersectRayAABB(const Ray& ray, const AABB& box, float& tEnter);

// Where a ray from origin along direction leaves the box (clipping test); point
// is written only on success.
bool RayAABBExitPoint(const Vector3f& direction, const Vector3f& origin, Vector3f& point, const MinMaxAABB& box);

// Edges and vertices count as hits, and so does a hit at the origin (t = 0).
// t is written only on success.
bool IntersectRayTriangle(const Ray& ray, const Vector3f& k, const Vector3f& l, const Vector3f& m, float& t);
bool IntersectRayTriangle(const Ray& ray, const Vector3f& k, const Vector3f& l, const Vector3f& m);

// t is written whenever the ray is not parallel to the plane; the result is t > 0.
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& t);

// The point where the segment p0-p1 crosses the plane; written only on success.
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point);

// Keeps the part of a polygon in front of the plane. out needs room for
// 2 * inCount vertices; each new cut point is also appended to intersections
// (room for inCount more), whose count grows. Fewer than 3 input vertices give
// none. True when any vertex was emitted.
bool ClipPolygonByPlane(const Vector3f* in, int inCount, const Plane& plane, Vector3f* out, int& outCount,
                        Vector3f* intersections, int& intersectionCount);

// Twice the signed area of the triangle; positive when p0, p1, p2 turn
// counter-clockwise with y up.
inline float Orientation2D(const Vector2f& p0, const Vector2f& p1, const Vector2f& p2)
{
    return (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
}
