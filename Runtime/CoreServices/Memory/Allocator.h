#pragma once
// The interface behind every memory label (see MemoryManager.h).
//
// Block header contract, shared by every allocator of the engine: the 32-bit
// word just before a block's pointer holds (requested size << 1) | flag, so
// GetBlockSize can read any block's size without knowing its allocator. Blocks
// are therefore limited to 2 GiB - 1 bytes; larger requests fail.

#include <cstddef>
#include <cstdint>

class Allocator
{
public:
    explicit Allocator(const char* name);
    virtual ~Allocator();

    virtual void* Allocate(size_t size, int alignment) = 0;
    // Null result: the block could not be resized and stays valid where it is.
    virtual void* Reallocate(void* ptr, size_t size, int alignment);
    virtual void Deallocate(void* ptr) = 0;
    virtual bool Contains(const void* ptr) const = 0;
    // Releases the block when it is this allocator's; false (nothing done)
    // otherwise. Contains then Deallocate; heaps answer both in one look.
    virtual bool TryDeallocate(void* ptr);
    virtual bool IsAvailable() const;
    virtual bool VerifyIntegrity();
    virtual bool IsValidPointer(const void* ptr) const;
    virtual size_t GetAllocatedBytes() const;
    virtual size_t GetUsedBytes() const;
    virtual size_t GetReservedBytes() const;
    virtual size_t GetPeakAllocatedBytes() const;
    virtual void GetFreeBlockHistogram(int* counts, int bucketCount);
    virtual void GetUsedBlockHistogram(int* counts, int bucketCount);
    virtual size_t GetBlockSize(const void* ptr) const;
    virtual const void* DescribeBlock(const void* ptr) const;
    const char* GetName() const { return m_Name; }
    virtual void OnThreadStart(Allocator* threadAllocator);
    virtual void OnThreadEnd();
    virtual void RunFrameMaintenance(bool cleanup);

    int GetAllocatorIdentifier() const { return m_AllocatorIdentifier; }
    virtual size_t GetNumberOfAllocations() const { return m_NumAllocations; }
    virtual size_t GetBookKeepingBytes() const { return m_BookKeepingBytes; }

    // The largest size a block header can hold.
    static constexpr size_t kMaxBlockSize = 0x7FFFFFFFu;

    // Reads the header word before a block of this family of allocators.
    static uint32_t ReadHeaderWord(const void* ptr)
    {
        return *(reinterpret_cast<const uint32_t*>(ptr) - 1);
    }
    static void WriteHeaderWord(void* ptr, uint32_t word) { *(reinterpret_cast<uint32_t*>(ptr) - 1) = word; }

protected:
    // The main thread's inline short way counts a pool heap's blocks itself.
    friend struct HeapShortWay;

    // For allocators made at compile time; they take no identifier from the counter.
    constexpr Allocator(const char* name, int identifier)
        : m_Name(name)
        , m_AllocatorIdentifier(identifier)
    {
    }

    // Inline: every allocation of every heap counts through these.
    void RegisterAllocation(size_t size, size_t bookKeeping)
    {
        m_AllocatedBytes += size;
        m_BookKeepingBytes += bookKeeping;
        if (m_AllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_AllocatedBytes;
        ++m_NumAllocations;
    }
    void RegisterDeallocation(size_t size, size_t bookKeeping)
    {
        m_AllocatedBytes -= size;
        m_BookKeepingBytes -= bookKeeping;
        --m_NumAllocations;
    }

    const char* m_Name;
    int m_AllocatorIdentifier;
    // 64-bit counters: a 64-bit process may hold more than 4 GiB in one heap.
    size_t m_AllocatedBytes = 0;
    size_t m_ReservedBytes = 0;
    size_t m_BookKeepingBytes = 0;
    size_t m_PeakAllocatedBytes = 0;
    size_t m_NumAllocations = 0;
};
