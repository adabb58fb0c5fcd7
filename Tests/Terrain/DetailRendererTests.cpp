// The detail renderer of terrains culled by a camera, on the null device.

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <map>
#include <memory>
#include <string>

// Fixture for a grass meadow seen by one camera. A test sets up shaders, terrain and camera, calls
// Cull, then reads the detail cache through Details. An entry in the cache means a patch was
// built, while the number from Cull tells what was queued for drawing, and the two can differ.
class DetailRendererTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        SetGfxDevice(&m_Device);
    }
    // Undoes the set-up with the newest things first: terrains go before the data and textures
    // they use, and objects go while the null device is still set.
    void TearDown() override
    {
        m_Terrains.clear();
        // The slot points at a mapper listed in m_Objects, so it is emptied before the loop below
        // destroys that mapper.
        SetManagerInSlot(kManagerSlotScriptMapper, nullptr);
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectByInstanceID(*it);
        SetGfxDevice(nullptr);
        TerrainTest::TearDown();
    }

    // Registers a minimal one-pass shader under each name. It must run before the first Cull of a
    // test that expects billboards; without it the cull logs an error and builds none.
    void MapDetailShaders()
    {
        Object* mapper = Object::CreateByClassID(ClassID(ScriptMapper), 0, kMemManager, kCreateObjectDefault);
        m_Objects.push_back(mapper->GetInstanceID());
        SetManagerInSlot(kManagerSlotScriptMapper, static_cast<ScriptMapper*>(mapper));
        for (const char* name : {"Diffuse", "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
                                 "Hidden/TerrainEngine/Details/Vertexlit",
                                 "Hidden/TerrainEngine/Details/WavingDoublePass"})
        {
            auto* shader =
                static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
            m_Objects.push_back(shader->GetInstanceID());
            // Parsing the script gives the shader its name, so this comes before AddShader, which
            // registers it by the parsed name.
            shader->SetScript(EngineString((std::string("Shader \"") + name +
                                            "\" { Properties { _MainTex (\"Base\", 2D) = \"white\" { } } "
                                            "SubShader { Pass { Color (1, 1, 1, 1) } } }")
                                               .c_str()));
            GetScriptMapper()->AddShader(shader, shader->GetParsedName().c_str());
        }
    }

    // A flat 200 x 200 terrain of 8 x 8 detail patches, grass (billboards) over all of it.
    TerrainInstance& Meadow(int count = 1)
    {
        TerrainData* data = NewData(65, Vector3f(200, 30, 200));
        auto* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(4, 4, kTexFormatARGB32, 0);
        texture->FinishLoading(kDefaultAwakeFromLoad);
        m_Objects.push_back(texture->GetInstanceID());
        DetailPrototype grass;
        grass.prototypeTexture.SetInstanceID(texture->GetInstanceID());
        grass.renderMode = kDetailBillboard;
        DetailDatabase& details = data->GetDetailDatabase();
        // 64 cells in patches of 8 make 8 patches a side, so a patch covers 200 / 8 = 25 units and
        // a point's patch is its x and z divided by 25.
        details.SetDetailResolution(64, 8);
        details.SetDetailPrototypes({grass});
        std::vector<int> counts(64 * 64, count);
        details.SetLayers(0, 0, 64, 64, 0, counts.data());

        GameObject* gameObject = Make("Terrain", Vector3f(0, 0, 0));
        // Held by pointer, so the reference returned below stays valid if another meadow makes the
        // vector grow.
        m_Terrains.push_back(std::make_unique<TerrainInstance>(gameObject));
        TerrainInstance& terrain = *m_Terrains.back();
        terrain.SetTerrainData(data);
        // With only the details flag set, ground and trees do not add to the number Cull returns.
        terrain.SetEditorRenderFlags(kTerrainDrawDetails);
        terrain.SetDetailObjectDistance(40);
        terrain.OnEnable();
        return terrain;
    }

    // lookAt must differ from position, since their difference is normalised into the view
    // direction.
    Camera& MakeCamera(const Vector3f& position, const Vector3f& lookAt)
    {
        GameObject* gameObject = Make("Camera", position, "Camera");
        Transform& transform = *gameObject->GetTransformPtr();
        const Vector3f forward = Normalize(lookAt - position);
        transform.SetRotation(LookRotationOrIdentity(forward));
        Camera& camera = *gameObject->QueryComponent<Camera>();
        // Longer than the meadow's diagonal, so the far plane cuts nothing for a camera above it,
        // yet far short of the 5000 units used for the camera beyond the edge.
        camera.SetFar(1000);
        return camera;
    }

    static Quaternionf LookRotationOrIdentity(const Vector3f& forward)
    {
        // Yaw about y then pitch about x: enough for the views these tests take.
        const float yaw = std::atan2(forward.x, forward.z);
        // A positive turn about x tips the view down, hence the minus: from (100, 10, 60) towards
        // (100, 0, 100) forward.y is about -0.243 and the pitch about +14 degrees. The clamp keeps
        // asin from giving NaN when rounding takes forward.y just past 1 or -1.
        const float pitch = -std::asin(std::clamp(forward.y, -1.0f, 1.0f));
        const Quaternionf qy(0, std::sin(yaw * 0.5f), 0, std::cos(yaw * 0.5f));
        const Quaternionf qx(std::sin(pitch * 0.5f), 0, 0, std::cos(pitch * 0.5f));
        // The right factor acts first: pitch, then yaw about the world's y. Swapped, the camera
        // would roll when both angles are non-zero.
        return qy * qx;
    }

    // Empties the queue before culling, so the result counts this call alone and two calls can be
    // compared.
    size_t Cull(Camera& camera)
    {
        camera.GetIntermediateRenderers().Clear(0);
        GetTerrainManager()->CullAllTerrains(camera, camera.GetCullingMask());
        return camera.GetIntermediateRenderers().Size();
    }

    // Borrowed from the terrain's first cached renderer; null while that cache is empty, which is
    // why tests call Cull first.
    static DetailPatchRenderer* Details(TerrainInstance& terrain)
    {
        auto& cache = terrain.GetCachedRenderers();
        return cache.empty() ? nullptr : cache.front().details.get();
    }

    GfxDeviceNull m_Device;
    std::vector<std::unique_ptr<TerrainInstance>> m_Terrains;
    std::vector<InstanceID> m_Objects;
};

TEST_F(DetailRendererTest, NearPatchesAreBuiltOnceAndQueuedAndFarOnesAreNot)
{
    MapDetailShaders();
    TerrainInstance& terrain = Meadow();
    Camera& camera = MakeCamera(Vector3f(100, 10, 60), Vector3f(100, 0, 100));
    const size_t queued = Cull(camera);
    EXPECT_GT(queued, 0u);
    DetailPatchRenderer* details = Details(terrain);
    ASSERT_NE(details, nullptr);
    const auto& billboards = details->GetCache(kDetailBillboard);
    // The reach is 40 / 25 -> 3 patches around the camera's patch (4, 2).
    EXPECT_FALSE(billboards.empty());
    // 64 is the whole 8 x 8 meadow, so a smaller cache shows that patches out of reach were not
    // built.
    EXPECT_LT(billboards.size(), 64u);
    std::map<int, Mesh*> built;
    for (const auto& [key, entry] : billboards)
        built[key] = entry.mesh;
    // The next frame builds nothing again.
    EXPECT_EQ(Cull(camera), queued);
    // A key missing from the first cull reads back as null, so a mesh built only now fails the
    // comparison as well.
    for (const auto& [key, entry] : details->GetCache(kDetailBillboard))
        EXPECT_EQ(built[key], entry.mesh);
}

// At z = -5000 the camera is 200 patches short of the meadow. Building is expected to fall back to
// the nearest row, y = 0, while none of it is in view.
TEST_F(DetailRendererTest, ACameraFarBeyondAnEdgeBuildsTheEdgePatchesAndQueuesNothing)
{
    MapDetailShaders();
    TerrainInstance& terrain = Meadow();
    Camera& camera = MakeCamera(Vector3f(100, 10, -5000), Vector3f(100, 0, 0));
    EXPECT_EQ(Cull(camera), 0u);
    DetailPatchRenderer* details = Details(terrain);
    ASSERT_NE(details, nullptr);
    const auto& billboards = details->GetCache(kDetailBillboard);
    EXPECT_FALSE(billboards.empty());
    for (const auto& [key, entry] : billboards)
    {
        EXPECT_EQ(entry.y, 0);
        EXPECT_FALSE(entry.visible);
    }
}

// The cull still creates the detail renderer; only its billboard cache stays empty.
TEST_F(DetailRendererTest, ATinyDetailDistanceNeverRenders)
{
    MapDetailShaders();
    TerrainInstance& terrain = Meadow();
    terrain.SetDetailObjectDistance(0.001f);
    Camera& camera = MakeCamera(Vector3f(100, 10, 60), Vector3f(100, 0, 100));
    EXPECT_EQ(Cull(camera), 0u);
    ASSERT_NE(Details(terrain), nullptr);
    EXPECT_TRUE(Details(terrain)->GetCache(kDetailBillboard).empty());
}

TEST_F(DetailRendererTest, ALayerWriteRebuildsOnlyItsPatchAndDensityLeavesBuiltMeshes)
{
    MapDetailShaders();
    TerrainInstance& terrain = Meadow();
    Camera& camera = MakeCamera(Vector3f(100, 10, 60), Vector3f(100, 0, 100));
    Cull(camera);
    DetailPatchRenderer* details = Details(terrain);
    ASSERT_NE(details, nullptr);
    std::map<int, Mesh*> before;
    for (const auto& [key, entry] : details->GetCache(kDetailBillboard))
        before[key] = entry.mesh;
    const int changedKey = 4 + 2 * 8;   // patch (4, 2), under the camera
    ASSERT_EQ(before.count(changedKey), 1u);

    // What SetLayers does with the Terrain component listening: the patch is
    // marked, the terrain told while it is, and the mark cleared.
    DetailDatabase& database = terrain.GetTerrainData()->GetDetailDatabase();
    database.GetPatches()[size_t(changedKey)].dirty = true;
    terrain.OnTerrainChanged(DetailLayersChanged);
    database.ResetDirtyDetails();
    // The old mesh is dropped by the change itself, not by the next cull, which then builds the
    // patch again.
    EXPECT_EQ(details->GetCache(kDetailBillboard).count(changedKey), 0u);
    Cull(camera);
    for (const auto& [key, entry] : details->GetCache(kDetailBillboard))
        if (key != changedKey && before.count(key))
        {
            EXPECT_EQ(entry.mesh, before[key]) << key;
        }
    ASSERT_EQ(details->GetCache(kDetailBillboard).count(changedKey), 1u);

    // A density passed to the renderer reaches only meshes built afterwards.
    std::map<int, Mesh*> built;
    for (const auto& [key, entry] : details->GetCache(kDetailBillboard))
        built[key] = entry.mesh;
    // Render is called directly below rather than through Cull, so the queue is emptied by hand.
    camera.GetIntermediateRenderers().Clear(0);
    details->Render(camera, 40, 0, 0.25f, true);
    for (const auto& [key, entry] : details->GetCache(kDetailBillboard))
        if (built.count(key))
        {
            EXPECT_EQ(entry.mesh, built[key]);
        }
}

TEST_F(DetailRendererTest, CameraVectorsVanishLookingStraightDown)
{
    Camera& level = MakeCamera(Vector3f(0, 10, 0), Vector3f(0, 10, 10));
    Vector3f up, right;
    DetailPatchRenderer::CameraVectors(level, up, right);
    EXPECT_NEAR(up.y, 1, 1e-5f);
    EXPECT_NEAR(right.x, 1, 1e-5f);

    GameObject* gameObject = Make("Down", Vector3f(0, 10, 0), "Camera");
    // A quaternion takes half the angle: pi / 4 is half of 90 degrees, which makes sine and cosine
    // both about 0.707.
    const float half = 3.14159265f * 0.25f;   // 90 degrees about x: looking along -y
    gameObject->GetTransformPtr()->SetRotation(Quaternionf(std::sin(half), 0, 0, std::cos(half)));
    // up and right still hold the level camera's axes, so the zeros expected below must be written
    // by this call.
    DetailPatchRenderer::CameraVectors(*gameObject->QueryComponent<Camera>(), up, right);
    EXPECT_EQ(up, Vector3f(0, 0, 0));
    EXPECT_EQ(right, Vector3f(0, 0, 0));
}

TEST_F(DetailRendererTest, MissingDetailShadersLogTheTerrainShaderErrorAndDrawNoBillboards)
{
    TerrainInstance& terrain = Meadow();
    Camera& camera = MakeCamera(Vector3f(100, 10, 60), Vector3f(100, 0, 100));
    // Drops what the set-up logged, so the message found below comes from the cull.
    CapturedLog().clear();
    EXPECT_EQ(Cull(camera), 0u);
    EXPECT_TRUE(LogContains("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse "
                            "shader in Graphics settings."));
    ASSERT_NE(Details(terrain), nullptr);
    EXPECT_TRUE(Details(terrain)->GetCache(kDetailBillboard).empty());
}
