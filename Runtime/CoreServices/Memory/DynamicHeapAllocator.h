#pragma once
// A general heap: TLSF pools of `chunkSize` bytes taken from the C heap on
// demand, plus individually taken large blocks. Requests whose padded size is
// below `splitSize` use a separate list of pools, so that small blocks do not
// fragment the pools of larger ones.
//
// With ZARVO_SYSTEM_HEAP every block is taken from the C heap on its own, so the
// sanitizers see each one; the header contract and the counters stay the same.

#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/CoreServices/Memory/HeapShortWay.h"
#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Memory/TLSF/Tlsf.h"

#include <cstdint>
#include <initializer_list>

class DynamicHeapAllocator : public Allocator
{
public:
    DynamicHeapAllocator(size_t chunkSize, size_t splitSize, bool threadSafe, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* ptr, size_t size, int alignment) override;
    void Deallocate(void* ptr) override;
    bool Contains(const void* ptr) const override;
    bool TryDeallocate(void* ptr) override;
    bool VerifyIntegrity() override;
    void GetFreeBlockHistogram(int* counts, int bucketCount) override;
    void GetUsedBlockHistogram(int* counts, int bucketCount) override;
    size_t GetBlockSize(const void* ptr) const override;
    const void* DescribeBlock(const void* ptr) const override;
    // Every block costs the same bookkeeping: it follows from the block count
    // rather than being counted by each request and release.
    size_t GetBookKeepingBytes() const override { return m_NumAllocations * kBookKeepingPerBlock; }
    size_t GetUsedBytes() const override { return m_AllocatedBytes + GetBookKeepingBytes(); }

    // The short way for small blocks of a heap that only the calling thread
    // uses (a group's main heap, on the main thread): a pop from or a push to
    // the small-block front with its counting, without the general paths'
    // look-ups. Null and false (nothing done) send the caller the full way;
    // so do a thread-safe heap, the system heap and anything but a front hit.
    // Inline: the memory manager's main-thread requests land here directly.
    inline void* AllocateSmallOnOwnThread(size_t size, int alignment);
    inline bool DeallocateSmallOnOwnThread(void* ptr);
    // The same for a caller that knows the heap is a pool heap that is not
    // thread-safe (the memory manager's group main heaps).
    inline void* AllocateSmallOnOwnPoolHeap(size_t size, int alignment);
    inline bool DeallocateSmallOnOwnPoolHeap(void* ptr);

    // This heap's record for the main thread's inline short way
    // (HeapShortWay.h), for a heap the two above may serve.
    HeapShortWay GetShortWay(const bool* deferredReleases)
    {
        return HeapShortWay{this, m_Front + 1, m_SplitSize > kFrontLimit ? &m_SmallPools.last : &m_LargePools.last,
                            deferredReleases};
    }

    size_t GetChunkSize() const { return m_ChunkSize; }
    int GetPoolCount() const;
    int GetLargeAllocationCount() const;

    // Hands every live block to `heir`, which then owns and releases them; this
    // heap is left empty. Used at shutdown under ZARVO_SYSTEM_HEAP, where blocks
    // still live are real leaks that the leak checker should see rather than
    // memory silently returned with the heap.
    void HandLiveBlocksTo(DynamicHeapAllocator& heir);

    using PoolRecord = HeapPoolRecord;
    struct LargeAllocation;
    struct PoolList
    {
        PoolRecord* first = nullptr;
        PoolRecord* last = nullptr;
    };
    struct SystemBlockSet;
    using CachedBlock = HeapCachedBlock;

private:
#if defined(ZARVO_SYSTEM_HEAP)
    static constexpr bool kSystemHeap = true;
#else
    static constexpr bool kSystemHeap = false;
#endif
    static constexpr size_t kBookKeepingPerBlock = 7;
    // Cutting a block writes the header and the list links of the free block
    // after it.
    static constexpr size_t kPopulateSlack = 32;
    // The allocator's counting of a block handed out or released (the
    // bookkeeping bytes follow from the count).
    void CountAllocation(size_t size)
    {
        m_AllocatedBytes += size;
        if (m_AllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_AllocatedBytes;
        ++m_NumAllocations;
    }
    void CountDeallocation(size_t size)
    {
        m_AllocatedBytes -= size;
        --m_NumAllocations;
    }

    // Block layout: [padding][padding word if any][header word][data]; the
    // header word's low bit says whether a padding word precedes it. The
    // padding word holds the padding in its low 24 bits and, in its top 8,
    // the front list the block came from (0: none known), so that a release
    // finds the block's list in the header's own line: the pool's size word
    // lies before the padding, at an address only known once the padding is
    // read. Padding of 2^24 bytes or more is kept in the word before.
    static constexpr uint32_t kPaddingMask = HeapShortWay::kPaddingMask;
    static constexpr int kFrontTagShift = HeapShortWay::kFrontTagShift;
    static inline size_t PaddingFor(const void* start, int alignment);
    static inline void* PlaceHeader(void* start, size_t size, int alignment, int frontTag = 0);
    // For a padding below 2^24, as every front block's is: one padding word, tag included.
    static inline void* PlaceFrontHeader(void* start, size_t size, int alignment, int frontTag);
    static uint32_t PaddingWord(const void* ptr) { return reinterpret_cast<const uint32_t*>(ptr)[-2]; }
    static size_t PaddingOf(const void* ptr)
    {
        const uint32_t header = ReadHeaderWord(ptr);
        if (!(header & 1u))
            return 0;
        const uint32_t padding = PaddingWord(ptr) & kPaddingMask;
        return padding != kPaddingMask ? padding : reinterpret_cast<const uint32_t*>(ptr)[-3];
    }
    // The front list recorded for a block (0: none; its size decides).
    static int FrontTagOf(const void* ptr)
    {
        return (ReadHeaderWord(ptr) & 1u) ? static_cast<int>(PaddingWord(ptr) >> kFrontTagShift) : 0;
    }
    static char* StartOf(const void* ptr)
    {
        return const_cast<char*>(static_cast<const char*>(ptr)) - 4 - PaddingOf(ptr);
    }

    void Lock() const { EnterCriticalSection(&m_Lock); }
    void Unlock() const { LeaveCriticalSection(&m_Lock); }
    bool NeedsLockForContains() const;
    bool ContainsLocked(const void* ptr) const;

    void* AllocateLocked(size_t size, int alignment);
    void DeallocateLocked(void* ptr);
    void* AllocateFromPools(PoolList& list, size_t padded, size_t size);
    // Makes the pages up to just past a block cut from the pool present, a
    // window at a time (see the .cpp).
    static void PopulateFor(PoolRecord* pool, const void* block)
    {
        const char* end = static_cast<const char*>(block) + TlsfBlockSize(block) + kPopulateSlack;
        if (end > pool->populatedEnd)
            PopulateThrough(pool, end);
    }
    static void PopulateThrough(PoolRecord* pool, const char* end);
    inline PoolRecord* FindPool(const void* start) const;
    void ReleasePool(PoolList& list, PoolRecord* pool);
    PoolList& ListFor(const PoolRecord* pool);
    // The small-block front (pool heaps only): see the .cpp.
    void* AllocateFromFront(int frontClass);
    // frontTag: the list the block was handed out from, 0 when not known.
    inline bool ReturnToFront(PoolRecord* pool, void* start, int frontTag);
    using FrontList = HeapFrontList;
    // Pops a block the front holds, counting it handed out. A small class
    // starts bringing in its next block's line; a medium class does not (see
    // the body).
    inline void* TakeFromFront(FrontList& front, bool prefetchNext = true);
    // Takes the cached blocks of one pool (null: of every pool) off the front,
    // giving them back to their pools unless the pool is about to go.
    void FlushFront(PoolRecord* only, bool giveBack = true);

    // The small-block front serves pool requests below 128 bytes (up to 160
    // bytes with the header and the padding of a 16-byte alignment) from a
    // free list per 16-byte class, refilled from the pools several blocks at
    // a time: most engine blocks are this small and short-lived, and a list
    // pop is far cheaper than a search of the pool's free lists. A class's
    // list holds at most kFrontListCap blocks; beyond that, released blocks
    // go back to the pool.
    static constexpr size_t kFrontLimit = HeapShortWay::kFrontLimit;
    static constexpr size_t kFrontGranularity = HeapShortWay::kFrontGranularity;
    static constexpr int kFrontRefill = 8;
    static constexpr int kFrontListCap = HeapShortWay::kFrontListCap;
    static constexpr int kFrontClassCount = HeapShortWay::kFrontClassCount;  // classes 1..10 of 16 bytes; 0 unused
    // The class of a padded request (0 for none): its blocks hold 16 * class bytes.
    static int FrontClassOfRequest(size_t padded)
    {
        return padded <= kFrontLimit ? static_cast<int>((padded + kFrontGranularity - 1) / kFrontGranularity) : 0;
    }

    // Above the small classes the front keeps eight classes per power of two
    // up to 64 KiB, so that a mix of sizes is served by pops as well: a pool
    // request of that size would cut a free block and write at both of its
    // ends (and merge them again on release), a miss or two each time. Such a
    // class is refilled one block at a time, at the class's size, and the
    // blocks these classes hold together stay under a quarter of a chunk;
    // beyond that, released blocks go back to the pool.
    static constexpr size_t kMediumLimit = 64 * 1024;
    static constexpr int kMediumSubClassBits = 3;
    // Grid points 176 (128 + 3 * 16) .. 65536: classes 3..72, counted from 128.
    static constexpr int kMediumFirstOctave = 7;
    static constexpr int kMediumClassCount = (16 - kMediumFirstOctave) * (1 << kMediumSubClassBits) + 1;
    // The grid point at or above a padded request in (kFrontLimit, kMediumLimit].
    static int MediumClassOfRequest(size_t padded)
    {
        const int octave = 63 - __builtin_clzll(static_cast<unsigned long long>(padded));
        const size_t step = size_t(1) << (octave - kMediumSubClassBits);
        return MediumClassOfBlock((padded + step - 1) & ~(step - 1));
    }
    // The grid point at or below bytes (at least 176); past the last class
    // for bytes above kMediumLimit's class.
    static int MediumClassOfBlock(size_t bytes)
    {
        const int octave = 63 - __builtin_clzll(static_cast<unsigned long long>(bytes));
        const int sub = static_cast<int>(bytes >> (octave - kMediumSubClassBits)) & ((1 << kMediumSubClassBits) - 1);
        return ((octave - kMediumFirstOctave) << kMediumSubClassBits) + sub;
    }
    static size_t MediumClassBytes(int mediumClass)
    {
        const int octave = (mediumClass >> kMediumSubClassBits) + kMediumFirstOctave;
        const size_t sub = static_cast<size_t>(mediumClass & ((1 << kMediumSubClassBits) - 1));
        return (size_t(1 << kMediumSubClassBits) + sub) << (octave - kMediumSubClassBits);
    }
    // The medium class serving a request, or -1 when none does (too small
    // or too large for this heap's pools).
    int MediumClassFor(size_t padded) const
    {
        if (padded <= kFrontLimit || padded > kMediumLimit)
            return -1;
        const int mediumClass = MediumClassOfRequest(padded);
        return MediumClassBytes(mediumClass) < m_ChunkSize / 4 ? mediumClass : -1;
    }
    void* AllocateFromMediumFront(int mediumClass);

    size_t m_ChunkSize;
    size_t m_SplitSize;
    bool m_ThreadSafe;
    mutable CRITICAL_SECTION m_Lock;
    PoolList m_SmallPools;
    PoolList m_LargePools;
    LargeAllocation* m_LargeAllocations = nullptr;
    SystemBlockSet* m_SystemBlocks = nullptr;  // ZARVO_SYSTEM_HEAP only
    // The small classes, then the medium ones.
    FrontList m_Front[kFrontClassCount + kMediumClassCount];
    // What the medium classes hold, in block bytes.
    size_t m_MediumFrontBytes = 0;
};

// Bytes before the handed-out pointer so that it is aligned with room for the 4-byte header.
inline size_t DynamicHeapAllocator::PaddingFor(const void* start, int alignment)
{
    const uintptr_t s = reinterpret_cast<uintptr_t>(start);
    const uintptr_t a = static_cast<uintptr_t>(alignment);
    // Alignments are powers of two but for odd requests; a division costs
    // more than the rest of a small allocation.
    const uintptr_t remainder = (a & (a - 1)) == 0 ? (s + 3) & (a - 1) : (s + 3) % a;
    return static_cast<size_t>(alignment - 1) - static_cast<size_t>(remainder);
}

// Writes header and padding word; returns the pointer handed out.
inline void* DynamicHeapAllocator::PlaceHeader(void* start, size_t size, int alignment, int frontTag)
{
    const size_t padding = PaddingFor(start, alignment);
    if (padding < kPaddingMask)
        return PlaceFrontHeader(start, size, alignment, frontTag);
    // Padding of 2^24 or more goes whole in the word before the padding word.
    char* ptr = static_cast<char*>(start) + padding + 4;
    WriteHeaderWord(ptr, static_cast<uint32_t>(size << 1) | 1u);
    uint32_t* words = reinterpret_cast<uint32_t*>(ptr);
    words[-2] = kPaddingMask;
    words[-3] = static_cast<uint32_t>(padding);
    return ptr;
}

inline void* DynamicHeapAllocator::PlaceFrontHeader(void* start, size_t size, int alignment, int frontTag)
{
    const size_t padding = PaddingFor(start, alignment);
    char* ptr = static_cast<char*>(start) + padding + 4;
    WriteHeaderWord(ptr, static_cast<uint32_t>(size << 1) | (padding != 0 ? 1u : 0u));
    if (padding != 0)
        reinterpret_cast<uint32_t*>(ptr)[-2] =
            static_cast<uint32_t>(padding) | (static_cast<uint32_t>(frontTag) << kFrontTagShift);
    return ptr;
}

inline DynamicHeapAllocator::PoolRecord* DynamicHeapAllocator::FindPool(const void* start) const
{
    const char* p = static_cast<const char*>(start);
    // Most released blocks are young, and young blocks come from a list's
    // last pool: asked first, those spare a walk over the others' records.
    for (PoolRecord* pool : {m_SmallPools.last, m_LargePools.last})
        if (pool && p >= pool->memory && p < pool->memory + pool->memorySize)
            return pool;
    for (PoolRecord* pool = m_SmallPools.first; pool; pool = pool->next)
        if (p >= pool->memory && p < pool->memory + pool->memorySize)
            return pool;
    for (PoolRecord* pool = m_LargePools.first; pool; pool = pool->next)
        if (p >= pool->memory && p < pool->memory + pool->memorySize)
            return pool;
    return nullptr;
}

inline void* DynamicHeapAllocator::TakeFromFront(FrontList& front, bool prefetchNext)
{
    CachedBlock* block = front.first;
    front.first = block->next;
    // The class's next request writes that block's header and reads its
    // links: start bringing its line in now rather than wait for it then.
    // Not for a medium class: it is asked again long after, when the line
    // has mostly left again, and meanwhile the prefetch takes a slot of the
    // misses that the requests between need.
    if (prefetchNext)
        __builtin_prefetch(block->next, 1);
    --front.count;
    ++block->pool->liveBlocks;
    return block;
}

inline bool DynamicHeapAllocator::ReturnToFront(PoolRecord* pool, void* start, int frontTag)
{
    // A block goes back to the list it came from, whose blocks all hold at
    // least the class's bytes; a small class then needs nothing more of the
    // block. An untagged block's real size decides what it can serve,
    // whatever it was asked for.
    int frontClass = frontTag;
    size_t blockBytes = 0;
    if (frontClass == 0)
    {
        blockBytes = TlsfBlockSize(start);
        if (blockBytes < kFrontGranularity)
            return false;
        if (blockBytes < kFrontLimit + kFrontGranularity)
        {
            frontClass = static_cast<int>(blockBytes / kFrontGranularity);
            if (frontClass >= kFrontClassCount)
                frontClass = kFrontClassCount - 1;
        }
        else
        {
            const int mediumClass = MediumClassOfBlock(blockBytes);
            if (mediumClass >= kMediumClassCount)
                return false;
            frontClass = kFrontClassCount + mediumClass;
        }
    }
    const bool small = frontClass < kFrontClassCount;
    if (!small)
    {
        if (blockBytes == 0)
            blockBytes = TlsfBlockSize(start);
        if (m_MediumFrontBytes + blockBytes > m_ChunkSize / 2)
            return false;
    }
    FrontList* front = &m_Front[frontClass];
    if (front->count >= kFrontListCap)
        return false;
    if (!small)
        m_MediumFrontBytes += blockBytes;
    CachedBlock* block = static_cast<CachedBlock*>(start);
    block->pool = pool;
    block->next = front->first;
    front->first = block;
    ++front->count;
    return true;
}

inline void* DynamicHeapAllocator::AllocateSmallOnOwnThread(size_t size, int alignment)
{
    return kSystemHeap || m_ThreadSafe ? nullptr : AllocateSmallOnOwnPoolHeap(size, alignment);
}

inline bool DynamicHeapAllocator::DeallocateSmallOnOwnThread(void* ptr)
{
    return !kSystemHeap && !m_ThreadSafe && DeallocateSmallOnOwnPoolHeap(ptr);
}

inline void* DynamicHeapAllocator::AllocateSmallOnOwnPoolHeap(size_t size, int alignment)
{
    if (kSystemHeap || size > kMediumLimit)
        return nullptr;
    // The pools round requests this small to at most 4 bytes, which never
    // crosses a 16-byte class: the class follows from the padded size alone.
    const size_t padded = size + static_cast<size_t>(alignment) + 3;
    void* start;
    int frontClass;
    if (padded <= kFrontLimit)
    {
        frontClass = static_cast<int>((padded + kFrontGranularity - 1) / kFrontGranularity);
        FrontList& front = m_Front[frontClass];
        if (!front.first)
            return nullptr;
        start = TakeFromFront(front);
    }
    else
    {
        const int mediumClass = MediumClassFor(padded);
        if (mediumClass < 0)
            return nullptr;
        frontClass = kFrontClassCount + mediumClass;
        FrontList& front = m_Front[frontClass];
        if (!front.first)
            return nullptr;
        start = TakeFromFront(front, false);
        m_MediumFrontBytes -= TlsfBlockSize(start);
    }
    CountAllocation(size);
    return PlaceFrontHeader(start, size, alignment, frontClass);
}

inline bool DynamicHeapAllocator::DeallocateSmallOnOwnPoolHeap(void* ptr)
{
    if (kSystemHeap || !ptr)
        return false;
    // Only this heap's blocks lie in its pools: the header is read after that is known.
    PoolRecord* pool = FindPool(ptr);
    // A pool's last block goes the full way, which releases the pool.
    if (!pool || pool->liveBlocks <= 1)
        return false;
    // One read of each header word. A tagged block came from the front, so
    // its padding is small and sits whole below the tag.
    const uint32_t header = ReadHeaderWord(ptr);
    const size_t size = header >> 1;
    char* start = static_cast<char*>(ptr) - 4;
    int frontTag = 0;
    if (header & 1u)
    {
        const uint32_t word = PaddingWord(ptr);
        frontTag = static_cast<int>(word >> kFrontTagShift);
        start = frontTag != 0 ? start - (word & kPaddingMask) : StartOf(ptr);
    }
    if (!ReturnToFront(pool, start, frontTag))
        return false;
    CountDeallocation(size);
    --pool->liveBlocks;
    return true;
}
