/*
 * Tests screen points against a rectangle's world corners and moves points or edges onto a
 * canvas's pixel grid. The hit test takes the corners in loop order and uses either a camera ray
 * or the flat quad distance. The snapping functions first ask SnappingCanvas whether snapping
 * applies, then let a Snapper carry each point into canvas space, round it there and carry it
 * back. SnappingCanvas turns away a zero scale, which the later divisions rely on.
 */
#include "Runtime/TextAndUI/UI/RectTransformUtility.h"

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/TextAndUI/UI/Canvas.h"
#include "Runtime/TextAndUI/UI/RectTransform.h"

#include <cmath>

namespace
{
// Projects p on the line and clamps to the end points. For a = (0, 0, 0), b = (10, 0, 0) and p =
// (13, 4, 0), t is 1.3, so the distance is taken to b and is 5.
float SegmentDistance(const Vector3f& p, const Vector3f& a, const Vector3f& b)
{
    const Vector3f ab = b - a;
    const float lengthSquared = Dot(ab, ab);
    // Two equal corners, as in an empty rectangle, would otherwise divide by zero.
    if (lengthSquared == 0.0f)
        return Magnitude(p - a);
    const float t = Dot(p - a, ab) / lengthSquared;
    if (t < 0.0f)
        return Magnitude(p - a);
    if (t > 1.0f)
        return Magnitude(p - b);
    return Magnitude(p - (a + ab * t));
}

// What snapping needs: the canvas's rect transform and its scale, when snapping applies.
RectTransform* SnappingCanvas(Transform* element, Canvas* canvas, float& scale)
{
    if (!element || !canvas || canvas->GetRenderMode() == Canvas::kWorldSpace)
        return nullptr;
    // The scale may be written even when the result is null, so it is meaningful only together
    // with a returned transform.
    scale = canvas->GetScaleFactor();
    if (scale == 0.0f)
        return nullptr;
    GameObject* go = canvas->GetGameObjectPtr();
    Transform* t = go ? go->GetTransformPtr() : nullptr;
    return t && t->IsDerivedFrom(ClassID(RectTransform)) ? static_cast<RectTransform*>(t) : nullptr;
}

// Holds the matrices and the offset for one element and canvas, so that several points can be
// snapped without computing them again. It is a snapshot: build a new one after either transform
// moves.
struct Snapper
{
    Matrix4x4f toCanvas, fromCanvas;
    float x0, y0, scale;
    Vector3f offset;

    Snapper(Transform& element, RectTransform& canvas, float s) : scale(s)
    {
        Matrix4x4f elementToWorld;
        element.GetLocalToWorldMatrix(elementToWorld);
        toCanvas = canvas.GetWorldToLocalMatrix() * elementToWorld;
        InvertMatrix4x4Full(toCanvas, fromCanvas);
        const Rectf r = canvas.GetRect();
        x0 = r.x;
        y0 = r.y;
        offset = PixelSnapOffset(&element, &canvas, s);
    }
    Vector2f Snap(const Vector2f& p) const
    {
        Vector3f q;
        toCanvas.PerspectiveMultiplyPoint3(Vector3f(p.x + offset.x, p.y + offset.y, offset.z), q);
        // Rounds to whole pixels counted from the canvas rectangle's corner, not from its pivot.
        // With scale 2, x0 = -100.5 and q.x = 10.3, the sum 121.6 is floored to 121, which gives
        // 20.5 and then 10.25.
        q.x = (std::floor(scale * q.x - x0 + 0.5f) + x0) / scale;
        q.y = (std::floor(scale * q.y - y0 + 0.5f) + y0) / scale;
        const Vector3f back = fromCanvas.MultiplyPoint3(q);
        return Vector2f(back.x, back.y);
    }
};
} // namespace

// The corners must run around the quad, in either direction, since each one is joined to the next
// and the last to the first.
float PointToQuadDistance(const Vector3f corners[4], float x, float y)
{
    bool inside = false;
    for (int k = 0; k < 4; ++k)
    {
        const Vector3f& a = corners[k];
        const Vector3f& b = corners[(k + 1) & 3];
        // Counts the edges crossed to the right of the point; an odd count means inside. Comparing
        // both ends with the same "<" counts a shared corner once and skips horizontal edges,
        // which also keeps the division away from zero.
        if ((a.y < y) != (b.y < y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y))
            inside = !inside;
    }
    if (inside)
        return 0.0f;
    const Vector3f p(x, y, 0.0f);
    float best = SegmentDistance(p, corners[0], corners[1]);
    for (int k = 1; k < 4; ++k)
        best = std::min(best, SegmentDistance(p, corners[k], corners[(k + 1) & 3]));
    return best;
}

bool RectangleContainsScreenPoint(RectTransform* rect, const Vector2f& screenPoint, Camera* camera)
{
    if (!rect)
        return true;
    const Rectf r = rect->GetRect();
    Matrix4x4f toWorld;
    rect->GetLocalToWorldMatrix(toWorld);
    // Lower left, upper left, upper right, lower right: the quad test needs this loop order, and
    // the two triangles below share the diagonal from corner 0 to corner 2.
    const Vector3f corners[4] = {
        toWorld.MultiplyPoint3(Vector3f(r.x, r.y, 0.0f)),
        toWorld.MultiplyPoint3(Vector3f(r.x, r.y + r.height, 0.0f)),
        toWorld.MultiplyPoint3(Vector3f(r.x + r.width, r.y + r.height, 0.0f)),
        toWorld.MultiplyPoint3(Vector3f(r.x + r.width, r.y, 0.0f)),
    };
    if (camera)
    {
        const Ray ray = camera->ScreenPointToRay(screenPoint);
        return IntersectRayTriangle(ray, corners[0], corners[1], corners[2]) ||
               IntersectRayTriangle(ray, corners[0], corners[2], corners[3]);
    }
    // The exact comparison works because a point inside returns a literal 0.
    return PointToQuadDistance(corners, screenPoint.x, screenPoint.y) == 0.0f;
}

Vector3f PixelSnapOffset(Transform* t, Transform* stop, float scale)
{
    Vector3f o(0.0f, 0.0f, 0.0f);
    // Both t itself and stop are left out; if stop is not an ancestor the walk runs to the root.
    for (Transform* r = t ? t->GetParent() : nullptr; r && r != stop; r = r->GetParent())
    {
        const float px = r->GetLocalPosition().x * scale, py = r->GetLocalPosition().y * scale;
        // With 0.4999 an exact half rounds down: at scale 1, 3.5 adds -0.5, while 3.7 adds 0.3.
        o += Vector3f(std::floor(px + 0.4999f) - px, std::floor(py + 0.4999f) - py, 0.0f);
    }
    // Brings pixels back to canvas units; the scale must not be zero, which is not checked here.
    return o / scale;
}

Vector2f PixelAdjustPoint(const Vector2f& point, Transform* element, Canvas* canvas)
{
    float scale = 0.0f;
    RectTransform* canvasRect = SnappingCanvas(element, canvas, scale);
    if (!canvasRect)
        return point;
    return Snapper(*element, *canvasRect, scale).Snap(point);
}

Rectf PixelAdjustRect(RectTransform* rect, Canvas* canvas)
{
    if (!rect)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    const Rectf r = rect->GetRect();
    float scale = 0.0f;
    RectTransform* canvasRect = SnappingCanvas(rect, canvas, scale);
    if (!canvasRect)
        return r;
    const Snapper snapper(*rect, *canvasRect, scale);
    // Snaps the middle of each edge and keeps only the coordinate that edge fixes. At scale 1, for
    // a direct child of the canvas shifted by 0.3 on a grid starting at 0, edges 0 and 10.4 become
    // -0.3 and 10.7, a width of 11 whole pixels.
    const Vector2f left = snapper.Snap(Vector2f(r.x, r.y + r.height / 2.0f));
    const Vector2f bottom = snapper.Snap(Vector2f(r.x + r.width / 2.0f, r.y));
    const Vector2f right = snapper.Snap(Vector2f(r.x + r.width, r.y + r.height / 2.0f));
    const Vector2f top = snapper.Snap(Vector2f(r.x + r.width / 2.0f, r.y + r.height));
    return Rectf(left.x, bottom.y, right.x - left.x, top.y - bottom.y);
}
