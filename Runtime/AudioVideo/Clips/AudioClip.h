#pragma once
// AudioClip (class 83): a sound asset. It holds the imported file (or where
// it lies in a streaming resource file) and owns the kit sounds made from it;
// sources ask it for a channel to play on. Clips are also made at run time by
// scripts, the microphone, web requests and movies.
//
// Load modes ("m_Stream"): 0 decoded whole when loaded (the bytes are then
// dropped: a kit restart reads the asset again), 1 kept compressed in memory,
// 2 streamed from the resource file. A streamed clip gets one kit stream per
// simultaneous playback.
//
// Loading may run on the loading thread (FinishLoadingOnLoaderThread); the
// rest is main thread.

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/MonoTypes.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <vector>

namespace AudioKit
{
class Sound;
class Channel;
}

class AudioSource;
class MovieDecoder;
class WWW;

class AudioClip : public NamedObject
{
    REGISTER_DERIVED_CLASS(AudioClip, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioClip(MemoryLabel label, ObjectCreationMode mode);

    // ---- Object.
    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;

    // ---- Kit sounds.
    // Releases and creates the sound again, then reads its description back; false when none was made.
    bool LoadSound();
    void ReleaseSounds();
    // After a kit restart: from the bytes, else from the asset's file.
    void Reload();
    // A channel, started paused, for the source (null for none); null when no channel could be had.
    AudioKit::Channel* CreateChannel(AudioSource* source);
    // A source started a channel of the clip (a movie's sound track follows it).
    void OnChannelStarted(AudioKit::Channel* channel);
    bool IsReadyToPlay();
    AudioKit::Sound* GetSound() const { return m_Sound; }
    // The kit streams of a streamed clip, one per simultaneous playback.
    size_t GetStreamInstanceCount() const { return m_StreamInstances.size(); }
    bool IsStream() const;

    // ---- What scripts read.
    void Set3D(bool threeD);
    bool Is3D() const { return m_3D; }
    // Seconds; 0 without a sound.
    // Takes a sound made elsewhere (a recording's): the clip's format follows it.
    bool InitWithSound(AudioKit::Sound* sound);
    float GetLength() const;
    // Frames; 0 without a sound.
    unsigned int GetSampleCount() const;
    int GetChannelCount() const { return m_Channels; }
    int GetFrequency() const { return m_Frequency; }
    int GetBitsPerSample() const { return m_BitsPerSample; }
    int GetFormat() const { return m_Format; }
    int GetType() const { return m_Type; }
    int GetLoadMode() const { return m_Stream; }
    bool HasAudioData() const { return !m_AudioData.empty(); }

    // Interleaved floats in and out of the sound, from a frame offset.
    void SetData(const float* data, int frames, int offsetFrames);
    void GetData(float* data, int frames, int offsetFrames) const;

    // A clip that a script fills: its sound is 32-bit float of that shape, read
    // through the managed reader (and told of seeks) on the kit's threads.
    bool InitScriptClip(const char* name, int lengthSamples, int channels, int frequency, bool threeD, bool stream);
    bool IsScriptClip() const { return m_IsScriptClip; }

    // A clip of the bytes of a sound file (the web's memory clips).
    bool InitFromMemory(const UInt8* data, size_t size, bool threeD, bool hardware, int loadMode, bool external,
                        int type, int format);

    // ---- Sound of a web request: a streamed clip plays while the bytes arrive
    // (the kit reads them through file callbacks and waits where they end), a
    // clip that is not streamed loads once the request is done. With a movie
    // instead of a request, the clip is the movie's sound track. False, with
    // the reason logged, for a type that cannot be played so.
    bool InitFromWWW(WWW* request, MovieDecoder* movie, bool stream, bool compressed, int type);
    WWW* GetWWW() const { return m_WWW; }

    // ---- A movie's sound track: the movie's decoder queues 16-bit PCM that the
    // kit's stream thread takes in exact amounts (under the queue's lock).
    void SetMovieTexture(MovieDecoder* movie);
    MovieDecoder* GetMovieTexture() const { return m_MovieTexture; }
    // False when the queue would then hold more than 65535 bytes.
    bool QueuePCMData(const UInt8* data, size_t size);
    // False (nothing taken) while fewer than size bytes are queued.
    bool ReadPCMData(void* destination, size_t size);
    void ClearPCMData();
    size_t GetQueuedPCMBytes() const;

protected:
    ~AudioClip() override;

private:
    AudioKit::Sound* CreateFMODSound();
    void ReleaseWWW();
    bool IsStreamedWebClip() const { return m_WWW && m_StreamWWW; }
    unsigned int CreationMode() const;
    // The managed reader and seek methods of the clip's object, and the domain to call them in.
    void FindScriptCallbacks();
    static AudioKit::RESULT ReadPCM(AudioKit::Sound* sound, void* data, unsigned int bytes);
    static AudioKit::RESULT SetPCMPosition(AudioKit::Sound* sound, int subsound, unsigned int position,
                                           AudioKit::TIMEUNIT unit);
    template <class TransferFunction>
    void TransferLegacy(TransferFunction& transfer);
    // A finished stream instance's channel belonged to a source: it forgets it.
    void NotifyChannelEnded(InstanceID owner, AudioKit::Channel* channel);

    // Stored.
    int m_Format;
    int m_Type;
    bool m_3D;
    bool m_UseHardware;
    int m_Stream;
    dynamic_array<UInt8> m_AudioData;

    // Run time.
    int m_Frequency;
    int m_Channels;
    int m_BitsPerSample;
    AudioKit::Sound* m_Sound;
    int m_LoadState;
    struct StreamInstance
    {
        AudioKit::Sound* sound;
        AudioKit::Channel* channel;
        InstanceID owner;  // the source playing it
    };
    std::vector<StreamInstance> m_StreamInstances;
    EngineString m_ResourcePath;
    unsigned int m_ResourceOffset;
    unsigned int m_ResourceSize;
    bool m_IsExternal;
    bool m_IsScriptClip = false;
    int m_ScriptLengthSamples = 0;
    bool m_ScriptStream = true;
    MonoDomain* m_ScriptDomain = nullptr;
    ScriptingMethodPtr m_PCMReaderMethod;
    ScriptingMethodPtr m_PCMSetPositionMethod;
    MovieDecoder* m_MovieTexture = nullptr;
    WWW* m_WWW = nullptr;  // one reference held
    bool m_StreamWWW = false;
    bool m_CompressWWW = false;
    std::vector<UInt8> m_PCMQueue;
    mutable Mutex m_PCMQueueLock;
};

// Legacy data: its bytes as a WAVE file of 16-bit samples.
void WrapInWaveFile(dynamic_array<UInt8>& data, int channels, int frequency);
// The channel count of an Ogg Vorbis file's first header; 2 when the data is not such a header.
int OggVorbisChannelCount(const UInt8* data, size_t size);
