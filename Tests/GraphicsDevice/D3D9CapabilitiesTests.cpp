// The capability record as the Direct3D 9 runtime (the model) fills it: the
// identity, the limits from its caps, the vendor and driver rules, the
// console summary and the shader-model requirement.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Each test describes an adapter to the model, loads the runtime on it and compares the
// process-wide capability record, and often the console text, with what that adapter should give.
// Fill is the path they share: adapter in, LoadD3D9, FillD3D9Capabilities, captured text out.
// Because the record is global, SetUp saves it and TearDown puts it back after the runtime is
// unloaded. A test that fills twice has to unload and renew the record in between.
class D3D9CapabilitiesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        D3D9ModelReset();
        m_SavedCaps = GetGraphicsCaps();
        // A fresh record means that a value seen later is either a construction value or one this
        // test's fill wrote, not a leftover from another test.
        GetGraphicsCaps() = DeviceCapabilities();
    }
    void TearDown() override
    {
        // The runtime is unloaded before the model is reset, so it lets go of its objects while
        // the model still has the state they were made in.
        UnloadD3D9();
        D3D9ModelReset();
        GetGraphicsCaps() = m_SavedCaps;
    }

    // Loads the runtime on the adapter and fills the record; the console text.
    static std::string Fill(const D3D9ModelAdapter& adapter, D3DDEVTYPE type = D3DDEVTYPE_HAL)
    {
        // The adapter has to be in place before the load, which reads it. The capture opens ahead
        // of LoadD3D9, so the returned text holds the lines of the load as well as those of the
        // fill.
        D3D9ModelSetAdapters({adapter});
        ConsoleCapture console;
        // A fatal ASSERT cannot be used in a function that returns a value, so after a failed load
        // the fill still runs and the test goes on.
        EXPECT_TRUE(LoadD3D9(type));
        FillD3D9Capabilities();
        return console.Stop();
    }

    // The default adapter with vendor 0x10DE, pixel shader 2.0 and driver 6.14.10.build. Each
    // 32-bit half of the version packs two 16-bit numbers, so build must stay below 65536 or it
    // would spill into the 10. PreGeForce6(9147) gives 6.14.10.9147.
    static D3D9ModelAdapter PreGeForce6(DWORD build)
    {
        D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
        adapter.identifier.VendorId = 0x10DE;
        adapter.identifier.DriverVersion.u.HighPart = (6 << 16) | 14;
        adapter.identifier.DriverVersion.u.LowPart = (10 << 16) | build;
        adapter.caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
        return adapter;
    }

    DeviceCapabilities m_SavedCaps;
};

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(D3D9CapabilitiesTest, TheDefaultAdapterReadsAsItsOwnVendorWithShaderModelThree)
{
    const std::string text = Fill(D3D9ModelDefaultAdapter());
    const DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.rendererString, "Zarvo Direct3D 9 model");
    // 0x5A5A matches no row of the vendor table, so the name is made from the ID in lower-case
    // hex.
    EXPECT_EQ(caps.vendorString, "Unknown (ID=5a5a)");
    EXPECT_EQ(caps.vendorID, 0x5A5A);
    EXPECT_EQ(caps.fixedVersionString, "Direct3D 9.0c [zarvod3d9model.dll 9.0.1.1]");
    // Shader models are held as major times ten plus minor: 3.0 is 30, and the 2.0 boards below
    // read 20.
    EXPECT_EQ(caps.shaderCaps, 30);
    EXPECT_EQ(caps.maxMRTs, 4);
    EXPECT_EQ(caps.maxTextureSize, 4096);
    EXPECT_EQ(caps.maxVSyncInterval, 2);
    EXPECT_TRUE(caps.hasS3TCCompression);
    EXPECT_TRUE(caps.hasNativeDepthTexture) << "INTZ";
    EXPECT_TRUE(caps.supportsRenderTextureFormat[1]);
    EXPECT_TRUE(caps.hasVertexTextures);
    EXPECT_TRUE(GetD3D9Caps().hasNullColorFormat);
    EXPECT_EQ(caps.npot, kNPOTFull);
    EXPECT_TRUE(Contains(text, "Direct3D:\n    Version:  Direct3D 9.0c [zarvod3d9model.dll 9.0.1.1]\n"
                               "    Renderer: Zarvo Direct3D 9 model\n"))
        << text;
    EXPECT_TRUE(Contains(text, "    Caps:     Shader=30 DepthRT=1 NativeDepth=1 NativeShadow=1 DF16=0 INTZ=1 "
                               "RAWZ=0 NULL=1 RESZ=0 SlowINTZ=0\n"))
        << text;
    EXPECT_EQ(CheckGPURequirements(kGfxRendererD3D9, caps, GLCapabilities()), "");
}

TEST_F(D3D9CapabilitiesTest, TheReferenceDeviceReadsAsReference)
{
    // The adapter is the same as in the test above; the device type alone changes the name's
    // prefix and makes the vendor ID 0, which the vendor table calls REFERENCE.
    const std::string text = Fill(D3D9ModelDefaultAdapter(), D3DDEVTYPE_REF);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.rendererString, "REF on Zarvo Direct3D 9 model");
    EXPECT_EQ(caps.vendorString, "REFERENCE");
    EXPECT_EQ(caps.vendorID, 0);
    EXPECT_EQ(caps.videoMemoryMB, 128.0f);
    EXPECT_TRUE(Contains(text, "    VRAM:     128 MB (via )\n")) << text;
}

// Pre-GeForce6 boards lose render-to-cubemap and shadows; full-screen
// antialiasing too up to the driver that mended it.
TEST_F(D3D9CapabilitiesTest, PreGeForce6BoardsLoseWhatTheirDriversGetWrong)
{
    const char* cubemap = "D3D: disabling render to cubemap on pre-GeForce6\n";
    const char* shadows = "D3D: disabling shadows on pre-GeForce6\n";
    const char* antialiasing = "D3D: disabling fullscreen AA (buggy pre-GeForce6 driver)\n";
    // 9147 and 9148 sit on either side of the driver limit: the first still loses antialiasing,
    // the second keeps it, and both lose cubemaps and shadows.
    std::string text = Fill(PreGeForce6(9147));
    EXPECT_TRUE(Contains(text, cubemap) && Contains(text, shadows) && Contains(text, antialiasing)) << text;
    EXPECT_EQ(GetGraphicsCaps().vendorString, "NVIDIA");
    EXPECT_EQ(GetGraphicsCaps().shaderCaps, 20);
    EXPECT_FALSE(GetGraphicsCaps().hasNativeShadowMap);
    EXPECT_FALSE(GetGraphicsCaps().supportsRenderTextureFormat[1]);
    EXPECT_TRUE(GetGraphicsCaps().driverWorkaroundFlags[2]);
    // Without the unload and the fresh record, workaround flag 2 from the first fill could still
    // be set when the second driver is checked.
    UnloadD3D9();
    GetGraphicsCaps() = DeviceCapabilities();

    text = Fill(PreGeForce6(9148));
    EXPECT_TRUE(Contains(text, cubemap) && Contains(text, shadows)) << text;
    EXPECT_FALSE(Contains(text, antialiasing)) << text;
    EXPECT_FALSE(GetGraphicsCaps().driverWorkaroundFlags[2]);
}

TEST_F(D3D9CapabilitiesTest, LimitsFollowTheCapsBits)
{
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    adapter.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    // Zero clears the hardware transform and lighting bit with the rest, so the four lights set on
    // the next line are not taken and the record says 8.
    adapter.caps.DevCaps = 0;
    adapter.caps.MaxActiveLights = 4;
    // POW2 alone would mean power-of-two sizes; together with NONPOW2CONDITIONAL it means other
    // sizes work under conditions, hence the restricted value below.
    adapter.caps.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    adapter.caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE;
    Fill(adapter);
    const DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.maxMRTs, 1) << "no blending after the pixel shader: one target";
    EXPECT_EQ(caps.maxLights, 8) << "without hardware lighting";
    EXPECT_EQ(caps.npot, kNPOTRestricted);
    EXPECT_EQ(caps.maxVSyncInterval, 1);
}

TEST_F(D3D9CapabilitiesTest, BelowShaderModelTwoThePlayerCannotRun)
{
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    adapter.caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    Fill(adapter);
    // The message names the board by the record's rendererString and splits the version into 1.4,
    // so the check must come after Fill.
    EXPECT_EQ(CheckGPURequirements(kGfxRendererD3D9, GetGraphicsCaps(), GLCapabilities()),
              "DirectX9 GPU (Shader Model 2.0) is required.\r\nYour GPU (Zarvo Direct3D 9 model)\r\n"
              "only supports Shader Model 1.4");
}
