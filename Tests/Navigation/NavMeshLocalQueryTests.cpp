// Raycasts and the local surface queries: where rays stop and what they
// report, moves that slide along walls, the nearest boundary, neighbourhoods
// and wall segments; that none of them follows a run-time link; and that no
// query allocates.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

using namespace navtest;

namespace
{
// Compared for equality, so a refused argument must carry both bits; FindNearestBoundary and a
// move with nothing walkable return the bare failure bit instead.
constexpr NavStatus kInvalid = NavStatusFailure | NavStatusInvalidParam;

// What one Raycast call wrote. t starts at -1, which no expectation here accepts, so an output the
// query leaves alone shows up as a failed check.
struct Ray
{
    NavStatus status = 0;
    float t = -1;
    Vector3f hit;
    Vector3f normal;
    std::vector<PolyRef> path;
};

// The start polygon is looked up from a's x and z alone, so a may float at any height. Each vector
// goes in as a pointer to its x and is read as three consecutive floats.
Ray CastRay(const QueryMesh& mesh, Vector3f a, Vector3f b, const QueryFilter& filter = QueryFilter(),
            int maxPath = 16)
{
    Ray ray;
    std::vector<PolyRef> path(static_cast<std::size_t>(maxPath));
    int count = -1;
    ray.status = mesh.query->Raycast(mesh.At(a.x, a.z), &a.x, &b.x, filter, &ray.t, &ray.hit.x, &ray.normal.x,
                                     path.data(), &count, maxPath);
    // count is still -1 if the query returned without writing it. Clamping to 0 gives an empty
    // path, where the cast to size_t would ask for a huge one.
    path.resize(std::size_t(std::max(count, 0)));
    ray.path = path;
    return ray;
}

struct Move
{
    NavStatus status = 0;
    Vector3f result;
    std::vector<PolyRef> visited;
};

// The counterpart of CastRay for MoveAlongSurface: same lookup of the start polygon, same trimming
// of the buffer to the reported count. maxVisited sets the buffer's real size, so a small value
// exercises the truncated case.
Move MoveAlong(QueryMesh& mesh, Vector3f a, Vector3f b, const QueryFilter& filter = QueryFilter(),
               int maxVisited = 128)
{
    Move move;
    std::vector<PolyRef> visited(static_cast<std::size_t>(maxVisited));
    int count = -1;
    move.status = mesh.query->MoveAlongSurface(mesh.At(a.x, a.z), &a.x, &b.x, filter, &move.result.x, visited.data(),
                                               &count, maxVisited);
    visited.resize(std::size_t(std::max(count, 0)));
    move.visited = visited;
    return move;
}

void ExpectVec(const Vector3f& actual, const Vector3f& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// A square tile [0, 2]² beside a tile whose one polygon covers only the lower half of their shared border.
NavMeshTileSetDescription HalfCoveredBorder()
{
    NavMeshTileDescription left = MapTile({"#"}, 2.0f, nullptr, 0, 0, 2.0f);
    // Built by hand because it needs a polygon smaller than its tile. The polygon meets x = 2 from
    // z = 0 to 1, so the left square's right edge, z = 0 to 2, has a neighbour along one half and
    // nothing along the other. The vertices start with the left edge, as in the other squares,
    // which makes edge 2 the right one.
    NavMeshTileDescription right;
    right.x = 1;
    right.boundsMin = Vector3f(2, 0, 0);
    right.boundsMax = Vector3f(4, 0, 2);
    NavMeshPolygonDescription half;
    half.vertices = {Vector3f(2, 0, 0), Vector3f(2, 0, 1), Vector3f(4, 0, 1), Vector3f(4, 0, 0)};
    right.polygons.push_back(half);
    return SetOf(2.0f, {left, right});
}
} // namespace

TEST(NavRaycast, ARayThatEndsInsideReportsNoHitAndTheCrossedPolygons)
{
    QueryMesh mesh(SquareTile(0, 0, 4, 2));
    Ray inside = CastRay(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(1.5f, 0, 1.5f));
    EXPECT_EQ(inside.status, NavStatusSuccess);
    // Raycast signals "reached the end" with FLT_MAX, unlike RaycastWithCost, which gives 1 for
    // the same outcome.
    EXPECT_EQ(inside.t, FLT_MAX);
    EXPECT_EQ(inside.path, std::vector<PolyRef>{mesh.Ref(0, 0)});

    // The ray climbs 2.5 in z over 3 in x. It crosses x = 2 at z = 1.75, still in the lower row,
    // and z = 2 only at x = 2.3, so it passes through polygon 1 and not polygon 2 on its way to 3.
    Ray across = CastRay(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(3.5f, 0, 3.0f));
    EXPECT_EQ(across.t, FLT_MAX);
    EXPECT_EQ(across.path, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 3)}));
    ExpectVec(across.normal, Vector3f(0, 0, 0), "no wall, no normal");

    // Room for one polygon out of three. The short buffer cuts the list and sets a status bit but
    // does not stop the ray: t still says that the end was reached.
    Ray cut = CastRay(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(3.5f, 0, 3.0f), QueryFilter(), 1);
    EXPECT_EQ(cut.status, NavStatusSuccess | NavStatusBufferTooSmall);
    EXPECT_EQ(cut.t, FLT_MAX);
    EXPECT_EQ(cut.path.size(), 1u);

    float t = -1;
    const float a[3] = {0.5f, 0, 0.5f};
    // A start reference of 0 is refused, yet t is written as 0, so a caller that ignores the
    // status does not read a stale value.
    EXPECT_EQ(mesh.query->Raycast(0, a, a, QueryFilter(), &t, nullptr, nullptr, nullptr, nullptr, 0), kInvalid);
    EXPECT_EQ(t, 0.0f);
}

TEST(NavRaycast, AgainstAWallItGivesTheWallsNormalAndTheHeightOnTheEdge)
{
    // One square whose right edge falls from y = 1 at z = 2 to y = 0 at z = 0.
    QueryMesh mesh(PolygonTile({{Vector3f(0, 0, 0), Vector3f(0, 0, 2), Vector3f(2, 1, 2), Vector3f(2, 0, 0)}}, 2.0f));
    // The ray runs at y = 5, far above the polygon, and only x and z decide the hit. The wall at x
    // = 2 lies 1.5 along a ray 3.5 long, and at z = 1 the edge is halfway between its heights 0
    // and 1, hence y = 0.5 below.
    const Ray ray = CastRay(mesh, Vector3f(0.5f, 5, 1), Vector3f(4, 5, 1));
    EXPECT_EQ(ray.status, NavStatusSuccess);
    EXPECT_FLOAT_EQ(ray.t, 1.5f / 3.5f);
    ExpectVec(ray.normal, Vector3f(-1, 0, 0), "normal");
    ExpectVec(ray.hit, Vector3f(2, 0.5f, 1), "hit");
    EXPECT_EQ(ray.path, std::vector<PolyRef>{mesh.Ref(0, 0)});
}

TEST(NavRaycast, ABorderEdgeLetsTheRayThroughOnlyWhereTheNextTileCoversIt)
{
    QueryMesh mesh(HalfCoveredBorder());
    // z = 0.5 lies in the covered half of the border, so the path continues into the second tile.
    const Ray through = CastRay(mesh, Vector3f(1, 0, 0.5f), Vector3f(3, 0, 0.5f));
    EXPECT_EQ(through.t, FLT_MAX);
    EXPECT_EQ(through.path, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(1, 0)}));
    // z = 1.5 meets the same edge where nothing lies behind it. The wall at x = 2 is halfway from
    // 1 to 3, so t is 0.5.
    const Ray wall = CastRay(mesh, Vector3f(1, 0, 1.5f), Vector3f(3, 0, 1.5f));
    EXPECT_FLOAT_EQ(wall.t, 0.5f);
    ExpectVec(wall.normal, Vector3f(-1, 0, 0), "normal");
    // A polygon the filter excludes is a wall too.
    QueryFilter filter;
    filter.SetIncludeFlags(2);
    NavMeshTileSetDescription set = HalfCoveredBorder();
    // Only the left polygon is given flag 2, so the start passes the filter and its neighbour does
    // not. The flags are set in the description before the mesh is built from it.
    set.tiles[0].polygons[0].flags = 2;
    QueryMesh flagged(set);
    const Ray excluded = CastRay(flagged, Vector3f(1, 0, 0.5f), Vector3f(3, 0, 0.5f), filter);
    EXPECT_FLOAT_EQ(excluded.t, 0.5f);
}

TEST(NavRaycastWithCost, ItSumsAreaCostTimesLengthAndStopsAtWhatTheFilterExcludes)
{
    // Each digit is a one-unit square of that area, with the flag 1 << area; the space leaves a
    // gap, which makes x = 3 a wall.
    QueryMesh mesh(MapTile({"024 "}));
    QueryFilter filter;
    filter.SetAreaCost(2, 3.0f);
    filter.SetAreaCost(4, 5.0f);
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {2.5f, 0, 0.5f};
    const PolyRef start = mesh.Ref(0, 0);
    // The outputs start with values the query should not produce, so a zero normal or mask below
    // proves that it was written.
    float t = -1, normal[3] = {9, 9, 9}, cost = -1, height = -1;
    std::uint32_t mask = 99;
    EXPECT_EQ(mesh.query->RaycastWithCost(start, a, b, filter, &t, normal, &mask, &cost, &height), NavStatusSuccess);
    EXPECT_EQ(t, 1.0f);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[2], 0.0f);
    // The mask holds the flags of the polygon the ray ended in, here area 4.
    EXPECT_EQ(mask, 1u << 4);
    // The ray spends 0.5 in area 0, 1 in area 2 and 0.5 in area 4, at costs 1, 3 and 5: 0.5 + 3 +
    // 2.5 = 6.
    EXPECT_FLOAT_EQ(cost, 0.5f * 1 + 1.0f * 3 + 0.5f * 5);
    EXPECT_FLOAT_EQ(height, 0.0f);

    // Into an excluded polygon: its flags and no way through.
    QueryFilter skip2 = filter;
    // All bits but the one for area 2. The ray now stops at x = 1, which is 0.5 into a length of
    // 2, so t is 0.25.
    skip2.SetIncludeFlags(~(1u << 2));
    EXPECT_EQ(mesh.query->RaycastWithCost(start, a, b, skip2, &t, normal, &mask, &cost, nullptr), NavStatusSuccess);
    EXPECT_FLOAT_EQ(t, 0.25f);
    EXPECT_EQ(mask, 1u << 2);
    // An excluded polygon makes the cost FLT_MAX, while a plain wall leaves the sum up to the
    // wall. Together with the mask this lets a caller tell the two stops apart.
    EXPECT_EQ(cost, FLT_MAX);
    EXPECT_FLOAT_EQ(normal[0], -1.0f);

    // Against a wall: mask 0, the cost so far, the wall's normal and height.
    const float past[3] = {3.5f, 2, 0.5f};
    EXPECT_EQ(mesh.query->RaycastWithCost(start, a, past, filter, &t, normal, &mask, &cost, &height),
              NavStatusSuccess);
    // The wall at x = 3 is 2.5 along a ray 3 long; the end's height of 2 plays no part in it. The
    // whole last square is crossed this time, so the cost is 0.5 + 3 + 5 = 8.5.
    EXPECT_FLOAT_EQ(t, 2.5f / 3.0f);
    EXPECT_EQ(mask, 0u);
    EXPECT_FLOAT_EQ(cost, 0.5f * 1 + 1.0f * 3 + 1.0f * 5);
    EXPECT_FLOAT_EQ(normal[0], -1.0f);
    EXPECT_FLOAT_EQ(height, 0.0f);

    // Every output after t may be left out; a bad start is refused.
    EXPECT_EQ(mesh.query->RaycastWithCost(start, a, b, filter, &t, nullptr, nullptr, nullptr, nullptr),
              NavStatusSuccess);
    EXPECT_EQ(mesh.query->RaycastWithCost(0, a, b, filter, &t, nullptr, nullptr, nullptr, nullptr), kInvalid);
}

TEST(NavMoveAlongSurface, ItReachesWhatItCanAndElseStopsAtTheWallNearestTheTarget)
{
    QueryMesh mesh(MapTile({"#####"}));
    const Vector3f start(0.5f, 0, 0.5f);

    // The row covers z = 0 to 1, so a target at z = 3 is out of reach. The point of the top wall
    // nearest to it has the same x, and getting there takes the polygons 0, 1 and 2.
    const Move blocked = MoveAlong(mesh, start, Vector3f(2.5f, 0, 3));
    EXPECT_EQ(blocked.status, NavStatusSuccess);
    ExpectVec(blocked.result, Vector3f(2.5f, 0, 1), "behind the wall");
    EXPECT_EQ(blocked.visited, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2)}));

    // The target's y is 0.25 although the squares are flat at 0. A reached target comes back
    // exactly as given, height included, so these checks use equality and not a tolerance.
    const Vector3f target(3.7f, 0.25f, 0.8f);
    const Move reached = MoveAlong(mesh, start, target);
    EXPECT_EQ(reached.status, NavStatusSuccess);
    EXPECT_EQ(reached.result.x, target.x);
    EXPECT_EQ(reached.result.y, target.y);
    EXPECT_EQ(reached.result.z, target.z);
    EXPECT_EQ(reached.visited.size(), 4u);

    // The visited list keeps the first two polygons from the start and drops the rest, with the
    // status bit to say so.
    const Move cut = MoveAlong(mesh, start, target, QueryFilter(), 2);
    EXPECT_EQ(cut.status, NavStatusSuccess | NavStatusBufferTooSmall);
    EXPECT_EQ(cut.visited, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1)}));

    QueryFilter none;
    // With no include flags no polygon passes, the start among them, and the move fails without
    // the invalid-parameter bit that a start of 0 brings.
    none.SetIncludeFlags(0);
    EXPECT_EQ(MoveAlong(mesh, start, target, none).status, NavStatusFailure);
    float result[3];
    int count;
    EXPECT_EQ(mesh.query->MoveAlongSurface(0, &start.x, &target.x, QueryFilter(), result, nullptr, &count, 0),
              kInvalid);
}

TEST(NavMoveAlongSurface, ALongRowIsWalkedOnlyAsFarAsItsSmallPoolReaches)
{
    // A hundred unit squares in one row, with the target in the last, so the walk runs out of
    // nodes long before it gets there.
    QueryMesh mesh(MapTile({std::string(100, '#')}));
    const Vector3f target(99.5f, 0, 0.5f);
    const Move move = MoveAlong(mesh, Vector3f(0.5f, 0, 0.5f), target);
    EXPECT_EQ(move.status, NavStatusSuccess);
    // Sixty-four polygons, far more than the 48 a walk keeps waiting: the
    // best wall point of the last is the answer, not the target.
    ASSERT_EQ(move.visited.size(), std::size_t(NavMeshQuery::kTinyPoolNodes));
    EXPECT_EQ(move.visited.back(), mesh.Ref(0, NavMeshQuery::kTinyPoolNodes - 1));
    // The last polygon visited has index kTinyPoolNodes - 1 and spans one unit, so its far side
    // lies at x = kTinyPoolNodes. That side leads on to the next square and is no wall, which
    // leaves the ends of the top and bottom walls as the closest points.
    EXPECT_EQ(move.result.x, float(NavMeshQuery::kTinyPoolNodes));
    // The target's z of 0.5 is equally far from both walls, so either corner is a correct answer.
    EXPECT_TRUE(move.result.z == 0.0f || move.result.z == 1.0f);
}

TEST(NavNearestBoundary, TheNearestWallOrExcludedPolygonFromAPoint)
{
    QueryFilter filter;
    std::uint32_t mask = 99;
    float normal[3], hit[3];

    // A room of 4 × 4 squares: from (2.3, 1.5) the wall along z = 0 is nearest.
    QueryMesh room(SquareTile(0, 0, 4, 4));
    // The four walls are 2.3, 1.7, 1.5 and 2.5 away, so there is a single nearest one. It does not
    // belong to the start's own square, which covers z = 1 to 2, so the search has to cross into
    // the square below.
    const float center[3] = {2.3f, 0, 1.5f};
    EXPECT_EQ(room.query->FindNearestBoundary(room.At(2.3f, 1.5f), center, filter, &mask, normal, hit),
              NavStatusSuccess);
    EXPECT_EQ(mask, 0u);
    ExpectVec(Vector3f(hit), Vector3f(2.3f, 0, 0), "hit");
    ExpectVec(Vector3f(normal), Vector3f(0, 0, 1), "normal");

    // At the centre of a one-polygon square room all four walls are as near: the first found (its first edge) wins.
    QueryMesh square(MapTile({"#"}, 2.0f));
    const float middle[3] = {1, 0, 1};
    EXPECT_EQ(square.query->FindNearestBoundary(square.Ref(0, 0), middle, filter, &mask, normal, hit),
              NavStatusSuccess);
    ExpectVec(Vector3f(hit), Vector3f(0, 0, 1), "hit");
    // The normal points from the wall back into the room, towards the query point.
    ExpectVec(Vector3f(normal), Vector3f(1, 0, 0), "normal");

    // A polygon the filter excludes is a boundary, reported with its flags.
    QueryMesh corridor(MapTile({"#1##"}));
    QueryFilter onlyArea0;
    onlyArea0.SetIncludeFlags(1);
    // At x = 0.6 the excluded square is 0.4 away, the side walls 0.5 and the left wall 0.6, so it
    // is the excluded neighbour that must win.
    const float inFirst[3] = {0.6f, 0, 0.5f};
    EXPECT_EQ(corridor.query->FindNearestBoundary(corridor.Ref(0, 0), inFirst, onlyArea0, &mask, normal, hit),
              NavStatusSuccess);
    EXPECT_EQ(mask, 2u);
    ExpectVec(Vector3f(hit), Vector3f(1, 0, 0.5f), "hit");
    ExpectVec(Vector3f(normal), Vector3f(-1, 0, 0), "normal");

    EXPECT_EQ(corridor.query->FindNearestBoundary(0, inFirst, filter, &mask, normal, hit), NavStatusFailure);
    // A start the filter excludes fails as a missing one does; here both give the bare failure
    // bit.
    EXPECT_EQ(corridor.query->FindNearestBoundary(corridor.Ref(0, 1), inFirst, onlyArea0, &mask, normal, hit),
              NavStatusFailure);
}

TEST(NavLocalNeighbourhood, ItKeepsToItsRadiusAndStopsWhenFull)
{
    QueryMesh mesh(SquareTile(0, 0, 10, 10));
    const float center[3] = {5.5f, 0, 5.5f};
    // The portals around the centre square are 0.5 away and those into the corner squares about
    // 0.71, both within 1.2. The next ring begins behind portals 1.5 away.
    const float radius = 1.2f;
    PolyRef refs[64], parents[64];
    int count = 0;
    const PolyRef start = mesh.At(5.5f, 5.5f);
    EXPECT_EQ(mesh.query->FindLocalNeighbourhood(start, center, radius, QueryFilter(), refs, parents, &count, 64),
              NavStatusSuccess);
    // The 3 × 3 squares around the centre: their portals come within 1.2, the next ring's do not.
    ASSERT_EQ(count, 9);
    // The start comes first and has parent 0, as nothing led to it; the loop below therefore
    // begins at 1.
    EXPECT_EQ(refs[0], start);
    EXPECT_EQ(parents[0], 0u);
    for (int i = 1; i < count; ++i)
    {
        // Entered from a polygon found before it, through a portal within the radius.
        EXPECT_NE(std::find(refs, refs + i, parents[i]), refs + i) << i;
        float l[3], r[3], t;
        ASSERT_EQ(mesh.query->GetPortalPoints(parents[i], refs[i], l, r, nullptr, nullptr), NavStatusSuccess);
        // The distance is squared, so it is held against the squared radius, 1.44.
        EXPECT_LE(DistancePtSegSqr2D(center, l, r, &t), radius * radius) << i;
    }
    // Steps of 1 from -1 are exact in float, so the loops visit nine squares. With the count of 9
    // above, finding each of them proves that the result holds no duplicate and no stranger.
    for (float dx = -1; dx <= 1; ++dx)
        for (float dz = -1; dz <= 1; ++dz)
            EXPECT_NE(std::find(refs, refs + count, mesh.At(5.5f + dx, 5.5f + dz)), refs + count) << dx << dz;

    int few = 0;
    EXPECT_EQ(mesh.query->FindLocalNeighbourhood(start, center, radius, QueryFilter(), refs, nullptr, &few, 3),
              NavStatusSuccess | NavStatusBufferTooSmall);
    EXPECT_EQ(few, 3);
    // Even with no room for the start itself the call counts as a success that was cut short, and
    // reports 0 polygons.
    EXPECT_EQ(mesh.query->FindLocalNeighbourhood(start, center, radius, QueryFilter(), refs, nullptr, &few, 0),
              NavStatusSuccess | NavStatusBufferTooSmall);
    EXPECT_EQ(few, 0);
    EXPECT_EQ(mesh.query->FindLocalNeighbourhood(0, center, radius, QueryFilter(), refs, nullptr, &few, 8), kInvalid);
}

TEST(NavWallSegments, AnEdgeHalfCoveredByTheNextTileIsOnePortalAndOneWall)
{
    QueryMesh mesh(HalfCoveredBorder());
    const PolyRef square = mesh.Ref(0, 0);
    float segments[16 * 6];
    PolyRef refs[16];
    int count = 0;
    EXPECT_EQ(mesh.query->GetPolyWallSegments(square, QueryFilter(), segments, refs, &count, 16), NavStatusSuccess);
    // Three whole walls, plus the right edge split into a portal for z = 0 to 1 and a wall for z =
    // 1 to 2.
    ASSERT_EQ(count, 5);
    int portals = 0, rightWalls = 0;
    for (int i = 0; i < count; ++i)
    {
        // Six floats a segment: x, y, z of one end, then of the other. Which end comes first is
        // left open, hence the min and max on z.
        const float* s = &segments[i * 6];
        const bool onRight = s[0] == 2.0f && s[3] == 2.0f;
        if (refs[i] != 0)
        {
            ++portals;
            EXPECT_EQ(refs[i], mesh.Ref(1, 0));
            // The point where the edge is split gets a tolerance of 0.01, while the edge's own
            // ends at z = 0 and 2 must be exact.
            EXPECT_NEAR(std::max(s[2], s[5]), 1.0f, 0.01f);
            EXPECT_EQ(std::min(s[2], s[5]), 0.0f);
        }
        else if (onRight)
        {
            ++rightWalls;
            EXPECT_EQ(std::max(s[2], s[5]), 2.0f);
            EXPECT_NEAR(std::min(s[2], s[5]), 1.0f, 0.01f);
        }
    }
    EXPECT_EQ(portals, 1);
    EXPECT_EQ(rightWalls, 1);

    // Walls only: the portal goes.
    EXPECT_EQ(mesh.query->GetPolyWallSegments(square, QueryFilter(), segments, nullptr, &count, 16), NavStatusSuccess);
    // Without a refs array there is nowhere to say what lies behind a portal, so portals are left
    // out: 5 - 1 = 4.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(mesh.query->GetPolyWallSegments(square, QueryFilter(), segments, nullptr, &count, 2),
              NavStatusSuccess | NavStatusBufferTooSmall);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mesh.query->GetPolyWallSegments(0, QueryFilter(), segments, nullptr, &count, 2), kInvalid);
}

TEST(NavWallSegments, InsideATileAnExcludedNeighbourIsAWallUnlessPortalsAreAsked)
{
    QueryMesh mesh(MapTile({"#1"}));
    QueryFilter onlyArea0;
    onlyArea0.SetIncludeFlags(1);
    float segments[8 * 6];
    PolyRef refs[8];
    int count = 0;
    mesh.query->GetPolyWallSegments(mesh.Ref(0, 0), QueryFilter(), segments, nullptr, &count, 8);
    // The neighbour passes the default filter, so the shared edge is a portal and is dropped. The
    // next call excludes the neighbour, and the same edge becomes the fourth wall.
    EXPECT_EQ(count, 3);
    mesh.query->GetPolyWallSegments(mesh.Ref(0, 0), onlyArea0, segments, nullptr, &count, 8);
    EXPECT_EQ(count, 4);
    // With portals the neighbour is reported whatever the filter says; the caller decides.
    mesh.query->GetPolyWallSegments(mesh.Ref(0, 0), onlyArea0, segments, refs, &count, 8);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(std::count(refs, refs + 4, mesh.Ref(0, 1)), 1);
    float va[3], vb[3];
    // Edge 2 of a square is its right one, running from z = 1 down to z = 0. Index 4 is one past
    // the last edge and is refused.
    EXPECT_TRUE(mesh.query->GetPolyEdge(mesh.Ref(0, 0), 2, va, vb));
    ExpectVec(Vector3f(va), Vector3f(1, 0, 1), "edge start");
    ExpectVec(Vector3f(vb), Vector3f(1, 0, 0), "edge end");
    EXPECT_FALSE(mesh.query->GetPolyEdge(mesh.Ref(0, 0), 4, va, vb));
    EXPECT_FALSE(mesh.query->GetPolyEdge(0, 0, va, vb));
}

TEST(NavLocalQueries, NoneOfThemFollowsARunTimeLink)
{
    // Two pairs of squares with a gap from x = 2 to 4. The link made below bridges it, so any
    // result beyond x = 2 would mean that a query had followed the link.
    QueryMesh mesh(MapTile({"##  ##"}, 1.0f, nullptr, 0, 0, 6.0f));
    const Vector3f from(1.5f, 0, 0.5f), to(4.5f, 0, 0.5f);
    const PolyRef link = mesh.mesh.AddDynamicOffMeshLink(&from.x, &to.x, 1, true, 0);
    ASSERT_NE(link, 0u);
    const PolyRef start = mesh.Ref(0, 1);

    const Ray ray = CastRay(mesh, from, to);
    // The wall at x = 2 is 0.5 along a ray 3 long.
    EXPECT_FLOAT_EQ(ray.t, 1.0f / 6.0f);
    EXPECT_EQ(ray.path, std::vector<PolyRef>{start});

    const Move move = MoveAlong(mesh, from, to);
    ExpectVec(move.result, Vector3f(2, 0, 0.5f), "move");

    PolyRef refs[16];
    int count = 0;
    // The radius of 10 covers the whole tile, so only connectivity limits the result: the two
    // squares left of the gap.
    mesh.query->FindLocalNeighbourhood(start, &from.x, 10.0f, QueryFilter(), refs, nullptr, &count, 16);
    EXPECT_EQ(count, 2);

    float segments[8 * 6];
    PolyRef segmentRefs[8];
    // The refs array is passed so that portals are listed too; otherwise a followed link would be
    // dropped and the check below would prove nothing.
    mesh.query->GetPolyWallSegments(start, QueryFilter(), segments, segmentRefs, &count, 8);
    EXPECT_EQ(std::count(segmentRefs, segmentRefs + count, link), 0);

    std::uint32_t mask;
    float normal[3], hit[3];
    // At x = 1.9 the gap's edge is 0.1 away and the side walls are 0.5.
    const float beside[3] = {1.9f, 0, 0.5f};
    mesh.query->FindNearestBoundary(start, beside, QueryFilter(), &mask, normal, hit);
    ExpectVec(Vector3f(hit), Vector3f(2, 0, 0.5f), "boundary");
}

TEST(NavQueryMemory, AThousandQueriesAllocateNothing)
{
    NavMeshTileDescription left = SquareTile(0, 0, 10, 6), right = SquareTile(1, 0, 10, 6);
    right.polygons[7].area = 2;
    QueryMesh mesh(SetOf(10.0f, {left, right}));
    const Vector3f a(1, 0, 1), b(19, 0, 9);
    ASSERT_NE(mesh.mesh.AddDynamicOffMeshLink(&a.x, &b.x, 1, true, 0), 0u);
    QueryFilter filter;
    filter.SetAreaCost(2, 4.0f);
    // A fixed seed gives the engine the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> x(0.0f, 20.0f), z(0.0f, 10.0f);

    // Read after the mesh, the query and the link are built, so that their own allocations do not
    // count. Nothing in the loop checks a status: the one claim is that this number stays the
    // same.
    const std::uint64_t before = NavMemoryAllocationCount();
    for (int i = 0; i < 1000; ++i)
    {
        const float p[3] = {x(random), 0, z(random)}, q[3] = {x(random), 0, z(random)};
        const float extents[3] = {1, 1, 1};
        PolyRef startRef, endRef;
        float startPt[3], endPt[3];
        mesh.query->FindNearestPoly(p, extents, filter, &startRef, startPt);
        mesh.query->FindNearestPoly(q, extents, filter, &endRef, endPt);
        PolyRef path[64];
        int count = 0;
        mesh.query->BeginPathSearch(startRef, endRef, startPt, endPt, &filter);
        // Every third round allows 5 iterations a call, so the search can be suspended and
        // resumed; the others allow 1000. The loop ends on failure as well, since a failed search
        // is no longer in progress.
        while (NavStatusIsInProgress(mesh.query->UpdatePathSearch(i % 3 ? 1000 : 5, nullptr)))
        {
        }
        // Odd rounds finish with the full path and even ones with the partial form, given a
        // one-polygon path, so both endings are covered.
        if (i % 2)
            mesh.query->EndPathSearch(path, &count, 64);
        else
            mesh.query->EndPathSearchPartial(&startRef, 1, path, &count, 64);
        float corners[16 * 3];
        unsigned char flags[16];
        PolyRef refs[16];
        int cornerCount;
        // This has to come before the raycast, which reuses path and count as its own output; from
        // there on they are scratch space.
        mesh.query->FindStraightPath(startPt, endPt, path, count, corners, flags, refs, &cornerCount, 16);
        float t, hit[3], normal[3], cost, height, result[3];
        std::uint32_t mask;
        mesh.query->Raycast(startRef, startPt, endPt, filter, &t, hit, normal, path, &count, 64);
        mesh.query->RaycastWithCost(startRef, startPt, endPt, filter, &t, normal, &mask, &cost, &height);
        mesh.query->MoveAlongSurface(startRef, startPt, endPt, filter, result, path, &count, 16);
        mesh.query->FindNearestBoundary(startRef, startPt, filter, &mask, normal, hit);
        mesh.query->FindLocalNeighbourhood(startRef, startPt, 3.0f, filter, path, refs, &count, 16);
        float segments[18 * 6];
        mesh.query->GetPolyWallSegments(startRef, filter, segments, refs, &count, 16);
        mesh.query->ClosestPointOnPoly(endRef, p, result);
        mesh.query->GetPolyHeight(endRef, q, &height);
    }
    EXPECT_EQ(NavMemoryAllocationCount(), before);
}

TEST(NavRaycast, DamagedLinksCannotHandARayBackAndForthForEver)
{
    // Square A and a narrower polygon B inside A's x range, each linked to the
    // other through its right edge: a ray to the right leaves A into B and B
    // back into A, never getting further.
    std::vector<unsigned char> bytes = WriteTile(MapTile({"# #"}));
    NavMeshPoly* polys = PolysOf(bytes);
    float* verts = reinterpret_cast<float*>(bytes.data() + LayoutOf(bytes).verts);
    const float narrow[4] = {0.2f, 0.2f, 0.6f, 0.6f};
    // B's vertices are its own, as the gap in the map keeps the squares from sharing corners, so
    // moving them leaves A alone. The factor 3 picks the x of each vertex, giving B the range 0.2
    // to 0.6.
    for (int i = 0; i < 4; ++i)
        verts[polys[1].verts[i] * 3] = narrow[i];
    // A neighbour is stored as its polygon index plus one: 2 stands for polygon 1, and 1 for
    // polygon 0.
    polys[0].neis[2] = 2;
    polys[1].neis[2] = 1;
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(ParamsFor(3.0f), 1), NavStatusSuccess);
    PolyRef base = 0;
    ASSERT_EQ(AddTileCopy(mesh, bytes, 0, &base), NavStatusSuccess);
    NavMeshQuery* query = CreateNavMeshQuery(&mesh, 64);
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {5, 0, 0.5f};
    float t, hit[3], normal[3], cost, result[3];
    std::uint32_t mask;
    PolyRef path[128];
    int count;
    // The main thing is that the call returns. The 128 path entries leave ample room, and t below
    // 1 shows that the ray gave up short of x = 5 and did not claim to have arrived.
    EXPECT_EQ(query->Raycast(base, a, b, QueryFilter(), &t, hit, normal, path, &count, 128), NavStatusSuccess);
    EXPECT_LT(t, 1.0f);
    EXPECT_EQ(query->RaycastWithCost(base, a, b, QueryFilter(), &t, normal, &mask, &cost, nullptr), NavStatusSuccess);
    EXPECT_LT(t, 1.0f);
    EXPECT_EQ(query->MoveAlongSurface(base, a, b, QueryFilter(), result, path, &count, 128), NavStatusSuccess);
    // The query was created on the local mesh, so it is destroyed while that mesh still exists.
    DestroyNavMeshQuery(query);
}
