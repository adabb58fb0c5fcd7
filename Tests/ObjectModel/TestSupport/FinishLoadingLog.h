#pragma once
// What the loading tests' stand-in classes report: every FinishLoading (with
// its load mode and whether the main thread ran it) and every loader-thread
// finish, in order. Tests may hook in to act at those moments (destroy another
// object, hold the loading thread).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/Object/Object.h"

#include <functional>
#include <mutex>
#include <vector>

struct FinishLoadingRecord
{
    InstanceID instanceID;
    int classID;
    int loadMode;
    bool onMainThread;
};

struct FinishLoadingLogState
{
    std::mutex mutex;
    std::vector<FinishLoadingRecord> finished;
    std::vector<FinishLoadingRecord> finishedOnLoaderThread;
    // Called after the record, outside the log's lock.
    std::function<void(Object*, int)> onFinishLoading;
    std::function<void(Object*)> onFinishLoadingOnLoaderThread;
};

inline FinishLoadingLogState& FinishLoadingLog()
{
    static FinishLoadingLogState state;
    return state;
}

inline void RecordFinishLoading(Object* object, int loadMode)
{
    FinishLoadingLogState& log = FinishLoadingLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.finished.push_back({object->GetInstanceID(), object->GetClassID(), loadMode, CurrentThreadIsMainThread()});
    }
    if (log.onFinishLoading)
        log.onFinishLoading(object, loadMode);
}

inline void RecordFinishLoadingOnLoaderThread(Object* object)
{
    FinishLoadingLogState& log = FinishLoadingLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.finishedOnLoaderThread.push_back(
            {object->GetInstanceID(), object->GetClassID(), -1, CurrentThreadIsMainThread()});
    }
    if (log.onFinishLoadingOnLoaderThread)
        log.onFinishLoadingOnLoaderThread(object);
}

// The instance IDs finished so far, in order.
inline std::vector<InstanceID> FinishedInstanceIDs()
{
    FinishLoadingLogState& log = FinishLoadingLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::vector<InstanceID> ids;
    for (const FinishLoadingRecord& record : log.finished)
        ids.push_back(record.instanceID);
    return ids;
}

inline size_t FinishedCount()
{
    FinishLoadingLogState& log = FinishLoadingLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.finished.size();
}

// Frees every live object (at the end of a test: the engine's tables do not own them).
inline void DestroyAllLiveObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
    for (Object* object : objects)
        Object::DeleteObjectLocked(object);
}
