/*
 * Clock, sleep, system information and thread ID queries are answered from Linux calls in the
 * units and structures of Win32. The functions are independent of each other, apart from Sleep,
 * which forwards to SleepEx. Invalid arguments to the BOOL functions set the last error and return
 * FALSE.
 */
#include "Platform/Windows/WinKernel.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds merge into one count, matching the frequency reported below: 2 s and
    // 5 ns give 2000000005.
    count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = 1000000000LL;  // the counter counts nanoseconds
    return TRUE;
}

DWORD SleepEx(DWORD milliseconds, BOOL)
{
    if (milliseconds == 0)
    {
        // Windows gives up the rest of the time slice.
        sched_yield();
        return 0;
    }
    if (milliseconds == INFINITE)
    {
        // pause returns after a signal handler has run, so the loop is what makes the sleep
        // endless.
        for (;;)
            pause();
    }
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the unslept remainder back into ts, so an interrupted sleep resumes with
    // what is left instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
    return 0;
}

void Sleep(DWORD milliseconds)
{
    SleepEx(milliseconds, FALSE);
}

void GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info)
        return;
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (processors < 1)
        processors = 1;
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize < 1)
        pageSize = 4096;
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->wReserved = 0;
    info->dwPageSize = static_cast<DWORD>(pageSize);
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x00007FFFFFFEFFFFull));
    // One bit per processor: 8 processors give 0xFF. From 64 on the shift would be undefined, so
    // the full mask is used.
    info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << processors) - 1);
    info->dwNumberOfProcessors = static_cast<DWORD>(processors);
    info->dwProcessorType = PROCESSOR_AMD_X8664;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
    info->wProcessorRevision = 0;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status)
{
    // The caller must fill in dwLength beforehand; a mismatch means its structure has a different
    // layout.
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo info;
    if (sysinfo(&info) != 0)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // sysinfo reports memory in multiples of mem_unit, so the fields read below are scaled to
    // bytes.
    const DWORDLONG unit = info.mem_unit ? info.mem_unit : 1;
    status->ullTotalPhys = DWORDLONG(info.totalram) * unit;
    status->ullAvailPhys = DWORDLONG(info.freeram + info.bufferram) * unit;
    // The used share in percent: 4 GB available out of 16 GB gives 100 - 25 = 75. The test avoids
    // dividing by zero.
    status->dwMemoryLoad = status->ullTotalPhys
        ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
    status->ullTotalPageFile = status->ullTotalPhys + DWORDLONG(info.totalswap) * unit;
    status->ullAvailPageFile = status->ullAvailPhys + DWORDLONG(info.freeswap) * unit;
    // The user half of the x86-64 address space, as a 64-bit Windows process sees it.
    status->ullTotalVirtual = 0x00007FFFFFFE0000ull;
    status->ullAvailVirtual = status->ullTotalVirtual;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    // Thread-local, so each thread makes the system call once and reads its cached ID afterwards.
    // This is the kernel's thread ID, which setpriority and /proc accept.
    static thread_local DWORD t_ThreadId = static_cast<DWORD>(syscall(SYS_gettid));
    return t_ThreadId;
}
