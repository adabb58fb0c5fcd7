#pragma once
// The reverberator behind the SFX reverb unit and the 3D reverbs: early
// reflections off a tapped delay and a late tail from an eight-line feedback
// delay network whose loops are damped to the decay time (slower or faster
// above the HF reference by the HF ratio).

#include <cstdint>
#include <vector>

namespace AudioKit::detail
{
// Levels in millibels (0 = unchanged, -10000 = silent), times in seconds,
// references in Hz, diffusion and density in percent.
struct ReverbSettings
{
    float dryLevel = 0.0f;
    float room = 0.0f;
    float roomHF = 0.0f;
    float roomLF = 0.0f;
    float decayTime = 1.0f;
    float decayHFRatio = 0.5f;
    float reflectionsLevel = -10000.0f;
    float reflectionsDelay = 0.0f;
    float reverbLevel = 0.0f;
    float reverbDelay = 0.04f;
    float diffusion = 100.0f;
    float density = 100.0f;
    float hfReference = 5000.0f;
    float lfReference = 250.0f;
};

// A gain from millibels.
float MillibelsToGain(float millibels);

class ReverbEngine
{
public:
    // output = dry level x input + the reverb of input's channel mix, frame by
    // frame (input and output may be the same buffer).
    void Run(const ReverbSettings& settings, int rate, const float* input, float* output, uint32_t frames,
             int channels);
    // Forgets the tail (the next Run starts from silence).
    void Clear();

private:
    static constexpr int kLines = 8;
    static constexpr int kDiffusers = 4;
    static constexpr int kTaps = 6;
    struct Line
    {
        std::vector<float> samples;
        uint32_t at = 0;
    };
    void Build(int rate, float density);
    void Prepare(const ReverbSettings& settings, int rate);

    int m_Rate = 0;
    float m_Density = -1.0f;
    Line m_Predelay;
    Line m_Diffusers[kDiffusers];
    Line m_Lines[kLines];
    float m_Damped[kLines] = {};
    float m_LowHF = 0.0f, m_LowLF = 0.0f;

    // Derived from the settings on each run.
    float m_Dry = 1.0f, m_Room = 1.0f, m_RoomHF = 1.0f, m_RoomLF = 1.0f, m_Reflections = 0.0f, m_Reverb = 1.0f;
    float m_HFCoefficient = 0.0f, m_LFCoefficient = 0.0f, m_Diffusion = 0.0f;
    float m_Gain[kLines] = {}, m_Pole[kLines] = {};
    uint32_t m_ReflectionsDelay = 0, m_LateDelay = 0;
    uint32_t m_TapDelay[kTaps] = {};
};
} // namespace AudioKit::detail
