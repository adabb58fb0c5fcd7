/*
 * Turns a block of interleaved audio into the same block with room sound added, one frame at a
 * time. Run first has Prepare derive gains, delays and filter coefficients from the settings, and
 * Prepare calls Build when the rate or the density has changed, which resizes and silences the
 * delay lines. A frame is then mixed to mono, toned and written to the predelay, from which the
 * early taps and the input of the diffusers and loops are read back. Line contents and filter
 * memories carry over between calls, so one engine must serve one continuous signal.
 */
#include "Platform/AudioKit/Internal/KitReverb.h"

#include <algorithm>
#include <cmath>

namespace AudioKit::detail
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// Mutually prime-ish lengths so the lines' echoes do not pile up on each other.
constexpr double kLineMilliseconds[8] = {29.7, 37.1, 41.1, 43.7, 53.3, 59.9, 67.7, 73.1};
constexpr double kDiffuserMilliseconds[4] = {4.77, 3.59, 12.73, 9.31};
constexpr double kTapMilliseconds[6] = {0.0, 7.1, 11.3, 17.9, 23.3, 29.9};
constexpr float kTapGains[6] = {0.84f, 0.72f, 0.61f, 0.52f, 0.44f, 0.37f};
// Longest reflections delay, reverb delay and last tap, in seconds.
constexpr double kMaxPredelay = 0.3 + 0.1 + 0.03;

// A NaN would pass straight through std::clamp, so whatever is not finite takes the low bound: a
// broken level falls to -10000, which is silence.
float Clamp(float value, float low, float high)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : low;
}

uint32_t Frames(double seconds, int rate)
{
    return uint32_t(std::lround(seconds * double(rate)));
}

// Lossless mixing of the eight loops (a scaled Hadamard matrix).
void Hadamard(float (&v)[8])
{
    // Three passes with spans 1, 2 and 4 give the full 8x8 product in 24 additions and
    // subtractions.
    for (int span = 1; span < 8; span *= 2)
        for (int i = 0; i < 8; i += 2 * span)
            for (int j = i; j < i + span; ++j)
            {
                const float a = v[j], b = v[j + span];
                v[j] = a + b;
                v[j + span] = a - b;
            }
    // The three passes multiply the sum of squares by eight. Scaling it back leaves the loops'
    // decay to m_Gain and m_Pole alone.
    for (float& x : v)
        x *= 0.35355339f;  // 1 / sqrt(8)
}

// Rows of the 8x8 Hadamard sign pattern: the input spreads over one, each
// output channel reads another, so the channels' tails differ.
int Sign(int row, int column)
{
    // An odd number of shared bits gives -1: row 3 and column 1 share one bit, row 3 and column 3
    // share two and give +1.
    return (__builtin_popcount(unsigned(row & column)) & 1) ? -1 : 1;
}
} // namespace

float MillibelsToGain(float millibels)
{
    // The floor gives an exact zero rather than a tiny gain, which lets Run skip the early taps.
    // Above it, 2000 millibels are a factor of ten: -2000 gives 0.1.
    if (!std::isfinite(millibels) || millibels <= -10000.0f)
        return 0.0f;
    return std::pow(10.0f, millibels / 2000.0f);
}

// Sizes, positions and coefficients stay as they are, so nothing is allocated and the next Run
// need not rebuild.
void ReverbEngine::Clear()
{
    std::fill(m_Predelay.samples.begin(), m_Predelay.samples.end(), 0.0f);
    for (Line& line : m_Diffusers)
        std::fill(line.samples.begin(), line.samples.end(), 0.0f);
    for (Line& line : m_Lines)
        std::fill(line.samples.begin(), line.samples.end(), 0.0f);
    std::fill(std::begin(m_Damped), std::end(m_Damped), 0.0f);
    m_LowHF = m_LowLF = 0.0f;
}

void ReverbEngine::Build(int rate, float density)
{
    m_Rate = rate;
    m_Density = density;
    // The longest delay Prepare can ask for is 0.3 + 0.1 s, so a lookup stays inside the ring and
    // its index cannot go below zero.
    m_Predelay.samples.assign(Frames(kMaxPredelay, rate) + 2, 0.0f);
    m_Predelay.at = 0;
    for (int i = 0; i < kDiffusers; ++i)
    {
        // At least one frame, because Run reads the slot at the current position without testing
        // for an empty line.
        m_Diffusers[i].samples.assign(std::max<uint32_t>(1, Frames(kDiffuserMilliseconds[i] / 1000.0, rate)), 0.0f);
        m_Diffusers[i].at = 0;
    }
    // A sparser room has longer paths between its reflections.
    const double spread = 1.0 + (100.0 - double(density)) / 100.0;
    // Density 100 gives a spread of 1 and density 0 a spread of 2, so the first line ranges from
    // 29.7 to 59.4 ms.
    for (int i = 0; i < kLines; ++i)
    {
        m_Lines[i].samples.assign(std::max<uint32_t>(1, Frames(kLineMilliseconds[i] * spread / 1000.0, rate)), 0.0f);
        m_Lines[i].at = 0;
    }
    std::fill(std::begin(m_Damped), std::end(m_Damped), 0.0f);
    m_LowHF = m_LowLF = 0.0f;
}

void ReverbEngine::Prepare(const ReverbSettings& s, int rate)
{
    const float density = Clamp(s.density, 0.0f, 100.0f);
    // A rebuild drops the ringing tail. m_Density starts at -1, which no clamped density equals,
    // so the first call builds.
    if (rate != m_Rate || density != m_Density)
        Build(rate, density);
    m_Dry = MillibelsToGain(Clamp(s.dryLevel, -10000.0f, 0.0f));
    m_Room = MillibelsToGain(Clamp(s.room, -10000.0f, 0.0f));
    m_RoomHF = MillibelsToGain(Clamp(s.roomHF, -10000.0f, 0.0f));
    m_RoomLF = MillibelsToGain(Clamp(s.roomLF, -10000.0f, 0.0f));
    m_Reflections = MillibelsToGain(Clamp(s.reflectionsLevel, -10000.0f, 1000.0f));
    m_Reverb = MillibelsToGain(Clamp(s.reverbLevel, -10000.0f, 2000.0f));
    const double nyquist = 0.49 * double(rate);
    const double hf = std::min(double(Clamp(s.hfReference, 20.0f, 20000.0f)), nyquist);
    const double lf = std::min(double(Clamp(s.lfReference, 20.0f, 1000.0f)), nyquist);
    // One-pole smoothing factor for the reference: 5000 Hz at a rate of 48000 gives about 0.48.
    m_HFCoefficient = float(1.0 - std::exp(-2.0 * kPi * hf / double(rate)));
    m_LFCoefficient = float(1.0 - std::exp(-2.0 * kPi * lf / double(rate)));
    m_Diffusion = 0.625f * Clamp(s.diffusion, 0.0f, 100.0f) / 100.0f;

    const uint32_t reflections = Frames(Clamp(s.reflectionsDelay, 0.0f, 0.3f), rate);
    m_ReflectionsDelay = reflections;
    for (int k = 0; k < kTaps; ++k)
        m_TapDelay[k] = reflections + Frames(kTapMilliseconds[k] / 1000.0, rate);
    m_LateDelay = reflections + Frames(Clamp(s.reverbDelay, 0.0f, 0.1f), rate);

    // Each loop loses 60 dB per decay time; above the HF reference it decays
    // in decay time x HF ratio (a one-pole low-pass in the loop, met at the reference).
    const double decay = Clamp(s.decayTime, 0.1f, 20.0f);
    // Capped at 1, since a low-pass in the loop can shorten the decay of the highs but not
    // lengthen it.
    const double ratio = std::min(1.0, double(Clamp(s.decayHFRatio, 0.1f, 2.0f)));
    const double w = std::min(2.0 * kPi * hf / double(rate), 0.95 * kPi);
    const double c = std::cos(w);
    for (int i = 0; i < kLines; ++i)
    {
        const double length = double(m_Lines[i].samples.size());
        // A line of 1426 frames at 48000 Hz with a decay of 1 s gets about 0.81 per trip, which
        // adds up to 60 dB over one second of trips.
        const double g = std::pow(10.0, -3.0 * length / (decay * double(rate)));
        const double gHigh = std::pow(10.0, -3.0 * length / (decay * ratio * double(rate)));
        const double r2 = (gHigh / g) * (gHigh / g);
        double p = 0.0;
        if (r2 < 1.0)
        {
            // Solves for the pole whose low-pass has power gain r2 at the reference. The two roots
            // are reciprocals, so the smaller one is the stable one.
            const double b = 1.0 - r2 * c;
            p = (b - std::sqrt(std::max(0.0, b * b - (1.0 - r2) * (1.0 - r2)))) / (1.0 - r2);
        }
        m_Gain[i] = float(g);
        m_Pole[i] = float(std::clamp(p, 0.0, 0.999));
    }
}

void ReverbEngine::Run(const ReverbSettings& settings, int rate, const float* input, float* output, uint32_t frames,
                       int channels)
{
    if (rate <= 0 || channels <= 0)
        return;
    Prepare(settings, rate);
    const uint32_t predelayLength = uint32_t(m_Predelay.samples.size());
    float* predelay = m_Predelay.samples.data();
    const float toMono = 1.0f / float(channels);
    for (uint32_t t = 0; t < frames; ++t)
    {
        const float* in = input + size_t(t) * size_t(channels);
        float* out = output + size_t(t) * size_t(channels);
        float x = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            x += in[ch];
        x *= toMono;

        // The room's tone: shelves at the HF and LF references.
        m_LowHF += m_HFCoefficient * (x - m_LowHF);
        float room = m_LowHF + m_RoomHF * (x - m_LowHF);
        m_LowLF += m_LFCoefficient * (room - m_LowLF);
        room = m_RoomLF * m_LowLF + (room - m_LowLF);

        // Written before it is read, so a delay of zero returns this very frame.
        predelay[m_Predelay.at] = room;
        auto back = [&](uint32_t delay) {
            return predelay[(m_Predelay.at + predelayLength - delay) % predelayLength];
        };
        float early[2] = {0.0f, 0.0f};
        if (m_Reflections > 0.0f)
            for (int k = 0; k < kTaps; ++k)
            {
                const float tap = kTapGains[k] * back(m_TapDelay[k]);
                early[0] += tap;
                early[1] += (k & 1) ? -tap : tap;
            }

        // Smear the late input through the diffusers before it enters the loops.
        float d = back(m_LateDelay);
        for (Line& diffuser : m_Diffusers)
        {
            // An all-pass step: it spreads a click in time but leaves the level of every frequency
            // alone. With zero diffusion it is a plain delay.
            float& slot = diffuser.samples[diffuser.at];
            const float delayed = slot;
            const float y = delayed - m_Diffusion * d;
            slot = d + m_Diffusion * y;
            d = y;
            diffuser.at = diffuser.at + 1 == diffuser.samples.size() ? 0 : diffuser.at + 1;
        }

        float loop[kLines];
        for (int i = 0; i < kLines; ++i)
        {
            // The oldest sample is read here and its slot overwritten below, so the delay equals
            // the line's length.
            const float o = m_Lines[i].samples[m_Lines[i].at];
            m_Damped[i] = (1.0f - m_Pole[i]) * m_Gain[i] * o + m_Pole[i] * m_Damped[i];
            loop[i] = m_Damped[i];
        }
        float late[2] = {0.0f, 0.0f};
        for (int i = 0; i < kLines; ++i)
        {
            late[0] += float(Sign(1, i)) * loop[i];
            late[1] += float(Sign(2, i)) * loop[i];
        }
        Hadamard(loop);
        for (int i = 0; i < kLines; ++i)
        {
            float value = loop[i] + 0.5f * float(Sign(3, i)) * d;
            // A loop driven to infinity must not keep what is not a number.
            if (!std::isfinite(value))
                value = 0.0f, m_Damped[i] = 0.0f;
            m_Lines[i].samples[m_Lines[i].at] = value;
            m_Lines[i].at = m_Lines[i].at + 1 == m_Lines[i].samples.size() ? 0 : m_Lines[i].at + 1;
        }
        m_Predelay.at = m_Predelay.at + 1 == predelayLength ? 0 : m_Predelay.at + 1;

        for (int ch = 0; ch < channels; ++ch)
        {
            const int side = ch & 1;
            // The mono mix was taken before this loop and in[ch] is read before out[ch] is
            // written, which is what allows one buffer for both.
            out[ch] = m_Dry * in[ch] + m_Room * (m_Reflections * early[side] + m_Reverb * late[side]);
        }
    }
}
} // namespace AudioKit::detail
