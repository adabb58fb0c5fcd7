// The renderers' per-frame update at scale: 100,000 mesh renderers whose
// transforms all move every frame. A frame moves every transform (each move
// reaches its renderer through "OnTransformChanged", which queues the
// renderer's bounds in the scene registry), then runs the renderers' pending
// pass and refreshes the queued bounds, as culling would. The ceiling,
// BM_TransformUpdateOnly, makes the same moves and reads each transform's
// world matrix, without renderers.

#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
const int kRendererCount = 100000;

// Both benchmarks call this before building a scene, and the library may enter them repeatedly;
// the flag makes later calls return at once, so one registry serves the whole process.
void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    CreateSceneRendererRegistry();
    started = true;
}

// T has to derive from Object and provide GetClassIDStatic. Reset runs before the object is handed
// out, so callers start from a reset object.
template <class T>
T* NewObject()
{
    auto* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                           kCreateObjectDefault));
    object->Reset();
    return object;
}

Mesh* NewBoxMesh()
{
    Mesh* mesh = NewObject<Mesh>();
    // Four corners are enough to span -1 to 1 on all three axes, so the bounds are a full 2 x 2 x
    // 2 box although the mesh has only two triangles.
    const Vector3f corners[] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, 1}};
    mesh->SetVertices(corners, 4);
    const uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
    mesh->SetTriangles(triangles, 6, 0);
    return mesh;
}

// With renderers, all the objects share one mesh; without them, the same objects and transforms
// are built alone, so the two benchmarks differ only in the renderer work.
struct Scene
{
    std::vector<GameObject*> gameObjects;
    std::vector<Transform*> transforms;

    explicit Scene(bool withRenderers)
    {
        Mesh* mesh = withRenderers ? NewBoxMesh() : nullptr;
        for (int i = 0; i < kRendererCount; ++i)
        {
            GameObject* gameObject = NewObject<GameObject>();
            Transform* transform = NewObject<Transform>();
            gameObject->AttachComponent(*transform);
            if (withRenderers)
            {
                MeshRenderer* renderer = NewObject<MeshRenderer>();
                gameObject->AttachComponent(*renderer);
                renderer->SetSharedMesh(mesh->GetInstanceID());
            }
            // Activation comes after the components are attached, so the object becomes active
            // with its full set.
            gameObject->Activate();
            transform->SetLocalPosition(Vector3f(float(i), 0.0f, 0.0f));
            gameObjects.push_back(gameObject);
            transforms.push_back(transform);
        }
        // Runs the pending pass once for the work left by creation, so that it is not charged to
        // the first timed frame.
        UpdateAllRenderersForFrame();
    }
    ~Scene()
    {
        for (GameObject* gameObject : gameObjects)
            DestroyObjectImmediateChecked(gameObject, false);
    }

    // The argument becomes the y coordinate, while the index stays as x. Positions are set
    // outright and not added to, so the objects stay one unit apart however many frames run.
    void Move(float x)
    {
        for (size_t i = 0; i < transforms.size(); ++i)
            transforms[i]->SetLocalPosition(Vector3f(float(i), x, 0.0f));
    }
};

void BM_UpdateAllRenderersForFrame(benchmark::State& state)
{
    StartOnce();
    Scene scene(true);
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    // Fewer nodes would make the timing look too good, and extra ones would mean that an earlier
    // scene is still registered. After the error the timing loop runs no iterations.
    if (registry.GetNodeCount() != kRendererCount)
        state.SkipWithError("the renderers did not register");
    float x = 0.0f;
    for (auto _ : state)
    {
        // The growing value gives each frame a position different from the last, so the moves are
        // real changes.
        x += 0.001f;
        scene.Move(x);
        UpdateAllRenderersForFrame();
        registry.UpdateDirtyBounds();
        benchmark::DoNotOptimize(registry.GetDynamicNodeBounds());
    }
    // This kind of counter is multiplied by the iterations and divided by the time: 10 frames in
    // 0.5 s would show 2,000,000 per second.
    state.counters["renderers_per_second"] =
        benchmark::Counter(double(kRendererCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpdateAllRenderersForFrame)->Unit(benchmark::kMillisecond);

void BM_TransformUpdateOnly(benchmark::State& state)
{
    StartOnce();
    Scene scene(false);
    float x = 0.0f;
    Matrix4x4f m;
    for (auto _ : state)
    {
        x += 0.001f;
        scene.Move(x);
        for (Transform* transform : scene.transforms)
        {
            // The matrix is overwritten for each transform, so each result is marked as used on
            // its own to keep the read from being dropped.
            transform->GetLocalToWorldMatrix(m);
            benchmark::DoNotOptimize(m);
        }
    }
    // The counter has the same name and count as in the renderer benchmark so the two line up,
    // though here it counts transforms.
    state.counters["renderers_per_second"] =
        benchmark::Counter(double(kRendererCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TransformUpdateOnly)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv, {{"BM_UpdateAllRenderersForFrame", "BM_TransformUpdateOnly", "the transform update alone"}});
}
