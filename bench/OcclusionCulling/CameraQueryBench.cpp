// QueryCameraVisibility in a baked grid of 32 x 32 rooms joined by doorways,
// holding 100,000 static boxes, from a room looking along the row of
// doorways, against the frustum test alone: the engine's IntersectAABBPlanes
// over the same 100,000 boxes with the camera's six planes. The query does
// the whole traversal on the clock (tile search, cells, portals, coverage,
// the object tests of the cells it reaches, the depth buffer).
//
// Then the engine's whole camera cull over the same 100,000 static renderers:
// CullNodeListsWithOcclusion (the query through the installed runtime, then
// the scene filter over what it reports) against CullNodeListsWithoutOcclusion
// (the frustum planes and the filter over every node).

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/OcclusionCulling/OcclusionModule.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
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
    // The engine's side: a node per static renderer (standing for one: the
    // scene filter only asks whether it has one) and the culling parameters
    // of the same camera, with the level's query and the camera's result.
    void BuildEngineCull()
    {
        CreateOcclusionModule();
        OcclusionServices& runtime = OcclusionServices::Get();
        nodes.resize(engineBoxes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            nodes[i].renderer = reinterpret_cast<RendererBase*>(&nodes[i]);
            nodes[i].staticObjectIndex = int(i);
        }
        queryMemory.reset(new unsigned char[kVisibilityQueryBytes + kRecordAlignment]);
        engineQuery = runtime.CreateVisibilityQuery(queryMemory.get(), data);
        results.reset(new CameraCullResults());
        SceneCullingParameters& p = results->sceneCullParameters;
        if (!results->occlusionQuery.Build(results->visibleIndices[kCullListStatic], int(nodes.size()), data))
            std::printf("the camera's records could not be made\n");
        for (int i = 0; i < 6; ++i)
            p.cullingPlanes[i] = enginePlanes[size_t(i)];
        p.cullingPlaneCount = 6;
        p.cullingMask = ~0u;
        float* m = p.worldToClipMatrix.GetPtr();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m[r + 4 * c] = query->clip(r, c);
        p.position = Vector3f(query->eye.x, query->eye.y, query->eye.z);
        p.renderers[kCullListStatic] = {engineBoxes.data(), nodes.data(), nodes.size()};
        p.sceneOcclusionData = data;
        p.visibilityQuery = engineQuery;
        p.visibilityResult = results->occlusionQuery.result;
        p.queryFlags = occlusion::kQueryNearRectangleStart;
    }
    // One frame's cull: occlusion-present again each time, as camera culling sets it.
    size_t CullWithOcclusion()
    {
        SceneCullingParameters& p = results->sceneCullParameters;
        p.occlusionDataPresent = p.useOcclusionCulling = p.useLightOcclusionCulling = true;
        CullNodeListsWithOcclusion(p, results->visibleIndices);
        return results->visibleIndices[kCullListStatic].size();
    }
    size_t CullWithoutOcclusion()
    {
        CullNodeListsWithoutOcclusion(results->sceneCullParameters, withoutOcclusion);
        return withoutOcclusion[kCullListStatic].size();
    }

    ~Scene()
    {
        results.reset();
        DestroyOcclusionModule();
        query.reset();
        ReleaseVisibilityData(data, nullptr);
    }

    databuilder::OcclusionBakeResult baked;
    VisibilityData* data = nullptr;
    std::unique_ptr<occltest::CameraQuery> query;
    std::vector<::Plane> enginePlanes;
    std::vector<AABB> engineBoxes;
    double bakeSeconds = 0.0;
    std::vector<SceneNode> nodes;
    std::unique_ptr<unsigned char[]> queryMemory;
    VisibilityQuery* engineQuery = nullptr;
    std::unique_ptr<CameraCullResults> results;
    dynamic_array<int> withoutOcclusion[kCullListCount];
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

void BM_IntersectAABBPlanesOnly(benchmark::State& state)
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
BENCHMARK(BM_IntersectAABBPlanesOnly);

void BM_CullNodeListsWithOcclusion(benchmark::State& state)
{
    Scene& scene = GetScene();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.CullWithOcclusion());
    state.SetItemsProcessed(state.iterations() * std::int64_t(scene.nodes.size()));
}
BENCHMARK(BM_CullNodeListsWithOcclusion);

void BM_CullNodeListsWithoutOcclusion(benchmark::State& state)
{
    Scene& scene = GetScene();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.CullWithoutOcclusion());
    state.SetItemsProcessed(state.iterations() * std::int64_t(scene.nodes.size()));
}
BENCHMARK(BM_CullNodeListsWithoutOcclusion);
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
    scene.BuildEngineCull();
    const size_t withOcclusion = scene.CullWithOcclusion();
    const size_t withoutOcclusion = scene.CullWithoutOcclusion();
    std::printf("engine cull: %zu renderers visible with occlusion, %zu without\n", withOcclusion, withoutOcclusion);
    if (!scene.results->sceneCullParameters.useOcclusionCulling)
        return 1;
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_QueryCameraVisibility", "BM_IntersectAABBPlanesOnly",
                                     "IntersectAABBPlanes alone, without the occlusion traversal"},
                                    {"BM_CullNodeListsWithOcclusion", "BM_CullNodeListsWithoutOcclusion",
                                     "CullNodeListsWithoutOcclusion"}});
}
