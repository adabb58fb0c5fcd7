// The NavMeshAgent component over the level's mesh: what it hands the crowd,
// how it turns and writes back its transform, how it joins the crowd, and
// the operations scripts call on it.

#include "Tests/Navigation/NavigationObjectSupport.h"

#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"
#include "Runtime/Navigation/Components/NavMeshAgent.h"
#include "Runtime/Navigation/Components/OffMeshLink.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <cmath>
#include <functional>

using namespace navtest;

namespace
{
constexpr float kDegrees = 3.14159265358979323846f / 180.0f;

// Keeps track of what a test creates and takes it down in dependency order. Tests load a level
// with LoadLevel, add agents with NewAgent and advance time with Step, in whichever order the case
// needs: an agent may exist before its mesh.
class NavMeshAgentTest : public NavigationObjectTest
{
protected:
    void TearDown() override
    {
        // Components go first, newest first, while their GameObjects and transforms still exist.
        // Settings and mesh asset follow, once no agent or link is left to use them, and the base
        // fixture's own teardown comes last.
        for (auto component = components.rbegin(); component != components.rend(); ++component)
            DestroyOneObject(*component);
        for (GameObject* gameObject : objects)
        {
            DestroyOneObject(gameObject->GetTransformPtr());
            DestroyOneObject(gameObject);
        }
        if (settings)
            DestroyOneObject(settings);
        if (asset)
            DestroyOneObject(asset);
        NavigationObjectTest::TearDown();
    }

    // Builds one tile from the rows, as wide as the first row is long, and makes it the level's
    // mesh. The rows must not be empty. The settings object is created once and then reused;
    // FinishLoading is what puts the mesh into effect, after which a crowd must exist.
    void LoadLevel(const std::vector<std::string>& rows)
    {
        asset = NewNavMesh(WriteSet(SetOf(float(rows[0].size()), {MapTile(rows)})));
        if (!settings)
        {
            settings = NewObject<NavMeshSettings>();
            SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
        }
        settings->SetNavMesh(asset);
        settings->FinishLoading(kDefaultAwakeFromLoad);
        ASSERT_NE(Crowd(), nullptr);
    }

    // Makes an inactive GameObject with its transform already in place, so components added next
    // see the final position when the test activates it. It is recorded for TearDown; the
    // transform is destroyed along with it there.
    GameObject* NewHolder(const char* name, const Vector3f& position)
    {
        GameObject* gameObject = NewGameObject(name, false);
        AddComponent<Transform>(*gameObject)->SetPosition(position);
        objects.push_back(gameObject);
        return gameObject;
    }

    // setUp runs before Activate, so the agent joins the crowd with those values already set.
    // Without a mesh, or too far from it, the agent returned has crowd handle -1.
    NavMeshAgent* NewAgent(const Vector3f& position, const std::function<void(NavMeshAgent&)>& setUp = nullptr)
    {
        GameObject* gameObject = NewHolder("Agent", position);
        NavMeshAgent* agent = AddComponent<NavMeshAgent>(*gameObject);
        components.push_back(agent);
        if (setUp)
            setUp(*agent);
        gameObject->Activate();
        return agent;
    }

    // The clock moves before the manager runs, so that each navigation update sees a new frame's
    // time.
    void Step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            time->Update();
            GetNavMeshManager()->Update();
        }
    }

    static Transform& TransformOf(NavMeshAgent& agent) { return agent.GetGameObject().GetTransform(); }
    static CrowdManager* Crowd() { return GetNavMeshManager()->GetCrowd(); }
    // Needs a loaded crowd and an agent with a valid handle; it dereferences the crowd agent
    // unchecked.
    static const CrowdAgent& CrowdAgentOf(const NavMeshAgent& agent) { return *Crowd()->GetAgent(agent.GetCrowdHandle()); }
    // The crowd's own position, at the agent's feet: the base offset is not part of it, unlike the
    // transform's position.
    static Vector3f NPos(const NavMeshAgent& agent)
    {
        const float* p = CrowdAgentOf(agent).npos;
        return Vector3f(p[0], p[1], p[2]);
    }

    NavMesh* asset = nullptr;
    NavMeshSettings* settings = nullptr;
    std::vector<GameObject*> objects;
    std::vector<Object*> components;
};

// A room 10 × 4 of unit squares.
const std::vector<std::string> kRoom = {"##########", "##########", "##########", "##########"};
} // namespace

TEST_F(NavMeshAgentTest, TheCrowdGetsScaledSizesAndTurnedPriorities)
{
    LoadLevel(kRoom);
    NavMeshAgent* agent = NewAgent(Vector3f(2, 0, 2), [](NavMeshAgent& a) { a.SetRadius(0.4f); });
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    // The scale changes after the agent has joined, and the crowd's copy must follow without a
    // step. The radius takes the factor 3 rather than 2, 0.4 × 3 = 1.2, while the height takes the
    // y factor 1 and stays 2.
    TransformOf(*agent).SetLocalScale(Vector3f(2, 1, 3));
    EXPECT_FLOAT_EQ(CrowdAgentOf(*agent).params.radius, 3 * 0.4f);
    EXPECT_FLOAT_EQ(CrowdAgentOf(*agent).params.height, 2.0f);

    // The component and the crowd count priority in opposite directions: the crowd gets 99 minus
    // the component's value.
    agent->SetAvoidancePriority(99);
    EXPECT_EQ(CrowdAgentOf(*agent).params.avoidancePriority, 0);
    agent->SetAvoidancePriority(0);
    EXPECT_EQ(CrowdAgentOf(*agent).params.avoidancePriority, 99);

    // The checks keep every parameter in its range, whoever set it.
    agent->SetAvoidancePriority(150);
    EXPECT_EQ(agent->GetAvoidancePriority(), 99);
    agent->SetAvoidancePriority(-3);
    EXPECT_EQ(agent->GetAvoidancePriority(), 0);
    agent->SetSpeed(1e20f);
    EXPECT_FLOAT_EQ(agent->GetSpeed(), 1e15f);
    agent->SetSpeed(-1.0f);
    EXPECT_FLOAT_EQ(agent->GetSpeed(), 0.0f);
    // Sizes are raised to a tiny positive value rather than to zero, so neither a radius of 0 nor
    // a negative height gets through.
    agent->SetRadius(0.0f);
    agent->SetHeight(-2.0f);
    EXPECT_FLOAT_EQ(agent->GetRadius(), 0.00001f);
    EXPECT_FLOAT_EQ(agent->GetHeight(), 0.00001f);
    agent->SetObstacleAvoidanceType(0);
    agent->SetAutoBraking(false);
    // With avoidance type 0 and braking off, crossing links is the one behaviour flag left.
    EXPECT_EQ(CrowdAgentOf(*agent).params.updateFlags, kCrowdAutoTraverseOffMesh);
}

TEST_F(NavMeshAgentTest, TheHeadingTurnsTheShortWayAtTheAngularSpeed)
{
    // Too slow to turn.
    EXPECT_FLOAT_EQ(NavMeshAgent::TurnTowards(0.3f, 0.03f, 0.0f, 120.0f, 1.0f), 0.3f);
    // No angular speed: the heading stays.
    EXPECT_FLOAT_EQ(NavMeshAgent::TurnTowards(0.3f, 1.0f, 0.0f, 0.0f, 1.0f), 0.3f);
    // From 170° toward -170°: +20°, not -340°.
    const float target = -170.0f * kDegrees;
    // Heading 0 is +z, so sine gives x and cosine gives z. At 360° per second for 0.01 s the turn
    // can be at most 3.6°, enough to show its direction.
    const float yaw = NavMeshAgent::TurnTowards(170.0f * kDegrees, std::sin(target), std::cos(target), 360.0f, 0.01f);
    EXPECT_GT(yaw, 170.0f * kDegrees);
    // With far more turning allowed than needed, the heading stops at the target without
    // overshooting. It is not wrapped: -170° is reached as 170 + 20 = 190°.
    EXPECT_NEAR(NavMeshAgent::TurnTowards(170.0f * kDegrees, std::sin(target), std::cos(target), 3600.0f, 10.0f),
                190.0f * kDegrees, 1e-4f);
}

TEST_F(NavMeshAgentTest, AnAgentWithoutAMeshJoinsWhenTheLevelsMeshArrives)
{
    NavMeshAgent* agent = NewAgent(Vector3f(2, 0, 2));
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Failed to create agent because there is no valid NavMesh"), 1);
    // The manager keeps the agent although the crowd refused it, which is how it can be placed
    // once a mesh is there.
    EXPECT_EQ(GetNavMeshManager()->GetAgents().size(), 1u);
    LoadLevel(kRoom);
    EXPECT_GE(agent->GetCrowdHandle(), 0);
    EXPECT_TRUE(Near(NPos(*agent), Vector3f(2, 0, 2)));

    // More than ten metres (the crowd's query extents) off the room's side is too far.
    NavMeshAgent* high = NewAgent(Vector3f(20.5f, 0, 2));
    EXPECT_EQ(high->GetCrowdHandle(), -1);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Failed to create agent because it is not close enough to the NavMesh"), 1);
    // Disabled, it leaves crowd and manager.
    agent->SetEnabled(false);
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
    // The one left is the agent that was too far away: registered with the manager, but without a
    // crowd agent.
    EXPECT_EQ(GetNavMeshManager()->GetAgents().size(), 1u);
}

TEST_F(NavMeshAgentTest, TheTransformFollowsTheCrowdUnlessItsUpdatesAreOff)
{
    LoadLevel(kRoom);
    NavMeshAgent* agent = NewAgent(Vector3f(1, 0.5f, 2), [](NavMeshAgent& a) {
        a.SetBaseOffset(0.5f);
        a.SetAngularSpeed(720.0f);
    });
    ASSERT_TRUE(agent->SetDestination(Vector3f(8, 0, 2)));
    Step(15);
    const Vector3f feet = NPos(*agent);
    EXPECT_GT(feet.x, 1.2f);
    // The base offset lifts the transform 0.5 above the feet, which stay on the mesh at height 0.
    EXPECT_TRUE(Near(TransformOf(*agent).GetPosition(), feet + Vector3f(0, 0.5f, 0)));
    // The agent's own write did not come back to the crowd as a move: it keeps its speed.
    EXPECT_GT(Magnitude(agent->GetVelocity()), 0.5f);
    // Turned from +z toward +x, its velocity.
    EXPECT_GT(agent->GetCurrentYaw(), 45.0f * kDegrees);
    EXPECT_LT(agent->GetCurrentYaw(), 135.0f * kDegrees);

    // Turning this off cuts the transform loose, not the agent: the crowd keeps walking it while
    // the transform stays put.
    agent->SetUpdatePosition(false);
    const Vector3f held = TransformOf(*agent).GetPosition();
    Step(10);
    EXPECT_TRUE(Near(TransformOf(*agent).GetPosition(), held));
    EXPECT_GT(NPos(*agent).x, feet.x + 0.3f);

    // A move from outside reaches the crowd agent.
    agent->SetUpdatePosition(true);
    TransformOf(*agent).SetPosition(Vector3f(3, 0.5f, 1));
    // The offset is taken off again on the way in, so a transform at height 0.5 puts the feet at
    // 0.
    EXPECT_TRUE(Near(NPos(*agent), Vector3f(3, 0, 1)));
}

TEST_F(NavMeshAgentTest, SetDestinationAdjustsOnTheSamePolygonAndSearchesWhenStale)
{
    LoadLevel(kRoom);
    NavMeshAgent* agent = NewAgent(Vector3f(1.5f, 0, 1.5f));
    // The request is queued for the crowd, so the path is pending until later steps have searched
    // it.
    ASSERT_TRUE(agent->SetDestination(Vector3f(8.5f, 0, 2.5f)));
    EXPECT_TRUE(agent->PathPending());
    Step(3);
    ASSERT_TRUE(agent->HasPath());
    EXPECT_FALSE(agent->PathPending());
    // Same polygon, fresh corridor: the target moves, no search.
    ASSERT_TRUE(agent->SetDestination(Vector3f(8.8f, 0, 2.2f)));
    // Both goals lie in the unit square from (8, 0, 2) to (9, 0, 3), so the corridor found before
    // still ends on the right polygon.
    EXPECT_EQ(Crowd()->GetMoveRequestCount(), 1);
    EXPECT_EQ(Crowd()->GetMoveRequests()[0].state, kMoveRequestAdjustOnly);
    // The adjusted target takes effect with the next crowd update, not in SetDestination itself.
    Step();
    EXPECT_TRUE(Near(agent->GetPathEndPosition(), Vector3f(8.8f, 0, 2.2f)));
    // A cost change makes it stale: a search again.
    agent->SetLayerCost(0, 2.0f);
    EXPECT_TRUE(agent->IsPathStale());
    // Again the same square as before, so the stale path is what makes the difference between
    // adjusting and searching.
    ASSERT_TRUE(agent->SetDestination(Vector3f(8.6f, 0, 2.4f)));
    EXPECT_TRUE(agent->PathPending());
    EXPECT_NE(Crowd()->GetMoveRequests()[0].state, kMoveRequestAdjustOnly);
}

TEST_F(NavMeshAgentTest, StopFreezesTheTransformUntilResumeOrANewDestination)
{
    LoadLevel(kRoom);
    NavMeshAgent* agent = NewAgent(Vector3f(1, 0, 2));
    ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 2)));
    Step(10);
    // Stop(true) holds the transform as well, which kFrozen records; the checks below cover both
    // position and rotation.
    agent->Stop(true);
    EXPECT_TRUE(agent->GetStateBits() & NavMeshAgent::kFrozen);
    const Vector3f held = TransformOf(*agent).GetPosition();
    const Quaternionf turned = TransformOf(*agent).GetRotation();
    Step(10);
    EXPECT_TRUE(Near(TransformOf(*agent).GetPosition(), held));
    EXPECT_FLOAT_EQ(TransformOf(*agent).GetRotation().y, turned.y);
    // No new destination is given: the agent goes on toward the goal it had before it was stopped.
    agent->Resume();
    Step(10);
    EXPECT_GT(TransformOf(*agent).GetPosition().x, held.x + 0.2f);

    // A new destination resumes a stopped agent.
    agent->Stop(true);
    ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 3)));
    // SetDestination clears the stopped state itself and turns position updates back on, so no
    // Resume is needed.
    EXPECT_FALSE(agent->GetStateBits() & NavMeshAgent::kStopped);
    EXPECT_TRUE(agent->GetUpdatePosition());
}

TEST_F(NavMeshAgentTest, TheStoppingDistanceBrakesTheAgentNearItsGoal)
{
    LoadLevel(kRoom);
    // Without the crowd's own braking, which would carry it onto the goal.
    NavMeshAgent* agent = NewAgent(Vector3f(1, 0, 2), [](NavMeshAgent& a) {
        a.SetStoppingDistance(1.0f);
        a.SetAutoBraking(false);
    });
    ASSERT_TRUE(agent->SetDestination(Vector3f(8, 0, 2)));
    // The frame limit keeps a broken brake from hanging the test; the assertion after the loop
    // tells success from running out of frames.
    for (int frame = 0; frame < 150 && !(agent->GetStateBits() & NavMeshAgent::kWithinStoppingDistance); ++frame)
        Step();
    ASSERT_TRUE(agent->GetStateBits() & NavMeshAgent::kWithinStoppingDistance);
    EXPECT_LT(agent->GetRemainingDistance(), 1.0f);
    // Entering the stopping distance is passed on to the crowd, which has to know that the agent
    // is stopped to slow it down.
    EXPECT_EQ(CrowdAgentOf(*agent).stopped, 1);
    // Leaves time to slow down. The agent must then rest short of the goal at x = 8, between 0.05
    // and 1 away, and not roll onto it.
    Step(60);
    EXPECT_GT(8.0f - NPos(*agent).x, 0.05f);
    EXPECT_LT(8.0f - NPos(*agent).x, 1.0f);
    EXPECT_LT(Magnitude(agent->GetVelocity()), 0.01f);
}

TEST_F(NavMeshAgentTest, WithoutACrowdAgentEachOperationLogsAndAnswersItsDefault)
{
    // No level is loaded in this test, so the agent is active but has no crowd agent behind it.
    NavMeshAgent* agent = NewAgent(Vector3f(2, 0, 2));
    ASSERT_EQ(agent->GetCrowdHandle(), -1);
    NavMeshPath path;
    NavMeshHit hit{};
    // Each name is the one expected in the logged message and sits beside a call that also checks
    // the value answered. An operation that needs a placed agent belongs in this table.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"SetDestination", [&] { EXPECT_FALSE(agent->SetDestination(Vector3f(1, 0, 1))); }},
        {"GetRemainingDistance", [&] { EXPECT_EQ(agent->GetRemainingDistance(), INFINITY); }},
        {"ResetPath", [&] { agent->ResetPath(); }},
        {"SetPath", [&] { EXPECT_FALSE(agent->SetPath(path)); }},
        {"CompleteOffMeshLink", [&] { agent->CompleteOffMeshLink(); }},
        {"SetLayerCost", [&] { agent->SetLayerCost(3, 2.0f); }},
        {"GetLayerCost", [&] { EXPECT_EQ(agent->GetLayerCost(3), 0.0f); }},
        {"CalculatePolygonPath", [&] { EXPECT_EQ(agent->CalculatePolygonPath(Vector3f(1, 0, 1), path), 0); }},
        {"DistanceToEdge", [&] { EXPECT_FALSE(agent->DistanceToEdge(hit)); }},
        {"Raycast", [&] { EXPECT_FALSE(agent->Raycast(Vector3f(1, 0, 1), hit)); }},
        {"SamplePathPosition", [&] { EXPECT_FALSE(agent->SamplePathPosition(-1, 3.0f, hit)); }},
        {"Move", [&] { agent->Move(Vector3f(1, 0, 0)); }},
        {"Stop", [&] { agent->Stop(true); }},
        {"Resume", [&] { agent->Resume(); }},
    };
    for (const auto& [name, call] : operations)
    {
        // Capture restarts per operation, so the size check below proves that the expected error
        // was the single entry and nothing was logged twice.
        StartLogCapture();
        call();
        const std::string message =
            std::string("\"") + name + "\" can only be called on an active agent that has been placed on a NavMesh.";
        EXPECT_EQ(CountLogEntries(LogType_Error, message), 1) << name;
        EXPECT_EQ(CapturedLog().size(), 1u) << name;
    }
    // The reads answer zero (or the transform) without a word.
    StartLogCapture();
    EXPECT_TRUE(agent->GetPathEndPosition() == Vector3f(0, 0, 0));
    EXPECT_TRUE(agent->GetVelocity() == Vector3f(0, 0, 0));
    EXPECT_TRUE(agent->GetDesiredVelocity() == Vector3f(0, 0, 0));
    // The next position falls back to where the transform stands, unlike the other reads, which
    // answer zero.
    EXPECT_TRUE(agent->GetNextPosition() == Vector3f(2, 0, 2));
    EXPECT_EQ(agent->GetPathStatus(), kPathInvalid);
    EXPECT_FALSE(agent->HasPath() || agent->PathPending() || agent->IsPathStale() || agent->IsOnOffMeshLink());
    // Filled in beforehand to show that CopyPathTo wipes an old result instead of leaving it to
    // pass for a current path.
    path.polygonCount = 5;
    path.status = kPathComplete;
    agent->CopyPathTo(path);
    EXPECT_EQ(path.polygonCount, 0);
    EXPECT_EQ(path.status, kPathInvalid);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(NavMeshAgentTest, LayerCostsOutsideTheAreasAreRefused)
{
    LoadLevel(kRoom);
    NavMeshAgent* agent = NewAgent(Vector3f(2, 0, 2));
    // Changed after the agent was made: as long as it has set no cost of its own, it reads the
    // shared one. Its own value then takes over.
    layers->SetLayerCost(4, 3.0f);
    EXPECT_FLOAT_EQ(agent->GetLayerCost(4), 3.0f);
    agent->SetLayerCost(4, 5.0f);
    EXPECT_FLOAT_EQ(agent->GetLayerCost(4), 5.0f);
    // The nearest indices outside the valid range of 0 to 31, one on either side.
    for (int layer : {32, -1})
    {
        StartLogCapture();
        EXPECT_EQ(agent->GetLayerCost(layer), 0.0f);
        agent->SetLayerCost(layer, 2.0f);
        // Two entries, one from the read and one from the write. The read answers 0 besides.
        EXPECT_EQ(CountLogEntries(LogType_Error, "Index out of bounds"), 2) << layer;
    }
}

TEST_F(NavMeshAgentTest, SamplePathPositionStopsAtTheFirstAreaOutsideTheMask)
{
    // One row: area 3 from x = 2.
    LoadLevel({"##333#####"});
    NavMeshAgent* agent = NewAgent(Vector3f(0.5f, 0, 0.5f), [](NavMeshAgent& a) { a.SetRadius(0.2f); });
    ASSERT_TRUE(agent->SetDestination(Vector3f(5.5f, 0, 0.5f)));
    Step();
    ASSERT_GT(CrowdAgentOf(*agent).cornerCount, 0);
    NavMeshHit hit{};
    // The mask leaves out area 3, so the walk from x = 0.5 ends at its edge, x = 2, after 1.5.
    // True means it was stopped before the full distance.
    EXPECT_TRUE(agent->SamplePathPosition(~(1 << 3), 3.0f, hit));
    EXPECT_NEAR(hit.distance, 1.5f, 0.01f);
    // With all areas allowed it covers the full 3.0, and false reports that nothing stopped it.
    EXPECT_FALSE(agent->SamplePathPosition(-1, 3.0f, hit));
    EXPECT_FLOAT_EQ(hit.distance, 3.0f);
    // A mask without the agent's own polygon: at once, where it stands.
    EXPECT_TRUE(agent->SamplePathPosition(~1, 3.0f, hit));
    EXPECT_EQ(hit.distance, 0.0f);
}

TEST_F(NavMeshAgentTest, WarpPutsTheAgentOnTheMeshAgainAndPathsCopy)
{
    LoadLevel(kRoom);
    NavMeshAgent* agent = NewAgent(Vector3f(1.5f, 0, 1.5f));
    ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 3)));
    Step(2);
    NavMeshPath path;
    // Copied while the agent is walking, so the path begins at the polygon it is on at this
    // moment, near its start.
    agent->CopyPathTo(path);
    EXPECT_GT(path.polygonCount, 1);
    EXPECT_EQ(path.status, kPathComplete);

    ASSERT_TRUE(agent->Warp(Vector3f(6, 0, 3)));
    EXPECT_TRUE(Near(NPos(*agent), Vector3f(6, 0, 3)));
    // Warping drops the path, since its polygons no longer begin where the agent is.
    EXPECT_FALSE(agent->HasPath());
    // The copied path given back: it walks it.
    ASSERT_TRUE(agent->Warp(Vector3f(1.5f, 0, 1.5f)));
    EXPECT_TRUE(agent->SetPath(path));
    Step();
    EXPECT_TRUE(agent->HasPath());
    // The room ends at x = 10, so no mesh is near 30. A failed warp does not leave the agent at
    // its old place: it is out of the crowd.
    EXPECT_FALSE(agent->Warp(Vector3f(30, 0, 1)));
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
}

TEST_F(NavMeshAgentTest, AnAgentCrossesALinkAndKeepsItAcrossARefresh)
{
    // Two floors 2 apart, joined one way by a link.
    LoadLevel({"####  ####", "####  ####", "####  ####", "####  ####"});
    GameObject* ledge = NewHolder("Ledge", Vector3f(3.5f, 0, 2));
    GameObject* landing = NewHolder("Landing", Vector3f(6.5f, 0, 2));
    // Both ends are active, and set on the link, before the link's own object is activated and
    // connects them to the mesh.
    ledge->Activate();
    landing->Activate();
    GameObject* jump = NewHolder("Jump", Vector3f(0, 0, 0));
    OffMeshLink* link = AddComponent<OffMeshLink>(*jump);
    components.push_back(link);
    link->SetStartTransform(&ledge->GetTransform());
    link->SetEndTransform(&landing->GetTransform());
    link->SetBiDirectional(false);
    jump->Activate();
    ASSERT_NE(link->GetRuntimeLinkRef(), 0u);

    NavMeshAgent* agent = NewAgent(Vector3f(1, 0, 2));
    ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 2)));
    // The goal lies on the other floor, so a path there has to use the link, which is known ahead
    // while the agent is still walking toward it.
    Step(2);
    OffMeshLinkData next{};
    ASSERT_TRUE(agent->GetNextOffMeshLinkData(next));
    EXPECT_EQ(next.instanceId, link->GetInstanceID());
    EXPECT_TRUE(Near(next.startPos, Vector3f(3.5f, 0, 2)));
    int frame = 0;
    for (; frame < 200 && !agent->IsOnOffMeshLink(); ++frame)
        Step();
    ASSERT_TRUE(agent->IsOnOffMeshLink());
    // An agent on the link marks the component as occupied.
    EXPECT_TRUE(link->GetOccupied());
    OffMeshLinkData current{};
    ASSERT_TRUE(agent->GetCurrentOffMeshLinkData(current));
    EXPECT_EQ(current.valid, 1);
    EXPECT_EQ(current.instanceId, link->GetInstanceID());

    // The link built again under the jumping agent (its end moved past the
    // attach radius): the agent holds the new reference.
    link->SetAutoUpdatePositions(true);
    // Moves the far end 0.8 along z. The manager's update alone notices this; the clock is left
    // alone, so that no frame time passes for the agent between the two references.
    landing->GetTransform().SetPosition(Vector3f(6.5f, 0, 2.8f));
    const PolyRef before = link->GetRuntimeLinkRef();
    GetNavMeshManager()->Update();
    const PolyRef after = link->GetRuntimeLinkRef();
    ASSERT_NE(after, 0u);
    ASSERT_TRUE(agent->IsOnOffMeshLink());
    // The rebuilt link may get the same reference again, so the comparison applies when it has
    // changed. The check that follows holds either way: the agent's reference must lead to a link
    // that exists.
    if (after != before)
    {
        EXPECT_EQ(Crowd()->GetCurrentOffMeshLinkRef(agent->GetCrowdHandle()), after);
    }
    EXPECT_NE(Crowd()->GetNavMesh()->GetDynamicOffMeshLink(Crowd()->GetCurrentOffMeshLinkRef(agent->GetCrowdHandle())),
              nullptr);
    // Switching off the link being crossed switches off its component; on again, back.
    agent->ActivateCurrentOffMeshLink(false);
    EXPECT_FALSE(link->GetActivated());
    agent->ActivateCurrentOffMeshLink(true);
    EXPECT_TRUE(link->GetActivated());
    // Waits until the agent has a path and is nearly at its end, at most 300 frames.
    for (frame = 0; frame < 300 && !(agent->HasPath() && agent->GetRemainingDistance() < 0.1f); ++frame)
        Step();
    // The second floor starts at x = 6, so anything beyond proves that the gap was crossed.
    EXPECT_GT(NPos(*agent).x, 6.0f);
    EXPECT_LT(Magnitude(NPos(*agent) - Vector3f(9, 0, 2)), 0.5f);
}
