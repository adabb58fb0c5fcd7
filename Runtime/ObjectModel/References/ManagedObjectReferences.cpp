/*
 * Asks the scripting services for each wrapper's instance ID and native pointer, and compares the
 * IDs only when both wrappers count as alive. A wrapper without a native pointer is resolved
 * through PPtr's unlocked lookup, which can load the object, so this belongs on the main thread.
 */
#include "Runtime/ObjectModel/References/ManagedObjectReferences.h"

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

namespace
{
bool IsWrapperAlive(ScriptingServices& scripting, ScriptingObjectPtr wrapper, InstanceID& instanceID)
{
    instanceID = 0;
    if (!wrapper)
        return false;
    // Filled in before the native pointer is tested, because the caller compares the IDs of all
    // live wrappers.
    instanceID = scripting.GetWrapperInstanceID(wrapper);
    if (scripting.GetCachedPtr(wrapper))
        return true;
    Object* object = PPtr<Object>::DereferenceChecked(instanceID);
    return object && object->GetClassID() != ClassID(MonoBehaviour);
}
} // namespace

bool CompareManagedObjectReferences(ScriptingObjectPtr first, ScriptingObjectPtr second)
{
    ScriptingServices& scripting = ScriptingServices::Get();
    InstanceID firstID;
    InstanceID secondID;
    const bool firstAlive = IsWrapperAlive(scripting, first, firstID);
    const bool secondAlive = IsWrapperAlive(scripting, second, secondID);
    if (firstAlive != secondAlive)
        return false;
    return !firstAlive || firstID == secondID;
}
