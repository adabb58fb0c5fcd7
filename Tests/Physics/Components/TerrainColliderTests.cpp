/*
 * Checks how a TerrainCollider turns heightmap data into a height field surface plus a static
 * capsule for each tree it can place, and when it releases them. A test fills in holes, prototypes
 * and trees first, because assigning the data to the collider is what builds. The result is then
 * looked at from several sides: the kit's shapes, rays and simulation steps, and the main scene's
 * actor count, where the surface and each tree count as one. The data also lists the colliders
 * whose surface uses it, and that list has to follow the surface's life.
 */
#include "Runtime/Physics/Components/TerrainCollider.h"

#include "Platform/PhysicsKit/NxHeightField.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Physics/Queries/PhysicsQueries.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Physics/TestTerrain.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <cmath>
#include <limits>
#include <string>

namespace
{
// A flat terrain's samples: 1638 of 32766, about a twentieth of its height.
constexpr int16_t kFlatSample = 1638;
// Must stay letter for letter what the collider logs, "then" included: correcting it here alone
// would bring the count in the failed tree test to 0.
const char kTooManyTrees[] = "Could not create tree colliders. Maybe there are more Trees then PhysX can handle?";

// The tolerance bounds each axis by itself, not the distance between the points.
void ExpectTerrainNear(const NxVec3& actual, const Vector3f& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
} // namespace

// Owns the heightmaps made by FlatData; one made straight from MakeTestTerrainData has to be
// destroyed by its test.
class TerrainColliderTest : public PhysicsTest
{
protected:
    void TearDown() override
    {
        // The base goes first, so its teardown still runs with the heightmaps alive.
        PhysicsTest::TearDown();
        // Going by ID rather than pointer lets a test destroy its heightmap early: the lookup then
        // gives null and the entry is skipped.
        for (InstanceID id : m_Data)
            if (Object* data = Object::IDToPointer(id))
                DestroyOneObject(data);
    }

    // 17 x 17 samples at the scale (2, 600, 2): 32 x 600 x 32, flat.
    TestTerrainData* FlatData()
    {
        // 17 samples bound 16 cells, and 16 x 2 gives the side of 32.
        TestTerrainData* data = MakeTestTerrainData(17, 17, Vector3f(2, 600, 2));
        data->SetHeights([](int, int) { return kFlatSample; });
        m_Data.push_back(data->GetInstanceID());
        return data;
    }
    // About 29.99 (1638 x 600 / 32766), measured from the terrain's own origin; a test with a
    // raised or lowered terrain adds that y itself.
    static float FlatHeight() { return kFlatSample * 600.0f / 32766.0f; }

    TerrainCollider* Terrain(const Vector3f& position, TestTerrainData* data)
    {
        GameObject* gameObject = Make("Terrain", position, "TerrainCollider");
        TerrainCollider* collider = Get<TerrainCollider>(gameObject);
        // The component exists before it gets its data, so whatever the build reads must be set on
        // the data by now. Null becomes ID 0, which leaves the collider without a surface.
        collider->SetTerrainData(data ? data->GetInstanceID() : 0);
        return collider;
    }

    // A prefab of a tree: an inactive game object with a capsule.
    GameObject* TreePrefab(float radius, float height, const Vector3f& center, int layer)
    {
        GameObject* prefab = Make("Tree", Vector3f(0, 0, 0), "CapsuleCollider");
        // Inactive, so that the prefab's own capsule at the origin stays out of the scene and only
        // the trees copied from it are met or counted.
        prefab->SetActive(false);
        prefab->SetLayer(layer);
        CapsuleCollider* capsule = Get<CapsuleCollider>(prefab);
        capsule->SetRadius(radius);
        capsule->SetHeight(height);
        capsule->SetCenter(center);
        return prefab;
    }

    // For a collider known to have a surface: the check records a failure but does not stop before
    // the dereference. Call it again after moving the terrain rather than keeping the old
    // reference.
    static NxHeightFieldShape& Surface(TerrainCollider* collider)
    {
        NxShape* shape = collider->GetShape();
        EXPECT_TRUE(shape && shape->getType() == NX_SHAPE_HEIGHTFIELD);
        return *static_cast<NxHeightFieldShape*>(shape);
    }

    // The terrain module as the collider sees it. The last test runs on plain PhysicsTest to do
    // without it.
    TestTerrainInterface terrain;

private:
    std::vector<InstanceID> m_Data;
};

TEST_F(TerrainColliderTest, TheSurfaceTakesTheHeightmapsScaleAndMaterialAndMapsHitsOntoTheTerrain)
{
    TestTerrainData* data = FlatData();
    // Needs more than seven bits: 200 = 128 + 72, so the index is right only if both parts arrive
    // and are joined again.
    data->materialIndex = 200;
    TerrainCollider* collider = Terrain(Vector3f(10, -5, 20), data);

    NxHeightFieldShape& surface = Surface(collider);
    EXPECT_FLOAT_EQ(surface.getHeightScale(), 600.0f / 32766.0f);
    EXPECT_FLOAT_EQ(surface.getRowScale(), 2.0f);
    EXPECT_FLOAT_EQ(surface.getColumnScale(), 2.0f);
    EXPECT_EQ(surface.getMaterialIndexHighBits(), 128);
    EXPECT_EQ(surface.getHoleMaterial(), 1);
    EXPECT_EQ(surface.getMaterial(), 0);
    EXPECT_EQ(surface.userData, collider);
    EXPECT_EQ(data->colliders, std::vector<int>{collider->GetInstanceID()});
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().x, 1.0f / 32);
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().y, 1.0f / 600);

    // The samples carry the low seven bits (72), the shape joins the high ones.
    NxRaycastHit kitHit;
    // Straight down at (18, 44), which is (8, 24) from the terrain's corner at (10, 20).
    ASSERT_TRUE(surface.raycast(NxRay(NxVec3(18, 100, 44), NxVec3(0, -1, 0)), 1000, ~0u, kitHit, false));
    EXPECT_EQ(kitHit.materialIndex, 200);

    RaycastHit hit;
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(18, 100, 44), Vector3f(0, -1, 0),
                                        std::numeric_limits<float>::infinity(), hit, ~0u));
    EXPECT_EQ(hit.collider, collider);
    EXPECT_NEAR(hit.point.y, -5 + FlatHeight(), 1e-3f);
    // The same point as a fraction of the side: 8 / 32 = 0.25 and 24 / 32 = 0.75.
    const Vector2f uv = CalculateRaycastTexCoord(hit.collider, hit.uv, hit.point, hit.faceID, 0);
    EXPECT_NEAR(uv.x, 0.25f, 1e-5f);
    EXPECT_NEAR(uv.y, 0.75f, 1e-5f);
}

TEST_F(TerrainColliderTest, TurningOrScalingTheTerrainLeavesTheSurfaceAndMovingItMovesTheSurfaceNotTheTrees)
{
    TestTerrainData* data = FlatData();
    data->prototypePrefabs = {TreePrefab(0.5f, 4, Vector3f(0, 2, 0), 0)->GetInstanceID()};
    data->trees = {TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, 0}};
    TerrainCollider* collider = Terrain(Vector3f(10, -5, 20), data);
    ASSERT_EQ(collider->GetTreeShapes().size(), 1u);
    NxShape* tree = collider->GetTreeShapes()[0];
    // Half of 32 plus the terrain's corner gives 26 and 36; the height is -5 plus the capsule
    // centre's 2.
    ExpectTerrainNear(tree->getGlobalPosition(), Vector3f(26, -3, 36));

    Transform& transform = collider->GetGameObject().GetTransform();
    // All three axes turn and the scale is uneven, so any part of either that leaked into the
    // surface would show in its pose or row scale.
    transform.SetRotation(EulerToQuaternion(Vector3f(0.3f, 1.0f, 0.5f)));
    transform.SetLocalScale(Vector3f(3, 0.5f, 2));
    NxHeightFieldShape& surface = Surface(collider);
    EXPECT_TRUE(surface.getGlobalPose().M.isIdentity());
    ExpectTerrainNear(surface.getGlobalPosition(), Vector3f(10, -5, 20));
    EXPECT_FLOAT_EQ(surface.getRowScale(), 2.0f);

    transform.SetPosition(Vector3f(-4, 1, 2));
    ExpectTerrainNear(Surface(collider).getGlobalPosition(), Vector3f(-4, 1, 2));
    ASSERT_EQ(collider->GetTreeShapes().size(), 1u);
    // Still the place worked out from the old terrain position.
    ExpectTerrainNear(collider->GetTreeShapes()[0]->getGlobalPosition(), Vector3f(26, -3, 36));
    RaycastHit hit;
    // Only the moved surface can be hit here: it covers x from -4 to 28, while the old one began
    // at x = 10.
    EXPECT_TRUE(physics->RaycastClosest(Vector3f(0, 100, 10), Vector3f(0, -1, 0), 1000, hit, ~0u));
    EXPECT_NEAR(hit.point.y, 1 + FlatHeight(), 1e-3f);
}

TEST_F(TerrainColliderTest, ASphereRestsOnTheSurfaceAndFallsThroughAHole)
{
    TestTerrainData* data = FlatData();
    // The cells around sample (4, 12) on both sides.
    for (int row = 3; row <= 5; ++row)
        for (int column = 11; column <= 13; ++column)
            data->SetHole(row, column);
    // Comes after the holes, which have to be in the data when the surface is built.
    Terrain(Vector3f(0, 0, 0), data);

    // Over sample (8, 4), well away from the holes.
    GameObject* resting = Make("Resting", Vector3f(16, FlatHeight() + 2, 8), "SphereCollider", "Rigidbody");
    // Over sample (4, 12) at 2 units a sample: rows run along x and columns along z. With the two
    // swapped the hole would lie under (24, 8) and this ball would come to rest.
    GameObject* falling = Make("Falling", Vector3f(8, FlatHeight() + 2, 24), "SphereCollider", "Rigidbody");
    Get<SphereCollider>(resting)->SetRadius(0.5f);
    Get<SphereCollider>(falling)->SetRadius(0.5f);
    Step(150);
    // The kit lets resting shapes sink into each other by the skin width, so the ball's centre
    // settles that much lower than its radius above the ground.
    const float skin = GetPhysicsSDK()->getParameter(NX_SKIN_WIDTH);
    EXPECT_NEAR(resting->GetTransform().GetPosition().y, FlatHeight() + 0.5f - skin, 0.01f);
    EXPECT_LT(falling->GetTransform().GetPosition().y, FlatHeight() - 1.0f);
}

TEST_F(TerrainColliderTest, TreesTakeThePrefabsCapsuleUnderTheirScalesAndSkipWhatTheyCannotPlace)
{
    TestTerrainData* data = FlatData();
    GameObject* withCapsule = TreePrefab(0.2f, 4, Vector3f(0, 2, 0), 9);
    GameObject* bare = Make("Bush", Vector3f(0, 0, 0));
    bare->SetActive(false);
    data->prototypePrefabs = {withCapsule->GetInstanceID(), bare->GetInstanceID()};
    // The fields after the position are the width scale, the height scale and the prototype index.
    // Only the first and last entries can be placed.
    data->trees = {
        TerrainTreeInstance{Vector3f(0.25f, 0.1f, 0.5f), 2, 0.5f, 0},
        TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, 1},   // no capsule on the prefab
        TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, 2},   // past the prototype list
        TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, -1},  // before it
        TerrainTreeInstance{Vector3f(0.75f, 0, 0.25f), 1, 1, 0},
    };
    const NxU32 actorsBefore = GetMainScene()->getNbActors();
    TerrainCollider* collider = Terrain(Vector3f(10, -5, 20), data);
    // Trees that cannot be placed are passed over silently, unlike one the kit fails to make.
    EXPECT_TRUE(CapturedLog().empty());
    ASSERT_EQ(collider->GetTreeShapes().size(), 2u);
    // The surface and two trees.
    EXPECT_EQ(GetMainScene()->getNbActors(), actorsBefore + 3);

    NxShape* tree = collider->GetTreeShapes()[0];
    NxCapsuleShape* capsule = tree->isCapsule();
    ASSERT_NE(capsule, nullptr);
    // The width scale applies to the radius: 0.2 x 2.
    EXPECT_FLOAT_EQ(capsule->getRadius(), 0.4f);
    // The kit measures a capsule between the centres of its end caps: 4 x 0.5 = 2 in full, less
    // two radii of 0.4, leaves 1.2.
    EXPECT_NEAR(capsule->getHeight(), 1.2f, 1e-6f);
    // (0.25 x 32, 0.1 x 600, 0.5 x 32) + the terrain + the centre (0, 2, 0) x (2, 0.5, 2).
    ExpectTerrainNear(tree->getGlobalPosition(), Vector3f(8 + 10, 60 - 5 + 1, 16 + 20));
    EXPECT_TRUE(tree->getGlobalPose().M.isIdentity());
    EXPECT_EQ(tree->getGroup(), 9);
    EXPECT_EQ(tree->userData, collider);
    EXPECT_FALSE(tree->getActor().isDynamic());

    // A ray meets a tree as the terrain collider.
    RaycastHit hit;
    // Runs along x at the height and z of the first tree's centre, (18, 56, 36), and so meets its
    // side one radius early. The other tree stands at z = 28, out of the way.
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(0, 56, 36), Vector3f(1, 0, 0), 100, hit, ~0u));
    EXPECT_EQ(hit.collider, collider);
    EXPECT_NEAR(hit.point.x, 18 - 0.4f, 1e-3f);

    // Without tree colliders the next build makes only the surface.
    collider->SetCreateTreeColliders(false);
    collider->Recreate();
    EXPECT_TRUE(collider->GetTreeShapes().empty());
    EXPECT_NE(collider->GetShape(), nullptr);
    EXPECT_EQ(GetMainScene()->getNbActors(), actorsBefore + 1);
}

TEST_F(TerrainColliderTest, ATreeThatCannotBeMadeReleasesEveryTreeAndKeepsTheSurface)
{
    TestTerrainData* data = FlatData();
    data->prototypePrefabs = {TreePrefab(0.3f, 3, Vector3f(0, 1.5f, 0), 0)->GetInstanceID()};
    // The NaN position makes the third tree fail after two have been made, so the test covers both
    // releasing the earlier ones and not going on to the fourth.
    data->trees = {
        TerrainTreeInstance{Vector3f(0.2f, 0, 0.2f), 1, 1, 0},
        TerrainTreeInstance{Vector3f(0.4f, 0, 0.4f), 1, 1, 0},
        TerrainTreeInstance{Vector3f(std::numeric_limits<float>::quiet_NaN(), 0, 0.6f), 1, 1, 0},
        TerrainTreeInstance{Vector3f(0.8f, 0, 0.8f), 1, 1, 0},
    };
    const NxU32 actorsBefore = GetMainScene()->getNbActors();
    TerrainCollider* collider = Terrain(Vector3f(0, 0, 0), data);
    EXPECT_EQ(CountLogEntries(LogType_Error, kTooManyTrees), 1);
    EXPECT_TRUE(collider->GetTreeShapes().empty());
    EXPECT_NE(collider->GetShape(), nullptr);
    // Only the surface is left over from the build.
    EXPECT_EQ(GetMainScene()->getNbActors(), actorsBefore + 1);
}

TEST_F(TerrainColliderTest, ARefusedSurfaceIsReportedAndTheTreesAreStillMade)
{
    // The height scale of 0 is what gets the surface refused.
    TestTerrainData* data = MakeTestTerrainData(5, 5, Vector3f(1, 0, 1));
    data->prototypePrefabs = {TreePrefab(0.3f, 3, Vector3f(0, 1.5f, 0), 0)->GetInstanceID()};
    data->trees = {TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, 0}};
    TerrainCollider* collider = Terrain(Vector3f(0, 0, 0), data);
    EXPECT_EQ(collider->GetShape(), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "This collider has some illegal parameters. Choose 'Reset' in the "
                                             "component popup menu to fix it."),
              1);
    EXPECT_EQ(collider->GetTreeShapes().size(), 1u);
    // A collider without a surface does not enter the data's list, even though it has a tree.
    EXPECT_TRUE(data->colliders.empty());
    DestroyOneObject(data);
}

TEST_F(TerrainColliderTest, AssignedDataBuildsEvenWhenDisabledAndTheDataGoingReleasesEverything)
{
    TestTerrainData* data = FlatData();
    data->prototypePrefabs = {TreePrefab(0.3f, 3, Vector3f(0, 1.5f, 0), 0)->GetInstanceID()};
    data->trees = {TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, 0}};
    TerrainCollider* collider = Terrain(Vector3f(0, 0, 0), nullptr);
    EXPECT_EQ(collider->GetShape(), nullptr);
    // Disabled before it has any data, so the build below can only come from the assignment.
    collider->SetEnabled(false);
    collider->SetTerrainData(data->GetInstanceID());
    NxShape* surface = collider->GetShape();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(collider->GetTerrainData(), data);
    // The same data again builds nothing new.
    collider->SetTerrainData(data->GetInstanceID());
    // The same pointer shows that the shape was kept, not replaced by an equal one.
    EXPECT_EQ(collider->GetShape(), surface);

    // Only the data's destruction flag releases.
    MessageData changed;
    // A change flag other than the one for destruction.
    changed.SetInt(1);
    collider->SendMessage(kOnTerrainChanged, changed);
    EXPECT_EQ(collider->GetShape(), surface);
    const NxU32 actorsBefore = GetMainScene()->getNbActors();
    DestroyOneObject(data);
    EXPECT_EQ(collider->GetShape(), nullptr);
    EXPECT_TRUE(collider->GetTreeShapes().empty());
    // The surface and its one tree.
    EXPECT_EQ(GetMainScene()->getNbActors(), actorsBefore - 2);
    EXPECT_EQ(collider->GetTerrainData(), nullptr);
}

TEST_F(TerrainColliderTest, DisablingLeavesTheHeightmapsListAndReleasesTheTrees)
{
    TestTerrainData* data = FlatData();
    data->prototypePrefabs = {TreePrefab(0.3f, 3, Vector3f(0, 1.5f, 0), 0)->GetInstanceID()};
    data->trees = {TerrainTreeInstance{Vector3f(0.5f, 0, 0.5f), 1, 1, 0}};
    TerrainCollider* collider = Terrain(Vector3f(0, 0, 0), data);
    // Taken with the surface and the tree in place, so every later count is relative to a complete
    // build.
    const NxU32 actors = GetMainScene()->getNbActors();
    collider->SetEnabled(false);
    EXPECT_TRUE(data->colliders.empty());
    EXPECT_EQ(GetMainScene()->getNbActors(), actors - 2);
    collider->SetEnabled(true);
    EXPECT_EQ(data->colliders.size(), 1u);
    EXPECT_EQ(GetMainScene()->getNbActors(), actors);
    // A trigger surface lets a ball fall through.
    collider->SetTrigger(true);
    // The tree shares this x and z but cannot catch the ball: its height fraction of 0 puts its
    // top at 3, far below the surface near 30.
    GameObject* ball = Make("Ball", Vector3f(16, FlatHeight() + 1, 16), "SphereCollider", "Rigidbody");
    Step(40);
    EXPECT_LT(ball->GetTransform().GetPosition().y, FlatHeight() - 1);
    // The ball's actor has to go before the last count, which expects exactly the surface and the
    // tree to be missing.
    DestroyGameObjectHierarchy(*ball);
    collider->SetTrigger(false);
    // Destroying the game object releases the trees too.
    DestroyGameObjectHierarchy(collider->GetGameObject());
    EXPECT_TRUE(data->colliders.empty());
    EXPECT_EQ(GetMainScene()->getNbActors(), actors - 2);
}

TEST_F(TerrainColliderTest, TheStoredFormHasNoMaterialAndATerrainDataReference)
{
    TestTerrainData* data = FlatData();
    TerrainCollider* collider = Terrain(Vector3f(0, 0, 0), data);
    // Trees are made by default, so false survives the round trip below only if it was really
    // written and read.
    collider->SetCreateTreeColliders(false);
    TypeTree tree;
    BuildObjectTypeTree(*collider, tree);
    std::string fields;
    // Joined in order, so a field that is moved, renamed, retyped or added fails the comparison
    // just as a missing one does.
    for (const TypeTree& field : tree.children)
        fields += std::string(field.m_Name.c_str()) + ":" + field.m_Type.c_str() + " ";
    EXPECT_EQ(fields, "m_GameObject:PPtr<GameObject> m_IsTrigger:bool m_Enabled:bool "
                      "m_TerrainData:PPtr<TerrainData> m_CreateTreeColliders:bool ");

    const ByteVector bytes = WriteObject(*collider);
    TerrainCollider* read = static_cast<TerrainCollider*>(
        Object::CreateByClassID(ClassID(TerrainCollider), 0, kMemBaseObject, kCreateObjectDefault));
    read->Reset();
    // Equal sizes mean that reading used up every byte written.
    EXPECT_EQ(ReadObject(*read, bytes), bytes.size());
    EXPECT_FALSE(read->GetCreateTreeColliders());
    DestroyOneObject(read);
}

// Without the terrain module there is no surface, and the log says why once.
TEST_F(PhysicsTest, WithoutTheTerrainModuleATerrainColliderHasNoSurface)
{
    // An ordinary height scale, so the data itself gives no reason for a missing surface.
    TestTerrainData* data = MakeTestTerrainData(5, 5, Vector3f(1, 100, 1));
    ConsoleCapture console;
    bool anySurface = false;
    // Two colliders, because one could not show that the message is not repeated.
    for (int i = 0; i < 2; ++i)
    {
        GameObject* gameObject = Make("Terrain", Vector3f(0, 0, 0), "TerrainCollider");
        TerrainCollider* collider = Get<TerrainCollider>(gameObject);
        collider->SetTerrainData(data->GetInstanceID());
        anySurface |= collider->GetShape() != nullptr;
    }
    const std::string text = console.Stop();
    EXPECT_FALSE(anySurface);
    const std::string line = "Terrain is not built into this player: terrain colliders have no surface and no trees.";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Searching again from one character past the first match must find nothing.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
    // The colliders go before the data they refer to.
    DestroyPhysicsSceneObjects();
    DestroyOneObject(data);
}
