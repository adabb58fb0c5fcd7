#pragma once
// Private to the kernel layer: every HANDLE points at one of these.

#include "Platform/Windows/WinKernel.h"

#include <ctime>

namespace winkernel
{
enum class KernelObjectType : uint32_t
{
    Semaphore = 0x53454d41u,
    Thread = 0x54485244u,
    File = 0x46494c45u,
    Event = 0x45564e54u,
};

struct KernelObject
{
    KernelObjectType type;
};

// The object behind a handle, or null (last error set) when the handle is not one of ours
// or is of another type.
KernelObject* LookupHandle(HANDLE handle, KernelObjectType type);
// The same for a handle of any type.
KernelObject* LookupAnyHandle(HANDLE handle);
void DestroyKernelObject(KernelObject* object);

// Absolute CLOCK_MONOTONIC time `milliseconds` from now, for timed condition waits.
timespec DeadlineAfter(DWORD milliseconds);

// Thread handles (Kernel/Threads.cpp).
DWORD WaitThread(KernelObject* thread, DWORD milliseconds);
void CloseThreadHandle(KernelObject* thread);
} // namespace winkernel
