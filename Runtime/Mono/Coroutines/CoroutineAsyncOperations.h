#pragma once
// What a coroutine needs of an asynchronous operation it yields. The operations
// live in the asset loading code, above the scripting bridge, which installs
// this interface at start-up. Without it an "AsyncOperation" object counts as
// one without a native operation: the coroutine steps again in the next frame.
//
// The operation handle is opaque here. Contract of the completion callback:
// once the operation is done, on the main thread, the installer removes the
// callback from the operation, then calls callback(object of targetID or null
// when that object is gone, userData) when the object exists, then
// cleanup(userData) in every case. ClearCoroutineCallback drops a callback
// without calling either.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

class CoroutineAsyncOperations
{
public:
    virtual ~CoroutineAsyncOperations() = default;

    // The native operation behind a managed "AsyncOperation" object; null when none.
    virtual void* GetNativeOperation(ScriptingObjectPtr managedOperation) = 0;
    virtual bool IsDone(void* operation) = 0;
    virtual bool HasCoroutineCallback(void* operation) = 0;
    virtual void SetCoroutineCallback(void* operation, DelayedCallFunction* callback, InstanceID targetID,
                                      void* userData, DelayedCallCleanupFunction* cleanup) = 0;
    virtual void ClearCoroutineCallback(void* operation) = 0;
    virtual void Retain(void* operation) = 0;
    virtual void Release(void* operation) = 0;
};

// The installed interface or null; the installer keeps ownership.
CoroutineAsyncOperations* GetCoroutineAsyncOperations();
void SetCoroutineAsyncOperations(CoroutineAsyncOperations* operations);
