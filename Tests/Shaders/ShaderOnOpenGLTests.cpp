// Shaders built from text drawing on the OpenGL device over a headless
// llvmpipe context: a GLSL pass of a material with fog, the player's own
// "Diffuse" through the default material, a GLSL program the driver
// refuses at load, and the GUI's clip mask hiding half a quad.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/TexEnvBinding.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"
#include "Tests/Shaders/ShaderAssetFixture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tools/DataBuilder/BuiltinShaderTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr int kSize = 16;
const float kBlue[4] = {0, 0, 1, 1};

class ShaderOnOpenGLTest : public ShaderAssetTest
{
protected:
    void SetUp() override
    {
        ShaderAssetTest::SetUp();
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLCaps = GetGLCaps();
        CreateTextureModule();
        m_GL.reset(static_cast<GfxDeviceGL*>(CreateGfxDeviceGL()));
        ASSERT_NE(m_GL, nullptr);
        SetGfxDevice(m_GL.get());
        CreateBuiltinTextures();
        DrawIntoSmallTarget(*m_GL, kSize, kBlue, m_Color, m_Depth);
        StartLogCapture();
    }
    void TearDown() override
    {
        if (m_GL)
        {
            RenderSurfaceHandle back = m_GL->GetBackBufferColorSurface();
            m_GL->SetRenderTargets(1, &back, m_GL->GetBackBufferDepthSurface(), 0, -1);
            m_GL->DestroyRenderSurface(m_Color);
            m_GL->DestroyRenderSurface(m_Depth);
        }
        // The programs of the shaders go while their device lives.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            DestroyOneObject(*it);
        made.clear();
        // The built-in textures live in this device's context: the next test makes them anew.
        dynamic_array<Object*> textures(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Texture), &textures, false);
        for (Object* texture : textures)
            DestroyOneObject(texture);
        CleanupShaderAssets();
        SetGfxDevice(&recorder);
        m_GL.reset();
        DestroyTextureModule();
        GetGraphicsCaps() = m_SavedCaps;
        GetGLCaps() = m_SavedGLCaps;
        ShaderAssetTest::TearDown();
    }

    // A clockwise triangle (the device's front faces) at depth z, facing -z;
    // white vertex colours for programs that read them.
    void DrawTriangle(float z, bool white = false)
    {
        const float corners[3][2] = {{-0.5f, -0.5f}, {0.0f, 0.6f}, {0.5f, -0.5f}};
        m_GL->ImmediateBegin(kPrimitiveTriangles);
        for (const auto& corner : corners)
        {
            if (white)
                m_GL->ImmediateColor(1, 1, 1, 1);
            m_GL->ImmediateNormal(0, 0, -1);
            m_GL->ImmediateVertex(corner[0], corner[1], z);
        }
        m_GL->ImmediateEnd();
    }
    std::vector<uint8_t> Read() { return ReadTarget(*m_GL, kSize); }
    // The object's lightmap: one grey-blue texel stored at half its light,
    // over the whole second UV set.
    bool SetGreyBlueLightmap()
    {
        Texture2D* lightmap = CreateBuiltinTexture2D(
            4, 4, kTexFormatRGBA32, 0,
            [](uint8_t* texel, int, int, int, int) {
                texel[0] = 64;
                texel[1] = 64;
                texel[2] = 128;
                texel[3] = 255;
            },
            true);
        if (!lightmap)
            return false;
        BuiltinShaderParamValues& values = m_GL->GetBuiltinParamValues();
        SetTexEnvTexture(values.GetWritableTexEnvParam(kShaderTexEnvLightmap), lightmap->GetTextureID(), kTexDim2D,
                         nullptr, nullptr);
        values.SetVectorParam(kShaderVecLightmapST, Vector4f(1, 1, 0, 0));
        return true;
    }
    static void ExpectPixel(const std::vector<uint8_t>& pixels, int x, int y, int r, int g, int b)
    {
        ExpectPixelNear(pixels, kSize, x, y, r, g, b);
    }
    // One white directional light along +z (onto the triangle), no ambient.
    void LightTheScene()
    {
        const float black[4] = {0, 0, 0, 0};
        m_GL->SetAmbient(black);
        GfxVertexLight light;
        light.position[2] = 1.0f;
        light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
        light.type = kLightDirectional;
        m_GL->SetLight(0, light);
        BuiltinShaderParamValues& values = m_GL->GetBuiltinParamValues();
        values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(0, 0, -1, 0));
        values.SetVectorParam(kShaderVecLightColor0, Vector4f(0.5f, 0.5f, 0.5f, 1));
        values.SetVectorParam(kShaderVecLightModelAmbient, Vector4f(0, 0, 0, 0));
    }

    std::unique_ptr<GfxDeviceGL> m_GL;
    RenderSurfaceHandle m_Color;
    RenderSurfaceHandle m_Depth;
    DeviceCapabilities m_SavedCaps;
    GLCapabilities m_SavedGLCaps;
};

const char* const kFoggedShader =
    "Shader \"Test/Fogged\" {\n"
    "  Properties { _Color (\"Color\", Color) = (1, 0.5, 0.25, 1) }\n"
    "  SubShader { Pass {\n"
    "    Fog { Mode Linear Color (0, 1, 0, 1) Range 0, 2 }\n"
    "    Program \"vp\" { SubProgram \"opengl \" {\n"
    "\"!!GLSL\n"
    "uniform vec4 _Color;\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = _Color; }\n"
    "#endif\n"
    "\"\n"
    "    } }\n"
    "  } }\n"
    "}\n";
} // namespace

TEST_F(ShaderOnOpenGLTest, AGlslPassDrawsWithTheMaterialsColourAndTheDevicesFog)
{
    Shader* shader = MakeShader(kFoggedShader);
    ASSERT_TRUE(shader->IsSupported());
    Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
    made.push_back(material);

    // Fog off: the material's colour as it is.
    Shader* unfogged = MakeShader(std::string(kFoggedShader).replace(std::string(kFoggedShader).find("Mode Linear"),
                                                                     11, "Mode Off"));
    Material* plain = Material::CreateMaterial(unfogged, kHideFlagsNone);
    made.push_back(plain);
    ASSERT_NE(plain->SetPass(0, 0), nullptr);
    DrawTriangle(0.5f);
    std::vector<uint8_t> pixels = Read();
    ExpectPixel(pixels, kSize / 2, kSize / 2, 255, 128, 64);
    ExpectPixel(pixels, 0, 0, 0, 0, 255);

    // Linear fog from 0 to 2 at depth 0.5 keeps 3/4 of the colour: 0.75 × (1, 0.5, 0.25) + 0.25 × green.
    m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    ASSERT_NE(material->SetPass(0, 0), nullptr);
    DrawTriangle(0.5f);
    pixels = Read();
    ExpectPixel(pixels, kSize / 2, kSize / 2, 191, 159, 48);
    ExpectPixel(pixels, kSize - 1, kSize - 1, 0, 0, 255);

    // A per-renderer block overrides the material's colour for the next draw only.
    m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    MaterialPropertyBlock block;
    const float red[4] = {1, 0, 0, 1};
    block.AddVector(FastPropertyName("_Color").index, red);
    m_GL->SetMaterialProperties(block);
    material->SetPass(0, 0);
    DrawTriangle(0.5f);
    ExpectPixel(Read(), kSize / 2, kSize / 2, 191, 64, 0);
    EXPECT_TRUE(m_GL->GetMaterialProperties().IsEmpty());
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderOnOpenGLTest, TheDefaultMaterialIsTheBuiltinDiffuseAndDrawsLit)
{
    const databuilder::BuiltinShaderText* diffuseText = databuilder::FindBuiltinShaderText("Diffuse");
    ASSERT_NE(diffuseText, nullptr);
    Shader* diffuse = MapShader(diffuseText->text);
    ASSERT_TRUE(diffuse->IsSupported());
    Material* material = Material::GetDefaultMaterial();
    ASSERT_NE(material, nullptr);
    made.push_back(material);
    EXPECT_EQ(material->GetShader(), diffuse);
    material->SetColor(FastPropertyName("_Color"), ColorRGBAf(0.25f, 0.5f, 0.375f, 1));
    LightTheScene();

    // The vertex-lit pass: the fixed-function light on the colour, times the
    // "white" the unset texture property declares, doubled by the combiner.
    ASSERT_NE(material->SetPass(0, 0), nullptr);
    DrawTriangle(0.5f);
    std::vector<uint8_t> pixels = Read();
    ExpectPixel(pixels, kSize / 2, kSize / 2, 128, 255, 191);
    ExpectPixel(pixels, 0, 0, 0, 0, 255);

    // The forward pass: the main light (half white, doubled) on the colour at its
    // full value: the program's 2D sampler takes the built-in "white" the unset
    // property falls back to (a binding without a dimension would read grey).
    m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    ASSERT_NE(material->SetPass(1, 0), nullptr);
    EXPECT_TRUE(m_GL->IsShaderActive(kShaderVertex));
    DrawTriangle(0.5f);
    pixels = Read();
    ExpectPixel(pixels, kSize / 2, kSize / 2, 64, 128, 96);
    ExpectPixel(pixels, 0, 0, 0, 0, 255);
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The loops hand an object its probes' light as SH vectors and its baked
// light as the built-in lightmap with "LIGHTMAP_ON"; "Diffuse" lights from
// whichever the object has, in the forward base pass and the vertex-lit
// lightmapped pass alike.
TEST_F(ShaderOnOpenGLTest, TheBuiltinDiffuseLightsFromTheSHOrTheLightmap)
{
    const databuilder::BuiltinShaderText* diffuseText = databuilder::FindBuiltinShaderText("Diffuse");
    ASSERT_NE(diffuseText, nullptr);
    Shader* diffuse = MapShader(diffuseText->text);
    ASSERT_TRUE(diffuse->IsSupported());
    Material* material = Material::CreateMaterial(diffuse, kHideFlagsNone);
    made.push_back(material);
    material->SetColor(FastPropertyName("_Color"), ColorRGBAf(1.0f, 0.5f, 0.25f, 1));
    material->SetTexture(FastPropertyName("_MainTex"), Texture2D::GetWhiteTexture());
    LightTheScene();
    BuiltinShaderParamValues& values = m_GL->GetBuiltinParamValues();
    values.SetVectorParam(kShaderVecLightColor0, Vector4f(0, 0, 0, 0));
    // A constant SH term: red light from every side, as a probe set lit only by red would give.
    values.SetVectorParam(kShaderVecSHAr, Vector4f(0, 0, 0, 1.0f));
    values.SetVectorParam(kShaderVecSHAg, Vector4f(0, 0, 0, 0.25f));
    values.SetVectorParam(kShaderVecSHAb, Vector4f(0, 0, 0, 0));
    ASSERT_TRUE(SetGreyBlueLightmap());
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    const int lightmapOn = KeywordIndexTable::Create("LIGHTMAP_ON");
    const int lightmapOff = KeywordIndexTable::Create("LIGHTMAP_OFF");
    const int shadowsOff = KeywordIndexTable::Create("SHADOWS_OFF");
    const ShaderKeywordSet saved = keywords;
    keywords.Enable(shadowsOff);

    struct Case
    {
        const char* what;
        int pass;
        bool lightmapped;
        int r, g, b;
    };
    const int forwardBase = 1;
    const int vertexLightmapped = 3;
    for (const Case& c : {Case{"forward, SH", forwardBase, false, 255, 32, 0},
                          Case{"forward, lightmap", forwardBase, true, 128, 64, 64},
                          Case{"vertex-lit, lightmap", vertexLightmapped, true, 128, 64, 64}})
    {
        SCOPED_TRACE(c.what);
        keywords.Enable(c.lightmapped ? lightmapOn : lightmapOff);
        keywords.Disable(c.lightmapped ? lightmapOff : lightmapOn);
        m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
        ASSERT_NE(material->SetPass(c.pass, 0), nullptr);
        DrawTriangle(0.5f);
        const std::vector<uint8_t> pixels = Read();
        ExpectPixel(pixels, kSize / 2, kSize / 2, c.r, c.g, c.b);
        ExpectPixel(pixels, 0, 0, 0, 0, 255);
    }
    keywords = saved;
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderOnOpenGLTest, AGlslProgramTheDriverRefusesLogsItsLineAndDrawsWithTheErrorShader)
{
    Shader* error = InstallErrorShader();
    const char* broken = "Shader \"Test/Broken\" {\n"
                         "  SubShader { Pass {\n"
                         "    Program \"vp\" { SubProgram \"opengl \" {\n"
                         "\"!!GLSL\n"
                         "#ifdef VERTEX\n"
                         "void main() { gl_Position = gl_Vertex; }\n"
                         "#endif\n"
                         "#ifdef FRAGMENT\n"
                         "void main() { gl_FragColor = undeclared; }\n"
                         "#endif\n"
                         "\"\n"
                         "    } }\n"
                         "  } }\n"
                         "}\n";
    Shader* shader = MakeShader(broken);
    EXPECT_FALSE(shader->IsSupported());
    EXPECT_EQ(shader->GetRuntimeShader(), error->GetRuntimeShader());
    EXPECT_EQ(CountLogEntries(LogType_Error, "GLSL Error in Fragment Shader: "), 1);
    EXPECT_TRUE(LogContains("at line 6")) << (CapturedLog().empty() ? "" : CapturedLog().back().text);
}

TEST_F(ShaderOnOpenGLTest, TheGUIShadersHideWhatTheClipMaskHides)
{
    const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText("Internal-GUITextureClip");
    ASSERT_NE(text, nullptr);
    Shader* shader = MakeShader(text->text);
    ASSERT_TRUE(shader->IsSupported());
    Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
    made.push_back(material);
    material->SetTexture(FastPropertyName("_MainTex"), Texture2D::GetWhiteTexture());
    // The GUI's mask: zero on its outer texels. The built-in textures go at the end of the test.
    Texture2D* mask = CreateBuiltinTexture2D(
        16, 16, kTexFormatAlpha8, 0,
        [](uint8_t* texel, int x, int y, int w, int h) { *texel = x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 0 : 255; },
        true);
    ASSERT_NE(mask, nullptr);
    mask->SetFilterMode(kTexFilterNearest);
    GetGlobalProperties().SetTexture(FastPropertyName("_GUIClipTexture"), mask);
    // The visible rect is the target's left half (x from -1 to 0): onto the mask's inner texels.
    Matrix4x4f toMask;
    toMask.Get(0, 0) = 0.875f;
    toMask.Get(0, 3) = 0.0625f + 0.875f;
    toMask.Get(1, 1) = 0.4375f;
    toMask.Get(1, 3) = 0.0625f + 0.4375f;
    toMask.Get(2, 2) = 0.0f;
    toMask.Get(2, 3) = 1.0f;
    m_GL->GetBuiltinParamValues().SetMatrixParam(kShaderMatGUIClipTextureMatrix, toMask);

    ASSERT_NE(material->SetPass(0, 0), nullptr);
    const float corners[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    m_GL->ImmediateBegin(kPrimitiveTriangles);
    for (const auto& corner : corners)
    {
        m_GL->ImmediateColor(1, 0, 0, 1);
        m_GL->ImmediateTexCoordAll(0.5f, 0.5f, 0);
        m_GL->ImmediateVertex(corner[0], corner[1], 0.5f);
    }
    m_GL->ImmediateEnd();
    const std::vector<uint8_t> pixels = Read();
    ExpectPixel(pixels, kSize / 4, kSize / 2, 255, 0, 0);
    ExpectPixel(pixels, kSize * 3 / 4, kSize / 2, 0, 0, 255);
    GetGlobalProperties().SetTexture(FastPropertyName("_GUIClipTexture"), nullptr);
}

TEST_F(ShaderOnOpenGLTest, TheParticleShaderAddsTextureTimesVertexColourOntoTheFrame)
{
    const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText("Particles/Additive");
    ASSERT_NE(text, nullptr);
    Shader* shader = MakeShader(text->text);
    ASSERT_TRUE(shader->IsSupported());
    Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
    made.push_back(material);
    // A half-grey opaque texture times an orange vertex colour of alpha 0.5: a quarter of the orange a draw.
    Texture2D* grey = CreateBuiltinTexture2D(
        4, 4, kTexFormatARGB32, 0,
        [](uint8_t* texel, int, int, int, int) { texel[0] = 255, texel[1] = texel[2] = texel[3] = 128; }, true);
    ASSERT_NE(grey, nullptr);
    material->SetTexture(FastPropertyName("_MainTex"), grey);

    // Twice over one spot, turned away from the camera (both faces draw):
    // each adds onto the blue, and the depth test keeps neither out.
    ASSERT_NE(material->SetPass(0, 0), nullptr);
    const float corners[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.6f}};
    for (int draw = 0; draw < 2; ++draw)
    {
        m_GL->ImmediateBegin(kPrimitiveTriangles);
        for (const auto& corner : corners)
        {
            m_GL->ImmediateColor(1, 0.5f, 0, 0.5f);
            m_GL->ImmediateTexCoordAll(0.5f, 0.5f, 0);
            m_GL->ImmediateVertex(corner[0], corner[1], 0.5f);
        }
        m_GL->ImmediateEnd();
    }
    const std::vector<uint8_t> pixels = Read();
    ExpectPixel(pixels, kSize / 2, kSize / 2, 128, 64, 255);
    ExpectPixel(pixels, 0, 0, 0, 0, 255);
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderOnOpenGLTest, TheFlareAndHaloShadersAddTheirGlobalTextureTimesVertexColour)
{
    // A half-grey texture of full alpha times an orange vertex colour, added onto the blue: the
    // flare takes the texel (half the orange), the halo its alpha alone (the whole orange).
    Texture2D* grey = CreateBuiltinTexture2D(
        4, 4, kTexFormatARGB32, 0,
        [](uint8_t* texel, int, int, int, int) { texel[0] = 255, texel[1] = texel[2] = texel[3] = 128; }, true);
    ASSERT_NE(grey, nullptr);
    const struct
    {
        const char* name;
        const char* global;
        int red, green;
    } cases[] = {{"Internal-Flare", "_FlareTexture", 128, 64}, {"Internal-Halo", "_HaloFalloff", 255, 128}};
    for (const auto& c : cases)
    {
        const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText(c.name);
        ASSERT_NE(text, nullptr) << c.name;
        Shader* shader = MakeShader(text->text);
        ASSERT_TRUE(shader->IsSupported()) << c.name;
        Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
        made.push_back(material);
        const FastPropertyName global(c.global);
        GetGlobalProperties().SetTexture(global, grey);
        m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
        ASSERT_NE(material->SetPass(0, 0), nullptr) << c.name;
        m_GL->ImmediateBegin(kPrimitiveTriangles);
        for (const auto& corner : {std::pair(-0.5f, -0.5f), std::pair(0.5f, -0.5f), std::pair(0.0f, 0.6f)})
        {
            m_GL->ImmediateColor(1, 0.5f, 0, 1);
            m_GL->ImmediateTexCoordAll(0.5f, 0.5f, 0);
            m_GL->ImmediateVertex(corner.first, corner.second, 0.5f);
        }
        m_GL->ImmediateEnd();
        const std::vector<uint8_t> pixels = Read();
        ExpectPixel(pixels, kSize / 2, kSize / 2, c.red, c.green, 255);
        GetGlobalProperties().SetTexture(global, nullptr);
    }
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderOnOpenGLTest, TheUIShaderDrawsTheBatchsTextureFromItsPropertyBlock)
{
    const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText("UI-Default");
    ASSERT_NE(text, nullptr);
    Shader* shader = MakeShader(text->text);
    ASSERT_TRUE(shader->IsSupported());
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
    made.push_back(material);
    // Green texels, ARGB in memory.
    Texture2D* green = CreateBuiltinTexture2D(
        4, 4, kTexFormatARGB32, 0,
        [](uint8_t* texel, int, int, int, int) { texel[0] = 255, texel[1] = 0, texel[2] = 255, texel[3] = 0; }, true);
    ASSERT_NE(green, nullptr);
    GetGlobalProperties().SetFloat(FastPropertyName("zarvo_GUIZTestMode"), 8.0f);
    MaterialPropertyBlock block;
    block.SetTexture(FastPropertyName("_MainTex").index, green->GetTextureID(), kTexDim2D);

    ASSERT_NE(material->SetPass(0, 0), nullptr);
    m_GL->SetMaterialProperties(block);
    const float corners[6][2] = {{-1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    m_GL->ImmediateBegin(kPrimitiveTriangles);
    for (const auto& corner : corners)
    {
        m_GL->ImmediateColor(1, 1, 1, 1);
        m_GL->ImmediateTexCoordAll(0.5f, 0.5f, 0);
        m_GL->ImmediateVertex(corner[0], corner[1], 0.5f);
    }
    m_GL->ImmediateEnd();
    ExpectPixel(Read(), kSize / 2, kSize / 2, 0, 255, 0);
}

TEST_F(ShaderOnOpenGLTest, TheTerrainSplatPassesBlendTheirLayersByTheControlTexture)
{
    const databuilder::BuiltinShaderText* firstText = databuilder::FindBuiltinShaderText("TerrainDiffuse-FirstPass");
    const databuilder::BuiltinShaderText* addText = databuilder::FindBuiltinShaderText("TerrainDiffuse-AddPass");
    ASSERT_NE(firstText, nullptr);
    ASSERT_NE(addText, nullptr);
    Shader* addPass = MapShader(addText->text);
    Shader* firstPass = MapShader(firstText->text);
    ASSERT_TRUE(firstPass->IsSupported());
    ASSERT_TRUE(addPass->IsSupported());
    EXPECT_EQ(firstPass->GetParsedName(), "Nature/Terrain/Diffuse");
    auto solid = [](BuiltinTexelFunction fill) { return CreateBuiltinTexture2D(4, 4, kTexFormatRGBA32, 0, fill, true); };
    auto texel = [](uint8_t* out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = a;
    };
    static decltype(texel) put = texel;
    // Half the weight on a red layer, the rest on a green one.
    Texture2D* control = solid([](uint8_t* out, int, int, int, int) { put(out, 128, 127, 0, 0); });
    Texture2D* red = solid([](uint8_t* out, int, int, int, int) { put(out, 255, 0, 0, 255); });
    Texture2D* green = solid([](uint8_t* out, int, int, int, int) { put(out, 0, 255, 0, 255); });
    LightTheScene();
    BuiltinShaderParamValues& values = m_GL->GetBuiltinParamValues();
    for (BuiltinShaderVectorParam sh : {kShaderVecSHAr, kShaderVecSHAg, kShaderVecSHAb, kShaderVecSHBr, kShaderVecSHBg,
                                   kShaderVecSHBb, kShaderVecSHC})
        values.SetVectorParam(sh, Vector4f(0, 0, 0, 0));
    // The light term is the sun's colour (0.5) x 2 on ground facing it.
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    const ShaderKeywordSet saved = keywords;
    keywords.Enable(KeywordIndexTable::Create("SHADOWS_OFF"));
    keywords.Enable(KeywordIndexTable::Create("LIGHTMAP_OFF"));
    for (Shader* shader : {firstPass, addPass})
    {
        SCOPED_TRACE(shader->GetParsedName().c_str());
        Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
        made.push_back(material);
        EXPECT_EQ(material->GetTag("SplatCount", false, ""), "4");
        material->SetTexture(FastPropertyName("_Control"), control);
        material->SetTexture(FastPropertyName("_Splat0"), red);
        material->SetTexture(FastPropertyName("_Splat1"), green);
        m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
        ASSERT_NE(material->SetPass(0, 0), nullptr);
        DrawTriangle(0.5f);
        const std::vector<uint8_t> pixels = Read();
        // The add pass adds its sum onto what the frame holds.
        ExpectPixel(pixels, kSize / 2, kSize / 2, 128, 127, shader == addPass ? 255 : 0);
        ExpectPixel(pixels, 0, 0, 0, 0, 255);
    }
    keywords = saved;
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The terrain's detail shaders build every program of every pass here and
// give each render loop its passes: the vertex-lit loop (with and without a
// lightmap), the forward loop's base and additive passes (with the additive
// lights' shadows) and the deferred loop's pair.
TEST_F(ShaderOnOpenGLTest, TheDetailShadersHaveAPassForEveryLoopLitPerVertexOrByTheLightmap)
{
    Shader* vertexLit = nullptr;
    for (const char* name : {"TerrainDetails-BillboardWavingDoublePass", "TerrainDetails-Vertexlit",
                             "TerrainDetails-WavingDoublePass"})
    {
        SCOPED_TRACE(name);
        const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText(name);
        ASSERT_NE(text, nullptr);
        Shader* shader = MakeShader(text->text);
        ASSERT_TRUE(shader->IsSupported());
        const RuntimeShader* runtime = shader->GetRuntimeShader();
        ASSERT_NE(runtime, nullptr);
        for (int path : {kRenderPathVertexLit, kRenderPathVertexLitLightmaps, kRenderPathForward, kRenderPathPrepass})
            EXPECT_EQ(runtime->pathSubShader[path], 0) << path;
        ASSERT_EQ(runtime->subShaders.size(), 1u);
        EXPECT_TRUE(runtime->subShaders[0]->hasForwardAddPass);
        EXPECT_TRUE(runtime->subShaders[0]->forwardAddSupportsShadows);
        if (std::string(name) == "TerrainDetails-Vertexlit")
            vertexLit = shader;
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, "GLSL Error"), 0);
    ASSERT_NE(vertexLit, nullptr);

    // A quarter-white vertex light straight onto the triangle over an
    // ambient of 1/16 gives (0.25 + 0.0625) x 2 of the white atlas; a
    // lightmap texel stored at half its light gives twice the texel, in the
    // vertex-lit loop's lightmap pass as in the forward base pass.
    Material* material = Material::CreateMaterial(vertexLit, kHideFlagsNone);
    made.push_back(material);
    material->SetTexture(FastPropertyName("_MainTex"), Texture2D::GetWhiteTexture());
    LightTheScene();
    const float ambient[4] = {0.0625f, 0.0625f, 0.0625f, 1};
    m_GL->SetAmbient(ambient);
    GfxVertexLight light;
    light.position[2] = 1.0f;
    light.color[0] = light.color[1] = light.color[2] = 0.25f;
    light.type = kLightDirectional;
    m_GL->SetLight(0, light);
    m_GL->DisableLights(1);
    ASSERT_TRUE(SetGreyBlueLightmap());
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    const ShaderKeywordSet saved = keywords;
    keywords.Enable(KeywordIndexTable::Create("SHADOWS_OFF"));
    keywords.Enable(KeywordIndexTable::Create("LIGHTMAP_ON"));
    struct Case
    {
        const char* what;
        int pass;
        int r, g, b;
    };
    for (const Case& c : {Case{"vertex-lit", 0, 159, 159, 159}, Case{"vertex-lit, lightmap", 1, 128, 128, 255},
                          Case{"forward, lightmap", 2, 128, 128, 255}})
    {
        SCOPED_TRACE(c.what);
        m_GL->Clear(kGfxClearAll, kBlue, 1.0f, 0);
        ASSERT_NE(material->SetPass(c.pass, 0), nullptr);
        DrawTriangle(0.5f, true);
        const std::vector<uint8_t> pixels = Read();
        ExpectPixel(pixels, kSize / 2, kSize / 2, c.r, c.g, c.b);
        ExpectPixel(pixels, 0, 0, 0, 0, 255);
    }
    keywords = saved;
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The tree shaders build whole on OpenGL: every pass the device keeps, the
// mesh trees' on every path (forward with an additive pass, vertex-lit and
// deferred) with their shadow passes, and the billboards' shadow passes.
TEST_F(ShaderOnOpenGLTest, TheTreeShadersBuildEveryPass)
{
    const struct
    {
        const char* text;
        bool everyPath;
    } trees[] = {{"Nature-SoftOcclusion", true},
                 {"TerrainTree-BillboardTree", false},
                 {"Nature-SoftOcclusionRendertex", false}};
    for (const auto& tree : trees)
    {
        SCOPED_TRACE(tree.text);
        const databuilder::BuiltinShaderText* text = databuilder::FindBuiltinShaderText(tree.text);
        ASSERT_NE(text, nullptr);
        Shader* shader = MapShader(text->text);
        ASSERT_TRUE(shader->IsSupported());
        const SubShader& sub = *shader->GetRuntimeShader()->subShaders[0];
        EXPECT_EQ(sub.validPassCount, int(sub.passes.size()));
        if (tree.everyPath)
        {
            EXPECT_TRUE(sub.hasForwardAddPass);
            for (int path : {kRenderPathVertexLit, kRenderPathForward, kRenderPathPrepass})
                EXPECT_NE(sub.renderPathFlags & (1u << path), 0u) << path;
        }
        if (std::string(tree.text) != "Nature-SoftOcclusionRendertex")
        {
            EXPECT_GE(sub.shadowCasterPass, 0);
            EXPECT_GE(sub.shadowCollectorPass, 0);
        }
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, "GLSL"), 0);
    EXPECT_EQ(g_GL.GetError(), static_cast<GLenum>(GL_NO_ERROR));
}
