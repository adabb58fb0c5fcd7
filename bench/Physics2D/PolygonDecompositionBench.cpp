// A 500-point concave outline (a star) with two square holes split into convex
// pieces of at most 8 points through BuildPolygonShapes: the path transform
// and weld, the tessellator (GLU's sweep, our merge of its triangles), the
// validation and the Box2D shapes. The peer, BM_GluTriangles, hands the same
// contours to GLU's tessellator alone and collects its triangles; the program
// ends with the decomposition's time as a multiple of the peer's.

#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonDecomposition.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
std::vector<std::vector<Vector2f>> Contours()
{
    // The radius alternates between 10 and 7, so neighbouring points form 250 spikes and the
    // outline turns inward at each point of radius 7. The angle grows with i, so the star runs
    // counter-clockwise.
    std::vector<Vector2f> star;
    for (int i = 0; i < 500; ++i)
    {
        const float angle = i * 6.2831853f / 500;
        const float radius = i % 2 == 0 ? 10.0f : 7.0f;
        star.push_back(Vector2f(std::cos(angle) * radius, std::sin(angle) * radius));
    }
    // Both holes are 2 x 2 squares listed clockwise. Their farthest corners lie about 3.16 from
    // the centre, well inside the inner radius of 7, so no contour crosses another.
    std::vector<Vector2f> hole1 = {{-3, -1}, {-3, 1}, {-1, 1}, {-1, -1}};
    std::vector<Vector2f> hole2 = {{1, -1}, {1, 1}, {3, 1}, {3, -1}};
    return {star, hole1, hole2};
}

void BM_BuildPolygonShapes(benchmark::State& state)
{
    // The paths are filled before the timed loop, so only BuildPolygonShapes and the release of
    // its result are measured.
    const std::vector<std::vector<Vector2f>> contours = Contours();
    Polygon2D paths;
    paths.SetPathCount(static_cast<int>(contours.size()));
    for (size_t i = 0; i < contours.size(); ++i)
        paths.SetPath(static_cast<int>(i), contours[i].data(), contours[i].size());
    Matrix4x4f identity;
    size_t pieces = 0;
    for (auto _ : state)
    {
        std::vector<b2PolygonShape> shapes = BuildPolygonShapes(paths, identity, nullptr);
        // Overwritten each round, so the counter shows the pieces of one call and not a sum.
        pieces = shapes.size();
        benchmark::DoNotOptimize(shapes.data());
    }
    state.counters["pieces"] = static_cast<double>(pieces);
}

void GLAPIENTRY CountVertex(void*, void* data)
{
    // GLU passes on the pointer given to gluTessBeginPolygon, here the vertex counter of
    // BM_GluTriangles.
    ++*static_cast<size_t*>(data);
}
// Empty, but its registration matters: with an edge flag callback set, GLU emits separate
// triangles only, no fans or strips. The division by 3 in BM_GluTriangles relies on that.
void GLAPIENTRY NoEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY NoBegin(GLenum, void*) {}
void GLAPIENTRY Combine(GLdouble[3], void*[4], GLfloat[4], void** out, void*)
{
    *out = nullptr;
}

void BM_GluTriangles(benchmark::State& state)
{
    const std::vector<std::vector<Vector2f>> contours = Contours();
    // GLU reads each vertex as three doubles, so the float points are widened here, outside the
    // timing, with z = 0.
    std::vector<std::vector<double>> coordinates;
    for (const auto& contour : contours)
    {
        std::vector<double>& c = coordinates.emplace_back();
        for (const Vector2f& p : contour)
            c.insert(c.end(), {p.x, p.y, 0.0});
    }
    size_t vertices = 0;
    for (auto _ : state)
    {
        // Reset each round, so the count left after the loop is that of the last round alone.
        vertices = 0;
        GLUtesselator* tess = gluNewTess();
        typedef void(GLAPIENTRY * Callback)();
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(NoBegin));
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(NoEdgeFlag));
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(CountVertex));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(Combine));
        // Under the odd rule a point in a hole is enclosed twice, by star and square, and stays
        // empty whatever the contours' directions.
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
        // A given normal spares GLU from working out the plane from the points.
        gluTessNormal(tess, 0.0, 0.0, 1.0);
        gluTessBeginPolygon(tess, &vertices);
        for (std::vector<double>& c : coordinates)
        {
            gluTessBeginContour(tess);
            for (size_t i = 0; i < c.size(); i += 3)
                gluTessVertex(tess, &c[i], reinterpret_cast<void*>(static_cast<intptr_t>(i)));
            gluTessEndContour(tess);
        }
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
        benchmark::DoNotOptimize(vertices);
    }
    // Splitting the 508 corners with two holes, without new points, takes 508 + 2 * 2 - 2 = 510
    // triangles, or 1,530 vertices.
    state.counters["triangles"] = static_cast<double>(vertices / 3);
}

BENCHMARK(BM_BuildPolygonShapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GluTriangles)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_BuildPolygonShapes", "BM_GluTriangles",
          "GLU's triangles alone, without the weld, the merge, the validation or the shapes"}});
}
