#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <atomic>
#include <new>

ScriptingServices::~ScriptingServices() = default;

bool ScriptingServices::HasScripting() const
{
    return false;
}

ScriptingGCHandle ScriptingServices::NewPinnedGCHandle(ScriptingObjectPtr)
{
    return 0;
}

void ScriptingServices::FreeGCHandle(ScriptingGCHandle)
{
}

void ScriptingServices::SetCachedPtr(ScriptingObjectPtr, Object*)
{
}

Object* ScriptingServices::GetCachedPtr(ScriptingObjectPtr)
{
    return nullptr;
}

InstanceID ScriptingServices::GetWrapperInstanceID(ScriptingObjectPtr)
{
    return 0;
}

bool ScriptingServices::CallDelayed(DelayedCallFunction*, InstanceID, float, void*, float, DelayedCallCleanupFunction*,
                                    DelayedCallMode)
{
    return false;
}

DelayedCallFunction* ScriptingServices::GetDelayedDestroyCallback()
{
    return nullptr;
}

namespace
{
std::atomic<ScriptingServices*> s_ScriptingServices{nullptr};

ScriptingServices& NoScriptingServices()
{
    // Never destroyed: exit-time clean-ups may still destroy objects and ask.
    alignas(ScriptingServices) static unsigned char storage[sizeof(ScriptingServices)];
    static ScriptingServices* services = new (storage) ScriptingServices();
    return *services;
}
} // namespace

ScriptingServices& GetScriptingServices()
{
    ScriptingServices* services = s_ScriptingServices.load(std::memory_order_acquire);
    return services ? *services : NoScriptingServices();
}

void SetScriptingServices(ScriptingServices* services)
{
    s_ScriptingServices.store(services, std::memory_order_release);
}
