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
// Waiting coroutines are attached by the scripting side of the asset loaders.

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

protected:
    // Operations are destroyed only by their last Release.
    virtual ~AsyncOperation() = default;

private:
    std::atomic<int> m_RefCount;
};
