#pragma once
// A general heap: TLSF pools of `chunkSize` bytes taken from the C heap on
// demand, plus individually taken large blocks. Requests whose padded size is
// below `splitSize` use a separate list of pools, so that small blocks do not
// fragment the pools of larger ones.
//
// With ZARVO_SYSTEM_HEAP every block is taken from the C heap on its own, so the
// sanitizers see each one; the header contract and the counters stay the same.

#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Platform/Windows/WinKernel.h"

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

    // The short way for small blocks of a heap that only the calling thread
    // uses (a group's main heap, on the main thread): a pop from or a push to
    // the small-block front with its counting, without the general paths'
    // look-ups. Null and false (nothing done) send the caller the full way;
    // so do a thread-safe heap, the system heap and anything but a front hit.
    void* AllocateSmallOnOwnThread(size_t size, int alignment);
    bool DeallocateSmallOnOwnThread(void* ptr);

    size_t GetChunkSize() const { return m_ChunkSize; }
    int GetPoolCount() const;
    int GetLargeAllocationCount() const;

    // Hands every live block to `heir`, which then owns and releases them; this
    // heap is left empty. Used at shutdown under ZARVO_SYSTEM_HEAP, where blocks
    // still live are real leaks that the leak checker should see rather than
    // memory silently returned with the heap.
    void HandLiveBlocksTo(DynamicHeapAllocator& heir);

    struct PoolRecord;
    struct LargeAllocation;
    struct PoolList
    {
        PoolRecord* first = nullptr;
        PoolRecord* last = nullptr;
    };
    struct SystemBlockSet;
    struct CachedBlock;

private:
    void Lock() const { EnterCriticalSection(&m_Lock); }
    void Unlock() const { LeaveCriticalSection(&m_Lock); }
    bool NeedsLockForContains() const;
    bool ContainsLocked(const void* ptr) const;

    void* AllocateLocked(size_t size, int alignment);
    void DeallocateLocked(void* ptr);
    void* AllocateFromPools(PoolList& list, size_t padded, size_t size);
    PoolRecord* FindPool(const void* start) const;
    void ReleasePool(PoolList& list, PoolRecord* pool);
    PoolList& ListFor(const PoolRecord* pool);
    // The small-block front (pool heaps only): see the .cpp.
    void* AllocateFromFront(int frontClass, size_t size);
    bool ReturnToFront(PoolRecord* pool, void* start);
    struct FrontList;
    // Pops a block the front holds, counting it handed out.
    void* TakeFromFront(FrontList& front, size_t size);
    // Takes the cached blocks of one pool (null: of every pool) off the front,
    // giving them back to their pools unless the pool is about to go.
    void FlushFront(PoolRecord* only, bool giveBack = true);

    static constexpr int kFrontClassCount = 11;  // classes 1..10 of 16 bytes; 0 unused
    struct FrontList
    {
        CachedBlock* first = nullptr;
        int count = 0;
    };

    size_t m_ChunkSize;
    size_t m_SplitSize;
    bool m_ThreadSafe;
    mutable CRITICAL_SECTION m_Lock;
    PoolList m_SmallPools;
    PoolList m_LargePools;
    LargeAllocation* m_LargeAllocations = nullptr;
    SystemBlockSet* m_SystemBlocks = nullptr;  // ZARVO_SYSTEM_HEAP only
    FrontList m_Front[kFrontClassCount];
};
