// The OpenGL ES 3.0 device's format tables, and its capability prologue on a
// Mesa ES 3 context.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Formats.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Tests/GraphicsDevice/GLESTestContext.h"

#include <gtest/gtest.h>

using namespace gles;

// Checks the ES 3.0 format lookups as plain functions, then runs capability detection on a live
// context. The lookup tests compare tables of expected GL values and make no context. The
// detection tests write to the global capability records, so they save them first and put them
// back afterwards. Some also steer detection through limit overrides, a replaced extension string
// or a replaced glGetString, and undo that too, since it would carry over into later tests.
TEST(GLES30Formats, RenderTextureAndDepthFormats)
{
    const struct
    {
        int format;
        unsigned internal;
    } colours[] = {{0, GL_RGBA8},   {7, GL_RGBA8},      {1, 0},         {3, 0},          {2, GL_RGBA16F},
                   {4, GL_RGB565},  {5, GL_RGBA4},      {6, GL_RGB5_A1}, {8, GL_RGB10_A2}, {9, GL_R11F_G11F_B10F},
                   {11, GL_RGBA32F}, {12, GL_RG32F},    {13, GL_RG16F}, {14, GL_R32F},   {15, GL_R16F},
                   {16, GL_R8},     {17, GL_RGBA32I},   {18, GL_RG32I}, {19, GL_R32I},   {20, GL_RGBA8}};
    // Formats 1 and 3 have no GL format and give 0, while 0, 7 and 20 share GL_RGBA8, so the
    // mapping cannot be reversed.
    for (const auto& entry : colours)
        EXPECT_EQ(GetRenderTextureInternalFormatGLES30(entry.format), entry.internal) << entry.format;
    EXPECT_EQ(GetDepthTextureFormatGLES30(1), unsigned(GL_DEPTH_COMPONENT16));
    EXPECT_EQ(GetDepthTextureFormatGLES30(2), unsigned(GL_DEPTH_COMPONENT24));
    // Depth format 0 has no texture form, yet as a renderbuffer it still gives a stencil buffer,
    // as the next line checks.
    EXPECT_EQ(GetDepthTextureFormatGLES30(0), 0u);
    EXPECT_EQ(GetDepthRenderbufferFormatGLES30(0), unsigned(GL_STENCIL_INDEX8));
    EXPECT_EQ(GetDepthRenderbufferFormatGLES30(2), unsigned(GL_DEPTH24_STENCIL8));
    EXPECT_EQ(GetDepthRenderbufferFormatGLES30(3), 0u);
}

TEST(GLES30Formats, TransferFormatsAndTheBackBuffer)
{
    const struct
    {
        unsigned internal, format, type;
    } transfers[] = {
        {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV},
        {GL_RG8_SNORM, GL_RG, GL_BYTE},
        {GL_RGB16F, GL_RGB, GL_HALF_FLOAT},
        {GL_R32F, GL_RED, GL_FLOAT},
        {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
        {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
        {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
        {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
        {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV},
        {GL_COMPRESSED_RGB8_ETC2, 0, 0},
    };
    for (const auto& entry : transfers)
    {
        // Integer internal formats need the _INTEGER transfer formats. Compressed ones give 0, 0,
        // because glCompressedTexImage2D takes neither a transfer format nor a type.
        const GLES30TransferFormat transfer = GetTransferFormatGLES30(entry.internal);
        EXPECT_EQ(transfer.format, entry.format) << std::hex << entry.internal;
        EXPECT_EQ(transfer.type, entry.type) << std::hex << entry.internal;
    }
    EXPECT_EQ(GetBackBufferFormatGLES30(8, 8, 8, 0), unsigned(GL_RGB8));
    EXPECT_EQ(GetBackBufferFormatGLES30(8, 8, 8, 8), unsigned(GL_RGBA8));
    EXPECT_EQ(GetBackBufferFormatGLES30(5, 6, 5, 0), unsigned(GL_RGB565));
    // The arguments are red, green, blue and alpha bits; a combination the lookup does not know,
    // such as 10, 10, 10, 2, gives 0 and not the nearest match.
    EXPECT_EQ(GetBackBufferFormatGLES30(10, 10, 10, 2), 0u);
}

TEST(GLES30CapabilityPrologue, PointsTheSharedCodeAtTheCoreFunctions)
{
    GLESTestContext context(3);
    ASSERT_TRUE(context.Ready()) << context.Problem();
    const DeviceCapabilities savedCaps = GetGraphicsCaps();
    const GLESCapabilities savedGLESCaps = GetGLESCaps();
    {
        ConsoleCapture quiet;  // the renderer's strings
        DetectGLES30CapabilityPrologue(GetGraphicsCaps(), GetGLESCaps());
    }
    const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    // These functions are core in ES 3, so the extension table must hold the very same pointers;
    // code calling through the table then works unchanged.
    EXPECT_EQ(f.glMapBufferRange, gles::glMapBufferRange);
    EXPECT_EQ(f.glBindBufferBase, gles::glBindBufferBase);
    EXPECT_EQ(f.glRenderbufferStorageMultisample, gles::glRenderbufferStorageMultisample);
    // The EXT discard is not core in ES 3, whose counterpart is glInvalidateFramebuffer, so the
    // slot stays null.
    EXPECT_EQ(f.glDiscardFramebufferEXT, nullptr);
    EXPECT_TRUE(GetGraphicsCaps().hasMultiSample);
    // ES 3 guarantees at least 16 vertex attributes, so a result of 11 or less shows that the
    // driver's number was clamped.
    EXPECT_LE(GetGLESCaps().maxVertexAttributes, 11);
    EXPECT_GT(GetGLESCaps().maxVertexAttributes, 0);
    EXPECT_EQ(GetGLESCaps().halfFloatTextureType, unsigned(GL_HALF_FLOAT));
    EXPECT_TRUE(GetGLESCaps().usesUniformBlocks);
    EXPECT_TRUE(GetGLESCaps().fragmentHighPrecision);
    // The pbuffer's 8-bit channels with alpha.
    EXPECT_EQ(GetBackBufferFormatGLES30(), unsigned(GL_RGBA8));
    GetGraphicsCaps() = savedCaps;
    GetGLESCaps() = savedGLESCaps;
}

namespace
{
// The driver's glGetString, held while EmulatorRenderer stands in its place. It must be set before
// the swap, because the replacement calls through it.
PFNGLGETSTRINGPROC s_RealGetString = nullptr;
// Changes the renderer name alone and forwards other queries, so detection still reads the
// driver's real version and limits.
const GLubyte* GL_APIENTRY EmulatorRenderer(GLenum name)
{
    if (name == GL_RENDERER)
        return reinterpret_cast<const GLubyte*>("Mali OpenGL ES Emulator");
    return s_RealGetString(name);
}

class GLES30CapabilitiesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Context.Ready()) << m_Context.Problem();
        m_SavedCaps = GetGraphicsCaps();
        m_SavedGLESCaps = GetGLESCaps();
    }
    void TearDown() override
    {
        // The inputs of detection are reset along with its results, because the overrides and the
        // extension string outlive the fixture.
        SetGLES30LimitOverrides(GLES30LimitOverrides());
        ResetGLESExtensionString(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
        GetGLESCaps() = m_SavedGLESCaps;
    }
    void Detect()
    {
        ConsoleCapture quiet;
        DetectGLES30Capabilities(GetGraphicsCaps(), GetGLESCaps());
    }

    // As a member it is built before SetUp and destroyed after TearDown, so a context exists for
    // the whole test.
    GLESTestContext m_Context{3};
    DeviceCapabilities m_SavedCaps;
    GLESCapabilities m_SavedGLESCaps;
};
} // namespace

TEST_F(GLES30CapabilitiesTest, LimitsAreClampedToWhatTheDeviceDrives)
{
    GLES30LimitOverrides limits;
    // Both overrides lie above what the device uses: 8 attachments must come out as 4 render
    // targets, and 40 combined units as 32.
    limits.colorAttachments = 8;
    limits.combinedTextureUnits = 40;
    SetGLES30LimitOverrides(limits);
    Detect();
    const DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.maxMRTs, 4);
    EXPECT_EQ(caps.maxTexImageUnits, 32);
    EXPECT_EQ(caps.maxTexUnits, 32);
    EXPECT_EQ(caps.shaderCaps, 30);
    EXPECT_TRUE(caps.has3DTextures);
    EXPECT_FALSE(caps.shadowFlagA);
    EXPECT_TRUE(caps.supportsTextureFormat[4]);
    EXPECT_TRUE(caps.supportsTextureFormat[45]) << "ETC2 is core";
    EXPECT_FALSE(caps.supportsTextureFormat[2]);
    EXPECT_GT(GetGLESCaps().maxUniformBlockSize, 0);
    EXPECT_FALSE(GetGLESCaps().isMaliEmulator);
}

TEST_F(GLES30CapabilitiesTest, FloatTargetsNeedTheColourBufferFloatExtension)
{
    const DeviceCapabilities before = GetGraphicsCaps();
    ResetGLESExtensionString("GL_EXT_texture_filter_anisotropic");
    Detect();
    // Without the extension the float entries are left as they were, so they are compared with the
    // earlier record and not with false.
    for (int format : {2, 9, 11, 12, 13, 14, 15})
        EXPECT_EQ(GetGraphicsCaps().supportsRenderTextureFormat[format], before.supportsRenderTextureFormat[format])
            << format;
    EXPECT_TRUE(GetGraphicsCaps().supportsRenderTextureFormat[16]);
    EXPECT_FALSE(GetGraphicsCaps().supportsRenderTextureFormat[10]);
    // This run comes second because the entries it turns on would still be set in a later run
    // without the extension, spoiling the comparison above.
    ResetGLESExtensionString("GL_EXT_color_buffer_float");
    Detect();
    for (int format : {2, 9, 11, 12, 13, 14, 15})
        EXPECT_TRUE(GetGraphicsCaps().supportsRenderTextureFormat[format]) << format;
}

TEST_F(GLES30CapabilitiesTest, TheMaliEmulatorIsRecognised)
{
    s_RealGetString = glGetString;
    glGetString = EmulatorRenderer;
    Detect();
    // Put back before the expectations, so the replacement is in place for detection alone.
    glGetString = s_RealGetString;
    EXPECT_TRUE(GetGLESCaps().isMaliEmulator);
    EXPECT_TRUE(GetGLESCaps().isMali);
}
