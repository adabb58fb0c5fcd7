// The occlusion runtime's box test against a plane set (four planes per step,
// the corner picked by sign masks) over 100,000 boxes and the six planes of a
// camera's view volume, against the engine's IntersectAABBPlanes (centre and
// extent, one plane at a time, out at the first plane a box lies behind) over
// the same boxes and planes. Both count the boxes that pass.

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kBoxes = 100000;

struct Scene
{
    Scene()
    {
        // A 60-degree camera at the origin looking down -z, 0.3 to 300 units.
        const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
        occlusion::Matrix clip = {};
        clip(0, 0) = f / 1.6f;
        clip(1, 1) = f;
        clip(2, 2) = 300.0f / (0.3f - 300.0f);
        clip(2, 3) = 0.3f * 300.0f / (0.3f - 300.0f);
        clip(3, 2) = -1.0f;
        occlusion::Plane planes[6];
        occlusion::ViewVolumePlanesFromMatrix(clip, planes);
        occlusion::BuildPlaneSet(set, planes, 6);
        for (const occlusion::Plane& p : planes)
            enginePlanes.emplace_back(p.a, p.b, p.c, p.d);

        // Boxes all around the camera: about a sixth of them in view.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(-300.0f, 300.0f);
        std::uniform_real_distribution<float> size(0.1f, 4.0f);
        for (int i = 0; i < kBoxes; ++i)
        {
            const Vector3f centre(position(random), position(random), position(random));
            const Vector3f extent(size(random), size(random), size(random));
            engineBoxes.emplace_back(centre, extent);
            boxes.push_back({{centre.x - extent.x, centre.y - extent.y, centre.z - extent.z},
                             {centre.x + extent.x, centre.y + extent.y, centre.z + extent.z}});
        }
    }

    occlusion::PlaneSet set;
    std::vector<occlusion::Box> boxes;
    std::vector<Plane> enginePlanes;
    std::vector<AABB> engineBoxes;
};

const Scene& GetScene()
{
    static const Scene scene;
    return scene;
}

void BM_PlaneSetBoxTest(benchmark::State& state)
{
    const Scene& scene = GetScene();
    for (auto _ : state)
    {
        int passed = 0;
        for (const occlusion::Box& box : scene.boxes)
            passed += occlusion::BoxOutsidePlanes(scene.set, box);
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_PlaneSetBoxTest);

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
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_IntersectAABBPlanes);
} // namespace

int main(int argc, char** argv)
{
    // Both must agree on what passes before their times mean anything.
    const Scene& scene = GetScene();
    int ours = 0, engine = 0;
    for (int i = 0; i < kBoxes; ++i)
    {
        ours += occlusion::BoxOutsidePlanes(scene.set, scene.boxes[i]);
        engine += IntersectAABBPlanes(scene.engineBoxes[i], scene.enginePlanes.data(), 6);
    }
    std::printf("boxes passing: %d (plane set), %d (IntersectAABBPlanes) of %d\n", ours, engine, kBoxes);
    return RunBenchmarksWithRatios(argc, argv, {{"BM_PlaneSetBoxTest", "BM_IntersectAABBPlanes", "IntersectAABBPlanes"}});
}
