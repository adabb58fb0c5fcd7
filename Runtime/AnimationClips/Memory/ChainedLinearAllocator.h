#pragma once
// A bump allocator over a chain of blocks: each allocation takes the next
// aligned bytes of the current block, a request that does not fit opens a new
// block (at least the block size), and nothing is freed until FreeAll. A clip
// keeps its muscle data here, so throwing the data away is one walk over a few
// blocks, and the records may be copied byte for byte.
//
//   ChainedLinearAllocator memory(4096);
//   memory.Reserve(storedSize);                // the whole record in the first block
//   void* p = memory.Allocate(sizeof(Record), 16);
//   ...
//   memory.FreeAll();

#include "Runtime/AnimationClips/Memory/RuntimeAllocator.h"

#include <cstddef>
#include <cstdint>

class ChainedLinearAllocator : public RuntimeAllocator
{
public:
    explicit ChainedLinearAllocator(size_t blockSize) : m_BlockSize(blockSize) {}
    ~ChainedLinearAllocator() override { FreeAll(); }
    ChainedLinearAllocator(const ChainedLinearAllocator&) = delete;
    ChainedLinearAllocator& operator=(const ChainedLinearAllocator&) = delete;

    void* Allocate(size_t size, size_t alignment) override;
    // Single records are never given back: the blocks go as a whole.
    void Deallocate(void*) override {}

    // The next size bytes fit without another block. Nothing for 0; with no
    // block yet the first one holds exactly size bytes.
    void Reserve(size_t size);
    void FreeAll();

    // For inspection: the current block's usable bytes and capacity, and the bytes left in it.
    const uint8_t* GetCurrentBlockStart() const;
    size_t GetCurrentBlockCapacity() const;
    size_t GetBlockCount() const;
    size_t GetBlockSize() const { return m_BlockSize; }

private:
    struct Block
    {
        Block* next;
        uint8_t* start;  // first 16-byte aligned byte after the header
        size_t capacity;
    };
    // Null when the memory manager has none (it reports that itself).
    Block* NewBlock(size_t capacity);

    size_t m_BlockSize;
    Block* m_First = nullptr;
    Block* m_Current = nullptr;
    uint8_t* m_Position = nullptr;
};
