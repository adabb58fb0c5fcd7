// What the crowd steers with: the proximity grid, the local boundary and
// obstacle avoidance with its two geometric helpers; and that the corridor,
// queue and these allocate nothing once made.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/LocalBoundary.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/ObstacleAvoidance.h"
#include "Runtime/Navigation/Core/PathCorridor.h"
#include "Runtime/Navigation/Core/PathQueue.h"
#include "Runtime/Navigation/Core/ProximityGrid.h"

#include <cfloat>
#include <cmath>

using namespace navtest;

namespace
{
// Runs QueryItems into a stack buffer and hands back the ids it reported, in the grid's own order,
// so tests can compare whole lists. maxIds must stay at or below 32, the buffer's size: the grid
// gets a bare pointer and this number as its bound.
std::vector<std::uint16_t> Query(const ProximityGrid& grid, float x0, float z0, float x1, float z1, int order = 0,
                                 int maxIds = 32)
{
    std::uint16_t ids[32];
    const int n = grid.QueryItems(x0, z0, x1, z1, ids, maxIds, order);
    return std::vector<std::uint16_t>(ids, ids + n);
}

using Ids = std::vector<std::uint16_t>;
} // namespace

TEST(NavProximityGrid, ItemsGoInEveryCellTheyCoverAndComeOutOnce)
{
    ProximityGrid* grid = CreateProximityGrid();
    ASSERT_TRUE(grid->Init(64));
    // Clear takes the cell size. With cells one unit a side, 0.5 lies in cell 0 and 1.5 in cell 1.
    grid->Clear(1.0f, 1.0f);
    grid->AddItem(7, 0.5f, 0.5f, 1.5f, 1.5f);
    // The count is of cell entries, not of items: one box over cells 0 and 1 on both axes takes 2
    // × 2 = 4.
    EXPECT_EQ(grid->GetItemCount(), 4);
    EXPECT_EQ(Query(*grid, 0, 0, 1.9f, 1.9f), Ids{7});
    for (float x : {0.5f, 1.5f})
        for (float z : {0.5f, 1.5f})
            EXPECT_EQ(Query(*grid, x, z, x, z), Ids{7});
    // Outside every item's cells there is nothing.
    EXPECT_EQ(Query(*grid, 5, 5, 6, 6), Ids{});
    EXPECT_EQ(Query(*grid, -3, 0, -2, 1), Ids{});

    // One cell lists what it holds as added; more cells list each id once.
    grid->AddItem(9, 0.2f, 0.2f, 0.4f, 0.4f);
    // The same id goes into cell (0, 0) a second time, which leaves three entries there: one of 7
    // and two of 9.
    grid->AddItem(9, 0.1f, 0.1f, 0.3f, 0.3f);
    // The latest entry comes first, so 7, added before both 9s, ends the list. A query within a
    // single cell does not drop repeats.
    EXPECT_EQ(Query(*grid, 0.5f, 0.5f, 0.5f, 0.5f), (Ids{9, 9, 7}));
    EXPECT_EQ(Query(*grid, 0.5f, 0.5f, 1.5f, 0.5f), (Ids{9, 7}));

    // A pool of four keeps the first four cells of an item over nine, row by row.
    ASSERT_TRUE(grid->Init(4));
    grid->Clear(1.0f, 1.0f);
    grid->AddItem(3, 0.5f, 0.5f, 2.5f, 2.5f);
    EXPECT_EQ(grid->GetItemCount(), 4);
    const bool kept[3][3] = {{true, true, true}, {true, false, false}, {false, false, false}};
    // A query of no extent at a cell's centre touches that cell alone. The table is indexed by row
    // z first, then x.
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Query(*grid, x + 0.5f, z + 0.5f, x + 0.5f, z + 0.5f).size(), kept[z][x] ? 1u : 0u) << x << z;
    DestroyProximityGrid(grid);
}

TEST(NavProximityGrid, TheOrderBitsChooseWhichCornerCellsStartFrom)
{
    ProximityGrid grid;
    ASSERT_TRUE(grid.Init(16));
    grid.Clear(2.0f, 2.0f);
    // One id per cell of a 2 × 2 block: (0, 0) 1, (1, 0) 2, (0, 1) 3, (1, 1) 4.
    grid.AddItem(1, 0.5f, 0.5f, 1.5f, 1.5f);
    // With cells 2 wide, 2.5 and 3.5 both fall in cell 1. Each of the four boxes fills a single
    // cell, so the lists below show nothing but the order in which cells are walked.
    grid.AddItem(2, 2.5f, 0.5f, 3.5f, 1.5f);
    grid.AddItem(3, 0.5f, 2.5f, 1.5f, 3.5f);
    grid.AddItem(4, 2.5f, 2.5f, 3.5f, 3.5f);
    // Without order bits x runs fastest from the low side, and rows follow with rising z. The
    // query's end at 4 also reaches cell 2, which is empty and adds nothing.
    EXPECT_EQ(Query(grid, 0, 0, 4, 4, 0), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(Query(grid, 0, 0, 4, 4, ProximityGrid::kOrderHighXFirst), (Ids{2, 1, 4, 3}));
    // This bit turns the rows round but leaves x rising within a row: 3, 4 from z = 1, then 1, 2
    // from z = 0.
    EXPECT_EQ(Query(grid, 0, 0, 4, 4, ProximityGrid::kOrderHighZFirst), (Ids{3, 4, 1, 2}));
    EXPECT_EQ(Query(grid, 0, 0, 4, 4, 3), (Ids{4, 3, 2, 1}));
    // The limit cuts the list in walking order, so the order bits also decide which ids survive a
    // full buffer.
    EXPECT_EQ(Query(grid, 0, 0, 4, 4, 3, 2), (Ids{4, 3}));
    // Coordinates no cell can hold land on the last cells rather than anywhere.
    grid.AddItem(5, NAN, -FLT_MAX, FLT_MAX, INFINITY);
    // Which cells the item lands in is left open; what must hold is that the entries stay within
    // the pool.
    EXPECT_LE(grid.GetItemCount(), grid.GetPoolSize());
    EXPECT_FALSE(grid.Init(0));
}

TEST(NavProximityGrid, AHugeItemStretchesTheBoundsButAQueryWalksOnlyWhatIsThere)
{
    // An agent of a damaged file's radius reaches the grid's ends: a query over
    // its box must not walk billions of empty cells, and answers as a walk would.
    ProximityGrid grid;
    ASSERT_TRUE(grid.Init(16));
    grid.Clear(1.0f, 1.0f);
    grid.AddItem(1, 0.5f, 0.5f, 0.5f, 0.5f);
    grid.AddItem(2, 5.5f, 0.5f, 5.5f, 0.5f);
    grid.AddItem(3, 0.5f, 7.5f, 0.5f, 7.5f);
    grid.AddItem(4, -1e30f, -1e30f, 1e30f, 1e30f);
    // Items 1 to 3 take one entry each, which leaves 13 of the 16 for item 4. They are spent at
    // the low corner of its box, far from the other items.
    EXPECT_EQ(grid.GetItemCount(), 16);
    // Item 4's entries sit at the lowest cells, so it leads here and comes last when both
    // directions are turned round. Items 1 and 2 share row 0 and item 3 is in row 7, hence 1, 2,
    // 3.
    EXPECT_EQ(Query(grid, -1e30f, -1e30f, 1e30f, 1e30f, 0), (Ids{4, 1, 2, 3}));
    EXPECT_EQ(Query(grid, -1e30f, -1e30f, 1e30f, 1e30f, 3), (Ids{3, 2, 1, 4}));
    // Item 4's box covers this area too, but the pool ran out before its entries got here, so it
    // is not reported. Item 3's row 7 lies outside the query.
    EXPECT_EQ(Query(grid, 0, 0, 6, 1, ProximityGrid::kOrderHighXFirst), (Ids{2, 1}));
}

TEST(NavLocalBoundary, ItKeepsTheEightNearestWallsWithinItsRange)
{
    LocalBoundary boundary;
    // FLT_MAX as the centre marks a boundary that has not been updated, or whose last update had
    // no polygon to start from.
    EXPECT_EQ(boundary.GetCenter()[0], FLT_MAX);
    const float segment[6] = {0, 0, 0, 1, 0, 0};
    // Added from far to near, so that each new segment has to be sorted in ahead of those already
    // held.
    for (int d = 8; d >= 1; --d)
        boundary.AddSegment(float(d), segment);
    ASSERT_EQ(boundary.GetSegmentCount(), 8);
    boundary.AddSegment(9.0f, segment);  // farther than all eight: dropped
    EXPECT_EQ(boundary.GetSegmentDistance(7), 8.0f);
    boundary.AddSegment(0.5f, segment);  // nearer: pushes out the farthest
    EXPECT_EQ(boundary.GetSegmentCount(), 8);
    // After 0.5 pushed out 8, the list reads 0.5, 1, 2 up to 7, so from index 1 on the distance
    // equals the index.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(boundary.GetSegmentDistance(i), i == 0 ? 0.5f : float(i)) << i;

    // On a corridor one square wide: its walls near the agent, nearest first.
    QueryMesh mesh(MapTile({"#####"}));
    const float pos[3] = {0.5f, 0, 0.5f};
    boundary.Update(mesh.Ref(0, 0), pos, 1.2f, mesh.query, QueryFilter());
    EXPECT_EQ(boundary.GetCenter()[0], 0.5f);
    // The first square gives its left, top and bottom sides at 0.5. The second gives top and
    // bottom, nearest at its corners, 0.5 off on both axes, about 0.71 away. The third starts 1.5
    // away, beyond 1.2.
    ASSERT_EQ(boundary.GetSegmentCount(), 5);
    for (int i = 0; i < boundary.GetSegmentCount(); ++i)
    {
        // Update stores squared distances, so the range has to be squared for the comparison.
        EXPECT_LE(boundary.GetSegmentDistance(i), 1.2f * 1.2f);
        if (i > 0)
        {
            EXPECT_LE(boundary.GetSegmentDistance(i - 1), boundary.GetSegmentDistance(i));
        }
    }
    // A narrower range keeps only the first square's three walls.
    boundary.Update(mesh.Ref(0, 0), pos, 0.6f, mesh.query, QueryFilter());
    EXPECT_EQ(boundary.GetSegmentCount(), 3);
    // A neighbour the filter excludes is a wall too.
    QueryFilter onlyFirst;
    // The mask lets the first square pass but not the one marked 1, so their shared edge at x = 1,
    // 0.5 from the agent, joins the three outer walls.
    onlyFirst.SetIncludeFlags(1);
    QueryMesh fenced(MapTile({"#1###"}));
    boundary.Update(fenced.Ref(0, 0), pos, 0.6f, fenced.query, onlyFirst);
    EXPECT_EQ(boundary.GetSegmentCount(), 4);
    // Polygon reference 0 empties the boundary and resets its centre, so walls from the previous
    // place do not linger.
    boundary.Update(0, pos, 1.0f, mesh.query, QueryFilter());
    EXPECT_EQ(boundary.GetSegmentCount(), 0);
    EXPECT_EQ(boundary.GetCenter()[0], FLT_MAX);
}

TEST(NavObstacleAvoidance, SweepAndRayHelpersMatchHandComputedCases)
{
    // Both circles have radius 0.5, so they touch when their centres are 1 apart. Head on over a
    // distance of 4 at speed 1, that is from 4 - 1 = 3 to 4 + 1 = 5. A negative tmin means the
    // contact began before now.
    struct Sweep
    {
        const char* what;
        float c1[3];
        float v[3];
        bool hit;
        float tmin, tmax;
    } sweeps[] = {
        {"head on", {4, 0, 0}, {1, 0, 0}, true, 3, 5},
        {"a miss", {4, 0, 2}, {1, 0, 0}, false, 0, 0},
        {"a graze", {4, 0, 1}, {1, 0, 0}, true, 4, 4},
        {"overlapping at the start", {0.5f, 0, 0}, {1, 0, 0}, true, -0.5f, 1.5f},
        {"hardly moving", {4, 0, 0}, {0.005f, 0, 0}, false, 0, 0},
    };
    const float c0[3] = {0, 0, 0};
    for (const Sweep& s : sweeps)
    {
        float tmin = 0, tmax = 0;
        EXPECT_EQ(SweepCircleCircle(c0, 0.5f, s.v, s.c1, 0.5f, &tmin, &tmax), s.hit) << s.what;
        // On a miss the times carry no meaning, and the zeros in those rows are fillers.
        if (s.hit)
        {
            EXPECT_FLOAT_EQ(tmin, s.tmin) << s.what;
            EXPECT_FLOAT_EQ(tmax, s.tmax) << s.what;
        }
    }
    // The ray leaves the origin along u and t counts in lengths of u. FLT_MAX stands for no hit,
    // and a segment's end point still counts as part of it.
    struct Ray
    {
        const char* what;
        float p[3], q[3];
        float t;
    } rays[] = {
        {"across", {2, 0, -1}, {2, 0, 1}, 2},
        {"past its end", {2, 0, 1}, {2, 0, 3}, FLT_MAX},
        {"at its end", {2, 0, 0}, {2, 0, 2}, 2},
        {"parallel", {0, 0, 1}, {4, 0, 1}, FLT_MAX},
        {"behind", {-2, 0, -1}, {-2, 0, 1}, FLT_MAX},
    };
    const float u[3] = {1, 0, 0};
    for (const Ray& r : rays)
        EXPECT_FLOAT_EQ(IsectRaySeg(c0, u, r.p, r.q), r.t) << r.what;
}

TEST(NavObstacleAvoidance, TheDefaultSetAndItsSampleCounts)
{
    const ObstacleAvoidanceParams params = ObstacleAvoidanceParams::Defaults();
    EXPECT_EQ(params.velocityBias, 0.7f);
    EXPECT_EQ(params.desiredVelocityWeight, 0.2f);
    EXPECT_EQ(params.currentVelocityWeight, 0.1f);
    EXPECT_EQ(params.sideWeight, 0.8f);
    EXPECT_EQ(params.impactTimeWeight, 1.0f);
    EXPECT_EQ(params.unusedWeight, 0.0f);
    EXPECT_EQ(params.horizonTime, 2.0f);
    EXPECT_EQ(params.unusedGrid, 0);
    EXPECT_EQ(params.divisions, 7);
    EXPECT_EQ(params.rings, 3);
    EXPECT_EQ(params.depth, 3);

    ObstacleAvoidanceQuery query;
    const float pos[3] = {0, 0, 0}, vel[3] = {0.1f, 0, 0}, dvel[3] = {0.1f, 0, 0}, far[3] = {20, 0, 0};
    float nvel[3];
    // Nothing to avoid: the desired velocity exactly, nothing sampled.
    EXPECT_EQ(query.SampleVelocityAdaptive(pos, 0.5f, 1.0f, vel, dvel, nvel, params), 0);
    EXPECT_EQ(nvel[0], dvel[0]);
    EXPECT_EQ(nvel[2], dvel[2]);

    query.AddCircle(far, 0.5f, 0.5f, vel, dvel);
    // One level scores the centre plus 7 divisions on 3 rings, 1 + 21 = 22, and depth 3 repeats
    // that to 66.
    EXPECT_EQ(query.SampleVelocityAdaptive(pos, 0.5f, 1.0f, vel, dvel, nvel, params), 66);
    ObstacleAvoidanceParams oneLevel = params;
    oneLevel.depth = 1;
    EXPECT_EQ(query.SampleVelocityAdaptive(pos, 0.5f, 1.0f, vel, dvel, nvel, oneLevel), 22);
    // No speed to give: standing still, unsampled.
    EXPECT_EQ(query.SampleVelocityAdaptive(pos, 0.5f, 0.0f, vel, dvel, nvel, params), 0);
    EXPECT_EQ(nvel[0], 0.0f);
    EXPECT_EQ(nvel[2], 0.0f);

    // Eight of each at most.
    for (int i = 0; i < 10; ++i)
    {
        query.AddCircle(far, 0.5f, 0.5f, vel, dvel);
        query.AddSegment(pos, far);
    }
    // The circle added earlier is still held, so eleven circles were offered in all; those beyond
    // the eighth are dropped.
    EXPECT_EQ(query.GetCircleCount(), 8);
    EXPECT_EQ(query.GetSegmentCount(), 8);
}

TEST(NavObstacleAvoidance, MovingIntoATouchedWallIsAnImpactNow)
{
    ObstacleAvoidanceParams onlyImpact = ObstacleAvoidanceParams::Defaults();
    // With the other weights at zero, the score consists of the impact term alone and can be
    // worked out by hand.
    onlyImpact.desiredVelocityWeight = onlyImpact.currentVelocityWeight = onlyImpact.sideWeight = 0.0f;
    ObstacleAvoidanceQuery query;
    const float p[3] = {-1, 0, 0}, q[3] = {1, 0, 0}, pos[3] = {0, 0, 0}, still[3] = {0, 0, 0};
    query.AddSegment(p, q);
    const float into[3] = {0, 0, 1}, away[3] = {0, 0, -1};
    // The term is weight / (0.1 + time / horizon). Impact at time 0 gives 1 / 0.1 = 10; without an
    // impact the time is the whole horizon, giving 1 / 1.1, about 0.91. The agent stands on the
    // wall itself, so direction alone tells the two apart.
    EXPECT_FLOAT_EQ(query.ScoreCandidate(into, pos, 0.5f, 1.0f, still, still, onlyImpact),
                    onlyImpact.impactTimeWeight / 0.1f);
    EXPECT_FLOAT_EQ(query.ScoreCandidate(away, pos, 0.5f, 1.0f, still, still, onlyImpact),
                    onlyImpact.impactTimeWeight / (0.1f + 1.0f));
}

TEST(NavObstacleAvoidance, AgentsWalkingAtEachOtherGiveWayByPriority)
{
    // A at the origin walks +x, B 2.5 ahead walks -x, both at full speed: at half the
    // closing speed each, they would meet within the 2 s horizon.
    const float posA[3] = {0, 0, 0}, velA[3] = {1, 0, 0};
    const float posB[3] = {2.5f, 0, 0}, velB[3] = {-1, 0, 0};
    const ObstacleAvoidanceParams params = ObstacleAvoidanceParams::Defaults();
    // Builds a fresh query per call, so the other agent is the sole obstacle. Each velocity serves
    // as both current and desired, and weight is the share of the avoiding that the steered agent
    // takes on.
    auto steer = [&](const float* pos, const float* vel, const float* otherPos, const float* otherVel, float weight,
                     float* nvel) {
        ObstacleAvoidanceQuery query;
        query.AddCircle(otherPos, 0.5f, weight, otherVel, otherVel);
        query.SampleVelocityAdaptive(pos, 0.5f, 1.0f, vel, vel, nvel, params);
    };
    float a[3], b[3];
    // Equal priorities: both share the avoiding, each leaving the straight
    // line, to opposite sides so that they pass each other.
    steer(posA, velA, posB, velB, 0.5f, a);
    steer(posB, velB, posA, velA, 0.5f, b);
    EXPECT_GT(std::fabs(a[2]), 0.01f) << a[0] << " " << a[2];
    // B's view is A's turned by half a circle, so its answer must be A's with both signs flipped.
    EXPECT_NEAR(b[2], -a[2], 1e-5f);
    EXPECT_NEAR(b[0], -a[0], 1e-5f);
    // Kept before a is overwritten, as the measure for the full-weight case.
    const float shared = std::fabs(a[2]);
    // A's priority value is lower: A gives way fully, more than it did, and B walks on as it was.
    steer(posA, velA, posB, velB, 1.0f, a);
    steer(posB, velB, posA, velA, 0.0f, b);
    EXPECT_GT(std::fabs(a[2]), shared) << a[0] << " " << a[2];
    EXPECT_NEAR(b[0], velB[0], 1e-5f);
    EXPECT_NEAR(b[2], velB[2], 1e-5f);
}

TEST(NavSteeringMemory, NothingAllocatesOnceMade)
{
    std::vector<std::vector<int>> index;
    QueryMesh mesh(MapTile({"########", "#  ##  #", "########", "#  ##  #", "########"}, 1.0f, &index));
    PathCorridor corridor;
    ASSERT_TRUE(corridor.Init(&mesh.mesh, 256));
    PathQueue queue;
    ASSERT_TRUE(queue.Init(256, 4096, &mesh.mesh));
    ProximityGrid grid;
    ASSERT_TRUE(grid.Init(64));
    LocalBoundary boundary;
    ObstacleAvoidanceQuery avoidance;
    NavMeshQuery* worker = CreateNavMeshQuery(&mesh.mesh, 0);
    const QueryFilter filter;
    const ObstacleAvoidanceParams params = ObstacleAvoidanceParams::Defaults();

    // Taken after everything has been made and sized. A buffer that grew on first use inside the
    // loop would raise the count and fail the final comparison.
    const std::uint64_t before = NavMemoryAllocationCount();
    for (int i = 0; i < 200; ++i)
    {
        const float start[3] = {0.5f, 0, 0.5f};
        // The goal walks along the far row, x from 0.5 to 7.5, so the rounds use paths of
        // different lengths around the holes.
        const float end[3] = {float(i % 8) + 0.5f, 0, 4.5f};
        const std::int32_t handle = queue.Request(mesh.At(start[0], start[2]), mesh.At(end[0], end[2]), start, end,
                                                  filter, false);
        // The search gets a few bounded updates and stops early on success. If it has not
        // finished, count may stay 0 and the corridor remains at its start.
        for (int u = 0; u < 4 && !NavStatusSucceeded(queue.GetRequestStatus(handle)); ++u)
            queue.Update(10);
        PolyRef path[256];
        int count = 0;
        std::uint32_t counter;
        queue.GetPathResult(handle, path, &count, &counter, nullptr, 256);
        // Reset comes first so that the corridor has a valid position and polygon even when no
        // path was found.
        corridor.Reset(mesh.At(start[0], start[2]), start);
        if (count > 0)
            corridor.SetCorridor(end, mesh.query, path, count, false);
        float corners[3 * 3];
        unsigned char flags[3];
        PolyRef polys[3];
        int ncorners = 0;
        corridor.FindCorners(corners, flags, polys, &ncorners, 3, mesh.query);
        if (ncorners > 0)
        {
            corridor.OptimizePathVisibility(corners, mesh.query, filter);
            corridor.OptimizePathTopology(mesh.query, filter);
            float next[3];
            VecLerp(next, corridor.GetPos(), corners, 0.5f);
            corridor.MovePosition(next, worker, filter);
            corridor.MoveTargetPosition(end, worker, filter);
        }
        grid.Clear(1.0f, 1.0f);
        grid.AddItem(1, 0, 0, 1, 1);
        grid.AddItem(2, 0.5f, 0.5f, 2.5f, 1.5f);
        std::uint16_t ids[8];
        // The low two bits of i take all four walking orders in turn.
        grid.QueryItems(0, 0, 3, 3, ids, 8, i & 3);
        boundary.Update(corridor.GetFirstPoly(), corridor.GetPos(), 2.0f, worker, filter);
        // Without this, circles and segments from earlier rounds would pile up to the limit of
        // eight.
        avoidance.Reset();
        const float other[3] = {corridor.GetPos()[0] + 1, 0, corridor.GetPos()[2]}, vel[3] = {1, 0, 0};
        avoidance.AddCircle(other, 0.5f, 0.5f, vel, vel);
        // A boundary segment is six floats, start point then end point, so + 3 addresses the end.
        for (int s = 0; s < boundary.GetSegmentCount(); ++s)
            avoidance.AddSegment(boundary.GetSegment(s), boundary.GetSegment(s) + 3);
        float nvel[3];
        avoidance.SampleVelocityAdaptive(corridor.GetPos(), 0.5f, 1.0f, vel, vel, nvel, params);
    }
    // Compared before the worker is destroyed, so the count covers the steering work and not the
    // clean-up.
    EXPECT_EQ(NavMemoryAllocationCount(), before);
    DestroyNavMeshQuery(worker);
}
