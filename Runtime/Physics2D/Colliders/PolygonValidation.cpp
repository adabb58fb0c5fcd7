#include "Runtime/Physics2D/Colliders/PolygonValidation.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

namespace
{
constexpr int kMaxPoints = 8;
constexpr float kWeldDistanceSquared = 0.0025f;  // half of Box2D's linear slop, squared as Box2D compares
constexpr float kMinEdgeSquared = 1.4210855e-14f;  // the square of b2_epsilon
constexpr float kMinArea = 1.1920929e-07f;          // b2_epsilon

float Cross(const Vector2f& a, const Vector2f& b)
{
    return a.x * b.y - a.y * b.x;
}
} // namespace

bool IsValidPolygonShape(const Vector2f* points, int count)
{
    if (count < 3 || count > kMaxPoints)
        return false;
    Vector2f taken[kMaxPoints];
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!IsFinite(points[i].x) || !IsFinite(points[i].y))
            return false;
        bool unique = true;
        for (int j = 0; j < n; ++j)
        {
            if (SqrMagnitude(points[i] - taken[j]) < kWeldDistanceSquared)
            {
                unique = false;
                break;
            }
        }
        if (unique)
            taken[n++] = points[i];
    }
    if (n < 3)
        return false;

    int start = 0;
    for (int i = 1; i < n; ++i)
    {
        if (taken[i].x > taken[start].x || (taken[i].x == taken[start].x && taken[i].y < taken[start].y))
            start = i;
    }
    // Gift wrapping, as Box2D does it.
    int hull[kMaxPoints];
    int hullCount = 0;
    int h = start;
    for (;;)
    {
        if (hullCount == kMaxPoints)
            return false;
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
        return false;
    float area = 0.0f;
    for (int i = 0; i < hullCount; ++i)
    {
        const Vector2f& a = taken[hull[i]];
        const Vector2f& b = taken[hull[(i + 1) % hullCount]];
        if (SqrMagnitude(b - a) <= kMinEdgeSquared)
            return false;
        area += 0.5f * Cross(a, b);
    }
    return IsFinite(area) && area > kMinArea;
}

bool IsUsableShapePoint(const Vector2f& point)
{
    return IsFinite(point.x) && IsFinite(point.y) && SqrMagnitude(point) <= 999999995904.0f;
}
