// Blits and image filters on the real OpenGL device over a headless context,
// read back from small render textures: every pass of a material or one, an
// invalid pass, a source stored upside down, the taps of a multi-tap blit,
// and a camera's filter chains (order, hand-over, the opaque step, LDR).
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Rendering/ImageFilters/ImageFilters.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Rendering/Skybox/Skybox.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/Rendering/OpenGLCameraTest.h"

#include <array>
#include <functional>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One pass of a full-screen program: BODY sets gl_FragColor from uv (unit 0)
// and the taps t0..t3.
std::string PassText(const char* state, const char* body)
{
    // The state text follows the fixed defaults, so a caller can add something like a Blend mode
    // without repeating them. One GLSL text holds both stages and the VERTEX and FRAGMENT defines
    // pick the half to compile. The varyings must therefore stay above both blocks.
    return std::string("Pass { ZTest Always Cull Off ZWrite Off Fog { Mode Off } ") + state +
           " Program \"vp\" { SubProgram \"opengl \" {\n\"!!GLSL\n"
           "uniform sampler2D _MainTex;\n"
           "varying vec2 t0; varying vec2 t1; varying vec2 t2; varying vec2 t3;\n"
           "#ifdef VERTEX\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
           "  t0 = gl_MultiTexCoord0.xy; t1 = gl_MultiTexCoord1.xy; t2 = gl_MultiTexCoord2.xy; t3 = gl_MultiTexCoord3.xy; }\n#endif\n"
           "#ifdef FRAGMENT\nvoid main() { " +
           body + " }\n#endif\n\"\n} } }\n";
}

// OpenGL never stores render textures upside down; devices that do mark them
// with a negative vertical texel size, set here by hand.
struct TexelSizeAccess : Texture
{
    // Naming the setter through a derived struct gets past its protected access, while the pointer
    // still belongs to the base class. It can therefore be applied to any Texture, and no
    // TexelSizeAccess object is ever created.
    static constexpr auto kSet = &TexelSizeAccess::SetTexelSize;
};

// The magnitude is taken first, so the result does not depend on the sign left by an earlier call:
// 1 after -1 gives the upright state back. The horizontal size is passed through unchanged.
void SetVerticalTexelSign(Texture& texture, float sign)
{
    (texture.*TexelSizeAccess::kSet)(texture.GetTexelSizeX(), sign * std::fabs(texture.GetTexelSizeY()));
}

class BlitGLTest : public OpenGLCameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test draws without a
        // device.
        ASSERT_TRUE(StartOpenGL());
    }

    void TearDown() override
    {
        // Shaders, materials and textures own GL resources, so they go while the context still
        // exists, and StopOpenGL has to stay last. The vector is walked forwards, which destroys
        // each material before the shader it was made from.
        for (Object* object : objects)
            DestroyObjectImmediateChecked(object, true);
        ReleaseRenderTargets();
        CameraTest::TearDown();
        StopOpenGL();
    }

    Material* MakeMaterial(const std::string& passes)
    {
        Shader* shader = static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        const std::string text = "Shader \"Test/Blit\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" { } } SubShader { " +
                                 passes + " } }";
        shader->SetScriptChecked(EngineString(text.c_str()), false);
        Material* material = Material::CreateMaterial(shader, kHideAndDontSave);
        // The material goes in ahead of its shader because TearDown destroys in this order.
        objects.push_back(material);
        objects.push_back(shader);
        return material;
    }

    // Takes a colour-only texture from the pool and leaves it active. A pooled texture may still
    // hold an earlier image, so it is cleared to zero. The additive and invalid-pass checks count
    // on that black start.
    RenderTexture* Target(int width, int height)
    {
        RenderTexture* texture = GetTemporaryRenderTexturePool().GetTempBuffer(width, height, 0, kRTFormatARGB32, 0, 0, 1);
        RenderTexture::SetActive(texture);
        const float black[4] = {0, 0, 0, 0};
        device->Clear(kGfxClearAll, black, 1.0f, 0);
        return texture;
    }

    // Reads the whole texture and leaves it active. glReadPixels delivers rows from the bottom up,
    // so pixel (x, y) is at y * width + x and index 0 is the bottom left corner. Four bytes per
    // pixel keep each row a multiple of the default pack alignment of 4, so no padding appears.
    std::vector<std::array<uint8_t, 4>> Read(RenderTexture* texture)
    {
        RenderTexture::SetActive(texture);
        std::vector<std::array<uint8_t, 4>> pixels(size_t(texture->GetWidth() * texture->GetHeight()));
        g_GL.ReadPixels(0, 0, texture->GetWidth(), texture->GetHeight(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    std::vector<Object*> objects;
};

TEST_F(BlitGLTest, EveryPassOrOnePassIsDrawnAndAnInvalidPassDrawsNothing)
{
    // With additive blending the red value counts the passes drawn: one adds 0.25 * 255, about 64,
    // and three add up to about 191. Rounding after each pass can give 192, hence the tolerance of
    // 1.
    const std::string add = PassText("Blend One One", "gl_FragColor = vec4(0.25, 0.0, 0.0, 1.0);");
    Material* material = MakeMaterial(add + add + add);
    ASSERT_EQ(material->GetPassCount(), 3);
    StartLogCapture();
    struct Case
    {
        // -1 asks for every pass. With three passes the valid indices are 0 to 2, so 3 is the
        // first one past the end and -2 lies below the special value. Both must leave the cleared
        // black.
        int pass;
        int red;
    } cases[] = {{-1, 191}, {1, 64}, {3, 0}, {-2, 0}};
    for (const Case& c : cases)
    {
        RenderTexture* target = Target(4, 4);
        Blit(nullptr, target, material, c.pass, true);
        const auto pixels = Read(target);
        EXPECT_NEAR(pixels[0][0], c.red, 1) << "pass " << c.pass;
        // Index 15 is the corner opposite index 0 in a 4 x 4 target, so the pair shows that the
        // quad reaches across the whole target.
        EXPECT_NEAR(pixels[15][0], c.red, 1) << "pass " << c.pass;
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(target);
    }
    // One error for each of the two invalid cases, 3 and -2; the valid ones must add none.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Invalid pass number for Graphics.Blit"), 2);
}

TEST_F(BlitGLTest, ASourceStoredUpsideDownComesOutUprightAndMultiTapFillsEachUnitAtEveryCorner)
{
    // A source dark at the bottom and bright at the top.
    Material* gradient = MakeMaterial(PassText("", "gl_FragColor = vec4(t0.y, 0.0, 0.0, 1.0);"));
    Material* copy = MakeMaterial(PassText("", "gl_FragColor = texture2D(_MainTex, t0);"));
    RenderTexture* source = Target(8, 8);
    Blit(nullptr, source, gradient, -1, true);
    const auto stored = Read(source);
    // Pixel centres of 8 rows lie at 1/16 to 15/16, so the bottom row holds about 16 and the top
    // row about 239. The bounds only make sure that the two ends differ clearly before orientation
    // is tested.
    ASSERT_LT(stored[0][0], 32);
    ASSERT_GT(stored[63][0], 223);

    RenderTexture* plain = Target(8, 8);
    SetVerticalTexelSign(*source, 1.0f);
    Blit(source, plain, copy, -1, true);
    EXPECT_NEAR(Read(plain)[0][0], stored[0][0], 2);
    RenderTexture* flipped = Target(8, 8);
    SetVerticalTexelSign(*source, -1.0f);
    Blit(source, flipped, copy, -1, true);
    // Bottom row of the copy = top row of what the texture holds.
    EXPECT_NEAR(Read(flipped)[0][0], stored[56][0], 2);
    EXPECT_NEAR(Read(flipped)[56][0], stored[0][0], 2);

    // Taps of 1, 2 and 4 texels along x from tap 0: the differences are the
    // same at every pixel, so each corner gave each unit its offset.
    SetVerticalTexelSign(*source, 1.0f);
    // The source is 8 texels wide, so one texel is 1/8 in uv. The factors bring each tap to the
    // same value: 1/8 * 4, 2/8 * 2 and 4/8 are all 0.5, read back as 128. Offsets scaled by the
    // 4-wide target instead would come out twice as large.
    Material* taps = MakeMaterial(PassText("", "gl_FragColor = vec4((t1.x - t0.x) * 4.0, (t2.x - t0.x) * 2.0, t3.x - t0.x, 1.0);"));
    RenderTexture* target = Target(4, 4);
    const Vector2f offsets[4] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(2, 0), Vector2f(4, 0)};
    BlitMultiTap(source, target, taps, 4, offsets);
    for (const auto& pixel : Read(target))
    {
        EXPECT_NEAR(pixel[0], 128, 2);
        EXPECT_NEAR(pixel[1], 128, 2);
        EXPECT_NEAR(pixel[2], 128, 2);
    }
}

TEST_F(BlitGLTest, NoDestinationInsideAFilterIsTheBackBufferAndTheFiltersTargetKeepsTheSourcesDepth)
{
    // The source is created with a depth buffer and the destination without one, so the depth
    // surface expected inside a filter can only come from the source.
    RenderTexture* source = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 2, kRTFormatARGB32, 0, 0, 1);
    RenderTexture* destination = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 0, kRTFormatARGB32, 0, 0, 1);
    ImageFilterContext& context = GetImageFilterContext();
    // The context is reached by reference and outlives the test, so a copy is put back at the end.
    // The checks in between are EXPECTs, which do not return early and skip that.
    const ImageFilterContext saved = context;
    context.insideFilter = true;
    context.source = source;
    context.destination = destination;
    RenderSurfaceHandle color, depth;
    // The context has a destination set, so this also shows that null is not replaced by it.
    GetBlitTargetSurfaces(nullptr, color, depth);
    EXPECT_EQ(color, device->GetBackBufferColorSurface());
    EXPECT_EQ(depth, device->GetBackBufferDepthSurface());
    GetBlitTargetSurfaces(destination, color, depth);
    EXPECT_EQ(color, destination->GetColorSurface());
    EXPECT_EQ(depth, source->GetDepthSurface());
    context.insideFilter = false;
    // The context still names the source, but outside a filter it is ignored and the destination
    // supplies its own depth.
    GetBlitTargetSurfaces(destination, color, depth);
    EXPECT_EQ(depth, destination->GetDepthSurface());
    context = saved;
}

// ---- Image filters

// What each filter call was handed.
struct FilterCall
{
    InstanceID component;
    RenderTexture* source;
    RenderTexture* destination;
};
// Filters are registered as plain function pointers and cannot carry state, so the tests pass it
// through these variables. They keep their values until TearDown resets them.
std::vector<FilterCall> s_Calls;
Material* s_FilterMaterial = nullptr;
std::function<void(RenderTexture* source)> s_OnCall;

// The call is recorded before the hook runs, so the hook finds its own call already counted in
// s_Calls. The hook runs before the blit, so it can read the source untouched and still choose the
// material for this very call.
void FilterThroughMaterial(Object* component, Object* source, Object* destination)
{
    auto* from = static_cast<RenderTexture*>(source);
    auto* to = static_cast<RenderTexture*>(destination);
    s_Calls.push_back({component->GetInstanceID(), from, to});
    if (s_OnCall)
        s_OnCall(from);
    Blit(from, to, s_FilterMaterial, -1, true);
}

class ImageFilterGLTest : public BlitGLTest
{
protected:
    void TearDown() override
    {
        // The hook may capture locals of the finished test by reference, and the material pointer
        // refers to an object the base TearDown destroys, so both are dropped first.
        s_Calls.clear();
        s_OnCall = nullptr;
        s_FilterMaterial = nullptr;
        BlitGLTest::TearDown();
    }

    // A camera drawing into a 16 x 16 texture, cleared to orange.
    Camera& FilteredCamera()
    {
        Camera& camera = MakeCameraAt("eye", Vector3f(0, 0, -3));
        target = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 2, kRTFormatARGB32, 0, 0, 1);
        camera.SetTargetTexture(target);
        camera.SetClearFlags(kCameraClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(1.0f, 0.5f, 0.0f, 1.0f));
        return camera;
    }

    // The object is created under the TextMesh class ID and then cast, so this holds only while
    // that ID produces a CameraMessageRecorder in these tests. Components are attached in call
    // order, which the filter order follows.
    CameraMessageRecorder& AddComponent(Camera& camera)
    {
        auto* component = static_cast<CameraMessageRecorder*>(
            Object::CreateByClassID(ClassID(TextMesh), 0, kMemBaseObject, kCreateObjectDefault));
        camera.GetGameObject().AttachComponent(*component);
        return *component;
    }

    // Unlit fixed-function colour without fog gives exact pixel values to compare. No ZTest is
    // set, so the default depth test applies, and the queue decides when the object is drawn.
    // Depth is written only on request.
    Material* Solid(const char* queue, const char* color, const char* zwrite = "Off")
    {
        return MakeMaterial(std::string("Tags { \"Queue\" = \"") + queue + "\" } Pass { Cull Off Lighting Off ZWrite " +
                            zwrite + " Fog { Mode Off } Color " + color + " }");
    }

    // The row stride of 16 fits only textures of the camera target's size, and y counts from the
    // bottom.
    std::array<uint8_t, 4> Pixel(RenderTexture* texture, int x, int y) { return Read(texture)[size_t(y * 16 + x)]; }

    RenderTexture* target = nullptr;
};

TEST_F(ImageFilterGLTest, FiltersRunInComponentOrderAndHandTheImageAlongTheChain)
{
    Camera& camera = FilteredCamera();
    s_FilterMaterial = MakeMaterial(PassText("", "gl_FragColor = texture2D(_MainTex, t0);"));
    CameraMessageRecorder& before = *camera.GetGameObject().QueryComponent<CameraMessageRecorder>();
    CameraMessageRecorder& second = AddComponent(camera);
    CameraMessageRecorder& third = AddComponent(camera);
    CameraMessageRecorder& unused = AddComponent(camera);
    ImageFilters& filters = camera.GetRenderLoop().imageFilters;
    // The last two flags are conversion to LDR and running at the opaque step. Third is added
    // before second on purpose, so the order of the calls cannot come from the order of
    // registration.
    filters.Add({third.GetInstanceID(), &FilterThroughMaterial, false, false});
    filters.Add({second.GetInstanceID(), &FilterThroughMaterial, false, false});
    // Its component stands before the camera's: it goes to the front.
    filters.Add({before.GetInstanceID(), &FilterThroughMaterial, false, false});
    // Removing a filter that was never added must leave the other three in place.
    filters.Remove(&unused, &FilterThroughMaterial);
    ASSERT_TRUE(camera.StandaloneRender());

    ASSERT_EQ(s_Calls.size(), 3u);
    EXPECT_EQ(s_Calls[0].component, before.GetInstanceID());
    EXPECT_EQ(s_Calls[1].component, second.GetInstanceID());
    EXPECT_EQ(s_Calls[2].component, third.GetInstanceID());
    // The camera must draw into an intermediate texture when filters exist, and only the last
    // filter may write the real target.
    EXPECT_NE(s_Calls[0].source, target);
    EXPECT_EQ(s_Calls[0].destination, s_Calls[1].source);
    EXPECT_EQ(s_Calls[1].destination, s_Calls[2].source);
    EXPECT_NE(s_Calls[1].destination, target);
    EXPECT_EQ(s_Calls[2].destination, target);
    // The clear colour came through all three copies.
    const auto corner = Pixel(target, 3, 3);
    EXPECT_EQ(std::vector<int>({corner[0], corner[1], corner[2]}), std::vector<int>({255, 128, 0}));

    // One filter writes straight into the camera's target.
    filters.Remove(&second, &FilterThroughMaterial);
    filters.Remove(&third, &FilterThroughMaterial);
    // Calls pile up over renders, so the first render's three must go before counting again.
    s_Calls.clear();
    ASSERT_TRUE(camera.StandaloneRender());
    ASSERT_EQ(s_Calls.size(), 1u);
    EXPECT_NE(s_Calls[0].source, target);
    EXPECT_EQ(s_Calls[0].destination, target);
}

TEST_F(ImageFilterGLTest, AnOpaqueFilterRunsAfterTheSkyAndBeforeTransparentObjects)
{
    Camera& camera = FilteredCamera();
    camera.SetClearFlags(kCameraClearSkybox);
    Skybox* sky = NewSceneObject<Skybox>();
    sky->SetMaterial(Solid("Background", "(0, 0, 1, 1)"));
    camera.GetGameObject().AttachComponent(*sky);
    Mesh* cube = MakeCubeMesh();
    objects.push_back(cube);
    // A small opaque box in front hides the middle of a transparent one behind it.
    AddCubeObject(*cube, *Solid("Transparent", "(1, 0, 0, 1)"), Vector3f(0, 0, 0), Vector3f(1.6f, 1.6f, 1.6f));
    // This box must write depth, since the filter wipes out its colour and depth is all that can
    // hide the transparent box later. Its centre is 1.5 from the camera, the other's 3.
    AddCubeObject(*cube, *Solid("Geometry", "(1, 1, 1, 1)", "On"), Vector3f(0, 0, -1.5f), Vector3f(0.4f, 0.4f, 0.4f));
    UpdateAllRenderersForFrame();
    // The opaque filter paints green over the sky it was handed; the final one copies.
    Material* green = MakeMaterial(PassText("", "gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);"));
    Material* copy = MakeMaterial(PassText("", "gl_FragColor = texture2D(_MainTex, t0);"));
    CameraMessageRecorder& opaque = AddComponent(camera);
    CameraMessageRecorder& final = AddComponent(camera);
    ImageFilters& filters = camera.GetRenderLoop().imageFilters;
    filters.Add({opaque.GetInstanceID(), &FilterThroughMaterial, false, true});
    filters.Add({final.GetInstanceID(), &FilterThroughMaterial, false, false});
    std::vector<std::array<uint8_t, 4>> seenSources;
    // Both filters share one function, so the hook picks the material by call number: the first
    // call paints green, the second copies. The source is sampled before the blit, which is how
    // the blue sky is seen.
    s_OnCall = [&](RenderTexture* source) {
        seenSources.push_back(Pixel(source, 1, 1));
        s_FilterMaterial = s_Calls.size() == 1 ? green : copy;
    };
    ASSERT_TRUE(camera.StandaloneRender());

    ASSERT_EQ(s_Calls.size(), 2u);
    EXPECT_EQ(s_Calls[0].component, opaque.GetInstanceID());
    EXPECT_EQ(s_Calls[0].destination, s_Calls[1].source);
    EXPECT_EQ(s_Calls[1].destination, target);
    EXPECT_EQ(std::vector<int>({seenSources[0][0], seenSources[0][1], seenSources[0][2]}),
              std::vector<int>({0, 0, 255}));
    // The transparent box drew over the filter's green, tested against the depth the opaque box left.
    const auto corner = Pixel(target, 1, 1);
    const auto side = Pixel(target, 4, 8);
    const auto middle = Pixel(target, 8, 8);
    // The corner is outside both boxes and shows the filter's green. The side is covered by the
    // transparent box alone and turns red. The middle stays green, not white: the opaque box's
    // colour was painted over, yet its depth still rejected the red.
    EXPECT_EQ(std::vector<int>({corner[0], corner[1], corner[2]}), std::vector<int>({0, 255, 0}));
    EXPECT_EQ(std::vector<int>({side[0], side[1], side[2]}), std::vector<int>({255, 0, 0}));
    EXPECT_EQ(std::vector<int>({middle[0], middle[1], middle[2]}), std::vector<int>({0, 255, 0}));
}

TEST_F(ImageFilterGLTest, AnOpaqueFilterToLDRMakesTheSecondTextureLDRFromTheStart)
{
    Camera& camera = FilteredCamera();
    camera.SetHDR(true);
    if (!camera.GetUsingHDR())
        GTEST_SKIP() << "this device renders no HDR textures";
    s_FilterMaterial = MakeMaterial(PassText("", "gl_FragColor = texture2D(_MainTex, t0);"));
    CameraMessageRecorder& filter = AddComponent(camera);
    ImageFilters& filters = camera.GetRenderLoop().imageFilters;
    for (bool toLDR : {false, true})
    {
        // On the first round there is nothing to remove. On the second this takes out the earlier
        // entry, so just one filter with the new flag is registered.
        filters.Remove(&filter, &FilterThroughMaterial);
        filters.Add({filter.GetInstanceID(), &FilterThroughMaterial, toLDR, true});
        int secondFormat = -1;
        // The format is read while the filter is running, when the second texture is in use. If
        // the filter never ran, secondFormat would stay at -1.
        s_OnCall = [&](RenderTexture*) { secondFormat = filters.GetSecondTexture()->GetColorFormat(); };
        ASSERT_TRUE(camera.StandaloneRender());
        EXPECT_EQ(secondFormat, toLDR ? device->GetDefaultRTFormat() : device->GetDefaultHDRRTFormat()) << toLDR;
    }
}

TEST_F(ImageFilterGLTest, WithoutNonPowerOfTwoRenderTexturesNoFilterRunsAndTheErrorIsLoggedOnce)
{
    Camera& camera = FilteredCamera();
    // The camera's target is 16 x 16, a power of two, and filters are still refused: the
    // capability decides, not the size at hand.
    GetGraphicsCaps().npotRT = kNPOTNone;
    camera.GetRenderLoop().imageFilters.Add({AddComponent(camera).GetInstanceID(), &FilterThroughMaterial, false, false});
    StartLogCapture();
    ASSERT_TRUE(camera.StandaloneRender());
    // The second render shows that the error is not repeated for every frame.
    ASSERT_TRUE(camera.StandaloneRender());
    EXPECT_TRUE(s_Calls.empty());
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "can't use image filters (npot-RT are not supported or RT are disabled completely)"),
              1);
}
} // namespace
