/*
 * Lets scripts create scriptable objects and mark them dirty. Creation runs in two directions: one
 * call gives a native object to a managed one that already exists, while the other two start from
 * a class name or a type and return a managed object. The real work is done by the scripting
 * layer; these bindings only convert arguments.
 */
#include "Runtime/Mono/Scripting/ScriptObjectCreation.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

namespace
{
// Expects the managed object to exist already, which is why nothing is returned.
void ScriptableObject_Internal_CreateScriptableObject(ScriptingObjectPtr self)
{
    Scripting::CreateNativeForManagedScriptableObject(self);
}

void ScriptableObject_INTERNAL_CALL_SetDirty(ScriptingObjectPtr self)
{
    // Only the editor keeps track of changed assets; the call still checks its object.
    Scripting::GetEngineObjectOrRaise(self, ClassID(MonoBehaviour));
}

ScriptingObjectPtr ScriptableObject_CreateInstance(ScriptingStringArg className)
{
    // The UTF-8 temporary lives until the call returns, so the pointer is valid only during it and
    // must not be kept.
    return Scripting::CreateScriptableObject(className.ToUTF8().c_str());
}

ScriptingObjectPtr ScriptableObject_CreateInstanceFromType(ScriptingObjectPtr type)
{
    return Scripting::CreateScriptableObjectFromType(type);
}

const char* const s_ScriptableObjectNames[] = {
    "ZarvoEngine.ScriptableObject::Internal_CreateScriptableObject",
    "ZarvoEngine.ScriptableObject::INTERNAL_CALL_SetDirty",
    "ZarvoEngine.ScriptableObject::CreateInstance",
    "ZarvoEngine.ScriptableObject::CreateInstanceFromType",
    nullptr,
};

// Same order as the names above; the check below compares only the number of entries.
const void* const s_ScriptableObjectFunctions[] = {
    NativeFunction(ScriptableObject_Internal_CreateScriptableObject),
    NativeFunction(ScriptableObject_INTERNAL_CALL_SetDirty),
    NativeFunction(ScriptableObject_CreateInstance),
    NativeFunction(ScriptableObject_CreateInstanceFromType),
};

static_assert(sizeof(s_ScriptableObjectNames) / sizeof(s_ScriptableObjectNames[0]) ==
              sizeof(s_ScriptableObjectFunctions) / sizeof(s_ScriptableObjectFunctions[0]) + 1);
} // namespace

void RegisterScriptableObjectBindings()
{
    RegisterInternalCallTable(s_ScriptableObjectNames, s_ScriptableObjectFunctions);
}
