// One camera culling 100,000 registered renderers (the whole request:
// parameters, the frustum and layer-distance test, visible nodes with their
// transforms, visibility notifications, light ranges) against the
// box-against-frustum test alone over the same boxes, the ceiling culling can
// approach; and the scene filter over 100,000 renderers in 20,000 LOD groups
// (the groups' masks, the frustum, the layer, LOD and distance filter)
// against the same ceiling.

#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/LODGroup.h"
#include "Runtime/RenderingCore/LevelOfDetailRegistry.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

namespace
{
// Times three culling loops over one shared set of random boxes, so that their results can be
// compared. BenchCamera and Scene build the camera and the registered renderers once, on first
// use, and each benchmark then reuses them. The camera has to come first, since making it starts
// the scene managers. LODScene lays groups and nodes over the same boxes by index, and main pairs
// both full paths with the bare box test as their baseline.
constexpr int kRenderers = 100000;

// A renderer with a fixed box and layer.
class BoxRenderer : public RendererBase
{
public:
    BoxRenderer(const AABB& box, int layer) : RendererBase(kRendererMesh), m_Layer(layer)
    {
        m_TransformInfo.localAABB = box;
        m_TransformInfo.worldAABB = box;
    }
    // There is no transform behind the box, so an update just copies the local box over the world
    // box. The renderer therefore stays equal to its entry in BoxScene::bounds, which the other
    // benchmarks read directly.
    void UpdateTransformInfo() override { m_TransformInfo.worldAABB = m_TransformInfo.localAABB; }
    int GetLayer() const override { return m_Layer; }

private:
    int m_Layer;
};

// Boxes scattered in a 400-unit cube around the camera, so about a sixth are
// in view, registered in the scene registry as renderers are.
class BoxScene
{
public:
    BoxScene()
    {
        // A registry that already exists is kept, so renderers registered earlier stay in it.
        if (!GetSceneRendererRegistryPtr())
            CreateSceneRendererRegistry();
        // The fixed seed gives the same boxes on each run of one build, which keeps the visible
        // counts comparable between runs.
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> position(-200.0f, 200.0f);
        std::uniform_real_distribution<float> size(0.1f, 2.0f);
        renderers.reserve(kRenderers);
        for (int i = 0; i < kRenderers; ++i)
        {
            const AABB box(Vector3f(position(engine), position(engine), position(engine)),
                           Vector3f(size(engine), size(engine), size(engine)));
            bounds.push_back(box);
            // Layers cycle through 0 to 7, so each holds 12,500 renderers. Box i and renderer i
            // share an index, which LODScene relies on.
            renderers.push_back(std::make_unique<BoxRenderer>(box, i % 8));
            // The registry is handed a bare pointer while the vector keeps ownership. Growth of
            // the vector would move only the unique_ptr, not the renderer, so the address stays
            // valid.
            GetSceneRendererRegistry().AddRenderer(renderers.back().get());
        }
    }

    std::vector<AABB> bounds;
    std::vector<std::unique_ptr<BoxRenderer>> renderers;
};

// Creates a component by its class ID and resets it; the caller must still attach it to a game
// object. The cast is unchecked, so T's static ID has to name T itself.
template <class T>
T* NewComponent()
{
    T* component =
        static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    component->Reset();
    return component;
}

// The static's initializer runs once, and later calls return the same camera. Managers start and
// class callbacks run before any object is created, and both components are attached before the
// object is activated.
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
        // One entry per layer. Only layer 3 gets a nonzero distance, so one renderer in eight is
        // subject to the 80-unit limit.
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
    // Called for its side effect: the first call registers the renderers, and doing it here keeps
    // that cost out of the timed loop.
    Scene();
    size_t visible = 0;
    for (auto _ : state)
    {
        // Made afresh in each iteration, so building and freeing the results counts as part of the
        // request.
        CameraCullResults results;
        camera.Cull(results);
        visible = results.visibleNodes.size();
        benchmark::DoNotOptimize(results.visibleNodes.data());
    }
    // Counts renderers examined, not those found visible, so the rates of the three benchmarks
    // share one unit.
    state.SetItemsProcessed(state.iterations() * kRenderers);
    state.counters["visible"] = static_cast<double>(visible);
}
BENCHMARK(BM_CameraCull)->Unit(benchmark::kMicrosecond);

void BM_IntersectAABBFrustumOnly(benchmark::State& state)
{
    Camera& camera = BenchCamera();
    BoxScene& scene = Scene();
    SceneCullingParameters parameters;
    // Computed once before the loop, so the planes' setup is not part of the baseline's time.
    camera.CalculateCullingParameters(parameters);
    int visible = 0;
    for (auto _ : state)
    {
        // Reset for each pass, so the counter reports one pass and not the sum of them all.
        visible = 0;
        for (const AABB& box : scene.bounds)
            visible += IntersectAABBFrustum(box, parameters.cullingPlanes) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kRenderers);
    state.counters["visible"] = visible;
}
BENCHMARK(BM_IntersectAABBFrustumOnly)->Unit(benchmark::kMicrosecond);
constexpr int kLODGroups = 20000;
// 100,000 / 20,000 = 5. The division must leave no remainder, or the last nodes would never be
// filled in.
constexpr int kLevelsPerGroup = kRenderers / kLODGroups;

// The scene's boxes as nodes of 20,000 groups of five levels, one renderer a level.
struct LODScene
{
    // Starts the managers through the camera before creating any group, then fills node i from box
    // i and renderer i.
    LODScene()
    {
        BenchCamera();
        BoxScene& scene = Scene();
        LevelOfDetailRegistry& registry = GetLevelOfDetailRegistry();
        nodes.resize(kRenderers);
        for (int group = 0; group < kLODGroups; ++group)
        {
            auto* lod = static_cast<LODGroup*>(
                Object::CreateByClassID(ClassID(LODGroup), 0, kMemBaseObject, kCreateObjectDefault));
            lod->Reset();
            LODGroup::LODArray levels(kLevelsPerGroup);
            // Each level's height is half the one before: 0.1, 0.05, 0.025, 0.0125, 0.00625.
            for (int level = 0; level < kLevelsPerGroup; ++level)
                levels[size_t(level)].screenRelativeHeight = 0.1f / float(1 << level);
            lod->SetLODArray(levels);
            // The group takes its centre and size from its first box alone, although its five
            // boxes are scattered. The size is twice the extent along x, so an extent of 0.5 gives
            // 1.0.
            const AABB& first = scene.bounds[size_t(group * kLevelsPerGroup)];
            const int index = registry.AddGroup(*lod, first.GetCenter(), 2.0f * first.GetExtent().x);
            for (int level = 0; level < kLevelsPerGroup; ++level)
            {
                // Group 2, level 3 is node 2 * 5 + 3 = 13, the same index as its box and renderer.
                // Culling yields box indices that are then used on the nodes, so the two orders
                // must agree.
                SceneNode& node = nodes[size_t(group * kLevelsPerGroup + level)];
                node.renderer = scene.renderers[size_t(group * kLevelsPerGroup + level)].get();
                node.layer = node.renderer->GetLayer();
                node.lodGroupIndex = index;
                // One bit per level: level 3 gives 8. Five levels fit the 8-bit masks.
                node.lodIndexMask = 1u << level;
            }
        }
        // Sized only after the last group is added, because ComputeMasks gets bare pointers
        // without a length.
        masks.resize(size_t(registry.GetRecordCount()));
        fades.resize(masks.size());
    }
    std::vector<SceneNode> nodes;
    std::vector<uint8_t> masks;
    std::vector<float> fades;
};

void BM_LODGroupsMasksAndFilter(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; a local would add another 20,000 groups on each call.
    static LODScene lodScene;
    Camera& camera = BenchCamera();
    BoxScene& scene = Scene();
    SceneCullingParameters parameters;
    camera.CalculateCullingParameters(parameters);
    LODParameters lod;
    lod.position = parameters.position;
    lod.fieldOfView = camera.GetFov();
    dynamic_array<int> visible(kMemTempAlloc);
    // Room for every renderer up front, so the list need not grow inside the timed loop.
    visible.reserve(kRenderers);
    for (auto _ : state)
    {
        // The masks must be computed before the filter, which reads them through
        // parameters.lodMasks.
        GetLevelOfDetailRegistry().ComputeMasks(lod, lodScene.masks.data(), lodScene.fades.data());
        parameters.lodMasks = lodScene.masks.data();
        parameters.lodGroupCount = lodScene.masks.size();
        FrustumCullBoxes(parameters, scene.bounds.data(), scene.bounds.size(), visible);
        // Narrows the frustum test's index list in place, so the size read after the loop is what
        // passed both steps in the last iteration.
        FilterVisibleNodes(visible, lodScene.nodes.data(), scene.bounds.data(), parameters);
        benchmark::DoNotOptimize(visible.data());
    }
    state.SetItemsProcessed(state.iterations() * kRenderers);
    state.counters["visible"] = static_cast<double>(visible.size());
}
BENCHMARK(BM_LODGroupsMasksAndFilter)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // Each entry names a benchmark, the baseline it is measured against and a label for that
    // baseline.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_CameraCull", "BM_IntersectAABBFrustumOnly", "the frustum test alone"},
                                    {"BM_LODGroupsMasksAndFilter", "BM_IntersectAABBFrustumOnly", "the frustum test alone"}});
}
