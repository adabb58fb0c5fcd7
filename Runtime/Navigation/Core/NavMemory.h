#pragma once
// Every block of the navigation core: label "Navigation", 4-byte alignment,
// null (no out-of-memory report) when memory runs out, which the callers turn
// into NavStatusOutOfMemory or a refused operation. Records that hold
// pointers need the pointer's alignment on a 64-bit player: NAV_ALLOC_ARRAY
// gives a type at least its own.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kNavMemoryAlignment = 4;

// Every allocation and reallocation the navigation core has made, so that a
// test can show that searches and queries take none (they use the pools made
// with their query). Counted on every thread.
inline std::atomic<std::uint64_t> g_NavAllocationCount{0};

inline std::uint64_t NavMemoryAllocationCount()
{
    return g_NavAllocationCount.load(std::memory_order_relaxed);
}

inline void* NavAllocate(std::size_t size, int alignment, const char* file, int line)
{
    g_NavAllocationCount.fetch_add(1, std::memory_order_relaxed);
    return AllocateMemory(size, alignment, kMemNavigation, kAllocateOptionReturnNullIfOutOfMemory, file, line);
}

inline void* NavReallocate(void* ptr, std::size_t size, int alignment, const char* file, int line)
{
    g_NavAllocationCount.fetch_add(1, std::memory_order_relaxed);
    return ReallocateMemory(ptr, size, alignment, kMemNavigation, kAllocateOptionReturnNullIfOutOfMemory, file, line);
}

#define NAV_ALLOC(size) NavAllocate((size), kNavMemoryAlignment, __FILE__, __LINE__)
#define NAV_REALLOC(ptr, size) NavReallocate((ptr), (size), kNavMemoryAlignment, __FILE__, __LINE__)
#define NAV_FREE(ptr) FreeMemory((ptr), kMemNavigation)

#define NAV_ALIGNMENT_OF(T) (alignof(T) > std::size_t(kNavMemoryAlignment) ? int(alignof(T)) : kNavMemoryAlignment)
#define NAV_ALLOC_ARRAY(T, bytes) static_cast<T*>(NavAllocate((bytes), NAV_ALIGNMENT_OF(T), __FILE__, __LINE__))
#define NAV_REALLOC_ARRAY(T, ptr, bytes) \
    static_cast<T*>(NavReallocate((ptr), (bytes), NAV_ALIGNMENT_OF(T), __FILE__, __LINE__))

// count × size as a byte count; 0, which callers take as out of memory, for
// no elements or a size no mesh could need (a terabyte).
inline std::size_t NavArrayBytes(std::uint64_t count, std::size_t size)
{
    const std::uint64_t limit = std::uint64_t(1) << 40;
    if (count == 0 || count > limit / size)
        return 0;
    return std::size_t(count * size);
}
