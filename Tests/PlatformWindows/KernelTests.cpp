/*
 * Checks the Win32 kernel calls for locks, semaphores, thread-local slots, atomic operations,
 * time, system facts and the last error. Many tests start a second thread and join it before
 * looking at what it wrote, so the join is what makes the plain captured variables safe to read.
 * Result variables often start at a value the test would reject, so a call that stores nothing
 * cannot pass by accident.
 */
#include "Platform/Windows/WinKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(WindowsCriticalSection, IsRecursiveAndTryEnterFailsWhileAnotherThreadHoldsIt)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner may enter again
    BOOL otherGotIt = TRUE;
    std::thread([&] { otherGotIt = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGotIt);
    // Entering twice needs leaving twice; after a single leave this thread would still own the
    // section.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // Ownership belongs to a thread, so the thread that gets in must also leave, before the
    // section is deleted below.
    std::thread([&] {
        otherGotIt = TryEnterCriticalSection(&cs);
        if (otherGotIt)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGotIt);
    DeleteCriticalSection(&cs);
}

TEST(WindowsCriticalSection, SerialisesConcurrentUpdates)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, 4000);
    // A plain long on purpose: only the critical section keeps increments from being lost, so 4
    // threads of 20000 rounds must give exactly 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
            {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
}

TEST(WindowsSemaphore, CountsUpToItsMaximumAndRefusesMore)
{
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 2, nullptr);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(previous, 0);
    // The previous count goes 0, then 1, and the semaphore is now at its maximum of 2. A third
    // release would make 3, so it is refused and the count stays as it was.
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    // The infinite wait returns at once because one count is left; the wait after it finds none
    // and times out.
    EXPECT_EQ(WaitForSingleObjectEx(sem, INFINITE, TRUE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(sem));
}

TEST(WindowsSemaphore, RejectsBadArgumentsAndHandles)
{
    // A negative start, a maximum of zero, and a start above the maximum.
    const struct
    {
        LONG initial;
        LONG maximum;
    } bad[] = {{-1, 5}, {0, 0}, {6, 5}};
    for (const auto& b : bad)
    {
        EXPECT_EQ(CreateSemaphoreA(nullptr, b.initial, b.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "named"), nullptr);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(ReleaseSemaphore(nullptr, 1, nullptr));
}

TEST(WindowsSemaphore, WakesAWaiterOnAnotherThread)
{
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 256, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(sem, INFINITE) == WAIT_OBJECT_0)
                ++woken;
        });
    // Gives the waiters time to block. The result does not depend on it: a thread that arrives
    // late takes a count that is already there.
    Sleep(20);
    // One release of 3 must let all three waiters through, each using up one count.
    EXPECT_TRUE(ReleaseSemaphore(sem, 3, nullptr));
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
    CloseHandle(sem);
}

TEST(WindowsThreadLocalStorage, EachThreadSeesItsOwnValue)
{
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    // Null is also a legal stored value, so a successful read clears the last error to tell it
    // from a failure.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(TlsSetValue(slot, &mine));
    // Starts non-null, so the null expected below must come from the other thread's own empty
    // slot.
    void* seenThere = &mine;
    std::thread([&] {
        seenThere = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
    }).join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsSetValue(TLS_OUT_OF_INDEXES, nullptr));
}

TEST(WindowsInterlocked, OperationsReturnWhatWindowsReturns)
{
    LONG volatile value = 5;
    // Increment and decrement return the new value, while the exchange calls return the old one.
    // The value runs 5, 6, 5, 9, 12.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(value, 1);
    int a = 0, b = 0;
    // The pointer itself is volatile, not what it points to, since the pointer is what gets
    // swapped.
    void* volatile ptr = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&ptr, &b, &a), &a);
    EXPECT_EQ(ptr, &b);
    EXPECT_EQ(InterlockedExchangePointer(&ptr, nullptr), &b);

    LONG volatile shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&shared);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 40000);
}

TEST(WindowsTime, PerformanceCounterAdvancesAtItsFrequency)
{
    LARGE_INTEGER frequency, start, end;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // One tick is a nanosecond, so the 20 ms sleep below should span about 20,000,000 ticks.
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);
    ASSERT_TRUE(QueryPerformanceCounter(&start));
    Sleep(20);
    SleepEx(0, TRUE);
    ASSERT_TRUE(QueryPerformanceCounter(&end));
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    // One millisecond below the requested sleep, as a margin for rounding.
    EXPECT_GE(seconds, 0.019);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(WindowsSystem, ReportsProcessorsAndThreadIdentifiers)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GE(info.dwPageSize, 4096u);
    const DWORD mainId = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mainId);
    DWORD otherId = mainId;
    // The main thread is still alive while the other runs, so the system cannot give both the same
    // identifier.
    std::thread([&] { otherId = GetCurrentThreadId(); }).join();
    EXPECT_NE(otherId, mainId);
}

TEST(WindowsMemoryStatus, ReportsInstalledMemoryAndRefusesAnUnsizedRecord)
{
    MEMORYSTATUSEX status = {};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GlobalMemoryStatusEx(&status)); // dwLength not set, as the real call demands
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));

    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    // 64 shifted left by 20 is 64 MiB, a floor low enough for small machines.
    EXPECT_GT(status.ullTotalPhys, 64ull << 20);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    // The page file total counts physical memory too, so it cannot be the smaller one.
    EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
}

TEST(WindowsLastError, IsKeptPerThread)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    // Starts at 1 so that ERROR_SUCCESS, which is 0, must have been read in the new thread.
    DWORD seen = 1;
    std::thread([&] { seen = GetLastError(); }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}
