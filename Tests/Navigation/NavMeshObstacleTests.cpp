// The NavMeshObstacle component: its crowd cylinder, its velocity, waiting
// for a crowd, and the carving registry's records that follow it past its
// move threshold.

#include "Tests/Navigation/NavigationObjectSupport.h"

#include "Runtime/Navigation/Carving/CarvingRegistry.h"
#include "Runtime/Navigation/Components/NavMeshObstacle.h"
#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <cmath>

using namespace navtest;

namespace
{
// Runs obstacle components on real scene objects against the global navigation manager and checks
// what reaches the crowd, the carving registry and the mesh tiles. Loading the settings gives the
// manager its crowd; an obstacle that doesn't carve then holds a crowd handle, while a carving one
// holds a registry index and no handle. Transform changes reach the crowd at once, but tiles are
// cut and restored in the manager's update, so a test calls Frame before it looks at a tile. What
// a test creates is kept in the fixture's fields and destroyed when it ends.
class NavMeshObstacleTest : public NavigationObjectTest
{
protected:
    // Obstacles go before the settings and the mesh, and the base class is torn down last.
    // settings and asset can still be null if a test stops before making them.
    void TearDown() override
    {
        for (NavMeshObstacle* obstacle : obstacles)
        {
            // Fetched while the component is still alive, since the list holds no other way to its
            // game object.
            GameObject* gameObject = obstacle->GetGameObjectPtr();
            DestroyOneObject(obstacle);
            DestroyOneObject(gameObject->GetTransformPtr());
            DestroyOneObject(gameObject);
        }
        if (settings)
            DestroyOneObject(settings);
        if (asset)
            DestroyOneObject(asset);
        NavigationObjectTest::TearDown();
    }

    // Loads one tile with a floor of 10 by 3 squares, x 0 to 10 and z 0 to 3. The settings go into
    // their manager slot and get the mesh before FinishLoading; after it the crowd must exist.
    void LoadLevel()
    {
        asset = NewNavMesh(WriteSet(SetOf(10.0f, {MapTile({"##########", "##########", "##########"})})));
        settings = NewObject<NavMeshSettings>();
        SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
        settings->SetNavMesh(asset);
        settings->FinishLoading(kDefaultAwakeFromLoad);
        ASSERT_NE(Crowd(), nullptr);
    }

    // Carving is chosen while the game object is inactive, so on activation the component goes
    // straight to the crowd or to the registry. The pointer is kept for TearDown, so a test must
    // not destroy the obstacle itself.
    NavMeshObstacle* NewObstacle(const Vector3f& position, bool carve = false)
    {
        GameObject* gameObject = NewGameObject("Obstacle", false);
        AddComponent<Transform>(*gameObject)->SetPosition(position);
        NavMeshObstacle* obstacle = AddComponent<NavMeshObstacle>(*gameObject);
        obstacle->SetCarving(carve);
        gameObject->Activate();
        obstacles.push_back(obstacle);
        return obstacle;
    }

    static CrowdManager* Crowd() { return GetNavMeshManager()->GetCrowd(); }
    static CarvingRegistry& Registry() { return *GetNavMeshManager()->GetCarvingRegistry(); }
    static Transform& TransformOf(NavMeshObstacle& obstacle) { return obstacle.GetGameObject().GetTransform(); }
    // The position the registry carved the obstacle at last.
    static Vector3f CarvedAt(const NavMeshObstacle& obstacle)
    {
        // Only for a carving obstacle: the index is -1 otherwise, which the cast would turn into a
        // huge one.
        return Registry().GetRecord(size_t(obstacle.GetCarvingIndex())).matrix.GetPosition();
    }
    // Time moves on first, so that the manager's update, which works off the pending carving, runs
    // on this frame's delta.
    void Frame()
    {
        time->Update();
        GetNavMeshManager()->Update();
    }

    NavMesh* asset = nullptr;
    NavMeshSettings* settings = nullptr;
    std::vector<NavMeshObstacle*> obstacles;
};
} // namespace

TEST_F(NavMeshObstacleTest, TheCrowdCylinderFollowsScaleVelocityAndChecks)
{
    LoadLevel();
    NavMeshObstacle* obstacle = NewObstacle(Vector3f(3, 0, 1));
    ASSERT_GE(obstacle->GetCrowdHandle(), 0);
    TransformOf(*obstacle).SetLocalScale(Vector3f(2, 3, 2));
    // The same reference is read after each change below, with no Frame between, so the crowd's
    // own record has to be updated in place.
    const CrowdObstacle& cylinder = *Crowd()->GetObstacle(obstacle->GetCrowdHandle());
    // The x and z scale of 2 widens a radius of 0.5 to 1, and the y scale of 3 stretches a height
    // of 2 to 6.
    EXPECT_FLOAT_EQ(cylinder.radius, 2 * 0.5f);
    EXPECT_FLOAT_EQ(cylinder.height, 3 * 2.0f);
    TransformOf(*obstacle).SetPosition(Vector3f(5, 0, 2));
    EXPECT_FLOAT_EQ(cylinder.pos[0], 5.0f);

    // A rigidbody's velocity message reaches the crowd obstacle.
    Vector3f velocity(1, 0, -2);
    MessageData data;
    // The message carries a pointer, so velocity has to live until SendMessage returns.
    data.SetPointer(&velocity, kVelocityChangeMessageParameter);
    obstacle->GetGameObject().SendMessage(kOnDidVelocityChange, data);
    EXPECT_FLOAT_EQ(cylinder.vel[2], -2.0f);
    EXPECT_EQ(obstacle->GetTransformChangeInterest(), 32u);

    // Zero and negative sizes end at the same tiny positive floor, so the cylinder never becomes
    // flat or inverted.
    obstacle->SetRadius(0.0f);
    obstacle->SetHeight(-1.0f);
    EXPECT_FLOAT_EQ(obstacle->GetRadius(), 0.00001f);
    EXPECT_FLOAT_EQ(obstacle->GetHeight(), 0.00001f);
    obstacle->SetCarvingMoveThreshold(-3.0f);
    obstacle->CheckConsistency();
    EXPECT_EQ(obstacle->GetCarvingMoveThreshold(), 0.0f);
}

TEST_F(NavMeshObstacleTest, AnObstacleWithoutACrowdWaitsAndJoinsWhenOneIsReady)
{
    // Made before the level on purpose: the manager lists the obstacle although there is no crowd
    // to give it a handle. LoadLevel then brings it in without a call on the obstacle.
    NavMeshObstacle* obstacle = NewObstacle(Vector3f(3, 0, 1));
    EXPECT_EQ(obstacle->GetCrowdHandle(), -1);
    EXPECT_EQ(GetNavMeshManager()->GetObstacles().size(), 1u);
    LoadLevel();
    EXPECT_GE(obstacle->GetCrowdHandle(), 0);
    EXPECT_EQ(Crowd()->GetObstacleCount(), 1);
    // Disabling takes it out of both the crowd and the manager's list, so a later crowd would not
    // pick it up.
    obstacle->SetEnabled(false);
    EXPECT_EQ(Crowd()->GetObstacleCount(), 0);
    EXPECT_EQ(GetNavMeshManager()->GetObstacles().size(), 0u);
}

TEST_F(NavMeshObstacleTest, ACarvingObstacleIsCarvedAgainOnlyPastItsThreshold)
{
    LoadLevel();
    NavMeshObstacle* crate = NewObstacle(Vector3f(2, 0, 1), true);
    crate->SetCarvingMoveThreshold(0.5f);
    ASSERT_GE(crate->GetCarvingIndex(), 0);
    EXPECT_EQ(crate->GetCrowdHandle(), -1);
    Frame();
    EXPECT_EQ(crate->GetCarveDirty(), 0u);
    EXPECT_TRUE(CarvedAt(*crate) == Vector3f(2, 0, 1));
    // 0.4 a frame: carved again on the second frame after the last carving.
    const float carvedX[] = {2.0f, 2.8f, 2.8f, 3.6f};
    // The distance counts from the last carving, not from the frame before; otherwise steps of 0.4
    // would never pass 0.5. At 2.4 the crate is 0.4 from 2.0 and stays, at 2.8 it is 0.8 away and
    // is carved, at 3.2 it stays again, and at 3.6 it is carved.
    for (int frame = 0; frame < 4; ++frame)
    {
        TransformOf(*crate).SetPosition(Vector3f(2.4f + 0.4f * float(frame), 0, 1));
        Frame();
        EXPECT_NEAR(CarvedAt(*crate).x, carvedX[frame], 1e-5f) << frame;
    }

    // Turning: with world scale (1, 1, 1) and half-extents (0.5, sqrt 0.5, 0.5)
    // of squared length 1, past sqrt(0.01 / 3), about 0.058 radian.
    crate->SetCarvingMoveThreshold(0.1f);
    const float limit = std::sqrt(0.01f / 3.0f);
    crate->SetHeight(std::sqrt(0.5f));
    // Off and on again drops the record and makes another, so the turns below are measured from a
    // carving with the new height.
    crate->SetCarving(false);
    crate->SetCarving(true);
    Frame();
    // A quaternion takes half the angle, so 0.45 of the limit is a turn of 0.9 times the limit,
    // just under it, and 0.55 further down is 1.1 times, just over. No Frame runs between the two,
    // so both compare with the same carving.
    TransformOf(*crate).SetRotation(Quaternionf(0, std::sin(limit * 0.45f), 0, std::cos(limit * 0.45f)));
    EXPECT_FALSE(crate->NeedsRecarve());
    TransformOf(*crate).SetRotation(Quaternionf(0, std::sin(limit * 0.55f), 0, std::cos(limit * 0.55f)));
    EXPECT_TRUE(crate->NeedsRecarve());
}

TEST_F(NavMeshObstacleTest, SwitchingCarvingOffMakesACrowdObstacleAgain)
{
    LoadLevel();
    NavMeshObstacle* crate = NewObstacle(Vector3f(2, 0, 1), true);
    Frame();
    ASSERT_EQ(Registry().GetRecordCount(), 1u);
    crate->SetCarving(false);
    EXPECT_EQ(Registry().GetRecordCount(), 0u);
    // The record goes at once, but its box stays behind as dirty so that the next update restores
    // the tile under it.
    EXPECT_EQ(Registry().GetDirtyBoxCount(), 1u);
    EXPECT_EQ(crate->GetCarvingIndex(), -1);
    EXPECT_GE(crate->GetCrowdHandle(), 0);
    Frame();
    EXPECT_EQ(Registry().GetDirtyBoxCount(), 0u);
}

TEST_F(NavMeshObstacleTest, ACarvingObstacleCutsItsBoxOutAndPathsGoAround)
{
    LoadLevel();
    const QueryFilter filter;
    NavMeshPath path;
    ASSERT_GT(asset->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 1), filter), 0);
    // Kept to compare with the path after carving is switched off.
    const int straight = path.polygonCount;
    // The crate's box (x 4.5..5.5, z 0.5..1.5) and the walkable radius around it.
    NavMeshObstacle* crate = NewObstacle(Vector3f(5, 0, 1), true);
    crate->SetRadius(0.5f);
    Frame();
    const TiledNavMesh& mesh = *asset->GetTiledNavMesh();
    const NavMeshTile* tile = mesh.GetTile(0);
    ASSERT_NE(tile->header, nullptr);
    // A carved tile has no bounding volume nodes and the baked one has some, which is how these
    // tests tell them apart.
    EXPECT_EQ(tile->header->bvNodeCount, 0);
    NavMeshHit hit;
    // The box reaches 0.5 from its centre, so a search of 0.3 finds no floor.
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(5, 0, 1), 0.3f, filter));
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        const NavMeshPoly& poly = tile->polys[i];
        ASSERT_GE(poly.vertCount, 3);
        ASSERT_LE(poly.vertCount, 6);
        for (int v = 0; v < poly.vertCount; ++v)
        {
            const float* a = &tile->verts[poly.verts[v] * 3];
            const float* b = &tile->verts[poly.verts[(v + 1) % poly.vertCount] * 3];
            const float* c = &tile->verts[poly.verts[(v + 2) % poly.vertCount] * 3];
            // Positive when the corner at b turns the way the mesh winds its polygons: for (x, z)
            // corners (0, 0), (0, 1), (1, 1) it is 1 * 1 - 1 * 0 = 1. Three corners in a line give
            // 0 and fail too.
            EXPECT_GT((b[2] - a[2]) * (c[0] - a[0]) - (c[2] - a[2]) * (b[0] - a[0]), 0.0f) << "polygon " << i << " convex";
        }
    }
    // Around the crate's free side: corners past z 2.
    ASSERT_GT(asset->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 1), filter), 0);
    EXPECT_EQ(path.status, kPathComplete);
    Vector3f corners[NavMeshPath::kMaxPolygons + 2];
    const int count = asset->CalculateCorners(path, corners, NavMeshPath::kMaxPolygons + 2);
    bool around = false;
    for (int i = 0; i < count; ++i)
        around = around || corners[i].z >= 1.99f;
    EXPECT_TRUE(around);

    // Carving off: the baked tile back, the straight way again.
    crate->SetCarving(false);
    Frame();
    EXPECT_GT(mesh.GetTile(0)->header->bvNodeCount, 0);
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(5, 0, 1), 0.3f, filter));
    ASSERT_GT(asset->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 1), filter), 0);
    EXPECT_EQ(path.polygonCount, straight);
}

TEST_F(NavMeshObstacleTest, PausedFramesCarveAndAFlatBoxOnlyRestores)
{
    LoadLevel();
    const TiledNavMesh& mesh = *asset->GetTiledNavMesh();
    time->SetTimeScale(0.0f);
    NavMeshObstacle* crate = NewObstacle(Vector3f(5, 0, 1), true);
    Frame();
    ASSERT_EQ(time->GetDeltaTime(), 0.0f);
    EXPECT_EQ(mesh.GetTile(0)->header->bvNodeCount, 0) << "carved in a paused frame";
    // Scaled to nothing along y: no hull, the baked tile comes back uncut.
    TransformOf(*crate).SetLocalScale(Vector3f(1, 0, 1));
    // The crate still carves and still stands there, yet its position must be walkable again.
    Frame();
    EXPECT_GT(mesh.GetTile(0)->header->bvNodeCount, 0);
    NavMeshHit hit;
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(5, 0, 1), 0.3f, QueryFilter()));
}

TEST_F(NavMeshObstacleTest, ACarvedTileKeepsItsOffMeshConnections)
{
    NavMeshTileDescription tile = SquareTile(0, 0, 10.0f, 5);
    // One connection on each side of the crate at z 5, both clear of its box.
    for (float z : {2.0f, 8.0f})
    {
        NavMeshOffMeshConnectionDescription connection;
        connection.start = Vector3f(1, 0, z);
        connection.end = Vector3f(9, 0, z);
        tile.offMeshConnections.push_back(connection);
    }
    asset = NewNavMesh(WriteSet(SetOf(10.0f, {tile})));
    settings = NewObject<NavMeshSettings>();
    SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
    settings->SetNavMesh(asset);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    NewObstacle(Vector3f(5, 0, 5), true);
    Frame();
    const NavMeshTile* carved = asset->GetTiledNavMesh()->GetTile(0);
    ASSERT_EQ(carved->header->bvNodeCount, 0);
    ASSERT_EQ(carved->header->offMeshConCount, 2);
    for (int k = 0; k < 2; ++k)
    {
        const NavMeshOffMeshConnection& connection = carved->offMeshCons[k];
        const NavMeshPoly& poly = carved->polys[connection.poly];
        // Connection polygons start at offMeshBase in connection order, so each connection must
        // name its place in the carved tile, whatever number of floor polygons carving left.
        EXPECT_EQ(connection.poly, carved->header->offMeshBase + k);
        EXPECT_EQ(poly.GetType(), kNavMeshPolyTypeOffMeshConnection);
        // A connection's polygon has its start as vertex 0 and its end as vertex 1; pos holds the
        // same two points as six floats, the end from index 3.
        const float* start = &carved->verts[poly.verts[0] * 3];
        const float* end = &carved->verts[poly.verts[1] * 3];
        EXPECT_FLOAT_EQ(start[0], connection.pos[0]);
        EXPECT_FLOAT_EQ(start[2], connection.pos[2]);
        EXPECT_FLOAT_EQ(end[0], connection.pos[3]);
        EXPECT_FLOAT_EQ(end[2], connection.pos[5]);
    }
    // Still a way across: a path from one end to the other uses a connection or the floor round the crate.
    NavMeshPath path;
    EXPECT_GT(asset->CalculatePath(path, Vector3f(1, 0, 2), Vector3f(9, 0, 2), QueryFilter()), 0);
    EXPECT_EQ(path.status, kPathComplete);
}
