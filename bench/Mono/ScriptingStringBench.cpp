// Managed strings to engine strings: short ASCII strings are read in place,
// everything else goes through the runtime's UTF-8 conversion. Items per
// second count converted strings.

#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "bench/Mono/BenchRuntime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace
{
void ConvertToEngineString(benchmark::State& state, const EngineString& text)
{
    if (!EnsureRuntime(state))
        return;
    MonoString* managed = Scripting::StringFromEngineString(text);
    uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(managed), 1);
    for (auto _ : state)
    {
        EngineString converted = Scripting::StringToEngineString(managed);
        benchmark::DoNotOptimize(converted.data());
    }
    mono_gchandle_free(handle);
    state.SetItemsProcessed(state.iterations());
}

void AsciiShort(benchmark::State& state)
{
    ConvertToEngineString(state, EngineString(64, 'a'));
}
BENCHMARK(AsciiShort);

void AsciiLongest(benchmark::State& state)
{
    ConvertToEngineString(state, EngineString(256, 'a'));
}
BENCHMARK(AsciiLongest);

// One unit too long for the local path.
void AsciiTooLong(benchmark::State& state)
{
    ConvertToEngineString(state, EngineString(257, 'a'));
}
BENCHMARK(AsciiTooLong);

void NonAsciiShort(benchmark::State& state)
{
    EngineString text(62, 'a');
    text += "\xc3\xa9";
    ConvertToEngineString(state, text);
}
BENCHMARK(NonAsciiShort);
} // namespace
