// Direct3D 9 textures, render textures and read-back over the model: the
// formats each upload is made in, what re-uploads and failures do, the
// sampler states a bind sends, render-texture creation and binding, and
// pixels read back from what the model holds (it keeps bytes, not drawings).

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Uploads, binds, renders to and reads back textures on a device over the Direct3D 9 model, then
// checks the native objects' descriptions, their bytes and the recorded calls. The device comes
// from the base fixture, and a frame stays open from SetUp to TearDown, so the tests call the
// device inside a scene. Capabilities are global and are changed by a test before the upload they
// should affect. Tests address textures by ID, while render surfaces are handles that the test
// destroys, after it has bound the back buffer again where the target was in use.
class GfxDeviceD3D9TexturesTest : public D3D9DeviceFixture
{
protected:
    void SetUp() override
    {
        CreateTextureModule();
        D3D9DeviceFixture::SetUp();
        // Saved after the base has set up its device, so TearDown puts back the values that belong
        // to that setup and not those a test has switched off.
        m_SavedD3D9 = GetD3D9Caps();
        // Fixed limits keep the uploads independent of the adapter's own figures; the test of
        // oversized textures lowers the first one itself.
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().videoMemoryMB = 256.0f;
        m_Device->BeginFrame();
    }
    void TearDown() override
    {
        // Closes the frame opened in SetUp while the device still exists, as the base's TearDown
        // comes next.
        m_Device->EndFrame();
        D3D9DeviceFixture::TearDown();
        GetD3D9Caps() = m_SavedD3D9;
    }
    static size_t Mark() { return D3D9ModelCalls().size(); }
    static int CountSince(size_t mark, const std::string& needle)
    {
        const std::vector<std::string> calls = D3D9ModelCalls();
        return int(std::count_if(calls.begin() + long(std::min(mark, calls.size())), calls.end(),
                                 [&](const std::string& c) { return c.find(needle) != std::string::npos; }));
    }
    IDirect3DTexture9* Texture2D(TextureID id)
    {
        auto* texture = static_cast<IDirect3DBaseTexture9*>(m_Device->GetNativeTexturePointer(id));
        // The pointer is to the common base of all texture kinds, so the type is asked before the
        // cast. An unknown ID, a cube and a volume all give null.
        return texture && texture->GetType() == D3DRTYPE_TEXTURE ? static_cast<IDirect3DTexture9*>(texture) : nullptr;
    }
    D3DSURFACE_DESC LevelDesc(TextureID id, UINT level = 0)
    {
        // Zeroed first, so a missing texture gives an unknown format and a width of 0, and the
        // caller's expectation fails without a null access.
        D3DSURFACE_DESC desc{};
        if (IDirect3DTexture9* texture = Texture2D(id))
            texture->GetLevelDesc(level, &desc);
        return desc;
    }
    void UploadRGBA(TextureID id, int width, int height, uint8_t value, int mips = 1)
    {
        // Twice the size of level 0 leaves room for a whole mip chain, which stays below four
        // thirds of it. For 64 x 64 with 7 levels that is 21844 bytes needed out of 32768. The
        // same byte fills every channel and level.
        std::vector<uint8_t> pixels(CalculateImageSize(width, height, kTexFormatRGBA32) * 2, value);
        m_Device->UploadTexture2D(id, kTexDim2D, pixels.data(), int(pixels.size()), width, height, kTexFormatRGBA32,
                                  mips, 0, 0, 0, 0);
    }
    // A plain colour target of the format bound alone; the handle to destroy.
    RenderSurfaceHandle BindTarget(int width, int height, int format, int samples = 1)
    {
        RenderSurfaceHandle color = m_Device->CreateRenderColorSurface(0, width, height, samples, 1, kTexDim2D, format, 0);
        // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_NE(color.object, nullptr);
        m_Device->SetRenderTargets(1, &color, RenderSurfaceHandle(), 0, 0);
        return color;
    }
    void BackToBackBuffer()
    {
        // Called before a bound target is destroyed. Destroying it while bound would log a warning
        // and make the device switch by itself.
        RenderSurfaceHandle color = m_Device->GetBackBufferColorSurface();
        m_Device->SetRenderTargets(1, &color, m_Device->GetBackBufferDepthSurface(), 0, 0);
    }

    D3D9Capabilities m_SavedD3D9{};
};
} // namespace

TEST_F(GfxDeviceD3D9TexturesTest, FormatsFallBackToWhatTheAdapterTakes)
{
    // DXT5 without S3TC: decompressed into A8R8G8B8 (bytes B, G, R, A).
    GetGraphicsCaps().hasS3TCCompression = false;
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        rgba[i] = 255;
        rgba[i + 1] = 0;
        rgba[i + 2] = 0;
        rgba[i + 3] = 255;
    }
    std::vector<uint8_t> dxt(CalculateImageSize(8, 8, kTexFormatDXT5));
    CompressImageDXT(8, 8, rgba.data(), dxt.data(), true, false);
    m_Device->UploadTexture2D(1, kTexDim2D, dxt.data(), int(dxt.size()), 8, 8, kTexFormatDXT5, 1, 0, 0, 0, 0);
    EXPECT_EQ(LevelDesc(1).Format, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(Texture2D(1)->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Row 3 and, at 4 bytes a texel, column 3 of the 8 x 8 level. The image is one solid red, so
    // the compression loses nothing here and the values can be compared exactly. The row step is
    // the Pitch of the lock and not width times 4.
    const uint8_t* texel = static_cast<const uint8_t*>(locked.pBits) + 3 * locked.Pitch + 12;
    EXPECT_EQ(texel[2], 255) << "red";
    EXPECT_EQ(texel[0], 0) << "blue";
    EXPECT_EQ(texel[3], 255);
    Texture2D(1)->UnlockRect(0);

    // Alpha8 without A8 but with A8L8.
    GetD3D9Caps().hasA8Texture = false;
    GetD3D9Caps().hasA8L8Texture = true;
    std::vector<uint8_t> alpha(16, 0x40);
    m_Device->UploadTexture2D(2, kTexDim2D, alpha.data(), int(alpha.size()), 4, 4, kTexFormatAlpha8, 1, 0, 0, 0, 0);
    EXPECT_EQ(LevelDesc(2).Format, D3DFMT_A8L8);

    // A 16-bit single-channel volume with L16.
    GetGraphicsCaps().has3DTextures = true;
    // 4 x 4 x 2 texels of two bytes each, 64 bytes in all.
    std::vector<uint8_t> volume(4 * 4 * 2 * 2, 0x11);
    m_Device->UploadTexture3D(3, volume.data(), int(volume.size()), 4, 4, 2, kTexFormatLuminance16, 1, 0);
    auto* native = static_cast<IDirect3DBaseTexture9*>(m_Device->GetNativeTexturePointer(3));
    ASSERT_NE(native, nullptr);
    // The type is checked with a fatal assertion because the cast to a volume texture below is
    // valid for no other kind.
    ASSERT_EQ(native->GetType(), D3DRTYPE_VOLUMETEXTURE);
    D3DVOLUME_DESC volumeDesc{};
    static_cast<IDirect3DVolumeTexture9*>(native)->GetLevelDesc(0, &volumeDesc);
    EXPECT_EQ(volumeDesc.Format, D3DFMT_L16);
    for (TextureID id : {1, 2, 3})
        m_Device->DeleteTexture(id);
}

TEST_F(GfxDeviceD3D9TexturesTest, ReUploadsKeepOrRemakeTheTexture)
{
    UploadRGBA(5, 8, 8, 0x20);
    IDirect3DTexture9* first = Texture2D(5);
    ASSERT_NE(first, nullptr);
    size_t mark = Mark();
    UploadRGBA(5, 8, 8, 0x30);
    EXPECT_EQ(Texture2D(5), first) << "the same size: written into the same texture";
    // The pointer alone would not prove reuse, since a new texture could be given the address of a
    // freed one. No creation in the record does.
    EXPECT_EQ(CountSince(mark, "CreateTexture("), 0);
    // Sets wrap addressing between the two uploads. The record belongs to the ID, so the setting
    // must outlive the native texture that the 16 x 16 upload replaces.
    m_Device->SetTextureParams(5, kTexDim2D, 1, 0, 1, false, 0);
    mark = Mark();
    UploadRGBA(5, 16, 16, 0x40);
    EXPECT_EQ(CountSince(mark, "CreateTexture(16 x 16"), 1) << "another size: made anew, not written past the old levels";
    EXPECT_EQ(LevelDesc(5).Width, 16u);
    EXPECT_EQ(m_Device->GetTextureManager().FindRecord(5)->addressMode, D3DTADDRESS_WRAP) << "the ID keeps its settings";
    m_Device->DeleteTexture(5);
}

TEST_F(GfxDeviceD3D9TexturesTest, TooLargeTexturesStartAtASmallerLevel)
{
    GetGraphicsCaps().maxTextureSize = 16;
    ConsoleCapture console;
    // The source has 7 levels, 64 down to 1. With a limit of 16 the levels of 64 and 32 are each
    // reported and skipped, and the level of 16 fits, so it becomes level 0 of the texture. Five
    // levels remain: 16, 8, 4, 2 and 1.
    UploadRGBA(6, 64, 64, 0x50, 7);
    const std::string text = console.Stop();
    EXPECT_NE(text.find("Texture2D 64x64 won't fit, reducing size (needed mem="), std::string::npos) << text;
    EXPECT_NE(text.find("Texture2D 32x32 won't fit"), std::string::npos) << text;
    EXPECT_EQ(text.find("Texture2D 16x16 won't fit"), std::string::npos) << text;
    EXPECT_EQ(LevelDesc(6).Width, 16u);
    ASSERT_NE(Texture2D(6), nullptr);
    EXPECT_EQ(Texture2D(6)->GetLevelCount(), 5u) << "levels 2 to 6 of the source";
    m_Device->DeleteTexture(6);
}

TEST_F(GfxDeviceD3D9TexturesTest, AFailedCreationBindsNoTexture)
{
    D3D9ModelFaults faults;
    faults.textureCreationFails = true;
    D3D9ModelSetFaults(faults);
    ConsoleCapture console;
    UploadRGBA(7, 8, 8, 0x60);
    // Format 21 is A8R8G8B8, the native format used for RGBA32 uploads.
    EXPECT_NE(console.Stop().find("d3d: failed to create 2D texture id=7 w=8 h=8 mips=1 d3dfmt=21 ["),
              std::string::npos);
    // The fault is lifted before the bind, so what follows shows the effect of the failed upload
    // alone.
    D3D9ModelSetFaults(D3D9ModelFaults{});
    const size_t mark = Mark();
    m_Device->SetTexture(kShaderFragment, 0, 0, 7, kTexDim2D, 0.0f);
    // The ID has no native texture, so the unit is sent null. Keeping the old binding would draw
    // with whatever texture was there before.
    EXPECT_EQ(CountSince(mark, "SetTexture(0, null)"), 1);
    m_Device->DeleteTexture(7);
}

TEST_F(GfxDeviceD3D9TexturesTest, SamplerStatesAndBindingCaches)
{
    UploadRGBA(8, 8, 8, 0x70);
    // Trilinear on a texture without mips: the mip filter is point.
    m_Device->SetTextureParams(8, kTexDim2D, 2, 0, 1, false, 0);
    const D3D9TextureRecord* record = m_Device->GetTextureManager().FindRecord(8);
    ASSERT_NE(record, nullptr);
    // A mip filter other than point or none would have no second level to blend with. The
    // minification filter stays linear as asked.
    EXPECT_EQ(record->mipFilter, DWORD(D3DTEXF_POINT));
    EXPECT_EQ(record->minFilter, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(record->addressMode, D3DTADDRESS_WRAP);

    size_t mark = Mark();
    for (int unit : {0, 1})
        m_Device->SetTexture(kShaderFragment, unit, unit, 8, kTexDim2D, 0.0f);
    // Unit 0 already holds texture 8, so this third bind adds nothing and the count stays at two.
    m_Device->SetTexture(kShaderFragment, 0, 0, 8, kTexDim2D, 0.0f);
    EXPECT_EQ(CountSince(mark, "SetTexture("), 2) << "a unit that holds the texture is not sent it again";
    // New parameters reach the model at the next bind of every unit.
    m_Device->SetTextureParams(8, kTexDim2D, 0, 1, 1, false, 0);
    mark = Mark();
    for (int unit : {0, 1})
        m_Device->SetTexture(kShaderFragment, unit, unit, 8, kTexDim2D, 0.0f);
    EXPECT_EQ(CountSince(mark, "SetTexture("), 2);
    // Sampler 1, state 1 (the U address mode), value 3 (clamp).
    EXPECT_EQ(CountSince(mark, "SetSamplerState(1, 1, 3)"), 1) << "clamped";
    m_Device->DeleteTexture(8);
    UploadRGBA(8, 8, 8, 0x70);
    mark = Mark();
    // The ID is the same as before the delete, so a cache that compared IDs alone would skip this
    // bind and leave the unit without the new texture.
    m_Device->SetTexture(kShaderFragment, 1, 1, 8, kTexDim2D, 0.0f);
    EXPECT_EQ(CountSince(mark, "SetTexture(1, IDirect3DTexture9"), 1) << "after a delete the unit binds again";
    m_Device->DeleteTexture(8);
}

TEST_F(GfxDeviceD3D9TexturesTest, RenderTexturesAsTheAdapterMakesThem)
{
    StartLogCapture();
    // A cube asked in half float is plain colour.
    RenderSurfaceHandle cube = m_Device->CreateRenderColorSurface(20, 16, 16, 1, 1, kTexDimCUBE, 2, 0);
    ASSERT_NE(cube.object, nullptr);
    auto* cubeTexture = static_cast<IDirect3DCubeTexture9*>(m_Device->GetNativeTexturePointer(20));
    ASSERT_NE(cubeTexture, nullptr);
    D3DSURFACE_DESC desc{};
    cubeTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    m_Device->DestroyRenderSurface(cube);

    // Colour-less without a texture: the "NULL" format, and no colour while bound.
    RenderSurfaceHandle none = m_Device->CreateRenderColorSurface(0, 32, 32, 1, 1, kTexDim2D, 0, 0x40);
    // The surface is reached through the handle's record, because with texture ID 0 there is no
    // native texture to ask.
    ASSERT_NE(none.object, nullptr);
    EXPECT_EQ(static_cast<RenderSurfaceD3D9*>(none.object)->surface != nullptr, true);
    RenderSurfaceD3D9* record = static_cast<RenderSurfaceD3D9*>(none.object);
    record->surface->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_NULL);
    m_Device->SetRenderTargets(1, &none, RenderSurfaceHandle(), 0, 0);
    EXPECT_FALSE(m_Device->ActiveColorSurfaceHasColor());
    size_t mark = Mark();
    m_Device->SetRenderTargets(1, &none, RenderSurfaceHandle(), 0, 0);
    // The record has not grown, so neither targets nor any other state was sent.
    EXPECT_EQ(Mark(), mark) << "the same targets again call nothing";

    // Destroying the bound one goes back to the back buffer.
    m_Device->DestroyRenderSurface(none);
    EXPECT_TRUE(LogContains("RenderTexture warning: Destroying active render texture. Switching to main context."));
    // Handles are compared by the surface object they carry. The switch must reach the device's
    // own idea of the active target, or later calls would use a destroyed surface.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, m_Device->GetBackBufferColorSurface().object);
    EXPECT_TRUE(m_Device->ActiveColorSurfaceHasColor());

    // 8 samples where the adapter offers 4 at most.
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    // 8 is not in the list, so creation steps down to 4, the largest count offered, and does not
    // fail.
    adapter.sampleCounts = {2, 4};
    D3D9ModelSetAdapters({adapter});
    RenderSurfaceHandle samples = m_Device->CreateRenderColorSurface(0, 32, 32, 8, 1, kTexDim2D, 0, 0);
    ASSERT_NE(samples.object, nullptr);
    static_cast<RenderSurfaceD3D9*>(samples.object)->surface->GetDesc(&desc);
    EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_TYPE(4));
    m_Device->DestroyRenderSurface(samples);

    RenderSurfaceHandle volume = m_Device->CreateRenderColorSurface(21, 8, 8, 1, 8, kTexDim3D, 0, 0);
    // The refused volume has a null object, so there is nothing to destroy.
    EXPECT_EQ(volume.object, nullptr);
    EXPECT_TRUE(LogContains("RenderTexture creation error: D3D9 only supports 2D or CUBE textures"));
}

TEST_F(GfxDeviceD3D9TexturesTest, ReadBackGivesWhatTheTargetHolds)
{
    RenderSurfaceHandle target = BindTarget(16, 8, 0);
    const float blue[4] = {0, 0, 1, 1};
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    // Paint the bottom-left pixel red straight on the model's device.
    const RECT corner{0, 7, 1, 8};
    // This clear bypasses the engine's device, which has no call in use here for part of a target.
    // It works on the target bound above.
    GetD3DDevice()->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    uint8_t pixel[4] = {};
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 1, 1, pixel));
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{255, 0, 0, 255}));

    std::vector<uint8_t> row(16 * 4);
    EXPECT_TRUE(m_Device->CaptureScreenshot(0, 1, 16, 1, row.data())) << "left + width = the width";
    // Byte 62 is the blue channel of the last of the 16 pixels. Row 1 lies above the red corner,
    // so it is still blue.
    EXPECT_EQ(row[15 * 4 + 2], 255) << "blue";
    StartLogCapture();
    // Left 1 plus width 16 is 17, one past the target's width, so the read is refused and logged.
    EXPECT_FALSE(m_Device->CaptureScreenshot(1, 1, 16, 1, row.data()));
    EXPECT_TRUE(LogContains("Trying to read pixel out of bounds"));

    // Into an image: 24-bit rows, bottom-up.
    std::vector<uint8_t> rgb(2 * 2 * 3, 0);
    // A row is 2 pixels of 3 bytes, 6 in all, without padding, so the second row begins at byte 6.
    ImageReference image(2, 2, 6, kTexFormatRGB24, rgb.data());
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 2, 2, 0, 0));
    // The image's first row is the bottom of the target, so it starts with the red corner. The row
    // above it starts with blue.
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 6, rgb.begin() + 9), (std::vector<uint8_t>{0, 0, 255}));
    BackToBackBuffer();
    m_Device->DestroyRenderSurface(target);

    // 5-6-5 white reads with the low bits clear.
    RenderSurfaceHandle narrow = BindTarget(4, 4, 4);
    const float white[4] = {1, 1, 1, 1};
    m_Device->Clear(kGfxClearColor, white, 1.0f, 0);
    ASSERT_TRUE(m_Device->CaptureScreenshot(2, 2, 1, 1, pixel));
    // Five bits give 31 * 8 = 248 and six give 63 * 4 = 252; the low bits are not filled by
    // repeating the high ones. The format has no alpha, so it reads as 255.
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{248, 252, 248, 255}));
    BackToBackBuffer();
    m_Device->DestroyRenderSurface(narrow);

    // A multisampled target reads through a single-sample copy.
    RenderSurfaceHandle multi = BindTarget(8, 8, 0, 4);
    m_Device->Clear(kGfxClearColor, white, 1.0f, 0);
    // Marked after the target is bound and cleared, so the one target counted below is the copy.
    // Direct3D 9 cannot read a multisampled target into system memory directly, hence the single
    // StretchRect to resolve it.
    const size_t mark = Mark();
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 1, 1, pixel));
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(CountSince(mark, "CreateRenderTarget(8 x 8, format 21, samples 0"), 1);
    EXPECT_EQ(CountSince(mark, "StretchRect("), 1);
    BackToBackBuffer();
    m_Device->DestroyRenderSurface(multi);
}

TEST_F(GfxDeviceD3D9TexturesTest, ResolvesCheckWhatTheyJoin)
{
    RenderSurfaceHandle color = m_Device->CreateRenderColorSurface(30, 8, 8, 1, 1, kTexDim2D, 0, 0);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 2, 0);
    ASSERT_NE(color.object, nullptr);
    ASSERT_NE(depth.object, nullptr);
    StartLogCapture();
    const size_t mark = Mark();
    // A depth surface as the second argument is refused with a log message before any copy is
    // made.
    m_Device->ResolveColorSurface(color, depth);
    EXPECT_TRUE(LogContains("RenderTexture: Resolving non-color surfaces."));
    EXPECT_EQ(CountSince(mark, "StretchRect("), 0);
    m_Device->DestroyRenderSurface(color);
    m_Device->DestroyRenderSurface(depth);
}

TEST(D3D9ModelTextures, ALockWritingPastALevelIsReported)
{
    D3D9ModelReset();
    // This test has no fixture, so it saves the caps, deletes the device and resets the model
    // itself.
    const DeviceCapabilities savedCaps = GetGraphicsCaps();
    D3D9TestScreen screen(64, 64);
    GfxDevice* device = CreateD3D9GfxDevice(false);
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(GetD3DDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 16);
    // The level is 4 rows of 16 bytes, 64 in all, and 72 are written, 8 too many.
    std::memset(locked.pBits, 0xFF, 4 * 16 + 8);
    texture->UnlockRect(0);
    // Read after the unlock, the call that ends the write and lets the model check it.
    const std::vector<std::string> errors = D3D9ModelErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("a lock wrote past the end of the level's 64 bytes"), std::string::npos) << errors[0];
    // The texture was created by the test and not by the engine, so the test releases it, and does
    // so before the device is deleted.
    texture->Release();
    ZARVO_DELETE(device, kMemGfxDevice);
    D3D9ModelReset();
    GetGraphicsCaps() = savedCaps;
}

TEST_F(GfxDeviceD3D9TexturesTest, APluginsTextureBindsUnderItsIDAndStaysItsOwn)
{
    IDirect3DTexture9* native = nullptr;
    // The test plays the plug-in here and holds the single reference that creation gives.
    ASSERT_EQ(GetD3DDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &native, nullptr), D3D_OK);
    const TextureID id = TextureID(m_Device->CreateExternalTextureFromNative(reinterpret_cast<intptr_t>(native)));
    // Compared through the base interface, the type the device's native pointers have.
    EXPECT_EQ(m_Device->GetNativeTexturePointer(id), static_cast<IDirect3DBaseTexture9*>(native));
    const size_t mark = Mark();
    m_Device->SetTexture(kShaderFragment, 2, 2, id, kTexDim2D, 0.0f);
    EXPECT_EQ(CountSince(mark, "SetTexture(2, IDirect3DTexture9"), 1);
    // Removes the ID and whatever the device held for it, but must not use up the plug-in's
    // reference, or the Release below would touch a freed object.
    m_Device->DeleteTexture(id);
    EXPECT_EQ(m_Device->GetNativeTexturePointer(id), nullptr);
    // Still the plug-in's: its own release is the last.
    EXPECT_EQ(native->Release(), 0u);
}
