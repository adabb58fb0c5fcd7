#pragma once
// A test seat for the scripting services, the higher library the object model
// reaches through its service: managed wrappers are plain records with an
// instance ID and a native pointer.

#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <set>
#include <vector>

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
