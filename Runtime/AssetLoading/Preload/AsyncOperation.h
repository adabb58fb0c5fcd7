#pragma once
// AsyncOperation: something asynchronous that scripts can wait on (a level or
// asset load, a download). Reference-counted: the creator holds the first
// reference, every queue or script that keeps the operation adds one, and the
// last Release destroys it, on whichever thread that happens.
//
//   MyLoad* load = ZARVO_NEW(MyLoad, kMemManager)();   // count 1; always label "Manager"
//   GetPreloadManager().AddToQueue(load);              // count 2: the queue's
//   load->Release();                                   // the creator lets go
//
// At most one coroutine waits on an operation. Whoever finishes the operation
// calls InvokeCoroutine on the main thread once it is done (the preload manager
// does so for its operations).

#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <atomic>

class AsyncOperation
{
public:
    AsyncOperation() : m_RefCount(1) {}
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The caller that removes the last reference destroys the operation.
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    virtual bool IsDone() const = 0;
    // 0 to 1.
    virtual float GetProgress() const = 0;
    virtual int GetPriority() const { return 0; }
    virtual void SetPriority(int) {}
    virtual bool GetAllowSceneActivation() const { return true; }
    virtual void SetAllowSceneActivation(bool) {}

    // The waiting coroutine's slot; main thread only. The owner is kept as an
    // ID because it may be destroyed while the operation runs.
    void SetCoroutineCallback(DelayedCallFunction* callback, InstanceID owner, void* userData,
                              DelayedCallCleanupFunction* cleanup);
    bool HasCoroutineCallback() const { return m_CoroutineCallback != nullptr; }
    // Forgets the callback without calling it or its cleanup: the waiter has let go by itself.
    void ClearCoroutineCallback();
    // Done: empties the slot, then resumes the owner when it still exists and
    // runs the cleanup in every case. The slot is empty before either runs, so
    // the resumed coroutine may wait on something else, this operation included.
    void InvokeCoroutine();
    // Never done (dropped unrun): the cleanup only.
    void CleanCoroutine();

protected:
    // Operations are destroyed only by their last Release.
    virtual ~AsyncOperation() = default;

private:
    std::atomic<int> m_RefCount;
    DelayedCallFunction* m_CoroutineCallback = nullptr;
    DelayedCallCleanupFunction* m_CoroutineCleanup = nullptr;
    void* m_CoroutineUserData = nullptr;
    InstanceID m_CoroutineOwner = 0;
};
