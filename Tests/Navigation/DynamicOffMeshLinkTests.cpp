// Run-time off-mesh links and the state of stored connections: where links
// may be made, the links they add, the change counter, and what a tile's
// removal takes with it.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include <cfloat>

using namespace navtest;

namespace
{
// Each test gets a newly loaded mesh. The squares are 5 wide, so x = 10 and 20 are tile borders
// and z = 5 divides the polygons within a tile; the tests choose their points by these lines.
class DynamicLinks : public ::testing::Test
{
protected:
    // Three tiles in a row along x, 10 wide, 2 × 2 squares each; radius 0.5, climb 0.4.
    void SetUp() override
    {
        m_Set = WriteSet(SetOf(10.0f, {SquareTile(0, 0, 10.0f, 2), SquareTile(1, 0, 10.0f, 2), SquareTile(2, 0, 10.0f, 2)}));
        ASSERT_EQ(m_Mesh.LoadTileSet(m_Set.data(), int(m_Set.size())), NavStatusSuccess);
    }

    // Vector3f is passed as three floats in a row through its x. The result is 0 when the link is
    // refused, and the default user id of 9 is what the info test expects back.
    PolyRef Add(Vector3f start, Vector3f end, bool bidirectional = true, int area = 0, std::uint32_t userId = 9)
    {
        return m_Mesh.AddDynamicOffMeshLink(&start.x, &end.x, userId, bidirectional, area);
    }

    // The ground polygon under a point.
    PolyRef PolyAt(Vector3f p)
    {
        int tx, ty;
        m_Mesh.CalcTileLoc(&p.x, &tx, &ty);
        // Narrow in x and z so that a neighbouring square isn't picked, and taller in y. Points
        // should keep away from the borders, where more than one polygon would qualify.
        const float extents[3] = {0.1f, 1, 0.1f};
        return m_Mesh.FindNearestPolyInTile(m_Mesh.GetTileAt(tx, ty, 0), &p.x, extents, nullptr);
    }

    // Takes a ground polygon or a run-time link, as both have a list of extra links. The entries
    // are copied, so a result stays readable after links are removed.
    std::vector<NavMeshLink> ExtraLinks(PolyRef ref)
    {
        std::vector<NavMeshLink> links;
        const NavMeshTile* tile = m_Mesh.GetTileByRef(ref);
        for (const NavMeshLink* l = m_Mesh.GetFirstExtraLink(tile, ref); l; l = m_Mesh.GetNextExtraLink(tile, l))
            links.push_back(*l);
        return links;
    }

    // Kept for the whole test, because the removal test loads a tile from these bytes a second
    // time.
    std::vector<unsigned char> m_Set;
    TiledNavMesh m_Mesh;
};
} // namespace

TEST_F(DynamicLinks, WhereALinkMayBeMade)
{
    // The ends may lie in the same tile or in neighbouring ones, and each must be near the mesh:
    // 0.1 above is within the climb of 0.4, while 0.5 is not. Areas from 0 to 31 are accepted.
    struct Case
    {
        const char* what;
        Vector3f start;
        Vector3f end;
        int area;
        bool made;
    } cases[] = {
        {"within one tile", {2, 0, 2}, {7, 0, 7}, 0, true},
        {"into the next tile", {8, 0, 5}, {12, 0, 5}, 0, true},
        {"two tiles away", {5, 0, 5}, {25, 0, 5}, 0, false},
        {"start 0.1 above the mesh", {2, 0.1f, 2}, {7, 0, 7}, 0, true},
        {"start 0.5 above the mesh", {2, 0.5f, 2}, {7, 0, 7}, 0, false},
        {"end 0.5 above the mesh", {2, 0, 2}, {7, 0.5f, 7}, 0, false},
        {"start outside every tile", {-5, 0, 2}, {2, 0, 2}, 0, false},
        {"area 31", {2, 0, 2}, {7, 0, 7}, 31, true},
        {"area 32", {2, 0, 2}, {7, 0, 7}, 32, false},
        {"area -1", {2, 0, 2}, {7, 0, 7}, -1, false},
    };
    for (const Case& c : cases)
    {
        const std::uint32_t counter = m_Mesh.GetChangeCounter();
        const PolyRef ref = Add(c.start, c.end, true, c.area);
        EXPECT_EQ(ref != 0, c.made) << c.what;
        // A refused link must leave the counter alone, so that nothing appears to have changed.
        EXPECT_EQ(m_Mesh.GetChangeCounter(), c.made ? counter + 1 : counter) << c.what;
        if (!ref)
            continue;
        const DynamicOffMeshLink* link = m_Mesh.GetDynamicOffMeshLink(ref);
        ASSERT_NE(link, nullptr) << c.what;
        EXPECT_EQ(link->area, c.area);
        // -1 means that no override is set and the area's cost applies.
        EXPECT_EQ(link->costOverride, -1.0f);
        // The start is stored as its point on the mesh: the one given 0.1 above comes back at
        // height 0.
        EXPECT_FLOAT_EQ(link->startOnMesh[1], 0.0f);
        // The reference names a polygon index past the tile's own.
        EXPECT_GE(m_Mesh.DecodePolyIdPoly(ref), 4u);
        // A run-time link isn't a polygon of the tile, so the ordinary validity check rejects its
        // reference even while it exists. GetDynamicOffMeshLink is the lookup that tells whether
        // it does.
        EXPECT_FALSE(m_Mesh.IsValidPolyRef(ref));
        m_Mesh.RemoveDynamicOffMeshLink(ref);
        // Making and removing each count once. Every case therefore reads the counter anew at its
        // start.
        EXPECT_EQ(m_Mesh.GetChangeCounter(), counter + 2) << c.what;
        EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(ref), nullptr);
    }
    // Without tiles there is no polygon to join, and the answer is 0 as for any refused link.
    TiledNavMesh empty;
    const float a[3] = {2, 0, 2}, b[3] = {7, 0, 7};
    EXPECT_EQ(empty.AddDynamicOffMeshLink(a, b, 1, true, 0), 0u);
}

TEST_F(DynamicLinks, LinksJoinTheirPolygonsOneWayOrBoth)
{
    // All three points are 2 from the border at x = 10. The one-way end has z = 8 so that it falls
    // in another polygon than the two-way end at z = 4, and their links can be counted apart.
    const Vector3f start(8, 0, 4), end(12, 0, 4), oneWayEnd(12, 0, 8);
    const PolyRef from = PolyAt(start), to = PolyAt(end);
    const PolyRef twoWay = Add(start, end, true);
    const PolyRef oneWay = Add(start, oneWayEnd, false);
    ASSERT_TRUE(twoWay && oneWay);

    // The start polygon leads into both links; only the two-way one comes back from its end.
    const std::vector<NavMeshLink> fromLinks = ExtraLinks(from);
    ASSERT_EQ(fromLinks.size(), 2u);
    // Edge 0 marks the start of a link and edge 1 its end, on the ground polygons' entries as well
    // as on the link's own.
    for (const NavMeshLink& link : fromLinks)
    {
        EXPECT_EQ(link.edge, 0);
        EXPECT_EQ(link.side, 0xFF);
    }
    const std::vector<NavMeshLink> toLinks = ExtraLinks(to);
    ASSERT_EQ(toLinks.size(), 1u);
    EXPECT_EQ(toLinks[0].ref, twoWay);
    EXPECT_EQ(toLinks[0].edge, 1);
    EXPECT_EQ(toLinks[0].side, 4);  // back toward -x
    EXPECT_TRUE(ExtraLinks(PolyAt(oneWayEnd)).empty());
    EXPECT_FALSE(m_Mesh.IsExtraLinkPresent(PolyAt(oneWayEnd), oneWay));
    EXPECT_TRUE(m_Mesh.IsExtraLinkPresent(from, oneWay));
    // Both arguments are ground polygons here; the run-time link between them is enough for a yes.
    EXPECT_TRUE(m_Mesh.IsExtraLinkPresent(from, to));

    // The link's own links: its start polygon (edge 0), then its end polygon (edge 1).
    const std::vector<NavMeshLink> own = ExtraLinks(twoWay);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].ref, from);
    EXPECT_EQ(own[0].edge, 0);
    EXPECT_EQ(own[1].ref, to);
    EXPECT_EQ(own[1].edge, 1);

    float a[3], b[3];
    // The polygon the traveller comes from sets the direction: from the start polygon the points
    // run 8 to 12, from the end polygon they begin at 12. A polygon that the link doesn't touch is
    // a failure.
    ASSERT_EQ(m_Mesh.GetOffMeshConnectionPolyEndPoints(from, twoWay, a, b), NavStatusSuccess);
    EXPECT_FLOAT_EQ(a[0], 8.0f);
    EXPECT_FLOAT_EQ(b[0], 12.0f);
    ASSERT_EQ(m_Mesh.GetOffMeshConnectionPolyEndPoints(to, twoWay, a, b), NavStatusSuccess);
    EXPECT_FLOAT_EQ(a[0], 12.0f);
    EXPECT_EQ(m_Mesh.GetOffMeshConnectionPolyEndPoints(PolyAt(Vector3f(2, 0, 2)), twoWay, a, b), NavStatusFailure);
    // The portal between a polygon and the link is a single point, the link's end on that polygon,
    // so both sides come back as 12.
    ASSERT_EQ(m_Mesh.GetDynamicLinkPortal(to, twoWay, a, b), NavStatusSuccess);
    EXPECT_FLOAT_EQ(a[0], 12.0f);
    EXPECT_FLOAT_EQ(b[0], 12.0f);
    EXPECT_EQ(m_Mesh.GetDynamicLinkPortal(PolyAt(Vector3f(2, 0, 2)), twoWay, a, b), NavStatusFailure);

    // The starting values differ from the expected ones, so an output that was never written would
    // be noticed.
    std::uint32_t userId = 0;
    int linkType = -1, activated = -1;
    ASSERT_TRUE(m_Mesh.GetOffMeshLinkInfo(twoWay, &userId, &linkType, &activated));
    EXPECT_EQ(userId, 9u);
    EXPECT_EQ(linkType, 0);
    EXPECT_EQ(activated, 1);

    // Removal takes back every link it made.
    m_Mesh.RemoveDynamicOffMeshLink(twoWay);
    // The one-way link shares the start polygon and has to survive the removal of the other.
    EXPECT_EQ(ExtraLinks(from).size(), 1u);
    EXPECT_TRUE(ExtraLinks(to).empty());
}

TEST_F(DynamicLinks, CostsAndTheChangeCounter)
{
    float costs[kNavMeshMaxAreas];
    // Every area has a different cost, so reading the wrong entry would show: area 2 must give 3.
    for (int i = 0; i < kNavMeshMaxAreas; ++i)
        costs[i] = 1.0f + float(i);
    const PolyRef ref = Add(Vector3f(2, 0, 2), Vector3f(7, 0, 7), true, 2);
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(m_Mesh.GetOffMeshLinkCost(ref, costs), 3.0f);

    std::uint32_t counter = m_Mesh.GetChangeCounter();
    ASSERT_EQ(m_Mesh.SetOffMeshLinkCostOverride(ref, 2.5f), NavStatusSuccess);
    EXPECT_EQ(m_Mesh.GetOffMeshLinkCost(ref, costs), 2.5f);
    // Any negative override clears it. The value is stored as -1 and not as -5, and the cost falls
    // back to the area's 3.
    ASSERT_EQ(m_Mesh.SetOffMeshLinkCostOverride(ref, -5.0f), NavStatusSuccess);
    EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(ref)->costOverride, -1.0f);
    EXPECT_EQ(m_Mesh.GetOffMeshLinkCost(ref, costs), 3.0f);
    // Setting and clearing an override both change path costs, and both count.
    EXPECT_EQ(m_Mesh.GetChangeCounter(), counter + 2);

    // Unknown references change nothing.
    counter = m_Mesh.GetChangeCounter();
    // Overrides are refused for an unknown reference and for a ground polygon, and activation is
    // refused for a run-time link, since it applies to stored connections.
    EXPECT_EQ(m_Mesh.SetOffMeshLinkCostOverride(ref + 1, 4.0f), NavStatusFailure);
    EXPECT_EQ(m_Mesh.SetOffMeshLinkCostOverride(PolyAt(Vector3f(2, 0, 2)), 4.0f), NavStatusFailure);
    EXPECT_EQ(m_Mesh.ActivateOffMeshConnection(ref, false), NavStatusFailure);
    EXPECT_EQ(m_Mesh.GetChangeCounter(), counter);
    // An unknown reference costs the largest float, so a search would never prefer it. The literal
    // is the value of FLT_MAX.
    EXPECT_EQ(m_Mesh.GetOffMeshLinkCost(ref + 1, costs), 3.4028235e38f);
    EXPECT_EQ(m_Mesh.GetOffMeshLinkCost(0, costs), FLT_MAX);
    EXPECT_EQ(m_Mesh.GetOffMeshLinkCost(PolyAt(Vector3f(2, 0, 2)), costs), 1.0f);
    std::uint32_t userId = 0;
    EXPECT_EQ(m_Mesh.GetOffMeshLinkUserID(ref + 1, &userId), NavStatusFailure);

    // Plain addition would wrap to 0. The counter goes to 1 instead and so never takes the value
    // 0.
    EXPECT_EQ(TiledNavMesh::NextChangeCounter(0xFFFFFFFFu), 1u);
    EXPECT_EQ(TiledNavMesh::NextChangeCounter(1u), 2u);
}

TEST_F(DynamicLinks, RemovingATileDropsTheLinksThatTouchIt)
{
    const PolyRef inside = Add(Vector3f(2, 0, 2), Vector3f(7, 0, 7));   // tile 0 only
    const PolyRef across = Add(Vector3f(8, 0, 4), Vector3f(12, 0, 4));  // tile 0 into tile 1
    const PolyRef back = Add(Vector3f(12, 0, 8), Vector3f(8, 0, 8));    // tile 1 into tile 0
    const PolyRef beyond = Add(Vector3f(18, 0, 4), Vector3f(22, 0, 4)); // tile 1 into tile 2
    ASSERT_TRUE(inside && across && back && beyond);
    // The two-way link across the border leaves its return entry on this polygon of tile 1. The
    // link going back starts at z = 8, in another polygon, so exactly one entry is expected.
    const PolyRef landing = PolyAt(Vector3f(12, 0, 4));
    ASSERT_EQ(ExtraLinks(landing).size(), 1u);

    const std::uint32_t counter = m_Mesh.GetChangeCounter();
    const PolyRef tile0 = m_Mesh.GetTileRef(m_Mesh.GetTileAt(0, 0, 0));
    ASSERT_EQ(m_Mesh.RemoveTile(tile0, nullptr, nullptr), NavStatusSuccess);
    // Only a change is required here, not how many steps the removal of a tile and its links adds.
    EXPECT_NE(m_Mesh.GetChangeCounter(), counter);
    // Links stored in tile 0, the extra links of tile 1 to them, and tile 1's link ending in tile 0.
    EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(inside), nullptr);
    EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(across), nullptr);
    EXPECT_TRUE(ExtraLinks(landing).empty());
    EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(back), nullptr);
    EXPECT_TRUE(ExtraLinks(PolyAt(Vector3f(12, 0, 8))).empty());
    // This link lies in tiles 1 and 2 and doesn't touch tile 0, so it must remain.
    EXPECT_NE(m_Mesh.GetDynamicOffMeshLink(beyond), nullptr);

    // Back in its slot, the tile has no run-time links.
    ASSERT_EQ(m_Mesh.ReloadTileFromSet(m_Set.data(), int(m_Set.size()), 0), NavStatusSuccess);
    const PolyRef readded = m_Mesh.GetTileRef(m_Mesh.GetTileAt(0, 0, 0));
    // The new tile's reference is joined with the old link's polygon index. The old reference
    // alone would not do, as it could fail merely because the tile was replaced.
    EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(readded | m_Mesh.DecodePolyIdPoly(inside)), nullptr);

    m_Mesh.ClearAllDynamicLinks();
    // Clearing takes the one link that outlived the tile, together with its entry on the ground
    // polygon.
    EXPECT_EQ(m_Mesh.GetDynamicOffMeshLink(beyond), nullptr);
    EXPECT_TRUE(ExtraLinks(PolyAt(Vector3f(18, 0, 4))).empty());
    // The pools are reused.
    EXPECT_NE(Add(Vector3f(18, 0, 4), Vector3f(22, 0, 4)), 0u);
}

TEST(StoredOffMeshConnections, ActivationUserValueAndCost)
{
    NavMeshTileDescription tile = SquareTile(0, 0, 10.0f, 2);
    NavMeshOffMeshConnectionDescription con;
    con.start = Vector3f(2, 0, 2);
    con.end = Vector3f(8, 0, 8);
    con.area = 2;
    con.linkType = 1;
    con.userId = 5;
    tile.offMeshConnections.push_back(con);
    // push_back has already copied the first connection, so this override belongs to the second
    // one only. Otherwise the two are identical.
    con.costOverride = 7.0f;
    tile.offMeshConnections.push_back(con);
    const std::vector<unsigned char> set = WriteSet(SetOf(10.0f, {tile}));
    TiledNavMesh mesh;
    ASSERT_EQ(mesh.LoadTileSet(set.data(), int(set.size())), NavStatusSuccess);
    const PolyRef first = mesh.GetOffMeshConnectionRef(0, 0);
    const PolyRef second = mesh.GetOffMeshConnectionRef(0, 1);
    EXPECT_EQ(mesh.GetOffMeshConnectionIndex(second), 1);
    // A tile's own reference names its first ground polygon, which is no connection, hence -1. In
    // the other direction, an index past the last connection gives 0.
    EXPECT_EQ(mesh.GetOffMeshConnectionIndex(mesh.GetTileRef(mesh.GetTile(0))), -1);
    EXPECT_EQ(mesh.GetOffMeshConnectionRef(0, 2), 0u);

    std::uint32_t userId = 0;
    int linkType = 0, activated = 0;
    ASSERT_TRUE(mesh.GetOffMeshLinkInfo(first, &userId, &linkType, &activated));
    EXPECT_EQ(userId, 5u);
    EXPECT_EQ(linkType, 1);
    EXPECT_EQ(activated, 1);
    ASSERT_EQ(mesh.SetOffMeshConnectionUserID(first, 42), NavStatusSuccess);
    ASSERT_EQ(mesh.GetOffMeshLinkUserID(first, &userId), NavStatusSuccess);
    EXPECT_EQ(userId, 42u);
    EXPECT_EQ(mesh.SetOffMeshConnectionUserID(mesh.GetTileRef(mesh.GetTile(0)), 1), NavStatusFailure);

    // Read after the user id was set, so the difference checked below covers the two activations
    // alone.
    const std::uint32_t counter = mesh.GetChangeCounter();
    const NavMeshTile* tileSlot;
    const NavMeshPoly* poly;
    ASSERT_EQ(mesh.GetTileAndPolyByRef(first, &tileSlot, &poly), NavStatusSuccess);
    ASSERT_EQ(mesh.ActivateOffMeshConnection(first, false), NavStatusSuccess);
    // poly was fetched before the change and points into the tile, so it sees the flags change in
    // place. No flags means that no filter mask can match the connection.
    EXPECT_EQ(poly->flags, 0u);
    ASSERT_TRUE(mesh.GetOffMeshLinkInfo(first, &userId, &linkType, &activated));
    EXPECT_EQ(activated, 0);
    ASSERT_EQ(mesh.ActivateOffMeshConnection(first, true), NavStatusSuccess);
    // Activation builds the flag again from the area: area 2 gives 1 << 2 = 4.
    EXPECT_EQ(poly->flags, 1u << 2);
    EXPECT_EQ(mesh.GetChangeCounter(), counter + 2);

    float costs[kNavMeshMaxAreas];
    for (float& c : costs)
        c = 1.5f;
    EXPECT_EQ(mesh.GetOffMeshLinkCost(first, costs), 1.5f);
    // The override loaded with the tile wins over the area's 1.5, until a negative value clears it
    // as it does for run-time links.
    EXPECT_EQ(mesh.GetOffMeshLinkCost(second, costs), 7.0f);
    ASSERT_EQ(mesh.SetOffMeshLinkCostOverride(second, -2.0f), NavStatusSuccess);
    EXPECT_EQ(mesh.GetOffMeshLinkCost(second, costs), 1.5f);

    // Travelled from its start polygon, the connection runs start to end; from elsewhere, backwards.
    const float at[3] = {2, 0, 2}, extents[3] = {0.1f, 1, 0.1f};
    const PolyRef startPoly = mesh.FindNearestPolyInTile(mesh.GetTile(0), at, extents, nullptr);
    float a[3], b[3];
    ASSERT_EQ(mesh.GetOffMeshConnectionPolyEndPoints(startPoly, first, a, b), NavStatusSuccess);
    EXPECT_FLOAT_EQ(a[0], 2.0f);
    EXPECT_FLOAT_EQ(b[0], 8.0f);
    // 0 isn't the start polygon, so the ends are swapped. A run-time link is stricter and fails
    // for a polygon it doesn't touch.
    ASSERT_EQ(mesh.GetOffMeshConnectionPolyEndPoints(0, first, a, b), NavStatusSuccess);
    EXPECT_FLOAT_EQ(a[0], 8.0f);
    // The second reference must name a connection; a ground polygon has no end points to give.
    EXPECT_EQ(mesh.GetOffMeshConnectionPolyEndPoints(startPoly, startPoly, a, b), NavStatusFailure);
}
