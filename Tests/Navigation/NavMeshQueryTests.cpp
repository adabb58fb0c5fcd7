// The query object: its node pools, open list and filter, and putting points
// onto the mesh (nearest polygons, closest points, heights).

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/HeightProvider.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"

#include <cfloat>
#include <set>

using namespace navtest;

namespace
{
// Both bits are needed because the tests compare statuses for equality. NavStatusFailure alone is
// a different answer, given when the arguments are fine but nodes or a height are lacking.
constexpr NavStatus kInvalid = NavStatusFailure | NavStatusInvalidParam;

// Gives one height whatever the position, or refuses every request and leaves the output
// untouched, so a test can tell the provider's height from one the query worked out by itself.
class FixedHeight : public HeightProvider
{
public:
    explicit FixedHeight(float height, bool answers = true) : m_Height(height), m_Answers(answers) {}
    NavStatus GetHeight(const NavMeshTile*, const NavMeshPoly*, const float*, float* height) const override
    {
        // Counted before the refusal, so a provider that never answers still shows that it was
        // asked.
        ++m_Calls;
        if (!m_Answers)
            return NavStatusFailure;
        *height = m_Height;
        return NavStatusSuccess;
    }
    float m_Height;
    bool m_Answers;
    // Mutable because GetHeight is const.
    mutable int m_Calls = 0;
};

// One square [0, 2]² whose surface rises with x (y = x / 2), without detail heights.
NavMeshTileDescription SlopedSquare(bool detailHeights)
{
    // Corners run (0, 0), (0, 2), (2, 2), (2, 0) in x and z, the same winding MapTile uses. The
    // middle of the square, x = 1, lies at height 0.5.
    NavMeshTileDescription tile =
        PolygonTile({{Vector3f(0, 0, 0), Vector3f(0, 0, 2), Vector3f(2, 1, 2), Vector3f(2, 1, 0)}}, 2.0f);
    tile.detailHeights = detailHeights;
    return tile;
}
} // namespace

TEST(NavQueryPools, ANodePoolHashesAQuarterOfItsNodesAndRefusesOneMore)
{
    QueryMesh mesh(SquareTile(0, 0, 4, 2));
    NodePool* pool = mesh.query->GetNodePool();
    ASSERT_NE(pool, nullptr);
    // 2048 is QueryMesh's default node count, and a quarter of it gives the 512 buckets.
    EXPECT_EQ(pool->GetMaxNodes(), 2048);
    EXPECT_EQ(pool->GetHashSize(), 512);

    pool->Clear();
    std::set<SearchNode*> nodes;
    // Ids start at 1 because 0 is the null reference. The largest, 2048 * 7919 = 16218112, fits in
    // 32 bits, so the ids are distinct and each call has to hand out a new node. With 2048 ids in
    // 512 buckets some bucket holds at least four, so chains within a bucket are exercised too.
    for (PolyRef id = 1; id <= 2048; ++id)
    {
        SearchNode* node = pool->GetNode(id * 7919u);
        ASSERT_NE(node, nullptr) << id;
        EXPECT_EQ(node->id, id * 7919u);
        // Parent 0 means no parent. That works because index 0 never names a node, as the null
        // checks further down show.
        EXPECT_EQ(node->GetParent(), 0u);
        EXPECT_EQ(node->GetState(), 0u);
        nodes.insert(node);
    }
    // The set drops duplicates, so a full count proves that no node was handed out twice.
    EXPECT_EQ(nodes.size(), 2048u);
    // A new id in a full pool gets null; no node already in use is given up for it.
    EXPECT_EQ(pool->GetNode(2049u * 7919u), nullptr);
    // Nodes already there are still found and handed out.
    EXPECT_EQ(pool->GetNode(5u * 7919u), pool->FindNode(5u * 7919u));
    // Index and node convert back and forth without loss, which parent links stored as indices
    // depend on.
    EXPECT_EQ(pool->GetNodeAtIndex(pool->GetNodeIndex(pool->FindNode(9u * 7919u)))->id, 9u * 7919u);
    EXPECT_EQ(pool->GetNodeIndex(nullptr), 0u);
    EXPECT_EQ(pool->GetNodeAtIndex(0), nullptr);
    pool->Clear();
    // FindNode, unlike GetNode, does not create what it misses, so the count below is still 0
    // after this lookup.
    EXPECT_EQ(pool->FindNode(5u * 7919u), nullptr);
    EXPECT_EQ(pool->GetNodeCount(), 0);

    // Sizes a pool cannot take.
    NodePool other;
    // Refused are no nodes at all, one node more than 65535, and a hash size of 12, which is not a
    // power of two. The largest count with 16384 buckets, 2 to the 14th, is accepted.
    EXPECT_FALSE(other.Init(0, 16));
    EXPECT_FALSE(other.Init(65536, 16));
    EXPECT_FALSE(other.Init(64, 12));
    EXPECT_TRUE(other.Init(65535, 16384));
}

TEST(NavQueryPools, TheOpenListPopsBySmallestTotalAndNeverReordersEqualOnes)
{
    SearchNode nodes[8] = {};
    NodeQueue queue;
    ASSERT_TRUE(queue.Init(8));
    // Equal totals come out in heap order (a pop moves the last node down its
    // left side), not in the order they went in.
    for (int i = 0; i < 5; ++i)
    {
        nodes[i].total = 1.0f;
        queue.Push(&nodes[i]);
    }
    // Pushed with equal totals, the nodes stay as 0 1 2 3 4. Popping 0 moves 1 and then 3 up and
    // puts 4 in the gap, leaving 1 3 2 4. The next pops leave 3 4 2, then 4 2, then 2. Another way
    // of breaking ties would change which of several equally costly nodes a search expands first.
    const int heapOrder[5] = {0, 1, 3, 4, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(queue.Pop(), &nodes[heapOrder[i]]) << i;
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Pop(), nullptr);

    const float totals[8] = {5, 3, 8, 1, 9, 2, 7, 4};
    for (int i = 0; i < 8; ++i)
    {
        nodes[i].total = totals[i];
        queue.Push(&nodes[i]);
    }
    // The queue holds pointers and does not notice a changed total by itself, so Modify has to
    // follow the change. Here 9 becomes 0.5 and the node moves from last to first.
    nodes[4].total = 0.5f;  // lowered while queued
    queue.Modify(&nodes[4]);
    const float expected[8] = {0.5f, 1, 2, 3, 4, 5, 7, 8};
    for (float total : expected)
        EXPECT_EQ(queue.Pop()->total, total);
    EXPECT_TRUE(queue.Empty());
}

TEST(NavQueryPools, QueriesAreMadeWithZeroOrAtLeastFourNodes)
{
    // The mesh holds no tiles; making a query does not need them.
    TiledNavMesh mesh;
    // One to three nodes are refused along with the counts out of range: a quarter of them is less
    // than one hash bucket.
    for (int maxNodes : {-1, 1, 3, 65536})
        EXPECT_EQ(CreateNavMeshQuery(&mesh, maxNodes), nullptr) << maxNodes;
    for (int maxNodes : {0, 4, 512, 4096, 65535})
    {
        NavMeshQuery* query = CreateNavMeshQuery(&mesh, maxNodes);
        ASSERT_NE(query, nullptr) << maxNodes;
        // Zero is a valid count and means a query without a node pool.
        EXPECT_EQ(query->GetNodePool() != nullptr, maxNodes > 0);
        DestroyNavMeshQuery(query);
    }
    DestroyNavMeshQuery(nullptr);
}

TEST(NavQueryPools, AQueryWithoutNodesWalksLocallyButSearchesNoPath)
{
    QueryMesh mesh(SquareTile(0, 0, 4, 4), 0);
    QueryFilter filter;
    const PolyRef start = mesh.At(0.5f, 0.5f), end = mesh.At(3.5f, 3.5f);
    ASSERT_NE(start, 0u);
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {3.5f, 0, 3.5f};

    float result[3];
    PolyRef visited[16];
    int visitedCount;
    // The grid has 4 x 4 squares, so 16 slots are enough for any walk that enters each square
    // once. The last polygon visited has to be the one that holds the result.
    EXPECT_EQ(mesh.query->MoveAlongSurface(start, a, b, filter, result, visited, &visitedCount, 16), NavStatusSuccess);
    EXPECT_TRUE(VecEqual(result, b));
    EXPECT_EQ(visited[visitedCount - 1], end);

    PolyRef refs[32];
    int count;
    EXPECT_EQ(mesh.query->FindLocalNeighbourhood(start, a, 2.0f, filter, refs, nullptr, &count, 32), NavStatusSuccess);
    EXPECT_GT(count, 1);

    // Plain failure, not kInvalid: both references and points are good, and what is lacking is the
    // nodes.
    EXPECT_EQ(mesh.query->BeginPathSearch(start, end, a, b, &filter), NavStatusFailure);
    EXPECT_EQ(mesh.query->UpdatePathSearch(100, nullptr), NavStatusFailure);
    PolyRef path[8];
    // Starts at -1 so that the 0 checked below proves the count is written even when the call
    // fails.
    int pathCount = -1;
    EXPECT_EQ(mesh.query->EndPathSearch(path, &pathCount, 8), NavStatusFailure);
    EXPECT_EQ(pathCount, 0);
    std::uint32_t mask;
    float normal[3], hit[3];
    EXPECT_EQ(mesh.query->FindNearestBoundary(start, a, filter, &mask, normal, hit), NavStatusFailure);
}

TEST(NavQueryFilter, AnEmptyIncludeMaskRejectsEveryPolygonAndEveryRunTimeLink)
{
    QueryMesh mesh(SquareTile(0, 0, 10, 2));
    const float start[3] = {2, 0, 2}, end[3] = {7, 0, 7};
    // The last argument is the area. It gives the link flag bit 3, which is why area3Only accepts
    // the link below.
    const PolyRef link = mesh.mesh.AddDynamicOffMeshLink(start, end, 1, true, 3);
    ASSERT_NE(link, 0u);

    QueryFilter all, none, area3Only;
    none.SetIncludeFlags(0);
    // The grid's polygons carry flag 1, bit 0, and 1 & 8 is 0, so this filter turns them all away.
    area3Only.SetIncludeFlags(1u << 3);
    for (int p = 0; p < 4; ++p)
    {
        EXPECT_TRUE(mesh.query->PassFilter(mesh.Ref(0, p), all));
        EXPECT_FALSE(mesh.query->PassFilter(mesh.Ref(0, p), none));
        EXPECT_FALSE(mesh.query->PassFilter(mesh.Ref(0, p), area3Only));
    }
    EXPECT_TRUE(mesh.query->PassFilter(link, all));
    EXPECT_TRUE(mesh.query->PassFilter(link, area3Only));
    EXPECT_FALSE(mesh.query->PassFilter(link, none));
    EXPECT_FALSE(mesh.query->PassFilter(0, all));

    // Nothing to find with it either.
    const float center[3] = {5, 0, 5}, extents[3] = {10, 10, 10};
    // Starts as a nonzero value so that the 0 below shows it was written. Finding nothing counts
    // as success, so callers have to test the reference and not just the status.
    PolyRef nearest = 1;
    float point[3];
    EXPECT_EQ(mesh.query->FindNearestPoly(center, extents, none, &nearest, point), NavStatusSuccess);
    EXPECT_EQ(nearest, 0u);

    // A removed link has no links left and passes no filter.
    mesh.mesh.RemoveDynamicOffMeshLink(link);
    EXPECT_FALSE(mesh.query->PassFilter(link, all));
}

TEST(NavQueryFilter, PolygonFlagsOfReferencesThatNameNoPolygonAreSixteenBits)
{
    NavMeshTileDescription tile = SquareTile(0, 0, 4, 2);
    // Bit 31 shows that a real polygon's flags come back in full, while the fallback for a bad
    // reference fills just the low sixteen bits.
    tile.polygons[1].flags = 0x80000001u;
    QueryMesh mesh(tile);
    EXPECT_EQ(mesh.query->GetPolyFlags(mesh.Ref(0, 0)), 1u);
    EXPECT_EQ(mesh.query->GetPolyFlags(mesh.Ref(0, 1)), 0x80000001u);
    EXPECT_EQ(mesh.query->GetPolyFlags(0), 0xFFFFu);
    // The tile has polygons 0 to 3, so 4 is the first index past the end.
    EXPECT_EQ(mesh.query->GetPolyFlags(mesh.Ref(0, 4)), 0xFFFFu);
    EXPECT_EQ(mesh.query->GetPolyFlags(mesh.Ref(0, 0) + (1u << 20)), 0xFFFFu);
}

TEST(NavQueryNearest, ABoxThatTouchesNothingFindsNoPolygon)
{
    QueryMesh mesh(SquareTile(0, 0, 4, 2));
    const float center[3] = {20, 0, 20}, extents[3] = {1, 1, 1};
    // These starting values must be overwritten: a search without a result clears both the
    // reference and the point.
    PolyRef nearest = 77;
    float point[3] = {9, 9, 9};
    EXPECT_EQ(mesh.query->FindNearestPoly(center, extents, QueryFilter(), &nearest, point), NavStatusSuccess);
    EXPECT_EQ(nearest, 0u);
    EXPECT_EQ(point[0], 0.0f);
    EXPECT_EQ(point[1], 0.0f);
    EXPECT_EQ(point[2], 0.0f);

    // A point beside the mesh lands on the nearest edge, at the surface's height.
    const float beside[3] = {5, 3, 1.5f}, wide[3] = {2, 4, 2};
    // The box spans x 3 to 7 and z -0.5 to 3.5, so it reaches two squares. The one up to z = 2
    // wins, as it has a point straight across at (4, 0, 1.5), while the other comes no nearer than
    // (4, 0, 2).
    EXPECT_EQ(mesh.query->FindNearestPoly(beside, wide, QueryFilter(), &nearest, point), NavStatusSuccess);
    EXPECT_EQ(nearest, mesh.At(3.5f, 1.5f));
    EXPECT_FLOAT_EQ(point[0], 4.0f);
    EXPECT_FLOAT_EQ(point[1], 0.0f);
    EXPECT_FLOAT_EQ(point[2], 1.5f);
}

TEST(NavQueryNearest, OfTwoPolygonsAtOneDistanceTheFirstTheTileSearchDeliversIsKept)
{
    // Two squares with a gap; the point halfway between is 0.5 from both.
    for (bool tree : {true, false})
    {
        NavMeshTileDescription tile = MapTile({"# #", "   ", "   "});
        // The tile search may deliver polygons in another order with the tree than without it, so
        // the expected winner is read from the search itself and not written down as a fixed
        // polygon.
        tile.boundingVolumeTree = tree;
        QueryMesh mesh(tile);
        const float center[3] = {1.5f, 0, 0.5f}, extents[3] = {1, 1, 1};
        CollectPolys order;
        mesh.mesh.QueryPolygons(center, extents, &order);
        ASSERT_EQ(order.found.size(), 2u);
        PolyRef nearest;
        float point[3];
        mesh.query->FindNearestPoly(center, extents, QueryFilter(), &nearest, point);
        // Holds as long as a later polygon has to be strictly nearer to replace the one kept.
        EXPECT_EQ(nearest, order.found[0]) << "tree " << tree;
        // The first square ends at x = 1 and the second starts at x = 2.
        EXPECT_FLOAT_EQ(point[0], nearest == mesh.Ref(0, 0) ? 1.0f : 2.0f);
    }
}

TEST(NavQueryHeights, AboveTheSharedEdgeOfTwoDetailTrianglesTheFirstGivesTheHeight)
{
    // Two detail triangles over one square, meeting along its diagonal at different heights.
    for (bool lowFirst : {true, false})
    {
        NavMeshTileDescription tile = SquareTile(0, 0, 2, 1);
        NavMeshPolygonDescription& poly = tile.polygons[0];
        // Detail vertices are numbered after the polygon's four corners, so these two are 4 and 5.
        // They sit one unit above the ends of the diagonal, while the low triangle uses the
        // corners themselves at height 0.
        poly.detailVertices = {Vector3f(0, 1, 0), Vector3f(2, 1, 2)};
        const std::array<int, 3> low = {0, 1, 2}, high = {4, 5, 3};
        poly.detailTriangles = lowFirst ? std::vector<std::array<int, 3>>{low, high}
                                        : std::vector<std::array<int, 3>>{high, low};
        QueryMesh mesh(tile);
        const PolyRef ref = mesh.Ref(0, 0);
        float h = -1;
        const float onDiagonal[3] = {1, 5, 1};
        EXPECT_EQ(mesh.query->GetPolyHeight(ref, onDiagonal, &h), NavStatusSuccess);
        EXPECT_FLOAT_EQ(h, lowFirst ? 0.0f : 1.0f);
        // Clearly inside one triangle or the other, each gives its own.
        const float inLow[3] = {0.5f, 5, 1.5f}, inHigh[3] = {1.5f, 5, 0.5f};
        // The point's own y of 5 has no influence; x and z alone pick the triangle.
        mesh.query->GetPolyHeight(ref, inLow, &h);
        EXPECT_FLOAT_EQ(h, 0.0f);
        mesh.query->GetPolyHeight(ref, inHigh, &h);
        EXPECT_FLOAT_EQ(h, 0.5f);  // y = 1 - (x - z) / 2 on that one
        // Outside every triangle there is no detail height.
        const float outside[3] = {3, 0, 1};
        EXPECT_EQ(mesh.query->GetPolyHeight(ref, outside, &h), kInvalid);
    }
}

TEST(NavQueryHeights, WithoutDetailHeightsTheProviderOrThePolygonsOwnFanGivesThem)
{
    QueryMesh mesh(SlopedSquare(false));
    const PolyRef ref = mesh.Ref(0, 0);
    const float p[3] = {1, 7, 1};
    float h = -1;
    // No provider: the detail meshes are not to be trusted, so no height...
    EXPECT_EQ(mesh.query->GetPolyHeight(ref, p, &h), NavStatusFailure);
    // ...but points put onto the polygon still take its own surface.
    float closest[3];
    EXPECT_EQ(mesh.query->ClosestPointOnPoly(ref, p, closest), NavStatusSuccess);
    EXPECT_FLOAT_EQ(closest[1], 0.5f);
    // One unit past the edge at x = 2, so the point is clamped there, where the slope's height is
    // 2 / 2 = 1.
    const float far[3] = {3, 7, 1}, extents[3] = {2, 10, 2};
    PolyRef nearest;
    float point[3];
    mesh.query->FindNearestPoly(far, extents, QueryFilter(), &nearest, point);
    EXPECT_EQ(nearest, ref);
    EXPECT_FLOAT_EQ(point[0], 2.0f);
    EXPECT_FLOAT_EQ(point[1], 1.0f);

    // A provider answers for every ground polygon; when it has no answer the fan stands in.
    FixedHeight terrain(7.5f);
    // The query goes on using this object in later calls, so it has to outlive them.
    mesh.query->SetHeightProvider(&terrain);
    EXPECT_EQ(mesh.query->GetPolyHeight(ref, p, &h), NavStatusSuccess);
    EXPECT_EQ(h, 7.5f);
    mesh.query->ClosestPointOnPoly(ref, p, closest);
    EXPECT_EQ(closest[1], 7.5f);
    // Refusing affects the two calls differently: GetPolyHeight passes the failure on, while
    // ClosestPointOnPoly falls back to the slope's 0.5.
    FixedHeight silent(0.0f, false);
    mesh.query->SetHeightProvider(&silent);
    EXPECT_EQ(mesh.query->GetPolyHeight(ref, p, &h), NavStatusFailure);
    mesh.query->ClosestPointOnPoly(ref, p, closest);
    EXPECT_FLOAT_EQ(closest[1], 0.5f);
    // Without this check the 0.5 above could also come from a query that never asked the provider.
    EXPECT_GT(silent.m_Calls, 0);

    // On a tile with detail heights the provider still comes first.
    QueryMesh detailed(SlopedSquare(true));
    detailed.query->SetHeightProvider(&terrain);
    EXPECT_EQ(detailed.query->GetPolyHeight(detailed.Ref(0, 0), p, &h), NavStatusSuccess);
    EXPECT_EQ(h, 7.5f);
    // Null takes the provider away again, and the tile's detail heights then answer.
    detailed.query->SetHeightProvider(nullptr);
    EXPECT_EQ(detailed.query->GetPolyHeight(detailed.Ref(0, 0), p, &h), NavStatusSuccess);
    EXPECT_FLOAT_EQ(h, 0.5f);
}

TEST(NavQueryHeights, AnOffMeshPolygonsClosestPointIsOneOfItsEnds)
{
    NavMeshTileDescription tile = MapTile({"##########"}, 1.0f, nullptr, 0, 0, 10.0f);
    NavMeshOffMeshConnectionDescription link;
    link.start = Vector3f(0.5f, 0, 0.5f);
    link.end = Vector3f(5.5f, 0, 0.5f);
    tile.offMeshConnections.push_back(link);
    QueryMesh mesh(tile);
    // The ten squares are polygons 0 to 9, and the connection's own polygon follows them as 10.
    const PolyRef con = mesh.Ref(0, 10);
    ASSERT_EQ(mesh.mesh.GetOffMeshConnectionIndex(con), 0);

    struct Case
    {
        float x, z;
        float expectedX;
    } cases[] = {{0, 0.5f, 0.5f}, {2.9f, 3, 0.5f}, {3, 0.5f, 5.5f}, {3.1f, -4, 5.5f}, {9, 0.5f, 5.5f}};
    // The ends lie at x = 0.5 and 5.5, halfway at 3. An offset in z adds the same to both
    // distances, so x alone decides: 2.9 is 2.4 from the start and 2.6 from the end and goes to
    // the start. At exactly 3 both are 2.5 away and the end is taken.
    for (const Case& c : cases)
    {
        const float p[3] = {c.x, 0, c.z};
        float closest[3];
        EXPECT_EQ(mesh.query->ClosestPointOnPoly(con, p, closest), NavStatusSuccess);
        EXPECT_EQ(closest[0], c.expectedX) << c.x;
        EXPECT_EQ(closest[2], 0.5f);
    }
    // Its height runs from end to end by the distances to them.
    float h;
    const float p[3] = {3, 0, 0.5f};
    // The point is 2.5 from either end, and both ends lie at height 0, so the blend is 0.
    EXPECT_EQ(mesh.query->GetPolyHeight(con, p, &h), NavStatusSuccess);
    EXPECT_FLOAT_EQ(h, 0.0f);
}

TEST(NavQueryHeights, ReferencesThatNameNoPolygonAreInvalid)
{
    QueryMesh mesh(SquareTile(0, 0, 4, 2));
    const PolyRef good = mesh.Ref(0, 0);
    const PolyRef bad[] = {0, mesh.Ref(0, 4), good + (1u << 20), mesh.Ref(0, 0) | (1u << 15)};
    for (PolyRef ref : bad)
    {
        const float p[3] = {1, 0, 1};
        float out[3], h;
        EXPECT_EQ(mesh.query->ClosestPointOnPoly(ref, p, out), kInvalid) << ref;
        EXPECT_EQ(mesh.query->ClosestPointOnPolyBoundary(ref, p, out), kInvalid) << ref;
        EXPECT_EQ(mesh.query->GetPolyHeight(ref, p, &h), kInvalid) << ref;
    }
    // The boundary form keeps an inside point as it is and clamps an outside one to the edge.
    const float inside[3] = {1, 9, 1}, outside[3] = {-1, 9, 3};
    float out[3];
    // An inside point keeps even its y of 9; it is not put onto the surface.
    mesh.query->ClosestPointOnPolyBoundary(good, inside, out);
    EXPECT_TRUE(VecEqual(out, inside));
    // The square covers 0 to 2 in x and z, so (-1, 3) is clamped to the corner (0, 2), and the
    // height now comes from the edge, not from the point.
    mesh.query->ClosestPointOnPolyBoundary(good, outside, out);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 2.0f);
}
