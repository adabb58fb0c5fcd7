// Effect units and reverbs.

#include "Platform/AudioKit/Internal/KitMixer.h"
#include "Platform/AudioKit/Internal/KitReverb.h"
#include "Platform/AudioKit/Internal/KitSystem.h"

#include <algorithm>
#include <cmath>

namespace AudioKit
{
using namespace detail;

namespace detail
{
// A unit's running state: the resonant filters keep their coefficients (made
// again when the cutoff, Q or output rate change) and two words per channel.
struct DSPImpl::State
{
    // These values pass the signal through unchanged until UpdateBiquad fills in coefficients
    // already divided by a0.
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The settings the coefficients were last made from. They start different from the default
    // cutoff of 5000 and Q of 1, so a filter's first block computes its coefficients.
    float cutoff = -1, q = -1;
    int rate = 0;
    // The filter memory carries over from block to block. It is not cleared when the coefficients
    // change, so a cutoff sweep continues the running signal.
    float z[kMaxOutputChannels][2] = {};
    // The echo's delay line: frames of the mix's channels, made again when the delay or layout changes.
    std::vector<float> line;
    // Length of the line in frames, used by the echo and the chorus alike. Zero means no line has
    // been built yet, so the first block of either builds one.
    uint32_t lineFrames = 0;
    // The frame of the line that is written next. It stays below lineFrames, and both effects set
    // it back to 0 when they rebuild the line.
    uint32_t at = 0;
    int lineChannels = 0;
    double lfoPhase = 0.0;  // the chorus's, in cycles
    ReverbEngine reverb;
    // A read callback's input: the block as it came in (the output starts as a copy of it).
    std::vector<float> input;
};

namespace
{
// The resonant low- and high-pass biquads (bilinear transform of the analogue
// second-order sections).
void UpdateBiquad(DSPImpl& unit, DSPImpl::State& state, int rate)
{
    // A low-pass or high-pass unit is created with exactly these two parameters, so the indexing
    // needs no size check.
    const float cutoff = unit.parameters[0];
    const float q = unit.parameters[1];
    // Exact comparison works here because the cached values are plain copies of the parameters. It
    // spares the sine and cosine work on each block where nothing changed.
    if (cutoff == state.cutoff && q == state.q && rate == state.rate)
        return;
    state.cutoff = cutoff;
    state.q = q;
    state.rate = rate;
    // The cutoff must stay below half the output rate, where the transform breaks down. At 48000
    // Hz the ceiling is 23520 Hz. The cache above keeps the unclamped value, so it still compares
    // equal next time.
    const double f = std::clamp(double(cutoff), 10.0, 0.49 * double(rate));
    const double w = 2.0 * 3.14159265358979323846 * f / double(rate);
    // At 48000 Hz, with a cutoff of 5000 and a Q of 1, w is about 0.654, alpha 0.304 and c 0.793.
    // A larger Q gives a smaller alpha and so a sharper peak at the cutoff.
    const double alpha = std::sin(w) / (2.0 * std::clamp(double(q), 0.1, 100.0));
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const bool low = unit.type == DSP_TYPE_LOWPASS;
    // Low-pass and high-pass share a1 and a2 and differ just in the b terms. The low-pass ones
    // give a gain of 1 at 0 Hz; the high-pass ones add up to 0, so a constant offset is removed.
    const double b0 = low ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
    state.b0 = float(b0 / a0);
    state.b1 = float((low ? 1.0 - c : -(1.0 + c)) / a0);
    state.b2 = float(b0 / a0);
    state.a1 = float(-2.0 * c / a0);
    state.a2 = float((1.0 - alpha) / a0);
}

// Filters the interleaved buffer in place, one channel after the other, in transposed direct form
// II. Channels past kMaxOutputChannels have no memory in z and pass through unfiltered.
void RunBiquad(DSPImpl::State& state, float* buffer, uint32_t frames, int channels)
{
    const float b0 = state.b0, b1 = state.b1, b2 = state.b2, a1 = state.a1, a2 = state.a2;
    for (int ch = 0; ch < std::min(channels, kMaxOutputChannels); ++ch)
    {
        float z1 = state.z[ch][0], z2 = state.z[ch][1];
        for (uint32_t t = 0; t < frames; ++t)
        {
            // Samples are interleaved, so the right channel of frame 3 in a stereo buffer is at
            // index 3 * 2 + 1 = 7.
            float& sample = buffer[size_t(t) * size_t(channels) + size_t(ch)];
            const float x = sample;
            // The order of these three steps matters: y needs the old z1, and the new z1 needs the
            // old z2, so z2 is replaced last.
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            sample = y;
        }
        // A filter driven past its limits must not carry what is not a number into the next buffer.
        state.z[ch][0] = std::isfinite(z1) ? z1 : 0.0f;
        state.z[ch][1] = std::isfinite(z2) ? z2 : 0.0f;
    }
}
// Echo: out = dry x + wet d, where d is the line's sample of one delay ago,
// and the line takes x + decay d (so each repeat is the decay times the last).
void RunEcho(DSPImpl& unit, DSPImpl::State& state, float* buffer, uint32_t frames, int channels, int rate)
{
    // Parameter 2, the channel count, is not read: the line follows the mix's channels. The upper
    // limit also bounds the memory, at 240000 frames for 5000 ms at 48000 Hz.
    const float milliseconds = std::clamp(unit.parameters[0], 10.0f, 5000.0f);
    const float decay = std::clamp(unit.parameters[1], 0.0f, 1.0f);
    const float dry = std::clamp(unit.parameters[3], 0.0f, 1.0f);
    const float wet = std::clamp(unit.parameters[4], 0.0f, 1.0f);
    // 500 ms at 48000 Hz gives 24000 frames. The minimum of one frame keeps the line from being
    // empty.
    const uint32_t delay = std::max<uint32_t>(1, uint32_t(std::lround(double(milliseconds) * double(rate) / 1000.0)));
    if (delay != state.lineFrames || channels != state.lineChannels)
    {
        // Rebuilding fills the line with silence, so changing the delay while sound is running
        // drops the repeats still to come.
        state.line.assign(size_t(delay) * size_t(channels), 0.0f);
        state.lineFrames = delay;
        state.lineChannels = channels;
        state.at = 0;
    }
    for (uint32_t t = 0; t < frames; ++t)
    {
        // The line is exactly one delay long, so the slot about to be overwritten holds what was
        // stored one delay ago.
        float* slot = state.line.data() + size_t(state.at) * size_t(channels);
        float* frame = buffer + size_t(t) * size_t(channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            // Both values are read before either is replaced, since the output goes over the input
            // and the new line sample over the old. With decay 0.5 and both mixes at 1, a single
            // 1.0 comes out as 1, 1, 0.5, 0.25, one delay apart.
            const float x = frame[ch];
            const float d = slot[ch];
            frame[ch] = dry * x + wet * d;
            slot[ch] = x + decay * d;
        }
        state.at = state.at + 1 == delay ? 0 : state.at + 1;
    }
}
// Chorus: the dry mix plus three taps of a delay line, each moving around the
// delay by depth x delay with a sine of the rate, a third of a cycle apart.
void RunChorus(DSPImpl& unit, DSPImpl::State& state, float* buffer, uint32_t frames, int channels, int rate)
{
    const float dry = std::clamp(unit.parameters[0], 0.0f, 1.0f);
    const float wet[3] = {std::clamp(unit.parameters[1], 0.0f, 1.0f), std::clamp(unit.parameters[2], 0.0f, 1.0f),
                          std::clamp(unit.parameters[3], 0.0f, 1.0f)};
    // The delay is in frames and may be fractional: the default 40 ms is 1920 frames at 48000 Hz.
    const double delay = double(std::clamp(unit.parameters[4], 0.1f, 100.0f)) * double(rate) / 1000.0;
    // Cycles per frame. A rate of 0 freezes the three taps where they are.
    const double lfoRate = double(std::clamp(unit.parameters[5], 0.0f, 20.0f)) / double(rate);
    const double depth = double(std::clamp(unit.parameters[6], 0.0f, 1.0f));
    // Room for the longest tap: twice the longest delay, and the frame being written.
    const uint32_t length = uint32_t(std::ceil(200.0 * double(rate) / 1000.0)) + 2;
    // The length depends on the output rate alone, 9602 frames at 48000 Hz, so changing the delay
    // or depth parameter never rebuilds the line or loses its contents.
    if (length != state.lineFrames || channels != state.lineChannels)
    {
        state.line.assign(size_t(length) * size_t(channels), 0.0f);
        state.lineFrames = length;
        state.lineChannels = channels;
        state.at = 0;
    }
    for (uint32_t t = 0; t < frames; ++t)
    {
        float* frame = buffer + size_t(t) * size_t(channels);
        // The incoming frame is stored before the taps are read, because at full depth a tap can
        // swing to a delay of 0 and then reads this very frame.
        std::copy(frame, frame + channels, state.line.data() + size_t(state.at) * size_t(channels));
        // With the default delay of 1920 frames and depth of 0.03, each tap moves between about
        // 1862 and 1978 frames back. The positions are worked out once per frame, so the channels
        // move together.
        double taps[3];
        for (int i = 0; i < 3; ++i)
            taps[i] = delay * (1.0 + depth * std::sin(6.283185307179586 * (state.lfoPhase + double(i) / 3.0)));
        for (int ch = 0; ch < channels; ++ch)
        {
            float sum = dry * frame[ch];
            for (int i = 0; i < 3; ++i)
            {
                if (wet[i] == 0.0f)
                    continue;
                // The largest whole delay is length - 2, which leaves one older frame in the line
                // for the interpolation partner b.
                const double back = std::clamp(taps[i], 0.0, double(length - 2));
                const uint32_t whole = uint32_t(back);
                const float f = float(back - double(whole));
                // Adding length before subtracting keeps the unsigned index from wrapping below
                // zero. With at = 100, whole = 1862 and length = 9602, a is 7840 and b, one frame
                // older, is 7839.
                const uint32_t a = (state.at + length - whole) % length;
                const uint32_t b = (a + length - 1) % length;
                const float x0 = state.line[size_t(a) * size_t(channels) + size_t(ch)];
                const float x1 = state.line[size_t(b) * size_t(channels) + size_t(ch)];
                // Linear interpolation between the two neighbours. Rounding to whole frames
                // instead would make the moving tap jump audibly.
                sum += wet[i] * (x0 + (x1 - x0) * f);
            }
            frame[ch] = sum;
        }
        state.at = state.at + 1 == length ? 0 : state.at + 1;
        // The phase advances once per frame, not per channel. One step is far less than a cycle,
        // so a single subtraction brings it back below 1.
        state.lfoPhase += lfoRate;
        if (state.lfoPhase >= 1.0)
            state.lfoPhase -= 1.0;
    }
}

// SFX reverb: the unit's fourteen parameters are the reverberator's settings.
void RunReverb(DSPImpl& unit, DSPImpl::State& state, float* buffer, uint32_t frames, int channels, int rate)
{
    // The indices below are the order that callers of setParameter use and that the defaults in
    // createDSPByType follow; the three must change together.
    const std::vector<float>& p = unit.parameters;
    ReverbSettings settings;
    settings.dryLevel = p[0];
    settings.room = p[1];
    settings.roomHF = p[2];
    settings.decayTime = p[3];
    settings.decayHFRatio = p[4];
    settings.reflectionsLevel = p[5];
    settings.reflectionsDelay = p[6];
    settings.reverbLevel = p[7];
    settings.reverbDelay = p[8];
    settings.diffusion = p[9];
    settings.density = p[10];
    settings.hfReference = p[11];
    settings.roomLF = p[12];
    settings.lfReference = p[13];
    // Input and output are the same buffer, so the reverberator works in place. Its tail lives in
    // state.reverb between blocks.
    state.reverb.Run(settings, rate, buffer, buffer, frames, channels);
}

// Distortion: a symmetric soft-clipping waveshaper, y = x (1 + k) / (1 + k |x|)
// with k = 2 level / (1 - level): the identity at level 0, harder toward 1.
void RunDistortion(DSPImpl& unit, float* buffer, uint32_t frames, int channels)
{
    // Stopping at 0.99 keeps the divisor below away from zero; k is then 198.
    const float level = std::clamp(unit.parameters[0], 0.0f, 0.99f);
    // At the default level of 0.5, k is 2, so a sample of 0.5 becomes 0.5 * 3 / 2 = 0.75, while
    // 1.0 stays 1.0.
    const float k = 2.0f * level / (1.0f - level);
    if (k == 0.0f)
        return;
    const size_t samples = size_t(frames) * size_t(channels);
    for (size_t i = 0; i < samples; ++i)
        buffer[i] = buffer[i] * (1.0f + k) / (1.0f + k * std::fabs(buffer[i]));
}
} // namespace

namespace
{
// A unit made from a description: the callback sees the block as input and
// finds the same block already in its output, so writing nothing passes it on.
void RunReadCallback(DSPImpl& unit, DSPImpl::State& state, float* buffer, uint32_t frames, int channels)
{
    unit.callbackState.instance = &unit;
    if (unit.readInPlace)
    {
        // Input and output are one pointer here, so the callback has to read a sample before it
        // writes over it. In return the copy below is saved.
        unit.read(&unit.callbackState, buffer, buffer, frames, channels, channels);
        return;
    }
    const size_t samples = size_t(frames) * size_t(channels);
    // The copy's buffer grows to the largest block seen and never shrinks, so blocks of a steady
    // size cause no further allocation.
    if (state.input.size() < samples)
        state.input.resize(samples);
    std::copy(buffer, buffer + samples, state.input.begin());
    unit.read(&unit.callbackState, state.input.data(), buffer, frames, channels, channels);
}
} // namespace

// Runs one block of interleaved samples through a unit, in place. A read callback takes precedence
// over the type, and a type without a case leaves the buffer as it came.
void ProcessUnit(DSPImpl& unit, float* buffer, uint32_t frames, int channels)
{
    // A bypassed or inactive unit passes its input on.
    if (!unit.active || unit.bypass || !unit.state || !unit.system)
        return;
    // Units with a callback are created with an empty parameter list, so they must leave here
    // before the built-in effects index into it.
    if (unit.read)
    {
        RunReadCallback(unit, *unit.state, buffer, frames, channels);
        return;
    }
    switch (unit.type)
    {
    case DSP_TYPE_LOWPASS:
    case DSP_TYPE_HIGHPASS:
        // Coefficients are refreshed before the filter runs, which is how a parameter set between
        // blocks takes effect on the next one.
        UpdateBiquad(unit, *unit.state, unit.system->sampleRate);
        RunBiquad(*unit.state, buffer, frames, channels);
        break;
    case DSP_TYPE_DISTORTION: RunDistortion(unit, buffer, frames, channels); break;
    case DSP_TYPE_CHORUS: RunChorus(unit, *unit.state, buffer, frames, channels, unit.system->sampleRate); break;
    case DSP_TYPE_ECHO: RunEcho(unit, *unit.state, buffer, frames, channels, unit.system->sampleRate); break;
    case DSP_TYPE_SFXREVERB: RunReverb(unit, *unit.state, buffer, frames, channels, unit.system->sampleRate); break;
    default: break;
    }
}

// A played unit is the voice's sound: it runs on a silent block of the mix's
// channels and what it makes goes through the voice's gains.
bool SystemImpl::MixUnitVoice(Voice& voice, float* dst, uint32_t count, GainRamp& ramp)
{
    // The voice must hold a unit, since the pointer is used without a check. The unit runs with
    // ramp.in channels and dst holds ramp.out channels.
    DSPImpl& unit = *voice.dsp;
    const int channels = ramp.in;
    const size_t samples = size_t(count) * size_t(channels);
    // The scratch block belongs to the system and is used by one unit voice after another. It is
    // cleared below because effects read their buffer as input and would otherwise process the
    // previous voice's sound.
    if (unitScratch.size() < samples)
        unitScratch.resize(samples);
    float* block = unitScratch.data();
    std::fill(block, block + samples, 0.0f);
    ProcessUnit(unit, block, count, channels);
    // Each input channel is added to each output through its gain, on top of what other voices
    // have already put into dst.
    for (uint32_t t = 0; t < count; ++t)
    {
        const float* frame = block + size_t(t) * size_t(channels);
        float* out = dst + size_t(t) * size_t(ramp.out);
        for (int c = 0; c < channels; ++c)
            for (int o = 0; o < ramp.out; ++o)
                out[o] += frame[c] * ramp.g[c][o];
        // Gains move by one step after each frame, so a volume change is spread over the block
        // instead of clicking at its start.
        if (ramp.ramping)
            for (int c = 0; c < channels; ++c)
                for (int o = 0; o < ramp.out; ++o)
                    ramp.g[c][o] += ramp.dg[c][o];
    }
    return false;
}
} // namespace detail

// Makes a unit around the application's read callback. Its parameter list stays empty, so
// setParameter and getParameter refuse any index on it. Once the dsp pointer is known to be usable
// it is set to null, so a later failure leaves no stale handle.
RESULT System::createDSP(const DSP_DESCRIPTION* description, DSP** dsp)
{
    SystemImpl& system = *static_cast<SystemImpl*>(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!dsp)
        return ERR_INVALID_PARAM;
    *dsp = nullptr;
    if (!description || !description->read)
        return ERR_INVALID_PARAM;
    if (!system.initialized)
        return ERR_UNINITIALIZED;
    auto* unit = new DSPImpl();
    unit->system = &system;
    unit->type = DSP_TYPE_UNKNOWN;
    unit->read = description->read;
    unit->userData = description->userdata;
    unit->callbackState.instance = unit;
    // The deleter is a function pointer because State is defined in this file alone; code that
    // sees just its declaration can still destroy a DSPImpl.
    unit->state = std::unique_ptr<DSPImpl::State, void (*)(DSPImpl::State*)>(
        new DSPImpl::State(), [](DSPImpl::State* state) { delete state; });
    // The list is what playDSP checks handles against, so a unit must be in it for as long as it
    // exists.
    system.units.push_back(unit);
    *dsp = unit;
    return OK;
}

// Makes a built-in effect. The position of each default is the index setParameter takes, and the
// list's size decides which indices are accepted.
RESULT System::createDSPByType(DSP_TYPE type, DSP** dsp)
{
    SystemImpl& system = *static_cast<SystemImpl*>(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!dsp)
        return ERR_INVALID_PARAM;
    *dsp = nullptr;
    if (!system.initialized)
        return ERR_UNINITIALIZED;
    std::vector<float> parameters;
    switch (type)
    {
    case DSP_TYPE_LOWPASS:
    case DSP_TYPE_HIGHPASS: parameters = {5000.0f, 1.0f}; break;  // cutoff Hz, resonance Q
    // Delay ms, decay ratio, channels (the mix's), dry mix, wet mix.
    case DSP_TYPE_ECHO: parameters = {500.0f, 0.5f, 0.0f, 1.0f, 1.0f}; break;
    case DSP_TYPE_DISTORTION: parameters = {0.5f}; break;  // level
    // Dry mix, three wet mixes, delay ms, rate Hz, depth.
    case DSP_TYPE_CHORUS: parameters = {0.5f, 0.5f, 0.5f, 0.5f, 40.0f, 0.8f, 0.03f}; break;
    // Dry level, room, room HF (mB), decay time s, decay HF ratio, reflections level mB, reflections delay s,
    // reverb level mB, reverb delay s, diffusion %, density %, HF reference Hz, room LF mB, LF reference Hz.
    case DSP_TYPE_SFXREVERB:
        parameters = {0.0f, 0.0f, 0.0f, 1.0f, 0.5f, -10000.0f, 0.0f, 0.0f, 0.04f, 100.0f, 100.0f, 5000.0f, 0.0f, 250.0f};
        break;
    default: return ERR_UNSUPPORTED;
    }
    auto* unit = new DSPImpl();
    unit->system = &system;
    unit->type = type;
    // The size of this list does not change afterwards, which lets the effect functions index it
    // without checks.
    unit->parameters = std::move(parameters);
    unit->state = std::unique_ptr<DSPImpl::State, void (*)(DSPImpl::State*)>(
        new DSPImpl::State(), [](DSPImpl::State* state) { delete state; });
    system.units.push_back(unit);
    *dsp = unit;
    return OK;
}

RESULT System::playDSP(CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel)
{
    SystemImpl& system = *static_cast<SystemImpl*>(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!dsp || !channel)
        return ERR_INVALID_PARAM;
    if (!system.initialized)
        return ERR_UNINITIALIZED;
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    // The handle is compared by address before anything is read through it, so a unit that was
    // already released is refused rather than touched.
    if (std::find(system.units.begin(), system.units.end(), unit) == system.units.end())
        return ERR_INVALID_HANDLE;
    // A unit runs once a block: in a group's chain or as a voice, not both.
    if (unit->group)
        return ERR_DSP_CONNECTION;
    system.EnsureMixer();
    int index = -1;
    if (!system.VoiceToReuse(channelid, channel, index))
        return ERR_INVALID_PARAM;
    // One voice per unit: playing it again takes it from its voice.
    if (unit->playingVoice >= 0 && unit->playingVoice != index)
        system.FreeVoice(unit->playingVoice);
    // A negative index means that no existing voice was picked for reuse, so a new one is asked
    // for; that can fail too.
    if (index < 0)
        index = system.AllocateVoice(128);
    if (index < 0)
        return ERR_CHANNEL_ALLOC;
    Voice& voice = system.voices[size_t(index)];
    // The slot may have served another sound, so it is reset as a whole before its fields are set.
    voice = Voice();
    voice.inUse = true;
    voice.dsp = unit;
    voice.group = system.master;
    voice.paused = paused;
    // A unit produces its samples at the output rate, so the voice's frequency is simply that
    // rate.
    voice.frequency = float(system.sampleRate);
    // The unit and its voice point at each other. This side lets release and a second playDSP find
    // the voice to free.
    unit->playingVoice = index;
    // Gains are computed once the voice's group is in place.
    system.ComputeGains(voice);
    *channel = system.HandleFor(index);
    return OK;
}

RESULT System::createReverb(Reverb** reverb)
{
    SystemImpl& system = *static_cast<SystemImpl*>(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!reverb)
        return ERR_INVALID_PARAM;
    *reverb = nullptr;
    if (!system.initialized)
        return ERR_UNINITIALIZED;
    system.EnsureMixer();
    auto* made = new ReverbImpl();
    made->system = &system;
    // Silent (room -10000 mB) until given its properties.
    REVERB_PROPERTIES& p = made->properties;
    // The fields not named below keep their default values.
    p = REVERB_PROPERTIES{};
    p.Environment = -1;
    p.EnvDiffusion = 1.0f;
    p.Room = -10000;
    p.DecayTime = 1.0f;
    p.DecayHFRatio = 0.5f;
    p.DecayLFRatio = 1.0f;
    p.Reflections = -10000;
    p.ReverbDelay = 0.04f;
    p.HFReference = 5000.0f;
    p.LFReference = 250.0f;
    p.Diffusion = 100.0f;
    p.Density = 100.0f;
    system.reverbs.push_back(made);
    *reverb = made;
    return OK;
}

namespace
{
// Shared entry of the DSP methods: refuses a null handle or a unit without a system, takes the
// system's lock, then runs f on both. The work is therefore serialised with other calls that take
// this lock.
template <class F>
RESULT WithUnit(DSP* dsp, F&& f)
{
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    if (!unit || !unit->system)
        return ERR_INVALID_HANDLE;
    // The guard holds the system's mutex, not something inside the unit, so release can delete the
    // unit while the lock is still held.
    std::lock_guard<std::recursive_mutex> guard(unit->system->lock);
    return f(*unit->system, *unit);
}
} // namespace

// Unlinks the unit from its group's chain, its voice and the system's list before deleting it.
// Each of these holds a plain pointer, so deleting first would leave them dangling.
RESULT DSP::release()
{
    return WithUnit(this, [&](SystemImpl& system, DSPImpl& unit) {
        if (unit.group)
        {
            auto& chain = unit.group->units;
            chain.erase(std::remove(chain.begin(), chain.end(), &unit), chain.end());
        }
        if (unit.playingVoice >= 0)
            system.FreeVoice(unit.playingVoice);
        system.units.erase(std::remove(system.units.begin(), system.units.end(), &unit), system.units.end());
        delete &unit;
        return OK;
    });
}

// Takes the unit out of its group but keeps it alive. A unit that is in no group is left alone and
// the call still succeeds.
RESULT DSP::remove()
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        if (unit.group)
        {
            auto& chain = unit.group->units;
            chain.erase(std::remove(chain.begin(), chain.end(), &unit), chain.end());
            // Clearing the link is what allows playDSP to accept the unit again.
            unit.group = nullptr;
        }
        return OK;
    });
}

// Stores the value as given. Most effects clamp it when they run: a distortion level of 2 reads
// back as 2 but sounds as 0.99. Values that are not finite are refused because clamping does not
// remove a NaN.
RESULT DSP::setParameter(int index, float value)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        if (index < 0 || size_t(index) >= unit.parameters.size())
            return ERR_INVALID_PARAM;
        if (!Finite(value))
            return ERR_INVALID_FLOAT;
        unit.parameters[size_t(index)] = value;
        return OK;
    });
}

// Either output may be null. The text output is set to an empty string, since no parameter has a
// textual form here.
RESULT DSP::getParameter(int index, float* value, char* valuestr, int valuestrlen)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        if (index < 0 || size_t(index) >= unit.parameters.size())
            return ERR_INVALID_PARAM;
        if (value)
            *value = unit.parameters[size_t(index)];
        if (valuestr && valuestrlen > 0)
            valuestr[0] = '\0';
        return OK;
    });
}

// An inactive unit lets its input through unchanged. Its state is kept, so an echo resumes with
// whatever its line held when it stopped.
RESULT DSP::setActive(bool active)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.active = active;
        return OK;
    });
}

RESULT DSP::getActive(bool* active)
{
    if (!active)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *active = unit.active;
        return OK;
    });
}

// Independent of the active flag: a unit processes sound just when it is active and not bypassed.
RESULT DSP::setBypass(bool bypass)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.bypass = bypass;
        return OK;
    });
}

// Chooses whether the read callback gets a separate copy of the input or the output buffer itself.
// Built-in effects do not look at it.
RESULT DSP::setReadInPlace(bool inplace)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.readInPlace = inplace;
        return OK;
    });
}

RESULT DSP::getBypass(bool* bypass)
{
    if (!bypass)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *bypass = unit.bypass;
        return OK;
    });
}

// A unit made with createDSP reports DSP_TYPE_UNKNOWN.
RESULT DSP::getType(DSP_TYPE* type)
{
    if (!type)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *type = unit.type;
        return OK;
    });
}

// The pointer is merely stored; these methods neither read through it nor free it.
RESULT DSP::setUserData(void* userdata)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.userData = userdata;
        return OK;
    });
}

RESULT DSP::getUserData(void** userdata)
{
    if (!userdata)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *userdata = unit.userData;
        return OK;
    });
}

// ---- Reverbs.
namespace
{
// The reverbs' counterpart of WithUnit, with the same checks and the same system lock.
template <class F>
RESULT WithReverb(Reverb* handle, F&& f)
{
    ReverbImpl* reverb = static_cast<ReverbImpl*>(handle);
    if (!reverb || !reverb->system)
        return ERR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(reverb->system->lock);
    return f(*reverb->system, *reverb);
}

// The fields are listed by hand, so a float field added to the structure has to be added here too.
// The inner call names detail because this overload would otherwise hide the one for a single
// float.
bool Finite(const REVERB_PROPERTIES& p)
{
    for (const float value : {p.EnvDiffusion, p.DecayTime, p.DecayHFRatio, p.DecayLFRatio, p.ReflectionsDelay,
                              p.ReverbDelay, p.ModulationTime, p.ModulationDepth, p.HFReference, p.LFReference,
                              p.Diffusion, p.Density})
        if (!detail::Finite(value))
            return false;
    return true;
}
} // namespace

// The reverb leaves the system's list before it is deleted, so the list never holds a dead
// pointer.
RESULT Reverb::release()
{
    return WithReverb(this, [&](SystemImpl& system, ReverbImpl& reverb) {
        system.reverbs.erase(std::remove(system.reverbs.begin(), system.reverbs.end(), &reverb), system.reverbs.end());
        delete &reverb;
        return OK;
    });
}

// A null position keeps the present one. The distances are stored so that 0 <= minimum <= maximum:
// a minimum of 10 with a maximum of 5 is kept as 10 and 10.
RESULT Reverb::set3DAttributes(const VECTOR* position, float mindistance, float maxdistance)
{
    return WithReverb(this, [&](SystemImpl&, ReverbImpl& reverb) {
        // All inputs are checked before any is stored, so a refused call changes nothing.
        if ((position && !Finite(*position)) || !Finite(mindistance) || !Finite(maxdistance))
            return ERR_INVALID_FLOAT;
        if (position)
            reverb.position = *position;
        reverb.minDistance = std::max(0.0f, mindistance);
        reverb.maxDistance = std::max(reverb.minDistance, maxdistance);
        return OK;
    });
}

// Outputs that are null are skipped, so a caller can ask for just one of the values.
RESULT Reverb::get3DAttributes(VECTOR* position, float* mindistance, float* maxdistance)
{
    return WithReverb(this, [&](SystemImpl&, ReverbImpl& reverb) {
        if (position)
            *position = reverb.position;
        if (mindistance)
            *mindistance = reverb.minDistance;
        if (maxdistance)
            *maxdistance = reverb.maxDistance;
        return OK;
    });
}

RESULT Reverb::setProperties(const REVERB_PROPERTIES* properties)
{
    return WithReverb(this, [&](SystemImpl&, ReverbImpl& reverb) {
        if (!properties)
            return ERR_INVALID_PARAM;
        // What is not a number is refused whole; the reverb keeps its last properties.
        if (!Finite(*properties))
            return ERR_INVALID_FLOAT;
        // The structure is copied whole without range limits, and getProperties hands back these
        // same values.
        reverb.properties = *properties;
        return OK;
    });
}

RESULT Reverb::getProperties(REVERB_PROPERTIES* properties)
{
    return WithReverb(this, [&](SystemImpl&, ReverbImpl& reverb) {
        if (!properties)
            return ERR_INVALID_PARAM;
        *properties = reverb.properties;
        return OK;
    });
}

RESULT Reverb::setActive(bool active)
{
    return WithReverb(this, [&](SystemImpl&, ReverbImpl& reverb) {
        reverb.active = active;
        return OK;
    });
}

RESULT Reverb::getActive(bool* active)
{
    return WithReverb(this, [&](SystemImpl&, ReverbImpl& reverb) {
        if (!active)
            return ERR_INVALID_PARAM;
        *active = reverb.active;
        return OK;
    });
}

} // namespace AudioKit
