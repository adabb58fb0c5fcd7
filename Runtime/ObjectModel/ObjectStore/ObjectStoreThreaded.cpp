// The object store's loading-thread side and the main thread's integration of
// what the loading thread read.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/ConditionSignal.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationList.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/ObjectStore/Remapper.h"
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace
{
void AdvanceProgress(LoadProgress* progress)
{
    if (progress)
        progress->ItemProcessed(1.0f);
}
} // namespace

// ---- The steps of one read on the loading thread.

ActivationListNode* ObjectStore::AppendActivationNode(InstanceID instanceID)
{
    Mutex::AutoLock lock(m_ActivationLock);
    return m_ActivationList->Append(instanceID);
}

namespace
{
// The objects this thread is reading, innermost first: a reference read from
// an object's data back to itself (or to an object that refers to it) is
// answered with the object being read instead of reading it again, endlessly.
struct ObjectInFlight
{
    InstanceID instanceID;
    Object* object;  // set by the reader as soon as the object exists
    ObjectInFlight* outer;
};
thread_local ObjectInFlight* t_ObjectsInFlight = nullptr;

ObjectInFlight* FindObjectInFlight(InstanceID instanceID)
{
    for (ObjectInFlight* entry = t_ObjectsInFlight; entry; entry = entry->outer)
        if (entry->instanceID == instanceID)
            return entry;
    return nullptr;
}
} // namespace

Object* ObjectStore::ReadIntoActivationNode(AssetFile& file, SInt32 pathID, ActivationListNode* node, bool persistent)
{
    ObjectInFlight entry{node->instanceID, nullptr, t_ObjectsInFlight};
    t_ObjectsInFlight = &entry;
    file.ReadObject(pathID, node->instanceID, kCreateObjectFromNonMainThread, persistent, &entry.object);
    t_ObjectsInFlight = entry.outer;
    // The main thread looks at nodes only under the activation lock.
    Mutex::AutoLock lock(m_ActivationLock);
    node->object = entry.object;
    return entry.object;
}

void ObjectStore::CompleteActivationNode(ActivationListNode* node)
{
    // Only this thread writes the node until it is complete: no lock to read it.
    if (Object* object = node->object)
        object->FinishLoadingOnLoaderThread();
    // From here the main thread may integrate and free the node: it is not touched again.
    Mutex::AutoLock lock(m_ActivationLock);
    node->completed = true;
}

void ObjectStore::ClearPendingAndLiveInstanceIDs(InstanceID* instanceIDs, int count)
{
    {
        Mutex::AutoLock lock(m_ActivationLock);
        for (int i = 0; i < count; ++i)
            if (instanceIDs[i] != 0 && m_ActivationList->Find(instanceIDs[i]) != nullptr)
                instanceIDs[i] = 0;
    }
    ObjectIDMapAutoLock lock;
    Object::ClearLiveInstanceIDs(instanceIDs, count);
}

// ---- Loading thread.

Object* ObjectStore::LoadObjectThreaded(InstanceID instanceID)
{
    if (ObjectInFlight* inFlight = FindObjectInFlight(instanceID))
        return inFlight->object;
    Mutex::AutoLock storeLock(m_StoreLock);
    {
        Mutex::AutoLock lock(m_ActivationLock);
        ActivationListNode* node = m_ActivationList->Find(instanceID);
        if (node && node->object)
            return node->object;
    }
    int fileIndex;
    SInt32 pathID;
    if (!m_Remapper->InstanceIDToSerializedObject(instanceID, fileIndex, pathID))
        return nullptr;
    AssetFile* file = OpenFileAtIndex(fileIndex);
    if (file == nullptr)
        return nullptr;

    PushActiveFile(fileIndex);
    ActivationListNode* node;
    {
        Mutex::AutoLock lock(m_ActivationLock);
        node = m_ActivationList->Append(instanceID);
        // A batch that lists this ID later must not read it a second time.
        m_ActivationList->AddLoadedOneByOne(instanceID);
    }
    Object* object = ReadIntoActivationNode(*file, pathID, node, !m_Remapper->IsPreallocatedID(instanceID));
    PopActiveFile();
    CompleteActivationNode(node);
    return object;
}

void ObjectStore::LoadObjectsThreaded(const InstanceID* instanceIDs, int count, LoadProgress* progress)
{
    if (count <= 0 || instanceIDs == nullptr)
        return;
    Mutex::AutoLock storeLock(m_StoreLock);
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    ids.assign(instanceIDs, instanceIDs + count);
    ClearPendingAndLiveInstanceIDs(ids.data(), count);

    for (InstanceID instanceID : ids)
    {
        bool skip = instanceID == 0;
        if (!skip)
        {
            Mutex::AutoLock lock(m_ActivationLock);
            skip = m_ActivationList->WasLoadedOneByOne(instanceID);
        }
        int fileIndex;
        SInt32 pathID;
        AssetFile* file = nullptr;
        if (!skip && m_Remapper->InstanceIDToSerializedObject(instanceID, fileIndex, pathID))
            file = OpenFileAtIndex(fileIndex);
        if (file == nullptr)
        {
            AdvanceProgress(progress);
            continue;
        }
        PushActiveFile(fileIndex);
        ActivationListNode* node = AppendActivationNode(instanceID);
        ReadIntoActivationNode(*file, pathID, node, true);
        AdvanceProgress(progress);
        CompleteActivationNode(node);
        PopActiveFile();
    }

    Mutex::AutoLock lock(m_ActivationLock);
    m_ActivationList->ClearLoadedOneByOne();
}

int ObjectStore::LoadFileCompletelyThreaded(const EngineString& pathName, const LocalIdentifierInFileType* pathIDs,
                                            InstanceID* instanceIDs, int count, bool preallocate,
                                            LoadProgress* progress)
{
    Mutex::AutoLock storeLock(m_StoreLock);
    const int fileIndex = InsertPathName(pathName, true);
    AssetFile* file = OpenFileAtIndex(fileIndex);
    if (file == nullptr)
        return kLoadFileFailed;

    dynamic_array<LocalIdentifierInFileType> allPathIDs(kMemTempAlloc);
    const bool wholeFile = count == -1;
    if (wholeFile)
    {
        file->GetAllPathIDs(allPathIDs);
        pathIDs = allPathIDs.data();
        count = static_cast<int>(allPathIDs.size());
    }
    else if (count < 0 || (count > 0 && pathIDs == nullptr))
    {
        ErrorString(Format("Loading objects of '%s' on the loading thread: %d path IDs cannot be read.",
                           pathName.c_str(), count));
        return kLoadFileFailed;
    }
    dynamic_array<InstanceID> ownInstanceIDs(kMemTempAlloc);
    if (instanceIDs == nullptr)
    {
        ownInstanceIDs.resize(static_cast<size_t>(count));
        instanceIDs = ownInstanceIDs.data();
    }

    if (preallocate)
    {
        // One block after the counter: ID = first + 2 x path ID. Computed wide, so
        // that a range past the largest instance ID is refused instead of wrapping
        // onto the IDs of other objects.
        SInt64 largestPathID = 0;
        SInt64 smallestPathID = 0;
        for (int i = 0; i < count; ++i)
        {
            largestPathID = std::max<SInt64>(largestPathID, pathIDs[i]);
            smallestPathID = std::min<SInt64>(smallestPathID, pathIDs[i]);
        }
        const SInt64 first = static_cast<SInt64>(m_Remapper->GetCounter()) + 2;
        const SInt64 last = first + 2 * largestPathID;
        if (last > INT32_MAX || first + 2 * smallestPathID <= 0)
        {
            ErrorString(Format("The file '%s' cannot be loaded: its objects would need the instance IDs %lld to %lld, "
                               "outside the range of instance IDs (1 to %d).",
                               pathName.c_str(), static_cast<long long>(first + 2 * smallestPathID),
                               static_cast<long long>(last), INT32_MAX));
            return kLoadFileFailed;
        }
        m_Remapper->SetPreallocatedRange(static_cast<InstanceID>(first), static_cast<InstanceID>(last), fileIndex);
        m_Remapper->RaiseCounter(static_cast<InstanceID>(last));
        for (int i = 0; i < count; ++i)
            instanceIDs[i] = static_cast<InstanceID>(first + 2 * static_cast<SInt64>(pathIDs[i]));
    }
    else
    {
        for (int i = 0; i < count; ++i)
            instanceIDs[i] = m_Remapper->GetOrCreateInstanceID(fileIndex, pathIDs[i]);
        ClearPendingAndLiveInstanceIDs(instanceIDs, count);
    }
    if (wholeFile && progress)
        progress->AddTotal(static_cast<float>(count));

    PushActiveFile(fileIndex);
    for (int i = 0; i < count; ++i)
    {
        const InstanceID instanceID = instanceIDs[i];
        bool skip = instanceID == 0;
        if (!skip)
        {
            Mutex::AutoLock lock(m_ActivationLock);
            skip = m_ActivationList->WasLoadedOneByOne(instanceID);
        }
        if (skip)
        {
            AdvanceProgress(progress);
            continue;
        }
        ActivationListNode* node = AppendActivationNode(instanceID);
        ReadIntoActivationNode(*file, pathIDs[i], node, !preallocate);
        AdvanceProgress(progress);
        CompleteActivationNode(node);
    }
    PopActiveFile();

    {
        Mutex::AutoLock lock(m_ActivationLock);
        m_ActivationList->ClearLoadedOneByOne();
    }
    // The counter stays past the range: its IDs are never handed out again.
    if (preallocate)
        m_Remapper->ClearPreallocatedRange();
    return kLoadFileSucceeded;
}

void ObjectStore::WaitForIntegration()
{
    {
        Mutex::AutoLock lock(m_ActivationLock);
        m_IntegrationAllowed.store(true);
    }
    // A main thread waiting for loading work wakes to integrate.
    ConditionSignal& signal = GetLoadingSignal();
    signal.Notify();
    for (;;)
    {
        const uint64_t seen = signal.Generation();
        {
            Mutex::AutoLock lock(m_ActivationLock);
            if (m_ActivationList->IsEmpty())
                break;
        }
        signal.Wait(seen);
    }
    Mutex::AutoLock lock(m_ActivationLock);
    m_IntegrationAllowed.store(false);
}

void ObjectStore::EraseActivationNode(ActivationListNode* node)
{
    m_ActivationList->Erase(node);
    // The loading thread waits in WaitForIntegration for exactly this.
    if (m_ActivationList->IsEmpty())
        GetLoadingSignal().Notify();
}

ConditionSignal& GetLoadingSignal()
{
    static ConditionSignal signal;
    return signal;
}

void ObjectStore::ExtractActivationQueue(ActivationQueue& queue)
{
    Mutex::AutoLock lock(m_ActivationLock);
    queue.Reserve(m_ActivationList->GetCount());
    ActivationListNode* node = m_ActivationList->First();
    while (node)
    {
        ActivationListNode* next = node->next;
        // A read still running stays with its reader (the list is meant to be
        // handed over between reads; this only keeps a misplaced call harmless).
        if (node->completed)
        {
            if (node->object)
                queue.Add(node->object);
            EraseActivationNode(node);
        }
        node = next;
    }
}

// ---- Main thread.

void ObjectStore::IntegrateThreadedObjects(float timeLimit)
{
    if (!m_IntegrationAllowed.load())
        return;
    // Never wait: a frame must not stall behind the loading thread.
    if (!m_ActivationLock.TryLock())
        return;
    if (m_ActivationList->IsEmpty() || !m_IntegrationAllowed.load())
    {
        m_ActivationLock.Unlock();
        return;
    }
    const double start = GetTimeSinceStartup();
    for (;;)
    {
        ActivationListNode* node = m_ActivationList->First();
        if (!node->completed)
        {
            m_ActivationLock.Unlock();
            ErrorString("Stalling Integration because ThreadAwake for object is not completed");
            return;
        }
        Object* object = node->object;
        EraseActivationNode(node);
        if (object)
            Object::RegisterInstanceID(object);
        m_ActivationLock.Unlock();
        // Outside the lock: finishing may load further objects through the store.
        if (object)
            object->FinishLoading(kDidLoadThreaded);

        if (!m_IntegrationAllowed.load() || !m_ActivationLock.TryLock())
            return;
        // Not "elapsed > limit": a limit of 0 must mean exactly one object per call
        // even when the clock has not moved.
        if (m_ActivationList->IsEmpty() || !(GetTimeSinceStartup() - start < timeLimit))
        {
            m_ActivationLock.Unlock();
            return;
        }
    }
}

void ObjectStore::IntegrateAllThreadedObjects()
{
    ActivationQueue queue(kMemTempAlloc);
    ExtractActivationQueue(queue);
    queue.RegisterAll();
    queue.ActivateAll(kDidLoadThreaded);
}

bool ObjectStore::HasObjectsToIntegrate()
{
    Mutex::AutoLock lock(m_ActivationLock);
    return !m_ActivationList->IsEmpty();
}

void ObjectStore::ActivateQueue(ActivationQueue& queue)
{
    queue.ActivateAll(kDidLoadThreaded);
}

Object* ObjectStore::ActivateThreadLoadedObject(InstanceID instanceID)
{
    m_ActivationLock.Lock();
    ActivationListNode* node = m_ActivationList->Find(instanceID);
    if (node == nullptr)
    {
        m_ActivationLock.Unlock();
        return nullptr;
    }
    if (!node->completed)
    {
        m_ActivationLock.Unlock();
        ErrorString("Internal thread activation error. Activating object that has not been fully thread loaded.");
        return nullptr;
    }
    Object* object = node->object;
    EraseActivationNode(node);
    if (object)
        Object::RegisterInstanceID(object);
    m_ActivationLock.Unlock();
    if (object)
        object->FinishLoading(kDidLoadThreaded);
    return object;
}

Object* ObjectStore::ActivateCompletedThreadLoadedObject(InstanceID instanceID)
{
    {
        Mutex::AutoLock lock(m_ActivationLock);
        const ActivationListNode* node = m_ActivationList->Find(instanceID);
        if (node == nullptr || !node->completed)
            return nullptr;
    }
    return ActivateThreadLoadedObject(instanceID);
}

bool ObjectStore::IsActivationPending(InstanceID instanceID)
{
    Mutex::AutoLock lock(m_ActivationLock);
    return m_ActivationList->Find(instanceID) != nullptr || m_ActivationList->WasLoadedOneByOne(instanceID);
}
