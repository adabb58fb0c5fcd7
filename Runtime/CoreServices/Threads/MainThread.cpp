#include "Runtime/CoreServices/Threads/MainThread.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

#include <atomic>

namespace
{
std::atomic<uint32_t> s_MainThreadID{0};

struct RecordMainThreadAtStartup
{
    RecordMainThreadAtStartup() { SetCurrentThreadAsMainThread(); }
} s_RecordMainThreadAtStartup ZARVO_STATIC_INIT_ORDER(kStaticInitOrderMemory);
} // namespace

void SetCurrentThreadAsMainThread()
{
    s_MainThreadID.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

bool CurrentThreadIsMainThread()
{
    return s_MainThreadID.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

uint32_t GetMainThreadID()
{
    return s_MainThreadID.load(std::memory_order_relaxed);
}
