#include "Runtime/Physics2D/Colliders/PolygonValidation.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

namespace
{
constexpr int kMaxPoints = 8;
constexpr float kPolygonWeldDistanceSquared = 0.0025f;       // half of Box2D's linear slop, compared with squared distances
constexpr float kBox2DWeldSquared = 0.0025f * 0.0025f;  // what b2PolygonShape::Set itself welds at
constexpr float kMinEdgeSquared = 1.4210855e-14f;  // the square of b2_epsilon
constexpr float kMinArea = 1.1920929e-07f;          // b2_epsilon

float Cross(const Vector2f& a, const Vector2f& b)
{
    return a.x * b.y - a.y * b.x;
}

// Welds, wraps and measures the points the way b2PolygonShape::Set and its
// centroid do, in the same order of float operations, so that a list passed
// here can never trip one of Set's assertions. The area is summed from the
// first hull point as Box2D does: summed from the origin, the rounding of
// points far out can make a sliver look large enough when Box2D finds none.
// Writes the hull, in Box2D's order, to hullOut.
int WrapIntoPolygon(const Vector2f* points, int count, float weldSquared, Vector2f* hullOut)
{
    Vector2f taken[kMaxPoints];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        bool unique = true;
        for (int j = 0; j < n; ++j)
        {
            if (SqrMagnitude(points[i] - taken[j]) < weldSquared)
            {
                unique = false;
                break;
            }
        }
        if (unique)
            taken[n++] = points[i];
    }
    if (n < 3)
        return 0;

    int start = 0;
    for (int i = 1; i < n; ++i)
    {
        if (taken[i].x > taken[start].x || (taken[i].x == taken[start].x && taken[i].y < taken[start].y))
            start = i;
    }
    int hull[kMaxPoints];
    int hullCount = 0;
    int h = start;
    for (;;)
    {
        if (hullCount == kMaxPoints)
            return 0;
        hull[hullCount++] = h;
        int e = 0;
        for (int j = 1; j < n; ++j)
        {
            if (e == h)
            {
                e = j;
                continue;
            }
            const Vector2f r = taken[e] - taken[h];
            const Vector2f v = taken[j] - taken[h];
            const float c = Cross(r, v);
            if (c < 0.0f || (c == 0.0f && SqrMagnitude(v) > SqrMagnitude(r)))
                e = j;
        }
        h = e;
        if (e == start)
            break;
    }
    if (hullCount < 3)
        return 0;
    for (int i = 0; i < hullCount; ++i)
    {
        const Vector2f edge = taken[hull[(i + 1) % hullCount]] - taken[hull[i]];
        if (!(SqrMagnitude(edge) > kMinEdgeSquared))
            return 0;
    }
    const Vector2f origin = taken[hull[0]];
    float area = 0.0f;
    for (int i = 0; i < hullCount; ++i)
    {
        const Vector2f a = taken[hull[i]] - origin;
        const Vector2f b = taken[hull[(i + 1) % hullCount]] - origin;
        area += 0.5f * Cross(a, b);
    }
    if (!IsFinite(area) || !(area > kMinArea))
        return 0;
    for (int i = 0; i < hullCount; ++i)
        hullOut[i] = taken[hull[i]];
    return hullCount;
}
} // namespace

bool IsValidPolygonShape(const Vector2f* points, int count)
{
    if (count < 3 || count > kMaxPoints)
        return false;
    for (int i = 0; i < count; ++i)
    {
        if (!IsFinite(points[i].x) || !IsFinite(points[i].y))
            return false;
    }
    // Box2D's own weld decides what Set builds; our coarser one then refuses
    // what it built if it is too thin to collide well. Checking the hull Set
    // keeps, rather than the list given, makes the answer the same for a
    // shape's own vertices as for the points it was made from.
    Vector2f hull[kMaxPoints];
    const int hullCount = WrapIntoPolygon(points, count, kBox2DWeldSquared, hull);
    Vector2f coarse[kMaxPoints];
    return hullCount >= 3 && WrapIntoPolygon(hull, hullCount, kPolygonWeldDistanceSquared, coarse) >= 3;
}

bool IsUsableShapePoint(const Vector2f& point)
{
    return IsFinite(point.x) && IsFinite(point.y) && SqrMagnitude(point) <= 999999995904.0f;
}
