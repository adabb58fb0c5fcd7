#pragma once
// What the object model asks of the scripting bridge. The bridge sits above the
// object model, so it installs its implementation at start-up:
//
//   class MonoScriptingServices : public ScriptingServices { ... overrides ... };
//   ScriptingServices::Install(&s_MonoScriptingServices);
//
// Until then, and in a player without a scripting runtime, this base class
// answers every question as "no script": no GC handles, no managed wrappers
// (a wrapper reads as instance ID 0 with no native object), no delayed calls.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Scripting/DelayedCallMode.h"
#include "Runtime/ObjectModel/Scripting/ScriptingTypes.h"

class Object;

// A call the delayed-call manager makes once it is due; object is the object
// named at queueing time (null when it no longer lives).
typedef void DelayedCallFunction(Object* object, void* userData);
typedef void DelayedCallCleanupFunction(void* userData);

class ScriptingServices : public Service<ScriptingServices>
{
public:
    static constexpr const char* kServiceName = "The scripting runtime";
    static constexpr const char* kMissingText =
        "Scripting is not built into this player: objects have no script side, and delayed script calls are dropped";
    virtual ~ScriptingServices();

    // Whether a scripting runtime stands behind these services.
    virtual bool HasScripting() const;

    // A handle that keeps the managed object alive and pinned; 0 without scripting.
    virtual ScriptingGCHandle NewPinnedGCHandle(ScriptingObjectPtr object);
    virtual void FreeGCHandle(ScriptingGCHandle handle);

    // The fields of an engine object's managed wrapper: the address of its native
    // object and its instance ID. Only the bridge knows where they sit.
    virtual void SetCachedPtr(ScriptingObjectPtr wrapper, Object* object);
    virtual Object* GetCachedPtr(ScriptingObjectPtr wrapper);
    virtual InstanceID GetWrapperInstanceID(ScriptingObjectPtr wrapper);

    // Queues a call on the delayed-call manager: due after delay seconds (at its
    // next pass for 0), repeated every repeatRate seconds unless 0. Returns
    // whether it was queued; false without a delayed-call manager.
    virtual bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData,
                             float repeatRate, DelayedCallCleanupFunction* cleanup, DelayedCallMode runModeBits);
    // The delayed call that destroys its object with the engine's destruction
    // rules; null while nothing provides them.
    virtual DelayedCallFunction* GetDelayedDestroyCallback();

    // The execution order of a script behaviour's script ("m_ExecutionOrder" of
    // the script asset it references); 0 for none.
    virtual int GetScriptExecutionOrder(Object* behaviour);
};
