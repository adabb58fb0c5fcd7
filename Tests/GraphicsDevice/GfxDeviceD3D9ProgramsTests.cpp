// Direct3D 9 shader programs over the model: the fog variants' text patches,
// programs made from assembly texts, their constants in the device's caches,
// and what an unusable text leaves.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Combiners.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Position is built in r0 and reaches o0 through one final mov, so the fog patch has a register to
// read depth from. Neither o9 nor any fog output is declared, which leaves the text patchable.
const char kVertex30[] =
    "vs_3_0\ndcl_position v0\ndcl_position o0\ndp4 r0.x, v0, c0\ndp4 r0.y, v0, c1\ndp4 r0.z, v0, c2\n"
    "dp4 r0.w, v0, c3\nmov o0, r0\n";
// The def of c7 counts as a used constant although it is never uploaded, so fog constants for this
// text start at c8. The colour is written by a mul, not a mov, which makes the patch redirect a
// real instruction.
const char kPixel30[] = "ps_3_0\ndef c7, 1, 0, 0, 1\ndcl_texcoord0 v0\nmov r0, c7\nmul oC0, r0, v0\n";

// Searches the model's whole call record by substring and keeps call order. There is no starting
// mark, so a count taken here includes calls made earlier in the same test; tests that need a
// window index D3D9ModelCalls() from a saved size instead.
std::vector<std::string> CallsWith(const std::string& needle)
{
    std::vector<std::string> found;
    for (const std::string& call : D3D9ModelCalls())
        if (call.find(needle) != std::string::npos)
            found.push_back(call);
    return found;
}

// The inherited m_Device is a plain pointer that tests may delete and replace when they need a
// device created with other adapter caps. Whatever it holds at the end is left to the base
// fixture.
class GfxDeviceD3D9ProgramsTest : public D3D9DeviceFixture
{
};
} // namespace

TEST(D3D9FogPatches, RewriteTheTextsAsTheVariantsNeed)
{
    // The patch declares o9 right after the version line and appends a mov that copies depth. As
    // o0 is filled from r0 here, the fog value is r0.z.
    std::string vertex = kVertex30;
    ASSERT_TRUE(PatchVertexShaderFog(vertex));
    EXPECT_EQ(vertex, "vs_3_0\ndcl_fog o9\ndcl_position v0\ndcl_position o0\ndp4 r0.x, v0, c0\ndp4 r0.y, v0, c1\n"
                      "dp4 r0.z, v0, c2\ndp4 r0.w, v0, c3\nmov o0, r0\nmov o9, r0.z\n");
    // Here o0.z is computed directly by its own dp4, so no register holds the depth. The patch
    // repeats that instruction with o9 as its destination. The text also has Windows line ends and
    // no final newline.
    std::string depth = "vs_3_0\r\ndcl_position o0\r\ndp4 o0.z, v0, c2\r\nmov o0.w, c3.w";
    ASSERT_TRUE(PatchVertexShaderFog(depth));
    // Just past the line's first break character: between "\r" and "\n", which still ends both lines.
    EXPECT_NE(depth.find("dp4 o0.z, v0, c2\rdp4 o9, v0, c2\n\nmov o0.w"), std::string::npos) << depth;

    // Mode 1 is linear fog, with its colour in c8 and its parameters in c9. The shader's result is
    // diverted to r30, the factor z * c9.z + c9.w is saturated into r31.x, and the lrp touches rgb
    // alone, so alpha leaves as the shader computed it.
    std::string pixel = kPixel30;
    ASSERT_TRUE(PatchPixelShaderFog(pixel, 1, 8, 9));
    EXPECT_EQ(pixel, "ps_3_0\ndcl_fog v9.x\ndef c7, 1, 0, 0, 1\ndcl_texcoord0 v0\nmov r0, c7\nmul r30, r0, v0\n"
                     "mad_sat r31.x, c9.z, v9.x, c9.w\nlrp r30.rgb, r31.x, r30, c8\nmov oC0, r30\n");
    // Mode 3 multiplies depth by c2.x, squares the product and takes 2 to its negative power. The
    // last line has no newline, and the patch must still separate it from the instructions it
    // adds.
    std::string exp2 = "ps_3_0\nmov oC0, c0";
    ASSERT_TRUE(PatchPixelShaderFog(exp2, 3, 1, 2));
    EXPECT_NE(exp2.find("mov r30, c0\nmul r31.x, c2.x, v9.x\nmul r31.x, r31.x, r31.x\nexp_sat r31.x, -r31.x\n"),
              std::string::npos);

    // Refused: fog's own register is declared, or there is nothing to patch; other versions pass untouched.
    for (std::string refused : {std::string("vs_3_0\ndcl_texcoord o9\nmov o0, r0\n"), std::string("vs_3_0\nmov r0, c0\n"),
                                std::string("vs_3_0")})
        EXPECT_FALSE(PatchVertexShaderFog(refused)) << refused;
    // The pixel side reads fog from v9, so a shader that already declares v9 for its own input is
    // refused, as a vertex text declaring o9 is.
    std::string input9 = "ps_3_0\ndcl_texcoord v9\nmov oC0, v9\n";
    EXPECT_FALSE(PatchPixelShaderFog(input9, 1, 0, 1));
    // True means the text is usable, not that it was changed: a version other than 3.0 is accepted
    // and left exactly as it was.
    std::string older = "vs_2_0\nmov oPos, c0\n";
    EXPECT_TRUE(PatchVertexShaderFog(older));
    EXPECT_EQ(older, "vs_2_0\nmov oPos, c0\n");

    // The answer is one past the highest constant used, not the lowest gap: c0 to c6 are free in
    // this text, yet c7 makes the result 8. A text that names no constants gives 0.
    EXPECT_EQ(FindFirstFreeConstantRegister(nullptr, kPixel30), 8);
    EXPECT_EQ(FindFirstFreeConstantRegister(nullptr, "ps_3_0\nmov oC0, v0\n"), 0);
    // The layout counts as well as the text. A matrix of four rows at register 10 fills 10 to 13,
    // so the result is 14, which wins over the 8 the text alone would give.
    ProgramParameterLayout layout;
    layout.AddMatrixParam(10, 0, "_Matrix", 4, 4, -1, nullptr);
    layout.MakeReady();
    EXPECT_EQ(FindFirstFreeConstantRegister(&layout, kPixel30), 14);
    // The highest number wins, not the last one declared, and neither the 3 in the usage name nor
    // the write mask disturbs it. With no register of the asked kind the result is -1, so register
    // 0 stays distinguishable from none.
    EXPECT_EQ(FindHighestDeclaredRegister("vs_3_0\ndcl_texcoord3 o7.xy\ndcl_position o0\n", 'o'), 7);
    EXPECT_EQ(FindHighestDeclaredRegister("vs_3_0\ndcl_position v0\n", 'o'), -1);

    GfxFogParams fog;
    fog.mode = kFogLinear;
    // Equal start and end would divide by zero in the linear terms, so both of those come out as
    // 0.
    fog.start = fog.end = 5.0f;
    fog.density = 1.0f;
    float params[4];
    GetD3D9FogParams(fog, params);
    // The first value is density / sqrt(ln 2) and the second density / ln 2. They turn the
    // shader's powers of two into powers of e: 2^-(1.2011224 z)^2 equals e^-(z^2) at density 1.
    EXPECT_FLOAT_EQ(params[0], 1.2011224f);
    EXPECT_FLOAT_EQ(params[1], 1.442695f);
    EXPECT_EQ(params[2], 0.0f);
    EXPECT_EQ(params[3], 0.0f);
    fog.end = 15.0f;
    GetD3D9FogParams(fog, params);
    // With start 5 and end 15 the slope is -1 / (15 - 5) = -0.1 and the offset 15 / 10 = 1.5. The
    // factor z * -0.1 + 1.5 is therefore 1 at depth 5 and 0 at depth 15.
    EXPECT_FLOAT_EQ(params[2], -0.1f);
    EXPECT_FLOAT_EQ(params[3], 1.5f);
}

TEST_F(GfxDeviceD3D9ProgramsTest, ProgramsMakeTheirShaderOnceAndEachFogVariantOnFirstUse)
{
    GpuProgramCreateResult result;
    // The factory picks the class from the text's version line, which the cast below confirms. The
    // caller owns the returned program.
    std::unique_ptr<GpuProgram> made(m_Device->CreateGpuProgram(EngineString("vs_2_0\nmov oPos, c0\n"), result));
    auto* vs2 = dynamic_cast<D3D9VertexProgram*>(made.get());
    ASSERT_NE(vs2, nullptr);
    EXPECT_TRUE(vs2->IsSupported());
    EXPECT_EQ(vs2->GetShaderLevel(), 2);
    // Starts as true so that the check below proves the call writes the flag even when fog is
    // fine.
    bool fogUnsupported = true;
    IDirect3DVertexShader9* plain = vs2->GetShaderForFog(1, fogUnsupported);
    EXPECT_NE(plain, nullptr);
    EXPECT_FALSE(fogUnsupported);
    // The fog patch leaves a vs_2_0 text unchanged, so modes 0 and 1 share one native shader
    // instead of creating a duplicate.
    EXPECT_EQ(vs2->GetShaderForFog(0, fogUnsupported), plain);

    D3D9VertexProgram vs3(kVertex30);
    ASSERT_TRUE(vs3.IsSupported());
    IDirect3DVertexShader9* unfogged = vs3.GetShaderForFog(0, fogUnsupported);
    // The first request for a mode patches the text and creates a shader; the repeat below must
    // return the same pointer from the program's own store.
    IDirect3DVertexShader9* linear = vs3.GetShaderForFog(1, fogUnsupported);
    EXPECT_FALSE(fogUnsupported);
    EXPECT_NE(linear, unfogged);
    EXPECT_EQ(vs3.GetShaderForFog(1, fogUnsupported), linear);
    EXPECT_EQ(CallsWith("CreateVertexShader").size(), 3u) << "vs_2_0, vs_3_0 and its linear variant, once each";

    // o9 is taken by a texture coordinate, so the patch refuses the text. The program then falls
    // back to its unfogged shader, tells the caller through the flag, and records the mode as a
    // bit: mode 2 sets 1 << 2 = 4.
    D3D9VertexProgram declared9("vs_3_0\ndcl_position o0\ndcl_texcoord o9\nmov o0, c0\nmov o9, c1\n");
    IDirect3DVertexShader9* own = declared9.GetShaderForFog(0, fogUnsupported);
    EXPECT_EQ(declared9.GetShaderForFog(2, fogUnsupported), own);
    EXPECT_TRUE(fogUnsupported);
    EXPECT_EQ(declared9.GetFailedFogModes(), 1u << 2);

    // The pixel side falls back in the same way when v9 is taken, but it has no flag to report
    // through, so the failed-mode bits are what shows it.
    D3D9PixelProgram ps("ps_3_0\ndcl_texcoord9 v9\nmov oC0, v9\n");
    IDirect3DPixelShader9* pixelOwn = ps.GetShaderForFog(0, nullptr);
    EXPECT_EQ(ps.GetShaderForFog(1, nullptr), pixelOwn);
    EXPECT_EQ(ps.GetFailedFogModes(), 1u << 1);
}

TEST_F(GfxDeviceD3D9ProgramsTest, APixelProgramsFogConstantsFollowItsOwn)
{
    D3D9PixelProgram ps(kPixel30);
    ASSERT_TRUE(ps.IsSupported());
    ProgramParameterLayout layout;
    layout.MakeReady();
    // Asking for the variant comes first because that is what chooses its registers. The layout is
    // empty, so the def of c7 alone decides, giving colour in c8 and parameters in c9.
    ASSERT_NE(ps.GetShaderForFog(1, &layout), ps.GetShaderForFog(0, &layout));
    EXPECT_EQ(ps.GetFogRegister(1), 8);
    GfxFogParams fog;
    fog.mode = kFogLinear;
    fog.color[0] = 0.5f;
    fog.start = 0.0f;
    fog.end = 10.0f;
    // Applying the program puts the fog values in the device's constant cache; the flush after it
    // is what sends them. The layout has no parameters, so a null value buffer is enough.
    ps.ApplyGpuProgram(layout, nullptr, fog);
    m_Device->FlushPixelConstants();
    // Colour and parameters sit in neighbouring registers and must go out as one call of two. For
    // start 0 and end 10 the linear pair is -1 / 10 = -0.1 and 10 / 10 = 1.
    const std::vector<std::string> sent = CallsWith("SetPixelShaderConstantF(8, 2");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("0.500000 0.000000 0.000000 0.000000 0.000000 0.000000 -0.100000 1.000000"),
              std::string::npos)
        << sent[0];
}

TEST_F(GfxDeviceD3D9ProgramsTest, AnUnusableTextLeavesTheProgramUnsupportedWithItsMessage)
{
    // Capability 20 is below what a vs_3_0 text needs. Such a program is expected on weaker
    // devices, so it becomes unsupported without a log entry and without a creation call.
    GetGraphicsCaps().shaderCaps = 20;
    StartLogCapture();
    {
        D3D9VertexProgram vs3(kVertex30);
        EXPECT_FALSE(vs3.IsSupported());
        EXPECT_TRUE(CapturedLog().empty());
        EXPECT_TRUE(CallsWith("CreateVertexShader").empty());
    }
    // Raised again so that the next two failures come from the texts themselves and not from the
    // capability check.
    GetGraphicsCaps().shaderCaps = 30;
    {
        // The bad mnemonic is on the third line, which is the number the message carries. The
        // empty quotes are the shader's name, as none is known at this point.
        D3D9PixelProgram broken("ps_2_0\nmov r0, c0\nmvo oC0, r0\n");
        EXPECT_FALSE(broken.IsSupported());
        EXPECT_TRUE(LogContains("Shader error in '': D3D shader assembly failed with: (3): error: unknown "
                                "instruction 'mvo'\nShader Assembly: ps_2_0\n"));
    }
    {
        ConsoleCapture console;
        // This text assembles, but c300 lies beyond the 256 constants of vs_2_0, so the failure
        // comes from shader creation. That path prints the text to the console instead of logging
        // a shader error.
        D3D9VertexProgram refused("vs_2_0\nmov oPos, c300\n");
        EXPECT_FALSE(refused.IsSupported());
        EXPECT_EQ(console.Stop(), "D3D shader create error for shader vs_2_0\nmov oPos, c300\n\n");
    }
    // One error in the model shows that the two earlier programs never got as far as the device.
    ASSERT_EQ(D3D9ModelErrors().size(), 1u);
    EXPECT_NE(D3D9ModelErrors()[0].find("CreateVertexShader"), std::string::npos);
    // The model's error was the point; the fixture checks that nothing else went wrong.
    D3D9ModelReset();
}

// Before a draw: the built-in matrices each bound program's table asks for,
// the property block, then the changed constant ranges, once each.
TEST_F(GfxDeviceD3D9ProgramsTest, BeforeADrawTheBoundProgramsGetTheirValuesAsRanges)
{
    D3D9VertexProgram vs("vs_2_0\ndcl_position v0\ndp4 oPos.x, v0, c0\nmov oPos.yzw, c5\n");
    D3D9PixelProgram ps("ps_2_0\nmul r0, c0, c6\nmov oC0, r0\n");
    ASSERT_TRUE(vs.IsSupported() && ps.IsSupported());
    ProgramParameterLayout vertexLayout, pixelLayout;
    // Both layouts ask for the same built-in matrix in c0 to c3 and add one vector further up,
    // leaving a gap. The gap is what forces two separate ranges per program at the draw.
    vertexLayout.AddMatrixParam(0, 0, "glstate_matrix_mvp", 4, 4, -1, nullptr);
    vertexLayout.AddVectorParam(5, 0, 4, "_Tint", -1, nullptr);
    pixelLayout.AddMatrixParam(0, 0, "glstate_matrix_mvp", 4, 4, -1, nullptr);
    pixelLayout.AddVectorParam(6, 0, 4, "_Glow", -1, nullptr);
    vertexLayout.MakeReady();
    pixelLayout.MakeReady();
    ASSERT_TRUE(pixelLayout.GetBuiltinParams().IsUsed(kShaderInstanceMatMVP));
    // The buffers hold each layout's default values, here zeros. The clamp keeps a negative size
    // from turning into a huge unsigned one.
    std::vector<uint8_t> vertexValues(size_t(std::max(vertexLayout.GetValuesSize(), 0)), 0);
    std::vector<uint8_t> pixelValues(size_t(std::max(pixelLayout.GetValuesSize(), 0)), 0);
    // The three arrays run in parallel, indexed by shader type; a null entry means no program of
    // that type.
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    const uint8_t* buffers[kShaderTypeCount] = {};
    programs[kShaderVertex] = &vs;
    programs[kShaderFragment] = &ps;
    layouts[kShaderVertex] = &vertexLayout;
    layouts[kShaderFragment] = &pixelLayout;
    buffers[kShaderVertex] = vertexValues.data();
    buffers[kShaderFragment] = pixelValues.data();

    m_Device->BeginFrame();
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderVertex));
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    // A pixel program's shader takes no constant colour.
    const size_t beforeColor = D3D9ModelCalls().size();
    const float red[4] = {1, 0, 0, 1};
    m_Device->SetColor(red);
    EXPECT_EQ(D3D9ModelCalls().size(), beforeColor);

    MaterialPropertyBlock block;
    const float glow = 0.25f;
    // _Glow is declared as a four-component vector but set as one float, so x gets 0.25 and the
    // rest are sent as 0. The block waits in the device until the next draw and is used up by it,
    // as the IsEmpty check further down shows.
    block.AddFloat(FastPropertyName("_Glow").index, glow);
    m_Device->SetMaterialProperties(block);
    const size_t mark = D3D9ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    // Cutting each record at "Set" drops whatever the model writes before the call's name, and
    // sorting makes the checks independent of whether vertex or pixel constants are flushed first.
    std::vector<std::string> sent;
    const std::vector<std::string> calls = D3D9ModelCalls();
    for (size_t i = mark; i < calls.size(); ++i)
        if (calls[i].find("ShaderConstantF(") != std::string::npos)
            sent.push_back(calls[i].substr(calls[i].find("Set")));
    std::sort(sent.begin(), sent.end());
    ASSERT_EQ(sent.size(), 4u) << "the pixel ranges 0-3 and 6, the vertex ranges 0-3 and 5";
    EXPECT_EQ(sent[0].rfind("SetPixelShaderConstantF(0, 4", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1].rfind("SetPixelShaderConstantF(6, 1: 0.250000 0.000000 0.000000 0.000000)", 0), 0u) << sent[1];
    EXPECT_EQ(sent[2].rfind("SetVertexShaderConstantF(0, 4", 0), 0u) << sent[2];
    EXPECT_TRUE(m_Device->GetMaterialProperties().IsEmpty());
    // Nothing changed: the vectors are spared (the cache compares single registers only).
    const size_t again = D3D9ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    // The two calls are the four-register matrix ranges, one per program. They are resent with
    // equal values, while _Tint and _Glow, single registers, are found unchanged.
    ASSERT_EQ(D3D9ModelCalls().size(), again + 2);
    EXPECT_NE(D3D9ModelCalls()[again].find("ShaderConstantF(0, 4"), std::string::npos);

    // With no pixel program bound the constant colour is the texture factor and register 4.
    programs[kShaderFragment] = nullptr;
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    m_Device->SetColor(red);
    // State 60 is D3DRS_TEXTUREFACTOR and the value is 0xFFFF0000, opaque red in ARGB order. It
    // goes out at once, whereas register 4 passes through the constant cache and appears after the
    // flush.
    EXPECT_FALSE(CallsWith("SetRenderState(60, 4294901760)").empty());
    m_Device->FlushPixelConstants();
    EXPECT_FALSE(CallsWith("SetPixelShaderConstantF(4, 1: 1.000000 0.000000 0.000000 1.000000)").empty());
    // The programs, layouts and buffers are locals, so the device must not keep them bound once
    // this test returns.
    programs[kShaderVertex] = nullptr;
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    m_Device->EndFrame();
}

namespace
{
// A combiner word: operation, first and second operand (0 previous, 1 texture, 2 constant, 3 primary;
// +4 alpha, +8 one minus), scale.
uint32_t Combiner(uint32_t operation, uint32_t src0, uint32_t src1 = 0, uint32_t scale = 1)
{
    // One byte per field: scale on top, then first operand, operation and second operand.
    // Combiner(1, 1, 3, 2) is 0x02010103, texture times primary, doubled. Nothing is masked, so
    // each argument must fit in eight bits.
    return scale << 24 | src0 << 16 | operation << 8 | src1;
}
TextureCombinerStage Stage(uint32_t color, uint32_t alpha)
{
    TextureCombinerStage stage;
    stage.colorCombiner = color;
    stage.alphaCombiner = alpha;
    return stage;
}
} // namespace

TEST(D3D9CombinerText, WritesThePixelShaderOfTheStages)
{
    // Operation 0 copies the first operand, 1 multiplies and 0x80 interpolates by the previous
    // alpha. The alpha half is written with a leading "+" to pair it with the colour half. In the
    // last case the inverted constant is first copied into r1 with saturation and inverted from
    // there, and the specular add follows as a closing line.
    const struct { std::vector<TextureCombinerStage> stages; bool vertexColor, addSpecular; const char* text; } cases[] = {
        {{Stage(Combiner(1, 1, 3, 2), Combiner(0, 1))}, true, false,
         "ps_1_1\ntex t0\nmul_x2 r0.rgb, t0, v0\n+mov r0.a, t0\n"},
        // The second stage interpolates by the previous result: the first stage's colour saturates.
        {{Stage(Combiner(1, 1, 3), Combiner(0, 1)), Stage(Combiner(0x80, 1, 3), Combiner(0, 0))}, true, false,
         "ps_1_1\ntex t0\ntex t1\nmul_sat r0.rgb, t0, v0\n+mov r0.a, t0\nlrp r0.rgb, r0.a, t1, v0\n+mov r0.a, r0\n"},
        {{Stage(Combiner(0, 2 | 8), Combiner(0, 2))}, false, true,
         "ps_1_1\ntex t0\nmov_sat r1.rgb, c0\nmov r0.rgb, 1-r1\n+mov r0.a, c0\nadd r0.rgb, r0, v1"},
    };
    for (const auto& c : cases)
    {
        std::string text;
        ASSERT_TRUE(WriteCombinerShaderText(int(c.stages.size()), c.stages.data(), c.vertexColor, c.addSpecular, text));
        EXPECT_EQ(text, c.text);
    }
    // ps_1_1 has four texture registers, t0 to t3, so a list of five stages cannot be written and
    // the function reports false.
    std::vector<TextureCombinerStage> five(5, Stage(Combiner(1, 1, 0), Combiner(0, 1)));
    std::string text;
    EXPECT_FALSE(WriteCombinerShaderText(5, five.data(), true, false, text));
}

TEST_F(GfxDeviceD3D9ProgramsTest, CombinersShareOneShaderOrFallBackToStageStates)
{
    const TextureCombinerStage modulate = Stage(Combiner(1, 1, 3), Combiner(1, 1, 3));
    TextureCombinersHandle first = m_Device->CreateTextureCombiners(1, &modulate, kTextureCombinersNeedVertexColor);
    TextureCombinersHandle second = m_Device->CreateTextureCombiners(1, &modulate, kTextureCombinersNeedVertexColor);
    ASSERT_TRUE(first.IsValid() && second.IsValid());
    // Equal stage lists share a native shader but remain separate objects with their own ids, so
    // each handle still has to be deleted.
    const auto* a = static_cast<const TextureCombinersD3D9*>(first.object);
    const auto* b = static_cast<const TextureCombinersD3D9*>(second.object);
    ASSERT_NE(a->pixelShader, nullptr);
    EXPECT_EQ(a->pixelShader, b->pixelShader);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(CallsWith("CreatePixelShader").size(), 1u);

    // Five stages never get a shader; a dot product's alpha becomes a replace of its first operand.
    std::vector<TextureCombinerStage> five(5, modulate);
    five[4] = Stage(Combiner(6, 1, 0), Combiner(1, 1, 0));
    TextureCombinersHandle states = m_Device->CreateTextureCombiners(5, five.data(), kTextureCombinersNeedVertexColor);
    ASSERT_TRUE(states.IsValid());
    const auto* s = static_cast<const TextureCombinersD3D9*>(states.object);
    EXPECT_EQ(s->pixelShader, nullptr);
    // The first index is the stage. Slot 0 holds the colour operation, slots 1 and 2 its
    // arguments, and slot 4 the alpha operation. A disabled entry closes the list, so five stages
    // need a sixth row.
    EXPECT_EQ(s->stageStates[0][0], D3DTOP_MODULATE);
    EXPECT_EQ(s->stageStates[0][2], D3DTA_DIFFUSE);
    EXPECT_EQ(s->stageStates[4][0], D3DTOP_DOTPRODUCT3);
    EXPECT_EQ(s->stageStates[4][4], D3DTOP_SELECTARG1);
    EXPECT_EQ(s->stageStates[5][0], D3DTOP_DISABLE);
    // With four simultaneous textures even the stage-state form cannot hold five stages, so
    // creation fails outright and gives an invalid handle.
    GetD3D9Caps().d3dCaps.MaxSimultaneousTextures = 4;
    TextureCombinersHandle tooMany = m_Device->CreateTextureCombiners(5, five.data(), 0);
    EXPECT_FALSE(tooMany.IsValid());

    // An empty list passes the primary colour.
    TextureCombinersHandle empty = m_Device->CreateTextureCombiners(0, nullptr, 0);
    ASSERT_TRUE(empty.IsValid());
    const auto* e = static_cast<const TextureCombinersD3D9*>(empty.object);
    EXPECT_EQ(e->stagesUsed, 1);
    EXPECT_EQ(e->stageStates[0][0], D3DTOP_SELECTARG1);
    // No vertex colour was asked for, so the primary colour is the constant one, read from the
    // texture factor instead of the diffuse input.
    EXPECT_EQ(e->stageStates[0][1], D3DTA_TFACTOR);
    EXPECT_EQ(e->stageStates[1][0], D3DTOP_DISABLE);

    // Bound: the shader with the stage's constant colour in c0; then the stage-state form unbinds it.
    GetGraphicsCaps().maxTexUnits = 4;
    m_Device->BeginFrame();
    TexEnvData bindings[5];
    const float colors[5][4] = {{0.5f, 0.5f, 0.5f, 1.0f}};
    m_Device->SetTextureCombinersThreadable(first, bindings, colors);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    const float white[4] = {1, 1, 1, 1};
    const size_t mark = D3D9ModelCalls().size();
    m_Device->SetColor(white);
    // This differs from a bound pixel program, for which SetColor sends nothing.
    EXPECT_GT(D3D9ModelCalls().size(), mark) << "a combiner shader takes the constant colour";
    m_Device->SetTextureCombinersThreadable(empty, bindings, colors);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderFragment));
    // Stage 1, D3DTSS_COLOROP, D3DTOP_DISABLE: the entry after the one used stage is what ends the
    // fixed-function chain.
    EXPECT_FALSE(CallsWith("SetTextureStageState(1, 1, 1)").empty());
    m_Device->EndFrame();
    for (TextureCombinersHandle* handle : {&first, &second, &states, &empty})
        m_Device->DeleteTextureCombiners(*handle);
}

// A mixed device draws vertex programs in software: switched on once for a
// run of draws, off again for a draw without one.
TEST_F(GfxDeviceD3D9ProgramsTest, AMixedDeviceSwitchesSoftwareVertexProcessingOnlyOnAChange)
{
    // Caps are taken when a device is created, so the fixture's device goes first, then the
    // adapter list is replaced, then a new device is made and handed back to the fixture through
    // m_Device.
    ZARVO_DELETE(m_Device, kMemGfxDevice);
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    // Without hardware vertex shaders the device is created with mixed vertex processing, and
    // vertex programs remain supported because software runs them.
    adapter.caps.VertexShaderVersion = 0;
    D3D9ModelSetAdapters({adapter});
    {
        D3D9TestScreen screen(320, 240);
        m_Device = static_cast<GfxDeviceD3D9*>(CreateD3D9GfxDevice(false));
    }
    ASSERT_NE(m_Device, nullptr);
    ASSERT_TRUE(IsD3D9MixedVertexProcessing());
    D3D9VertexProgram vs("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    ASSERT_TRUE(vs.IsSupported());
    ProgramParameterLayout layout;
    layout.MakeReady();
    GpuProgram* programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
    programs[kShaderVertex] = &vs;
    layouts[kShaderVertex] = &layout;
    const size_t mark = D3D9ModelCalls().size();
    m_Device->SetShadersThreadable(nullptr, programs, layouts, nullptr);
    // Three draws with the same program must cause a single switch to software; the later draw
    // without a program causes the single switch back.
    for (int draw = 0; draw < 3; ++draw)
        m_Device->BeforeDrawCall(false);
    programs[kShaderVertex] = nullptr;
    m_Device->SetShadersThreadable(nullptr, programs, layouts, nullptr);
    m_Device->BeforeDrawCall(false);
    std::vector<std::string> switches;
    const std::vector<std::string> calls = D3D9ModelCalls();
    for (size_t i = mark; i < calls.size(); ++i)
        if (calls[i].find("SetSoftwareVertexProcessing") != std::string::npos)
            switches.push_back(calls[i].substr(calls[i].find("Set")));
    EXPECT_EQ(switches, (std::vector<std::string>{"SetSoftwareVertexProcessing(1) = D3D_OK",
                                                  "SetSoftwareVertexProcessing(0) = D3D_OK"}));
}

// A combiner text the device refuses is logged once, remembered, and the
// list falls back to stage states.
TEST_F(GfxDeviceD3D9ProgramsTest, ARefusedCombinerShaderIsLoggedOnceAndNotTriedAgain)
{
    ZARVO_DELETE(m_Device, kMemGfxDevice);
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    // Pixel shader version 0.0 makes the model refuse the ps_1_1 text, while the text itself is
    // still written and tried once.
    adapter.caps.PixelShaderVersion = D3DPS_VERSION(0, 0);
    D3D9ModelSetAdapters({adapter});
    {
        D3D9TestScreen screen(320, 240);
        m_Device = static_cast<GfxDeviceD3D9*>(CreateD3D9GfxDevice(false));
    }
    ASSERT_NE(m_Device, nullptr);
    StartLogCapture();
    const TextureCombinerStage modulate = Stage(Combiner(1, 1, 3), Combiner(0, 1));
    // The flags are 0, so the primary colour is read from c4 instead of v0, which is why c4
    // appears in the logged text.
    TextureCombinersHandle first = m_Device->CreateTextureCombiners(1, &modulate, 0);
    TextureCombinersHandle second = m_Device->CreateTextureCombiners(1, &modulate, 0);
    ASSERT_TRUE(first.IsValid() && second.IsValid());
    EXPECT_EQ(static_cast<const TextureCombinersD3D9*>(first.object)->pixelShader, nullptr);
    // The second list gets stage states without another creation call: the failure is remembered
    // for the text, not for the handle.
    EXPECT_EQ(static_cast<const TextureCombinersD3D9*>(second.object)->stageStates[0][0], D3DTOP_MODULATE);
    EXPECT_EQ(CountLogEntries(LogType_Error, "D3D9 Combiners: failed to create pixel shader representation: ps_1_1\n"
                                             "tex t0\nmul r0.rgb, t0, c4\n+mov r0.a, t0\n"),
              1);
    EXPECT_EQ(CallsWith("CreatePixelShader").size(), 1u);
    m_Device->DeleteTextureCombiners(first);
    m_Device->DeleteTextureCombiners(second);
    // The refused creation was intended, so the model's record is cleared before the fixture looks
    // at it.
    D3D9ModelReset();
}

// Programs that outlive the device (the material system frees them later)
// leave no native shader behind.
TEST_F(GfxDeviceD3D9ProgramsTest, ProgramsAliveWhenTheDeviceGoesReleaseTheirShaders)
{
    D3D9VertexProgram vs(kVertex30);
    bool fogUnsupported = false;
    // Asking for linear fog gives the program a second native shader, so the device's end has to
    // release the variant as well as the plain one.
    ASSERT_NE(vs.GetShaderForFog(1, fogUnsupported), nullptr);
    ZARVO_DELETE(m_Device, kMemGfxDevice);
    // Keeps the fixture from touching the deleted device.
    m_Device = nullptr;
    EXPECT_EQ(D3D9ModelLiveObjects(), 0);
    // The program object is still valid, but it now answers as unsupported and hands out null
    // instead of a pointer to a released shader.
    EXPECT_FALSE(vs.IsSupported());
    EXPECT_EQ(vs.GetShaderForFog(1, fogUnsupported), nullptr);
}
