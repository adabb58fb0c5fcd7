// MeshRenderer's draws: one entry alone, and runs of entries grouped into
// static and dynamic batches by the rules that bound a batch, falling back to
// one draw per entry.

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombiner.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Rendering/CubeScene.h"
// Only the scene helpers of the fixture: its test components borrow class IDs this program has.
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <string>
#include <vector>

namespace
{
// Records the batch calls and the single draws' matrices, by name.
class BatchRecordingDevice : public RecordingGfxDevice
{
public:
    // The device makes itself the current one for as long as it lives, so code that draws through
    // the global device ends up in the log.
    BatchRecordingDevice() { SetGfxDevice(this); }
    ~BatchRecordingDevice() override { SetGfxDevice(nullptr); }

    void BeginStaticBatching(const ChannelAssignments&, GfxPrimitiveType) override { log.push_back("BeginStatic"); }
    int StaticBatchMesh(int, int vertexCount, const IndexBufferData&, int, int) override
    {
        // Only the vertex count is logged, which is enough to tell which mesh or sub-mesh was
        // added.
        log.push_back("StaticMesh " + std::to_string(vertexCount));
        return 0;
    }
    void EndStaticBatching(VBO&, const float*, int, uint32_t) override { log.push_back("EndStatic"); }
    bool BeginDynamicBatching(const ChannelAssignments&, uint32_t, int maxVertices, int, GfxPrimitiveType) override
    {
        log.push_back("BeginDynamic " + std::to_string(maxVertices));
        // Accepts the batch, so that the meshes which follow are handed to DynamicBatchMesh.
        return true;
    }
    int DynamicBatchMesh(const float*, const VertexBufferData&, int, int vertexCount, const IndexBufferData&, int,
                         int) override
    {
        log.push_back("DynamicMesh " + std::to_string(vertexCount));
        return 0;
    }
    void EndDynamicBatching(int transformType) override { log.push_back("EndDynamic " + std::to_string(transformType)); }
    void SetWorldMatrixAndType(const float matrix[16], int transformType) override
    {
        // A draw outside a batch sets its matrix through this call, so one such line stands for
        // one single draw. The matrix is still passed on, because later code may read it from the
        // device.
        log.push_back("Single type " + std::to_string(transformType));
        GfxDevice::SetWorldMatrixAndType(matrix, transformType);
    }

    std::vector<std::string> log;
};

// Sets up the registry and the build settings that the renderers need, and offers helpers that
// make meshes, renderers and batch entries and return the device's log for one draw.
class MeshRendererDrawTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        CreateSceneRendererRegistry();
        CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
        // Vertices alone are bound, one channel, so a mesh's vertex count is also its count of
        // channel values until a test binds more.
        channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    }
    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(EditorExtension), &objects, false);
        for (Object* object : objects)
            DestroyOneObject(object);
        // The list is emptied before its second use, as it still points at objects destroyed
        // above.
        objects.clear();
        Object::FindAllDerivedObjectPointers(ClassID(Mesh), &objects, false);
        for (Object* object : objects)
            DestroyOneObject(object);
        DestroySceneRendererRegistry();
        Object* build = GetManagerFromSlot(kManagerSlotBuildSettings);
        // The slot is cleared before the object is destroyed, so the slot never holds a pointer to
        // a dead manager.
        SetManagerInSlot(kManagerSlotBuildSettings, nullptr);
        DestroyOneObject(build);
    }

    // A strip of vertexCount vertices with one triangle list over them.
    static Mesh* NewMesh(int vertexCount)
    {
        auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        std::vector<Vector3f> vertices(static_cast<size_t>(vertexCount));
        for (int i = 0; i < vertexCount; ++i)
            vertices[size_t(i)] = Vector3f(float(i), float(i % 2), 0.0f);
        mesh->SetVertices(vertices.data(), uint32_t(vertexCount));
        std::vector<uint32_t> triangles;
        // Each vertex but the last two starts a triangle: 10 vertices give 8 triangles and 24
        // indices. The alternating y above keeps the triangles from being flat.
        for (int i = 0; i + 2 < vertexCount; ++i)
            triangles.insert(triangles.end(), {uint32_t(i), uint32_t(i + 1), uint32_t(i + 2)});
        mesh->SetTriangles(triangles.data(), uint32_t(triangles.size()), 0);
        return mesh;
    }

    MeshRenderer* NewRenderer(Mesh* mesh)
    {
        GameObject* gameObject = NewGameObject("r", false);
        AddComponent<Transform>(*gameObject);
        auto* renderer = AddComponent<MeshRenderer>(*gameObject);
        // Activated only once the transform and the renderer are both in place.
        gameObject->Activate();
        // ID 0 stands for no mesh, which lets a test make a renderer with nothing to draw.
        renderer->SetSharedMesh(mesh ? mesh->GetInstanceID() : 0);
        return renderer;
    }

    static BatchInstanceData Entry(MeshRenderer* renderer, int transformType = 0)
    {
        BatchInstanceData entry;
        entry.xform.SetIdentity();
        entry.renderer = renderer;
        entry.subsetIndex = 0;
        entry.xformType = transformType;
        return entry;
    }

    std::vector<std::string> Draw(const std::vector<BatchInstanceData>& entries)
    {
        // Cleared first, and returned by value, so each result holds one call's log and is not
        // changed by the next.
        device.log.clear();
        MeshRenderer::RenderMultiple(entries.data(), entries.size(), channels);
        return device.log;
    }

    BatchRecordingDevice device;
    ChannelAssignments channels;
};

using Log = std::vector<std::string>;

// A renderer class without a batching entry of its own.
class PlainRenderer : public RendererBase
{
public:
    PlainRenderer() : RendererBase(kRendererMesh) {}
    // Keeps the subset indices in draw order, which shows both that each entry was drawn and which
    // came first.
    void Render(int subsetIndex, const ChannelAssignments&) override { drawn.push_back(subsetIndex); }
    std::vector<int> drawn;
};
} // namespace

TEST_F(MeshRendererDrawTest, TheLoopsHandARunOfCubesToTheRendererAsOneBatch)
{
    constexpr int kCubes = 8;
    Mesh* cube = NewMesh(24);
    std::vector<MeshRenderer*> cubes;
    for (int i = 0; i < kCubes; ++i)
        cubes.push_back(NewRenderer(cube));
    Matrix4x4f xform;
    xform.SetIdentity();
    RenderLoopBatch batch;
    for (MeshRenderer* renderer : cubes)
        batch.Add(renderer, 0, channels, xform, 0);
    // Cleared after the entries are queued, so the log holds what Flush draws.
    device.log.clear();
    batch.Flush();
    // The batch opens with the vertices of the whole run, 24 x 8 = 192, and each cube follows as
    // its own mesh in it.
    Log expected{"BeginDynamic " + std::to_string(24 * kCubes)};
    expected.insert(expected.end(), kCubes, "DynamicMesh 24");
    expected.push_back("EndDynamic 0");
    EXPECT_EQ(device.log, expected);
    EXPECT_EQ(batch.GetPendingCount(), 0u);
}

TEST_F(MeshRendererDrawTest, ACameraDrawsCubesOfOneMaterialAsOneDynamicBatch)
{
    constexpr int kCubes = 6;
    // The managers are global, so they are made only where none exists yet.
    if (!GetRenderManagerPtr())
        CreateRenderManager();
    if (!GetLightManagerPtr())
        CreateLightManager();
    InitializeShaderSystem();
    GetRenderManager().SetWindowRect(Rectf(0, 0, 64, 64));
    auto* shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScriptChecked(EngineString("Shader \"Solid\" { SubShader { Pass { Color (1, 1, 1, 1) } } }"), false);
    Material* material = Material::CreateMaterial(shader, kHideFlagsNone);

    Mesh* cube = NewMesh(8);
    for (int i = 0; i < kCubes; ++i)
    {
        MeshRenderer* renderer = NewRenderer(cube);
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material, 0);
        // The cubes stand at depths 10 to 15, each at its own distance, so the camera has to batch
        // them although their matrices differ.
        renderer->GetGameObject().GetTransform().SetPosition(Vector3f(-4.0f, 0.0f, 10.0f + float(i)));
    }
    GameObject* eye = NewGameObject("eye", false);
    AddComponent<Transform>(*eye);
    auto* camera = AddComponent<Camera>(*eye);
    eye->Activate();
    camera->SetClearFlags(kCameraClearSolidColor);
    camera->SetRenderingPath(kRenderingPathForward);

    // The renderers enter the scene here; culling before this would not find them.
    UpdateAllRenderersForFrame();
    CameraCullResults results;
    camera->Cull(results);
    // Checked before drawing, so a cube lost in culling is not mistaken for a split batch.
    ASSERT_EQ(results.visibleNodes.size(), size_t(kCubes));
    device.log.clear();
    camera->Render(results, 0);
    Log draws;
    // rfind with position 0 is a prefix test. Single draws are kept as well, so a cube drawn
    // outside the batch would show up and fail the comparison.
    for (const std::string& line : device.log)
        if (line.rfind("BeginDynamic", 0) == 0 || line.rfind("DynamicMesh", 0) == 0 || line.rfind("Single", 0) == 0)
            draws.push_back(line);
    Log expected{"BeginDynamic " + std::to_string(8 * kCubes)};
    expected.insert(expected.end(), kCubes, "DynamicMesh 8");
    EXPECT_EQ(draws, expected);

    // The material goes before the shader it uses, and both go before the shader system is shut
    // down.
    DestroyOneObject(material);
    DestroyOneObject(shader);
    CleanupShaderSystem();
}

TEST_F(MeshRendererDrawTest, ARunSplitsWhereTheRendererClassChangesAndTheBaseDrawsEachAlone)
{
    Mesh* cube = NewMesh(24);
    MeshRenderer* a = NewRenderer(cube);
    MeshRenderer* b = NewRenderer(cube);
    PlainRenderer plain;
    Matrix4x4f xform;
    xform.SetIdentity();
    RenderLoopBatch batch;
    device.log.clear();
    batch.Add(a, 0, channels, xform, 0);
    // These entries carry transform type 1 and the mesh renderers' type 0, so the log shows whose
    // matrix was set for each draw.
    batch.Add(&plain, 3, channels, xform, 1);
    batch.Add(&plain, 4, channels, xform, 1);
    batch.Add(b, 0, channels, xform, 0);
    // The first and last entries share a mesh and would batch if they were neighbours. The order
    // of entries is kept, so each is a run of one and is drawn singly.
    batch.Flush();
    // The plain renderer's own matrices reach the device before each of its draws.
    EXPECT_EQ(device.log, (Log{"Single type 0", "Single type 1", "Single type 1", "Single type 0"}));
    EXPECT_EQ(plain.drawn, (std::vector<int>{3, 4}));
}

TEST_F(MeshRendererDrawTest, SmallMeshesOfOneTransformTypeBatchDynamically)
{
    Mesh* small = NewMesh(10);
    MeshRenderer* a = NewRenderer(small);
    MeshRenderer* b = NewRenderer(small);
    // Two meshes of 10 vertices open a batch of 20. Entries of type 0 also end the batch as type
    // 0, whereas the type 1 entries below end theirs as type 2.
    EXPECT_EQ(Draw({Entry(a), Entry(b)}), (Log{"BeginDynamic 20", "DynamicMesh 10", "DynamicMesh 10", "EndDynamic 0"}));
    // Uniformly scaled vertices were transformed with their scale.
    EXPECT_EQ(Draw({Entry(a, 1), Entry(b, 1)}).back(), "EndDynamic 2");
}

TEST_F(MeshRendererDrawTest, RunsBreakWhereABatchRuleFails)
{
    MeshRenderer* small = NewRenderer(NewMesh(10));
    MeshRenderer* other = NewRenderer(NewMesh(10));
    struct Case
    {
        const char* what;
        std::vector<BatchInstanceData> entries;
        Log expected;
    };
    // One vertex more than the 300 that still batch in the next test.
    MeshRenderer* big = NewRenderer(NewMesh(301));
    MeshRenderer* empty = NewRenderer(nullptr);
    // Each list fails for the one reason it names. A batch opens only from two entries on, so a
    // broken run falls back to one matrix and one draw per entry, and an entry without a mesh
    // leaves no trace in the log.
    const Case cases[] = {
        {"one entry is drawn singly", {Entry(small)}, {"Single type 0"}},
        {"transform types differ", {Entry(small, 0), Entry(other, 1)}, {"Single type 0", "Single type 1"}},
        {"301 vertices", {Entry(big), Entry(big)}, {"Single type 0", "Single type 0"}},
        {"a renderer without a mesh is skipped", {Entry(empty), Entry(small)}, {"Single type 0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Draw(c.entries), c.expected) << c.what;
}

TEST_F(MeshRendererDrawTest, TooManyChannelValuesPerMeshPreventDynamicBatching)
{
    // 300 vertices pass alone, but not with four needed channels (1,200 values).
    MeshRenderer* renderer = NewRenderer(NewMesh(300));
    // One channel on 300 vertices makes 300 values for each mesh, which is accepted, and the two
    // together open a batch of 600.
    EXPECT_EQ(Draw({Entry(renderer), Entry(renderer)}).front(), "BeginDynamic 600");
    // Three more channels make four: the same mesh now needs 4 x 300 = 1,200 values, and both
    // entries are drawn singly.
    for (int channel : {kShaderChannelNormal, kShaderChannelColor, kShaderChannelTexCoord0})
        channels.Bind(channel, GetStandardInputSlot(channel));
    EXPECT_EQ(Draw({Entry(renderer), Entry(renderer)}), (Log{"Single type 0", "Single type 0"}));
}

TEST_F(MeshRendererDrawTest, StaticallyBatchedRenderersOfOneMeshDrawAsOneBatch)
{
    Mesh* combined = NewMesh(12);
    combined->SetSubMeshCount(2, true);
    const uint32_t first[] = {0, 1, 2};
    // The two triangles name separate vertices, 0 to 2 and 6 to 8, so each sub-mesh covers three
    // of the twelve.
    const uint32_t second[] = {6, 7, 8};
    combined->SetTriangles(first, 3, 0);
    combined->SetTriangles(second, 3, 1);
    MeshRenderer* a = NewRenderer(combined);
    MeshRenderer* b = NewRenderer(combined);
    // Each renderer needs a material slot before that slot can be given a sub-mesh below.
    for (MeshRenderer* renderer : {a, b})
        renderer->SetMaterialCount(1);
    // Material slot 0 is pointed at a sub-mesh of the shared mesh, a different one for each
    // renderer; this is what marks them as statically batched.
    a->SetSubsetIndex(0, 0);
    b->SetSubsetIndex(0, 1);
    // Entry fills in subset 0, so the index is changed to the sub-mesh this renderer was given.
    BatchInstanceData second0 = Entry(b);
    second0.subsetIndex = 1;
    // Each part adds only its own three vertices, not the twelve of the combined mesh.
    EXPECT_EQ(Draw({Entry(a), second0}), (Log{"BeginStatic", "StaticMesh 3", "StaticMesh 3", "EndStatic"}));
}

// A static batch holds at most 32,000 indices: the scan ends a batch before
// the entry that would pass it, and that entry heads the next run (drawn
// alone when nothing follows it).
TEST_F(MeshRendererDrawTest, AStaticRunSplitsWhereItsIndicesWouldPassTheLimit)
{
    // Sub-mesh s: count indices over span vertices from first.
    struct Part
    {
        uint32_t first, span, count;
    };
    // Parts 0 and 1 make 30,000 indices and fit together; part 2 would bring them to 33,000. The
    // spans differ, so the vertex counts in the log tell the parts apart.
    const Part layout[] = {{0, 10, 15000}, {10, 20, 15000}, {30, 3, 3000}};
    Mesh* combined = NewMesh(40);
    combined->SetSubMeshCount(3, true);
    for (uint32_t s = 0; s < 3; ++s)
    {
        std::vector<uint32_t> triangles(layout[s].count);
        // The indices wrap round within the span, which gives a part thousands of them on a
        // handful of vertices.
        for (uint32_t i = 0; i < layout[s].count; ++i)
            triangles[i] = layout[s].first + i % layout[s].span;
        combined->SetTriangles(triangles.data(), layout[s].count, s);
    }
    std::vector<MeshRenderer*> renderers;
    for (int s = 0; s < 3; ++s)
    {
        MeshRenderer* renderer = NewRenderer(combined);
        renderer->SetMaterialCount(1);
        renderer->SetSubsetIndex(0, s);
        renderers.push_back(renderer);
    }
    auto entry = [&](int subset) {
        BatchInstanceData e = Entry(renderers[size_t(subset)]);
        e.subsetIndex = subset;
        return e;
    };
    // The third entry would pass the limit, so it opens a second batch, and the repeated part 0
    // joins it there: 3,000 + 15,000 = 18,000.
    EXPECT_EQ(Draw({entry(0), entry(1), entry(2), entry(0)}),
              (Log{"BeginStatic", "StaticMesh 10", "StaticMesh 20", "EndStatic", "BeginStatic", "StaticMesh 3",
                   "StaticMesh 10", "EndStatic"}));
    // Here the repeat of part 0 would make 45,000. It is left over with nothing after it, and one
    // entry alone is drawn singly.
    EXPECT_EQ(Draw({entry(0), entry(1), entry(0)}),
              (Log{"BeginStatic", "StaticMesh 10", "StaticMesh 20", "EndStatic", "Single type 0"}));
}

// What StaticBatchingUtility.Combine does for scripts: one batch mesh of
// every renderer's mesh in place, one sub-mesh each, the renderers pointed at
// their sub-meshes; a camera then draws all of them as one static batch, as
// the device's batch statistics count.
TEST_F(MeshRendererDrawTest, TwentyStaticallyCombinedRenderersOfOneMaterialDrawAsOneStaticBatch)
{
    constexpr int kRenderers = 20;
    // The fixture's device only logs its batch calls, so a plain recording device takes its place
    // to keep the batch statistics read below.
    RecordingGfxDevice counting;
    SetGfxDevice(&counting);
    if (!GetRenderManagerPtr())
        CreateRenderManager();
    if (!GetLightManagerPtr())
        CreateLightManager();
    InitializeShaderSystem();
    GetRenderManager().SetWindowRect(Rectf(0, 0, 64, 64));
    auto* shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetScriptChecked(EngineString("Shader \"Solid\" { SubShader { Pass { Color (1, 1, 1, 1) } } }"), false);
    Material* material = Material::CreateMaterial(shader, kHideFlagsNone);

    Mesh* piece = NewMesh(8);
    std::vector<MeshRenderer*> renderers;
    for (int i = 0; i < kRenderers; ++i)
    {
        MeshRenderer* renderer = NewRenderer(piece);
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material, 0);
        // A grid of five columns and four rows at one depth, all within the camera's view, as the
        // count after culling confirms.
        renderer->GetGameObject().GetTransform().SetPosition(Vector3f(float(i % 5) - 2.0f, float(i / 5), 12.0f));
        renderers.push_back(renderer);
    }
    // Combined after the renderers have been placed, because the batch mesh takes each piece where
    // it stands.
    Mesh* batch = CombineStatically(renderers);
    // Each renderer must now refer to the batch mesh; one left out would be drawn apart and spoil
    // the counts below.
    for (MeshRenderer* renderer : renderers)
        ASSERT_EQ(renderer->GetStaticBatchIndex(), batch->GetInstanceID());

    GameObject* eye = NewGameObject("eye", false);
    AddComponent<Transform>(*eye);
    auto* camera = AddComponent<Camera>(*eye);
    eye->Activate();
    camera->SetClearFlags(kCameraClearSolidColor);
    camera->SetRenderingPath(kRenderingPathForward);
    UpdateAllRenderersForFrame();
    CameraCullResults results;
    camera->Cull(results);
    ASSERT_EQ(results.visibleNodes.size(), size_t(kRenderers));
    counting.GetFrameStats().BeginFrameTimer();
    camera->Render(results, 0);
    const GfxDeviceStats::DrawStats& stats = counting.GetFrameStats().GetDrawStats();
    // The twenty renderers count as one batch of twenty calls, and the buffer itself sees a single
    // draw.
    EXPECT_EQ(stats.batches, 1);
    EXPECT_EQ(stats.batchedCalls, kRenderers);
    // The cast relies on the buffer having been made by the recording device installed at the
    // start of the test.
    EXPECT_EQ(static_cast<RecordingVBO*>(batch->GetExistingSharedVBO())->draws, 1);

    DestroyOneObject(material);
    DestroyOneObject(shader);
    CleanupShaderSystem();
    // The renderers let go of the batch mesh before it is destroyed, as they live on until
    // TearDown.
    for (MeshRenderer* renderer : renderers)
        renderer->SetSharedMesh(0);
    DestroyOneObject(batch);
    // The fixture's device is put back before the local one goes out of scope, or the global
    // pointer would outlive it. The batch mesh is destroyed ahead of this, while the device that
    // holds its buffer is still current.
    SetGfxDevice(&device);
}
