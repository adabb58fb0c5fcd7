// The quadtree's level-of-detail choice on a 2049 x 2049 heightmap (21,845
// patches over 8 levels) for a camera circling low over it, against a plain
// loop of the same distance-against-error test over the whole patch array.
//
// BM_ComputeLOD: TerrainQuadTree::ComputeLOD then EnforceNeighbourConstraints.
// BM_PlainLoopLOD: the peer, every patch tested, no tree walk. Both move the
// camera the same way each iteration. The program ends with ours as a
// multiple of the peer.

#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainQuadTree.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int kResolution = 2049;
constexpr float kPixelError = 5.0f;

Heightmap& GetHeightmap()
{
    static Heightmap* heightmap = nullptr;
    if (heightmap)
        return *heightmap;
    // No owner: nobody to tell of the writes.
    heightmap = new Heightmap(nullptr);
    heightmap->SetResolution(kResolution);
    heightmap->SetSize(Vector3f(2000, 300, 2000));
    std::vector<float> values(size_t(kResolution) * kResolution);
    for (int z = 0; z < kResolution; ++z)
        for (int x = 0; x < kResolution; ++x)
            values[size_t(z) * kResolution + x] =
                0.5f + 0.25f * std::sin(x * 0.01f) * std::cos(z * 0.007f) + 0.05f * std::sin((x + 3 * z) * 0.09f);
    heightmap->SetHeights(0, 0, kResolution, kResolution, values.data(), false);
    return *heightmap;
}

TerrainLODView CameraAt(int frame)
{
    TerrainLODView view;
    const float angle = float(frame % 360) * 0.0174533f;
    view.position = Vector3f(1000 + 700 * std::cos(angle), 200, 1000 + 700 * std::sin(angle));
    view.fieldOfView = 60.0f;
    view.nearClip = 0.3f;
    view.viewportHeight = 1080.0f;
    return view;
}

void BM_ComputeLOD(benchmark::State& state)
{
    TerrainQuadTree tree;
    tree.Build(GetHeightmap(), Vector3f(0, 0, 0));
    int frame = 0;
    for (auto _ : state)
    {
        tree.ComputeLOD(CameraAt(frame++), 0, kPixelError, 500.0f);
        tree.EnforceNeighbourConstraints();
        benchmark::DoNotOptimize(tree.GetRoot().state);
    }
}

void BM_PlainLoopLOD(benchmark::State& state)
{
    // The peer's own arrays of errors and world bounds, made outside the clock.
    const Heightmap& heightmap = GetHeightmap();
    TerrainQuadTree source;
    source.Build(heightmap, Vector3f(0, 0, 0));
    std::vector<float> errors;
    std::vector<AABB> bounds;
    for (const TerrainQuadTreeNode& node : source.GetNodes())
    {
        errors.push_back(node.maximumError);
        bounds.push_back(node.worldBounds);
    }
    std::vector<unsigned char> fine(errors.size());
    int frame = 0;
    for (auto _ : state)
    {
        const TerrainLODView view = CameraAt(frame++);
        const float h = 1.0f / std::fabs(std::tan(view.fieldOfView * 0.5f * 0.0174533f));
        const float errorScale = h / (2.0f * kPixelError / view.viewportHeight);
        for (size_t i = 0; i < errors.size(); ++i)
        {
            const Vector3f d = view.position - bounds[i].GetCenter();
            const Vector3f& e = bounds[i].GetExtent();
            float d2 = 0;
            for (int axis = 0; axis < 3; ++axis)
            {
                const float outside = std::max(std::fabs(d[axis]) - e[axis], 0.0f);
                d2 += outside * outside;
            }
            const float scaled = errorScale * errors[i];
            fine[i] = scaled * scaled < d2;
        }
        benchmark::DoNotOptimize(fine.data());
    }
}

BENCHMARK(BM_ComputeLOD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopLOD)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_ComputeLOD", "BM_PlainLoopLOD", "a plain loop over the patch array"}});
}
