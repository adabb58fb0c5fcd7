// A streamed clip of 300 curves sampled at 60 steps a second over 10 s, as an
// animator plays it (EvaluateClip through one cache), beside a plain loop
// evaluating the same cubic segments from flat per-curve key arrays with a
// cursor per curve.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "bench/Animator/StreamedKeys.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr uint32_t kCurves = 300;
constexpr float kLength = 10.0f;
constexpr int kSteps = 600;

// Every curve keyed at its own rate (4 to 30 keys a second), the keys as the
// stream's frames hold them and as flat arrays per curve.
struct Curves
{
    Curves() : memory(1 << 20)
    {
        std::mt19937 random(5);
        keys = RandomCurveKeys(kCurves, kLength, 4, 27, 0, random);
        WriteStreamedCurves(keys, clip, memory);
        cache = CreateStreamedClipCache(clip, memory);
    }

    ChainedLinearAllocator memory;
    Clip clip;
    StreamedClipCache* cache;
    std::vector<std::vector<PeerKey>> keys;
};

Curves& GetCurves()
{
    static Curves curves;
    return curves;
}

void BM_EvaluateClip(benchmark::State& state)
{
    Curves& data = GetCurves();
    std::vector<float> values(kCurves);
    for (auto _ : state)
    {
        ResetStreamedClipCache(*data.cache);
        for (int step = 0; step < kSteps; ++step)
        {
            EvaluateClip(data.clip, step * (1.0f / 60), *data.cache, values.data());
            benchmark::DoNotOptimize(values.data());
        }
        benchmark::ClobberMemory();
    }
}

void BM_PlainKeyLoop(benchmark::State& state)
{
    Curves& data = GetCurves();
    std::vector<float> values(kCurves);
    std::vector<uint32_t> cursors(kCurves);
    for (auto _ : state)
    {
        std::fill(cursors.begin(), cursors.end(), 0u);
        for (int step = 0; step < kSteps; ++step)
        {
            const float time = step * (1.0f / 60);
            for (uint32_t curve = 0; curve < kCurves; ++curve)
            {
                const std::vector<PeerKey>& keys = data.keys[curve];
                uint32_t& at = cursors[curve];
                while (at + 1 < keys.size() && keys[at + 1].time <= time)
                    ++at;
                const PeerKey& key = keys[at];
                const float u = time - key.time;
                values[curve] = ((key.c[0] * u + key.c[1]) * u + key.c[2]) * u + key.c[3];
            }
            benchmark::DoNotOptimize(values.data());
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_EvaluateClip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainKeyLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_EvaluateClip", "BM_PlainKeyLoop", "the plain key loop"}});
}
