#pragma once

#include <vector>

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Plane.h"

class Matrix4x4f;

// Frustum corners, slices and the shadow-fitting helpers built on them.
// Eight frustum corners are two rings, near first: (-1,-1), (1,-1), (1,1), (-1,1)
// in x and y of the clip cube, then the same at the far end.

// The six normalised clip planes of a world-to-clip matrix, inside in front, in
// the order left, right, bottom, top, near, far.
void ExtractProjectionPlanes(const Matrix4x4f& worldToClip, Plane planes[6]);

// The clip-cube corners through clipToWorld with the perspective divide. False
// when a corner lies at infinity (that corner is then (0, 0, 0)).
bool GetFrustumCornersFromMatrix(const Matrix4x4f& clipToWorld, Vector3f corners[8]);

// The part of a frustum between fractions f0 and f1 of the way from its near
// ring to its far ring.
void GetFrustumSliceCorners(const Vector3f corners[8], float f0, float f1, Vector3f out[8]);

// Apex (m's translation) and the four corners of the square of half-size
// distance / divisor at distance along +z, through m.
void GetPyramidPoints(float distance, float divisor, const Matrix4x4f& m, Vector3f out[5]);

// A sphere holding the slice: one on a diagonal when that holds the other
// diagonal's corners, else the sphere through four of the corners.
void BoundingSphereOfFrustumSlice(const Vector3f corners[8], Vector3f& center, float& radius);

// The sphere through four points, from determinants in double precision. Points
// in one plane have no such sphere: the result is then false and the sphere is
// the one around their centroid holding all four.
bool SphereThroughFourPoints(const Vector3f points[4], Vector3f& center, float& radius);

// The part of a frustum inside box: every vertex of what remains of the frustum
// faces after clipping by the box's six planes, each followed by the point where
// a ray from it against lightDir leaves the box (when it does). Appends to out;
// nothing when the frustum misses the box.
void FrustumBoxIntersectionPoints(const Vector3f corners[8], const Vector3f& lightDir, const MinMaxAABB& box,
                                  std::vector<Vector3f>& out);

// Clips each polygon (vertices packed one polygon after another, vertexCounts[i]
// for polygon i) by the plane, projects what remains through m with the divide
// and grows bounds by it (bounds is not emptied first). Then bounds' x and y are
// clamped to the screen, -1..1 in clip space.
void ClippedVolumeScreenBounds(const Vector3f* vertices, const int* vertexCounts, int polygonCount, const Plane& plane,
                               const Matrix4x4f& m, MinMaxAABB& bounds);
