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

#include <atomic>
#include <cstdint>

namespace SceneChangeCount
{
extern std::atomic<uint64_t> g_Count;

inline uint64_t Current()
{
    return g_Count.load(std::memory_order_relaxed);
}

// Transforms are also made and read on the loading thread: the count is atomic.
inline void Bump()
{
    g_Count.fetch_add(1, std::memory_order_relaxed);
}
} // namespace SceneChangeCount
