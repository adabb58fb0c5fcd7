#pragma once
// A pool of fixed-size blocks for small objects that come and go often. Chunks
// of `chunkSize` bytes are taken with the pool's label and threaded into a
// free list; blocks return to the list, and the chunks to the heap only when
// the whole pool is released (DeallocateAll or destruction).
//
// Pools that live until process exit are handed to RegisterMemoryPool (create
// them with ZARVO_NEW(MemoryPool, kMemPoolAlloc)); the runtime cleanups free them.

#include "Runtime/CoreServices/Memory/MemoryLabel.h"

#include <cstddef>

class MemoryPool
{
public:
    // name is not kept; blockSize is raised to at least one pointer (the free-list link).
    MemoryPool(bool threadCheck, const char* name, int blockSize, int chunkSize, MemoryLabel label);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // A block; null (after an error) when more than the block size is asked for or memory is out.
    void* Allocate(size_t requestedSize);
    void* Allocate();
    void Deallocate(void* ptr);
    void DeallocateAll();

    int GetBlockSize() const { return m_BlockSize; }
    int GetBlocksPerChunk() const { return m_BlocksPerChunk; }
    size_t GetChunkCount() const { return m_ChunkCount; }

private:
    void AddChunk();

    int m_BlockSize;
    int m_ChunkSize;
    int m_BlocksPerChunk;
    void** m_Chunks = nullptr;
    size_t m_ChunkCount = 0;
    size_t m_ChunkCapacity = 0;
    void* m_FreeBlocks = nullptr;
    bool m_AllowGrow = true;
    MemoryLabel m_Label;
};

// Hands the pool to the process-wide registry, which frees it with the runtime cleanups.
void RegisterMemoryPool(MemoryPool* pool);
