// Speed of the hot math kernels: the 4x4 product in its SSE2 and scalar forms,
// and the box-against-frustum test used by culling.

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"

namespace
{
constexpr int kCount = 1024;

// A fixed seed gives the same matrices in every run of a build. Entries lie between -2 and 2, so
// an element of a product stays within 4 * 2 * 2 = 16 in size, and as out is overwritten, not fed
// back in, values never grow toward infinity.
std::vector<Matrix4x4f> RandomMatrices(unsigned seed)
{
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::vector<Matrix4x4f> matrices(kCount);
    for (Matrix4x4f& m : matrices)
        for (float& f : m.m_Data)
            f = value(engine);
    return matrices;
}

// The kernel is a template argument, so its address is known at compile time and no pointer has to
// be loaded for each product. Both kernels multiply the same inputs, from seeds 1 and 2.
template <void (*Multiply)(const Matrix4x4f*, const Matrix4x4f*, Matrix4x4f*)>
void MatrixProduct(benchmark::State& state)
{
    const std::vector<Matrix4x4f> a = RandomMatrices(1);
    const std::vector<Matrix4x4f> b = RandomMatrices(2);
    std::vector<Matrix4x4f> out(kCount);
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
            Multiply(&a[i], &b[i], &out[i]);
        // The first call lets the address of out escape and the second makes the compiler assume
        // its memory is read; without both, the products could be dropped as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_MultiplyMatrices4x4_SSE2(benchmark::State& state)
{
    MatrixProduct<&MultiplyMatrices4x4>(state);
}
BENCHMARK(BM_MultiplyMatrices4x4_SSE2);

void BM_MultiplyMatrices4x4_Scalar(benchmark::State& state)
{
    MatrixProduct<&MultiplyMatrices4x4Scalar>(state);
}
BENCHMARK(BM_MultiplyMatrices4x4_Scalar);

// A camera frustum and boxes scattered around it, about half of them visible.
struct CullingScene
{
    Plane planes[6];
    std::vector<AABB> boxes;

    CullingScene()
    {
        // No view matrix goes into the planes, so the boxes' coordinates are in camera space. The
        // z range of 120 units is longer than the frustum, which ends at 100.
        Matrix4x4f projection;
        projection.SetPerspective(60.0f, 16.0f / 9.0f, 0.3f, 100.0f);
        ExtractProjectionPlanes(projection, planes);
        std::mt19937 engine(3);
        std::uniform_real_distribution<float> xy(-60.0f, 60.0f);
        std::uniform_real_distribution<float> z(-110.0f, 10.0f);
        std::uniform_real_distribution<float> size(0.1f, 3.0f);
        boxes.resize(kCount);
        // The draws within one box are function arguments, whose order of evaluation C++ leaves
        // open. Compare visible counts within one build, not between compilers.
        for (AABB& box : boxes)
            box = AABB(Vector3f(xy(engine), xy(engine), z(engine)), Vector3f(size(engine), size(engine), size(engine)));
    }
};

void BM_IntersectAABBFrustum_Scalar(benchmark::State& state)
{
    const CullingScene scene;
    int visible = 0;
    for (auto _ : state)
    {
        // Reset for each pass, so the counter reported after the loop is the count of one pass and
        // not a sum over the iterations.
        visible = 0;
        for (const AABB& box : scene.boxes)
            visible += IntersectAABBFrustum(box, scene.planes) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["visible"] = visible;
}
BENCHMARK(BM_IntersectAABBFrustum_Scalar);

void BM_IntersectAABBPlanesMasked_Scalar(benchmark::State& state)
{
    const CullingScene scene;
    int visible = 0;
    for (auto _ : state)
    {
        visible = 0;
        // 0x3f has its low six bits set, one for each entry of planes. The scene is the same as in
        // the benchmark above, so the two visible counters can be compared.
        for (const AABB& box : scene.boxes)
            visible += IntersectAABBPlanesMasked(box, scene.planes, 0x3f) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["visible"] = visible;
}
BENCHMARK(BM_IntersectAABBPlanesMasked_Scalar);
}
