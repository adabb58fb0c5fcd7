// Shadow maps on the real OpenGL device over a headless context: the
// directional atlas shape per cascade count, the untouched outer texel ring
// of a single cascade, no map (and nothing kept from the temporary pool)
// without receivers or casters; the point light's six cube faces and the spot
// light's cone; the screen-space blur without its shaders.
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Shadows/ShadowBlur.h"
#include "Runtime/Rendering/Shadows/ShadowMaps.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/Rendering/OpenGLCameraTest.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <memory>
#include <vector>

namespace
{
// A minimal caster: only depth matters, so the fragment program writes a constant colour. The bias
// is multiplied by w before it is added to z, so after the perspective divide every vertex is
// shifted by the same amount: (z + b * w) / w = z / w + b.
const char* const kCasterShader =
    "Shader \"Test/Caster\" { SubShader { Tags { \"RenderType\" = \"Opaque\" }\n"
    "Pass { Name \"SHADOWCASTER\" Tags { \"LightMode\" = \"ShadowCaster\" } Fog { Mode Off }\n"
    "Program \"vp\" { SubProgram \"opengl \" {\n\"!!GLSL\n"
    "uniform vec4 zarvo_LightShadowBias;\n"
    "#ifdef VERTEX\nvoid main() {\n  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "  gl_Position.z += zarvo_LightShadowBias.x * gl_Position.w;\n}\n#endif\n"
    "#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(0.0); }\n#endif\n"
    "\"\n} } } } }";

// A scene with one camera and one directional light on a running OpenGL device, plus a cube mesh
// and a caster material for tests to place. RenderMap takes a light through the frame's steps up
// to its shadow map. The map it returns is borrowed from the temporary pool, so the caller has to
// release it, or the pool counts some tests compare will be off.
class ShadowMapGLTest : public OpenGLCameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // The context must run before the shader and mesh are made. A failure leaves SetUp at
        // once, with the later members still null, which TearDown has to cope with.
        ASSERT_TRUE(StartOpenGL());
        quality = static_cast<QualitySettings*>(GetManagerFromSlot(kManagerSlotQualitySettings));
        // A quality manager already in the slot is used as it is; one made here is marked so that
        // TearDown removes it again.
        if (!quality)
        {
            quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
            madeQuality = true;
        }
        quality->SetQualityLevel(2, false);  // low shadow resolution: a small map to read back
        quality->SetShadowDistance(50.0f);
        quality->SetShadowProjection(0);

        shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetScriptChecked(EngineString(kCasterShader), false);
        material = Material::CreateMaterial(shader, kHideAndDontSave);
        mesh = MakeCubeMesh();

        // Looking along +z from the origin; the sun straight down.
        camera = &MakeCamera("Eye");
        camera->SetFar(100.0f);
        // The helper makes a game object with a camera on it. The light only needs the object, so
        // the camera is disabled to keep it from rendering.
        Camera& holder = MakeCameraAt("Sun", Vector3f(0, 10, 0));
        holder.SetEnabled(false);
        // A quarter turn about x, which takes the +z the light shines along to -y.
        holder.GetGameObject().GetTransform().SetRotation(Quaternionf(0.70710677f, 0, 0, 0.70710677f));
        light = NewSceneObject<Light>();
        light->SetType(kLightDirectional);
        light->SetShadowType(kShadowHard);
        holder.GetGameObject().AttachComponent(*light);
    }

    void TearDown() override
    {
        // Comes first, while the device and the objects behind the targets still exist.
        ReleaseRenderTargets();
        CameraTest::TearDown();
        // The scene is already gone, so no renderer still refers to these. The material goes
        // before the shader it was made from, and null entries from a SetUp cut short are passed
        // over.
        for (Object* object : std::initializer_list<Object*>{material, shader, mesh})
            if (object)
                DestroyObjectImmediateChecked(object, true);
        if (madeQuality)
        {
            SetManagerInSlot(kManagerSlotQualitySettings, nullptr);
            DestroyObjectImmediateChecked(quality, true);
        }
        if (device)
        {
            // Puts the back buffer in place of whatever map was drawn last, before the context is
            // shut down.
            RenderSurfaceHandle back = device->GetBackBufferColorSurface();
            device->SetRenderTargets(1, &back, device->GetBackBufferDepthSurface(), 0, -1);
        }
        StopOpenGL();
    }

    // The camera's cull, then the light's map for the receivers (null when none is made).
    RenderTexture* RenderMap(const MinMaxAABB& receivers, const Light* of = nullptr, Matrix4x4f* shadowMatrix = nullptr)
    {
        // Brings renderers added or changed since the last call up to date; the cull below depends
        // on their current bounds.
        UpdateAllRenderersForFrame();
        device->SetViewport(0, 0, 64, 64);
        // Fresh results for each call. They are kept in a member because the visible light found
        // below points into them.
        results = std::make_unique<CameraCullResults>();
        camera->Cull(*results);
        const VisibleLight* visible = nullptr;
        for (const VisibleLight& candidate : results->lights.lights)
            if (candidate.light == (of ? of : light))
                visible = &candidate;
        // ADD_FAILURE does not leave the function, so null is returned as well and the caller's
        // own check stops the test.
        if (!visible)
        {
            ADD_FAILURE() << "the light is not visible";
            return nullptr;
        }
        ShadowCullData data = results->shadowCullData;
        Matrix4x4f matrices[4];
        RenderTexture* map = RenderShadowMaps(data, *visible, receivers, matrices);
        // Only the first matrix is passed on, which is enough for a light with a single view, such
        // as the spot light.
        if (shadowMatrix)
            *shadowMatrix = matrices[0];
        return map;
    }

    Light& MakeLight(int type, const Vector3f& position, const Quaternionf& rotation, float range)
    {
        Camera& holder = MakeCameraAt("Lamp", position);
        // As with the sun, the camera is only the light's carrier and must not render.
        holder.SetEnabled(false);
        holder.GetGameObject().GetTransform().SetRotation(rotation);
        Light* made = NewSceneObject<Light>();
        made->SetType(type);
        made->SetRange(range);
        made->SetShadowType(kShadowHard);
        holder.GetGameObject().AttachComponent(*made);
        return *made;
    }

    // A running total of the frame statistics, so tests take it before and after a map and compare
    // the difference.
    int CastersDrawn() const { return device->GetFrameStats().GetRenderLoopStats().shadowCasters; }

    const Vector4f& ProjectionParams()
    {
        // Stands in when the property was never set: -1 matches no expected near or far distance,
        // so the test fails on a comparison instead of reading through null. It is static because
        // a reference to it is returned.
        static const Vector4f none(-1, -1, -1, -1);
        const Vector4f* value = GetGlobalProperties().GetVector(FastPropertyName("_ShadowProjectionParams"));
        return value ? *value : none;
    }

    bool madeQuality = false;
    QualitySettings* quality = nullptr;
    Shader* shader = nullptr;
    Material* material = nullptr;
    Mesh* mesh = nullptr;
    // The camera and the light belong to game objects, which CameraTest::TearDown destroys, so
    // TearDown here does not destroy them itself.
    Camera* camera = nullptr;
    Light* light = nullptr;
    std::unique_ptr<CameraCullResults> results;
};

TEST_F(ShadowMapGLTest, AtlasShapeOuterRingAndNoMapWithoutReceiversOrCasters)
{
    // Checked first, because without a working shader no caster is drawn and the later failures
    // would point at the map instead.
    ASSERT_TRUE(shader->IsSupported());
    ASSERT_TRUE(GetGraphicsCaps().shadowFlagA);
    // A slab far wider than the receivers covers the whole single cascade (thick
    // enough that the bias keeps its faces within the light camera's depth range).
    GameObject& slab = AddCubeObject(*mesh, *material, Vector3f(0, 4, 10), Vector3f(60, 4, 60));
    const MinMaxAABB receivers(Vector3f(-2, -0.5f, 8), Vector3f(2, 0.5f, 12));
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();

    quality->SetShadowCascades(1);
    RenderTexture* map = RenderMap(receivers);
    ASSERT_NE(map, nullptr);
    const int size = map->GetWidth();
    ASSERT_EQ(map->GetHeight(), size);
    std::vector<float> depth(size_t(size) * size_t(size));
    // Reads whatever framebuffer is bound, so no other target may be set between RenderMap and
    // this call.
    g_GL.ReadPixels(0, 0, size, size, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    int ringDrawn = 0, innerClear = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const bool ring = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            const float d = depth[size_t(y) * size_t(size) + size_t(x)];
            // A depth of 1 is the cleared value, meaning nothing was drawn there. Both conditions
            // count as 0 or 1: ring texels that were drawn, and inner ones that were not. In a map
            // of 4 by 4 texels, 12 form the ring and 4 lie inside, and both counts must end at 0.
            ringDrawn += ring && d < 1.0f;
            innerClear += !ring && d >= 1.0f;
        }
    EXPECT_EQ(ringDrawn, 0);
    EXPECT_EQ(innerClear, 0);
    // Given back at once, since the end of the test expects every buffer the pool made to be free.
    pool.ReleaseTempBuffer(map);

    // Two cascades side by side: twice as wide as high.
    quality->SetShadowCascades(2);
    map = RenderMap(receivers);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetWidth(), 2 * map->GetHeight());
    pool.ReleaseTempBuffer(map);

    // No receivers: no map, and the pool makes nothing.
    const int created = pool.GetCreatedCount();
    EXPECT_EQ(RenderMap(MinMaxAABB()), nullptr);
    EXPECT_EQ(pool.GetCreatedCount(), created);
    // No casters: no map, and whatever the pool lent is back in it.
    slab.QueryComponent<MeshRenderer>()->SetCastShadows(false);
    EXPECT_EQ(RenderMap(receivers), nullptr);
    EXPECT_EQ(pool.GetFreeCount(), size_t(pool.GetCreatedCount()));
}
TEST_F(ShadowMapGLTest, PointLightFacesAndSpotLightCone)
{
    ASSERT_TRUE(shader->IsSupported());
    ASSERT_TRUE(GetGraphicsCaps().hasRenderToCubemap);
    // Near is the smaller of 0.01 and range / 100; each face looks along its axis.
    const Vector3f origin(1, 2, 3);
    const Vector3f axes[6] = {Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                              Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1)};
    // One range for each side of the near rule: 0.5 gives 0.5 * 0.01 = 0.005, while 10 would give
    // 0.1 and is held at 0.01. The far distances are 0.505 and 10.1.
    for (float range : {0.5f, 10.0f})
        for (int face = 0; face < 6; ++face)
        {
            SCOPED_TRACE(testing::Message() << "range " << range << " face " << face);
            // Besides returning the matrix, the call sets the global projection parameters, which
            // is why they are read after it.
            const Matrix4x4f viewProjection = SetupPointShadowFace(origin, range, face);
            const Vector4f params = ProjectionParams();
            EXPECT_FLOAT_EQ(params.y, range < 1.0f ? range * 0.01f : 0.01f);
            EXPECT_FLOAT_EQ(params.z, range * 1.01f);
            Vector3f clip;
            // A point half the range out along the face's axis must land in the centre of the
            // view, between the near and far planes.
            ASSERT_TRUE(viewProjection.PerspectiveMultiplyPoint3(origin + axes[face] * (range * 0.5f), clip));
            EXPECT_NEAR(clip.x, 0.0f, 1e-4f);
            EXPECT_NEAR(clip.y, 0.0f, 1e-4f);
            EXPECT_GT(clip.z, -1.0f);
            EXPECT_LT(clip.z, 1.0f);
        }

    // A point light in the middle: a caster on its +x side is drawn into that face only.
    Light& point = MakeLight(kLightPoint, Vector3f(0, 2, 10), Quaternionf(0, 0, 0, 1), 10.0f);
    AddCubeObject(*mesh, *material, Vector3f(3, 2, 10));
    const MinMaxAABB receivers(Vector3f(-5, -0.5f, 5), Vector3f(5, 0.5f, 15));
    // The statistics already hold earlier draws, so only the increase counts. One caster drawn
    // into one of six faces adds 1; drawn into all of them it would add 6.
    int before = CastersDrawn();
    RenderTexture* map = RenderMap(receivers, &point);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDimension(), kTexDimCUBE);
    EXPECT_EQ(CastersDrawn() - before, 1);
    const Vector4f positionRange = device->GetBuiltinParamValues().GetVectorParam(kShaderVecLightPositionRange);
    EXPECT_FLOAT_EQ(positionRange.x, 0.0f);
    EXPECT_FLOAT_EQ(positionRange.z, 10.0f);
    // The last component is the reciprocal of the range: 1 / 10 = 0.1.
    EXPECT_FLOAT_EQ(positionRange.w, 0.1f);
    GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
    // Takes the point light out of the cull that follows for the spot light.
    point.SetEnabled(false);

    // A spot light looking down at the caster: near at range × 0.04, the bias as it stands.
    Light& spot = MakeLight(kLightSpot, Vector3f(3, 10, 10), Quaternionf(0.70710677f, 0, 0, 0.70710677f), 20.0f);
    spot.SetSpotAngle(60.0f);
    spot.SetShadowBias(0.3f);
    before = CastersDrawn();
    Matrix4x4f shadowMatrix;
    map = RenderMap(receivers, &spot, &shadowMatrix);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDimension(), kTexDim2D);
    EXPECT_EQ(CastersDrawn() - before, 1);
    // 20 * 0.04 = 0.8. The far distance is the range itself, without the factor of 1.01 the point
    // light has.
    EXPECT_FLOAT_EQ(ProjectionParams().y, 0.8f);
    EXPECT_FLOAT_EQ(ProjectionParams().z, 20.0f);
    const Vector4f bias = device->GetBuiltinParamValues().GetVectorParam(kShaderVecLightShadowBias);
    EXPECT_FLOAT_EQ(bias.x, 0.3f);
    EXPECT_FLOAT_EQ(bias.y, 0.0f);
    // The point under the light lands in the middle of the map.
    Vector3f uv;
    // The point lies 8 units below the light on its axis. The matrix leads to texture coordinates
    // from 0 to 1, not to clip space, so the middle is 0.5 and the depth lies between 0 and 1.
    ASSERT_TRUE(shadowMatrix.PerspectiveMultiplyPoint3(Vector3f(3, 2, 10), uv));
    EXPECT_NEAR(uv.x, 0.5f, 1e-3f);
    EXPECT_NEAR(uv.y, 0.5f, 1e-3f);
    EXPECT_GT(uv.z, 0.0f);
    EXPECT_LT(uv.z, 1.0f);
    GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
}
TEST_F(ShadowMapGLTest, BlurWithoutItsShadersGivesTheCollectedTextureBackQuietly)
{
    // The blur is called outside a camera's pass here, so the current camera has to be set by
    // hand.
    GetRenderManager().SetCurrentCamera(camera);
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    RenderTexture* collected = pool.GetTempBuffer(-1, -1, 0, 0, 0, 0, 1);
    ASSERT_NE(collected, nullptr);
    // Taken while the collected texture is on loan, so that one is not counted.
    const size_t freeBefore = pool.GetFreeCount();
    // Drops what SetUp may have logged, so that anything found later comes from the blur.
    CapturedLog().clear();
    RenderTexture* blurred = BlurScreenShadowMap(collected, 50.0f, 4.0f, 0.5f);
    ASSERT_NE(blurred, nullptr);
    EXPECT_NE(blurred, collected);
    EXPECT_EQ(blurred->GetWidth(), collected->GetWidth());
    // The result is still on loan and did not come out of the free buffers, or the gain would be
    // cancelled out.
    EXPECT_EQ(pool.GetFreeCount(), freeBefore + 1);  // the collected one is back
    EXPECT_TRUE(CapturedLog().empty());
    const Vector4f* params = GetGlobalProperties().GetVector(FastPropertyName("zarvo_ShadowBlurParams"));
    ASSERT_NE(params, nullptr);
    // Both values are divided by the distance of 50: 0.2 / 50 = 0.004, and 4 / 50 * 0.5 = 0.04.
    EXPECT_FLOAT_EQ(params->x, 0.2f / 50.0f);
    EXPECT_FLOAT_EQ(params->y, 4.0f / 50.0f * 0.5f);
    pool.ReleaseTempBuffer(blurred);
    // The camera is destroyed in TearDown, so it must not stay current.
    GetRenderManager().SetCurrentCamera(nullptr);
}
} // namespace
