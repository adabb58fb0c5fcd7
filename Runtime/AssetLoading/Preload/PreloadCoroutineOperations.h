#pragma once
// Lets coroutines wait on the engine's asynchronous operations: the operation
// behind a managed "AsyncOperation" object resumes its waiting coroutine when
// it is done. Installed for the scripting bridge at engine start, removed at
// engine shutdown.

#include "Runtime/Mono/Coroutines/CoroutineAsyncOperations.h"

class PreloadCoroutineOperations : public CoroutineAsyncOperations
{
public:
    void* GetNativeOperation(ScriptingObjectPtr managedOperation) override;
    bool IsDone(void* operation) override;
    bool HasCoroutineCallback(void* operation) override;
    void SetCoroutineCallback(void* operation, DelayedCallFunction* callback, InstanceID targetID, void* userData,
                              DelayedCallCleanupFunction* cleanup) override;
    void ClearCoroutineCallback(void* operation) override;
    void Retain(void* operation) override;
    void Release(void* operation) override;
};
