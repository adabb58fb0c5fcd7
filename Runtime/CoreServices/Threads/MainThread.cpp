/*
 * Stores the main thread's identifier in an atomic and caches a thread's own identifier in
 * thread-local memory. A static object makes the first record before main; a later call replaces
 * it.
 */
#include "Runtime/CoreServices/Threads/MainThread.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

#include <atomic>

namespace main_thread_detail
{
std::atomic<uint32_t> g_MainThreadID{0};
// Constant initialisation lets code that runs during static initialisation read it.
constinit thread_local uint32_t t_ThreadID = 0;

uint32_t RecordCurrentThreadID()
{
    t_ThreadID = GetCurrentThreadId();
    return t_ThreadID;
}
} // namespace main_thread_detail

namespace
{
using main_thread_detail::g_MainThreadID;

struct RecordMainThreadAtStartup
{
    RecordMainThreadAtStartup() { SetCurrentThreadAsMainThread(); }
} s_RecordMainThreadAtStartup ZARVO_STATIC_INIT_ORDER(kStaticInitOrderMemory);
} // namespace

void SetCurrentThreadAsMainThread()
{
    g_MainThreadID.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

uint32_t GetMainThreadID()
{
    return g_MainThreadID.load(std::memory_order_relaxed);
}
