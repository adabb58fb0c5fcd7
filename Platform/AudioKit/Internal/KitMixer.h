#pragma once
// What the mixer shares with the rest of the kit (and the benchmarks).

#include "Platform/AudioKit/AudioKit.h"

#include <cstdint>
#include <memory>

namespace AudioKit::detail
{
struct History;
struct DSPImpl;

// The resampling kernels of the common layouts, constant gains: src holds
// frames of one (two) channels, pos and step are 32.32 fixed point, and every
// frame read and the one after it must exist. Adds into stereo dst.
void MixMonoToStereo(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst, float gainLeft,
                     float gainRight);
void MixStereoToStereo(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst, float gainLeft,
                       float gainRight);

// A voice's or group's recent output (made on first use).
RESULT ReadWaveData(std::unique_ptr<History>& history, int outputChannels, float* out, int count, int channel);
RESULT ReadSpectrum(std::unique_ptr<History>& history, int outputChannels, float* out, int count, int channel,
                    DSP_FFT_WINDOW window);

// Runs one effect unit over a group's block in place (nothing when inactive or bypassed).
void ProcessUnit(DSPImpl& unit, float* buffer, uint32_t frames, int channels);
} // namespace AudioKit::detail
