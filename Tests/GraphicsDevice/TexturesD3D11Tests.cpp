// The Direct3D 11 device's textures, render textures and read-back over the
// runtime model: staging uploads and their cache, a new resource for a new
// shape, samplers, the formats of feature levels 9.x, render-target binding
// with its record, random-write targets and automatic mips, screenshots and
// read-back with the cache of resolve textures, grabs and resolves.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Readback.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11RenderSurfaces.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SwapChain.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/GraphicsDevice/D3D11ModelCalls.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
HWND__* const kTexturesWindow = reinterpret_cast<HWND__*>(uintptr_t(0x10));

class D3D11TexturesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = GetGraphicsCaps();
        D3D11ModelReset();
        UseGfxCommandLine({});
        StartLogCapture();
        CreateTextureModule();  // the image kit that expands pixels
    }
    void TearDown() override
    {
        for (RenderSurfaceHandle& surface : m_Surfaces)
            if (m_Device)
                m_Device->DestroyRenderSurface(surface);
        if (m_Device)
            ZARVO_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
        DestroyGfxDevice();
        GetGraphicsCaps() = m_SavedCaps;
        UseGfxCommandLine({});
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
        D3D11ModelReset();
        DestroyTextureModule();
    }

    // A device with a swap chain of that size and sample count.
    void Make(int width = 64, int height = 64, int samples = 1, std::vector<std::string> options = {})
    {
        UseGfxCommandLine(std::move(options));
        ConsoleCapture console;
        m_Device = static_cast<GfxDeviceD3D11*>(CreateGfxDeviceD3D11());
        ASSERT_NE(m_Device, nullptr);
        int outputs[4] = {};
        ASSERT_TRUE(SetScreenModeD3D11(*m_Device, kTexturesWindow, width, height, width, height, 60, false, false, 1,
                                       samples, outputs));
    }
    RenderSurfaceHandle Color(TextureID id, int width, int height, int format = 0, uint32_t flags = 0, int samples = 1,
                              int dimension = kTexDim2D)
    {
        m_Surfaces.push_back(m_Device->CreateRenderColorSurface(id, width, height, samples, 1, dimension, format, flags));
        return m_Surfaces.back();
    }
    RenderSurfaceHandle Depth(TextureID id, int width, int height, int depthFormat = 2, uint32_t flags = 0)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(id, width, height, 1, kTexDim2D, depthFormat, flags));
        return m_Surfaces.back();
    }
    void Bind(RenderSurfaceHandle color, RenderSurfaceHandle depth = RenderSurfaceHandle())
    {
        m_Device->SetRenderTargets(1, &color, depth, 0, -1);
    }
    static RenderColorSurfaceD3D11& ColorRecord(RenderSurfaceHandle handle)
    {
        return *static_cast<RenderColorSurfaceD3D11*>(handle.object);
    }
    void Clear(float r, float g, float b, float a)
    {
        const float color[4] = {r, g, b, a};
        m_Device->Clear(kGfxClearColor, color, 1.0f, 0);
    }
    static std::vector<std::string> CallsSince(size_t start) { return D3D11ModelCallsSince(start); }
    static int Count(const std::vector<std::string>& calls, const std::string& part)
    {
        return CountModelCalls(calls, part);
    }

    DeviceCapabilities m_SavedCaps;
    GfxDeviceD3D11* m_Device = nullptr;
    std::vector<RenderSurfaceHandle> m_Surfaces;
};
} // namespace

// A 2x2 block-compressed level goes through a 4x4 staging texture of two
// levels, copied from its last; the staging texture is reused, the texture's
// own resource too at the same shape, and a new shape gets a new resource.
TEST_F(D3D11TexturesTest, UploadsGoThroughCachedStagingAndANewShapeGetsANewResource)
{
    Make();
    std::vector<uint8_t> block(8, 0x55);
    size_t mark = D3D11ModelCalls().size();
    m_Device->UploadTexture2D(5, kTexDim2D, block.data(), 8, 2, 2, kTexFormatDXT1, 1, 0, 0, 0, 0);
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CreateTexture2D(4x4, format 71, 1 samples, array 1, bind 0x0, usage 3) = S_OK"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "SetPrivateData(WKPDID_D3DDebugObjectName, \"Staging-Texture2D-4x4-fmt71\")"), 1);
    EXPECT_EQ(Count(calls, "Map(\"Staging-Texture2D-4x4-fmt71\", 1, 2"), 1);
    EXPECT_EQ(Count(calls, "CopySubresourceRegion(\"Texture2D-5-2x2\", 0, (0, 0, 0), \"Staging-Texture2D-4x4-fmt71\", 1)"),
              1);

    mark = D3D11ModelCalls().size();
    m_Device->UploadTexture2D(5, kTexDim2D, block.data(), 8, 2, 2, kTexFormatDXT1, 1, 0, 0, 0, 0);
    EXPECT_EQ(Count(CallsSince(mark), "CreateTexture2D("), 0);

    std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    mark = D3D11ModelCalls().size();
    m_Device->UploadTexture2D(5, kTexDim2D, pixels.data(), int(pixels.size()), 8, 8, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "SetPrivateData(WKPDID_D3DDebugObjectName, \"Texture2D-5-8x8\")"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "CopySubresourceRegion(\"Texture2D-5-8x8\", 0, (0, 0, 0), \"Staging-Texture2D-8x8-fmt28\", 0)"),
              1);
    const TextureEntryD3D11* entry = m_Device->GetTexturesD3D11().FindEntry(5);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(D3D11ModelTextureBytes(entry->resource)[0], 200);

    // A partial update outside the level is refused before it reaches the runtime.
    const uint8_t texel[4] = {1, 2, 3, 4};
    m_Device->UploadTextureSubData2D(5, texel, 4, 0, 7, 7, 2, 1, kTexFormatRGBA32, 0);
    EXPECT_TRUE(LogContains("lies outside mip 0 of 8 x 8"));
    m_Device->UploadTextureSubData2D(5, texel, 4, 0, 7, 7, 1, 1, kTexFormatRGBA32, 0);
    EXPECT_EQ(D3D11ModelTextureBytes(entry->resource)[(7 * 8 + 7) * 4 + 2], 3);

    // Data that ends inside a level it should hold is refused whole.
    mark = D3D11ModelCalls().size();
    m_Device->UploadTexture2D(9, kTexDim2D, pixels.data(), int(pixels.size()), 8, 8, kTexFormatRGBA32, 2, 0, 0, 0, 0);
    EXPECT_TRUE(LogContains("Texture data of 256 bytes ends inside mip level 1"));
    EXPECT_TRUE(CallsSince(mark).empty());
    EXPECT_EQ(m_Device->GetTexturesD3D11().FindEntry(9), nullptr);

    m_Device->DeleteTexture(5);
    EXPECT_EQ(m_Device->GetTexturesD3D11().FindEntry(5), nullptr);
    EXPECT_EQ(m_Device->GetTexturesD3D11().StagingTextureCount(), 2u);
}

// Cubes copy each face's levels into their own subresource; volumes take
// every slice in one update per level, expanded to 32 bits.
TEST_F(D3D11TexturesTest, CubesAndVolumesFillEveryFaceAndSlice)
{
    Make();
    const int faceBytes = 4 * 4 * 4 + 2 * 2 * 4;
    std::vector<uint8_t> faces(size_t(faceBytes) * 6);
    for (int face = 0; face < 6; ++face)
        std::fill(faces.begin() + face * faceBytes, faces.begin() + (face + 1) * faceBytes, uint8_t(10 + face));
    size_t mark = D3D11ModelCalls().size();
    m_Device->UploadTextureCube(61, faces.data(), int(faces.size()), faceBytes, 4, kTexFormatRGBA32, 2, 0, 0);
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CreateTexture2D(4x4, format 28, 1 samples, array 6, bind 0x8, usage 0) = S_OK"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "CopySubresourceRegion(\"TextureCube-61-4x4\""), 12);
    EXPECT_EQ(Count(calls, "CopySubresourceRegion(\"TextureCube-61-4x4\", 11, (0, 0, 0), \"Staging-Texture2D-2x2-fmt28\", 0)"), 1);
    EXPECT_EQ(Count(calls, "CreateShaderResourceView(\"TextureCube-61-4x4\", format 28, dimension 9) = S_OK"), 1);
    m_Device->UploadTextureCube(62, faces.data(), int(faces.size()) - 1, faceBytes, 4, kTexFormatRGBA32, 2, 0, 0);
    EXPECT_TRUE(LogContains("Cube texture data of"));

    std::vector<uint8_t> volume(2 * 2 * 2 * 3 + 3);
    for (size_t i = 0; i < volume.size(); ++i)
        volume[i] = uint8_t(i);
    mark = D3D11ModelCalls().size();
    m_Device->UploadTexture3D(63, volume.data(), int(volume.size()), 2, 2, 2, kTexFormatRGB24, 2, 0);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CreateTexture3D(2x2x2, format 28, bind 0x8, usage 0) = S_OK"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "UpdateSubresource(\"Texture3D-63-2x2x2\", 0, 8, 16)"), 1);
    EXPECT_EQ(Count(calls, "UpdateSubresource(\"Texture3D-63-2x2x2\", 1, 4, 4)"), 1);
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(m_Device->GetTexturesD3D11().FindEntry(63)->resource);
    // The second slice's first texel: source bytes 12-14, alpha filled in.
    EXPECT_EQ(bytes[16], 12);
    EXPECT_EQ(bytes[18], 14);
    EXPECT_EQ(bytes[19], 255);
}

// A bias that is not a number keeps the stored one; a texture that is the
// first render target now, with no random-write view, is not read.
TEST_F(D3D11TexturesTest, SamplersKeepTheirBiasAndTargetsAreNotRead)
{
    Make();
    std::vector<uint8_t> pixels(4 * 4 * 4, 9);
    m_Device->UploadTexture2D(7, kTexDim2D, pixels.data(), int(pixels.size()), 4, 4, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    m_Device->SetTextureParams(7, kTexDim2D, 1, 1, 4, false, 0);
    size_t mark = D3D11ModelCalls().size();
    m_Device->SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, 0.5f);
    m_Device->SetTexture(kShaderFragment, 1, 1, 7, kTexDim2D, std::nanf(""));
    m_Device->SetTexture(kShaderFragment, 1, 1, 7, kTexDim2D, std::nanf(""));
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CreateSamplerState(filter 85, address 3 3 3, bias 0.5, anisotropy 4"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "CreateSamplerState("), 1);
    EXPECT_EQ(Count(calls, "PSSetShaderResources(1, 1, \"Texture2D-SRV-7-4x4\")"), 1);
    EXPECT_EQ(Count(calls, "PSSetSamplers(1, 1, \"SamplerState-1-1\")"), 1);

    RenderSurfaceHandle target = Color(8, 16, 16);
    Bind(target);
    mark = D3D11ModelCalls().size();
    m_Device->SetTexture(kShaderFragment, 2, 2, 8, kTexDim2D, 0.0f);
    EXPECT_EQ(Count(CallsSince(mark), "SetShaderResources"), 0);
    // Bound as a target, a render texture read before is taken out of the inputs first.
    RenderSurfaceHandle read = Color(18, 4, 4);
    m_Device->SetTexture(kShaderVertex, 0, 0, 18, kTexDim2D, 0.0f);
    m_Device->SetTexture(kShaderFragment, 0, 0, 18, kTexDim2D, 0.0f);
    mark = D3D11ModelCalls().size();
    Bind(read);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "VSSetShaderResources(0, 1)"), 1) << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "PSSetShaderResources(0, 1)"), 1);
}

// The failures a game sees: a resource the runtime refuses leaves an entry
// later uploads skip, a wrong dimension is an error, and on feature level 9.x
// Alpha8 is stored expanded as R8G8B8A8_UNORM.
TEST_F(D3D11TexturesTest, RefusedTexturesAndLevel9Formats)
{
    Make(64, 64, 1, {"-force-feature-level-9-3"});
    std::vector<uint8_t> alpha(4 * 4, 128);
    size_t mark = D3D11ModelCalls().size();
    m_Device->UploadTexture2D(3, kTexDim2D, alpha.data(), int(alpha.size()), 4, 4, kTexFormatAlpha8, 1, 0, 0, 0, 0);
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CreateTexture2D(4x4, format 28, 1 samples, array 1, bind 0x8, usage 0) = S_OK"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(D3D11ModelTextureBytes(m_Device->GetTexturesD3D11().FindEntry(3)->resource)[3], 128);

    m_Device->UploadTexture2D(4, kTexDim3D, alpha.data(), int(alpha.size()), 4, 4, kTexFormatAlpha8, 1, 0, 0, 0, 0);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Incorrect texture dimension!"), 1);

    // Bigger than the feature level takes: the runtime refuses it.
    GetGraphicsCaps().maxTextureSize = 1 << 20;
    std::vector<uint8_t> wide(8192 * 4, 1);
    std::string console;
    {
        ConsoleCapture capture;
        m_Device->UploadTexture2D(6, kTexDim2D, wide.data(), int(wide.size()), 8192, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
        console = capture.Stop();
    }
    EXPECT_NE(console.find("d3d11: failed to create 2D texture id=6 w=8192 h=1 mips=1 d3dfmt=28 [80070057]"),
              std::string::npos)
        << console;
    EXPECT_EQ(D3D11ModelErrors().size(), 1u);
    D3D11ModelResetErrors();
    mark = D3D11ModelCalls().size();
    m_Device->UploadTexture2D(6, kTexDim2D, alpha.data(), int(alpha.size()), 4, 4, kTexFormatAlpha8, 1, 0, 0, 0, 0);
    EXPECT_EQ(Count(CallsSince(mark), "CreateTexture2D("), 0);

    // Larger than the device takes with no smaller level: scaled down to fit.
    GetGraphicsCaps().maxTextureSize = 4;
    std::vector<uint8_t> big(8 * 8 * 4, 77);
    m_Device->UploadTexture2D(8, kTexDim2D, big.data(), int(big.size()), 8, 8, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    const TextureEntryD3D11* scaled = m_Device->GetTexturesD3D11().FindEntry(8);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->width, 4);
    EXPECT_EQ(D3D11ModelTextureBytes(scaled->resource)[15 * 4], 77);
    GetGraphicsCaps().maxTextureSize = 4096;

    // Depth surfaces on 9.x are not sampled.
    RenderSurfaceHandle depth = Depth(9, 16, 16);
    ASSERT_TRUE(depth.IsValid());
    EXPECT_EQ(static_cast<RenderDepthSurfaceD3D11*>(depth.object)->shaderResourceView, nullptr);
    EXPECT_NE(static_cast<RenderDepthSurfaceD3D11*>(depth.object)->depthStencilView, nullptr);
}

// Binding: the same targets twice is one binding; only the sRGB-write state
// changed rebinds with the other colour space's view; random-write targets
// follow the colour targets; leaving an automatically mip-mapped surface
// makes its mips once; destroying a bound surface falls back to the back buffer.
TEST_F(D3D11TexturesTest, RenderTargetBindingFollowsItsRecord)
{
    Make();
    RenderSurfaceHandle color = Color(11, 32, 32);
    Bind(color);
    ID3D11RenderTargetView* own = m_Device->GetBoundColorView();
    size_t mark = D3D11ModelCalls().size();
    Bind(color);
    EXPECT_TRUE(CallsSince(mark).empty());
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 32);
    m_Device->SetSRGBWrite(true);
    Bind(color);
    EXPECT_NE(m_Device->GetBoundColorView(), own);
    EXPECT_EQ(m_Device->GetBoundColorView(), ColorRecord(color).FindView(kRTVKeyOppositeColorSpace));
    m_Device->SetSRGBWrite(false);

    RenderSurfaceHandle random = Color(12, 32, 32, 0, kSurfaceCreateRandomWrite);
    ASSERT_NE(ColorRecord(random).unorderedAccessView, nullptr);
    m_Device->SetRandomWriteTargetTexture(1, 12);
    mark = D3D11ModelCalls().size();
    Bind(Color(13, 32, 32));
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "OMSetRenderTargetsAndUnorderedAccessViews(1, \"RenderTexture-RTV-13-color-32x32\", u1 "
                           "\"RenderTexture-UAV-12-color-32x32\")"),
              1)
        << testing::PrintToString(calls);
    m_Device->ClearRandomWriteTargets();
    m_Device->SetRandomWriteTargetTexture(0, 12);
    mark = D3D11ModelCalls().size();
    Bind(color);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "OMSetRenderTargetsAndUnorderedAccessViews"), 0) << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "OMSetRenderTargets(1"), 1);
    m_Device->ClearRandomWriteTargets();

    RenderSurfaceHandle cube = Color(14, 16, 16, 0, kSurfaceCreateMipmap, 1, kTexDimCUBE);
    EXPECT_EQ(ColorRecord(cube).views.size(), 2u * 6u * 5u);
    RenderSurfaceHandle autoCube =
        Color(15, 16, 16, 0, kSurfaceCreateMipmap | kSurfaceCreateAutoGenMips, 1, kTexDimCUBE);
    EXPECT_EQ(ColorRecord(autoCube).views.size(), 12u);
    m_Surfaces.push_back(m_Device->CreateRenderColorSurface(19, 8, 8, 1, 4, kTexDim3D, 0, kSurfaceCreateMipmap));
    ASSERT_TRUE(m_Surfaces.back().IsValid());
    EXPECT_EQ(ColorRecord(m_Surfaces.back()).views.size(), 2u);
    EXPECT_EQ(ColorRecord(m_Surfaces.back()).volumeDepth, 4);

    RenderSurfaceHandle mipped = Color(16, 32, 32, 0, kSurfaceCreateMipmap | kSurfaceCreateAutoGenMips);
    ASSERT_NE(ColorRecord(mipped).mipsShaderResourceView, nullptr);
    Bind(mipped);
    mark = D3D11ModelCalls().size();
    m_Device->SetSRGBWrite(true);
    Bind(mipped);
    m_Device->SetSRGBWrite(false);
    Bind(color);
    Bind(mipped);
    Bind(mipped);
    EXPECT_EQ(Count(CallsSince(mark), "GenerateMips("), 1) << testing::PrintToString(CallsSince(mark));

    Color(17, 8, 8);
    Bind(m_Surfaces.back());
    m_Device->DestroyRenderSurface(m_Surfaces.back());
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "RenderTexture warning: Destroying active render texture. Switching to main context."),
              1);
    EXPECT_TRUE(m_Device->GetActiveRenderColorSurface(0).object->backBuffer);
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 64);
}

// Where the format takes fewer samples than asked, the texture gets the most
// it takes and the warning names the change.
TEST_F(D3D11TexturesTest, SampleCountsFallToWhatTheFormatTakes)
{
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    adapter.sampleCounts = {2, 4};
    D3D11ModelSetAdapter(adapter);
    Make();
    RenderSurfaceHandle color = Color(21, 40, 30, 0, 0, 8);
    ASSERT_TRUE(color.IsValid());
    EXPECT_EQ(color.object->samples, 4);
    EXPECT_EQ(CountLogEntries(LogType_Warning,
                              "RenderTexture's (40 x 30) anti-aliasing changed from 8 to 4 due hardware limitations."),
              1);
}

// A screenshot of a multisampled back buffer resolves into a cached entry,
// reused for the same size; the ninth size evicts the oldest; rows come
// bottom first; BGRA targets (B8G8R8A8_UNORM below level 10.0, where render
// textures are not typeless) read as R, G, B, A; formats a screenshot cannot
// take return false; a box reaching past the target is clamped.
TEST_F(D3D11TexturesTest, ScreenshotsResolveThroughTheCacheAndReadRowsBottomFirst)
{
    Make(64, 64, 4, {"-force-feature-level-9-3"});
    ASSERT_EQ(GetBackBufferColorD3D11(0).samples, 4);
    Clear(1.0f, 0.0f, 0.0f, 1.0f);
    std::vector<uint8_t> pixels(64 * 64 * 4, 0);
    size_t mark = D3D11ModelCalls().size();
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 64, 64, pixels.data()));
    EXPECT_EQ(Count(CallsSince(mark), "SetPrivateData(WKPDID_D3DDebugObjectName, \"ResolveTexture2D-64x64\")"), 1);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 255);
    const uint32_t uses = m_Device->GetResolveCacheD3D11().useCounter;
    mark = D3D11ModelCalls().size();
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 64, 64, pixels.data()));
    EXPECT_EQ(Count(CallsSince(mark), "SetPrivateData(WKPDID_D3DDebugObjectName, \"ResolveTexture2D-64x64\")"), 0);
    EXPECT_EQ(m_Device->GetResolveCacheD3D11().useCounter, uses + 1);

    ResolveTextureCacheD3D11& cache = m_Device->GetResolveCacheD3D11();
    cache.Release();
    for (int size = 1; size <= 8; ++size)
        ASSERT_NE(GetResolveTextureD3D11(cache, size, size, 0, false), nullptr);
    GetResolveTextureD3D11(cache, 2, 2, 0, false);  // size 1 is now the oldest
    ASSERT_NE(GetResolveTextureD3D11(cache, 9, 9, 0, false), nullptr);
    EXPECT_EQ(cache.entries[0].width, 9);
    EXPECT_EQ(cache.entries[1].width, 2);

    // A target of height 100 whose rows are numbered.
    RenderSurfaceHandle rows = Color(31, 16, 100, 20);
    Bind(rows);
    std::vector<uint8_t> bytes(16 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 16; ++x)
        {
            uint8_t* texel = &bytes[(y * 16 + x) * 4];
            texel[0] = uint8_t(x), texel[1] = uint8_t(y), texel[2] = 7, texel[3] = 200;  // stored B, G, R, A
        }
    GetD3D11Context()->UpdateSubresource(ColorRecord(rows).texture, 0, nullptr, bytes.data(), 16 * 4, 0);
    std::vector<uint8_t> box(10 * 10 * 4, 0);
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 10, 10, box.data()));
    // The box's top row is target row 90; it lands in the last output row.
    const uint8_t* last = &box[9 * 10 * 4];
    EXPECT_EQ(last[0], 7);   // red first
    EXPECT_EQ(last[1], 90);
    EXPECT_EQ(last[2], 0);
    EXPECT_EQ(box[1], 99);  // the first output row is the bottom one

    std::vector<uint8_t> clamped(10 * 10 * 4, 0xEE);
    ASSERT_TRUE(m_Device->CaptureScreenshot(10, 0, 10, 10, clamped.data()));
    EXPECT_EQ(clamped[5 * 4 + 2], 15);    // column 15, the last of the target
    EXPECT_EQ(clamped[6 * 4], 0xEE);      // past it nothing is written
    EXPECT_FALSE(m_Device->CaptureScreenshot(20, 0, 10, 10, clamped.data()));

    RenderSurfaceHandle half = Color(32, 8, 8, 2);
    Bind(half);
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
}

// Read-back into an image: a BGRA sRGB target a screenshot refuses is read,
// into ARGB32 as A, R, G, B.
TEST_F(D3D11TexturesTest, ReadbackWritesTheImagesFormat)
{
    Make();
    RenderSurfaceHandle target = Color(41, 8, 8, 20, kSurfaceCreateSRGB);
    Bind(target);
    Clear(1.0f, 0.0f, 0.0f, 0.5f);
    std::vector<uint8_t> pixels(8 * 8 * 4, 0);
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 8, 8, pixels.data()));
    std::vector<uint8_t> argb(4 * 4 * 4, 0);
    ImageReference image(4, 4, 16, kTexFormatARGB32, argb.data());
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(argb[0], 128);
    EXPECT_EQ(argb[1], 255);
    EXPECT_EQ(argb[2], 0);
    EXPECT_EQ(argb[3], 0);
    // A destination partly outside the image writes only what lies inside it.
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 8, 8, 2, 2));
    std::vector<uint8_t> alpha(4 * 4, 0);
    ImageReference other(4, 4, 4, kTexFormatAlpha8, alpha.data());
    EXPECT_TRUE(m_Device->ReadbackImage(other, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(alpha[0], 0);
}

// A grab between formats of one size is one copy to the destination's
// origin; into a wider format it draws a quad sampling the target. Resolves
// copy single-sample surfaces whole, resolve multisampled ones and then make
// the mips, and refuse a depth surface.
TEST_F(D3D11TexturesTest, GrabsAndResolvesMoveTheTargetsPixels)
{
    Make();
    RenderSurfaceHandle source = Color(51, 32, 32);
    RenderSurfaceHandle same = Color(52, 32, 32);
    RenderSurfaceHandle wide = Color(53, 32, 32, 2);
    Bind(source);
    Clear(0.0f, 1.0f, 0.0f, 1.0f);
    size_t mark = D3D11ModelCalls().size();
    m_Device->GrabIntoRenderTexture(same, RenderSurfaceHandle(), 4, 4, 8, 8);
    std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CopySubresourceRegion(\"RenderTexture-2D-32x32\", 0, (0, 0, 0), \"RenderTexture-2D-32x32\", 0, "
                           "box (4, 20)-(12, 28))"),
              1)
        << testing::PrintToString(calls);
    EXPECT_EQ(D3D11ModelTextureBytes(ColorRecord(same).texture)[1], 255);

    mark = D3D11ModelCalls().size();
    m_Device->GrabIntoRenderTexture(wide, RenderSurfaceHandle(), 0, 0, 32, 32);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CopySubresourceRegion"), 0);
    EXPECT_EQ(Count(calls, "PSSetShaderResources(0, 1, \"RenderTexture-SRV-51-color-32x32\")"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "PSSetSamplers(0, 1, \"SamplerState-0-1\")"), 1);
    // Drawn by the fixed-function pair into the destination, then its slot is emptied.
    const int draw = [&] {
        for (int i = 0; i < int(calls.size()); ++i)
            if (calls[i].find(" DrawIndexed(") != std::string::npos || calls[i].find(" Draw(") != std::string::npos)
                return i;
        return -1;
    }();
    ASSERT_GE(draw, 0) << testing::PrintToString(calls);
    // Nothing takes the target's view out of slot 0 before the draw.
    int lastInput = -1;
    for (int i = 0; i < draw; ++i)
        if (calls[i].find("PSSetShaderResources(0, 1") != std::string::npos)
            lastInput = i;
    ASSERT_GE(lastInput, 0);
    EXPECT_NE(calls[lastInput].find("\"RenderTexture-SRV-51-color-32x32\""), std::string::npos)
        << testing::PrintToString(calls);
    EXPECT_EQ(Count(std::vector<std::string>(calls.begin() + draw, calls.end()), "PSSetShaderResources(0, 1)"), 1);
    EXPECT_EQ(Count(calls, "OMSetRenderTargets(1, \"RenderTexture-RTV-53-color-32x32\")"), 1);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), source);

    mark = D3D11ModelCalls().size();
    m_Device->ResolveColorSurface(source, same);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CopyResource("), 1);
    EXPECT_EQ(Count(calls, "GenerateMips("), 0);
    RenderSurfaceHandle samples = Color(54, 32, 32, 0, 0, 4);
    RenderSurfaceHandle mipped = Color(55, 32, 32, 0, kSurfaceCreateMipmap | kSurfaceCreateAutoGenMips);
    mark = D3D11ModelCalls().size();
    m_Device->ResolveColorSurface(samples, mipped);
    calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "ResolveSubresource("), 1) << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "GenerateMips(\"RenderTexture-SRV-55-color-32x32-mips\")"), 1);

    RenderSurfaceHandle depth = Depth(56, 32, 32);
    mark = D3D11ModelCalls().size();
    m_Device->ResolveColorSurface(source, depth);
    EXPECT_TRUE(CallsSince(mark).empty());
    EXPECT_EQ(CountLogEntries(LogType_Warning, "RenderTexture: Resolving non-color surfaces."), 1);
}

// A plug-in's view becomes a texture: a new entry of its own, or the one of an
// ID, which then samples the plug-in's texture. The bound depth surface is
// what a depth resolve copies.
TEST_F(D3D11TexturesTest, ExternalTexturesAndDepthResolves)
{
    Make();
    ID3D11Device* device = GetD3D11Device();
    const D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(device->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    const intptr_t entry = m_Device->CreateExternalTextureFromNative(reinterpret_cast<intptr_t>(view));
    ASSERT_NE(entry, 0);
    EXPECT_EQ(reinterpret_cast<TextureEntryD3D11*>(entry)->resource, texture);
    m_Device->UpdateExternalTextureFromNative(71, reinterpret_cast<intptr_t>(view));
    EXPECT_EQ(m_Device->GetNativeTexturePointer(71), static_cast<void*>(static_cast<ID3D11Resource*>(texture)));
    size_t mark = D3D11ModelCalls().size();
    m_Device->SetTexture(kShaderFragment, 0, 0, 71, kTexDim2D, 0.0f);
    EXPECT_EQ(Count(CallsSince(mark), "PSSetShaderResources(0, 1, ID3D11ShaderResourceView #"), 1);
    m_Device->DeleteTexture(71);
    EXPECT_EQ(m_Device->GetNativeTexturePointer(71), nullptr);
    view->Release();
    texture->Release();

    // A depth-format colour surface takes the bound depth surface's bytes.
    RenderSurfaceHandle color = Color(72, 16, 16);
    RenderSurfaceHandle depth = Depth(73, 16, 16);
    RenderSurfaceHandle copy = Color(74, 16, 16, 1);
    Bind(color, depth);
    mark = D3D11ModelCalls().size();
    m_Device->ResolveDepthIntoTexture(copy, depth);
    EXPECT_EQ(Count(CallsSince(mark), "CopyResource("), 1) << testing::PrintToString(CallsSince(mark));
}

// A kernel's textures with their samplers, its built-in samplers and its
// texture outputs reach the compute stage; the bound render texture it reads
// first gives the output back to the back buffer.
TEST_F(D3D11TexturesTest, ComputeBindsTexturesSamplersAndOutputs)
{
    Make();
    std::vector<uint8_t> pixels(8 * 8 * 4, 0x40);
    m_Device->UploadTexture2D(5, kTexDim2D, pixels.data(), int(pixels.size()), 8, 8, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    Bind(Color(7, 8, 8, 0, kSurfaceCreateRandomWrite));
    const TextureID textures[2] = {5, 7};
    const int bindPoints[2] = {0 | 1 << 16, int(2u | 0xFFFFu << 16)};
    const unsigned builtinSamplers[1] = {3u | 1u << 16};
    const ComputeBufferID outputs[1] = {7};
    const int outputPoints[1] = {int(0x80000000u | 4u)};
    const size_t mark = D3D11ModelCalls().size();
    m_Device->UpdateComputeResources(2, textures, bindPoints, 1, builtinSamplers, 0, nullptr, nullptr, nullptr, 0,
                                     nullptr, nullptr);
    const std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "CSSetShaderResources(0, 1, "), 1) << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "CSSetSamplers(1, 1, "), 1);
    EXPECT_EQ(Count(calls, "CSSetSamplers(3, 1, "), 1);
    EXPECT_EQ(Count(calls, "CSSetSamplers("), 2);  // texture 7 has no sampler slot
    size_t target = calls.size(), read = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
    {
        if (target == calls.size() && calls[i].find("OMSetRenderTargets(1") != std::string::npos)
            target = i;
        if (calls[i].find("CSSetShaderResources(2, 1, ") != std::string::npos)
            read = i;
    }
    EXPECT_LT(target, read) << testing::PrintToString(calls);
    EXPECT_LT(read, calls.size());

    // Bit 31 of an output's bind point names a texture; its random-write view is bound.
    const size_t again = D3D11ModelCalls().size();
    m_Device->UpdateComputeResources(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1, outputs,
                                     outputPoints);
    EXPECT_EQ(Count(CallsSince(again), "CSSetUnorderedAccessViews(4, 1, "), 1)
        << testing::PrintToString(CallsSince(again));
    GetD3D11Context()->ClearState();
    m_Device->InvalidateState();
}

// A compute buffer set as a random-write target is bound beside the render targets.
TEST_F(D3D11TexturesTest, AComputeBufferIsARandomWriteTarget)
{
    Make();
    m_Device->CreateComputeBuffer(9, 4, 16, 0);
    m_Device->SetRandomWriteTargetBuffer(1, 9);
    const size_t mark = D3D11ModelCalls().size();
    Bind(Color(7, 8, 8));
    const std::vector<std::string> calls = CallsSince(mark);
    EXPECT_EQ(Count(calls, "u1 \"ComputeBuffer-UAV-4x16\""), 1) << testing::PrintToString(calls);
    m_Device->ClearRandomWriteTargets();
    m_Device->DestroyComputeBuffer(9);
}
