// The data builder's tile writer and baker: what they write loads into the
// player's mesh, connects, and covers what the level's geometry lets agents walk.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"

#include <algorithm>
#include <cmath>
#include <set>

using namespace navtest;

namespace
{
// Sums the x/z cross products of neighbouring vertices and halves the absolute value, so the
// winding does not matter. A 2 by 2 square sums to 8 and gives an area of 4.
float PolyArea2D(const NavMeshTile* tile, const NavMeshPoly& poly)
{
    float area = 0;
    for (int i = 0; i < poly.vertCount; ++i)
    {
        const float* a = &tile->verts[poly.verts[i] * 3];
        const float* b = &tile->verts[poly.verts[(i + 1) % poly.vertCount] * 3];
        area += a[0] * b[2] - b[0] * a[2];
    }
    return std::fabs(area) * 0.5f;
}

// Square distance in x/z from p to segment ab.
float SegDistSqr(const float* p, const float* a, const float* b)
{
    // The call also returns where along the segment the nearest point lies; the callers here need
    // only the distance.
    float t;
    return DistancePtSegSqr2D(p, a, b, &t);
}

// x/z distance between a convex polygon and the square [lo, hi]²; 0 when they overlap.
float DistanceToSquare(const NavMeshTile* tile, const NavMeshPoly& poly, float lo, float hi)
{
    // The corners run round the square, so corners k and k + 1 always bound one of its sides. The
    // edge tests below rely on that order.
    const float corners[4][3] = {{lo, 0, lo}, {lo, 0, hi}, {hi, 0, hi}, {hi, 0, lo}};
    float best = 1e30f;
    for (int i = 0; i < poly.vertCount; ++i)
    {
        const float* a = &tile->verts[poly.verts[i] * 3];
        const float* b = &tile->verts[poly.verts[(i + 1) % poly.vertCount] * 3];
        // A vertex strictly inside ends the search. One lying exactly on a side passes this test
        // but gets distance zero from the segment tests below.
        if (a[0] > lo && a[0] < hi && a[2] > lo && a[2] < hi)
            return 0;
        // Two separate convex shapes are nearest at a vertex of at least one of them, so testing
        // each one's corners against the other's edges finds the gap without comparing edge with
        // edge.
        for (int k = 0; k < 4; ++k)
        {
            best = std::min(best, SegDistSqr(corners[k], a, b));
            best = std::min(best, SegDistSqr(a, corners[k], corners[(k + 1) % 4]));
        }
    }
    // Squared distances keep the same order, so a single root at the end is enough.
    return std::sqrt(best);
}

// Counts the links of all the tile's polygons that leave through the given side. Links within a
// tile carry 0xFF as their side and do not count towards a border.
int ExternalLinksOfSide(const TiledNavMesh&, const NavMeshTile* tile, int side)
{
    int count = 0;
    for (int p = 0; p < tile->header->polyCount; ++p)
        for (const NavMeshLink& link : LinksOf(tile, p))
            count += link.side == side ? 1 : 0;
    return count;
}

} // namespace

TEST(NavMeshWriter, ADescribedPairOfTilesLoadsAndLinksAcrossItsBorder)
{
    // The same checks run with and without a bounding volume tree, so both ways of searching a
    // tile must give the same answers.
    for (bool tree : {true, false})
    {
        NavMeshTileDescription left = SquareTile(0, 0, 10.0f, 3), right = SquareTile(1, 0, 10.0f, 3);
        left.boundingVolumeTree = right.boundingVolumeTree = tree;
        const std::vector<unsigned char> set = WriteSet(SetOf(10.0f, {left, right}));
        TiledNavMesh mesh;
        ASSERT_EQ(mesh.LoadTileSet(set.data(), int(set.size())), NavStatusSuccess);
        ASSERT_EQ(mesh.GetTileCount(), 2);

        // Every polygon is found, at its own centre and by a box over everything.
        CollectPolys all;
        // The box spans x -1 to 21 and z -1 to 11, which takes in both 10 by 10 tiles.
        const float center[3] = {10, 0, 5}, extents[3] = {11, 1, 6};
        mesh.QueryPolygons(center, extents, &all);
        // Each tile holds 3 x 3 squares, so two tiles give 18 distinct references. The set keeps a
        // repeated reference from filling in for a missing one.
        EXPECT_EQ(std::set<PolyRef>(all.found.begin(), all.found.end()).size(), 18u);
        for (int t = 0; t < 2; ++t)
        {
            const NavMeshTile* tile = mesh.GetTile(t);
            for (int p = 0; p < tile->header->polyCount; ++p)
            {
                float c[3] = {0, 0, 0};
                for (int i = 0; i < 4; ++i)
                    VecMad(c, c, &tile->verts[tile->polys[p].verts[i] * 3], 0.25f);
                // The squares are 3.33 wide, so a box reaching 0.1 from a square's centre touches
                // no neighbour. The expected reference is the tile's own with the polygon index in
                // its low bits.
                const float small[3] = {0.1f, 0.5f, 0.1f};
                float nearest[3];
                EXPECT_EQ(mesh.FindNearestPolyInTile(tile, c, small, nearest), mesh.GetTileRef(tile) | PolyRef(p));
            }
        }

        // Inside a tile, each square links its 2 to 4 neighbours; across the border, the three edge squares pair up.
        const NavMeshTile* a = mesh.GetTileAt(0, 0, 0);
        int internal = 0, across = 0;
        for (int p = 0; p < a->header->polyCount; ++p)
            for (const NavMeshLink& link : LinksOf(a, p))
            {
                internal += link.side == 0xFF ? 1 : 0;
                // Side 0 faces the next tile along x, and index 1 is the second tile loaded, the
                // right one.
                if (link.side == 0)
                {
                    ++across;
                    EXPECT_EQ(mesh.DecodePolyIdTile(link.ref), 1u);
                }
            }
        // A 3 x 3 grid has 12 shared edges, 6 in each direction, and each is linked from both of
        // its squares.
        EXPECT_EQ(internal, 24);
        EXPECT_EQ(across, 3);
        // Seen from the right tile the shared border is the opposite side, 4, and the same three
        // pairs must be linked back.
        EXPECT_EQ(ExternalLinksOfSide(mesh, mesh.GetTileAt(1, 0, 0), 4), 3);
    }
}

TEST(NavMeshWriter, PolygonsComeInThePlayersWindingWithTheirDetail)
{
    // One square given the other way round, with a raised centre vertex as detail.
    NavMeshTileDescription tile = SquareTile(0, 0, 4.0f, 1);
    NavMeshPolygonDescription& square = tile.polygons[0];
    std::reverse(square.vertices.begin(), square.vertices.end());
    square.detailVertices = {Vector3f(2, 1, 2)};
    // Indices 0 to 3 are the polygon's own corners and 4 is the first detail vertex, so these four
    // triangles fan out round the raised centre.
    square.detailTriangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    square.area = 3;
    const std::vector<unsigned char> set = WriteSet(SetOf(4.0f, {tile}));
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.LoadTileSet(set.data(), int(set.size())), NavStatusSuccess);
    const NavMeshTile* t = mesh.GetTile(0);
    const NavMeshPoly& poly = t->polys[0];
    EXPECT_EQ(poly.GetArea(), 3);
    // The polygon's flags hold the bit of its area: area 3 gives 8.
    EXPECT_EQ(poly.flags, 1u << 3);
    float verts[12];
    for (int i = 0; i < 4; ++i)
        VecCopy(&verts[i * 3], &t->verts[poly.verts[i] * 3]);
    const float inside[3] = {1, 0, 3};
    EXPECT_TRUE(PointInConvexPoly(inside, verts, 4));
    // The tile's bounds grew to the detail vertex, and the nearest point follows the raised detail.
    EXPECT_EQ(t->header->bmax[1], 1.0f);
    // The box reaches from y 0 to 10, so it holds both the flat square and its peak. Right above
    // the centre vertex the answer must be 1, not 0.
    const float above[3] = {2, 5, 2}, extents[3] = {1, 5, 1};
    float nearest[3];
    ASSERT_NE(mesh.FindNearestPolyInTile(t, above, extents, nearest), 0u);
    EXPECT_NEAR(nearest[1], 1.0f, 1e-5f);
    // Every side of a one-polygon tile is a border edge facing its side.
    std::multiset<int> sides;
    for (int j = 0; j < 4; ++j)
        sides.insert(poly.neis[j]);
    // The high bit marks an edge on the tile's border and the low bits give the side it faces. A
    // multiset ignores which edge comes first but still fails if two edges face the same side.
    EXPECT_EQ(sides, (std::multiset<int>{0x8000, 0x8002, 0x8004, 0x8006}));
}

TEST(NavMeshWriter, RefusesWhatThePlayerCouldNotUse)
{
    // Each case spoils one thing in a description that is otherwise good. The lambdas capture
    // nothing, which lets them convert to the plain function pointer.
    struct Case
    {
        const char* what;
        void (*damage)(NavMeshTileSetDescription&);
    } cases[] = {
        {"not convex", [](NavMeshTileSetDescription& s) { s.tiles[0].polygons[0].vertices[2] = Vector3f(0.5f, 0, 0.5f); }},
        {"two vertices", [](NavMeshTileSetDescription& s) { s.tiles[0].polygons[0].vertices.resize(2); }},
        {"seven vertices",
         [](NavMeshTileSetDescription& s) {
             s.tiles[0].polygons[0].vertices.resize(7, s.tiles[0].polygons[0].vertices[0]);
         }},
        {"area 32", [](NavMeshTileSetDescription& s) { s.tiles[0].polygons[0].area = 32; }},
        {"no area", [](NavMeshTileSetDescription& s) {
             // With every z at 0 the corners fall on one line, which leaves a polygon without
             // area.
             for (Vector3f& v : s.tiles[0].polygons[0].vertices)
                 v.z = 0;
         }},
        {"detail index", [](NavMeshTileSetDescription& s) { s.tiles[0].polygons[0].detailTriangles = {{0, 1, 4}}; }},
        {"two tiles in one cell", [](NavMeshTileSetDescription& s) { s.tiles.push_back(s.tiles[0]); }},
        {"no tile size", [](NavMeshTileSetDescription& s) { s.tileWidth = 0; }},
        {"too few salt bits", [](NavMeshTileSetDescription& s) {
             // 4096 tiles and 4096 polygons take 12 bits each of a polygon reference, which leaves
             // too few for the salt.
             s.maxTiles = 4096;
             s.maxPolys = 1 << 12;
         }},
        {"more tiles than maxTiles",
         [](NavMeshTileSetDescription& s) {
             // The second tile goes into a free cell, so the limit on the number of tiles is what
             // it breaks.
             s.tiles.push_back(SquareTile(1, 0, 10.0f, 1));
             s.maxTiles = 1;
         }},
    };
    for (const Case& c : cases)
    {
        // A fresh set for each case keeps one case's damage out of the next.
        NavMeshTileSetDescription set = SetOf(10.0f, {SquareTile(0, 0, 10.0f, 2)});
        c.damage(set);
        std::string error;
        // A refusal has two signs, an empty result and a reason in the error text, and both must
        // be there.
        EXPECT_TRUE(databuilder::WriteNavMeshTileSet(set, NavMeshByteOrder::Little, &error).empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(NavMeshBaker, AFloorAroundAPillarIsWalkableExceptNearThePillar)
{
    NavMeshBakeSettings settings;
    const float r = settings.agentRadius;
    std::vector<NavMeshBakeMesh> level = {Floor(20.0f), Box(Vector3f(9, 0, 9), Vector3f(11, 3, 11), 1)};
    databuilder::NavMeshTileSetDescription description;
    std::string error;
    ASSERT_TRUE(BakeNavMesh(level, settings, &description, &error)) << error;
    const std::vector<unsigned char> set = WriteSet(description);
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.LoadTileSet(set.data(), int(set.size())), NavStatusSuccess);
    // With a single tile there would be no border, and the check for links across tiles could not
    // pass.
    ASSERT_GT(mesh.GetTileCount(), 1);

    float covered = 0, nearest = 1e30f;
    int linkedAcross = 0;
    for (int t = 0; t < mesh.GetMaxTiles(); ++t)
    {
        const NavMeshTile* tile = mesh.GetTile(t);
        // The loop runs over all the slots the mesh can hold; a slot without a header holds no
        // tile.
        if (!tile->header)
            continue;
        EXPECT_EQ(tile->header->walkableRadius, r);
        for (int p = 0; p < tile->header->polyCount; ++p)
        {
            covered += PolyArea2D(tile, tile->polys[p]);
            nearest = std::min(nearest, DistanceToSquare(tile, tile->polys[p], 9, 11));
            for (const NavMeshLink& link : LinksOf(tile, p))
                linkedAcross += link.side != 0xFF ? 1 : 0;
        }
    }
    // The bake works in whole cells, so the edge may lie up to one cell nearer to the pillar than
    // the radius.
    EXPECT_GE(nearest, r - settings.cellSize);
    // Walkable: the floor less the radius at its open edges and around the pillar.
    const float pi = 3.14159265f;
    // The floor loses r on each side. The 2 x 2 pillar takes 4, plus 8r along its sides and a
    // quarter circle at each corner. With r = 0.5 that is 361 - 8.79, about 352.2.
    const float expected = (20 - 2 * r) * (20 - 2 * r) - (4 + 8 * r + pi * r * r);
    EXPECT_NEAR(covered, expected, 0.05f * expected);
    EXPECT_GT(linkedAcross, 0);

    // The middle of a free stretch is on the mesh, the pillar's middle is not.
    CollectPolys here, there;
    // The boxes are narrow in x and z, so each one asks about a single spot.
    const float free[3] = {4, 0, 4}, pillar[3] = {10, 0, 10}, extents[3] = {0.05f, 1, 0.05f};
    mesh.QueryPolygons(free, extents, &here);
    mesh.QueryPolygons(pillar, extents, &there);
    EXPECT_FALSE(here.found.empty());
    EXPECT_TRUE(there.found.empty());
}

TEST(NavMeshBaker, AreasSlopesAndRefusals)
{
    // A ramp steeper than the slope stays out; a floor of area 3 keeps its area.
    NavMeshBakeMesh floor = Floor(6.0f);
    floor.area = 3;
    NavMeshBakeMesh steep;
    // The ramp climbs 6 over a run of 3, about 63 degrees, and starts at x 10, apart from the
    // floor.
    steep.vertices = {Vector3f(10, 0, 0), Vector3f(10, 0, 6), Vector3f(13, 6, 6), Vector3f(13, 6, 0)};
    steep.triangles = {0, 1, 2, 0, 2, 3};
    databuilder::NavMeshTileSetDescription description;
    std::string error;
    ASSERT_TRUE(BakeNavMesh({floor, steep}, NavMeshBakeSettings(), &description, &error)) << error;
    std::set<int> areas;
    float maxX = 0;
    for (const NavMeshTileDescription& tile : description.tiles)
        for (const NavMeshPolygonDescription& poly : tile.polygons)
        {
            areas.insert(poly.area);
            for (const Vector3f& v : poly.vertices)
                maxX = std::max(maxX, v.x);
        }
    EXPECT_EQ(areas, std::set<int>{3});
    // This rules out the ramp, which starts at x 10, and shows that the floor's mesh stops short
    // of its edge at x 6.
    EXPECT_LT(maxX, 6.0f);

    NavMeshBakeMesh broken = Floor(4.0f);
    // One index too many: the count no longer divides into triangles.
    broken.triangles.push_back(7);
    EXPECT_FALSE(BakeNavMesh({broken}, NavMeshBakeSettings(), &description, &error));
    // The count is right again, but index 9 lies beyond the floor's vertices.
    broken.triangles = {0, 1, 9};
    EXPECT_FALSE(BakeNavMesh({broken}, NavMeshBakeSettings(), &description, &error));
    NavMeshBakeSettings bad;
    bad.cellSize = 0;
    EXPECT_FALSE(BakeNavMesh({Floor(4.0f)}, bad, &description, &error));
    EXPECT_FALSE(BakeNavMesh({}, NavMeshBakeSettings(), &description, &error));
}
