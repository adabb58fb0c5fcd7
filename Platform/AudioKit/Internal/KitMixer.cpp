// The mix: each voice resampled (linear interpolation, 32.32 fixed-point
// positions) through its gain matrix into its group's buffer, groups summed up
// the tree through their effect units and volumes, the master group out.
// Gains that change ramp over one buffer, so volume and pan moves never click.

#include "Platform/AudioKit/Internal/KitMixer.h"
#include "Platform/AudioKit/Internal/KitSystem.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace AudioKit::detail
{
namespace
{
// 1.0 in 32.32 fixed point (2 to the 32nd). The high half of a position is the whole frame and the
// low half the fraction, so frame 1.5 is 0x180000000.
constexpr double kFixedOne = 4294967296.0;
// Turns the low 32 bits into a fraction for interpolation. The largest values round to 1.0 as a
// float, which just yields the following frame.
constexpr float kFracScale = 1.0f / 4294967296.0f;
constexpr float kSpeedOfSound = 340.0f;

VECTOR Sub(const VECTOR& a, const VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const VECTOR& a, const VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
VECTOR Cross(const VECTOR& a, const VECTOR& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const VECTOR& a) { return std::sqrt(Dot(a, a)); }
VECTOR Scale(const VECTOR& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// Gives the fallback for vectors too short to have a direction and for infinite or NaN lengths; a
// NaN fails the first comparison. Callers can thus rely on a finite direction as long as their
// fallback is one.
VECTOR NormalizeOr(const VECTOR& a, const VECTOR& fallback)
{
    const float length = Length(a);
    return length > 1e-6f && Finite(length) ? Scale(a, 1.0f / length) : fallback;
}
} // namespace

// ---- Kernels. src holds frames of srcChannels; pos is 32.32 fixed point
// into it and every read frame and the one after it must exist.
void MixMonoToStereo(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst, float gainLeft,
                     float gainRight)
{
    // Adds to dst rather than overwriting it, so voices sharing a buffer sum up. At a step of 1.5
    // frames from 0, the second output lies at 1.5, halfway between src[1] and src[2].
    for (uint32_t t = 0; t < frames; ++t)
    {
        const uint64_t i = pos >> 32;
        const float f = float(uint32_t(pos)) * kFracScale;
        const float a = src[i];
        const float x = a + (src[i + 1] - a) * f;
        dst[2 * t] += x * gainLeft;
        dst[2 * t + 1] += x * gainRight;
        pos += step;
    }
}

// Left goes only to left and right only to right, so the caller must have no cross gains. Samples
// are interleaved, which puts a channel's next frame two floats further on.
void MixStereoToStereo(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst, float gainLeft,
                       float gainRight)
{
    for (uint32_t t = 0; t < frames; ++t)
    {
        const uint64_t i = pos >> 32;
        const float f = float(uint32_t(pos)) * kFracScale;
        const float l = src[2 * i] + (src[2 * i + 2] - src[2 * i]) * f;
        const float r = src[2 * i + 1] + (src[2 * i + 3] - src[2 * i + 1]) * f;
        dst[2 * t] += l * gainLeft;
        dst[2 * t + 1] += r * gainRight;
        pos += step;
    }
}

namespace
{
// Positional voices change their gains every buffer: the common mono case ramps without the generic matrix.
void MixMonoToStereoRamping(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst,
                            GainRamp& ramp)
{
    // Local copies keep the inner loop free of writes to the matrix.
    float gl = ramp.g[0][0], gr = ramp.g[0][1];
    const float dl = ramp.dg[0][0], dr = ramp.dg[0][1];
    for (uint32_t t = 0; t < frames; ++t)
    {
        const uint64_t i = pos >> 32;
        const float f = float(uint32_t(pos)) * kFracScale;
        const float a = src[i];
        const float x = a + (src[i + 1] - a) * f;
        dst[2 * t] += x * gl;
        dst[2 * t + 1] += x * gr;
        gl += dl;
        gr += dr;
        pos += step;
    }
    // Stored back because one buffer may be mixed in several spans, at a loop seam for example:
    // the next span must carry on the ramp where this one stopped.
    ramp.g[0][0] = gl;
    ramp.g[0][1] = gr;
}

// Any layout, gains ramping or not; interpolating unless told not to.
void MixGeneric(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst, GainRamp& ramp,
                bool interpolate)
{
    // One slot per input channel, so ramp.in must not exceed kMaxOutputChannels; MixVoice clamps
    // it.
    float x[kMaxOutputChannels];
    const int in = ramp.in;
    const int out = ramp.out;
    for (uint32_t t = 0; t < frames; ++t)
    {
        const uint64_t i = pos >> 32;
        const float f = interpolate ? float(uint32_t(pos)) * kFracScale : 0.0f;
        for (int c = 0; c < in; ++c)
        {
            const float a = src[i * uint64_t(in) + uint64_t(c)];
            // Without interpolation the next frame is not read at all, and b equal to a makes the
            // formula below return a.
            const float b = interpolate ? src[(i + 1) * uint64_t(in) + uint64_t(c)] : a;
            x[c] = a + (b - a) * f;
        }
        float* frame = dst + size_t(t) * size_t(out);
        for (int c = 0; c < in; ++c)
            for (int o = 0; o < out; ++o)
                frame[o] += x[c] * ramp.g[c][o];
        // The gains step after the frame is mixed, so the first frame of a ramp still has the old
        // gains and the new ones are reached just after the last.
        if (ramp.ramping)
            for (int c = 0; c < in; ++c)
                for (int o = 0; o < out; ++o)
                    ramp.g[c][o] += ramp.dg[c][o];
        pos += step;
    }
}

// One output frame from two explicit source frames (the ends of a sample).
void MixOneFrame(const float* a, const float* b, float f, float* dst, GainRamp& ramp)
{
    // Takes the same ramp step as the span kernels, so that single frames and spans can alternate
    // within one buffer without a jump in gain.
    float x[kMaxOutputChannels];
    for (int c = 0; c < ramp.in; ++c)
        x[c] = a[c] + (b[c] - a[c]) * f;
    for (int c = 0; c < ramp.in; ++c)
        for (int o = 0; o < ramp.out; ++o)
            dst[o] += x[c] * ramp.g[c][o];
    if (ramp.ramping)
        for (int c = 0; c < ramp.in; ++c)
            for (int o = 0; o < ramp.out; ++o)
                ramp.g[c][o] += ramp.dg[c][o];
}

void MixSpan(const float* src, uint64_t pos, uint64_t step, uint32_t frames, float* dst, GainRamp& ramp,
             bool interpolate)
{
    // Tests run from the cheapest kernel to the general one. Plain stereo needs steady gains and
    // zero cross gains, because MixStereoToStereo has no place for either; a ramping stereo voice,
    // another layout or an uninterpolated mix falls through to MixGeneric.
    if (!ramp.ramping && interpolate && ramp.out == 2 && ramp.in == 1)
        MixMonoToStereo(src, pos, step, frames, dst, ramp.g[0][0], ramp.g[0][1]);
    else if (interpolate && ramp.out == 2 && ramp.in == 1)
        MixMonoToStereoRamping(src, pos, step, frames, dst, ramp);
    else if (!ramp.ramping && interpolate && ramp.out == 2 && ramp.in == 2 && ramp.g[0][1] == 0.0f &&
             ramp.g[1][0] == 0.0f)
        MixStereoToStereo(src, pos, step, frames, dst, ramp.g[0][0], ramp.g[1][1]);
    else
        MixGeneric(src, pos, step, frames, dst, ramp, interpolate);
}
} // namespace

// ---- Gains.
void SystemImpl::ComputeGains(Voice& voice)
{
    const int in = std::min(VoiceChannels(voice), kMaxOutputChannels);
    const int out = outputChannels;
    float flat[kMaxOutputChannels][kMaxOutputChannels] = {};
    // The centre leaves both sides at full level and panning only lowers the far side: a pan of
    // 0.5 gives left 0.5 and right 1.0.
    const float left = std::min(1.0f, 1.0f - voice.pan);
    const float right = std::min(1.0f, 1.0f + voice.pan);
    for (int c = 0; c < in; ++c)
    {
        // For a mono output the input channels are averaged, so a stereo sound with equal channels
        // comes out at its own level instead of twice as loud.
        if (out == 1)
            flat[c][0] = 1.0f / float(in);
        else if (in == 1)
        {
            flat[0][0] = left;
            flat[0][1] = right;
        }
        else
        {
            // Each channel goes to the output of the same number, and those beyond the last output
            // fold onto the front pair by parity: on stereo, channel 2 goes left and channel 3
            // right. Pan touches only outputs 0 and 1.
            const int o = c < out ? c : c % 2;
            flat[c][o] = o == 0 ? left : (o == 1 ? right : 1.0f);
        }
    }
    // Muting acts on the target gains alone, so the voice keeps playing in silence and fades in or
    // out through MixVoice's ramp.
    const float level = voice.mute ? 0.0f : voice.volume;
    // The whole matrix is cleared, as the loops below fill only the rows and columns in use and
    // the rest could hold gains of an earlier layout.
    for (auto& row : voice.gains)
        row.fill(0.0f);
    if (!(voice.mode & MODE_3D))
    {
        for (int c = 0; c < in; ++c)
            for (int o = 0; o < out; ++o)
                voice.gains[size_t(c)][size_t(o)] = flat[c][o] * level;
        return;
    }
    // Positional: summed to one point, panned between the front pair.
    const float blend = std::clamp(voice.panLevel3D, 0.0f, 1.0f);
    for (int c = 0; c < in; ++c)
    {
        for (int o = 0; o < out; ++o)
        {
            // Stays 0 for outputs past the front pair, so those speakers receive only the flat
            // share of the blend. A panLevel3D of 0.25 mixes a quarter of the positional gain with
            // three quarters of the flat one.
            float positional = 0.0f;
            if (out == 1)
                positional = voice.gain3DMono / float(in);
            else if (o == 0)
                positional = voice.gain3DLeft / float(in);
            else if (o == 1)
                positional = voice.gain3DRight / float(in);
            voice.gains[size_t(c)][size_t(o)] = level * (blend * positional + (1.0f - blend) * flat[c][o]);
        }
    }
}

// Turns positions and velocities into attenuation, pan gains and a pitch factor for each 3D voice
// in use, then has ComputeGains fold them into the matrix. Only the first listener counts.
// MixVoice keeps a 3D voice silent until this has placed it once.
void SystemImpl::Update3D()
{
    const Listener& listener = listeners[0];
    const VECTOR forward = NormalizeOr(listener.forward, {0, 0, 1});
    const VECTOR up = NormalizeOr(listener.up, {0, 1, 0});
    // Up cross forward points right in this left-handed frame: (0,1,0) and (0,0,1) give (1,0,0).
    // The result is normalised again because up need not be perpendicular to forward, and parallel
    // vectors fall back to the x axis.
    const VECTOR right = NormalizeOr(Cross(up, forward), {1, 0, 0});
    for (size_t i = 0; i < voices.size(); ++i)
    {
        Voice& voice = voices[i];
        if (!voice.inUse || !(voice.mode & MODE_3D))
            continue;
        const VECTOR offset = Sub(voice.position3D, listener.position);
        const float distance = Length(offset);
        float gain = 1.0f;
        if ((voice.mode & MODE_3D_CUSTOMROLLOFF) && rolloffCallback)
        {
            // The application's answer, on this (its) thread: it reads its own objects unlocked.
            gain = rolloffCallback(HandleFor(int(i)), distance);
            // The callback holds the voice's handle and may have ended the voice; a released slot
            // must not be written any further.
            if (!voice.inUse)
                continue;
        }
        else if (voice.mode & MODE_3D_LINEARROLLOFF)
        {
            // Full gain at the minimum distance, none at the maximum: with 10 and 110, a distance
            // of 60 gives 0.5. The inner max keeps the clamp's bounds in order, and a range
            // without width counts as no attenuation.
            const float clamped = std::clamp(distance, voice.minDistance, std::max(voice.minDistance, voice.maxDistance));
            gain = voice.maxDistance > voice.minDistance ? (voice.maxDistance - clamped) / (voice.maxDistance - voice.minDistance)
                                                         : 1.0f;
        }
        else
        {
            // Inverse rolloff, which stops falling at the maximum distance instead of reaching
            // zero there. With a minimum of 1 and a scale of 1, distance 4 gives 1 / (1 + 3) =
            // 0.25. The test against the minimum also avoids 0 / 0 when both distances are 0.
            const float clamped = std::min(distance, voice.maxDistance);
            gain = clamped <= voice.minDistance
                       ? 1.0f
                       : voice.minDistance / (voice.minDistance + rolloffScale * (clamped - voice.minDistance));
        }
        // Covers the callback's answer as well as the built-in curves: a value that is not finite
        // becomes silence, and no curve can amplify.
        gain = Finite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;

        float cone = 1.0f;
        // Two full circles mean the source sounds alike in all directions, so the arc cosine is
        // saved.
        if (voice.coneInside < 360.0f || voice.coneOutside < 360.0f)
        {
            const VECTOR axis = NormalizeOr(voice.coneOrientation, {0, 0, 1});
            const VECTOR toListener = NormalizeOr(Scale(offset, -1.0f), axis);
            // Cone angles span the whole opening, hence the doubled angle off the axis, from 0 to
            // 360 degrees. With inside 90, outside 180 and an outside volume of 0.5, an angle of
            // 135 lies halfway and gives 0.75. The dot product is clamped because rounding can
            // push it past 1, where acos yields NaN.
            const float angle = 2.0f * std::acos(std::clamp(Dot(axis, toListener), -1.0f, 1.0f)) * 57.29578f;
            const float inside = std::clamp(voice.coneInside, 0.0f, 360.0f);
            const float outside = std::clamp(voice.coneOutside, inside, 360.0f);
            if (angle >= outside)
                cone = voice.coneOutsideVolume;
            else if (angle > inside)
                cone = 1.0f + (voice.coneOutsideVolume - 1.0f) * (angle - inside) / std::max(outside - inside, 1e-6f);
        }

        // Pan law: p is the sine of the source's angle in the listener's frame (1 at its right).
        float p = distance > 1e-5f ? std::clamp(Dot(Scale(offset, 1.0f / distance), right), -1.0f, 1.0f) : 0.0f;
        // Spread narrows the pan towards the centre: 0 leaves it whole, 180 halves it, and 360
        // plays the source equally on both sides.
        p *= 1.0f - std::clamp(voice.spread, 0.0f, 360.0f) / 360.0f;
        const float attenuation = gain * cone;
        voice.gain3DMono = attenuation;
        // Constant power: the squares of the two sides add up to the attenuation squared wherever
        // the source is. A p of 0 gives about 0.707 each; a p of 0.6 gives 0.447 left and 0.894
        // right.
        voice.gain3DLeft = attenuation * std::sqrt((1.0f - p) * 0.5f);
        voice.gain3DRight = attenuation * std::sqrt((1.0f + p) * 0.5f);

        // At the listener's own position there is no direction to measure speed along, so the
        // pitch stays as it is.
        voice.doppler = 1.0f;
        if (distance > 1e-5f)
        {
            const VECTOR towards = Scale(offset, 1.0f / distance);
            const float scale = voice.dopplerLevel * dopplerScale;
            // Both speeds are positive when the two draw together, which is why the source's has
            // its sign turned: towards points from listener to source. With a scale of 1, a source
            // nearing at 34 gives 340 / 306, about 1.11.
            const float listenerSpeed = Dot(listener.velocity, towards) * scale;
            const float sourceSpeed = -Dot(voice.velocity3D, towards) * scale;
            // The floor of 1 keeps the divisor positive for sources at or above the speed of
            // sound, and the clamp below bounds the resulting pitch.
            const float shift = (kSpeedOfSound + listenerSpeed) / std::max(kSpeedOfSound - sourceSpeed, 1.0f);
            voice.doppler = Finite(shift) ? std::clamp(shift, 0.0f, 10.0f) : 1.0f;
        }
        voice.placed3D = true;
        ComputeGains(voice);
    }
}

// ---- The 3D reverbs: each weighs by the listener's distance (fully inside
// its minimum distance, not at all beyond its maximum, linearly between), and
// their properties blend by weight into the one reverberator's settings.
void SystemImpl::BlendReverbs()
{
    zoneActive = false;
    double total = 0.0;
    double sums[13] = {};
    const VECTOR& at = listeners[0].position;
    for (const ReverbImpl* reverb : reverbs)
    {
        if (!reverb->active)
            continue;
        // Set for an active reverb even when the listener is out of its reach, so the reverberator
        // goes on running in MixBlock; with no weight at all its room level is set to the minimum
        // below.
        zoneActive = true;
        const VECTOR offset{at.x - reverb->position.x, at.y - reverb->position.y, at.z - reverb->position.z};
        const float distance = std::sqrt(Dot(offset, offset));
        float weight = 0.0f;
        if (distance <= reverb->minDistance)
            weight = 1.0f;
        else if (distance < reverb->maxDistance)
            weight = (reverb->maxDistance - distance) / (reverb->maxDistance - reverb->minDistance);
        // Written as a negation so that a NaN weight is dropped too and cannot spoil the sums.
        if (!(weight > 0.0f))
            continue;
        const REVERB_PROPERTIES& p = reverb->properties;
        // The order must match the indices read out of blended below; a field added here needs the
        // array sizes, both loops and an assignment there changed along with it.
        const double fields[13] = {double(p.Room),         double(p.RoomHF),      double(p.RoomLF),
                                   double(p.DecayTime),    double(p.DecayHFRatio), double(p.Reflections),
                                   double(p.ReflectionsDelay), double(p.Reverb), double(p.ReverbDelay),
                                   double(p.Diffusion),    double(p.Density),     double(p.HFReference),
                                   double(p.LFReference)};
        for (int i = 0; i < 13; ++i)
            sums[i] += double(weight) * fields[i];
        total += double(weight);
    }
    if (!zoneActive)
        return;
    ReverbSettings& s = zoneSettings;
    s.dryLevel = -10000.0f;  // the voices' own sound goes its own way
    if (total <= 0.0)
    {
        s.room = -10000.0f;
        return;
    }
    float blended[13];
    // A weighted mean: zones of weight 1 and 0.5 with decay times of 2 and 5 give (2 + 2.5) / 1.5
    // = 3.
    for (int i = 0; i < 13; ++i)
        blended[i] = float(sums[i] / total);
    // Partly inside: the room is quieter by the missing weight.
    s.room = blended[0] + (total < 1.0 ? float(2000.0 * std::log10(total)) : 0.0f);
    // The level above is in hundredths of a decibel, so a total weight of 0.5 lowers the room by
    // about 602. Totals of 1 or more add nothing, so overlapping zones do not get louder.
    s.roomHF = blended[1];
    s.roomLF = blended[2];
    s.decayTime = blended[3];
    s.decayHFRatio = blended[4];
    s.reflectionsLevel = blended[5];
    s.reflectionsDelay = blended[6];
    s.reverbLevel = blended[7];
    s.reverbDelay = blended[8];
    s.diffusion = blended[9];
    s.density = blended[10];
    s.hfReference = blended[11];
    s.lfReference = blended[12];
}

// ---- The block.
void SystemImpl::MixBlock(float* out, uint32_t frames)
{
    const size_t samples = size_t(frames) * size_t(outputChannels);
    for (ChannelGroupImpl* group : groups)
    {
        // Marks the buffers as stale without clearing them; Acquire clears one when something is
        // first mixed into it, so silent groups cost little.
        group->active = false;
        if (group->buffer.size() < samples)
            group->buffer.assign(samples, 0.0f);
    }
    if (voiceScratch.size() < samples)
        voiceScratch.assign(samples, 0.0f);
    // Must come before the voices: MixVoice reads zoneActive to decide whether to send into
    // reverbInput, which is sized and cleared next.
    BlendReverbs();
    if (zoneActive)
    {
        if (reverbInput.size() < samples)
        {
            reverbInput.resize(samples);
            reverbOutput.resize(samples);
        }
        std::fill(reverbInput.begin(), reverbInput.begin() + ptrdiff_t(samples), 0.0f);
    }
    // By index, since MixVoice may release the slot it is given and needs its number for that.
    for (size_t i = 0; i < voices.size(); ++i)
        if (voices[i].inUse)
            MixVoice(int(i), voices[i], frames);
    // Only after all voices have been added, because a group's effects and volume apply to its
    // complete sum.
    if (master)
        MixGroup(*master, frames);
    if (master && master->active)
        std::memcpy(out, master->buffer.data(), samples * sizeof(float));
    else
        std::fill(out, out + samples, 0.0f);
    if (zoneActive)
    {
        // Added after the master group, so neither the master's volume nor its effect units act on
        // the reverb.
        zoneReverb.Run(zoneSettings, sampleRate, reverbInput.data(), reverbOutput.data(), frames, outputChannels);
        for (size_t i = 0; i < samples; ++i)
            out[i] += reverbOutput[i];
    }
    // Advanced last: throughout the block dspClock is the time of its first frame, which MixVoice
    // compares with start and end times.
    dspClock += frames;
}

namespace
{
// Returns the group's buffer, zeroed on its first use in the block, and marks the group as having
// sound. Later callers in the same block get what has been summed so far. The buffer must already
// hold samples floats, which MixBlock sees to.
float* Acquire(ChannelGroupImpl& group, size_t samples)
{
    if (!group.active)
    {
        std::fill(group.buffer.begin(), group.buffer.begin() + ptrdiff_t(samples), 0.0f);
        group.active = true;
    }
    return group.buffer.data();
}
} // namespace

// Works from the leaves up: the children add themselves to this buffer first, then come this
// group's units, its volume, and the sum into its parent. The parent must not be finished before
// its children, or their sound would miss its effects.
void SystemImpl::MixGroup(ChannelGroupImpl& group, uint32_t frames)
{
    const size_t samples = size_t(frames) * size_t(outputChannels);
    for (size_t i = 0; i < group.children.size(); ++i)
        MixGroup(*group.children[i], frames);
    // A running unit can have something to say without input, such as an echo dying away, so a
    // silent group is skipped only when no unit would process.
    const bool processes = std::any_of(group.units.begin(), group.units.end(), [](const DSPImpl* unit) {
        return unit->active && !unit->bypass;
    });
    if (!group.active && !processes)
    {
        // Nothing is heard, so a volume change needs no ramp and the next sound starts at the
        // current volume. The recorded silence keeps the history moving, or it would go on showing
        // old sound.
        group.appliedVolume = group.volume;
        if (group.history)
            group.history->Record(nullptr, frames, outputChannels);
        return;
    }
    float* buffer = Acquire(group, samples);
    for (DSPImpl* unit : group.units)
        ProcessUnit(*unit, buffer, frames, outputChannels);
    const float from = group.appliedVolume;
    const float to = group.volume;
    if (from != 1.0f || to != 1.0f)
    {
        // Using t + 1 makes the last frame land on the new volume: from 0.5 to 1.0 over four
        // frames gives 0.625, 0.75, 0.875 and 1.0.
        const float delta = (to - from) / float(frames);
        for (uint32_t t = 0; t < frames; ++t)
        {
            const float g = from + delta * float(t + 1);
            for (int c = 0; c < outputChannels; ++c)
                buffer[size_t(t) * size_t(outputChannels) + size_t(c)] *= g;
        }
    }
    group.appliedVolume = to;
    if (group.history)
        group.history->Record(buffer, frames, outputChannels);
    if (group.parent)
    {
        float* target = Acquire(*group.parent, samples);
        for (size_t i = 0; i < samples; ++i)
            target[i] += buffer[i];
    }
}

// Cuts the voice's time to its start and end clocks, sets up the gain ramp, has the fitting source
// mixed, and shares the result out to group, history and reverb. The voice is released here once
// its source is finished or its end clock is reached.
void SystemImpl::MixVoice(int index, Voice& voice, uint32_t frames)
{
    if (voice.paused || ((voice.mode & MODE_3D) && !voice.placed3D))
        return;
    const uint64_t blockStart = dspClock;
    uint32_t offset = 0;
    if (voice.hasStart && voice.startClock > blockStart)
    {
        if (voice.startClock >= blockStart + frames)
            return;
        // Starts are exact to the frame. In a block of 512 from clock 1000, a start at 1100 gives
        // offset 100 and 412 frames; an end at 1400 cuts those to 300.
        offset = uint32_t(voice.startClock - blockStart);
    }
    uint32_t count = frames - offset;
    bool endsHere = false;
    if (voice.hasEnd && voice.endClock < blockStart + frames)
    {
        // Nothing of the voice is left to play. Past this test count is at least 1, which the
        // ramp's division and MixStream's count - 1 depend on.
        if (voice.endClock <= blockStart + offset)
        {
            FreeVoice(index);
            return;
        }
        count = uint32_t(voice.endClock - blockStart - offset);
        endsHere = true;
    }

    GainRamp ramp;
    ramp.in = std::min(VoiceChannels(voice), kMaxOutputChannels);
    ramp.out = outputChannels;
    // A voice's first block starts at its target gains, so its attack is not softened by a fade
    // from zero.
    if (!voice.gainsApplied)
        voice.appliedGains = voice.gains;
    for (int c = 0; c < ramp.in; ++c)
        for (int o = 0; o < ramp.out; ++o)
        {
            ramp.g[c][o] = voice.appliedGains[size_t(c)][size_t(o)];
            ramp.dg[c][o] = (voice.gains[size_t(c)][size_t(o)] - ramp.g[c][o]) / float(count);
            ramp.ramping = ramp.ramping || ramp.dg[c][o] != 0.0f;
        }

    const size_t samples = size_t(frames) * size_t(outputChannels);
    ChannelGroupImpl& group = voice.group ? *voice.group : *master;
    float* groupBuffer = Acquire(group, samples) + size_t(offset) * size_t(outputChannels);
    float* target = groupBuffer;
    const float send = zoneActive ? MillibelsToGain(float(voice.reverb.Room)) : 0.0f;
    // The group buffer may already contain other voices. When this voice's own sound is needed,
    // for its history or the reverb send, it is mixed alone into the scratch buffer and added to
    // the group afterwards.
    if (voice.history || send > 0.0f)
    {
        target = voiceScratch.data();
        std::fill(target, target + size_t(count) * size_t(outputChannels), 0.0f);
    }

    // Source frames per output frame: a frequency of 22050 on a 44100 mix gives 0.5, so each
    // source frame spans two output frames.
    const double rate = double(voice.frequency) * double(voice.doppler) / double(sampleRate);
    const bool interpolate = resampler == RESAMPLER_LINEAR;
    bool finished = false;
    if (voice.sound && !voice.sound->stream)
        finished = MixSample(voice, target, count, rate, ramp, interpolate);
    else if (voice.sound)
        finished = MixStream(voice, target, count, rate, ramp, interpolate);
    else if (voice.dsp)
        finished = MixUnitVoice(voice, target, count, ramp);

    if (target != groupBuffer)
    {
        // Taken after the voice's gains but before the group's effects and volume. The scratch
        // buffer starts at the voice's first frame, not the block's, which is why group and reverb
        // input add offset.
        if (voice.history)
            voice.history->Record(target, count, outputChannels);
        const size_t mixed = size_t(count) * size_t(outputChannels);
        for (size_t i = 0; i < mixed; ++i)
            groupBuffer[i] += target[i];
        if (send > 0.0f)
        {
            float* input = reverbInput.data() + size_t(offset) * size_t(outputChannels);
            for (size_t i = 0; i < mixed; ++i)
                input[i] += send * target[i];
        }
    }
    // The exact targets are stored, not the stepped values in ramp, so rounding does not build up
    // from block to block.
    voice.appliedGains = voice.gains;
    voice.gainsApplied = true;
    if (finished || endsHere)
        FreeVoice(index);
}

// Mixes a sound held whole in memory, forwards or backwards, and returns true when the voice has
// ended. Long stretches go through MixSpan; frames without a following neighbour are mixed one at
// a time.
bool SystemImpl::MixSample(Voice& voice, float* dst, uint32_t count, double rate, GainRamp& ramp, bool interpolate)
{
    SoundImpl& sound = *voice.sound;
    const float* src = sound.samples.data();
    const uint64_t length = sound.lengthFrames;
    const int channels = ramp.in;
    const int stride = std::max(1, sound.channels);
    if (length == 0 || !Finite(float(rate)))
        return true;
    // Sounds of more channels than the mix has rows drop the extra ones.
    if (stride != channels)
        return MixSampleNarrowed(voice, dst, count, rate, ramp, interpolate);
    // Positions are signed so that backwards play can fall below 0. That leaves 31 bits for whole
    // frames, so a sound must be shorter than 2 to the 31st frames.
    const int64_t step = int64_t(std::llround(std::clamp(rate, -1024.0, 1024.0) * kFixedOne));
    const int64_t end = int64_t(length) << 32;
    int64_t pos = int64_t(voice.position);
    uint32_t produced = 0;
    while (produced < count)
    {
        // Worked out anew on each pass because loopCount drops at the seam. A count of 2 plays the
        // sound three times; a negative count is not lowered and loops without end.
        const bool looping = (voice.mode & MODE_LOOP_NORMAL) && voice.loopCount != 0;
        if (pos >= end || pos < 0)
        {
            if (!looping || step == 0)
            {
                voice.position = uint64_t(std::clamp<int64_t>(pos, 0, end));
                return true;
            }
            // Wrapping by the whole length keeps the overshoot, so the loop's timing does not
            // drift. A step longer than the sound can still be outside afterwards, and the
            // continue sends it through the test again.
            pos = pos >= end ? pos - end : pos + end;
            if (voice.loopCount > 0)
                --voice.loopCount;
            continue;
        }
        const int64_t last = end - (int64_t(1) << 32);
        if (step > 0 && pos < last)
        {
            // Rounds up to the number of steps that start before the last frame, so the kernels
            // can read a frame ahead without a check. With ten frames, position 7.5 and a step of
            // 1, last is 9 and two fit (7.5 and 8.5); 9.5 is left to the single-frame path.
            const int64_t fit = (last - pos + step - 1) / step;
            const uint32_t n = uint32_t(std::min<int64_t>(fit, int64_t(count - produced)));
            MixSpan(src, uint64_t(pos), uint64_t(step), n, dst + size_t(produced) * size_t(ramp.out), ramp, interpolate);
            pos += int64_t(n) * step;
            produced += n;
            continue;
        }
        // The last frame (or backwards play): the frame after it is the loop's start, or itself.
        const uint64_t i = uint64_t(pos >> 32);
        const float* a = src + i * uint64_t(channels);
        const float* b = i + 1 < length ? a + channels : (looping ? src : a);
        const float f = interpolate ? float(uint32_t(pos)) * kFracScale : 0.0f;
        MixOneFrame(a, b, f, dst + size_t(produced) * size_t(ramp.out), ramp);
        ++produced;
        pos += step;
    }
    voice.position = uint64_t(pos);
    return false;
}

bool SystemImpl::MixSampleNarrowed(Voice& voice, float* dst, uint32_t count, double rate, GainRamp& ramp,
                                   bool interpolate)
{
    // Rare (more than eight channels): frame by frame, dropping the channels past the eighth.
    SoundImpl& sound = *voice.sound;
    // The span kernels expect frames packed at ramp.in channels. Here a frame is stride samples
    // wide, so addresses advance by stride while MixOneFrame reads just the first ramp.in of them.
    const uint64_t length = sound.lengthFrames;
    const int stride = sound.channels;
    const int64_t step = int64_t(std::llround(std::clamp(rate, -1024.0, 1024.0) * kFixedOne));
    const int64_t end = int64_t(length) << 32;
    int64_t pos = int64_t(voice.position);
    for (uint32_t t = 0; t < count; ++t)
    {
        const bool looping = (voice.mode & MODE_LOOP_NORMAL) && voice.loopCount != 0;
        if (pos >= end || pos < 0)
        {
            if (!looping || step == 0)
                return true;
            pos = pos >= end ? pos - end : pos + end;
        }
        const uint64_t i = uint64_t(pos >> 32);
        const float* a = sound.samples.data() + i * uint64_t(stride);
        const float* b = i + 1 < length ? a + stride : (looping ? sound.samples.data() : a);
        MixOneFrame(a, b, interpolate ? float(uint32_t(pos)) * kFracScale : 0.0f, dst + size_t(t) * size_t(ramp.out), ramp);
        pos += step;
    }
    voice.position = uint64_t(pos);
    return false;
}

// Mixes from the stream's ring and returns true once the stream has ended and its last frames are
// used up. If the ring runs short, the frames that cannot be made stay silent and the voice goes
// on from the same place in the next block.
bool SystemImpl::MixStream(Voice& voice, float* dst, uint32_t count, double rate, GainRamp& ramp, bool interpolate)
{
    Stream& stream = *voice.sound->stream;
    const int channels = stream.channels;
    // A stream plays only forwards; at a stopped or unusable rate the voice stays alive and takes
    // nothing from the ring.
    if (rate <= 0.0 || !Finite(float(rate)))
        return false;
    const uint64_t step = uint64_t(std::llround(std::min(rate, 64.0) * kFixedOne));
    // Only the fraction is kept between blocks, as Consume drops the whole frames and the next one
    // is at the ring's front again.
    const uint64_t frac = voice.position & 0xFFFFFFFFull;
    uint32_t available;
    bool ended;
    {
        // Both are read under one lock so that they belong to the same moment. An ended flag newer
        // than the count could finish the voice with frames still waiting.
        std::lock_guard<std::mutex> guard(stream.ringMutex);
        available = stream.count;
        ended = stream.ended;
    }
    // The index of the last frame read, plus its neighbour, plus one to make a count: 512 outputs
    // at half speed from 0 reach index 255 and need 257 frames.
    const uint64_t need = ((frac + uint64_t(count - 1) * step) >> 32) + 2;
    const uint32_t have = uint32_t(std::min<uint64_t>(available, need));
    // At the true end the last frame interpolates towards itself.
    const uint32_t extra = (ended && have == available && have > 0) ? 1 : 0;
    if (sourceScratch.size() < size_t(have + extra) * size_t(channels))
        sourceScratch.resize(size_t(have + extra) * size_t(channels));
    stream.Peek(sourceScratch.data(), 0, have);
    if (extra)
        std::memcpy(sourceScratch.data() + size_t(have) * size_t(channels),
                    sourceScratch.data() + size_t(have - 1) * size_t(channels), size_t(channels) * sizeof(float));
    uint32_t produced = 0;
    // Interpolation takes two frames. With three frames the limit is 2.0, so from 0.5 at a step of
    // 1 two outputs fit (0.5 and 1.5), leaving position 2.5: two frames consumed and 0.5 carried
    // over.
    if (have + extra >= 2)
    {
        const uint64_t limit = uint64_t(have + extra - 1) << 32;  // positions below it can interpolate
        const uint64_t fit = limit > frac ? (limit - frac + step - 1) / step : 0;
        produced = uint32_t(std::min<uint64_t>(fit, count));
        if (channels <= kMaxOutputChannels)
            MixSpan(sourceScratch.data(), frac, step, produced, dst, ramp, interpolate);
    }
    const uint64_t advanced = frac + uint64_t(produced) * step;
    const uint64_t consumed = advanced >> 32;
    // The last step can go beyond the frames there are, so no more than the available count is
    // taken from the ring.
    stream.Consume(uint32_t(std::min<uint64_t>(consumed, available)));
    voice.position = advanced & 0xFFFFFFFFull;
    return ended && consumed >= available;
}

// ---- Wave data and spectra.
void History::Record(const float* frames, uint32_t count, int frameChannels)
{
    // A new channel count changes the layout of the whole ring, so the old contents are given up
    // and it starts again from silence.
    if (channels != frameChannels || samples.empty())
    {
        channels = frameChannels;
        samples.assign(size_t(kHistoryLength) * size_t(channels), 0.0f);
        write = 0;
    }
    for (uint32_t t = 0; t < count; ++t)
    {
        float* slot = samples.data() + size_t(write) * size_t(channels);
        if (frames)
            std::memcpy(slot, frames + size_t(t) * size_t(channels), size_t(channels) * sizeof(float));
        else
            std::fill(slot, slot + channels, 0.0f);
        // After the increment, write points at the oldest frame, the next to be replaced.
        write = (write + 1) % kHistoryLength;
    }
}

// Copies the newest count frames of one channel, oldest first, and gives silence for a channel the
// ring does not have. The count must not exceed kHistoryLength, which ReadWaveData checks.
void History::Read(float* out, int count, int channel) const
{
    if (samples.empty() || channel >= channels)
    {
        std::fill(out, out + count, 0.0f);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        // The remainder of a negative number is negative in C++, hence the second one. Were the
        // ring 16 long, with write at 3 and a count of 5, the first index would be -2, which
        // becomes 14.
        const int at = ((write - count + i) % kHistoryLength + kHistoryLength) % kHistoryLength;
        out[i] = samples[size_t(at) * size_t(channels) + size_t(channel)];
    }
}

RESULT ReadWaveData(std::unique_ptr<History>& history, int outputChannels, float* out, int count, int channel)
{
    // The count limit matters because History::Read would wrap around and repeat frames beyond it.
    if (!out || count <= 0 || count > kHistoryLength || channel < 0 || channel >= outputChannels)
        return ERR_INVALID_PARAM;
    // Recording starts with the first question: until then there is only silence.
    if (!history)
    {
        // The mixer records only where a history exists, so voices and groups nobody has asked
        // about pay nothing for it.
        history = std::make_unique<History>();
        history->channels = outputChannels;
        history->samples.assign(size_t(kHistoryLength) * size_t(outputChannels), 0.0f);
    }
    history->Read(out, count, channel);
    return OK;
}

// Takes the latest samples from the history, shapes them with the window and gives the magnitude
// of count frequency bins. Like ReadWaveData, the first call creates the history and so reports
// silence.
RESULT ReadSpectrum(std::unique_ptr<History>& history, int outputChannels, float* out, int count, int channel,
                    DSP_FFT_WINDOW window)
{
    // The transform needs a power of two, which has no bit in common with itself minus one. Since
    // twice as many samples are read, count may be at most half the history.
    if (count < 64 || count > kHistoryLength / 2 || (count & (count - 1)) != 0 || window < DSP_FFT_WINDOW_RECT ||
        window > DSP_FFT_WINDOW_BLACKMANHARRIS)
        return ERR_INVALID_PARAM;
    // The spectrum of count values spans 0 to half the mix rate: a transform of twice as many samples.
    const int size = count * 2;
    std::vector<float> wave(size_t(size), 0.0f);
    const RESULT result = ReadWaveData(history, outputChannels, wave.data(), size, channel);
    if (result != OK)
        return result;
    std::vector<std::complex<double>> x(static_cast<size_t>(size));
    double gain = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double n = double(i) / double(size - 1);
        double w = 1.0;
        switch (window)
        {
        case DSP_FFT_WINDOW_TRIANGLE: w = 1.0 - std::fabs(2.0 * n - 1.0); break;
        case DSP_FFT_WINDOW_HAMMING: w = 0.54 - 0.46 * std::cos(2.0 * M_PI * n); break;
        case DSP_FFT_WINDOW_HANNING: w = 0.5 - 0.5 * std::cos(2.0 * M_PI * n); break;
        case DSP_FFT_WINDOW_BLACKMAN: w = 0.42 - 0.5 * std::cos(2.0 * M_PI * n) + 0.08 * std::cos(4.0 * M_PI * n); break;
        case DSP_FFT_WINDOW_BLACKMANHARRIS:
            w = 0.35875 - 0.48829 * std::cos(2.0 * M_PI * n) + 0.14128 * std::cos(4.0 * M_PI * n) -
                0.01168 * std::cos(6.0 * M_PI * n);
            break;
        default: break;
        }
        // The sum of the window's weights, which is how much it scales a steady signal; the
        // division by it at the end makes levels comparable between windows.
        gain += w;
        x[size_t(i)] = double(wave[size_t(i)]) * w;
    }
    // Iterative radix-2 transform.
    for (int i = 1, j = 0; i < size; ++i)
    {
        // Puts the samples in bit-reversed order. j counts with its bits mirrored: the loop clears
        // set bits from the top down as a carry would. For a size of 8, index 1 pairs with 4 and 3
        // with 6; i < j swaps each pair only once.
        int bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[size_t(i)], x[size_t(j)]);
    }
    // Joins transforms of half the length in pairs, from 2 up to the full size, in place. u and v
    // are the two halves' values, and w turns by one step of the circle for each k.
    for (int length = 2; length <= size; length <<= 1)
    {
        const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI / double(length));
        for (int i = 0; i < size; i += length)
        {
            std::complex<double> w(1.0, 0.0);
            for (int k = 0; k < length / 2; ++k)
            {
                const std::complex<double> u = x[size_t(i + k)];
                const std::complex<double> v = x[size_t(i + k + length / 2)] * w;
                x[size_t(i + k)] = u + v;
                x[size_t(i + k + length / 2)] = u - v;
                w *= turn;
            }
        }
    }
    // A sine of amplitude A reads A in its bin, whatever the window.
    const double scale = gain > 0.0 ? 2.0 / gain : 0.0;
    for (int k = 0; k < count; ++k)
        out[k] = float(std::abs(x[size_t(k)]) * scale);
    return OK;
}
} // namespace AudioKit::detail
