// The System: settings, start and close, the output and its threads, voices
// and their handles.

#include "Platform/AudioKit/Internal/KitSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace AudioKit
{
using namespace detail;

namespace
{
// The cast holds because System_Create makes each System as a SystemImpl.
SystemImpl& SystemImplOf(System* system)
{
    return *static_cast<SystemImpl*>(system);
}

// ZARVO_AUDIO_WAV names the file every real-time output writes instead of a device.
const char* WavSinkPath()
{
    // A variable that is set but empty counts as not set, so callers only have to test for null.
    const char* path = std::getenv("ZARVO_AUDIO_WAV");
    return (path && *path) ? path : nullptr;
}

struct DriverEntry
{
    std::string name;
    std::string device;  // ALSA only
    CAPS caps = CAPS_OUTPUT_FORMAT_PCM16;
    SPEAKERMODE speakerMode = SPEAKERMODE_STEREO;
};

// The drivers an output type offers.
std::vector<DriverEntry> Drivers(OUTPUTTYPE type)
{
    // The list is built anew on each call, so for ALSA its length and order can differ between two
    // calls. An index checked against one list has to be checked or clamped again before it is
    // used on another, as init and ReopenOutput do.
    std::vector<DriverEntry> drivers;
    const bool wavSink = WavSinkPath() != nullptr;
    if (type == OUTPUTTYPE_NOSOUND || type == OUTPUTTYPE_NOSOUND_NRT)
    {
        // Nothing listens, so any layout will do.
        drivers.push_back({"No sound", "",
                           CAPS_OUTPUT_MULTICHANNEL | CAPS_OUTPUT_FORMAT_PCM8 | CAPS_OUTPUT_FORMAT_PCM16 |
                               CAPS_OUTPUT_FORMAT_PCM24 | CAPS_OUTPUT_FORMAT_PCM32 | CAPS_OUTPUT_FORMAT_PCMFLOAT,
                           SPEAKERMODE_7POINT1});
    }
    else if (type == OUTPUTTYPE_WAVWRITER || type == OUTPUTTYPE_WAVWRITER_NRT ||
             (type == OUTPUTTYPE_AUTODETECT && wavSink))
    {
        drivers.push_back({"WAV file", "", CAPS_OUTPUT_FORMAT_PCM16, SPEAKERMODE_STEREO});
    }
    else if (type == OUTPUTTYPE_AUTODETECT || type == OUTPUTTYPE_ALSA)
    {
        for (const AlsaDriver& alsa : ListAlsaPlaybackDrivers())
            drivers.push_back({alsa.name, alsa.device, CAPS_OUTPUT_FORMAT_PCM16, SPEAKERMODE_STEREO});
    }
    return drivers;
}
} // namespace

RESULT System_Create(System** system)
{
    if (!system)
        return ERR_INVALID_PARAM;
    *system = new SystemImpl();
    return OK;
}

// The threads are stopped before the lock is taken, because the mixer needs that lock to finish
// its block and joining it while holding the lock would never return. The guard has its own scope
// so that the mutex is unlocked before the delete destroys it.
RESULT System::release()
{
    SystemImpl* system = &SystemImplOf(this);
    system->StopThreads();
    {
        std::lock_guard<std::recursive_mutex> guard(system->lock);
        system->CloseLocked();
    }
    delete system;
    return OK;
}

RESULT System::setOutput(OUTPUTTYPE output)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (system.initialized)
        return ERR_INITIALIZED;
    switch (output)
    {
    case OUTPUTTYPE_AUTODETECT:
    case OUTPUTTYPE_NOSOUND:
    case OUTPUTTYPE_WAVWRITER:
    case OUTPUTTYPE_NOSOUND_NRT:
    case OUTPUTTYPE_WAVWRITER_NRT:
    case OUTPUTTYPE_ALSA:
        system.outputType = output;
        // The index belonged to the list of the former output type, so it goes back to the first
        // driver.
        system.driver = 0;
        return OK;
    default:
        return ERR_INVALID_PARAM;
    }
}

RESULT System::getOutput(OUTPUTTYPE* output)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!output)
        return ERR_INVALID_PARAM;
    *output = system.outputType;
    return OK;
}

RESULT System::getNumDrivers(int* numdrivers)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!numdrivers)
        return ERR_INVALID_PARAM;
    *numdrivers = int(Drivers(system.outputType).size());
    return OK;
}

RESULT System::getDriverInfo(int id, char* name, int namelen)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    const std::vector<DriverEntry> drivers = Drivers(system.outputType);
    if (id < 0 || id >= int(drivers.size()))
        return ERR_INVALID_PARAM;
    if (name && namelen > 0)
    {
        // At most namelen - 1 characters are copied and the last byte is set to zero, since
        // strncpy adds no terminator when the name does not fit. With a namelen of 4, "WAV file"
        // becomes "WAV".
        std::strncpy(name, drivers[size_t(id)].name.c_str(), size_t(namelen) - 1);
        name[namelen - 1] = '\0';
    }
    return OK;
}

RESULT System::setDriver(int driver)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    const int count = int(Drivers(system.outputType).size());
    // Driver 0 is accepted even when the list is empty, so a machine without a device can still be
    // set up; init then falls back to the null output. -1 is accepted too and is stored as 0.
    if (driver < -1 || driver >= std::max(count, 1))
        return ERR_INVALID_PARAM;
    system.driver = std::max(driver, 0);
    // A running device output moves to the driver at the mixer's next buffer.
    if (system.initialized && system.runningOutput == OUTPUTTYPE_ALSA)
        system.reopenOutput.store(true);
    return OK;
}

RESULT System::getDriver(int* driver)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!driver)
        return ERR_INVALID_PARAM;
    *driver = system.driver;
    return OK;
}

RESULT System::getDriverCaps(int id, CAPS* caps, int* controlpaneloutputrate, SPEAKERMODE* controlpanelspeakermode)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    const std::vector<DriverEntry> drivers = Drivers(system.outputType);
    if (id < 0 || id >= int(drivers.size()))
        return ERR_INVALID_PARAM;
    if (caps)
        *caps = drivers[size_t(id)].caps;
    // This is the rate the system is set to mix at, not one asked of the device.
    if (controlpaneloutputrate)
        *controlpaneloutputrate = system.sampleRate;
    if (controlpanelspeakermode)
        *controlpanelspeakermode = drivers[size_t(id)].speakerMode;
    return OK;
}

RESULT System::setSpeakerMode(SPEAKERMODE speakermode)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (system.initialized)
        return ERR_INITIALIZED;
    if (SpeakerModeChannels(speakermode) == 0)
        return ERR_INVALID_SPEAKER;
    system.speakerMode = speakermode;
    return OK;
}

RESULT System::getSpeakerMode(SPEAKERMODE* speakermode)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!speakermode)
        return ERR_INVALID_PARAM;
    *speakermode = system.speakerMode;
    return OK;
}

// Every argument is checked before the first one is stored, so a refused call changes nothing. The
// format and numoutputchannels are checked but not kept: getSoftwareFormat reports float samples
// whatever was asked for, and init takes the channel count from the speaker mode.
RESULT System::setSoftwareFormat(int samplerate, SOUND_FORMAT format, int numoutputchannels, int maxinputchannels,
                                 RESAMPLER resamplemethod)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (system.initialized)
        return ERR_INITIALIZED;
    if (samplerate < 8000 || samplerate > 192000 || BytesPerSample(format) == 0 || numoutputchannels < 0 ||
        numoutputchannels > kMaxOutputChannels || maxinputchannels < 1 || maxinputchannels > 16 ||
        (resamplemethod != RESAMPLER_NOINTERP && resamplemethod != RESAMPLER_LINEAR))
        return ERR_INVALID_PARAM;
    system.sampleRate = samplerate;
    system.maxInputChannels = maxinputchannels;
    system.resampler = resamplemethod;
    return OK;
}

RESULT System::getSoftwareFormat(int* samplerate, SOUND_FORMAT* format, int* numoutputchannels, int* maxinputchannels,
                                 RESAMPLER* resamplemethod, int* bits)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (samplerate)
        *samplerate = system.sampleRate;
    if (format)
        *format = SOUND_FORMAT_PCMFLOAT;
    // outputChannels is set by init, so until then the answer is worked out from the speaker mode
    // that init would use.
    if (numoutputchannels)
        *numoutputchannels = system.initialized ? system.outputChannels : SpeakerModeChannels(system.speakerMode);
    if (maxinputchannels)
        *maxinputchannels = system.maxInputChannels;
    if (resamplemethod)
        *resamplemethod = system.resampler;
    if (bits)
        *bits = 32;
    return OK;
}

// The length and count stay fixed while the system is initialized. The mixer thread sizes its
// block once and MixPeriod derives the block time from the length, so a change under a running
// mixer would break both.
RESULT System::setDSPBufferSize(unsigned int bufferlength, int numbuffers)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (system.initialized)
        return ERR_INITIALIZED;
    if (bufferlength < 64 || bufferlength > unsigned(kMaxDSPBufferLength) || numbuffers < 2 || numbuffers > 16)
        return ERR_INVALID_PARAM;
    system.bufferLength = bufferlength;
    system.bufferCount = numbuffers;
    return OK;
}

RESULT System::getDSPBufferSize(unsigned int* bufferlength, int* numbuffers)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (bufferlength)
        *bufferlength = system.bufferLength;
    if (numbuffers)
        *numbuffers = system.bufferCount;
    return OK;
}

RESULT System::setStreamBufferSize(unsigned int filebuffersize, TIMEUNIT filebuffersizetype)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (filebuffersizetype != TIMEUNIT_RAWBYTES && filebuffersizetype != TIMEUNIT_PCMBYTES &&
        filebuffersizetype != TIMEUNIT_MS && filebuffersizetype != TIMEUNIT_PCM)
        return ERR_INVALID_PARAM;
    system.streamFileBufferSize = filebuffersize;
    return OK;
}

// Picks the output type, opens the output, then resets the state of the voices and starts the
// threads, all under the lock. Nothing that marks the system as started is stored until Open has
// succeeded, so after a failure the output is destroyed and init can be called again. The flags
// are not used.
RESULT System::init(int maxchannels, INITFLAGS, void* extradriverdata)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (system.initialized)
        return ERR_INITIALIZED;
    if (maxchannels < 1 || maxchannels > kMaxChannels)
        return ERR_INVALID_PARAM;

    OUTPUTTYPE type = system.outputType;
    std::string wavPath;
    if (type == OUTPUTTYPE_AUTODETECT && WavSinkPath())
    {
        type = OUTPUTTYPE_WAVWRITER;
        wavPath = WavSinkPath();
    }
    else if (type == OUTPUTTYPE_WAVWRITER || type == OUTPUTTYPE_WAVWRITER_NRT)
    {
        // For the WAV types extradriverdata is read as a C string with the path and wins over the
        // environment variable, which wins over the fixed name. With autodetection the variable
        // alone decides, and extradriverdata is not looked at.
        wavPath = extradriverdata ? static_cast<const char*>(extradriverdata)
                                  : (WavSinkPath() ? WavSinkPath() : "zarvoaudio.wav");
    }
    std::unique_ptr<Output> output;
    switch (type)
    {
    case OUTPUTTYPE_NOSOUND:
    case OUTPUTTYPE_NOSOUND_NRT: output = MakeNullOutput(); break;
    case OUTPUTTYPE_WAVWRITER:
    case OUTPUTTYPE_WAVWRITER_NRT: output = MakeWavOutput(wavPath); break;
    // Reached by ALSA and by autodetection when no WAV path is set. The type is rewritten to what
    // was really chosen, because runningOutput, taken from it below, steers setDriver,
    // CheckDevices and StartThreads.
    default:
    {
        const std::vector<DriverEntry> drivers = Drivers(type);
        if (drivers.empty())
        {
            // A machine without a sound card still keeps the time.
            output = MakeNullOutput();
            type = OUTPUTTYPE_NOSOUND;
        }
        else
        {
            output = MakeAlsaOutput(drivers[size_t(std::clamp(system.driver, 0, int(drivers.size()) - 1))].device);
            type = OUTPUTTYPE_ALSA;
        }
        break;
    }
    }
    system.outputChannels = SpeakerModeChannels(system.speakerMode);
    const RESULT opened = output->Open(system.sampleRate, system.outputChannels, system.bufferLength, system.bufferCount);
    if (opened != OK)
        return opened;
    system.output = std::move(output);
    // With the two NRT types no mixer thread is started: time advances by one block for each call
    // of update, however much real time has passed.
    system.manualClock = type == OUTPUTTYPE_NOSOUND_NRT || type == OUTPUTTYPE_WAVWRITER_NRT;
    system.runningOutput = type;
    // -1 means not counted yet, so the first check only records the number of drivers and reports
    // no change.
    system.knownDriverCount = -1;

    // Nothing here touches memory a game that plays no sound never needs: the
    // voices, their handle cells and the mixing buffers are made at first use.
    system.voices.clear();
    // AllocateVoice never adds more than maxVoices entries, so with this room reserved the vector
    // does not move and pointers to voices stay valid while others are added.
    system.voices.reserve(size_t(maxchannels));
    system.maxVoices = size_t(maxchannels);
    // Cells and generations only grow and are not cleared by a close. A channel pointer from
    // before a close still points at a live cell, and its old generation no longer matches, so
    // FindVoice turns it down instead of finding a new voice.
    if (system.handleCells.size() < size_t(maxchannels))
        system.handleCells.resize(size_t(maxchannels));
    if (system.generations.size() < size_t(maxchannels))
        system.generations.resize(size_t(maxchannels), 0);
    system.mixBuffer.clear();
    system.voiceScratch.clear();
    // CloseLocked left master null, so this group gets no parent and becomes the root that later
    // groups hang from.
    system.master = system.NewGroup("Master");
    system.initialized = true;
    // Comes last because StartThreads reads manualClock and runningOutput, and the mixer it may
    // start uses the output and the buffer sizes.
    system.StartThreads();
    return OK;
}

// StopThreads runs without the lock for the same reason as in release. Closing a system that is
// not initialized leaves its objects as they are.
RESULT System::close()
{
    SystemImpl& system = SystemImplOf(this);
    system.StopThreads();
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    system.CloseLocked();
    return OK;
}

namespace detail
{
// Needs the lock and stopped threads, because it destroys the output the mixer writes to. Voices
// go first, while the sounds and units they point to still exist: FreeVoice writes to both. Sounds
// follow, then units, reverbs and groups.
void SystemImpl::CloseLocked()
{
    if (!initialized)
        return;
    for (size_t i = 0; i < voices.size(); ++i)
        if (voices[i].inUse)
            FreeVoice(int(i));
    // What the application did not release goes with the system.
    std::vector<SoundImpl*> leftSounds;
    // The list is swapped out so that the loop walks a private copy, which stays whole even if
    // releasing a sound changes the system's own list.
    leftSounds.swap(sounds);
    for (SoundImpl* sound : leftSounds)
        ReleaseSoundLocked(sound);
    for (DSPImpl* unit : units)
        delete unit;
    units.clear();
    for (ReverbImpl* reverb : reverbs)
        delete reverb;
    reverbs.clear();
    for (ChannelGroupImpl* group : groups)
        delete group;
    groups.clear();
    // The master group is in groups too and has just been deleted with the others. The null also
    // lets the next init create a group without a parent.
    master = nullptr;
    output.reset();
    initialized = false;
}

// The system keeps the group in groups and deletes it in DestroyGroup or CloseLocked; the caller
// only borrows the pointer. A null name is stored as an empty one.
ChannelGroupImpl* SystemImpl::NewGroup(const char* name)
{
    auto* group = new ChannelGroupImpl();
    group->system = this;
    group->name = name ? name : "";
    // Its block buffer is sized by the first block mixed.
    if (master)
    {
        group->parent = master;
        master->children.push_back(group);
    }
    groups.push_back(group);
    return group;
}

// Call with the lock held and never for the master group, since voices and child groups are handed
// over to it. They go straight to the master even if the group's own parent was another one.
void SystemImpl::DestroyGroup(ChannelGroupImpl* group)
{
    // Its voices and groups move up to the master group, as when it was never there.
    for (Voice& voice : voices)
        if (voice.inUse && voice.group == group)
            voice.group = master;
    for (ChannelGroupImpl* child : group->children)
    {
        child->parent = master;
        master->children.push_back(child);
    }
    // Units are only detached here. They stay in the system's list, so their owner can still use
    // them and CloseLocked deletes those that are left.
    for (DSPImpl* unit : group->units)
        unit->group = nullptr;
    if (group->parent)
    {
        auto& siblings = group->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), group), siblings.end());
    }
    groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
    delete group;
}

// Turns a channel pointer held by the application into its voice, or null when that voice has
// ended or been taken over. A handle made at generation 7 stops matching once FreeVoice moves the
// voice on to 8, although the slot may be in use again. The lock must be held for as long as the
// result is used.
Voice* SystemImpl::FindVoice(const ChannelHandle* handle)
{
    if (!handle || handle->system != this || handle->voice < 0 || size_t(handle->voice) >= voices.size())
        return nullptr;
    Voice& voice = voices[size_t(handle->voice)];
    if (!voice.inUse || generations[size_t(handle->voice)] != handle->generation)
        return nullptr;
    return &voice;
}

// The application keeps a pointer to a cell, not a copy, so a new handle must not overwrite the
// one given out just before. Generations therefore take the cells in turn: with 4 cells,
// generations 5, 6 and 7 use cells 1, 2 and 3, and only generation 9 writes cell 1 again. Asking
// twice in one generation gives the same pointer.
ChannelHandle* SystemImpl::HandleFor(int voice)
{
    const uint32_t generation = generations[size_t(voice)];
    auto& cells = handleCells[size_t(voice)];
    if (!cells)
        cells = std::make_unique<std::array<ChannelHandle, kHandleCellsPerVoice>>();
    ChannelHandle& cell = (*cells)[generation % kHandleCellsPerVoice];
    cell.system = this;
    cell.voice = voice;
    cell.generation = generation;
    return &cell;
}

// Returns a voice that is not in use, or -1 when all are taken and each matters more than the new
// one. The caller fills in the voice, including inUse, before it lets go of the lock; otherwise
// the same index could be given out twice.
int SystemImpl::AllocateVoice(int priority)
{
    for (size_t i = 0; i < voices.size(); ++i)
        if (!voices[i].inUse)
            return int(i);
    // The next voice never used yet: the lowest free index, as if all had been made at init.
    if (voices.size() < maxVoices)
    {
        voices.emplace_back();
        return int(voices.size() - 1);
    }
    // All taken: the least important voice goes (the higher the number, the
    // less important), the quietest among equals.
    int chosen = -1;
    for (size_t i = 0; i < voices.size(); ++i)
    {
        const Voice& voice = voices[i];
        if (chosen < 0)
        {
            chosen = int(i);
            continue;
        }
        const Voice& best = voices[size_t(chosen)];
        const float loudness = voice.mute ? 0.0f : voice.volume;
        const float bestLoudness = best.mute ? 0.0f : best.volume;
        if (voice.priority > best.priority || (voice.priority == best.priority && loudness < bestLoudness))
            chosen = int(i);
    }
    // Only a voice at least as unimportant as the new one may be taken. If the voices have
    // priorities 128, 200 and 200 with volumes 1.0, 0.5 and 0.2, the last is chosen: a sound of
    // priority 128 replaces it, while one of 210 gets -1. Equal priorities let the new sound in.
    if (chosen < 0 || voices[size_t(chosen)].priority < priority)
        return -1;
    FreeVoice(chosen);
    return chosen;
}

// For CHANNEL_REUSE it frees the voice that the caller's channel still refers to and passes on its
// index, so the new sound gets the same slot. A channel that has ended gives -1, which means any
// voice will do. It returns false only for another channel id, and then leaves the caller's
// channel pointer alone.
bool SystemImpl::VoiceToReuse(CHANNELINDEX channelid, Channel** channel, int& index)
{
    index = -1;
    if (channelid == CHANNEL_REUSE)
    {
        if (Voice* old = FindVoice(static_cast<ChannelHandle*>(*channel)))
        {
            index = int(old - voices.data());
            FreeVoice(index);
        }
    }
    else if (channelid != CHANNEL_FREE)
        return false;
    *channel = nullptr;
    return true;
}

// The links from the sound and the DSP unit are cleared first, while the voice still knows them,
// and only if they name this voice; the sound may already be playing on another one. Raising the
// generation is what makes the handles already given out stale.
void SystemImpl::FreeVoice(int index)
{
    Voice& voice = voices[size_t(index)];
    if (voice.sound && voice.sound->streamVoice == index)
        voice.sound->streamVoice = -1;
    if (voice.dsp && voice.dsp->playingVoice == index)
        voice.dsp->playingVoice = -1;
    voice = Voice();
    ++generations[size_t(index)];
}

void SystemImpl::StopVoicesOf(SoundImpl* sound)
{
    for (size_t i = 0; i < voices.size(); ++i)
        if (voices[i].inUse && voices[i].sound == sound)
            FreeVoice(int(i));
}

int SystemImpl::VoiceChannels(const Voice& voice) const
{
    if (voice.sound)
        return std::max(1, voice.sound->channels);
    return outputChannels;
}

// Sets the time origin from which the clock and the mixer's schedule are counted. The clock goes
// on from its last value, so a second init does not start it again at 0. A mixer started here may
// run at once, but it waits at the lock until init is done.
void SystemImpl::StartThreads()
{
    // Under the lock (init).
    stopMixer = false;
    mixerOrigin = std::chrono::steady_clock::now();
    clockAtOrigin = dspClock;
    // With the real-time no-sound output and no voices, mixing would only move the clock. The
    // thread is left out, CurrentDSPClock works out the time instead, and EnsureMixer starts the
    // mixer when a voice or lockDSP needs it.
    mixerDeferred = !manualClock && runningOutput == OUTPUTTYPE_NOSOUND;
    if (!manualClock && !mixerDeferred)
        mixer = std::thread([this, origin = mixerOrigin] { MixerThread(origin); });
    // No stream exists before init (close releases every sound), and a sound is
    // made only in a started system: the first one starts the stream thread.
    stopStreams = false;
    streamsRunning = true;
}

// Must be called without the lock: the mixer takes it for each block and the join waits for that
// block to end. It may be called again after a stop, since threads that were joined are no longer
// joinable.
void SystemImpl::StopThreads()
{
    StopRecordings(*this, nullptr);
    {
        // A mixer never started leaves the clock where it would have stopped.
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (mixerDeferred)
        {
            dspClock = CurrentDSPClock();
            mixerDeferred = false;
        }
    }
    {
        // The flag changes under the mutex that the mixer waits with. Otherwise it could be set
        // between the mixer's test and its sleep, and the wake-up would be lost until the next
        // block is due.
        std::lock_guard<std::mutex> guard(pacingMutex);
        stopMixer = true;
    }
    pacing.notify_all();
    if (mixer.joinable())
        mixer.join();
    {
        std::lock_guard<std::mutex> guard(streamsMutex);
        stopStreams = true;
        streamsRunning = false;
    }
    streamWake.notify_all();
    if (streamThread.joinable())
        streamThread.join();
}

// Does nothing if the thread exists. After StopThreads streamsRunning is false, so a late call
// cannot start a thread that nobody would join.
void SystemImpl::EnsureStreamThread()
{
    if (streamsRunning && !streamThread.joinable())
        streamThread = std::thread([this] { StreamThread(); });
}

// The time one block plays for: 1024 frames at 48000 Hz last about 21.33 ms.
std::chrono::steady_clock::duration SystemImpl::MixPeriod() const
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(bufferLength) / double(sampleRate)));
}

uint64_t SystemImpl::BlocksSinceOrigin(std::chrono::steady_clock::time_point now) const
{
    // A running mixer mixes its first block at the origin and one more each period after.
    if (now < mixerOrigin)
        return 0;
    // The 1 counts the block mixed at the origin itself. With a period of 21.33 ms, a moment 50 ms
    // after the origin lies past two whole periods, so three blocks are done.
    return uint64_t((now - mixerOrigin) / MixPeriod()) + 1;
}

uint64_t SystemImpl::CurrentDSPClock() const
{
    if (!mixerDeferred)
        return dspClock;
    // Gives the same whole-block steps a running mixer would: three blocks of 1024 frames put the
    // clock 3072 frames past its value at the origin.
    return clockAtOrigin + BlocksSinceOrigin(std::chrono::steady_clock::now()) * uint64_t(bufferLength);
}

// Needs the lock, so that two callers cannot both start a mixer. The clock is brought up to date
// before the thread starts, and the thread gets the time its next block is due. Three blocks of
// 21.33 ms already counted make that 64 ms after the origin, so no block is counted twice or left
// out.
void SystemImpl::EnsureMixer()
{
    if (!mixerDeferred)
        return;
    mixerDeferred = false;
    const uint64_t blocks = BlocksSinceOrigin(std::chrono::steady_clock::now());
    dspClock = clockAtOrigin + blocks * uint64_t(bufferLength);
    // What the silent blocks did: every group's volume reached its target.
    for (ChannelGroupImpl* group : groups)
        group->appliedVolume = group->volume;
    const auto next = mixerOrigin + MixPeriod() * int64_t(blocks);
    mixer = std::thread([this, next] { MixerThread(next); });
}

void SystemImpl::PrefillStreams(uint32_t frames)
{
    // The real-time mixer waits for the stream thread's round too: on a busy
    // machine that thread can stall in a decoder, and a block mixed meanwhile
    // would play a gap of silence inside the sound. A late block only delays
    // the output.
    std::lock_guard<std::mutex> guard(streamsMutex);
    for (SoundImpl* sound : streams)
    {
        Stream& stream = *sound->stream;
        // Enough for a block at eight times the speed, so the mix never waits on a decoder.
        const uint32_t want = std::min(stream.capacity, frames * 8 + 2);
        if (stream.Available() < want)
            stream.Fill(want);
    }
}

void SystemImpl::RefillStream(SoundImpl* sound)
{
    std::lock_guard<std::mutex> guard(streamsMutex);
    // The caller does not hold the system lock, so the sound may have left the list since it was
    // started. It is looked up again under the mutex before it is touched.
    if (std::find(streams.begin(), streams.end(), sound) != streams.end())
        sound->stream->Fill(sound->stream->capacity);
}

// One round per block: wait until it is due, change the output if asked to, fill the streams, mix,
// write. Only the mixing holds the system lock, so a slow decoder or a blocking write does not
// hold up the application's calls.
void SystemImpl::MixerThread(std::chrono::steady_clock::time_point next)
{
    pthread_setname_np(pthread_self(), "ZarvoAudioMixer");
    using Clock = std::chrono::steady_clock;
    const auto period = MixPeriod();
    std::vector<float> block(size_t(bufferLength) * size_t(outputChannels));
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard(pacingMutex);
            // Asked again each round, because ReopenOutput may have put in an output of the other
            // kind. An output that paces itself needs no timer here.
            if (!output->PacesItself())
                pacing.wait_until(guard, next, [this] { return stopMixer; });
            if (stopMixer)
                return;
        }
        if (reopenOutput.exchange(false))
            ReopenOutput();
        PrefillStreams(bufferLength);
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            MixBlock(block.data(), bufferLength);
        }
        output->Write(block.data(), bufferLength);
        // Adding the period to the due time, not to the present, keeps small delays from piling
        // up. After a delay of 200 ms the next waits return at once, and some nine blocks of 21.33
        // ms are mixed in a row until the schedule is met again.
        next += period;
        // After a stall (a debugger, a suspended machine) the clock starts again from now.
        if (Clock::now() - next > std::chrono::seconds(1))
            next = Clock::now();
    }
}

void SystemImpl::ReopenOutput()
{
    // On the mixer thread, the only user of the output while it runs.
    int chosen = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Only the index is read under the lock. Listing and opening devices happen without it, so
        // the application's calls go on meanwhile.
        chosen = driver;
    }
    const std::vector<DriverEntry> drivers = Drivers(OUTPUTTYPE_ALSA);
    // The old output is destroyed before the new one is opened, so the two are never open at once,
    // which matters when both use the same device.
    output.reset();
    if (!drivers.empty())
    {
        output = MakeAlsaOutput(drivers[size_t(std::clamp(chosen, 0, int(drivers.size()) - 1))].device);
        if (output->Open(sampleRate, outputChannels, bufferLength, bufferCount) == OK)
            return;
    }
    // No device to play to: the time goes on without one.
    output = MakeNullOutput();
    output->Open(sampleRate, outputChannels, bufferLength, bufferCount);
}

void SystemImpl::CheckDevices()
{
    // Sound cards come and go: the application hears of it from inside its update.
    if (runningOutput != OUTPUTTYPE_ALSA || !systemCallback)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextDeviceCheck)
        return;
    // Moved on before the callback runs, so an update called from inside the callback does not
    // check and report again. The callback runs with the system lock held by this thread; the lock
    // is recursive, so the callback may call back into the system.
    nextDeviceCheck = now + std::chrono::seconds(2);
    const int count = int(Drivers(OUTPUTTYPE_ALSA).size());
    if (knownDriverCount >= 0 && count != knownDriverCount)
        systemCallback(this, SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED, nullptr, nullptr);
    knownDriverCount = count;
}

// Holds streamsMutex while it fills the rings and gives it up only while it waits, which is when
// PrefillStreams and RefillStream get their turn. It looks again every 5 ms, and StopThreads can
// wake it sooner.
void SystemImpl::StreamThread()
{
    pthread_setname_np(pthread_self(), "ZarvoAudioStream");
    std::unique_lock<std::mutex> guard(streamsMutex);
    while (!stopStreams)
    {
        for (SoundImpl* sound : streams)
            sound->stream->Fill(sound->stream->capacity);
        streamWake.wait_for(guard, std::chrono::milliseconds(5), [this] { return stopStreams; });
    }
}
} // namespace detail

RESULT System::update()
{
    SystemImpl& system = SystemImplOf(this);
    bool manual = false;
    uint32_t frames = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(system.lock);
        if (!system.initialized)
            return ERR_UNINITIALIZED;
        system.CheckDevices();
        system.Update3D();
        manual = system.manualClock;
        frames = system.bufferLength;
    }
    if (manual)
    {
        // Runs after the lock is let go, as in the mixer thread, because it may have to wait for
        // the stream thread to finish its round of decoding.
        system.PrefillStreams(frames);
        std::lock_guard<std::recursive_mutex> guard(system.lock);
        const size_t samples = size_t(frames) * size_t(system.outputChannels);
        if (system.mixBuffer.size() < samples)
            system.mixBuffer.resize(samples);
        system.MixBlock(system.mixBuffer.data(), frames);
        system.output->Write(system.mixBuffer.data(), frames);
    }
    return OK;
}

RESULT System::setCallback(SYSTEM_CALLBACK callback)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    system.systemCallback = callback;
    return OK;
}

RESULT System::set3DRolloffCallback(CB_3D_ROLLOFFCALLBACK callback)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    system.rolloffCallback = callback;
    return OK;
}

RESULT System::set3DSettings(float dopplerscale, float distancefactor, float rolloffscale)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!Finite(dopplerscale) || !Finite(distancefactor) || !Finite(rolloffscale))
        return ERR_INVALID_FLOAT;
    // A distance factor of 0 is refused, while the other two scales may be 0.
    if (dopplerscale < 0.0f || distancefactor <= 0.0f || rolloffscale < 0.0f)
        return ERR_INVALID_PARAM;
    system.dopplerScale = dopplerscale;
    system.distanceFactor = distancefactor;
    system.rolloffScale = rolloffscale;
    return OK;
}

RESULT System::get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (dopplerscale)
        *dopplerscale = system.dopplerScale;
    if (distancefactor)
        *distancefactor = system.distanceFactor;
    if (rolloffscale)
        *rolloffscale = system.rolloffScale;
    return OK;
}

// Null pointers leave that part of the listener as it was. All vectors given are checked before
// one is stored, so an invalid one cannot leave the listener half changed.
RESULT System::set3DListenerAttributes(int listener, const VECTOR* pos, const VECTOR* vel, const VECTOR* forward,
                                       const VECTOR* up)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (listener < 0 || listener >= int(system.listeners.size()))
        return ERR_INVALID_PARAM;
    if ((pos && !Finite(*pos)) || (vel && !Finite(*vel)) || (forward && !Finite(*forward)) || (up && !Finite(*up)))
        return ERR_INVALID_FLOAT;
    Listener& target = system.listeners[size_t(listener)];
    if (pos)
        target.position = *pos;
    if (vel)
        target.velocity = *vel;
    if (forward)
        target.forward = *forward;
    if (up)
        target.up = *up;
    return OK;
}

RESULT System::get3DListenerAttributes(int listener, VECTOR* pos, VECTOR* vel, VECTOR* forward, VECTOR* up)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (listener < 0 || listener >= int(system.listeners.size()))
        return ERR_INVALID_PARAM;
    const Listener& source = system.listeners[size_t(listener)];
    if (pos)
        *pos = source.position;
    if (vel)
        *vel = source.velocity;
    if (forward)
        *forward = source.forward;
    if (up)
        *up = source.up;
    return OK;
}

RESULT System::getDSPClock(unsigned int* hi, unsigned int* lo)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!hi || !lo)
        return ERR_INVALID_PARAM;
    // Read once, so both halves belong to the same moment. A clock of 4294968320 gives hi 1 and lo
    // 1024.
    const uint64_t clock = system.CurrentDSPClock();
    *hi = unsigned(clock >> 32);
    *lo = unsigned(clock);
    return OK;
}

// Returns with the lock held, and unlockDSP must be called by the same thread once for each call.
// The lock is recursive, so that thread can use other System methods in between, but not close or
// release, which wait for the mixer.
RESULT System::lockDSP()
{
    // The mixer holds the same lock for each block it mixes. The clock stands
    // still while it is held: a mixer not started yet starts now, and waits.
    SystemImpl& system = SystemImplOf(this);
    system.lock.lock();
    system.EnsureMixer();
    return OK;
}

RESULT System::unlockDSP()
{
    SystemImplOf(this).lock.unlock();
    return OK;
}

// Before init and after close it stores null and returns ERR_UNINITIALIZED.
RESULT System::getMasterChannelGroup(ChannelGroup** channelgroup)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!channelgroup)
        return ERR_INVALID_PARAM;
    *channelgroup = system.master;
    return system.master ? OK : ERR_UNINITIALIZED;
}

RESULT System::createChannelGroup(const char* name, ChannelGroup** channelgroup)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!channelgroup)
        return ERR_INVALID_PARAM;
    *channelgroup = nullptr;
    if (!system.initialized)
        return ERR_UNINITIALIZED;
    *channelgroup = system.NewGroup(name);
    return OK;
}

RESULT System::getChannelsPlaying(int* channels)
{
    SystemImpl& system = SystemImplOf(this);
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!channels)
        return ERR_INVALID_PARAM;
    *channels = int(std::count_if(system.voices.begin(), system.voices.end(), [](const Voice& v) { return v.inUse; }));
    return OK;
}

RESULT System::playSound(CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel)
{
    SystemImpl& system = SystemImplOf(this);
    bool restarted = false;
    const RESULT result = system.StartVoice(channelid, static_cast<SoundImpl*>(sound), paused, channel, restarted);
    if (result != OK || !restarted)
        return result;
    // The voice waited, paused, while the ring filled again from the start.
    system.RefillStream(static_cast<SoundImpl*>(sound));
    if (!paused)
        (*channel)->setPaused(false);
    return OK;
}

namespace detail
{
RESULT SystemImpl::StartVoice(CHANNELINDEX channelid, SoundImpl* played, bool paused, Channel** channel,
                              bool& restarted)
{
    SystemImpl& system = *this;
    std::lock_guard<std::recursive_mutex> guard(system.lock);
    if (!played || !channel)
        return ERR_INVALID_PARAM;
    if (!system.initialized)
        return ERR_UNINITIALIZED;
    // Compares addresses only, so a pointer to a sound that was released is refused without being
    // read.
    if (std::find(system.sounds.begin(), system.sounds.end(), played) == system.sounds.end())
        return ERR_INVALID_HANDLE;
    system.EnsureMixer();
    int index = -1;
    if (!system.VoiceToReuse(channelid, channel, index))
        return ERR_INVALID_PARAM;
    // A stream has one read position: playing it again takes it from its voice and starts over.
    if (played->stream)
    {
        // Done before a voice is allocated, so a stream played again with all voices taken can use
        // its own old one instead of pushing out another. If VoiceToReuse freed that same voice,
        // streamVoice is already -1 and nothing is freed twice.
        if (played->streamVoice >= 0)
            system.FreeVoice(played->streamVoice);
        Stream& stream = *played->stream;
        bool fresh;
        {
            std::lock_guard<std::mutex> ringGuard(stream.ringMutex);
            // A stream still at frame 0 with no seek waiting has its start in the ring already, so
            // it can play at once without a refill. kUnknownLength in pendingSeek stands for no
            // seek.
            fresh = stream.headFrame == 0 && stream.pendingSeek.load() == kUnknownLength;
        }
        if (!fresh)
        {
            stream.Seek(0);
            restarted = true;
        }
        stream.loop.store((played->mode & MODE_LOOP_NORMAL) != 0);
    }
    if (index < 0)
        index = system.AllocateVoice(played->defaultPriority);
    if (index < 0)
        return ERR_CHANNEL_ALLOC;
    Voice& voice = system.voices[size_t(index)];
    // Everything is set from a default voice so that nothing of an earlier sound is carried over.
    // The lock is held until the gains are computed, so the mixer cannot meet a voice that is half
    // set up.
    voice = Voice();
    voice.inUse = true;
    voice.sound = played;
    voice.group = system.master;
    voice.paused = paused || restarted;
    voice.volume = played->defaultVolume;
    voice.frequency = played->defaultFrequency;
    voice.pan = played->defaultPan;
    voice.priority = played->defaultPriority;
    voice.mode = played->mode;
    if (played->stream)
        played->streamVoice = index;
    system.ComputeGains(voice);
    *channel = system.HandleFor(index);
    return OK;
}
} // namespace detail
} // namespace AudioKit
