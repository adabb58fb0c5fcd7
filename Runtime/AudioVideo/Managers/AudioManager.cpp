/*
 * Runs the audio kit for the engine: it starts and closes the kit's system, makes kit sounds from
 * files, web requests, movies and microphones, and drives sources, listeners and reverb zones.
 * FinishLoading starts the kit through InitFMOD and applies the project settings. Changes of
 * sample rate, buffer size or speaker mode go through CloseFMOD and ReloadFMODSounds, which
 * release what was made on the system, close and reopen it, then bring back clips before
 * components. The system object itself survives this and is released by the destructor. Components
 * join intrusive lists, which the update and pause methods walk.
 */
#include "Runtime/AudioVideo/Managers/AudioManager.h"

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/AudioFilter.h"
#include "Runtime/AudioVideo/Components/AudioListener.h"
#include "Runtime/AudioVideo/Components/AudioReverbZone.h"
#include "Runtime/AudioVideo/Components/ScriptAudioFilter.h"
#include "Runtime/AudioVideo/Video/MovieDecoder.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Text/UnicodeConverter.h"
#include "Runtime/PlatformServices/UserAuthorization/UserAuthorizationService.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

IMPLEMENT_CLASS(AudioManager)
IMPLEMENT_OBJECT_SERIALIZE(AudioManager)

namespace
{
// The kit's memory, under the engine's labels by the kit's memory type.
MemoryLabel LabelOfKitMemory(AudioKit::MEMORY_TYPE type)
{
    // The whole low half is compared, not single bits, and whatever matches no case is counted
    // under kMemFMOD. The high half plays no part in the choice.
    switch (type & 0xFFFF)
    {
    case AudioKit::MEMORY_NORMAL:
    case AudioKit::MEMORY_STREAM_FILE: return kMemFMODStream;
    case AudioKit::MEMORY_STREAM_DECODE: return kMemFMODSample;
    case AudioKit::MEMORY_SAMPLEDATA: return kMemFMODExtraDSP;
    default: return kMemFMOD;
    }
}

void* KitAllocate(unsigned int size, AudioKit::MEMORY_TYPE type, const char*)
{
    // Running out of memory gives null back to the kit, which can then fail the one call with an
    // error code instead of the engine stopping here.
    return AllocateMemory(size, 16, LabelOfKitMemory(type), kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}

void* KitReallocate(void* pointer, unsigned int size, AudioKit::MEMORY_TYPE type, const char*)
{
    return ReallocateMemory(pointer, size, 16, LabelOfKitMemory(type), kAllocateOptionReturnNullIfOutOfMemory, __FILE__,
                            __LINE__);
}

void KitFree(void* pointer, AudioKit::MEMORY_TYPE type, const char*)
{
    // The label is worked out from the type again, so a block is freed under the label it was
    // allocated with as long as the kit passes the same type.
    FreeMemory(pointer, LabelOfKitMemory(type));
}

AudioKit::RESULT SystemCallback(AudioKit::System* system, AudioKit::SYSTEM_CALLBACKTYPE type, void*, void*)
{
    // A plain function with the kit's signature; the manager's static method takes the type as an
    // int.
    return AudioManager::OnSystemCallback(system, int(type));
}

// The number of channels handed to the system's init, so it bounds how many sounds can be playing
// at a time.
constexpr int kMaxChannels = 100;
// Counted in raw bytes of the stream's file, not in decoded samples: InitFMOD passes it with
// TIMEUNIT_RAWBYTES.
constexpr unsigned int kStreamBufferBytes = 64000;
} // namespace

// Only defaults are set here. The kit is started by FinishLoading, once the settings have been
// read.
AudioManager::AudioManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Volume(1.0f), m_RolloffScale(1.0f), m_SpeedOfSound(347.0f), m_DopplerFactor(1.0f),
      m_DefaultSpeakerMode(AudioKit::SPEAKERMODE_STEREO), m_DSPBufferSize(0), m_DisableAudio(false),
      m_ListenerVolume(1.0f), m_IsPaused(false), m_FMODSystem(nullptr), m_MasterGroup(nullptr),
      m_FXIgnoreVolume(nullptr), m_FXUseVolume(nullptr), m_NoFXIgnoreVolume(nullptr), m_NoFXUseVolume(nullptr),
      m_SpeakerMode(AudioKit::SPEAKERMODE_STEREO), m_DriverCaps(0), m_DriverSpeakerMode(AudioKit::SPEAKERMODE_STEREO),
      m_LastErrorCode(0), m_DSPClockOrigin(0), m_DSPClockAtPause(0)
{
}

AudioManager::~AudioManager()
{
    // CloseFMOD releases what was made on the system but keeps the system object for reuse, so the
    // object is released separately and last.
    CloseFMOD();
    if (m_FMODSystem)
        m_FMODSystem->release();
    m_FMODSystem = nullptr;
}

void AudioManager::Reset()
{
    // Only the saved settings return to their defaults. The running kit, the live listener volume
    // and the pause state stay as they are until the settings are applied again.
    Super::Reset();
    m_Volume = 1.0f;
    m_RolloffScale = 1.0f;
    m_SpeedOfSound = 347.0f;
    m_DopplerFactor = 1.0f;
    m_DefaultSpeakerMode = AudioKit::SPEAKERMODE_STEREO;
    m_DSPBufferSize = 0;
    m_DisableAudio = false;
}

template <class TransferFunction>
void AudioManager::Transfer(TransferFunction& transfer)
{
    // The strings are the names of the fields in saved data, and some differ from the member
    // names. Changing one would make existing data lose that setting.
    Super::Transfer(transfer);
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_SpeedOfSound, "m_SpeedOfSound");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_DefaultSpeakerMode, "Default Speaker Mode");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
}

bool AudioManager::Check(AudioKit::RESULT result, const char* message)
{
    if (result == AudioKit::OK)
        return true;
    // The failure is kept for later queries as well as logged. A success does not clear it, so
    // these two fields describe the last failure, not the last call.
    m_LastErrorCode = int(result);
    m_LastErrorText = AudioKit::ErrorText(result);
    ErrorString(Format("%s%s", message, AudioKit::ErrorText(result)));
    return false;
}

// Brings the kit up in a fixed order: memory hooks, system object, output and speaker mode, init,
// callbacks, channel groups. The first failing step that cannot be worked around ends it with
// false. It runs again after each CloseFMOD, on the same system object.
bool AudioManager::InitFMOD()
{
    AudioKit::Debug_SetLevel(unsigned(std::atoi(GetCommandLineOptionValue("fmoddebuglevel").c_str())));
    if (!m_FMODSystem)
    {
        // The kit takes its memory functions only before anything has been allocated, so this
        // comes ahead of System_Create and is skipped when the system already exists.
        AudioKit::Memory_Initialize(nullptr, 0, &KitAllocate, &KitReallocate, &KitFree, AudioKit::MEMORY_ALL);
        if (!Check(AudioKit::System_Create(&m_FMODSystem), "FMOD failed to initialize ... "))
        {
            m_FMODSystem = nullptr;
            return false;
        }
    }

    int drivers = 0;
    if (!Check(m_FMODSystem->getNumDrivers(&drivers), "FMOD failed to get number of drivers ... "))
        return false;
    // A machine without a sound device still gets a working system, one that mixes to nowhere, so
    // the rest of the engine needs no special case.
    if (drivers == 0 &&
        !Check(m_FMODSystem->setOutput(AudioKit::OUTPUTTYPE_NOSOUND), "FMOD failed to initialize nosound device ... "))
        return false;
    // Stays 0, the first driver, if the kit cannot tell which one is selected.
    int driver = 0;
    m_FMODSystem->getDriver(&driver);
    AudioKit::CAPS caps = 0;
    AudioKit::SPEAKERMODE driverSpeakerMode = AudioKit::SPEAKERMODE_STEREO;
    if (!Check(m_FMODSystem->getDriverCaps(driver, &caps, nullptr, &driverSpeakerMode),
               "FMOD failed to get driver capabilities ... "))
        return false;
    m_DriverCaps = int(caps);
    m_DriverSpeakerMode = int(driverSpeakerMode);
    // A mode above what the driver has is lowered to it; the matrix-encoded mode fits any stereo pair.
    m_SpeakerMode = m_DefaultSpeakerMode;
    // The modes are compared as numbers, which relies on the kit's enumeration rising with the
    // number of speakers. The matrix mode is left out of the comparison because it is carried over
    // two channels.
    if (m_SpeakerMode != AudioKit::SPEAKERMODE_SRS5_1_MATRIX && m_DriverSpeakerMode < m_SpeakerMode)
        m_SpeakerMode = m_DriverSpeakerMode;
    // The speaker mode has to be chosen before init. A refusal is not fatal unless stereo is
    // refused too.
    if (m_FMODSystem->setSpeakerMode(AudioKit::SPEAKERMODE(m_SpeakerMode)) != AudioKit::OK)
    {
        ErrorString("FMOD could not set speaker mode to the one specified in the project settings. Falling back to stereo.");
        if (!Check(m_FMODSystem->setSpeakerMode(AudioKit::SPEAKERMODE_STEREO), "FMOD failed to set speaker mode ... "))
            return false;
    }

    const AudioKit::INITFLAGS flags = HasCommandLineOption("fmodprofiler") ? AudioKit::INIT_ENABLE_PROFILE : AudioKit::INIT_NORMAL;
    if (!Check(m_FMODSystem->init(kMaxChannels, flags, nullptr), "FMOD failed to initialize ... ") ||
        !Check(m_FMODSystem->setStreamBufferSize(kStreamBufferBytes, AudioKit::TIMEUNIT_RAWBYTES),
               "FMOD failed to initialize ... "))
        return false;
    if (!Check(m_FMODSystem->setCallback(&SystemCallback), "FMOD failed to setup system callbacks ... "))
        return false;
    if (!Check(m_FMODSystem->set3DRolloffCallback(&AudioSourceRolloffCallback),
               "FMOD failed to setup channel callbacks ... "))
        return false;
    if (!Check(m_FMODSystem->getMasterChannelGroup(&m_MasterGroup), "FMOD failed to setup channel groups ... "))
        return false;
    const char* const kGroupFailure = "FMOD failed to setup channel groups ... ";
    // Two chains hang below the master group: FX_IgnoreVol holds FX_UseVol, and NoFX_IgnoreVol
    // holds NoFX_UseVol. The listener volume is set on the inner groups only, so a channel placed
    // directly in an outer group is not affected by it, while whatever acts on an outer group also
    // reaches its inner one.
    if (!Check(m_FMODSystem->createChannelGroup("FX_IgnoreVol", &m_FXIgnoreVolume), kGroupFailure) ||
        !Check(m_FMODSystem->createChannelGroup("FX_UseVol", &m_FXUseVolume), kGroupFailure) ||
        !Check(m_FMODSystem->createChannelGroup("NoFX_IgnoreVol", &m_NoFXIgnoreVolume), kGroupFailure) ||
        !Check(m_FMODSystem->createChannelGroup("NoFX_UseVol", &m_NoFXUseVolume), kGroupFailure) ||
        !Check(m_MasterGroup->addGroup(m_FXIgnoreVolume), kGroupFailure) ||
        !Check(m_FXIgnoreVolume->addGroup(m_FXUseVolume), kGroupFailure) ||
        !Check(m_MasterGroup->addGroup(m_NoFXIgnoreVolume), kGroupFailure) ||
        !Check(m_NoFXIgnoreVolume->addGroup(m_NoFXUseVolume), kGroupFailure))
        return false;
    // The requested mode is remembered, not the one it may have been lowered to. FinishLoading and
    // SetSpeakerMode compare the two fields to detect a change, and a lowered value would look
    // like a change each time and reload all sounds again.
    m_SpeakerMode = m_DefaultSpeakerMode;
    return true;
}

// Releases everything made on the system and then closes it, leaving the system object ready for
// new settings and another InitFMOD. Calling it twice in a row is expected, as SetDSPBufferSize
// does through ReloadFMODSounds; pointers already null are skipped the second time.
void AudioManager::CloseFMOD()
{
    if (m_FMODSystem)
    {
        // Channels and units held by components go before the groups and sounds they are connected
        // to.
        ReleaseComponentKitObjects();
        // Each inner group is listed before the group that contains it.
        for (AudioKit::ChannelGroup** group : {&m_FXUseVolume, &m_FXIgnoreVolume, &m_NoFXUseVolume, &m_NoFXIgnoreVolume})
        {
            if (*group)
                (*group)->release();
            *group = nullptr;
        }
        // The master group belongs to the system, so it is only forgotten here, never released.
        m_MasterGroup = nullptr;
        dynamic_array<InstanceID> clips(kMemTempAlloc);
        // Clips are collected by instance ID and looked up one at a time, so one that no longer
        // exists by its turn is skipped.
        Object::FindAllDerivedObjects(ClassID(AudioClip), &clips, false);
        for (InstanceID id : clips)
            if (AudioClip* clip = static_cast<AudioClip*>(Object::IDToPointer(id)))
                clip->ReleaseSounds();
        m_FMODSystem->close();
        // The mixer has stopped: no script filter holds the arrays any more.
        std::lock_guard<std::mutex> guard(m_ScriptBufferCacheMutex);
        m_ScriptBufferCache.reset();
    }
}

// The cache is made on first use, which is normally on the mixer's thread, so the mutex guards its
// creation against CloseFMOD. The returned reference is good until the next CloseFMOD drops the
// cache.
ScriptAudioBufferCache& AudioManager::GetScriptBufferCache()
{
    std::lock_guard<std::mutex> guard(m_ScriptBufferCacheMutex);
    if (!m_ScriptBufferCache)
    {
        int rate = 0, outputChannels = 2, maxInputChannels = 2;
        AudioKit::SOUND_FORMAT format{};
        AudioKit::RESAMPLER resampler{};
        int bits = 0;
        unsigned int length = 1024;
        int count = 4;
        // Without a system the starting values above stand: 2 channels of 1024 samples.
        if (m_FMODSystem)
        {
            m_FMODSystem->getSoftwareFormat(&rate, &format, &outputChannels, &maxInputChannels, &resampler, &bits);
            m_FMODSystem->getDSPBufferSize(&length, &count);
        }
        // One block at the widest channel count has to fit: 8 input channels of 1024 samples need
        // 8192 floats. A smaller product, such as 2 channels of 512 samples, is raised to
        // kMinimumCapacity, 2048. As CloseFMOD drops the cache, a changed buffer size or format
        // leads to a new capacity.
        const size_t capacity = size_t(std::max({outputChannels, maxInputChannels, 1})) * size_t(length);
        m_ScriptBufferCache = std::make_unique<ScriptAudioBufferCache>(
            std::max(capacity, ScriptAudioBufferCache::kMinimumCapacity));
    }
    return *m_ScriptBufferCache;
}

// Restarts the kit and rebuilds what depended on it. Clips come first, because the sources
// restored at the end play the clips' sounds.
void AudioManager::ReloadFMODSounds()
{
    CloseFMOD();
    InitFMOD();
    dynamic_array<InstanceID> clips(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(AudioClip), &clips, false);
    for (InstanceID id : clips)
        if (AudioClip* clip = static_cast<AudioClip*>(Object::IDToPointer(id)))
            clip->Reload();
    RestoreComponentKitObjects();
}

void AudioManager::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The kit starts on the first load only. Loading the settings again later skips this and
    // reaches the comparison of speaker modes below.
    if (!m_FMODSystem)
    {
        const bool started = InitFMOD();
        m_IsPaused = false;
        if (!started)
            return;
    }
    // After a fresh InitFMOD the two are equal, so this reloads only when settings loaded into a
    // running manager ask for another mode.
    if (m_SpeakerMode != m_DefaultSpeakerMode)
    {
        ReloadFMODSounds();
        if (!m_FMODSystem)
            return;
    }
    ApplySettings();
}

void AudioManager::ApplySettings()
{
    // The saved volume replaces whatever SetVolume had set at run time.
    m_ListenerVolume = m_Volume;
    if (m_FXUseVolume)
        m_FXUseVolume->setVolume(m_ListenerVolume);
    if (m_NoFXUseVolume)
        m_NoFXUseVolume->setVolume(m_ListenerVolume);
    // The middle argument is the distance factor: 1.0 means one world unit is one metre. The
    // caller must have a system, as there is no check here.
    m_FMODSystem->set3DSettings(m_DopplerFactor, 1.0f, m_RolloffScale);
}

// The kit accepts a new format only while closed, hence CloseFMOD first. The reload then runs even
// when the rate was refused, so sound comes back with the format in force before.
void AudioManager::SetOutputSampleRate(int rate)
{
    if (!m_FMODSystem)
        return;
    CloseFMOD();
    // The 0 leaves the number of output channels to the speaker mode, and 8 is the largest number
    // of input channels, which also sizes the script filter array in GetScriptBufferCache.
    if (m_FMODSystem->setSoftwareFormat(rate, AudioKit::SOUND_FORMAT_PCM16, 0, 8, AudioKit::RESAMPLER_LINEAR) !=
        AudioKit::OK)
        ErrorString(Format("%dHz is an invalid output samplerate for this platform", rate));
    ReloadFMODSounds();
}

int AudioManager::GetOutputSampleRate() const
{
    // 0 stands for no known rate; GetDSPTime checks for it before dividing.
    int rate = 0;
    if (m_FMODSystem)
        m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    return rate;
}

void AudioManager::SetSpeakerMode(int speakerMode)
{
    // Stored even without a reload. InitFMOD reads this field and afterwards copies it to
    // m_SpeakerMode, so asking for the same mode again costs nothing.
    m_DefaultSpeakerMode = speakerMode;
    if (m_DefaultSpeakerMode != m_SpeakerMode)
        ReloadFMODSounds();
}

bool AudioManager::GetDSPBufferSize(unsigned int& length, int& count) const
{
    // Both outputs are zeroed first, so a caller that ignores the result does not read
    // uninitialised values when there is no system.
    length = 0;
    count = 0;
    if (!m_FMODSystem)
        return false;
    const AudioKit::RESULT result = m_FMODSystem->getDSPBufferSize(&length, &count);
    if (result != AudioKit::OK)
    {
        ErrorString(AudioKit::ErrorText(result));
        return false;
    }
    return true;
}

void AudioManager::SetDSPBufferSize(int length, int count)
{
    if (!m_FMODSystem)
        return;
    // Lengths are brought into 64 to 4096 samples: 32 becomes 64 and 8192 becomes 4096. The count
    // is passed as given, and the kit decides whether it accepts it.
    length = length < 64 ? 64 : (length > 4096 ? 4096 : length);
    // The buffer size can change only while the system is closed. As with the sample rate, the
    // reload follows whether or not the kit accepted the values.
    CloseFMOD();
    if (m_FMODSystem->setDSPBufferSize(unsigned(length), count) != AudioKit::OK)
        ErrorString(Format("DSP ringbuffer of %d samples (x %d) is invalid for this platform", length, count));
    ReloadFMODSounds();
}

uint64_t AudioManager::GetDSPClock() const
{
    unsigned int hi = 0, lo = 0;
    if (!m_FMODSystem || m_FMODSystem->getDSPClock(&hi, &lo) != AudioKit::OK)
        return 0;
    // The kit gives the sample clock in two 32-bit halves: hi 1 and lo 5 make 4294967301. The
    // widening comes before the shift, since shifting a 32-bit value by 32 is undefined.
    return (uint64_t(hi) << 32) | lo;
}

// Pausing notes the clock, and resuming adds the length of the pause to the origin, so DSP time
// stands still in between. At 48000 Hz, a pause from clock 48000 to 96000 moves the origin by
// 48000: the time is 1.0 s before the pause, during it and just after it. Asking for the current
// state again returns early, so a pause is never counted twice.
void AudioManager::SetPause(bool pause)
{
    if (pause == m_IsPaused)
        return;
    // Changed before the sources are handled, because PlayFMODSound starts sounds paused while
    // this is set and ResumeSources passes it on.
    m_IsPaused = pause;
    const uint64_t clock = GetDSPClock();
    if (pause)
    {
        m_DSPClockAtPause = clock;
        PauseSources();
    }
    else
    {
        // Unsigned subtraction in samples of the mixer clock, not in seconds; ResumeSources uses
        // the same number to move scheduled times.
        const uint64_t paused = clock - m_DSPClockAtPause;
        m_DSPClockOrigin += paused;
        ResumeSources(paused);
    }
}

double AudioManager::GetDSPTime() const
{
    const int rate = GetOutputSampleRate();
    if (rate <= 0)
        return 0.0;
    const uint64_t clock = m_IsPaused ? m_DSPClockAtPause : GetDSPClock();
    // The difference is made signed before the division, so a clock that is behind the origin
    // gives a small negative time and not an enormous positive one.
    return double(int64_t(clock - m_DSPClockOrigin)) / double(rate);
}

// Changes the live volume only. The saved m_Volume is untouched, so the next ApplySettings puts
// the project's volume back.
void AudioManager::SetVolume(float volume)
{
    if (!m_FMODSystem)
        return;
    if (m_FXUseVolume)
        m_FXUseVolume->setVolume(volume);
    if (m_NoFXUseVolume)
        m_NoFXUseVolume->setVolume(volume);
    m_ListenerVolume = volume;
}

void AudioManager::Update()
{
    if (!m_FMODSystem)
        return;
    // Components go first, so the positions, volumes and starts they set are taken up by the kit's
    // own update in the same frame.
    UpdateComponents();
    m_FMODSystem->update();
}

void AudioManager::FixedUpdate()
{
    if (!m_FMODSystem)
        return;
    FixedUpdateComponents();
}

// What nameOrData means depends on the mode: a UTF-8 path, a block of memory, or nothing for
// user-filled sounds. Failures are stored as the last error and not logged, so the caller has to
// react to null.
AudioKit::Sound* AudioManager::CreateFMODSound(const void* nameOrData, AudioKit::CREATESOUNDEXINFO info,
                                               unsigned int mode, AudioClip*)
{
    if (!m_FMODSystem)
        return nullptr;
    const char* name = static_cast<const char*>(nameOrData);
    dynamic_array<char16_t> wide(kMemTempAlloc);
    // With any of these flags the pointer is not a UTF-8 path, or is wide text already, so it must
    // reach the kit unconverted.
    constexpr unsigned int kNamedByBytes = AudioKit::MODE_OPENMEMORY | AudioKit::MODE_OPENMEMORY_POINT |
                                           AudioKit::MODE_OPENUSER | AudioKit::MODE_UNICODE;
    if (!(mode & kNamedByBytes) && name)
    {
        // The kit is given UTF-16, so paths with characters outside ASCII can be opened. The wide
        // buffer is declared outside this block because createSound reads it after the block has
        // ended.
        UTF8ToUTF16String(EngineString(name), wide);
        wide.push_back(u'\0');
        name = reinterpret_cast<const char*>(wide.data());
        mode |= AudioKit::MODE_UNICODE;
    }
    info.cbsize = sizeof(info);
    AudioKit::Sound* sound = nullptr;
    const AudioKit::RESULT result = m_FMODSystem->createSound(name, mode, &info, &sound);
    if (result != AudioKit::OK)
    {
        m_LastErrorCode = int(result);
        m_LastErrorText = AudioKit::ErrorText(result);
        return nullptr;
    }
    // Sounds start out without looping even if the mode asked for it, as CreateFMODSoundFromMovie
    // does with MODE_LOOP_NORMAL.
    sound->setMode(AudioKit::MODE_LOOP_OFF);
    return sound;
}

namespace
{
AudioKit::RESULT ReadMovieSoundTrack(AudioKit::Sound* sound, void* data, unsigned int bytes)
{
    void* user = nullptr;
    // The user data is the clip that CreateFMODSoundFromMovie stored in the creation info. Without
    // it, or while the clip has no data to give, the kit is told the sound is not ready.
    if (!sound || sound->getUserData(&user) != AudioKit::OK || !user)
        return AudioKit::ERR_NOTREADY;
    return static_cast<AudioClip*>(user)->ReadPCMData(data, bytes) ? AudioKit::OK : AudioKit::ERR_NOTREADY;
}
} // namespace

namespace
{
// The kit reads a web request's bytes through these, on its stream thread;
// the request's lock keeps its buffer in place while they are copied.
struct WebSoundFile
{
    // A counted reference, taken in OpenWebSound and given back in CloseWebSound, so the request
    // outlives the script's own use of it.
    WWW* request;
    // The offset of the next byte to copy. It moves with the bytes actually delivered or by a
    // seek.
    unsigned int position;
    // The size announced to the kit at opening. It may be an estimate, and it is not corrected
    // later; SeekWebSound uses it as an upper bound.
    unsigned int size;
};

AudioKit::RESULT OpenWebSound(const char* name, int, unsigned int* filesize, void** handle, void** userdata)
{
    // The name is not text: CreateFMODSoundFromWWW passes the request's own pointer in its place,
    // and the kit hands it on to this callback.
    WWW* request = reinterpret_cast<WWW*>(const_cast<char*>(name));
    if (!request || !filesize || !handle)
        return AudioKit::ERR_INVALID_PARAM;
    request->LockPartialData();
    const uint32_t downloaded = request->GetPartialSize();
    // With no bytes there is nothing to detect a format from. This leaves before Retain, so a
    // failed open holds no reference.
    if (downloaded == 0 || !request->GetPartialData())
    {
        request->UnlockPartialData();
        return AudioKit::ERR_NOTREADY;
    }
    // The whole size from how far the download is; before it knows its length
    // (no progress yet) the bytes so far are all that is known.
    const float progress = request->IsDone() ? 1.0f : request->GetProgress();
    double size = double(downloaded);
    // With 250000 bytes at a progress of 0.25 the estimate is 1000000 bytes. It never falls below
    // what has already arrived, and the conversion below caps it at the largest 32-bit value.
    if (progress > 0.0f && std::isfinite(progress))
        size = std::max(size, std::round(double(downloaded) / double(progress)));
    request->UnlockPartialData();
    request->Retain();
    *handle = new WebSoundFile{request, 0, unsigned(std::min(size, 4294967295.0))};
    *filesize = static_cast<WebSoundFile*>(*handle)->size;
    if (userdata)
        *userdata = nullptr;
    return AudioKit::OK;
}

AudioKit::RESULT CloseWebSound(void* handle, void*)
{
    WebSoundFile* file = static_cast<WebSoundFile*>(handle);
    if (!file)
        return AudioKit::ERR_INVALID_PARAM;
    // Balances the Retain in OpenWebSound. The request may be destroyed by this, so nothing
    // touches it afterwards.
    file->request->Release();
    delete file;
    return AudioKit::OK;
}

// Copies what has arrived and never waits for more, so a slow download does not block the kit's
// stream thread. The position advances only by the bytes copied, which lets a read answered with
// ERR_NOTREADY be repeated unchanged.
AudioKit::RESULT ReadWebSound(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    WebSoundFile* file = static_cast<WebSoundFile*>(handle);
    if (read)
        *read = 0;
    if (!file || !buffer)
        return AudioKit::ERR_INVALID_PARAM;
    WWW& request = *file->request;
    // Done is read before the size: bytes that arrive in between are only seen next time.
    const bool done = request.IsDone();
    request.LockPartialData();
    const uint32_t downloaded = request.GetPartialSize();
    const uint8_t* data = request.GetPartialData();
    // Caught up with a download that goes on: more is coming, this is not the end.
    if (downloaded < file->position || (downloaded == file->position && !done) || (!data && !done))
    {
        request.UnlockPartialData();
        return AudioKit::ERR_NOTREADY;
    }
    // The subtraction cannot wrap, because a position beyond the download has already returned
    // above, except for a finished request, whose position the seek check kept within its data. A
    // finished request without data gives 0 bytes.
    const unsigned int count = data ? std::min<unsigned int>(downloaded - file->position, size) : 0;
    if (count)
        std::memcpy(buffer, data + file->position, count);
    request.UnlockPartialData();
    file->position += count;
    if (read)
        *read = count;
    return count < size ? AudioKit::ERR_FILE_EOF : AudioKit::OK;
}

AudioKit::RESULT SeekWebSound(void* handle, unsigned int position, void*)
{
    WebSoundFile* file = static_cast<WebSoundFile*>(handle);
    if (!file)
        return AudioKit::ERR_INVALID_PARAM;
    // A seek past the downloaded bytes fails at once and leaves the position where it was. Seeking
    // exactly to the end of the downloaded bytes is allowed.
    if (position > file->request->GetPartialSize() || position > file->size)
        return AudioKit::ERR_FILE_COULDNOTSEEK;
    file->position = position;
    return AudioKit::OK;
}
} // namespace

// Makes a sound that reads straight from a web request, possibly while it is still downloading.
// The four callbacks replace the kit's file access for this sound alone. As in CreateFMODSound, a
// failure is stored as the last error and not logged.
AudioKit::Sound* AudioManager::CreateFMODSoundFromWWW(WWW* request, bool threeD, int type, int format, int frequency,
                                                      int channels, bool stream, bool compressed, AudioClip*)
{
    if (!m_FMODSystem || !request)
        return nullptr;
    unsigned int mode = AudioKit::MODE_SOFTWARE | AudioKit::MODE_LOOP_NORMAL | AudioKit::MODE_3D_CUSTOMROLLOFF |
                        (threeD ? AudioKit::MODE_3D : AudioKit::MODE_2D);
    // MPEG data may have other bytes ahead of its first frame, so the kit is told to search
    // further for it. Other types skip tag reading, which could need seeks a partial download
    // cannot serve.
    mode |= type == AudioKit::SOUND_TYPE_MPEG ? AudioKit::MODE_MPEGSEARCH : AudioKit::MODE_IGNORETAGS;
    if (type == AudioKit::SOUND_TYPE_RAW)
        mode |= AudioKit::MODE_OPENRAW;
    // Streaming wins over compressed: a request for both gives a stream.
    if (stream)
        mode |= AudioKit::MODE_CREATESTREAM;
    else if (compressed)
        mode |= AudioKit::MODE_CREATECOMPRESSEDSAMPLE;
    else
        mode |= AudioKit::MODE_CREATESAMPLE;
    // An exact MPEG length needs a scan of the whole data, so it is asked for only when the sound
    // is loaded whole, not when it is streamed.
    if (type == AudioKit::SOUND_TYPE_MPEG && !stream)
        mode |= AudioKit::MODE_ACCURATETIME;
    AudioKit::CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    // Channels, frequency and format matter chiefly for raw data, which has no header to say them.
    info.numchannels = channels;
    info.defaultfrequency = frequency;
    info.format = AudioKit::SOUND_FORMAT(format);
    info.decodebuffersize = 16384;
    info.userdata = request;
    info.suggestedsoundtype = AudioKit::SOUND_TYPE(type);
    info.useropen = &OpenWebSound;
    info.userclose = &CloseWebSound;
    info.userread = &ReadWebSound;
    info.userseek = &SeekWebSound;
    AudioKit::Sound* sound = nullptr;
    // The request travels as the name, to be cast back in OpenWebSound. MODE_UNICODE must stay out
    // of the mode, or the kit would treat the pointer as wide text.
    const AudioKit::RESULT result =
        m_FMODSystem->createSound(reinterpret_cast<const char*>(request), mode, &info, &sound);
    if (result != AudioKit::OK)
    {
        m_LastErrorCode = int(result);
        m_LastErrorText = AudioKit::ErrorText(result);
        return nullptr;
    }
    sound->setMode(AudioKit::MODE_LOOP_OFF);
    return sound;
}

namespace
{
constexpr int kMicrophoneAuthorization = 2;

void LogRecordFailure(const char* message, AudioKit::RESULT result)
{
    ErrorString(Format("%s. result=%d (%s)", message, int(result), AudioKit::ErrorText(result)));
}
} // namespace

// Lists the microphones and rebuilds the map from name to driver index that GetRecordDeviceID
// searches. Without a system or the user's permission, both the list and the map end up empty.
std::vector<std::string> AudioManager::GetRecordDevices()
{
    std::vector<std::string> names;
    m_RecordDevices.clear();
    if (!m_FMODSystem || !UserAuthorizationService::Get().HasUserAuthorization(kMicrophoneAuthorization))
        return names;
    int count = 0;
    if (m_FMODSystem->getRecordNumDrivers(&count) != AudioKit::OK)
        return names;
    for (int driver = 0; driver < count; ++driver)
    {
        char buffer[255] = {};
        m_FMODSystem->getRecordDriverInfo(driver, buffer, sizeof(buffer), nullptr);
        std::string name = buffer;
        // Names must be unique, as they are the keys of the map. Three devices called "Mic" become
        // "Mic", "Mic 1" and "Mic 2"; the suffix rises until a free name is found, and is always
        // added to the original name.
        for (int suffix = 1; m_RecordDevices.count(name) != 0; ++suffix)
            name = std::string(buffer) + " " + std::to_string(suffix);
        names.push_back(name);
        m_RecordDevices[name] = driver;
    }
    return names;
}

int AudioManager::GetRecordDeviceID(const std::string& name)
{
    // An empty map is filled on demand, so a script may name a device without having listed the
    // devices first. A name that is not found gives 0, the same index as the first device.
    if (m_RecordDevices.empty())
        GetRecordDevices();
    const auto found = m_RecordDevices.find(name);
    return found == m_RecordDevices.end() ? 0 : found->second;
}

void AudioManager::GetRecordDeviceCaps(int device, int* minFrequency, int* maxFrequency)
{
    // Without a system the outputs are left untouched, so callers should set them beforehand.
    if (!m_FMODSystem)
        return;
    AudioKit::CAPS caps = 0;
    const AudioKit::RESULT result = m_FMODSystem->getRecordDriverCaps(device, &caps, minFrequency, maxFrequency);
    if (result != AudioKit::OK)
        LogRecordFailure("Failed to get record driver caps", result);
}

// Starts recording into a new clip and returns the clip's instance ID, or 0 on failure. The clip
// is made first, then the sound, and they are joined only once recording runs; each failure before
// that releases whatever exists so far.
int AudioManager::StartRecord(int device, bool loop, int lengthSeconds, int frequency)
{
    if (!m_FMODSystem || !UserAuthorizationService::Get().HasUserAuthorization(kMicrophoneAuthorization))
        return 0;
    if (lengthSeconds <= 0)
    {
        ErrorString("Length of the recording must be greater than zero (0)");
        return 0;
    }
    if (frequency <= 0)
    {
        ErrorString("Frequency must be greater than zero (0)");
        return 0;
    }
    auto* clip = static_cast<AudioClip*>(
        Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    if (!clip)
        return 0;
    AudioKit::Sound* sound = nullptr;
    AudioKit::CAPS caps = 0;
    AudioKit::RESULT result = m_FMODSystem->getRecordDriverCaps(device, &caps, nullptr, nullptr);
    if (result != AudioKit::OK)
        LogRecordFailure("Failed to get record driver caps", result);
    else
    {
        // The first format in the chain below that the driver offers is taken, with 16-bit first.
        // The byte count must match the format, because the length is computed from it. A driver
        // that reports none of them is tried with 16-bit.
        AudioKit::SOUND_FORMAT format = AudioKit::SOUND_FORMAT_PCM16;
        int bytes = 2;
        if (caps & AudioKit::CAPS_OUTPUT_FORMAT_PCM16)
            format = AudioKit::SOUND_FORMAT_PCM16, bytes = 2;
        else if (caps & AudioKit::CAPS_OUTPUT_FORMAT_PCM8)
            format = AudioKit::SOUND_FORMAT_PCM8, bytes = 1;
        else if (caps & AudioKit::CAPS_OUTPUT_FORMAT_PCM24)
            format = AudioKit::SOUND_FORMAT_PCM24, bytes = 3;
        else if (caps & AudioKit::CAPS_OUTPUT_FORMAT_PCM32)
            format = AudioKit::SOUND_FORMAT_PCM32, bytes = 4;
        else if (caps & AudioKit::CAPS_OUTPUT_FORMAT_PCMFLOAT)
            format = AudioKit::SOUND_FORMAT_PCMFLOAT, bytes = 4;
        // A length that does not fit the kit's 32-bit byte count is refused, not truncated.
        const uint64_t length = uint64_t(bytes) * uint64_t(lengthSeconds) * uint64_t(frequency);
        // Ten seconds of 16-bit sound at 44100 Hz take 882000 bytes. At 48000 Hz 16-bit, 44739
        // seconds still fit and 44740 do not. The 64-bit product itself cannot overflow, even with
        // both values at the largest int and 4 bytes a sample.
        if (length > 0xffffffffu)
            LogRecordFailure("Failed to create sound clip for recording", AudioKit::ERR_INVALID_PARAM);
        else
        {
            AudioKit::CREATESOUNDEXINFO info{};
            info.cbsize = sizeof(info);
            info.numchannels = 1;
            info.format = format;
            info.defaultfrequency = frequency;
            info.length = unsigned(length);
            // No name and no data: the kit makes an empty sound of the given length, which
            // recordStart then fills.
            result = m_FMODSystem->createSound(nullptr,
                                               AudioKit::MODE_OPENUSER | AudioKit::MODE_SOFTWARE | AudioKit::MODE_2D,
                                               &info, &sound);
            if (result != AudioKit::OK)
            {
                LogRecordFailure("Failed to create sound clip for recording", result);
                sound = nullptr;
            }
        }
    }
    // Every failure above ends here with a null sound, so the clip is destroyed in one place.
    if (!sound)
    {
        DestroyOneObject(clip);
        return 0;
    }
    result = m_FMODSystem->recordStart(device, sound, loop);
    if (result != AudioKit::OK)
    {
        // The clip does not have the sound yet, so each has to be disposed of separately.
        sound->release();
        DestroyOneObject(clip);
        LogRecordFailure("Starting Microphone failed", result);
        return 0;
    }
    clip->Reset();
    // From here the sound is reached through the clip, while the recording goes on writing into
    // it.
    clip->InitWithSound(sound);
    clip->SetName("Microphone");
    return clip->GetInstanceID();
}

void AudioManager::EndRecord(int device)
{
    // Only the recording stops; the clip made by StartRecord and its sound stay.
    if (m_FMODSystem)
        m_FMODSystem->recordStop(device);
}

bool AudioManager::IsRecording(int device)
{
    // Also false without a system or when the kit cannot answer.
    bool recording = false;
    if (m_FMODSystem)
        m_FMODSystem->isRecording(device, &recording);
    return recording;
}

unsigned int AudioManager::GetRecordPosition(int device)
{
    // 0 can mean the very start, no system or a failed query. IsRecording helps to tell them
    // apart.
    unsigned int position = 0;
    if (m_FMODSystem)
        m_FMODSystem->getRecordPosition(device, &position);
    return position;
}

// The movie's sound track is a stream without a file: the kit asks ReadMovieSoundTrack for samples
// as it needs them, and that takes them from the clip. The clip must therefore outlive the sound.
AudioKit::Sound* AudioManager::CreateFMODSoundFromMovie(AudioClip* clip, bool threeD)
{
    if (!m_FMODSystem || !clip)
        return nullptr;
    const unsigned int mode = AudioKit::MODE_IGNORETAGS | AudioKit::MODE_3D_CUSTOMROLLOFF | AudioKit::MODE_OPENUSER |
                              AudioKit::MODE_CREATESTREAM | AudioKit::MODE_SOFTWARE | AudioKit::MODE_LOOP_NORMAL |
                              (threeD ? AudioKit::MODE_3D : AudioKit::MODE_2D);
    AudioKit::CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.decodebuffersize = 4096;
    info.format = AudioKit::SOUND_FORMAT_PCM16;
    info.defaultfrequency = clip->GetFrequency();
    info.numchannels = clip->GetChannelCount();
    info.userdata = clip;
    info.pcmreadcallback = &ReadMovieSoundTrack;
    const float duration = clip->GetMovieTexture() ? clip->GetMovieTexture()->GetDuration() : -1.0f;
    // Seconds times rate times channels times 2 bytes a sample, then doubled: 10 s of stereo at
    // 44100 Hz give 1764000 bytes, announced as 3528000. Working in double lets a long movie be
    // capped at the 32-bit limit instead of wrapping.
    const double bytes = double(duration) * double(info.defaultfrequency) * double(info.numchannels) * 2.0 * 2.0;
    // A movie of unknown duration, or a clip without one, gets the largest length there is.
    info.length = duration < 0.0f ? 0xFFFFFFFFu : unsigned(std::min(bytes, 4294967295.0));
    return CreateFMODSound(nullptr, info, mode, clip);
}

AudioKit::Channel* AudioManager::PlayFMODSound(AudioKit::Sound* sound, bool paused)
{
    if (!m_FMODSystem || !sound)
        return nullptr;
    AudioKit::Channel* channel = nullptr;
    // While the manager is paused, a sound starts paused whatever the caller asked for, so nothing
    // is heard until the sources are resumed.
    const AudioKit::RESULT result = m_FMODSystem->playSound(AudioKit::CHANNEL_FREE, sound, paused || m_IsPaused, &channel);
    if (result != AudioKit::OK)
    {
        m_LastErrorCode = int(result);
        m_LastErrorText = AudioKit::ErrorText(result);
        return nullptr;
    }
    return channel;
}

AudioKit::RESULT AudioManager::OnSystemCallback(AudioKit::System* system, int type)
{
    // Only a changed device list matters here; other events are acknowledged with OK.
    if (type != AudioKit::SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
        return AudioKit::OK;
    int drivers = 0;
    AudioKit::RESULT result = system->getNumDrivers(&drivers);
    if (result != AudioKit::OK)
        return result;
    // With no device left there is nothing to switch to. The event comes again when one is plugged
    // in.
    if (drivers == 0)
        return AudioKit::OK;
    // Driver 0 is the system's default device, so the sound follows the default when it changes.
    result = system->setDriver(0);
    if (result != AudioKit::OK)
        ErrorString(Format("Default audio device was changed, but the audio system failed to initialize it (%s). This "
                           "may be because the audio device that Zarvo was started on and the device switched to have "
                           "different sampling rates or speaker configurations. To get sound back you can either adjust "
                           "the sampling rate on the new device (on Windows using the control panel, on Mac via the "
                           "Audio MIDI Setup application), switch back to the old device or restart Zarvo.",
                           AudioKit::ErrorText(result)));
    return result;
}

// Calls step for each loaded object of the class, including those in none of the manager's lists.
// The IDs are collected first and resolved one by one, so an object destroyed by an earlier step
// is skipped. As step is a plain function pointer, the lambdas passed in cannot capture anything.
template <class T>
static void ForEachLive(int classID, void (*step)(T&))
{
    dynamic_array<InstanceID> objects(kMemTempAlloc);
    Object::FindAllDerivedObjects(classID, &objects, false);
    for (InstanceID id : objects)
        if (T* object = static_cast<T*>(Object::IDToPointer(id)))
            step(*object);
}

// Searches all loaded objects instead of the manager's lists, since an inactive component can
// still hold kit objects, and these must be gone before the system closes.
void AudioManager::ReleaseComponentKitObjects()
{
    ForEachLive<AudioSource>(ClassID(AudioSource), [](AudioSource& source) { source.ReleaseFMODObjects(); });
    ForEachLive<AudioListener>(ClassID(AudioListener), [](AudioListener& listener) { listener.ReleaseFilterDSPs(); });
    ForEachLive<AudioReverbZone>(ClassID(AudioReverbZone), [](AudioReverbZone& zone) { zone.ReleaseReverb(); });
    ForEachLive<AudioFilter>(ClassID(AudioFilter), [](AudioFilter& filter) { filter.ReleaseDSP(); });
    ForEachLive<MonoBehaviour>(ClassID(MonoBehaviour), [](MonoBehaviour& behaviour) {
        // Not every behaviour has a filter. Release also stops a source that is playing the filter
        // as its sound.
        if (ScriptAudioFilter* filter = behaviour.GetAudioFilter())
            filter->Release();
    });
}

// Sources are restored wherever they are, listeners and zones only when listed. Script filters are
// not visited, because ScriptAudioFilter::GetDSP makes a missing unit when it is next asked for.
void AudioManager::RestoreComponentKitObjects()
{
    ForEachLive<AudioSource>(ClassID(AudioSource), [](AudioSource& source) { source.FinishLoading(kDefaultAwakeFromLoad); });
    for (AudioListener& listener : m_Listeners)
        listener.AttachFilterDSPs();
    for (AudioReverbZone& zone : m_ReverbZones)
        zone.Activate();
}

void AudioManager::PauseSources()
{
    for (auto it = m_ActiveSources.begin(); it != m_ActiveSources.end();)
    {
        AudioSource& source = *it;
        // The iterator moves on before the call, because pausing may take the source out of this
        // list and a removed node no longer leads to the next one. The other loops over sources
        // advance early for the same reason.
        ++it;
        source.PauseForListener();
    }
}

void AudioManager::ResumeSources(uint64_t pausedClocks)
{
    for (auto it = m_PausedSources.begin(); it != m_PausedSources.end();)
    {
        AudioSource& source = *it;
        ++it;
        source.Play(0.0);
        // Scheduled times are on the mixer clock, which kept running. After a pause of 48000
        // clocks a start set for 72000 moves to 120000, so the remaining wait is the same as
        // before.
        if (source.HasScheduledStart())
            source.ShiftScheduledTimes(pausedClocks);
    }
    // One-shots come after the loop above, so sources that Play has put back among the active ones
    // are included. SetPause has already cleared m_IsPaused by now.
    for (AudioSource& source : m_ActiveSources)
        source.ResumeOneShotsForListener(m_IsPaused);
}

void AudioManager::UpdateComponents()
{
    // Sources started since the last update get their start on the DSP clock, in the order they were played.
    while (!m_ScheduledSources.empty())
    {
        AudioSource& source = *m_ScheduledSources.begin();
        // Unlinked before it is started, so the loop always moves on to the next entry.
        source.m_ScheduledNode.RemoveFromList();
        source.StartScheduled();
    }
    // Listeners are updated before sources, so anything a source reads from a listener belongs to
    // this frame.
    for (AudioListener& listener : m_Listeners)
        listener.Update();
    for (auto it = m_ActiveSources.begin(); it != m_ActiveSources.end();)
    {
        AudioSource& source = *it;
        ++it;
        source.Update();
    }
    for (AudioReverbZone& zone : m_ReverbZones)
        zone.Update();
}

void AudioManager::FixedUpdateComponents()
{
    for (AudioListener& listener : m_Listeners)
        listener.FixedUpdate();
    for (auto it = m_ActiveSources.begin(); it != m_ActiveSources.end();)
    {
        AudioSource& source = *it;
        ++it;
        source.FixedUpdate();
    }
}

// Gives 1 when the object or any of its ancestors has a Rigidbody, and 2 otherwise. The walk
// starts at the object itself and ends at the root.
int AudioManager::GetAutomaticUpdateMode(GameObject& gameObject)
{
    for (Transform* transform = gameObject.GetTransformPtr(); transform; transform = transform->GetParent())
        if (transform->GetGameObject().FindComponentDerivedFrom(ClassID(Rigidbody)))
            return 1;
    return 2;
}

void AudioManager::AddAudioSource(AudioSource* source, bool paused)
{
    (paused ? m_PausedSources : m_ActiveSources).push_front(source->m_Node);
}

void AudioManager::AddAudioReverbZone(AudioReverbZone* zone)
{
    // Added at the end, so zones are updated and restored in the order in which they were added.
    m_ReverbZones.push_back(zone->m_Node);
}

void AudioManager::RemoveAudioReverbZone(AudioReverbZone* zone)
{
    zone->m_Node.RemoveFromList();
}

void AudioManager::ScheduleAudioSource(AudioSource* source, double delay)
{
    // The delay is stored for StartScheduled, which runs in the next UpdateComponents. The source
    // joins at the end through a node of its own, so it can wait here and be in the active list at
    // the same time.
    source->m_PlayDelay = delay;
    m_ScheduledSources.push_back(source->m_ScheduledNode);
}

void AudioManager::RemoveAudioSource(AudioSource* source)
{
    // Both nodes are unlinked, so a start still waiting in the schedule is dropped along with the
    // source.
    source->m_Node.RemoveFromList();
    source->m_ScheduledNode.RemoveFromList();
}

void AudioManager::AddAudioListener(AudioListener* listener)
{
    // The newest listener goes to the front, and so is the one GetFirstAudioListener returns.
    m_Listeners.push_front(listener->m_Node);
}

void AudioManager::RemoveAudioListener(AudioListener* listener)
{
    listener->m_Node.RemoveFromList();
}

AudioListener* AudioManager::GetFirstAudioListener() const
{
    return m_Listeners.empty() ? nullptr : &*m_Listeners.begin();
}

bool AudioManager::IsSourceActive(const AudioSource& source) const
{
    // Looks for the object itself by address, walking the list from the start, so the cost grows
    // with the number of active sources. The two queries below work the same way on their lists.
    for (const AudioSource& listed : m_ActiveSources)
        if (&listed == &source)
            return true;
    return false;
}

bool AudioManager::IsSourcePaused(const AudioSource& source) const
{
    for (const AudioSource& listed : m_PausedSources)
        if (&listed == &source)
            return true;
    return false;
}

bool AudioManager::IsSourceScheduled(const AudioSource& source) const
{
    for (const AudioSource& listed : m_ScheduledSources)
        if (&listed == &source)
            return true;
    return false;
}

void AudioManager::SetListenerAttributes(const Vector3f& position, const Vector3f& velocity, const Vector3f& forward,
                                         const Vector3f& up)
{
    if (!m_FMODSystem)
        return;
    const AudioKit::VECTOR p{position.x, position.y, position.z};
    const AudioKit::VECTOR v{velocity.x, velocity.y, velocity.z};
    const AudioKit::VECTOR f{forward.x, forward.y, forward.z};
    const AudioKit::VECTOR u{up.x, up.y, up.z};
    // The kit can have several listeners; index 0 is the only one used here, so the last listener
    // to call this decides what is heard.
    m_FMODSystem->set3DListenerAttributes(0, &p, &v, &f, &u);
}

AudioManager* GetAudioManagerPtr()
{
    // The slot can be empty, for example outside the manager's lifetime, so callers such as
    // ScriptAudioFilter test the result for null.
    return static_cast<AudioManager*>(GetManagerFromSlot(kManagerSlotAudioManager));
}

AudioManager& GetAudioManager()
{
    // For callers that know the manager exists; an empty slot is not checked for.
    return *GetAudioManagerPtr();
}
