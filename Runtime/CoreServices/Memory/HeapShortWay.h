#pragma once
// The main thread's short way into the small-block fronts of the heap groups'
// main heaps, inline where a request's label is a constant and its alignment
// the default one (ZARVO_MALLOC, ZARVO_FREE and ZARVO_DELETE with a named
// label): a pop or a push with its counting, and nothing else at the call
// site. Anything it declines goes to the memory manager, which tries the same
// fronts once more in general form before it takes the full way.
//
// The records below are a pool heap's own (DynamicHeapAllocator uses them as
// they are); they live here so that the inline code needs nothing heavier.

#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/CoreServices/Threads/MainThread.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A pool of a pool heap: the record sits at the start of its chunk.
struct HeapPoolRecord
{
    size_t liveBlocks;  // handed out; cached blocks do not count
    HeapPoolRecord* prev;
    HeapPoolRecord* next;
    void* control;  // the pool's TLSF control structure
    char* memory;   // the chunk; this record sits at its start
    size_t memorySize;
    // Taken from the pool's own lists: handed out or waiting in the
    // small-block front (heldBlocks - liveBlocks of them). A move between
    // the front and the user then changes liveBlocks alone.
    size_t heldBlocks;
    // Below this the pool's pages are already present (see PopulateThrough).
    char* populatedEnd;
    size_t CachedBlocks() const { return heldBlocks - liveBlocks; }
};

// A free block of the small-block front, written over the block's start.
struct HeapCachedBlock
{
    HeapCachedBlock* next;
    HeapPoolRecord* pool;
};

struct HeapFrontList
{
    HeapCachedBlock* first = nullptr;
    int count = 0;
};

struct HeapShortWay
{
    // The small-block front's classes: class c holds blocks of 16 * c bytes
    // (1..10; 0 unused), for padded requests up to kFrontLimit bytes, at most
    // kFrontListCap blocks each.
    static constexpr size_t kFrontLimit = 160;
    static constexpr size_t kFrontGranularity = 16;
    static constexpr int kFrontClassCount = 11;
    static constexpr int kFrontListCap = 256;
    // A front block's padding word: the padding in the low 24 bits, the front
    // list it came from in the top 8; the header word after it holds
    // (size << 1) | 1 (see DynamicHeapAllocator.h).
    static constexpr uint32_t kPaddingMask = 0xFFFFFFu;
    static constexpr int kFrontTagShift = 24;
    // The largest request of the default alignment a small class serves.
    static constexpr size_t kLargestDefaultRequest = kFrontLimit - 16 - 3;

    // Where label's requests of the main thread go: the group's main heap, its
    // small classes' lists (from class 1's, so that a released block's tag,
    // counted from 0 by its range test, indexes them as it is) and the newest
    // pool of its small-block pools; the group's deferred-release flag, which
    // sends requests the full way (that drains them). A label that has no
    // short way has empty lists and no pool.
    Allocator* heap;
    HeapFrontList* smallFronts;
    HeapPoolRecord* const* lastSmallPool;
    const bool* deferredReleases;

    // Null sends the caller the manager's way. On the main thread, a label
    // with a short way has every release done here: its small blocks inline,
    // the rest by the manager's release without the questions already
    // answered. False (nothing done) otherwise.
    static inline void* AllocateDefaultAligned(size_t size, MemoryLabel label);
    static inline bool Deallocate(void* ptr, MemoryLabel label);

private:
    // Past the pool the inline release knows, on the main thread with a
    // short way: the manager's release, without asking again what the inline
    // part found out. Always releases.
    static bool DeallocateOtherBlock(void* ptr, MemoryLabel label);
};

// Per label; only the main thread reads or writes it (see MemoryManager.cpp).
extern std::array<HeapShortWay, kMemLabelCount> g_HeapShortWays;

inline void* HeapShortWay::AllocateDefaultAligned(size_t size, MemoryLabel label)
{
    // The thread first: a loop of requests then finds the thread's block once.
    if (main_thread_detail::t_ThreadID != main_thread_detail::g_MainThreadID.load(std::memory_order_relaxed) ||
        size > kLargestDefaultRequest)
        return nullptr;
    const HeapShortWay& way = g_HeapShortWays[label];
    if (__atomic_load_n(way.deferredReleases, __ATOMIC_ACQUIRE))
        return nullptr;
    // The class times 16: the list's offset in the fronts, and the tag
    // shifted 4 bits less.
    static_assert(kFrontGranularity == 16 && sizeof(HeapFrontList) == 16);
    const size_t classBytes = (size + 16 + 3 + kFrontGranularity - 1) & ~(kFrontGranularity - 1);
    HeapFrontList& front = way.smallFronts[classBytes / kFrontGranularity - 1];
    HeapCachedBlock* block = front.first;
    if (!block)
        return nullptr;
    HeapCachedBlock* next = block->next;
    front.first = next;
    // The class's next request writes that block's header and reads its
    // links: start bringing its line in now rather than wait for it then.
    __builtin_prefetch(next, 1);
    --front.count;
    ++block->pool->liveBlocks;
    Allocator* heap = way.heap;
    heap->m_AllocatedBytes += size;
    if (heap->m_AllocatedBytes > heap->m_PeakAllocatedBytes)
        heap->m_PeakAllocatedBytes = heap->m_AllocatedBytes;
    ++heap->m_NumAllocations;
    // Pool blocks start 8-aligned, so the block handed out starts 8 or 16
    // bytes in and the padding is 4 or 12 bytes: never none, and the padding
    // word is always written. The fields do not overlap, so they are added
    // rather than or-ed: the constant parts then take one step.
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    char* ptr = reinterpret_cast<char*>((start + 16) & ~uintptr_t(15));
    const uint64_t words = (uint64_t(size) << 33) + (uint64_t(classBytes) << (kFrontTagShift - 4)) +
                           (reinterpret_cast<uintptr_t>(ptr) - start) + ((uint64_t(1) << 32) - 4);
    std::memcpy(ptr - 8, &words, sizeof(words));
    return ptr;
}

inline bool HeapShortWay::Deallocate(void* ptr, MemoryLabel label)
{
    if (main_thread_detail::t_ThreadID != main_thread_detail::g_MainThreadID.load(std::memory_order_relaxed))
        return false;
    const HeapShortWay& way = g_HeapShortWays[label];
    HeapPoolRecord* pool = *way.lastSmallPool;
    if (!pool)
        return false;
    // Only this heap's blocks lie in its pools (a null pointer in none): the
    // header is read after that is known. A pool's last block goes the full
    // way, which releases the pool.
    if (reinterpret_cast<uintptr_t>(ptr) - reinterpret_cast<uintptr_t>(pool->memory) >= pool->memorySize ||
        pool->liveBlocks <= 1)
        return DeallocateOtherBlock(ptr, label);
    // The padding word and the header word at once. The word below the
    // header lies in the pool whether or not it is a padding word; the
    // header's flag says whether it is.
    // Inlined into a container, g++ takes the block for the container's array
    // and warns that the header lies before it (-Warray-bounds): it is the
    // pool's, checked above.
    uint64_t words;
    uint16_t tagAndFlag;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    std::memcpy(&words, static_cast<char*>(ptr) - 8, sizeof(words));
    // Small classes only: flag set and a tag of 1..10, counted from 0 here.
    // The tag's byte and the flag's byte are loaded apart, already in place.
    std::memcpy(&tagAndFlag, static_cast<char*>(ptr) - 5, sizeof(tagAndFlag));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    const uint32_t classIndex = (tagAndFlag & 0x1FFu) - 0x101u;
    if (classIndex >= static_cast<uint32_t>(kFrontClassCount - 1))
        return DeallocateOtherBlock(ptr, label);
    HeapFrontList& front = way.smallFronts[classIndex];
    if (front.count >= kFrontListCap)
        return DeallocateOtherBlock(ptr, label);
    // A small class's padding is below its 160 bytes: its low byte is all of it.
    HeapCachedBlock* block =
        reinterpret_cast<HeapCachedBlock*>(static_cast<char*>(ptr) - 4 - static_cast<uint8_t>(words));
    block->pool = pool;
    block->next = front.first;
    front.first = block;
    ++front.count;
    Allocator* heap = way.heap;
    heap->m_AllocatedBytes -= static_cast<size_t>(words >> 33);
    --heap->m_NumAllocations;
    --pool->liveBlocks;
    return true;
}
