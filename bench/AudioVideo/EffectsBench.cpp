// The audio kit's effect units, each run alone over 1024-frame stereo blocks
// of a tone, and the low-pass against a plain biquad loop over the same
// samples with the same coefficients (the unit's share beyond the loop is its
// bypass and parameter checks and its channel walk).

#include "Platform/AudioKit/AudioKit.h"
#include "Platform/AudioKit/Internal/KitMixer.h"
#include "Platform/AudioKit/Internal/KitSystem.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr uint32_t kFrames = 1024;
constexpr int kChannels = 2;
constexpr int kRate = 44100;

// A block of a stereo tone, the same samples for the units and the loop.
const std::vector<float>& Block()
{
    static const std::vector<float> block = databuilder::MakeTone(440.0, 0.5, double(kFrames) / kRate, kRate, kChannels);
    return block;
}

void BM_Unit(benchmark::State& state)
{
    AudioKit::System* system = nullptr;
    AudioKit::System_Create(&system);
    system->setOutput(AudioKit::OUTPUTTYPE_NOSOUND_NRT);
    system->init(100, AudioKit::INIT_NORMAL, nullptr);
    AudioKit::DSP* dsp = nullptr;
    if (system->createDSPByType(AudioKit::DSP_TYPE(state.range(0)), &dsp) != AudioKit::OK)
    {
        state.SkipWithError("the kit has no unit of this type");
        system->release();
        return;
    }
    if (state.range(0) == AudioKit::DSP_TYPE_LOWPASS)
        dsp->setParameter(0, 1000.0f);
    auto& unit = static_cast<AudioKit::detail::DSPImpl&>(*dsp);
    std::vector<float> buffer(Block().size());
    for (auto _ : state)
    {
        std::copy(Block().begin(), Block().end(), buffer.begin());
        AudioKit::detail::ProcessUnit(unit, buffer.data(), kFrames, kChannels);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    dsp->release();
    system->release();
}
BENCHMARK(BM_Unit)
    ->ArgName("type")
    ->Arg(AudioKit::DSP_TYPE_LOWPASS)
    ->Arg(AudioKit::DSP_TYPE_HIGHPASS)
    ->Arg(AudioKit::DSP_TYPE_ECHO)
    ->Arg(AudioKit::DSP_TYPE_DISTORTION)
    ->Arg(AudioKit::DSP_TYPE_CHORUS)
    ->Arg(AudioKit::DSP_TYPE_SFXREVERB);

// The low-pass's arithmetic as a plain loop: a bilinear biquad at 1000 Hz, Q 1.
void BM_PlainBiquad(benchmark::State& state)
{
    const double w = 2.0 * 3.14159265358979323846 * 1000.0 / kRate;
    const double alpha = std::sin(w) / 2.0;
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const float b0 = float((1.0 - c) / 2.0 / a0), b1 = float((1.0 - c) / a0), b2 = b0;
    const float a1 = float(-2.0 * c / a0), a2 = float((1.0 - alpha) / a0);
    float z[kChannels][2] = {};
    std::vector<float> buffer(Block().size());
    for (auto _ : state)
    {
        std::copy(Block().begin(), Block().end(), buffer.begin());
        for (int ch = 0; ch < kChannels; ++ch)
        {
            float z1 = z[ch][0], z2 = z[ch][1];
            for (uint32_t t = 0; t < kFrames; ++t)
            {
                float& sample = buffer[t * kChannels + ch];
                const float x = sample;
                const float y = b0 * x + z1;
                z1 = b1 * x - a1 * y + z2;
                z2 = b2 * x - a2 * y;
                sample = y;
            }
            z[ch][0] = z1;
            z[ch][1] = z2;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_PlainBiquad);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_Unit/type:3", "BM_PlainBiquad",
                                                 "the plain biquad loop, without the unit's checks or channel walk"}});
}
