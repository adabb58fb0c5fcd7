#pragma once
// What the queries share while they walk the data: the registry of the pools
// a call sets up (given back with its context), the readers of a cell's
// object and cluster runs, the per-object distance rule, tile paths, gates,
// the sphere tests against portals and tree nodes, and the sphere query's
// arrays.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

struct LevelOfDetailParameters;
struct IndexList;
struct VisibilityQuery;

namespace occlusion
{
struct QueryAccessScope;
struct WalkerEntry;

// ---- Pools and contexts.
// A pool of fixed-size records a context reads or keeps, registered with the
// query for the length of the call; registrations are numbered in order.
struct PoolRegistration
{
    PoolRegistration* next;
    int number;
    std::uint32_t elementBytes;
    const void* base;
    std::uint32_t count;
};
void RegisterPool(QueryAccessScope& scope, PoolRegistration& pool, std::uint32_t elementBytes, const void* base,
                  std::uint32_t count);

// Where a context began: its tear-down gives back the scratch it took and
// the pools it registered, in reverse order.
struct ContextMark
{
    void* scratch;
    void* poolLink;
};
ContextMark MarkContext(const QueryAccessScope& scope);
void TearDownContext(QueryAccessScope& scope, const ContextMark& mark);

// Records of a data range {base + offset, count}, registered as a pool; an
// empty range gives an empty iterator.
template <class T>
struct PooledRange
{
    const T* first;
    std::uint32_t count;
    PoolRegistration pool;
    const T* begin() const { return first; }
    const T* end() const { return first + count; }
};
template <class T>
void InitPooledRange(PooledRange<T>& range, QueryAccessScope& scope, const void* base, std::uint32_t offset,
                     std::uint32_t count)
{
    range.first = count && base ? At<T>(base, offset) : nullptr;
    range.count = range.first ? count : 0;
    RegisterPool(scope, range.pool, sizeof(T), range.first, range.count);
}
// Moves a registered range over other records of its pool.
template <class T>
void SetPooledRange(PooledRange<T>& range, const void* base, std::uint32_t offset, std::uint32_t count)
{
    range.first = count && base ? At<T>(base, offset) : nullptr;
    range.count = range.first ? count : 0;
    range.pool.base = range.first;
    range.pool.count = range.count;
}

// ---- Cells.
// The objects of a cell: its runs of the data's object stream, each run the
// indices start .. start + length - 1.
template <class Visit>
void ForEachCellObject(const VisibilityData& data, const CellRecord& cell, const Visit& visit)
{
    const std::uint32_t* stream = Section<std::uint32_t>(data, data.objectStream);
    const int startBits = ObjectStartBits(data), lengthBits = ObjectLengthBits(data);
    const std::uint64_t entryBits = std::uint64_t(startBits + lengthBits);
    if (stream == nullptr || entryBits == 0)
        return;
    for (std::uint32_t k = 0; k < cell.objectCount; ++k)
    {
        const std::uint64_t at = (std::uint64_t(cell.firstObject) + k) * entryBits;
        const std::uint32_t start = ReadPackedBits(stream, at, startBits);
        const std::uint32_t length = ReadPackedBits(stream, at + std::uint64_t(startBits), lengthBits);
        for (std::uint32_t i = 0; i < length; ++i)
            visit(int(start + i));
    }
}
// The clusters of a cell: a range of the cluster stream, or its single one
// (none for a tile without cell records).
template <class Visit>
void ForEachCellCluster(const VisibilityData& data, const TileBlock& tile, const CellRecord& cell, const Visit& visit)
{
    if (cell.clusterCount == 0)
    {
        if (TileClusterCount(tile) != 0)
            visit(int(cell.cluster));
        return;
    }
    const std::uint32_t* stream = Section<std::uint32_t>(data, data.clusterStream);
    const int startBits = ClusterStartBits(data), lengthBits = ClusterLengthBits(data);
    const std::uint64_t entryBits = std::uint64_t(startBits + lengthBits);
    if (stream == nullptr || entryBits == 0)
        return;
    for (std::uint32_t k = 0; k < cell.clusterCount; ++k)
    {
        const std::uint64_t at = (std::uint64_t(cell.cluster) + k) * entryBits;
        const std::uint32_t start = ReadPackedBits(stream, at, startBits);
        const std::uint32_t length = ReadPackedBits(stream, at + std::uint64_t(startBits), lengthBits);
        for (std::uint32_t i = 0; i < length; ++i)
            visit(int(start + i));
    }
}

// ---- Level of detail.
// The parameters' scale when it lies strictly between 0 and 1, else 1.
float LevelOfDetailScale(const LevelOfDetailParameters* parameters);
// The per-object distance ranges, when the data has distance records.
struct DistanceRule
{
    const float* records;  // 8 floats per object, or null: every distance holds
    Vec3 reference;
    float scaleSquared;
};
DistanceRule MakeDistanceRule(const VisibilityData& data, const Vec3& eye, const LevelOfDetailParameters* parameters);
// The squared distance from the reference to the record's box, times the
// squared scale, is at least the near and below the far squared distance.
bool ObjectInDistanceRange(const DistanceRule& rule, int object);

// ---- Tiles and gates.
struct TilePathBits
{
    std::uint32_t path;  // the first step in the top bit; 1 = the first (lower) child
    int length;          // -1 for a tile without a path
};
// The tile's entry of the path table: the bits above its lowest set bit.
TilePathBits TilePath(const VisibilityQuery& query, int tile);
// Every gate a box portal lists with an index of 0 or more is open in the
// query's gate bits (none attached: all open; gates past the caller's words count as open).
bool GatesOpen(const VisibilityQuery& query, const PortalRecord& portal);

// ---- Spheres.
// Whether a sphere (centre, squared radius) reaches the portal: a box
// portal's shape (point, normal, offset, inscribed and circumscribed radii,
// then a fan of triangles), an ordinary portal's quadrilateral in the tile
// box. With nearest, it becomes the smaller of itself and the distance to the
// portal when in reach, or the gap beyond the radius when not.
bool SpherePortalTest(const Vec3& centre, float radiusSquared, const PortalRecord& portal, const VisibilityData& data,
                      const Box& tileBox, float* nearest = nullptr);

// Per node of a tree, two bits: 1 some and 2 every bit of its range set (a
// leaf's range of bits, an inner node's children together; an empty range
// counts as all set, none some). marks holds 16 nodes per word.
constexpr unsigned kSummaryAny = 1;
constexpr unsigned kSummaryAll = 2;
unsigned SummariseTreeBits(const TreeDescriptor& tree, int node, const std::uint32_t* ranges, const std::uint32_t* bits,
                           std::uint32_t* marks);
inline unsigned TreeSummary(const std::uint32_t* marks, int node)
{
    return (marks[node >> 4] >> (2 * (node & 15))) & 3;
}

// Up to 31 spheres walked down a tree together; a walker entry's slot word
// holds the mask of those still in play below its node.
constexpr int kSphereBatch = 31;
struct SphereBatch
{
    Box boxes[kSphereBatch];   // centre - radius .. centre + radius
    Vec3 centres[kSphereBatch];
    const std::uint32_t* marks;
    std::uint32_t reported;    // spheres already appended
    std::uint32_t touched;     // spheres whose box met a tile the walk reached
    int base;                  // index of sphere 0 in the output
    IndexList* output;
};
// False at once for a node whose summary has neither bit. Otherwise a sphere
// of the entry's mask whose centre lies in a node of all-visible bits is
// appended and leaves the mask; one whose box misses the node leaves it. The
// entry is written with what is left: true when that is not empty.
bool FilterSpheresByNode(SphereBatch& batch, WalkerEntry& out, const WalkerEntry& entry);

// The sphere query's reach stack (min(cluster count, 10,000) entries of 8
// bytes) and its visited bit per cluster, from the scratch.
constexpr int kMaxReachEntries = 10000;
struct SphereQueryArrays
{
    std::uint32_t* stack;
    int capacity;
    std::uint32_t* visited;
};
bool InitSphereQueryArrays(QueryAccessScope& scope, SphereQueryArrays& arrays);
struct StackView
{
    std::uint32_t* top;
    std::uint32_t* base;
    int elementBytes;
    int capacity;
};
StackView ReachStackView(const SphereQueryArrays* arrays);
// The reach search's pools of cluster records and their portals, and its output.
struct SphereReach
{
    PooledRange<ClusterRecord> clusters;
    PooledRange<PortalRecord> portals;
    StackView stack;
    IndexList* output;
    ContextMark mark;
};
void InitSphereReach(SphereReach& reach, QueryAccessScope& scope, const SphereQueryArrays* arrays, IndexList* output);
} // namespace occlusion
