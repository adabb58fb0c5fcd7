/*
 * Turns closed paths into convex Box2D polygons in the body's space. TransformPolygonPath carries
 * and welds each path, the tessellator cuts all of them together into pieces, and each piece is
 * welded, checked, built by AddPolygonShape and checked again. A piece that fails is left out and
 * marks the collider, if one is given, while the others are kept.
 */
#include "Runtime/Physics2D/Colliders/PolygonDecomposition.h"

#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Tessellation/Tesselator.h"

#include <cmath>

namespace
{
constexpr float kPathWeldSquared = 0.000025f;  // the square of Box2D's linear slop
// 10^12 as a float, the square of the distance 10^6, so the test needs no root.
constexpr float kFarthestSquared = 999999995904.0f;
constexpr int kMaxPieceVertices = 8;
} // namespace

size_t TransformPolygonPath(const Vector2f* path, size_t count, const Matrix4x4f& m, Vector2f* out)
{
    size_t written = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const float x = path[i].x, y = path[i].y;
        const float tx = m.Get(0, 0) * x + m.Get(0, 1) * y + m.Get(0, 3);
        const float ty = m.Get(1, 0) * x + m.Get(1, 1) * y + m.Get(1, 3);
        const float tz = m.Get(2, 0) * x + m.Get(2, 1) * y + m.Get(2, 3);
        // One unusable point gives up the whole path, whatever out already holds. z counts here
        // and in the distance although it is not written.
        if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(tz))
            return 0;
        if (tx * tx + ty * ty + tz * tz > kFarthestSquared)
            return 0;
        const Vector2f point(tx, ty);
        // Measured from the last point written: x = 0, 0.004, 0.008 keeps 0 and 0.008, since 0.004
        // squared is 0.000016. The last point is not compared with the first.
        if (written > 0 && SqrMagnitude(point - out[written - 1]) <= kPathWeldSquared)
            continue;
        out[written++] = point;
    }
    return written;
}

namespace
{
// The library builds its own hull of the points, in its own arithmetic; a
// polygon whose built hull no longer passes the validity rule (rounding can
// leave it thinner than the points were) is dropped rather than kept.
bool AddPolygonShape(std::vector<b2PolygonShape>& shapes, const Vector2f* collected, int n)
{
    b2Vec2 points[kMaxPieceVertices];
    for (int i = 0; i < n; ++i)
        points[i].Set(collected[i].x, collected[i].y);
    b2PolygonShape& shape = shapes.emplace_back();
    shape.m_radius = b2_polygonRadius;
    shape.Set(points, n);
    Vector2f built[kMaxPieceVertices];
    // The hull can have fewer points than n, as a point inside the others is dropped.
    const int count = shape.m_count;
    for (int i = 0; i < count && i < kMaxPieceVertices; ++i)
        built[i] = Vector2f(shape.m_vertices[i].x, shape.m_vertices[i].y);
    if (count >= 3 && count <= kMaxPieceVertices && IsValidPolygonShape(built, count))
        return true;
    shapes.pop_back();
    return false;
}
} // namespace

std::vector<b2PolygonShape> BuildPolygonShapes(const Polygon2D& paths, const Matrix4x4f& m,
                                               PolygonColliderBase2D* collider)
{
    std::vector<b2PolygonShape> shapes;
    TESStesselator* tess = tessNewTess(nullptr);
    int handedOver = 0;
    dynamic_array<Vector2f> buffer(kMemTempAlloc);
    for (int p = 0; p < paths.GetPathCount(); ++p)
    {
        const Polygon2D::Path& path = paths.GetPath(p);
        if (path.size() < 3)
            continue;
        buffer.resize_uninitialized(path.size());
        const size_t k = TransformPolygonPath(path.data(), path.size(), m, buffer.data());
        // The tessellator copies the contour, so buffer can serve the next path.
        tessAddContour(tess, 2, buffer.data(), sizeof(Vector2f), static_cast<int>(k));
        ++handedOver;
    }
    // A spot inside both an outer and an inner path is wound 2 or 0 times, even either way, so the
    // inner path is a hole whichever way it runs.
    if (handedOver == 0 ||
        !tessTesselate(tess, TESS_WINDING_ODD, TESS_POLYGONS, kMaxPieceVertices, 2, nullptr) ||
        tessGetElementCount(tess) == 0)
    {
        tessDeleteTess(tess);
        return shapes;
    }
    const int elementCount = tessGetElementCount(tess);
    const TESSreal* vertices = tessGetVertices(tess);
    const TESSindex* elements = tessGetElements(tess);
    shapes.reserve(elementCount);
    for (int e = 0; e < elementCount; ++e)
    {
        Vector2f collected[kMaxPieceVertices];
        int n = 0;
        for (int i = 0; i < kMaxPieceVertices; ++i)
        {
            // Each element owns 8 slots, the unused ones filled with TESS_UNDEF: a triangle as
            // element 2 has its indices in slots 16 to 18 and the loop stops at 19.
            const TESSindex index = elements[e * kMaxPieceVertices + i];
            if (index == TESS_UNDEF)
                break;
            const Vector2f point(vertices[index * 2], vertices[index * 2 + 1]);
            if (n > 0 && SqrMagnitude(point - collected[n - 1]) <= kPathWeldSquared)
                continue;
            collected[n++] = point;
        }
        if (n >= 3 && IsValidPolygonShape(collected, n) && AddPolygonShape(shapes, collected, n))
            continue;
        if (collider)
            collider->SetErrorState(kColliderErrorRemovedShapes);
    }
    // vertices and elements belong to the tessellator, so it goes only after the last read.
    tessDeleteTess(tess);
    return shapes;
}
