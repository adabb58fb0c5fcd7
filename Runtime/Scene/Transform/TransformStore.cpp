/*
 * Stores Transform records, nodes and owners in chunks found through a growing table of pointers.
 * Allocate reuses the most recently released index first, then takes the next unused one, adding a
 * chunk when none is left. Growing copies only the pointers, so records keep their addresses while
 * they live. A mutex guards the bookkeeping, while the table pointer is atomic so it can be loaded
 * without the mutex. When the last record is released, all chunks and tables are freed and the
 * next Allocate starts again from nothing.
 */
#include "Runtime/Scene/Transform/TransformStore.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// In AddressSanitizer builds an unallocated record is marked unreadable, so a stale access to it
// is reported; in other builds both macros do nothing.
#define ZARVO_POISON_RECORD(p) ASAN_POISON_MEMORY_REGION((p), sizeof(TransformHotData))
#define ZARVO_UNPOISON_RECORD(p) ASAN_UNPOISON_MEMORY_REGION((p), sizeof(TransformHotData))
#else
#define ZARVO_POISON_RECORD(p) ((void)(p))
#define ZARVO_UNPOISON_RECORD(p) ((void)(p))
#endif

std::atomic<TransformStore::Chunk**> TransformStore::s_Chunks{nullptr};

// Everything below is guarded by lock.
struct TransformStoreState
{
    using Chunk = TransformStore::Chunk;
    // Tables double from this size; a replaced table is kept (a reader may
    // still hold it) until the store empties.
    static constexpr uint32_t kFirstTableCapacity = 16;
    static constexpr int kMaxRetiredTables = 32;

    // Constant-initialised, so a Transform made during static start-up finds it ready.
    std::mutex lock;
    uint32_t chunkCount = 0;
    uint32_t tableCapacity = 0;
    // Records handed out at least once; the ones above were never used.
    uint32_t usedCount = 0;
    uint32_t freeHead = TransformNode::kNoLink;
    uint32_t liveCount = 0;
    Chunk** retired[kMaxRetiredTables] = {};
    int retiredCount = 0;

    // Relaxed order is enough because callers hold the lock, under which the pointer is also
    // changed.
    Chunk** Table() { return TransformStore::s_Chunks.load(std::memory_order_relaxed); }

    bool AddChunk()
    {
        Chunk** table = Table();
        if (chunkCount == tableCapacity)
        {
            const uint32_t capacity = tableCapacity == 0 ? kFirstTableCapacity : tableCapacity * 2;
            Chunk** grown = static_cast<Chunk**>(ZARVO_MALLOC(kMemTransform, capacity * sizeof(Chunk*)));
            if (grown == nullptr || retiredCount == kMaxRetiredTables)
                return false;
            // The first growth has no old table, and memcpy must not be given a null source even
            // for zero bytes.
            if (chunkCount != 0)
                std::memcpy(grown, table, chunkCount * sizeof(Chunk*));
            if (table != nullptr)
                retired[retiredCount++] = table;
            tableCapacity = capacity;
            // Release order makes the copied entries visible to a reader that acquires the new
            // pointer. Storing it before the copy could expose unfilled entries.
            TransformStore::s_Chunks.store(grown, std::memory_order_release);
            table = grown;
        }
        Chunk* chunk = static_cast<Chunk*>(ZARVO_MALLOC_ALIGNED(kMemTransform, sizeof(Chunk), 64));
        if (chunk == nullptr)
            return false;
        for (uint32_t i = 0; i < TransformStore::kChunkSize; ++i)
            ZARVO_POISON_RECORD(&chunk->records[i]);
        // The new entry is written before any index in the chunk is handed out;
        // the lock and the hand-over of the Transform publish it.
        table[chunkCount++] = chunk;
        return true;
    }

    // Call with the lock held and liveCount at zero; that count is therefore not reset here.
    // Indices start from 0 again afterwards.
    void ReleaseEverything()
    {
        Chunk** table = Table();
        for (uint32_t i = 0; i < chunkCount; ++i)
        {
            // The marks must be lifted before the memory goes back to the allocator, which may
            // hand it out for another use.
            for (uint32_t r = 0; r < TransformStore::kChunkSize; ++r)
                ZARVO_UNPOISON_RECORD(&table[i]->records[r]);
            ZARVO_FREE(table[i], kMemTransform);
        }
        ZARVO_FREE(table, kMemTransform);
        for (int i = 0; i < retiredCount; ++i)
            ZARVO_FREE(retired[i], kMemTransform);
        TransformStore::s_Chunks.store(nullptr, std::memory_order_release);
        chunkCount = 0;
        tableCapacity = 0;
        usedCount = 0;
        freeHead = TransformNode::kNoLink;
        retiredCount = 0;
    }
};

namespace
{
TransformStoreState s_State;
} // namespace

uint32_t TransformStore::Allocate(Transform* owner)
{
    std::lock_guard<std::mutex> guard(s_State.lock);
    uint32_t index = s_State.freeHead;
    if (index != TransformNode::kNoLink)
    {
        // The high bits of an index select the chunk and the low bits the slot. The free link sits
        // in its own array, so following it does not touch the poisoned record.
        Chunk* chunk = s_State.Table()[index >> kChunkShift];
        s_State.freeHead = chunk->nextFree[index & (kChunkSize - 1)];
    }
    else
    {
        // True when each slot of the existing chunks has been used once, including at the start,
        // when both sides are 0.
        if (s_State.usedCount == s_State.chunkCount * kChunkSize && !s_State.AddChunk())
        {
            // A Transform cannot exist without its pose; the manager has
            // already reported which allocation failed.
            ErrorString("Out of memory: cannot store another Transform");
            std::abort();
        }
        index = s_State.usedCount++;
    }
    Chunk* chunk = s_State.Table()[index >> kChunkShift];
    const uint32_t slot = index & (kChunkSize - 1);
    TransformHotData* data = &chunk->records[slot];
    // Must come before the constructor, whose writes would otherwise be reported.
    ZARVO_UNPOISON_RECORD(data);
    new (data) TransformHotData();
    // Set after construction, which would overwrite earlier values.
    data->selfIndex = index;
    // The byte distance from a record to its node lets the node be found from the record alone,
    // without the table.
    data->nodeOffset =
        static_cast<int32_t>(reinterpret_cast<char*>(&chunk->nodes[slot]) - reinterpret_cast<char*>(data));
    new (&chunk->nodes[slot]) TransformNode();
    chunk->owners[slot] = owner;
    ++s_State.liveCount;
    return index;
}

void TransformStore::Release(uint32_t index)
{
    std::lock_guard<std::mutex> guard(s_State.lock);
    Chunk* chunk = s_State.Table()[index >> kChunkShift];
    const uint32_t slot = index & (kChunkSize - 1);
    chunk->owners[slot] = nullptr;
    // Pushes the slot on the front of the free list. Releasing 3 and then 7 makes Allocate return
    // 7 first, then 3.
    chunk->nextFree[slot] = s_State.freeHead;
    s_State.freeHead = index;
    TransformHotData* data = &chunk->records[slot];
    data->~TransformHotData();
    ZARVO_POISON_RECORD(data);
    // Runs last, because it may free the chunk that the lines above still write to.
    if (--s_State.liveCount == 0)
        s_State.ReleaseEverything();
}

uint32_t TransformStore::GetLiveCount()
{
    std::lock_guard<std::mutex> guard(s_State.lock);
    return s_State.liveCount;
}
