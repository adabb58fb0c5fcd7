#pragma once
// Whether Box2D's b2PolygonShape::Set will accept a point list, decided before
// calling it (Box2D asserts on what it refuses): 3 to 8 finite points that wrap
// into a convex hull of at least 3 points with no edge of (near) zero length and
// a positive, finite area, both when welded at half the linear slop (our own
// floor for a usable shape) and when welded as Set itself welds. The area is
// measured as Box2D measures it, so the answer matches Box2D's even for slivers
// far from the origin. Every box and every convex piece of a polygon collider
// goes through it.

#include "Runtime/CoreServices/Math/Vector2f.h"

bool IsValidPolygonShape(const Vector2f* points, int count);

// A transformed point a shape may use: finite and within 10^6 of the origin
// (a squared distance of at most 999999995904, 1e12 in single precision).
// Farther, Box2D's sums and bounds lose every digit that matters.
bool IsUsableShapePoint(const Vector2f& point);
