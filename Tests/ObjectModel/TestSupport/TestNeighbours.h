#pragma once
// Test seats for the two neighbours the object model calls through interfaces:
// an object store that records what it is asked and loads EditorExtension
// objects for the IDs it is told are on disk, and scripting services whose
// managed wrappers are plain records with an instance ID and a native pointer.

#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Runtime/ObjectModel/Object/ObjectStoreInterface.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

class RecordingObjectStore : public ObjectStoreInterface
{
public:
    RecordingObjectStore() { SetObjectStoreInterface(this); }
    ~RecordingObjectStore() override
    {
        if (m_LockProbe.joinable())
            m_LockProbe.join();
        SetObjectStoreInterface(nullptr);
    }

    void MakeObjectUnpersistent(InstanceID instanceID, int mode) override
    {
        unpersistentCalls.push_back(std::make_pair(instanceID, mode));
        objectInMapWhenDetached = Object::IDToPointer(instanceID) != nullptr;
        if (Object* object = Object::IDToPointer(instanceID))
            object->SetIsPersistent(false);
        onDisk.erase(instanceID);
        // Another thread takes the instance-ID map lock: it gets it at once only
        // when the destruction has not taken it yet.
        if (m_LockProbe.joinable())
            m_LockProbe.join();
        m_ProbeDone = false;
        m_LockProbe = std::thread([this] {
            LockObjectIDMap();
            UnlockObjectIDMap();
            m_ProbeDone = true;
        });
        for (int i = 0; i < 2000 && !m_ProbeDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mapLockFreeWhenDetached = m_ProbeDone.load();
        // A probe still waiting gets the lock once the destruction ends; joined later.
        if (mapLockFreeWhenDetached)
            m_LockProbe.join();
    }
    bool IsObjectAvailable(InstanceID instanceID) override { return onDisk.count(instanceID) != 0; }
    Object* LoadObject(InstanceID instanceID) override
    {
        ++loads;
        return Produce(instanceID);
    }
    Object* LoadObjectThreaded(InstanceID instanceID) override
    {
        ++threadedLoads;
        return Produce(instanceID);
    }

    std::set<InstanceID> onDisk;
    std::vector<std::pair<InstanceID, int>> unpersistentCalls;
    bool objectInMapWhenDetached = false;
    bool mapLockFreeWhenDetached = false;
    std::atomic<int> loads{0};
    std::atomic<int> threadedLoads{0};

private:
    Object* Produce(InstanceID instanceID)
    {
        if (!onDisk.count(instanceID))
            return nullptr;
        Object* object = Object::CreateByClassID(ClassID(EditorExtension), instanceID, kMemBaseObject, kCreateObjectDefault);
        object->SetIsPersistent(true);
        return object;
    }

    std::thread m_LockProbe;
    std::atomic<bool> m_ProbeDone{false};
};

// Shaped like an engine object's managed wrapper: an object header, then the
// instance ID and the native object's address.
struct TestManagedWrapper
{
    void* header[2] = {nullptr, nullptr};
    InstanceID instanceID = 0;
    Object* cachedPtr = nullptr;
};

inline ScriptingObjectPtr AsScriptingObject(TestManagedWrapper& wrapper)
{
    return reinterpret_cast<ScriptingObjectPtr>(&wrapper);
}

class TestScriptingServices : public ScriptingServices
{
public:
    struct DelayedCall
    {
        DelayedCallFunction* callback;
        InstanceID objectID;
        float delay;
        void* userData;
        float repeatRate;
        DelayedCallCleanupFunction* cleanup;
        int runModeBits;
    };

    TestScriptingServices() { ScriptingServices::Install(this); }
    ~TestScriptingServices() override { ScriptingServices::Install(nullptr); }

    bool HasScripting() const override { return true; }
    ScriptingGCHandle NewPinnedGCHandle(ScriptingObjectPtr object) override
    {
        pinned.insert(m_NextHandle);
        pinnedObjects.push_back(object);
        return m_NextHandle++;
    }
    void FreeGCHandle(ScriptingGCHandle handle) override { pinned.erase(handle); }
    void SetCachedPtr(ScriptingObjectPtr wrapper, Object* object) override { Wrapper(wrapper)->cachedPtr = object; }
    Object* GetCachedPtr(ScriptingObjectPtr wrapper) override { return Wrapper(wrapper)->cachedPtr; }
    InstanceID GetWrapperInstanceID(ScriptingObjectPtr wrapper) override { return Wrapper(wrapper)->instanceID; }
    bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData, float repeatRate,
                     DelayedCallCleanupFunction* cleanup, DelayedCallMode runModeBits) override
    {
        delayedCalls.push_back({callback, objectID, delay, userData, repeatRate, cleanup, runModeBits});
        return true;
    }
    DelayedCallFunction* GetDelayedDestroyCallback() override { return &DestroyLater; }

    // Runs the queued calls as the delayed-call manager would.
    void RunDelayedCalls()
    {
        std::vector<DelayedCall> calls;
        calls.swap(delayedCalls);
        for (const DelayedCall& call : calls)
            call.callback(Object::IDToPointer(call.objectID), call.userData);
    }

    std::set<ScriptingGCHandle> pinned;
    std::vector<ScriptingObjectPtr> pinnedObjects;
    std::vector<DelayedCall> delayedCalls;

private:
    static TestManagedWrapper* Wrapper(ScriptingObjectPtr wrapper) { return reinterpret_cast<TestManagedWrapper*>(wrapper); }
    static void DestroyLater(Object* object, void*) { DestroyOneObject(object); }

    ScriptingGCHandle m_NextHandle = 1;
};
