// The audio kit's mixer against a plain loop of the same arithmetic: 64
// voices of looping mono samples at pitches from 0.5 to 2, linearly
// resampled into one stereo DSP buffer of 1024 frames at constant gains. The
// kit's run is a whole System::update on the manual clock (voices, groups,
// the master mix and the null output); the loop only resamples and adds.

#include "Platform/AudioKit/AudioKit.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kVoices = 64;
constexpr uint32_t kFrames = 1024;
constexpr int kRate = 44100;

float Pitch(int voice)
{
    return 0.5f + 1.5f * float(voice) / float(kVoices - 1);
}

// One second of a tone, the same samples for the kit and the loop.
const std::vector<float>& Samples()
{
    static const std::vector<float> samples = databuilder::MakeTone(440.0, 0.5, 1.0, kRate, 1);
    return samples;
}

void BM_KitMixer(benchmark::State& state)
{
    AudioKit::System* system = nullptr;
    AudioKit::System_Create(&system);
    system->setOutput(AudioKit::OUTPUTTYPE_NOSOUND_NRT);
    system->setDSPBufferSize(kFrames, 4);
    system->init(100, AudioKit::INIT_NORMAL, nullptr);
    const std::vector<uint8_t> wav = databuilder::EncodeWav(Samples(), 1, kRate, databuilder::PCMFormat::Float32);
    AudioKit::CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(wav.size());
    AudioKit::Sound* sound = nullptr;
    system->createSound(reinterpret_cast<const char*>(wav.data()), AudioKit::MODE_OPENMEMORY | AudioKit::MODE_LOOP_NORMAL,
                        &info, &sound);
    for (int v = 0; v < kVoices; ++v)
    {
        AudioKit::Channel* channel = nullptr;
        system->playSound(AudioKit::CHANNEL_FREE, sound, true, &channel);
        channel->setFrequency(float(kRate) * Pitch(v));
        channel->setPan(-1.0f + 2.0f * float(v) / float(kVoices - 1));
        channel->setVolume(0.5f);
        channel->setPaused(false);
    }
    for (auto _ : state)
        system->update();
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoices * kFrames);
    system->release();
}
BENCHMARK(BM_KitMixer);

void BM_PlainLoop(benchmark::State& state)
{
    const std::vector<float>& src = Samples();
    const uint64_t length = uint64_t(src.size()) << 32;
    std::vector<uint64_t> positions(kVoices, 0);
    std::vector<uint64_t> steps(kVoices);
    std::vector<float> left(kVoices), right(kVoices);
    for (int v = 0; v < kVoices; ++v)
    {
        steps[size_t(v)] = uint64_t(std::llround(double(Pitch(v)) * 4294967296.0));
        const float pan = -1.0f + 2.0f * float(v) / float(kVoices - 1);
        left[size_t(v)] = 0.5f * std::min(1.0f, 1.0f - pan);
        right[size_t(v)] = 0.5f * std::min(1.0f, 1.0f + pan);
    }
    std::vector<float> out(kFrames * 2);
    for (auto _ : state)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        for (int v = 0; v < kVoices; ++v)
        {
            uint64_t pos = positions[size_t(v)];
            const uint64_t step = steps[size_t(v)];
            const float gl = left[size_t(v)], gr = right[size_t(v)];
            for (uint32_t t = 0; t < kFrames; ++t)
            {
                const uint64_t i = pos >> 32;
                const float f = float(uint32_t(pos)) * (1.0f / 4294967296.0f);
                const float a = src[i];
                const float b = i + 1 < src.size() ? src[i + 1] : src[0];
                const float x = a + (b - a) * f;
                out[2 * t] += x * gl;
                out[2 * t + 1] += x * gr;
                pos += step;
                if (pos >= length)
                    pos -= length;
            }
            positions[size_t(v)] = pos;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_PlainLoop);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_KitMixer", "BM_PlainLoop", "the plain loop"}});
}
