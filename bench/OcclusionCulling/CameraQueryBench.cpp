// QueryCameraVisibility in a baked grid of 32 x 32 rooms joined by doorways,
// holding 100,000 static boxes, from a room looking along the row of
// doorways, against the frustum test alone: the engine's IntersectAABBPlanes
// over the same 100,000 boxes with the camera's six planes. The query does
// the whole traversal on the clock (tile search, cells, portals, coverage,
// the object tests of the cells it reaches, the depth buffer).

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int kRooms = 32;
constexpr int kBoxesPerRoom = 98;  // 100,352 boxes

struct Scene
{
    Scene()
    {
        using namespace occlusion;
        const auto started = std::chrono::steady_clock::now();
        const databuilder::OcclusionBakeDescription description = occltest::RoomGrid(kRooms, 32, kBoxesPerRoom);
        std::string error;
        if (!databuilder::BakeOcclusion(description, baked, &error))
            std::printf("the rooms do not bake: %s\n", error.c_str());
        bakeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        data = LoadVisibilityDataFromMemory(baked.block.data(), baked.block.size(), nullptr);
        query.reset(new occltest::CameraQuery(data, 4096, 4096));
        // Room (0, 16), looking along +x through the row of doorways.
        const Vec3 eye = {1.0f, 1.0f, 4.0f * 16 + 2.0f}, target = {100.0f, 1.0f, 4.0f * 16 + 2.0f};
        query->Look(eye, target, 200.0f);
        occlusion::Plane planes[6];
        ViewVolumePlanesFromMatrix(query->clip, planes);
        for (const occlusion::Plane& p : planes)
            enginePlanes.emplace_back(p.a, p.b, p.c, p.d);
        for (const databuilder::BakeBox& b : description.objects)
        {
            const Vector3f centre((b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f);
            const Vector3f extent((b.max[0] - b.min[0]) * 0.5f, (b.max[1] - b.min[1]) * 0.5f, (b.max[2] - b.min[2]) * 0.5f);
            engineBoxes.emplace_back(centre, extent);
        }
    }
    ~Scene()
    {
        query.reset();
        ReleaseVisibilityData(data, nullptr);
    }

    databuilder::OcclusionBakeResult baked;
    VisibilityData* data = nullptr;
    std::unique_ptr<occltest::CameraQuery> query;
    std::vector<::Plane> enginePlanes;
    std::vector<AABB> engineBoxes;
    double bakeSeconds = 0.0;
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void BM_QueryCameraVisibility(benchmark::State& state)
{
    Scene& scene = GetScene();
    for (auto _ : state)
    {
        const int error = scene.query->Run(occlusion::kQueryNearRectangleStart);
        benchmark::DoNotOptimize(error);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(scene.engineBoxes.size()));
}
BENCHMARK(BM_QueryCameraVisibility);

void BM_IntersectAABBPlanes(benchmark::State& state)
{
    const Scene& scene = GetScene();
    for (auto _ : state)
    {
        int passed = 0;
        for (const AABB& box : scene.engineBoxes)
            passed += IntersectAABBPlanes(box, scene.enginePlanes.data(), 6);
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(scene.engineBoxes.size()));
}
BENCHMARK(BM_IntersectAABBPlanes);
} // namespace

int main(int argc, char** argv)
{
    Scene& scene = GetScene();
    const int error = scene.query->Run(occlusion::kQueryNearRectangleStart);
    int inFrustum = 0;
    for (const AABB& box : scene.engineBoxes)
        inFrustum += IntersectAABBPlanes(box, scene.enginePlanes.data(), 6);
    std::printf("baked in %.1f s: %d tiles; query %d: %zu objects visible, %d in the frustum of %zu\n",
                scene.bakeSeconds, scene.baked.tiles, error, scene.query->Objects().size(), inFrustum,
                scene.engineBoxes.size());
    if (error != 0)
        return 1;
    return RunBenchmarksWithRatios(argc, argv, {{"BM_QueryCameraVisibility", "BM_IntersectAABBPlanes", "IntersectAABBPlanes"}});
}
