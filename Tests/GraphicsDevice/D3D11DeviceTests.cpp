// The Direct3D 11 device over the runtime model: its feature levels and
// creation flags, each way a start fails, the capability record by feature
// level, clears, the swap chain's shapes with their presents, and the
// frame-latency limit.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SwapChain.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Tests/GraphicsDevice/D3D11ModelCalls.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The model opens no window, so a made-up non-null handle is enough. The tests only pass it on and
// do not look behind it.
HWND__* const kWindow = reinterpret_cast<HWND__*>(uintptr_t(0x10));

// Reports linear colour to the device code while it is installed. Install takes a pointer to an
// object the test keeps on its stack, so a test puts nullptr back before the object goes out of
// scope.
class LinearColorSpace : public ActiveColorSpaceService
{
public:
    int GetActiveColorSpace() override { return kLinearColorSpace; }
};

// Each test starts from a reset model and an empty command line, and ends with a check that no
// model object is alive and no model error was logged. A test that provokes an error on purpose
// therefore has to reset the model itself before it ends.
class D3D11DeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The capability record is global. Starting a device fills it and some tests write to it
        // directly, so it is copied here and put back in TearDown to keep one test from shaping
        // the next.
        m_SavedCaps = GetGraphicsCaps();
        D3D11ModelReset();
        UseCommandLine({});
    }
    void TearDown() override
    {
        // Both devices go before the checks below, or their objects would count as leaks. The
        // first call covers a device from Make, the second one installed as the engine's global
        // device, as the forced start in the failure test leaves behind.
        DestroyDevice();
        DestroyGfxDevice();
        GetGraphicsCaps() = m_SavedCaps;
        UseCommandLine({});
        ActiveColorSpaceService::Install(nullptr);
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
        // The reset comes last because it also empties the error list that was just checked.
        D3D11ModelReset();
    }

    static void UseCommandLine(std::vector<std::string> options) { UseGfxCommandLine(std::move(options)); }

    // Starts a device and keeps what the start printed, and only that, in m_Console. Returns null
    // when the start fails. The old pointer is overwritten without being deleted, so a test that
    // starts several devices calls DestroyDevice between them.
    GfxDeviceD3D11* Make()
    {
        ConsoleCapture console;
        m_Device = static_cast<GfxDeviceD3D11*>(CreateGfxDeviceD3D11());
        m_Console = console.Stop();
        return m_Device;
    }
    // Can be called twice: the pointer is cleared, so TearDown does nothing more after a test has
    // destroyed its own device.
    void DestroyDevice()
    {
        if (m_Device)
            ZARVO_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
    }

    // Start is the length of the call log noted earlier, so the result holds only what was logged
    // after that moment. Tests use this because the log keeps growing over a whole test.
    static std::vector<std::string> CallsSince(size_t start) { return D3D11ModelCallsSince(start); }
    static int Count(const std::vector<std::string>& calls, const std::string& part)
    {
        return CountModelCalls(calls, part);
    }
    // Index of the first call holding part from `from` on, or -1.
    static int Find(const std::vector<std::string>& calls, const std::string& part, int from = 0)
    {
        // A start below zero is raised to 0, so the result of an earlier search can be passed in
        // even when it was -1. The search includes the call at the start index itself, which is
        // why callers that check an order compare with "greater than".
        for (int i = std::max(from, 0); i < int(calls.size()); ++i)
            if (calls[i].find(part) != std::string::npos)
                return i;
        return -1;
    }

    // Switches the current device to the given window and render size, with the remaining settings
    // fixed. It dereferences m_Device, so Make must have succeeded first. The two output checks
    // run for a refused switch as well, as the stereo test relies on.
    bool ScreenMode(int windowWidth, int windowHeight, int renderWidth, int renderHeight, int samples,
                    bool stereo = false)
    {
        // Zeroed beforehand, so the 4 expected in the first entry can only have been written by
        // the switch.
        int outputs[4] = {};
        const bool made = SetScreenModeD3D11(*m_Device, kWindow, windowWidth, windowHeight, renderWidth, renderHeight,
                                             60, false, stereo, 1, samples, outputs);
        EXPECT_EQ(outputs[0], 4);
        EXPECT_EQ(outputs[3], 0);
        return made;
    }

    DeviceCapabilities m_SavedCaps;
    // Owned by the fixture and deleted through DestroyDevice. It stays null in tests that go
    // through the engine's global device.
    GfxDeviceD3D11* m_Device = nullptr;
    // The text printed by the latest Make; every start replaces it.
    std::string m_Console;
};
} // namespace

// The forced levels come first, lowest first, then 11.0, 10.1 and 10.0; the
// device is single-threaded unless asked otherwise.
TEST_F(D3D11DeviceTest, FeatureLevelsAndCreationFlagsFollowTheOptions)
{
    struct Case
    {
        std::vector<std::string> options;
        std::vector<D3D_FEATURE_LEVEL> levels;
        UINT flags;
    };
    // The second case names 10.1 before 9.3, yet 9.3 comes first in the list, so the order of the
    // options does not matter. The three default levels follow unchanged, which is why 10.1
    // appears twice: forced levels are not removed from the tail.
    const Case cases[] = {
        {{}, {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0}, D3D11_CREATE_DEVICE_SINGLETHREADED},
        {{"-force-feature-level-10-1", "-force-feature-level-9-3"},
         {D3D_FEATURE_LEVEL_9_3, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
          D3D_FEATURE_LEVEL_10_0},
         D3D11_CREATE_DEVICE_SINGLETHREADED},
        {{"-force-d3d11-no-singlethreaded"},
         {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0},
         0},
    };
    for (const Case& c : cases)
    {
        UseCommandLine(c.options);
        EXPECT_EQ(GetD3D11FeatureLevelList(), c.levels) << testing::PrintToString(c.options);
        EXPECT_EQ(GetD3D11CreationFlags(), c.flags);
        ASSERT_NE(Make(), nullptr);
        // Asks the created device as well, to show that the computed flags really reached the
        // creation call.
        EXPECT_EQ(GetD3D11Device()->GetCreationFlags(), c.flags);
        DestroyDevice();
    }
}

// Each failed start says why, releases everything it made and frees both
// libraries; a forced Direct3D 11 that fails goes on down the device order.
TEST_F(D3D11DeviceTest, EachFailedStartSaysWhyAndReleasesEverything)
{
    struct Case
    {
        D3D11ModelFaults faults;
        D3D_FEATURE_LEVEL maxLevel;
        const char* line;
    };
    D3D11ModelFaults off, noEntry;
    off.noD3D11Library = true;
    noEntry.noCreateDevice = true;
    // The third case has no fault set. The adapter stops at level 9.1 while the unforced list ends
    // at 10.0, so no level matches and creation returns 0x887a0004, DXGI's "unsupported" code.
    const Case cases[] = {
        {off, D3D_FEATURE_LEVEL_11_0, "d3d11: no D3D11 installed\n"},
        {noEntry, D3D_FEATURE_LEVEL_11_0, "d3d11: D3D11CreateDevice not found\n"},
        {D3D11ModelFaults(), D3D_FEATURE_LEVEL_9_1, "d3d11: failed to create D3D11 device (0x887a0004)\n"},
    };
    for (const Case& c : cases)
    {
        D3D11ModelReset();
        D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
        adapter.maxFeatureLevel = c.maxLevel;
        D3D11ModelSetAdapter(adapter);
        D3D11ModelSetFaults(c.faults);
        EXPECT_EQ(Make(), nullptr);
        // Compares the whole output, so a second message or a missing line break fails as well.
        EXPECT_EQ(m_Console, c.line);
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        // Null handles and pointers matter beyond the leak count: the globals outlive the failed
        // start, and the next one begins from them.
        EXPECT_EQ(GetD3D11Globals().d3d11Module, nullptr);
        EXPECT_EQ(GetD3D11Globals().dxgiModule, nullptr);
        EXPECT_EQ(GetD3D11Device(), nullptr);
        EXPECT_EQ(GetD3D11Globals().dxgiFactory, nullptr);
    }

    D3D11ModelSetFaults(off);
    // This start goes through the engine's own entry point instead of Make, so that the fallback
    // runs. The resulting device is the global one and is left for TearDown to destroy.
    UseCommandLine({"-force-d3d11"});
    ConsoleCapture console;
    EXPECT_TRUE(InitializeGfxDevice());
    const std::string text = console.Stop();
    const char* order[] = {"Forcing GfxDevice: 2\n", "d3d11: no D3D11 installed\n", "D3D11 initialization failed\n",
                           "OpenGL:\n", "GfxDevice: asked for Direct3D 11, made OpenGL (kind 0)\n"};
    // Each line is searched for only behind the start of the one before, so the loop checks the
    // order of the messages and lets other text stand between them.
    size_t at = 0;
    for (const char* part : order)
    {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " in\n" << text;
        at = found + 1;
    }
}

// Without "dxgi.dll" the device is made on the default adapter and the
// factory is the device's own; "-adapter" picks the full-screen output only
// when it names one the adapter has.
TEST_F(D3D11DeviceTest, TheAdapterAndOutputFollowDXGIAndTheAdapterOption)
{
    D3D11ModelFaults noDXGI;
    noDXGI.noDXGILibrary = true;
    D3D11ModelSetFaults(noDXGI);
    ASSERT_NE(Make(), nullptr);
    const std::vector<std::string> calls = D3D11ModelCalls();
    EXPECT_EQ(Find(calls, "CreateDXGIFactory"), -1);
    // The logged arguments are a null adapter, driver type 1 for hardware, flag 0x1 for
    // single-threaded, the levels 11.0, 10.1 and 10.0 in hexadecimal, and SDK version 7.
    EXPECT_NE(Find(calls, "D3D11CreateDevice(null, 1, 0x1, [0xb000 0xa100 0xa000], 7) = S_OK"), -1);
    // There is a factory although the log shows no CreateDXGIFactory call, so it was reached from
    // the device that had been made.
    EXPECT_NE(GetD3D11Globals().dxgiFactory, nullptr);
    EXPECT_NE(GetDXGIFactory2(), nullptr);
    EXPECT_EQ(GetD3D11Globals().fullscreenOutput, nullptr);
    DestroyDevice();

    // Clears the missing-library fault too; the cases below need DXGI to enumerate the adapter.
    D3D11ModelReset();
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    // Two outputs make 0 and 1 the valid indices. Index 0 gives the same null output as no option
    // at all, 1 is stored as an explicit choice, and 2 lies one past the end and is ignored
    // without failing the start.
    adapter.outputCount = 2;
    D3D11ModelSetAdapter(adapter);
    const struct
    {
        std::vector<std::string> options;
        bool explicitOutput;
    } cases[] = {{{}, false}, {{"-adapter", "0"}, false}, {{"-adapter", "1"}, true}, {{"-adapter", "2"}, false}};
    for (const auto& c : cases)
    {
        UseCommandLine(c.options);
        ASSERT_NE(Make(), nullptr);
        EXPECT_EQ(GetD3D11Globals().fullscreenOutput != nullptr, c.explicitOutput) << testing::PrintToString(c.options);
        // With an adapter given, the driver type has to be 0, "unknown"; Direct3D 11 refuses an
        // explicit adapter together with the hardware type.
        EXPECT_NE(Find(D3D11ModelCalls(), "D3D11CreateDevice(adapter, 0,"), -1);
        DestroyDevice();
    }
}

// A clear reaches only the views that are bound: flags 6 without a depth view clear nothing.
TEST_F(D3D11DeviceTest, AClearReachesOnlyTheBoundViews)
{
    ASSERT_NE(Make(), nullptr);
    const float color[4] = {1, 0, 0, 1};
    size_t mark = D3D11ModelCalls().size();
    // No screen mode has been set yet, so neither a colour nor a depth view is bound and the call
    // has to pass without effect.
    m_Device->Clear(6, color, 1.0f, 0);
    EXPECT_EQ(Count(CallsSince(mark), "Clear"), 0);

    ASSERT_TRUE(ScreenMode(64, 32, 64, 32, 1));
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    // The empty depth handle leaves only the colour view bound. That makes 6, the depth and
    // stencil bits 2 and 4, a clear with nothing to act on.
    m_Device->SetRenderTargets(1, &back, RenderSurfaceHandle(), 0, -1);
    mark = D3D11ModelCalls().size();
    m_Device->Clear(6, color, 1.0f, 0);
    EXPECT_EQ(Count(CallsSince(mark), "Clear"), 0);
    // 7 adds the colour bit 1. The mark has not moved since the clear with 6, so the counts below
    // cover both calls and show that only this one touched the colour view.
    m_Device->Clear(7, color, 1.0f, 0);
    EXPECT_EQ(Count(CallsSince(mark), "ClearRenderTargetView"), 1);
    EXPECT_EQ(Count(CallsSince(mark), "ClearDepthStencilView"), 0);
    // The buffer has 64 x 32 pixels of four bytes, 8192 in all. The first pixel starts with red at
    // 255 and green at 0, matching the clear colour.
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(GetBackBufferColorD3D11(0).texture);
    ASSERT_EQ(bytes.size(), 64u * 32u * 4u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);

    m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    mark = D3D11ModelCalls().size();
    m_Device->Clear(4, color, 1.0f, 3);
    // The engine's stencil bit is 4 and Direct3D's is 2, so the logged flag is 2 and depth is left
    // alone. The last two arguments are the depth 1 and the stencil value 3 from the call.
    EXPECT_EQ(Count(CallsSince(mark), "ClearDepthStencilView(\"RenderTexture-DSV-64x32\", 2, 1, 3)"), 1);
}

// The capability record by feature level, the adapter's identity and memory,
// and the printed block.
TEST_F(D3D11DeviceTest, CapabilitiesFollowTheFeatureLevelAndTheAdapter)
{
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_9_1;
    D3D11ModelSetAdapter(adapter);
    // The option is needed as well as the adapter's limit: the unforced list ends at 10.0, and a
    // level 9.1 adapter would then fail to start.
    UseCommandLine({"-force-feature-level-9-1"});
    ASSERT_NE(Make(), nullptr);
    // A reference to the global record, so it shows the new values after each later Make without
    // being fetched again.
    DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.fixedVersionString, "Direct3D 11.0 [level 9.1]");
    EXPECT_EQ(caps.maxTextureSize, 2048);
    EXPECT_EQ(caps.maxCubeMapSize, 512);
    EXPECT_EQ(caps.maxAnisoLevel, 2);
    EXPECT_EQ(caps.maxMRTs, 1);
    EXPECT_EQ(caps.shaderCaps, 20);
    EXPECT_FALSE(caps.hasSeparateAlphaBlend);
    EXPECT_FALSE(caps.supportsTextureFormat[6]);
    EXPECT_FALSE(caps.supportsTextureFormat[7]);
    EXPECT_TRUE(caps.supportsTextureFormat[5]);
    EXPECT_FALSE(caps.supportsRenderTextureFormat[1]);
    EXPECT_FALSE(caps.hasNativeDepthTexture);
    EXPECT_TRUE(caps.driverWorkaroundFlags[5]);
    EXPECT_EQ(GetD3D11Caps().featureLevelIndex, 0);
    // A reverse search from position 0 can match only at the very start, so this checks the
    // opening lines of the block and leaves whatever follows them open.
    EXPECT_EQ(m_Console.rfind("Direct3D:\n    Version:  Direct3D 11.0 [level 9.1]\n"
                              "    Renderer: Zarvo Direct3D 11 model (ID=0x11)\n    Vendor:   Unknown (ID=5a5a)\n"
                              "    VRAM:     256 MB\n",
                              0),
              0u)
        << m_Console;
    DestroyDevice();

    adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_11_0;
    adapter.desc.VendorId = 0x1234;
    adapter.desc.DedicatedVideoMemory = 0;
    // The shift is done in SIZE_T because 2048 << 20 is 2 to the power 31, one more than a 32-bit
    // int can hold.
    adapter.desc.SharedSystemMemory = SIZE_T(2048) << 20;
    adapter.tiledResourcesTier = D3D11_TILED_RESOURCES_TIER_2;
    D3D11ModelSetAdapter(adapter);
    UseCommandLine({});
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(caps.fixedVersionString, "Direct3D 11.0 [level 11.0]");
    EXPECT_TRUE(caps.hasComputeShaders);
    EXPECT_TRUE(caps.hasRenderTo3D);
    EXPECT_EQ(caps.maxTexImageUnits, 32);
    EXPECT_EQ(caps.shaderCaps, 50);
    EXPECT_EQ(caps.vendorString, "Unknown (ID=1234)");
    // With no dedicated memory the figure comes from the shared amount: 2048 MB shared are
    // reported as 1024.
    EXPECT_EQ(caps.videoMemoryMB, 1024.0f);
    EXPECT_TRUE(caps.hasBlendLogicOps);
    EXPECT_TRUE(caps.hasTimerQuery);
    EXPECT_EQ(caps.sparseTextureSupport, 2);
    // Bit n of the mask stands for n samples, so 2, 4 and 8 samples give 4 + 16 + 256 = 276. Bit 0
    // is not used for the first supported count.
    EXPECT_EQ(GetD3D11Caps().msaaMaskRGBA8, (1u << 2) | (1u << 4) | (1u << 8));
    EXPECT_TRUE(caps.supportsRenderTextureFormat[10]);
    DestroyDevice();

    adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_10_1;
    adapter.desc.DedicatedVideoMemory = SIZE_T(64) << 20;
    // The adapter record is carried over from the step before, so only the fields set here differ:
    // 2048 MB of shared memory and tiled resources tier 2 are still in it.
    adapter.hasDevice1 = false;
    adapter.timestampQueries = false;
    adapter.sampleCounts = {4};
    D3D11ModelSetAdapter(adapter);
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(caps.fixedVersionString, "Direct3D 11.0 [level 10.1]");
    EXPECT_EQ(caps.shaderCaps, 41);
    // Although 2048 MB shared are still on offer, the 64 MB of dedicated memory decide the figure
    // now, and it comes out as 128 and not 64.
    EXPECT_EQ(caps.videoMemoryMB, 128.0f);
    // Logic operations in blend states belong to the ID3D11Device1 interface, which this adapter
    // does not give.
    EXPECT_FALSE(caps.hasBlendLogicOps);
    EXPECT_FALSE(caps.hasTimerQuery);
    EXPECT_FALSE(caps.hasComputeShaders);
    // The adapter still claims tier 2, so the 0 shows that the claim alone is not enough to report
    // sparse textures.
    EXPECT_EQ(caps.sparseTextureSupport, 0);
    EXPECT_EQ(GetD3D11Device1(), nullptr);
    // Only the count 4 is left, which sets bit 4 alone, the value 16.
    EXPECT_EQ(GetD3D11Caps().msaaMaskRGBA8, 1u << 4);
}

// Window and render size equal: the engine renders straight into a
// multisampled swap chain and presenting is one call. A resize makes the
// buffers anew at the new size.
TEST_F(D3D11DeviceTest, EqualSizesRenderStraightIntoTheSwapChain)
{
    ASSERT_NE(Make(), nullptr);
    ASSERT_TRUE(ScreenMode(1280, 720, 1280, 720, 4));
    std::vector<std::string> calls = D3D11ModelCalls();
    // Format 28 is R8G8B8A8_UNORM, usage 0x30 joins shader input (0x10) with render target output
    // (0x20), and effect 0 is the discard model, which accepts a multisampled buffer.
    EXPECT_EQ(Count(calls, "CreateSwapChainForHwnd(1280x720, format 28, stereo 0, 4 samples, usage 0x30, 1 buffers, "
                           "effect 0) = S_OK"),
              1);
    EXPECT_FALSE(GetD3D11Globals().separateBackBuffer);
    EXPECT_EQ(D3D11ModelDebugName(GetBackBufferColorD3D11(0).texture), "SwapChain-BackBuffer-Texture-1280x720");
    EXPECT_EQ(D3D11ModelDebugName(GetBackBufferColorD3D11(0).shaderResourceView), "SwapChain-BackBuffer-SRV-1280x720");
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 1280);

    // This mark is also used after the resize, so the resize check searches the calls of the
    // present and of the resize together.
    const size_t mark = D3D11ModelCalls().size();
    m_Device->PresentFrameWithStereo(RenderSurfaceHandle());
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, " Present(1, 0)"), 1);
    EXPECT_EQ(Count(calls, "ResolveSubresource"), 0);
    // No target is bound during the present, so no copy or scaling pass is hidden in it.
    EXPECT_EQ(Count(calls, "OMSetRenderTargets"), 0);

    ResizeSwapChainD3D11(*m_Device, kWindow, 1600, 900);
    // The arguments are one buffer, the new size, the same format 28, and flag 2, which lets DXGI
    // switch the display mode.
    EXPECT_NE(Find(CallsSince(mark), "ResizeBuffers(1, 1600x900, 28, 2) = S_OK"), -1);
    EXPECT_EQ(D3D11ModelDebugName(GetBackBufferColorD3D11(0).texture), "SwapChain-BackBuffer-Texture-1600x900");
    // The sample count comes through the resize; only the size may change.
    EXPECT_EQ(GetBackBufferColorD3D11(0).samples, 4);
}

// A window larger than the render size: a single-sample swap chain at the
// window's size; the multisampled back buffer is resolved and drawn scaled
// into it before the present.
TEST_F(D3D11DeviceTest, AScaledPresentResolvesAndDrawsIntoTheSwapChain)
{
    ASSERT_NE(Make(), nullptr);
    ASSERT_TRUE(ScreenMode(1920, 1080, 1280, 720, 4));
    EXPECT_EQ(Count(D3D11ModelCalls(), "CreateSwapChainForHwnd(1920x1080, format 28, stereo 0, 1 samples"), 1);
    // The back buffer keeps the render size and the four samples, while the swap chain has the
    // window's size and one sample.
    const RenderColorSurfaceD3D11& back = GetBackBufferColorD3D11(0);
    EXPECT_EQ(back.width, 1280);
    EXPECT_EQ(back.samples, 4);
    // The single-sample surface sits between the two: the resolve writes it, and the scaling draw
    // reads it as its texture.
    EXPECT_EQ(GetD3D11Globals().resolveSurface.samples, 1);
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 1280);

    const size_t mark = D3D11ModelCalls().size();
    m_Device->PresentFrameWithStereo(RenderSurfaceHandle());
    const std::vector<std::string> calls = CallsSince(mark);
    // Each search starts at the index found before it. If one finds nothing, the next starts again
    // from 0, so the comparisons below must all hold for the order to be proved: resolve, bind the
    // swap chain, set the input, set the viewport, present.
    const int resolve = Find(calls, "ResolveSubresource(");
    const int bind = Find(calls, "OMSetRenderTargets(1, \"SwapChain-BackBuffer-RTV-1920x1080\")", resolve);
    const int input = Find(calls, "PSSetShaderResources(0, 1, \"RenderTexture-SRV-", bind);
    // The viewport spans the window and not the 1280x720 source, which is what stretches the
    // picture by 1.5 in both directions.
    const int viewport = Find(calls, "RSSetViewports(1, (0, 0, 1920, 1080))", input);
    const int present = Find(calls, " Present(1, 0)", viewport);
    EXPECT_GE(resolve, 0) << testing::PrintToString(calls);
    EXPECT_GT(bind, resolve);
    EXPECT_GT(input, bind);
    EXPECT_GT(viewport, input);
    EXPECT_GT(present, viewport);
    // The engine's own targets are current again for the next frame.
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 1280);
}

// Stereo with multisampling: a two-buffer flip-sequential stereo swap chain
// of one sample, each eye resolved straight into its slice. Without the
// newer factory stereo is refused.
TEST_F(D3D11DeviceTest, StereoResolvesEachEyeIntoItsSlice)
{
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    adapter.windowedStereo = true;
    D3D11ModelSetAdapter(adapter);
    ASSERT_NE(Make(), nullptr);
    EXPECT_TRUE(GetGraphicsCaps().hasStereoscopic3D);
    ASSERT_TRUE(ScreenMode(1280, 720, 1280, 720, 2, true));
    // Two samples were asked for, but the chain gets one, because DXGI's flip model takes no
    // multisampled buffers. The samples stay on the engine's own eye surfaces, as the check on the
    // second eye shows.
    EXPECT_EQ(Count(D3D11ModelCalls(),
                    "CreateSwapChainForHwnd(1280x720, format 28, stereo 1, 1 samples, usage 0x30, 2 buffers, effect 3)"),
              1);
    EXPECT_EQ(GetD3D11EyeCount(), 2);
    EXPECT_EQ(GetBackBufferColorD3D11(1).samples, 2);

    const size_t mark = D3D11ModelCalls().size();
    m_Device->PresentFrameWithStereo(RenderSurfaceHandle());
    const std::vector<std::string> calls = CallsSince(mark);
    // The number after the name is the destination subresource. The swap chain's texture has a
    // single mip level, so subresources 0 and 1 are array slices 0 and 1, one for each eye.
    EXPECT_NE(Find(calls, "ResolveSubresource(\"SwapChain-BackBuffer-Texture-1280x720\", 0,"), -1)
        << testing::PrintToString(calls);
    EXPECT_NE(Find(calls, "ResolveSubresource(\"SwapChain-BackBuffer-Texture-1280x720\", 1,"), -1);
    // Render and window size are equal, so the resolve alone fills the slices and no scaling draw
    // reads a texture.
    EXPECT_EQ(Count(calls, "PSSetShaderResources"), 0);
    EXPECT_EQ(Count(calls, " Present("), 1);
    DestroyDevice();

    // Windowed stereo stays on in the adapter record, so the refusal below comes from the missing
    // factory alone.
    adapter.hasFactory2 = false;
    D3D11ModelSetAdapter(adapter);
    ASSERT_NE(Make(), nullptr);
    EXPECT_FALSE(GetGraphicsCaps().hasStereoscopic3D);
    // The log still holds the stereo chain made earlier, so only the calls from here on are
    // counted.
    const size_t before = D3D11ModelCalls().size();
    EXPECT_FALSE(ScreenMode(1280, 720, 1280, 720, 2, true));
    EXPECT_EQ(Count(CallsSince(before), "CreateSwapChain"), 0);
    EXPECT_EQ(GetD3D11SwapChain(), nullptr);
}

// The colour space picks the swap chain's format and which view is sRGB;
// feature level 9.x buffers take no shader input.
TEST_F(D3D11DeviceTest, ColorSpaceAndFeatureLevelShapeTheBuffers)
{
    struct Case
    {
        bool linear;
        DXGI_FORMAT primary;
        DXGI_FORMAT secondary;
    };
    LinearColorSpace linear;
    for (const Case& c : {Case{true, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM},
                          Case{false, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB}})
    {
        // Installed before the device starts and before the screen mode is set, since the buffer
        // format is chosen from the colour space along the way.
        ActiveColorSpaceService::Install(c.linear ? &linear : nullptr);
        ASSERT_NE(Make(), nullptr);
        ASSERT_TRUE(ScreenMode(320, 200, 320, 200, 1));
        EXPECT_EQ(GetD3D11Globals().backBufferFormat, c.primary);
        D3D11_RENDER_TARGET_VIEW_DESC desc{};
        // Both views look at the same texture and differ in format only. In linear space the view
        // of the own colour space is the sRGB one and the opposite view is plain; in gamma space
        // the two swap.
        ID3D11RenderTargetView* primary = GetBackBufferColorD3D11(0).FindView(kRTVKeyOwnColorSpace);
        ID3D11RenderTargetView* secondary = GetBackBufferColorD3D11(0).FindView(kRTVKeyOppositeColorSpace);
        ASSERT_TRUE(primary && secondary);
        primary->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.primary);
        EXPECT_EQ(D3D11ModelDebugName(primary), "SwapChain-BackBuffer-RTV-320x200");
        secondary->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.secondary);
        EXPECT_EQ(D3D11ModelDebugName(secondary), "SwapChain-BackBuffer-RTVSec-320x200");
        DestroyDevice();
    }
    // Uninstalls the local object while it still exists. The part below then runs without linear
    // colour, so format 28 is expected again.
    ActiveColorSpaceService::Install(nullptr);

    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_9_3;
    D3D11ModelSetAdapter(adapter);
    // Level 9.3 is not in the unforced list, so without this option the start would fail on this
    // adapter.
    UseCommandLine({"-force-feature-level-9-3"});
    ASSERT_NE(Make(), nullptr);
    ASSERT_TRUE(ScreenMode(320, 200, 320, 200, 1));
    // Usage 0x20 is render target output without the shader input bit 0x10, and therefore the
    // surface has no shader resource view.
    EXPECT_EQ(Count(D3D11ModelCalls(), "320x200, format 28, stereo 0, 1 samples, usage 0x20, 1 buffers"), 1);
    EXPECT_EQ(GetBackBufferColorD3D11(0).shaderResourceView, nullptr);
}

// The frame-latency limit: -1 makes no query; 0 waits for every frame,
// polling until the frame is done.
TEST_F(D3D11DeviceTest, TheFrameLatencyLimitWaitsForQueuedFrames)
{
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    // The model answers "not yet" twice before an event query is done, so a correct wait takes
    // three polls for each frame.
    adapter.eventQueryPolls = 2;
    D3D11ModelSetAdapter(adapter);
    ASSERT_NE(Make(), nullptr);
    ASSERT_TRUE(ScreenMode(64, 64, 64, 64, 1));

    m_Device->SetMaxBufferedFrames(-1);
    size_t mark = D3D11ModelCalls().size();
    m_Device->PresentFrame();
    m_Device->PresentFrame();
    EXPECT_EQ(Count(CallsSince(mark), "CreateQuery"), 0);
    EXPECT_EQ(Count(CallsSince(mark), " Present("), 2);

    m_Device->SetMaxBufferedFrames(0);
    for (int frame = 0; frame < 2; ++frame)
    {
        mark = D3D11ModelCalls().size();
        m_Device->PresentFrame();
        const std::vector<std::string> calls = CallsSince(mark);
        const int present = Find(calls, " Present(");
        const int end = Find(calls, " End(", present);
        EXPECT_GT(end, present);
        // Three GetData calls, two of them answered with S_FALSE, leave exactly one success: the
        // loop stops at the first finished answer and does not poll again.
        EXPECT_EQ(Count(calls, "GetData(") - Count(calls, "= S_FALSE"), 1) << testing::PrintToString(calls);
        EXPECT_EQ(Count(calls, "= S_FALSE"), 2);
        // The event is ended after the present and polled after that, so the wait covers the
        // present of the very frame it belongs to.
        EXPECT_GT(Find(calls, "GetData(", end), end);
        // A finished query leaves the queue, so the second pass waits for its own frame only and
        // sees the same counts as the first.
        EXPECT_TRUE(m_Device->GetFrameQueries().empty());
    }

    // One frame may stay in flight, so its query is left waiting in the queue and is not polled
    // yet.
    m_Device->SetMaxBufferedFrames(1);
    mark = D3D11ModelCalls().size();
    m_Device->PresentFrame();
    EXPECT_EQ(Count(CallsSince(mark), "GetData("), 0);
    EXPECT_EQ(m_Device->GetFrameQueries().size(), 1u);
}

// Behind the threaded client the main thread may run one frame ahead: the
// first BeginFrame after the first present returns while the worker is still
// inside that present.
TEST_F(D3D11DeviceTest, TheFirstFrameAfterThePresentDoesNotWaitForTheWorker)
{
    UseCommandLine({"-force-d3d11"});
    GfxDevice* client = CreateClientGfxDevice(kGfxRendererD3D11, kGfxCreateThreaded, 0, nullptr);
    ASSERT_NE(client, nullptr);
    // From here on the client is the engine's global device, and DestroyGfxDevice at the end takes
    // it down. The fixture's m_Device stays null.
    SetGfxDevice(client);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    // The screen manager's switch, with the worker held meanwhile.
    client->AcquireThreadOwnership();
    int outputs[4];
    // This works on the real device from the test's thread, past the client's command stream, and
    // so has to stay between taking and releasing the ownership.
    ASSERT_TRUE(SetScreenModeD3D11(static_cast<GfxDeviceD3D11&>(GetRealGfxDevice()), kWindow, 64, 64, 64, 64, 60,
                                   false, false, 1, 1, outputs));
    client->ReleaseThreadOwnership();
    // Set before any present is queued, so the worker is certain to stop inside the first one.
    D3D11ModelHoldPresents(true);
    client->BeginFrame();
    client->EndFrame();
    client->PresentFrame();
    client->BeginFrame();  // would wait here for the held present without the slot given at start
    // No present has finished, yet BeginFrame has returned, which is the whole point of the test.
    EXPECT_EQ(D3D11ModelPresents(), 0);
    // The hold has to end before the two calls below, which cannot get through while the worker is
    // stuck in the present.
    D3D11ModelHoldPresents(false);
    client->EndFrame();
    client->FinishRendering();
    DestroyGfxDevice();
}

// Blend states: one handle and one object per description; the identity
// factors switch blending off; a logic operation without support adds.
TEST_F(D3D11DeviceTest, BlendStatesAreCachedAndTranslated)
{
    ASSERT_NE(Make(), nullptr);
    // Factors 1 and 0 keep the source and drop the destination, in colour and in alpha, which is
    // the same as not blending.
    GfxBlendState opaque;
    opaque.srcBlend = 1;
    opaque.dstBlend = 0;
    opaque.srcBlendAlpha = 1;
    opaque.dstBlendAlpha = 0;
    opaque.renderTargetWriteMask = 0x0F;
    // Differs from the opaque state in the alpha column only, and that is enough to need blending.
    GfxBlendState additiveAlpha = opaque;
    additiveAlpha.dstBlendAlpha = 1;
    GfxBlendState alpha = opaque;
    alpha.srcBlend = 5;
    alpha.dstBlend = 10;
    alpha.srcBlendAlpha = 3;  // source colour: source alpha in the alpha column
    alpha.dstBlendAlpha = 4;
    alpha.renderTargetWriteMask = 0x08;  // red only

    const size_t start = D3D11ModelCalls().size();
    const DeviceBlendState* first = m_Device->CreateBlendState(opaque);
    EXPECT_EQ(m_Device->CreateBlendState(opaque), first);
    EXPECT_EQ(Count(CallsSince(start), "CreateBlendState("), 1);
    // The engine's handles point at the device's own record type, which holds the Direct3D object,
    // so the cast is valid for handles made by this device.
    const auto* opaqueRecord = static_cast<const GfxDeviceD3D11::BlendStateD3D11*>(first);
    const auto* onRecord =
        static_cast<const GfxDeviceD3D11::BlendStateD3D11*>(m_Device->CreateBlendState(additiveAlpha));
    const auto* alphaRecord = static_cast<const GfxDeviceD3D11::BlendStateD3D11*>(m_Device->CreateBlendState(alpha));
    ASSERT_TRUE(opaqueRecord->object && onRecord->object && alphaRecord->object);
    D3D11_BLEND_DESC desc{};
    opaqueRecord->object->GetDesc(&desc);
    EXPECT_FALSE(desc.RenderTarget[0].BlendEnable);
    // The name is built from Direct3D's factor values and not the engine's: 2 is ONE for the
    // source, 1 is ZERO for the destination.
    EXPECT_EQ(D3D11ModelDebugName(opaqueRecord->object), "BlendState-2-1");
    onRecord->object->GetDesc(&desc);
    EXPECT_TRUE(desc.RenderTarget[0].BlendEnable);
    alphaRecord->object->GetDesc(&desc);
    const D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
    // Engine factors 5 and 10 turn into 5 and 6, source alpha and inverse source alpha.
    EXPECT_EQ(target.SrcBlend, 5u);
    EXPECT_EQ(target.DestBlend, 6u);
    // Direct3D does not accept colour factors in the alpha column. Source colour (3) therefore
    // turns into source alpha (5), and engine factor 4 into inverse destination alpha (8).
    EXPECT_EQ(target.SrcBlendAlpha, 5u);
    EXPECT_EQ(target.DestBlendAlpha, 8u);
    // Red is bit 3 in the engine's write mask and bit 0 in Direct3D's, so 0x08 arrives as 1.
    // Passing the mask through unchanged would enable alpha instead.
    EXPECT_EQ(target.RenderTargetWriteMask, 1u);

    GfxBlendState logic = opaque;
    logic.blendOp = 15;  // xor
    // Written straight into the global record to act out a device without logic operations;
    // TearDown puts the saved record back.
    GetGraphicsCaps().hasBlendLogicOps = false;
    const auto* plain = static_cast<const GfxDeviceD3D11::BlendStateD3D11*>(m_Device->CreateBlendState(logic));
    ASSERT_NE(plain->object, nullptr);
    plain->object->GetDesc(&desc);
    // 1 is ADD, the operation used in place of the unsupported one, and the object is still made.
    EXPECT_EQ(desc.RenderTarget[0].BlendOp, 1u);
    GetGraphicsCaps().hasBlendLogicOps = true;
    // A different operation is used on purpose. States are cached by description, so asking for 15
    // again would return the object made while support was off.
    logic.blendOp = 16;
    const auto* logical = static_cast<const GfxDeviceD3D11::BlendStateD3D11*>(m_Device->CreateBlendState(logic));
    ASSERT_NE(logical->object, nullptr);
    D3D11_BLEND_DESC1 desc1{};
    // The logic fields exist only in the newer description, so the object is read through
    // ID3D11BlendState1. Direct3D does not allow blending and a logic operation on together, hence
    // blending is expected to be off; 11 is EQUIV.
    static_cast<ID3D11BlendState1*>(logical->object)->GetDesc1(&desc1);
    EXPECT_TRUE(desc1.RenderTarget[0].LogicOpEnable);
    EXPECT_FALSE(desc1.RenderTarget[0].BlendEnable);
    EXPECT_EQ(desc1.RenderTarget[0].LogicOp, 11u);
    EXPECT_EQ(D3D11ModelDebugName(logical->object), "BlendState-0-0");

    const size_t bind = D3D11ModelCalls().size();
    m_Device->SetBlendState(first, 0.5f);
    // The same handle with a new alpha reference binds nothing again, but the reference still has
    // to reach the shader parameters, as the last check shows.
    m_Device->SetBlendState(first, 0.25f);
    EXPECT_EQ(Count(CallsSince(bind), "OMSetBlendState"), 1);
    EXPECT_EQ(m_Device->GetBuiltinParamValues().GetVectorParam(kShaderVecAlphaTestReference).x, 0.25f);
}

// Depth and stencil meet in one object found at draw time; a new stencil
// reference alone rebinds only the reference.
TEST_F(D3D11DeviceTest, DepthStencilObjectsAreFoundAtDrawTime)
{
    ASSERT_NE(Make(), nullptr);
    GfxDepthState depth;
    depth.depthWrite = 1;
    depth.depthFunc = 4;
    GfxStencilState stencil;
    stencil.stencilEnable = 1;
    stencil.readMask = stencil.writeMask = 0xFF;
    stencil.stencilFuncFront = stencil.stencilFuncBack = 3;
    stencil.stencilPassOpFront = stencil.stencilPassOpBack = 2;
    // States with equal descriptions share one handle, so a handle can be compared by pointer to
    // see whether anything changed.
    const DeviceDepthState* depthHandle = m_Device->CreateDepthState(depth);
    EXPECT_EQ(m_Device->CreateDepthState(depth), depthHandle);
    const DeviceStencilState* stencilHandle = m_Device->CreateStencilState(stencil);

    const size_t start = D3D11ModelCalls().size();
    m_Device->SetDepthState(depthHandle);
    m_Device->SetStencilState(stencilHandle, 1);
    // Setting the two halves only records them. The Direct3D object needs both, so making it here
    // would build combinations that are not drawn with.
    EXPECT_TRUE(CallsSince(start).empty());
    m_Device->BeforeDrawCall(false);
    std::vector<std::string> calls = CallsSince(start);
    EXPECT_EQ(Count(calls, "CreateDepthStencilState(1, 1, 4, 1;"), 1);
    EXPECT_EQ(Count(calls, "\"DepthStencilState-1-4\""), 2);  // named, then bound
    EXPECT_EQ(Count(calls, "OMSetDepthStencilState(\"DepthStencilState-1-4\", 1)"), 1);

    // The first draw after this repeats the state and must bind nothing. The single bind counted
    // below belongs to the draw after the reference changed from 1 to 2.
    const size_t again = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    m_Device->SetStencilState(stencilHandle, 2);
    m_Device->BeforeDrawCall(false);
    calls = CallsSince(again);
    EXPECT_EQ(Count(calls, "CreateDepthStencilState"), 0);
    EXPECT_EQ(Count(calls, "OMSetDepthStencilState"), 1);
    EXPECT_EQ(Count(calls, "OMSetDepthStencilState(\"DepthStencilState-1-4\", 2)"), 1);

    // After an invalidation the same object is bound again, not made again.
    m_Device->InvalidateState();
    // The invalidation makes the device forget what is bound, so both halves are set again before
    // the draw. The cache of made objects is not emptied.
    m_Device->SetDepthState(depthHandle);
    m_Device->SetStencilState(stencilHandle, 2);
    const size_t invalidated = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    calls = CallsSince(invalidated);
    EXPECT_EQ(Count(calls, "CreateDepthStencilState"), 0);
    EXPECT_EQ(Count(calls, "OMSetDepthStencilState"), 1);
}

// The rasterizer object combines cull, bias, winding, wireframe and scissor.
TEST_F(D3D11DeviceTest, RasterizerObjectsFollowWindingWireframeAndScissor)
{
    ASSERT_NE(Make(), nullptr);
    GfxRasterState back;
    back.cullMode = 2;
    m_Device->SetRasterState(m_Device->CreateRasterState(back));
    size_t start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    // The logged values start with fill mode 3 (solid), cull mode 3 (back) and a flag for
    // counter-clockwise front faces; the fifth is the scissor switch. The checks below each change
    // one or two of them.
    EXPECT_EQ(Count(CallsSince(start), "CreateRasterizerState(3, 3, 0, 0, 0;"), 1);

    // Rendering into a texture inverts the projection: front faces turn counter-clockwise.
    m_Device->SetInvertProjectionMatrix(true);
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(Count(CallsSince(start), "CreateRasterizerState(3, 3, 1, 0, 0;"), 1);
    EXPECT_EQ(Count(CallsSince(start), "\"RasterizerState-1-3\""), 2);  // named, then bound
    // The user's flip and the inverted projection cancel each other out, so the winding is back at
    // 0 and the cached first object fits again.
    m_Device->SetUserBackfaceMode(true);
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(Count(CallsSince(start), "CreateRasterizerState"), 0);  // the first object again
    EXPECT_EQ(Count(CallsSince(start), "RSSetState(\"RasterizerState-0-3\")"), 1);
    // Both switches go back so that the scissor part below starts from the first object's state.
    m_Device->SetUserBackfaceMode(false);
    m_Device->SetInvertProjectionMatrix(false);

    m_Device->SetScissorRect(1, 2, 30, 40);
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    int rect[4];
    m_Device->GetScissorRect(rect);
    EXPECT_EQ(rect[2], 30);
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(Count(CallsSince(start), "CreateRasterizerState(3, 3, 0, 0, 1;"), 1);
    // Scissoring is part of the object, so turning it off means binding another one: the first,
    // found in the cache.
    m_Device->DisableScissor();
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(Count(CallsSince(start), "CreateRasterizerState"), 0);
    EXPECT_EQ(Count(CallsSince(start), "RSSetState(\"RasterizerState-0-3\")"), 1);

    GfxRasterState off;
    m_Device->SetRasterState(m_Device->CreateRasterState(off));
    m_Device->SetWireframe(true);
    EXPECT_TRUE(m_Device->GetWireframe());
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    // The default raster state does not cull, which is value 1, and wireframe is fill mode 2. The
    // name ends in the fill mode and not the cull mode, as "0-2" shows.
    EXPECT_EQ(Count(CallsSince(start), "CreateRasterizerState(2, 1, 0, 0, 0;"), 1);
    EXPECT_EQ(Count(CallsSince(start), "\"RasterizerState-0-2\""), 2);
}

// Constant buffers: shared per (name, size); only a changed byte dirties; an
// integer parameter truncates; an invalidation binds every used buffer again.
TEST_F(D3D11DeviceTest, ConstantBuffersAreSharedUploadedOnceAndRebound)
{
    ASSERT_NE(Make(), nullptr);
    ConstantBufferSetD3D11& set = m_Device->GetConstantBuffers();
    // The set may already hold the device's own buffers, so the test compares with this count and
    // not with zero.
    const int before = set.Count();
    m_Device->RegisterConstantBuffer(7, 64);
    m_Device->RegisterConstantBuffer(7, 64);
    EXPECT_EQ(set.Count(), before + 1);
    m_Device->RegisterConstantBuffer(7, 128);
    EXPECT_EQ(set.Count(), before + 2);
    // The geometry and hull stages: a draw without programs gives the vertex
    // and pixel stages the fixed-function blocks.
    const int index = set.FindConstantBuffer(7, 3, 0, 64);
    ASSERT_GE(index, 0);
    EXPECT_EQ(set.FindConstantBuffer(7, 4, 2, 64), index);
    EXPECT_EQ(D3D11ModelDebugName(set.Get(index).buffer), "ConstantBuffer-7-64");

    size_t start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    std::vector<std::string> calls = CallsSince(start);
    // A new buffer is uploaded at the first draw even though nobody has written to it yet.
    EXPECT_EQ(Count(calls, "UpdateSubresource(\"ConstantBuffer-7-64\""), 1);
    EXPECT_EQ(Count(calls, "GSSetConstantBuffers(0, 1, \"ConstantBuffer-7-64\")"), 1);
    EXPECT_EQ(Count(calls, "HSSetConstantBuffers(2, 1, \"ConstantBuffer-7-64\")"), 1);
    EXPECT_EQ(Count(calls, "ConstantBuffer-7-128"), 0);  // no stage uses it

    const float value[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    set.SetConstantBufferData(index, 16, value, 16);
    EXPECT_TRUE(set.Get(index).dirty);
    m_Device->BeforeDrawCall(false);
    EXPECT_FALSE(set.Get(index).dirty);
    // The same 16 bytes once more: the write is compared with the stored copy, finds no difference
    // and leaves the buffer unmarked, so the next draw makes no call at all.
    set.SetConstantBufferData(index, 16, value, 16);
    EXPECT_FALSE(set.Get(index).dirty);
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    EXPECT_TRUE(CallsSince(start).empty());

    const float integer[4] = {1.9f, -1.9f, 2.0f, 0.0f};
    // Type 1 stores integers. The conversion drops the fraction towards zero, so 1.9 becomes 1 and
    // -1.9 becomes -1, where rounding down would give -2.
    set.SetProgramValue(index, 1, 32, integer, 4);
    m_Device->BeforeDrawCall(false);
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(set.Get(index).buffer);
    ASSERT_EQ(bytes.size(), 64u);
    int32_t stored[4];
    std::memcpy(stored, bytes.data() + 32, 16);
    EXPECT_EQ(stored[0], 1);
    EXPECT_EQ(stored[1], -1);
    EXPECT_EQ(stored[2], 2);
    EXPECT_EQ(stored[3], 0);
    float floats[4];
    // Bytes 16 to 31 still hold the vector written earlier, so the upload for the integers at 32
    // did not disturb the rest of the buffer.
    std::memcpy(floats, bytes.data() + 16, 16);
    EXPECT_EQ(floats[3], 4.0f);

    // A write reaching past the buffer keeps what fits and nothing else.
    const float tail[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The write starts at 56 and would end at 88 in a buffer of 64 bytes, so there is room for 8
    // bytes, the first two of the eight floats.
    set.SetConstantBufferData(index, 56, tail, 32);

    m_Device->InvalidateState();
    start = D3D11ModelCalls().size();
    m_Device->BeforeDrawCall(false);
    calls = CallsSince(start);
    EXPECT_EQ(Count(calls, "GSSetConstantBuffers(0, 1, \"ConstantBuffer-7-64\")"), 1);
    EXPECT_EQ(Count(calls, "HSSetConstantBuffers(2, 1, \"ConstantBuffer-7-64\")"), 1);
}

namespace
{
// A vertex shader reading position, normal and tangent; extra adds one more
// instruction, so two shaders differ in bytes but not in their inputs.
std::vector<uint8_t> TangentShader(bool extra)
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    AddInputElement(writer, "POSITION", 0, 0, 0x0F);
    AddInputElement(writer, "NORMAL", 0, 1, 0x07);
    AddInputElement(writer, "TANGENT", 0, 2, 0x0F);
    AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
    const ShaderOperand mov[] = {{'o', 0, 0x0F}, {'v', 0, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);
    if (extra)
    {
        // Writes the sum of normal and tangent to the first three components of output 0. The
        // instruction changes the code only; inputs and outputs are declared the same either way.
        const ShaderOperand add[] = {{'o', 0, 0x07}, {'v', 1, kSwizzleXYZW}, {'v', 2, kSwizzleXYZW}};
        EmitShaderInstruction(writer, kOpAdd, false, 0, add, 3);
    }
    EmitReturn(writer);
    // Finishing also destroys the writer, so it cannot be used after this call.
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// Compares whole element descriptions, so semantic, format, slot and offset must all match, unlike
// the partial matches made on the call log.
bool HasElement(IUnknown* layout, const std::string& element)
{
    for (const std::string& each : D3D11ModelInputLayoutElements(layout))
        if (each == element)
            return true;
    return false;
}
} // namespace

// Follows the cache from shader bytes to an input signature, and from a signature with mesh
// channels and skinning to a layout, checking at each step that equal input gives back the same
// object.
TEST_F(D3D11DeviceTest, InputLayoutsFollowChannelsSignatureAndSkinning)
{
    ASSERT_NE(Make(), nullptr);
    InputLayoutCacheD3D11& cache = GetInputLayoutCacheD3D11();
    ASSERT_EQ(&cache, &m_Device->GetInputLayoutCache());
    const std::vector<uint8_t> first = TangentShader(false);
    const std::vector<uint8_t> second = TangentShader(true);
    ASSERT_NE(first, second);
    const InputSignatureD3D11* signature = cache.GetInputSignature(first.data(), first.size());
    ASSERT_NE(signature, nullptr);
    // The shaders differ in bytes, but their input declarations match, so both lead to one
    // signature and can share layouts.
    EXPECT_EQ(cache.GetInputSignature(second.data(), second.size()), signature);
    // Without an input signature there is no layout.
    const uint8_t* osgn = FindDXBCChunk(first.data(), first.size(), kFourCC_OSGN);
    std::vector<uint8_t> outputsOnly;
    BuildDXBCFromChunks(&osgn, 1, outputsOnly);
    EXPECT_EQ(cache.GetInputSignature(outputsOnly.data(), outputsOnly.size()), nullptr);
    EXPECT_EQ(cache.GetInputLayoutD3D11(nullptr, nullptr, false, 0), nullptr);

    // A mesh of position and normal in stream 0, no tangents.
    ChannelInfo channels[kShaderChannelCount];
    // The fields are stream, byte offset, format and component count. The normal starts at 12,
    // right behind the three 4-byte floats of the position.
    channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
    channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
    channels[kShaderChannelTexCoord0] = {1, 0, kChannelFormatFloat16, 2};
    ID3D11InputLayout* layout = cache.GetInputLayoutD3D11(channels, signature, false, 0);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(D3D11ModelDebugName(layout), "InputLayout-6");
    // The mesh has no tangents, but the shader asks for them, and Direct3D needs an element for
    // every declared input. The tangent is therefore pointed at the position's bytes, read as four
    // floats (format 2).
    EXPECT_TRUE(HasElement(layout, "TANGENT 0 format 2 slot 0 offset 0"));
    // Format 6 is three 32-bit floats, and format 34 below is two 16-bit floats.
    EXPECT_TRUE(HasElement(layout, "NORMAL 0 format 6 slot 0 offset 12"));
    EXPECT_TRUE(HasElement(layout, "TEXCOORD 0 format 34 slot 1 offset 0"));
    EXPECT_EQ(cache.GetInputLayoutD3D11(channels, signature, false, 0), layout);
    EXPECT_EQ(cache.LayoutCount(), 1);

    ID3D11InputLayout* skinned = cache.GetInputLayoutD3D11(channels, signature, true, 4);
    ASSERT_NE(skinned, nullptr);
    EXPECT_NE(skinned, layout);
    EXPECT_EQ(D3D11ModelDebugName(skinned), "InputLayout-8");
    // With four bones the indices are four signed integers (format 4) at offset 16 of slot 1.
    EXPECT_TRUE(HasElement(skinned, "BLENDINDICES 0 format 4 slot 1 offset 16"));
    ID3D11InputLayout* oneBone = cache.GetInputLayoutD3D11(channels, signature, true, 1);
    // A single bone uses its own semantic and just one signed integer (format 43) at the start of
    // slot 1.
    EXPECT_TRUE(HasElement(oneBone, "BONEINDEX 0 format 43 slot 1 offset 0"));
    // The plain, the four-bone and the one-bone layout are separate entries, although channels and
    // signature are the same.
    EXPECT_EQ(cache.LayoutCount(), 3);

    // The default layout packs the channels of the mask into stream 0.
    ID3D11InputLayout* packed = cache.GetInputLayoutForChannelsD3D11(
        1u << kShaderChannelVertex | 1u << kShaderChannelColor | 1u << kShaderChannelTangent, second.data(),
        second.size(), false, 0);
    // Position takes bytes 0 to 11 and colour, four bytes in format 28, takes 12 to 15, so the
    // tangent lands at 16. Channels outside the mask take no room.
    EXPECT_TRUE(HasElement(packed, "COLOR 0 format 28 slot 0 offset 12"));
    EXPECT_TRUE(HasElement(packed, "TANGENT 0 format 2 slot 0 offset 16"));

    ID3D11InputLayout* immediate = cache.GetImmediateInputLayoutD3D11(signature);
    ASSERT_NE(immediate, nullptr);
    EXPECT_EQ(D3D11ModelDebugName(immediate), "InputLayoutImmediate");
    // Tangent and position share offset 0 here too, since the immediate vertex has no tangent of
    // its own.
    EXPECT_TRUE(HasElement(immediate, "TANGENT 0 format 6 slot 0 offset 0"));
    EXPECT_TRUE(HasElement(immediate, "POSITION 0 format 6 slot 0 offset 0"));
    EXPECT_TRUE(HasElement(immediate, "TEXCOORD 7 format 6 slot 0 offset 112"));
    EXPECT_EQ(cache.GetImmediateInputLayoutD3D11(signature), immediate);
}

namespace
{
// Builds the smallest shader of either kind: one input copied to one output. Only the semantics
// depend on the program type.
std::vector<uint8_t> PassThroughShader(int programType)
{
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, programType);
    const bool vertex = programType == kShaderProgramVertex;
    AddInputElement(writer, vertex ? "POSITION" : "COLOR", 0, 0, 0x0F);
    AddOutputElement(writer, vertex ? "SV_POSITION" : "SV_Target", 0, 0, 0x0F);
    const ShaderOperand mov[] = {{'o', 0, 0x0F}, {'v', 0, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}
} // namespace

TEST(D3D11ProgramText, PairsDecodeAndThePrefixFollowsTheFeatureLevel)
{
    std::vector<uint8_t> bytes;
    // The letters a to p stand for 0 to 15, high half first, and blanks are skipped: "aa" is 0x00
    // and "bp" is 1 and 15, 0x1F. The return value tells which prefix was recognised, with 0 for
    // none.
    EXPECT_EQ(ParseD3D11ProgramText("vs_4_0 aa bp", kD3D11LevelIndex11_0, bytes), 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x1F}));
    EXPECT_EQ(ParseD3D11ProgramText("ps_5_0\nab c", kD3D11LevelIndex11_0, bytes), 5);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01}));  // the lone letter pairs with nothing
    // The "dx11" prefix does not fix a shader model, and at level 10.0 it is accepted with the
    // same result as "vs_4_0".
    EXPECT_EQ(ParseD3D11ProgramText("vs_dx11 pp", kD3D11LevelIndex10_0, bytes), 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(ParseD3D11ProgramText("vs_4_0_level_9_1 ab", kD3D11LevelIndex9_3, bytes), 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01}));
    // Below level 10.0 "vs_4_0" is no prefix: the whole text is the body.
    EXPECT_EQ(ParseD3D11ProgramText("vs_4_0 aa", kD3D11LevelIndex9_3, bytes), 0);
    EXPECT_EQ(ParseD3D11ProgramText("", kD3D11LevelIndex11_0, bytes), 0);
    // The output vector is emptied for an empty text too, so a result from an earlier call cannot
    // linger in it.
    EXPECT_TRUE(bytes.empty());
}

TEST_F(D3D11DeviceTest, ProgramsAreCreatedAndMakeEachFogVariantOnce)
{
    ASSERT_NE(Make(), nullptr);
    const std::string vertexText = "vs_4_0 " + EncodeD3D11ProgramBody(PassThroughShader(kShaderProgramVertex));
    const std::string pixelText = "ps_4_0 " + EncodeD3D11ProgramBody(PassThroughShader(kShaderProgramPixel));
    // Both programs are locals of the test, so they are gone before TearDown destroys the device
    // and counts the live objects.
    GpuProgramD3D11 vertex(vertexText, kGpuProgramVertex);
    GpuProgramD3D11 pixel(pixelText, kGpuProgramFragment);
    ASSERT_TRUE(vertex.IsSupported());
    ASSERT_TRUE(pixel.IsSupported());
    EXPECT_NE(vertex.GetInputSignature(), nullptr);
    // Starts as true so that the check below proves the call itself reported success.
    bool failed = true;
    ID3D11DeviceChild* base = vertex.GetShaderForFogMode(0, false, failed);
    EXPECT_FALSE(failed);
    // The debug name carries the length of the program text, prefix included, and not the size of
    // the decoded shader.
    EXPECT_EQ(D3D11ModelDebugName(base), "VS-" + std::to_string(vertexText.size()));

    size_t start = D3D11ModelCalls().size();
    ID3D11DeviceChild* fogged = pixel.GetShaderForFogMode(1, false, failed);
    EXPECT_FALSE(failed);
    EXPECT_NE(fogged, pixel.GetShaderForFogMode(0, false, failed));
    EXPECT_EQ(D3D11ModelDebugName(fogged).rfind("PS-", 0), 0u);
    EXPECT_NE(D3D11ModelDebugName(fogged).find("-fog-1"), std::string::npos);
    EXPECT_EQ(pixel.GetShaderForFogMode(1, false, failed), fogged);
    // Mode 1 was asked for twice and mode 0 once since the mark, yet one shader was made: the base
    // exists from the start and the variant is kept.
    EXPECT_EQ(Count(CallsSince(start), "CreatePixelShader("), 1);

    // Under a domain program the vertex stage does not carry the fog.
    EXPECT_EQ(vertex.GetShaderForFogMode(1, true, failed), base);
    EXPECT_FALSE(failed);
    EXPECT_EQ(vertex.GetFogFailedMask(), 0u);

    // The draw binds both programs' shaders, fogged once fog is on.
    GpuProgram* programs[kShaderTypeCount] = {nullptr, &vertex, &pixel};
    ProgramParameterLayout layout;
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, &layout, &layout};
    const uint8_t* buffers[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    GfxFogParams fog;
    fog.mode = 1;
    // Equal start and end make a linear fog range of zero length. The two linear parameters come
    // out as 0 below, with no division by the empty range.
    fog.start = fog.end = 10.0f;
    fog.density = 2.0f;
    m_Device->EnableFog(fog);
    // The shader variant is picked here and not when fog or programs are set, so the two can
    // change in either order before a draw.
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(m_Device->GetBoundShaderD3D11(kShaderFragment), fogged);
    float params[4];
    GfxDeviceD3D11::GetFogParamsD3D11(fog, params);
    // The factors are 1 / sqrt(ln 2) and 1 / ln 2, which let a shader use powers of two in place
    // of e. Density 2 gives about 2.402 and 2.885.
    EXPECT_FLOAT_EQ(params[0], 2.0f * 1.2011224f);
    EXPECT_FLOAT_EQ(params[1], 2.0f * 1.442695f);
    EXPECT_EQ(params[2], 0.0f);
    EXPECT_EQ(params[3], 0.0f);
    GpuProgram* none[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, none, layouts, buffers);
    m_Device->BeforeDrawCall(false);
    // Without programs the fixed-function pair draws.
    EXPECT_EQ(D3D11ModelDebugName(m_Device->GetBoundShaderD3D11(kShaderFragment)).rfind("FixedFunctionPS-", 0), 0u);
}

TEST_F(D3D11DeviceTest, Level9ProgramsKeepTheirShaderForFog)
{
    UseCommandLine({"-force-feature-level-9-3"});
    ASSERT_NE(Make(), nullptr);
    ASSERT_EQ(GetD3D11Caps().featureLevelIndex, kD3D11LevelIndex9_3);
    const std::vector<uint8_t> body = PassThroughShader(kShaderProgramPixel);
    GpuProgramD3D11 pixel("ps_4_0_level_9_1 " + EncodeD3D11ProgramBody(body), kGpuProgramFragment);
    ASSERT_TRUE(pixel.IsSupported());
    bool failed = true;
    ID3D11DeviceChild* base = pixel.GetShaderForFogMode(0, false, failed);
    // A level 9 shader cannot be given fog, so the base shader comes back. The first request keeps
    // quiet about it, and from the second on the flag is set.
    EXPECT_EQ(pixel.GetShaderForFogMode(2, false, failed), base);
    EXPECT_FALSE(failed);  // not reported the first time
    EXPECT_EQ(pixel.GetShaderForFogMode(2, false, failed), base);
    EXPECT_TRUE(failed);

    // "vs_4_0" is no prefix at level 9.3: the program fails with the text.
    ConsoleCapture console;
    GpuProgramD3D11 vertex("vs_4_0 " + EncodeD3D11ProgramBody(PassThroughShader(kShaderProgramVertex)), kGpuProgramVertex);
    const std::string printed = console.Stop();
    EXPECT_FALSE(vertex.IsSupported());
    EXPECT_NE(printed.find("D3D shader create error for shader vs_4_0 "), std::string::npos) << printed;
    EXPECT_EQ(D3D11ModelErrors().size(), 1u);  // the model refused the bytes it was given
    // The refused shader is expected here, and TearDown would fail the test if the error were
    // still in the list.
    D3D11ModelReset();

    // Fog never reaches shaders below level 10.0.
    GfxFogParams fog;
    fog.mode = 2;
    m_Device->EnableFog(fog);
    EXPECT_EQ(m_Device->GetFogModeD3D11(), 0);
}

TEST_F(D3D11DeviceTest, ANewViewMatrixResetsTheWorldMatrix)
{
    ASSERT_NE(Make(), nullptr);
    // An identity matrix with the translation 5, 6, 7 in elements 12 to 14.
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // The world matrix is set first, so that a change to it made by the next call can be seen.
    m_Device->SetWorldMatrix(moved);
    m_Device->SetViewMatrix(moved);
    const float* world = m_Device->GetWorldMatrix();
    // The diagonal elements 0, 5, 10 and 15 are those divisible by 5, so this compares with the
    // identity matrix.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(world[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(m_Device->GetViewMatrix()[12], 5.0f);
}

// A shader whose outputs reach register 14 cannot take the fog varying: the
// failure is printed once, and the draw runs with fog off.
TEST_F(D3D11DeviceTest, AFogVariantThatCannotBeMadeTurnsFogOff)
{
    ASSERT_NE(Make(), nullptr);
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, kShaderProgramVertex);
    AddInputElement(writer, "POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
    AddOutputElement(writer, "TEXCOORD", 0, 14, 0x0F);
    const ShaderOperand position[] = {{'o', 0, 0x0F}, {'v', 0, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpMov, false, 0, position, 2);
    const ShaderOperand coordinate[] = {{'o', 14, 0x0F}, {'v', 0, kSwizzleXYZW}};
    EmitShaderInstruction(writer, kOpMov, false, 0, coordinate, 2);
    EmitReturn(writer);
    GpuProgramD3D11 vertex("vs_4_0 " + EncodeD3D11ProgramBody(FinishAndDestroyShaderBytecodeWriter(writer)),
                           kGpuProgramVertex);
    GpuProgramD3D11 pixel("ps_4_0 " + EncodeD3D11ProgramBody(PassThroughShader(kShaderProgramPixel)), kGpuProgramFragment);
    ASSERT_TRUE(vertex.IsSupported());
    GpuProgram* programs[kShaderTypeCount] = {nullptr, &vertex, &pixel};
    ProgramParameterLayout layout;
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, &layout, &layout};
    const uint8_t* buffers[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    GfxFogParams fog;
    fog.mode = 1;
    m_Device->EnableFog(fog);
    // Captures both draws, so the exact comparison below also proves that the message is not
    // printed a second time.
    ConsoleCapture console;
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(m_Device->GetFogModeD3D11(), 1);  // the first failure is not reported to the draw
    // The second request finds the failure on record and reports it, and the draw then switches
    // the fog mode to 0.
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(m_Device->GetFogModeD3D11(), 0);
    const std::string printed = console.Stop();
    EXPECT_EQ(printed, "DX11: failed to patch vertex shader for fog mode 1\n");
    // Bit n marks fog mode n as failed, so mode 1 gives the value 2, and the other modes are still
    // open to try.
    EXPECT_EQ(vertex.GetFogFailedMask(), 1u << 1);
}

// Programs the engine still holds give their shaders back when the device goes.
TEST_F(D3D11DeviceTest, ProgramsOutlivingTheDeviceReleaseTheirShadersWithIt)
{
    ASSERT_NE(Make(), nullptr);
    GpuProgramD3D11 pixel("ps_4_0 " + EncodeD3D11ProgramBody(PassThroughShader(kShaderProgramPixel)), kGpuProgramFragment);
    bool failed = false;
    // Makes a fog variant besides the base shader, so the device has two shaders of this program
    // to release.
    ASSERT_NE(pixel.GetShaderForFogMode(2, false, failed), nullptr);
    DestroyDevice();
    EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
    // The program object itself lives on and has to answer as an unsupported one, with no shader,
    // instead of handing out a released pointer.
    EXPECT_FALSE(pixel.IsSupported());
    EXPECT_EQ(pixel.GetShaderForFogMode(0, false, failed), nullptr);
}
