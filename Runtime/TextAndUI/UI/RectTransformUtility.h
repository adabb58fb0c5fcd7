#pragma once
// Screen-point tests and pixel snapping on RectTransform rectangles, for the
// scripts' input handling and for crisp screen-space canvases. Stateless.
//
//   bool hit = RectangleContainsScreenPoint(panel, mouse, nullptr);   // overlay: screen = world
//   Vector2f p = PixelAdjustPoint(point, element, canvas);           // on the canvas's pixel grid

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

class Camera;
class Canvas;
class RectTransform;
class Transform;

// A null rect transform contains every point. With a camera the ray through
// the point is tested against the rectangle's two triangles; without one the
// point is compared with the rectangle's world corners in x and y.
bool RectangleContainsScreenPoint(RectTransform* rect, const Vector2f& screenPoint, Camera* camera);
// Snaps to the canvas's pixel grid; unchanged for world-space canvases, a zero
// scale factor, or a missing transform or canvas.
Vector2f PixelAdjustPoint(const Vector2f& point, Transform* element, Canvas* canvas);
// The rectangle with its edges snapped; (0, 0, 0, 0) for a null rect transform.
Rectf PixelAdjustRect(RectTransform* rect, Canvas* canvas);

// 0 inside the quad (by x and y), else the distance to its nearest edge.
float PointToQuadDistance(const Vector3f corners[4], float x, float y);
// The rounding error, in canvas units, that the ancestors' local positions
// (from t's parent up to stop) carry at the scale.
Vector3f PixelSnapOffset(Transform* t, Transform* stop, float scale);
