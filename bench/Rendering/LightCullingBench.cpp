// Lighting a camera's view: culling 1,000 point and spot lights for a camera,
// and choosing the lights of 10,000 objects from what the cull kept, against
// the bare sphere-against-frustum test over the same lights (the ceiling of
// culling) and the bare sphere-against-box test of every object against every
// kept light (the ceiling of choosing candidates).

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int kLightCount = 1000;
constexpr int kObjectCount = 10000;
// Lights and objects fill the camera's view out to this depth.
constexpr float kDepth = 90.0f;

// Takes the low 24 bits of the draw, a count that a float holds exactly, and scales them so that
// both ends are reachable: with low 2 and high 8, bits of 0 give 2 and bits of 0xFFFFFF give 8.
float Uniform(uint32_t bits, float low, float high)
{
    return low + (high - low) * float(bits & 0xFFFFFF) / float(0xFFFFFF);
}

struct Scene
{
    ShadowCullData camera;
    // centers[i] and radii[i] describe the same light, in creation order; the frustum peer reads
    // them by index, so both must grow together.
    std::vector<Vector3f> centers;
    std::vector<float> radii;
    std::vector<LightSelectionObject> objects;
};

// Builds the scene once, on the first call, and hands the same one to each later caller. The
// benchmarks call it before their timed loops, so building is not measured.
const Scene& GetScene()
{
    static const Scene scene = [] {
        // The managers and the message table are set up before the first game object is created
        // below.
        StartSceneManagers();
        BuildMessageDispatchSupport();
        Scene s;
        Matrix4x4f projection, view;
        projection.SetPerspective(60.0f, 16.0f / 9.0f, 0.3f, 100.0f);
        // The camera sits at the origin and looks along +z, while the projection expects the view
        // to run down -z, so the view matrix flips z.
        view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        SetupLightCullData(projection * view, Vector3f::zero, Vector3f(0.0f, 0.0f, 1.0f), 0.3f, 100.0f, 0xFFFFFFFFu,
                           40.0f, s.camera);
        // The fixed seed gives the same lights and objects on each run of a build, which keeps
        // results comparable. Adding or reordering draws changes everything drawn after them.
        Xorshift128 random(7);
        for (int i = 0; i < kLightCount; ++i)
        {
            GameObject* go = CreateGameObject("light", "Transform", "Light", nullptr);
            // Depth is drawn first because x and y scale with it. At depth z the 60 degree, 16:9
            // view reaches about 1.03z sideways and 0.58z up, so offsets of up to 1.3z and 0.8z
            // overshoot both.
            const float z = Uniform(random.Get(), 1.0f, kDepth);
            // A little wider than the view, so some lights fall outside it.
            const Vector3f position(Uniform(random.Get(), -1.3f, 1.3f) * z, Uniform(random.Get(), -0.8f, 0.8f) * z,
                                    z);
            go->GetTransform().SetPosition(position);
            Light* light = go->QueryComponent<Light>();
            // Every fourth light is a spot, 250 of the 1,000. Type and range must be set before
            // the radius below is read back from the light.
            light->SetType(i % 4 == 0 ? kLightSpot : kLightPoint);
            light->SetRange(Uniform(random.Get(), 2.0f, 8.0f));
            s.centers.push_back(position);
            // A spot's cone reaches past its range along its slanted edge, so its sphere is
            // widened by the inverse cosine: a range of 5 with a factor of 1.2 gives a radius of
            // 6. A point light's radius is its range.
            s.radii.push_back(light->GetType() == kLightSpot ? light->GetRange() * light->GetInvCosHalfSpotAngle()
                                                             : light->GetRange());
        }
        for (int i = 0; i < kObjectCount; ++i)
        {
            // Object centers stay within 0.5z sideways and 0.3z up, well inside the view, so the
            // selection work goes to objects the camera could see.
            const float z = Uniform(random.Get(), 1.0f, kDepth);
            const Vector3f center(Uniform(random.Get(), -1.0f, 1.0f) * z * 0.5f,
                                  Uniform(random.Get(), -1.0f, 1.0f) * z * 0.3f, z);
            LightSelectionObject object;
            // World and local bounds are the same box, only moved, because the matrix below holds
            // a translation and no rotation or scale. Changing the matrix means recomputing
            // worldBounds.
            object.worldBounds = AABB(center, Vector3f(0.5f, 0.5f, 0.5f));
            object.localBounds = AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
            object.worldMatrix.SetIdentity();
            object.worldMatrix.SetPosition(center);
            s.objects.push_back(object);
        }
        return s;
    }();
    return scene;
}

// What the scene's camera keeps, for the selection benchmarks.
const VisibleLightList& CulledLights()
{
    static const VisibleLightList list = [] {
        const Scene& scene = GetScene();
        VisibleLightList culled;
        CullLights(LightCullingPlanes{scene.camera.cameraPlanes, 6}, scene.camera, culled);
        return culled;
    }();
    return list;
}

void BM_CullLights(benchmark::State& state)
{
    const Scene& scene = GetScene();
    // One list serves all iterations and is not cleared here, so the count reported below is that
    // of a single pass only as long as CullLights starts its output afresh.
    VisibleLightList list;
    for (auto _ : state)
    {
        CullLights(LightCullingPlanes{scene.camera.cameraPlanes, 6}, scene.camera, list);
        benchmark::DoNotOptimize(list.lights.data());
    }
    state.counters["kept"] = double(list.lights.size());
    // Counts lights examined, not lights kept, as the peer does, so the two rates compare
    // directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kLightCount);
}
BENCHMARK(BM_CullLights)->Unit(benchmark::kMicrosecond);

void BM_PeerSpheresAgainstFrustum(benchmark::State& state)
{
    const Scene& scene = GetScene();
    std::vector<int> kept;
    // Room for every light is reserved up front, and clear() keeps that storage, so no allocation
    // falls inside the timed loop.
    kept.reserve(kLightCount);
    for (auto _ : state)
    {
        kept.clear();
        for (int i = 0; i < kLightCount; ++i)
            if (SmallestDistanceBehindPlanes(scene.centers[i], scene.camera.cameraPlanes, 6) < 2.0f * scene.radii[i])
                kept.push_back(i);
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLightCount);
}
BENCHMARK(BM_PeerSpheresAgainstFrustum)->Unit(benchmark::kMicrosecond);

void BM_SelectLightsForObjects(benchmark::State& state)
{
    const Scene& scene = GetScene();
    const VisibleLightList& list = CulledLights();
    dynamic_array<int> candidates(kMemTempAlloc);
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    size_t lit = 0;
    for (auto _ : state)
    {
        // Cleared once per pass rather than per object, so all 10,000 objects share one buffer,
        // whose storage can be reused by the next pass.
        buffer.clear();
        lit = 0;
        for (const LightSelectionObject& object : scene.objects)
        {
            // Emptied for each object, so that the count added below and the candidates passed on
            // belong to this object alone.
            candidates.clear();
            FindCandidateLightsForObject(list, object, 1u, false, false, candidates);
            lit += candidates.size();
            FindForwardLightsForObject(buffer, candidates.data(), int(candidates.size()), list, object, false, false,
                                       false, 2, false, ColorRGBAf(0.2f, 0.2f, 0.2f, 1.0f));
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // lit restarts with each pass, so this is the last pass's average of candidates, before the
    // final choice: 25,000 candidates would report 2.5.
    state.counters["lights per object"] = double(lit) / kObjectCount;
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_SelectLightsForObjects)->Unit(benchmark::kMillisecond);

void BM_PeerSpheresAgainstBoxes(benchmark::State& state)
{
    const Scene& scene = GetScene();
    const VisibleLightList& list = CulledLights();
    // Positions and ranges are copied out before timing starts, so the loop measures the box tests
    // and not the reading of light components.
    std::vector<Sphere> spheres;
    for (const VisibleLight& light : list.lights)
        spheres.push_back(Sphere(light.light->GetWorldPosition(), light.light->GetRange()));
    size_t lit = 0;
    for (auto _ : state)
    {
        lit = 0;
        // Tests every pair without an early exit, so the cost grows with objects times kept
        // lights. Each hit adds one to lit, which keeps the compiler from dropping the tests.
        for (const LightSelectionObject& object : scene.objects)
            for (const Sphere& sphere : spheres)
                lit += IntersectAABBSphere(object.worldBounds, sphere);
        benchmark::DoNotOptimize(lit);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_PeerSpheresAgainstBoxes)->Unit(benchmark::kMillisecond);
} // namespace

// Each entry pairs a benchmark with the peer it is measured against, by name. The strings must
// match the function names registered above, so renaming a function means changing its string too.
int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_CullLights", "BM_PeerSpheresAgainstFrustum", "the bare sphere-against-frustum tests"},
         {"BM_SelectLightsForObjects", "BM_PeerSpheresAgainstBoxes", "the bare sphere-against-box tests"}});
}
