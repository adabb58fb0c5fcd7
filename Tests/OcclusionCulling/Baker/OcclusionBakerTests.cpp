// The baker's data as the runtime reads it: portals through a walled
// doorway, a gate over it, tiles and their cross-tile portals, the errors
// that name what is wrong, and the same bytes from the same description.

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"

#include <gtest/gtest.h>

using namespace occlusion;
using namespace occltest;

namespace
{
// Bakes a scene that must succeed. The check is not fatal, because a function returning a value
// cannot use ASSERT, so after a failure the caller still gets a result and has to check it.
databuilder::OcclusionBakeResult Bake(const databuilder::OcclusionBakeDescription& scene)
{
    databuilder::OcclusionBakeResult result;
    std::string error;
    EXPECT_TRUE(databuilder::BakeOcclusion(scene, result, &error)) << error;
    return result;
}

// Bakes a scene that must fail and returns the error text for the caller to search.
std::string BakeError(const databuilder::OcclusionBakeDescription& scene)
{
    databuilder::OcclusionBakeResult result;
    std::string error;
    EXPECT_FALSE(databuilder::BakeOcclusion(scene, result, &error));
    return error;
}

// One cell's records as the query sees them. The tile and cell pointers refer to the loaded data,
// so the query must outlive them; the portals are copies.
struct CellPortals
{
    const TileBlock* tile;
    const CellRecord* cell;
    std::vector<PortalRecord> inner;  // all but the exit portals
    std::vector<PortalRecord> exits;
};

// The tile and cell numbers are those the baker reports, the cell number counting within its tile.
// Neither is range-checked here.
CellPortals PortalsOf(const VisibilityQuery& query, int tile, int cell)
{
    CellPortals out = {TileBlockOf(query, tile), nullptr, {}, {}};
    out.cell = &At<CellRecord>(out.tile, out.tile->cellRecords)[cell];
    const PortalRecord* portals = At<PortalRecord>(out.tile, out.tile->portalRecords);
    // A cell's portals are one unbroken run in the tile's portal array, exits and others mixed, so
    // they are sorted into the two lists here.
    for (std::uint32_t i = 0; i < out.cell->portalCount; ++i)
    {
        const PortalRecord& p = portals[out.cell->firstPortal + i];
        (IsExitPortal(p) ? out.exits : out.inner).push_back(p);
    }
    return out;
}

// True when the boxes touch on a plane and overlap with some area there. The plane is compared
// exactly, so both boxes must hold the very same number.
bool ShareAFace(const databuilder::BakeBox& a, const databuilder::BakeBox& b)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        if (a.max[axis] != b.min[axis] && b.max[axis] != a.min[axis])
            continue;
        // Strict comparisons: boxes that meet only along an edge or at a corner do not count.
        // Boxes covering x 0 to 6, z 0 to 2 and x 6 to 8, z 0 to 6 share the plane x = 6 and
        // overlap in z from 0 to 2, so they do.
        bool overlap = true;
        for (int other = 0; other < 3; ++other)
            if (other != axis)
                overlap &= a.min[other] < b.max[other] && b.min[other] < a.max[other];
        if (overlap)
            return true;
    }
    return false;
}

// An ordinary portal's rectangle in world space.
Box PortalRectangle(const PortalRecord& p, const TileBlock& tile)
{
    Vec3 quad[4];
    PortalQuad(p, TileBox(tile), 0.0f, quad);
    // Starts from a real corner and grows over the others, so the order of the corners does not
    // matter.
    Box box = {quad[0], quad[0]};
    for (const Vec3& corner : quad)
        for (int a = 0; a < 3; ++a)
        {
            box.min[a] = std::fmin(box.min[a], corner[a]);
            box.max[a] = std::fmax(box.max[a], corner[a]);
        }
    return box;
}
} // namespace

TEST(OcclusionBaker, WalledDoorwayGivesOnePortalEachWay)
{
    const databuilder::OcclusionBakeResult baked = Bake(TwoRooms());
    LoadedQuery loaded(baked.block);
    // Fatal, because the lines below read records straight out of the loaded data.
    ASSERT_EQ(GetVisibilityDataStatus(loaded.data), kVisibilityDataUsable);
    ASSERT_EQ(baked.cells.size(), 2u);
    // The tolerance, about 0.0006: two steps of a 20-unit length divided into 65535 parts.
    const float step = 20.0f / 65535.0f * 2.0f;

    for (int side = 0; side < 2; ++side)
    {
        const databuilder::BakedCell& from = baked.cells[side];
        const databuilder::BakedCell& to = baked.cells[1 - side];
        const CellPortals cell = PortalsOf(*loaded.query, from.tile, from.cell);
        ASSERT_EQ(cell.inner.size(), 1u) << "room " << side;
        const PortalRecord& p = cell.inner[0];
        EXPECT_FALSE(IsBoxPortal(p));
        EXPECT_EQ(PortalAxis(p), 0);
        // The rooms meet at x = 10, so the room whose box ends there must look towards positive x
        // and the other one towards negative x.
        EXPECT_EQ(PortalPositive(p), from.box.max[0] == 10.0f) << "positive in the lower cell";
        EXPECT_EQ(int(PortalTarget(p)), to.tile);
        EXPECT_EQ(int(PortalTargetCell(p)), to.cell);
        const Box rect = PortalRectangle(p, *cell.tile);
        EXPECT_NEAR(rect.min.x, 10.0f, step);
        EXPECT_NEAR(rect.min.y, 0.0f, step);
        EXPECT_NEAR(rect.max.y, 3.0f, step);
        EXPECT_NEAR(rect.min.z, 4.0f, step);
        EXPECT_NEAR(rect.max.z, 6.0f, step);
        // Together with the tolerance above this pins the edge between 4 - step and 4. Rounding
        // outwards keeps the stored opening from being narrower than the real doorway.
        EXPECT_LE(rect.min.z, 4.0f) << "minima round down";
        EXPECT_GE(rect.max.z, 6.0f) << "maxima round up";
        // Room 0 may have no exit through face 1 and room 1 none through face 0, so this check
        // depends on the order of the baked cells.
        for (const PortalRecord& exit : cell.exits)
            EXPECT_NE(PortalExitFace(exit), side == 0 ? 1 : 0) << "the shared face is no exit";
    }
    EXPECT_EQ(GetClusterCount(loaded.data), 2);
}

TEST(OcclusionBaker, PortalInTheDoorwayIsAGatedBoxPortal)
{
    databuilder::OcclusionBakeDescription scene = TwoRooms();
    scene.objects = {Bounds(1, 1, 1, 2, 2, 2), Bounds(12, 0, 2, 13, 1, 3)};
    // Covers the same opening the doorway test measures, y 0 to 3 and z 4 to 6, and reaches 0.2 to
    // either side of the wall plane at x = 10.
    scene.gates = {Bounds(9.8f, 0, 4, 10.2f, 3, 6)};
    const databuilder::OcclusionBakeResult baked = Bake(scene);
    LoadedQuery loaded(baked.block);
    ASSERT_EQ(GetVisibilityDataStatus(loaded.data), kVisibilityDataUsable);
    EXPECT_EQ(GetGateCount(loaded.data), 1);
    // The two objects take user indices 0 and 1, so the first gate gets 2.
    EXPECT_EQ(GetGateUserIndex(loaded.data, 0), 2) << "gates follow the objects";
    EXPECT_EQ(GetObjectUserIndex(loaded.data, 1), 1);

    for (int side = 0; side < 2; ++side)
    {
        const CellPortals cell = PortalsOf(*loaded.query, baked.cells[side].tile, baked.cells[side].cell);
        ASSERT_EQ(cell.inner.size(), 1u);
        const PortalRecord& p = cell.inner[0];
        ASSERT_TRUE(IsBoxPortal(p));
        EXPECT_EQ(BoxPortalTriples(p), 0u);
        ASSERT_EQ(BoxPortalGateCount(p), 1u);
        // The portal holds a position in the shared gate list, and the entry found there is the
        // gate's index.
        EXPECT_EQ(At<std::int32_t>(loaded.data, loaded.data->gateLists)[BoxPortalFirstGate(p)], 0);
        const Box box = BoxPortalBox(*loaded.data, p, 0.0f);
        // Compared exactly, unlike the rectangle portal's edges: the box must come back with the
        // gate's own numbers.
        EXPECT_EQ(box.min.x, 9.8f);
        EXPECT_EQ(box.max.z, 6.0f);
        EXPECT_EQ(int(PortalTargetCell(p)), baked.cells[1 - side].cell);
        // Each room lists its own object.
        EXPECT_EQ(cell.cell->objectCount, 1u);
    }
}

TEST(OcclusionBaker, NamesWhatIsWrong)
{
    databuilder::OcclusionBakeDescription outside = TwoRooms();
    // The second box starts at x = 30, beyond both rooms. Names pair with objects by position, so
    // the message has to say "lamp".
    outside.objects = {Bounds(1, 1, 1, 2, 2, 2), Bounds(30, 0, 0, 31, 1, 1)};
    outside.objectNames = {"table", "lamp"};
    const std::string lost = BakeError(outside);
    EXPECT_NE(lost.find("lamp"), std::string::npos) << lost;
    EXPECT_NE(lost.find("outside every cell"), std::string::npos) << lost;

    databuilder::OcclusionBakeDescription overlapping = TwoRooms();
    // Added as the third cell, so it is the "porch". It reaches into the second room only, which
    // is why the message must leave out "hall".
    overlapping.cells.push_back(Bounds(18, 0, 0, 25, 4, 10));
    overlapping.cellNames = {"hall", "kitchen", "porch"};
    const std::string overlap = BakeError(overlapping);
    EXPECT_NE(overlap.find("kitchen"), std::string::npos) << overlap;
    EXPECT_NE(overlap.find("porch"), std::string::npos) << overlap;
    EXPECT_EQ(overlap.find("hall"), std::string::npos) << overlap;

    databuilder::OcclusionBakeDescription flat = TwoRooms();
    // Starts and ends at x = 20, so it has no thickness.
    flat.cells.push_back(Bounds(20, 0, 0, 20, 4, 10));
    EXPECT_NE(BakeError(flat).find("no volume"), std::string::npos);
    // With no cells at all, only the presence of some message is checked.
    databuilder::OcclusionBakeDescription none;
    EXPECT_FALSE(BakeError(none).empty());
}

TEST(OcclusionBaker, TilesJoinedByPortalsIntoTheCellBehindTheFace)
{
    const databuilder::OcclusionBakeResult baked = Bake(Grid(40, 8));
    EXPECT_GE(baked.tiles, 5);
    LoadedQuery loaded(baked.block);
    ASSERT_EQ(GetVisibilityDataStatus(loaded.data), kVisibilityDataUsable);
    // The count covers all nodes of the tile tree, so it is compared with the node count and not
    // with the number of tiles.
    EXPECT_EQ(int(loaded.data->tileCount), baked.tileTreeNodes) << "tiles are named by their tile-tree node";

    int crossTile = 0;
    for (const databuilder::BakedCell& from : baked.cells)
    {
        const CellPortals cell = PortalsOf(*loaded.query, from.tile, from.cell);
        EXPECT_LE(TileCellCount(*cell.tile), 8);
        for (const PortalRecord& p : cell.inner)
        {
            const databuilder::BakedCell* to = nullptr;
            // A cell number is unique only within its tile, so the target is looked up by both
            // numbers.
            for (const databuilder::BakedCell& candidate : baked.cells)
                if (candidate.tile == int(PortalTarget(p)) && candidate.cell == int(PortalTargetCell(p)))
                    to = &candidate;
            ASSERT_NE(to, nullptr);
            const int a = PortalAxis(p);
            // A positive portal leaves through the upper face of its cell, so the target must
            // begin on that plane: out of a cell ending at x = 4, into one starting at x = 4. A
            // negative portal is the mirror case.
            const float plane = PortalPositive(p) ? from.box.max[a] : from.box.min[a];
            EXPECT_EQ(PortalPositive(p) ? to->box.min[a] : to->box.max[a], plane) << "the cell behind the face";
            crossTile += to->tile != from.tile;
        }
    }
    // Without a portal between tiles the loop above would pass and leave the joining of tiles
    // untested.
    EXPECT_GT(crossTile, 0);
}

TEST(OcclusionBaker, SameDescriptionSameBytes)
{
    // Occluders, objects and gates are all filled in, so the comparison covers more than bare
    // cells.
    databuilder::OcclusionBakeDescription scene = Grid(40, 8);
    scene.occluders = {Bounds(3.9f, 0, 0, 4.1f, 3, 2)};
    scene.objects = {Bounds(1, 1, 1, 9, 2, 2), Bounds(20, 0, 10, 21, 1, 11)};
    scene.gates = {Bounds(7.9f, 0, 1, 8.1f, 2, 3)};
    const std::vector<std::uint8_t> first = Bake(scene).block;
    EXPECT_EQ(Bake(scene).block, first);
    // Two empty blocks would also compare equal.
    EXPECT_FALSE(first.empty());
}

TEST(OcclusionBaker, CellsCutByATileSplitStayJoined)
{
    // Four cells in a pinwheel: every face inside is straddled, so the tile split cuts cells.
    databuilder::OcclusionBakeDescription scene;
    // Four cells run round a fifth in the middle. The inner planes x = 2, x = 6, z = 2 and z = 6
    // each pass through one of the outer cells: x = 2, for example, cuts the first, which runs
    // from 0 to 6.
    scene.cells = {Bounds(0, 0, 0, 6, 1, 2), Bounds(6, 0, 0, 8, 1, 6), Bounds(2, 0, 6, 8, 1, 8), Bounds(0, 0, 2, 2, 1, 8),
                   Bounds(2, 0, 2, 6, 1, 6)};
    // Five cells do not fit into one tile of three, so a split is forced.
    scene.cellsPerTile = 3;
    const databuilder::OcclusionBakeResult baked = Bake(scene);
    LoadedQuery loaded(baked.block);
    ASSERT_EQ(GetVisibilityDataStatus(loaded.data), kVisibilityDataUsable);
    // Fatal, since with no cell cut the loops below would find no pair to check.
    ASSERT_GT(baked.cells.size(), scene.cells.size()) << "some cell was cut";
    for (std::size_t i = 0; i < baked.cells.size(); ++i)
        for (std::size_t j = 0; j < baked.cells.size(); ++j)
        {
            // Keeps only touching pieces of the same described cell. Both orders of a pair come
            // up, so a portal is required in each direction.
            if (i == j || baked.cells[i].described != baked.cells[j].described ||
                !ShareAFace(baked.cells[i].box, baked.cells[j].box))
                continue;
            // The pieces of one cell see each other through their whole shared face.
            const CellPortals cell = PortalsOf(*loaded.query, baked.cells[i].tile, baked.cells[i].cell);
            bool joined = false;
            for (const PortalRecord& p : cell.inner)
                joined |= int(PortalTarget(p)) == baked.cells[j].tile && int(PortalTargetCell(p)) == baked.cells[j].cell;
            EXPECT_TRUE(joined) << "pieces " << i << " and " << j;
        }
}
