/*
 * Lets the engine hand a row of script calls to one managed loop instead of entering the runtime
 * once per behaviour. Bind makes the caller object for a method, Hold keeps it alive between
 * frames, Set writes it with its target into an array from NewArray, and Run passes that array to
 * the loop. The methods come from the manager's common classes, so without a manager GetRunMethod
 * and Bind give null.
 */
#include "Runtime/Mono/Behaviours/ManagedPassCalls.h"

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <cstdint>

namespace ManagedPassCalls
{
// The loop is offered only when the binding method was found too, since without callers there
// would be nothing to put in a row.
MonoMethod* GetRunMethod()
{
    MonoManager* manager = GetScriptingManager();
    if (!manager)
        return nullptr;
    const CommonScriptingClasses& common = manager->GetCommonClasses();
    return common.behaviourPassBind ? common.behaviourPassRun.method : nullptr;
}

ScriptingArrayPtr NewArray(int length)
{
    // Each call takes two elements, so the limit keeps the doubled length within an int.
    if (length < 0 || length > INT32_MAX / 2)
        return nullptr;
    return mono_array_new(mono_domain_get(), mono_get_object_class(), static_cast<uintptr_t>(length) * 2);
}

void Set(ScriptingArrayPtr calls, int index, const BehaviourPassCall& call)
{
    // Call 3 has its caller in element 6 and its target in element 7.
    const uintptr_t first = static_cast<uintptr_t>(index) * 2;
    // The array is on the managed heap, so references go in through the write barrier; a plain
    // store could hide them from the collector.
    mono_gc_wbarrier_generic_store(mono_array_addr_with_size(calls, sizeof(ScriptingObjectPtr), first), call.caller);
    mono_gc_wbarrier_generic_store(mono_array_addr_with_size(calls, sizeof(ScriptingObjectPtr), first + 1),
                                   call.caller ? call.target : nullptr);
}

int Run(MonoMethod* run, ScriptingArrayPtr calls, int count, ScriptingObjectPtr* exception)
{
    *exception = nullptr;
    // The loop gets the counter's address, not its value, so it can see a change made by a script
    // halfway through the row.
    void* changes = GetBehaviourListChangeCounter();
    ScriptingObjectPtr thrownByCall = nullptr;
    void* arguments[] = {calls, &count, &changes, &thrownByCall};
    ScriptingObjectPtr thrown = nullptr;
    ScriptingObjectPtr made = Scripting::RuntimeInvokeChecked(run, nullptr, arguments, &thrown);
    if (thrown || !made)
    {
        // The loop itself failed (it never should): report it and count the
        // row as done, so that a pass cannot go round calling it again.
        Scripting::LogException(thrown, 0, EngineString());
        return count;
    }
    *exception = thrownByCall;
    // The count comes back boxed and is copied out at once, so nothing refers to the box
    // afterwards.
    return *static_cast<int*>(mono_object_unbox(made));
}

ScriptingObjectPtr Bind(ScriptingObjectPtr target, const ScriptingMethodPtr& method)
{
    MonoManager* manager = GetScriptingManager();
    if (!manager || !method)
        return nullptr;
    MonoMethod* bind = manager->GetCommonClasses().behaviourPassBind.method;
    MonoReflectionMethod* info = bind ? mono_method_get_object(mono_domain_get(), method.method, nullptr) : nullptr;
    if (!info)
        return nullptr;
    void* arguments[] = {target, info};
    ScriptingObjectPtr thrown = nullptr;
    ScriptingObjectPtr bound = Scripting::RuntimeInvokeChecked(bind, nullptr, arguments, &thrown);
    return thrown ? nullptr : bound;
}

ScriptingGCHandle Hold(ScriptingObjectPtr object)
{
    // The zero asks for an unpinned handle: the object stays alive but may move, so its address is
    // fetched through Target at each use.
    return mono_gchandle_new(object, 0);
}

ScriptingObjectPtr Target(ScriptingGCHandle handle)
{
    return mono_gchandle_get_target(handle);
}

void Free(ScriptingGCHandle handle)
{
    if (handle)
        ScriptingServices::Get().FreeGCHandle(handle);
}
} // namespace ManagedPassCalls
