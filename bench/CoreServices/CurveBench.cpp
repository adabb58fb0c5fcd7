// Curves and gradients as particle systems and animation use them: a looping
// curve sampled at steadily increasing times (the evaluation cache's case)
// against the same curve at scattered times, and a gradient against its
// precomputed form. Items per second count evaluations.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Animation/Gradient.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// Measures single evaluations of one curve and one gradient, with the inputs built before the
// timed loop so that only Evaluate and the loop around it are timed. The two curve benchmarks
// share LoopingCurve and differ in where their times come from; the two gradient benchmarks share
// both the gradient and the times. This constant is the number of evaluations in one iteration and
// also the length of the time table, so the item counts stay right when it changes.
constexpr int kSamples = 4096;

AnimationCurve LoopingCurve()
{
    AnimationCurve curve;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Makes 17 keys from 0 to 4.0. The order in which the three random arguments are drawn is left
    // to the compiler, so the curve repeats within one build but can differ between compilers.
    for (int i = 0; i <= 16; ++i)
        curve.AddKey(Keyframe(i * 0.25f, value(rng), value(rng), value(rng)));
    // Times past the last key wrap around, so 9.5 reads the curve at 1.5.
    curve.SetPostInfinityInternal(kInternalWrapRepeat);
    return curve;
}

std::vector<float> ScatteredTimes()
{
    std::mt19937 rng(5);
    // Covers three passes of the 4.0 long curve; the gradient benchmarks divide by the same 12 to
    // get 0 to 1, so change them together.
    std::uniform_real_distribution<float> time(0.0f, 12.0f);
    std::vector<float> times(kSamples);
    for (float& t : times)
        t = time(rng);
    return times;
}

Gradient FourKeyGradient()
{
    Gradient gradient;
    // Color and alpha keys share only their end times, which makes six different key times in all:
    // 0, 0.2, 0.3, 0.6, 0.8 and 1.
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f}, {ColorRGBAf(1, 1, 0, 1), 0.3f},
                                         {ColorRGBAf(0, 1, 1, 1), 0.6f}, {ColorRGBAf(0, 0, 1, 1), 1.0f}};
    const Gradient::AlphaKey alphas[] = {{0.0f, 0.0f}, {1.0f, 0.2f}, {1.0f, 0.8f}, {0.0f, 1.0f}};
    gradient.SetKeys(colors, 4, alphas, 4);
    return gradient;
}

void BM_CurveSequentialTimes(benchmark::State& state)
{
    AnimationCurve curve = LoopingCurve();
    float t = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kSamples; ++i)
        {
            benchmark::DoNotOptimize(curve.Evaluate(t));
            t += 1.0f / 600.0f;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_CurveSequentialTimes);

void BM_CurveScatteredTimes(benchmark::State& state)
{
    AnimationCurve curve = LoopingCurve();
    const std::vector<float> times = ScatteredTimes();
    for (auto _ : state)
        for (float t : times)
            benchmark::DoNotOptimize(curve.Evaluate(t));
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_CurveScatteredTimes);

void BM_GradientEvaluate(benchmark::State& state)
{
    const Gradient gradient = FourKeyGradient();
    const std::vector<float> times = ScatteredTimes();
    for (auto _ : state)
        for (float t : times)
            benchmark::DoNotOptimize(gradient.Evaluate(t / 12.0f));
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_GradientEvaluate);

void BM_MergedKeyGradientEvaluate(benchmark::State& state)
{
    MergedKeyGradient optimized;
    // Converted once before the loop, so the cost of Init is not in the result.
    optimized.Init(FourKeyGradient());
    const std::vector<float> times = ScatteredTimes();
    for (auto _ : state)
        for (float t : times)
            benchmark::DoNotOptimize(optimized.Evaluate(t / 12.0f));
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MergedKeyGradientEvaluate);
} // namespace
