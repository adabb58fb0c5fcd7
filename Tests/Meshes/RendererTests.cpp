// Renderer components: registration through the pending pass, subsets,
// sorting, stored forms; MeshFilter and MeshRenderer handing the mesh over,
// the filter's own mesh instance and the scaled copy; Pipeline.

#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Components/Pipeline.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
// Only the scene helpers of the fixture: its test components borrow class IDs this program has.
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <cmath>
#include <vector>

namespace
{
// Each test starts with a new scene renderer registry and an empty captured log, and ends by
// destroying every object it left behind.
class RendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        CapturedLog().clear();
        CreateSceneRendererRegistry();
    }
    void TearDown() override
    {
        // The objects are gathered into an array first, so that destroying them doesn't disturb
        // the search.
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(EditorExtension), &objects, false);
        for (Object* object : objects)
            DestroyOneObject(object);
        // The registry goes last, because renderers that are still registered take themselves out
        // of it while they are destroyed.
        DestroySceneRendererRegistry();
    }

    // The game object stays inactive until its transform and renderer are added and reset, so
    // activation meets a complete object. The renderer then still waits for
    // UpdateAllRenderersForFrame to be registered.
    MeshRenderer* NewRendererObject(const char* name, GameObject** holder = nullptr)
    {
        GameObject* gameObject = NewGameObject(name, false);
        AddComponent<Transform>(*gameObject);
        auto* renderer = AddComponent<MeshRenderer>(*gameObject);
        renderer->ResetForNewInstance();
        gameObject->Activate();
        if (holder)
            *holder = gameObject;
        return renderer;
    }

    // Four vertices and two triangles, not a closed cube. The coordinates reach -1 and 1 on every
    // axis, so the bounds have centre 0 and extent 1, which the bounds checks below rely on.
    static Mesh* NewCubeMesh()
    {
        auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        const Vector3f corners[] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, 1}};
        mesh->SetVertices(corners, 4);
        const uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
        mesh->SetTriangles(triangles, 6, 0);
        mesh->FinishLoading(kDefaultAwakeFromLoad);
        return mesh;
    }

    SceneRendererRegistry& Scene() { return GetSceneRendererRegistry(); }
};

// Scans all nodes instead of following the renderer's handle, so a second record for the same
// renderer would be counted.
int CountNodesOf(SceneRendererRegistry& scene, RendererBase* renderer)
{
    int count = 0;
    for (int i = 0; i < scene.GetNodeCount(); ++i)
        count += scene.GetNode(i).renderer == renderer ? 1 : 0;
    return count;
}

// Stored forms older than the current ones.
struct OldRenderer
{
    PPtr<GameObject> m_GameObject;
    bool m_Enabled = true;
    SInt16 m_SortingLayer = 2;
    // The type name is that of the current class, so the old data can be read into a MeshRenderer.
    static const char* GetTypeString() { return "MeshRenderer"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_GameObject, "m_GameObject");
        transfer.Transfer(m_Enabled, "m_Enabled");
        // Pads after the one-byte bool so that the next field starts on an aligned offset.
        transfer.Align();
        transfer.Transfer(m_SortingLayer, "m_SortingLayer");
        transfer.Align();
    }
};

struct OldFilter
{
    PPtr<GameObject> m_GameObject;
    // The field name under which this form stores the mesh reference; the current filter has to
    // accept it as its shared mesh.
    PPtr<Mesh> m_LodMesh;
    static const char* GetTypeString() { return "MeshFilter"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_GameObject, "m_GameObject");
        transfer.Transfer(m_LodMesh, "m_LodMesh");
    }
};

// Copies into a standard vector, which the test macros can compare and print.
std::vector<UInt8> Bytes(const ByteVector& bytes)
{
    return std::vector<UInt8>(bytes.begin(), bytes.end());
}
} // namespace

// A handle of -1 means not registered. Joining the scene waits for the pending pass, while leaving
// it takes effect at once.
TEST_F(RendererTest, RegistrationWaitsForThePendingPassAndKeepsOneRecord)
{
    MeshRenderer* renderer = NewRendererObject("r");
    EXPECT_EQ(renderer->GetSceneHandle(), -1);
    UpdateAllRenderersForFrame();
    ASSERT_GE(renderer->GetSceneHandle(), 0);

    // Disabled and enabled within one frame: one record after the pass.
    renderer->SetEnabled(false);
    // No pass has run since the disable, so the record was removed immediately.
    EXPECT_EQ(renderer->GetSceneHandle(), -1);
    renderer->SetEnabled(true);
    UpdateAllRenderersForFrame();
    EXPECT_EQ(CountNodesOf(Scene(), renderer), 1);
    EXPECT_EQ(Scene().GetNodeCount(), 1);

    // Its game object leaving the active state takes it out; coming back puts it in again.
    renderer->GetGameObject().Deactivate(kNormalDeactivate);
    EXPECT_EQ(Scene().GetNodeCount(), 0);
    renderer->GetGameObject().Activate();
    UpdateAllRenderersForFrame();
    EXPECT_EQ(CountNodesOf(Scene(), renderer), 1);

    // Not visible: never registered, whatever m_Enabled says.
    renderer->SetVisible(false);
    UpdateAllRenderersForFrame();
    EXPECT_EQ(Scene().GetNodeCount(), 0);
    // Enabling must not override the visibility flag, so the next pass still adds nothing.
    renderer->SetEnabled(true);
    UpdateAllRenderersForFrame();
    EXPECT_EQ(Scene().GetNodeCount(), 0);
}

TEST_F(RendererTest, DisablingAVisibleRendererMakesItInvisibleOnce)
{
    MeshRenderer* renderer = NewRendererObject("r");
    UpdateAllRenderersForFrame();
    const int handle = renderer->GetSceneHandle();
    // Reports the renderer as visible by its scene handle, which is why the pending pass has to
    // run first.
    Scene().NotifyVisibleRenderers(nullptr, 0, &handle, 1);
    EXPECT_TRUE(renderer->IsVisibleInScene());

    // The callback is a plain function pointer, so the lambda can't capture a local. The static is
    // reset by assignment because its initialiser runs only once, even if the test is repeated.
    static int invisible;
    invisible = 0;
    renderer->AddEventCallback([](void*, Object*, int code) { invisible += code == 1 ? 1 : 0; }, nullptr);
    renderer->SetEnabled(false);
    EXPECT_FALSE(renderer->IsVisibleInScene());
    // The became-invisible notification and the deregistration event.
    EXPECT_EQ(invisible, 2);
    // The renderer has already left the scene, so the end of the frame must not report it as
    // invisible again.
    Scene().EndFrameVisibility();
    EXPECT_EQ(invisible, 2);
}

// Handles index the registry's nodes, so when a removal moves another record, the renderer that
// owns it must get its new handle.
TEST_F(RendererTest, RemovingOneRendererMovesAnothersHandle)
{
    std::vector<MeshRenderer*> renderers;
    for (int i = 0; i < 3; ++i)
        renderers.push_back(NewRendererObject("r"));
    UpdateAllRenderersForFrame();
    DestroyObjectImmediateChecked(&renderers[0]->GetGameObject(), false);
    EXPECT_EQ(Scene().GetNodeCount(), 2);
    // Follows each remaining handle to its node and back to the renderer; a stale handle would
    // reach another record or none.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(Scene().GetNode(renderers[i]->GetSceneHandle()).renderer, renderers[i]);
    EXPECT_FALSE(LogContains("Invalid SceneHandle"));
}

TEST_F(RendererTest, SubsetIndicesAndMaterialSlots)
{
    MeshRenderer* renderer = NewRendererObject("r");
    EXPECT_EQ(renderer->GetMaterialCount(), 1);
    renderer->SetMaterialCount(3);
    // Setting entry 2 of a shorter list fills the entries before it with their own positions,
    // giving 0, 1, 5.
    renderer->SetSubsetIndex(2, 5);
    // This is a reference to the renderer's own list, so the later check through it sees the
    // resized contents.
    const auto& subsets = renderer->GetSubsetIndices();
    EXPECT_EQ(std::vector<UInt32>(subsets.begin(), subsets.end()), (std::vector<UInt32>{0, 1, 5}));

    // CheckConsistency follows the material count: cut, or grown with i.
    renderer->SetMaterialCount(1);
    EXPECT_EQ(renderer->GetSubsetIndices().size(), 1u);
    // The 5 was lost when the list was cut to one entry, so growing again gives entry 2 its own
    // position.
    renderer->SetMaterialCount(3);
    EXPECT_EQ(std::vector<UInt32>(subsets.begin(), subsets.end()), (std::vector<UInt32>{0, 1, 2}));

    // A slot past the count is refused, not grown.
    CapturedLog().clear();
    // Three slots have indices 0 to 2, so 3 is the first one refused.
    renderer->SetMaterial(PPtr<Material>::FromInstanceID(1234), 3);
    EXPECT_EQ(renderer->GetMaterialCount(), 3);
    EXPECT_TRUE(LogContains("outside the 3 material slots"));
    renderer->SetMaterial(PPtr<Material>::FromInstanceID(1234), 2);
    EXPECT_EQ(renderer->GetMaterial(2), 1234);
}

TEST_F(RendererTest, SortKeyAndSortingLayers)
{
    auto* tags = CreateManagerInSlot<TagManager>(kManagerSlotTagManager);
    SortingLayerVector layers(4);
    const char* names[] = {"Default", "Back", "Middle", "Front"};
    for (int i = 0; i < 4; ++i)
    {
        layers[i].name = names[i];
        // Position, user ID and unique ID get different values, so a getter that returned the
        // wrong one would show. Front has position 3, user ID 13 and unique ID 103.
        layers[i].userID = i == 0 ? 0 : UInt32(10 + i);
        layers[i].uniqueID = i == 0 ? 0 : UInt32(100 + i);
    }
    tags->SetSortingLayers(layers);

    MeshRenderer* renderer = NewRendererObject("r");
    renderer->SetSortingLayerName("Front");
    renderer->SetSortingOrder(-1);
    EXPECT_EQ(renderer->GetSortingLayerValue(), 3);
    EXPECT_EQ(renderer->GetSortingLayerID(), 103u);
    // The order fills the high 16 bits and the layer position the low 16: -1 becomes 0xFFFF and
    // Front is 3.
    EXPECT_EQ(renderer->GetSortKey(), 0xFFFF0003u);
    EXPECT_EQ(renderer->GetSortingLayerName(), "Front");
    EXPECT_EQ(renderer->GetSortingLayerUserID(), 13);
    // Unknown names select the default layer.
    renderer->SetSortingLayerName("Nowhere");
    EXPECT_EQ(renderer->GetSortingLayerValue(), 0);
    // The default layer reports an empty name, although its entry is called Default.
    EXPECT_EQ(renderer->GetSortingLayerName(), "");

    // A stream written before layers had IDs: "m_SortingLayer" is the position.
    OldRenderer old;
    TypeTree tree;
    // The tree describes the old layout, and the safe read uses it to match the stored fields by
    // name.
    BuildValueTypeTree(old, tree, "MeshRenderer");
    ReadObjectSafe(*renderer, tree, WriteValue(old));
    EXPECT_EQ(renderer->GetSortingLayerValue(), 2);
    // Position 2 is Middle, whose unique ID is 100 + 2.
    EXPECT_EQ(renderer->GetSortingLayerID(), 102u);
}

TEST_F(RendererTest, RendererRoundTripsItsStoredFields)
{
    MeshRenderer* renderer = NewRendererObject("r");
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(PPtr<Material>::FromInstanceID(0), 1);
    renderer->SetLightmapIndex(7);
    renderer->SetLightmapTilingOffset(Vector4f(2, 3, 4, 5));
    renderer->SetSortingOrder(12);
    renderer->SetCastShadows(false);
    const ByteVector bytes = WriteObject(*renderer);

    auto* copy = NewComponent<MeshRenderer>();
    ReadObject(*copy, bytes);
    EXPECT_EQ(copy->GetMaterialCount(), 2);
    EXPECT_EQ(copy->GetLightmapIndexInt(), 7);
    EXPECT_EQ(copy->GetLightmapTilingOffset().w, 5.0f);
    EXPECT_EQ(copy->GetSortingOrder(), 12);
    // The layer is the default, 0, so only the order in the high half remains.
    EXPECT_EQ(copy->GetSortKey(), 12u << 16);
    EXPECT_FALSE(copy->GetCastShadows());
    // Writing the copy again must reproduce the stream, which also covers stored fields that have
    // no check of their own above.
    EXPECT_EQ(Bytes(WriteObject(*copy)), Bytes(bytes));

    TypeTree tree;
    BuildObjectTypeTree(*renderer, tree);
    EXPECT_EQ(std::string(tree.m_Type.c_str()), "MeshRenderer");
}

TEST_F(RendererTest, FilterHandsItsMeshToARendererAddedLater)
{
    Mesh* mesh = NewCubeMesh();
    GameObject* gameObject = NewGameObject("g");
    AddComponent<Transform>(*gameObject);
    auto* filter = AddComponent<MeshFilter>(*gameObject);
    // No renderer exists yet, so the filter has to keep the mesh and the renderer has to receive
    // it when it is added.
    filter->SetSharedMesh(PPtr<Mesh>(mesh));

    EngineString error;
    auto* renderer = static_cast<MeshRenderer*>(AddComponentByName(*gameObject, "MeshRenderer", &error));
    ASSERT_NE(renderer, nullptr) << error.c_str();
    EXPECT_EQ(renderer->GetSharedMesh(), mesh->GetInstanceID());
    EXPECT_EQ(renderer->GetCachedMesh(), mesh);
    EXPECT_EQ(renderer->GetTransformInfo().localAABB.GetExtent().x, 1.0f);

    // Clearing the filter must reach the renderer as well, both its stored reference and its
    // cached pointer.
    filter->SetSharedMesh(PPtr<Mesh>());
    EXPECT_EQ(renderer->GetSharedMesh(), 0);
    EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
}

// The first request clones the shared mesh and puts the clone in its place, on the renderer too.
// Later requests return that same clone, so edits to it leave the original mesh alone.
TEST_F(RendererTest, FilterMeshInstanceIsMadeOnce)
{
    Mesh* mesh = NewCubeMesh();
    mesh->SetName("Cube");
    GameObject* gameObject = NewGameObject("g");
    AddComponent<Transform>(*gameObject);
    auto* filter = AddComponent<MeshFilter>(*gameObject);
    auto* renderer = AddComponent<MeshRenderer>(*gameObject);
    filter->SetSharedMesh(PPtr<Mesh>(mesh));

    Mesh* instance = filter->GetInstantiatedMesh();
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(instance, mesh);
    EXPECT_STREQ(instance->GetName(), "Cube Instance");
    EXPECT_EQ(instance->GetVertexCount(), 4u);
    EXPECT_EQ(filter->GetInstantiatedMesh(), instance);
    EXPECT_EQ(renderer->GetCachedMesh(), instance);

    // Without a mesh: an empty one named after the game object.
    auto* empty = AddComponent<MeshFilter>(*NewGameObject("Lonely"));
    Mesh* made = empty->GetInstantiatedMesh();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName(), "Lonely");
}

TEST_F(RendererTest, OldFilterDataLoadsTheRenamedMeshField)
{
    OldFilter old;
    // No mesh with this ID is created, so only the ID itself can be checked after loading.
    old.m_LodMesh = PPtr<Mesh>::FromInstanceID(4242);
    TypeTree tree;
    BuildValueTypeTree(old, tree, "MeshFilter");
    // Without file remapping, so the reference's ID arrives as written.
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&memory);
    write.Transfer(old, "Base");
    // Finishing the write completes the buffer, so it has to come before bytes.data() and
    // bytes.size() are used.
    ASSERT_TRUE(write.GetCache().FinishWriting());
    auto* filter = NewComponent<MeshFilter>();
    MemoryCacheReader source(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead read;
    // Reading starts from the old tree, so the filter's transfer meets the field under its old
    // name.
    read.Start(tree, 0, bytes.size(), 0).Open(&source, 0, bytes.size());
    filter->TransferWithSafeBinaryRead(read);
    read.GetCache().Finish();
    EXPECT_EQ(filter->GetSharedMeshID(), 4242);
}

// A uniform scale stays in the matrix and draws the shared mesh. A non-uniform scale is baked into
// a hidden copy owned by the renderer, which is dropped when the scale becomes uniform again.
TEST_F(RendererTest, NonUniformScaleMakesOneScaledCopyReusedForTinyChanges)
{
    Mesh* mesh = NewCubeMesh();
    GameObject* gameObject = nullptr;
    MeshRenderer* renderer = NewRendererObject("r", &gameObject);
    renderer->SetSharedMesh(mesh->GetInstanceID());
    Transform& transform = gameObject->GetTransform();

    transform.SetLocalScale(Vector3f(3, 3, 3));
    EXPECT_EQ(renderer->GetMeshForRendering(), mesh);
    EXPECT_EQ(renderer->GetScaledMesh(), nullptr);

    transform.SetLocalScale(Vector3f(1, 2, 1));
    Mesh* scaled = renderer->GetMeshForRendering();
    ASSERT_NE(scaled, mesh);
    ASSERT_NE(scaled, nullptr);
    Vector3f vertices[4];
    scaled->GetVertices(vertices);
    // Corner 2 is (1, 1, -1), so a y scale of 2 moves it to y = 2.
    EXPECT_FLOAT_EQ(vertices[2].y, 2.0f);

    // As a float this really differs from 2, so reuse of the copy comes from a tolerance and not
    // from equal values.
    transform.SetLocalScale(Vector3f(1, 2.000001f, 1));
    EXPECT_EQ(renderer->GetMeshForRendering(), scaled);

    // Bounds are those of the scaled mesh under a matrix without the scale.
    const TransformInfo& info = renderer->GetTransformInfo();
    EXPECT_FLOAT_EQ(info.localAABB.GetExtent().y, 2.0f);
    // The y scale is already in the vertices, so the matrix must not apply it a second time.
    EXPECT_FLOAT_EQ(info.invScale, 1.0f);

    transform.SetLocalScale(Vector3f(1, 1, 1));
    EXPECT_EQ(renderer->GetMeshForRendering(), mesh);
    EXPECT_EQ(renderer->GetScaledMesh(), nullptr);
}

// A renderer with subset indices counts as batched, and its batch index is then the instance ID of
// its mesh. The indices refer to that mesh, so a new mesh has to clear them, which brings the
// batch index back to 0.
TEST_F(RendererTest, ChangingTheMeshOfABatchedRendererLeavesTheBatch)
{
    Mesh* first = NewCubeMesh();
    Mesh* second = NewCubeMesh();
    MeshRenderer* renderer = NewRendererObject("r");
    renderer->SetSharedMesh(first->GetInstanceID());
    renderer->SetSubsetIndex(0, 0);
    EXPECT_EQ(renderer->GetStaticBatchIndex(), first->GetInstanceID());
    renderer->SetSharedMesh(second->GetInstanceID());
    EXPECT_TRUE(renderer->GetSubsetIndices().empty());
    EXPECT_EQ(renderer->GetStaticBatchIndex(), 0);
}

TEST_F(RendererTest, PipelineRoundTripsWithOnlyItsComponentData)
{
    GameObject* gameObject = NewGameObject("g");
    auto* pipeline = AddComponent<Pipeline>(*gameObject);
    const ByteVector bytes = WriteObject(*pipeline);
    // The whole stream is one field, as the single child in the type tree below confirms.
    EXPECT_EQ(bytes.size(), 8u);
    auto* copy = NewComponent<Pipeline>();
    ReadObject(*copy, bytes);
    EXPECT_EQ(Bytes(WriteObject(*copy)), Bytes(bytes));
    TypeTree tree;
    BuildObjectTypeTree(*pipeline, tree);
    EXPECT_EQ(std::string(tree.m_Type.c_str()), "Pipeline");
    EXPECT_EQ(tree.children.size(), 1u);
}

// Subset indices without a batch root give the identity matrix, so the transform's x of 5 is
// ignored until the indices are cleared.
TEST_F(RendererTest, ABatchedRendererWithoutItsRootDrawsWithTheIdentity)
{
    GameObject* gameObject = nullptr;
    MeshRenderer* renderer = NewRendererObject("r", &gameObject);
    gameObject->GetTransform().SetLocalPosition(Vector3f(5, 0, 0));
    renderer->SetSubsetIndex(0, 0);
    EXPECT_EQ(renderer->GetLocalToWorldMatrix().GetPosition().x, 0.0f);
    renderer->ClearSubsetIndices();
    EXPECT_EQ(renderer->GetLocalToWorldMatrix().GetPosition().x, 5.0f);
}

TEST_F(RendererTest, MeshesDestroyedUnderTheRendererAreForgotten)
{
    Mesh* mesh = NewCubeMesh();
    GameObject* gameObject = nullptr;
    MeshRenderer* renderer = NewRendererObject("r", &gameObject);
    renderer->SetSharedMesh(mesh->GetInstanceID());
    // The scale is non-uniform so that the renderer makes a hidden copy, giving the test two
    // meshes to destroy under it.
    gameObject->GetTransform().SetLocalScale(Vector3f(1, 3, 1));
    Mesh* scaled = renderer->GetMeshForRendering();
    ASSERT_NE(scaled, mesh);

    // The engine's teardown destroys objects in any order: the hidden copy may go first.
    DestroyOneObject(scaled);
    // The renderer must have dropped its pointer to the destroyed copy, and builds a new one from
    // the source mesh, which still exists.
    Mesh* again = renderer->GetMeshForRendering();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, mesh);

    // Without its source the renderer has nothing to draw: the cached pointer, the mesh to render
    // and the ID all have to be cleared.
    DestroyOneObject(mesh);
    EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
    EXPECT_EQ(renderer->GetMeshForRendering(), nullptr);
    EXPECT_EQ(renderer->GetMeshID(), 0);
    // The renderer's own teardown also has to cope with its source mesh being gone already.
    DestroyObjectImmediateChecked(gameObject, false);
}

TEST_F(RendererTest, StoredSubsetsPastTheMeshAreLeftOutOfTheBounds)
{
    Mesh* mesh = NewCubeMesh();
    MeshRenderer* renderer = NewRendererObject("r");
    renderer->SetSharedMesh(mesh->GetInstanceID());
    renderer->SetMaterialCount(2);
    renderer->SetSubsetIndex(0, 0);
    // The mesh has only subset 0, so index 7 has no bounds to add and the result must come from
    // entry 0 alone.
    renderer->SetSubsetIndex(1, 7);
    const AABB& bounds = renderer->GetTransformInfo().localAABB;
    EXPECT_FLOAT_EQ(bounds.GetExtent().x, 1.0f);
    // Guards against an empty or invalid box being merged in, which could make the centre infinite
    // or NaN.
    EXPECT_TRUE(std::isfinite(bounds.GetCenter().x));
}
