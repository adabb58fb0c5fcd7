#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

namespace
{
// Scripts see a destroyed object as null: its wrapper lost its native pointer
// and its instance ID finds nothing.
ScriptingBool Object_CompareBaseObjectsInternal(ScriptingObjectPtr lhs, ScriptingObjectPtr rhs)
{
    const bool lhsNull = Scripting::IsNullOrDestroyed(lhs);
    const bool rhsNull = Scripting::IsNullOrDestroyed(rhs);
    if (lhsNull || rhsNull)
        return lhsNull && rhsNull;
    return Scripting::GetInstanceIDField(lhs) == Scripting::GetInstanceIDField(rhs);
}

// A null reference or an object that is gone keeps nothing. Kept game objects
// take their whole hierarchy across the next level change.
void Object_DontDestroyOnLoad(ScriptingObjectPtr object)
{
    if (Object* engineObject = Scripting::GetEngineObject(object))
        DontDestroyOnLoad(engineObject);
}

const char* const s_ObjectNames[] = {
    "ZarvoEngine.Object::CompareBaseObjectsInternal",
    "ZarvoEngine.Object::DontDestroyOnLoad",
    nullptr,
};

const void* const s_ObjectFunctions[] = {
    NativeFunction(Object_CompareBaseObjectsInternal),
    NativeFunction(Object_DontDestroyOnLoad),
};

static_assert(sizeof(s_ObjectNames) / sizeof(s_ObjectNames[0]) ==
              sizeof(s_ObjectFunctions) / sizeof(s_ObjectFunctions[0]) + 1);
} // namespace

void RegisterObjectBindings()
{
    RegisterInternalCallTable(s_ObjectNames, s_ObjectFunctions);
}
