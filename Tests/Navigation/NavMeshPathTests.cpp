// Path search and straight paths: what the search finds and how it ends,
// where its nodes sit, slices, meshes that change under it, off-mesh links
// of both kinds, and the corners pulled through the portals.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace navtest;

namespace
{
// Runs path searches and corner finding on small meshes drawn as character maps, and compares
// statuses, polygons and points with values worked out by hand. A search goes through Begin,
// Update until it is no longer in progress, and End, which copies out the path; the query keeps
// the state between these calls, so it holds one search at a time. The resulting polygons are then
// handed to FindStraightPath, which needs no running search. Statuses are mostly compared as whole
// masks, so an extra detail bit fails a test as surely as a missing one. In a map the first string
// is the row at z 0.
constexpr NavStatus kInvalid = NavStatusFailure | NavStatusInvalidParam;

// Keeps the status of each phase apart, because they can differ: an exhausted search updates to a
// plain success and only its end reports a partial result. iterations adds up the slices, and path
// is trimmed to what was written.
struct PathResult
{
    NavStatus begin = 0;
    NavStatus update = 0;
    NavStatus end = 0;
    int iterations = 0;
    std::vector<PolyRef> path;
};

// One search from start to end, whole or in slices of sliceIters.
PathResult Search(NavMeshQuery* query, PolyRef start, PolyRef end, const float* startPos, const float* endPos,
                  const QueryFilter& filter, int maxPath = 256, int sliceIters = 1 << 30)
{
    PathResult result;
    result.begin = query->BeginPathSearch(start, end, startPos, endPos, &filter);
    // A search that succeeds or fails in Begin skips the loop and keeps that status as its update
    // status.
    result.update = result.begin;
    while (NavStatusIsInProgress(result.update))
    {
        int done = 0;
        result.update = query->UpdatePathSearch(sliceIters, &done);
        EXPECT_LE(done, sliceIters);
        result.iterations += done;
    }
    result.path.assign(std::size_t(maxPath), 0);
    // Starts at -1 so that a count left unwritten becomes an empty path through the max below.
    int count = -1;
    result.end = query->EndPathSearch(result.path.data(), &count, maxPath);
    result.path.resize(std::size_t(std::max(count, 0)));
    return result;
}

// Looks up the polygons under both points by x and z. The points are passed as the address of x,
// which relies on x, y and z lying next to each other. The default filter is a temporary that
// lives until the call ends, by which time the search is over.
PathResult SearchBetween(QueryMesh& mesh, Vector3f a, Vector3f b, const QueryFilter& filter = QueryFilter(),
                         int maxPath = 256)
{
    return Search(mesh.query, mesh.At(a.x, a.z), mesh.At(b.x, b.z), &a.x, &b.x, filter, maxPath);
}

struct StraightPath
{
    NavStatus status = 0;
    std::vector<Vector3f> points;
    std::vector<unsigned char> flags;
    std::vector<PolyRef> refs;
};

// Flags and references are filled with 0xEE patterns first, so an entry that is counted but not
// written shows up in a comparison. The three arrays are then cut to the count, and a negative
// count gives empty ones.
StraightPath Straight(const NavMeshQuery* query, Vector3f start, Vector3f end, const std::vector<PolyRef>& path,
                      int maxPoints = 32)
{
    StraightPath result;
    std::vector<float> points(std::size_t(maxPoints) * 3);
    result.flags.assign(std::size_t(maxPoints), 0xEE);
    result.refs.assign(std::size_t(maxPoints), 0xEEEEu);
    int count = -1;
    result.status = query->FindStraightPath(&start.x, &end.x, path.data(), int(path.size()), points.data(),
                                            result.flags.data(), result.refs.data(), &count, maxPoints);
    for (int i = 0; i < count; ++i)
        result.points.push_back(Vector3f(&points[std::size_t(i) * 3]));
    result.flags.resize(std::size_t(std::max(count, 0)));
    result.refs.resize(std::size_t(std::max(count, 0)));
    return result;
}

// Two islands of two squares each, three apart along x: "##  ##".
NavMeshTileDescription Islands()
{
    // Spaces take no polygon number: squares 0 and 1 cover x 0 to 2, and squares 2 and 3 cover x 4
    // to 6.
    return MapTile({"##  ##"}, 1.0f, nullptr, 0, 0, 6.0f);
}
} // namespace

TEST(NavPathSearch, StartAndEndInOnePolygon)
{
    // Two squares of side 2 each way, so both points lie in polygon 0 and Begin finishes the
    // search by itself.
    QueryMesh mesh(SquareTile(0, 0, 4, 2));
    const PathResult result = SearchBetween(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(1.5f, 0, 1.5f));
    EXPECT_EQ(result.begin, NavStatusSuccess);
    EXPECT_EQ(result.end, NavStatusSuccess);
    EXPECT_EQ(result.path, std::vector<PolyRef>{mesh.Ref(0, 0)});
}

TEST(NavPathSearch, AnUnreachableEndEndsAtTheNodeNearestToIt)
{
    QueryMesh mesh(MapTile({"### #"}, 1.0f, nullptr, 0, 0, 5.0f));
    const PathResult result = SearchBetween(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(4.5f, 0, 0.5f));
    EXPECT_EQ(result.begin, NavStatusInProgress);
    // The open list runs dry: every reachable polygon once, and a success.
    EXPECT_EQ(result.update, NavStatusSuccess);
    // The three joined squares are each expanded once. The square beyond the gap is never reached,
    // so the path ends at square 2, the nearest to it.
    EXPECT_EQ(result.iterations, 3);
    EXPECT_EQ(result.end, NavStatusSuccess | NavStatusPartialResult);
    EXPECT_EQ(result.path, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2)}));
}

TEST(NavPathSearch, APathLongerThanTheBufferIsCutAndSaysSo)
{
    QueryMesh mesh(MapTile({"###"}));
    const std::vector<PolyRef> whole = {mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2)};
    struct Case
    {
        // The path has three polygons. A buffer that it fills exactly is reported as too small
        // although nothing is lost; a fourth slot is needed for a plain success.
        int maxPath;
        std::size_t count;
        bool tooSmall;
    } cases[] = {{1, 1, true}, {2, 2, true}, {3, 3, true}, {4, 3, false}};
    for (const Case& c : cases)
    {
        const PathResult result =
            SearchBetween(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(2.5f, 0, 0.5f), QueryFilter(), c.maxPath);
        EXPECT_EQ(result.end, NavStatusSuccess | (c.tooSmall ? NavStatusBufferTooSmall : 0)) << c.maxPath;
        // A cut path keeps its beginning: with room for 2 it is squares 0 and 1.
        EXPECT_EQ(result.path, std::vector<PolyRef>(whole.begin(), whole.begin() + long(c.count))) << c.maxPath;
    }
}

TEST(NavPathSearch, AreaCostsSendTheSearchTheCheaperOfTwoEqualRoutes)
{
    // A ring of eight squares: from the middle of its left side to the middle
    // of its right, over the top (area 2) or the bottom (area 3).
    std::vector<std::vector<int>> index;
    QueryMesh mesh(MapTile({"#3#", "# #", "#2#"}, 1.0f, &index));
    const PolyRef top = mesh.Ref(0, index[2][1]), bottom = mesh.Ref(0, index[0][1]);
    for (int expensive : {2, 3})
    {
        QueryFilter filter;
        // Without this the two ways round cost the same. Doubling one area's cost settles it, and
        // running both areas shows that the choice isn't just a fixed preference.
        filter.SetAreaCost(expensive, 2.0f);
        const PathResult result = SearchBetween(mesh, Vector3f(0.5f, 0, 1.5f), Vector3f(2.5f, 0, 1.5f), filter);
        ASSERT_EQ(result.end, NavStatusSuccess);
        ASSERT_EQ(result.path.size(), 5u);
        // Of the five polygons, index 2 is the middle square of the top or bottom row; the ones
        // around it are corners and ends.
        EXPECT_EQ(result.path[2], expensive == 2 ? bottom : top);
    }
}

TEST(NavPathSearch, NodesSitOnTheirPortalNearTheNodeBefore)
{
    // A portal 0.005 long: the node goes to its left end.
    QueryMesh narrow(PolygonTile({{Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(1, 0, 0.505f),
                                   Vector3f(1, 0, 0.5f), Vector3f(1, 0, 0)},
                                  {Vector3f(1, 0, 0.5f), Vector3f(1, 0, 0.505f), Vector3f(2, 0, 1), Vector3f(2, 0, 0)}},
                                 2.0f));
    QueryFilter filter;
    const float start[3] = {0.5f, 0, 0.5f}, end[3] = {1.5f, 0, 0.5f};
    ASSERT_EQ(narrow.query->BeginPathSearch(narrow.Ref(0, 0), narrow.Ref(0, 1), start, end, &filter),
              NavStatusInProgress);
    EXPECT_EQ(narrow.query->UpdatePathSearch(100, nullptr), NavStatusSuccess);
    // The node pool still holds the finished search, so its nodes can be read until another one
    // begins.
    const SearchNode* node = narrow.query->GetNodePool()->FindNode(narrow.Ref(0, 1));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->pos[0], 1.0f);
    // The start lies at z 0.5, level with the portal's other end, so the nearest point alone would
    // have given 0.5.
    EXPECT_EQ(node->pos[2], 0.505f);

    // A wide portal: the point nearest to the node before, kept 5 % from the ends.
    QueryMesh wide(MapTile({"##"}));
    // The portal runs from z 0 to 1, so 0.9 stays as it is, 0.99 is pulled back to 0.95 and 0.02
    // is moved up to 0.05.
    for (float z : {0.9f, 0.99f, 0.02f})
    {
        const float from[3] = {0.5f, 0, z}, to[3] = {1.5f, 0, 0.5f};
        ASSERT_EQ(wide.query->BeginPathSearch(wide.Ref(0, 0), wide.Ref(0, 1), from, to, &filter), NavStatusInProgress);
        wide.query->UpdatePathSearch(100, nullptr);
        const SearchNode* n = wide.query->GetNodePool()->FindNode(wide.Ref(0, 1));
        EXPECT_FLOAT_EQ(n->pos[0], 1.0f);
        EXPECT_FLOAT_EQ(n->pos[2], std::min(std::max(z, 0.05f), 0.95f)) << z;
    }
}

TEST(NavPathSearch, AStartPolygonTheFilterExcludesFails)
{
    QueryMesh mesh(MapTile({"###"}));
    QueryFilter filter;
    // Includes every flag but the lowest, which leaves the map's squares with none that passes.
    filter.SetIncludeFlags(~1u);
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {2.5f, 0, 0.5f};
    EXPECT_EQ(mesh.query->BeginPathSearch(mesh.Ref(0, 0), mesh.Ref(0, 2), a, b, &filter), NavStatusFailure);
    // Start and end in one polygon is no way round the filter: the start is checked before the
    // search can succeed at once.
    EXPECT_EQ(mesh.query->BeginPathSearch(mesh.Ref(0, 0), mesh.Ref(0, 0), a, a, &filter), NavStatusFailure);
    // The failure from Begin stays with the query, so Update and End report it as well.
    EXPECT_EQ(mesh.query->UpdatePathSearch(10, nullptr), NavStatusFailure);
    PolyRef path[4];
    int count;
    EXPECT_EQ(mesh.query->EndPathSearch(path, &count, 4), NavStatusFailure);
    // count was not initialised above, so End has to write it even when it fails.
    EXPECT_EQ(count, 0);

    // References that name no polygon are invalid from the start.
    EXPECT_EQ(mesh.query->BeginPathSearch(0, mesh.Ref(0, 2), a, b, &filter), kInvalid);
    // The tile has three squares, so polygon 9 doesn't exist. Such references add the
    // invalid-parameter bit, unlike a polygon the filter turns down.
    EXPECT_EQ(mesh.query->BeginPathSearch(mesh.Ref(0, 0), mesh.Ref(0, 9), a, b, &filter), kInvalid);
    // Ending a search that never began gives nothing.
    EXPECT_EQ(mesh.query->EndPathSearch(path, &count, 4), NavStatusFailure);
}

TEST(NavPathSearch, ASearchEndedWhileRunningGivesTheBestPathSoFar)
{
    QueryMesh mesh(MapTile({"##########"}));
    QueryFilter filter;
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {9.5f, 0, 0.5f};
    ASSERT_EQ(mesh.query->BeginPathSearch(mesh.Ref(0, 0), mesh.Ref(0, 9), a, b, &filter), NavStatusInProgress);
    int done = 0;
    EXPECT_EQ(mesh.query->UpdatePathSearch(3, &done), NavStatusInProgress);
    EXPECT_EQ(done, 3);
    PolyRef path[16];
    int count = 0;
    // Three iterations expand squares 0, 1 and 2. The last of them opens square 3, which is then
    // the node nearest to the end, so the path has four polygons.
    EXPECT_EQ(mesh.query->EndPathSearch(path, &count, 16), NavStatusSuccess | NavStatusPartialResult);
    EXPECT_EQ(std::vector<PolyRef>(path, path + count),
              (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2), mesh.Ref(0, 3)}));
}

TEST(NavPathSearch, APoolTooSmallGivesAPartialPath)
{
    // Room for four nodes. Squares 0 to 3 use them up, and the search ends as a success with the
    // out-of-nodes bit, which End passes on beside the partial one.
    QueryMesh mesh(MapTile({"##########"}), 4);
    const PathResult result = SearchBetween(mesh, Vector3f(0.5f, 0, 0.5f), Vector3f(9.5f, 0, 0.5f));
    EXPECT_EQ(result.update, NavStatusSuccess | NavStatusOutOfNodes);
    EXPECT_EQ(result.end, NavStatusSuccess | NavStatusOutOfNodes | NavStatusPartialResult);
    EXPECT_EQ(result.path, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2), mesh.Ref(0, 3)}));
}

TEST(NavPathSearch, ASearchInSlicesFindsWhatOneCallFinds)
{
    const std::vector<std::string> maze = {
        "............", ".  .  .  ...", ".. . .. . ..", "...  ....  .", ". ..... .. .", ". .   . .  .",
        "... . . ....", "  . . .   ..", ".........  .", ". .  .   . .", ". .. . . . .", "............",
    };
    // Two meshes from the same map, so that the sliced search shares no state with the whole one.
    QueryMesh whole(MapTile(maze)), sliced(MapTile(maze));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(0.0f, 12.0f);
    int searched = 0;
    while (searched < 20)
    {
        const Vector3f a(coordinate(random), 0, coordinate(random)), b(coordinate(random), 0, coordinate(random));
        // Points over a gap in the map have no polygon. They are drawn again and don't count
        // towards the twenty.
        if (!whole.At(a.x, a.z) || !whole.At(b.x, b.z))
            continue;
        ++searched;
        const QueryFilter filter;
        const PathResult one = Search(whole.query, whole.At(a.x, a.z), whole.At(b.x, b.z), &a.x, &b.x, filter);
        const PathResult slices =
            Search(sliced.query, sliced.At(a.x, a.z), sliced.At(b.x, b.z), &a.x, &b.x, filter, 256, 10);
        EXPECT_EQ(slices.end, one.end);
        EXPECT_EQ(slices.path, one.path);
        // Equal totals show that a slice goes on where the last one stopped, with no node expanded
        // twice or left out.
        EXPECT_EQ(slices.iterations, one.iterations);
    }
}

TEST(NavPathSearch, ATileRemovedDuringASlicedSearchFailsTheNextUpdate)
{
    for (int removed : {0, 1})
    {
        QueryMesh mesh(SetOf(10.0f, {SquareTile(0, 0, 10, 5), SquareTile(1, 0, 10, 5)}));
        QueryFilter filter;
        const float a[3] = {1, 0, 1}, b[3] = {19, 0, 9};
        ASSERT_EQ(mesh.query->BeginPathSearch(mesh.At(1, 1), mesh.At(19, 9), a, b, &filter), NavStatusInProgress);
        // Two steps over squares of side 2 from x 1 don't reach the second tile at x 10. Removing
        // tile 0 takes away the ground already searched, and removing tile 1 only the goal; both
        // must stop the search.
        EXPECT_EQ(mesh.query->UpdatePathSearch(2, nullptr), NavStatusInProgress);
        ASSERT_EQ(mesh.mesh.RemoveTile(mesh.mesh.GetTileRef(mesh.mesh.GetTile(removed)), nullptr, nullptr),
                  NavStatusSuccess);
        EXPECT_EQ(mesh.query->UpdatePathSearch(100, nullptr), NavStatusFailure);
        PolyRef path[8];
        int count;
        EXPECT_EQ(mesh.query->EndPathSearch(path, &count, 8), NavStatusFailure);
    }
}

TEST(NavPathSearch, RunTimeLinksCarryTheSearchTheWayTheyGo)
{
    for (bool bidirectional : {true, false})
    {
        QueryMesh mesh(Islands());
        const Vector3f linkStart(1.5f, 0, 0.5f), linkEnd(4.5f, 0, 0.5f);
        const PolyRef link = mesh.mesh.AddDynamicOffMeshLink(&linkStart.x, &linkEnd.x, 1, bidirectional, 0);
        ASSERT_NE(link, 0u);
        const Vector3f left(0.5f, 0, 0.5f), right(5.5f, 0, 0.5f);
        const PathResult forth = SearchBetween(mesh, left, right);
        EXPECT_EQ(forth.end, NavStatusSuccess);
        EXPECT_EQ(forth.path, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), link, mesh.Ref(0, 2),
                                                    mesh.Ref(0, 3)}));
        const PathResult back = SearchBetween(mesh, right, left);
        EXPECT_EQ(back.end, bidirectional ? NavStatusSuccess : NavStatusSuccess | NavStatusPartialResult);
        // Against a one-way link the search covers just the right island, squares 3 and 2.
        EXPECT_EQ(back.path.size(), bidirectional ? 5u : 2u);

        // The corners: the link's requested ends, the first flagged as entering an off-mesh link.
        const StraightPath corners = Straight(mesh.query, left, right, forth.path);
        ASSERT_EQ(corners.points.size(), 4u);
        // The flags mark the start, the entry into the link, a plain corner and the end.
        EXPECT_EQ(corners.flags, (std::vector<unsigned char>{1, 4, 0, 2}));
        // Each reference is the polygon entered at that corner. The end enters none and has 0.
        EXPECT_EQ(corners.refs, (std::vector<PolyRef>{mesh.Ref(0, 0), link, mesh.Ref(0, 2), 0}));
        EXPECT_TRUE(Near(corners.points[1], linkStart));
        EXPECT_TRUE(Near(corners.points[2], linkEnd));

        // A link removed under a path breaks it where it was: the corners end
        // at the last good polygon's point nearest to the end.
        mesh.mesh.RemoveDynamicOffMeshLink(link);
        // Uses the old path on purpose, with the removed link still in it.
        const StraightPath broken = Straight(mesh.query, left, right, forth.path);
        EXPECT_EQ(broken.status, NavStatusSuccess | NavStatusPartialResult);
        ASSERT_EQ(broken.points.size(), 2u);
        // Square 1 covers x 1 to 2, so its point nearest to an end at x 5.5 is x 2. It carries no
        // end flag, because the real end was not reached.
        EXPECT_TRUE(Near(broken.points[1], Vector3f(2, 0, 0.5f)));
        EXPECT_EQ(broken.flags[1], 0);
        EXPECT_EQ(broken.refs[1], mesh.Ref(0, 1));
    }
}

TEST(NavPathSearch, StoredConnectionsTakePartWhileActive)
{
    NavMeshTileDescription tile = Islands();
    NavMeshOffMeshConnectionDescription jump;
    jump.start = Vector3f(1.5f, 0, 0.5f);
    jump.end = Vector3f(4.5f, 0, 0.5f);
    jump.bidirectional = false;
    tile.offMeshConnections.push_back(jump);
    QueryMesh mesh(tile);
    // The connection's polygon follows the four floor squares, which are numbered 0 to 3.
    const PolyRef con = mesh.Ref(0, 4);
    const Vector3f left(0.5f, 0, 0.5f), right(5.5f, 0, 0.5f);
    const PathResult result = SearchBetween(mesh, left, right);
    EXPECT_EQ(result.end, NavStatusSuccess);
    EXPECT_EQ(result.path, (std::vector<PolyRef>{mesh.Ref(0, 0), mesh.Ref(0, 1), con, mesh.Ref(0, 2), mesh.Ref(0, 3)}));
    // One way only.
    EXPECT_EQ(SearchBetween(mesh, right, left).end, NavStatusSuccess | NavStatusPartialResult);

    // Entering it is a corner flagged off-mesh at its start, naming its polygon.
    const StraightPath corners = Straight(mesh.query, left, right, result.path);
    ASSERT_EQ(corners.points.size(), 4u);
    EXPECT_EQ(corners.flags[1], kStraightPathOffMeshConnection);
    EXPECT_EQ(corners.refs[1], con);
    EXPECT_TRUE(Near(corners.points[1], jump.start));
    EXPECT_TRUE(Near(corners.points[2], jump.end));

    // Inactive, the connection keeps its polygon but the search no longer crosses it, so the path
    // stops on the left island.
    ASSERT_EQ(mesh.mesh.ActivateOffMeshConnection(con, false), NavStatusSuccess);
    EXPECT_EQ(SearchBetween(mesh, left, right).end, NavStatusSuccess | NavStatusPartialResult);
}

TEST(NavStraightPath, OnePolygonGivesItsEndsOrOnePoint)
{
    QueryMesh mesh(SquareTile(0, 0, 4, 2));
    const std::vector<PolyRef> path = {mesh.Ref(0, 0)};
    const Vector3f start(0.5f, 0, 0.5f), end(1.5f, 0.25f, 1.5f);
    StraightPath two = Straight(mesh.query, start, end, path);
    EXPECT_EQ(two.status, NavStatusSuccess);
    EXPECT_EQ(two.flags, (std::vector<unsigned char>{kStraightPathStart, kStraightPathEnd}));
    EXPECT_EQ(two.refs, (std::vector<PolyRef>{path[0], 0}));
    // The ends are the caller's, not clamped onto the mesh.
    EXPECT_EQ(two.points[1].y, 0.25f);

    // The points are 0.00005 apart, close enough to count as one. Only the end is given then, so a
    // caller must not expect a start flag in each result.
    const Vector3f almost(0.5f + 1.0f / 20000.0f, 0, 0.5f);
    StraightPath one = Straight(mesh.query, start, almost, path);
    EXPECT_EQ(one.status, NavStatusSuccess);
    EXPECT_EQ(one.flags, std::vector<unsigned char>{kStraightPathEnd});
    EXPECT_EQ(one.refs, std::vector<PolyRef>{0});

    // With room for one point the start is kept and the end dropped, still as a success.
    StraightPath full = Straight(mesh.query, start, end, path, 1);
    EXPECT_EQ(full.status, NavStatusSuccess | NavStatusBufferTooSmall);
    EXPECT_EQ(full.flags, std::vector<unsigned char>{kStraightPathStart});

    // A path that begins with reference 0 is refused as an invalid parameter.
    EXPECT_EQ(Straight(mesh.query, start, end, {0}).status, kInvalid);
}

TEST(NavStraightPath, AFirstPortalThroughTheStartIsSkipped)
{
    // Standing on the corner the first portal starts from, the start keeps its flag and polygon.
    QueryMesh mesh(MapTile({"###"}));
    const std::vector<PolyRef> path = {mesh.Ref(0, 0), mesh.Ref(0, 1), mesh.Ref(0, 2)};
    // The first portal has an end at (1, 0, 1). The start is exactly on it, then 0.0005 away, and
    // in neither case may the point come out a second time as a corner.
    for (float x : {1.0f, 0.9995f})
    {
        const StraightPath corners = Straight(mesh.query, Vector3f(x, 0, 1), Vector3f(2.5f, 0, 0.5f), path);
        EXPECT_EQ(corners.status, NavStatusSuccess);
        EXPECT_EQ(corners.flags, (std::vector<unsigned char>{kStraightPathStart, kStraightPathEnd})) << x;
        EXPECT_EQ(corners.refs[0], path[0]) << x;
    }
}

TEST(NavStraightPath, AWindingCorridorsCornersAndABufferThatFills)
{
    std::vector<std::vector<int>> index;
    QueryMesh mesh(MapTile({"#####", "    #", "#####", "#    ", "#####"}, 1.0f, &index));
    const Vector3f start(0.5f, 0, 0.5f), end(0.5f, 0, 4.5f);
    const PathResult result = SearchBetween(mesh, start, end);
    ASSERT_EQ(result.end, NavStatusSuccess);
    // Five squares of the first row, one up the right side, five back, one up the left side and
    // one of the last row.
    ASSERT_EQ(result.path.size(), 13u);

    const StraightPath all = Straight(mesh.query, start, end, result.path);
    EXPECT_EQ(all.status, NavStatusSuccess);
    // Start, the inner corner of each of the three turns, end.
    ASSERT_EQ(all.points.size(), 5u);
    // Each corner names the polygon beyond the last portal that ends at it
    // ((4, 2) ends the portals into (4, 2) and on into (3, 2)).
    const Vector3f corners[3] = {Vector3f(4, 0, 1), Vector3f(4, 0, 2), Vector3f(1, 0, 3)};
    // For (4, 0, 1), the portal from square 3 to square 4 of the first row ends there, and so does
    // the next one into the second row, so the corner names the second row's square.
    const PolyRef entered[3] = {mesh.Ref(0, index[1][4]), mesh.Ref(0, index[2][3]), mesh.Ref(0, index[3][0])};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(Near(all.points[std::size_t(i) + 1], corners[i])) << i;
        EXPECT_EQ(all.flags[std::size_t(i) + 1], 0);
        EXPECT_EQ(all.refs[std::size_t(i) + 1], entered[i]) << i;
    }
    EXPECT_EQ(all.flags.back(), kStraightPathEnd);

    // Five points into four slots: the end is dropped and the corners before it must not change.
    const StraightPath cut = Straight(mesh.query, start, end, result.path, 4);
    EXPECT_EQ(cut.status, NavStatusSuccess | NavStatusBufferTooSmall);
    ASSERT_EQ(cut.points.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(cut.points[std::size_t(i)], all.points[std::size_t(i)]));
}

TEST(NavPathSearch, PathsAcrossABakedLevelGoAroundItsPillars)
{
    NavMeshBakeSettings settings;
    settings.tileSize = 48;  // 4.8 across: 5 × 5 tiles
    std::vector<NavMeshBakeMesh> level = {Floor(24.0f)};
    const float pillars[3][2] = {{6, 6}, {12, 16}, {18, 8}};
    for (const auto& p : pillars)
        level.push_back(Box(Vector3f(p[0] - 1, 0, p[1] - 1), Vector3f(p[0] + 1, 3, p[1] + 1), 1));
    NavMeshTileSetDescription description;
    std::string error;
    ASSERT_TRUE(BakeNavMesh(level, settings, &description, &error)) << error;
    QueryMesh mesh(description);
    ASSERT_GT(mesh.mesh.GetTileCount(), 16);

    std::mt19937 random(3);
    // Keeps the points 1 away from the rim of the 24 wide floor.
    std::uniform_real_distribution<float> coordinate(1.0f, 23.0f);
    const QueryFilter filter;
    const float extents[3] = {0.5f, 1.0f, 0.5f};
    int searched = 0;
    while (searched < 40)
    {
        Vector3f a(coordinate(random), 0, coordinate(random)), b(coordinate(random), 0, coordinate(random));
        PolyRef startRef, endRef;
        float startPt[3], endPt[3];
        // Gives the nearest point on the mesh as well as its polygon. The search starts from that
        // point and not from the random one, which may lie off the walkable area.
        mesh.query->FindNearestPoly(&a.x, extents, filter, &startRef, startPt);
        mesh.query->FindNearestPoly(&b.x, extents, filter, &endRef, endPt);
        // A point too deep inside a pillar finds nothing within 0.5, so it is skipped and not
        // counted.
        if (!startRef || !endRef)
            continue;
        ++searched;
        const PathResult result = Search(mesh.query, startRef, endRef, startPt, endPt, filter);
        // The floor is connected around the pillars, so a partial result would be an error here.
        ASSERT_EQ(result.end, NavStatusSuccess);
        ASSERT_EQ(result.path.front(), startRef);
        ASSERT_EQ(result.path.back(), endRef);
        for (std::size_t i = 0; i + 1 < result.path.size(); ++i)
        {
            float l[3], r[3];
            // Neighbours in the path must share a portal, including where it crosses from one tile
            // to the next; the corners are pulled through these.
            EXPECT_EQ(mesh.query->GetPortalPoints(result.path[i], result.path[i + 1], l, r, nullptr, nullptr),
                      NavStatusSuccess);
        }
        const StraightPath corners = Straight(mesh.query, Vector3f(startPt), Vector3f(endPt), result.path, 64);
        ASSERT_EQ(corners.status, NavStatusSuccess);
        ASSERT_GE(corners.points.size(), 2u);
        EXPECT_TRUE(Near(corners.points.front(), Vector3f(startPt)));
        EXPECT_TRUE(Near(corners.points.back(), Vector3f(endPt)));
        // No leg cuts through a pillar: every leg keeps out of the box it stands in.
        for (std::size_t i = 0; i + 1 < corners.points.size(); ++i)
            for (const auto& p : pillars)
                for (int s = 0; s <= 20; ++s)
                {
                    const Vector3f& u = corners.points[i];
                    const Vector3f& v = corners.points[i + 1];
                    const float t = float(s) / 20.0f;
                    const float x = u.x + (v.x - u.x) * t, z = u.z + (v.z - u.z) * t;
                    // Inside means less than 1 from the pillar's centre along both axes. For the
                    // pillar at (6, 6), the point (5.2, 6.9) is 0.8 and 0.9 away and fails, while
                    // (4.8, 6) is 1.2 away along x and passes.
                    EXPECT_FALSE(std::fabs(x - p[0]) < 1.0f && std::fabs(z - p[1]) < 1.0f)
                        << "leg " << i << " at " << x << ", " << z;
                }
    }
}
