// The frame's skinned-cloth update (the skinning pass's cloth pass, the step
// of every cloth scene, the write-back and the upload) for eight skinned
// cloths of 400 vertices, each in a cloth scene of its own. The scenes step
// on the job scheduler's workers: one worker, or one per processor but one.
// The peer is the same update without workers, scene by scene on the main
// thread. Wall-clock times, the fastest of five runs; the program ends with
// each threaded time as a multiple of the serial one.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/SkinnedCloth.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Physics/SkinnedStrip.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
constexpr int kCloths = 8;
constexpr int kSide = 20;  // 400 vertices
constexpr int kFrames = 60;

GfxDeviceNull s_Device;

// Every processor this process may run on, but one (the main thread's).
int ThreadedWorkers()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors =
        sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
    return std::max(1, processors - 1);
}

// The engine with eight cloths, each pinned along its top row, built once.
void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    CreateSceneRendererRegistry();
    SetGfxDevice(&s_Device);
    TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    time->SetCaptureFramerate(60);
    CreateManagerInSlot<PhysicsManager>(kManagerSlotPhysicsManager);
    // The pool takes its size from the scheduler there is when it is first used.
    CreateJobScheduler(ThreadedWorkers());
    for (int i = 0; i < kCloths; ++i)
    {
        GameObject* cape = CreateGameObject("Cape", "Transform", "SkinnedMeshRenderer", nullptr);
        cape->GetTransform().SetPosition(Vector3f(float(i) * 2, 2, 0));
        auto* renderer = cape->QueryComponent<SkinnedMeshRenderer>();
        renderer->SetBones({PPtr<Transform>(&cape->GetTransform())});
        renderer->SetMesh(NewSkinnedStrip(kSide, 0.05f)->GetInstanceID());
        renderer->BecameVisible();
        AddComponentByName(*cape, "SkinnedCloth", nullptr);
        auto* cloth = cape->QueryComponent<SkinnedCloth>();
        std::vector<ClothConstrainCoefficients> coefficients(cloth->GetCoefficients().size());
        for (int k = 0; k < kSide; ++k)
            coefficients[k].maxDistance = 0;
        for (size_t k = kSide; k < coefficients.size(); ++k)
            coefficients[k].maxDistance = 0.5f;
        cloth->SetCoefficients(coefficients.data(), coefficients.size());
        cloth->SetExternalAcceleration(Vector3f(0, 0, 5));
    }
    DestroyJobScheduler();
}

// workers 0: no scheduler, every scene stepped in turn on this thread.
void ClothUpdate(benchmark::State& state, int workers)
{
    StartOnce();
    if (workers < 0)
        workers = ThreadedWorkers();
    if (workers > 0)
        CreateJobScheduler(workers);
    PhysicsManager& physics = GetPhysicsManager();
    TimeManager& time = *GetTimeManager();
    for (auto _ : state)
        for (int frame = 0; frame < kFrames; ++frame)
        {
            time.Update();
            physics.BeginClothUpdate();
            physics.EndClothUpdate();
        }
    if (workers > 0)
        DestroyJobScheduler();
    state.counters["scenes"] = double(std::count_if(GetClothScenePool().begin(), GetClothScenePool().end(),
                                                    [](NxScene* scene) { return scene != nullptr; }));
}

double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

#define ZARVO_SKINNED_CLOTH_BENCH(name, workers)                                                                      \
    BENCHMARK_CAPTURE(ClothUpdate, name, workers)                                                                      \
        ->Iterations(1)                                                                                                \
        ->Repetitions(5)                                                                                               \
        ->UseRealTime()                                                                                                \
        ->ComputeStatistics("min", Fastest)                                                                            \
        ->ReportAggregatesOnly(true)                                                                                   \
        ->Unit(benchmark::kMillisecond)

ZARVO_SKINNED_CLOTH_BENCH(Serial, 0);
ZARVO_SKINNED_CLOTH_BENCH(OneWorker, 1);
ZARVO_SKINNED_CLOTH_BENCH(FourWorkers, 4);
ZARVO_SKINNED_CLOTH_BENCH(AllButOne, -1);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"ClothUpdate/OneWorker", "ClothUpdate/Serial", "scene by scene on the main thread"},
                                    {"ClothUpdate/FourWorkers", "ClothUpdate/Serial", "scene by scene on the main thread"},
                                    {"ClothUpdate/AllButOne", "ClothUpdate/Serial", "scene by scene on the main thread"}},
                                   true);
}
