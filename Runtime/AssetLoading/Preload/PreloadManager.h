#pragma once
// The preload manager runs loading work on its own thread, "ZarvoPreload",
// while the main thread keeps running frames. Work comes as operations:
//
//   class LoadSharedAssets : public PreloadManagerOperation
//   {
//       void Perform() override                        // loading thread, integration lock held
//       {
//           LoadProgress progress(&GetProgressValue(), 1.0f);
//           GetObjectStore()->LoadFileCompletelyThreaded("sharedassets0.assets", nullptr, nullptr, -1, false, &progress);
//           GetObjectStore()->WaitForIntegration();   // the main thread integrates them in slices
//           SetFinished();
//       }
//   };
//   GetPreloadManager().AddToQueue(op);                 // the thread starts with the next UpdatePreloading
//   ...
//   GetPreloadManager().UpdatePreloading();             // main thread, once per frame
//
// Each frame the main thread integrates thread-loaded objects for a slice of
// time set by the loading thread's priority (2 ms low, 4 ms below normal,
// 10 ms normal, 50 ms high), runs the main-thread step of an operation that
// the loading thread handed over (HasIntegrateMainThread), and lets go of
// finished operations. The loading thread takes the operation of highest
// priority first (the oldest among equals).
//
// Lock order: the integration lock before the queue lock; the queue lock is
// held only around list changes.

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Semaphore.h"
#include "Runtime/CoreServices/Threads/Thread.h"

#include <atomic>

// Every operation the preload manager queues. Allocate with ZARVO_NEW(T, kMemManager).
class PreloadManagerOperation : public AsyncOperation
{
public:
    PreloadManagerOperation() : m_Priority(0), m_Progress(0.0f), m_Done(false) {}

    bool IsDone() const override { return m_Done.load(std::memory_order_acquire); }
    float GetProgress() const override { return m_Progress.load(std::memory_order_relaxed); }
    int GetPriority() const override { return m_Priority.load(std::memory_order_relaxed); }
    void SetPriority(int priority) override { m_Priority.store(priority, std::memory_order_relaxed); }

    // The loading thread's work; runs with the manager's integration lock held.
    virtual void Perform() = 0;
    // The main thread's step after Perform, when HasIntegrateMainThread says so;
    // the loading thread waits until it has run.
    virtual void IntegrateMainThread() {}
    virtual bool HasIntegrateMainThread() { return false; }
    // True makes the next frame wait until every operation has finished.
    virtual bool MustCompleteNextFrame() { return false; }

    // The progress value a LoadProgress publishes into.
    std::atomic<float>& GetProgressValue() { return m_Progress; }

protected:
    // The final progress first, then the done flag: a thread that sees the
    // flag sees the final progress.
    void SetFinished(float progress = 1.0f);

private:
    std::atomic<int> m_Priority;
    std::atomic<float> m_Progress;
    std::atomic<bool> m_Done;
};

class PreloadManager
{
public:
    PreloadManager();
    // Stops the loading thread; operations still queued are released unrun.
    ~PreloadManager();
    PreloadManager(const PreloadManager&) = delete;
    PreloadManager& operator=(const PreloadManager&) = delete;

    // Queues the operation and keeps a reference to it until it has finished.
    void AddToQueue(PreloadManagerOperation* operation);

    // Main thread, once per frame: one step, or a wait for everything when a
    // queued or running operation must complete next frame.
    void UpdatePreloading();
    // One main-thread step: start the loading thread when work waits, the
    // integration slice, a handed-over operation's main-thread step (even
    // without scene activation when forced), finished operations released.
    void UpdatePreloadingSingleStep(bool force);
    // Steps until nothing is queued or running. Returns early when all that is
    // left waits for a scene activation that no script can grant meanwhile.
    void WaitForAllAsyncOperationsToComplete();

    // Keeps the loading thread from starting its next operation: the main
    // thread integrates (every 4 ms) until it gets the integration lock.
    void LockPreloading();
    void UnlockPreloading();
    // Another thread holds the integration lock, or an operation runs or waits.
    bool IsLoadingOrQueued();

    // The loading thread's priority, which also sets the integration slice.
    void SetThreadPriority(ThreadPriority priority);
    ThreadPriority GetThreadPriority() const { return m_Thread.GetPriority(); }
    // Seconds of integration per step for a loading-thread priority.
    static float GetIntegrationTimeSlice(int priority);

    // Ends the loading thread after integrating what it waits for; operations
    // still queued are released without running. The manager may be used again.
    void Stop();
    bool IsThreadRunning() const { return m_Thread.IsRunning(); }

private:
    static void* RunThread(void* manager);
    void Run();
    void StartThreadIfNeeded();
    void ProcessFinishedOperations();

    Thread m_Thread;
    std::atomic<bool> m_Quit;
    // Set before the loading thread starts, cleared as its last act (before the
    // signal): unlike the thread's own running flag, its change is always notified.
    std::atomic<bool> m_ThreadActive;
    Mutex m_QueueLock;
    Mutex m_IntegrationLock;
    // Replaced (by the loading thread, under the queue lock) whenever the queue
    // is found empty, so that every wait starts from 0.
    Semaphore* m_QueueSemaphore;
    Semaphore m_IntegrationDone;
    dynamic_array<PreloadManagerOperation*> m_Queue;
    dynamic_array<PreloadManagerOperation*> m_Finished;
    PreloadManagerOperation* m_Current;
    // Published by the loading thread, taken by the main thread.
    std::atomic<PreloadManagerOperation*> m_IntegrationOperation;
};

// The process-wide manager, created on first use (main thread).
PreloadManager& GetPreloadManager();
// Stops the manager's thread when the manager exists.
void StopPreloadManager();
// Destroys the manager (at quit).
void ReleasePreloadManager();
