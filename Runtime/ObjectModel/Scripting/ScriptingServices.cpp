/*
 * Supplies the fallback answers of the scripting services: zero, null or false, mostly after a
 * call to ReportMissing. HasScripting and GetScriptExecutionOrder answer without that report. With
 * these answers no wrapper counts as alive, so CompareManagedObjectReferences finds any two of
 * them equal.
 */
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"


ScriptingServices::~ScriptingServices() = default;

bool ScriptingServices::HasScripting() const
{
    return false;
}

ScriptingGCHandle ScriptingServices::NewPinnedGCHandle(ScriptingObjectPtr)
{
    ReportMissing("NewPinnedGCHandle");
    return 0;
}

void ScriptingServices::FreeGCHandle(ScriptingGCHandle)
{
    ReportMissing("FreeGCHandle");
}

void ScriptingServices::SetCachedPtr(ScriptingObjectPtr, Object*)
{
    ReportMissing("SetCachedPtr");
}

Object* ScriptingServices::GetCachedPtr(ScriptingObjectPtr)
{
    ReportMissing("GetCachedPtr");
    return nullptr;
}

InstanceID ScriptingServices::GetWrapperInstanceID(ScriptingObjectPtr)
{
    ReportMissing("GetWrapperInstanceID");
    return 0;
}

// The cleanup function is not run for the dropped call, so userData is not released here.
bool ScriptingServices::CallDelayed(DelayedCallFunction*, InstanceID, float, void*, float, DelayedCallCleanupFunction*,
                                    DelayedCallMode)
{
    ReportMissing("CallDelayed");
    return false;
}

DelayedCallFunction* ScriptingServices::GetDelayedDestroyCallback()
{
    ReportMissing("GetDelayedDestroyCallback");
    return nullptr;
}

int ScriptingServices::GetScriptExecutionOrder(Object*)
{
    return 0;
}
