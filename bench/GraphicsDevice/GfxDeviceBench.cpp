// What a state change costs a device: looking up the record of a descriptor it
// has seen before, and the setter's short cut when the record is current, each
// against a bare 36-byte comparison of two descriptors (the least any cache
// must do).

#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// A cache as a device holds it, warmed with the states of a typical frame.
struct WarmCache
{
    DeviceStateCache<> cache;
    GfxBlendState known;

    WarmCache()
    {
        for (int i = 0; i < 32; ++i)
        {
            GfxBlendState state;
            state.srcBlend = i % 11;
            state.dstBlend = (i * 7) % 11;
            state.renderTargetWriteMask = static_cast<uint8_t>(i % 16);
            cache.CreateBlendState(state, [](DeviceBlendState&) {});
        }
        known.srcBlend = 5;
        known.dstBlend = 10;
        known.renderTargetWriteMask = kColorWriteAll;
        cache.CreateBlendState(known, [](DeviceBlendState&) {});
    }
};

void BM_CreateBlendStateKnown(benchmark::State& state)
{
    WarmCache warm;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&warm.known);
        benchmark::DoNotOptimize(warm.cache.CreateBlendState(warm.known, [](DeviceBlendState&) {}));
    }
}
BENCHMARK(BM_CreateBlendStateKnown);

void BM_SetBlendStateShortCut(benchmark::State& state)
{
    WarmCache warm;
    const DeviceBlendState* current = warm.cache.CreateBlendState(warm.known, [](DeviceBlendState&) {});
    warm.cache.ShouldApplyBlend(current, 0.5f);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(current);
        benchmark::DoNotOptimize(warm.cache.ShouldApplyBlend(current, 0.5f));
    }
}
BENCHMARK(BM_SetBlendStateShortCut);

void BM_Compare36Bytes(benchmark::State& state)
{
    GfxBlendState a;
    a.srcBlend = 5;
    a.dstBlend = 10;
    a.renderTargetWriteMask = kColorWriteAll;
    GfxBlendState b = a;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(&b);
        benchmark::DoNotOptimize(std::memcmp(&a, &b, sizeof(GfxBlendState)));
    }
}
BENCHMARK(BM_Compare36Bytes);
} // namespace

// After the table, each operation's time as a multiple of the bare comparison's.
int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"", "BM_Compare36Bytes", "a bare 36-byte comparison, without a lookup"}});
}
