// The tight mesh of a 512 x 512 sprite (a star with a round hole: tracing,
// fitting, simplifying and triangulating its outline), reported against GLU's
// tessellation of the same finished outline alone (non-zero winding, separate
// triangles), the part of the work the tessellator library does.

#include "Runtime/Textures/SpriteMeshGenerator.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Times BuildSpriteShape on a generated star and, as its peer, a GLU tessellator fed the outlines
// that BuildSpriteShape returned. StarPixels draws the image once and both benchmarks read that
// buffer. The peer makes its shape before the timed loop; each pass then numbers the outline
// points, hands them to GLU and collects triangle indices in a GluSink through the callbacks. Both
// publish a triangles counter, so mesh sizes can be compared along with the times.
constexpr int kSize = 512;

// RGBA bytes, bottom row first: opaque inside a five-pointed star, but for a hole at its centre.
const std::vector<std::uint8_t>& StarPixels()
{
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> rgba(size_t(kSize) * kSize * 4, 0);
        const double pi = 3.14159265358979;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
                const double radius = std::sqrt(dx * dx + dy * dy);
                // Folds the angle from the +y axis into one fifth of a turn, 0 to 1; adding 2 * pi
                // first keeps fmod's input from being negative. At sector 0 the limit below is 100
                // + 140 = 240, a tip inside the half-width of 256; at 0.5 it is 100, a notch.
                const double sector = std::fmod(std::atan2(dx, dy) + 2 * pi, 2 * pi / 5) / (2 * pi / 5);
                if (radius < 40 || radius >= 100 + 140 * std::fabs(1 - 2 * sector))
                    continue;
                std::uint8_t* p = &rgba[(size_t(y) * kSize + size_t(x)) * 4];
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        return rgba;
    }();
    return pixels;
}

void BM_TightMesh512(benchmark::State& state)
{
    const std::vector<std::uint8_t>& pixels = StarPixels();
    size_t triangles = 0;
    for (auto _ : state)
    {
        const SpriteShape shape = BuildSpriteShape(pixels.data(), kSize, kSize, -1, 0, true, 1, true);
        triangles = shape.indices.size() / 3;
        benchmark::DoNotOptimize(shape.indices.data());
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_TightMesh512)->Unit(benchmark::kMicrosecond);

struct GluSink
{
    std::vector<int> indices;
    std::vector<double> made;  // x, y, z of the vertices GLU makes where edges cross
    int pointCount = 0;
};

void GLAPIENTRY OnBegin(GLenum, void*) {}
// While an edge flag callback is set, GLU emits only separate triangles, no fans or strips. That
// is why OnBegin can ignore its type and indices.size() / 3 is the triangle count.
void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY OnEnd(void*) {}
void GLAPIENTRY OnVertex(void* vertex, void* user)
{
    // The pointer is a point number in disguise, so it is cast back and must not be dereferenced.
    static_cast<GluSink*>(user)->indices.push_back(int(reinterpret_cast<intptr_t>(vertex)));
}
void GLAPIENTRY OnCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* user)
{
    GluSink& sink = *static_cast<GluSink*>(user);
    // New vertices are numbered after the outline's own, and the count includes the one just
    // stored: with pointCount 40 the first gets 40 + 1 - 1 = 40, the next 41.
    sink.made.insert(sink.made.end(), coords, coords + 3);
    *out = reinterpret_cast<void*>(intptr_t(sink.pointCount + int(sink.made.size() / 3) - 1));
}

void BM_PeerGluTessellationOfTheOutline(benchmark::State& state)
{
    const SpriteShape shape = BuildSpriteShape(StarPixels().data(), kSize, kSize, -1, 0, true, 1, false);
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(OnBegin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(OnEdgeFlag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(OnVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(OnEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(OnCombine));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0, 0, 1);
    size_t triangles = 0;
    for (auto _ : state)
    {
        GluSink sink;
        std::vector<double> coordinates;
        // Flattened completely before any address is passed on: GLU needs the coordinates to stay
        // put until the polygon ends, and a growing vector could move them.
        for (const SpriteShape::Outline& outline : shape.outlines)
            for (const Vector2f& p : outline.points)
                coordinates.insert(coordinates.end(), {double(p.x), double(p.y), 0.0});
        sink.pointCount = int(coordinates.size() / 3);
        gluTessBeginPolygon(tess, &sink);
        // Not reset per outline: after a first outline of 10 points, the second starts at number
        // 10, coordinate 30.
        int next = 0;
        for (const SpriteShape::Outline& outline : shape.outlines)
        {
            gluTessBeginContour(tess);
            for (size_t i = 0; i < outline.points.size(); ++i, ++next)
                gluTessVertex(tess, &coordinates[size_t(next) * 3], reinterpret_cast<void*>(intptr_t(next)));
            gluTessEndContour(tess);
        }
        gluTessEndPolygon(tess);
        triangles = sink.indices.size() / 3;
        benchmark::DoNotOptimize(sink.indices.data());
    }
    gluDeleteTess(tess);
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_PeerGluTessellationOfTheOutline)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv, {{"BM_TightMesh512", "BM_PeerGluTessellationOfTheOutline",
                      "GLU's tessellation of its outline alone, without tracing, fitting or simplifying it"}});
}
