// The Direct3D 9 device's render states over the model: what each setter
// sends, what its caches spare, and what the fixed-function record keeps.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Tests take a mark, call setters and compare the render states recorded after it, so both a
// missing call and a superfluous one fail. States appear by their Direct3D 9 numbers, such as 22
// for D3DRS_CULLMODE.
class GfxDeviceD3D9StatesTest : public D3D9DeviceFixture
{
protected:
    // The render states sent since the mark, as "state=value".
    static std::vector<std::string> StatesSince(size_t mark)
    {
        const std::vector<std::string> calls = D3D9ModelCalls();
        std::vector<std::string> states;
        // The clamp covers a mark larger than the record, which then gives an empty list.
        for (size_t i = std::min(mark, calls.size()); i < calls.size(); ++i)
        {
            const size_t at = calls[i].find("SetRenderState(");
            if (at == std::string::npos)
                continue;
            // 15 is the length of "SetRenderState(", so this takes the text up to the closing
            // bracket: "168, 15" becomes "168=15".
            std::string args = calls[i].substr(at + 15, calls[i].find(')', at) - at - 15);
            args.replace(args.find(", "), 2, "=");
            states.push_back(args);
        }
        return states;
    }
    static size_t Mark() { return D3D9ModelCalls().size(); }

    // One operation serves colour and alpha alike, and the write mask 15 enables all four
    // channels. Factors are the engine's numbers, which the device translates: 10 goes out as
    // Direct3D's 6, inverse source alpha.
    const DeviceBlendState* Blend(int src, int dst, int srcAlpha, int dstAlpha, int op = 0, int alphaTest = 0)
    {
        GfxBlendState state;
        state.srcBlend = src;
        state.dstBlend = dst;
        state.srcBlendAlpha = srcAlpha;
        state.dstBlendAlpha = dstAlpha;
        state.blendOp = op;
        state.blendOpAlpha = op;
        state.renderTargetWriteMask = 15;
        state.alphaTest = alphaTest;
        return m_Device->CreateBlendState(state);
    }

};

using States = std::vector<std::string>;
} // namespace

TEST_F(GfxDeviceD3D9StatesTest, BlendStatesSendOnlyWhatChanged)
{
    const DeviceBlendState* alphaBlend = Blend(5, 10, 5, 10, 0, 5);
    EXPECT_EQ(alphaBlend, Blend(5, 10, 5, 10, 0, 5)) << "equal descriptions give one object";
    size_t mark = Mark();
    m_Device->SetBlendState(alphaBlend, 0.5f);
    // Colour and alpha use equal factors, so separate alpha blending (206) stays off although its
    // factors are sent too. The reference 0.5 * 255 = 127.5 is cut to 127, and 0.25 below gives
    // 63.
    EXPECT_EQ(StatesSince(mark), (States{"168=15", "19=5", "20=6", "171=1", "206=0", "207=5", "208=6", "209=1", "27=1",
                                         "15=1", "25=5", "24=127"}));
    mark = Mark();
    m_Device->SetBlendState(alphaBlend, 0.5f);
    EXPECT_EQ(StatesSince(mark), States{}) << "the same object and reference again";
    m_Device->SetBlendState(alphaBlend, 0.25f);
    EXPECT_EQ(StatesSince(mark), States{"24=63"}) << "only the alpha reference";

    // Opaque (one, zero, one, zero): blending off, no factors.
    mark = Mark();
    m_Device->SetBlendState(Blend(1, 0, 1, 0), 0.0f);
    // Factors and alpha function have no effect while their features are off, so they are skipped
    // and the cache keeps what was sent before.
    EXPECT_EQ(StatesSince(mark), (States{"27=0", "15=0"}));
    EXPECT_EQ(D3D9ModelRedundantStateSets(), 0);
}

TEST_F(GfxDeviceD3D9StatesTest, AnOperationTheDeviceLacksIsNeitherSentNorCached)
{
    // The caps are changed on a live device, so they have to be set before the blend states under
    // test are created and applied.
    GetGraphicsCaps().hasBlendMinMax = false;
    GetGraphicsCaps().hasSeparateAlphaBlend = false;
    size_t mark = Mark();
    m_Device->SetBlendState(Blend(1, 1, 1, 1, 3), 0.0f);
    const States withMin = StatesSince(mark);
    EXPECT_EQ(std::count_if(withMin.begin(), withMin.end(), [](const std::string& s) { return s.rfind("171=", 0) == 0; }),
              0);
    mark = Mark();
    m_Device->SetBlendState(Blend(1, 1, 1, 1, 0), 0.0f);
    // Everything else matches the previous state, so the operation is the one thing sent. That
    // also shows the unsupported operation did not stop the rest of the first state from being
    // applied.
    EXPECT_EQ(StatesSince(mark), States{"171=1"}) << "add was never cached away";
}

TEST_F(GfxDeviceD3D9StatesTest, InvertingTheProjectionSwapsCullFacesAndStencilFaces)
{
    GfxRasterState cullBack;
    cullBack.cullMode = 2;
    GfxStencilState stencil;
    stencil.stencilEnable = 1;
    stencil.stencilFuncFront = 3;  // equal
    stencil.stencilPassOpFront = 2;  // replace
    stencil.stencilFuncBack = 8;   // always
    stencil.stencilPassOpBack = 0;  // keep
    size_t mark = Mark();
    m_Device->SetRasterState(m_Device->CreateRasterState(cullBack));
    m_Device->SetStencilState(m_Device->CreateStencilState(stencil), 1);
    const States plain = StatesSince(mark);
    EXPECT_EQ(plain.front(), "22=3") << "back culling without a flip: counter-clockwise";
    // The front face goes to the ordinary stencil states (56 is the function) and the back face to
    // the counter-clockwise set (189).
    EXPECT_NE(std::find(plain.begin(), plain.end(), "56=3"), plain.end());
    EXPECT_NE(std::find(plain.begin(), plain.end(), "189=8"), plain.end());
    mark = Mark();
    // Neither state object is set again: the flip itself must resend what depends on winding.
    // Culling changes from 3 to 2 and the two stencil faces trade places.
    m_Device->SetInvertProjectionMatrix(true);
    const States inverted = StatesSince(mark);
    EXPECT_EQ(inverted.front(), "22=2");
    EXPECT_NE(std::find(inverted.begin(), inverted.end(), "189=3"), inverted.end()) << "the front face went back";
    EXPECT_NE(std::find(inverted.begin(), inverted.end(), "56=8"), inverted.end());
    // 188 is the counter-clockwise pass operation. The engine's replace, 2, is Direct3D's 3.
    EXPECT_NE(std::find(inverted.begin(), inverted.end(), "188=3"), inverted.end());
}

TEST_F(GfxDeviceD3D9StatesTest, DepthBiasAndScissorFollowTheRasterCaps)
{
    GfxRasterState biased;
    biased.depthBias = 1;
    // With no raster caps, bias and scissor requests are dropped without reaching the device, so
    // neither their states nor a SetScissorRect call may show up.
    GetD3D9Caps().d3dCaps.RasterCaps = 0;
    size_t mark = Mark();
    m_Device->SetRasterState(m_Device->CreateRasterState(biased));
    m_Device->SetScissorRect(1, 2, 3, 4);
    m_Device->DisableScissor();
    EXPECT_EQ(StatesSince(mark), States{"22=1"}) << "no culling, and neither bias nor scissor";
    const std::vector<std::string> all = D3D9ModelCalls();
    EXPECT_EQ(std::count_if(all.begin() + long(mark), all.end(),
                            [](const std::string& c) { return c.find("SetScissorRect") != std::string::npos; }),
              0);

    GetD3D9Caps().d3dCaps.RasterCaps = D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SCISSORTEST;
    // Cull mode is already set from the first state, so the bias is the single state expected.
    biased.depthBias = 2;
    mark = Mark();
    m_Device->SetRasterState(m_Device->CreateRasterState(biased));
    float sent = 0.0f;
    const States states = StatesSince(mark);
    ASSERT_EQ(states.size(), 1u);
    // Direct3D 9 takes the float bias as raw bits in a DWORD. The number after "195=" is parsed
    // and its bits copied back into a float, giving 2 * 1.44e-6 = 2.88e-6.
    const DWORD bits = DWORD(std::stoul(states[0].substr(4)));
    std::memcpy(&sent, &bits, sizeof(sent));
    EXPECT_EQ(states[0].substr(0, 4), "195=");
    EXPECT_FLOAT_EQ(sent, 2 * 1.44e-6f);
    mark = Mark();
    m_Device->SetScissorRect(1, 2, 3, 4);
    // Setting a rectangle also switches the scissor test on, so callers need no separate enable.
    EXPECT_EQ(StatesSince(mark), States{"174=1"});
    EXPECT_TRUE(m_Device->IsScissorEnabled());
}

TEST_F(GfxDeviceD3D9StatesTest, FogColourIsPackedAndAnUnfitMipBiasIsNeverSent)
{
    GfxFogParams fog;
    fog.mode = kFogLinear;
    fog.color[0] = 1.0f;
    fog.color[1] = 0.5f;
    fog.color[3] = 1.0f;
    fog.start = 1.0f;
    fog.end = 10.0f;
    size_t mark = Mark();
    m_Device->EnableFog(fog);
    const States states = StatesSince(mark);
    EXPECT_EQ(states.front(), "35=3");
    // The packing is ARGB and rounds: 0.5 * 255 = 127.5 becomes 0x80, unlike the alpha reference,
    // which is cut down.
    EXPECT_EQ(states.back(), "34=" + std::to_string(0xFFFF8000u));
    mark = Mark();
    m_Device->EnableFog(fog);
    EXPECT_EQ(StatesSince(mark), States{});

    GetGraphicsCaps().hasMipLevelBias = true;
    mark = Mark();
    // Infinity and NaN are dropped before the cache. NaN is unequal even to itself, so a plain
    // comparison would find it changed on every call. Of the two equal finite values, the first is
    // sent and the second spared.
    m_Device->SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, std::numeric_limits<float>::infinity());
    m_Device->SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, std::nanf(""));
    m_Device->SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, 0.5f);
    m_Device->SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, 0.5f);
    const std::vector<std::string> all = D3D9ModelCalls();
    EXPECT_EQ(std::count_if(all.begin() + long(mark), all.end(),
                            [](const std::string& c) { return c.find("SetSamplerState(0, 8, ") != std::string::npos; }),
              1);
}

TEST_F(GfxDeviceD3D9StatesTest, TheFixedFunctionRecordKeepsTextureModesAndLights)
{
    // The 0.5 in the fourth element makes w depend on x, so the matrix needs a projective divide.
    const float projective[16] = {1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m_Device->SetTextureTransform(1, kTexDim2D, 0, false, projective);
    m_Device->SetTextureTransform(2, kTexDimCUBE, 0, false, projective);
    const FixedFunctionStateD3D9& ff = m_Device->GetFixedFunctionState();
    // The key keeps two bits per unit from bit 0, so unit 1 is at bits 2 and 3 and unit 2 at bits
    // 4 and 5. The same matrix on a cube map does not count as projected, so the stage mask has
    // unit 1's bit alone.
    EXPECT_EQ((m_Device->GetFixedFunctionKey() >> 2) & 3, 3u) << "projected";
    EXPECT_EQ((m_Device->GetFixedFunctionKey() >> 4) & 3, 2u) << "a cube map's full matrix";
    EXPECT_EQ(ff.projectedStages, 1u << 1);

    // At draw time a unit reading UVs takes the set the draw binds to it; bit 47 says colours come along.
    GetGraphicsCaps().maxTexCoords = 8;
    ChannelAssignments channels;
    // The second argument is the target, and 5 + 1 selects texture unit 1. The key stores three
    // bits per unit from bit 16, which puts unit 1's UV set at bit 19.
    channels.Bind(kShaderChannelTexCoord1, 5 + 1);
    channels.Bind(kShaderChannelColor, 2);
    m_Device->UpdateTexCoordSources(channels);
    EXPECT_EQ((m_Device->GetFixedFunctionKey() >> (16 + 3)) & 7, 1u) << "unit 1 reads the second UV set";
    EXPECT_EQ((m_Device->GetFixedFunctionKey() >> 47) & 1, 1u);

    GetGraphicsCaps().maxLights = 8;
    GfxVertexLight light;
    light.color[0] = 1.0f;
    for (int i = 0; i < 8; ++i)
        m_Device->SetLight(i, light);
    // The argument is the number of lights kept. Lights 2 to 7 must also have their colours
    // cleared, since a shader reading the built-in values would otherwise still see them.
    m_Device->DisableLights(2);
    EXPECT_EQ(ff.lightCount, 2);
    for (int i = 0; i < 8; ++i)
    {
        const float red = m_Device->GetBuiltinParamValues()
                              .GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + i))
                              .x;
        EXPECT_EQ(red, i < 2 ? 1.0f : 0.0f) << i;
    }
}
