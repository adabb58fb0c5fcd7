// The camera's targets, clears, sky, depth textures, stereo eyes and cube-map
// faces, on a device that records what reaches it.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Rendering/Skybox/Skybox.h"
#include "Runtime/Rendering/Targets/RenderBuffer.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Tests/Rendering/Camera/CameraTargetDevice.h"
#include "Tests/Rendering/RenderingTestSupport.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Six passes of distinct colours (0.0 to 0.5): a six-sided sky.
const char* const kSixSidedSky =
    "Shader \"Sky6\" { SubShader { Pass { Color (0, 0, 0, 1) } Pass { Color (0.1, 0, 0, 1) } "
    "Pass { Color (0.2, 0, 0, 1) } Pass { Color (0.3, 0, 0, 1) } Pass { Color (0.4, 0, 0, 1) } "
    "Pass { Color (0.5, 0, 0, 1) } } }";
// A single pass, where the six-sided sky has six: the pass count is what separates the two ways of
// drawing in the sky tests.
const char* const kCubeSky = "Shader \"SkyCube\" { SubShader { Pass { Color (1, 1, 1, 1) } } }";
const char* const kOpaque =
    "Shader \"Solid\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Color (1, 1, 1, 1) } } }";
// Shares the RenderType tag of kOpaque, so it can replace that shader. Its red of 0.9 appears in
// no other shader here, which lets a test recognise its draws in device.colors.
const char* const kDepthShader =
    "Shader \"Hidden/Camera-DepthTexture\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Color (0.9, 0, 0, 1) } } }";
const char* const kDepthNormalsShader =
    "Shader \"Hidden/Camera-DepthNormalTexture\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Color (0.8, 0, 0, 1) } } }";

// A renderer with fixed bounds and one material that counts its draws instead of issuing geometry.
class OneMaterialRenderer : public RendererBase
{
public:
    OneMaterialRenderer(InstanceID material, const Vector3f& center) : RendererBase(kRendererMesh), m_Material(material)
    {
        m_TransformInfo.worldAABB = AABB(center, Vector3f(0.5f, 0.5f, 0.5f));
        // Marks the bounds set above as current; UpdateTransformInfo is empty, so nothing would
        // fill them in again.
        m_TransformDirty = m_BoundsDirty = false;
    }
    void UpdateTransformInfo() override {}
    int GetMaterialCount() const override { return 1; }
    MaterialReference GetMaterial(int) const override { return m_Material; }
    void Render(int, const ChannelAssignments&) override { ++draws; }

    InstanceID m_Material;
    int draws = 0;
};

class StereoScreen : public ScreenManagerInterface
{
public:
    bool IsStereoscopic() const override { return true; }
};

// Holds the recording device and owns what the Make helpers create. Those objects go into made and
// are destroyed in TearDown, so a test need not clean them up itself.
class CameraTargetTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // Installed before the pool and the managers are created, so that whatever they ask of the
        // device goes to the recorder.
        SetGfxDevice(&device);
        CreateTemporaryRenderTexturePool();
        settings = CreateManagerInSlot<RenderSettings>(kManagerSlotRenderSettings);
        mapper = CreateManagerInSlot<ScriptMapper>(kManagerSlotScriptMapper);
        // Keywords are global; one left on by an earlier test would upset the soft-particle
        // checks.
        GetGlobalShaderKeywords().Reset();
    }
    void TearDown() override
    {
        CameraTest::TearDown();
        // The pool must be emptied and destroyed while the device is still installed, since its
        // textures own surfaces made by that device.
        GetTemporaryRenderTexturePool().ReleaseAll();
        DestroyTemporaryRenderTexturePool();
        // Newest first: a material is made after its shader, so it is destroyed before the shader
        // it uses.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            DestroyObjectImmediateChecked(*it, true);
        // Quality settings are created by one test alone, so a slot may be empty here. The slot is
        // cleared before its manager is destroyed, so no lookup can return an object that is going
        // away.
        for (int slot : {kManagerSlotRenderSettings, kManagerSlotScriptMapper, kManagerSlotQualitySettings})
            if (Object* manager = GetManagerFromSlot(slot))
            {
                SetManagerInSlot(slot, nullptr);
                DestroyObjectImmediateChecked(manager, true);
            }
        // The stereo test installs a screen that lives on its own stack, so the pointer must not
        // stay for the next test.
        ScreenManagerInterface::Install(nullptr);
        CleanupShaderSystem();
        // Comes last because destroying textures and shaders above can still reach the device.
        SetGfxDevice(nullptr);
    }

    // With mapped set, the shader is also registered under the name parsed from its text, which is
    // how the depth shaders are found. Other shaders are reached through the returned pointer.
    Shader* MakeShader(const char* text, bool mapped = false)
    {
        auto* shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetScriptChecked(EngineString(text), false);
        made.push_back(shader);
        if (mapped)
            mapper->AddShader(shader, shader->GetParsedName().c_str());
        return shader;
    }
    Material* MakeMaterial(Shader* shader)
    {
        Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
        made.push_back(material);
        return material;
    }
    // The dimension is 2 for a flat texture and 4 for a cube map, the two values used by the
    // cube-map test. Size, depth format and dimension are set before FinishLoading, so the texture
    // wakes with its final settings.
    RenderTexture* MakeTexture(int width, int height, int dimension = 2)
    {
        auto* texture = static_cast<RenderTexture*>(
            Object::CreateByClassID(ClassID(RenderTexture), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->SetDepthFormat(2);
        texture->SetDimension(dimension);
        texture->FinishLoading(kDefaultAwakeFromLoad);
        made.push_back(texture);
        return texture;
    }
    // The component is not added to made, because it belongs to the camera's game object once
    // attached.
    Skybox& AddSkybox(Camera& camera, Material* material)
    {
        auto* skybox = static_cast<Skybox*>(Object::CreateByClassID(ClassID(Skybox), 0, kMemBaseObject, kCreateObjectDefault));
        skybox->Reset();
        skybox->SetMaterial(material);
        camera.GetGameObject().AttachComponent(*skybox);
        return *skybox;
    }
    // Culls and renders the camera as the render manager does.
    void Render(Camera& camera)
    {
        CameraCullResults results;
        camera.Cull(results);
        // A failed ASSERT leaves this helper but not the calling test, which then goes on with
        // whatever was recorded before.
        ASSERT_TRUE(results.isValid);
        // The flag has the camera bind its own targets, which is what the tests then read from
        // device.targets.
        camera.Render(results, kRenderFlagSetRenderTarget);
    }

    CameraTargetDevice device;
    RenderSettings* settings = nullptr;
    ScriptMapper* mapper = nullptr;
    // In order of creation. An object that a test destroys itself must be taken out first, or
    // TearDown would destroy it again.
    std::vector<Object*> made;
};

// Pairs the texture's instance ID with its surface pointer, the two parts that must agree for the
// buffer to resolve. The texture is created first, since its surface handle has nothing to point
// to before that.
RenderBuffer ColorBufferOf(RenderTexture* texture)
{
    RenderTexture::EnsureCreated(texture);
    return RenderBuffer{texture->GetInstanceID(), texture->GetColorSurface().object};
}

RenderBuffer DepthBufferOf(RenderTexture* texture)
{
    RenderTexture::EnsureCreated(texture);
    return RenderBuffer{texture->GetInstanceID(), texture->GetDepthSurface().object};
}
} // namespace

TEST_F(CameraTargetTest, ASixPassSkyDrawsFaceByFaceAndAOnePassSkyAsACubeOfDirections)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetFar(100.0f);
    RenderSkybox(MakeMaterial(MakeShader(kSixSidedSky)), camera);
    // One quad per face in the table's order, each drawn with its own pass.
    ASSERT_EQ(device.stream.drawn.size(), 6u);
    // The recorded reds rise in pass order, so face 0 drew with pass 0 and face 5 with pass 5.
    EXPECT_EQ(device.colors, (std::vector<float>{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    for (int face = 0; face < 6; ++face)
    {
        const std::vector<float>& quad = device.stream.drawn[size_t(face)];
        // Four corners of five floats: x, y, z, u and v.
        ASSERT_EQ(quad.size(), 20u);
        for (int corner = 0; corner < 4; ++corner)
        {
            const SkyboxVertex& expected = kSkyboxVertices[face * 4 + corner];
            // Corner 1 of face 2 is table entry 2 * 4 + 1 = 9 and starts at float 5 of its quad.
            const float* got = &quad[size_t(corner) * 5];
            EXPECT_EQ(std::vector<float>(got, got + 5),
                      (std::vector<float>{expected.x, expected.y, expected.z, expected.u, expected.v}));
        }
    }
    EXPECT_TRUE(device.immediateVertices.empty());

    device.stream.drawn.clear();
    RenderSkybox(MakeMaterial(MakeShader(kCubeSky)), camera);
    EXPECT_TRUE(device.stream.drawn.empty());
    // 6 faces * 4 corners * 3 floats = 72, sent through the immediate calls and not the stream.
    ASSERT_EQ(device.immediateVertices.size(), 72u);
    // The texture coordinate of each corner equals its position, which makes it the direction for
    // the cube-map lookup.
    EXPECT_EQ(device.texCoords, device.immediateVertices);
    // One begin covers all six faces. The counter is not reset in between, so it also shows that
    // the six-pass sky began no immediate drawing.
    EXPECT_EQ(device.immediateBeginCount, 1);
}

namespace
{
// The device's projection and world matrix while the sky draws.
class SkyMatrixDevice : public CameraTargetDevice
{
public:
    void SetProjectionMatrix(const float matrix[16]) override
    {
        projections.emplace_back(matrix);
        CameraTargetDevice::SetProjectionMatrix(matrix);
    }
    void SetWorldMatrix(const float matrix[16]) override
    {
        worlds.emplace_back(matrix);
        CameraTargetDevice::SetWorldMatrix(matrix);
    }
    std::vector<Matrix4x4f> projections;
    std::vector<Matrix4x4f> worlds;
};
} // namespace

TEST_F(CameraTargetTest, TheSkyIsDrawnBeyondTheFarPlaneThroughAPerspectiveEvenForOrthographicCameras)
{
    SkyMatrixDevice sky;
    // Replaces the fixture's device for this test, because the matrices are recorded by the
    // derived class alone.
    SetGfxDevice(&sky);
    Camera& camera = MakeCameraAt("Eye", Vector3f(1.0f, 2.0f, 3.0f));
    camera.SetNear(0.5f);
    camera.SetFar(200.0f);
    Material* material = MakeMaterial(MakeShader(kCubeSky));
    for (const bool orthographic : {false, true})
    {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        camera.SetOrthographic(orthographic);
        sky.projections.clear();
        sky.worlds.clear();
        RenderSkybox(material, camera);
        ASSERT_GE(sky.projections.size(), 1u);
        // The first matrix set after the clear is the sky's own; later entries may come from
        // putting the camera's matrices back.
        const Matrix4x4f& p = sky.projections[0];
        // A projection with its far plane at infinity, pulled in by 0.000001, and a near distance
        // of 0.005. A point 2000 units ahead gets depth (0.999999 * 2000 - 0.01) / 2000, about
        // 0.999994, which stays under 1 and so is not clipped.
        EXPECT_FLOAT_EQ(p.Get(2, 2), -0.999999f);
        EXPECT_FLOAT_EQ(p.Get(2, 3), -1.999999f * 0.005f);
        // Takes w from the view-space z, which makes the projection a perspective in both rounds
        // of the loop.
        EXPECT_FLOAT_EQ(p.Get(3, 2), -1.0f);
        if (orthographic)
        {
            // A square 90-degree view, whatever the orthographic size.
            EXPECT_FLOAT_EQ(p.Get(0, 0), 1.0f);
            EXPECT_FLOAT_EQ(p.Get(1, 1), 1.0f);
        }
        else
            EXPECT_FLOAT_EQ(p.Get(0, 0), camera.GetImplicitProjectionMatrix(0.005f).Get(0, 0));
        ASSERT_GE(sky.worlds.size(), 1u);
        const Matrix4x4f& world = sky.worlds[0];
        // The unit cube is scaled to ten times the far distance of 200, which an ordinary far
        // plane would cut away.
        EXPECT_FLOAT_EQ(world.Get(0, 0), 2000.0f);
        EXPECT_FLOAT_EQ(world.Get(2, 2), 2000.0f);
        // Centred on the camera, so moving the camera never brings it closer to a side of the sky.
        EXPECT_EQ(world.GetPosition(), Vector3f(1.0f, 2.0f, 3.0f));
    }
    // Put back before the local device goes out of scope; TearDown still needs a live one.
    SetGfxDevice(&device);
}

TEST_F(CameraTargetTest, ACameraTakesItsSkyboxComponentsMaterialElseTheLevelsSky)
{
    Camera& camera = MakeCamera("Eye");
    // With neither a component nor a level sky there is nothing to fall back on, and the result is
    // null.
    EXPECT_EQ(camera.GetSkybox(), nullptr);
    Material* level = MakeMaterial(MakeShader(kCubeSky));
    settings->SetSkyboxMaterial(level);
    EXPECT_EQ(camera.GetSkybox(), level);

    Material* own = MakeMaterial(MakeShader(kSixSidedSky));
    Skybox& skybox = AddSkybox(camera, own);
    EXPECT_EQ(camera.GetSkybox(), own);
    // A disabled component counts as absent, though it still holds its material.
    skybox.SetEnabled(false);
    EXPECT_EQ(camera.GetSkybox(), level);
    skybox.SetEnabled(true);
    // A material that no longer exists: the level's sky again.
    made.erase(std::find(made.begin(), made.end(), own));
    // Already taken out of made above, since TearDown would otherwise destroy it a second time.
    DestroyObjectImmediateChecked(own, true);
    // The component finds its material by reference at each call, so a destroyed one reads as null
    // and not as a stale pointer.
    EXPECT_EQ(skybox.GetMaterial(), nullptr);
    EXPECT_EQ(camera.GetSkybox(), level);
}

TEST_F(CameraTargetTest, DoClearClearsEverythingWithoutASkyAndDepthBeforeTheSkyWithOne)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetClearFlags(kCameraClearSkybox);
    camera.SetBackgroundColor(ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f));
    camera.DoClear();
    ASSERT_EQ(device.clears.size(), 1u);
    // The flags ask for a sky, but none is set, so the colour has to be cleared as well or old
    // pixels would remain.
    EXPECT_EQ(device.clears[0].mask, uint32_t(kGfxClearAll));
    EXPECT_FLOAT_EQ(device.clears[0].color[1], 0.5f);
    EXPECT_TRUE(device.immediateVertices.empty());

    settings->SetSkyboxMaterial(MakeMaterial(MakeShader(kCubeSky)));
    device.clears.clear();
    camera.DoClear();
    ASSERT_EQ(device.clears.size(), 1u);
    // The colour bit is left out because the sky will cover every pixel; depth and stencil still
    // need their clear.
    EXPECT_EQ(device.clears[0].mask, uint32_t(kGfxClearDepth | kGfxClearStencil));
    EXPECT_EQ(device.immediateVertices.size(), 72u);

    // The render loop draws the sky after the opaque pass, cleared with all three first.
    device.clears.clear();
    // Emptied so that the 72 floats below stand for exactly one sky; a second one would make 144.
    device.immediateVertices.clear();
    Render(camera);
    ASSERT_GE(device.clears.size(), 1u);
    EXPECT_EQ(device.clears[0].mask, uint32_t(kGfxClearAll));
    EXPECT_EQ(device.immediateVertices.size(), 72u);
}

TEST_F(CameraTargetTest, TargetBuffersMayNotMixScreenAndTexturesOrSizes)
{
    Camera& camera = MakeCamera("Eye");
    RenderTexture* small = MakeTexture(256, 256);
    RenderTexture* small2 = MakeTexture(256, 256);
    RenderTexture* large = MakeTexture(512, 512);
    // Instance ID 0 together with a back-buffer surface stands for the screen.
    const RenderBuffer screenColor{0, device.GetBackBufferColorSurface().object};
    const RenderBuffer screenDepth{0, device.GetBackBufferDepthSurface().object};

    // Each row breaks a single rule. In the last one the depth buffer matches the first colour
    // buffer, so the second colour's size is the sole reason to refuse.
    const struct
    {
        std::vector<RenderBuffer> colors;
        RenderBuffer depth;
        const char* error;
    } refused[] = {
        {{ColorBufferOf(small)}, screenDepth, "You're trying to mix color and depth buffers from RenderTexture and from screen."},
        {{ColorBufferOf(small), screenColor}, DepthBufferOf(small), "You're trying to mix color buffers from RenderTexture and from screen."},
        {{ColorBufferOf(small), ColorBufferOf(large)}, DepthBufferOf(small), "Camera.SetTargetBuffers can only accept RenderBuffers with same size."},
    };
    for (const auto& attempt : refused)
    {
        SCOPED_TRACE(attempt.error);
        // The log is emptied for each attempt, so the count of 1 belongs to this row.
        CapturedLog().clear();
        EXPECT_FALSE(camera.SetTargetBuffers(int(attempt.colors.size()), attempt.colors.data(), attempt.depth));
        EXPECT_EQ(CountLogEntries(LogType_Error, attempt.error), 1);
        // A refused call must leave the earlier target whole: one colour buffer, still on screen.
        EXPECT_EQ(camera.GetTargetColorBufferCount(), 1);
        EXPECT_FALSE(camera.IsOffscreen());
    }

    // Two buffers of one size: the camera draws off-screen into both, rect by the buffers' texture.
    const RenderBuffer colors[2] = {ColorBufferOf(small), ColorBufferOf(small2)};
    EXPECT_TRUE(camera.SetTargetBuffers(2, colors, DepthBufferOf(small)));
    EXPECT_EQ(camera.GetTargetColorBufferCount(), 2);
    EXPECT_EQ(camera.GetTargetBuffersTexture(), small);
    EXPECT_TRUE(camera.IsOffscreen());
    EXPECT_EQ(GetRenderManager().GetOffscreenCameras().size(), 1u);
    // Creating textures and earlier calls may have bound targets; after this, entry 0 comes from
    // the render below.
    device.targets.clear();
    Render(camera);
    ASSERT_FALSE(device.targets.empty());
    EXPECT_EQ(device.targets[0].count, 2);
    EXPECT_EQ(device.targets[0].color, small->GetColorSurface());

    // A surface word a script made up is no surface: the back buffer stands in.
    const RenderBuffer forged{0, reinterpret_cast<RenderSurfaceBase*>(&camera)};
    EXPECT_FALSE(ResolveRenderBufferSurface(forged).IsValid());
    // Both parts are real, but the ID names one texture and the surface belongs to another, so the
    // pair does not resolve.
    EXPECT_FALSE(ResolveRenderBufferSurface(RenderBuffer{small->GetInstanceID(), large->GetColorSurface().object}).IsValid());
}

TEST_F(CameraTargetTest, SettingTheTargetTextureItHasLeavesTheCameraWhereItIs)
{
    RenderTexture* texture = MakeTexture(64, 64);
    Camera& first = MakeCamera("First");
    Camera& second = MakeCamera("Second");
    first.SetTargetTexture(texture);
    second.SetTargetTexture(texture);
    // A reference to the live list, so the later checks see changes without asking again.
    const RenderManager::CameraContainer& offscreen = GetRenderManager().GetOffscreenCameras();
    ASSERT_EQ(offscreen.size(), 2u);
    EXPECT_EQ(offscreen.front().Get(), &first);
    // Re-registering would put the first camera behind the second of equal depth.
    first.SetTargetTexture(texture);
    EXPECT_EQ(offscreen.front().Get(), &first);
    first.SetTargetTexture(nullptr);
    // The first camera has moved to the on-screen list, while the second keeps the texture.
    EXPECT_EQ(offscreen.size(), 1u);
    EXPECT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u);
}

TEST_F(CameraTargetTest, DepthTexturesAreRenderedBoundAndReturnedToThePool)
{
    // Mapped, because the camera looks these shaders up by name.
    MakeShader(kDepthShader, true);
    MakeShader(kDepthNormalsShader, true);
    ASSERT_NE(mapper->FindShader("Hidden/Camera-DepthTexture"), nullptr);
    // Made here and not in SetUp; TearDown finds it through its slot.
    auto* quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
    quality->SetSoftParticles(true);
    Camera& camera = MakeCamera("Eye");
    camera.SetRenderingPath(kRenderingPathForward);
    OneMaterialRenderer box(MakeMaterial(MakeShader(kOpaque))->GetInstanceID(), Vector3f(0, 0, 5));
    CameraCullResults results;
    // The results are filled in by hand instead of by Cull, so the valid flag has to be set here
    // too.
    results.isValid = true;
    VisibleNode node;
    node.renderer = &box;
    node.transformInfo = box.GetTransformInfo();
    results.visibleNodes.push_back(node);
    // RenderDepthTextures is called outside Camera::Render here, so the test has to name the
    // current camera itself.
    GetRenderManager().SetCurrentCamera(&camera);
    const FastPropertyName depthName("_CameraDepthTexture");
    const FastPropertyName normalsName("_CameraDepthNormalsTexture");

    // Mode 0: nothing, and soft particles stay off.
    camera.RenderDepthTextures(results);
    // The quality setting alone is not enough: soft particles compare against the depth texture,
    // and there is none yet.
    EXPECT_FALSE(GetGlobalShaderKeywords().IsEnabled(RenderLoopKeywords::SoftParticlesOn));
    EXPECT_EQ(camera.GetDepthTexture(), nullptr);

    camera.SetDepthTextureMode(kDepthTextureModeDepth);
    camera.RenderDepthTextures(results);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(RenderLoopKeywords::SoftParticlesOn));
    RenderTexture* depth = camera.GetDepthTexture();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetColorFormat(), kRTFormatDepth);
    // Nearest filtering, since a blend of two depths across an edge would be the depth of neither
    // surface.
    EXPECT_EQ(depth->GetFilterMode(), kTexFilterNearest);
    // The texture is published as a global property, so any shader can sample it by this name.
    EXPECT_EQ(GetGlobalProperties().FindTexEnv(depthName)->GetTextureID(), depth->GetTextureID());
    EXPECT_EQ(box.draws, 1) << "the box drew with the depth shader's matching sub-shader";
    // Only the depth shader sets a red of 0.9, so the box was drawn with it and not with its own
    // white material.
    EXPECT_NE(std::find(device.colors.begin(), device.colors.end(), 0.9f), device.colors.end());

    camera.SetDepthTextureMode(kDepthTextureModeDepthNormals);
    device.clears.clear();
    camera.RenderDepthTextures(results);
    RenderTexture* normals = camera.GetDepthNormalsTexture();
    ASSERT_NE(normals, nullptr);
    // The mode now asks for depth-normals alone, so the plain depth texture is not cleared or
    // drawn again.
    ASSERT_EQ(device.clears.size(), 1u);
    EXPECT_EQ(std::vector<float>(device.clears[0].color, device.clears[0].color + 4),
              (std::vector<float>{0.5f, 0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(GetGlobalProperties().FindTexEnv(normalsName)->GetTextureID(), normals->GetTextureID());

    const size_t freeBefore = GetTemporaryRenderTexturePool().GetFreeCount();
    camera.ReleaseDepthTextures();
    // Two come back: the depth texture of the earlier call was still held although the mode had
    // changed since.
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetFreeCount(), freeBefore + 2);
    EXPECT_EQ(camera.GetDepthTexture(), nullptr);
    EXPECT_EQ(camera.GetDepthNormalsTexture(), nullptr);
}

TEST_F(CameraTargetTest, AMissingDepthShaderSkipsTheDepthTextureSilently)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeDepthNormals);
    CameraCullResults results;
    results.isValid = true;
    // Needed for the same reason as in the test above, so that a missing shader is the one thing
    // wrong.
    GetRenderManager().SetCurrentCamera(&camera);
    CapturedLog().clear();
    camera.RenderDepthTextures(results);
    EXPECT_EQ(camera.GetDepthTexture(), nullptr);
    EXPECT_EQ(camera.GetDepthNormalsTexture(), nullptr);
    EXPECT_TRUE(CapturedLog().empty());
    // The shader has to be looked up before a texture is borrowed; the other way round the pool
    // would have created one for nothing.
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetCreatedCount(), 0);
}

TEST_F(CameraTargetTest, CubeMapFacesRenderInOrderAndTheCameraIsPutBack)
{
    Camera& camera = MakeCamera("Eye");
    // Path, aspect and field of view are set to particular values so that the checks at the end
    // can tell whether they were put back.
    camera.SetRenderingPath(kRenderingPathPrePass);
    camera.SetAspect(2.0f);
    camera.SetFov(50.0f);
    RenderTexture* cube = MakeTexture(64, 64, 4);

    device.targets.clear();
    // 63 is binary 111111, one bit for each of the six faces.
    EXPECT_TRUE(camera.RenderToCubemap(cube, 63));
    std::vector<int> faces;
    // Bindings with a negative face, such as a return to an ordinary target, are skipped; the rest
    // must come in face order.
    for (const CameraTargetDevice::TargetRecord& target : device.targets)
        if (target.cubeFace >= 0)
            faces.push_back(target.cubeFace);
    EXPECT_EQ(faces, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Every face goes through its own cull and render, so the three messages appear six times, 18
    // in all.
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender",
                                                          "Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender",
                                                          "Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender",
                                                          "Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender",
                                                          "Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender",
                                                          "Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender"}));
    // The face +X looks along +X with the image's rows mirrored.
    ASSERT_FALSE(device.views.empty());
    // The device keeps just the last value set, so this shows the mode was turned off again after
    // the mirrored faces.
    EXPECT_FALSE(device.userBackface);

    EXPECT_EQ(camera.GetStoredRenderingPath(), kRenderingPathPrePass);
    EXPECT_FLOAT_EQ(camera.GetAspect(), 2.0f);
    EXPECT_FLOAT_EQ(camera.GetFov(), 50.0f);
    EXPECT_EQ(camera.GetTargetTexture(), nullptr);
    // The view matrices used for the faces must not stay behind as an override, or the camera
    // would stop following its transform.
    EXPECT_TRUE(camera.IsImplicitWorldToCameraMatrix());
    // Still explicit: a viewport change keeps the aspect.
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1.0f));
    EXPECT_FLOAT_EQ(camera.GetAspect(), 2.0f);

    // Mask 0 borrows and puts back without rendering.
    CameraMessages().clear();
    EXPECT_TRUE(camera.RenderToCubemap(cube, 0));
    EXPECT_TRUE(CameraMessages().empty());

    CapturedLog().clear();
    // The size is right and the dimension is not, so the flat texture is refused with one error.
    EXPECT_FALSE(camera.RenderToCubemap(MakeTexture(64, 64, 2), 63));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Render texture must be a cubemap"), 1);
}

TEST_F(CameraTargetTest, CubeMapTexturesAreReadBackFaceByFaceAndUploaded)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetFov(50.0f);
    // Not added to made, so the test destroys it at its end.
    Cubemap* cube = static_cast<Cubemap*>(Object::CreateByClassID(ClassID(Cubemap), 0, kMemTexture, kCreateObjectDefault));
    ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatARGB32, Texture2D::kMipmapMask, 6));

    // +Y and -Z only: the reads land in faces 2 and 5, the rest stays as it was.
    EXPECT_TRUE(camera.RenderToCubemap(cube, (1 << 2) | (1 << 5)));
    // The mask is 4 + 32 = 36, two bits, hence two reads.
    EXPECT_EQ(device.readbacks, 2);
    // The device fills with its read count, so a 1 here says that face 2 was read first and the 2
    // below that face 5 came second.
    EXPECT_EQ(cube->GetRawImageData(2)[0], 1);
    // 15 * 16 * 4 + 60 = 1020 is the first byte of the last pixel, so the read reached the far
    // corner. Byte 1024 starts the next mip level, where averaging pixels of 2 gives 2 again.
    EXPECT_EQ(cube->GetRawImageData(5)[15 * 16 * 4 + 60], 2);
    // Face 0 is not in the mask, so its bytes must be untouched.
    EXPECT_EQ(cube->GetRawImageData(0)[0], 0xCD);
    // Mip maps rebuilt from the read face, then uploaded with the colour space of a rendered image.
    EXPECT_EQ(cube->GetRawImageData(5)[16 * 16 * 4], 2);
    EXPECT_TRUE(cube->IsUploaded());
    EXPECT_EQ(cube->GetStoredColorSpace(), 1);
    EXPECT_FALSE(device.userBackface);
    EXPECT_FLOAT_EQ(camera.GetFov(), 50.0f);
    EXPECT_EQ(camera.GetTargetTexture(), nullptr);
    // The temporary texture went back to the pool: a second render reuses it.
    const int made = GetTemporaryRenderTexturePool().GetCreatedCount();
    EXPECT_TRUE(camera.RenderToCubemap(cube, 63));
    // Two reads from the first call and six from this one.
    EXPECT_EQ(device.readbacks, 8);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetCreatedCount(), made);

    CapturedLog().clear();
    // Same size and six faces as before; the channel order is what gets it refused.
    ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, 0, 6));
    EXPECT_FALSE(camera.RenderToCubemap(cube, 63));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Unsupported cubemap format - needs to be ARGB32 or RGB24"), 1);
    // The cast picks the Cubemap overload; a bare nullptr would fit the RenderTexture one as well.
    EXPECT_FALSE(camera.RenderToCubemap(static_cast<Cubemap*>(nullptr), 63));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Cubemap is null"), 1);
    // Both refusals came before any face was read.
    EXPECT_EQ(device.readbacks, 8);
    DestroyOneObject(cube);
}

TEST_F(CameraTargetTest, AStereoCameraRendersBothEyesWithShiftedViews)
{
    StereoScreen screen;
    ScreenManagerInterface::Install(&screen);
    Camera& camera = MakeCamera("Eye");
    camera.SetStereoSeparation(0.2f);
    EXPECT_TRUE(camera.GetStereoEnabled());
    // Taken before rendering, as the unshifted view that each eye's matrix is compared with.
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    device.views.clear();
    GetRenderManager().RenderCameras();
    // Eye 0, then eye 1, then back to 0, so that later drawing does not stay directed at the
    // second eye.
    EXPECT_EQ(device.eyes, (std::vector<int>{0, 1, 0}));
    // Each eye's view moves its x translation by half the separation.
    std::vector<float> shifts;
    for (const Matrix4x4f& eyeView : device.views)
        shifts.push_back(eyeView.Get(0, 3) - view.Get(0, 3));
    // Half of 0.2 is 0.1, once to each side. The list may hold other views too, so the shifts are
    // searched for; the match is exact and would not allow for rounding.
    EXPECT_NE(std::find(shifts.begin(), shifts.end(), -0.1f), shifts.end());
    EXPECT_NE(std::find(shifts.begin(), shifts.end(), 0.1f), shifts.end());
    // The eye matrices are temporary: left in place, they would freeze the camera's view and
    // projection.
    EXPECT_TRUE(camera.IsImplicitWorldToCameraMatrix());
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    // A camera drawing into a texture shows no stereo.
    camera.SetTargetTexture(MakeTexture(32, 32));
    // The screen is still stereoscopic here, so the target texture alone turns stereo off.
    EXPECT_FALSE(camera.GetStereoEnabled());
}
