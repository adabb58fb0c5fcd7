// Quaternion.Slerp, Vector3.RotateTowards and Mathf.PerlinNoise called a
// million times from a script through their internal calls, against their
// peers: the same native functions in a plain C++ loop over the same inputs
// (the clamp and the noise's mapping included, as the calls do them). What
// the script pays above its peer is the managed loop, the value types it
// copies and the internal-call transition.

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/PerlinNoise.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Mono/BenchEngine.h"
#include "bench/Mono/BenchRuntime.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// The script receives this number as its argument and the native loops run to it, so both sides do
// the same work per iteration.
constexpr int kCallsPerIteration = 1000000;
// Must stay a power of two, because the native loops wrap their index with a mask of kInputCount -
// 1: call 300 uses input 300 & 255 = 44.
constexpr int kInputCount = 256;

struct Inputs
{
    Quaternionf froms[kInputCount], tos[kInputCount];
    Vector3f currents[kInputCount], targets[kInputCount];
    float ts[kInputCount];

    // The axis may have any length except zero, since it is divided by its magnitude. A quaternion
    // holds the half angle: 90 degrees gives w = cos(45 degrees), about 0.707, and 0 degrees gives
    // the identity.
    static Quaternionf AngleAxis(float degrees, const Vector3f& axis)
    {
        const float half = degrees * kDeg2Rad * 0.5f;
        const Vector3f unit = axis / Magnitude(axis) * std::sin(half);
        return Quaternionf(unit.x, unit.y, unit.z, std::cos(half));
    }

    // As the script's Prepare fills its arrays.
    Inputs()
    {
        for (int i = 0; i < kInputCount; ++i)
        {
            // Over the 256 inputs a runs from 0 to 94.35 and b from 1 to 29.05. Changing a
            // constant here and not in the script would make the two sides compute different
            // things.
            const float a = i * 0.37f, b = i * 0.11f + 1.0f;
            froms[i] = AngleAxis(a * 40.0f, Vector3f(1.0f, a, 0.5f));
            tos[i] = AngleAxis(b * 55.0f, Vector3f(0.3f, 1.0f, b));
            currents[i] = Vector3f(1.0f + a, 0.5f, -a);
            targets[i] = Vector3f(-b, 2.0f, b * 0.5f);
            // Steps of 1/16 that include both ends: i = 16 gives 1 and i = 17 starts again at 0.
            ts[i] = float(i % 17) / 16.0f;
        }
    }
};

// The method pointers stay null when a start-up step fails, and RunScript takes null as the sign
// to skip. The runtime is a member because its folder must last as long as the methods are used.
struct Game
{
    BenchRuntime runtime{ZARVO_ENGINE_ASSEMBLY, BENCH_SCRIPTS_ASSEMBLY};
    MonoMethod* slerps = nullptr;
    MonoMethod* rotateTowards = nullptr;
    MonoMethod* perlinNoise = nullptr;

    Game()
    {
        MonoImage* image = StartBenchEngine(runtime, "BenchScripts.dll");
        MonoClass* klass = image ? mono_class_from_name(image, "BenchScripts", "MathCalls") : nullptr;
        MonoMethod* prepare = klass ? mono_class_get_method_from_name(klass, "Prepare", 0) : nullptr;
        if (!prepare)
            return;
        MonoObject* exception = nullptr;
        // Fills the script's arrays once, ahead of the timing. If it throws, no method is looked
        // up and all three script benchmarks are skipped.
        mono_runtime_invoke(prepare, nullptr, nullptr, &exception);
        if (exception)
            return;
        // The 1 is the parameter count. A method that is not found leaves its own pointer null and
        // skips only its own benchmark.
        slerps = mono_class_get_method_from_name(klass, "Slerps", 1);
        rotateTowards = mono_class_get_method_from_name(klass, "RotateTowards", 1);
        perlinNoise = mono_class_get_method_from_name(klass, "PerlinNoise", 1);
    }
};

Game& GetGame()
{
    static Game game;
    return game;
}

// Takes a member pointer rather than a MonoMethod, so that the game is started here, on first use,
// before the field is read.
void RunScript(benchmark::State& state, MonoMethod* Game::*method)
{
    Game& game = GetGame();
    if (!(game.*method))
    {
        state.SkipWithError("the engine or the bench scripts did not start");
        return;
    }
    int count = kCallsPerIteration;
    // The runtime's invoke takes a value-type argument as a pointer to the value, so count must
    // outlive the loop.
    void* arguments[] = {&count};
    for (auto _ : state)
    {
        MonoObject* exception = nullptr;
        // A single invoke covers a million calls, so its own cost hardly shows in the time per
        // call.
        benchmark::DoNotOptimize(mono_runtime_invoke(game.*method, nullptr, arguments, &exception));
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void ScriptSlerp(benchmark::State& state)
{
    RunScript(state, &Game::slerps);
}
BENCHMARK(ScriptSlerp)->Unit(benchmark::kMillisecond);

void ScriptRotateTowards(benchmark::State& state)
{
    RunScript(state, &Game::rotateTowards);
}
BENCHMARK(ScriptRotateTowards)->Unit(benchmark::kMillisecond);

void ScriptPerlinNoise(benchmark::State& state)
{
    RunScript(state, &Game::perlinNoise);
}
BENCHMARK(ScriptPerlinNoise)->Unit(benchmark::kMillisecond);

const Inputs& GetInputs()
{
    static const Inputs inputs;
    return inputs;
}

void NativeSlerp(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    for (auto _ : state)
    {
        // Summing one component of each result and handing the sum to DoNotOptimize keeps the
        // compiler from dropping the calls.
        float sum = 0.0f;
        for (int i = 0; i < kCallsPerIteration; ++i)
        {
            const int k = i & (kInputCount - 1);
            // The inputs already lie in 0 to 1, so the clamp changes no value; it is there for its
            // cost.
            sum += SlerpQuaternion(in.froms[k], in.tos[k], Clamp01(in.ts[k])).w;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(NativeSlerp)->Unit(benchmark::kMillisecond);

void NativeRotateTowards(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < kCallsPerIteration; ++i)
        {
            const int k = i & (kInputCount - 1);
            sum += RotateTowards(in.currents[k], in.targets[k], in.ts[k], 0.25f).x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(NativeRotateTowards)->Unit(benchmark::kMillisecond);

void NativePerlinNoise(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < kCallsPerIteration; ++i)
        {
            const int k = i & (kInputCount - 1);
            // The offset uses i, not k, so the sample points keep moving after the inputs wrap:
            // call 0 samples (1, 0.5) and call 256 samples (1.256, 0.5). The mapping takes -0.69
            // to 0 and 0.793 to 1.
            sum += (PerlinNoise2D(in.currents[k].x + i * 0.001f, in.targets[k].z) + 0.69f) / 1.483f;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}
BENCHMARK(NativePerlinNoise)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Each script benchmark is set against the native loop over the same inputs, so a ratio shows
    // what calling from managed code adds.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"ScriptSlerp", "NativeSlerp", "the native loop"},
                                    {"ScriptRotateTowards", "NativeRotateTowards", "the native loop"},
                                    {"ScriptPerlinNoise", "NativePerlinNoise", "the native loop"}});
}
