// The deferred loop on the real OpenGL device over a headless context, with
// the built-in "Diffuse" and lighting shaders and light meshes: what the base
// pass leaves in the stencil (read by an opaque image filter, which runs while
// the camera's intermediate target still holds it), the light buffer of a
// camera without lights, the pool's temporaries after the render, a light
// leaving a layer out, volumes around the camera, clear flags that keep
// depth and stencil, and dynamically and statically batched objects.
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Rendering/ImageFilters/ImageFilters.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/Rendering/OpenGLCameraTest.h"
#include "Tests/Rendering/PrePassBuiltins.h"

#include <array>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kSize = 32;

// Where the opaque filter reads the stencil, and what it read.
std::vector<std::pair<int, int>> s_StencilProbes;
std::vector<int> s_Stencil;

void ReadStencilThenCopy(Object*, Object* source, Object* destination)
{
    auto* from = static_cast<RenderTexture*>(source);
    RenderTexture::SetActive(from);
    s_Stencil.clear();
    for (const auto& probe : s_StencilProbes)
    {
        uint8_t value = 0;
        g_GL.ReadPixels(probe.first, probe.second, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
        s_Stencil.push_back(value);
    }
    Blit(from, static_cast<RenderTexture*>(destination), GetBlitCopyMaterial(), -1, true);
}

class PrePassGLTest : public OpenGLCameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        ASSERT_TRUE(StartOpenGL());
        // As the player does once its device is up.
        GetGraphicsCaps().SetupDerivedCaps();
        ASSERT_TRUE(GetGraphicsCaps().hasDeferredSupport) << "llvmpipe reports deferred support";
        ASSERT_TRUE(builtins.Start());
        quality = static_cast<QualitySettings*>(GetManagerFromSlot(kManagerSlotQualitySettings));
        if (!quality)
        {
            quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
            madeQuality = true;
        }
        quality->SetShadowDistance(50.0f);
        quality->SetAntiAliasing(0);
        material = Material::CreateMaterial(builtins.diffuse, kHideAndDontSave);
        // The built-in cube: "Diffuse" reads texture coordinates.
        mesh = databuilder::MakeBuiltinMesh("Cube.fbx");
        camera = &MakeCameraAt("Eye", Vector3f(0, 0, -3));
        camera->SetRenderingPath(kRenderingPathPrePass);
        camera->SetFar(100.0f);
        target = GetTemporaryRenderTexturePool().GetTempBuffer(kSize, kSize, 2, kRTFormatARGB32, 0, 0, 1);
        camera->SetTargetTexture(target);
        camera->SetClearFlags(kCameraClearSolidColor);
        camera->SetBackgroundColor(ColorRGBAf(0, 0, 1, 1));
        auto* recorder = static_cast<CameraMessageRecorder*>(
            Object::CreateByClassID(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
        camera->GetGameObject().AttachComponent(*recorder);
        camera->GetRenderLoop().imageFilters.Add({recorder->GetInstanceID(), &ReadStencilThenCopy, false, true});
    }

    void TearDown() override
    {
        s_StencilProbes.clear();
        s_Stencil.clear();
        if (camera)
            camera->SetTargetTexture(nullptr);
        for (Object* object : std::initializer_list<Object*>{material, mesh})
            if (object)
                DestroyObjectImmediateChecked(object, true);
        ReleaseRenderTargets();
        CameraTest::TearDown();
        builtins.Stop();
        if (madeQuality)
        {
            SetManagerInSlot(kManagerSlotQualitySettings, nullptr);
            DestroyObjectImmediateChecked(quality, true);
        }
        if (device)
        {
            RenderSurfaceHandle back = device->GetBackBufferColorSurface();
            device->SetRenderTargets(1, &back, device->GetBackBufferDepthSurface(), 0, -1);
        }
        StopOpenGL();
    }

    GameObject& AddCube(const Vector3f& position, int layer = 0)
    {
        GameObject& cube = AddCubeObject(*mesh, *material, position);
        cube.SetLayer(layer);
        return cube;
    }

    // Turned, overlapping cubes of one material in two rows of twelve, the far
    // one beyond the shadow distance (another stencil value), under a directional light.
    std::vector<MeshRenderer*> AddTwoRowsOfTurnedCubes()
    {
        quality->SetShadowDistance(5.0f);
        std::vector<MeshRenderer*> renderers;
        for (int i = 0; i < 24; ++i)
        {
            const bool far = i >= 12;
            GameObject& cube = AddCube(Vector3f(-1.6f + 0.3f * float(i % 12), far ? 1.0f : -0.4f,
                                                (far ? 6.0f : 0.5f) + 0.1f * float(i % 5)));
            cube.GetTransform().SetRotation(EulerToQuaternion(Vector3f(0.4f, 0.7f, 0.2f) * float(i)));
            renderers.push_back(cube.QueryComponent<MeshRenderer>());
        }
        AddLight(kLightDirectional, Vector3f(0, 0, -5), EulerToQuaternion(Vector3f(0.3f, 0, 0)));
        return renderers;
    }

    Light& AddLight(int type, const Vector3f& position, const Quaternionf& rotation = Quaternionf::identity())
    {
        Camera& holder = MakeCameraAt("LightHolder", position);
        holder.SetEnabled(false);
        holder.GetGameObject().GetTransform().SetRotation(rotation);
        Light* light = NewSceneObject<Light>();
        light->SetType(type);
        light->SetIntensity(1.0f);
        light->SetRange(10.0f);
        holder.GetGameObject().AttachComponent(*light);
        return *light;
    }

    // The stencil at each point once the opaque queue is drawn.
    std::vector<int> RenderReadingStencil(std::vector<std::pair<int, int>> probes)
    {
        s_StencilProbes = std::move(probes);
        s_Stencil.clear();
        Render();
        return s_Stencil;
    }

    void Render()
    {
        UpdateAllRenderersForFrame();
        ASSERT_TRUE(camera->StandaloneRender(kRenderFlagSetRenderTarget));
        ASSERT_EQ(camera->GetRenderingPath(), kRenderingPathPrePass);
    }

    std::array<uint8_t, 4> Colour(RenderTexture* texture, int x, int y)
    {
        RenderTexture::SetActive(texture);
        std::array<uint8_t, 4> pixel{};
        g_GL.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    std::vector<uint8_t> Image(RenderTexture* texture)
    {
        RenderTexture::SetActive(texture);
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
        g_GL.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // The cubes cover part of the view, and the second image shows them as the first does.
    void ExpectSameCubesImage(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& other)
    {
        int background = 0, differing = 0;
        for (size_t i = 0; i < reference.size(); i += 4)
        {
            background += reference[i] == 0 && reference[i + 1] == 0 && reference[i + 2] == 255;
            for (size_t c = 0; c < 3; ++c)
                differing += std::abs(int(reference[i + c]) - int(other[i + c])) > 2;
        }
        EXPECT_GT(background, 0);
        EXPECT_LT(background, kSize * kSize * 9 / 10) << "the cubes cover part of the view";
        EXPECT_EQ(differing, 0);
    }

    int InUse() const
    {
        const TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
        return pool.GetCreatedCount() - int(pool.GetFreeCount());
    }

    PrePassBuiltins builtins;
    QualitySettings* quality = nullptr;
    bool madeQuality = false;
    Material* material = nullptr;
    Mesh* mesh = nullptr;
    Camera* camera = nullptr;
    RenderTexture* target = nullptr;
};

TEST_F(PrePassGLTest, WithoutLightsTheBufferIsSixteenSquareWhiteOrBlackForHDRAndEveryTemporaryGoesBack)
{
    AddCube(Vector3f(0, 0, 0));
    for (bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr ? "HDR" : "LDR");
        camera->SetHDR(hdr);
        const std::vector<int> stencil = RenderReadingStencil({{kSize / 2, kSize / 2}, {0, 0}});
        EXPECT_EQ(InUse(), 1) << "only the camera's own target stays out of the pool";
        // Drawn, neither lightmapped nor probe-lit, within the shadow distance; the background untouched.
        EXPECT_EQ(stencil, (std::vector<int>{kPrePassStencilDrawn | kPrePassStencilUnbaked, 0}));
        const Vector4f* size = GetGlobalProperties().GetVector(FastPropertyName("_LightBuffer_TexelSize"));
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->z, 16.0f);
        EXPECT_EQ(size->w, 16.0f);
        // No ambient light either: the white cube is black only when the buffer holds
        // no light (white for LDR's exp2(-light), black for HDR).
        const std::array<uint8_t, 4> cube = Colour(target, kSize / 2, kSize / 2);
        EXPECT_EQ(cube[0] + cube[1] + cube[2], 0);
        EXPECT_EQ(Colour(target, 0, 0)[2], 255) << "the background";
    }
}

TEST_F(PrePassGLTest, ALightLeavingALayerOutLeavesItsPixelsUnlitAndMarksThemWithTheLayersBit)
{
    AddCube(Vector3f(-0.8f, 0, 0));
    AddCube(Vector3f(0.8f, 0, 0), 9);
    // Along the camera's view: the cubes' near faces are lit head on.
    Light& light = AddLight(kLightDirectional, Vector3f(0, 0, -5));
    light.SetCullingMask(~(1u << 9));
    const int left = kSize / 2 - 6, right = kSize / 2 + 6, y = kSize / 2;
    const std::vector<int> stencil = RenderReadingStencil({{left, y}, {right, y}});
    EXPECT_EQ(stencil, (std::vector<int>{0xC0, 0xC8})) << "layer 9 is the first left out: bit 0x08";
    EXPECT_EQ(InUse(), 1);
    const std::array<uint8_t, 4> lit = Colour(target, left, y), unlit = Colour(target, right, y);
    EXPECT_GT(lit[0], 100);
    EXPECT_LT(unlit[0], 8) << "no ambient light: the left-out cube stays black";
}

TEST_F(PrePassGLTest, VolumesAroundTheCameraStillLightWhatLiesInside)
{
    // Each light's volume holds the camera and crosses the near plane but not the
    // far one: drawn from its back faces with depth test greater, the cube inside lights.
    AddCube(Vector3f(0, 0, 0));
    struct Case
    {
        int type;
        const char* name;
    } cases[] = {{kLightSpot, "spot"}, {kLightPoint, "point"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Light& light = AddLight(c.type, Vector3f(0, 0, -3.5f));
        light.SetSpotAngle(60.0f);
        light.SetIntensity(4.0f);
        const std::vector<int> stencil = RenderReadingStencil({{kSize / 2, kSize / 2}});
        EXPECT_GT(Colour(target, kSize / 2, kSize / 2)[0], 60);
        EXPECT_EQ(stencil, std::vector<int>{0xC0}) << "no volume bit left behind";
        DestroyObjectImmediateChecked(&light.GetGameObject(), true);
    }
}

TEST_F(PrePassGLTest, APointLightLeavesWhatLiesBehindItsVolumeUnlit)
{
    // The volume's front faces pass in depth over a wall far beyond the range:
    // only the falloff keeps the light off it. A cube just past the light is lit.
    AddCube(Vector3f(0, 0, 1.0f));
    GameObject& wall = AddCube(Vector3f(0, 0, 12.0f));
    wall.GetTransform().SetLocalScale(Vector3f(40.0f, 40.0f, 1.0f));
    Light& light = AddLight(kLightPoint, Vector3f(0, 0, 0));
    light.SetRange(1.5f);
    light.SetIntensity(4.0f);
    for (bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr ? "HDR" : "LDR");
        camera->SetHDR(hdr);
        Render();
        EXPECT_GT(Colour(target, kSize / 2, kSize / 2)[0], 60) << "the cube in range";
        for (int x : {4, 8, kSize - 5})
        {
            const std::array<uint8_t, 4> behind = Colour(target, x, kSize / 2);
            EXPECT_EQ(behind[0] + behind[1] + behind[2], 0) << "the wall at " << x << " takes no light at all";
        }
    }
}

TEST_F(PrePassGLTest, ClearFlagsNothingKeepTheTargetsDepthAndStencil)
{
    GameObject& cube = AddCube(Vector3f(0, 0, 0));
    ASSERT_EQ(RenderReadingStencil({{kSize / 2, kSize / 2}}), std::vector<int>{0xC0});
    cube.Deactivate(kNormalDeactivate);
    camera->SetClearFlags(kCameraClearNothing);
    EXPECT_EQ(RenderReadingStencil({{kSize / 2, kSize / 2}}), std::vector<int>{0xC0}) << "kept from the last render";
    camera->SetClearFlags(kCameraClearSolidColor);
    EXPECT_EQ(RenderReadingStencil({{kSize / 2, kSize / 2}}), std::vector<int>{0});
}
TEST_F(PrePassGLTest, DynamicallyBatchedObjectsLookAsTheyDoDrawnOneByOne)
{
    // The final pass tests depth against what the base pass wrote: a cube merged
    // (transformed on the CPU) in one pass but drawn by its matrix in the other
    // loses pixels to the background.
    AddTwoRowsOfTurnedCubes();
    ASSERT_EQ(GetManagerFromSlot(kManagerSlotBuildSettings), nullptr) << "no dynamic batching to begin with";
    Render();
    const std::vector<uint8_t> alone = Image(target);
    BuildSettings* build = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
    ASSERT_TRUE(build->GetEnableDynamicBatching());
    device->BeginFrameStats();
    Render();
    const GfxDeviceStats::DrawStats stats = device->GetFrameStats().GetDrawStats();
    device->EndFrameStats();
    const std::vector<uint8_t> batched = Image(target);
    SetManagerInSlot(kManagerSlotBuildSettings, nullptr);
    DestroyObjectImmediateChecked(build, true);

    // Each pass merges each row: four batches.
    EXPECT_EQ(stats.batches, 4);
    EXPECT_EQ(stats.batchedCalls, 48);
    ExpectSameCubesImage(alone, batched);
}

TEST_F(PrePassGLTest, StaticallyBatchedObjectsDrawInRunsAndLookAsTheyDoUncombined)
{
    // Runs of one static batch with equal state go to the device whole in both
    // passes; each of the two rows (the far one beyond the shadow distance,
    // another stencil value) is one run.
    const std::vector<MeshRenderer*> renderers = AddTwoRowsOfTurnedCubes();
    Render();
    const std::vector<uint8_t> apart = Image(target);
    Mesh* batch = CombineStatically(renderers);
    device->BeginFrameStats();
    Render();
    const GfxDeviceStats::DrawStats stats = device->GetFrameStats().GetDrawStats();
    device->EndFrameStats();
    const std::vector<uint8_t> combined = Image(target);
    for (MeshRenderer* renderer : renderers)
        renderer->SetSharedMesh(0);
    DestroyObjectImmediateChecked(batch, true);

    EXPECT_EQ(stats.batches, 4);
    EXPECT_EQ(stats.batchedCalls, 48);
    ExpectSameCubesImage(apart, combined);
}
} // namespace
