// The crowd's agents, obstacles and move requests, outside its update.

#include "Tests/Navigation/CrowdTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/ProximityGrid.h"

#include <limits>

using namespace navtest;

namespace
{
// A strip of n unit squares along x.
NavMeshTileDescription Strip(int n)
{
    // The last argument equals the strip's length, so the squares fill the tile. Square i spans x
    // from i to i + 1 and is polygon i of tile 0, which the tests use to name it.
    return MapTile({std::string(std::size_t(n), '#')}, 1.0f, nullptr, 0, 0, float(n));
}

std::vector<PolyRef> PathOf(const PathCorridor& corridor)
{
    // Copies the polygons, so the result does not change when the corridor does.
    return std::vector<PolyRef>(corridor.GetPath(), corridor.GetPath() + corridor.GetPathCount());
}

} // namespace

TEST(NavCrowdManager, AFullCrowdDoublesAndAFailedAddChangesNothing)
{
    CrowdMesh c(MapTile({"####", "####"}), 0);
    EXPECT_EQ(c.crowd.GetAgentCapacity(), 0);
    // Each pair is the handle expected and the capacity after the add. The third agent takes slot
    // 2, which grows the crowd from 2 to 4 and leaves slot 3 free.
    const std::pair<int, int> growth[] = {{0, 1}, {1, 2}, {2, 4}};
    for (const auto& [handle, capacity] : growth)
    {
        EXPECT_EQ(c.Add(Vector3f(0.5f + float(handle), 0, 0.5f)), handle);
        EXPECT_EQ(c.crowd.GetAgentCapacity(), capacity);
    }
    // The new slot that is still free has the default filter, and the grid fits both capacities.
    const QueryFilter* filter = c.crowd.GetAgentFilter(3);
    // Growing must set up the filters of all new slots, not just the one handed out.
    EXPECT_EQ(filter->GetIncludeFlags(), 0xFFFFFFFFu);
    for (int area = 0; area < kNavMeshMaxAreas; ++area)
        EXPECT_EQ(filter->GetAreaCost(area), 1.0f);
    ASSERT_NE(c.crowd.GetGrid(), nullptr);
    // The grid's pool holds four entries for each agent slot and each obstacle slot, so it has to
    // be resized when either capacity grows.
    EXPECT_EQ(c.crowd.GetGrid()->GetPoolSize(), 4 * (4 + c.crowd.GetObstacleCapacity()));
    // Extents (1, 0.75, 1) for the largest radius 0.5: 1.2 beside the mesh is out of reach, 0.9 is not.
    EXPECT_FLOAT_EQ(c.crowd.GetQueryExtents()[0], 10.0f);
    // The first crowd reaches 10 to the side, too far for an add just off the mesh to fail. A
    // second crowd on the same mesh, with radius 0.5, reaches only 1 past the edge at x = 4.
    CrowdManager small;
    ASSERT_TRUE(small.Init(4, 100));
    ASSERT_TRUE(small.AttachNavMesh(&c.mesh.mesh, 0.5f));
    // Starts at 7 so that the -1 below proves the failed add wrote the handle.
    int handle = 7;
    const float far[3] = {5.2f, 0, 1.0f}, near[3] = {4.9f, 0, 1.0f};
    EXPECT_FALSE(small.AddAgent(handle, far, AgentParams()));
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(small.GetAgentCount(), 0);
    // Slot 0 is still at the head of the free list, so the failed add did not use it up.
    EXPECT_EQ(small.GetFreeAgentHead(), 0);
    EXPECT_TRUE(small.AddAgent(handle, near, AgentParams()));
    EXPECT_EQ(handle, 0);
    // The agent is moved from 4.9 to the nearest point of the mesh, on its edge.
    EXPECT_FLOAT_EQ(small.GetAgent(0)->npos[0], 4.0f);

    // A removed slot is the next one taken.
    int removed = 1;
    // Removal resets the caller's handle and puts the slot at the front of the free list: 1, then
    // 3. The next add takes 1 and leaves 3 at the head again.
    c.crowd.RemoveAgent(removed);
    EXPECT_EQ(removed, -1);
    EXPECT_EQ(c.crowd.GetFreeAgentHead(), 1);
    EXPECT_EQ(c.Add(Vector3f(1.5f, 0, 1.5f)), 1);
    EXPECT_EQ(c.crowd.GetFreeAgentHead(), 3);
    EXPECT_EQ(c.crowd.GetAgentCount(), 3);
}

TEST(NavCrowdManager, ObstacleSlotsAreReusedInOrderAndGrowByDoubling)
{
    CrowdMesh c(Strip(4), 2);
    int handles[5];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(c.crowd.AddObstacle(handles[i]));
    EXPECT_EQ(handles[2], 2);
    EXPECT_EQ(c.crowd.GetObstacleCapacity(), 4);
    EXPECT_EQ(c.crowd.GetGrid()->GetPoolSize(), 4 * (c.crowd.GetAgentCapacity() + 4));
    // Copies, because RemoveObstacle overwrites the handle it is given with -1.
    int first = handles[0], second = handles[1];
    c.crowd.RemoveObstacle(second);
    c.crowd.RemoveObstacle(first);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(c.crowd.GetObstacleCount(), 1);
    // The slot freed last comes back first: 1 was freed, then 0, so 0 is taken before 1. Slot 2 is
    // still in use, 3 was never taken, and 4 is the fifth live obstacle, which doubles the
    // capacity to 8.
    const int expected[] = {0, 1, 3, 4};
    for (int want : expected)
    {
        int handle = -1;
        ASSERT_TRUE(c.crowd.AddObstacle(handle));
        EXPECT_EQ(handle, want);
        EXPECT_EQ(c.crowd.GetObstacle(handle)->radius, 0.0f);
    }
    EXPECT_EQ(c.crowd.GetObstacleCapacity(), 8);
}

TEST(NavCrowdManager, RequestsReplaceTheirTargetAndAdjustmentsJoinTheQueuesPath)
{
    // Two iterations an update: the search of the strip takes several updates.
    CrowdMesh c(Strip(12), 4, 2);
    const int agent = c.Add(Vector3f(0.5f, 0, 0.5f));
    c.Send(agent, Vector3f(5.5f, 0, 0.5f));
    c.Send(agent, Vector3f(6.5f, 0, 0.5f));
    ASSERT_EQ(c.crowd.GetMoveRequestCount(), 1);
    // An agent has one request at a time: the second target, in square 6, overwrites the first.
    // The agent counts as walking before any update has run.
    EXPECT_EQ(c.crowd.GetMoveRequests()[0].targetRef, c.mesh.Ref(0, 6));
    EXPECT_FLOAT_EQ(c.crowd.GetMoveRequests()[0].targetPos[0], 6.5f);
    EXPECT_EQ(c.Agent(agent).state, kCrowdAgentWalking);
    EXPECT_EQ(c.Agent(agent).pending, 1);

    // One update is enough to hand the request to the path queue but not to finish the search.
    c.Run(1);
    ASSERT_EQ(c.crowd.GetMoveRequestCount(), 1);
    EXPECT_EQ(c.crowd.GetMoveRequests()[0].state, kMoveRequestWaitingForQueue);
    // The target moves on while the search runs: the path to square 6 is
    // joined with the move to square 9 when the search delivers.
    const float adjusted[3] = {9.5f, 0, 0.5f};
    ASSERT_TRUE(c.crowd.AdjustMoveTarget(agent, c.mesh.Ref(0, 9), adjusted));
    // The tiny time step keeps the agent almost in place while the search goes on, and the limit
    // of 20 ends the loop if the request never completes.
    for (int i = 0; i < 20 && c.crowd.GetMoveRequestCount() > 0; ++i)
        c.Run(1, 1e-4f);
    ASSERT_EQ(c.crowd.GetMoveRequestCount(), 0);
    EXPECT_EQ(c.Agent(agent).pending, 0);
    const std::vector<PolyRef> path = PathOf(c.Agent(agent).corridor);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), c.mesh.Ref(0, 9));
    EXPECT_FLOAT_EQ(c.Agent(agent).corridor.GetTarget()[0], 9.5f);

    // An adjustment without a request moves the corridor's target at once.
    const float nearer[3] = {8.5f, 0, 0.5f};
    ASSERT_TRUE(c.crowd.AdjustMoveTarget(agent, c.mesh.Ref(0, 8), nearer));
    // With no request left, the adjustment makes one of its own that skips the search; the next
    // update applies it and removes it.
    EXPECT_EQ(c.crowd.GetMoveRequests()[0].state, kMoveRequestAdjustOnly);
    c.Run(1, 1e-4f);
    EXPECT_EQ(c.crowd.GetMoveRequestCount(), 0);
    EXPECT_FLOAT_EQ(c.Agent(agent).corridor.GetTarget()[0], 8.5f);
    EXPECT_EQ(c.Agent(agent).corridor.GetLastPoly(), c.mesh.Ref(0, 8));
}

TEST(NavCrowdManager, OnlyANewAreaCostMakesThePathStale)
{
    CrowdMesh c(Strip(8));
    const int agent = c.Add(Vector3f(0.5f, 0, 0.5f));
    c.Send(agent, Vector3f(7.5f, 0, 0.5f));
    c.Run(1);
    ASSERT_GT(c.Agent(agent).corridor.GetPathCount(), 1);
    ASSERT_FALSE(c.Agent(agent).corridor.IsStale());
    // Area costs start at 1, so this sets the value already there and must not force a new path.
    c.crowd.SetAgentAreaCost(agent, 0, 1.0f);
    EXPECT_FALSE(c.Agent(agent).corridor.IsStale());
    c.crowd.SetAgentAreaCost(agent, 0, 3.0f);
    EXPECT_TRUE(c.Agent(agent).corridor.IsStale());
    EXPECT_EQ(c.crowd.GetAgentFilter(agent)->GetAreaCost(0), 3.0f);

    // Every agent's filter takes the cost; a mask that changes invalidates too.
    const int other = c.Add(Vector3f(1.5f, 0, 0.5f));
    c.crowd.SetAreaCostForAllAgents(2, 5.0f);
    EXPECT_EQ(c.crowd.GetAgentFilter(other)->GetAreaCost(2), 5.0f);
    EXPECT_EQ(c.crowd.GetAgentFilter(agent)->GetAreaCost(2), 5.0f);
    const float costs[3] = {2.0f, 4.0f, 6.0f};
    // Sets areas 0 to 2 from the array in order, so area 1 gets 4.
    c.crowd.SetAgentAreaCosts(other, costs, 3);
    EXPECT_EQ(c.crowd.GetAgentFilter(other)->GetAreaCost(1), 4.0f);
    CrowdAgentParams params = AgentParams();
    // Clears bit 3 only. The mask in the parameters has to arrive in the agent's filter as its
    // include flags.
    params.walkableMask = 0xFFFFFFF7u;
    c.crowd.SetAgentParams(other, params);
    EXPECT_EQ(c.crowd.GetAgentFilter(other)->GetIncludeFlags(), 0xFFFFFFF7u);
}

TEST(NavCrowdManager, ResettingAnAgentOnALinkPutsItAtTheLinksEnd)
{
    CrowdMesh c(IslandsWithJump());
    const int agent = c.Add(Vector3f(2.5f, 0, 0.5f));
    c.Send(agent, Vector3f(8.5f, 0, 0.5f));
    ASSERT_TRUE(c.RunUntilState(agent, kCrowdAgentOffMesh));
    const PolyRef link = c.crowd.GetCurrentOffMeshLinkRef(agent);
    ASSERT_NE(link, 0u);
    EXPECT_TRUE(c.crowd.IsLinkOccupied(link));
    // The distance left is not measured while the agent is on a link; infinity is reported
    // instead.
    EXPECT_EQ(c.crowd.GetRemainingDistance(agent), std::numeric_limits<float>::infinity());
    // Besides dropping the target, the reset must finish the jump: the agent lands at x = 6.5, the
    // link is free for others, and the corridor starts at the landing polygon.
    c.crowd.ResetMoveTarget(agent);
    EXPECT_TRUE(Near(c.Pos(agent), Vector3f(6.5f, 0, 0.5f)));
    EXPECT_FALSE(c.crowd.IsLinkOccupied(link));
    EXPECT_EQ(c.crowd.GetCurrentOffMeshLinkRef(agent), 0u);
    EXPECT_EQ(c.Agent(agent).state, kCrowdAgentIdle);
    EXPECT_EQ(c.Agent(agent).corridor.GetFirstPoly(), c.mesh.At(6.5f, 0.5f));
    // Idle, it keeps the speed it had on the link until it has slowed down, on the far island.
    EXPECT_GT(c.Speed(agent), 3.0f);
    // The leftover speed carries the agent past the landing point before it stops, and the
    // corridor's first polygon must follow it.
    c.Run(30);
    EXPECT_EQ(c.Speed(agent), 0.0f);
    EXPECT_GT(c.Pos(agent).x, 6.5f);
    EXPECT_EQ(c.Agent(agent).corridor.GetFirstPoly(), c.mesh.At(c.Pos(agent).x, c.Pos(agent).z));
}

TEST(NavCrowdManager, ReplacingOnTheMeshPutsTheAgentOnItsNearestPolygon)
{
    CrowdMesh c(Strip(8));
    const int agent = c.Add(Vector3f(0.5f, 0, 0.5f));
    c.Send(agent, Vector3f(7.5f, 0, 0.5f));
    c.Run(2);
    // Replacing keeps the agent's old corner as its heading, so the updates above must have
    // produced one.
    ASSERT_GT(c.Agent(agent).cornerCount, 0);
    // Off the strip's side but within reach: back on it, heading for its old corner.
    const float beside[3] = {2.0f, 0, 1.5f};
    // Writes the position into the corridor directly, leaving it 0.5 beyond the strip's edge at z
    // = 1; the nearest mesh point is then (2, 0, 1).
    c.Agent(agent).corridor.SetPos(beside);
    EXPECT_TRUE(c.crowd.ReplaceAgentOnMesh(agent));
    EXPECT_TRUE(Near(c.Pos(agent), Vector3f(2.0f, 0, 1.0f)));
    EXPECT_EQ(c.Agent(agent).cornerCount, 1);
    EXPECT_EQ(c.Agent(agent).cornerFlags[0], kStraightPathEnd);
    EXPECT_TRUE(Near(Vector3f(c.Agent(agent).cornerVerts), Vector3f(7.5f, 0, 0.5f)));
    // The polygons between are not searched here: the corridor is marked stale and partial but
    // still ends in square 7, where the target lies.
    EXPECT_TRUE(c.Agent(agent).corridor.IsStale());
    EXPECT_TRUE(c.Agent(agent).corridor.IsPartial());
    EXPECT_EQ(c.Agent(agent).corridor.GetLastPoly(), c.mesh.Ref(0, 7));

    // Far from the mesh: reset and refused.
    const float far[3] = {30.0f, 0, 30.0f};
    // The strip ends at x = 8, which is 22 away and beyond the reach of 10.
    c.Agent(agent).corridor.SetPos(far);
    EXPECT_FALSE(c.crowd.ReplaceAgentOnMesh(agent));
    EXPECT_EQ(c.Agent(agent).state, kCrowdAgentIdle);
    EXPECT_EQ(c.Agent(agent).cornerCount, 0);
    EXPECT_EQ(c.Agent(agent).pending, 0);
    EXPECT_FALSE(c.Agent(agent).corridor.IsValid());
}

TEST(NavCrowdManager, SetAgentPathChecksThePathFromTheAgentsPolygonOn)
{
    // Square 3 is area 3, which the agent may not enter.
    CrowdMesh c(MapTile({"###3####"}, 1.0f, nullptr, 0, 0, 8.0f));
    CrowdAgentParams params = AgentParams();
    params.walkableMask = ~(1u << 3);
    const int agent = c.Add(Vector3f(1.5f, 0, 0.5f), params);
    std::vector<PolyRef> path;
    for (int i = 0; i < 8; ++i)
        path.push_back(c.mesh.Ref(0, i));
    const float start[3] = {1.5f, 0, 0.5f}, target[3] = {7.5f, 0, 0.5f};
    // The agent stands on square 1, so checking starts there and fails at square 3. The whole path
    // is refused, squares 1 and 2 included: only the agent's own polygon remains, and the
    // remaining distance of -1 means there is none to report.
    c.crowd.SetAgentPath(agent, start, target, path.data(), 8, false);
    EXPECT_EQ(PathOf(c.Agent(agent).corridor), std::vector<PolyRef>{c.mesh.Ref(0, 1)});
    EXPECT_FALSE(c.Agent(agent).corridor.IsValid());
    EXPECT_EQ(c.Agent(agent).state, kCrowdAgentIdle);
    EXPECT_EQ(c.Agent(agent).remainingDistance, -1.0f);

    // Squares before the agent's do not count; a good rest becomes the corridor.
    const std::vector<PolyRef> good = {c.mesh.Ref(0, 0), c.mesh.Ref(0, 1), c.mesh.Ref(0, 2)};
    const float near[3] = {2.5f, 0, 0.5f};
    // Square 0 is dropped and squares 1 and 2 are kept. The way from x = 1.5 to 2.5 is straight,
    // so the target is the only corner and the distance is 1, available without an update.
    c.crowd.SetAgentPath(agent, start, near, good.data(), 3, false);
    EXPECT_EQ(PathOf(c.Agent(agent).corridor), std::vector<PolyRef>(good.begin() + 1, good.end()));
    EXPECT_TRUE(c.Agent(agent).corridor.IsValid());
    EXPECT_EQ(c.Agent(agent).state, kCrowdAgentWalking);
    EXPECT_EQ(c.Agent(agent).cornerCount, 1);
    EXPECT_FLOAT_EQ(c.crowd.GetRemainingDistance(agent), 1.0f);
    EXPECT_TRUE(Near(Vector3f(c.crowd.GetSteeringTarget(agent)), Vector3f(2.5f, 0, 0.5f)));

    // No polygons: the agent stays where it is, idle.
    c.crowd.SetAgentPath(agent, start, near, nullptr, 0, false);
    EXPECT_EQ(c.Agent(agent).state, kCrowdAgentIdle);
    EXPECT_EQ(c.Agent(agent).corridor.GetFirstPoly(), c.mesh.Ref(0, 1));
}
