// The stored format: magics, section layout, edge values, the byte-order
// conversions, and the checks that keep damaged tiles and sets out.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshSwap.h"
#include "Runtime/Navigation/Core/NavMeshTileValidation.h"

#include <functional>
#include <memory>

using namespace navtest;

namespace
{
// A tile with two polygons, a two-way off-mesh connection and no tree.
NavMeshTileDescription TileWithConnection()
{
    NavMeshTileDescription tile = SquareTile(0, 0, 10.0f, 2);
    // Keeps two of the four squares, so the connection's polygon follows at index 2.
    tile.polygons.resize(2);
    tile.boundingVolumeTree = false;
    NavMeshOffMeshConnectionDescription con;
    // Both ends lie inside the 10 unit tile, so the connection needs no neighbour tile.
    con.start = Vector3f(1, 0, 1);
    con.end = Vector3f(8, 0, 1);
    con.radius = 0.5f;
    con.userId = 77;
    con.linkType = 3;
    tile.offMeshConnections.push_back(con);
    return tile;
}

// An exact-size heap copy, so that the sanitizer sees any byte read past it.
std::unique_ptr<unsigned char[]> ExactCopy(const std::vector<unsigned char>& bytes)
{
    // A vector that was shrunk keeps its spare capacity, which would hide a read past the end;
    // this allocation ends with the last byte.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}
} // namespace

TEST(NavMeshFormat, TheMagicsAreIntegersStoredInTheMachinesOrder)
{
    // The constants are compared as integers, and the bytes below follow from them: the lowest
    // byte, 0x54, comes first in the little order and last in the big one.
    EXPECT_EQ(kNavMeshSetMagic, 0x4D534554);
    EXPECT_EQ(kNavMeshMagic, 0x444E4156);
    const std::vector<unsigned char> set = WriteSet(SetOf(10.0f, {SquareTile(0, 0, 10.0f, 1)}));
    // 48 is the set header of 40 bytes plus the first entry's reference and size of 4 bytes each;
    // the first tile begins there with its own magic.
    ASSERT_GE(set.size(), 48u + sizeof(NavMeshTileHeader));
    EXPECT_EQ(std::vector<unsigned char>(set.begin(), set.begin() + 4), (std::vector<unsigned char>{0x54, 0x45, 0x53, 0x4D}));
    EXPECT_EQ(std::vector<unsigned char>(set.begin() + 48, set.begin() + 52),
              (std::vector<unsigned char>{0x56, 0x41, 0x4E, 0x44}));
    const std::vector<unsigned char> big = WriteSet(SetOf(10.0f, {SquareTile(0, 0, 10.0f, 1)}), NavMeshByteOrder::Big);
    EXPECT_EQ(std::vector<unsigned char>(big.begin(), big.begin() + 4), (std::vector<unsigned char>{0x4D, 0x53, 0x45, 0x54}));
}

TEST(NavMeshFormat, ATileWithoutTreeHasItsConnectionsRightAfterTheDetailTriangles)
{
    std::vector<unsigned char> bytes = WriteTile(TileWithConnection());
    const NavMeshTileHeader& header = HeaderOf(bytes);
    const NavMeshTileLayout layout = LayoutOf(bytes);
    EXPECT_EQ(header.bvNodeCount, 0);
    // With no tree nodes the tree section takes no room, so the connections start where the detail
    // triangles end, at 8 bytes a triangle.
    EXPECT_EQ(layout.offMeshCons, layout.detailTris + std::uint64_t(header.detailTriCount) * 8);
    EXPECT_EQ(layout.totalSize, bytes.size());
    NavMeshOffMeshConnection con;
    // Copied out rather than read through a cast pointer, so the offset in the byte vector need
    // not be aligned for the struct.
    std::memcpy(&con, bytes.data() + layout.offMeshCons, sizeof(con));
    EXPECT_EQ(con.userId, 77u);
    // The connection names its own polygon, the first one after the ground polygons.
    EXPECT_EQ(con.poly, header.offMeshBase);
    // 0xFF stands for an end inside the same tile, not beyond one of its borders.
    EXPECT_EQ(con.side, 0xFF);
    // pos holds the start's x, y, z and then the end's, so index 3 is the end's x.
    EXPECT_FLOAT_EQ(con.pos[3], 8.0f);
}

TEST(NavMeshFormat, EdgeValuesNameInternalNeighboursOrBorderDirections)
{
    // Edge 1 of polygon 0: 0x0003 is polygon 2, 0x8003 a border edge facing -x +z
    // (no tile is linked that way), 0x8008 no direction at all.
    struct Case
    {
        // Without the top bit the value is a polygon index plus one, with 0 for no neighbour. With
        // 0x8000 set the low bits are a border direction from 0 to 7, which makes 8 the first bad
        // one.
        std::uint16_t nei;
        NavStatus status;
        int internalLinks;
    } cases[] = {{0x0003, NavStatusSuccess, 1}, {0x8003, NavStatusSuccess, 0},
                 {0x8008, NavStatusFailure | NavStatusInvalidParam, 0}};
    for (const Case& c : cases)
    {
        NavMeshTileDescription tile = SquareTile(0, 0, 9.0f, 3);
        for (NavMeshPolygonDescription& poly : tile.polygons)
            poly.vertices = {poly.vertices[0], poly.vertices[1], poly.vertices[2]};  // unshared halves
        std::vector<unsigned char> bytes = WriteTile(tile);
        NavMeshPoly* polys = PolysOf(bytes);
        // Clears what the writer stored, so that the value set on edge 1 is the one neighbour
        // polygon 0 has.
        std::memset(polys[0].neis, 0, sizeof(polys[0].neis));
        polys[0].neis[1] = c.nei;
        // A fresh mesh for each case, so slot 0 holds this case's tile or nothing.
        TiledNavMesh mesh;
        ASSERT_EQ(mesh.Init(ParamsFor(9.0f), 4), NavStatusSuccess);
        ASSERT_EQ(AddTileCopy(mesh, bytes), c.status) << std::hex << c.nei;
        // A refused tile leaves slot 0 without polygons whose links could be read.
        if (c.status != NavStatusSuccess)
            continue;
        const std::vector<NavMeshLink> links = LinksOf(mesh.GetTile(0), 0);
        ASSERT_EQ(int(links.size()), c.internalLinks) << std::hex << c.nei;
        if (c.internalLinks)
        {
            // Edge value 3 has become a reference to polygon 2. The link keeps the edge it leaves
            // by, and side 0xFF marks it as internal.
            EXPECT_EQ(mesh.DecodePolyIdPoly(links[0].ref), 2u);
            EXPECT_EQ(links[0].edge, 1);
            EXPECT_EQ(links[0].side, 0xFF);
        }
    }
}

TEST(NavMeshFormat, AByteReversedTileIsRefusedUntilItsHeaderAndBodyAreConverted)
{
    const std::vector<unsigned char> little = WriteTile(TileWithConnection());
    std::vector<unsigned char> big = WriteTile(TileWithConnection(), NavMeshByteOrder::Big);
    ASSERT_EQ(big.size(), little.size());
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(ParamsFor(10.0f), 4), NavStatusSuccess);
    EXPECT_EQ(AddTileCopy(mesh, big), NavStatusFailure | NavStatusWrongMagic);
    // The body converts only under a header in the machine's order.
    EXPECT_FALSE(SwapNavMeshTileBody(big.data(), int(big.size())));
    ASSERT_TRUE(SwapNavMeshTileHeader(big.data(), int(big.size())));
    ASSERT_TRUE(SwapNavMeshTileBody(big.data(), int(big.size())));
    EXPECT_EQ(big, little);
    EXPECT_EQ(AddTileCopy(mesh, big), NavStatusSuccess);
    // And back: body first, then header.
    ASSERT_TRUE(SwapNavMeshTileBody(big.data(), int(big.size())));
    ASSERT_TRUE(SwapNavMeshTileHeader(big.data(), int(big.size())));
    EXPECT_EQ(big, WriteTile(TileWithConnection(), NavMeshByteOrder::Big));
    // A body whose counts do not add up to the size is left alone.
    std::vector<unsigned char> copy = little;
    // The size is checked before the first byte is swapped, which is why a refused tile comes out
    // unchanged.
    EXPECT_FALSE(SwapNavMeshTileBody(copy.data(), int(copy.size()) - 1));
    EXPECT_EQ(copy, little);
}

TEST(NavMeshFormat, WrittenSetsRoundTripThroughBothConversions)
{
    NavMeshTileDescription second = SquareTile(1, 0, 10.0f, 3);
    second.offMeshConnections.push_back(TileWithConnection().offMeshConnections[0]);
    // The second tile covers x from 10 to 20, so the start at 12 is its own while the end at 2
    // belongs to the first tile.
    second.offMeshConnections[0].start = Vector3f(12, 0, 2);
    second.offMeshConnections[0].end = Vector3f(2, 0, 2);  // lands in the tile at -x
    const NavMeshTileSetDescription set = SetOf(10.0f, {TileWithConnection(), second});
    const std::vector<unsigned char> little = WriteSet(set);
    const std::vector<unsigned char> big = WriteSet(set, NavMeshByteOrder::Big);
    ASSERT_EQ(little.size(), big.size());
    // The conversion works in place, so it gets a copy and the original stays for comparison.
    std::vector<unsigned char> converted = little;
    ASSERT_TRUE(dtNavMeshSetSwapEndian(converted.data(), int(converted.size())));
    EXPECT_EQ(converted, big);
    // The same call goes both ways: it reads the order from the blob, and a second pass restores
    // the first.
    ASSERT_TRUE(dtNavMeshSetSwapEndian(converted.data(), int(converted.size())));
    EXPECT_EQ(converted, little);

    TiledNavMesh mesh;
    ASSERT_EQ(mesh.LoadTileSet(converted.data(), int(converted.size())), NavStatusSuccess);
    EXPECT_EQ(mesh.GetTileCount(), 2);
    TiledNavMesh refused;
    // Loading does not convert by itself; a set in the other order has to go through the swap
    // first.
    EXPECT_EQ(refused.LoadTileSet(big.data(), int(big.size())), NavStatusFailure | NavStatusWrongMagic);
}

TEST(NavMeshFormat, ASetConvertsExactlyWhenItsEntriesFillItsSize)
{
    const std::vector<unsigned char> set =
        WriteSet(SetOf(10.0f, {SquareTile(0, 0, 10.0f, 2), SquareTile(1, 0, 10.0f, 1)}));
    // 40 + the sum of (8 + dataSize) is the size; one byte less cuts the last entry, one more is left over.
    for (int delta : {0, -1, 1})
    {
        std::vector<unsigned char> bytes = set;
        // A growing blob gets a zero byte at its end, which belongs to no entry.
        bytes.resize(std::size_t(int(set.size()) + delta), 0);
        std::unique_ptr<unsigned char[]> exact = ExactCopy(bytes);
        EXPECT_EQ(dtNavMeshSetSwapEndian(exact.get(), int(bytes.size())), delta == 0) << delta;
    }
    // An empty set in either order.
    for (NavMeshByteOrder order : {NavMeshByteOrder::Little, NavMeshByteOrder::Big})
    {
        std::vector<unsigned char> empty = WriteSet(SetOf(10.0f, {}), order);
        ASSERT_EQ(empty.size(), 40u);
        // The 40 byte header is the whole set, and converting it succeeds with no entries to walk.
        EXPECT_TRUE(dtNavMeshSetSwapEndian(empty.data(), 40));
        TiledNavMesh mesh;
        // After the swap the set written big is in the machine's order and can be loaded; the one
        // written little is now reversed. Loading no tiles is a success that leaves a mesh with no
        // slots.
        if (order == NavMeshByteOrder::Big)
        {
            EXPECT_EQ(mesh.LoadTileSet(empty.data(), 40), NavStatusSuccess);
            EXPECT_EQ(mesh.GetMaxTiles(), 0);
        }
    }
}

TEST(NavMeshFormat, DamagedSetsNeverLeadAReaderPastTheBlob)
{
    const std::vector<unsigned char> good =
        WriteSet(SetOf(10.0f, {SquareTile(0, 0, 10.0f, 2), SquareTile(1, 0, 10.0f, 2)}));
    // The size of the first tile, put together from its four little-endian bytes, which follow the
    // entry's reference at offset 40.
    const int firstSize = int(good[44] | good[45] << 8 | good[46] << 16 | good[47] << 24);
    // The offsets used below: the tile count is at 8 to 11, the first entry's size at 44 to 47,
    // and the first tile's polygon count at 48 + 24. Setting the highest byte to 0x80 makes a
    // count negative, and 0x40 in the third byte of the size claims at least 4194304 bytes. The
    // cut at 40 + 8 + firstSize + 4 leaves half of the second entry's reference and size pair.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
    } cases[] = {
        {"truncated header", [](std::vector<unsigned char>& b) { b.resize(39); }},
        {"tile count beyond the entries", [](std::vector<unsigned char>& b) { b[8] = 9; }},
        {"negative tile count", [](std::vector<unsigned char>& b) { b[11] = 0x80; }},
        {"entry size past the end", [](std::vector<unsigned char>& b) { b[46] = 0x40; }},
        {"negative entry size", [](std::vector<unsigned char>& b) { b[47] = 0x80; }},
        {"last entry cut", [](std::vector<unsigned char>& b) { b.resize(b.size() - 5); }},
        {"tile count past the entries",
         [firstSize](std::vector<unsigned char>& b) { b.resize(std::size_t(40 + 8 + firstSize + 4)); }},
        {"tile polygon count past its block",
         [](std::vector<unsigned char>& b) { b[48 + 24 + 2] = 0x10; }},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        std::unique_ptr<unsigned char[]> exact = ExactCopy(bytes);
        EXPECT_FALSE(dtNavMeshSetSwapEndian(exact.get(), int(bytes.size()))) << c.what;
        // A new copy, since the swap works in place and the loader should meet the damage exactly
        // as described.
        exact = ExactCopy(bytes);
        TiledNavMesh mesh;
        // Tests for failure in general, because the kinds of damage need not share one status.
        EXPECT_TRUE(NavStatusFailed(mesh.LoadTileSet(exact.get(), int(bytes.size())))) << c.what;
        // Reloading reads only what lies inside the blob (a slot whose entry is intact may come back).
        TiledNavMesh reloaded;
        // Starts from the intact set, so its slots are in use when the damaged blob is offered to
        // them.
        ASSERT_EQ(reloaded.LoadTileSet(good.data(), int(good.size())), NavStatusSuccess);
        exact = ExactCopy(bytes);
        // Slots 0 and 1 have entries and slot 2 has none. The results are ignored on purpose: what
        // counts is that no read leaves the exact-size block.
        for (int slot = 0; slot < 3; ++slot)
            reloaded.ReloadTileFromSet(exact.get(), int(bytes.size()), slot);
    }
}

TEST(NavMeshFormat, AddTileRefusesADamagedTileAndChangesNothing)
{
    NavMeshTileDescription described = SquareTile(0, 0, 10.0f, 2);
    // Gives polygon 3 a detail vertex of its own in the middle of its square. Its triangles count
    // the four corners as 0 to 3, so the added vertex is 4, and an index of 4 is wrong for the
    // polygons without one.
    described.polygons[3].detailVertices = {Vector3f(7.5f, 0.0f, 7.5f)};
    described.polygons[3].detailTriangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    // With a connection as well as a tree and detail vertices, the tile has the sections that the
    // cases below damage.
    described.offMeshConnections = TileWithConnection().offMeshConnections;
    const std::vector<unsigned char> good = WriteTile(described);
    // Taken from the good tile once; the offsets hold for the copies, which start out with the
    // same bytes.
    const NavMeshTileLayout layout = LayoutOf(good);
    auto header = [](std::vector<unsigned char>& b) -> NavMeshTileHeader& { return HeaderOf(b); };
    auto at = [](std::vector<unsigned char>& b, std::uint64_t offset) { return b.data() + offset; };
    // Many cases use the first value out of range. Vertex index vertCount is one past the last;
    // neighbours are stored plus one, so polyCount + 1 names polygon polyCount. The area has the
    // low six bits of areaAndType but must stay below 32, and the type has the top two, so 0x80 is
    // type 2. Polygon 4 is the connection's, so clearing its type claims a ground polygon that has
    // no detail mesh.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> damage;
    } cases[] = {
        {"shorter than the header", [](std::vector<unsigned char>& b) { b.resize(100); }},
        {"negative count", [&](std::vector<unsigned char>& b) { header(b).detailTriCount = -1; }},
        {"sections past the block", [](std::vector<unsigned char>& b) { b.resize(b.size() - 1); }},
        {"polygon vertex index",
         [&](std::vector<unsigned char>& b) { PolysOf(b)[0].verts[2] = std::uint16_t(header(b).vertCount); }},
        {"neighbour index",
         [&](std::vector<unsigned char>& b) { PolysOf(b)[0].neis[0] = std::uint16_t(header(b).polyCount + 1); }},
        {"one vertex", [](std::vector<unsigned char>& b) { PolysOf(b)[1].vertCount = 1; }},
        {"seven vertices", [](std::vector<unsigned char>& b) { PolysOf(b)[1].vertCount = 7; }},
        {"border direction 9", [](std::vector<unsigned char>& b) { PolysOf(b)[2].neis[0] = 0x8009; }},
        {"area 32", [](std::vector<unsigned char>& b) { PolysOf(b)[0].areaAndType = 32; }},
        {"polygon type 2", [](std::vector<unsigned char>& b) { PolysOf(b)[0].areaAndType = 0x80; }},
        {"ground polygon without detail mesh", [](std::vector<unsigned char>& b) { PolysOf(b)[4].areaAndType = 0; }},
        {"detail vertex base",
         [&](std::vector<unsigned char>& b) {
             // Polygon 3 owns the one detail vertex, at base 0; from base 1 it would read past the
             // section.
             reinterpret_cast<NavMeshPolyDetail*>(at(b, layout.detailMeshes))[3].vertBase = 1;
         }},
        {"detail triangle base",
         [&](std::vector<unsigned char>& b) {
             reinterpret_cast<NavMeshPolyDetail*>(at(b, layout.detailMeshes))[0].triBase = 10;
         }},
        {"detail triangle index",
         [&](std::vector<unsigned char>& b) { reinterpret_cast<NavMeshDetailTri*>(at(b, layout.detailTris))[0].v[2] = 4; }},
        {"tree leaf",
         [&](std::vector<unsigned char>& b) {
             // A node with a non-negative i is a leaf and i is its polygon, so polyCount is one
             // too far.
             reinterpret_cast<NavMeshBVNode*>(at(b, layout.bvTree))[1].i = header(b).polyCount;
         }},
        {"tree leaf on the off-mesh polygon",
         [&](std::vector<unsigned char>& b) {
             // This index does exist, but the tree holds ground polygons, so a leaf must not name
             // a connection's.
             reinterpret_cast<NavMeshBVNode*>(at(b, layout.bvTree))[1].i = header(b).offMeshBase;
         }},
        {"escape distance",
         [&](std::vector<unsigned char>& b) {
             // A negative i is the number of nodes to skip when the box is missed. From the root,
             // one more than the node count would step beyond the end of the tree.
             reinterpret_cast<NavMeshBVNode*>(at(b, layout.bvTree))[0].i = -(header(b).bvNodeCount + 1);
         }},
        {"off-mesh range past the polygons", [&](std::vector<unsigned char>& b) { header(b).offMeshBase += 1; }},
        {"connection on another polygon",
         [&](std::vector<unsigned char>& b) {
             // Polygon 0 is ground, while a connection has to name the polygon made for it.
             reinterpret_cast<NavMeshOffMeshConnection*>(at(b, layout.offMeshCons))[0].poly = 0;
         }},
    };
    // One mesh serves all the cases, so anything a refused tile left behind would show in the
    // count or in the reference checked after the loop.
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(ParamsFor(10.0f), 4), NavStatusSuccess);
    for (const Case& c : cases)
    {
        std::vector<unsigned char> bytes = good;
        c.damage(bytes);
        EXPECT_EQ(AddTileCopy(mesh, bytes), NavStatusFailure | NavStatusInvalidParam) << c.what;
        EXPECT_EQ(mesh.GetTileCount(), 0) << c.what;
    }
    // Nothing was taken: the tile still goes into slot 0 with salt 1.
    PolyRef ref = 0;
    ASSERT_EQ(AddTileCopy(mesh, good, 0, &ref), NavStatusSuccess);
    // A refused tile that had used up a slot or raised its salt would change this reference.
    EXPECT_EQ(ref, mesh.EncodePolyId(1, 0, 0));

    // More polygons than the references have bits for.
    TiledNavMesh narrow;
    // The tile has five polygons, four squares and the connection's, and the limit here is 4.
    ASSERT_EQ(narrow.Init(ParamsFor(10.0f, 4, 4), 4), NavStatusSuccess);
    EXPECT_EQ(AddTileCopy(narrow, good), NavStatusFailure | NavStatusInvalidParam);
    // A block the mesh cannot use in place.
    std::vector<unsigned char> shifted(good.size() + 1);
    std::memcpy(shifted.data() + 1, good.data(), good.size());
    EXPECT_EQ(narrow.AddTile(shifted.data() + 1, int(good.size()), 0, 0, nullptr),
              NavStatusFailure | NavStatusInvalidParam);
    // The undamaged bytes pass the validator when it is called directly.
    EXPECT_EQ(ValidateNavMeshTile(good.data(), int(good.size()), 1024), NavStatusSuccess);
}
