/*
 * Turns spheres, boxes, view volumes and depth buffers into lines and quadrilaterals for the sink
 * attached to the query. Each public function fetches the sink from the scope and returns at once
 * when there is none. The depth buffer drawing is the most involved: it reads samples from the
 * tiled depth array, takes grid points back to world space through the inverse clip matrix, and
 * emits the surface first and the four borders after it.
 */
#include "Runtime/OcclusionCulling/Query/DebugDrawing.h"

#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

namespace occlusion
{
namespace
{
DiagnosticsSink* SinkOf(QueryAccessScope& scope)
{
    return scope.query ? scope.query->sink : nullptr;
}

// Passing the address of x relies on x, y and z lying next to each other as three floats.
void Line(DiagnosticsSink& sink, const Vec3& a, const Vec3& b, const float colour[4])
{
    sink.DrawLine(&a.x, &b.x, colour);
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float f)
{
    return a + (b - a) * f;
}

// Samples are stored in blocks of 4 x 4, 16 floats to a block and 32 blocks (512 floats) to a row
// of blocks. For x = 5, y = 6 the index is 512 * 1 + 16 * 1 + 4 * 2 + 1 = 537. Both coordinates
// must lie in 0..127.
float Sample(const OcclusionBuffer& buffer, int x, int y)
{
    return buffer.depth[512 * (y / 4) + 16 * (x / 4) + 4 * (y % 4) + x % 4];
}

// A grid point at a depth, back in world space.
Vec3 Unproject(const Matrix& inverse, float px, float py, float depth)
{
    float h[4];
    // Grid coordinates 0..128 map to -1..1 in clip space: 0 gives -1, 64 gives 0 and 128 gives 1.
    TransformPoint4(inverse, {px / 64.0f - 1.0f, py / 64.0f - 1.0f, depth}, h);
    // With w at 0 the point is left undivided, which avoids a division by zero.
    const float w = h[3] != 0.0f ? 1.0f / h[3] : 1.0f;
    return {h[0] * w, h[1] * w, h[2] * w};
}

void Quad(DiagnosticsSink& sink, const Vec3 corners[4], const float colour[4])
{
    float c[4][3];
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a)
            c[i][a] = corners[i][a];
    sink.DrawQuadrilateral(c, colour);
}

// Shaded by its facing, so the surface reads as a relief.
void SurfaceQuad(DiagnosticsSink& sink, const Matrix& inverse, float x0, float y0, float x1, float y1, float depth)
{
    const Vec3 corners[4] = {Unproject(inverse, x0, y0, depth), Unproject(inverse, x1, y0, depth),
                             Unproject(inverse, x1, y1, depth), Unproject(inverse, x0, y1, depth)};
    const Vec3 normal = Normalise(Cross(corners[1] - corners[0], corners[3] - corners[0]));
    // For a unit normal the sum of the components lies between -sqrt(3) and sqrt(3), so green runs
    // from 0 to 1. A normal along (1, 1, 1) gives 1, its opposite 0, and one at right angles to it
    // 0.5.
    const float colour[4] = {0.0f, 0.5f + 0.5f * (normal.x + normal.y + normal.z) / std::sqrt(3.0f), 0.0f, 0.5f};
    Quad(sink, corners, colour);
}

// From the surface at a border down to depth 0.
void BorderQuad(DiagnosticsSink& sink, const Matrix& inverse, float x0, float y0, float x1, float y1, float depth,
                const float colour[4])
{
    // The corners go around the quadrilateral: along the border at depth 0, then back along it at
    // the sample's depth.
    const Vec3 corners[4] = {Unproject(inverse, x0, y0, 0.0f), Unproject(inverse, x1, y1, 0.0f),
                             Unproject(inverse, x1, y1, depth), Unproject(inverse, x0, y0, depth)};
    Quad(sink, corners, colour);
}
} // namespace

void DrawDebugSphere(QueryAccessScope& scope, const Vec3& centre, float radius, const float colour[4])
{
    DiagnosticsSink* sink = SinkOf(scope);
    if (sink == nullptr)
        return;
    // One sixteenth of pi: 32 steps of t make the full circle, and 16 steps of p go from pole to
    // pole.
    const float step = 0.19634955f;
    auto point = [&](int i, int j) {
        const float t = step * float(i), p = step * float(j);
        return centre + Vec3{std::cos(t) * std::sin(p), std::sin(t) * std::sin(p), std::cos(p)} * radius;
    };
    // Each patch draws its whole outline, so edges shared by neighbours are drawn twice: 32 * 16 *
    // 4 = 2048 lines for a sphere.
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 16; ++j)
        {
            const Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            Line(*sink, a, b, colour);
            Line(*sink, b, c, colour);
            Line(*sink, c, d, colour);
            Line(*sink, d, a, colour);
        }
}

void DrawDebugBox(QueryAccessScope& scope, const Vec3& minimum, const Vec3& maximum, const float colour[4], bool filled)
{
    DiagnosticsSink* sink = SinkOf(scope);
    if (sink == nullptr)
        return;
    if (!filled)
    {
        sink->DrawBox(&minimum.x, &maximum.x, colour);
        return;
    }
    const Box box = {minimum, maximum};
    for (int face = 0; face < 6; ++face)
    {
        Vec3 c[4];
        BoxFaceCorners(box, face, c);
        for (int i = 0; i < 4; ++i)
            Line(*sink, c[i], c[(i + 1) % 4], colour);
        // Eleven lines each way, since tenths 0 and 10 fall on the face's edges. With the outline
        // that makes 26 lines per face.
        for (int tenth = 0; tenth <= 10; ++tenth)
        {
            const float f = float(tenth) / 10.0f;
            Line(*sink, Lerp(c[0], c[1], f), Lerp(c[3], c[2], f), colour);
            Line(*sink, Lerp(c[0], c[3], f), Lerp(c[1], c[2], f), colour);
        }
    }
}

void DrawDebugViewVolume(QueryAccessScope& scope, const ViewRecord& view)
{
    DiagnosticsSink* sink = SinkOf(scope);
    if (sink == nullptr)
        return;
    static const float kYellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    Vec3 c[8];
    for (int k = 0; k < 8; ++k)
        c[k] = ViewVolumeCorner(view, k);
    // Corners around a rectangle: 0, 1, 3, 2 (near), 4, 5, 7, 6 (far).
    static const int kLoop[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
        Line(*sink, c[kLoop[i]], c[kLoop[(i + 1) % 4]], kYellow);
    // Without a valid far plane corners 4 to 7 are not drawn, and only the near rectangle appears.
    if (!view.farValid)
        return;
    for (int i = 0; i < 4; ++i)
    {
        Line(*sink, c[4 + kLoop[i]], c[4 + kLoop[(i + 1) % 4]], kYellow);
        Line(*sink, c[kLoop[i]], c[4 + kLoop[i]], kYellow);
    }
}

void DrawDebugDepthBuffer(QueryAccessScope& scope, const OcclusionBuffer& buffer)
{
    DiagnosticsSink* sink = SinkOf(scope);
    if (sink == nullptr || buffer.depth == nullptr)
        return;
    Matrix inverse;
    // The matrix comes from the buffer's own header, so the surface appears where the camera stood
    // when that header was written.
    InvertMatrix(inverse, buffer.view.clip);
    // Rows are taken in pairs; x moves on inside the body, by one pixel or by a whole run.
    for (int y = 0; y < kGridSize; y += 2)
        for (int x = 0; x < kGridSize;)
        {
            const float d = Sample(buffer, x, y);
            // The two rows differ in this column, so it cannot join a run: each row gets its own
            // quadrilateral, one pixel wide.
            if (Sample(buffer, x, y + 1) != d)
            {
                SurfaceQuad(*sink, inverse, float(x), float(y), float(x + 1), float(y + 1), d);
                SurfaceQuad(*sink, inverse, float(x), float(y + 1), float(x + 1), float(y + 2), Sample(buffer, x, y + 1));
                ++x;
                continue;
            }
            int end = x + 1;
            // The run grows while both rows hold exactly the same depth, up to 16 pixels. A grid
            // of one single depth takes 128 / 16 = 8 quadrilaterals per pair of rows.
            while (end < kGridSize && end - x < 16 && Sample(buffer, end, y) == d && Sample(buffer, end, y + 1) == d)
                ++end;
            SurfaceQuad(*sink, inverse, float(x), float(y), float(end), float(y + 2), d);
            x = end;
        }
    static const float kSides[4] = {0.0f, 0.5f, 0.0f, 0.5f};
    static const float kEnds[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    // The outer edge lies at 128, one past the last sample, so the far borders are placed at 128
    // but take their depth from index 127.
    const float last = float(kGridSize);
    for (int i = 0; i < kGridSize; ++i)
    {
        const float a = float(i), b = float(i + 1);
        BorderQuad(*sink, inverse, 0.0f, a, 0.0f, b, Sample(buffer, 0, i), kSides);
        BorderQuad(*sink, inverse, last, a, last, b, Sample(buffer, kGridSize - 1, i), kSides);
        BorderQuad(*sink, inverse, a, 0.0f, b, 0.0f, Sample(buffer, i, 0), kEnds);
        BorderQuad(*sink, inverse, a, last, b, last, Sample(buffer, i, kGridSize - 1), kEnds);
    }
}
} // namespace occlusion
