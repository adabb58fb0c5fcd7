/*
 * Checks the engine's threads, locks, semaphore and tick conversion against what Linux itself
 * reports. The thread tests pass an entry function and a record to Run: the entry fills the record
 * from inside the new thread, and the test compares it after joining. Records and Thread objects
 * live on the test's stack, so a thread has to be joined before the test leaves their scope. Loops
 * that wait for IsRunning or an iteration count bring a thread to a known state before the call
 * under test.
 */
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Semaphore.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
// Linux keeps a nice value per thread, and getpriority accepts a thread ID in place of a process
// ID, so this can differ from ProcessNice.
int NiceOf(uint32_t threadId)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
}

// The process ID is also the main thread's ID, so this is the nice value of the main thread, which
// threads started from it inherit.
int ProcessNice()
{
    return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
}

struct Observed
{
    std::string name;
    // Outside the nice range of -20 to 19, so a record no thread has filled cannot match an
    // expected value.
    int nice = INT_MIN;
    uint32_t threadId = 0;
    bool hadTempMemory = false;
    void* userData = nullptr;
};

void* ObserveThread(void* data)
{
    Observed* observed = static_cast<Observed*>(data);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    observed->name = name;
    observed->threadId = Thread::GetCurrentThreadID();
    observed->nice = NiceOf(observed->threadId);
    // The allocator itself may be missing, so it is checked before it is asked for this thread's
    // part.
    observed->hadTempMemory = GetMemoryManager().GetTempAllocator() &&
                              GetMemoryManager().GetTempAllocator()->GetThreadAllocator() != nullptr;
    observed->userData = data;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(7));
}

// The thread pointer must be set before Run, because the loop reads it straight away.
struct LoopState
{
    Thread* thread;
    std::atomic<int> iterations{0};
};

void* LoopUntilQuit(void* data)
{
    LoopState* state = static_cast<LoopState*>(data);
    while (!state->thread->IsQuitSignaled())
    {
        ++state->iterations;
        Thread::Sleep(0.001);
    }
    return nullptr;
}

// Joining itself must log and return rather than block; otherwise this entry would never end and
// the test's own Join would hang.
void* JoinSelf(void* data)
{
    static_cast<Thread*>(data)->Join();
    return nullptr;
}
} // namespace

TEST(Thread, RunsTheEntryNamedWithItsOwnTempMemoryAndStops)
{
    InitializeThreadMemory();  // the main thread builds the heaps: threads then get temp memory
    Observed observed;
    Thread thread;
    EXPECT_EQ(thread.GetPriority(), kNormalPriority);
    EXPECT_FALSE(thread.IsRunning());
    thread.SetName("ZarvoWorker");
    thread.Run(ObserveThread, &observed);
    thread.WaitForExit(false);
    EXPECT_FALSE(thread.IsRunning());
    // WaitForExit(false) waits without raising the quit flag.
    EXPECT_FALSE(thread.IsQuitSignaled());
    EXPECT_EQ(observed.userData, &observed);
    EXPECT_EQ(observed.name, "ZarvoWorker");
    EXPECT_EQ(observed.threadId, thread.GetThreadID());
    EXPECT_NE(observed.threadId, Thread::GetCurrentThreadID());
    EXPECT_TRUE(observed.hadTempMemory);
    EXPECT_EQ(observed.nice, ProcessNice());

    // A joined thread object may run again; a long name keeps its first 15 characters.
    thread.SetName("ZarvoSubstanceThread");
    thread.Run(ObserveThread, &observed, 256 * 1024);
    thread.Join();
    // Linux holds a thread name in 16 bytes with its terminator, so the 20 characters are cut
    // after the first T of "Thread".
    EXPECT_EQ(observed.name, "ZarvoSubstanceT");
}

TEST(Thread, WaitForExitAsksALoopingThreadToQuit)
{
    Thread thread;
    LoopState state;
    state.thread = &thread;
    thread.Run(LoopUntilQuit, &state);
    EXPECT_TRUE(thread.IsRunning());
    // Three turns prove the loop was really running before it is asked to quit.
    while (state.iterations.load() < 3)
        Thread::Sleep(0.001);
    thread.WaitForExit(true);
    EXPECT_TRUE(thread.IsQuitSignaled());
    EXPECT_FALSE(thread.IsRunning());
    const int iterations = state.iterations.load();
    // Time for several more 1 ms turns, had the thread outlived the wait.
    Thread::Sleep(0.005);
    EXPECT_EQ(state.iterations.load(), iterations);
}

TEST(Thread, JoinOnAFinishedThreadDoesNotWaitAndJoiningItselfIsLogged)
{
    StartLogCapture();
    Observed observed;
    Thread finished;
    finished.Run(ObserveThread, &observed);
    // Lets the entry finish first, so that Join meets a thread that is already done.
    while (finished.IsRunning())
        Thread::Sleep(0.001);
    finished.Join();
    finished.Join();  // nothing left to close

    Thread selfJoiner;
    selfJoiner.SetName("Selfish");
    selfJoiner.Run(JoinSelf, &selfJoiner);
    selfJoiner.Join();
    EXPECT_TRUE(LogContains("***Thread 'Selfish' tried to join itself!***"));
    // One entry in all: joining the finished thread twice must have logged nothing.
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
}

namespace
{
// Linux lists one directory per live thread here, including a thread that has left its entry
// function but not yet ended.
size_t CountProcessThreads()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

void* ReturnAtOnce(void*)
{
    return nullptr;
}
} // namespace

// A thread that already said it finished still tears itself down; waiting for
// it must outlast that, or the owner (and a leak check at exit) meets a half-gone thread.
TEST(Thread, WaitForExitOutlastsTheThreadsOwnTeardown)
{
    const size_t before = CountProcessThreads();
    // The teardown is a race, so one round could pass by luck.
    for (int i = 0; i < 20; ++i)
    {
        Thread thread;
        thread.Run(ReturnAtOnce, nullptr);
        while (thread.IsRunning())
            Thread::Sleep(0.0001);
        thread.WaitForExit(false);
        ASSERT_EQ(CountProcessThreads(), before) << "round " << i;
    }
}

TEST(Thread, PriorityReachesTheSchedulerOnlyWhileRunning)
{
    // Before the start the call changes nothing: the thread starts as it was.
    Observed observed;
    Thread thread;
    thread.SetPriority(kLowPriority);
    EXPECT_EQ(thread.GetPriority(), kNormalPriority);
    thread.Run(ObserveThread, &observed);
    thread.Join();
    EXPECT_EQ(observed.nice, ProcessNice());

    // A low-priority thread runs niced; lowering is always allowed on Linux.
    LoopState state;
    state.thread = &thread;
    thread.Run(LoopUntilQuit, &state);
    thread.SetPriority(kLowPriority);
    EXPECT_EQ(thread.GetPriority(), kLowPriority);
    // Low priority adds 10 to the nice value and stops at the limit of 19: from 0 it gives 10,
    // from 12 it gives 19.
    EXPECT_EQ(NiceOf(thread.GetThreadID()), std::min(ProcessNice() + 10, 19));
    thread.WaitForExit(true);

    // Started with a stored priority, the thread applies it itself.
    thread.Run(ObserveThread, &observed);
    thread.Join();
    EXPECT_EQ(observed.nice, std::min(ProcessNice() + 10, 19));
}

TEST(Thread, SleepTruncatesToWholeMilliseconds)
{
    const uint64_t start = GetPerformanceTicks();
    Thread::Sleep(0.0025);
    // 2.5 ms is cut to 2 ms, or 2000000 ns. There is no upper bound to check, as the scheduler may
    // wake the thread late.
    EXPECT_GE(TicksToNanoseconds(GetElapsedTicks(start)), 2000000u);
    Thread::Sleep(0);
    Thread::Sleep(-1.0);  // nothing to wait for
}

TEST(Mutex, IsRecursiveAndIsLockedOnlySeesOtherHolders)
{
    Mutex mutex;
    mutex.Lock();
    // A second level of locking by the same thread, which is why two Unlock calls follow below.
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(mutex.IsLocked());  // the holder itself
    bool seenLocked = false;
    bool gotIt = true;
    std::thread([&] {
        seenLocked = mutex.IsLocked();
        gotIt = mutex.TryLock();
    }).join();
    EXPECT_TRUE(seenLocked);
    EXPECT_FALSE(gotIt);
    mutex.Unlock();
    mutex.Unlock();
    std::thread([&] { seenLocked = mutex.IsLocked(); }).join();
    EXPECT_FALSE(seenLocked);

    // A plain long, so the mutex alone keeps the 4 times 10000 increments from being lost.
    long counter = 0;
    std::thread workers[4];
    for (std::thread& worker : workers)
        worker = std::thread([&] {
            for (int i = 0; i < 10000; ++i)
            {
                Mutex::AutoLock lock(mutex);
                ++counter;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Semaphore, NeverCountsAboveItsMaximum)
{
    Semaphore semaphore;
    // The 50 signals above the maximum must be dropped; if they were counted, the waiter below
    // would wake without a new signal.
    for (int i = 0; i < Semaphore::kMaximumCount + 50; ++i)
        semaphore.Signal();
    for (int i = 0; i < Semaphore::kMaximumCount; ++i)
        semaphore.WaitForSignal();

    // Every unit is taken: the next wait blocks until a new signal.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        semaphore.WaitForSignal();
        woke = true;
    });
    Thread::Sleep(0.05);
    EXPECT_FALSE(woke.load());
    semaphore.Signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(HighResolutionTimer, ConvertsLongIntervalsExactly)
{
    // The counter here runs at 1 GHz: a tick is a nanosecond.
    const uint64_t cases[] = {0, 1, 999999999, 1000000000, 18446744073ull, 100000000000ull,
                              86400ull * 1000000000ull, UINT64_MAX};
    // Multiplying first by 1000000000 would overflow 64 bits from 18446744074 ticks on, so the
    // values lie on both sides of that point.
    for (uint64_t ticks : cases)
        EXPECT_EQ(TicksToNanoseconds(ticks), ticks) << ticks;

    const uint64_t start = GetPerformanceTicks();
    const uint64_t later = GetPerformanceTicks();
    EXPECT_GE(later, start);
    // A generous bound that still catches a difference taken the wrong way round, which would wrap
    // to a huge unsigned value.
    EXPECT_LT(GetElapsedTicks(start), 60ull * 1000000000ull);
}
