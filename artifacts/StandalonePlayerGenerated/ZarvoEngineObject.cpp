#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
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

const char* const s_ObjectNames[] = {
    "ZarvoEngine.Object::CompareBaseObjectsInternal",
    nullptr,
};

const void* const s_ObjectFunctions[] = {
    NativeFunction(Object_CompareBaseObjectsInternal),
};

static_assert(sizeof(s_ObjectNames) / sizeof(s_ObjectNames[0]) ==
              sizeof(s_ObjectFunctions) / sizeof(s_ObjectFunctions[0]) + 1);
} // namespace

void RegisterObjectBindings()
{
    RegisterInternalCallTable(s_ObjectNames, s_ObjectFunctions);
}
