// Per-particle evaluation of a three-key MinMaxCurve and a six-key
// MinMaxGradient against the keyframe curve and the gradient they stand in
// for, on the same 100,000 random ages. Each writes one value per particle,
// as the size and colour modules do: a running sum would time the chain of
// additions rather than the evaluation.

#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "Runtime/ObjectModel/Serialization/TransferCopy.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <vector>

namespace
{
constexpr int kParticles = 100000;

std::vector<float> Ages()
{
    Xorshift128 random(1234);
    std::vector<float> ages(kParticles);
    for (float& age : ages)
        age = random.GetFloat();
    return ages;
}

AnimationCurve ThreeKeys()
{
    AnimationCurve curve;
    curve.AddKey(Keyframe(0.0f, 0.0f, 0.0f, 4.0f));
    curve.AddKey(Keyframe(0.4f, 1.0f, 0.0f, 0.0f));
    curve.AddKey(Keyframe(1.0f, 0.2f, -1.0f, -1.0f));
    return curve;
}

MinMaxCurve ReadBack(MinMaxCurve& curve)
{
    MinMaxCurve read;
    CopyThroughStream(curve, read);
    return read;
}

Gradient SixKeys()
{
    Gradient gradient;
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 0, 0, 1), 0.0f},  {ColorRGBAf(1, 1, 0, 1), 0.2f},
                                         {ColorRGBAf(0, 1, 0, 1), 0.4f},  {ColorRGBAf(0, 1, 1, 1), 0.6f},
                                         {ColorRGBAf(0, 0, 1, 1), 0.8f},  {ColorRGBAf(1, 0, 1, 1), 1.0f}};
    const Gradient::AlphaKey alphas[] = {{1.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 1.0f}};
    gradient.SetKeys(colors, 6, alphas, 3);
    return gradient;
}

void BM_MinMaxCurve(benchmark::State& state)
{
    const std::vector<float> ages = Ages();
    std::vector<float> out(kParticles);
    MinMaxCurve stored;
    stored.SetState(MinMaxCurveState::Curve);
    stored.GetMaxCurve() = ThreeKeys();
    // The polynomial forms are taken up when a curve is read, as from a level.
    const MinMaxCurve curve = ReadBack(stored);
    for (auto _ : state)
    {
        for (int i = 0; i < kParticles; ++i)
            out[i] = curve.Evaluate(ages[i], 0.5f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_AnimationCurve(benchmark::State& state)
{
    const std::vector<float> ages = Ages();
    std::vector<float> out(kParticles);
    AnimationCurve curve = ThreeKeys();
    for (auto _ : state)
    {
        for (int i = 0; i < kParticles; ++i)
            out[i] = curve.Evaluate(ages[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_MinMaxGradient(benchmark::State& state)
{
    const std::vector<float> ages = Ages();
    std::vector<ColorRGBA32> out(kParticles);
    MinMaxGradient gradient;
    gradient.SetState(MinMaxGradientState::Gradient);
    gradient.maxGradient = SixKeys();
    for (auto _ : state)
    {
        // Built once per module pass, as the colour modules do.
        const MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();
        for (int i = 0; i < kParticles; ++i)
            out[i] = gradient.Evaluate(merged, ages[i], 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_Gradient(benchmark::State& state)
{
    const std::vector<float> ages = Ages();
    std::vector<ColorRGBA32> out(kParticles);
    const Gradient gradient = SixKeys();
    for (auto _ : state)
    {
        for (int i = 0; i < kParticles; ++i)
            out[i] = gradient.Evaluate(ages[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
} // namespace

BENCHMARK(BM_MinMaxCurve);
BENCHMARK(BM_AnimationCurve);
BENCHMARK(BM_MinMaxGradient);
BENCHMARK(BM_Gradient);

int main(int argc, char** argv)
{
    StartObjectModelOnce();
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_MinMaxCurve", "BM_AnimationCurve", "AnimationCurve::Evaluate"},
                                    {"BM_MinMaxGradient", "BM_Gradient", "Gradient::Evaluate"}});
}
