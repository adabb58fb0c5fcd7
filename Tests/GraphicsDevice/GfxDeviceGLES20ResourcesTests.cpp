// The OpenGL ES 2.0 device's resources on Mesa: texture uploads (format
// choice, conversion, decompression, skipped and oversized levels), render
// surfaces (deferred binding, discards, mipmaps, grabs, read-back) and vertex
// buffers (client memory or GL buffers, quads, streaming rings). What GL is
// asked is watched by swapping entries of the loaded table for spies that
// record the call and pass it on.

#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Tests/GraphicsDevice/GLES20DeviceTest.h"

#include <cstring>
#include <deque>

using namespace gles;

namespace
{
// Swaps one table entry for a spy while in scope.
template <typename Function>
class ScopedSpy
{
public:
    // The entry is saved to real before it is overwritten, as the spy calls through real. Nesting
    // the same spy on one slot would store the spy itself there and make it call itself without
    // end.
    ScopedSpy(Function& slot, Function spy, Function& real) : m_Slot(slot), m_Saved(slot)
    {
        real = slot;
        slot = spy;
    }
    // Restoring in the destructor covers the early returns of ASSERT and GTEST_SKIP too.
    ~ScopedSpy() { m_Slot = m_Saved; }
    // A copy would restore the slot a second time when it died, perhaps over a newer spy.
    ScopedSpy(const ScopedSpy&) = delete;
    ScopedSpy& operator=(const ScopedSpy&) = delete;

private:
    // A reference to the table entry itself, which therefore has to outlive the spy.
    Function& m_Slot;
    Function m_Saved;
};

// What one glTexImage2D call was given. Pixels are copied since the caller's memory may be gone or
// reused by the time a test looks.
struct TexImageCall
{
    GLenum target;
    GLint level;
    GLsizei width;
    GLsizei height;
    GLenum format;
    GLenum type;
    std::vector<uint8_t> rgba;  // the pixels of RGBA and RGB bytes uploads
};
std::vector<TexImageCall> s_TexImages;
PFNGLTEXIMAGE2DPROC s_RealTexImage2D = nullptr;
void GL_APIENTRY SpyTexImage2D(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                               GLenum format, GLenum type, const void* pixels)
{
    TexImageCall call{target, level, width, height, format, type, {}};
    // Other formats, and calls without pixels, leave rgba empty; for those the tests look at level
    // and size.
    if (pixels && type == GL_UNSIGNED_BYTE && (format == GL_RGBA || format == GL_RGB))
    {
        // Takes rows as tightly packed: a 2 x 2 RGBA level is 2 * 2 * 4 = 16 bytes.
        const size_t bytes = size_t(width) * size_t(height) * (format == GL_RGBA ? 4 : 3);
        call.rgba.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + bytes);
    }
    // Recorded before the real call, so the entry is there even if the driver rejects the upload.
    s_TexImages.push_back(std::move(call));
    s_RealTexImage2D(target, level, internal, width, height, border, format, type, pixels);
}

std::vector<std::pair<GLint, GLsizei>> s_CompressedImages;  // level, image size
PFNGLCOMPRESSEDTEXIMAGE2DPROC s_RealCompressed = nullptr;
void GL_APIENTRY SpyCompressedTexImage2D(GLenum, GLint level, GLenum, GLsizei, GLsizei, GLint, GLsizei size,
                                         const void*)
{
    // Not passed on: Mesa has no PVRTC to take it.
    s_CompressedImages.emplace_back(level, size);
}

// Like the other recorders here, a static that outlives the test; the fixture's SetUp resets it.
int s_GenerateMipmapCalls = 0;
PFNGLGENERATEMIPMAPPROC s_RealGenerateMipmap = nullptr;
void GL_APIENTRY SpyGenerateMipmap(GLenum target)
{
    ++s_GenerateMipmapCalls;
    s_RealGenerateMipmap(target);
}

int s_BindFramebufferCalls = 0;
PFNGLBINDFRAMEBUFFERPROC s_RealBindFramebuffer = nullptr;
void GL_APIENTRY SpyBindFramebuffer(GLenum target, GLuint framebuffer)
{
    ++s_BindFramebufferCalls;
    s_RealBindFramebuffer(target, framebuffer);
}

// One inner list per discard call, holding the attachments that call named.
std::vector<std::vector<GLenum>> s_Discards;
PFNGLDISCARDFRAMEBUFFEREXTPROC s_RealDiscard = nullptr;
void GL_APIENTRY SpyDiscard(GLenum target, GLsizei count, const GLenum* attachments)
{
    // Copied at once, because the array is only sure to exist for the length of the call.
    s_Discards.emplace_back(attachments, attachments + count);
    s_RealDiscard(target, count, attachments);
}

int s_CopyTexSubImageCalls = 0;
PFNGLCOPYTEXSUBIMAGE2DPROC s_RealCopyTexSubImage = nullptr;
void GL_APIENTRY SpyCopyTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w,
                                      GLsizei h)
{
    ++s_CopyTexSubImageCalls;
    s_RealCopyTexSubImage(target, level, xo, yo, x, y, w, h);
}

int s_ReadPixelsCalls = 0;
PFNGLREADPIXELSPROC s_RealReadPixels = nullptr;
void GL_APIENTRY SpyReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels)
{
    ++s_ReadPixelsCalls;
    s_RealReadPixels(x, y, w, h, format, type, pixels);
}

// A back buffer of 5/6/5 bits, as an RGB565 window reports it.
PFNGLGETINTEGERVPROC s_RealGetIntegerv = nullptr;
// Fakes the four colour sizes and lets other queries through, so the device still gets the
// driver's real limits.
void GL_APIENTRY Spy565Integerv(GLenum name, GLint* value)
{
    switch (name)
    {
    case GL_RED_BITS: *value = 5; return;
    case GL_GREEN_BITS: *value = 6; return;
    case GL_BLUE_BITS: *value = 5; return;
    case GL_ALPHA_BITS: *value = 0; return;
    default: s_RealGetIntegerv(name, value);
    }
}

PFNGLGETSTRINGPROC s_RealGetString = nullptr;
// Changes the renderer's name alone; version and extensions stay the driver's own.
const GLubyte* GL_APIENTRY AdrenoRenderer(GLenum name)
{
    if (name == GL_RENDERER)
        return reinterpret_cast<const GLubyte*>("Adreno (TM) 530");
    return s_RealGetString(name);
}

std::vector<GLsizei> s_DrawElementCounts;
PFNGLDRAWELEMENTSPROC s_RealDrawElements = nullptr;
void GL_APIENTRY SpyDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    s_DrawElementCounts.push_back(count);
    s_RealDrawElements(mode, count, type, indices);
}

// One DXT5 block: alpha 255, colour c0 in rows 0 and 2, c1 in rows 1 and 3.
void AppendDXT5Block(std::vector<uint8_t>& out, uint16_t c0, uint16_t c1)
{
    // The two colours are written low byte first, so 0xF800 becomes 0x00, 0xF8.
    const uint8_t block[16] = {255, 0, 0, 0, 0, 0, 0, 0, uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
                               0x00, 0x55, 0x00, 0x55};
    out.insert(out.end(), block, block + 16);
}

// Fixture for the resource tests. It starts each test with empty recorders, hands out surfaces and
// buffers, and destroys them afterwards.
class GLES20ResourceTest : public GLES20DeviceTest
{
protected:
    void SetUp() override
    {
        GLES20DeviceTest::SetUp();
        s_TexImages.clear();
        s_CompressedImages.clear();
        s_Discards.clear();
        s_DrawElementCounts.clear();
        s_GenerateMipmapCalls = s_BindFramebufferCalls = s_CopyTexSubImageCalls = s_ReadPixelsCalls = 0;
    }
    void ReleaseDeviceObjects() override
    {
        for (RenderSurfaceHandle& surface : m_Surfaces)
            m_Device->DestroyRenderSurface(surface);
        for (VBOGLES20* vbo : m_VBOs)
            m_Device->DeleteVBO(vbo);
    }
    // Makes a square surface on a texture of its own. The reference stays good while more surfaces
    // are added, so a test can hold colour and depth side by side.
    RenderSurfaceHandle& Color(int size, int format, uint32_t flags = 0)
    {
        m_Surfaces.push_back(
            m_Device->CreateRenderColorSurface(m_Device->CreateTextureID(), size, size, 1, 0, kTexDim2D, format, flags));
        return m_Surfaces.back();
    }
    // Made with texture ID 0, unlike the colour surfaces, which get an ID from the device.
    RenderSurfaceHandle& Depth(int size)
    {
        m_Surfaces.push_back(m_Device->CreateRenderDepthSurface(0, size, size, 1, kTexDim2D, 2, 0));
        return m_Surfaces.back();
    }
    // Asks for the back buffer without drawing. Work that waits for a target to be applied, such
    // as making mipmaps, is still pending when this returns.
    void UseBackBuffer()
    {
        RenderSurfaceHandle back = m_Device->GetBackBufferColorSurface();
        m_Device->SetRenderTargets(1, &back, m_Device->GetBackBufferDepthSurface(), 0, -1);
    }
    // The cast is unchecked and relies on the ES 2.0 device making its own buffer type. The vector
    // stores pointers, so a reference returned earlier survives its growth.
    VBOGLES20& NewVBO()
    {
        m_VBOs.push_back(static_cast<VBOGLES20*>(m_Device->CreateVBO()));
        return *m_VBOs.back();
    }
    // Positions (3 floats) of count vertices in one stream.
    static VertexBufferData Positions(std::vector<uint8_t>& bytes, int count) { return GLESPositionData(bytes, count); }
    static ChannelAssignments PositionOnly()
    {
        ChannelAssignments channels;
        channels.Bind(kShaderChannelVertex, 1);
        return channels;
    }

    // A deque, since push_back leaves references to its elements valid; growing a vector could
    // move the handles away from under a test.
    std::deque<RenderSurfaceHandle> m_Surfaces;  // handed out by reference
    std::vector<VBOGLES20*> m_VBOs;
};
} // namespace

// ---- Textures

TEST_F(GLES20ResourceTest, OversizedAndSkippedLevelsMoveTheChainDown)
{
    ASSERT_TRUE(HasEGLContext());
    // Lowered before the upload, so that the 2048 level counts as too large whatever the driver
    // allows.
    GetGraphicsCaps().maxTextureSize = 1024;
    std::vector<uint8_t> chain;
    // Twelve levels from 2048 down to 1, at one byte per pixel for Alpha8.
    for (int size = 2048; size >= 1; size /= 2)
        chain.resize(chain.size() + size_t(size) * size_t(size), 0x80);
    ScopedSpy<PFNGLTEXIMAGE2DPROC> spy(glTexImage2D, SpyTexImage2D, s_RealTexImage2D);
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, chain.data(), int(chain.size()), 2048, 2048,
                              kTexFormatAlpha8, 12, 0, 0, 0, 0);
    // The 2048 level is dropped and the other eleven move down, so 1024 becomes level 0 and the 1
    // x 1 level becomes level 10.
    ASSERT_EQ(s_TexImages.size(), 11u);
    for (int level = 0; level < 11; ++level)
    {
        EXPECT_EQ(s_TexImages[size_t(level)].level, level);
        EXPECT_EQ(s_TexImages[size_t(level)].width, 1024 >> level);
    }

    // The skip is at most the chain's length less one: the last level stays.
    s_TexImages.clear();
    // A 4 x 4 level and a 2 x 2 level, 16 + 4 = 20 bytes.
    const uint8_t twoLevels[4 * 4 + 2 * 2] = {};
    // Asks to skip two levels of a chain of two. The skip is cut to 2 - 1 = 1, which leaves the 2
    // x 2 level to go up as level 0.
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, twoLevels, sizeof(twoLevels), 4, 4,
                              kTexFormatAlpha8, 2, 0, 2, 0, 0);
    ASSERT_EQ(s_TexImages.size(), 1u);
    EXPECT_EQ(s_TexImages[0].level, 0);
    EXPECT_EQ(s_TexImages[0].width, 2);
}

// Levels smaller than a block are the hard part: they are stored as a whole 4 x 4 block, of which
// only the top left corner belongs to the level.
TEST_F(GLES20ResourceTest, DXT5WithoutSupportIsDecompressedWithEachLevelsOwnPixels)
{
    ASSERT_TRUE(HasEGLContext());
    // Makes the device believe that the format is missing, so the software path runs even on a
    // driver that has it.
    GetGraphicsCaps().supportsTextureFormat[kTexFormatDXT5] = false;
    // 8 x 8, 4 x 4, 2 x 2, 1 x 1: red over blue rows, then green over white.
    std::vector<uint8_t> chain;
    // 8 x 8 pixels take four 4 x 4 blocks.
    for (int block = 0; block < 4; ++block)
        AppendDXT5Block(chain, 0xF800, 0x001F);
    AppendDXT5Block(chain, 0xF800, 0x001F);
    // The 2 x 2 and 1 x 1 levels fill a block each, so the chain is 4 + 1 + 1 + 1 = 7 blocks, or
    // 112 bytes.
    AppendDXT5Block(chain, 0x07E0, 0xFFFF);
    AppendDXT5Block(chain, 0x07E0, 0xFFFF);
    ScopedSpy<PFNGLTEXIMAGE2DPROC> spy(glTexImage2D, SpyTexImage2D, s_RealTexImage2D);
    ConsoleCapture console;
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, chain.data(), int(chain.size()), 8, 8,
                              kTexFormatDXT5, 4, 0, 0, 0, 0);
    const std::string output = console.Stop();
    const std::string warning = "WARNING: DXT texture format is not supported, decompressing texture\n";
    ASSERT_NE(output.find(warning), std::string::npos) << output;
    // The first and the last match are at the same place, so the text occurs once although four
    // levels were decompressed.
    EXPECT_EQ(output.find(warning), output.rfind(warning)) << "one warning per upload";
    ASSERT_EQ(s_TexImages.size(), 4u);
    for (const TexImageCall& call : s_TexImages)
        EXPECT_EQ(call.format, GLenum(GL_RGBA));
    // The 2 x 2 level: its first row green, its second white, not its block's next pixels.
    const std::vector<uint8_t>& two = s_TexImages[2].rgba;
    ASSERT_EQ(two.size(), 16u);
    // Two green pixels, then two white. Taking the first 16 bytes of the decoded block instead
    // would give four green ones, since a block's rows are four pixels long.
    const uint8_t expected[16] = {0, 255, 0, 255, 0, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(two.data(), expected, 16), 0);
    ASSERT_EQ(s_TexImages[3].rgba.size(), 4u);
    // The 1 x 1 level is its block's top left pixel: green, with no red.
    EXPECT_EQ(s_TexImages[3].rgba[1], 255);
    EXPECT_EQ(s_TexImages[3].rgba[0], 0);
}

// Three outcomes for formats that ES 2.0 does not take directly: bytes reordered for a format it
// has, compressed data passed on where the driver claims support, or a log entry and no upload.
TEST_F(GLES20ResourceTest, FormatsOpenGLES20LacksAreConvertedOrRefused)
{
    ASSERT_TRUE(HasEGLContext());
    ScopedSpy<PFNGLTEXIMAGE2DPROC> spy(glTexImage2D, SpyTexImage2D, s_RealTexImage2D);
    const uint8_t argb[4] = {10, 20, 30, 40};
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, argb, 4, 1, 1, kTexFormatARGB32, 1, 0, 0, 0, 0);
    const uint8_t bgr[3] = {1, 2, 3};
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, bgr, 3, 1, 1, kTexFormatBGR24, 1, 0, 0, 0, 0);
    ASSERT_EQ(s_TexImages.size(), 2u);
    EXPECT_EQ(s_TexImages[0].format, GLenum(GL_RGBA));
    // Alpha moves from first to last: 10, 20, 30, 40 becomes 20, 30, 40, 10.
    EXPECT_EQ(s_TexImages[0].rgba, (std::vector<uint8_t>{20, 30, 40, 10}));
    EXPECT_EQ(s_TexImages[1].format, GLenum(GL_RGB));
    // Red and blue change places, and three bytes per pixel are kept.
    EXPECT_EQ(s_TexImages[1].rgba, (std::vector<uint8_t>{3, 2, 1}));

    // PVRTC where the driver claims it: 2 bits a pixel of at least 16 x 8.
    GetGraphicsCaps().supportsTextureFormat[kTexFormatPVRTC_RGB2] = true;
    ScopedSpy<PFNGLCOMPRESSEDTEXIMAGE2DPROC> compressed(glCompressedTexImage2D, SpyCompressedTexImage2D,
                                                        s_RealCompressed);
    // Longer than needed, so that the size passed to GL must come from the format's rule and not
    // from the data's length.
    const std::vector<uint8_t> pvrtc(64, 0);
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, pvrtc.data(), int(pvrtc.size()), 8, 8,
                              kTexFormatPVRTC_RGB2, 1, 0, 0, 0, 0);
    ASSERT_EQ(s_CompressedImages.size(), 1u);
    // The 8 x 8 texture counts as 16 x 8: 128 pixels at 2 bits are 32 bytes. Its real 64 pixels
    // would give 16.
    EXPECT_EQ(s_CompressedImages[0].second, 32);

    // Drops the conversions recorded above, so that an empty list means that the refused format
    // uploaded nothing.
    s_TexImages.clear();
    m_Device->UploadTexture2D(m_Device->CreateTextureID(), kTexDim2D, argb, 4, 1, 1, 60, 1, 0, 0, 0, 0);
    EXPECT_TRUE(LogContains("Format not supported: 60!"));
    EXPECT_TRUE(s_TexImages.empty());
    m_Device->UploadTexture3D(m_Device->CreateTextureID(), argb, 4, 1, 1, 1, kTexFormatRGBA32, 1, 0);
    EXPECT_TRUE(LogContains("3D textures are not supported by OpenGLES!"));
}

// ---- Render surfaces

TEST_F(GLES20ResourceTest, TargetsBindAtTheNextDrawAndRepeatsIssueNothing)
{
    ASSERT_TRUE(HasEGLContext());
    RenderSurfaceHandle& color = Color(16, 0);
    RenderSurfaceHandle& depth = Depth(16);
    ASSERT_TRUE(color.IsValid());
    // Placed after the surfaces are made, so that binds during their creation are not counted.
    ScopedSpy<PFNGLBINDFRAMEBUFFERPROC> spy(glBindFramebuffer, SpyBindFramebuffer, s_RealBindFramebuffer);
    m_Device->BeginFrameStats();
    m_Device->SetRenderTargets(1, &color, depth, 0, -1);
    EXPECT_EQ(s_BindFramebufferCalls, 0);
    const float clear[4] = {0, 1, 0, 1};
    m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    // Kept as a baseline for the repeat below, because how many binds the first switch takes is
    // not fixed here, just that there is at least one.
    const int binds = s_BindFramebufferCalls;
    EXPECT_GT(binds, 0);
    const int changes = m_Device->GetFrameStats().GetDrawStats().renderTargetChanges;
    m_Device->SetRenderTargets(1, &color, depth, 0, -1);
    m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    EXPECT_EQ(s_BindFramebufferCalls, binds);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().renderTargetChanges, changes);
    m_Device->EndFrameStats();

    // What the render texture holds reads back as the clear colour.
    std::vector<uint8_t> pixels(16 * 16 * 4, 0);
    ImageReference image(16, 16, 16 * 4, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 16, 16, 0, 0));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    // The last pixel starts at byte 1020 of 1024, so this is its green byte: the far corner was
    // read as well.
    EXPECT_EQ(pixels[16 * 16 * 4 - 3], 255);
    std::vector<uint8_t> rgb(8 * 8 * 3, 0);
    // An 8 x 8 part starting at 4, 4, in three bytes per pixel, so the read-back also has to
    // handle an offset and drop the alpha.
    ImageReference part(8, 8, 8 * 3, kTexFormatRGB24, rgb.data());
    ASSERT_TRUE(m_Device->ReadbackImage(part, 4, 4, 8, 8, 0, 0));
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[0], 0);
}

// DiscardContents only marks the surface. The GL call comes on leaving the target, and one mark is
// good for one discard.
TEST_F(GLES20ResourceTest, LeavingADiscardedDepthDiscardsDepthAndStencil)
{
    ASSERT_TRUE(HasEGLContext());
    if (!GetGLESCaps().hasDiscardFramebuffer)
        GTEST_SKIP() << "the driver has no framebuffer discard";
    RenderSurfaceHandle& color = Color(16, 0);
    RenderSurfaceHandle& depth = Depth(16);
    // The entry point belongs to the table of extension functions, so that is where the spy goes.
    ScopedSpy<PFNGLDISCARDFRAMEBUFFEREXTPROC> spy(GetGLESExtensionFunctions().glDiscardFramebufferEXT, SpyDiscard,
                                                  s_RealDiscard);
    m_Device->SetRenderTargets(1, &color, depth, 0, -1);
    const float clear[4] = {0, 0, 0, 1};
    // Applies the targets. Without something drawn or cleared, the surface would not yet be the
    // bound framebuffer that the discard works on.
    m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    m_Device->DiscardContents(depth);
    UseBackBuffer();
    // No draw follows the switch, so unlike the bind, the discard does not wait for the next
    // target to be applied.
    ASSERT_EQ(s_Discards.size(), 1u);
    // The test marks the depth surface alone, yet stencil goes with it in the same call.
    EXPECT_EQ(s_Discards[0], (std::vector<GLenum>{GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT}));
    // The mark is spent: the next switch discards nothing.
    m_Device->SetRenderTargets(1, &color, depth, 0, -1);
    m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    UseBackBuffer();
    EXPECT_EQ(s_Discards.size(), 1u);
}

// Generating is put off twice: leaving the target is not enough, and the work is done once the
// next target is really applied by a clear.
TEST_F(GLES20ResourceTest, MipmapsAreMadeWhenTheNextTargetIsApplied)
{
    ASSERT_TRUE(HasEGLContext());
    // Flag bits 1 and 7 together make this a surface whose mipmaps the device generates by itself.
    RenderSurfaceHandle& color = Color(16, 0, (1u << 1) | (1u << 7));
    ASSERT_TRUE(color.IsValid());
    ScopedSpy<PFNGLGENERATEMIPMAPPROC> spy(glGenerateMipmap, SpyGenerateMipmap, s_RealGenerateMipmap);
    m_Device->SetRenderTargets(1, &color, RenderSurfaceHandle(), 0, -1);
    const float clear[4] = {1, 0, 0, 1};
    m_Device->Clear(kGfxClearColor, clear, 1.0f, 0);
    UseBackBuffer();
    // The back buffer has been asked for but not applied, so the mipmaps are still owed.
    EXPECT_EQ(s_GenerateMipmapCalls, 0);
    m_Device->Clear(kGfxClearColor, clear, 1.0f, 0);
    EXPECT_EQ(s_GenerateMipmapCalls, 1);
}

// The size of the target texture picks the path: 100 is no power of two, so pixels are read back
// and uploaded; 128 is one, so GL copies them without a read.
TEST_F(GLES20ResourceTest, GrabsCopyIntoPowerOfTwoTexturesAndUploadTheOthers)
{
    ASSERT_TRUE(HasEGLContext());
    const float clear[4] = {0, 0, 1, 1};
    PrepareFrame(clear);
    RenderSurfaceHandle& odd = Color(100, 0);
    RenderSurfaceHandle& even = Color(128, 0);
    // Both spies stay in place for both grabs, so each check also shows that the other path was
    // not used.
    ScopedSpy<PFNGLREADPIXELSPROC> read(glReadPixels, SpyReadPixels, s_RealReadPixels);
    ScopedSpy<PFNGLCOPYTEXSUBIMAGE2DPROC> copy(glCopyTexSubImage2D, SpyCopyTexSubImage2D, s_RealCopyTexSubImage);
    m_Device->GrabIntoRenderTexture(odd, RenderSurfaceHandle(), 0, 0, 100, 100);
    EXPECT_EQ(s_ReadPixelsCalls, 1);
    EXPECT_EQ(s_CopyTexSubImageCalls, 0);
    m_Device->GrabIntoRenderTexture(even, RenderSurfaceHandle(), 0, 0, kSize, kSize);
    EXPECT_EQ(s_ReadPixelsCalls, 1);
    EXPECT_EQ(s_CopyTexSubImageCalls, 1);
}

TEST_F(GLES20ResourceTest, A565BackBufferMakesTheDefaultFormat565)
{
    // The fixture's device was made with the real colour sizes, so it is made again with the spy
    // already in place.
    DestroyDevice();
    ScopedSpy<PFNGLGETINTEGERVPROC> spy(glGetIntegerv, Spy565Integerv, s_RealGetIntegerv);
    CreateDevice();
    ASSERT_TRUE(HasEGLContext());
    const float clear[4] = {0, 0, 0, 1};
    m_Device->Clear(kGfxClearAll, clear, 1.0f, 0);
    // Format 4 is the 5/6/5 one. Where the driver cannot render to it there is nothing to expect,
    // so the test is skipped.
    if (!GetGraphicsCaps().SupportsRenderTextureFormat(4))
        GTEST_SKIP() << "the driver renders no RGB565 textures";
    EXPECT_EQ(m_Device->GetDefaultRTFormat(), 4);
}

// Destroying a surface that is still set must leave the device with a usable target: it warns,
// switches to the back buffer, and a frame cleared afterwards shows up there.
TEST_F(GLES20ResourceTest, DestroyingTheCurrentTargetFallsBackToTheBackBuffer)
{
    ASSERT_TRUE(HasEGLContext());
    RenderSurfaceHandle& color = Color(16, 0);
    m_Device->SetRenderTargets(1, &color, RenderSurfaceHandle(), 0, -1);
    m_Device->DestroyRenderSurface(color);
    EXPECT_TRUE(LogContains("RenderTexture warning: Destroying active render texture. Switching to main context."));
    // Both handles have to refer to the same surface object, so the back buffer is current again
    // before anything is drawn.
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, m_Device->GetBackBufferColorSurface().object);
    const float clear[4] = {1, 0, 0, 1};
    PrepareFrame(clear);
    ExpectPixelNear(ReadBackBuffer(), 3, 3, 255, 0, 0);
}

// ---- Vertex buffers

TEST_F(GLES20ResourceTest, SmallDynamicMeshesStayInClientMemoryOnTiledGPUs)
{
    // The device made again on what reports itself as an Adreno.
    DestroyDevice();
    {
        // Needed only while the device is created, when the renderer's name is read into the
        // capabilities; the flags checked below keep their values after the spy has gone.
        ScopedSpy<PFNGLGETSTRINGPROC> renderer(glGetString, AdrenoRenderer, s_RealGetString);
        CreateDevice();
    }
    ASSERT_TRUE(HasEGLContext());
    ASSERT_TRUE(GetGLESCaps().isAdreno);
    EXPECT_TRUE(GetGLESCaps().prefersClientMemoryBuffers);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    std::vector<uint8_t> bytes;
    VBOGLES20& small = NewVBO();
    // Set before the vertices are given, because the upload is where the storage is chosen.
    small.SetVertexStreamMode(0, kStreamModeDynamic);
    small.UpdateVertexData(Positions(bytes, 83));  // 996 bytes
    EXPECT_EQ(small.GetVertexBufferCount(), 0);
    VBOGLES20& large = NewVBO();
    large.SetVertexStreamMode(0, kStreamModeDynamic);
    large.UpdateVertexData(Positions(bytes, 166));  // 1992 bytes
    // 166 vertices of 12 bytes are past the limit for client memory, which therefore lies
    // somewhere from 996 to 1991 bytes.
    EXPECT_EQ(large.GetVertexBufferCount(), 3);
    VBOGLES20& fixed = NewVBO();
    fixed.UpdateVertexData(Positions(bytes, 83));
    // As small as the first mesh, so the stream mode alone makes the difference.
    EXPECT_EQ(fixed.GetVertexBufferCount(), 1);
}

TEST_F(GLES20ResourceTest, MeshesDrawFromTheirBuffersAndQuadsBecomeTriangles)
{
    ASSERT_TRUE(HasEGLContext());
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    // Two quads covering the target.
    std::vector<uint8_t> bytes;
    VertexBufferData data = Positions(bytes, 8);
    const float corners[8][3] = {{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0},
                                 {0, -1, 0},  {1, -1, 0}, {1, 1, 0}, {0, 1, 0}};
    // Overwrites the generated positions with eight corners, 8 * 12 = 96 bytes. This has to come
    // before UpdateVertexData, which hands the bytes over.
    std::memcpy(bytes.data(), corners, sizeof(corners));
    // Two quads of four corners each; they meet at x = 0 and share no vertices.
    const uint16_t quads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    VBOGLES20& mesh = NewVBO();
    mesh.SetVertexStreamMode(0, kStreamModeDynamic);
    mesh.UpdateVertexData(data);
    IndexBufferData indices;
    indices.indices = quads;
    indices.count = 8;
    mesh.UpdateIndexData(indices);

    const float white[4] = {1, 1, 1, 1};
    m_Device->SetColor(white);
    ScopedSpy<PFNGLDRAWELEMENTSPROC> spy(glDrawElements, SpyDrawElements, s_RealDrawElements);
    m_Device->BeginFrameStats();
    mesh.DrawVBO(PositionOnly(), 0, 8, kPrimitiveQuads, 0, 8);
    // ES 2.0 has no quads, so each one is drawn as two triangles: 2 * 6 = 12 indices in a single
    // call.
    EXPECT_EQ(s_DrawElementCounts, (std::vector<GLsizei>{12}));
    // Counts the triangles drawn, 12 / 3, and not the two quads asked for.
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().tris, 4);
    m_Device->EndFrameStats();
    const std::vector<uint8_t> pixels = ReadBackBuffer();
    ExpectPixelNear(pixels, 5, 5, 255, 255, 255);
    // The two pixels lie in opposite corners, one in the left quad and one in the right, so both
    // quads must have been drawn.
    ExpectPixelNear(pixels, kSize - 5, kSize - 5, 255, 255, 255);

    // A mesh without indices is not drawn.
    VBOGLES20& bare = NewVBO();
    bare.UpdateVertexData(data);
    // Forgets the quad draw above, so that an empty list speaks for the bare mesh.
    s_DrawElementCounts.clear();
    bare.DrawVBO(PositionOnly(), 0, 6, kPrimitiveTriangles, 0, 8);
    EXPECT_TRUE(s_DrawElementCounts.empty());
}

// Checks which ring a request goes to and how much it reserves, then draws a strip from the
// reserved memory. The calls go in a fixed order: get a chunk, fill it, release it with the counts
// used, draw it.
TEST_F(GLES20ResourceTest, StreamedChunksComeFromTheRingThatFitsThem)
{
    ASSERT_TRUE(HasEGLContext());
    // An unchecked cast that relies on this device having made its own type of streaming buffer.
    StreamingVertexBufferGLES20& stream = static_cast<StreamingVertexBufferGLES20&>(m_Device->GetDynamicVBO());
    ASSERT_TRUE(stream.UsesRings());
    EXPECT_EQ(stream.GetSmallVertexRing().GetCurrentCapacity(), 8096u);
    // 10000 bytes exceed the small ring's 8096 and go to the large one; the 4000 below fit and
    // stay in the small one.
    EXPECT_EQ(&SelectGLESBufferRing(stream.GetSmallVertexRing(), stream.GetLargeVertexRing(), 10000),
              &stream.GetLargeVertexRing());
    EXPECT_EQ(&SelectGLESBufferRing(stream.GetSmallVertexRing(), stream.GetLargeVertexRing(), 4000),
              &stream.GetSmallVertexRing());

    // A chunk asked for no vertices still holds eight.
    const uint32_t mask = 1u << kShaderChannelVertex;
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    ASSERT_TRUE(stream.GetChunk(mask, 0, 0, kChunkTriangleStrip, &vertices, &indices));
    // Eight positions of three floats are 96 bytes, although no vertices were asked for.
    EXPECT_GE(stream.GetReservedVertexBytes(), 8u * 12u);
    // Reservations are rounded up to steps of 1024, so the 96 bytes become at least 1024.
    EXPECT_EQ(stream.GetReservedVertexBytes() % 1024, 0u);

    // A full-target strip drawn from the ring.
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    const float strip[4][3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
    // Four vertices are 48 bytes, well inside the eight-vertex minimum, so filling a chunk
    // requested with a count of 0 stays within bounds.
    std::memcpy(vertices, strip, sizeof(strip));
    // Only now is the number of vertices settled: the draw takes these four and not the 0 given to
    // GetChunk.
    stream.ReleaseChunk(4, 0);
    const float white[4] = {1, 1, 1, 1};
    m_Device->SetColor(white);
    stream.DrawChunk(PositionOnly());
    // The strip's two triangles cover the whole target, so its centre must have turned from black
    // to white.
    ExpectPixelNear(ReadBackBuffer(), kSize / 2, kSize / 2, 255, 255, 255);
}

TEST_F(GLES20ResourceTest, AChannelOfAnUnknownTypeIsLogged)
{
    ASSERT_TRUE(HasEGLContext());
    std::vector<uint8_t> bytes;
    VertexBufferData data = Positions(bytes, 3);
    // Changed between building the description and uploading it, so the mesh is sound except for
    // its position format.
    data.channels[kShaderChannelVertex].format = 9;
    VBOGLES20& mesh = NewVBO();
    mesh.UpdateVertexData(data);
    const uint16_t triangle[3] = {0, 1, 2};
    IndexBufferData indices;
    indices.indices = triangle;
    indices.count = 3;
    mesh.UpdateIndexData(indices);
    const float clear[4] = {0, 0, 0, 1};
    PrepareFrame(clear);
    // The message is looked for after the draw, so it may come from the upload or from the draw.
    mesh.DrawVBO(PositionOnly(), 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_TRUE(LogContains("Vertex channel has invalid type for GLES"));
}
