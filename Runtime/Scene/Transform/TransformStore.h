#pragma once
// TransformStore: the packed home of every Transform's hot data. A change walk
// and a matrix rebuild touch this data for each Transform below the one that
// moved; kept together in one pool, in creation order, they cost one or two
// cache lines per Transform instead of a tour through separately allocated
// objects and child lists.
//
//   TransformHotData* hot = TransformStore::Allocate(transform);
//   TransformHotData& child = TransformStore::Get(hot->firstChild);
//   Transform* owner = TransformStore::GetOwner(child);
//   TransformStore::Release(hot);
//
// Records live in fixed chunks that never move, so references into a record
// stay valid for the Transform's life. Allocation and release are safe from
// any thread (the loading thread makes Transforms too); everything else runs
// where the Transform is used.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <atomic>
#include <cstdint>

class Transform;

// One Transform's local pose, cached local-to-world matrix, state flags and
// packed child links. The first cache line holds everything a change walk
// reads and writes, the second the cached matrix.
struct alignas(64) TransformHotData
{
    static constexpr uint32_t kNoLink = 0xFFFFFFFFu;

    Quaternionf localRotation;
    Vector3f localPosition = Vector3f::zero;
    Vector3f localScale = Vector3f::zero;
    // The children as resolved pointers into the store: valid only while
    // packedLinksValid is set, and then exactly the Transform's child list,
    // every entry linked back, in sibling order. nextSibling belongs to the
    // parent's links.
    uint32_t firstChild = kNoLink;
    uint32_t nextSibling = kNoLink;
    uint32_t selfIndex = kNoLink;
    uint8_t cachedTransformType = 0;
    uint8_t cacheValid = 0;
    uint8_t hasChanged = 0;
    uint8_t pendingChangeMask = 0;
    uint8_t transformType = 0;
    uint8_t changeListenerFlag = 0;
    uint8_t packedLinksValid = 0;
    // Scratch of the link packing (finds a child listed twice).
    uint8_t packMark = 0;

    Matrix4x4f cachedLocalToWorld;
};
static_assert(sizeof(TransformHotData) == 128, "two cache lines per Transform");

class TransformStore
{
public:
    // Records per chunk; a chunk is allocated whole and kept while any of its
    // records lives (all chunks go when the last Transform does).
    static constexpr uint32_t kChunkShift = 10;
    static constexpr uint32_t kChunkSize = 1u << kChunkShift;

    // A fresh record (default values) owned by owner.
    static TransformHotData* Allocate(Transform* owner);
    static void Release(TransformHotData* data);

    static TransformHotData& Get(uint32_t index)
    {
        Chunk* const* table = s_Chunks.load(std::memory_order_acquire);
        return table[index >> kChunkShift]->records[index & (kChunkSize - 1)];
    }
    static Transform* GetOwner(const TransformHotData& data)
    {
        Chunk* const* table = s_Chunks.load(std::memory_order_acquire);
        return table[data.selfIndex >> kChunkShift]->owners[data.selfIndex & (kChunkSize - 1)];
    }

    // Records sit in creation order, and hierarchies are mostly made parent
    // first and walked the same way: a walk at data asks for the record a few
    // places on early, staying inside data's chunk. Only a hint.
    static void PrefetchAhead(const TransformHotData& data)
    {
        constexpr uint32_t kDistance = 8;
        if ((data.selfIndex & (kChunkSize - 1)) < kChunkSize - kDistance)
        {
            const char* ahead = reinterpret_cast<const char*>(&data + kDistance);
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(ahead + 64, 1);
        }
    }

    // Records in use, for tests and the memory report.
    static uint32_t GetLiveCount();

private:
    struct Chunk
    {
        TransformHotData records[kChunkSize];
        Transform* owners[kChunkSize];
        // The free list runs through the released records' slots.
        uint32_t nextFree[kChunkSize];
    };
    friend struct TransformStoreState;

    // The chunk table is replaced, never resized in place, when it grows, so a
    // reader on another thread always sees a complete table.
    static std::atomic<Chunk**> s_Chunks;
};
