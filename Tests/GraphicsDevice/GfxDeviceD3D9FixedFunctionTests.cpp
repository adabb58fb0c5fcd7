// The Direct3D 9 fixed-function vertex pipeline: the texts generated per key
// (and that the model reads what they assemble to), the shader cache, the
// constants and Direct3D states each path sends, and immediate mode.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Direct3D9/D3DX9Shader.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9FixedFunction.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GfxDeviceStats.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// Checks vertex shader texts generated from bit-packed keys, and then the calls a device sends for
// the same kind of state. Bit and Stages build keys by hand for the text tests, which need no
// device. The fixture tests set lights, textures and lighting on the device and call
// BeforeDrawCall, with true for the Direct3D fixed-function path and false for the generated
// shader. That call brings the key up to date and sends the state, and the tests read the outcome
// from the model's record after a mark.
FixedFunctionKeyD3D9 Bit(int bit)
{
    return FixedFunctionKeyD3D9(1) << bit;
}

// Keeps the fragment numbers in list order and drops the rest of each entry, so that a test can
// compare the order as well as the content.
std::vector<int> Fragments(FixedFunctionKeyD3D9 key)
{
    std::vector<int> numbers;
    for (const ShaderFragmentEntryD3D9& entry : BuildFixedFunctionFragmentList(key))
        numbers.push_back(entry.fragment);
    return numbers;
}

// Stage s: matrix kind, source code; the stage count follows the stages given.
FixedFunctionKeyD3D9 Stages(std::initializer_list<std::pair<int, int>> stages)
{
    // The matrix kind takes 2 bits from bit 0 up and the source 3 bits from bit 16 up. Stages {0,
    // 2} and {1, 2} give kind bits 0x4 and source bits 0x120000, plus a count of 2. Eight stages
    // is the limit: a ninth kind would land on bit 16, in the first source.
    FixedFunctionKeyD3D9 key = 0;
    int s = 0;
    for (const auto& [kind, source] : stages)
    {
        SetFFKeyBits(key, 2 * s, 2, uint64_t(kind));
        SetFFKeyBits(key, 16 + 3 * s, 3, uint64_t(source));
        ++s;
    }
    SetFFKeyBits(key, kFFKeyStageCountBit, 4, uint64_t(s));
    return key;
}

// Counts overlapping matches too, since the search resumes one character after each hit.
size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class GfxDeviceD3D9FixedFunctionTest : public D3D9DeviceFixture
{
protected:
    // A position in the record. Take it right before the step under test, as CallsSince returns
    // what was added from there on.
    static size_t Mark() { return D3D9ModelCalls().size(); }
    // The calls since the mark whose text holds the needle, without the object's name.
    static std::vector<std::string> CallsSince(size_t mark, const std::string& needle)
    {
        const std::vector<std::string> calls = D3D9ModelCalls();
        std::vector<std::string> found;
        for (size_t i = std::min(mark, calls.size()); i < calls.size(); ++i)
            if (calls[i].find(needle) != std::string::npos)
            {
                // Cuts everything up to the space behind the object's number, so "X #12
                // LightEnable(1, 0) = D3D_OK" becomes "LightEnable(1, 0) = D3D_OK" and can be
                // compared whole. A call without " #" is kept as it is.
                const size_t hash = calls[i].find(" #");
                const size_t space = hash == std::string::npos ? std::string::npos : calls[i].find(' ', hash + 2);
                found.push_back(space == std::string::npos ? calls[i] : calls[i].substr(space + 1));
            }
        return found;
    }
    // Gives slots 0 to count - 1 the same white light and turns off the slots from count on, so
    // lights left from an earlier call do not add to the number. A spot light gets a 30 degree
    // cone, the other kinds an angle of -1.
    void Lights(int count, int kind)
    {
        GfxVertexLight light;
        light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
        light.position[2] = 1.0f;
        light.range = 10.0f;
        light.type = kind;
        light.spotAngle = kind == kFFLightSpot ? 30.0f : -1.0f;
        for (int i = 0; i < count; ++i)
            m_Device->SetLight(i, light);
        m_Device->DisableLights(count);
    }
    void QuadsImmediate(int vertices)
    {
        m_Device->ImmediateBegin(kPrimitiveQuads);
        for (int i = 0; i < vertices; ++i)
            m_Device->ImmediateVertex(float(i % 4), 0.0f, 0.0f);
        m_Device->ImmediateEnd();
    }
    void SetUp() override
    {
        D3D9DeviceFixture::SetUp();
        // The limit is fixed here so the tests do not depend on what the model reports. The state
        // reset test counts on it with its 8 LightEnable calls.
        GetGraphicsCaps().maxLights = 8;
        m_Device->BeginFrame();
    }
    void TearDown() override
    {
        // Closes the frame opened in SetUp while the base fixture still has its device.
        m_Device->EndFrame();
        D3D9DeviceFixture::TearDown();
    }
};
} // namespace

// With key 0 the position is four dot products with c0 to c3, and the colour output is copied from
// a constant because no vertex colour is declared. Setting the vertex colour bit adds a second
// input register, v1.
TEST(D3D9FixedFunctionText, UnlitWithoutColorsIsPositionAndWhite)
{
    uint32_t mask = 0;
    EXPECT_EQ(GenerateFixedFunctionVertexShaderText(0, mask),
              "vs_2_0\ndcl_position v0\n\n"
              "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n\n"
              "mov oD0, c45.z\n");
    EXPECT_EQ(mask, 0x41u);
    const FixedFunctionKeyD3D9 colors = Bit(kFFKeyVertexColorBit);
    EXPECT_NE(GenerateFixedFunctionVertexShaderText(colors, mask).find("dcl_color v1\n"), std::string::npos);
    EXPECT_EQ(Fragments(colors), (std::vector<int>{1, 15}));
}

// The lists are compared whole, so a wrong order fails just like a missing fragment. The numbers
// are identities, not positions: 20 comes before 5 in the first list. A fragment needed by several
// others still appears once.
TEST(D3D9FixedFunctionText, DependenciesComeBeforeWhatNeedsThem)
{
    // Each light kind has its own bit, found by adding the kind to the field's first bit. Several
    // kinds can therefore be set in one key, as in the second case.
    const FixedFunctionKeyD3D9 pointSpecular =
        Bit(kFFKeyLightingBit) | Bit(kFFKeySpecularBit) | Bit(kFFKeyLightKindBit + kFFLightPoint);
    EXPECT_EQ(Fragments(pointSpecular), (std::vector<int>{1, 20, 5, 2, 6, 7, 22, 24, 25}));
    const FixedFunctionKeyD3D9 allKindsNormalized = Bit(kFFKeyLightingBit) | Bit(kFFKeyNormalizeBit) |
                                                    Bit(kFFKeyLightKindBit) | Bit(kFFKeyLightKindBit + 1) |
                                                    Bit(kFFKeyLightKindBit + 2) | Bit(kFFKeyVertexColorBit) |
                                                    (FixedFunctionKeyD3D9(2) << kFFKeyColorMaterialBit);
    EXPECT_EQ(Fragments(allKindsNormalized), (std::vector<int>{1, 2, 3, 16, 6, 17, 5, 18, 19, 26}));
}

TEST(D3D9FixedFunctionText, OneSourceServesEveryStageThatReadsIt)
{
    uint32_t mask = 0;
    // Both stages read source 2, stage 0 with matrix kind 0 and stage 1 with kind 1. The shared
    // fragments must appear once, while each stage still writes its own output.
    const FixedFunctionKeyD3D9 key = Stages({{0, 2}, {1, 2}});
    const std::vector<ShaderFragmentEntryD3D9> list = BuildFixedFunctionFragmentList(key);
    for (int fragment : {2, 5, 6, 7, 8, 9})
        EXPECT_EQ(std::count_if(list.begin(), list.end(),
                                [&](const ShaderFragmentEntryD3D9& e) { return e.fragment == fragment; }),
                  1)
            << fragment;
    const std::string text = GenerateFixedFunctionVertexShader(list, mask);
    EXPECT_EQ(CountOf(text, "mov oT0, r"), 1u);
    // c19 is the last of stage 1's four registers. It is added without a multiplication, as the
    // translation of the 2D transform.
    EXPECT_EQ(CountOf(text, "add oT1, c19, r"), 1u) << "stage 1's 2D matrix is c16 to c19\n" << text;
    EXPECT_NE(mask & 0x8, 0u);
}

// Covers 127 keys: 2 unlit ones, 96 lit ones (2 specular x 8 light sets x 3 materials x 2
// normalize), 28 pairs of stages and one with all eight stages. Each text is assembled and the
// resulting tokens are checked against shader model 2.0.
TEST(D3D9FixedFunctionText, EveryKindOfKeyAssemblesToAStreamTheModelReads)
{
    std::vector<FixedFunctionKeyD3D9> keys = {0, Bit(kFFKeyVertexColorBit)};
    for (int specular = 0; specular < 2; ++specular)
        for (int kinds = 0; kinds < 8; ++kinds)
            for (int material = 0; material < 3; ++material)
                for (int normalize = 0; normalize < 2; ++normalize)
                {
                    FixedFunctionKeyD3D9 key = Bit(kFFKeyLightingBit) | Bit(kFFKeyVertexColorBit) |
                                               FixedFunctionKeyD3D9(kinds) << kFFKeyLightKindBit |
                                               FixedFunctionKeyD3D9(material) << kFFKeyColorMaterialBit;
                    if (specular)
                        key |= Bit(kFFKeySpecularBit);
                    if (normalize)
                        key |= Bit(kFFKeyNormalizeBit);
                    keys.push_back(key);
                }
    // Every source under every matrix kind, and all eight stages at once.
    for (int source = 0; source < 7; ++source)
        for (int kind = 0; kind < 4; ++kind)
            keys.push_back(Stages({{kind, source}, {3 - kind, 6 - source}}) | Bit(kFFKeyNormalizeBit));
    // Fills all eight stage slots together with specular and all three light kinds, the largest
    // key of the set.
    keys.push_back(Stages({{1, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 4}, {1, 5}, {2, 6}, {3, 0}}) |
                   Bit(kFFKeyLightingBit) | Bit(kFFKeySpecularBit) | FixedFunctionKeyD3D9(7) << kFFKeyLightKindBit);
    for (FixedFunctionKeyD3D9 key : keys)
    {
        uint32_t mask = 0;
        const std::string text = GenerateFixedFunctionVertexShaderText(key, mask);
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT result = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
        ASSERT_EQ(result, D3D_OK) << std::hex << key << "\n"
                                  << text << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        // The buffer's size is in bytes and the check takes a count of 4-byte tokens, hence the
        // division.
        const std::string problem = D3D9ModelCheckShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                                         code->GetBufferSize() / 4, false, D3DVS_VERSION(2, 0));
        EXPECT_EQ(problem, "") << std::hex << key << "\n" << text;
        code->Release();
        // The assembler may leave the error buffer null, so it is released only when there is one.
        if (errors)
            errors->Release();
    }
}

// The cosine is that of half the cone angle, and the scale is 1 / (cos(angle / 4) - cos(angle /
// 2)). For 90 degrees that is 1 / (0.92388 - 0.70711), about 4.61. At 0 degrees both cosines are
// 1, and the scale is set to 0 instead of dividing by zero.
TEST(D3D9FixedFunctionText, SpotTermsOfTheConeAngle)
{
    float cosine = 0.0f, scale = 0.0f;
    FixedFunctionSpotTerms(0.0f, cosine, scale);
    EXPECT_FLOAT_EQ(cosine, 1.0f);
    EXPECT_EQ(scale, 0.0f) << "equal cosines give no division by zero";
    FixedFunctionSpotTerms(90.0f, cosine, scale);
    EXPECT_NEAR(cosine, 0.70710677f, 1e-6f);
    EXPECT_NEAR(scale, 1.0f / (0.92387953f - 0.70710677f), 1e-3f);
}

TEST_F(GfxDeviceD3D9FixedFunctionTest, EachKeyAssemblesOnceAndLightKindsFollowTheDraw)
{
    // The count comes from a function outside the device, so the test looks at the difference and
    // not at an absolute number.
    const size_t shadersBefore = GetFixedFunctionVertexShaderCount();
    size_t mark = Mark();
    m_Device->SetFFLighting(true, false, 0);
    Lights(2, kFFLightPoint);
    m_Device->BeforeDrawCall(false);
    const FixedFunctionKeyD3D9 lit = m_Device->GetFixedFunctionKey();
    // The field has one bit per light kind, and 4 is bit 2 alone. The key is read after
    // BeforeDrawCall because the light kinds are entered there.
    EXPECT_EQ(FFKeyBits(lit, kFFKeyLightKindBit, 3), 4u) << "point lights only";
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(CallsSince(mark, "CreateVertexShader").size(), 1u) << "the same key twice assembles once";
    EXPECT_EQ(GetFixedFunctionVertexShaderCount(), shadersBefore + 1);
    EXPECT_EQ(CallsSince(mark, "SetVertexShader(").size(), 1u) << "the bound shader is not bound again";
    // Two point lights packed from c60; the loop count goes to i2.
    EXPECT_FALSE(CallsSince(mark, "SetVertexShaderConstantI(0, 4: 0 0 0 0 0 0 0 0 2").empty());

    m_Device->SetFFLighting(false, false, 0);
    m_Device->BeforeDrawCall(false);
    // The two lights are still set, but with lighting off they no longer count towards the key.
    // The new key means a second shader.
    EXPECT_EQ(FFKeyBits(m_Device->GetFixedFunctionKey(), kFFKeyLightKindBit, 3), 0u);
    EXPECT_EQ(CallsSince(mark, "CreateVertexShader").size(), 2u);
    // The earlier key's text can still be looked up after another shader has been bound.
    ASSERT_NE(GetFixedFunctionVertexShaderTextOf(lit), nullptr);
    EXPECT_NE(GetFixedFunctionVertexShaderTextOf(lit)->find("rep i2"), std::string::npos);
}

// Three lights are on before the count drops to one. Lights 1 and 2 are switched off, and slots
// from 3 on get no call because they were not on.
TEST_F(GfxDeviceD3D9FixedFunctionTest, HardwareLightsFollowTheLightCount)
{
    m_Device->SetFFLighting(true, false, 0);
    Lights(3, kFFLightDirectional);
    m_Device->BeforeDrawCall(true);
    size_t mark = Mark();
    m_Device->DisableLights(1);
    m_Device->BeforeDrawCall(true);
    const std::vector<std::string> sent = CallsSince(mark, "SetLight(");
    ASSERT_EQ(sent.size(), 1u);
    // rfind with position 0 tests for a prefix, so the light's values behind the type are left
    // open. Type 3 is D3DLIGHT_DIRECTIONAL.
    EXPECT_EQ(sent[0].rfind("SetLight(0, type 3,", 0), 0u) << "the enabled light is sent again: " << sent[0];
    EXPECT_EQ(CallsSince(mark, "LightEnable("),
              (std::vector<std::string>{"LightEnable(1, 0) = D3D_OK", "LightEnable(2, 0) = D3D_OK"}));
}

TEST_F(GfxDeviceD3D9FixedFunctionTest, HardwareStagesAndColorMaterial)
{
    // Stage 0 reads the second UV set; immediate vertices carry a set per unit.
    m_Device->SetTexture(kShaderFragment, 0, 0, 0, kTexDim2D, 0.0f);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m_Device->SetTextureTransform(0, kTexDim2D, 0, true, identity);
    GetGraphicsCaps().maxTexCoords = 8;
    ChannelAssignments channels;
    channels.Bind(kShaderChannelTexCoord1, 5 + 0);
    m_Device->UpdateTexCoordSources(channels);
    // Bits 16 to 18 hold stage 0's source, and 1 stands for the second UV set. The key therefore
    // records the source even though the index sent to Direct3D below is the stage's own.
    ASSERT_EQ(FFKeyBits(m_Device->GetFixedFunctionKey(), 16, 3), 1u);
    m_Device->SetFFLighting(true, false, 2);
    size_t mark = Mark();
    m_Device->BeforeDrawCall(true);
    const std::vector<std::string> indices = CallsSince(mark, "SetTextureStageState(0, 11, ");
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(indices.back(), "SetTextureStageState(0, 11, 0) = D3D_OK") << "index s, not the UV set's";
    EXPECT_TRUE(CallsSince(mark, "SetTextureStageState(0, 11, 1)").empty());
    // Render state 145 is D3DRS_DIFFUSEMATERIALSOURCE, and 1 selects the first vertex colour.
    EXPECT_EQ(CallsSince(mark, "SetRenderState(145, 1)").size(), 1u) << "diffuse from the vertex colour";

    mark = Mark();
    m_Device->BeforeDrawCall(true);
    for (const char* source : {"SetRenderState(145,", "SetRenderState(146,", "SetRenderState(147,",
                               "SetRenderState(148,", "SetRenderState(141,"})
        EXPECT_TRUE(CallsSince(mark, source).empty()) << source << " sent for an unchanged colour material";
    // Unlike the material states, this call is repeated on a second unchanged draw: the path
    // clears the vertex shader again.
    EXPECT_EQ(CallsSince(mark, "SetVertexShader(null)").size(), 1u);
}

// Draws on the fixed-function path, then with a shader, then on the fixed-function path again.
// Only the last change of path is measured. States 137 and 29 are D3DRS_LIGHTING and
// D3DRS_SPECULARENABLE, and each must go to 0 and back to 1, in that order.
TEST_F(GfxDeviceD3D9FixedFunctionTest, SwitchingPathsSendsTheWholeStateOnce)
{
    m_Device->SetFFLighting(true, true, 0);
    Lights(1, kFFLightPoint);
    m_Device->BeforeDrawCall(true);
    m_Device->BeforeDrawCall(false);
    size_t mark = Mark();
    m_Device->BeforeDrawCall(true);
    // The neutral states first, then this draw's: lighting and specular on again, light 0 enabled again.
    EXPECT_EQ(CallsSince(mark, "SetRenderState(137,"),
              (std::vector<std::string>{"SetRenderState(137, 0) = D3D_OK", "SetRenderState(137, 1) = D3D_OK"}));
    EXPECT_EQ(CallsSince(mark, "SetRenderState(29,"),
              (std::vector<std::string>{"SetRenderState(29, 0) = D3D_OK", "SetRenderState(29, 1) = D3D_OK"}));
    EXPECT_EQ(CallsSince(mark, "LightEnable(0, 1)").size(), 1u);
    EXPECT_EQ(CallsSince(mark, "SetTransform(2:").size(), 1u) << "the z-flipping view";
    mark = Mark();
    m_Device->BeforeDrawCall(true);
    EXPECT_TRUE(CallsSince(mark, "SetRenderState(137,").empty()) << "nothing of it on the same path";
    EXPECT_TRUE(CallsSince(mark, "LightEnable(").empty());

    // A reset of the device's state goes back to neutral at once.
    mark = Mark();
    m_Device->InvalidateState();
    EXPECT_EQ(m_Device->GetFixedFunctionKey(), 0u);
    // One call for each of the 8 lights allowed in SetUp, although a single light was on.
    EXPECT_EQ(CallsSince(mark, "LightEnable(").size(), 8u);
    EXPECT_EQ(m_Device->GetFixedFunctionState().normalizationMode, -1);
}

TEST_F(GfxDeviceD3D9FixedFunctionTest, ImmediateModeDrawsInPiecesAtPrimitiveBoundaries)
{
    size_t mark = Mark();
    m_Device->ImmediateBegin(kPrimitiveTriangles);
    m_Device->ImmediateEnd();
    // Compares the full length of the record, so a call of whatever kind between begin and end
    // would fail here.
    EXPECT_EQ(D3D9ModelCalls().size(), mark) << "no vertices: no declaration, no draw-time state";

    mark = Mark();
    QuadsImmediate(10000);
    // 8188 vertices are 2047 quads or 4094 triangles, and the remaining 1812 are 453 quads or 906
    // triangles. A piece ends at a multiple of 4, so no quad is split between two draws.
    EXPECT_EQ(CallsSince(mark, "DrawIndexedPrimitiveUP"),
              (std::vector<std::string>{"DrawIndexedPrimitiveUP(4, 0, 8188, 4094, format 101, stride 124) = D3D_OK",
                                        "DrawIndexedPrimitiveUP(4, 0, 1812, 906, format 101, stride 124) = D3D_OK"}));
    mark = Mark();
    m_Device->ImmediateBegin(kPrimitiveTriangles);
    for (int i = 0; i < 9000; ++i)
        m_Device->ImmediateVertex(0.0f, float(i), 0.0f);
    m_Device->ImmediateEnd();
    // Triangles are cut at a multiple of 3 instead, so the first piece is 8190 vertices and not
    // 8188. No index list is needed here, hence the call without Indexed.
    EXPECT_EQ(CallsSince(mark, "DrawPrimitiveUP"),
              (std::vector<std::string>{"DrawPrimitiveUP(4, 2730, stride 124) = D3D_OK",
                                        "DrawPrimitiveUP(4, 270, stride 124) = D3D_OK"}))
        << "8,190 and 810 vertices";

    mark = Mark();
    // The frame statistics are read before and after, so a line strip must not be counted as a
    // draw either.
    const int drawsBefore = m_Device->GetFrameStats().GetDrawStats().calls;
    m_Device->ImmediateBegin(kPrimitiveLineStrip);
    for (int i = 0; i < 5; ++i)
        m_Device->ImmediateVertex(0.0f, float(i), 0.0f);
    m_Device->ImmediateEnd();
    EXPECT_TRUE(CallsSince(mark, "Draw").empty()) << "line strips draw nothing";
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().calls, drawsBefore);
    // The vertices are dropped even though nothing was drawn. If they stayed, they would end up in
    // the next batch.
    EXPECT_TRUE(m_Device->GetImmediateMode().vertices.empty());
}

// Colour and texture coordinates are current values that ImmediateVertex copies into the vertex it
// adds, so they are set before it. Setting all units first and unit 3 afterwards shows that the
// later call wins for that unit alone.
TEST_F(GfxDeviceD3D9FixedFunctionTest, ImmediateVertexValues)
{
    m_Device->ImmediateBegin(kPrimitiveLines);
    m_Device->ImmediateColor(1.0f, 0.0f, 0.0f, 0.5f);
    m_Device->ImmediateTexCoordAll(0.25f, 0.5f, 0.75f);
    m_Device->ImmediateTexCoord(3, 1.0f, 2.0f, 3.0f);
    StartLogCapture();
    // Units run from 0 to 7, so 8 is the first invalid one. It is logged and ignored.
    m_Device->ImmediateTexCoord(8, 9.0f, 9.0f, 9.0f);
    EXPECT_TRUE(LogContains("Invalid unit for texcoord"));
    m_Device->ImmediateVertex(1.0f, 2.0f, 3.0f);
    const GfxDeviceD3D9::ImmediateVertexD3D9& v = m_Device->GetImmediateMode().vertices.at(0);
    // The packed order is alpha, red, green, blue. Alpha 0.5 x 255 is 127.5, which rounds up to
    // 128 or 0x80.
    EXPECT_EQ(v.color, 0x80FF0000u);
    EXPECT_EQ(v.texCoords[3][1], 2.0f);
    EXPECT_EQ(v.texCoords[7][2], 0.75f) << "unit 8 changed nothing";
    EXPECT_EQ(v.position[2], 3.0f);
    // Completes the line, which needs two vertices. Adding one may move the vector's storage, so v
    // must not be read from here on.
    m_Device->ImmediateVertex(1.0f, 2.0f, 4.0f);
    m_Device->ImmediateEnd();
}
