#pragma once
// Convex pieces of at most 8 points from the closed paths of a polygon
// collider, by the odd winding rule (a hole inside an outline, or the overlap
// of two crossing outlines, is empty).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector2f.h"

#include <box2d/b2_polygon_shape.h>

#include <vector>

class Polygon2D;
class PolygonColliderBase2D;

// Carries a path into body space through m, welding points closer than 0.005
// to the last one taken. 0 when a point is not finite or lies beyond 10^6.
size_t TransformPolygonPath(const Vector2f* path, size_t count, const Matrix4x4f& m, Vector2f* out);

// The pieces of the paths that pass IsValidPolygonShape, as Box2D shapes with
// the current skin radius. Pieces that fail set the collider's error state 2.
// Empty when nothing could be built. collider may be null (tests, tools).
std::vector<b2PolygonShape> BuildPolygonShapes(const Polygon2D& paths, const Matrix4x4f& m,
                                               PolygonColliderBase2D* collider);
