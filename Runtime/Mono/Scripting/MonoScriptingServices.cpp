/*
 * Connects the object model's scripting interface to the Mono bridge. Most overrides forward to a
 * Scripting helper, the delayed-call manager or a MonoBehaviour, and the class keeps no state of
 * its own. Installing publishes one shared instance and then the component rules; removing undoes
 * the two in reverse order.
 */
#include "Runtime/Mono/Scripting/MonoScriptingServices.h"

#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/ComponentRules/MonoComponentScriptRules.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"

#include <new>

namespace
{
class MonoScriptingServices : public ScriptingServices
{
public:
    bool HasScripting() const override { return true; }

    ScriptingGCHandle NewPinnedGCHandle(ScriptingObjectPtr object) override { return Scripting::NewGCHandle(object); }
    void FreeGCHandle(ScriptingGCHandle handle) override { Scripting::FreeGCHandle(handle); }

    void SetCachedPtr(ScriptingObjectPtr wrapper, Object* object) override
    {
        // A null wrapper is skipped, so callers need not test for one first.
        if (wrapper)
            Scripting::SetCachedPtr(wrapper, object);
    }
    Object* GetCachedPtr(ScriptingObjectPtr wrapper) override { return Scripting::GetNativeObjectField(wrapper); }
    InstanceID GetWrapperInstanceID(ScriptingObjectPtr wrapper) override
    {
        return Scripting::GetInstanceIDField(wrapper);
    }

    bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData, float repeatRate,
                     DelayedCallCleanupFunction* cleanup, DelayedCallMode runModeBits) override
    {
        // The leading :: selects the free function; without it the name would resolve to this
        // member, which would call itself without end.
        return ::CallDelayed(callback, objectID, delay, userData, repeatRate, cleanup, runModeBits);
    }
    // Object.Destroy with a delay: the object goes later under the scene's destruction rules.
    DelayedCallFunction* GetDelayedDestroyCallback() override { return &DelayedDestroyCallback; }

    int GetScriptExecutionOrder(Object* object) override
    {
        // The cast gives null for an object that is no MonoBehaviour, and such an object gets
        // order 0.
        MonoBehaviour* behaviour = CastToMonoBehaviour(object);
        return behaviour ? behaviour->GetExecutionOrder() : 0;
    }
};

MonoScriptingServices& Services()
{
    // Never destroyed: objects destroyed by exit-time clean-ups may still ask.
    alignas(MonoScriptingServices) static unsigned char storage[sizeof(MonoScriptingServices)];
    // Placement new into static storage leaves no destructor to run at exit, and the local static
    // makes the construction happen once, on the first call.
    static MonoScriptingServices* services = new (storage) MonoScriptingServices();
    return *services;
}
} // namespace

void InstallMonoScriptingServices()
{
    ScriptingServices::Install(&Services());
    InstallMonoComponentScriptRules();
}

void RemoveMonoScriptingServices()
{
    RemoveMonoComponentScriptRules();
    // Uninstalls only while this instance is the current one, so services installed by someone
    // else in the meantime stay in place.
    if (&ScriptingServices::Get() == &Services())
        ScriptingServices::Install(nullptr);
}
