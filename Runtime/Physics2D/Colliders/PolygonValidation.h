#pragma once
// Whether Box2D's b2PolygonShape::Set will accept a point list, decided before
// calling it (Box2D asserts on what it refuses): 3 to 8 points that, welded at
// half the linear slop, wrap into a convex hull of at least 3 points with no
// edge of (near) zero length and a positive, finite area. Every box and every
// convex piece of a polygon collider goes through it.

#include "Runtime/CoreServices/Math/Vector2f.h"

bool IsValidPolygonShape(const Vector2f* points, int count);

// A transformed point a shape may use: finite and within 10^6 of the origin
// (a squared distance of at most 999999995904, 1e12 in single precision).
// Farther, Box2D's sums and bounds lose every digit that matters.
bool IsUsableShapePoint(const Vector2f& point);
