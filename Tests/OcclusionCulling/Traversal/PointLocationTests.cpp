// Point location on baked data: centres, gaps, points outside, on shared
// faces and on splits, through k-d leaves and through BSPs.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Tests/OcclusionCulling/TestSupport/Baked.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/RecordingSink.h"

#include <gtest/gtest.h>

using namespace occlusion;
using namespace occltest;

namespace
{
Vec3 Centre(const databuilder::BakeBox& b)
{
    return {(b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f};
}

// Every case of the layout, for any tiling and cell-tree depth.
void ExpectLocations(const databuilder::OcclusionBakeDescription& scene)
{
    // The expected tile, cell and global numbers come from the baker's own record of each cell,
    // not from its position in the description.
    const Baked baked(scene);
    LoadedQuery loaded(baked.result.block);
    // A fatal failure here leaves only this helper; the calling test carries on after it.
    ASSERT_NE(loaded.query->data, nullptr);
    for (std::size_t i = 0; i < scene.cells.size(); ++i)
    {
        const databuilder::BakedCell& cell = baked.Of(int(i));
        const Vec3 centre = Centre(scene.cells[i]);
        const CellLocation at = LocateCell(loaded.scope, centre);
        EXPECT_EQ(at.tile, cell.tile) << "cell " << i;
        EXPECT_EQ(at.cell, cell.cell) << "cell " << i;
        EXPECT_EQ(LocateTile(loaded.scope, centre), cell.tile);
        EXPECT_EQ(LocateCluster(loaded.scope, centre), cell.global) << "one cluster per cell, by global index";
    }
    // The gap between the second and third cell of the first row, and beyond the world box.
    for (const Vec3& p : {Vec3{9, 1.5f, 2}, Vec3{9, 1.5f, 6}, Vec3{12, 1.5f, 6}})
    {
        // The tile is not checked here: a gap lies inside the world box, so a tile may still cover
        // the point although no cell does.
        EXPECT_EQ(LocateCell(loaded.scope, p).cell, -1) << p.x << " " << p.z;
        EXPECT_EQ(LocateCluster(loaded.scope, p), -1);
    }
    // One point below the box in x, one above its top at y = 3 and one past its end at x = 14. Out
    // here even the tile lookup has to fail.
    for (const Vec3& p : {Vec3{-1, 1, 1}, Vec3{2, 3.5f, 2}, Vec3{15, 1, 1}})
    {
        EXPECT_EQ(LocateTile(loaded.scope, p), -1);
        EXPECT_EQ(LocateCell(loaded.scope, p).cell, -1);
        EXPECT_EQ(LocateCluster(loaded.scope, p), -1);
    }
    // On the face between the first two cells: the upper one.
    const CellLocation onFace = LocateCell(loaded.scope, {4, 1.5f, 2});
    // The tile is compared as well because cell numbers count within a tile, and with small tiles
    // the two neighbours can lie in different ones.
    EXPECT_EQ(onFace.tile, baked.Of(1).tile);
    EXPECT_EQ(onFace.cell, baked.Of(1).cell);
    const CellLocation onOtherFace = LocateCell(loaded.scope, {2, 1.5f, 4});
    EXPECT_EQ(onOtherFace.cell, baked.Of(3).cell);
    // The world box's faces count as inside.
    EXPECT_EQ(LocateCell(loaded.scope, {0, 0, 0}).cell, baked.Of(0).cell);
    // The largest x and y have no upper neighbour to go to, so the rule for inner faces must not
    // push this corner out of the box.
    EXPECT_EQ(LocateCell(loaded.scope, {14, 3, 0}).cell, baked.Of(2).cell);
    // On z = 4 the upper side beyond the third cell is a gap.
    EXPECT_EQ(LocateCell(loaded.scope, {14, 3, 4}).cell, -1);
    // A miss is an ordinary answer: none of the -1 results above may leave an error in the scope.
    EXPECT_EQ(loaded.scope.error, kQueryOK);
    // Nothing of the scratch stays taken.
    EXPECT_EQ(loaded.scope.scratch.current, reinterpret_cast<unsigned char*>(loaded.scope.statistics) + 64);
}
} // namespace

TEST(PointLocation, KdLeavesInOneTile)
{
    ExpectLocations(Gaps(64, -1));
}

TEST(PointLocation, KdLeavesAcrossTiles)
{
    ExpectLocations(Gaps(1, -1));
}

TEST(PointLocation, ThroughTheBspOfASharedLeaf)
{
    const databuilder::OcclusionBakeDescription scene = Gaps(64, 0);
    ExpectLocations(scene);
    // The tile is a single leaf holding a BSP.
    const Baked baked(scene);
    LoadedQuery loaded(baked.result.block);
    const TileBlock* tile = TileBlockOf(*loaded.query, baked.Of(0).tile);
    ASSERT_NE(tile, nullptr);
    // With a single node the root is itself the leaf, so leaf 0 in the checks below stands for the
    // whole tile.
    EXPECT_EQ(CellTreeOf(*tile).nodeCount, 1);
    // A set reference flag makes the value negative, and -1 is excluded as it is no reference.
    // Clearing kLeafReference, as done below, leaves the BSP node to start from.
    EXPECT_LT(TileLeafValue(*tile, 0), -1) << "a reference";
    EXPECT_GT(tile->bspNodeCount, 0u);
    EXPECT_EQ(LeafToCell(*tile, 0, {9, 1, 1}), -1) << "the BSP's empty leaf (0xFFFF)";
    EXPECT_EQ(LeafToCell(*tile, 0, {8, 1, 1}), -1) << "on the plane x = 8: the positive side, the gap";
    // Just short of the plane x = 8 the negative side is taken, which is the second cell, x 4 to
    // 8.
    EXPECT_EQ(LeafToCell(*tile, 0, {7.999f, 1, 1}), baked.Of(1).cell);
    EXPECT_EQ(LeafToCell(*tile, 0, {10, 1, 1}), baked.Of(2).cell) << "on x = 10: the positive side";
    EXPECT_TRUE(SubtreeContains(*tile, int(std::uint32_t(TileLeafValue(*tile, 0)) & ~kLeafReference), baked.Of(4).cell));
    EXPECT_FALSE(SubtreeContains(*tile, int(std::uint32_t(TileLeafValue(*tile, 0)) & ~kLeafReference), 99));
}

TEST(PointLocation, OnATileSplitGoesUp)
{
    const Baked baked(Grid(40, 8));
    LoadedQuery loaded(baked.result.block);
    const TreeDescriptor tree = TileTreeOf(*loaded.data);
    // For an inner node the code is also the split axis, used below as an index into the point, so
    // a leaf at the root has to end the test.
    ASSERT_NE(NodeCode(tree, 0), kLeafCode);
    const int axis = NodeCode(tree, 0);
    const float split = SplitPosition(tree, 0, axis, tree.root);
    Vec3 p = {1, 1.5f, 1};
    p[axis] = split;
    const CellLocation at = LocateCell(loaded.scope, p);
    ASSERT_GE(at.cell, 0);
    for (const databuilder::BakedCell& c : baked.result.cells)
    {
        // Both numbers are needed to identify the cell, since each tile counts its cells anew.
        if (c.tile == at.tile && c.cell == at.cell)
        {
            // Had the lower side been chosen, the split would be the cell's maximum on this axis,
            // not its minimum.
            EXPECT_EQ(c.box.min[axis], split) << "the cell above the split";
        }
    }
}

TEST(PointLocation, NoDataAndNoScratch)
{
    // An empty block leaves the query without data, and the lookups must answer -1 instead of
    // reading it.
    LoadedQuery none({});
    EXPECT_EQ(none.query->data, nullptr);
    EXPECT_EQ(LocateTile(none.scope, {0, 0, 0}), -1);
    EXPECT_EQ(LocateCluster(none.scope, {0, 0, 0}), -1);

    const Baked baked(Gaps(64, -1));
    LoadedQuery loaded(baked.result.block);
    // The scratch used up: no walker, no answer.
    while (ScopeAllocate(loaded.scope, 1024))
    {
    }
    // The point lies inside the first cell, so the -1 can only come from the missing scratch.
    EXPECT_EQ(LocateCell(loaded.scope, {2, 1, 2}).tile, -1);
}

TEST(PointLocation, DrawingATilesCellsShowsTheLeavesThatHoldIt)
{
    // Depth -1 divides the tile into k-d leaves; depth 0 keeps one leaf whose BSP separates the
    // cells.
    for (int depth : {-1, 0})
    {
        const Baked baked(Gaps(64, depth));
        LoadedQuery loaded(baked.result.block);
        RecordingSink sink;
        SetQueryDiagnosticsSink(loaded.query, &sink);
        const databuilder::BakedCell& cell = baked.Of(1);
        DrawTileCells(loaded.scope, *TileBlockOf(*loaded.query, cell.tile), cell.cell);
        ASSERT_FALSE(sink.boxes.empty());
        float volume = 0.0f;
        for (const RecordingSink::DrawnBox& box : sink.boxes)
        {
            EXPECT_EQ(box.colour[0], 0.5f);
            EXPECT_EQ(box.colour[3], 0.5f);
            // Every drawn leaf touches the cell: inside it, or (through a BSP) holding it.
            for (int a = 0; a < 3; ++a)
            {
                // Together the two comparisons test for overlap, shared faces included: a leaf
                // from 0 to 14 passes against a cell from 4 to 8.
                EXPECT_LE(box.minimum[a], cell.box.max[a]);
                EXPECT_GE(box.maximum[a], cell.box.min[a]);
            }
            volume += (box.maximum[0] - box.minimum[0]) * (box.maximum[1] - box.minimum[1]) * (box.maximum[2] - box.minimum[2]);
        }
        if (depth == -1)
        {
            // The second cell measures 4 x 3 x 4 = 48. Leaves do not overlap, so a missing leaf
            // would lower the sum and a neighbour's leaf would raise it.
            EXPECT_FLOAT_EQ(volume, 4.0f * 3.0f * 4.0f) << "the cell's own leaves";
        }
        else
        {
            // This leaf also spans other cells, so its volume says nothing about the one asked
            // for; only the number of boxes is checked.
            EXPECT_EQ(sink.boxes.size(), 1u) << "the one leaf, whose BSP holds it";
        }
        EXPECT_EQ(loaded.scope.error, kQueryOK);
    }
}
