/*
 * Lets a script method process audio inside the mixer. A ScriptAudioFilter makes one kit unit that
 * carries the filter as its user data; for each block the mixer calls Read, which attaches the
 * thread to the script runtime, copies the block into a managed array, invokes the script and
 * copies the result back. The array comes from the audio manager's ScriptAudioBufferCache, where
 * one pinned array serves all filters and a second one serves the clip readers. A mutex-guarded
 * set of live filters lets OfUnit check a unit's user data before using it.
 */
#include "Runtime/AudioVideo/Components/ScriptAudioFilter.h"

#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace
{
// The filters alive, so a unit's user data is trusted only when it is one of them.
std::mutex s_FiltersMutex;
// Callers hold s_FiltersMutex for as long as they use the returned set. The set is built on the
// first call, so the constructor of an early filter can rely on it.
std::unordered_set<const ScriptAudioFilter*>& LiveFilters()
{
    static std::unordered_set<const ScriptAudioFilter*> filters;
    return filters;
}

} // namespace

ScriptCallbackAttachment::ScriptCallbackAttachment(MonoDomain* domain)
{
    // Only a foreign thread that is not yet attached is attached here. m_Attached remembers that
    // this object did it, so the destructor leaves alone a thread that somebody else attached.
    if (!CurrentThreadIsMainThread() && domain && !Scripting::IsCurrentThreadAttached())
        m_Attached = Scripting::AttachCurrentThread(domain) != 0;
    m_Usable = m_Attached || CurrentThreadIsMainThread() || Scripting::IsCurrentThreadAttached();
}

ScriptCallbackAttachment::~ScriptCallbackAttachment()
{
    if (m_Attached)
        Scripting::DetachCurrentThread();
}

ScriptAudioFilter::ScriptAudioFilter(MonoBehaviour& behaviour) : m_Behaviour(behaviour)
{
    {
        // The filter is registered before its unit exists, so OfUnit can recognise the unit as
        // soon as GetDSP has stored it. The inner scope drops the lock before the kit is called.
        std::lock_guard<std::mutex> guard(s_FiltersMutex);
        LiveFilters().insert(this);
    }
    GetDSP();
}

ScriptAudioFilter::~ScriptAudioFilter()
{
    // The unit goes first, while the members Read uses still exist; the filter leaves the set only
    // afterwards.
    Release();
    std::lock_guard<std::mutex> guard(s_FiltersMutex);
    LiveFilters().erase(this);
}

AudioKit::DSP* ScriptAudioFilter::GetDSP()
{
    // Without a manager or system nothing is stored, so a later call tries again. The same path
    // makes a new unit after Release.
    if (m_DSP)
        return m_DSP;
    AudioManager* manager = GetAudioManagerPtr();
    AudioKit::System* system = manager ? manager->GetFMODSystem() : nullptr;
    if (!system)
        return nullptr;
    AudioKit::DSP_DESCRIPTION description;
    // Zeroing leaves every callback that is not set below null.
    std::memset(&description, 0, sizeof(description));
    description.read = &ScriptAudioFilter::Read;
    description.userdata = this;
    const AudioKit::RESULT result = system->createDSP(&description, &m_DSP);
    if (result != AudioKit::OK)
    {
        ErrorStringObject(AudioKit::ErrorText(result), m_Behaviour.GetInstanceID());
        m_DSP = nullptr;
        return nullptr;
    }
    m_DSP->setBypass(true);
    // Read copies the block into the managed array before the script writes anything.
    m_DSP->setReadInPlace(true);
    // Read runs on a thread that may have no domain of its own, so the domain current at creation
    // is kept for it to attach to.
    m_ScriptDomain = Scripting::GetCurrentDomain();
    return m_DSP;
}

void ScriptAudioFilter::Release()
{
    if (!m_DSP)
        return;
    if (AudioSource* source = m_PlayingSource)
    {
        // Cleared before Stop, so that a Stop which leads back to this filter finds no playing
        // source.
        m_PlayingSource = nullptr;
        source->Stop(true);
    }
    const AudioKit::RESULT result = m_DSP->release();
    if (result != AudioKit::OK)
        ErrorStringObject(AudioKit::ErrorText(result), m_Behaviour.GetInstanceID());
    m_DSP = nullptr;
}

ScriptAudioFilter* ScriptAudioFilter::OfUnit(AudioKit::DSP* unit)
{
    void* data = nullptr;
    if (!unit || unit->getUserData(&data) != AudioKit::OK || !data)
        return nullptr;
    auto* filter = static_cast<ScriptAudioFilter*>(data);
    std::lock_guard<std::mutex> guard(s_FiltersMutex);
    // The set is searched before the pointer is dereferenced, as the user data of a unit made
    // elsewhere may be something else entirely. Comparing m_DSP then rejects a unit the filter no
    // longer holds.
    return LiveFilters().count(filter) && filter->m_DSP == unit ? filter : nullptr;
}

// On the mixer's thread, with the kit's lock held: releasing the unit waits for the block to end.
AudioKit::RESULT ScriptAudioFilter::Read(AudioKit::DSP_STATE* state, float* in, float* out, unsigned int length,
                                         int inChannels, int)
{
    void* data = nullptr;
    if (!state || !state->instance || state->instance->getUserData(&data) != AudioKit::OK || !data)
        return AudioKit::OK;
    ScriptAudioFilter& filter = *static_cast<ScriptAudioFilter*>(data);
    MonoBehaviour& behaviour = filter.m_Behaviour;
    // Returning OK without touching out leaves the block as it came, since the unit reads in
    // place. The other early returns rely on this too.
    if (!behaviour.GetEnabled())
        return AudioKit::OK;
    // Set before the thread attaches and cleared after it has detached, since the attachment's
    // scope ends in between. The flag is atomic, so other threads can ask IsInCallback.
    filter.m_InCallback = true;
    {
        ScriptCallbackAttachment attachment(filter.m_ScriptDomain);
        AudioManager* manager = GetAudioManagerPtr();
        const ScriptingObjectPtr instance = behaviour.GetInstance();
        const ScriptingMethodPtr method = behaviour.GetMethod(kScriptMethodOnAudioFilterRead);
        if (attachment.Usable() && manager && instance && method)
        {
            // Samples are interleaved: 1024 frames of 2 channels make 2048 floats. A negative
            // channel count becomes 0 instead of wrapping to a huge size.
            const size_t count = size_t(length) * size_t(std::max(inChannels, 0));
            ScriptingArrayPtr array = manager->GetScriptBufferCache().GetFilterArray(count);
            if (array)
            {
                float* elements = static_cast<float*>(Scripting::GetArrayElementAddress(array, sizeof(float), 0));
                // The unit reads in place (in may be out): the block is whole in the array before out changes.
                std::memcpy(elements, in, count * sizeof(float));
                ManagedCall call(method);
                call.target = instance;
                call.context = behaviour.GetInstanceID();
                call.arguments.AddArray(array);
                call.arguments.AddValue(inChannels);
                call.Invoke();
                // After an exception the array may be half written, so out is left alone.
                if (!call.exception)
                    std::memcpy(out, elements, count * sizeof(float));
            }
        }
    }
    filter.m_InCallback = false;
    return AudioKit::OK;
}

// ---- The managed arrays the script callbacks share.
ScriptAudioBufferCache::ScriptAudioBufferCache(size_t filterCapacity) : m_FilterCapacity(filterCapacity) {}

ScriptAudioBufferCache::~ScriptAudioBufferCache()
{
    // After the runtime's shutdown its handles are gone with it.
    if (!IsMonoLoaded())
        return;
    for (ScriptingGCHandle handle : {m_ReaderHandle, m_FilterHandle})
        if (handle)
            Scripting::FreeGCHandle(handle);
}

ScriptingArrayPtr ScriptAudioBufferCache::GetFilterArray(size_t count)
{
    return Get(m_Filter, m_FilterHandle, m_FilterCapacity, count, "filter");
}

ScriptingArrayPtr ScriptAudioBufferCache::GetReaderArray(size_t count)
{
    return Get(m_Reader, m_ReaderHandle, kReaderCapacity, count, "PCM reader");
}

ScriptingArrayPtr ScriptAudioBufferCache::Get(ScriptingArrayPtr& array, ScriptingGCHandle& handle, size_t capacity,
                                              size_t count, const char* purpose)
{
    if (!array)
    {
        const ScriptingClassPtr floats = Scripting::GetCommonClasses().floatSingle;
        array = floats ? Scripting::CreateScriptingArray(floats, sizeof(float), capacity) : nullptr;
        if (!array)
            return nullptr;
        // The pinned handle keeps the array alive and in place, so the raw pointer cached here
        // stays valid between calls.
        handle = Scripting::NewPinnedGCHandle(reinterpret_cast<ScriptingObjectPtr>(array));
    }
    if (count > capacity)
    {
        // Never a length word beyond the array: the block passes unchanged.
        ErrorString(Format("The %s block of %zu samples is longer than the script audio buffer (%zu): it passes unchanged",
                           purpose, count, capacity));
        return nullptr;
    }
    // The length word is rewritten in place instead of making a new array: with a capacity of
    // 2048, a call for 1024 makes the script see 1024 elements. Old contents are not cleared.
    uint32_t& length = *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(array) + ManagedLayout::kArrayLengthOffset);
    if (length != uint32_t(count))
        length = uint32_t(count);
    return array;
}
