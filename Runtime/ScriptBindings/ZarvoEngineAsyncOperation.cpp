// The managed side of an asynchronous operation, made for any family's calls.
#include "Runtime/ScriptBindings/ZarvoEngineAsyncOperation.h"

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"

// Allocates the managed object and stores the operation's address in it. After a null return the
// caller has nothing left to release.
ScriptingObjectPtr CreateManagedAsyncOperation(AsyncOperation* operation, ScriptingClassPtr klass)
{
    if (!operation)
        return nullptr;
    if (!klass)
        klass = Scripting::GetCommonClasses().asyncOperation;
    // No constructor runs: the object is complete once it holds the operation.
    ScriptingObjectPtr object = klass ? mono_object_new(mono_domain_get(), klass) : nullptr;
    // A missing class and a failed allocation both end here. The reference was already handed
    // over, so it must be given back now.
    if (!object)
    {
        ErrorString("The asynchronous operation cannot be handed to scripts: its managed class is not loaded");
        operation->Release();
        return nullptr;
    }
    Scripting::SetPlainWrapperPointer(object, operation);
    return object;
}

// The field is looked up by name on the request's own runtime class, so the request must not be
// null.
void SetManagedRequestField(ScriptingObjectPtr request, const char* field, ScriptingObjectPtr value)
{
    MonoClassField* slot = mono_class_get_field_from_name(mono_object_get_class(request), field);
    if (!slot)
    {
        ErrorString(Format("The managed request has no field %s", field));
        return;
    }
    // For a reference field Mono takes the object pointer itself, not the address of a variable
    // holding it.
    mono_field_set_value(request, slot, value);
}
