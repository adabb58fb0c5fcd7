#pragma once
// A script behaviour whose class has "OnAudioFilterRead" as a filter unit: the
// mixer hands the unit each block of the chain it sits in, and the unit hands
// the block to the script through one reused managed array, on the mixer's
// thread. A block the script cannot take (its behaviour disabled, an exception)
// passes on as it came.

#include "Platform/AudioKit/AudioKit.h"
#include "Runtime/Mono/MonoTypes.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <atomic>
#include <cstddef>

class AudioSource;
class MonoBehaviour;

// A kit thread (the mixer's, the stream thread) joins the runtime for one call into scripts.
class ScriptCallbackAttachment
{
public:
    explicit ScriptCallbackAttachment(MonoDomain* domain);
    ~ScriptCallbackAttachment();
    ScriptCallbackAttachment(const ScriptCallbackAttachment&) = delete;
    ScriptCallbackAttachment& operator=(const ScriptCallbackAttachment&) = delete;
    // False when the thread could not join: no script may run.
    bool Usable() const { return m_Usable; }

private:
    bool m_Attached = false;
    bool m_Usable = false;
};

class ScriptAudioFilter
{
public:
    explicit ScriptAudioFilter(MonoBehaviour& behaviour);
    ~ScriptAudioFilter();
    ScriptAudioFilter(const ScriptAudioFilter&) = delete;
    ScriptAudioFilter& operator=(const ScriptAudioFilter&) = delete;

    // The unit, made (bypassed) when missing; null without a kit.
    AudioKit::DSP* GetDSP();
    AudioKit::DSP* GetExistingDSP() const { return m_DSP; }
    // The unit goes; a source playing it as its sound stops first.
    void Release();
    void SetPlayingSource(AudioSource* source) { m_PlayingSource = source; }
    MonoBehaviour& GetBehaviour() const { return m_Behaviour; }
    bool IsInCallback() const { return m_InCallback.load(); }

    // The filter a unit belongs to; null for any unit not made here.
    static ScriptAudioFilter* OfUnit(AudioKit::DSP* unit);

private:
    static AudioKit::RESULT Read(AudioKit::DSP_STATE* state, float* in, float* out, unsigned int length,
                                 int inChannels, int outChannels);

    MonoDomain* m_ScriptDomain = nullptr;
    AudioKit::DSP* m_DSP = nullptr;
    MonoBehaviour& m_Behaviour;
    std::atomic<bool> m_InCallback{false};
    AudioSource* m_PlayingSource = nullptr;
};

// The two managed float arrays every script filter and every script clip
// share (the kit calls them one at a time): each is made once, pinned, and
// handed out with its length word set to what the call needs. Both are large
// objects, so the collector never sizes them by that word.
class ScriptAudioBufferCache
{
public:
    static constexpr size_t kReaderCapacity = 4096;
    static constexpr size_t kMinimumCapacity = 2048;

    explicit ScriptAudioBufferCache(size_t filterCapacity);
    ~ScriptAudioBufferCache();
    ScriptAudioBufferCache(const ScriptAudioBufferCache&) = delete;
    ScriptAudioBufferCache& operator=(const ScriptAudioBufferCache&) = delete;

    // Null when the array cannot be made or count exceeds it (logged).
    ScriptingArrayPtr GetFilterArray(size_t count);
    ScriptingArrayPtr GetReaderArray(size_t count);

private:
    ScriptingArrayPtr Get(ScriptingArrayPtr& array, ScriptingGCHandle& handle, size_t capacity, size_t count,
                          const char* purpose);

    size_t m_FilterCapacity;
    ScriptingArrayPtr m_Filter = nullptr;
    ScriptingArrayPtr m_Reader = nullptr;
    ScriptingGCHandle m_FilterHandle = 0;
    ScriptingGCHandle m_ReaderHandle = 0;
};
