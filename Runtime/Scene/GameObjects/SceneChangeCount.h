#pragma once
// A count of the changes that can alter what a cache derived from game objects
// holds: a transform's local pose or parent, a game object's layer or its
// component list. A cache keeps the count it was made at and is good while the
// count stands, so a reader pays one load per use instead of the lookups; any
// such change anywhere makes every such cache stale at once.
//
//   if (stamp != SceneChangeCount::Current()) { refill(); stamp = SceneChangeCount::Current(); }
//
// The count starts at 1: a cache stamped 0 has never been filled.

#include "Runtime/CoreServices/Threads/MainThread.h"

#include <atomic>
#include <cstdint>

namespace SceneChangeCount
{
// Two counts that only grow: their sum changes whenever either does. The
// main thread, which makes nearly every change, adds to its own without a
// locked instruction (a moved transform's record is often still on its way
// in, and a locked add would wait for that store); transforms are also made
// on the loading thread, which adds atomically to the other.
extern std::atomic<uint64_t> g_MainThreadCount;
extern std::atomic<uint64_t> g_Count;

inline uint64_t Current()
{
    return g_MainThreadCount.load(std::memory_order_relaxed) + g_Count.load(std::memory_order_relaxed);
}

inline void Bump()
{
    const uint32_t thread = main_thread_detail::t_ThreadID;
    if (thread != 0 && thread == main_thread_detail::g_MainThreadID.load(std::memory_order_relaxed))
        g_MainThreadCount.store(g_MainThreadCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else
        g_Count.fetch_add(1, std::memory_order_relaxed);
}
} // namespace SceneChangeCount
