// The path corridor: corners, moves, the merges that keep its path joined up,
// staleness against the mesh's change counter, off-mesh hand-overs and the
// two ways it shortens itself.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/PathCorridor.h"

using namespace navtest;

namespace
{
// What one FindCorners call gave, copied out of its raw arrays. The three vectors run in parallel:
// index i in each speaks of the same corner, and their common size is the count the call reported.
struct Corners
{
    NavStatus status = 0;
    std::vector<Vector3f> points;
    std::vector<unsigned char> flags;
    std::vector<PolyRef> polys;
};

// Asks the corridor for its next corners and copies them into vectors a test can compare.
// maxCorners must stay at or below 8, the room in the local arrays, as nothing here checks it.
Corners CornersOf(const PathCorridor& corridor, const NavMeshQuery* query, int maxCorners = 4)
{
    float verts[8 * 3];
    unsigned char flags[8];
    PolyRef polys[8];
    // Starts at -1 so that, should the call report no count, the copy loop does not run and the
    // vectors stay empty.
    int count = -1;
    Corners corners;
    corners.status = corridor.FindCorners(verts, flags, polys, &count, maxCorners, query);
    for (int i = 0; i < count; ++i)
    {
        corners.points.push_back(Vector3f(&verts[i * 3]));
        corners.flags.push_back(flags[i]);
        corners.polys.push_back(polys[i]);
    }
    return corners;
}

// A copy, not a view, so a test can hold it while later moves change the corridor's own array.
std::vector<PolyRef> PathOf(const PathCorridor& corridor)
{
    return std::vector<PolyRef>(corridor.GetPath(), corridor.GetPath() + corridor.GetPathCount());
}

// A corridor on mesh from pos along path to target.
void Follow(PathCorridor& corridor, QueryMesh& mesh, Vector3f pos, Vector3f target, const std::vector<PolyRef>& path)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // with a corridor that has no path.
    ASSERT_TRUE(corridor.Init(&mesh.mesh, 256));
    // Reset has to come first: it gives the corridor its position, while SetCorridor is handed
    // just the target and the path. The path must not be empty, as front() is read here, and its
    // first polygon should be the one pos stands on.
    corridor.Reset(path.front(), &pos.x);
    corridor.SetCorridor(&target.x, mesh.query, path.data(), int(path.size()), false);
}

// "##  ##" with a one-way stored connection from the second square to the fifth.
NavMeshTileDescription IslandsWithJump()
{
    // The four squares take polygon indices 0 to 3 (x 0..1, 1..2, 4..5 and 5..6), so the stored
    // connection comes after them as index 4, which is how the tests fetch its ref.
    NavMeshTileDescription tile = MapTile({"##  ##"}, 1.0f, nullptr, 0, 0, 6.0f);
    NavMeshOffMeshConnectionDescription jump;
    jump.start = Vector3f(1.5f, 0, 0.5f);
    jump.end = Vector3f(4.5f, 0, 0.5f);
    jump.bidirectional = false;
    tile.offMeshConnections.push_back(jump);
    return tile;
}
} // namespace

TEST(NavPathCorridor, CornersWhereTheAgentStandsAreDropped)
{
    // An L: two squares along x, then one up; the turn's corner is (1, 1).
    QueryMesh mesh(MapTile({"##", " #"}));
    // Index 0 is the square at x 0..1, index 1 the one beside it at x 1..2, and index 2 the one
    // above that, at z 1..2.
    const std::vector<PolyRef> path = {mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2)};
    const Vector3f target(1.5f, 0, 1.5f);
    struct Case
    {
        // How far short of the turn the agent stands along x. At 0.005 the turn counts as reached
        // and only the target is left; at 0.02 it is still reported, so the limit lies between the
        // two.
        float fromCorner;
        std::size_t corners;
    } cases[] = {{0.005f, 1}, {0.02f, 2}};
    for (const Case& c : cases)
    {
        PathCorridor corridor;
        Follow(corridor, mesh, Vector3f(1 - c.fromCorner, 0, 1), target, path);
        const Corners corners = CornersOf(corridor, mesh.query);
        EXPECT_EQ(corners.status, NavStatusSuccess);
        ASSERT_EQ(corners.points.size(), c.corners) << c.fromCorner;
        // The target closes the list in both cases, with the end flag and no other.
        EXPECT_EQ(corners.flags.back(), kStraightPathEnd);
        if (c.corners == 2)
        {
            EXPECT_TRUE(Near(corners.points[0], Vector3f(1, 0, 1)));
        }
    }
}

TEST(NavPathCorridor, CornersStopAtAnOffMeshConnection)
{
    QueryMesh mesh(IslandsWithJump());
    const PolyRef con = mesh.Ref(0, 4);
    const std::vector<PolyRef> path = {mesh.Ref(0, 0), mesh.Ref(0, 1), con, mesh.Ref(0, 2), mesh.Ref(0, 3)};
    // From the first square, and from 0.005 before the connection, whose
    // corner stays however near: the agent must be handed over first.
    for (float x : {0.5f, 1.495f})
    {
        PathCorridor corridor;
        // The corridor has to begin with the polygon the agent is on. From x 0.5 that is the first
        // square; 1.495 is already in the second, so the first ref is left out.
        const std::vector<PolyRef> from = x < 1 ? path : std::vector<PolyRef>(path.begin() + 1, path.end());
        Follow(corridor, mesh, Vector3f(x, 0, 0.5f), Vector3f(5.5f, 0, 0.5f), from);
        const Corners corners = CornersOf(corridor, mesh.query);
        // The path goes on to x 5.5, yet the list ends at the connection's start: what lies past
        // the jump is not reported until the hand-over. At 1.495 the distance is 0.005, at which
        // an ordinary corner is dropped.
        ASSERT_EQ(corners.points.size(), 1u) << x;
        EXPECT_EQ(corners.flags[0], kStraightPathOffMeshConnection);
        EXPECT_EQ(corners.polys[0], con);
        EXPECT_TRUE(Near(corners.points[0], Vector3f(1.5f, 0, 0.5f)));
    }
}

TEST(NavPathCorridor, MovingThePosition)
{
    QueryMesh mesh(MapTile({"#####"}));
    // Four of the five squares; the fifth is kept for the target to move into further down.
    const std::vector<PolyRef> path = {mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2), mesh.Ref(0, 3)};
    PathCorridor corridor;
    Follow(corridor, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(3.5f, 0, 0.5f), path);
    QueryFilter filter;

    // Only a change in x or z moves it.
    const float above[3] = {0.5f, 3, 0.5f};
    corridor.MovePosition(above, mesh.query, filter);
    EXPECT_EQ(corridor.GetPos()[1], 0.0f);
    EXPECT_EQ(PathOf(corridor), path);

    // Along the path: the polygons left behind go, the height is the surface's.
    const float ahead[3] = {1.5f, 2, 0.7f};
    // The move crosses from square 0 into square 1, so square 0 leaves the front of the path and
    // three polygons remain. The height asked for, 2, gives way to the floor's 0.
    corridor.MovePosition(ahead, mesh.query, filter);
    EXPECT_TRUE(corridor.IsValid());
    EXPECT_EQ(PathOf(corridor), std::vector<PolyRef>(path.begin() + 1, path.end()));
    EXPECT_EQ(corridor.GetPos()[0], 1.5f);
    EXPECT_EQ(corridor.GetPos()[1], 0.0f);
    EXPECT_EQ(corridor.GetPos()[2], 0.7f);
    // Into a wall: as far as the wall.
    const float beyond[3] = {1.5f, 0, 4};
    // The strip is one square deep, so a move towards z 4 ends at its edge, z 1.
    corridor.MovePosition(beyond, mesh.query, filter);
    EXPECT_FLOAT_EQ(corridor.GetPos()[2], 1.0f);

    // A move the surface refuses (the start polygon is excluded) clears the valid flag and keeps the position.
    QueryFilter none;
    // With no include flags no polygon passes the filter, not even the one the agent stands on.
    none.SetIncludeFlags(0);
    const float elsewhere[3] = {2.5f, 0, 0.5f};
    corridor.MovePosition(elsewhere, mesh.query, none);
    EXPECT_FALSE(corridor.IsValid());
    EXPECT_EQ(corridor.GetPos()[0], 1.5f);

    // The target moves along the end of the path and keeps the path joined.
    PathCorridor chase;
    Follow(chase, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(2.5f, 0, 0.5f), {path[0], path[1], path[2]});
    const float further[3] = {4.5f, 0, 0.5f};
    // The target goes from square 2 by way of 3 to 4. The path already ends in 2, so 3 and 4 are
    // appended to it and the front stays as it was.
    chase.MoveTargetPosition(further, mesh.query, filter);
    EXPECT_EQ(PathOf(chase), (std::vector<PolyRef>{path[0], path[1], path[2], path[3], mesh.Ref(0, 4)}));
    EXPECT_EQ(chase.GetTarget()[0], 4.5f);
}

// Drives the three merges directly with made-up refs; they work on plain arrays, so no mesh is
// needed. When the start moved over P, Q, R and the path was P, S, the agent is now on R and must
// come back through Q to P, giving R, Q, P, S. A moved end appends in walking order instead, and a
// shortcut replaces the front up to the last polygon both lists share. Where nothing is shared the
// path stays as it is.
TEST(NavPathCorridor, MergesJoinPathsWithoutPassingTheirRoom)
{
    const PolyRef P = 1, Q = 2, R = 3, S = 4, T = 5, U = 6;
    struct Case
    {
        const char* what;
        // The three merges have the same signature, so one table can hold them all. The arguments
        // are the path, its count, its room, the visited polygons and their count.
        int (*merge)(PolyRef*, int, int, const PolyRef*, int);
        std::vector<PolyRef> path;
        std::vector<PolyRef> visited;
        int maxPath;
        std::vector<PolyRef> expected;
    } cases[] = {
        {"start moved", MergeCorridorStartMoved, {P, S}, {P, Q, R}, 8, {R, Q, P, S}},
        {"start moved, nothing shared", MergeCorridorStartMoved, {P, S}, {Q, R}, 8, {P, S}},
        {"start moved on", MergeCorridorStartMoved, {P, Q, R, S}, {P, Q}, 8, {Q, R, S}},
        {"start moved, room for 3", MergeCorridorStartMoved, {P, S, T, U}, {P, Q, R}, 3, {R, Q, P}},
        {"end moved", MergeCorridorEndMoved, {P, Q, R}, {R, S, T}, 8, {P, Q, R, S, T}},
        {"end moved, room for 4", MergeCorridorEndMoved, {P, Q, R}, {R, S, T}, 4, {P, Q, R, S}},
        {"end moved back", MergeCorridorEndMoved, {P, Q, R}, {Q, S}, 8, {P, Q, S}},
        {"end moved, nothing shared", MergeCorridorEndMoved, {P, Q}, {S, T}, 8, {P, Q}},
        {"shortcut", MergeCorridorStartShortcut, {P, Q, R, S}, {P, T, S}, 8, {P, T, S}},
        {"shortcut, room for 2", MergeCorridorStartShortcut, {P, Q, R, S, U}, {P, T, R}, 2, {P, T}},
        {"shortcut meeting at the start", MergeCorridorStartShortcut, {P, Q}, {P, T}, 8, {P, Q}},
    };
    for (const Case& c : cases)
    {
        std::vector<PolyRef> path = c.path;
        // The buffer holds the longer of path and maxPath plus four spare elements, and resize
        // fills just the new ones with 0xEEEE. A write past the room then shows up as a changed
        // marker instead of running off the vector.
        path.resize(std::max<std::size_t>(path.size(), std::size_t(c.maxPath)) + 4, 0xEEEE);
        const int count = c.merge(path.data(), int(c.path.size()), c.maxPath, c.visited.data(), int(c.visited.size()));
        EXPECT_LE(count, c.maxPath) << c.what;
        EXPECT_EQ(std::vector<PolyRef>(path.begin(), path.begin() + count), c.expected) << c.what;
        // Where the path was longer than maxPath, the elements in between held path refs from the
        // start, so they are passed over. With four polygons and room for 3, index 3 is not judged
        // and 4 to 7 must still be 0xEEEE.
        for (std::size_t i = std::size_t(c.maxPath); i < path.size(); ++i)
            EXPECT_TRUE(i < c.path.size() || path[i] == 0xEEEE) << c.what << ": wrote past maxPath";
    }
}

TEST(NavPathCorridor, StalenessFollowsTheMeshsChangeCounter)
{
    QueryMesh mesh(MapTile({"##  ##"}, 1.0f, nullptr, 0, 0, 6.0f));
    PathCorridor corridor;
    Follow(corridor, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(1.5f, 0, 0.5f), {mesh.Ref(0, 0), mesh.Ref(0, 1)});
    EXPECT_FALSE(corridor.IsStale());
    // The flag alone makes the corridor stale, with the mesh unchanged.
    corridor.MarkStale(true);
    EXPECT_TRUE(corridor.IsStale());
    corridor.MarkStale(false);
    EXPECT_FALSE(corridor.IsStale());
    const float a[3] = {1.5f, 0, 0.5f}, b[3] = {4.5f, 0, 0.5f};
    // Adding a link moves the mesh's change counter, though this path does not use the link.
    // MarkStale(false) below then accepts the mesh as it now is.
    ASSERT_NE(mesh.mesh.AddDynamicOffMeshLink(a, b, 1, true, 0), 0u);
    EXPECT_TRUE(corridor.IsStale());
    corridor.MarkStale(false);
    EXPECT_FALSE(corridor.IsStale());

    // A fresh corridor is all zero, and stale.
    PathCorridor fresh;
    EXPECT_EQ(fresh.GetPathCount(), 0);
    EXPECT_EQ(fresh.GetVersion(), 0u);
    EXPECT_TRUE(fresh.IsStale());
}

TEST(NavPathCorridor, HandingOverAnOffMeshConnection)
{
    QueryMesh mesh(IslandsWithJump());
    const PolyRef con = mesh.Ref(0, 4);
    const std::vector<PolyRef> path = {mesh.Ref(0, 0), mesh.Ref(0, 1), con, mesh.Ref(0, 2), mesh.Ref(0, 3)};
    PathCorridor corridor;
    // The agent waits at 1.4, a little before the connection, so the check on start below shows
    // that it comes from the connection's own end point and not from the agent's position.
    Follow(corridor, mesh, Vector3f(1.4f, 0, 0.5f), Vector3f(5.5f, 0, 0.5f), path);
    float start[3], end[3];
    // Everything up to and including the connection leaves the path, and the agent's position
    // becomes the landing point, which lies on the new first polygon.
    EXPECT_TRUE(corridor.MoveOverOffMeshConnection(con, start, end, mesh.query));
    EXPECT_EQ(PathOf(corridor), (std::vector<PolyRef>{mesh.Ref(0, 2), mesh.Ref(0, 3)}));
    EXPECT_TRUE(Near(Vector3f(start), Vector3f(1.5f, 0, 0.5f)));
    EXPECT_TRUE(Near(Vector3f(end), Vector3f(4.5f, 0, 0.5f)));
    EXPECT_TRUE(VecEqual(corridor.GetPos(), end));

    // As the path's last element it is not found, and nothing changes.
    PathCorridor ending;
    Follow(ending, mesh, Vector3f(1.4f, 0, 0.5f), Vector3f(1.5f, 0, 0.5f), {mesh.Ref(0, 1), con});
    EXPECT_FALSE(ending.MoveOverOffMeshConnection(con, start, end, mesh.query));
    EXPECT_EQ(ending.GetPathCount(), 2);
    EXPECT_EQ(ending.GetPos()[0], 1.4f);
    // Nor is one the path does not hold.
    EXPECT_FALSE(corridor.MoveOverOffMeshConnection(con, start, end, mesh.query));
}

TEST(NavPathCorridor, AVisibleCornerCutsTheFrontOfThePath)
{
    // A 3 × 3 room, and a path that goes round by the middle row.
    std::vector<std::vector<int>> index;
    QueryMesh mesh(MapTile({"###", "###", "###"}, 1.0f, &index));
    // The index table is read row first, so cell(x, z) turns round the order and lets the paths
    // below be read as coordinates.
    auto cell = [&](int x, int z) { return mesh.Ref(0, index[z][x]); };
    const std::vector<PolyRef> detour = {cell(0, 0), cell(0, 1), cell(1, 1), cell(2, 1), cell(2, 0)};
    QueryFilter filter;

    PathCorridor corridor;
    Follow(corridor, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(2.5f, 0, 0.5f), detour);
    const float visible[3] = {2.5f, 0, 0.5f};
    // The ray runs along the bottom row through (0,0), (1,0) and (2,0). The last of these is also
    // the end of the detour, so the three squares replace all five.
    corridor.OptimizePathVisibility(visible, mesh.query, filter);
    EXPECT_EQ(PathOf(corridor), (std::vector<PolyRef>{cell(0, 0), cell(1, 0), cell(2, 0)}));

    // A ray that stays in the first polygon, or one that does not get there, changes nothing.
    PathCorridor near;
    Follow(near, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(2.5f, 0, 0.5f), detour);
    const float inFirst[3] = {0.8f, 0, 0.8f};
    // The point lies within square (0,0), so the ray visits no further polygon that could be
    // joined to the path.
    near.OptimizePathVisibility(inFirst, mesh.query, filter);
    EXPECT_EQ(PathOf(near), detour);
    // With the bottom middle square excluded, the ray meets a wall.
    QueryFilter noBottomMiddle;
    noBottomMiddle.SetIncludeFlags(1);
    std::vector<std::vector<int>> index2;
    // The second mesh gets its own index table and its own refs; those of the first room belong to
    // another mesh.
    QueryMesh walled(MapTile({"#1#", "###", "###"}, 1.0f, &index2));
    PathCorridor blocked;
    const std::vector<PolyRef> around = {walled.Ref(0, index2[0][0]), walled.Ref(0, index2[1][0]),
                                         walled.Ref(0, index2[1][1]), walled.Ref(0, index2[1][2]),
                                         walled.Ref(0, index2[0][2])};
    Follow(blocked, walled, Vector3f(0.5f, 0, 0.5f), Vector3f(2.5f, 0, 0.5f), around);
    // The same target as in the open room, but the ray cannot pass the middle square, so the way
    // round has to survive.
    blocked.OptimizePathVisibility(visible, walled.query, noBottomMiddle);
    EXPECT_EQ(PathOf(blocked), around);
}

TEST(NavPathCorridor, ATopologySearchOfEightIterationsShortensTheStart)
{
    std::vector<std::vector<int>> index;
    QueryMesh mesh(MapTile({"###", "###", "###"}, 1.0f, &index));
    auto cell = [&](int x, int z) { return mesh.Ref(0, index[z][x]); };
    QueryFilter filter;

    PathCorridor two;
    Follow(two, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(1.5f, 0, 0.5f), {cell(0, 0), cell(1, 0)});
    // With only two polygons there is nothing in between to save, and the call reports that it
    // changed nothing.
    EXPECT_FALSE(two.OptimizePathTopology(mesh.query, filter));

    PathCorridor corridor;
    Follow(corridor, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(2.5f, 0, 0.5f),
           {cell(0, 0), cell(0, 1), cell(1, 1), cell(2, 1), cell(2, 0)});
    // In a room of nine squares the search gets from the start to (2,0) within its eight
    // iterations, and its three polygons replace the five.
    EXPECT_TRUE(corridor.OptimizePathTopology(mesh.query, filter));
    EXPECT_EQ(PathOf(corridor), (std::vector<PolyRef>{cell(0, 0), cell(1, 0), cell(2, 0)}));

    // Thirty polygons need more than eight iterations: it gives up after eight.
    QueryMesh row(MapTile({std::string(30, '#')}));
    std::vector<PolyRef> long_;
    for (int i = 0; i < 30; ++i)
        long_.push_back(row.Ref(0, i));
    PathCorridor far;
    Follow(far, row, Vector3f(0.5f, 0, 0.5f), Vector3f(29.5f, 0, 0.5f), long_);
    EXPECT_FALSE(far.OptimizePathTopology(row.query, filter));
    // The query's pool still holds the nodes of the search that just ran. Each iteration closes
    // one node, so counting the closed ones gives the number of iterations; another search on this
    // query in between would spoil the count.
    const NodePool* pool = row.query->GetNodePool();
    int closed = 0;
    for (int i = 0; i < pool->GetNodeCount(); ++i)
        closed += pool->GetNodes()[i].IsClosed() ? 1 : 0;
    EXPECT_EQ(closed, 8);
    // A search that did not reach its goal must leave the path whole, not cut to the part it
    // explored.
    EXPECT_EQ(PathOf(far), long_);
}

TEST(NavPathCorridor, SettingAPathTakesTheTargetsHeightOnItsLastPolygon)
{
    // The last polygon rises with x.
    QueryMesh mesh(PolygonTile({{Vector3f(0, 0, 0), Vector3f(0, 0, 2), Vector3f(2, 1, 2), Vector3f(2, 1, 0)}}, 2.0f));
    PathCorridor corridor;
    // The polygon climbs from y 0 to 1 over x 0..2, so at x 1 the surface is at 0.5, which
    // replaces the 7 passed in.
    Follow(corridor, mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(1, 7, 1), {mesh.Ref(0, 0)});
    EXPECT_FLOAT_EQ(corridor.GetTarget()[1], 0.5f);
    EXPECT_TRUE(corridor.IsValid());
    EXPECT_FALSE(corridor.IsPartial());
    // Off the polygon there is no height: the target keeps its own.
    const float outside[3] = {5, 7, 1};
    const PolyRef ref = mesh.Ref(0, 0);
    // x 5 is beyond the polygon's edge at 2. The last argument marks the path as partial, and
    // IsPartial gives it back.
    corridor.SetCorridor(outside, mesh.query, &ref, 1, true);
    EXPECT_EQ(corridor.GetTarget()[1], 7.0f);
    EXPECT_TRUE(corridor.IsPartial());

    // Puts the agent on the target as it stands, even though that point is off the polygon; the
    // path keeps its one, last polygon.
    corridor.MoveToTargetEnd();
    EXPECT_EQ(corridor.GetPos()[0], 5.0f);
    EXPECT_EQ(corridor.GetPathCount(), 1);
    // A count of 0 is an empty path, which leaves the corridor invalid even though the pointer
    // passed is a good one.
    corridor.SetCorridor(outside, mesh.query, &ref, 0, false);
    EXPECT_FALSE(corridor.IsValid());
}
