// The player loop with many script components whose Update is empty: what
// one Update call costs the engine (the update list's pass, which hands the
// behaviours to the managed loop in one call, and the call from there). A frame of the real PlayerLoop in
// batch mode runs per iteration; the counter "ns_per_Update" divides the
// frame's time by the number of behaviours. Frames with no behaviours give
// the loop's own cost, to subtract. The peer, ManagedVirtualCalls, is managed
// code making the same number of empty virtual calls in the same runtime;
// ManagedDelegateCalls makes them through a bound delegate each, as the
// engine's pass did before it called each script's method directly (a
// script's Update is its own method, not an override).

#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "bench/Mono/BenchRuntime.h"

#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>


namespace
{
// Real time in which the frame limiter's sleeps pass at once: the benchmark
// measures work, not waiting.
class UnsleepingClock final : public RealTimeSource
{
public:
    double GetTime() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + m_Slept;
    }
    void Sleep(double seconds) override { m_Slept += seconds; }

private:
    double m_Slept = 0;
};

template <class T>
T* CreateManager(int slot)
{
    Object* object = Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    object->Reset();
    object->FinishLoading(kDefaultAwakeFromLoad);
    SetManagerInSlot(slot, object);
    return static_cast<T*>(object);
}

struct Game
{
    BenchRuntime runtime{ZARVO_ENGINE_ASSEMBLY, BENCH_SCRIPTS_ASSEMBLY};
    MonoScript* script = nullptr;
    MonoImage* scripts = nullptr;
    std::vector<GameObject*> gameObjects;
    UnsleepingClock clock;
    bool ready = false;

    Game()
    {
        if (!runtime.loaded)
            return;
        StartEngineRuntime();
        if (!InitializeEngineNoGraphics())
            return;
        SetRealTimeSource(&clock);
        CreateManager<TimeManager>(kManagerSlotTimeManager);
        CreateManager<InputManager>(kManagerSlotInputManager);
        CreateManager<DelayedCallManager>(kManagerSlotDelayedCallManager);
        MonoManager* manager = StartBenchScriptManager("BenchScripts.dll");
        MonoImage* image = manager->GetAssemblyImage(2);
        scripts = image;
        MonoClass* klass = image ? mono_class_from_name(image, "BenchScripts", "EmptyUpdate") : nullptr;
        script = CreateMonoScriptForClass(klass);
        ready = script && script->GetClass();
    }

    // Grows or shrinks the scene to count game objects, each with one script component.
    void Resize(size_t count)
    {
        while (gameObjects.size() > count)
        {
            GameObject* gameObject = gameObjects.back();
            gameObjects.pop_back();
            Component* behaviour = gameObject->GetComponentPtrAtIndex(0);
            gameObject->Deactivate(kNormalDeactivate);
            gameObject->DetachComponentAtIndex(0);
            DestroyOneObject(behaviour);
            DestroyOneObject(gameObject);
        }
        while (gameObjects.size() < count)
        {
            GameObject* gameObject = static_cast<GameObject*>(
                Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
            gameObject->Reset();
            gameObject->FinishLoading(kDefaultAwakeFromLoad);
            gameObject->Activate();
            MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(
                Object::CreateByClassID(ClassID(MonoBehaviour), 0, kMemBaseObject, kCreateObjectDefault));
            behaviour->Reset();
            behaviour->SetScript(script);
            gameObject->AttachComponent(*behaviour);
            gameObjects.push_back(gameObject);
        }
        // Start runs in the first frame; the measured frames only update.
        PlayerLoop(true);
    }
};

Game& TheGame()
{
    static Game game;
    return game;
}

void PlayerLoopWithEmptyUpdates(benchmark::State& state)
{
    Game& game = TheGame();
    if (!game.ready)
    {
        state.SkipWithError("the scripting runtime or the benchmark scripts did not load");
        return;
    }
    const size_t behaviours = static_cast<size_t>(state.range(0));
    game.Resize(behaviours);
    for (auto _ : state)
        PlayerLoop(true);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * behaviours));
    if (behaviours)
        state.counters["ns_per_Update"] = benchmark::Counter(
            static_cast<double>(state.iterations() * behaviours) * 1e-9,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(PlayerLoopWithEmptyUpdates)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

MonoMethod* FindStatic(MonoImage* image, const char* name, int parameters)
{
    MonoClass* klass = image ? mono_class_from_name(image, "BenchScripts", "VirtualCallLoop") : nullptr;
    return klass ? mono_class_get_method_from_name(klass, name, parameters) : nullptr;
}

void RunManagedLoop(benchmark::State& state, const char* prepareName, const char* loop)
{
    Game& game = TheGame();
    MonoMethod* prepare = game.ready ? FindStatic(game.scripts, prepareName, 1) : nullptr;
    MonoMethod* run = game.ready ? FindStatic(game.scripts, loop, 0) : nullptr;
    if (!prepare || !run)
    {
        state.SkipWithError("the benchmark scripts did not load");
        return;
    }
    int32_t count = static_cast<int32_t>(state.range(0));
    void* arguments[1] = {&count};
    MonoObject* exception = nullptr;
    mono_runtime_invoke(prepare, nullptr, arguments, &exception);
    for (auto _ : state)
        mono_runtime_invoke(run, nullptr, nullptr, &exception);
    if (exception)
        state.SkipWithError("the managed loop threw");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.counters["ns_per_Update"] = benchmark::Counter(static_cast<double>(state.iterations() * count) * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ManagedVirtualCalls(benchmark::State& state)
{
    RunManagedLoop(state, "Prepare", "Run");
}
BENCHMARK(ManagedVirtualCalls)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same calls through a bound delegate each: what the runtime's delegate
// call adds to a virtual call.
void ManagedDelegateCalls(benchmark::State& state)
{
    RunManagedLoop(state, "PrepareDelegates", "RunDelegates");
}
BENCHMARK(ManagedDelegateCalls)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"PlayerLoopWithEmptyUpdates/10000", "ManagedVirtualCalls/10000",
                                     "as many empty virtual calls made by managed code (the frame's own cost included)"},
                                    {"PlayerLoopWithEmptyUpdates/10000", "ManagedDelegateCalls/10000",
                                     "as many bound delegates called by managed code (the frame's own cost included)"}});
}
