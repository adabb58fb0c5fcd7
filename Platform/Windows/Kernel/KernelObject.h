#pragma once
// Private to the kernel layer: every HANDLE points at one of these.

#include "Platform/Windows/WinKernel.h"

namespace winkernel
{
enum class KernelObjectType : uint32_t { Semaphore = 0x53454d41u };

struct KernelObject
{
    KernelObjectType type;
};

// The object behind a handle, or null (last error set) when the handle is not one of ours
// or is of another type.
KernelObject* LookupHandle(HANDLE handle, KernelObjectType type);
void DestroyKernelObject(KernelObject* object);
} // namespace winkernel
