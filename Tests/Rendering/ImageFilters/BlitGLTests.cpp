// Blits on the real OpenGL device over a headless context, read back from
// small render textures: every pass of a material or one, an invalid pass,
// a source stored upside down, and the taps of a multi-tap blit.
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/Rendering/ImageFilters/Blit.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/Rendering/OpenGLCameraTest.h"

#include <array>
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
    static constexpr auto kSet = &TexelSizeAccess::SetTexelSize;
};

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
        ASSERT_TRUE(StartOpenGL());
    }

    void TearDown() override
    {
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
        objects.push_back(material);
        objects.push_back(shader);
        return material;
    }

    RenderTexture* Target(int width, int height)
    {
        RenderTexture* texture = GetTemporaryRenderTexturePool().GetTempBuffer(width, height, 0, kRTFormatARGB32, 0, 0, 1);
        RenderTexture::SetActive(texture);
        const float black[4] = {0, 0, 0, 0};
        device->Clear(kGfxClearAll, black, 1.0f, 0);
        return texture;
    }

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
    const std::string add = PassText("Blend One One", "gl_FragColor = vec4(0.25, 0.0, 0.0, 1.0);");
    Material* material = MakeMaterial(add + add + add);
    ASSERT_EQ(material->GetPassCount(), 3);
    StartLogCapture();
    struct Case
    {
        int pass;
        int red;
    } cases[] = {{-1, 191}, {1, 64}, {3, 0}, {-2, 0}};
    for (const Case& c : cases)
    {
        RenderTexture* target = Target(4, 4);
        Blit(nullptr, target, material, c.pass, true);
        const auto pixels = Read(target);
        EXPECT_NEAR(pixels[0][0], c.red, 1) << "pass " << c.pass;
        EXPECT_NEAR(pixels[15][0], c.red, 1) << "pass " << c.pass;
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(target);
    }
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
    RenderTexture* source = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 2, kRTFormatARGB32, 0, 0, 1);
    RenderTexture* destination = GetTemporaryRenderTexturePool().GetTempBuffer(16, 16, 0, kRTFormatARGB32, 0, 0, 1);
    ImageFilterContext& context = GetImageFilterContext();
    const ImageFilterContext saved = context;
    context.insideFilter = true;
    context.source = source;
    context.destination = destination;
    RenderSurfaceHandle color, depth;
    GetBlitTargetSurfaces(nullptr, color, depth);
    EXPECT_EQ(color, device->GetBackBufferColorSurface());
    EXPECT_EQ(depth, device->GetBackBufferDepthSurface());
    GetBlitTargetSurfaces(destination, color, depth);
    EXPECT_EQ(color, destination->GetColorSurface());
    EXPECT_EQ(depth, source->GetDepthSurface());
    context.insideFilter = false;
    GetBlitTargetSurfaces(destination, color, depth);
    EXPECT_EQ(depth, destination->GetDepthSurface());
    context = saved;
}
} // namespace
