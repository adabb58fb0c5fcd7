#pragma once
// The kit's inner objects: each public class is the base of one of these, so
// a Sound* is a SoundImpl* and so on. A Channel* is a handle cell naming a
// voice slot and the generation it was handed out for.

#include "Platform/AudioKit/AudioKit.h"
#include "Platform/AudioKit/Internal/KitDecoders.h"
#include "Platform/AudioKit/Internal/KitMemory.h"
#include "Platform/AudioKit/Internal/KitOutput.h"
#include "Platform/AudioKit/Internal/KitReverb.h"

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace AudioKit::detail
{
struct SystemImpl;
struct SoundImpl;
struct ChannelGroupImpl;
struct DSPImpl;
struct ReverbImpl;

constexpr int kMaxOutputChannels = 8;
constexpr int kMaxDSPBufferLength = 4096;
constexpr int kMaxChannels = 4093;
// Handle cells per voice: a handle stays recognisable as stale for this many later plays of its voice.
constexpr uint32_t kHandleCellsPerVoice = 64;
// Samples kept for wave data and spectra.
constexpr int kHistoryLength = 16384;

unsigned int DebugLevel();

inline bool Finite(float v)
{
    return v == v && v - v == 0.0f;
}
inline bool Finite(const VECTOR& v)
{
    return Finite(v.x) && Finite(v.y) && Finite(v.z);
}

// A mode after setMode: the loop, placement and roll-off bits given replace their group.
inline MODE MergeMode(MODE current, MODE given)
{
    constexpr MODE kGroups[] = {MODE_LOOP_OFF | MODE_LOOP_NORMAL | MODE_LOOP_BIDI, MODE_2D | MODE_3D,
                                MODE_3D_INVERSEROLLOFF | MODE_3D_LINEARROLLOFF | MODE_3D_CUSTOMROLLOFF};
    for (MODE group : kGroups)
        if (given & group)
            current = (current & ~group) | (given & group);
    return current;
}

// The last samples one voice or group produced, per output channel.
struct History
{
    int channels = 0;
    int write = 0;
    std::vector<float> samples;  // kHistoryLength frames, interleaved
    void Record(const float* frames, uint32_t count, int frameChannels);
    // The newest count samples of one channel, oldest first.
    void Read(float* out, int count, int channel) const;
};

// Decoded frames of a stream, made ahead by a decoding thread and taken by the mixer.
struct Stream
{
    std::unique_ptr<Decoder> decoder;
    int channels = 0;
    uint64_t lengthFrames = kUnknownLength;
    bool blockingSource = false;  // a download: decoded by a thread of its own that may wait

    // Guards the decoder.
    std::mutex decodeMutex;
    std::atomic<bool> cancel{false};
    std::thread ownThread;
    std::atomic<uint64_t> pendingSeek{kUnknownLength};
    std::atomic<bool> loop{false};
    bool decoderEnded = false;  // under decodeMutex, mirrored below for the mixer

    // Guards the ring.
    std::mutex ringMutex;
    KitArray<float> ring{MEMORY_STREAM_DECODE};
    uint32_t capacity = 0;  // frames
    uint32_t head = 0;      // first queued frame
    uint32_t count = 0;     // queued frames
    uint64_t headFrame = 0; // position in the sound of the first queued frame
    bool ended = false;     // nothing more will be queued
    uint64_t generation = 0; // bumped by every seek, so a fill that raced it is dropped

    // Decodes until the ring holds target frames (or it is full); false when nothing could be added.
    bool Fill(uint32_t target);
    void Seek(uint64_t frame);
    uint32_t Available();
    // Copies count frames from offset frames after the head (they must be queued).
    void Peek(float* out, uint32_t offset, uint32_t frames);
    void Consume(uint32_t frames);
};

struct SoundImpl : Sound
{
    SystemImpl* system = nullptr;
    MODE mode = 0;
    SOUND_TYPE type = SOUND_TYPE_UNKNOWN;
    SOUND_FORMAT format = SOUND_FORMAT_PCM16;
    int bits = 16;
    int channels = 1;
    float defaultFrequency = 44100.0f;
    float defaultVolume = 1.0f;
    float defaultPan = 0.0f;
    int defaultPriority = 128;
    // Read without the lock by the PCM callbacks' threads.
    std::atomic<void*> userData{nullptr};
    uint64_t lengthFrames = 0;  // kUnknownLength for endless streams

    // A sample: every frame decoded into memory.
    KitArray<float> samples{MEMORY_SAMPLEDATA};
    // A lock: the locked bytes in the sound's format, written back at unlock.
    bool locked = false;
    std::vector<unsigned char> lockBuffer;
    uint64_t lockOffset = 0;  // bytes
    uint32_t lockLength1 = 0, lockLength2 = 0;

    // A stream: one voice at a time plays it.
    std::unique_ptr<Stream> stream;
    int streamVoice = -1;  // under the system lock

    bool IsStream() const { return stream != nullptr; }
    int FrameBytes() const { return BytesPerSample(format) * channels; }
};

// Frames of a sound in a time unit (clamped to 32 bits; 0 for an unknown unit).
unsigned int FramesTo(const SoundImpl* sound, uint64_t frames, TIMEUNIT unit);

struct ChannelGroupImpl : ChannelGroup
{
    SystemImpl* system = nullptr;
    std::string name;
    ChannelGroupImpl* parent = nullptr;
    std::vector<ChannelGroupImpl*> children;
    std::vector<DSPImpl*> units;  // in the order added
    float volume = 1.0f;
    float appliedVolume = 1.0f;   // the volume the last block ended at (ramps)
    std::unique_ptr<History> history;
    // Mixing scratch, one DSP buffer.
    std::vector<float> buffer;
    bool active = false;          // something was mixed into buffer this block
};

// One voice.
struct Voice
{
    bool inUse = false;
    SoundImpl* sound = nullptr;
    DSPImpl* dsp = nullptr;       // a unit played as the voice's sound
    ChannelGroupImpl* group = nullptr;
    void* userData = nullptr;

    bool paused = false;
    bool mute = false;
    float volume = 1.0f;
    float frequency = 44100.0f;
    float pan = 0.0f;
    int priority = 128;
    MODE mode = 0;
    int loopCount = -1;

    // Position in the sound in frames, with 32 bits of fraction.
    uint64_t position = 0;
    // Stream voices: frames taken from the stream so far (for the position).
    bool hasStart = false, hasEnd = false;
    uint64_t startClock = 0, endClock = 0;

    // 3D.
    VECTOR position3D{0, 0, 0};
    VECTOR velocity3D{0, 0, 0};
    VECTOR coneOrientation{0, 0, 1};
    float minDistance = 1.0f, maxDistance = 10000.0f;
    float coneInside = 360.0f, coneOutside = 360.0f, coneOutsideVolume = 1.0f;
    float panLevel3D = 1.0f;
    float spread = 0.0f;
    float dopplerLevel = 1.0f;
    bool placed3D = false;        // a 3D voice waits for its first update to know its gains
    float gain3DLeft = 1.0f, gain3DRight = 1.0f, gain3DMono = 1.0f;
    float doppler = 1.0f;
    REVERB_CHANNELPROPERTIES reverb{0, 0, 0, nullptr};

    // Gains from each input channel to each output channel: the target and
    // where the last block ended (the mixer ramps between them).
    std::array<std::array<float, kMaxOutputChannels>, kMaxOutputChannels> gains{};
    std::array<std::array<float, kMaxOutputChannels>, kMaxOutputChannels> appliedGains{};
    bool gainsApplied = false;    // false: the next block starts at the target
    float reverbSend = 0.0f;

    std::unique_ptr<History> history;
};

// A voice's gains for one block: where they start and how much they move per frame.
struct GainRamp
{
    int in = 1, out = 2;
    float g[kMaxOutputChannels][kMaxOutputChannels] = {};
    float dg[kMaxOutputChannels][kMaxOutputChannels] = {};
    bool ramping = false;
};

struct ChannelHandle : Channel
{
    SystemImpl* system = nullptr;
    int voice = -1;
    uint32_t generation = 0;
};

struct DSPImpl : DSP
{
    SystemImpl* system = nullptr;
    DSP_TYPE type = DSP_TYPE_UNKNOWN;
    DSP_READCALLBACK read = nullptr;
    void* userData = nullptr;
    bool active = true;
    bool bypass = false;
    bool readInPlace = false;
    ChannelGroupImpl* group = nullptr;  // the group whose chain holds it
    std::vector<float> parameters;
    // The effect's state (delay lines, filters), owned by its algorithm.
    struct State;
    std::unique_ptr<State, void (*)(State*)> state{nullptr, nullptr};
    DSP_STATE callbackState{};
    int playingVoice = -1;
};

struct ReverbImpl : Reverb
{
    SystemImpl* system = nullptr;
    VECTOR position{0, 0, 0};
    float minDistance = 0.0f, maxDistance = 0.0f;
    REVERB_PROPERTIES properties{};
    bool active = true;
};

struct Listener
{
    VECTOR position{0, 0, 0};
    VECTOR velocity{0, 0, 0};
    VECTOR forward{0, 0, 1};
    VECTOR up{0, 1, 0};
};

// The recordings of one system (KitRecord.cpp).
struct Recorder;
void DestroyRecorder(Recorder* recorder);
struct RecorderDeleter
{
    void operator()(Recorder* recorder) const { DestroyRecorder(recorder); }
};
// Ends the recordings into the sound (every recording without one); call without the system lock.
void StopRecordings(SystemImpl& system, SoundImpl* sound);

struct SystemImpl : System
{
    std::recursive_mutex lock;
    std::unique_ptr<Recorder, RecorderDeleter> recorder;

    // Settings made before init.
    OUTPUTTYPE outputType = OUTPUTTYPE_AUTODETECT;
    int driver = 0;
    SPEAKERMODE speakerMode = SPEAKERMODE_STEREO;
    int sampleRate = 44100;
    int maxInputChannels = 6;
    RESAMPLER resampler = RESAMPLER_LINEAR;
    uint32_t bufferLength = 1024;
    int bufferCount = 4;
    unsigned int streamFileBufferSize = 16384;

    bool initialized = false;
    int outputChannels = 2;
    std::unique_ptr<Output> output;
    bool manualClock = false;
    // ALSA: the device the output plays to, a change of driver asked for while
    // running (the mixer thread reopens), and the driver count last seen.
    OUTPUTTYPE runningOutput = OUTPUTTYPE_NOSOUND;
    std::atomic<bool> reopenOutput{false};
    int knownDriverCount = -1;
    std::chrono::steady_clock::time_point nextDeviceCheck{};

    SYSTEM_CALLBACK systemCallback = nullptr;
    CB_3D_ROLLOFFCALLBACK rolloffCallback = nullptr;
    float dopplerScale = 1.0f, distanceFactor = 1.0f, rolloffScale = 1.0f;
    std::array<Listener, 8> listeners;

    uint64_t dspClock = 0;

    // Voices are made as plays first need them, up to maxVoices; the storage is
    // reserved whole at init, so a Voice& stays valid while the list grows.
    std::vector<Voice> voices;
    size_t maxVoices = 0;
    // Handle cells and generations outlive close and init, so old handles stay
    // answerable. A voice's cells are made when its first handle is handed out.
    std::vector<std::unique_ptr<std::array<ChannelHandle, kHandleCellsPerVoice>>> handleCells;
    std::vector<uint32_t> generations;

    ChannelGroupImpl* master = nullptr;
    std::vector<ChannelGroupImpl*> groups;
    std::vector<SoundImpl*> sounds;
    std::vector<DSPImpl*> units;
    std::vector<ReverbImpl*> reverbs;

    // Mixer thread (real-time outputs).
    std::thread mixer;
    std::mutex pacingMutex;
    std::condition_variable pacing;
    bool stopMixer = false;
    // The no-sound output has no listener: until something could be heard
    // (a voice, a unit in a chain, a reverb) its blocks change nothing but the
    // DSP clock, so no thread mixes them. The clock is then counted from the
    // time blocks would have been mixed since mixerOrigin, and the mixer starts
    // on that same schedule when first needed (under the lock).
    bool mixerDeferred = false;
    std::chrono::steady_clock::time_point mixerOrigin{};
    uint64_t clockAtOrigin = 0;

    // Stream decoding: streams of non-waiting sources, topped up by one thread.
    // Their decoders run only with streamsMutex held (the stream thread's round,
    // the mixer's prefill, a play from the start), never with the lock: a
    // script's PCM reader shares one buffer with the others and may ask the kit
    // for its clock. A user sound decoded whole at creation holds it for each
    // read for the same reason.
    std::mutex streamsMutex;
    std::vector<SoundImpl*> streams;
    std::thread streamThread;
    std::condition_variable streamWake;
    bool stopStreams = false;
    // The stream thread starts with the first stream (under streamsMutex) while
    // the system runs.
    bool streamsRunning = false;

    // Mixing scratch.
    std::vector<float> mixBuffer;
    std::vector<float> voiceScratch;
    std::vector<float> unitScratch;  // a played unit's block
    // The 3D reverbs blend into one reverberator, fed by the voices that send to it.
    ReverbEngine zoneReverb;
    ReverbSettings zoneSettings;
    bool zoneActive = false;
    std::vector<float> reverbInput;
    std::vector<float> reverbOutput;
    std::vector<float> sourceScratch;

    // ---- Inside the kit (the lock held unless said otherwise).
    Voice* FindVoice(const ChannelHandle* handle);
    ChannelHandle* HandleFor(int voice);
    int AllocateVoice(int priority);
    void FreeVoice(int voice);
    // CHANNEL_REUSE: frees the voice *channel names and gives its index (-1 when
    // it names none); CHANNEL_FREE: -1. False for any other channel id.
    bool VoiceToReuse(CHANNELINDEX channelid, Channel** channel, int& index);
    void StopVoicesOf(SoundImpl* sound);
    void ComputeGains(Voice& voice);
    void Update3D();
    void MixBlock(float* out, uint32_t frames);
    void BlendReverbs();
    void MixVoice(int index, Voice& voice, uint32_t frames);
    void MixGroup(ChannelGroupImpl& group, uint32_t frames);
    // Each true when the voice's sound is over.
    bool MixSample(Voice& voice, float* dst, uint32_t count, double rate, GainRamp& ramp, bool interpolate);
    bool MixSampleNarrowed(Voice& voice, float* dst, uint32_t count, double rate, GainRamp& ramp, bool interpolate);
    bool MixStream(Voice& voice, float* dst, uint32_t count, double rate, GainRamp& ramp, bool interpolate);
    bool MixUnitVoice(Voice& voice, float* dst, uint32_t count, GainRamp& ramp);
    ChannelGroupImpl* NewGroup(const char* name);
    void DestroyGroup(ChannelGroupImpl* group);
    void ReleaseSoundLocked(SoundImpl* sound);
    void CloseLocked();
    int VoiceChannels(const Voice& voice) const;

    // Without the lock: decode ahead for the next block, after the stream
    // thread's round when it is in one.
    void PrefillStreams(uint32_t frames);
    // Without the lock: a stream played from its start decodes its ring anew
    // before its voice is heard, as a new stream does.
    void RefillStream(SoundImpl* sound);
    // playSound under the lock; `restarted` when a stream went back to its start.
    RESULT StartVoice(CHANNELINDEX channelid, SoundImpl* played, bool paused, Channel** channel, bool& restarted);
    void MixerThread(std::chrono::steady_clock::time_point next);
    // The mix period, as the mixer counts it.
    std::chrono::steady_clock::duration MixPeriod() const;
    // Blocks a running mixer would have mixed since mixerOrigin, by now.
    uint64_t BlocksSinceOrigin(std::chrono::steady_clock::time_point now) const;
    // Starts a deferred mixer: before a voice, a unit or a reverb is added.
    void EnsureMixer();
    // The DSP clock, counted when no thread mixes yet.
    uint64_t CurrentDSPClock() const;
    // Under streamsMutex: the stream thread starts when the first stream needs it.
    void EnsureStreamThread();
    void ReopenOutput();
    // The device-list callback when the sound cards changed (inside update).
    void CheckDevices();
    void StreamThread();
    void StartThreads();
    void StopThreads();
};
} // namespace AudioKit::detail
