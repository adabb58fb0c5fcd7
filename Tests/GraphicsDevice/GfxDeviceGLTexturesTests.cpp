// Texture uploads and render surfaces of the OpenGL device on a headless
// llvmpipe context: textures are drawn into framebuffer objects the device
// made and read back, and what GL holds is asked with glGet*.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int kARGB32Target = 0;

class GfxDeviceGLTexturesTest : public GLDeviceTest
{
protected:
    // Destroys what the helpers below collected, while the device is still there to do it. The
    // loop takes references because DestroyRenderSurface invalidates the handle it is given.
    void ReleaseDeviceObjects() override
    {
        for (RenderSurfaceHandle& surface : m_Surfaces)
            m_Device->DestroyRenderSurface(surface);
    }

    // Asks about the texture bound on the active unit, so call Bind first. A level that was never
    // defined reads as width 0, which the refusal test uses.
    static GLint LevelParameter(GLenum target, int level, GLenum name)
    {
        GLint value = 0;
        glGetTexLevelParameteriv(target, level, name, &value);
        return value;
    }
    static GLint Attachment(GLenum attachment, GLenum name)
    {
        GLint value = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, name, &value);
        return value;
    }
    static GLint Integer(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }
    // Binds the texture through the device, so its state shadow stays true.
    void Bind(TextureID texture, int dimension = kTexDim2D)
    {
        m_Device->SetTexture(kShaderFragment, 0, 0, texture, dimension, 0.0f);
    }

    // Texture 0 gives a surface backed by a renderbuffer instead of a texture. The handle is
    // recorded for cleanup and returned by value, so a later push_back that moves the vector's
    // storage does not affect the caller's copy.
    RenderSurfaceHandle Color(int width, int height, TextureID texture, int samples = 1, uint32_t flags = 0,
                              int dimension = kTexDim2D, int format = kARGB32Target)
    {
        m_Surfaces.push_back(
            m_Device->CreateRenderColorSurface(texture, width, height, samples, 0, dimension, format, flags));
        return m_Surfaces.back();
    }
    // Fills the depth slot of SetRenderTargets for tests that look only at colour. The depth
    // format is 0; the tests that want a depth buffer with stencil pass 2.
    RenderSurfaceHandle NoDepth(int width, int height)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, width, height, 1, kTexDim2D, 0, 0));
        return m_Surfaces.back();
    }
    void Target(RenderSurfaceHandle color, RenderSurfaceHandle depth, int face = -1)
    {
        m_Device->SetRenderTargets(1, &color, depth, 0, face);
    }

    // Draws the texture 1:1 onto the bound size x size target with point
    // sampling and returns the target's RGBA bytes.
    std::vector<uint8_t> DrawAndRead(TextureID texture, int size)
    {
        // Point filtering and clamping make each pixel take exactly one texel, which is what
        // allows a comparison byte by byte.
        m_Device->SetTextureParams(texture, kTexDim2D, 0, 1, 1, true, 0);
        m_Device->SetViewport(0, 0, size, size);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        m_Device->SetProjectionMatrix(identity);
        m_Device->SetViewMatrix(identity);
        const float black[4] = {0, 0, 0, 0};
        m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
        m_Device->SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, 0.0f);
        m_Device->ImmediateBegin(kPrimitiveQuads);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& corner : corners)
        {
            m_Device->ImmediateColor(1, 1, 1, 1);
            m_Device->ImmediateTexCoord(0, corner[0], corner[1], 0);
            // Corners 0 and 1 map to -1 and 1, the edges of the viewport under identity matrices.
            // On an 8 pixel target, pixel 3 has its centre at 3.5 / 8, the centre of texel 3, and
            // row 0 of the texture is row 0 of the capture.
            m_Device->ImmediateVertex(corner[0] * 2 - 1, corner[1] * 2 - 1, 0);
        }
        m_Device->ImmediateEnd();
        std::vector<uint8_t> pixels(size_t(size) * size * 4);
        // An ASSERT_ macro returns without a value, so a function that returns the pixels has to
        // use EXPECT_.
        EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, size, size, pixels.data()));
        return pixels;
    }

    std::vector<RenderSurfaceHandle> m_Surfaces;
};

// A texture of a few distinct colours per level, bytes red, green, blue, alpha.
std::vector<uint8_t> TestPattern(int width, int height, int seed)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            // Red changes with x and green with y, so swapped axes or a wrong row stride show up.
            // The seed shifts both, so a level uploaded in the wrong place differs as well.
            p[0] = uint8_t((x * 37 + seed * 11) & 0xff);
            p[1] = uint8_t((y * 53 + seed * 7) & 0xff);
            p[2] = uint8_t(((x ^ y) * 29) & 0xff);
            // Falls from 255 to 143 at x = y = 7, so it stays within a byte for the 8 x 8 and
            // smaller images used here.
            p[3] = uint8_t(255 - x * 13 - y * 3);
        }
    return pixels;
}

} // namespace

TEST_F(GfxDeviceGLTexturesTest, TexturesThatDoNotFitVideoMemoryOrTheSizeLimitAreReduced)
{
    DeviceCapabilities& caps = GetGraphicsCaps();
    caps.maxTextureSize = 4096;
    caps.videoMemoryMB = 64.0f;
    // Fills the budget without making a GL texture: the device simply counts 40 MB as used by this
    // id.
    m_Device->RegisterTextureMemory(m_Device->CreateTextureID(), 40u << 20);

    // A 2048 x 2048 RGBA32 texture with its 13 levels: one halving, from level 1.
    const int width = 2048, levels = 13;
    std::vector<uint8_t> data(CalculateMipChainSize(width, width, kTexFormatRGBA32, levels), 0x40);
    const TextureID texture = m_Device->CreateTextureID();
    {
        ConsoleCapture console;
        m_Device->UploadTexture2D(texture, kTexDim2D, data.data(), static_cast<int>(data.size()), width, width,
                                  kTexFormatRGBA32, levels, 1, 0, 0, 0);
        // The figures are in KB. The chain needs 21845 and 9830 are allowed; starting at 1024 x
        // 1024 needs about 5461, so one halving is enough.
        EXPECT_EQ(console.Stop(), "Texture2D 2048x2048 won't fit, reducing size (needed mem=21845 used mem=40960 "
                                  "allowedmem=9830)\n");
    }
    Bind(texture);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 1024);
    // 1024 reaches 1 at level 10. Dropping one of 13 levels leaves 12, numbered 0 to 11, so the
    // last is a second 1 x 1 level, and its single RGBA32 texel is the extra 4 bytes below.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 11, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(m_Device->GetUsedTextureMemory() - (40u << 20), CalculateMipChainSize(1024, 1024, kTexFormatRGBA32, 11) + 4);

    struct Case
    {
        const char* what;
        int format, width, mipCount, skip, maxTextureSize;
        float videoMemoryMB;
        int baseLevel, uploadWidth;
        bool reduced;
    };
    // A chain is reduced by starting at a lower level, but a single level has none and is scaled
    // instead, so its base level stays 0. In the DXT5 row, skipping 3 levels would give 16 >> 3 =
    // 2, less than a block, so it stops at level 2 with 4 texels; skipped levels do not count as a
    // reduction.
    const Case cases[] = {
        {"Alpha8 ignores memory", kTexFormatAlpha8, 2048, 1, 0, 4096, 1.0f, 0, 2048, false},
        {"Alpha8 obeys the size limit", kTexFormatAlpha8, 4096, 1, 0, 2048, 1024.0f, 0, 2048, true},
        {"a block texture keeps a 4x4 first level", kTexFormatDXT5, 16, 5, 3, 4096, 1024.0f, 2, 4, false},
        {"one level wider than the limit is scaled", kTexFormatRGB24, 512, 1, 0, 128, 1024.0f, 0, 128, true},
    };
    for (const Case& c : cases)
    {
        caps.maxTextureSize = c.maxTextureSize;
        // The 40 MB registered above still count as used, so they are added to each case's own
        // figure.
        caps.videoMemoryMB = c.videoMemoryMB + 40.0f;
        GLTextureUploadSize size;
        size.width = size.height = c.width;
        // Catches the console message that a reduction prints, so it does not appear in the test
        // output.
        ConsoleCapture quiet;
        EXPECT_EQ(m_Device->ComputeTextureUploadSize(c.skip, c.format, c.format, c.mipCount, c.format == kTexFormatDXT5,
                                                     size),
                  c.reduced)
            << c.what;
        EXPECT_EQ(size.baseLevel, c.baseLevel) << c.what;
        EXPECT_EQ(size.uploadWidth, c.uploadWidth) << c.what;
    }

    // The scaled single level really reaches GL at the smaller size.
    std::vector<uint8_t> rgb(512 * 512 * 3, 0x80);
    // Relies on the capabilities the last row of the table left behind: a size limit of 128, which
    // scales this 512 texel level.
    const TextureID scaled = m_Device->CreateTextureID();
    {
        ConsoleCapture quiet;
        m_Device->UploadTexture2D(scaled, kTexDim2D, rgb.data(), static_cast<int>(rgb.size()), 512, 512,
                                  kTexFormatRGB24, 1, 1, 0, 0, 0);
    }
    Bind(scaled);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLTexturesTest, EachFormatReachesGLInItsOwnFormOrIsRefused)
{
    // DXT in colour space 2 is decoded on the CPU and stored as sRGB RGBA.
    std::vector<uint8_t> rgba = TestPattern(8, 8, 1);
    std::vector<uint8_t> dxt(CalculateImageSize(8, 8, kTexFormatDXT5));
    CompressImageDXT(8, 8, rgba.data(), dxt.data(), true, false);
    const TextureID srgb = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(srgb, kTexDim2D, dxt.data(), static_cast<int>(dxt.size()), 8, 8, kTexFormatDXT5, 1, 1, 0,
                              0, 2);
    Bind(srgb);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    // Linear DXT stays compressed.
    const TextureID linear = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(linear, kTexDim2D, dxt.data(), static_cast<int>(dxt.size()), 8, 8, kTexFormatDXT5, 1, 1,
                              0, 0, 0);
    Bind(linear);
    // Without this capability the driver could not hold the compressed form, and the check below
    // would mean nothing.
    ASSERT_TRUE(GetGraphicsCaps().hasS3TCCompression);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Formats without a GL form, and block formats the decoder cannot read.
    std::vector<uint8_t> bytes(4096, 0x11);
    for (int format : {6, 20, 37, 41, int(kTexFormatPVRTC_RGB4), 99, -3})
    {
        StartLogCapture();
        const TextureID texture = m_Device->CreateTextureID();
        m_Device->UploadTexture2D(texture, kTexDim2D, bytes.data(), static_cast<int>(bytes.size()), 8, 8, format, 1,
                                  1, 0, 0, 0);
        // The capture is restarted for each format, so the sum counts one refusal per format,
        // whichever of the two reasons applies.
        EXPECT_EQ(CountLogEntries(LogType_Error, "cannot be uploaded on OpenGL") +
                      CountLogEntries(LogType_Error, "could not be decoded for OpenGL"),
                  1)
            << format;
        // Some refusals come after the id has been given a GL name. Such a texture must still have
        // no level 0, which reads as width 0.
        if (TextureHandleTable::GetNativeTexture(texture) != 0)
        {
            Bind(texture);
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 0) << format;
        }
    }

    // A rectangle of a block format is refused before GL; data shorter than its levels stops the upload.
    StartLogCapture();
    {
        GLCallCounter calls;
        m_Device->UploadTextureSubData2D(linear, dxt.data(), static_cast<int>(dxt.size()), 0, 0, 0, 4, 4,
                                         kTexFormatDXT5, 0);
        // `linear` is a valid DXT5 texture, so only the format of the rectangle can be the reason
        // for the refusal.
        EXPECT_EQ(calls.Calls(), 0);
    }
    EXPECT_TRUE(LogContains("Texture format 12 cannot be uploaded on OpenGL"));
    const TextureID shortData = m_Device->CreateTextureID();
    // The levels take 256, 64, 16 and 4 bytes. The stated 266 bytes cover level 0 but end inside
    // level 1, which would need 320. The vector holds only 256, so level 1 must not be read at
    // all.
    m_Device->UploadTexture2D(shortData, kTexDim2D, rgba.data(), 8 * 8 * 4 + 10, 8, 8, kTexFormatRGBA32, 4, 1, 0, 0,
                              0);
    EXPECT_TRUE(LogContains("ends inside mip level 1"));
    StartLogCapture();
    m_Device->UploadTexture2D(shortData, kTexDim3D, rgba.data(), 256, 8, 8, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    EXPECT_TRUE(LogContains("Incorrect texture dimension!"));

    // A sub-rectangle lands where it is asked.
    const uint8_t red[4 * 4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                    255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                    255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                    255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const TextureID plain = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(plain, kTexDim2D, rgba.data(), 256, 8, 8, kTexFormatRGBA32, 1, 1, 0, 0, 0);
    m_Device->UploadTextureSubData2D(plain, red, sizeof(red), 0, 4, 4, 4, 4, kTexFormatRGBA32, 0);
    std::vector<uint8_t> back(256);
    Bind(plain);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    // Texel (4, 4) starts at byte (4 * 8 + 4) * 4 = 144. The next check makes sure that a texel
    // outside the rectangle kept its first upload.
    EXPECT_EQ(std::memcmp(&back[(4 * 8 + 4) * 4], red, 4), 0);
    EXPECT_EQ(std::memcmp(&back[0], &rgba[0], 4), 0);

    // Without 3D textures nothing is made or counted.
    GetGraphicsCaps().has3DTextures = false;
    // Read after `plain` was uploaded, so the figure includes its 256 bytes. The last check of the
    // test depends on that.
    const size_t used = m_Device->GetUsedTextureMemory();
    const TextureID volume = m_Device->CreateTextureID();
    m_Device->UploadTexture3D(volume, bytes.data(), static_cast<int>(bytes.size()), 4, 4, 4, kTexFormatRGBA32, 1, 1);
    EXPECT_EQ(TextureHandleTable::GetNativeTexture(volume), 0);
    EXPECT_EQ(m_Device->GetUsedTextureMemory(), used);
    // And no sparse textures on this driver: the 1 x 1 tile.
    const SparseTextureInfo tile = m_Device->CreateSparseTexture(m_Device->CreateTextureID(), 256, 256,
                                                                 kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(tile.tileWidth, 1);
    EXPECT_EQ(tile.tileHeight, 1);

    // Deleting forgets the memory.
    m_Device->DeleteTexture(plain);
    // 8 * 8 * 4 = 256 bytes go away. The exact difference also shows that the refused volume and
    // sparse textures added nothing.
    EXPECT_EQ(m_Device->GetUsedTextureMemory(), used - 256);
    EXPECT_EQ(TextureHandleTable::GetNativeTexture(plain), 0);
}

TEST_F(GfxDeviceGLTexturesTest, TexturesWithMipChainsDrawTheirTexelsIntoARenderSurface)
{
    const int size = 8;
    const TextureID targetTexture = m_Device->CreateTextureID();
    // Stays bound for the whole test; DrawAndRead clears it and draws into it for each format.
    Target(Color(size, size, targetTexture), NoDepth(size, size));
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    struct Case
    {
        int format;
        int tolerance;
    };
    for (const Case c : {Case{kTexFormatRGB24, 0}, Case{kTexFormatARGB32, 0}, Case{kTexFormatAlpha8, 0},
                         Case{kTexFormatDXT1, 1}, Case{kTexFormatDXT5, 1}})
    {
        // The stored levels, and what each texel should read as (bytes red, green, blue, alpha).
        std::vector<uint8_t> data;
        // Holds level 0 alone, because the quad is drawn 1:1 and never samples a smaller level.
        std::vector<uint8_t> expected;
        const int levels = 4;
        for (int level = 0, w = size; level < levels; ++level, w /= 2)
        {
            std::vector<uint8_t> rgba = TestPattern(w, w, level + c.format);
            std::vector<uint8_t> stored(CalculateImageSize(w, w, c.format));
            std::vector<uint8_t> reads = rgba;
            for (int i = 0; i < w * w; ++i)
            {
                const uint8_t* p = &rgba[size_t(i) * 4];
                uint8_t* r = &reads[size_t(i) * 4];
                if (c.format == kTexFormatRGB24)
                {
                    std::memcpy(&stored[size_t(i) * 3], p, 3);
                    // A format without alpha reads as opaque.
                    r[3] = 255;
                }
                else if (c.format == kTexFormatARGB32)
                {
                    const uint8_t argb[4] = {p[3], p[0], p[1], p[2]};
                    std::memcpy(&stored[size_t(i) * 4], argb, 4);
                }
                else if (c.format == kTexFormatAlpha8)
                {
                    stored[size_t(i)] = p[3];
                    // An alpha texture leaves the incoming colour alone, so red, green and blue
                    // come from the white vertex colour set in DrawAndRead.
                    r[0] = r[1] = r[2] = 255;
                }
            }
            if (c.format == kTexFormatDXT1 || c.format == kTexFormatDXT5)
            {
                CompressImageDXT(w, w, rgba.data(), stored.data(), c.format == kTexFormatDXT5, false);
                // The decoder writes whole 4 x 4 blocks, so the levels of width 2 and 1 need room
                // for 4 x 4 texels. Compression loses detail, so the expected values are the
                // decoded blocks and not the pattern itself.
                reads.assign(size_t(std::max(w, 4)) * std::max(w, 4) * 4, 0);
                ASSERT_TRUE(DecompressImage(c.format, w, w, stored.data(), stored.size(), std::max(w, 4),
                                            std::max(w, 4), reads.data(), reads.size()));
            }
            if (level == 0)
                expected.assign(reads.begin(), reads.begin() + size * size * 4);
            // Levels are packed one after another, largest first, with no padding between them.
            data.insert(data.end(), stored.begin(), stored.end());
        }
        const TextureID texture = m_Device->CreateTextureID();
        m_Device->UploadTexture2D(texture, kTexDim2D, data.data(), static_cast<int>(data.size()), size, size,
                                  c.format, levels, 1, 0, 0, 0);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.format;
        Bind(texture);
        // 8 halves to 1 at level 3, so this shows that the last of the four levels arrived.
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH), 1) << c.format;

        const std::vector<uint8_t> pixels = DrawAndRead(texture, size);
        int worst = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            // DXT1 has one bit of alpha, which the target keeps as is.
            if (c.format == kTexFormatDXT1 && i % 4 == 3)
                continue;
            worst = std::max(worst, std::abs(int(pixels[i]) - int(expected[i])));
        }
        // The driver and the CPU decoder may round a DXT colour differently by one step. The
        // uncompressed formats have to match exactly.
        EXPECT_LE(worst, c.tolerance) << "format " << c.format;
    }
}

TEST_F(GfxDeviceGLTexturesTest, SettingTargetsAttachesOnlyWhatChanged)
{
    const int size = 16;
    RenderSurfaceHandle colors[2] = {Color(size, size, m_Device->CreateTextureID()),
                                     Color(size, size, m_Device->CreateTextureID())};
    RenderSurfaceHandle depth = m_Surfaces.emplace_back(
        m_Device->CreateRenderDepthSurface(0, size, size, 1, kTexDim2D, 2, 0));
    m_Device->SetRenderTargets(2, colors, depth, 0, -1);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_TEXTURE);
    // The depth surface was made with texture 0, so it is a renderbuffer, and format 2 gives it a
    // stencil part as well.
    EXPECT_EQ(Attachment(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_RENDERBUFFER);
    {
        GLCallCounter calls;
        m_Device->SetRenderTargets(2, colors, depth, 0, -1);
        EXPECT_EQ(calls.Calls(), 0);
    }
    // The second colour surface is no longer passed, so it must be detached and its slot must
    // report an invalid handle; otherwise later draws would still have it attached.
    m_Device->SetRenderTargets(1, colors, depth, 0, -1);
    EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_NONE);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), colors[0]);
    EXPECT_FALSE(m_Device->GetActiveRenderColorSurface(1).IsValid());

    // Face 7 of a cube is its last face, negative Z.
    const TextureID cubeTexture = m_Device->CreateTextureID();
    RenderSurfaceHandle cube = Color(size, size, cubeTexture, 1, 0, kTexDimCUBE);
    Target(cube, NoDepth(size, size), 7);
    // GL numbers the six faces in a row from positive X. Negative Z is the fifth after it, so here
    // the device's face number is two ahead of GL's offset.
    EXPECT_EQ(Attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE),
              GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);

    // A depth render texture suppresses colour writes.
    RenderSurfaceHandle depthTexture =
        Color(size, size, m_Device->CreateTextureID(), 1, 0, kTexDim2D, 1 /* depth format */);
    Target(depthTexture, m_Surfaces.emplace_back(
                             m_Device->CreateRenderDepthSurface(m_Device->CreateTextureID(), size, size, 1, kTexDim2D,
                                                                1, kGLSurfaceShadowMap)));
    EXPECT_TRUE(m_Device->ColorWritesSuppressed());

    // The back buffer binds the window's framebuffer.
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
    // The suppression belongs to the depth target. If it outlived the switch, drawing to the
    // window would lose its colour.
    EXPECT_FALSE(m_Device->ColorWritesSuppressed());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxDeviceGLTexturesTest, AutomaticMipMapsAreMadeWhenTheTargetIsLeft)
{
    const int size = 8;
    const TextureID texture = m_Device->CreateTextureID();
    Target(Color(size, size, texture, 1, kGLSurfaceMipMap | kGLSurfaceAutoGenMips), NoDepth(size, size));
    const float red[4] = {1, 0, 0, 1};
    m_Device->Clear(kGfxClearAll, red, 1.0f, 0);
    // Level 1 of an 8 x 8 texture is 4 x 4. The lambda returns the red byte of its first texel,
    // which is 255 once the red clear has been carried down.
    auto levelOne = [&] {
        Bind(texture);
        std::vector<uint8_t> pixels(4 * 4 * 4);
        glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels[0];
    };
    EXPECT_EQ(levelOne(), 0) << "not while it is drawn into";
    // Moving to another target triggers the generation; no call asks for it by name.
    Target(Color(size, size, m_Device->CreateTextureID()), NoDepth(size, size));
    EXPECT_EQ(levelOne(), 255);
}

namespace
{
// At namespace scope because a GL entry point is a plain function pointer, so its replacement
// cannot carry state of its own. The test empties it before use.
std::vector<int> s_SampleCountsTried;
// Stands in for the entry point in g_GL: it records the sample count, then makes a real call that
// fails, so the device meets a genuine GL error.
void RefusingMultisampleStorage(GLenum target, GLsizei samples, GLenum, GLsizei width, GLsizei height)
{
    s_SampleCountsTried.push_back(samples);
    // An internal format of 0 makes the driver itself refuse the call.
    glRenderbufferStorageMultisample(target, samples, 0, width, height);
}
} // namespace

TEST_F(GfxDeviceGLTexturesTest, MultisampledSurfacesFallBackToFewerSamplesAndResolveIntoTextures)
{
    GetGLCaps().maxSamples = 4;
    RenderSurfaceHandle multisampled = Color(16, 16, 0, 8);
    ASSERT_TRUE(multisampled.IsValid());
    // Eight samples were asked for and cut to the maxSamples of 4 set above.
    EXPECT_EQ(multisampled.object->samples, 4);
    GLint samples = 0;
    // Works on the bound renderbuffer, so it relies on creation leaving the new one bound.
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);

    // Draw into it and resolve into a texture.
    Target(multisampled, NoDepth(16, 16));
    const float green[4] = {0, 1, 0, 1};
    m_Device->Clear(kGfxClearAll, green, 1.0f, 0);
    const TextureID resolved = m_Device->CreateTextureID();
    RenderSurfaceHandle single = Color(16, 16, resolved);
    m_Device->ResolveColorSurface(multisampled, single);
    Bind(resolved);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[0], 0);
    StartLogCapture();
    // With source and destination swapped, the request is refused and logged.
    m_Device->ResolveColorSurface(single, multisampled);
    EXPECT_TRUE(LogContains("RenderTexture: Resolving NULL buffers."));

    // A driver refusing every multisampled storage gets a plain renderbuffer.
    s_SampleCountsTried.clear();
    g_GL.RenderbufferStorageMultisampleEXT = RefusingMultisampleStorage;
    RenderSurfaceHandle plain = Color(16, 16, 0, 8);
    // Put back right after the one creation and before any check, because g_GL is global and every
    // later storage call would go through the replacement.
    g_GL.RenderbufferStorageMultisampleEXT = glRenderbufferStorageMultisample;
    // The request for 8 starts at the limit of 4 and goes down by one. A count of 1 is not tried
    // through this entry point; the plain storage call takes over there.
    EXPECT_EQ(s_SampleCountsTried, (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(plain.object->samples, 1);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    // GL reports 0 samples for a plain renderbuffer, while the surface record says 1. The width
    // below shows that storage was really made.
    EXPECT_EQ(samples, 0);
    GLint width = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    EXPECT_EQ(width, 16);
}

TEST_F(GfxDeviceGLTexturesTest, ReadingBackTakesItsFormatsAndTheMainFramebufferThroughACopy)
{
    const int size = 8;
    Target(Color(size, size, m_Device->CreateTextureID()), NoDepth(size, size));
    const float color[4] = {1, 0.5f, 0, 1};
    m_Device->Clear(kGfxClearAll, color, 1.0f, 0);

    Image argb(size, size, kTexFormatARGB32);
    ImageReference& view = argb;
    EXPECT_TRUE(m_Device->ReadbackImage(view, 0, 0, 4, 4, 2, 3));
    // The 4 x 4 rectangle was written at x 2, y 3 of the image, so its first texel is at row 3,
    // byte 2 * 4. ARGB32 stores alpha first, which makes the clear colour read 255, 255, 128, 0.
    const uint8_t* texel = argb.GetImageData() + 3 * argb.GetRowBytes() + 2 * 4;
    EXPECT_EQ(texel[0], 255);
    EXPECT_EQ(texel[1], 255);
    EXPECT_NEAR(texel[2], 128, 1);
    EXPECT_EQ(texel[3], 0);

    // Formats outside Alpha8, RGB24 and ARGB32, and rectangles past the image, read nothing.
    Image rgba(size, size, kTexFormatRGBA32);
    // A fill value that makes any write visible: the refused call must leave it as it is.
    std::memset(rgba.GetImageData(), 0xab, size_t(rgba.GetRowBytes()) * size);
    ImageReference& rgbaView = rgba;
    EXPECT_FALSE(m_Device->ReadbackImage(rgbaView, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(rgba.GetImageData()[0], 0xab);
    // Eight texels starting at x 1 would end at 9, one past the image's width.
    EXPECT_FALSE(m_Device->ReadbackImage(view, 0, 0, 8, 8, 1, 0));
    // The readback sets this to match the image's rows. Left in place, it would space out the rows
    // of later glGetTexImage and glReadPixels calls.
    EXPECT_EQ(Integer(GL_PACK_ROW_LENGTH), 0);

    // The screen manager's framebuffer is read through a copy, which needs the blit.
    GLuint mainTexture = 0, mainFramebuffer = 0;
    glGenTextures(1, &mainTexture);
    glBindTexture(GL_TEXTURE_2D, mainTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &mainFramebuffer);
    OffscreenBackBufferFramebufferName() = mainFramebuffer;
    // The raw GL calls above changed bindings the device shadows, and the back buffer now has
    // another name, so nothing it remembers may be used to skip a call.
    m_Device->InvalidateState();
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    // Attaches to the bound framebuffer, so it must follow SetRenderTargets, which binds
    // mainFramebuffer as the back buffer.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mainTexture, 0);
    const float blue[4] = {0, 0, 1, 1};
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);

    std::vector<uint8_t> pixels(4 * 4 * 4, 0xab);
    GetGLCaps().hasFramebufferBlit = false;
    StartLogCapture();
    // Without the blit the capture logs an error and leaves the buffer untouched while still
    // returning true, so the bytes are checked and not just the result.
    EXPECT_TRUE(m_Device->CaptureScreenshot(0, 0, 4, 4, pixels.data()));
    EXPECT_TRUE(LogContains("Cannot read from image without framebuffer blit extension!"));
    EXPECT_EQ(pixels[2], 0xab);
    GetGLCaps().hasFramebufferBlit = true;
    EXPECT_TRUE(m_Device->CaptureScreenshot(2, 2, 4, 4, pixels.data()));
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[0], 0);
    // The copy goes through another framebuffer, and the main one must be bound again afterwards,
    // or later draws would land in the copy.
    EXPECT_EQ(static_cast<GLuint>(Integer(GL_FRAMEBUFFER_BINDING)), mainFramebuffer);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Reset before the framebuffer is deleted: the name is global, and the device or a later test
    // would otherwise bind one that no longer exists.
    OffscreenBackBufferFramebufferName() = 0;
    glDeleteFramebuffers(1, &mainFramebuffer);
    glDeleteTextures(1, &mainTexture);
}

TEST_F(GfxDeviceGLTexturesTest, DestroyingTheActiveSurfaceSwitchesToTheBackBuffer)
{
    // Made directly and not through the helper, because this test destroys the surfaces itself and
    // ReleaseDeviceObjects would otherwise be given them a second time.
    RenderSurfaceHandle color = m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), 8, 8, 1, 0,
                                                                   kTexDim2D, kARGB32Target, 0);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 2, 0);
    Target(color, depth);
    // Read now, because the handle is invalid and its object gone after the destruction below.
    const TextureID texture = color.object->textureID;
    m_Device->DestroyRenderSurface(color);
    EXPECT_FALSE(color.IsValid());
    EXPECT_EQ(CountLogEntries(LogType_Warning,
                              "RenderTexture warning: Destroying active render texture. Switching to main context."),
              1);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0), m_Device->GetBackBufferColorSurface());
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING), 0);
    // The surface takes its colour texture with it, so the id no longer has a GL name.
    EXPECT_EQ(TextureHandleTable::GetNativeTexture(texture), 0);
    // The back buffer is current by now, so this surface is not active and destroying it adds no
    // second warning. The count at the end confirms that.
    m_Device->DestroyRenderSurface(depth);
    // The back buffer's own records are never destroyed.
    RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
    m_Device->DestroyRenderSurface(back);
    EXPECT_TRUE(m_Device->GetBackBufferColorSurface().IsValid());
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Destroying active render texture"), 1);
}
