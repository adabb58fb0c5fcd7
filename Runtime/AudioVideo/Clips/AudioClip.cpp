/*
 * Turns audio from several sources into AudioKit sounds and hands out channels that play them. The
 * source may be serialized bytes, a range of a resource file, a web download, a movie's sound
 * track, script callbacks or a sound made elsewhere. LoadSound drops the old sounds, lets
 * CreateFMODSound pick the source, then copies the kit's format back into the fields.
 * CreateChannel plays the result; a stream needs one sound per simultaneous playback, and these
 * are kept in m_StreamInstances. Movie sound passes through a separate byte queue with its own
 * lock.
 */
#include "Runtime/AudioVideo/Clips/AudioClip.h"

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/AudioVideo/Module/AudioModule.h"
#include "Runtime/AudioVideo/Video/MovieDecoder.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/AudioVideo/Components/ScriptAudioFilter.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

IMPLEMENT_CLASS(AudioClip)
IMPLEMENT_OBJECT_SERIALIZE(AudioClip)

namespace
{
constexpr int kLoadStateLoaded = 0;
constexpr int kLoadStateNotLoaded = 3;
// The most decoded movie sound waiting for the kit: about 0.37 s of 16-bit stereo at 44.1 kHz.
constexpr size_t kLargestPCMQueue = 65535;

// Stores the low byte first whatever the host's byte order, as WAVE files require.
void PutLE16(UInt8* p, unsigned v)
{
    p[0] = UInt8(v);
    p[1] = UInt8(v >> 8);
}
void PutLE32(UInt8* p, unsigned v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = UInt8(v >> (8 * i));
}

// Decides how CreationMode opens in-memory data with a nonzero m_Stream: the listed types become
// compressed samples, any other type a stream.
bool IsCompressedSampleType(int type)
{
    switch (type)
    {
    case AudioKit::SOUND_TYPE_AIFF:
    case AudioKit::SOUND_TYPE_IT:
    case AudioKit::SOUND_TYPE_MOD:
    case AudioKit::SOUND_TYPE_MPEG:
    case AudioKit::SOUND_TYPE_S3M:
    case AudioKit::SOUND_TYPE_WAV:
    case AudioKit::SOUND_TYPE_XM:
    case AudioKit::SOUND_TYPE_XMA: return true;
    default: return false;
    }
}

bool NeedsAccurateTime(int type)
{
    return type == AudioKit::SOUND_TYPE_IT || type == AudioKit::SOUND_TYPE_MOD || type == AudioKit::SOUND_TYPE_MPEG ||
           type == AudioKit::SOUND_TYPE_S3M || type == AudioKit::SOUND_TYPE_XM;
}
} // namespace

// Puts a 44-byte PCM header in front of the samples, which must already be 16-bit, little-endian
// and interleaved. The RIFF size counts everything after its own first 8 bytes: 1000 bytes of
// samples give 1036 there, 1000 in the data chunk and 1044 bytes in all.
void WrapInWaveFile(dynamic_array<UInt8>& data, int channels, int frequency)
{
    const size_t size = data.size();
    dynamic_array<UInt8> wrapped(kMemAudioData);
    wrapped.resize_uninitialized(44 + size);
    UInt8* h = wrapped.data();
    std::memcpy(h, "RIFF", 4);
    PutLE32(h + 4, unsigned(size + 36));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLE32(h + 16, 16);
    PutLE16(h + 20, 1);
    // Stored values are outside input: a damaged rate makes a header the kit refuses, never an overflow.
    PutLE16(h + 22, unsigned(channels));
    PutLE32(h + 24, unsigned(frequency));
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    PutLE32(h + 28, unsigned(frequency) * unsigned(channels) * 2u);
    PutLE16(h + 32, unsigned(channels) * 2u);
    PutLE16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLE32(h + 40, unsigned(size));
    if (size)
        std::memcpy(h + 44, data.data(), size);
    data.swap(wrapped);
}

// Reads the channel count from the Vorbis identification packet on the first Ogg page. With a
// single lacing value the page header takes 28 bytes, so the packet starts at 28 and its channel
// byte lies at 39, hence the minimum of 40 bytes. The flags must mark a beginning of stream that
// is neither continued nor the last page. Anything else counts as stereo.
int OggVorbisChannelCount(const UInt8* data, size_t size)
{
    if (size >= 40 && std::memcmp(data, "OggS", 4) == 0 && data[4] == 0 && (data[5] & 2) && !(data[5] & 5) &&
        data[28] == 1 && std::memcmp(data + 29, "vorbis", 6) == 0)
        return data[39];
    return 2;
}

AudioClip::AudioClip(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Format(0), m_Type(0), m_3D(true), m_UseHardware(false), m_Stream(0),
      m_AudioData(kMemAudioData), m_Frequency(0), m_Channels(0), m_BitsPerSample(0), m_Sound(nullptr),
      m_LoadState(kLoadStateNotLoaded), m_ResourceOffset(0), m_ResourceSize(0), m_IsExternal(false)
{
}

AudioClip::~AudioClip()
{
    ReleaseSounds();
    ReleaseWWW();
    // The movie may have been given another clip since, so its link is cleared only while it still
    // points here.
    if (m_MovieTexture && m_MovieTexture->GetAudioClip() == this)
        m_MovieTexture->SetAudioClip(nullptr);
}

void AudioClip::Reset()
{
    Super::Reset();
    m_Format = 0;
    m_Type = 0;
    m_3D = true;
    m_UseHardware = false;
    m_Stream = 0;
}

// The order of the transfers is the stored layout, so fields cannot be moved without a new
// version. Versions up to 2 go to TransferLegacy, version 3 lacks m_UseHardware and stores a flag
// in place of m_Stream, and version 4 is the current form.
template <class TransferFunction>
void AudioClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    transfer.Transfer(m_Format, "m_Format");
    // m_Format leads every layout and is therefore read before the branch. In the legacy ones it
    // holds an index from 0 to 5, which TransferLegacy replaces.
    if (transfer.IsVersionAtMost(2))
    {
        TransferLegacy(transfer);
        return;
    }
    if (transfer.IsVersion(3))
    {
        bool decompressOnLoad = false;
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_3D, "m_3D");
        transfer.Align();
        transfer.Transfer(m_AudioData, "m_AudioData");
        transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
        // The old flag maps onto two load modes: 0 opens the data as an ordinary sample, 1 keeps
        // it compressed or streams it, as CreationMode decides by type.
        m_Stream = decompressOnLoad ? 0 : 1;
        return;
    }
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_3D, "m_3D");
    transfer.Transfer(m_UseHardware, "m_UseHardware");
    transfer.Align();
    transfer.Transfer(m_Stream, "m_Stream");
    if constexpr (TransferFunction::IsReading())
    {
        // A clip can be read again over its old contents. CreationMode and CreateFMODSound prefer
        // a resource path to bytes, so a path left from the last read would hide the new data.
        m_ResourcePath.clear();
        m_ResourceOffset = m_ResourceSize = 0;
        // A streamed clip's bytes stay in the streaming resource file: the record says where.
        if (m_Stream == 2)
        {
            StreamingInfo streamed;
            transfer.SetActiveResourceImage(kResourceImageSlotResS);
            const bool isStreamed = transfer.ReadStreamingInfo(&streamed);
            // The slot is deselected before m_AudioData is read below, because a clip with mode 2
            // but no streaming record still carries its bytes inline.
            transfer.SetActiveResourceImage(-1);
            if (isStreamed)
            {
                m_AudioData.clear();
                m_ResourcePath = streamed.path;
                m_ResourceOffset = streamed.offset;
                m_ResourceSize = streamed.size;
                return;
            }
        }
    }
    transfer.Transfer(m_AudioData, "m_AudioData");
}

template <class TransferFunction>
void AudioClip::TransferLegacy(TransferFunction& transfer)
{
    // The first layouts kept PCM of a format index, or an Ogg Vorbis file.
    int frequency = 0;
    if (transfer.IsVersion(1))
        transfer.Transfer(frequency, "m_Freq");
    else
        transfer.Transfer(frequency, "m_Frequency");
    // Read only to move past the field; the length used is the one that comes with the typeless
    // data.
    unsigned int declared = 0;
    transfer.Transfer(declared, "m_Size");
    UInt32 size = 0;
    transfer.TransferTypelessData(&size, "audio data");
    if (!m_AudioData.resize_uninitialized(size))
        size = 0;
    transfer.TransferTypelessDataPayload(size, size ? m_AudioData.data() : nullptr);
    bool decompressOnLoad = false;
    transfer.Transfer(decompressOnLoad, "m_DecompressOnLoad");
    m_Stream = decompressOnLoad ? 0 : 1;

    const int index = m_Format;
    if (index < 0 || index > 5)
    {
        ErrorStringObject(Format("AudioClip '%s' has the unknown sound format %d; it is left without sound", GetName(),
                                 index),
                          GetInstanceID());
        m_AudioData.clear();
        m_Format = m_Type = 0;
        return;
    }
    // Only index 5 keeps the values from these tables. Indices 0 to 4 end below as 16-bit PCM in a
    // WAVE wrapper, with format and type set to match.
    static const int kFormats[6] = {0, 1, 2, 1, 2, 2};
    static const int kTypes[6] = {0, 16, 16, 16, 16, 14};
    m_Format = kFormats[index];
    m_Type = kTypes[index];
    // Indices 1 and 2 are mono, 0, 3 and 4 stereo, and 5 names its channels in its own header.
    // Mono clips become 3D and the others 2D, because these layouts store no such flag.
    int channels = (index == 1 || index == 2) ? 1 : 2;
    if (index == 5)
        channels = OggVorbisChannelCount(m_AudioData.data(), m_AudioData.size());
    m_3D = channels == 1;
    if (index == 5)
        return;
    // Indices 0, 2 and 4 hold 16-bit samples; 1 and 3 hold 8-bit ones and take the other branch.
    if (index == 2 || index == 4 || index == 0)
    {
        // 16-bit samples of a file of the other byte order.
        if (transfer.ConvertEndianess())
            for (size_t i = 0; i + 1 < m_AudioData.size(); i += 2)
                std::swap(m_AudioData[i], m_AudioData[i + 1]);
    }
    else
    {
        // 8-bit samples: the wrapper below declares 16 bits, so they are widened first.
        dynamic_array<UInt8> wide(kMemAudioData);
        wide.resize_uninitialized(m_AudioData.size() * 2);
        // The signed byte becomes the high byte of the new sample: -128 turns into -32768 and 127
        // into 32512.
        for (size_t i = 0; i < m_AudioData.size(); ++i)
            PutLE16(wide.data() + 2 * i, unsigned(int16_t(int8_t(m_AudioData[i])) * 256));
        m_AudioData.swap(wide);
    }
    // Whole frames only.
    m_AudioData.resize_uninitialized(m_AudioData.size() - m_AudioData.size() % size_t(channels * 2));
    WrapInWaveFile(m_AudioData, channels, frequency);
    m_Format = AudioKit::SOUND_FORMAT_PCM16;
    m_Type = AudioKit::SOUND_TYPE_WAV;
}

void AudioClip::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // After a threaded load FinishLoadingOnLoaderThread has already called LoadSound. A second
    // call would release that sound and create it again.
    if (!(loadMode & kDidLoadFromThread))
        LoadSound();
}

void AudioClip::FinishLoadingOnLoaderThread()
{
    Super::FinishLoadingOnLoaderThread();
    LoadSound();
}

// Picks the kit's open flags, the first match winning: script clip, resource file, load mode 0,
// compressed sample, then stream from memory. CreateFMODSound tests the sources in the same order,
// and the two must agree, since the flags tell the kit whether the name argument is a path, a
// memory block or just a label.
unsigned int AudioClip::CreationMode() const
{
    unsigned int mode = AudioKit::MODE_SOFTWARE | AudioKit::MODE_LOOP_NORMAL | AudioKit::MODE_MPEGSEARCH |
                        AudioKit::MODE_3D_CUSTOMROLLOFF | (m_3D ? AudioKit::MODE_3D : AudioKit::MODE_2D);
    if (m_IsScriptClip)
        return mode | AudioKit::MODE_OPENUSER | (m_ScriptStream ? AudioKit::MODE_CREATESTREAM : 0u);
    if (!m_ResourcePath.empty())
        mode |= AudioKit::MODE_CREATESTREAM;
    else if (m_Stream == 0)
        mode |= AudioKit::MODE_OPENMEMORY;
    else if (IsCompressedSampleType(m_Type))
        mode |= AudioKit::MODE_OPENMEMORY | AudioKit::MODE_CREATECOMPRESSEDSAMPLE;
    else
        mode |= AudioKit::MODE_OPENMEMORY | AudioKit::MODE_CREATESTREAM;
    if (NeedsAccurateTime(m_Type))
        mode |= AudioKit::MODE_ACCURATETIME;
    return mode;
}

// Creates a new sound from the clip's source without storing it, so the caller must keep it or
// release it. A download comes before a movie, and both before the clip's own data. Null means
// that audio is not started, the source is not ready or empty, or the kit refused.
AudioKit::Sound* AudioClip::CreateFMODSound()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || !manager->IsAudioStarted())
        return nullptr;
    if (m_WWW)
    {
        // A streamed download may be opened while bytes still arrive; any other must be complete
        // first.
        if (!m_StreamWWW && !m_WWW->IsDone())
            return nullptr;
        return manager->CreateFMODSoundFromWWW(m_WWW, m_3D, m_Type, m_Format, m_Frequency, m_Channels, m_StreamWWW,
                                               m_CompressWWW, this);
    }
    if (m_MovieTexture)
    {
        // Rate and channels are taken from the movie anew at each attempt. If either is not
        // positive no sound is made, and IsReadyToPlay tries again when next called.
        m_Frequency = m_MovieTexture->GetMovieAudioRate();
        m_Channels = m_MovieTexture->GetMovieAudioChannelCount();
        if (m_Frequency <= 0 || m_Channels <= 0)
            return nullptr;
        return manager->CreateFMODSoundFromMovie(this, m_3D);
    }
    const unsigned int mode = CreationMode();
    AudioKit::CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(m_AudioData.size());
    info.numchannels = m_Channels;
    info.defaultfrequency = m_Frequency;
    info.format = AudioKit::SOUND_FORMAT(m_Format);
    info.suggestedsoundtype = AudioKit::SOUND_TYPE(m_Type);
    // ReadPCM and SetPCMPosition get the clip back from this raw pointer, so the sound must not
    // outlive the clip; the destructor releases the sounds for that reason.
    info.userdata = this;
    const void* name = nullptr;
    EngineString scriptName;
    if (m_IsScriptClip)
    {
        // Length in bytes at 4 per float sample: 2 channels of 44100 samples give 352800. Negative
        // values count as zero instead of turning into huge unsigned numbers.
        info.length = unsigned(std::max(m_Channels, 0)) * unsigned(std::max(m_ScriptLengthSamples, 0)) * 4u;
        info.pcmreadcallback = &AudioClip::ReadPCM;
        info.pcmsetposcallback = &AudioClip::SetPCMPosition;
        // The copy is declared outside this block so that the pointer in name stays valid until
        // the create call below.
        scriptName = GetName();
        name = scriptName.c_str();
    }
    else if (!m_ResourcePath.empty())
    {
        info.length = m_ResourceSize;
        info.fileoffset = m_ResourceOffset;
        name = m_ResourcePath.c_str();
    }
    else
    {
        if (m_AudioData.empty())
            return nullptr;
        name = m_AudioData.data();
    }
    AudioKit::Sound* sound = manager->CreateFMODSound(name, info, mode, this);
    // A decoded sample no longer needs its file: a kit restart reads the asset
    // again. A clip made at run time has no file to read, so it keeps its bytes.
    if (sound && !(mode & AudioKit::MODE_CREATESTREAM) && IsPersistent())
    {
        // Reload takes the empty array as its cue to go back to disk. Streams are excluded above
        // because the kit goes on reading their bytes during playback.
        m_AudioData.clear();
        m_AudioData.clear_dealloc();
    }
    return sound;
}

// ---- Clips that scripts fill.
bool AudioClip::InitScriptClip(const char* name, int lengthSamples, int channels, int frequency, bool threeD,
                               bool stream)
{
    ReleaseSounds();
    m_ScriptLengthSamples = lengthSamples;
    m_Channels = channels;
    m_Frequency = frequency;
    m_3D = threeD;
    m_ScriptStream = stream;
    m_IsScriptClip = true;
    m_Format = AudioKit::SOUND_FORMAT_PCMFLOAT;
    m_BitsPerSample = 32;
    SetName(name ? name : "");
    // The callbacks must be in place before the sound is created, because a clip that is decoded
    // whole asks ReadPCM for its samples during creation.
    FindScriptCallbacks();
    // The clip counts as initialized even if no sound comes of this, for instance while audio is
    // stopped. Reload can create it later from the fields set above.
    m_Sound = CreateFMODSound();
    if (m_Sound)
        m_LoadState = 0;
    return true;
}

// Takes over a finished sound, which ReleaseSounds will later release. Null is refused before
// anything changes. The local values stand in if the kit does not fill them: mono, 16 bits, 44100
// Hz.
bool AudioClip::InitWithSound(AudioKit::Sound* sound)
{
    if (!sound)
        return false;
    ReleaseSounds();
    AudioKit::SOUND_TYPE type = AudioKit::SOUND_TYPE_USER;
    AudioKit::SOUND_FORMAT format = AudioKit::SOUND_FORMAT_PCM16;
    int channels = 1, bits = 16;
    float frequency = 44100.0f;
    sound->getFormat(&type, &format, &channels, &bits);
    sound->getDefaults(&frequency, nullptr, nullptr, nullptr);
    m_Sound = sound;
    m_Type = int(type);
    m_Format = int(format);
    m_Channels = channels;
    m_BitsPerSample = bits;
    m_Frequency = int(frequency);
    m_3D = false;
    m_LoadState = 0;
    return true;
}

// Remembers the script domain for the callbacks and looks up both entry points. Without a domain
// or a managed object the lookup is skipped, and callbacks that find no method do nothing.
void AudioClip::FindScriptCallbacks()
{
    m_ScriptDomain = IsMonoLoaded() ? Scripting::GetCurrentDomain() : nullptr;
    if (!m_ScriptDomain || !GetCachedScriptingObject())
        return;
    m_PCMReaderMethod = Scripting::FindMethodByClassName("ZarvoEngine.dll", "ZarvoEngine", "AudioClip",
                                                         "InvokePCMReaderCallback_Internal");
    m_PCMSetPositionMethod = Scripting::FindMethodByClassName("ZarvoEngine.dll", "ZarvoEngine", "AudioClip",
                                                              "InvokePCMSetPositionCallback_Internal");
}

namespace
{
AudioClip* ClipOf(AudioKit::Sound* sound)
{
    void* data = nullptr;
    if (!sound || sound->getUserData(&data) != AudioKit::OK)
        return nullptr;
    return static_cast<AudioClip*>(data);
}
} // namespace

// Fills the kit's buffer by calling the clip's script reader. It reports OK on every path, even
// when there is no clip, domain, method or array; the part of the buffer not yet filled is then
// left as the kit passed it.
AudioKit::RESULT AudioClip::ReadPCM(AudioKit::Sound* sound, void* data, unsigned int bytes)
{
    AudioClip* clip = ClipOf(sound);
    if (!clip || !data)
        return AudioKit::OK;
    ScriptCallbackAttachment attachment(clip->m_ScriptDomain);
    const ScriptingObjectPtr instance = clip->GetCachedScriptingObject();
    AudioManager* manager = GetAudioManagerPtr();
    if (!attachment.Usable() || !instance || !clip->m_PCMReaderMethod || !manager)
        return AudioKit::OK;
    const size_t count = bytes / sizeof(float);
    // The kit may ask for more at once than the one shared reader array holds
    // (a clip decoded whole, a stereo stream): the script fills it in chunks
    // of whole frames, in order, as it would one longer array.
    const size_t channels = size_t(std::max(clip->m_Channels, 1));
    // Rounds the capacity down to whole frames: 1000 elements with 6 channels would give 996. The
    // outer maximum keeps the chunk at one frame or more, since a chunk of zero would never end
    // the loop.
    const size_t chunk = std::max(channels, ScriptAudioBufferCache::kReaderCapacity / channels * channels);
    float* out = static_cast<float*>(data);
    for (size_t done = 0; done < count;)
    {
        const size_t length = std::min(chunk, count - done);
        ScriptingArrayPtr array = manager->GetScriptBufferCache().GetReaderArray(length);
        if (!array)
            return AudioKit::OK;
        float* elements = static_cast<float*>(Scripting::GetArrayElementAddress(array, sizeof(float), 0));
        // The array is shared and may hold samples of an earlier call. Clearing it makes whatever
        // the script leaves unwritten silent.
        std::memset(elements, 0, length * sizeof(float));
        ManagedCall call(clip->m_PCMReaderMethod);
        call.target = instance;
        call.context = clip->GetInstanceID();
        call.arguments.AddArray(array);
        call.Invoke();
        // An exception ends the fill. Chunks already copied stay, and this one is dropped.
        if (call.exception)
            return AudioKit::OK;
        std::memcpy(out + done, elements, length * sizeof(float));
        done += length;
    }
    return AudioKit::OK;
}

// Passes the kit's new position to the script, so that the next ReadPCM calls can continue from
// there. A clip without a usable domain, object or method ignores the seek.
AudioKit::RESULT AudioClip::SetPCMPosition(AudioKit::Sound* sound, int, unsigned int position, AudioKit::TIMEUNIT)
{
    AudioClip* clip = ClipOf(sound);
    if (!clip)
        return AudioKit::OK;
    ScriptCallbackAttachment attachment(clip->m_ScriptDomain);
    const ScriptingObjectPtr instance = clip->GetCachedScriptingObject();
    if (!attachment.Usable() || !instance || !clip->m_PCMSetPositionMethod)
        return AudioKit::OK;
    ManagedCall call(clip->m_PCMSetPositionMethod);
    call.target = instance;
    call.context = clip->GetInstanceID();
    call.arguments.AddValue(int32_t(position));
    call.Invoke();
    return AudioKit::OK;
}

// Replaces the current sound. The old ones go first, so a failed creation leaves the clip with no
// sound at all. On success the fields are brought in line with what the kit opened.
bool AudioClip::LoadSound()
{
    ReleaseSounds();
    AudioKit::Sound* sound = CreateFMODSound();
    if (!sound)
        return false;
    m_Sound = sound;
    m_LoadState = kLoadStateLoaded;
    AudioKit::MODE mode = 0;
    sound->getMode(&mode);
    // The first sound of a stream enters the instance list, where CreateChannel finds it idle and
    // plays it. Streamed downloads stay out because each of their playbacks makes a new sound.
    if ((mode & AudioKit::MODE_CREATESTREAM) && !m_UseHardware && !IsStreamedWebClip())
        m_StreamInstances.push_back({sound, nullptr, 0});
    AudioKit::SOUND_TYPE type = AudioKit::SOUND_TYPE_UNKNOWN;
    AudioKit::SOUND_FORMAT format = AudioKit::SOUND_FORMAT_NONE;
    int channels = 0, bits = 0;
    sound->getFormat(&type, &format, &channels, &bits);
    // Zero means not known yet, so the kit's answer is filled in. A stored type or format is kept,
    // because later creations pass it to the kit as a hint.
    if (m_Type == 0)
        m_Type = int(type);
    if (m_Format == 0)
        m_Format = int(format);
    m_Channels = channels;
    m_BitsPerSample = bits;
    float frequency = 0.0f;
    sound->getDefaults(&frequency, nullptr, nullptr, nullptr);
    m_Frequency = int(frequency);
    m_3D = (mode & AudioKit::MODE_3D) != 0;
    return true;
}

// With instances in the list, only those are released: LoadSound puts m_Sound itself there, and
// releasing it again would free it twice. Otherwise m_Sound is the single sound. Owning sources
// are not notified here.
void AudioClip::ReleaseSounds()
{
    if (m_StreamInstances.empty())
    {
        if (m_Sound)
            m_Sound->release();
    }
    else
    {
        for (StreamInstance& instance : m_StreamInstances)
        {
            if (instance.channel)
                instance.channel->stop();
            instance.sound->release();
        }
        m_StreamInstances.clear();
    }
    m_Sound = nullptr;
}

// Rebuilds the sound from what is in memory or can be asked again. A persistent clip whose bytes
// CreateFMODSound dropped after decoding is read from disk instead.
void AudioClip::Reload()
{
    if (!m_AudioData.empty() || !m_ResourcePath.empty() || m_IsScriptClip || m_MovieTexture)
        LoadSound();
    else if (ObjectStore* store = GetObjectStore(); store && IsPersistent())
        store->ReloadFromDisk(this);
}

// Asks the kit rather than m_Stream, since script clips and downloads choose streaming by other
// fields. A clip without a sound is no stream.
bool AudioClip::IsStream() const
{
    AudioKit::MODE mode = 0;
    return m_Sound && m_Sound->getMode(&mode) == AudioKit::OK && (mode & AudioKit::MODE_CREATESTREAM);
}

// Gives the source a channel, or null if nothing can be played. A sample serves any number of
// channels from one sound. A streamed download restarts with a fresh sound, which ends its
// previous playback. Other streams use an idle instance or add one.
AudioKit::Channel* AudioClip::CreateChannel(AudioSource* source)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || !m_Sound)
        return nullptr;
    AudioKit::Channel* channel = nullptr;
    if (!IsStream())
        channel = manager->PlayFMODSound(m_Sound, true);
    else if (IsStreamedWebClip())
    {
        // The download is read once, from its start: each playback gets a sound of its own.
        ReleaseSounds();
        m_Sound = CreateFMODSound();
        if (m_Sound)
            channel = manager->PlayFMODSound(m_Sound, true);
    }
    else
    {
        const InstanceID owner = source ? source->GetInstanceID() : 0;
        for (StreamInstance& instance : m_StreamInstances)
        {
            bool paused = false;
            // A channel that still answers is in use. Once its playback has ended the handle is no
            // longer valid and the query fails, which marks the instance as free.
            if (instance.channel && instance.channel->getPaused(&paused) == AudioKit::OK)
                continue;  // playing or paused
            // The former owner hears of the end before the handle is forgotten, because the
            // instance is about to belong to another source.
            if (instance.channel)
                NotifyChannelEnded(instance.owner, instance.channel);
            instance.channel = nullptr;
            AudioKit::Channel* played = nullptr;
            if (manager->GetFMODSystem()->playSound(AudioKit::CHANNEL_FREE, instance.sound, true, &played) ==
                    AudioKit::OK &&
                played)
            {
                instance.channel = played;
                instance.owner = owner;
                channel = played;
                break;
            }
        }
        // Every instance is busy or failed to play. The added one stays in the list after its
        // playback, so the list grows with the number of simultaneous playbacks, not with the
        // number of plays.
        if (!channel)
        {
            AudioKit::Sound* sound = CreateFMODSound();
            if (sound)
            {
                channel = manager->PlayFMODSound(sound, true);
                if (channel)
                    m_StreamInstances.push_back({sound, channel, owner});
                else
                    sound->release();
            }
        }
    }
    // Set3D updates m_Sound and the channels in use but not the sounds of idle instances, so the
    // mode is set on each new channel.
    if (channel)
        channel->setMode(m_3D ? AudioKit::MODE_3D : AudioKit::MODE_2D);
    return channel;
}

// Instances remember the source by ID, not by pointer. If it has been destroyed in the meantime,
// the lookup finds no AudioSource and nothing is called.
void AudioClip::NotifyChannelEnded(InstanceID owner, AudioKit::Channel* channel)
{
    if (AudioSource* source = dynamic_object_cast<AudioSource>(Object::IDToPointer(owner)))
        source->OnChannelEnded(channel);
}

void AudioClip::OnChannelStarted(AudioKit::Channel* channel)
{
    if (m_MovieTexture)
        m_MovieTexture->SetAudioChannel(channel);
}

// Ordinary clips report ready even without a sound; CreateChannel then returns null. Clips from
// memory marked external, downloads and movies may lack their data at first, so each call tries
// LoadSound again until it succeeds.
bool AudioClip::IsReadyToPlay()
{
    if (!m_IsExternal && !m_MovieTexture && !m_WWW)
        return true;
    if (m_LoadState == kLoadStateLoaded)
        return true;
    if (LoadSound())
    {
        m_LoadState = kLoadStateLoaded;
        return true;
    }
    m_LoadState = kLoadStateNotLoaded;
    return false;
}

void AudioClip::Set3D(bool threeD)
{
    m_3D = threeD;
    const AudioKit::MODE mode = threeD ? AudioKit::MODE_3D : AudioKit::MODE_2D;
    if (m_Sound)
        m_Sound->setMode(mode);
    for (StreamInstance& instance : m_StreamInstances)
        if (instance.channel)
            instance.channel->setMode(mode);
}

float AudioClip::GetLength() const
{
    if (m_MovieTexture)
        return m_MovieTexture->GetDuration();
    unsigned int milliseconds = 0;
    if (!m_Sound || m_Sound->getLength(&milliseconds, AudioKit::TIMEUNIT_MS) != AudioKit::OK)
        return 0.0f;
    return float(milliseconds) / 1000.0f;
}

unsigned int AudioClip::GetSampleCount() const
{
    if (m_MovieTexture)
    {
        const double duration = m_MovieTexture->GetDuration();
        // Written as a negation so that a NaN duration is refused together with negative ones.
        if (!(duration >= 0.0))
            return 0;
        // The product is capped in double, because converting a value beyond the unsigned range is
        // undefined.
        return unsigned(std::min(double(m_Frequency) * duration * double(m_Channels), 4294967295.0));
    }
    unsigned int frames = 0;
    if (!m_Sound || m_Sound->getLength(&frames, AudioKit::TIMEUNIT_PCM) != AudioKit::OK)
        return 0;
    return frames;
}

// Writes interleaved floats into a decoded sample, starting at a frame offset. Data must hold
// frames times channels values. Streams are refused, as they have no complete sample memory to
// write to.
void AudioClip::SetData(const float* data, int frames, int offsetFrames)
{
    if (!m_Sound)
        return;
    if (IsStream())
    {
        ErrorStringObject("Cannot set data on streamed sample", GetInstanceID());
        return;
    }
    const unsigned int count = GetSampleCount();
    if (frames < 0 || offsetFrames < 0 || m_Channels <= 0 || m_BitsPerSample < 8)
        return;
    // Summed in 64 bits so that two large ints cannot overflow. With 1000 frames in the clip,
    // offset 900 and 200 frames, 100 are discarded and 100 written. An offset past the end leaves
    // none, and the method returns below.
    if (uint64_t(offsetFrames) + uint64_t(frames) > count)
    {
        const int64_t excess = int64_t(offsetFrames) + int64_t(frames) - int64_t(count);
        WarningStringObject(Format("Data too long to fit the audioclip: %s. %i sample(s) discarded", GetName(), int(excess)),
                            GetInstanceID());
        frames = int(std::max<int64_t>(0, int64_t(count) - int64_t(offsetFrames)));
    }
    if (frames == 0)
        return;
    // The kit locks byte ranges: a 16-bit stereo frame has 4 bytes, so frame 100 begins at byte
    // 400.
    const unsigned int frameBytes = unsigned(m_BitsPerSample / 8 * m_Channels);
    void* first = nullptr;
    void* second = nullptr;
    unsigned int firstLength = 0, secondLength = 0;
    // The kit may return the range in two pieces, the second pointer being null when one is
    // enough.
    const AudioKit::RESULT result =
        m_Sound->lock(unsigned(offsetFrames) * frameBytes, unsigned(frames) * frameBytes, &first, &second, &firstLength, &secondLength);
    if (result != AudioKit::OK)
    {
        ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
        return;
    }
    // Float to sample: scaled, truncated toward zero and held inside the format's range.
    const bool isFloat = m_Format == AudioKit::SOUND_FORMAT_PCMFLOAT;
    auto write = [&](void* region, unsigned int bytes, const float* from) {
        const size_t samples = bytes / unsigned(m_BitsPerSample / 8);
        for (size_t i = 0; i < samples; ++i)
        {
            // NaN and infinity become silence in the integer formats, where converting them would
            // be undefined. The clamp below is needed because 1.0 scales to 32768, one more than
            // 16 bits hold; it is stored as 32767, while -1.0 reaches -32768 exactly.
            const double v = std::isfinite(from[i]) ? double(from[i]) : 0.0;
            switch (m_BitsPerSample)
            {
            case 8: static_cast<int8_t*>(region)[i] = int8_t(std::clamp(std::trunc(v * 128.0), -128.0, 127.0)); break;
            case 16:
                static_cast<int16_t*>(region)[i] = int16_t(std::clamp(std::trunc(v * 32768.0), -32768.0, 32767.0));
                break;
            case 32:
                if (isFloat)
                    static_cast<float*>(region)[i] = from[i];
                else
                    static_cast<int32_t*>(region)[i] =
                        int32_t(std::clamp(std::trunc(v * 2147483648.0), -2147483648.0, 2147483647.0));
                break;
            default: return;
            }
        }
    };
    write(first, firstLength, data);
    // The second piece continues in the source where the first stopped: a first piece of 4096
    // bytes at 16 bits used 2048 floats.
    if (second)
        write(second, secondLength, data + firstLength / unsigned(m_BitsPerSample / 8));
    // Must get the same pointers and lengths that lock returned. The early return inside write
    // leaves only the lambda, so this line is still reached.
    m_Sound->unlock(first, second, firstLength, secondLength);
}

// Copies samples out as interleaved floats, scaled to the range from -1 to just below 1 for the
// integer formats. The destination must hold frames times channels values. On early returns it is
// left untouched.
void AudioClip::GetData(float* data, int frames, int offsetFrames) const
{
    if (!m_Sound)
        return;
    if (IsStream())
    {
        ErrorStringObject("Cannot get data from streamed sample", GetInstanceID());
        return;
    }
    // A clip that was never given channels has no frames to copy.
    if (m_Channels <= 0 || m_BitsPerSample < 8 || frames <= 0 || offsetFrames < 0)
        return;
    const unsigned int count = GetSampleCount();
    // A request longer than the clip is cut to its length; the rest of the caller's buffer keeps
    // its old contents.
    if (unsigned(frames) > count)
    {
        WarningStringObject(Format("Data longer than the AudioClip: %s. %i sample(s) copied", GetName(), int(count)),
                            GetInstanceID());
        frames = int(count);
    }
    if (frames == 0)
        return;
    const unsigned int sampleBytes = unsigned(m_BitsPerSample / 8);
    const unsigned int frameBytes = sampleBytes * unsigned(m_Channels);
    void* first = nullptr;
    void* second = nullptr;
    unsigned int firstLength = 0, secondLength = 0;
    const unsigned int asked = unsigned(frames) * frameBytes;
    const AudioKit::RESULT result =
        m_Sound->lock(unsigned(offsetFrames) * frameBytes, asked, &first, &second, &firstLength, &secondLength);
    if (result != AudioKit::OK)
    {
        ErrorStringObject(AudioKit::ErrorText(result), GetInstanceID());
        return;
    }
    if (second && uint64_t(firstLength) + secondLength > asked)
    {
        ErrorStringObject(Format("Array can not hold the number of samples (%d)", int(firstLength + secondLength - asked)),
                          GetInstanceID());
        // The lock has succeeded by now, so leaving early still has to give it back.
        m_Sound->unlock(first, second, firstLength, secondLength);
        return;
    }
    const bool isFloat = m_Format == AudioKit::SOUND_FORMAT_PCMFLOAT;
    // Converts one locked piece and returns false for a sample size it does not know. Values are
    // copied out with memcpy because the region is only known as bytes and need not be aligned.
    auto read = [&](const void* region, unsigned int bytes, float* to) {
        const size_t samples = bytes / sampleBytes;
        const UInt8* p = static_cast<const UInt8*>(region);
        for (size_t i = 0; i < samples; ++i)
        {
            switch (m_BitsPerSample)
            {
            case 8: to[i] = float(int8_t(p[i])) * (1.0f / 128.0f); break;
            case 16:
            {
                int16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                to[i] = float(v) * (1.0f / 32768.0f);
                break;
            }
            case 24:
            {
                const UInt8* s = p + 3 * i;
                // The three bytes are placed in the top of a 32-bit word and shifted back down,
                // which extends the sign: 00 00 80 becomes 0x80000000, then -8388608, and so -1.0.
                const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
                to[i] = float(v) * (1.0f / 8388608.0f);
                break;
            }
            case 32:
                if (isFloat)
                    std::memcpy(&to[i], p + 4 * i, 4);
                else
                {
                    int32_t v;
                    std::memcpy(&v, p + 4 * i, 4);
                    // Scaled in double because a float cannot hold every 32-bit integer; the only
                    // rounding is the final conversion.
                    to[i] = float(double(v) * (1.0 / 2147483648.0));
                }
                break;
            default: return false;
            }
        }
        return true;
    };
    // An unknown format in the first piece skips the second, and the error is reported before the
    // common unlock.
    if (!read(first, firstLength, data) ||
        (second && !read(second, secondLength, data + firstLength / sampleBytes)))
        ErrorStringObject("Conversion from this format NOT supported", GetInstanceID());
    m_Sound->unlock(first, second, firstLength, secondLength);
}

// Copies the caller's bytes, so they may be freed afterwards. The settings are stored before the
// allocation is tried and remain changed if it fails. A type or format of zero is filled in by
// LoadSound.
bool AudioClip::InitFromMemory(const UInt8* data, size_t size, bool threeD, bool hardware, int loadMode, bool external,
                               int type, int format)
{
    m_3D = threeD;
    m_UseHardware = hardware;
    m_Stream = loadMode;
    m_IsExternal = external;
    m_Type = type;
    m_Format = format;
    if (!m_AudioData.resize_uninitialized(size))
        return false;
    if (size)
        std::memcpy(m_AudioData.data(), data, size);
    return LoadSound();
}

// ---- A movie's sound track.
void AudioClip::ReleaseWWW()
{
    if (!m_WWW)
        return;
    m_WWW->Release();
    m_WWW = nullptr;
}

// Binds the clip to a download or, if there is none, to a movie. All checks on the request come
// before the clip is changed, so a refused request leaves its former source in place.
bool AudioClip::InitFromWWW(WWW* request, MovieDecoder* movie, bool stream, bool compressed, int type)
{
    if (request)
    {
        const char* url = request->GetUrl();
        const EngineString extension = GetURLFileExtension(url);
        // Zero asks for the type to be worked out from the URL's extension; if that fails too, the
        // caller has to name it.
        if (type == 0)
            type = AudioTypeFromExtension(extension.c_str());
        if (type == 0)
        {
            ErrorString(Format("Unable to determine the audio type from the URL (%s) . Please specify the type.", url));
            return false;
        }
        const bool tracker = type == AudioKit::SOUND_TYPE_IT || type == AudioKit::SOUND_TYPE_MOD ||
                             type == AudioKit::SOUND_TYPE_S3M || type == AudioKit::SOUND_TYPE_XM;
        if (stream && tracker)
        {
            ErrorString("Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded "
                        "before they can play.");
            return false;
        }
        if (type == AudioKit::SOUND_TYPE_MPEG)
        {
            ErrorString(Format("Streaming of '%s' on this platform is not supported", extension.c_str()));
            return false;
        }
        ReleaseWWW();
        request->Retain();
        m_WWW = request;
        m_Type = type;
        m_IsExternal = true;
        m_StreamWWW = stream;
        m_CompressWWW = compressed;
        // The result is ignored on purpose of timing: a download that is not streamed usually has
        // no data yet, and IsReadyToPlay repeats the attempt.
        LoadSound();
        return true;
    }
    if (movie)
    {
        SetMovieTexture(movie);
        m_IsExternal = true;
        LoadSound();
    }
    return true;
}

void AudioClip::SetMovieTexture(MovieDecoder* movie)
{
    // CreateFMODSound looks at the download first, so one left behind would play in place of the
    // movie.
    ReleaseWWW();
    // The movie is not retained. The destructor uses this pointer, so a movie that goes away first
    // has to be cleared here with null.
    m_MovieTexture = movie;
    if (!movie)
        return;
    m_Frequency = movie->GetMovieAudioRate();
    m_Channels = movie->GetMovieAudioChannelCount();
    m_Format = AudioKit::SOUND_FORMAT_PCM16;
    m_Type = AudioKit::SOUND_TYPE_RAW;
    m_BitsPerSample = 16;
    // Makes IsReadyToPlay build a sound for this movie instead of accepting one loaded from an
    // earlier source.
    m_LoadState = kLoadStateNotLoaded;
}

// Takes the whole block or nothing, so samples are never split by a full queue. With 60000 bytes
// waiting, 5000 more fit but 8000 are refused. The caller keeps a refused block and must offer it
// again; a block above the limit by itself can never enter.
bool AudioClip::QueuePCMData(const UInt8* data, size_t size)
{
    Mutex::AutoLock lock(m_PCMQueueLock);
    if (m_PCMQueue.size() + size > kLargestPCMQueue)
        return false;
    m_PCMQueue.insert(m_PCMQueue.end(), data, data + size);
    return true;
}

// Also all or nothing: with fewer bytes queued than asked for, it returns false and leaves both
// the queue and the destination as they were.
bool AudioClip::ReadPCMData(void* destination, size_t size)
{
    Mutex::AutoLock lock(m_PCMQueueLock);
    if (m_PCMQueue.size() < size)
        return false;
    if (size)
        std::memcpy(destination, m_PCMQueue.data(), size);
    // Moves the remaining bytes to the front, a cost bounded by the queue's size limit.
    m_PCMQueue.erase(m_PCMQueue.begin(), m_PCMQueue.begin() + std::ptrdiff_t(size));
    return true;
}

void AudioClip::ClearPCMData()
{
    Mutex::AutoLock lock(m_PCMQueueLock);
    m_PCMQueue.clear();
}

// The size is a snapshot; it can change as soon as the lock is released, so QueuePCMData checks
// the room again itself.
size_t AudioClip::GetQueuedPCMBytes() const
{
    Mutex::AutoLock lock(m_PCMQueueLock);
    return m_PCMQueue.size();
}
