/*
 * Checks how a terrain's tree list stays consistent with its prototypes, its heightmap and the
 * messages it logs. Each test takes the tree database from fresh terrain data, gives it prototypes
 * first, since a tree names its prototype by index, then changes the trees and reads back the
 * list. Tree positions are fractions of the terrain's size, so 0.5 is the middle. Where messages
 * are counted or matched after set-up, the captured log is cleared just before the call under
 * test.
 */
#include "Runtime/Terrain/TreeDatabase.h"

#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Tests/Terrain/TerrainTestSupport.h"

using TreeDatabaseTest = TerrainTest;

namespace
{
// Sets only the position and prototype index; the other fields stay as TreeInstance constructs
// them.
TreeInstance TreeAt(float x, float y, float z, int index)
{
    TreeInstance tree;
    tree.position = Vector3f(x, y, z);
    tree.index = index;
    return tree;
}
} // namespace

TEST_F(TreeDatabaseTest, RemovesTreesOfMissingPrototypesAndReportsEachIndexOnce)
{
    TreeDatabase& trees = NewData()->GetTreeDatabase();
    trees.GetTreePrototypes().resize(3);
    // Writing the list directly gets past the index check in AddTree. With three prototypes only
    // index 2 is valid, so four of the five trees must go.
    trees.GetInstances() = {TreeAt(0.1f, 0, 0.1f, 5), TreeAt(1.2f, -3, 0.5f, 2), TreeAt(0, 0, 0, 7),
                            TreeAt(0, 0, 0, 5), TreeAt(0, 0, 0, -1)};
    CapturedLog().clear();
    trees.ValidateTrees();
    ASSERT_EQ(trees.GetInstances().size(), 1u);
    // The survivor's position is clamped to 0..1 on each axis: (1.2, -3, 0.5) becomes (1, 0, 0.5).
    EXPECT_EQ(trees.GetInstances()[0].position, Vector3f(1, 0, 0.5f));
    std::vector<std::string> errors;
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.type == LogType_Error)
            errors.push_back(entry.text);
    // Four trees go but three errors come: the two trees of index 5 share one, and the indices are
    // reported in ascending order.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("Tree removed: invalid prototype index -1"), std::string::npos);
    EXPECT_NE(errors[1].find("Tree removed: invalid prototype index 5"), std::string::npos);
    EXPECT_NE(errors[2].find("Tree removed: invalid prototype index 7"), std::string::npos);
}

TEST_F(TreeDatabaseTest, AddsTreesOnTheHeightsAndRefusesUnknownPrototypes)
{
    TerrainData* data = NewData(33, Vector3f(32, 100, 32));
    Fill(data->GetHeightmap(), [](int x, int) { return x / 64.0f; });
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(3);
    EXPECT_TRUE(trees.AddTree(TreeAt(0.5f, 0.9f, 0.25f, 2)));
    ASSERT_EQ(trees.GetInstances().size(), 1u);
    // The y passed in, 0.9, is replaced by the ground height over the terrain's height. x = 0.5
    // falls on sample 16 of 0..32, and 16 / 64 = 0.25.
    EXPECT_NEAR(trees.GetInstances()[0].position.y, data->GetHeightmap().GetInterpolatedHeight(0.5f, 0.25f) / 100, 1e-6);
    EXPECT_NEAR(trees.GetInstances()[0].position.y, 0.25f, 1e-3);

    // Index 3 is the first past the end of three prototypes.
    EXPECT_FALSE(trees.AddTree(TreeAt(0.5f, 0, 0.5f, 3)));
    EXPECT_TRUE(LogContains("Cannot add tree instance: invalid prototype index 3"));
    EXPECT_EQ(trees.GetInstances().size(), 1u);

    // New heights carry the trees along.
    Fill(data->GetHeightmap(), [](int, int) { return 0.75f; });
    trees.RecalculateTreePositions();
    EXPECT_NEAR(trees.GetInstances()[0].position.y, 0.75f, 1e-4);
}

TEST_F(TreeDatabaseTest, RemovesTheTreesOfAPrototypeInACircle)
{
    TerrainData* data = NewData();
    GameObject* user = Make("Terrain", Vector3f(0, 0, 0), "TerrainCollider");
    data->AddUser(user);
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(2);
    trees.GetInstances() = {TreeAt(0.5f, 0, 0.5f, 0), TreeAt(0.5f, 0, 0.5f, 1), TreeAt(0.6f, 0, 0.5f, 0),
                            TreeAt(0.9f, 0, 0.9f, 1)};
    // A radius of 0 still takes a tree exactly at the centre, but only of prototype 0: its twin of
    // prototype 1 stays and becomes first in the list.
    EXPECT_EQ(trees.RemoveTrees(Vector2f(0.5f, 0.5f), 0, 0), 1);
    ASSERT_EQ(trees.GetInstances().size(), 3u);
    EXPECT_EQ(trees.GetInstances()[0].index, 1);
    // An index of -1 matches every prototype. The trees at distances 0 and 0.1 go; the one at
    // (0.9, 0.9), about 0.57 away, stays.
    EXPECT_EQ(trees.RemoveTrees(Vector2f(0.5f, 0.5f), 0.2f, -1), 2);
    EXPECT_EQ(trees.GetInstances().size(), 1u);
    EXPECT_EQ(trees.RemoveTrees(Vector2f(0.1f, 0.1f), 0.1f, -1), 0);
    EXPECT_EQ(trees.GetInstances().size(), 1u);
}

TEST_F(TreeDatabaseTest, UnusablePrefabsAreReportedAndAMeshGivesTheMeasures)
{
    TerrainData* data = NewData();
    TreeDatabase& trees = data->GetTreeDatabase();
    TreePrototype missing;
    missing.prefab = PPtr<GameObject>::FromInstanceID(-123456);
    TreePrototype bare;
    bare.prefab = Make("Bare", Vector3f(0, 0, 0));

    auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    // The mesh is created directly, so TearDown destroys it only if it is registered here.
    Keep(*mesh);
    const Vector3f corners[] = {Vector3f(-2, 0, -1), Vector3f(3, 10, 1), Vector3f(0, 5, 0)};
    mesh->SetVertices(corners, 3);
    mesh->RecalculateBounds();
    GameObject* tree = Make("Fir", Vector3f(0, 0, 0), "MeshFilter", "MeshRenderer");
    Get<MeshFilter>(tree)->SetSharedMesh(mesh);
    // No materials: the measures do not need any.
    Get<Renderer>(tree)->SetMaterialCount(0);
    TreePrototype fir;
    fir.prefab = tree;
    fir.bendFactor = 0.3f;

    CapturedLog().clear();
    trees.SetTreePrototypes({missing, bare, fir});
    EXPECT_TRUE(LogContains("A tree couldn't be loaded because the prefab is missing.\nPlease select any instance of "
                            "the Hills asset in a scene and make it reference only tree prefabs that exist."));
    EXPECT_TRUE(LogContains("The tree Bare couldn't be instanced because the prefab contains no valid mesh renderer"));
    ASSERT_EQ(trees.GetPrototypes().size(), 3u);
    // Unusable prefabs keep their slots, so the measures stay at the same index as the prototype.
    const TreeDatabase::Prototype& measured = trees.GetPrototypes()[2];
    EXPECT_FLOAT_EQ(measured.treeHeight, 10);
    EXPECT_FLOAT_EQ(measured.treeTop, 10);
    EXPECT_FLOAT_EQ(measured.treeWidth, 5.7f);
    // Width over height: 5.7 / 10.
    EXPECT_FLOAT_EQ(measured.aspect, 0.57f);
    EXPECT_FLOAT_EQ(measured.bendFactor, 0.3f);

    // Outside the editor the call only logs, and the list keeps its three prototypes.
    trees.RemoveTreePrototype(0);
    EXPECT_TRUE(LogContains("only implemented in editor"));
    EXPECT_EQ(trees.GetTreePrototypes().size(), 3u);
}
