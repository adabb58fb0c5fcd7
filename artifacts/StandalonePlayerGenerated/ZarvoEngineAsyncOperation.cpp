/*
 * Lets scripts read and steer a native asynchronous operation through a managed object that holds
 * a raw pointer to it. CreateManagedAsyncOperation stores the pointer together with one reference,
 * the other calls fetch it back through GetRef, and the destroy call takes it out and drops that
 * reference. Two parallel tables pair the managed method names with the native functions for
 * registration.
 */
#include "artifacts/StandalonePlayerGenerated/ZarvoEngineAsyncOperation.h"

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// Raises into the calling script when the managed object has no operation,
// so nothing on this path may hold an object that needs a destructor.
AsyncOperation& GetRef(ScriptingObjectPtr self)
{
    AsyncOperation* operation = static_cast<AsyncOperation*>(Scripting::GetPlainWrapperPointer(self));
    if (!operation)
        Scripting::RaiseNullException("GetRef");
    return *operation;
}

// Runs on the finaliser thread as well: the reference count is atomic, and
// the field is cleared first so that a second call releases nothing.
void AsyncOperation_InternalDestroy(ScriptingObjectPtr self)
{
    // Fetched before the field is cleared, because GetRef raises on an empty field and the pointer
    // would then be lost without its release.
    AsyncOperation& operation = GetRef(self);
    Scripting::SetPlainWrapperPointer(self, nullptr);
    operation.Release();
}

ScriptingBool AsyncOperation_GetIsDone(ScriptingObjectPtr self)
{
    return GetRef(self).IsDone();
}

float AsyncOperation_GetProgress(ScriptingObjectPtr self)
{
    return GetRef(self).GetProgress();
}

int32_t AsyncOperation_GetPriority(ScriptingObjectPtr self)
{
    return GetRef(self).GetPriority();
}

void AsyncOperation_SetPriority(ScriptingObjectPtr self, int32_t priority)
{
    AsyncOperation& operation = GetRef(self);
    // A negative priority does not fail the call: it is logged and stored as 0, so -5 becomes 0.
    if (priority < 0)
    {
        ErrorString("Priority can't be set to negative value");
        priority = 0;
    }
    operation.SetPriority(priority);
}

ScriptingBool AsyncOperation_GetAllowSceneActivation(ScriptingObjectPtr self)
{
    return GetRef(self).GetAllowSceneActivation();
}

void AsyncOperation_SetAllowSceneActivation(ScriptingObjectPtr self, ScriptingBool allow)
{
    GetRef(self).SetAllowSceneActivation(allow != 0);
}

// Entry i is bound to entry i of s_AsyncOperationFunctions, so both tables must change together
// and in the same order. The closing nullptr marks the end.
const char* const s_AsyncOperationNames[] = {
    "ZarvoEngine.AsyncOperation::InternalDestroy",
    "ZarvoEngine.AsyncOperation::get_isDone",
    "ZarvoEngine.AsyncOperation::get_progress",
    "ZarvoEngine.AsyncOperation::get_priority",
    "ZarvoEngine.AsyncOperation::set_priority",
    "ZarvoEngine.AsyncOperation::get_allowSceneActivation",
    "ZarvoEngine.AsyncOperation::set_allowSceneActivation",
    nullptr,
};

const void* const s_AsyncOperationFunctions[] = {
    NativeFunction(AsyncOperation_InternalDestroy),
    NativeFunction(AsyncOperation_GetIsDone),
    NativeFunction(AsyncOperation_GetProgress),
    NativeFunction(AsyncOperation_GetPriority),
    NativeFunction(AsyncOperation_SetPriority),
    NativeFunction(AsyncOperation_GetAllowSceneActivation),
    NativeFunction(AsyncOperation_SetAllowSceneActivation),
};

// Seven functions need eight names, counting the terminator. This catches a forgotten entry but
// not two entries in the wrong order.
static_assert(sizeof(s_AsyncOperationNames) / sizeof(s_AsyncOperationNames[0]) ==
              sizeof(s_AsyncOperationFunctions) / sizeof(s_AsyncOperationFunctions[0]) + 1);
} // namespace

// Takes over one reference from the caller whatever the outcome: on success the managed object
// holds it until InternalDestroy, on failure it is released here. A null operation gives a null
// object.
ScriptingObjectPtr CreateManagedAsyncOperation(AsyncOperation* operation)
{
    if (!operation)
        return nullptr;
    ScriptingClassPtr klass = Scripting::GetCommonClasses().asyncOperation;
    // No constructor runs: the object is complete once it holds the operation.
    ScriptingObjectPtr object = klass ? mono_object_new(mono_domain_get(), klass) : nullptr;
    // Covers both a class that was not found and an object that could not be allocated, since
    // either leaves object null.
    if (!object)
    {
        ErrorString("The asynchronous operation cannot be handed to scripts: the AsyncOperation class is not loaded");
        operation->Release();
        return nullptr;
    }
    Scripting::SetPlainWrapperPointer(object, operation);
    return object;
}

void RegisterAsyncOperationBindings()
{
    RegisterInternalCallTable(s_AsyncOperationNames, s_AsyncOperationFunctions);
}
