// A script's round trip of a mesh's vertices (65,000 of them): setting
// mesh.vertices from a managed array and reading it back into a new one,
// through the real internal calls, against its peer, memcpy of the same
// bytes there and back. Each item is one round trip (the script makes eight
// per call). The set and the get alone, and the script allocating a managed
// array of the same size without the engine (the runtime's own share of every
// get: a new array in its large-object space, zeroed), show where the time goes.

#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Mono/BenchEngine.h"
#include "bench/Mono/BenchRuntime.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int kVertexCount = 65000;
constexpr int kTripsPerCall = 8;

MonoMethod* FindStatic(MonoImage* image, const char* method, int parameters)
{
    MonoClass* klass = mono_class_from_name(image, "BenchScripts", "MeshVertices");
    return klass ? mono_class_get_method_from_name(klass, method, parameters) : nullptr;
}

struct Game
{
    BenchRuntime runtime{ZARVO_ENGINE_ASSEMBLY, BENCH_SCRIPTS_ASSEMBLY};
    MonoMethod* roundTrips = nullptr;
    MonoMethod* sets = nullptr;
    MonoMethod* gets = nullptr;
    MonoMethod* allocations = nullptr;

    Game()
    {
        MonoImage* image = StartBenchEngine(runtime, "BenchScripts.dll");
        MonoMethod* prepare = image ? FindStatic(image, "Prepare", 1) : nullptr;
        roundTrips = image ? FindStatic(image, "RoundTrips", 1) : nullptr;
        sets = image ? FindStatic(image, "Sets", 1) : nullptr;
        gets = image ? FindStatic(image, "Gets", 1) : nullptr;
        allocations = image ? FindStatic(image, "Allocations", 1) : nullptr;
        if (!prepare || !roundTrips || !sets || !gets || !allocations)
        {
            roundTrips = nullptr;
            return;
        }
        int count = kVertexCount;
        void* arguments[] = {&count};
        MonoObject* exception = nullptr;
        mono_runtime_invoke(prepare, nullptr, arguments, &exception);
        if (exception)
            roundTrips = nullptr;
    }
};

Game& GetGame()
{
    static Game game;
    return game;
}

// Calls the script's method (kTripsPerCall times its work) once per iteration.
void RunScript(benchmark::State& state, MonoMethod* Game::*method)
{
    Game& game = GetGame();
    if (!game.roundTrips)
    {
        state.SkipWithError("the engine or the bench scripts did not start");
        return;
    }
    int trips = kTripsPerCall;
    void* arguments[] = {&trips};
    for (auto _ : state)
    {
        MonoObject* exception = nullptr;
        benchmark::DoNotOptimize(mono_runtime_invoke(game.*method, nullptr, arguments, &exception));
    }
    state.SetItemsProcessed(state.iterations() * kTripsPerCall);
}

void ScriptMeshVerticesRoundTrip(benchmark::State& state)
{
    RunScript(state, &Game::roundTrips);
    state.SetBytesProcessed(state.iterations() * kTripsPerCall * int64_t(kVertexCount) * 12 * 2);
}
BENCHMARK(ScriptMeshVerticesRoundTrip);

void ScriptSets(benchmark::State& state)
{
    RunScript(state, &Game::sets);
}
BENCHMARK(ScriptSets);

void ScriptGets(benchmark::State& state)
{
    RunScript(state, &Game::gets);
}
BENCHMARK(ScriptGets);

void ScriptAllocations(benchmark::State& state)
{
    RunScript(state, &Game::allocations);
}
BENCHMARK(ScriptAllocations);

void MemcpyOnlyRoundTrip(benchmark::State& state)
{
    std::vector<float> managed(size_t(kVertexCount) * 3, 1.0f), engine(managed.size()), back(managed.size());
    for (auto _ : state)
    {
        for (int i = 0; i < kTripsPerCall; ++i)
        {
            std::memcpy(engine.data(), managed.data(), managed.size() * sizeof(float));
            benchmark::DoNotOptimize(engine.data());
            benchmark::ClobberMemory();
            std::memcpy(back.data(), engine.data(), engine.size() * sizeof(float));
            benchmark::DoNotOptimize(back.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kTripsPerCall);
    state.SetBytesProcessed(state.iterations() * kTripsPerCall * int64_t(kVertexCount) * 12 * 2);
}
BENCHMARK(MemcpyOnlyRoundTrip);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"", "MemcpyOnlyRoundTrip",
          "a memcpy round trip, without the managed array or the internal calls"}});
}
