/*
 * Finds the tile and the cell that hold a point by descending first the tile tree, then the tile's
 * cell tree, then a leaf's BSP if it has one. LocateCluster builds on LocateCell, which chains
 * LocateTile, LocateLeafInTile and LeafToCell and stops at the first step that fails.
 * DrawTileCells goes the other way and looks for the leaves that lead to a given cell. The tree
 * walks borrow a walker from the query's scratch and return it before they end.
 */
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"

#include "Runtime/OcclusionCulling/Query/DebugDrawing.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

namespace occlusion
{
namespace
{
// The leaf holding the point: its node, or -1.
int DescendToLeaf(QueryAccessScope& scope, const TreeDescriptor& tree, const Vec3& point)
{
    if (tree.nodeCount <= 0)
        return -1;
    TreeWalker* walker = static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
    if (walker == nullptr)
        return -1;
    PointDescent descent{point};
    StartTreeWalk(*walker, tree, descent);
    WalkerEntry leaf;
    // A single step is enough, since only the first leaf is wanted; no leaf at all gives -1.
    const int node = TreeWalkStep(*walker, descent, leaf) ? leaf.node : -1;
    // The overflow flag lies in the walker's memory and has to be read before that memory is
    // released.
    if (walker->overflow)
        RecordQueryError(scope, kQueryOutOfMemory);
    QueryArenaRelease(scope.scratch, walker);
    return node;
}

int LeafValueOfBsp(std::uint32_t value)
{
    return value == kBspNoCell ? -1 : static_cast<int>(value);
}
} // namespace

int LocateTile(QueryAccessScope& scope, const Vec3& point)
{
    const VisibilityData* data = scope.query ? scope.query->data : nullptr;
    if (data == nullptr)
        return -1;
    // The answer is a node number of the tile tree, which is also how tiles are addressed when
    // they are fetched.
    return DescendToLeaf(scope, TileTreeOf(*data), point);
}

int LocateLeafInTile(QueryAccessScope& scope, const TileBlock& tile, const Vec3& point)
{
    const TreeDescriptor tree = CellTreeOf(tile);
    const int node = DescendToLeaf(scope, tree, point);
    // Subtracting the rank turns the node number into the leaf's ordinal, the index TileLeafValue
    // expects.
    return node < 0 ? -1 : node - TreeRank(tree, node);
}

CellLocation LocateCell(QueryAccessScope& scope, const Vec3& point)
{
    const int tile = LocateTile(scope, point);
    if (tile < 0)
        return {-1, -1};
    const TileBlock* block = FetchTile(*scope.query, tile).block;
    // The tile is still reported when its block or its cell is missing, so a caller can tell this
    // from a point outside the tree.
    if (block == nullptr)
        return {tile, -1};
    const int leaf = LocateLeafInTile(scope, *block, point);
    const int cell = leaf < 0 ? -1 : LeafToCell(*block, leaf, point);
    // A cell number beyond the tile's table counts as no cell, so callers may index the cell
    // records with any result that is not negative.
    return {tile, cell >= TileCellCount(*block) ? -1 : cell};
}

int LocateCluster(QueryAccessScope& scope, const Vec3& point)
{
    const CellLocation location = LocateCell(scope, point);
    if (location.tile < 0 || location.cell < 0)
        return -1;
    // The block can be dereferenced without a test: a cell was found, so LocateCell has just read
    // this tile.
    const TileBlock& tile = *TileBlockOf(*scope.query, location.tile);
    if (TileClusterCount(tile) == 0)
        return -1;
    return static_cast<int>(At<CellRecord>(&tile, tile.cellRecords)[location.cell].cluster);
}

int LeafToCell(const TileBlock& tile, int leaf, const Vec3& point)
{
    const std::int32_t code = TileLeafValue(tile, leaf);
    // The leaf value has three forms: zero or more is the cell itself, -1 means no cell, and other
    // negative values hold a BSP root once the kLeafReference bits are cleared.
    if (code >= 0 || code == -1)
        return code;
    const BspNode* nodes = At<BspNode>(&tile, tile.bspNodes);
    const Plane* planes = At<Plane>(&tile, tile.bspPlanes);
    std::uint32_t node = static_cast<std::uint32_t>(code) & ~kLeafReference;
    // The loader checked that every child lies after its parent and inside the table.
    for (;;)
    {
        const BspNode& n = nodes[node];
        if (planes[n.plane & kBspPlaneMask].Distance(point) < 0.0f)
        {
            // The low half of children belongs to the negative side and the high half to the
            // positive one. A flag in the plane word tells for each side whether its half is a
            // leaf value or another node.
            const std::uint32_t child = n.children & 0xFFFF;
            if (n.plane & kBspNegativeLeaf)
                return LeafValueOfBsp(child);
            node = child;
        }
        else
        {
            const std::uint32_t child = n.children >> 16;
            if (n.plane & kBspPositiveLeaf)
                return LeafValueOfBsp(child);
            node = child;
        }
    }
}

bool SubtreeContains(const TileBlock& tile, int node, int value)
{
    const BspNode* nodes = At<BspNode>(&tile, tile.bspNodes);
    std::uint32_t stack[kMaxTreeLevels];
    int count = 0;
    // The nodes still to be looked at are kept in a fixed array instead of recursion. A node adds
    // at most its two inner children after it has been taken off.
    stack[count++] = static_cast<std::uint32_t>(node);
    while (count > 0)
    {
        const BspNode& n = nodes[stack[--count]];
        const std::uint32_t sides[2][2] = {{n.children >> 16, n.plane & kBspPositiveLeaf},
                                           {n.children & 0xFFFF, n.plane & kBspNegativeLeaf}};
        for (const auto& side : sides)
        {
            if (side[1])
            {
                if (static_cast<int>(side[0]) == value)
                    return true;
            }
            else if (count == kMaxTreeLevels)
            {
                // Deeper than any BSP the baker makes: count it in, the drawing only errs towards more.
                return true;
            }
            else
            {
                stack[count++] = side[0];
            }
        }
    }
    return false;
}

void DrawTileCells(QueryAccessScope& scope, const TileBlock& tile, int cell)
{
    const TreeDescriptor tree = CellTreeOf(tile);
    TreeWalker* walker = static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
    // The walker can exist while the tree is empty, so it is given back on this way out too.
    if (walker == nullptr || tree.nodeCount == 0)
    {
        if (walker)
            QueryArenaRelease(scope.scratch, walker);
        return;
    }
    static const float kGrey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    FullWalk all;
    StartTreeWalk(*walker, tree, all);
    WalkerEntry leaf;
    while (TreeWalkStep(*walker, all, leaf))
    {
        const std::int32_t code = TileLeafValue(tile, leaf.node - TreeRank(tree, leaf.node));
        // Leaf values are read as in LeafToCell: equal to the cell, or below -1 and then a BSP
        // that may contain it.
        const bool holds = code == cell ||
                           (code < -1 && SubtreeContains(tile, static_cast<int>(code & ~std::int32_t(kLeafReference)), cell));
        if (holds)
        {
            const Box box = EntryBox(leaf);
            DrawDebugBox(scope, box.min, box.max, kGrey, false);
        }
    }
    if (walker->overflow)
        RecordQueryError(scope, kQueryOutOfMemory);
    QueryArenaRelease(scope.scratch, walker);
}
} // namespace occlusion
