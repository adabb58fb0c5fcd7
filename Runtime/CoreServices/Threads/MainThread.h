#pragma once
// Which thread is the main thread. It is recorded while static initialisers run
// (they run on the thread that will call main) and again at engine start.

#include <atomic>
#include <cstdint>

namespace main_thread_detail
{
extern std::atomic<uint32_t> g_MainThreadID;
// The calling thread's OS identifier once asked for, 0 before: the heaps ask
// on every request, so the answer is one load and a compare.
extern constinit thread_local uint32_t t_ThreadID;
uint32_t RecordCurrentThreadID();
} // namespace main_thread_detail

// Records the calling thread as the main thread.
void SetCurrentThreadAsMainThread();
inline bool CurrentThreadIsMainThread()
{
    uint32_t id = main_thread_detail::t_ThreadID;
    if (id == 0)
        id = main_thread_detail::RecordCurrentThreadID();
    return id == main_thread_detail::g_MainThreadID.load(std::memory_order_relaxed);
}
// The main thread's OS identifier (GetCurrentThreadId), 0 before it is recorded.
uint32_t GetMainThreadID();
