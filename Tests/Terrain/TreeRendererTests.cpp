// Terrain trees on a device with render surfaces (the null device's draws):
// the imposter atlas, the batching tree, the tree renderer reached through
// camera culling, and the Tree component.

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Tests/Terrain/TerrainTestSupport.h"
#include "Tests/Textures/TestSupport/SurfaceRecordingDevice.h"

#include <cmath>
#include <memory>
#include <string>

namespace
{
// Radians per degree (pi / 180). The rotation helpers and the angle terms tested below take
// radians, so angles written in degrees are multiplied by this first.
constexpr float kDegree = 0.017453292f;

// The position is a fraction of the terrain's size, not a world position: on the 1000 x 1000
// terrains used here, TreeAt(0.5f, 0.54f) stands at x 500, z 540. The index picks the prototype,
// in the order the prefabs were given.
TreeInstance TreeAt(float x, float z, int index = 0, float widthScale = 1, float heightScale = 1)
{
    TreeInstance tree;
    tree.position = Vector3f(x, 0, z);
    tree.index = index;
    tree.widthScale = widthScale;
    tree.heightScale = heightScale;
    return tree;
}

// Planes that keep everything: every point is 1 in front of each.
void OpenFrustum(Plane planes[6])
{
    for (int i = 0; i < 6; ++i)
        planes[i] = Plane(Vector3f(0, 0, 0), 1);
}

// Reads the draw order back from the index buffer. A quad has four vertices and six indices, and
// its first index is the lowest of its four vertices, so dividing by 4 gives the quad's number:
// indices 4, 5, 6, 6, 5, 7 belong to quad 1. The numbers follow the vertex order, so the result
// shows how the triangles were sorted while the vertices stayed where they were.
std::vector<uint32_t> QuadOrder(Mesh& mesh)
{
    std::vector<uint32_t> triangles, order;
    mesh.GetTriangles(triangles, 0);
    for (size_t i = 0; i + 5 < triangles.size(); i += 6)
        order.push_back(triangles[i] / 4);
    return order;
}
} // namespace

// Sets up a small forest for one test. The usual order is MapShaders, then Prefab, Forest,
// MakeCamera and Cull: prefab materials look their shader up in the mapper, the terrain needs the
// prefabs, and the terrain's tree renderer is read from its cache after a culling. Cull leaves its
// results in m_Nodes and m_Bounds and in the camera's intermediate renderers, and the tests read
// them there.
class TreeRendererTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        m_Device = std::make_unique<SurfaceRecordingDevice>();
    }
    // The order matters. The terrains go first, because their cached renderers use the shaders,
    // materials and meshes destroyed below. The mapper's slot is emptied before the mapper itself
    // is destroyed, so that the manager table is not left pointing at it. Objects go in reverse
    // order of creation, materials before the shaders they use and the shaders before the mapper.
    // The device outlives them all, and the base class is torn down last.
    void TearDown() override
    {
        m_Terrains.clear();
        SetManagerInSlot(kManagerSlotScriptMapper, nullptr);
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectByInstanceID(*it);
        m_Device.reset();
        TerrainTest::TearDown();
    }

    // Builds a shader from source text and registers it under the name parsed from that text. The
    // mapper must already be in its slot, so MapShaders installs it before the first call.
    Shader* AddShader(const std::string& name, const std::string& body)
    {
        auto* shader =
            static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(shader->GetInstanceID());
        shader->SetScript(EngineString(("Shader \"" + name + "\" { " + body + " }").c_str()));
        GetScriptMapper()->AddShader(shader, shader->GetParsedName().c_str());
        return shader;
    }

    // The tree shader with its billboard dependency, "Diffuse", and (unless
    // left out) the billboard shader.
    void MapShaders(bool withBillboardTree = true)
    {
        // The mapper is the first object recorded, so the reverse loop in TearDown destroys it
        // after the shaders registered with it.
        Object* mapper = Object::CreateByClassID(ClassID(ScriptMapper), 0, kMemManager, kCreateObjectDefault);
        m_Objects.push_back(mapper->GetInstanceID());
        SetManagerInSlot(kManagerSlotScriptMapper, static_cast<ScriptMapper*>(mapper));
        const std::string plain =
            "Properties { _MainTex (\"Base\", 2D) = \"white\" { } _Color (\"Tint\", Color) = (1, 1, 1, 1) "
            "_Cutoff (\"Cut\", Range(0, 1)) = 0.5 } SubShader { Pass { Color (1, 1, 1, 1) } }";
        AddShader("Diffuse", plain);
        AddShader("Hidden/Test/TreeImposter", plain);
        AddShader("Nature/Soft Occlusion", plain + " Dependency \"BillboardShader\" = \"Hidden/Test/TreeImposter\"");
        if (withBillboardTree)
            AddShader("Hidden/TerrainEngine/BillboardTree", plain);
        // The cache entries' detail renderers find theirs.
        for (const char* name :
             {"Hidden/TerrainEngine/Details/BillboardWavingDoublePass", "Hidden/TerrainEngine/Details/Vertexlit",
              "Hidden/TerrainEngine/Details/WavingDoublePass"})
            AddShader(name, plain);
    }

    // A prefab of a 2 x 10 x 2 mesh standing on its origin, with the sub-meshes and tree materials asked for.
    GameObject* Prefab(const char* name, int subMeshes = 1, int materials = 1,
                       const char* shader = "Nature/Soft Occlusion")
    {
        auto* mesh =
            static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        m_Objects.push_back(mesh->GetInstanceID());
        // These corners span -1 to 1 in x and z and 0 to 10 in y, which gives the 2 x 10 x 2
        // bounds once RecalculateBounds has run.
        const Vector3f corners[] = {Vector3f(-1, 0, -1), Vector3f(1, 0, -1), Vector3f(0, 10, 1)};
        mesh->SetVertices(corners, 3);
        mesh->SetSubMeshCount(uint32_t(subMeshes), false);
        const uint32_t triangle[] = {0, 1, 2};
        for (int i = 0; i < subMeshes; ++i)
            mesh->SetTriangles(triangle, 3, uint32_t(i));
        mesh->RecalculateBounds();
        GameObject* prefab = Make(name, Vector3f(0, -1000, 0), "MeshFilter", "MeshRenderer");
        Get<MeshFilter>(prefab)->SetSharedMesh(mesh);
        Renderer* renderer = Get<Renderer>(prefab);
        renderer->SetMaterialCount(materials);
        for (int i = 0; i < materials; ++i)
        {
            Material* material = Material::CreateMaterial(GetScriptMapper()->FindShader(shader), kHideAndDontSave);
            m_Objects.push_back(material->GetInstanceID());
            renderer->SetMaterial(material, i);
        }
        return prefab;
    }

    // A flat 1000 x 1000 terrain at the origin with the prototypes' prefabs and the trees.
    TerrainInstance& Forest(const std::vector<GameObject*>& prefabs, const std::vector<TreeInstance>& trees)
    {
        TerrainData* data = NewData(33, Vector3f(1000, 50, 1000));
        TreeDatabase& database = data->GetTreeDatabase();
        database.GetInstances() = trees;
        std::vector<TreePrototype> prototypes;
        for (GameObject* prefab : prefabs)
        {
            TreePrototype prototype;
            prototype.prefab = prefab;
            prototypes.push_back(prototype);
        }
        database.SetTreePrototypes(prototypes);
        GameObject* gameObject = Make("Terrain", Vector3f(0, 0, 0));
        m_Terrains.push_back(std::make_unique<TerrainInstance>(gameObject));
        TerrainInstance& terrain = *m_Terrains.back();
        terrain.SetTerrainData(data);
        terrain.SetEditorRenderFlags(kTerrainDrawTrees);
        terrain.OnEnable();
        return terrain;
    }

    // Yaw 0 and pitch 0 look along +z, so a tree's distance ahead is its z minus the camera's. The
    // angles are passed in degrees, with pitch going into x and yaw into y.
    Camera& MakeCamera(const Vector3f& position, float yawDegrees = 0, float pitchDegrees = 0)
    {
        GameObject* gameObject = Make("Camera", position, "Camera");
        gameObject->GetTransformPtr()->SetRotation(EulerToQuaternion(Vector3f(pitchDegrees, yawDegrees, 0) * kDegree));
        Camera& camera = *gameObject->QueryComponent<Camera>();
        // The far plane lies well beyond the 1000 unit terrain, so that trees drop out because of
        // the tree distances under test and not because of the camera's range.
        camera.SetFar(5000);
        return camera;
    }

    // One culling of the camera as the render loop runs it: the terrains, then list 4.
    void Cull(Camera& camera)
    {
        camera.GetIntermediateRenderers().Clear(0);
        GetTerrainManager()->CullAllTerrains(camera, camera.GetCullingMask());
        m_Nodes.clear();
        m_Bounds.clear();
        GetTerrainManager()->CollectTreeRenderers(camera, m_Nodes, m_Bounds);
    }

    // Takes the tree renderer of the first cache entry, or null while nothing has been cached.
    // Tests that may have had the renderer replaced call this again instead of keeping the old
    // pointer.
    static TreeRenderer* Trees(TerrainInstance& terrain)
    {
        auto& cache = terrain.GetCachedRenderers();
        return cache.empty() ? nullptr : cache.front().trees.get();
    }

    // Reads a per-node shader value: one float when columns is 1, otherwise a vector of four. Null
    // means that the node has no property block or that the block lacks the name, so callers check
    // for it before reading.
    static const float* NodeValue(const SceneNode& node, const char* name, int columns = 4)
    {
        const MaterialPropertyBlock* block = node.renderer->GetCustomProperties();
        if (!block)
            return nullptr;
        const FastPropertyName property(name);
        return columns == 1 ? block->FindFloat(property.index) : block->FindVector(property.index);
    }

    // Created after the base set-up and destroyed before the base tear-down, so it is there for as
    // long as the terrains and objects made by a test.
    std::unique_ptr<SurfaceRecordingDevice> m_Device;
    std::vector<std::unique_ptr<TerrainInstance>> m_Terrains;
    // Instance IDs in order of creation. Objects a test creates itself, such as a billboard mesh,
    // are added here too so that TearDown destroys them.
    std::vector<InstanceID> m_Objects;
    dynamic_array<SceneNode> m_Nodes{kMemTempAlloc};
    dynamic_array<AABB> m_Bounds{kMemTempAlloc};
};

// ---- The imposter atlas.

TEST(TreeImposterAtlasLayout, CellWidthsChooseTheNearestPowerOfTwoUpTo2048)
{
    struct Case
    {
        std::vector<float> aspects;
        float sum;
        int width;
    };
    const Case cases[] = {
        {{0.5f, 0.5f}, 258, 256},   {{0.5f, 0.5f, 0.5f}, 387, 512},
        {{1, 1, 1, 1}, 1028, 1024}, {std::vector<float>(20, 1.0f), 5140, 2048},
        {{3.0f}, 257, 256}, // wide trees take a square cell
    };
    for (const Case& c : cases)
    {
        const float sum = TreeImposterAtlas::CellWidthSum(c.aspects);
        EXPECT_FLOAT_EQ(sum, c.sum);
        EXPECT_EQ(TreeImposterAtlas::TextureWidthFor(sum), c.width) << sum;
    }
}

// The first term is 1 - cos(pitch), about 0.134 at 30 degrees. The second grows with the pitch,
// from 0.1 at 30 degrees to 0.5 at 65.
TEST(TreeImposterAtlasLayout, PitchGivesTheBillboardTerms)
{
    float first = 0, second = 0;
    TreeImposterAtlas::AngleTermsOf(30 * kDegree, first, second);
    EXPECT_NEAR(first, 1 - std::cos(30 * kDegree), 1e-5f);
    EXPECT_NEAR(first, 0.134f, 1e-3f);
    EXPECT_FLOAT_EQ(second, 0.1f);
    TreeImposterAtlas::AngleTermsOf(65 * kDegree, first, second);
    EXPECT_NEAR(second, 0.5f, 1e-5f);
    // Looking up (a pitch past 270 degrees) counts as negative.
    TreeImposterAtlas::AngleTermsOf(295 * kDegree, first, second);
    EXPECT_NEAR(second, 0.5f, 1e-4f);
}

// The rendered cell count adds up over all updates, so an unchanged count means that the imposters
// were reused. The two prototypes make it grow by two whenever the atlas is drawn.
TEST_F(TreeRendererTest, TheAtlasRendersItsCellsOnlyWhenTheCameraTurns)
{
    MapShaders();
    GameObject* fir = Prefab("Fir");
    TerrainInstance& terrain = Forest({fir, Prefab("Oak")}, {TreeAt(0.5f, 0.5f)});
    TerrainData* data = terrain.GetTerrainData();
    TreeImposterAtlas atlas(data->GetTreeDatabase());
    ASSERT_TRUE(atlas.IsSupported());
    RenderTexture* texture = atlas.GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(std::string(texture->GetName()), "Tree Imposter Texture");
    EXPECT_EQ(texture->GetHeight(), 256);
    ASSERT_NE(atlas.GetCamera(), nullptr);
    EXPECT_EQ(std::string(atlas.GetCamera()->GetGameObject().GetName()), "Imposter Camera");
    // The imposter camera has an empty culling mask and is disabled, so it draws nothing by itself
    // in the scene's normal rendering.
    EXPECT_EQ(atlas.GetCamera()->GetCullingMask(), 0u);
    EXPECT_FALSE(atlas.GetCamera()->GetEnabled());
    // Cells keep a texel's margin on each side.
    const Rectf a = atlas.GetCellRect(0), b = atlas.GetCellRect(1);
    // The gap between neighbours is two texels, one on the right of the first cell and one on the
    // left of the second. In texture coordinates that is 2 / width.
    EXPECT_NEAR(b.x, a.x + a.width + 2.0f / float(texture->GetWidth()), 1e-5f);
    // There are two prototypes, so index 2 is out of range and yields an empty rectangle.
    EXPECT_EQ(atlas.GetCellRect(2).width, 0);

    Camera& camera = MakeCamera(Vector3f(10, 5, 10), 20, 10);
    EXPECT_FALSE(atlas.Update(camera));
    const int first = atlas.GetRenderedCellCount();
    EXPECT_EQ(first, 2);
    Transform& transform = camera.GetGameObject().GetTransform();
    transform.SetPosition(Vector3f(300, 50, -20));
    atlas.Update(camera);
    EXPECT_EQ(atlas.GetRenderedCellCount(), first) << "moving without turning";
    // The turns of 0.05 and 0.2 degree lie on either side of the threshold: the first keeps the
    // cells, the second draws both again. The texture object stays the same throughout.
    transform.SetRotation(EulerToQuaternion(Vector3f(10, 20.05f, 0) * kDegree));
    atlas.Update(camera);
    EXPECT_EQ(atlas.GetRenderedCellCount(), first) << "0.05 degree";
    transform.SetRotation(EulerToQuaternion(Vector3f(10, 20.2f, 0) * kDegree));
    atlas.Update(camera);
    EXPECT_EQ(atlas.GetRenderedCellCount(), first + 2) << "0.2 degree";
    EXPECT_EQ(atlas.GetTexture(), texture);
}

TEST_F(TreeRendererTest, WithoutRenderTexturesTreesStopAtTheBillboardDistance)
{
    MapShaders();
    // Cleared before the terrain is culled, because the atlas is created with the tree renderer
    // and looks at this capability then.
    GetGraphicsCaps().hasRenderToTexture = false;
    // Counted before the test makes its camera, so that an imposter camera created by the atlas
    // would show up as a second extra one.
    const size_t cameras = size_t(Object::FindAllDerivedObjects(ClassID(Camera), nullptr, false));
    // Trees 40, 60 and 200 ahead of the camera.
    TerrainInstance& terrain = Forest({Prefab("Fir")}, {TreeAt(0.5f, 0.54f), TreeAt(0.5f, 0.56f), TreeAt(0.5f, 0.7f)});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    TreeRenderer* trees = Trees(terrain);
    ASSERT_NE(trees, nullptr);
    EXPECT_FALSE(trees->GetAtlas()->IsSupported());
    EXPECT_EQ(trees->GetAtlas()->GetTexture(), nullptr);
    EXPECT_EQ(size_t(Object::FindAllDerivedObjects(ClassID(Camera), nullptr, false)), cameras + 1)
        << "only the test's own camera";
    // With no billboards to take over, the tree distance falls back to the billboard distance of
    // 50 and no fade is left. The tree at 40 is a mesh, while those at 60 and 200 are not drawn at
    // all.
    EXPECT_FLOAT_EQ(trees->GetSqrTreeDistance(), 50 * 50);
    EXPECT_FLOAT_EQ(trees->GetCrossFadeLength(), 0);
    EXPECT_EQ(trees->GetMeshTrees(), std::vector<int>({0}));
    EXPECT_TRUE(trees->GetBatches().empty());
    EXPECT_EQ(camera.GetIntermediateRenderers().Size(), 0u) << "no billboard is drawn";
}

// ---- The batching tree.

TEST_F(TreeRendererTest, LeavesSplitBeyondTheLimitUnlessTheTreesShareOneSpot)
{
    TerrainData* data = NewData(33, Vector3f(1000, 50, 1000));
    TreeDatabase& database = data->GetTreeDatabase();
    database.GetTreePrototypes().resize(1);
    const Vector3f size = data->GetHeightmap().GetSize();
    // Lays the trees on a grid of 37 columns, so that no two share a spot and a split can separate
    // them. 1000 trees fill 27 rows and put one tree in the next. Up to 37 * 37 = 1369 trees the
    // positions stay below 1.
    auto spread = [&](int count) {
        database.GetInstances().clear();
        for (int i = 0; i < count; ++i)
            database.GetInstances().push_back(TreeAt(float(i % 37) / 37.0f, float(i / 37) / 37.0f));
    };
    // Points into the tree held by root, so the entries must not be read after root is given a new
    // tree.
    std::vector<const TreeBinaryTree*> leaves;
    spread(1000);
    std::unique_ptr<TreeBinaryTree> root = TreeBinaryTree::Build(database, Vector3f(0, 0, 0), size, 500);
    root->CollectLeaves(leaves);
    EXPECT_GE(leaves.size(), 2u);
    size_t total = 0;
    for (const TreeBinaryTree* leaf : leaves)
    {
        EXPECT_LE(leaf->GetInstances().size(), 500u);
        total += leaf->GetInstances().size();
    }
    // Together with the limit for each leaf, this shows that the split neither loses a tree nor
    // puts one into two leaves.
    EXPECT_EQ(total, 1000u);

    spread(400);
    root = TreeBinaryTree::Build(database, Vector3f(0, 0, 0), size, 500);
    EXPECT_TRUE(root->IsLeaf());
    EXPECT_EQ(root->GetInstances().size(), 400u);
    EXPECT_EQ(root->GetPrototypes(), std::vector<int>({0}));

    // No split can separate trees at the same position, so the leaf keeps all 1000 although the
    // limit is 500. Without that exception, splitting would go on without end.
    database.GetInstances().assign(1000, TreeAt(0.3f, 0.3f));
    root = TreeBinaryTree::Build(database, Vector3f(0, 0, 0), size, 500);
    EXPECT_TRUE(root->IsLeaf()) << "one spot never splits";
    database.GetInstances().push_back(TreeAt(0.3f, 0.3f));
    // InsertLastTree takes the last tree of the database's list, so the tree must be pushed first.
    // When it returns false the tree has not been added to the batching tree.
    EXPECT_FALSE(TreeBinaryTree::InsertLastTree(*root, Vector3f(0, 0, 0), size, 500)) << "a full leaf refuses";
    database.GetInstances().resize(300);
    root = TreeBinaryTree::Build(database, Vector3f(0, 0, 0), size, 500);
    database.GetInstances().push_back(TreeAt(0.9f, 0.9f));
    EXPECT_TRUE(TreeBinaryTree::InsertLastTree(*root, Vector3f(0, 0, 0), size, 500));
    // A leaf stores indices into the database's list: with 300 trees there already, the new one
    // has index 300. The leaf's bounds grow to take it in, up to x = 0.9 * 1000 = 900.
    EXPECT_EQ(root->GetInstances().back(), 300);
    EXPECT_FLOAT_EQ(root->GetBounds().GetMax().x, 900);
}

TEST_F(TreeRendererTest, BatchesAreSortedBackToFrontForTheCamerasSector)
{
    TerrainData* data = NewData(33, Vector3f(1000, 50, 1000));
    TreeDatabase& database = data->GetTreeDatabase();
    database.GetTreePrototypes().resize(1);
    // x 100, 300, 200 around z 500: one leaf.
    database.GetInstances() = {TreeAt(0.1f, 0.49f), TreeAt(0.3f, 0.5f), TreeAt(0.2f, 0.51f)};
    const Vector3f size = data->GetHeightmap().GetSize();
    std::unique_ptr<TreeBinaryTree> root = TreeBinaryTree::Build(database, Vector3f(0, 0, 0), size, 500);
    ASSERT_TRUE(root->IsLeaf());
    Plane planes[6];
    OpenFrustum(planes);
    std::vector<int> meshTrees, billboards;
    std::vector<TreeBinaryTree*> batches;
    TreeCullState state;
    state.database = &database;
    state.terrainSize = size;
    // Squared, this is a distance of a million units, so no tree is too far.
    state.sqrTreeDistance = 1e12f;
    state.sqrBillboardStart = -1; // every leaf a batch, even around the camera
    state.meshTrees = &meshTrees;
    state.batches = &batches;

    TreeBinaryTree::Cull(state, *root, planes, Vector3f(200, 0, 500), billboards);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_NE(root->GetBillboardMesh(), nullptr);
    EXPECT_EQ(std::string(root->GetBillboardMesh()->GetName()), "tree billboard");
    // The camera stands in the middle of the leaf, at x 200 and z 500, which is sector 4. From
    // there the quads keep the order of the instance list.
    EXPECT_EQ(root->GetSortedSector(), 4);
    EXPECT_EQ(QuadOrder(*root->GetBillboardMesh()), std::vector<uint32_t>({0, 1, 2})) << "list order";
    Mesh* mesh = root->GetBillboardMesh();

    // Emptied so that it holds only what the second culling finds.
    batches.clear();
    TreeBinaryTree::Cull(state, *root, planes, Vector3f(50, 0, 500), billboards);
    // At x 50 the camera has left the leaf on its low x side. The tree at x 300 is now the
    // farthest, then 200, then 100, which are list entries 1, 2 and 0. A new sector reorders the
    // triangles of the existing mesh and does not build a new one.
    EXPECT_EQ(root->GetSortedSector(), 3);
    EXPECT_EQ(root->GetBillboardMesh(), mesh) << "kept while drawn";
    EXPECT_EQ(QuadOrder(*mesh), std::vector<uint32_t>({1, 2, 0})) << "from the largest x down";
    // A leaf drawn as a batch does not also hand out its trees one by one, as meshes or as single
    // billboards; otherwise they would be drawn twice.
    EXPECT_TRUE(meshTrees.empty());
    EXPECT_TRUE(billboards.empty());
}

TEST_F(TreeRendererTest, TreesAreClassifiedByDistanceAndFrustum)
{
    TerrainData* data = NewData(33, Vector3f(1000, 50, 1000));
    TreeDatabase& database = data->GetTreeDatabase();
    database.GetTreePrototypes().resize(1);
    // 40 ahead (mesh), 100 ahead (billboard), 100 behind (billboard range, outside), 300 ahead (too far).
    database.GetInstances() = {TreeAt(0.5f, 0.54f), TreeAt(0.5f, 0.6f), TreeAt(0.5f, 0.4f), TreeAt(0.5f, 0.8f)};
    const Vector3f size = data->GetHeightmap().GetSize();
    std::unique_ptr<TreeBinaryTree> root = TreeBinaryTree::Build(database, Vector3f(0, 0, 0), size, 500);
    Plane planes[6];
    OpenFrustum(planes);
    // The signed distance is z - 500, so the tree at z 400 gets -100 and is outside, while the
    // trees at 540, 600 and 800 pass.
    planes[0] = Plane(Vector3f(0, 0, 1), -500); // only what lies north of the camera
    std::vector<int> meshTrees, billboards;
    TreeCullState state;
    state.database = &database;
    state.terrainSize = size;
    // Distances are compared squared. Up to 55 a tree is a mesh, from there to 250 a billboard,
    // and beyond that nothing: 40, 100 and 300 fall into one range each.
    state.sqrTreeDistance = 250 * 250;
    state.sqrBillboardStart = 55 * 55;
    state.meshTrees = &meshTrees;
    TreeBinaryTree::Cull(state, *root, planes, Vector3f(500, 0, 500), billboards);
    EXPECT_EQ(meshTrees, std::vector<int>({0}));
    EXPECT_EQ(billboards, std::vector<int>({1}));
    // The squared distance is stored in the instance even for a tree that is too far to be drawn.
    EXPECT_FLOAT_EQ(database.GetInstances()[3].temporaryDistance, 300 * 300);
}

// A quad's corners do not carry their offsets in the vertex positions: the tree's own position is
// stored there, and the extents travel in the two texture coordinate sets. The width scale of 2
// and the height scale of 3 differ so that swapped scales would show.
TEST_F(TreeRendererTest, BillboardQuadsCarryTheCornerOffsetsAndCells)
{
    MapShaders();
    TerrainInstance& terrain = Forest({Prefab("Fir")}, {TreeAt(0.5f, 0.5f, 0, 2, 3)});
    TreeDatabase& database = terrain.GetTerrainData()->GetTreeDatabase();
    const TreeDatabase::Prototype& prototype = database.GetPrototypes()[0];
    TreeImposterAtlas atlas(database);
    auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    m_Objects.push_back(mesh->GetInstanceID());
    const int trees[] = {0};
    TreeBinaryTree::BuildBillboardMesh(*mesh, database, &atlas, Vector3f(0, 0, 0), Vector3f(1000, 50, 1000), trees, 1,
                                       true);
    ASSERT_EQ(mesh->GetVertexCount(), 4u);
    const float W = prototype.treeWidth, H = prototype.treeHeight, T = prototype.treeTop;
    // The imposter is square, with the larger of width and height as its side, and the shorter
    // dimension is padded evenly on both sides.
    const float M = std::max(W, H);
    const Rectf cell = atlas.GetCellRect(0);
    const StridedPointer uv0 = mesh->GetUvBegin(0), uv1 = mesh->GetUvBegin(1);
    EXPECT_EQ(mesh->GetVertexBegin().At<Vector3f>(3), Vector3f(500, 0, 500));
    EXPECT_FLOAT_EQ(uv0.At<Vector2f>(0).x, cell.x);
    EXPECT_FLOAT_EQ(uv0.At<Vector2f>(3).x, cell.x + cell.width);
    EXPECT_FLOAT_EQ(uv0.At<Vector2f>(0).y, -M * 2 / 2);
    EXPECT_FLOAT_EQ(uv1.At<Vector2f>(1).x, W * 2 / 2);
    // The top is the tree's top plus half the padding, and the bottom is its foot minus the same,
    // both times the height scale. With W 12, H 10 and T 10, M would be 12 and the padding 1 on
    // each side: the quad runs from -3 to 33, which is 36 or M * 3.
    EXPECT_FLOAT_EQ(uv1.At<Vector2f>(2).y, (T + (M - H) / 2) * 3);
    EXPECT_FLOAT_EQ(uv1.At<Vector2f>(0).y, -(H - T + (M - H) / 2) * 3);
    std::vector<uint32_t> triangles;
    mesh->GetTriangles(triangles, 0);
    // Both triangles share the edge from 1 to 2. QuadOrder relies on this layout, six indices
    // starting with the quad's first vertex.
    EXPECT_EQ(triangles, std::vector<uint32_t>({0, 1, 2, 2, 1, 3}));
    // The bounds must take in the extents kept in the texture coordinates, because the vertex
    // positions alone would give a box without height. Their centre is halfway up the scaled tree.
    EXPECT_NEAR(mesh->GetBounds().GetCenter().y, (T - H / 2) * 3, 1e-4f);
}

// ---- The tree renderer.

TEST(TreeRendererFade, CrossFadeFollowsTheDistance)
{
    EXPECT_NEAR(TreeRenderer::FadeFactor(50, 5, 52 * 52), 0.648f, 1e-5f);
    EXPECT_FLOAT_EQ(TreeRenderer::FadeFactor(50, 5, 50 * 50), 1);
    EXPECT_FLOAT_EQ(TreeRenderer::FadeFactor(50, 5, 30 * 30), 1);
    EXPECT_FLOAT_EQ(TreeRenderer::FadeFactor(50, 5, 55 * 55), 0);
    EXPECT_FLOAT_EQ(TreeRenderer::FadeFactor(50, 0, 52 * 52), 1);
}

TEST_F(TreeRendererTest, WindBendsAcrossItsDirectionByTheAmount)
{
    GameObject* zone = Make("Wind", Vector3f(0, 0, 0), "WindZone");
    // Without pulse and turbulence the zone's wind is steady, so the expected angle can be worked
    // out from the wind vector that is returned.
    Get<WindZone>(zone)->SetWindPulseMagnitude(0);
    Get<WindZone>(zone)->SetWindTurbulence(0);
    const AABB box(Vector3f(3, 0, 7), Vector3f(1, 5, 1));
    Matrix4x4f bend;
    Vector4f wind;
    TreeRenderer::ComputeBending(box, 1, 0, bend, wind);
    ASSERT_GT(wind.z, 0);
    // Blowing along +z the tree leans about x: the top goes toward +z, x stays.
    const Vector3f top = bend.MultiplyVector3(Vector3f(0, 1, 0));
    EXPECT_GT(top.z, 0);
    EXPECT_NEAR(top.x, 0, 1e-5f);
    // Turning the unit up vector by an angle moves its tip by the sine of that angle, so asin
    // gives the angle back. It is 7 degrees times the horizontal strength of the wind, for a bend
    // amount of 1.
    EXPECT_NEAR(std::asin(top.z), 7 * 0.017453292f * Magnitude(Vector3f(wind.x, 0, wind.z)), 1e-4f);
    // No bend amount, no bend.
    TreeRenderer::ComputeBending(box, 0, 0, bend, wind);
    EXPECT_NEAR(bend.MultiplyVector3(Vector3f(0, 1, 0)).z, 0, 1e-6f);
}

TEST(TreeRendererBending, NoWindBendsNothing)
{
    Matrix4x4f bend;
    // Starts out non-zero, so the zeros checked below must have been written by the call.
    Vector4f wind(1, 1, 1, 1);
    for (float amount : {0.0f, 1.0f, 30.0f})
    {
        TreeRenderer::ComputeBending(AABB(Vector3f(3, 0, 7), Vector3f(1, 5, 1)), amount, 12.5f, bend, wind);
        EXPECT_EQ(wind, Vector4f(0, 0, 0, 0));
        // Without wind the matrix equals a default-constructed one, even for a bend amount of 30.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(bend.m_Data[i], Matrix4x4f().m_Data[i], 1e-6f);
    }
}

TEST_F(TreeRendererTest, NearTreesAreMeshesWithTheirFadeAndFarOnesBillboards)
{
    MapShaders();
    // 40, 52 and 100 ahead of the camera; 52 fades, 100 is a single billboard.
    TerrainInstance& terrain = Forest({Prefab("Fir")}, {TreeAt(0.5f, 0.54f), TreeAt(0.5f, 0.552f), TreeAt(0.5f, 0.6f)});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    TreeRenderer* trees = Trees(terrain);
    ASSERT_NE(trees, nullptr);
    // Meshes reach as far as the billboard distance of 50 plus the fade length of 5. That is why
    // the tree at 52 is still in the mesh list, squashed part of the way, and the billboards begin
    // at 55.
    EXPECT_FLOAT_EQ(trees->GetSqrBillboardStart(), 55 * 55);
    EXPECT_EQ(trees->GetMeshTrees(), std::vector<int>({0, 1}));
    ASSERT_EQ(m_Nodes.size(), 2u);
    ASSERT_EQ(m_Bounds.size(), 2u);
    const float* near = NodeValue(m_Nodes[0], "_SquashAmount", 1);
    const float* fading = NodeValue(m_Nodes[1], "_SquashAmount", 1);
    ASSERT_NE(near, nullptr);
    ASSERT_NE(fading, nullptr);
    EXPECT_FLOAT_EQ(*near, 1);
    EXPECT_NEAR(*fading, 0.66208f, 1e-4f);
    EXPECT_TRUE(m_Nodes[0].renderer->GetCastShadows());
    EXPECT_FALSE(m_Nodes[1].renderer->GetCastShadows()) << "only complete trees shadow";
    const float* scale = NodeValue(m_Nodes[0], "_Scale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(Vector4f(scale), Vector4f(1, 1, 1, 1));
    const float* squashNormal = NodeValue(m_Nodes[0], "_SquashPlaneNormal");
    ASSERT_NE(squashNormal, nullptr);
    EXPECT_NEAR(squashNormal[2], 1, 1e-5f) << "the camera's forward";
    // The far tree: one individual billboard queued with the billboard material.
    ASSERT_NE(trees->GetIndividualBillboardMesh(), nullptr);
    // The three trees share a leaf that also has trees in the mesh range, so the far one goes into
    // the mesh for individual billboards: one quad, four vertices, queued as one renderer.
    EXPECT_EQ(trees->GetIndividualBillboardMesh()->GetVertexCount(), 4u);
    EXPECT_EQ(camera.GetIntermediateRenderers().Size(), 1u);
    EXPECT_EQ(camera.GetIntermediateRenderers().GetRenderer(0)->GetMaterial(0),
              trees->GetBillboardMaterial()->GetInstanceID());

    // No cross-fade: every mesh tree complete.
    terrain.SetTreeCrossFadeLength(0);
    Cull(camera);
    // With no fade, meshes end at 50, so the tree at 52 changes from mesh to billboard at this
    // culling.
    EXPECT_EQ(trees->GetMeshTrees(), std::vector<int>({0}));
    ASSERT_EQ(m_Nodes.size(), 1u);
    EXPECT_FLOAT_EQ(*NodeValue(m_Nodes[0], "_SquashAmount", 1), 1);

    // A shorter tree distance than billboard distance: the billboards start there.
    terrain.SetTreeBillboardDistance(50);
    terrain.SetTreeDistance(30);
    terrain.SetTreeCrossFadeLength(5);
    Cull(camera);
    // The tree distance of 30 lies below the billboard distance of 50, so the fade is dropped and
    // billboards start at 30. Even the tree at 40 is no longer a mesh.
    EXPECT_FLOAT_EQ(trees->GetCrossFadeLength(), 0);
    EXPECT_FLOAT_EQ(trees->GetSqrBillboardStart(), 30 * 30);
    EXPECT_TRUE(trees->GetMeshTrees().empty());
}

TEST_F(TreeRendererTest, ASubMeshWithoutMaterialGetsNoRenderNode)
{
    MapShaders();
    TerrainInstance& terrain = Forest({Prefab("Fir", 3, 2)}, {TreeAt(0.5f, 0.51f), TreeAt(0.52f, 0.51f)});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    TreeRenderer* trees = Trees(terrain);
    ASSERT_NE(trees, nullptr);
    // Each tree gets one node for each sub-mesh that has a material: the smaller of 3 and 2, so 2
    // nodes for each of the two trees.
    EXPECT_EQ(trees->GetRenderNodeCount(), 4u);
    int first = 0, count = 0;
    trees->GetTreeRange(1, first, count);
    // The nodes are stored tree after tree, so those of tree 1 begin at index 2, after the two of
    // tree 0.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(m_Nodes.size(), 4u);
    EXPECT_EQ(m_Nodes[1].renderer->GetSubsetIndex(0), 1);
    EXPECT_EQ(trees->GetArenaChunkCount(), 1u);
}

TEST_F(TreeRendererTest, LightsAreTheFirstFourDirectionalOnesAndTheRestDark)
{
    MapShaders();
    Forest({Prefab("Fir")}, {TreeAt(0.5f, 0.51f)});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    PropertySheet& globals = GetGlobalProperties();
    const FastPropertyName colours[4] = {
        FastPropertyName("_TerrainTreeLightColors0"), FastPropertyName("_TerrainTreeLightColors1"),
        FastPropertyName("_TerrainTreeLightColors2"), FastPropertyName("_TerrainTreeLightColors3")};
    // Filled with ones beforehand, so the zeros after the culling show that unused light slots are
    // written and do not keep old colours.
    for (const FastPropertyName& name : colours)
        globals.SetVector(name, Vector4f(1, 1, 1, 1));
    Cull(camera);
    for (const FastPropertyName& name : colours)
        EXPECT_EQ(*globals.GetVector(name), Vector4f(0, 0, 0, 0));

    std::vector<Light*> lights;
    for (int i = 0; i < 5; ++i)
    {
        GameObject* object = Make("Sun", Vector3f(0, 0, 0), "Light");
        Light* light = Get<Light>(object);
        light->SetType(kLightDirectional);
        // The reds run from 0.1 to 0.5 and none is zero, so a red above zero marks a slot that was
        // filled by a light.
        light->SetColor(ColorRGBAf(0.1f * float(i + 1), 0, 0, 1));
        light->SetIntensity(1);
        lights.push_back(light);
    }
    // Pitched by 90 degrees, this light shines along (0, -1, 0). The shader value points towards
    // the light, so its y is expected to be 1.
    lights[0]->GetGameObject().GetTransform().SetRotation(EulerToQuaternion(Vector3f(90, 0, 0) * kDegree));
    Cull(camera);
    std::vector<float> reds;
    for (const FastPropertyName& name : colours)
        reds.push_back(globals.GetVector(name)->x);
    std::sort(reds.begin(), reds.end());
    EXPECT_EQ(reds.size(), 4u);
    EXPECT_EQ(std::count_if(reds.begin(), reds.end(), [](float r) { return r > 0; }), 4) << "four of five";
    bool sawDown = false;
    for (int i = 0; i < 4; ++i)
    {
        const Vector4f direction =
            *globals.GetVector(FastPropertyName(("_TerrainTreeLightDirections" + std::to_string(i)).c_str()));
        sawDown = sawDown || std::fabs(direction.y - 1) < 1e-4f;
    }
    EXPECT_TRUE(sawDown) << "a light shining down points the direction up";
}

TEST_F(TreeRendererTest, ALinearProjectGetsLinearLightsAndItsAtlasAnew)
{
    MapShaders();
    TerrainInstance& terrain = Forest({Prefab("Fir")}, {TreeAt(0.5f, 0.6f)});
    Light* sun = Get<Light>(Make("Sun", Vector3f(0, 0, 0), "Light"));
    sun->SetType(kLightDirectional);
    // Red lies on the curved part of the sRGB function and green on its straight part near black,
    // so both branches are covered. At an intensity of 1 the colour arrives unscaled.
    sun->SetColor(ColorRGBAf(0.5f, 0.02f, 1.0f, 0.25f));
    sun->SetIntensity(1);
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    TreeRenderer* trees = Trees(terrain);
    ASSERT_NE(trees, nullptr);
    RenderTexture* gammaTexture = trees->GetAtlas()->GetTexture();
    ASSERT_NE(gammaTexture, nullptr);
    EXPECT_FALSE(gammaTexture->GetSRGBReadWrite());
    const FastPropertyName colour("_TerrainTreeLightColors0");
    EXPECT_EQ(*GetGlobalProperties().GetVector(colour), Vector4f(0.5f, 0.02f, 1.0f, 0.25f));

    struct LinearProject : ActiveColorSpaceService
    {
        int GetActiveColorSpace() override { return kLinearColorSpace; }
    } linear;
    // Null when no service was installed. It is put back at the end of the test, because the local
    // service ceases to exist when the test returns.
    ActiveColorSpaceService* previous =
        ActiveColorSpaceService::IsInstalled() ? &ActiveColorSpaceService::Get() : nullptr;
    ActiveColorSpaceService::Install(&linear);
    Cull(camera);
    const Vector4f converted = *GetGlobalProperties().GetVector(colour);
    // The curved part gives about 0.214 for 0.5, while 0.02 is small enough to be divided by 12.92
    // and gives about 0.00155. A value of 1 stays 1.
    EXPECT_NEAR(converted.x, std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1e-5f);
    EXPECT_NEAR(converted.y, 0.02f / 12.92f, 1e-6f);
    EXPECT_FLOAT_EQ(converted.z, 1);
    EXPECT_FLOAT_EQ(converted.w, 0.25f) << "alpha stays";
    // The atlas's texture is made again for sRGB, and the billboards take it.
    RenderTexture* linearTexture = trees->GetAtlas()->GetTexture();
    ASSERT_NE(linearTexture, nullptr);
    EXPECT_TRUE(linearTexture->GetSRGBReadWrite());
    static const FastPropertyName kMainTex("_MainTex");
    // The material must be pointed at the new texture, otherwise the billboards would go on
    // sampling the one made for the gamma project.
    EXPECT_EQ(trees->GetBillboardMaterial()->GetTexture(kMainTex), linearTexture);
    ActiveColorSpaceService::Install(previous);
}

TEST_F(TreeRendererTest, WithoutTheBillboardShaderDiffuseDrawsAndTheErrorComesOnce)
{
    MapShaders(false);
    CapturedLog().clear();
    TerrainInstance& terrain = Forest({Prefab("Fir")}, {TreeAt(0.5f, 0.6f)});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    MakeCamera(Vector3f(500, 2, 500));
    // A second camera is culled as well, so the error has another chance to appear, yet the log
    // must hold it once.
    Cull(MakeCamera(Vector3f(500, 2, 400)));
    TreeRenderer* trees = Trees(terrain);
    ASSERT_NE(trees, nullptr);
    ASSERT_NE(trees->GetBillboardMaterial(), nullptr);
    EXPECT_EQ(std::string(trees->GetBillboardMaterial()->GetShader()->GetParsedName().c_str()), "Diffuse");
    int errors = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        errors += entry.text.find("Unable to find shaders used for the terrain engine") != std::string::npos;
    EXPECT_EQ(errors, 1);
}

TEST_F(TreeRendererTest, AddingAndRemovingTreesReachesTheCachedRenderers)
{
    MapShaders();
    GameObject* fir = Prefab("Fir");
    TerrainInstance& terrain = Forest({fir}, {});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    TreeRenderer* empty = Trees(terrain);
    ASSERT_NE(empty, nullptr);
    // The cache entry exists even without trees, but it has no batching tree that a first
    // insertion could extend.
    EXPECT_EQ(empty->GetTree(), nullptr);

    // The first tree of a terrain builds the renderer anew.
    ASSERT_TRUE(terrain.AddTreeInstance(TreeAt(0.5f, 0.51f)));
    TreeRenderer* built = Trees(terrain);
    ASSERT_NE(built->GetTree(), nullptr);
    EXPECT_EQ(built->GetRenderNodeCount(), 1u);
    // Later ones extend it.
    ASSERT_TRUE(terrain.AddTreeInstance(TreeAt(0.51f, 0.51f)));
    EXPECT_EQ(Trees(terrain), built);
    EXPECT_EQ(built->GetRenderNodeCount(), 2u);
    // The terrain has one prototype, so index 4 refers to none and the tree is refused. The node
    // counts stay at two.
    EXPECT_FALSE(terrain.AddTreeInstance(TreeAt(0.5f, 0.5f, 4)));
    Cull(camera);
    EXPECT_EQ(m_Nodes.size(), 2u);

    // The radius of 0.001 is in the same fractions as the positions, so the neighbour 0.01 away is
    // kept. With -1 the removal is not limited to one prototype. The cached renderer loses its
    // node at once, before any culling.
    EXPECT_EQ(terrain.RemoveTrees(Vector2f(0.5f, 0.51f), 0.001f, -1), 1);
    EXPECT_EQ(built->GetRenderNodeCount(), 1u);
    EXPECT_EQ(terrain.RemoveTrees(Vector2f(0.1f, 0.1f), 0.001f, -1), 0);
    Cull(camera);
    EXPECT_EQ(m_Nodes.size(), 1u);

    // A change told to the terrain rebuilds at the next culling.
    terrain.GetTerrainData()->GetTreeDatabase().GetInstances().push_back(TreeAt(0.49f, 0.51f));
    terrain.OnTerrainChanged(TreesChanged);
    EXPECT_EQ(built->GetRenderNodeCount(), 1u);
    Cull(camera);
    EXPECT_EQ(built->GetRenderNodeCount(), 2u);
    EXPECT_EQ(m_Nodes.size(), 2u);
}

TEST_F(TreeRendererTest, APrototypeWithoutMaterialsLeavesTheRendererInert)
{
    MapShaders();
    // One sub-mesh and no material: nothing can be drawn, so the renderer turns inert and yields
    // neither mesh nodes nor billboards.
    TerrainInstance& terrain = Forest({Prefab("Bare", 1, 0)}, {TreeAt(0.5f, 0.51f)});
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    ASSERT_NE(Trees(terrain), nullptr);
    EXPECT_TRUE(Trees(terrain)->IsInert());
    EXPECT_TRUE(m_Nodes.empty());
    EXPECT_EQ(camera.GetIntermediateRenderers().Size(), 0u);
}

// ---- The Tree component.

TEST_F(TreeRendererTest, ATreeWritesTheLocalWindIntoItsRenderer)
{
    MapShaders();
    GameObject* object = Make("Lone", Vector3f(5, 0, 5), "MeshFilter", "MeshRenderer", "Tree");
    Get<MeshFilter>(object)->SetSharedMesh(Get<MeshFilter>(Prefab("Fir"))->GetSharedMesh());
    MeshRenderer* renderer = Get<MeshRenderer>(object);
    static const FastPropertyName kWind("_Wind");
    static const FastPropertyName kOther("_Other");
    EXPECT_NE(object->GetSupportedMessageMask() & 0x10, 0u) << "culling sends it OnWillRenderObject";

    // A value a script set is gone after one draw; without wind "_Wind" is zero.
    MaterialPropertyBlock& block = renderer->GetOrCreateCustomProperties();
    block.AddFloat(kOther.index, 3);
    MessageData data;
    // The message is sent by hand in place of a culling. The component clears the renderer's
    // property block and writes the wind for this draw into it.
    renderer->SendMessage(kOnWillRenderObject, data);
    ASSERT_NE(renderer->GetCustomProperties(), nullptr);
    EXPECT_EQ(renderer->GetCustomProperties()->FindFloat(kOther.index), nullptr);
    const float* wind = renderer->GetCustomProperties()->FindVector(kWind.index);
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(Vector4f(wind), Vector4f(0, 0, 0, 0));

    // A uniform zone blowing along +z: an unrotated tree gets it as it is,
    // one turned by 90 degrees about y gets it along its own -x.
    GameObject* zone = Make("Wind", Vector3f(0, 0, 0), "WindZone");
    Get<WindZone>(zone)->SetWindPulseMagnitude(0);
    const Vector4f world = EvaluateWindZones(renderer->GetWorldAABB());
    ASSERT_GT(world.z, 0);
    renderer->SendMessage(kOnWillRenderObject, data);
    // Fetched again after each message, because the pointer leads into the property block, which
    // is rewritten every time.
    wind = renderer->GetCustomProperties()->FindVector(kWind.index);
    EXPECT_NEAR(wind[0], world.x, 1e-5f);
    EXPECT_NEAR(wind[2], world.z, 1e-5f);
    EXPECT_NEAR(wind[3], world.w, 1e-5f);
    object->GetTransformPtr()->SetRotation(EulerToQuaternion(Vector3f(0, 90, 0) * kDegree));
    renderer->SendMessage(kOnWillRenderObject, data);
    wind = renderer->GetCustomProperties()->FindVector(kWind.index);
    // The turn takes the tree's own +x to the world's -z, so a wind along the world's +z has a
    // negative x in the tree's space. Its own z axis now points along the world's x, where no wind
    // blows.
    EXPECT_NEAR(wind[0], -world.z, 1e-4f);
    EXPECT_NEAR(wind[2], 0, 1e-4f);
}

// The component acts on a MeshRenderer alone. With a skinned renderer the message passes without
// even creating a property block.
TEST_F(TreeRendererTest, ATreeWithoutAMeshRendererDoesNothing)
{
    GameObject* object = Make("Skinned", Vector3f(0, 0, 0), "SkinnedMeshRenderer", "Tree");
    Renderer* renderer = Get<Renderer>(object);
    ASSERT_NE(renderer, nullptr);
    MessageData data;
    renderer->SendMessage(kOnWillRenderObject, data);
    EXPECT_EQ(renderer->GetCustomProperties(), nullptr);
}

TEST_F(TreeRendererTest, APrefabWithoutTheTreeShaderIsToldOff)
{
    MapShaders();
    CapturedLog().clear();
    TerrainInstance& terrain = Forest({Prefab("Birch", 1, 1, "Diffuse")}, {TreeAt(0.5f, 0.51f)});
    // The message comes while the terrain is being set up, before any camera exists, and it names
    // the prefab.
    EXPECT_TRUE(LogContains("The tree Birch must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting "
                            "will not work correctly."));
    // It is still drawn as a mesh: its material copy is there.
    Camera& camera = MakeCamera(Vector3f(500, 2, 500));
    Cull(camera);
    ASSERT_NE(Trees(terrain), nullptr);
    EXPECT_EQ(m_Nodes.size(), 1u);
}
