/*
 * Serves equal-sized blocks out of larger chunks and keeps a process-wide list of pools to delete
 * at runtime cleanup. An allocation pops the head of a free list threaded through the unused
 * blocks themselves, adding a chunk when the list is empty; a release pushes the block back, so
 * the last one released is the next handed out. The chunk array lets the whole pool be freed at
 * once, whatever blocks are still out. No lock is taken around a pool or the registry, so callers
 * must keep concurrent use apart.
 */
#include "Runtime/CoreServices/Memory/MemoryPool.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Chunks are aligned like any engine block, so that blocks whose size is a
// multiple of their type's alignment are aligned too.
constexpr int kChunkAlignment = 16;

// Blocks need not be pointer-aligned (a pool of 12-byte records), so the link is copied.
void* NextOf(const void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

// The link overwrites the block's first bytes, so the block must not be in use.
void SetNext(void* block, void* next)
{
    std::memcpy(block, &next, sizeof(next));
}
} // namespace

// m_BlocksPerChunk divides by the raised block size, which relies on m_BlockSize being declared
// before it in the class. With 8-byte pointers a block size of 4 becomes 8, and a 100-byte chunk
// holds 12 blocks with 4 bytes left over. No memory is taken until the first Allocate.
MemoryPool::MemoryPool(bool, const char*, int blockSize, int chunkSize, MemoryLabel label)
    : m_BlockSize(blockSize < static_cast<int>(sizeof(void*)) ? static_cast<int>(sizeof(void*)) : blockSize)
    , m_ChunkSize(chunkSize)
    , m_BlocksPerChunk(chunkSize / m_BlockSize)
    , m_Label(label)
{
}

MemoryPool::~MemoryPool()
{
    DeallocateAll();
}

void MemoryPool::AddChunk()
{
    // A chunk smaller than one block gives zero blocks; threading it would write a link before the
    // chunk's start.
    if (!m_AllowGrow || m_BlocksPerChunk <= 0)
    {
        LogMessage("out of memory!", 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        return;
    }
    char* chunk = static_cast<char*>(AllocateMemory(static_cast<size_t>(m_ChunkSize), kChunkAlignment, m_Label,
                                                    kAllocateOptionNone, __FILE__, __LINE__));
    // The array gets its free slot before the chunk is recorded, growing 1, 2, 4, 8. If that fails
    // the chunk is given back, since DeallocateAll could not find one missing from the array.
    if (chunk && m_ChunkCount == m_ChunkCapacity)
    {
        const size_t capacity = m_ChunkCapacity ? m_ChunkCapacity * 2 : 1;
        void** chunks = static_cast<void**>(ReallocateMemory(m_Chunks, capacity * sizeof(void*), alignof(void*), m_Label,
                                                             kAllocateOptionNone, __FILE__, __LINE__));
        if (!chunks)
        {
            FreeMemory(chunk, m_Label);
            chunk = nullptr;
        }
        else
        {
            m_Chunks = chunks;
            m_ChunkCapacity = capacity;
        }
    }
    if (!chunk)
    {
        LogMessage("out of memory!", 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        return;
    }
    m_Chunks[m_ChunkCount++] = chunk;
    // Thread the chunk's blocks in address order in front of the old list.
    for (int i = 0; i < m_BlocksPerChunk - 1; ++i)
        SetNext(chunk + i * m_BlockSize, chunk + (i + 1) * m_BlockSize);
    // Allocate calls this only with an empty list, so this last link is null and ends the new
    // list.
    SetNext(chunk + (m_BlocksPerChunk - 1) * m_BlockSize, m_FreeBlocks);
    m_FreeBlocks = chunk;
}

void* MemoryPool::Allocate(size_t requestedSize)
{
    if (requestedSize > static_cast<size_t>(m_BlockSize))
    {
        char message[128];
        snprintf(message, sizeof(message), "requested larger amount than block size! requested: %d, blocksize: %d",
                 static_cast<int>(requestedSize), m_BlockSize);
        LogMessage(message, 0, __FILE__, __LINE__, kLogModeError, 0, 0);
        return nullptr;
    }
    // A failed AddChunk leaves the list empty, and the null head becomes the result.
    if (!m_FreeBlocks)
        AddChunk();
    void* block = m_FreeBlocks;
    if (block)
        m_FreeBlocks = NextOf(block);
    return block;
}

void* MemoryPool::Allocate()
{
    return Allocate(static_cast<size_t>(m_BlockSize));
}

// The pointer must be a block of this pool that is not already on the free list; its first bytes
// are overwritten by the link.
void MemoryPool::Deallocate(void* ptr)
{
    if (!ptr)
        return;
    SetNext(ptr, m_FreeBlocks);
    m_FreeBlocks = ptr;
}

// Invalidates every block still handed out. The array goes last because the loop reads the chunk
// addresses from it; the reset members leave an empty pool that can allocate again.
void MemoryPool::DeallocateAll()
{
    for (size_t i = 0; i < m_ChunkCount; ++i)
        FreeMemory(m_Chunks[i], m_Label);
    FreeMemory(m_Chunks, m_Label);
    m_Chunks = nullptr;
    m_ChunkCount = 0;
    m_ChunkCapacity = 0;
    m_FreeBlocks = nullptr;
}

namespace
{
struct MemoryPoolRegistry
{
    MemoryPool** pools;
    size_t count;
    size_t capacity;
};

// A constant initialiser sets this before any static constructor runs, so a registration from one
// sees null, not an indeterminate value.
MemoryPoolRegistry* s_PoolRegistry = nullptr;

MemoryPoolRegistry* CreatePoolRegistry()
{
    void* memory = AllocateMemory(sizeof(MemoryPoolRegistry), alignof(MemoryPoolRegistry), kMemPoolAlloc,
                                  kAllocateOptionNone, __FILE__, __LINE__);
    return memory ? new (memory) MemoryPoolRegistry{nullptr, 0, 0} : nullptr;
}

void InitializeMemoryPoolRegistry()
{
    if (!s_PoolRegistry)
        s_PoolRegistry = CreatePoolRegistry();
}

// Deletes the pools in the order they were registered, then the array that held them. The pointer
// is cleared so that a later registration starts a new registry.
void CleanupMemoryPoolRegistry()
{
    MemoryPoolRegistry* registry = s_PoolRegistry;
    if (!registry)
        return;
    for (size_t i = 0; i < registry->count; ++i)
        ZARVO_DELETE(registry->pools[i], kMemPoolAlloc);
    FreeMemory(registry->pools, kMemPoolAlloc);
    FreeMemory(registry, kMemPoolAlloc);
    s_PoolRegistry = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_MemoryPoolRegistryInitializer ZARVO_STATIC_INIT_ORDER(kStaticInitOrderCoreServices)(
    InitializeMemoryPoolRegistry, CleanupMemoryPoolRegistry);
} // namespace

void RegisterMemoryPool(MemoryPool* pool)
{
    if (!pool)
        return;
    // Pools may be registered before the runtime initialisers run.
    InitializeMemoryPoolRegistry();
    MemoryPoolRegistry* registry = s_PoolRegistry;
    if (!registry)
        return;
    if (registry->count == registry->capacity)
    {
        // Room grows 8, 16, 32. The result is checked before it replaces the old array, so a
        // failed growth keeps the earlier pools reachable for the cleanup.
        const size_t capacity = registry->capacity ? registry->capacity * 2 : 8;
        MemoryPool** pools = static_cast<MemoryPool**>(ReallocateMemory(
            registry->pools, capacity * sizeof(MemoryPool*), alignof(MemoryPool*), kMemPoolAlloc, kAllocateOptionNone,
            __FILE__, __LINE__));
        if (!pools)
            return;
        registry->pools = pools;
        registry->capacity = capacity;
    }
    registry->pools[registry->count++] = pool;
}
