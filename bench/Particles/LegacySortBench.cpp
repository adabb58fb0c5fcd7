// The legacy particle renderer's far-first sort (render mode 2) against plain
// neighbour swaps, which end in the same order: a burst (the most particles
// an emitter holds, in random depth order) and a usual frame (the same,
// sorted by the last frame, with a few new particles at the end). The ratios
// print the plain swaps' time as a multiple of the renderer's sort.

#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Tests/Particles/TestSupport/NeighbourSwapSort.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// state.range(0): 0 a burst, 1 a usual frame.
template <void (*Sort)(LegacyParticle*, float*, int)>
void SortFrame(benchmark::State& state)
{
    const int count = kMaxLegacyParticles;
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) * (1.0f / 16777216.0f);
    };
    std::vector<float> depths(static_cast<size_t>(count));
    for (float& d : depths)
        d = -100.0f * next();
    if (state.range(0) == 1)
    {
        std::sort(depths.begin(), depths.end());
        for (size_t i = depths.size() - 16; i < depths.size(); ++i)
            depths[i] = -100.0f * next();
    }
    std::vector<LegacyParticle> particles(depths.size());
    std::vector<float> sortedDepths = depths;
    std::vector<LegacyParticle> sortedParticles = particles;
    for (auto _ : state)
    {
        state.PauseTiming();
        sortedDepths = depths;
        sortedParticles = particles;
        state.ResumeTiming();
        Sort(sortedParticles.data(), sortedDepths.data(), count);
        benchmark::DoNotOptimize(sortedParticles.data());
    }
}

void BM_RendererSort(benchmark::State& state)
{
    SortFrame<SortLegacyParticlesFarFirst>(state);
}
BENCHMARK(BM_RendererSort)->ArgName("usual")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_NeighbourSwaps(benchmark::State& state)
{
    SortFrame<NeighbourSwapSort>(state);
}
BENCHMARK(BM_NeighbourSwaps)->ArgName("usual")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_NeighbourSwaps/usual:0", "BM_RendererSort/usual:0", "the renderer's sort"},
                                    {"BM_NeighbourSwaps/usual:1", "BM_RendererSort/usual:1", "the renderer's sort"}});
}
