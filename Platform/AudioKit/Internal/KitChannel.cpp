// Channel handles and channel groups.

#include "Platform/AudioKit/Internal/KitMixer.h"
#include "Platform/AudioKit/Internal/KitSystem.h"

#include <algorithm>
#include <cstring>

namespace AudioKit
{
using namespace detail;

namespace
{
// The cast is unchecked: it relies on each Channel handed out being the base of a ChannelHandle,
// which the protected Channel constructor helps to enforce.
ChannelHandle* Handle(Channel* channel)
{
    return static_cast<ChannelHandle*>(channel);
}

// Runs f on the handle's voice under the lock; ERR_INVALID_HANDLE once the voice is gone.
template <class F>
RESULT WithVoice(Channel* channel, F&& f)
{
    // The handle is resolved to its voice again on every call, because the voice may have ended or
    // gone to another sound since the last one.
    ChannelHandle* handle = Handle(channel);
    if (!handle || !handle->system)
        return ERR_INVALID_HANDLE;
    SystemImpl& system = *handle->system;
    // The lock is recursive, so a call made from inside a mix, where this thread already holds it,
    // does not deadlock. It stays held until f returns. The Voice reference is good for that long
    // only, so f must not keep it.
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    Voice* voice = system.FindVoice(handle);
    if (!voice)
        return ERR_INVALID_HANDLE;
    return f(system, *voice);
}

// Turns a position in the given unit into whole frames, rounding down. Failure goes through valid
// and not the return value, since 0 is a real frame.
uint64_t FramesFrom(const SoundImpl* sound, unsigned int value, TIMEUNIT unit, bool& valid)
{
    valid = true;
    switch (unit)
    {
    // The sum is done in double so that a large value times the rate cannot overflow 32 bits. At
    // 44100 Hz, 1500 ms gives frame 66150, and 1 ms gives 44.1, cut to 44.
    case TIMEUNIT_MS: return sound ? uint64_t(double(value) * double(sound->defaultFrequency) / 1000.0) : 0;
    case TIMEUNIT_PCM: return value;
    // A byte offset inside a frame falls back to that frame's start: with 4-byte frames, 1003
    // gives 250. The FrameBytes test avoids dividing by zero, and then 0 is returned as a valid
    // frame.
    case TIMEUNIT_PCMBYTES: return sound && sound->FrameBytes() ? value / uint64_t(sound->FrameBytes()) : 0;
    // TIMEUNIT_RAWBYTES ends here too, as an unknown unit.
    default: valid = false; return 0;
    }
}

} // namespace

RESULT Channel::stop()
{
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        // FreeVoice wants the slot number, which is the voice's distance from the start of the
        // contiguous voices array. Nothing may use the voice after this.
        system.FreeVoice(int(&voice - system.voices.data()));
        return OK;
    });
}

RESULT Channel::setPaused(bool paused)
{
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.paused = paused;
        return OK;
    });
}

RESULT Channel::getPaused(bool* paused)
{
    // The output is set to false before the handle is looked up, so a caller that ignores the
    // result still reads a defined value for a dead channel.
    if (!paused)
        return ERR_INVALID_PARAM;
    *paused = false;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *paused = voice.paused;
        return OK;
    });
}

RESULT Channel::isPlaying(bool* isplaying)
{
    if (!isplaying)
        return ERR_INVALID_PARAM;
    *isplaying = false;
    // Reaching the callback is the whole answer: the handle still has its voice. A paused voice
    // therefore counts as playing, while an ended one gives false together with
    // ERR_INVALID_HANDLE.
    return WithVoice(this, [&](SystemImpl&, Voice&) {
        *isplaying = true;
        return OK;
    });
}

RESULT Channel::setVolume(float volume)
{
    // This check has to come before the clamp: std::clamp hands NaN back unchanged, and it would
    // then spread into the gains.
    if (!Finite(volume))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        voice.volume = std::clamp(volume, 0.0f, 1.0f);
        // The gains are derived from the fields, so they are recomputed under the same lock; the
        // mixer never sees the new volume with the old gains.
        system.ComputeGains(voice);
        return OK;
    });
}

RESULT Channel::getVolume(float* volume)
{
    if (!volume)
        return ERR_INVALID_PARAM;
    // Gives the volume as stored after clamping, so 1.5 reads back as 1. Mute and the group's
    // volume do not show in it.
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *volume = voice.volume;
        return OK;
    });
}

RESULT Channel::setFrequency(float frequency)
{
    if (!Finite(frequency))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        // Stored without a range limit: zero and negative rates are kept as given, so whatever
        // reads this field has to expect them.
        voice.frequency = frequency;
        return OK;
    });
}

RESULT Channel::getFrequency(float* frequency)
{
    if (!frequency)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *frequency = voice.frequency;
        return OK;
    });
}

RESULT Channel::setPan(float pan)
{
    if (!Finite(pan))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        voice.pan = std::clamp(pan, -1.0f, 1.0f);
        system.ComputeGains(voice);
        return OK;
    });
}

RESULT Channel::setMute(bool mute)
{
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        // Mute is a flag beside the volume, not a volume of 0, so the level set before is still
        // there when the voice is unmuted.
        voice.mute = mute;
        system.ComputeGains(voice);
        return OK;
    });
}

RESULT Channel::setPriority(int priority)
{
    // Values outside 0 to 256 are refused here, where volume and pan are clamped instead.
    if (priority < 0 || priority > 256)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.priority = priority;
        return OK;
    });
}

RESULT Channel::getPriority(int* priority)
{
    if (!priority)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *priority = voice.priority;
        return OK;
    });
}

RESULT Channel::setMode(MODE mode)
{
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        // A voice turned positional waits for the next update to know where it is heard.
        if ((mode & MODE_3D) && !(voice.mode & MODE_3D))
            voice.placed3D = false;
        // The test above compares with the old mode, so the merge must come after it; otherwise a
        // change from 2D to 3D would go unnoticed.
        voice.mode = MergeMode(voice.mode, mode);
        // A stream keeps its own loop flag, which has to follow the voice's. It is taken from the
        // merged mode and not from the argument, and only MODE_LOOP_NORMAL sets it.
        if (voice.sound && voice.sound->stream)
            voice.sound->stream->loop.store((voice.mode & MODE_LOOP_NORMAL) != 0);
        system.ComputeGains(voice);
        return OK;
    });
}

RESULT Channel::getMode(MODE* mode)
{
    if (!mode)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *mode = voice.mode;
        return OK;
    });
}

RESULT Channel::setLoopCount(int loopcount)
{
    if (loopcount < -1)
        return ERR_INVALID_PARAM;
    // Changes the count only; whether the voice loops at all is left to the mode set through
    // setMode.
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.loopCount = loopcount;
        return OK;
    });
}

RESULT Channel::setPosition(unsigned int position, TIMEUNIT postype)
{
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        // A voice without a sound has no position to move, so the call succeeds and does nothing,
        // before the unit is even checked.
        if (!voice.sound)
            return OK;
        bool valid = false;
        const uint64_t frame = FramesFrom(voice.sound, position, postype, valid);
        if (!valid)
            return ERR_INVALID_PARAM;
        // A frame equal to the length is accepted: with 1000 frames, 1000 passes and 1001 is
        // refused. A sound of unknown length has no upper limit here.
        if (voice.sound->lengthFrames != kUnknownLength && frame > voice.sound->lengthFrames)
            return ERR_INVALID_POSITION;
        // A stream holds its own place in the sound, so it does the seeking and the voice's
        // position restarts at 0. For other sounds the position is 32.32 fixed point, with whole
        // frames in the upper half: frame 3 is stored as 3 << 32.
        if (voice.sound->stream)
        {
            voice.sound->stream->Seek(frame);
            voice.position = 0;
        }
        else
            voice.position = frame << 32;
        return OK;
    });
}

RESULT Channel::getPosition(unsigned int* position, TIMEUNIT postype)
{
    if (!position)
        return ERR_INVALID_PARAM;
    *position = 0;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        if (postype != TIMEUNIT_MS && postype != TIMEUNIT_PCM && postype != TIMEUNIT_PCMBYTES)
            return ERR_INVALID_PARAM;
        uint64_t frame = 0;
        if (voice.sound && voice.sound->stream)
        {
            Stream& stream = *voice.sound->stream;
            // Taken while the system lock is held, so the order is system lock first, then
            // ringMutex. Code that took them the other way round could deadlock with this call.
            std::lock_guard<std::mutex> guard(stream.ringMutex);
            frame = stream.headFrame;
            // The head frame may lie past the end, so it is folded back into the sound: frame 2500
            // of a 1000-frame stream reads as 500. The length test also keeps the modulo from
            // dividing by zero.
            if (stream.lengthFrames != kUnknownLength && stream.lengthFrames > 0)
                frame %= stream.lengthFrames;
        }
        else if (voice.sound)
            frame = voice.position >> 32;
        *position = FramesTo(voice.sound, frame, postype);
        return OK;
    });
}

RESULT Channel::setDelay(DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo)
{
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        // Widening before the shift matters, as shifting a 32-bit value by 32 is undefined.
        // Example: hi 1 and lo 5 give 4294967301.
        const uint64_t clock = (uint64_t(delayhi) << 32) | delaylo;
        switch (delaytype)
        {
        case DELAYTYPE_DSPCLOCK_START:
            // A start clock of 0 still counts as set, unlike the end clock below, where 0 removes
            // the end.
            voice.hasStart = true;
            voice.startClock = clock;
            return OK;
        case DELAYTYPE_DSPCLOCK_END:
            voice.hasEnd = clock != 0;
            voice.endClock = clock;
            return OK;
        // Accepted without effect, and getDelay reports 0 for it. DELAYTYPE_DSPCLOCK_PAUSE is
        // refused by the default case.
        case DELAYTYPE_END_MS: return OK;
        default: return ERR_INVALID_PARAM;
        }
    });
}

RESULT Channel::getDelay(DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo)
{
    if (!delayhi || !delaylo)
        return ERR_INVALID_PARAM;
    // Splits the 64-bit clock back into the halves setDelay joined. A start or end that is not set
    // reads as 0.
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        uint64_t clock = 0;
        if (delaytype == DELAYTYPE_DSPCLOCK_START)
            clock = voice.hasStart ? voice.startClock : 0;
        else if (delaytype == DELAYTYPE_DSPCLOCK_END)
            clock = voice.hasEnd ? voice.endClock : 0;
        else if (delaytype != DELAYTYPE_END_MS)
            return ERR_INVALID_PARAM;
        *delayhi = unsigned(clock >> 32);
        *delaylo = unsigned(clock);
        return OK;
    });
}

RESULT Channel::setChannelGroup(ChannelGroup* channelgroup)
{
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        ChannelGroupImpl* group = static_cast<ChannelGroupImpl*>(channelgroup);
        // The pointer is only compared with this system's groups, not read through, so a group of
        // another system is refused.
        if (group && std::find(system.groups.begin(), system.groups.end(), group) == system.groups.end())
            return ERR_INVALID_HANDLE;
        // A null group puts the voice back into the master group.
        voice.group = group ? group : system.master;
        return OK;
    });
}

RESULT Channel::getChannelGroup(ChannelGroup** channelgroup)
{
    if (!channelgroup)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *channelgroup = voice.group;
        return OK;
    });
}

RESULT Channel::set3DAttributes(const VECTOR* pos, const VECTOR* vel)
{
    // Both vectors are checked before either is stored, so a bad velocity cannot leave a new
    // position behind. A null pointer leaves that attribute as it was.
    if ((pos && !Finite(*pos)) || (vel && !Finite(*vel)))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        if (pos)
            voice.position3D = *pos;
        if (vel)
            voice.velocity3D = *vel;
        return OK;
    });
}

RESULT Channel::get3DAttributes(VECTOR* pos, VECTOR* vel)
{
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        if (pos)
            *pos = voice.position3D;
        if (vel)
            *vel = voice.velocity3D;
        return OK;
    });
}

RESULT Channel::set3DMinMaxDistance(float mindistance, float maxdistance)
{
    if (!Finite(mindistance) || !Finite(maxdistance))
        return ERR_INVALID_FLOAT;
    // Equal distances pass, as does a minimum of 0, so code that divides by the span between them
    // must allow for zero.
    if (mindistance < 0.0f || maxdistance < mindistance)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.minDistance = mindistance;
        voice.maxDistance = maxdistance;
        return OK;
    });
}

RESULT Channel::set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume)
{
    if (!Finite(insideconeangle) || !Finite(outsideconeangle) || !Finite(outsidevolume))
        return ERR_INVALID_FLOAT;
    // The angles must satisfy 0 <= inside <= outside <= 360 and are refused otherwise; only the
    // outside volume is clamped.
    if (insideconeangle < 0.0f || outsideconeangle < insideconeangle || outsideconeangle > 360.0f)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.coneInside = insideconeangle;
        voice.coneOutside = outsideconeangle;
        voice.coneOutsideVolume = std::clamp(outsidevolume, 0.0f, 1.0f);
        return OK;
    });
}

RESULT Channel::set3DConeOrientation(VECTOR* orientation)
{
    if (!orientation)
        return ERR_INVALID_PARAM;
    if (!Finite(*orientation))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        // Stored as given, not normalised, and a zero vector is accepted too.
        voice.coneOrientation = *orientation;
        return OK;
    });
}

RESULT Channel::set3DPanLevel(float level)
{
    if (!Finite(level))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        voice.panLevel3D = std::clamp(level, 0.0f, 1.0f);
        // Unlike the other set3D calls on a channel, this one refreshes the gains at once.
        system.ComputeGains(voice);
        return OK;
    });
}

RESULT Channel::set3DSpread(float angle)
{
    if (!Finite(angle))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.spread = std::clamp(angle, 0.0f, 360.0f);
        return OK;
    });
}

RESULT Channel::set3DDopplerLevel(float level)
{
    if (!Finite(level))
        return ERR_INVALID_FLOAT;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.dopplerLevel = std::clamp(level, 0.0f, 5.0f);
        return OK;
    });
}

RESULT Channel::setReverbProperties(const REVERB_CHANNELPROPERTIES* properties)
{
    if (!properties)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        // Copies the whole structure with no check of its fields. ConnectionPoint is copied as a
        // bare pointer.
        voice.reverb = *properties;
        return OK;
    });
}

RESULT Channel::getReverbProperties(REVERB_CHANNELPROPERTIES* properties)
{
    if (!properties)
        return ERR_INVALID_PARAM;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *properties = voice.reverb;
        return OK;
    });
}

RESULT Channel::getCurrentSound(Sound** sound)
{
    if (!sound)
        return ERR_INVALID_PARAM;
    *sound = nullptr;
    // A voice that plays no sound answers OK with a null sound, so callers must test the pointer
    // as well as the result.
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *sound = voice.sound;
        return OK;
    });
}

RESULT Channel::getSpectrum(float* spectrumarray, int numvalues, int channeloffset, DSP_FFT_WINDOW windowtype)
{
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        // The history is read with the system's output channel count, not the sound's: a mono
        // sound on stereo output is read as two channels.
        return ReadSpectrum(voice.history, system.outputChannels, spectrumarray, numvalues, channeloffset, windowtype);
    });
}

RESULT Channel::getWaveData(float* wavearray, int numvalues, int channeloffset)
{
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        return ReadWaveData(voice.history, system.outputChannels, wavearray, numvalues, channeloffset);
    });
}

RESULT Channel::setUserData(void* userdata)
{
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        voice.userData = userdata;
        return OK;
    });
}

RESULT Channel::getUserData(void** userdata)
{
    if (!userdata)
        return ERR_INVALID_PARAM;
    *userdata = nullptr;
    return WithVoice(this, [&](SystemImpl&, Voice& voice) {
        *userdata = voice.userData;
        return OK;
    });
}

RESULT Channel::getIndex(int* index)
{
    if (!index)
        return ERR_INVALID_PARAM;
    // The index names a slot, not a play: another sound may get the same number once this voice is
    // gone.
    return WithVoice(this, [&](SystemImpl& system, Voice& voice) {
        *index = int(&voice - system.voices.data());
        return OK;
    });
}

// ---- Channel groups.
namespace
{
// Group counterpart of WithVoice. A group is the object itself and not a handle, so there is no
// lookup, and the pointer must belong to a group that still exists.
template <class F>
RESULT WithGroup(ChannelGroup* group, F&& f)
{
    ChannelGroupImpl* impl = static_cast<ChannelGroupImpl*>(group);
    if (!impl || !impl->system)
        return ERR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(impl->system->lock);
    return f(*impl->system, *impl);
}
} // namespace

RESULT ChannelGroup::release()
{
    return WithGroup(this, [&](SystemImpl& system, ChannelGroupImpl& group) {
        // The master group has to outlive the others, because setChannelGroup falls back to it.
        if (&group == system.master)
            return ERR_BADCOMMAND;
        system.DestroyGroup(&group);
        return OK;
    });
}

RESULT ChannelGroup::addGroup(ChannelGroup* child)
{
    return WithGroup(this, [&](SystemImpl& system, ChannelGroupImpl& group) {
        ChannelGroupImpl* added = static_cast<ChannelGroupImpl*>(child);
        // Also keeps the master at the root, since it can never be made a child.
        if (!added || added == system.master || std::find(system.groups.begin(), system.groups.end(), added) == system.groups.end())
            return ERR_INVALID_PARAM;
        // A group cannot hang below itself.
        for (ChannelGroupImpl* up = &group; up; up = up->parent)
            if (up == added)
                return ERR_INVALID_PARAM;
        // Leaving the old parent first keeps a group in one children list at a time. Adding it
        // again to the same parent just moves it to the end.
        if (added->parent)
        {
            auto& siblings = added->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), added), siblings.end());
        }
        // The parent pointer and the children list describe the same link and must change
        // together.
        added->parent = &group;
        group.children.push_back(added);
        return OK;
    });
}

RESULT ChannelGroup::getParentGroup(ChannelGroup** parent)
{
    if (!parent)
        return ERR_INVALID_PARAM;
    return WithGroup(this, [&](SystemImpl&, ChannelGroupImpl& group) {
        *parent = group.parent;
        return OK;
    });
}

RESULT ChannelGroup::addDSP(DSP* dsp, DSPConnection** connection)
{
    // No connection object is ever handed out, so this stays null even when the unit was added.
    if (connection)
        *connection = nullptr;
    return WithGroup(this, [&](SystemImpl& system, ChannelGroupImpl& group) {
        DSPImpl* unit = static_cast<DSPImpl*>(dsp);
        if (!unit || std::find(system.units.begin(), system.units.end(), unit) == system.units.end())
            return ERR_INVALID_PARAM;
        // A unit being played as a voice of its own cannot also sit in a group's chain.
        if (unit->playingVoice >= 0)
            return ERR_DSP_CONNECTION;
        system.EnsureMixer();
        // A unit belongs to one chain at most, so it is taken out of its old one before joining
        // this group's chain at the end.
        if (unit->group)
        {
            auto& chain = unit->group->units;
            chain.erase(std::remove(chain.begin(), chain.end(), unit), chain.end());
        }
        unit->group = &group;
        group.units.push_back(unit);
        return OK;
    });
}

RESULT ChannelGroup::getDSPHead(DSP** dsp)
{
    if (!dsp)
        return ERR_INVALID_PARAM;
    // The chain is a list here, not a graph of connections: there is no head unit to hand out.
    *dsp = nullptr;
    return ERR_UNSUPPORTED;
}

RESULT ChannelGroup::setVolume(float volume)
{
    if (!Finite(volume))
        return ERR_INVALID_FLOAT;
    return WithGroup(this, [&](SystemImpl&, ChannelGroupImpl& group) {
        group.volume = std::clamp(volume, 0.0f, 1.0f);
        // A group that sounded in the last block fades to it; a silent one starts there.
        if (!group.active)
            group.appliedVolume = group.volume;
        return OK;
    });
}

RESULT ChannelGroup::getVolume(float* volume)
{
    if (!volume)
        return ERR_INVALID_PARAM;
    // Returns the volume that was set, which during a fade can differ from appliedVolume.
    return WithGroup(this, [&](SystemImpl&, ChannelGroupImpl& group) {
        *volume = group.volume;
        return OK;
    });
}

RESULT ChannelGroup::getNumChannels(int* numchannels)
{
    if (!numchannels)
        return ERR_INVALID_PARAM;
    // Counts the voices attached directly to this group, paused ones included, but not those of
    // its child groups. The inUse test keeps free slots out of the count.
    return WithGroup(this, [&](SystemImpl& system, ChannelGroupImpl& group) {
        *numchannels = int(std::count_if(system.voices.begin(), system.voices.end(),
                                         [&](const Voice& v) { return v.inUse && v.group == &group; }));
        return OK;
    });
}

RESULT ChannelGroup::getName(char* name, int namelen)
{
    if (!name || namelen <= 0)
        return ERR_INVALID_PARAM;
    return WithGroup(this, [&](SystemImpl&, ChannelGroupImpl& group) {
        // strncpy adds no terminator when the name fills the space, hence the explicit one below:
        // "music" with namelen 4 becomes "mus". A namelen of 0 was refused above because
        // subtracting 1 would wrap to a huge size.
        std::strncpy(name, group.name.c_str(), size_t(namelen) - 1);
        name[namelen - 1] = '\0';
        return OK;
    });
}

RESULT ChannelGroup::getSpectrum(float* spectrumarray, int numvalues, int channeloffset, DSP_FFT_WINDOW windowtype)
{
    return WithGroup(this, [&](SystemImpl& system, ChannelGroupImpl& group) {
        // Uses the group's own history, in the same layout and through the same reader as a
        // channel's.
        return ReadSpectrum(group.history, system.outputChannels, spectrumarray, numvalues, channeloffset, windowtype);
    });
}

RESULT ChannelGroup::getWaveData(float* wavearray, int numvalues, int channeloffset)
{
    return WithGroup(this, [&](SystemImpl& system, ChannelGroupImpl& group) {
        return ReadWaveData(group.history, system.outputChannels, wavearray, numvalues, channeloffset);
    });
}
} // namespace AudioKit
