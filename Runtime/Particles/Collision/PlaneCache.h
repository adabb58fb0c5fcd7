#pragma once
// The surfaces that world collision's raycasts found, shared with the
// particles that cast no ray of their own: a coarse cell of space (four times
// as tall as wide) and the dominant axis and sign of a motion map to the plane
// a ray from that cell in that direction hit, and to two identifiers of what
// was hit (collider and body). Entries live as long as the cache.
//
//   PlaneCache cache;
//   cache.Insert(start, motion, plane, collider, body, voxelSize);
//   if (cache.Lookup(otherStart, otherMotion, plane, collider, body, voxelSize)) ...
//
// One cache belongs to one collision module and is used by its system's update
// job only.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <sparsehash/dense_hash_map>

#include <cstdint>

struct PlaneCacheKey
{
    uint32_t low;
    uint32_t high;
    bool operator==(const PlaneCacheKey& other) const { return low == other.low && high == other.high; }
};

// The plane as the caller keeps it: normal and distance.
struct PlaneCachePlane
{
    Vector3f normal;
    float distance;
};

struct PlaneCacheEntry
{
    PlaneCacheKey key;
    PlaneCachePlane plane;
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(PlaneCacheEntry) == 32, "an entry is 32 bytes");

// The key of a point's cell and a motion's direction; false when the cell's
// coordinates are not finite or do not fit 32 bits (such a key could be the
// table's empty key).
bool MakePlaneCacheKey(const Vector3f& point, const Vector3f& direction, float cellSize, PlaneCacheKey& key);
// 0/1 for ±x, 2/3 for ±y, 4/5 for ±z: the largest component, ties to x, then y.
int PlaneCacheDirectionIndex(const Vector3f& direction);

class PlaneCache
{
public:
    PlaneCache();
    // Adds the entry, or replaces the payload of the one of that key; false
    // (nothing stored) for a point outside the cells a key can name.
    bool Insert(const Vector3f& point, const Vector3f& direction, const PlaneCachePlane& plane, uint32_t a, uint32_t b,
                float cellSize);
    bool Lookup(const Vector3f& point, const Vector3f& direction, PlaneCachePlane& plane, uint32_t& a, uint32_t& b,
                float cellSize) const;
    size_t GetEntryCount() const { return m_Table.size(); }

private:
    struct KeyHash
    {
        size_t operator()(const PlaneCacheKey& key) const { return key.high; }
    };
    // The table's storage, counted under "STL", in the form the hash table asks of an allocator.
    template <typename T>
    struct Allocator : stl_allocator<T, kMemSTL, 4>
    {
        typedef T* pointer;
        typedef const T* const_pointer;
        typedef T& reference;
        typedef const T& const_reference;
        template <typename U>
        struct rebind
        {
            typedef Allocator<U> other;
        };
        Allocator() noexcept = default;
        template <typename U>
        Allocator(const Allocator<U>&) noexcept
        {
        }
        size_t max_size() const { return static_cast<size_t>(-1) / sizeof(T); }
    };
    struct Payload
    {
        PlaneCachePlane plane;
        uint32_t a;
        uint32_t b;
    };
    typedef google::dense_hash_map<PlaneCacheKey, Payload, KeyHash, std::equal_to<PlaneCacheKey>,
                                   Allocator<std::pair<const PlaneCacheKey, Payload>>>
        Table;
    Table m_Table;
};
