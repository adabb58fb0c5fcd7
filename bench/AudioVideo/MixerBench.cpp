// The audio kit's mixer against a plain loop of the same arithmetic: 64
// voices of looping mono samples at pitches from 0.5 to 2, linearly
// resampled into one stereo DSP buffer of 1024 frames at constant gains. The
// kit's run is a whole System::update on the manual clock (voices, groups,
// the master mix and the null output); the loop only resamples and adds.
// The 3D pair places the voices on rings around a listener that moves each
// buffer: the kit pans, rolls off and Doppler-shifts them in its update; the
// loop does the same arithmetic (inverse roll-off, the sine pan law, the
// Doppler ratio) before it resamples.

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

// A kit on the manual clock with the tone as a looping sound of the mode.
AudioKit::System* StartKit(AudioKit::MODE mode, AudioKit::Sound*& sound)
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
    sound = nullptr;
    system->createSound(reinterpret_cast<const char*>(wav.data()),
                        AudioKit::MODE_OPENMEMORY | AudioKit::MODE_LOOP_NORMAL | mode, &info, &sound);
    return system;
}

void BM_KitMixer(benchmark::State& state)
{
    AudioKit::Sound* sound = nullptr;
    AudioKit::System* system = StartKit(AudioKit::MODE_2D, sound);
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

// Resamples every voice at its step into out with its two gains.
void MixVoices(const std::vector<float>& src, std::vector<uint64_t>& positions, const std::vector<uint64_t>& steps,
               const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& out)
{
    const uint64_t length = uint64_t(src.size()) << 32;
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
}

void BM_PlainLoop(benchmark::State& state)
{
    const std::vector<float>& src = Samples();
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
        MixVoices(src, positions, steps, left, right, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_PlainLoop);

// Where voice v stands, and the listener at buffer n (circling the origin at 10 m/s).
AudioKit::VECTOR VoicePlace(int v)
{
    const float angle = 6.2831853f * float(v) / float(kVoices);
    const float radius = 5.0f + float(v % 4) * 5.0f;
    return {radius * std::cos(angle), 0.0f, radius * std::sin(angle)};
}

struct ListenerState
{
    AudioKit::VECTOR position, velocity;
};

ListenerState ListenerAt(uint64_t buffer)
{
    const float seconds = float(buffer) * float(kFrames) / float(kRate);
    const float angle = seconds * 0.5f;
    return {{4.0f * std::cos(angle), 0.0f, 4.0f * std::sin(angle)},
            {-2.0f * std::sin(angle), 0.0f, 2.0f * std::cos(angle)}};
}

void BM_KitMixer3D(benchmark::State& state)
{
    AudioKit::Sound* sound = nullptr;
    AudioKit::System* system = StartKit(AudioKit::MODE_3D, sound);
    const AudioKit::VECTOR still{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    for (int v = 0; v < kVoices; ++v)
    {
        AudioKit::Channel* channel = nullptr;
        system->playSound(AudioKit::CHANNEL_FREE, sound, true, &channel);
        const AudioKit::VECTOR place = VoicePlace(v);
        channel->set3DAttributes(&place, &still);
        channel->set3DMinMaxDistance(1.0f, 500.0f);
        channel->setVolume(0.5f);
        channel->setPaused(false);
    }
    uint64_t buffer = 0;
    for (auto _ : state)
    {
        const ListenerState listener = ListenerAt(buffer++);
        system->set3DListenerAttributes(0, &listener.position, &listener.velocity, &forward, &up);
        system->update();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoices * kFrames);
    system->release();
}
BENCHMARK(BM_KitMixer3D);

void BM_PlainLoop3D(benchmark::State& state)
{
    const std::vector<float>& src = Samples();
    std::vector<uint64_t> positions(kVoices, 0), steps(kVoices);
    std::vector<float> left(kVoices), right(kVoices);
    std::vector<float> out(kFrames * 2);
    uint64_t buffer = 0;
    for (auto _ : state)
    {
        const ListenerState listener = ListenerAt(buffer++);
        for (int v = 0; v < kVoices; ++v)
        {
            const AudioKit::VECTOR place = VoicePlace(v);
            const float dx = place.x - listener.position.x, dy = place.y - listener.position.y,
                        dz = place.z - listener.position.z;
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            const float gain = 0.5f * std::min(1.0f, 1.0f / std::max(distance, 1.0f));
            // The listener faces +z with +y up: +x is its right.
            const float p = distance > 0.0f ? dx / distance : 0.0f;
            left[size_t(v)] = gain * std::sqrt((1.0f - p) * 0.5f);
            right[size_t(v)] = gain * std::sqrt((1.0f + p) * 0.5f);
            const float towards = distance > 0.0f
                                      ? (listener.velocity.x * dx + listener.velocity.y * dy + listener.velocity.z * dz) /
                                            distance
                                      : 0.0f;
            const float doppler = (340.0f + towards) / 340.0f;
            steps[size_t(v)] = uint64_t(std::llround(double(doppler) * 4294967296.0));
        }
        MixVoices(src, positions, steps, left, right, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoices * kFrames);
}
BENCHMARK(BM_PlainLoop3D);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_KitMixer", "BM_PlainLoop", "the plain loop, resampling and adding only"},
         {"BM_KitMixer3D", "BM_PlainLoop3D", "the plain 3D loop, its arithmetic without the kit's voices or groups"}});
}
