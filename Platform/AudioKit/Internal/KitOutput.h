#pragma once
// Where the mix goes: an ALSA device, a WAV file, or nowhere. The mixer hands
// each output whole DSP buffers of interleaved float frames.

#include "Platform/AudioKit/AudioKit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AudioKit::detail
{
class Output
{
public:
    virtual ~Output() = default;
    virtual RESULT Open(int rate, int channels, uint32_t blockFrames, int blockCount) = 0;
    // One buffer; an output that paces itself blocks until the device takes it.
    virtual RESULT Write(const float* frames, uint32_t count) = 0;
    // True when Write keeps real time (a device); else the mixer keeps it.
    virtual bool PacesItself() const = 0;
};

std::unique_ptr<Output> MakeNullOutput();
// 16-bit PCM; the header's sizes are rewritten every second of sound and at the end.
std::unique_ptr<Output> MakeWavOutput(const std::string& path);
std::unique_ptr<Output> MakeAlsaOutput(const std::string& device);

// ALSA's playback devices: one driver per sound card. Never opens a device
// when there is no card (ALSA would complain on standard error).
struct AlsaDriver
{
    std::string name;
    std::string device;
    int maxChannels = 2;
};
std::vector<AlsaDriver> ListAlsaPlaybackDrivers();
std::vector<AlsaDriver> ListAlsaCaptureDrivers();
// Silences ALSA's own error printing, once per process.
void QuietAlsa();
} // namespace AudioKit::detail
