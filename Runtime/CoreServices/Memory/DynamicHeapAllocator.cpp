/*
 * Serves a heap's blocks from a chain of sources: cached blocks by size class, TLSF pools cut from
 * malloc'd chunks, and a malloc block of its own for what the pools turn down. Deallocation finds
 * the source again from the block's header and address, and a pool goes back to the system once
 * none of its blocks is handed out. Functions ending in Locked expect the caller to hold the lock
 * where the heap needs it. With kSystemHeap set, each block is instead a separate system block
 * recorded in a hash set.
 */
#include "Runtime/CoreServices/Memory/DynamicHeapAllocator.h"

#include "Platform/Posix/PosixProcess.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/TLSF/Tlsf.h"
#include "Runtime/CoreServices/Threads/MainThread.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <new>

// Describes one block that has a system allocation to itself. systemBlock is the address free
// needs and ptr the aligned one the user holds; the record is a malloc block of its own and is
// freed separately.
struct DynamicHeapAllocator::LargeAllocation
{
    LargeAllocation* next;
    void* systemBlock;
    void* ptr;
    size_t size;
};

// The blocks of a ZARVO_SYSTEM_HEAP heap, by handed-out pointer. The pointers
// are stored scrambled so that the leak checker, which scans memory for
// pointers, does not count this table as a reference: a block that only the
// heap still knows is reported as the leak it is.
struct DynamicHeapAllocator::SystemBlockSet
{
    static constexpr uintptr_t kScramble = 0xA5C3F00DDEADBEEFull;
    // The two marks cannot be mistaken for a key as long as no block lies at kScramble or
    // kScramble ^ 1.
    static constexpr uintptr_t kEmpty = 0;
    static constexpr uintptr_t kRemoved = 1;

    uintptr_t* slots = nullptr;
    size_t capacity = 0;  // power of two
    size_t used = 0;      // live plus removed slots
    size_t live = 0;

    // XOR with the same constant undoes itself, so Pointer recovers exactly what Key was given.
    static uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p) ^ kScramble; }
    static void* Pointer(uintptr_t key) { return reinterpret_cast<void*>(key ^ kScramble); }
    // The mask replaces a modulo and needs capacity to be a non-zero power of two.
    size_t Home(uintptr_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & (capacity - 1); }

    // Open addressing with linear probing. An already present pointer is not looked for, so
    // callers insert each block once. False means the table could not grow and the pointer is not
    // recorded.
    bool Insert(const void* p)
    {
        // Keeps at least half of the slots empty, which also guarantees that probing ends. Removed
        // slots count as used: at capacity 64 with 32 used, 32 live entries lead to 256 slots,
        // while 3 live ones lead to a fresh table of 64 without the removed marks.
        if ((used + 1) * 2 > capacity && !Rehash(capacity ? (live + 1) * 4 : 64))
            return false;
        const uintptr_t key = Key(p);
        size_t i = Home(key);
        while (slots[i] != kEmpty && slots[i] != kRemoved)
            i = (i + 1) & (capacity - 1);
        // Reusing a removed slot leaves used alone, since that slot was already counted.
        if (slots[i] == kEmpty)
            ++used;
        slots[i] = key;
        ++live;
        return true;
    }
    size_t Find(const void* p) const
    {
        // Without a table there is nothing to probe, and Home's mask would be meaningless.
        if (!capacity)
            return SIZE_MAX;
        const uintptr_t key = Key(p);
        for (size_t i = Home(key);; i = (i + 1) & (capacity - 1))
        {
            if (slots[i] == key)
                return i;
            if (slots[i] == kEmpty)
                return SIZE_MAX;
        }
    }
    bool Remove(const void* p)
    {
        const size_t i = Find(p);
        if (i == SIZE_MAX)
            return false;
        // Marked as removed rather than empty: an empty slot would end the probe for keys that
        // were placed further along past this one. used stays as it is until the next Rehash.
        slots[i] = kRemoved;
        --live;
        return true;
    }
    bool Rehash(size_t wanted)
    {
        size_t newCapacity = 64;
        while (newCapacity < wanted)
            newCapacity *= 2;
        // calloc's zero bytes are kEmpty, so the new table needs no filling. The old table is
        // untouched until this has succeeded.
        uintptr_t* newSlots = static_cast<uintptr_t*>(std::calloc(newCapacity, sizeof(uintptr_t)));
        if (!newSlots)
            return false;
        uintptr_t* oldSlots = slots;
        const size_t oldCapacity = capacity;
        slots = newSlots;
        capacity = newCapacity;
        used = live = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
        {
            if (oldSlots[i] != kEmpty && oldSlots[i] != kRemoved)
            {
                const uintptr_t key = oldSlots[i];
                size_t j = Home(key);
                // Testing for kEmpty alone is enough, as a fresh table has no removed slots.
                while (slots[j] != kEmpty)
                    j = (j + 1) & (capacity - 1);
                slots[j] = key;
                ++used;
                ++live;
            }
        }
        std::free(oldSlots);
        return true;
    }
    template <typename F>
    void ForEach(F f) const
    {
        for (size_t i = 0; i < capacity; ++i)
            if (slots[i] != kEmpty && slots[i] != kRemoved)
                f(Pointer(slots[i]));
    }
};

namespace
{
// Holds the critical section for its scope, or does nothing when take is false. A critical section
// may be entered again by the thread that owns it, so the nested list locks below are harmless
// when a caller such as TryDeallocate already holds it.
class ConditionalLock
{
public:
    ConditionalLock(CRITICAL_SECTION* cs, bool take)
        : m_Lock(take ? cs : nullptr)
    {
        if (m_Lock)
            EnterCriticalSection(m_Lock);
    }
    ~ConditionalLock()
    {
        if (m_Lock)
            LeaveCriticalSection(m_Lock);
    }
    ConditionalLock(const ConditionalLock&) = delete;
    ConditionalLock& operator=(const ConditionalLock&) = delete;

private:
    CRITICAL_SECTION* m_Lock;
};

size_t PaddedRequest(size_t size, int alignment)
{
    // Room for the 4-byte header and at most alignment - 1 bytes of padding, whatever address the
    // block starts at.
    size_t padded = size + static_cast<size_t>(alignment) + 3;
    if (padded > 32)
    {
        // Round to the pool's size-class granularity for this size.
        const int shift = 63 - __builtin_clzll(static_cast<unsigned long long>(padded / 32));
        // For size 1000 and alignment 16, padded is 1019; 1019 / 32 is 31, whose highest bit is 4,
        // so the granularity is 16 and the request becomes 1024.
        const size_t granularity = size_t(1) << shift;
        padded = (padded + granularity - 1) & ~(granularity - 1);
    }
    return padded;
}

// How far ahead of a block pool pages are made present (see PopulateThrough).
constexpr uintptr_t kPopulateWindow = 64 * 1024;

// The pool code works in addresses.
void PopulatePages(uintptr_t from, uintptr_t to)
{
    MakePagesPresent(reinterpret_cast<void*>(from), reinterpret_cast<void*>(to));
}

void LogHeapError(const char* message, const char* file, int line)
{
    LogMessage(message, 0, file, line, kLogModeError, 0, 0);
}
} // namespace

// Obtains no memory; the first request does that. The lock is set up even for a heap without
// thread safety, because Contains on other threads and the statistics functions take it.
DynamicHeapAllocator::DynamicHeapAllocator(size_t chunkSize, size_t splitSize, bool threadSafe, const char* name)
    : Allocator(name)
    , m_ChunkSize(chunkSize)
    , m_SplitSize(splitSize)
    , m_ThreadSafe(threadSafe)
{
    InitializeCriticalSection(&m_Lock);
}

// Frees everything still held, including blocks that users never returned. Cached front blocks lie
// inside pool memory and go with it.
DynamicHeapAllocator::~DynamicHeapAllocator()
{
    for (PoolList* list : {&m_SmallPools, &m_LargePools})
    {
        PoolRecord* pool = list->first;
        while (pool)
        {
            // Read before the free, because the record sits at the start of the memory being
            // freed.
            PoolRecord* next = pool->next;
            std::free(pool->memory);
            pool = next;
        }
        list->first = list->last = nullptr;
    }
    while (m_LargeAllocations)
    {
        LargeAllocation* next = m_LargeAllocations->next;
        std::free(m_LargeAllocations->systemBlock);
        std::free(m_LargeAllocations);
        m_LargeAllocations = next;
    }
    if (m_SystemBlocks)
    {
        m_SystemBlocks->ForEach([](void* ptr) { std::free(StartOf(ptr)); });
        std::free(m_SystemBlocks->slots);
        std::free(m_SystemBlocks);
    }
    DeleteCriticalSection(&m_Lock);
}

// The main thread may search a heap without thread safety unlocked, which relies on that thread
// being the one that changes its lists. For other threads the lock is needed, and list changes
// take it for their sake.
bool DynamicHeapAllocator::NeedsLockForContains() const
{
    return m_ThreadSafe || kSystemHeap || !CurrentThreadIsMainThread();
}

void* DynamicHeapAllocator::Allocate(size_t size, int alignment)
{
    if (size > kMaxBlockSize)
        return nullptr;
    ConditionalLock lock(&m_Lock, m_ThreadSafe || kSystemHeap);
    return AllocateLocked(size, alignment);
}

// Tries the cached blocks of the request's class, then the pools, then a system block of its own;
// a source that gives null just passes the request on. Null comes back when the last of them fails
// too.
void* DynamicHeapAllocator::AllocateLocked(size_t size, int alignment)
{
    if constexpr (kSystemHeap)
    {
        // Exactly the bytes the block needs, so that the sanitizers catch a
        // one-byte overrun. malloc's blocks are 16-aligned, which makes the
        // padding alignment - 4 for alignments up to 16.
        void* start = nullptr;
        // With size 10 and alignment 16 this is 26 bytes: 12 of padding, 4 of header, and the data
        // from offset 16 up to the very end.
        const size_t bytes = static_cast<size_t>(alignment) + size;
        if (alignment <= 16)
            start = std::malloc(bytes);
        else if (posix_memalign(&start, static_cast<size_t>(alignment), bytes) != 0)
            start = nullptr;
        if (!start)
        {
            PrintConsole("DynamicHeapAllocator out of memory - Could not get memory for large allocation");
            return nullptr;
        }
        if (!m_SystemBlocks)
        {
            void* setMemory = std::calloc(1, sizeof(SystemBlockSet));
            m_SystemBlocks = setMemory ? new (setMemory) SystemBlockSet() : nullptr;
        }
        void* ptr = PlaceHeader(start, size, alignment);
        // A block that cannot be recorded is given back at once, since deallocation and Contains
        // know such blocks through the set alone.
        if (!m_SystemBlocks || !m_SystemBlocks->Insert(ptr))
        {
            std::free(start);
            return nullptr;
        }
        // Counts the requested size, the same figure deallocation reads back from the header.
        m_ReservedBytes += size;
        CountAllocation(size);
        return ptr;
    }

    const size_t padded = PaddedRequest(size, alignment);
    if (const int frontClass = FrontClassOfRequest(padded))
    {
        if (void* start = AllocateFromFront(frontClass))
        {
            CountAllocation(size);
            return PlaceFrontHeader(start, size, alignment, frontClass);
        }
    }
    else if (const int mediumClass = MediumClassFor(size + static_cast<size_t>(alignment) + 3); mediumClass >= 0)
    {
        if (void* start = AllocateFromMediumFront(mediumClass))
        {
            CountAllocation(size);
            // Medium tags follow those of the front classes, so the tag is also the list's index
            // in m_Front.
            return PlaceFrontHeader(start, size, alignment, kFrontClassCount + mediumClass);
        }
    }
    // Short and long requests get separate pools. The front refills choose by the same limit, so
    // cached blocks come from the matching list.
    PoolList& list = padded < m_SplitSize ? m_SmallPools : m_LargePools;
    void* start = AllocateFromPools(list, padded, size);
    if (!start)
    {
        // A block of its own, straight from the system.
        LargeAllocation* record = static_cast<LargeAllocation*>(std::malloc(sizeof(LargeAllocation)));
        void* systemBlock = record ? std::malloc(padded) : nullptr;
        if (!systemBlock)
        {
            // record is null here if its own allocation failed, which free accepts.
            std::free(record);
            PrintConsole("DynamicHeapAllocator out of memory - Could not get memory for large allocation");
            return nullptr;
        }
        record->systemBlock = systemBlock;
        record->size = size;
        record->ptr = PlaceHeader(systemBlock, size, alignment);
        {
            // A thread-safe heap's lock is already held by the caller. Otherwise it is taken just
            // for the list change, because another thread may be walking the list in Contains.
            ConditionalLock listLock(&m_Lock, !m_ThreadSafe);
            record->next = m_LargeAllocations;
            m_LargeAllocations = record;
        }
        m_ReservedBytes += size;
        CountAllocation(size);
        return record->ptr;
    }
    CountAllocation(size);
    return PlaceHeader(start, size, alignment);
}

// Searches the last pool, then the others from the front, then opens a new one. Whichever pool
// serves is the list's last on return, which AllocateFromFront relies on. Null sends the request
// elsewhere.
void* DynamicHeapAllocator::AllocateFromPools(PoolList& list, size_t padded, size_t size)
{
    if (list.last)
    {
        if (void* start = TlsfMalloc(list.last->control, padded))
        {
            PopulateFor(list.last, start);
            // liveBlocks counts blocks in users' hands; heldBlocks also counts those waiting in
            // the front lists, which the pool itself still regards as allocated.
            ++list.last->liveBlocks;
            ++list.last->heldBlocks;
            return start;
        }
    }
    // Large requests neither search older pools nor open a new one. With a 1 MiB chunk, 256 KiB
    // and more stop here and AllocateLocked gives them their own system block.
    if (size >= m_ChunkSize / 4)
        return nullptr;

    for (PoolRecord* pool = list.first; pool && pool != list.last; pool = pool->next)
    {
        void* start = TlsfMalloc(pool->control, padded);
        if (!start)
            continue;
        PopulateFor(pool, start);
        ++pool->liveBlocks;
        ++pool->heldBlocks;
        // The pool that served last is tried first next time.
        ConditionalLock listLock(&m_Lock, !m_ThreadSafe);
        if (pool->prev)
            pool->prev->next = pool->next;
        else
            list.first = pool->next;
        // next is never null here, because the loop stops before the last pool. Changing the links
        // inside the loop is fine as the function returns straight after.
        pool->next->prev = pool->prev;
        pool->prev = list.last;
        pool->next = nullptr;
        list.last->next = pool;
        list.last = pool;
        return start;
    }

    size_t chunk = m_ChunkSize;
    char* memory = nullptr;
    // When memory is short, smaller chunks are tried. With a 16 MiB chunk and a 3 MiB request, 16
    // and 8 are tried, but not 4, which is not more than twice the request.
    while (chunk > 2 * size)
    {
        memory = static_cast<char*>(std::malloc(chunk));
        if (memory)
            break;
        chunk /= 2;
    }
    if (!memory)
        return nullptr;
    // Rounded up to a multiple of 16 so that the TLSF control structure after the record keeps
    // malloc's 16-byte alignment.
    const size_t recordSize = (sizeof(PoolRecord) + 15) & ~size_t(15);
    // The record and the control structure come first and the pool's end
    // marker last: all are written now.
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory);
    uintptr_t firstWindow = (base + recordSize + TlsfControlSize() + kPopulateWindow - 1) & ~(kPopulateWindow - 1);
    if (firstWindow > base + chunk)
        firstWindow = base + chunk;
    PopulatePages(base, firstWindow);
    PopulatePages(base + chunk - 64, base + chunk);
    // The record lives at the start of its own chunk, so one free releases both, and nothing may
    // read the record after that.
    PoolRecord* pool = reinterpret_cast<PoolRecord*>(memory);
    pool->memory = memory;
    pool->memorySize = chunk;
    pool->populatedEnd = reinterpret_cast<char*>(firstWindow);
    TlsfControl control = chunk > recordSize ? TlsfCreateWithPool(memory + recordSize, chunk - recordSize) : nullptr;
    void* start = control ? TlsfMalloc(control, padded) : nullptr;
    if (!start)
    {
        // A pool that cannot serve even its first request would sit empty forever.
        std::free(memory);
        return nullptr;
    }
    PopulateFor(pool, start);
    pool->control = control;
    pool->liveBlocks = 1;
    pool->heldBlocks = 1;
    pool->next = nullptr;
    m_ReservedBytes += chunk;
    // The pool is linked last of all, when every field is set: once the lock is released, another
    // thread may walk to it.
    ConditionalLock listLock(&m_Lock, !m_ThreadSafe);
    pool->prev = list.last;
    if (list.last)
        list.last->next = pool;
    else
        list.first = pool;
    list.last = pool;
    return start;
}

// A fresh pool's pages are mapped on first touch, one fault each. On a
// virtual machine much of a fault's cost is the trip into the kernel and back
// (and out to the host), which one madvise over many pages pays once. Pools
// are cut from their start upwards, so when a block reaches past the present
// pages the rest of its window is made present with it: a start that touches
// a few hundred pool pages makes a few dozen calls instead, and at most one
// window per pool is made present that nothing touches yet. A large block is
// not made present as a whole (only its end, where the next free block's
// header goes): its owner may never touch most of it. Best effort: without
// the kernel's support the pages are simply faulted in as before.
void DynamicHeapAllocator::PopulateThrough(PoolRecord* pool, const char* end)
{
    constexpr uintptr_t kWindow = kPopulateWindow;
    const uintptr_t limit = reinterpret_cast<uintptr_t>(pool->memory) + pool->memorySize;
    const uintptr_t blockEnd = reinterpret_cast<uintptr_t>(end);
    // Rounds up to the next window boundary: a block ending at 70 KiB moves the present end to 128
    // KiB, or to the pool's end if that comes first.
    uintptr_t to = (blockEnd + kWindow - 1) & ~(kWindow - 1);
    if (to > limit)
        to = limit;
    uintptr_t from = reinterpret_cast<uintptr_t>(pool->populatedEnd);
    // Skips the middle of a large block. With pages present up to 64 KiB and a block ending at
    // 1000 KiB, 936 to 1024 KiB are made present and the rest is left to ordinary faults.
    if (blockEnd > from + kWindow)
        from = blockEnd - kWindow;
    pool->populatedEnd = reinterpret_cast<char*>(to);
    PopulatePages(from, to);
}

// Hands out the first cached block of the class. An empty list is first refilled with up to
// kFrontRefill blocks, so that most requests need no search of a pool. A partial refill is enough;
// null means not even one block could be had.
void* DynamicHeapAllocator::AllocateFromFront(int frontClass)
{
    FrontList& front = m_Front[frontClass];
    if (!front.first)
    {
        const size_t classBytes = static_cast<size_t>(frontClass) * kFrontGranularity;
        PoolList& list = classBytes < m_SplitSize ? m_SmallPools : m_LargePools;
        CachedBlock* refill[kFrontRefill];
        int taken = 0;
        if (PoolRecord* pool = list.last)
        {
            // Usually one search of the pool serves the whole refill.
            taken = TlsfMallocRun(pool->control, classBytes, kFrontRefill, reinterpret_cast<void**>(refill));
            if (taken > 0)
                PopulateFor(pool, refill[taken - 1]);  // the run is in address order
            // The record of the owning pool is kept in the free block's own bytes, so that a flush
            // can find it without searching the pools.
            for (int i = 0; i < taken; ++i)
                refill[i]->pool = pool;
            // Only heldBlocks rises: these blocks are cached and no user has them yet.
            pool->heldBlocks += static_cast<size_t>(taken);
        }
        for (; taken < kFrontRefill; ++taken)
        {
            // Size 0 keeps the quarter-chunk limit from refusing a refill.
            void* start = AllocateFromPools(list, classBytes, 0);
            if (!start)
                break;
            // The pool that served is the list's last; the block waits, not handed out.
            PoolRecord* pool = list.last;
            // AllocateFromPools counted the block as handed out; this takes that back and leaves
            // it counted as held.
            --pool->liveBlocks;
            refill[taken] = static_cast<CachedBlock*>(start);
            refill[taken]->pool = pool;
        }
        // Lowest address first out, as the pool itself would hand them out.
        while (taken > 0)
        {
            CachedBlock* block = refill[--taken];
            block->next = front.first;
            front.first = block;
            ++front.count;
        }
        if (!front.first)
            return nullptr;
    }
    return TakeFromFront(front);
}

// Unlike the small classes, an empty list is not refilled: one block is cut and handed out, and
// the list fills from released blocks.
void* DynamicHeapAllocator::AllocateFromMediumFront(int mediumClass)
{
    FrontList& front = m_Front[kFrontClassCount + mediumClass];
    if (front.first)
    {
        void* start = TakeFromFront(front, false);
        // m_MediumFrontBytes is kept in TLSF block sizes, the same measure FlushFront subtracts,
        // and not in requested bytes.
        m_MediumFrontBytes -= TlsfBlockSize(start);
        return start;
    }
    // Cut at the class's size, so that the block serves the whole class once released.
    const size_t classBytes = MediumClassBytes(mediumClass);
    return AllocateFromPools(classBytes < m_SplitSize ? m_SmallPools : m_LargePools, classBytes, classBytes);
}

// Empties the front lists, of one pool's blocks or, with only null, of all blocks. giveBack false
// merely unlinks them, for a pool whose memory is about to be freed whole.
void DynamicHeapAllocator::FlushFront(PoolRecord* only, bool giveBack)
{
    for (FrontList& front : m_Front)
    {
        const bool medium = &front >= &m_Front[kFrontClassCount];
        // Points at the link leading to the current block, so the first block and later ones are
        // unlinked the same way.
        CachedBlock** link = &front.first;
        // For a single pool the walk ends as soon as none of its blocks is cached any more,
        // instead of going through every list.
        while (*link && (!only || only->CachedBlocks() > 0))
        {
            CachedBlock* block = *link;
            if (only && block->pool != only)
            {
                link = &block->next;
                continue;
            }
            *link = block->next;
            --front.count;
            --block->pool->heldBlocks;
            // Measured before the block is freed, since TLSF may then merge it with its
            // neighbours.
            if (medium)
                m_MediumFrontBytes -= TlsfBlockSize(block);
            if (giveBack)
                TlsfFree(block->pool->control, block);
        }
    }
}

// A pool not among the small ones is taken to be a large one, so the argument must still be linked
// in this heap.
DynamicHeapAllocator::PoolList& DynamicHeapAllocator::ListFor(const PoolRecord* pool)
{
    for (PoolRecord* p = m_SmallPools.first; p; p = p->next)
        if (p == pool)
            return m_SmallPools;
    return m_LargePools;
}

void DynamicHeapAllocator::ReleasePool(PoolList& list, PoolRecord* pool)
{
    {
        ConditionalLock listLock(&m_Lock, !m_ThreadSafe);
        if (pool->prev)
            pool->prev->next = pool->next;
        else
            list.first = pool->next;
        if (pool->next)
            pool->next->prev = pool->prev;
        else
            list.last = pool->prev;
    }
    // memorySize is read before the free, which takes the record away. It equals what was added
    // when the pool was made.
    m_ReservedBytes -= pool->memorySize;
    std::free(pool->memory);
}

void DynamicHeapAllocator::Deallocate(void* ptr)
{
    if (!ptr)
        return;
    ConditionalLock lock(&m_Lock, m_ThreadSafe || kSystemHeap);
    DeallocateLocked(ptr);
}

void DynamicHeapAllocator::DeallocateLocked(void* ptr)
{
    // Size, start and tag are all read from the block before it is released, as a cached or freed
    // block's bytes are reused for links.
    const size_t size = ReadHeaderWord(ptr) >> 1;
    CountDeallocation(size);
    char* start = StartOf(ptr);
    const int frontTag = FrontTagOf(ptr);

    if constexpr (kSystemHeap)
    {
        // Removing from the set doubles as the ownership check: a pointer it does not know is
        // logged and not freed.
        if (m_SystemBlocks && m_SystemBlocks->Remove(ptr))
        {
            m_ReservedBytes -= size;
            std::free(start);
        }
        else
        {
            LogHeapError("Could not find reallocpointer in LargeAllocationlist", __FILE__, __LINE__);
        }
        return;
    }

    if (PoolRecord* pool = FindPool(start))
    {
        --pool->liveBlocks;
        // A block kept by the front list stays held, so heldBlocks drops only when the block
        // really returns to TLSF.
        if (!ReturnToFront(pool, start, frontTag))
        {
            --pool->heldBlocks;
            TlsfFree(pool->control, start);
        }
        // Cached blocks do not keep a pool alive. They must leave the front lists before the pool
        // is released, or those lists would point into freed memory.
        if (pool->liveBlocks == 0)
        {
            // The pool's memory goes as a whole: its cached blocks need not be freed into it first.
            FlushFront(pool, false);
            ReleasePool(ListFor(pool), pool);
        }
        return;
    }

    LargeAllocation* prev = nullptr;
    for (LargeAllocation* record = m_LargeAllocations; record; prev = record, record = record->next)
    {
        // Compared by the system block's address, which is what StartOf gives for a block with an
        // allocation to itself.
        if (record->systemBlock != start)
            continue;
        m_ReservedBytes -= record->size;
        {
            ConditionalLock listLock(&m_Lock, !m_ThreadSafe);
            if (prev)
                prev->next = record->next;
            else
                m_LargeAllocations = record->next;
        }
        std::free(record->systemBlock);
        std::free(record);
        return;
    }
    LogHeapError("Could not find reallocpointer in LargeAllocationlist", __FILE__, __LINE__);
}

// Resizes a pool block within its pool if it can; otherwise takes a new block, copies and releases
// the old one. On null the old block and its contents are still the caller's. Resizing null
// allocates.
void* DynamicHeapAllocator::Reallocate(void* ptr, size_t size, int alignment)
{
    if (!ptr)
        return Allocate(size, alignment);
    if (size > kMaxBlockSize)
        return nullptr;
    ConditionalLock lock(&m_Lock, m_ThreadSafe || kSystemHeap);
    const size_t oldSize = ReadHeaderWord(ptr) >> 1;

    if constexpr (!kSystemHeap)
    {
        const size_t oldPadding = PaddingOf(ptr);
        char* oldStart = static_cast<char*>(ptr) - 4 - oldPadding;
        if (PoolRecord* pool = FindPool(oldStart))
        {
            // Taken off before the new size is added, so the peak does not count the block twice.
            // If the pool cannot resize it, the old size is put back below.
            CountDeallocation(oldSize);
            // The data sits at the old padding until it is moved below; a
            // smaller alignment than the block was made with must not cut it off.
            const size_t kept = oldSize < size ? oldSize : size;
            size_t request = size + static_cast<size_t>(alignment) + 3;
            // A block with 60 bytes of padding and 100 of data, resized to 100 at alignment 16,
            // asks for 119; its data ends at 60 + 4 + 100, so 164 is requested.
            if (request < oldPadding + 4 + kept)
                request = oldPadding + 4 + kept;
            // TLSF may move the block and then copies its bytes along, so the data is still at
            // oldPadding from the new start. The block stays in this pool, which is why its counts
            // do not change.
            char* newStart = static_cast<char*>(TlsfRealloc(pool->control, oldStart, request));
            if (newStart)
            {
                PopulateFor(pool, newStart);
                const size_t newPadding = PaddingFor(newStart, alignment);
                if (newPadding != oldPadding)
                    std::memmove(newStart + newPadding + 4, newStart + oldPadding + 4, kept);
                // Written after the move: with a larger padding the header lands where the old
                // data began.
                void* newPtr = PlaceHeader(newStart, size, alignment);
                CountAllocation(size);
                return newPtr;
            }
            CountAllocation(oldSize);
        }
    }

    // Reached by blocks outside the pools and by pool blocks that could not grow. The Locked forms
    // are used because the lock is already held.
    void* newPtr = AllocateLocked(size, alignment);
    if (!newPtr)
        return nullptr;  // the old block stays as it was
    std::memcpy(newPtr, ptr, oldSize < size ? oldSize : size);
    DeallocateLocked(ptr);
    return newPtr;
}

bool DynamicHeapAllocator::Contains(const void* ptr) const
{
    if (!ptr)
        return false;
    ConditionalLock lock(&m_Lock, NeedsLockForContains());
    return ContainsLocked(ptr);
}

bool DynamicHeapAllocator::TryDeallocate(void* ptr)
{
    if (!ptr)
        return false;
    // The lock Deallocate takes also covers the look, which Contains would
    // need on other threads than the main one.
    ConditionalLock lock(&m_Lock, NeedsLockForContains());
    // Foreign pointers leave here, before DeallocateLocked would read a header in front of them.
    if (!ContainsLocked(ptr))
        return false;
    DeallocateLocked(ptr);
    return true;
}

// Pools answer by address range, so a pointer into the middle of a block, or to a cached one,
// counts as contained. Blocks with their own system allocation match by their exact pointer alone.
bool DynamicHeapAllocator::ContainsLocked(const void* ptr) const
{
    if constexpr (kSystemHeap)
        return m_SystemBlocks && m_SystemBlocks->Find(ptr) != SIZE_MAX;
    const char* p = static_cast<const char*>(ptr);
    for (const PoolList* list : {&m_SmallPools, &m_LargePools})
        for (const PoolRecord* pool = list->first; pool; pool = pool->next)
            if (p >= pool->memory && p < pool->memory + pool->memorySize)
                return true;
    for (const LargeAllocation* record = m_LargeAllocations; record; record = record->next)
        if (record->ptr == ptr)
            return true;
    return false;
}

size_t DynamicHeapAllocator::GetBlockSize(const void* ptr) const
{
    return ReadHeaderWord(ptr) >> 1;
}

const void* DynamicHeapAllocator::DescribeBlock(const void* ptr) const
{
    return ptr;
}

namespace
{
// The state CountBlock needs during a walk; used selects which blocks count, 0 for free and 1 for
// allocated ones.
struct HistogramWalk
{
    int* counts;
    int bucketCount;
    int used;
};

void CountBlock(void*, size_t size, int used, void* user)
{
    HistogramWalk* walk = static_cast<HistogramWalk*>(user);
    // Empty blocks are skipped because counting the leading zeros of 0 is undefined.
    if (used != walk->used || size == 0)
        return;
    // Buckets are powers of two: a 100-byte block goes to bucket 6, which spans 64 to 127. The
    // last bucket also takes everything larger.
    int bucket = 63 - __builtin_clzll(static_cast<unsigned long long>(size));
    if (bucket > walk->bucketCount - 1)
        bucket = walk->bucketCount - 1;
    ++walk->counts[bucket];
}

void IgnoreBlock(void*, size_t, int, void*)
{
}
} // namespace

void DynamicHeapAllocator::GetFreeBlockHistogram(int* counts, int bucketCount)
{
    if (!counts || bucketCount <= 0)
        return;
    ConditionalLock lock(&m_Lock, true);
    // The front's blocks are free to the heap's users: the pools show them so.
    FlushFront(nullptr);
    for (int i = 0; i < bucketCount; ++i)
        counts[i] = 0;
    HistogramWalk walk{counts, bucketCount, 0};
    for (PoolList* list : {&m_SmallPools, &m_LargePools})
        for (PoolRecord* pool = list->first; pool; pool = pool->next)
            TlsfWalkPool(pool->control, CountBlock, &walk);
}

void DynamicHeapAllocator::GetUsedBlockHistogram(int* counts, int bucketCount)
{
    if (!counts || bucketCount <= 0)
        return;
    ConditionalLock lock(&m_Lock, true);
    // TLSF sees cached blocks as allocated; without the flush they would be counted as used.
    FlushFront(nullptr);
    HistogramWalk walk{counts, bucketCount, 1};
    for (PoolList* list : {&m_SmallPools, &m_LargePools})
        for (PoolRecord* pool = list->first; pool; pool = pool->next)
            TlsfWalkPool(pool->control, CountBlock, &walk);
}

// Continues past a pool that fails its check, so that every pool is examined. The walk with the
// empty callback makes TLSF step through each block of the pool as well.
bool DynamicHeapAllocator::VerifyIntegrity()
{
    ConditionalLock lock(&m_Lock, true);
    bool sound = true;
    for (PoolList* list : {&m_SmallPools, &m_LargePools})
    {
        for (PoolRecord* pool = list->first; pool; pool = pool->next)
        {
            if (TlsfCheck(pool->control) != 0)
                sound = false;
            TlsfWalkPool(pool->control, IgnoreBlock, nullptr);
        }
    }
    return sound;
}

int DynamicHeapAllocator::GetPoolCount() const
{
    ConditionalLock lock(&m_Lock, true);
    int count = 0;
    for (const PoolList* list : {&m_SmallPools, &m_LargePools})
        for (const PoolRecord* pool = list->first; pool; pool = pool->next)
            ++count;
    return count;
}

int DynamicHeapAllocator::GetLargeAllocationCount() const
{
    ConditionalLock lock(&m_Lock, true);
    // With system blocks each live block has its own allocation, so all of them count.
    if (m_SystemBlocks)
        return static_cast<int>(m_SystemBlocks->live);
    int count = 0;
    for (const LargeAllocation* record = m_LargeAllocations; record; record = record->next)
        ++count;
    return count;
}

// Passes blocks still in use to another heap, with their share of the counters, so that they
// outlive this one. Heaps that hold no system block set return at once.
void DynamicHeapAllocator::HandLiveBlocksTo(DynamicHeapAllocator& heir)
{
    if (!m_SystemBlocks || &heir == this)
        return;
    ConditionalLock lock(&m_Lock, true);
    ConditionalLock heirLock(&heir.m_Lock, true);
    if (!heir.m_SystemBlocks)
    {
        void* setMemory = std::calloc(1, sizeof(SystemBlockSet));
        if (!setMemory)
            return;
        heir.m_SystemBlocks = new (setMemory) SystemBlockSet();
    }
    // Removing during the walk is possible because Remove just marks a slot and never rebuilds the
    // table.
    m_SystemBlocks->ForEach([&](void* ptr) {
        const size_t size = ReadHeaderWord(ptr) >> 1;
        // Inserted into the heir before it is removed here, so a failed insertion leaves the block
        // recorded in this heap.
        if (!heir.m_SystemBlocks->Insert(ptr))
            return;  // stays here and goes with this heap
        m_SystemBlocks->Remove(ptr);
        CountDeallocation(size);
        m_ReservedBytes -= size;
        heir.CountAllocation(size);
        heir.m_ReservedBytes += size;
    });
}
