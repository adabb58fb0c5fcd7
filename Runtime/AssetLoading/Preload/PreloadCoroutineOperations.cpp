/*
 * Adapts the untyped operation handles of the scripting bridge to AsyncOperation.
 * GetNativeOperation takes the pointer out of the managed object; the other methods cast it back
 * and forward the call. One static instance serves all operations, since the waiter's slot and the
 * reference count live in the operation itself.
 */
#include "Runtime/AssetLoading/Preload/PreloadCoroutineOperations.h"

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"

namespace
{
// The managed object's first field holds the AsyncOperation itself, never a
// derived address, so the opaque handle is that pointer.
AsyncOperation* ToOperation(void* operation)
{
    return static_cast<AsyncOperation*>(operation);
}

PreloadCoroutineOperations s_PreloadCoroutineOperations;

void InstallPreloadCoroutineOperations()
{
    CoroutineAsyncOperations::Install(&s_PreloadCoroutineOperations);
}

void RemovePreloadCoroutineOperations()
{
    // Removes only this file's instance; another implementation installed in the meantime stays.
    if (&CoroutineAsyncOperations::Get() == &s_PreloadCoroutineOperations)
        CoroutineAsyncOperations::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_InstallAtEngineStart(InstallPreloadCoroutineOperations,
                                                           RemovePreloadCoroutineOperations);
} // namespace

void* PreloadCoroutineOperations::GetNativeOperation(ScriptingObjectPtr managedOperation)
{
    // A null managed reference gives a null handle, which the methods below don't check for:
    // callers must test it first.
    return managedOperation ? Scripting::GetPlainWrapperPointer(managedOperation) : nullptr;
}

bool PreloadCoroutineOperations::IsDone(void* operation)
{
    return ToOperation(operation)->IsDone();
}

bool PreloadCoroutineOperations::HasCoroutineCallback(void* operation)
{
    return ToOperation(operation)->HasCoroutineCallback();
}

void PreloadCoroutineOperations::SetCoroutineCallback(void* operation, DelayedCallFunction* callback,
                                                      InstanceID targetID, void* userData,
                                                      DelayedCallCleanupFunction* cleanup)
{
    // Overwrites the operation's single slot without running an earlier waiter's cleanup, so
    // HasCoroutineCallback must be checked first.
    ToOperation(operation)->SetCoroutineCallback(callback, targetID, userData, cleanup);
}

void PreloadCoroutineOperations::ClearCoroutineCallback(void* operation)
{
    ToOperation(operation)->ClearCoroutineCallback();
}

void PreloadCoroutineOperations::Retain(void* operation)
{
    ToOperation(operation)->Retain();
}

void PreloadCoroutineOperations::Release(void* operation)
{
    // May destroy the operation; the handle is valid afterwards only while another reference is
    // held.
    ToOperation(operation)->Release();
}
