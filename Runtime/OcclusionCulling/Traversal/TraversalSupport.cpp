/*
 * Keeps the query's list of record pools and answers the questions a walk asks about objects,
 * tiles, gates, portals and tree nodes. Contexts nest like a stack: MarkContext notes the scratch
 * position and the head of the pool list, later allocations and registrations pile on top, and
 * TearDownContext returns both to the mark. SummariseTreeBits fills two bits per node from the
 * leaves up, in the form FilterSpheresByNode reads through batch.marks. InitSphereQueryArrays must
 * run before ReachStackView or InitSphereReach can lend out its stack.
 */
#include "Runtime/OcclusionCulling/Traversal/TraversalSupport.h"

#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ResultWriter.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

#include <cstring>

namespace occlusion
{
void RegisterPool(QueryAccessScope& scope, PoolRegistration& pool, std::uint32_t elementBytes, const void* base,
                  std::uint32_t count)
{
    // The list links the caller's own object, not a copy, so the pool must neither move nor die
    // while the query's list still reaches it.
    PoolRegistration* previous = static_cast<PoolRegistration*>(scope.query->poolLink);
    pool.next = previous;
    pool.number = previous ? previous->number + 1 : 0;
    pool.elementBytes = elementBytes;
    pool.base = base;
    pool.count = count;
    scope.query->poolLink = &pool;
}

ContextMark MarkContext(const QueryAccessScope& scope)
{
    return {scope.scratch.current, scope.query->poolLink};
}

void TearDownContext(QueryAccessScope& scope, const ContextMark& mark)
{
    // The list head moves back first, because registrations can lie inside the scratch about to be
    // released.
    scope.query->poolLink = mark.poolLink;
    QueryArenaRelease(scope.scratch, mark.scratch);
}

float LevelOfDetailScale(const LevelOfDetailParameters* parameters)
{
    if (parameters && parameters->scale > 0.0f && parameters->scale < 1.0f)
        return parameters->scale;
    return 1.0f;
}

DistanceRule MakeDistanceRule(const VisibilityData& data, const Vec3& eye, const LevelOfDetailParameters* parameters)
{
    DistanceRule rule;
    rule.records = Section<float>(data, data.objectDistances);
    rule.reference = parameters && parameters->usePosition
                         ? Vec3{parameters->position[0], parameters->position[1], parameters->position[2]}
                         : eye;
    const float s = LevelOfDetailScale(parameters);
    // Squared once here so that the range test needs no square root: scale 0.5 gives 0.25, and an
    // object 20 away is tested as 400 * 0.25 = 100, as if it were 10 away.
    rule.scaleSquared = s * s;
    return rule;
}

bool ObjectInDistanceRange(const DistanceRule& rule, int object)
{
    if (rule.records == nullptr)
        return true;
    const float* r = rule.records + 8 * std::size_t(object);
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float p = rule.reference[a];
        // The gap is zero between the box's faces: with a minimum of 2 and a maximum of 5, p = 1
        // gives 1, p = 3 gives 0 and p = 9 gives 4.
        const float gap = p < r[a] ? r[a] - p : p > r[4 + a] ? p - r[4 + a] : 0.0f;
        squared += gap * gap;
    }
    squared *= rule.scaleSquared;
    // The near end is included and the far end is not, so of two ranges that share a limit exactly
    // one holds at that distance.
    return squared >= r[3] && squared < r[7];
}

TilePathBits TilePath(const VisibilityQuery& query, int tile)
{
    const VisibilityData* data = query.data;
    const int width = static_cast<int>(query.tilePathBits);
    if (data == nullptr || query.tilePaths == nullptr || query.tilePaths->words == nullptr || tile < 0 ||
        static_cast<std::uint32_t>(tile) >= data->tileCount || width <= 0 || width > 32)
        return {0, -1};
    const std::uint32_t entry = ReadPackedBits(query.tilePaths->words, std::uint64_t(tile) * std::uint64_t(width), width);
    // An entry of 0 has no marker bit, and the count of trailing zeros below is undefined for it.
    if (entry == 0)
        return {0, -1};
    const int marker = __builtin_ctz(entry);
    const int length = width - 1 - marker;
    // With width 8 and entry 10110000 in binary, the marker is bit 4, the length 3 and the path
    // 101. A marker at bit 31 leaves no path and would need a shift by 32, which is undefined,
    // hence the separate case.
    const std::uint32_t path = marker >= 31 ? 0u : entry >> (marker + 1);
    return {path, length};
}

bool GatesOpen(const VisibilityQuery& query, const PortalRecord& portal)
{
    const std::uint32_t count = BoxPortalGateCount(portal);
    const GateStates* gates = query.gates;
    if (count == 0 || gates == nullptr || gates->words == nullptr || query.data == nullptr)
        return true;
    const std::int32_t* list = At<std::int32_t>(query.data, query.data->gateLists) + BoxPortalFirstGate(portal);
    // Only whole words count: 6 bytes make one word, so gates 0 to 31 are read and gate 32 is
    // skipped as open.
    const std::size_t words = gates->bytes / 4;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::int32_t gate = list[i];
        if (gate < 0 || std::size_t(gate) / 32 >= words)
            continue;
        if ((gates->words[gate / 32] & (1u << (gate % 32))) == 0)
            return false;
    }
    return true;
}

namespace
{
// Steps 3 and 4 of the reach rule for a squared distance found.
bool Reached(float squared, float radiusSquared, float* nearest)
{
    // A sphere that just touches is in reach. For a distance of 5, a radius of 6 offers 5 to
    // nearest, and a radius of 3 offers the gap 2.
    const bool in = !(squared > radiusSquared);
    if (nearest)
    {
        const float distance = std::sqrt(squared);
        const float value = in ? distance : distance - std::sqrt(radiusSquared);
        if (value < *nearest)
            *nearest = value;
    }
    return in;
}

Vec3 Triple(const float* f, std::uint32_t k)
{
    return {f[3 * k], f[3 * k + 1], f[3 * k + 2]};
}

float SquaredDistance(const Vec3& a, const Vec3& b)
{
    const Vec3 d = a - b;
    return Dot(d, d);
}
} // namespace

bool SpherePortalTest(const Vec3& centre, float radiusSquared, const PortalRecord& portal, const VisibilityData& data,
                      const Box& tileBox, float* nearest)
{
    if (!IsBoxPortal(portal))
    {
        Vec3 q[4];
        PortalQuad(portal, tileBox, 0.0f, q);
        // The quadrilateral is split along its diagonal from corner 0 to corner 2, and the nearer
        // triangle decides.
        const float a = SquaredDistancePointTriangle(q[0], q[1], q[2], centre);
        const float b = SquaredDistancePointTriangle(q[0], q[2], q[3], centre);
        return Reached(a < b ? a : b, radiusSquared, nearest);
    }
    const float* f = At<float>(&data, data.boxPortalRecords + 12 * BoxPortalRecordIndex(portal));
    const std::uint32_t n = BoxPortalTriples(portal);
    const Vec3 p = Triple(f, 0), normal = Triple(f, 1);
    const float offset = f[6], inner = f[7], outer = f[8];
    // The centre on the portal's plane, and the direction to it from the shape's centre.
    const Vec3 onPlane = centre - normal * (Dot(normal, centre) + offset);
    const float length = Length(onPlane - p);
    // A centre straight above p has no direction; the zero vector avoids a division by zero and
    // leaves both disc points at p. Otherwise a length of 5 against a radius of 3 stops 3 along,
    // while a length of 2 stops at the projection itself.
    const Vec3 towards = length > 0.0f ? (onPlane - p) * (1.0f / length) : Vec3{0.0f, 0.0f, 0.0f};
    // Nearest point of the circumscribed disc beyond the radius: nothing of the portal is nearer.
    const float outerSquared = SquaredDistance(p + towards * (length < outer ? length : outer), centre);
    if (outerSquared > radiusSquared)
        return Reached(outerSquared, radiusSquared, nearest);
    // Nearest point of the inscribed disc within it: the portal is reached.
    const float innerSquared = SquaredDistance(p + towards * (length < inner ? length : inner), centre);
    const bool innerReached = innerSquared < radiusSquared;
    // A caller that wants the distance must go on, since a triangle may come nearer than the
    // inscribed disc.
    if (innerReached && nearest == nullptr)
        return true;
    // The fan's points start at triple 3, so 6 triples are the fewest that hold a triangle.
    // Without one, a miss leaves nearest unchanged.
    if (n < 6)
        return innerReached ? Reached(innerSquared, radiusSquared, nearest) : false;
    // The fan of triangles (point 3, point k, point k + 1).
    float best = innerReached ? innerSquared : kFloatMax;
    for (std::uint32_t k = 4; k + 1 < n; ++k)
    {
        const float squared = SquaredDistancePointTriangle(Triple(f, 3), Triple(f, k), Triple(f, k + 1), centre);
        if (squared < best)
            best = squared;
        if (nearest == nullptr && !(best > radiusSquared))
            return true;
    }
    return Reached(best, radiusSquared, nearest);
}

unsigned SummariseTreeBits(const TreeDescriptor& tree, int node, const std::uint32_t* ranges, const std::uint32_t* bits,
                           std::uint32_t* marks)
{
    unsigned summary;
    if (NodeCode(tree, node) == kLeafCode)
    {
        bool any = false, all = true;
        for (std::uint32_t i = ranges[2 * node]; i < ranges[2 * node + 1]; ++i)
        {
            if (bits[i >> 5] & (1u << (i & 31)))
                any = true;
            else
                all = false;
        }
        summary = (any ? kSummaryAny : 0u) | (all ? kSummaryAll : 0u);
    }
    else
    {
        const unsigned lower = SummariseTreeBits(tree, ChildNode(tree, node, false), ranges, bits, marks);
        const unsigned upper = SummariseTreeBits(tree, ChildNode(tree, node, true), ranges, bits, marks);
        // Some passes up from either child, all needs both: a full leaf (3) beside an empty one
        // (2) gives 3, but beside a partly set one (1) gives 1.
        summary = ((lower | upper) & kSummaryAny) | (lower & upper & kSummaryAll);
    }
    std::uint32_t& word = marks[node >> 4];
    const int shift = 2 * (node & 15);
    // The node's old pair is cleared first, so a repeated run leaves no stale bits. Node 18 has
    // word 1, shift 4.
    word = (word & ~(3u << shift)) | summary << shift;
    return summary;
}

namespace
{
bool BoxesMeet(const Box& a, const Box& b)
{
    // Boxes that only share a face still meet.
    for (int i = 0; i < 3; ++i)
        if (a.min[i] > b.max[i] || b.min[i] > a.max[i])
            return false;
    return true;
}
} // namespace

bool FilterSpheresByNode(SphereBatch& batch, WalkerEntry& out, const WalkerEntry& entry)
{
    const unsigned summary = TreeSummary(batch.marks, entry.node);
    out = entry;
    out.slot = 0;
    if (summary == 0)
        return false;
    const Box node = EntryBox(entry);
    // Entries written earlier may still carry the bit of a sphere appended since; dropping
    // reported spheres keeps each from being appended twice.
    std::uint32_t mask = entry.slot & ~batch.reported;
    for (std::uint32_t left = mask; left != 0; left &= left - 1)
    {
        const int i = __builtin_ctz(left);
        const std::uint32_t bit = 1u << i;
        if ((summary & kSummaryAll) && PointInBox(batch.centres[i], node))
        {
            if (batch.output)
                AppendIndex(*batch.output, batch.base + i);
            batch.reported |= bit;
            mask &= ~bit;
        }
        else if (!BoxesMeet(batch.boxes[i], node))
        {
            mask &= ~bit;
        }
    }
    out.slot = mask;
    return mask != 0;
}

bool InitSphereQueryArrays(QueryAccessScope& scope, SphereQueryArrays& arrays)
{
    arrays = {};
    const int clusters = GetClusterCount(scope.query->data);
    arrays.capacity = clusters < kMaxReachEntries ? clusters : kMaxReachEntries;
    arrays.stack = static_cast<std::uint32_t*>(ScopeAllocate(scope, std::size_t(arrays.capacity) * 8));
    // One bit per cluster, rounded up to whole words: 33 clusters take 8 bytes. Unlike the stack,
    // this is not capped at kMaxReachEntries.
    arrays.visited = static_cast<std::uint32_t*>(ScopeAllocate(scope, (std::size_t(clusters) + 31) / 32 * 4));
    if (arrays.stack == nullptr || arrays.visited == nullptr)
    {
        // Clearing both pointers after a partial failure makes ReachStackView give its empty view
        // of capacity 0.
        arrays = {};
        return false;
    }
    return true;
}

StackView ReachStackView(const SphereQueryArrays* arrays)
{
    if (arrays == nullptr || arrays->stack == nullptr)
        return {nullptr, nullptr, 8, 0};
    return {arrays->stack, arrays->stack, 8, arrays->capacity};
}

void InitSphereReach(SphereReach& reach, QueryAccessScope& scope, const SphereQueryArrays* arrays, IndexList* output)
{
    // Marked before the two pools register, so a tear-down to this mark drops both.
    reach.mark = MarkContext(scope);
    const VisibilityData& data = *scope.query->data;
    InitPooledRange(reach.clusters, scope, &data, data.clusterRecords, data.clusterRecords ? data.clusterCount : 0);
    // The portal pool's size is the furthest end of any cluster's run: runs {0, 4} and {4, 3} give
    // 7.
    std::uint32_t portals = 0;
    for (const ClusterRecord& cluster : reach.clusters)
        if (cluster.firstPortal + cluster.portalCount > portals)
            portals = cluster.firstPortal + cluster.portalCount;
    InitPooledRange(reach.portals, scope, &data, data.clusterPortals, data.clusterPortals ? portals : 0);
    reach.stack = ReachStackView(arrays);
    reach.output = output;
}
} // namespace occlusion
