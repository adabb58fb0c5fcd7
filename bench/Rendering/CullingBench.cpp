// One camera culling 100,000 renderers (the whole request: parameters, the
// frustum and layer-distance test, visible nodes, light ranges) against the
// box-against-frustum test alone over the same boxes, the ceiling culling can
// approach.

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlayerShell/Services/EngineRuntime.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

namespace
{
constexpr int kRenderers = 100000;

// Boxes scattered in a 400-unit cube around the camera, so about a sixth are in view.
class BoxScene : public SceneCullingServices
{
public:
    BoxScene()
    {
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> position(-200.0f, 200.0f);
        std::uniform_real_distribution<float> size(0.1f, 2.0f);
        bounds.reserve(kRenderers);
        entries.resize(kRenderers);
        for (int i = 0; i < kRenderers; ++i)
        {
            bounds.push_back(AABB(Vector3f(position(engine), position(engine), position(engine)),
                                  Vector3f(size(engine), size(engine), size(engine))));
            entries[i].renderer = reinterpret_cast<RendererBase*>(static_cast<uintptr_t>(16 * (i + 1)));
            entries[i].layer = i % 8;
        }
    }
    void GetRendererLists(RendererCullingList lists[3]) override
    {
        lists[0] = RendererCullingList();
        lists[1].bounds = bounds.data();
        lists[1].entries = entries.data();
        lists[1].count = entries.size();
        lists[2] = RendererCullingList();
    }

    std::vector<AABB> bounds;
    std::vector<CullingInputEntry> entries;
};

template <class T>
T* NewComponent()
{
    T* component =
        static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    return component;
}

Camera& BenchCamera()
{
    static Camera* camera = [] {
        StartSceneManagers();
        ClassRegistry::RunPostInitializeCallbacks();
        GameObject* gameObject = static_cast<GameObject*>(
            Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->AttachComponent(*NewComponent<Transform>());
        Camera* made = NewComponent<Camera>();
        gameObject->AttachComponent(*made);
        gameObject->Activate();
        made->SetAspect(16.0f / 9.0f);
        float distances[32] = {};
        distances[3] = 80.0f;
        made->SetLayerCullDistances(distances);
        return made;
    }();
    return *camera;
}

BoxScene& Scene()
{
    static BoxScene scene;
    return scene;
}

void BM_CameraCull(benchmark::State& state)
{
    Camera& camera = BenchCamera();
    BoxScene& scene = Scene();
    SceneCullingServices::Install(&scene);
    size_t visible = 0;
    for (auto _ : state)
    {
        CameraCullResults results;
        camera.Cull(results);
        visible = results.visibleNodes.size();
        benchmark::DoNotOptimize(results.visibleNodes.data());
    }
    SceneCullingServices::Install(nullptr);
    state.SetItemsProcessed(state.iterations() * kRenderers);
    state.counters["visible"] = static_cast<double>(visible);
}
BENCHMARK(BM_CameraCull)->Unit(benchmark::kMicrosecond);

void BM_IntersectAABBFrustumOnly(benchmark::State& state)
{
    Camera& camera = BenchCamera();
    BoxScene& scene = Scene();
    SceneCullingParameters parameters;
    camera.CalculateCullingParameters(parameters);
    int visible = 0;
    for (auto _ : state)
    {
        visible = 0;
        for (const AABB& box : scene.bounds)
            visible += IntersectAABBFrustum(box, parameters.cullingPlanes) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kRenderers);
    state.counters["visible"] = visible;
}
BENCHMARK(BM_IntersectAABBFrustumOnly)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_CameraCull", "BM_IntersectAABBFrustumOnly", "the frustum test alone"}});
}
