// The crowd's update: slices on the job scheduler, off-mesh links, priorities,
// braking, topology, collisions, whole crowds crossing a baked level, and the
// same end state whatever the number of workers.

#include "Tests/Navigation/CrowdTestSupport.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstring>
#include <limits>

using namespace navtest;

namespace
{
// A single tile of n × n squares, every one walkable. The last argument follows n, as it is 10 for
// the ten columns of the islands map, so the floor runs from 0 to n in x and z and tests must keep
// their points inside that.
NavMeshTileDescription OpenFloor(int n)
{
    return MapTile(std::vector<std::string>(std::size_t(n), std::string(std::size_t(n), '#')), 1.0f, nullptr, 0, 0,
                   float(n));
}

// Writes starts as id and stops as -id into one list, so a single comparison checks both the order
// and the pairing of timers. With nested set it also runs another crowd's update in the middle of
// the one being timed.
class RecordingTiming : public CrowdTimingContext
{
public:
    void StartTimer(int id) override
    {
        calls.push_back(id);
        // This runs at each timer start, so one outer update tries the nested one several times
        // and nestedResult keeps only the last answer. The nested update gets no timing context,
        // which keeps it from calling back into this object.
        if (nested)
            nestedResult = nested->Update(1.0f / 30.0f, nullptr);
    }
    void StopTimer(int id) override { calls.push_back(-id); }

    std::vector<int> calls;
    CrowdManager* nested = nullptr;
    int nestedResult = -1;
};

// FNV-1a over every active agent's position and velocity bits.
std::uint64_t HashAgents(const CrowdManager& crowd)
{
    std::uint64_t hash = 1469598103934665603ull;
    // The bytes of the floats are mixed in, not their values, so two runs match only if they agree
    // to the last bit; even 0 and -0 would differ.
    auto mix = [&](const float* v) {
        unsigned char bytes[12];
        std::memcpy(bytes, v, sizeof(bytes));
        for (unsigned char b : bytes)
            hash = (hash ^ b) * 1099511628211ull;
    };
    // Agents are taken in handle order. The hash depends on that order, so runs can be compared
    // only if they added their agents in the same sequence.
    for (int i = 0; i < crowd.GetAgentCapacity(); ++i)
        if (crowd.GetAgent(i)->active)
        {
            mix(crowd.GetAgent(i)->npos);
            mix(crowd.GetAgent(i)->vel);
        }
    return hash;
}

// count agents on a grid of the crossing level's south half, each sent to a
// spot of a grid on its north half: 2.2 apart across and 2 along for up to
// 200 agents, half that for more. Those nearest the wall go furthest, so the
// crowd files through the gaps in order.
void SendAcross(CrowdMesh& c, int count, std::vector<int>* agents, std::vector<Vector3f>* targets)
{
    // Up to 200 agents stand in 20 columns, x from 4.1 to 45.9. A larger crowd gets 40 columns at
    // half the spacing, x from 4.1 to 47, so both fit the level's width of 50.
    const float scale = count <= 200 ? 1.0f : 0.5f;
    const int columns = count <= 200 ? 20 : 40;
    // Rounded up, so a last row that is only partly filled still counts: 450 agents in 40 columns
    // make 12 rows.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i)
    {
        const int row = i / columns, column = i % columns;
        const float x = 4.1f + 2.2f * scale * float(column);
        const Vector3f start(x, 0, 22.0f - 2.0f * scale * float(row));
        // The row order is turned round. With 200 agents in 10 rows, row 0 starts at z = 22 and
        // goes to 46, while row 9 starts at 4 and goes to 28.
        const Vector3f target(x, 0, 28.0f + 2.0f * scale * float(rows - 1 - row));
        const int agent = c.Add(start);
        // A failed ASSERT returns from this function only, and the calling test carries on with
        // shorter lists. It also needs a void function, which is why the results leave through
        // pointers.
        ASSERT_GE(agent, 0);
        c.Send(agent, target);
        agents->push_back(agent);
        // The target is read back from the newest request, so later distances are measured to the
        // position the crowd holds and not to the raw point. It has to happen right after Send,
        // while that request is still the last in the list.
        targets->push_back(Vector3f(c.crowd.GetMoveRequests()[c.crowd.GetMoveRequestCount() - 1].targetPos));
    }
}
} // namespace

TEST(NavCrowdUpdate, SlicesFollowTheWorkerCount)
{
    struct Case
    {
        // The rows fit one slice per 50 agents, rounded down and at least 1, with a cap of 4 ×
        // (workers + 1). 2000 agents would give 40 but 3 workers cap it at 16; 450 give 9, which 1
        // worker caps at 8. Without workers there is one slice.
        int agents, workers, slices;
    } cases[] = {{120, 3, 2}, {10, 3, 1}, {2000, 3, 16}, {49, 3, 1}, {2000, 0, 1}, {450, 1, 8}, {450, 3, 9}};
    for (const Case& k : cases)
        EXPECT_EQ(CrowdManager::ComputeSliceCount(k.agents, k.workers), k.slices) << k.agents << " " << k.workers;

    // Only rows for 3 workers can be checked against a real update here, hence the first three.
    // The scheduler is declared before the crowds so that it outlives them.
    ScopedJobScheduler jobs(3);
    for (const Case& k : {cases[0], cases[1], cases[2]})
    {
        CrowdMesh c(OpenFloor(16), 4);
        // The grid has 15 × 15 spots and then starts again, so agent 225 stands on agent 0.
        // Overlap doesn't matter, as only the counts are checked.
        for (int i = 0; i < k.agents; ++i)
            c.Add(Vector3f(0.5f + float(i % 15), 0, 0.5f + float((i / 15) % 15)));
        EXPECT_EQ(c.crowd.Update(1.0f / 30.0f, nullptr), k.agents);
        EXPECT_EQ(c.crowd.GetLastSliceCount(), k.slices);
    }
}

TEST(NavCrowdUpdate, TimersAndOneUpdateAtATime)
{
    CrowdMesh a(OpenFloor(4)), b(OpenFloor(4));
    a.Add(Vector3f(1, 0, 1));
    b.Add(Vector3f(1, 0, 1));
    RecordingTiming timing;
    EXPECT_EQ(a.crowd.Update(1.0f / 30.0f, &timing), 1);
    // The two timed sections follow each other and don't nest: 6 is closed before 4 opens.
    EXPECT_EQ(timing.calls, (std::vector<int>{6, -6, 4, -4}));
    timing.calls.clear();
    timing.enabled = 0;
    a.crowd.Update(1.0f / 30.0f, &timing);
    EXPECT_TRUE(timing.calls.empty());

    // A second crowd updated from inside the first's update is refused, loudly.
    StartLogCapture();
    timing.enabled = 1;
    timing.nested = &b.crowd;
    a.crowd.Update(1.0f / 30.0f, &timing);
    // Crowd b has an active agent, so a result of 0 means that its update did not run at all.
    EXPECT_EQ(timing.nestedResult, 0);
    // One assert for each of the two timer starts, 6 and 4, since the nested update is tried at
    // both.
    EXPECT_EQ(CountLogEntries(LogType_Assert, "while another crowd update runs"), 2);
    timing.nested = nullptr;
    // The refusal lasts only as long as the outer update; afterwards b updates its one agent as
    // usual.
    EXPECT_EQ(b.crowd.Update(1.0f / 30.0f, &timing), 1);
}

TEST(NavCrowdUpdate, AnAgentWaitsAtAnOccupiedLinkAndOnlyCrossesOnItsOwnWhenAsked)
{
    CrowdMesh c(IslandsWithJump());
    // The first agent crosses links only when told to; the second one on its own.
    CrowdAgentParams manual = AgentParams();
    // The complement is computed as an int, so it is cast back to the width of the flags before
    // masking.
    manual.updateFlags &= std::uint8_t(~kCrowdAutoTraverseOffMesh);
    // The first agent starts 1 from the link's start at x = 3.5 and the second about 3.2 away, so
    // the first one takes the link.
    const int first = c.Add(Vector3f(2.5f, 0, 0.5f), manual);
    const int second = c.Add(Vector3f(0.5f, 0, 1.5f));
    c.Send(first, Vector3f(8.5f, 0, 0.5f));
    c.Send(second, Vector3f(8.5f, 0, 1.5f));
    ASSERT_TRUE(c.RunUntilState(first, kCrowdAgentOffMesh));
    const Vector3f held = c.Pos(first);

    // The second reaches the link, stops and stays stopped.
    int waited = 0;
    // Once the second agent has been counted as waiting at speed 0, every later update must find
    // it so again; a single step or change of state after that fails the test.
    for (int i = 0; i < 300; ++i)
    {
        c.Run(1);
        ASSERT_NE(c.Agent(second).state, kCrowdAgentOffMesh);
        if (c.Agent(second).state == kCrowdAgentWaitingOffMesh && c.Speed(second) == 0.0f)
            ++waited;
        else
            ASSERT_EQ(waited, 0) << "moved again after stopping";
    }
    // Of the 300 updates fewer than 100 may go on walking up and slowing down. The bound also
    // proves that the waiting branch was reached.
    EXPECT_GT(waited, 200);
    EXPECT_EQ(c.Agent(first).state, kCrowdAgentOffMesh);
    EXPECT_TRUE(Near(c.Pos(first), held));
    EXPECT_EQ(c.Agent(first).remainingDistance, std::numeric_limits<float>::infinity());

    // Finishing by hand puts the agent on the link's far end, sets it walking and frees the link,
    // which is what lets the second agent on within 30 updates.
    c.crowd.FinishOffMeshTraversal(first);
    EXPECT_TRUE(Near(c.Pos(first), Vector3f(6.5f, 0, 0.5f)));
    EXPECT_EQ(c.Agent(first).state, kCrowdAgentWalking);
    EXPECT_EQ(c.crowd.GetOccupiedLinkCount(), 0);
    EXPECT_TRUE(c.RunUntilState(second, kCrowdAgentOffMesh, 30));
}

TEST(NavCrowdUpdate, OnALinkTheAgentFirstReachesItsStartThenFollowsIt)
{
    CrowdMesh c(IslandsWithJump());
    const int agent = c.Add(Vector3f(1.5f, 0, 0.5f));
    c.Send(agent, Vector3f(8.5f, 0, 0.5f));
    ASSERT_TRUE(c.RunUntilState(agent, kCrowdAgentOffMesh));
    // Copied by value, because the crowd goes on advancing its own animation while the steps below
    // are computed from this starting point.
    const OffMeshAnimation animation = *c.crowd.GetAgentAnimation(agent);
    EXPECT_TRUE(Near(Vector3f(animation.startPos), Vector3f(3.5f, 0, 0.5f)));
    EXPECT_TRUE(Near(Vector3f(animation.endPos), Vector3f(6.5f, 0, 0.5f)));
    EXPECT_FLOAT_EQ(animation.tmax, 3.0f);
    const float dt = 1.0f / 30.0f, speed = 3.5f;
    // The update that put it on the link already moved it along.
    EXPECT_FLOAT_EQ(animation.t, dt * 2.0f * speed);
    // The time for reaching the link's start: the smaller of 0.15 × 3 = 0.45 and 2.25 × 0.3 =
    // 0.675. The rest of tmax is spent between the two ends.
    const float ta = std::fmin(0.15f * 3.0f, 2.25f * 0.3f);  // 0.45
    // At step 1, t is 0.4667 and the agent is at 3.5 + 3 × 0.0167 / 2.55 = 3.52. At step 12, t is
    // 3.033, past tmax, so the agent must be walking again and the loop ends.
    for (int step = 1;; ++step)
    {
        c.Run(1, dt);
        const float t = animation.t + float(step) * dt * 2.0f * speed;
        if (t > animation.tmax)
        {
            EXPECT_EQ(c.Agent(agent).state, kCrowdAgentWalking);
            EXPECT_EQ(c.crowd.GetCurrentOffMeshLinkRef(agent), 0u);
            break;
        }
        ASSERT_EQ(c.Agent(agent).state, kCrowdAgentOffMesh);
        Vector3f want;
        if (t < ta)
            VecLerp(&want.x, animation.initPos, animation.startPos, t / ta);
        else
            VecLerp(&want.x, animation.startPos, animation.endPos, (t - ta) / (animation.tmax - ta));
        EXPECT_NEAR(c.Pos(agent).x, want.x, 1e-4f) << "step " << step;
        EXPECT_NEAR(c.Pos(agent).z, want.z, 1e-4f) << "step " << step;
        EXPECT_NEAR(c.Speed(agent), speed, 1e-4f);
        // Between the ends the link runs along +x, so the whole speed shows in the x component. On
        // the way to the start the direction may differ.
        if (t >= ta)
        {
            EXPECT_NEAR(c.Agent(agent).vel[0], speed, 1e-4f);
        }
    }
    c.Run(120);
    EXPECT_LT(Distance2D(c.Pos(agent), Vector3f(8.5f, 0, 0.5f)), 0.01f);
}

TEST(NavCrowdUpdate, AHigherPriorityIgnoresOneThatGivesWayFully)
{
    // Overlapping and idle, the collision pass alone moves them: each of its
    // four iterations takes 0.7 of the overlap, all of it on the one that gives way.
    struct Case
    {
        int priorityA, priorityB;
        float movesA, movesB;  // shares of the separation
    } cases[] = {{50, 40, 0.0f, 1.0f}, {50, 50, 0.5f, 0.5f}, {40, 50, 1.0f, 0.0f}};
    for (const Case& k : cases)
    {
        CrowdMesh c(OpenFloor(8));
        const int a = c.Add(Vector3f(4.0f, 0, 4.0f), AgentParams(0.3f, k.priorityA));
        const int b = c.Add(Vector3f(4.2f, 0, 4.0f), AgentParams(0.3f, k.priorityB));
        c.Run(1);
        // The centres are 0.2 apart and the radii add up to 0.6. The four iterations take the
        // distance to 0.48, 0.564, 0.5892 and 0.5968, so the pair spreads by 0.3968.
        float d = 0.2f;
        for (int i = 0; i < 4; ++i)
            d += 0.7f * (0.6f - d);
        const float spread = d - 0.2f;
        EXPECT_NEAR(c.Pos(a).x, 4.0f - k.movesA * spread, 1e-4f) << k.priorityA << " " << k.priorityB;
        EXPECT_NEAR(c.Pos(b).x, 4.2f + k.movesB * spread, 1e-4f) << k.priorityA << " " << k.priorityB;
        // The agent with the larger number doesn't list the other as a neighbour, while the
        // smaller number still sees it. Equal numbers see each other and share the push.
        EXPECT_EQ(c.Agent(a).neighbourCount, k.priorityB < k.priorityA ? 0 : 1);
        EXPECT_EQ(c.Agent(b).neighbourCount, k.priorityA < k.priorityB ? 0 : 1);
    }

    // An obstacle counts as priority 255: the agent takes all of the push.
    CrowdMesh c(OpenFloor(8));
    const int agent = c.Add(Vector3f(4.2f, 0, 4.0f), AgentParams(0.3f, 99));
    int obstacle = -1;
    ASSERT_TRUE(c.crowd.AddObstacle(obstacle));
    const float pos[3] = {4.0f, 0, 4.0f};
    c.crowd.SetObstaclePosition(obstacle, pos);
    c.crowd.SetObstacleSize(obstacle, 0.3f, 2.0f);
    c.Run(1);
    float d = 0.2f;
    for (int i = 0; i < 4; ++i)
        d += 0.7f * (0.6f - d);
    // The obstacle stays at 4.0, so the agent ends at the full separated distance from it, about
    // 4.597, although its own priority is 99.
    EXPECT_NEAR(c.Pos(agent).x, 4.0f + d, 1e-4f);
}

TEST(NavCrowdUpdate, AutomaticBrakingSlowsBeforeTheGoalAndStandsOnIt)
{
    CrowdMesh c(OpenFloor(12));
    const int agent = c.Add(Vector3f(1.5f, 0, 6.0f));
    const Vector3f goal(10.5f, 0, 6.0f);
    c.Send(agent, goal);
    // r2 is twice the agent's radius, the distance within which braking may begin.
    const float dt = 1.0f / 30.0f, r2 = 0.6f;
    int braked = 0;
    bool arrived = false;
    for (int i = 0; i < 300 && !arrived; ++i)
    {
        // Speed and distance are read before the update, because the update decides from the state
        // it starts with. Read afterwards, they would select the wrong branch below.
        const float v = c.Speed(agent);
        const float d = Distance2D(c.Pos(agent), goal);
        c.Run(1, dt);
        // Within r2, a step that would cover the remaining distance puts the agent exactly on the
        // goal with no speed, so these comparisons are exact. This case comes before braking, as
        // both conditions can hold at once.
        if (dt * v + 0.0001f > d && d < r2)
        {
            EXPECT_EQ(c.Pos(agent).x, goal.x);
            EXPECT_EQ(c.Pos(agent).z, goal.z);
            EXPECT_EQ(c.Speed(agent), 0.0f);
            EXPECT_EQ(c.Agent(agent).braking, 1);
            arrived = true;
        }
        else if (d < r2 && d * 3.5f < r2 * v)
        {
            // A steady slowing of v² / (2d) stops in just the distance d. At v = 3.5 and d = 0.5
            // that is 12.25, so one update takes off 0.408 and leaves 3.09.
            EXPECT_NEAR(c.Speed(agent), v - dt * v * v / (2.0f * d), 1e-4f) << "at " << d;
            EXPECT_EQ(c.Agent(agent).braking, 1);
            ++braked;
        }
    }
    EXPECT_TRUE(arrived);
    // Makes sure that the braking formula was really compared, and not skipped by an early
    // arrival.
    EXPECT_GE(braked, 3);
    c.Run(30);
    EXPECT_TRUE(Near(c.Pos(agent), goal));
    EXPECT_EQ(c.crowd.GetRemainingDistance(agent), 0.0f);
}

TEST(NavCrowdUpdate, OneTopologyOptimisationAFrameForTheLongestWaiting)
{
    CrowdMesh c(OpenFloor(16));
    int agents[4];
    for (int i = 0; i < 4; ++i)
    {
        agents[i] = c.Add(Vector3f(0.5f, 0, 0.5f + 3.0f * float(i)));
        c.Send(agents[i], Vector3f(15.5f, 0, 0.5f + 3.0f * float(i)));
    }
    // Long enough for every search, too short to move.
    for (int i = 0; i < 20 && c.crowd.GetMoveRequestCount() > 0; ++i)
        c.Run(1, 1e-4f);
    ASSERT_EQ(c.crowd.GetMoveRequestCount(), 0);
    const float before[4] = {0.3f, 0.9f, 0.7f, 0.9f};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_GT(c.Agent(agents[i]).corridor.GetPathCount(), 2);
        // The timers are set by hand to fix the ranking: agents 1 and 3 tie for the longest wait
        // and agent 0 stays under 0.5.
        c.Agent(agents[i]).topologyTimer = before[i];
    }
    const float dt = 0.1f;
    // All timers grow by 0.1 and one is reset. Agents 1 and 3 both reach 1.0 and the lower index
    // wins; in the next update agent 3 leads with 1.1 and agent 2 waits again at 0.9.
    c.Run(1, dt);
    // The first of the two largest above 0.5 went; the others waited on.
    const float after[4] = {0.4f, 0.0f, 0.8f, 1.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(c.Agent(agents[i]).topologyTimer, after[i], 1e-5f) << i;
    c.Run(1, dt);
    const float next[4] = {0.5f, 0.1f, 0.9f, 0.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(c.Agent(agents[i]).topologyTimer, next[i], 1e-5f) << i;
}

TEST(NavCrowdUpdate, ACrowdCrossesABakedLevelToItsTargets)
{
    ScopedJobScheduler jobs(3);
    CrowdMesh c(BakedCrossingLevel(), 4);
    std::vector<int> agents;
    std::vector<Vector3f> targets;
    SendAcross(c, 200, &agents, &targets);
    // Targets must lie well apart, or agents of radius 0.3 could keep each other from standing on
    // them and the arrival check would mean nothing.
    for (std::size_t i = 0; i < targets.size(); ++i)
        for (std::size_t j = i + 1; j < targets.size(); ++j)
            ASSERT_GE(Distance2D(targets[i], targets[j]), 2.0f);
    // 1800 updates of 1/30, a minute of simulated time.
    c.Run(60 * 30);
    int arrived = 0;
    for (std::size_t i = 0; i < agents.size(); ++i)
    {
        const float off = Distance2D(c.Pos(agents[i]), targets[i]);
        arrived += off <= 0.3f ? 1 : 0;
        EXPECT_LE(off, 0.3f) << "agent " << i << " at " << c.Pos(agents[i]).x << ", " << c.Pos(agents[i]).z;
    }
    EXPECT_EQ(arrived, 200);
}

TEST(NavCrowdUpdate, ParallelPhasesAllocateNothing)
{
    ScopedJobScheduler jobs(3);
    // Room for 512 agents from the start, so adding 500 doesn't make the crowd grow.
    CrowdMesh c(BakedCrossingLevel(), 512);
    std::vector<int> agents;
    std::vector<Vector3f> targets;
    SendAcross(c, 500, &agents, &targets);
    // Requests are collected, searched and set while these run too.
    c.Run(3);
    // With a single slice the count below would say nothing about parallel work.
    ASSERT_GT(c.crowd.GetLastSliceCount(), 1);
    // The count is read after the first three updates, so allocations made in those don't matter;
    // only the next five must add none.
    const std::uint64_t before = NavMemoryAllocationCount();
    c.Run(5);
    EXPECT_EQ(NavMemoryAllocationCount(), before);
}

TEST(NavCrowdUpdate, TheEndStateIsTheSameForEveryWorkerCount)
{
    const NavMeshTileSetDescription level = BakedCrossingLevel();
    std::vector<std::uint64_t> hashes;
    // These give 1, 8 and 9 slices for 450 agents, so the crowd is divided differently in each run
    // and any dependence on the division would show in the hash.
    for (int workers : {0, 1, 3})
    {
        ScopedJobScheduler jobs(workers);
        CrowdMesh c(level, 4);
        std::vector<int> agents;
        std::vector<Vector3f> targets;
        SendAcross(c, 450, &agents, &targets);
        // An obstacle in a gap and one agent that walks back against the flow.
        int obstacle = -1;
        ASSERT_TRUE(c.crowd.AddObstacle(obstacle));
        const float pos[3] = {24.5f, 0, 25.0f}, vel[3] = {0.5f, 0, 0};
        c.crowd.SetObstaclePosition(obstacle, pos);
        c.crowd.SetObstacleVelocity(obstacle, vel);
        c.crowd.SetObstacleSize(obstacle, 0.5f, 2.0f);
        // A second request for an agent that already has one. Agent 7 started at x = 11.8, z = 22
        // and now heads south; its entry in targets is out of date, but this test doesn't read
        // targets.
        c.Send(agents[7], Vector3f(30.0f, 0, 3.0f));
        c.Run(300);
        EXPECT_EQ(c.crowd.GetLastSliceCount(), CrowdManager::ComputeSliceCount(450, workers));
        hashes.push_back(HashAgents(c.crowd));
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(hashes[0], hashes[2]);
}

// Under ThreadSanitizer (the tsan stage): slices that read the mesh, the grid
// and each other's agents while they write their own.
TEST(ThreadedCrowdUpdate, SlicesShareTheMeshAndWriteOnlyTheirOwnAgents)
{
    ScopedJobScheduler jobs(3);
    CrowdMesh c(BakedCrossingLevel(), 4);
    std::vector<int> agents;
    std::vector<Vector3f> targets;
    SendAcross(c, 240, &agents, &targets);
    int obstacle = -1;
    ASSERT_TRUE(c.crowd.AddObstacle(obstacle));
    const float pos[3] = {7.5f, 0, 25.0f};
    c.crowd.SetObstaclePosition(obstacle, pos);
    c.crowd.SetObstacleSize(obstacle, 0.5f, 2.0f);
    for (int i = 0; i < 60; ++i)
    {
        EXPECT_EQ(c.crowd.Update(1.0f / 30.0f, nullptr), 240);
        // 240 / 50 rounds down to 4 slices, which keeps several threads at work in every update.
        ASSERT_EQ(c.crowd.GetLastSliceCount(), 4);
    }
}
