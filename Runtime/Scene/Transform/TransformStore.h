#pragma once
// TransformStore: the packed home of every Transform's hot data. A change walk
// and a matrix rebuild touch this data for each Transform below the one that
// moved; kept together in one pool, in creation order, they cost one or two
// cache lines per Transform instead of a tour through separately allocated
// objects and child lists.
//
//   uint32_t index = TransformStore::Allocate(transform);
//   TransformHotData& pose = TransformStore::GetData(index);
//   TransformNode& node = TransformStore::GetNode(index);  // node.firstChild is an index too
//   Transform* owner = TransformStore::GetOwner(index);
//   TransformStore::Release(index);
//
// Records live in fixed chunks that never move, so references into a record
// stay valid for the Transform's life. Allocation and release are safe from
// any thread (the loading thread makes Transforms too); everything else runs
// where the Transform is used.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class Transform;

// The part of a Transform that a change walk reads and writes: its flags and
// its children as store indices, 16 bytes, so the walk over a whole hierarchy
// stays within a small, dense array.
struct alignas(16) TransformNode
{
    static constexpr uint32_t kNoLink = 0xFFFFFFFFu;

    // Valid only while packedLinksValid is set, and then exactly the
    // Transform's child list, every entry linked back, in sibling order.
    // nextSibling belongs to the parent's links.
    uint32_t firstChild = kNoLink;
    uint32_t nextSibling = kNoLink;
    uint8_t cacheValid = 0;
    uint8_t hasChanged = 0;
    uint8_t pendingChangeMask = 0;
    uint8_t changeListenerFlag = 0;
    uint8_t packedLinksValid = 0;
    // Scratch of the link packing (finds a child listed twice).
    uint8_t packMark = 0;
};
static_assert(sizeof(TransformNode) == 16, "four nodes per cache line");

// The local pose and the cached local-to-world matrix: the pose in the first
// cache line, the matrix in the second.
struct alignas(64) TransformHotData
{
    Quaternionf localRotation;
    Vector3f localPosition = Vector3f::zero;
    Vector3f localScale = Vector3f::zero;
    uint32_t selfIndex = TransformNode::kNoLink;
    // From this record to its node: every query and change finds the node
    // with one add instead of working it out from the index.
    int32_t nodeOffset = 0;
    uint8_t transformType = 0;
    uint8_t cachedTransformType = 0;

    alignas(64) Matrix4x4f cachedLocalToWorld;
};
static_assert(sizeof(TransformHotData) == 128, "two cache lines per Transform");
static_assert(offsetof(TransformHotData, cachedLocalToWorld) == 64, "the matrix fills the second line");

class TransformStore
{
public:
    // Records per chunk; a chunk is allocated whole and kept while any of its
    // records lives (all chunks go when the last Transform does).
    static constexpr uint32_t kChunkShift = 10;
    static constexpr uint32_t kChunkSize = 1u << kChunkShift;

    // A fresh record and node (default values) owned by owner.
    static uint32_t Allocate(Transform* owner);
    static void Release(uint32_t index);

    static TransformHotData& GetData(uint32_t index) { return ChunkOf(index)->records[index & (kChunkSize - 1)]; }
    static TransformNode& GetNode(uint32_t index) { return ChunkOf(index)->nodes[index & (kChunkSize - 1)]; }
    // The node beside data, found without the chunk table.
    static TransformNode& GetNode(TransformHotData& data)
    {
        return *reinterpret_cast<TransformNode*>(reinterpret_cast<char*>(&data) + data.nodeOffset);
    }
    static const TransformNode& GetNode(const TransformHotData& data)
    {
        return GetNode(const_cast<TransformHotData&>(data));
    }
    static Transform* GetOwner(uint32_t index) { return ChunkOf(index)->owners[index & (kChunkSize - 1)]; }

    // Records sit in creation order, and hierarchies are mostly made parent
    // first and read the same way: a reader at data asks for the record a few
    // places on early. Only a hint: near a chunk's end it fetches other lines
    // of the chunk instead, which costs less than telling the cases apart
    // each time (a prefetch never faults).
    static void PrefetchAhead(const TransformHotData& data)
    {
        const void* ahead = RecordAhead(data);
        __builtin_prefetch(ahead, 1);
        __builtin_prefetch(static_cast<const char*>(ahead) + 64, 1);
    }
    // The same for readers of the pose alone (its cache line, to read).
    static void PrefetchPoseAhead(const TransformHotData& data) { __builtin_prefetch(RecordAhead(data), 0); }

    // Records in use, for tests and the memory report.
    static uint32_t GetLiveCount();

private:
    struct Chunk
    {
        TransformHotData records[kChunkSize];
        TransformNode nodes[kChunkSize];
        Transform* owners[kChunkSize];
        // The free list runs through the released records' slots.
        uint32_t nextFree[kChunkSize];
    };
    friend struct TransformStoreState;

    // An address only: it may lie past the chunk's records.
    static const void* RecordAhead(const TransformHotData& data)
    {
        constexpr uintptr_t kDistance = 8;
        return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&data) + kDistance * sizeof(TransformHotData));
    }

    static Chunk* ChunkOf(uint32_t index)
    {
        return s_Chunks.load(std::memory_order_acquire)[index >> kChunkShift];
    }

    // The chunk table is replaced, never resized in place, when it grows, so a
    // reader on another thread always sees a complete table.
    static std::atomic<Chunk**> s_Chunks;
};
