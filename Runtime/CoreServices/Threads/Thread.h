#pragma once
// Thread: an engine thread with a name and a priority.
//
//   Thread worker;
//   worker.SetName("ZarvoWorker");                 // before Run; the text must outlive the thread
//   worker.Run(WorkerLoop, this);                   // WorkerLoop polls IsQuitSignaled()
//   ...
//   wakeWorker.Signal();                            // if it may be blocked on a semaphore
//   worker.WaitForExit(true);                       // request quit, join
//
// Every engine thread sets up its own temporary memory on start and releases
// it on exit. The owner joins a thread before destroying its object; a joined
// thread object may run again.

#include <cstdint>

enum ThreadPriority
{
    kLowPriority = 0,
    kBelowNormalPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 4,
};

class Thread
{
public:
    typedef void* (*EntryFunction)(void* userData);

    Thread();
    // Does nothing: the owner joins first.
    ~Thread() {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // stackSize in bytes, 0 for the default.
    void Run(EntryFunction entry, void* userData, uint32_t stackSize = 0);
    // Sets the quit flag when asked to and the thread runs, then joins.
    void WaitForExit(bool requestQuit = true);
    // Waits for the thread to end and closes its handle. A thread joining
    // itself logs an error and returns at once.
    void Join();

    bool IsRunning() const { return __atomic_load_n(&m_Running, __ATOMIC_SEQ_CST); }
    bool IsQuitSignaled() const { return __atomic_load_n(&m_QuitRequested, __ATOMIC_SEQ_CST); }

    // Applied only while the thread runs; a thread that is not running keeps its
    // stored priority (and starts with it).
    void SetPriority(ThreadPriority priority);
    ThreadPriority GetPriority() const { return static_cast<ThreadPriority>(__atomic_load_n(&m_Priority, __ATOMIC_SEQ_CST)); }
    void SetName(const char* name) { m_Name = name; }
    const char* GetName() const { return m_Name; }
    // The OS ID of the thread (0 before the first Run).
    uint32_t GetThreadID() const { return m_ThreadID; }

    static uint32_t GetCurrentThreadID();
    // Sleeps seconds x 1000 milliseconds, truncated; 0 yields.
    static void Sleep(double seconds);

    // The start routine of every engine thread (argument: the Thread).
    static uint32_t RunThreadWrapper(void* thread);

private:
    void* m_Thread;
    uint32_t m_ThreadID;
    void* m_UserData;
    EntryFunction m_EntryPoint;
    bool m_Running;
    bool m_QuitRequested;
    int m_Priority;
    const char* m_Name;
};

// Names the calling thread, which must be the given one, for debuggers and
// system tools (Linux keeps the first 15 characters).
void SetThreadName(const Thread& thread);
