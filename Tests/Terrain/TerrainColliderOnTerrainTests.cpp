/*
 * Checks that a terrain collider keeps its physics surface and tree shapes in line with the
 * terrain data. The tests fill a heightmap, hand the data to a collider and compare ray hits with
 * heights worked out from the samples. Later edits go to the heightmap alone, so the collider has
 * to follow without a call from the test.
 */
#include "Runtime/Physics/Components/TerrainCollider.h"

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Tests/Terrain/TerrainTestSupport.h"

using TerrainColliderOnTerrainTest = TerrainTest;

namespace
{
// Casts straight down from y = 1000 to -1000. A miss gives -1, which is below the heights expected
// here.
float HitHeight(PhysicsManager& physics, float x, float z)
{
    RaycastHit hit;
    if (!physics.RaycastClosest(Vector3f(x, 1000, z), Vector3f(0, -1, 0), 2000, hit, 0xFFFFFFFF))
        return -1;
    return hit.point.y;
}
} // namespace

TEST_F(TerrainColliderOnTerrainTest, TheSurfaceFollowsTheHeightmapAndItsChanges)
{
    TerrainData* data = NewData(33, Vector3f(64, 30, 64));
    Fill(data->GetHeightmap(), [](int x, int z) { return (x + z) / 128.0f; });
    GameObject* terrain = Make("Terrain", Vector3f(10, 2, 20), "TerrainCollider");
    auto* collider = Get<TerrainCollider>(terrain);
    collider->SetTerrainData(data->GetInstanceID());
    ASSERT_NE(collider->GetShape(), nullptr);
    EXPECT_EQ(data->GetHeightmap().GetShapes().size(), 1u);

    // The point lies at sample (9.6, 19.2): 28.8 / 128 * 30 = 6.75, plus 2 for the object's
    // position, is about 8.75.
    const float expected = data->GetHeightmap().GetInterpolatedHeight(0.3f, 0.6f) + 2;
    EXPECT_NEAR(HitHeight(*physics, 10 + 0.3f * 64, 20 + 0.6f * 64), expected, 1e-2);

    // The navigation's question, answered from the same heights.
    float height = 0;
    EXPECT_TRUE(GetTerrainInterface().GetInterpolatedHeight(*data, Vector3f(10, 2, 20),
                                                            Vector3f(10 + 0.3f * 64, 0, 20 + 0.6f * 64), height));
    EXPECT_FLOAT_EQ(height, expected);
    // The terrain spans x 10 to 74 and z 20 to 84. The far edge itself still counts as inside.
    EXPECT_TRUE(GetTerrainInterface().GetInterpolatedHeight(*data, Vector3f(10, 2, 20), Vector3f(74, 0, 84), height));
    EXPECT_FALSE(GetTerrainInterface().GetInterpolatedHeight(*data, Vector3f(10, 2, 20), Vector3f(74.01f, 0, 84), height));

    // Raised: the collider is built again on the new samples.
    Fill(data->GetHeightmap(), [](int, int) { return 0.5f; });
    EXPECT_NEAR(HitHeight(*physics, 40, 50), 15 + 2, 1e-2);
    // Still one, as the rebuilt shape replaces the old one.
    EXPECT_EQ(data->GetHeightmap().GetShapes().size(), 1u);
    // So is it for a new size.
    data->GetHeightmap().SetSize(Vector3f(64, 60, 64));
    EXPECT_NEAR(HitHeight(*physics, 40, 50), 30 + 2, 1e-2);
}

TEST_F(TerrainColliderOnTerrainTest, TreesWithCapsulePrefabsStandOnTheHeights)
{
    TerrainData* data = NewData(33, Vector3f(64, 30, 64));
    Fill(data->GetHeightmap(), [](int, int) { return 0.2f; });
    GameObject* prefab = Make("Pine", Vector3f(0, 0, 0), "CapsuleCollider");
    Get<CapsuleCollider>(prefab)->SetRadius(0.5f);
    Get<CapsuleCollider>(prefab)->SetHeight(4);
    Get<CapsuleCollider>(prefab)->SetCenter(Vector3f(0, 2, 0));
    prefab->SetActive(false);
    TreePrototype pine;
    pine.prefab = prefab;
    data->GetTreeDatabase().SetTreePrototypes({pine});
    TreeInstance tree;
    tree.position = Vector3f(0.5f, 0, 0.5f);
    ASSERT_TRUE(data->GetTreeDatabase().AddTree(tree));

    GameObject* terrain = Make("Terrain", Vector3f(0, 0, 0), "TerrainCollider");
    auto* collider = Get<TerrainCollider>(terrain);
    collider->SetTerrainData(data->GetInstanceID());
    ASSERT_EQ(collider->GetTreeShapes().size(), 1u);
    RaycastHit hit;
    // The tree stands at (32, 32) on height 0.2 * 30 = 6, so its capsule spans y 6 to 10. The ray
    // at y = 7 clears the ground and meets the side at 32 - 0.5; a tree left at height 0 would be
    // missed.
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(20, 7, 32), Vector3f(1, 0, 0), 100, hit, 0xFFFFFFFF));
    EXPECT_NEAR(hit.point.x, 31.5f, 1e-2);
}
