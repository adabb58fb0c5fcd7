#pragma once
// What a coroutine needs of an asynchronous operation it yields. The operations
// live in the asset loading code, above the scripting bridge, which installs
// this interface at start-up. Without it an "AsyncOperation" object counts as
// one without a native operation: the coroutine steps again in the next frame.
// A "WWW" download is waited on the same way (its native request is an
// asynchronous operation).
//
// The operation handle is opaque here. Contract of the completion callback:
// once the operation is done, on the main thread, the installer removes the
// callback from the operation, then calls callback(object of targetID or null
// when that object is gone, userData) when the object exists, then
// cleanup(userData) in every case. ClearCoroutineCallback drops a callback
// without calling either.

#include "Runtime/CoreServices/Modules/Service.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

class CoroutineAsyncOperations : public Service<CoroutineAsyncOperations>
{
public:
    static constexpr const char* kServiceName = "The asynchronous operations of asset loading";
    static constexpr const char* kMissingText =
        "Asset loading is not built into this program: a coroutine that waits for a load goes on at once";
    virtual ~CoroutineAsyncOperations() = default;

    // The native operation behind a managed "AsyncOperation" object; null when
    // none. Without asset loading there is none, so the rest is never asked.
    virtual void* GetNativeOperation(ScriptingObjectPtr /*managedOperation*/)
    {
        ReportMissing("GetNativeOperation");
        return nullptr;
    }
    virtual bool IsDone(void* /*operation*/) { return true; }
    virtual bool HasCoroutineCallback(void* /*operation*/) { return false; }
    virtual void SetCoroutineCallback(void* /*operation*/, DelayedCallFunction* /*callback*/, InstanceID /*targetID*/,
                                      void* /*userData*/, DelayedCallCleanupFunction* /*cleanup*/)
    {
    }
    virtual void ClearCoroutineCallback(void* /*operation*/) {}
    virtual void Retain(void* /*operation*/) {}
    virtual void Release(void* /*operation*/) {}
};
