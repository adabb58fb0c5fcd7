/*
 * Reports the spheres that can reach a visible cluster, and leans towards reporting a sphere
 * wherever the answer cannot be worked out. QuerySphereVisibility turns the cluster list into a
 * bit array, then takes the spheres in batches, with one mask bit per batch slot. For a large
 * sphere count a walk down the tile tree first settles or drops many of them; those still open go
 * one by one to ReachTest, a flood through the portals. The working arrays come from the scope's
 * scratch, and a failing sphere records its error there without stopping the others.
 */
#include "Runtime/OcclusionCulling/Query/SphereQuery.h"

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Query/DebugDrawing.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ResultWriter.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalSupport.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

#include <cstring>

using namespace occlusion;

namespace
{
// Results of the reach test beyond the query codes.
constexpr int kSphereReached = 0;
// ReachTest returns this and query error codes through one int, so the value has to differ from
// the codes it can return. It is the one result that keeps a tested sphere out of the output.
constexpr int kSphereUnreachable = 8;

// Only with more than this many spheres is the tile prefilter worth building.
constexpr int kPrefilterThreshold = 32;

// Bit i sits in word i / 32 at position i % 32: i = 37 is bit 5 of word 1. The caller must have
// compared i with the cluster count.
bool BitSet(const std::uint32_t* bits, std::uint32_t i)
{
    return (bits[i >> 5] & (1u << (i & 31))) != 0;
}
void SetBit(std::uint32_t* bits, std::uint32_t i)
{
    bits[i >> 5] |= 1u << (i & 31);
}

// Every candidate (or every sphere), for the answers that know nothing of what is visible.
void ReportEverySphere(IndexList& output, const IndexList* candidates, int n)
{
    output.count = 0;
    // When output and candidates are one list, entry i is read before the append puts it back at
    // place i, so the entries and their order survive.
    for (int i = 0; i < n; ++i)
        AppendIndex(output, candidates ? candidates->entries[i] : i);
}

// The batch's spheres down the tile tree: only nodes the prefilter marked,
// and below them only the spheres whose boxes reach in.
struct SphereBatchWalk
{
    // A mask of batch slots travels in each walker entry's slot field. FilterSpheresByNode works
    // from that mask at every node, and a false result from it rejects the node.
    SphereBatch& batch;
    // The mask the root begins with: the usable spheres whose centres lie in the world box.
    std::uint32_t start;
    bool AcceptRoot(WalkerEntry& root)
    {
        root.slot = start;
        WalkerEntry out;
        if (!FilterSpheresByNode(batch, out, root))
            return false;
        root = out;
        return true;
    }
    // Both children are proposed every time; the pruning is left to Accept.
    int Choose(const WalkerEntry&, int, float) const { return kLowerChild | kUpperChild; }
    bool Accept(const WalkerEntry& parent, WalkerEntry& child, bool)
    {
        // The child starts from its parent's mask, so a sphere already dropped on the way down
        // does not come back below.
        child.slot = parent.slot;
        WalkerEntry out;
        const bool kept = FilterSpheresByNode(batch, out, child);
        child = out;
        return kept;
    }
};

// Set up once per query and shared by its reach tests, which run one after another: a walk clears
// the visited bits and starts the stack again at depth 0.
struct ReachState
{
    SphereReach reach;
    SphereQueryArrays arrays;
    std::uint32_t clusterCount;
};

// Whether a walk from the centre's cluster through the portals within the
// radius reaches a visible cluster.
int ReachTest(QueryAccessScope& scope, ReachState& state, const std::uint32_t* visible, const Vec3& centre,
              float radius, const Box& world)
{
    // Without a usable start cluster there is no walk. The caller takes this code as undecided: it
    // reports the sphere and records the error.
    const int start = LocateCluster(scope, centre);
    if (start < 0 || std::uint32_t(start) >= state.clusterCount)
        return kQueryOutsideVolume;
    if (BitSet(visible, std::uint32_t(start)))
        return kSphereReached;
    const VisibilityData& data = *scope.query->data;
    std::uint32_t* visited = state.arrays.visited;
    std::memset(visited, 0, (std::size_t(state.clusterCount) + 31) / 32 * 4);
    // Entries of (tile, cluster); one-block data has one tile.
    std::uint32_t* const base = state.reach.stack.base;
    // Counted in entries of two words each, which is why the indices below are doubled.
    const int capacity = state.reach.stack.capacity;
    if (capacity < 1)
        return kQueryOutOfMemory;
    int depth = 0;
    // Clusters are marked when pushed, not when popped, so each enters the stack at most once and
    // loops of portals come to an end.
    SetBit(visited, std::uint32_t(start));
    base[0] = 0;
    base[1] = std::uint32_t(start);
    depth = 1;
    const float radiusSquared = radius * radius;
    while (depth > 0)
    {
        --depth;
        const std::uint32_t cluster = base[2 * depth + 1];
        if (cluster >= state.reach.clusters.count)
            continue;
        const ClusterRecord& record = state.reach.clusters.first[cluster];
        for (std::uint32_t k = 0; k < record.portalCount; ++k)
        {
            // Added in 64 bits, so that a large firstPortal cannot wrap round and slip under the
            // bound below.
            const std::uint64_t at = std::uint64_t(record.firstPortal) + k;
            if (at >= state.reach.portals.count)
                break;
            const PortalRecord& portal = state.reach.portals.first[at];
            if (IsExitPortal(portal))
                continue;
            if (IsBoxPortal(portal) && !GatesOpen(*scope.query, portal))
                continue;
            const std::uint32_t target = PortalTarget(portal);
            if (target >= state.clusterCount || BitSet(visited, target))
                continue;
            // Distance is measured from the sphere's centre for each portal, not along the path
            // walked, so the radius does not shrink as the walk goes deeper.
            if (!SpherePortalTest(centre, radiusSquared, portal, data, world))
                continue;
            // Tested before the push: the first visible cluster ends the walk, and the stack only
            // ever holds clusters that are not visible.
            if (BitSet(visible, target))
                return kSphereReached;
            SetBit(visited, target);
            // A full stack leaves the question open instead of answering no, so the caller still
            // reports the sphere.
            if (depth == capacity)
                return kQueryOutOfMemory;
            base[2 * depth] = 0;
            base[2 * depth + 1] = target;
            ++depth;
        }
    }
    return kSphereUnreachable;
}

// Per tile-tree node the clusters its tile owns, numbered in node order.
void BuildClusterRanges(const VisibilityQuery& query, int nodeCount, std::uint32_t clusterCount, std::uint32_t* ranges)
{
    // Running total of clusters. Tiles of 3 and 4 clusters get the ranges 0 to 3 and 3 to 7, end
    // excluded; a node without a counted tile gets an empty range, such as 3 to 3.
    std::uint32_t next = 0;
    for (int node = 0; node < nodeCount; ++node)
    {
        const std::uint32_t first = next;
        const TileBlock* block = TileBlockOf(query, node);
        if (block && (block->flags & 1u))
        {
            next += std::uint32_t(TileClusterCount(*block));
            // Capped so that no range runs past the visible bits, which cover clusterCount
            // clusters.
            if (next > clusterCount)
                next = clusterCount;
        }
        ranges[2 * node] = first;
        ranges[2 * node + 1] = next;
    }
}
} // namespace

int QuerySphereVisibility(void* rawQuery, IndexList* rawOutput, int flags, const float* spheres, int count,
                          IndexList* rawClusters, IndexList* rawCandidates)
{
    if (count <= 0)
        return kQueryOK;
    if (rawOutput == nullptr || spheres == nullptr)
        return kQueryInvalidArgument;
    IndexList& output = *AlignRecord<IndexList>(rawOutput, kRecordAlignment);
    IndexList* candidates = rawCandidates ? AlignRecord<IndexList>(rawCandidates, kRecordAlignment) : nullptr;
    // Read before the output is reset: the two may be one list.
    const int n = candidates ? IndexListCount(candidates) : count;
    output.count = 0;
    if (rawQuery == nullptr)
    {
        ReportEverySphere(output, candidates, n);
        return kQueryNoData;
    }
    VisibilityQuery* query = AlignRecord<VisibilityQuery>(rawQuery, kRecordAlignment);
    ScopedQueryAccess access(query, flags);
    QueryAccessScope& scope = access.scope;
    if (query->data == nullptr)
    {
        ReportEverySphere(output, candidates, n);
        return kQueryNoData;
    }
    if (rawClusters == nullptr)
    {
        ReportEverySphere(output, candidates, n);
        return kQueryOK;
    }
    const VisibilityData& data = *query->data;
    const IndexList& clusters = *AlignRecord<IndexList>(rawClusters, kRecordAlignment);

    const std::uint32_t clusterCount = std::uint32_t(GetClusterCount(&data));
    // Whole 32-bit words, rounded up: 33 clusters take 8 bytes. With no clusters one word is still
    // allocated below, so the request is never for zero bytes.
    const std::size_t bitBytes = (std::size_t(clusterCount) + 31) / 32 * 4;
    std::uint32_t* visible = static_cast<std::uint32_t*>(ScopeAllocate(scope, bitBytes ? bitBytes : 4));
    if (visible == nullptr)
    {
        ReportEverySphere(output, candidates, n);
        return kQueryOutOfMemory;
    }
    std::memset(visible, 0, bitBytes ? bitBytes : 4);
    const int visibleCount = IndexListCount(&clusters);
    for (int i = 0; i < visibleCount; ++i)
    {
        const int cluster = clusters.entries[i];
        // An entry outside the data's clusters is ignored; a repeated one just sets the same bit
        // again.
        if (cluster >= 0 && std::uint32_t(cluster) < clusterCount)
            SetBit(visible, std::uint32_t(cluster));
    }

    // The tile prefilter: per node whether any, and whether all, of its clusters are visible.
    const TreeDescriptor tree = TileTreeOf(data);
    std::uint32_t* marks = nullptr;
    if (count > kPrefilterThreshold && tree.nodeCount > 0)
    {
        void* position = scope.scratch.current;
        std::uint32_t* ranges = static_cast<std::uint32_t*>(ScopeAllocate(scope, std::size_t(tree.nodeCount) * 8));
        // Two bits per node, 16 nodes to a word, so 17 nodes take 8 bytes. The ranges above take
        // two words per node.
        marks = static_cast<std::uint32_t*>(ScopeAllocate(scope, (std::size_t(tree.nodeCount) + 15) / 16 * 4));
        if (ranges && marks)
        {
            BuildClusterRanges(*query, tree.nodeCount, clusterCount, ranges);
            std::memset(marks, 0, (std::size_t(tree.nodeCount) + 15) / 16 * 4);
            SummariseTreeBits(tree, 0, ranges, visible, marks);
        }
        else
        {
            // Gives back whichever of the two arrays did fit. Doing without the prefilter records
            // no error here: every usable sphere then goes to the reach test.
            QueryArenaRelease(scope.scratch, position);
            marks = nullptr;
        }
    }

    ReachState* state = static_cast<ReachState*>(ScopeAllocate(scope, sizeof(ReachState)));
    bool reachReady = false;
    if (state)
    {
        state->clusterCount = clusterCount;
        if (InitSphereQueryArrays(scope, state->arrays))
        {
            InitSphereReach(state->reach, scope, &state->arrays, &output);
            reachReady = true;
        }
    }
    // The query goes on without its reach state, but then each sphere the tile walk leaves open is
    // reported untested.
    if (!reachReady)
        RecordQueryError(scope, kQueryOutOfMemory);

    TreeWalker* walker = nullptr;
    SphereBatch* batch = nullptr;
    if (marks)
    {
        walker = static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
        batch = static_cast<SphereBatch*>(ScopeAllocate(scope, sizeof(SphereBatch)));
        if (walker == nullptr || batch == nullptr)
        {
            // The walk needs both objects while the loop below looks only at walker, so a missing
            // batch has to clear it too.
            walker = nullptr;
            RecordQueryError(scope, kQueryOutOfMemory);
        }
    }
    int* indices = static_cast<int*>(ScopeAllocate(scope, 32 * sizeof(int)));
    if (indices == nullptr)
    {
        if (reachReady)
            TearDownContext(scope, state->reach.mark);
        ReportEverySphere(output, candidates, n);
        return kQueryOutOfMemory;
    }

    const Box world = {{data.worldMin[0], data.worldMin[1], data.worldMin[2]},
                       {data.worldMax[0], data.worldMax[1], data.worldMax[2]}};
    // The masks have 32 bits and indices has 32 places, so kSphereBatch must not exceed 32.
    for (int first = 0; first < n; first += kSphereBatch)
    {
        const int size = n - first < kSphereBatch ? n - first : kSphereBatch;
        std::uint32_t usable = 0;
        for (int i = 0; i < size; ++i)
        {
            indices[i] = candidates ? candidates->entries[first + i] : first + i;
            // A candidate that names no sphere has nothing to test.
            if (indices[i] >= 0 && indices[i] < count)
                usable |= 1u << i;
        }
        // Slots past the end of a short batch count as decided too: three valid spheres give
        // usable 0x7 and decided 0xFFFFFFF8.
        std::uint32_t decided = ~usable;
        // Without a tile walk every usable sphere counts as touched and gets the reach test.
        std::uint32_t touched = usable;
        if (walker)
        {
            std::uint32_t inside = 0;
            for (int i = 0; i < size; ++i)
            {
                if (!(usable & (1u << i)))
                    continue;
                const float* s = spheres + 4 * std::size_t(indices[i]);
                const Vec3 centre = {s[0], s[1], s[2]};
                batch->centres[i] = centre;
                batch->boxes[i] = GrowBox({centre, centre}, s[3]);
                if (PointInBox(centre, world))
                    inside |= 1u << i;
                else
                {
                    // A centre outside the world box is reported here without a reach test, and so
                    // without an error code.
                    AppendIndex(output, indices[i]);
                    decided |= 1u << i;
                }
            }
            batch->marks = marks;
            // Starts with what is already decided, so that the bits added during the walk can be
            // told apart afterwards and appended once.
            batch->reported = decided;
            batch->touched = 0;
            batch->base = 0;
            batch->output = nullptr;
            SphereBatchWalk walk{*batch, inside};
            StartTreeWalk(*walker, tree, walk);
            WalkerEntry leaf;
            touched = 0;
            // Collects the spheres that got down to some leaf. One that reached none and was not
            // reported either is left out of the output without a reach test.
            while (TreeWalkStep(*walker, walk, leaf))
                touched |= leaf.slot;
            if (walker->overflow)
            {
                // The walk stopped short: every sphere still in question gets the reach test.
                RecordQueryError(scope, kQueryOutOfMemory);
                touched = inside;
            }
            // Spheres whose centres lie in tiles of visible clusters only.
            for (std::uint32_t found = batch->reported & ~decided; found != 0; found &= found - 1)
                AppendIndex(output, indices[__builtin_ctz(found)]);
            decided = batch->reported;
        }
        for (int i = 0; i < size; ++i)
        {
            const std::uint32_t bit = 1u << i;
            // Decided slots were either appended above or name no sphere, so skipping them keeps a
            // slot from being appended twice.
            if (!(touched & bit) || (decided & bit))
                continue;
            const float* s = spheres + 4 * std::size_t(indices[i]);
            int result = kQueryOutOfMemory;
            if (reachReady)
                result = ReachTest(scope, *state, visible, {s[0], s[1], s[2]}, s[3], world);
            // Errors report the sphere as well: a test that could not finish must not hide
            // something that may be visible.
            if (result != kSphereUnreachable)
                AppendIndex(output, indices[i]);
            if (result != kSphereReached && result != kSphereUnreachable)
                RecordQueryError(scope, result);
        }
    }
    if (reachReady)
        TearDownContext(scope, state->reach.mark);

    // Only indices from 0 to count - 1 were appended on this path, so the entries can index
    // spheres directly. The early returns above draw nothing.
    if ((flags & 1) && query->sink)
    {
        static const float kYellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
        const int reported = IndexListCount(&output);
        for (int i = 0; i < reported; ++i)
        {
            const float* s = spheres + 4 * std::size_t(output.entries[i]);
            DrawDebugSphere(scope, {s[0], s[1], s[2]}, s[3], kYellow);
        }
    }
    return scope.error;
}
