// The tiled mesh: references and salts, slots and cells, polygon queries,
// links across tile borders and between the layers of a cell.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include <set>

using namespace navtest;

namespace
{
// Block copy without its link slots, so that every link the tile wants is refused.
std::vector<unsigned char> WithoutLinkSlots(std::vector<unsigned char> bytes)
{
    NavMeshTileLayout layout = LayoutOf(bytes);
    bytes.erase(bytes.begin() + std::ptrdiff_t(layout.links), bytes.begin() + std::ptrdiff_t(layout.detailMeshes));
    HeaderOf(bytes).maxLinkCount = 0;
    return bytes;
}

int ExternalLinks(const NavMeshTile* tile)
{
    int count = 0;
    for (int p = 0; p < tile->header->polyCount; ++p)
        for (const NavMeshLink& link : LinksOf(tile, p))
            count += link.side != 0xFF ? 1 : 0;
    return count;
}
} // namespace

TEST(TiledNavMesh, ParametersNeedTenSaltBits)
{
    TiledNavMesh mesh;
    EXPECT_EQ(mesh.Init(ParamsFor(10, 2048, 4096), 4), NavStatusFailure | NavStatusInvalidParam);
    EXPECT_EQ(mesh.Init(ParamsFor(10, 1024, 4096), 4), NavStatusSuccess);
    EXPECT_EQ(mesh.DecodePolyIdSalt(mesh.EncodePolyId(1023, 5, 7)), 1023u);
    EXPECT_EQ(mesh.DecodePolyIdTile(mesh.EncodePolyId(1023, 5, 7)), 5u);
    EXPECT_EQ(mesh.DecodePolyIdPoly(mesh.EncodePolyId(1023, 5, 7)), 7u);
    // Slots past what the tile bits can name are not made.
    EXPECT_EQ(mesh.Init(ParamsFor(10, 2, 16), 9), NavStatusSuccess);
    EXPECT_EQ(mesh.GetMaxTiles(), 2);
}

TEST(TiledNavMesh, SlotsCellsAndSalts)
{
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(ParamsFor(10.0f, 4, 64), 3), NavStatusSuccess);
    const std::vector<unsigned char> a = WriteTile(SquareTile(0, 0, 10.0f, 2));
    const std::vector<unsigned char> b = WriteTile(SquareTile(1, 0, 10.0f, 2));
    PolyRef refA = 0;
    ASSERT_EQ(AddTileCopy(mesh, a, 0, &refA), NavStatusSuccess);
    EXPECT_EQ(refA, mesh.GetTileRef(mesh.GetTileAt(0, 0, 0)));

    // The same cell and layer again: refused, nothing changed.
    EXPECT_EQ(AddTileCopy(mesh, a), NavStatusFailure);
    EXPECT_EQ(mesh.GetTileCount(), 1);
    // A hint naming an occupied slot.
    EXPECT_EQ(AddTileCopy(mesh, b, refA), NavStatusFailure | NavStatusOutOfMemory);
    // A hint naming a slot past the capacity.
    EXPECT_EQ(AddTileCopy(mesh, b, mesh.EncodePolyId(1, 3, 0)), NavStatusFailure | NavStatusOutOfMemory);

    const PolyRef poly3 = refA | 3;
    ASSERT_TRUE(mesh.IsValidPolyRef(poly3));
    EXPECT_FALSE(mesh.IsValidPolyRef(refA | 4));
    ASSERT_EQ(mesh.RemoveTile(refA, nullptr, nullptr), NavStatusSuccess);
    EXPECT_FALSE(mesh.IsValidPolyRef(refA));
    EXPECT_FALSE(mesh.IsValidPolyRef(poly3));
    EXPECT_EQ(mesh.RemoveTile(refA, nullptr, nullptr), NavStatusFailure | NavStatusInvalidParam);
    EXPECT_EQ(mesh.RemoveTile(0, nullptr, nullptr), NavStatusFailure | NavStatusInvalidParam);

    // Re-added with its old reference, every reference is valid again.
    PolyRef again = 0;
    ASSERT_EQ(AddTileCopy(mesh, a, refA, &again), NavStatusSuccess);
    EXPECT_EQ(again, refA);
    EXPECT_TRUE(mesh.IsValidPolyRef(poly3));

    // Without it, the slot's salt has moved on by one.
    ASSERT_EQ(mesh.RemoveTile(refA, nullptr, nullptr), NavStatusSuccess);
    ASSERT_EQ(AddTileCopy(mesh, a, 0, &again), NavStatusSuccess);
    EXPECT_EQ(mesh.DecodePolyIdTile(again), 0u);
    EXPECT_EQ(mesh.DecodePolyIdSalt(again), mesh.DecodePolyIdSalt(refA) + 1);

    // After the largest salt comes 1.
    const std::uint32_t saltMask = (1u << (32 - 2 - 6)) - 1;
    PolyRef top = mesh.EncodePolyId(saltMask, 2, 0);
    ASSERT_EQ(AddTileCopy(mesh, b, top, &again), NavStatusSuccess);
    EXPECT_EQ(again, top);
    ASSERT_EQ(mesh.RemoveTile(top, nullptr, nullptr), NavStatusSuccess);
    ASSERT_EQ(AddTileCopy(mesh, b, 0, &again), NavStatusSuccess);
    EXPECT_EQ(again, mesh.EncodePolyId(1, 2, 0));

    // A block the mesh does not own comes back to the caller.
    std::vector<unsigned char> mine = WriteTile(SquareTile(5, 5, 10.0f, 1));
    PolyRef ref = 0;
    ASSERT_EQ(mesh.AddTile(mine.data(), int(mine.size()), 0, 0, &ref), NavStatusSuccess);
    unsigned char* data = nullptr;
    int size = 0;
    ASSERT_EQ(mesh.RemoveTile(ref, &data, &size), NavStatusSuccess);
    EXPECT_EQ(data, mine.data());
    EXPECT_EQ(size, int(mine.size()));
}

TEST(TiledNavMesh, ATileWithoutLinkSlotsIsStillAdded)
{
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(ParamsFor(10.0f), 4), NavStatusSuccess);
    ASSERT_EQ(AddTileCopy(mesh, WriteTile(SquareTile(0, 0, 10.0f, 3))), NavStatusSuccess);
    ASSERT_EQ(AddTileCopy(mesh, WithoutLinkSlots(WriteTile(SquareTile(1, 0, 10.0f, 3)))), NavStatusSuccess);
    const NavMeshTile* starved = mesh.GetTileAt(1, 0, 0);
    ASSERT_NE(starved, nullptr);
    for (int p = 0; p < starved->header->polyCount; ++p)
        EXPECT_TRUE(LinksOf(starved, p).empty());
    // The neighbour had slots of its own for its side of the border.
    EXPECT_EQ(ExternalLinks(mesh.GetTileAt(0, 0, 0)), 3);
}

TEST(TiledNavMesh, QueriesVisitTilesAndBatchPolygons)
{
    CollectPolys none;
    const float center[3] = {5, 0, 5}, extents[3] = {100, 100, 100};
    TiledNavMesh uninitialised;
    EXPECT_EQ(uninitialised.QueryPolygons(center, extents, &none), NavStatusSuccess);
    TiledNavMesh empty;
    ASSERT_EQ(empty.Init(ParamsFor(10.0f), 4), NavStatusSuccess);
    EXPECT_EQ(empty.QueryPolygons(center, extents, &none), NavStatusSuccess);
    EXPECT_TRUE(none.batches.empty());

    // 33 polygons in one tile: a batch of 32, then 1. Both with and without a tree.
    for (bool tree : {true, false})
    {
        NavMeshTileDescription strip = SquareTile(0, 0, 33.0f, 1);
        strip.polygons.clear();
        for (int i = 0; i < 33; ++i)
        {
            const float x = float(i);
            NavMeshPolygonDescription poly;
            poly.vertices = {Vector3f(x, 0, 0), Vector3f(x, 0, 1), Vector3f(x + 1, 0, 1), Vector3f(x + 1, 0, 0)};
            strip.polygons.push_back(poly);
        }
        strip.boundingVolumeTree = tree;
        TiledNavMesh mesh;
        ASSERT_EQ(mesh.Init(ParamsFor(33.0f), 4), NavStatusSuccess);
        ASSERT_EQ(AddTileCopy(mesh, WriteTile(strip)), NavStatusSuccess);
        CollectPolys all;
        EXPECT_EQ(mesh.QueryPolygons(center, extents, &all), NavStatusSuccess);
        EXPECT_EQ(all.batches, (std::vector<int>{32, 1})) << tree;
        EXPECT_EQ(std::set<PolyRef>(all.found.begin(), all.found.end()).size(), 33u);
        // A box over polygons 10 and 11 only (touching their shared sides counts).
        CollectPolys some;
        const float c[3] = {11, 0, 0.5f}, e[3] = {0.5f, 1, 0.25f};
        mesh.QueryPolygons(c, e, &some);
        std::set<std::uint32_t> indices;
        for (PolyRef ref : some.found)
            indices.insert(mesh.DecodePolyIdPoly(ref));
        if (tree)
            EXPECT_TRUE(indices.count(10) && indices.count(11)) << "tree";
        else
            EXPECT_EQ(indices, (std::set<std::uint32_t>{10, 11}));
    }

    // Tiles far apart: a box over all of them still finds each one, in row order.
    TiledNavMesh spread;
    ASSERT_EQ(spread.Init(ParamsFor(10.0f), 4), NavStatusSuccess);
    for (int cell : {-1000000, 3, 1000000})
        ASSERT_EQ(AddTileCopy(spread, WriteTile(SquareTile(cell, cell, 10.0f, 1))), NavStatusSuccess);
    CollectPolys far;
    const float origin[3] = {0, 0, 0}, huge[3] = {1e9f, 10, 1e9f};
    EXPECT_EQ(spread.QueryPolygons(origin, huge, &far), NavStatusSuccess);
    ASSERT_EQ(far.found.size(), 3u);
    EXPECT_EQ(spread.GetTileByRef(far.found[0])->header->x, -1000000);
    EXPECT_EQ(spread.GetTileByRef(far.found[2])->header->x, 1000000);
}

TEST(TiledNavMesh, BorderEdgesLinkWhenTheyMeetInPlaceAndHeight)
{
    // Tile 1 is raised by dy and shifted along x by dx; climb 0.4 lets heights differ by under 0.8.
    struct Case
    {
        float dy;
        float dx;
        bool linked;
    } cases[] = {{0.0f, 0.0f, true},  {0.79f, 0.0f, true},   {0.81f, 0.0f, false},
                 {0.0f, 0.009f, true}, {0.0f, 0.02f, false}};
    for (const Case& c : cases)
    {
        NavMeshTileDescription left = SquareTile(0, 0, 10.0f, 2);
        NavMeshTileDescription right = SquareTile(1, 0, 10.0f, 2, c.dy);
        for (NavMeshPolygonDescription& poly : right.polygons)
            for (Vector3f& v : poly.vertices)
                v.x = v.x == 10.0f ? 10.0f + c.dx : v.x;
        right.boundsMin.x += c.dx;
        TiledNavMesh mesh;
        ASSERT_EQ(mesh.Init(ParamsFor(10.0f), 4), NavStatusSuccess);
        ASSERT_EQ(AddTileCopy(mesh, WriteTile(left)), NavStatusSuccess);
        ASSERT_EQ(AddTileCopy(mesh, WriteTile(right)), NavStatusSuccess);
        const NavMeshTile* a = mesh.GetTileAt(0, 0, 0);
        const NavMeshTile* b = mesh.GetTileAt(1, 0, 0);
        EXPECT_EQ(ExternalLinks(a), c.linked ? 2 : 0) << c.dy << " " << c.dx;
        EXPECT_EQ(ExternalLinks(b), c.linked ? 2 : 0) << c.dy << " " << c.dx;
        if (!c.linked)
            continue;
        // Each of tile 0's +x edges meets the one polygon beside it over the whole edge.
        for (int p = 0; p < a->header->polyCount; ++p)
            for (const NavMeshLink& link : LinksOf(a, p))
                if (link.side == 0)
                {
                    EXPECT_EQ(mesh.DecodePolyIdTile(link.ref), mesh.DecodePolyIdTile(mesh.GetTileRef(b)));
                    EXPECT_EQ(link.bmin, 0);
                    EXPECT_EQ(link.bmax, 255);
                }
    }
}

TEST(TiledNavMesh, ReloadingATileFromTheSetGivesItsSlotTheNextSalt)
{
    const std::vector<unsigned char> set =
        WriteSet(SetOf(10.0f, {SquareTile(0, 0, 10.0f, 2), SquareTile(1, 0, 10.0f, 2)}));
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.LoadTileSet(set.data(), int(set.size())), NavStatusSuccess);
    const PolyRef before = mesh.GetTileRef(mesh.GetTile(1));
    ASSERT_EQ(mesh.ReloadTileFromSet(set.data(), int(set.size()), 1), NavStatusSuccess);
    const PolyRef after = mesh.GetTileRef(mesh.GetTile(1));
    EXPECT_EQ(mesh.DecodePolyIdTile(after), 1u);
    EXPECT_EQ(mesh.DecodePolyIdSalt(after), mesh.DecodePolyIdSalt(before) + 1);
    EXPECT_FALSE(mesh.IsValidPolyRef(before));
    EXPECT_EQ(mesh.GetTileCount(), 2);
    EXPECT_EQ(ExternalLinks(mesh.GetTile(0)), 2);
    EXPECT_EQ(mesh.ReloadTileFromSet(set.data(), int(set.size()), 2), NavStatusFailure);
}

TEST(TiledNavMesh, RemovingOneLayerOfACellLeavesNoLinkIntoIt)
{
    // Layer 1 is a platform at height 3 in the same cell; its two-way
    // connection drops to the floor of layer 0 beside it.
    NavMeshTileDescription floor = SquareTile(0, 0, 10.0f, 2);
    NavMeshTileDescription platform = SquareTile(0, 0, 10.0f, 1, 3.0f);
    platform.layer = 1;
    platform.polygons[0].vertices = {Vector3f(0, 3, 0), Vector3f(0, 3, 4), Vector3f(4, 3, 4), Vector3f(4, 3, 0)};
    NavMeshOffMeshConnectionDescription drop;
    drop.start = Vector3f(3.5f, 3, 2);
    drop.end = Vector3f(7, 0, 2);
    platform.offMeshConnections.push_back(drop);
    const std::vector<unsigned char> set = WriteSet(SetOf(10.0f, {floor, platform}));
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.LoadTileSet(set.data(), int(set.size())), NavStatusSuccess);
    const NavMeshTile* ground = mesh.GetTileAt(0, 0, 0);
    const NavMeshTile* upper = mesh.GetTileAt(0, 0, 1);
    ASSERT_NE(upper, nullptr);
    const std::uint32_t upperIndex = mesh.DecodePolyIdTile(mesh.GetTileRef(upper));
    ASSERT_EQ(CountLinksInto(mesh, ground, upperIndex), 1);

    // The connection lands: its end vertex moved onto the floor, and it is travelled start to end.
    const PolyRef con = mesh.GetOffMeshConnectionRef(int(upperIndex), 0);
    float start[3], end[3];
    ASSERT_EQ(mesh.GetOffMeshConnectionPolyEndPoints(mesh.GetTileRef(upper), con, start, end), NavStatusSuccess);
    EXPECT_FLOAT_EQ(end[1], 0.0f);
    EXPECT_FLOAT_EQ(start[1], 3.0f);

    ASSERT_EQ(mesh.RemoveTile(mesh.GetTileRef(upper), nullptr, nullptr), NavStatusSuccess);
    EXPECT_EQ(CountLinksInto(mesh, ground, upperIndex), 0);
}
