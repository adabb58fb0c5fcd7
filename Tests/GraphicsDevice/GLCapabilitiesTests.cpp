/*
 * Checks how a driver's version, strings and limits are turned into the general and the OpenGL
 * capability records, and how those records are judged against the minimum requirements. The
 * driver data comes either from a real headless context or from a hand-filled report, which lets a
 * test change one property at a time. Extension queries answer from strings shared by the whole
 * process, and initializing the records replaces them with the report's. A test that depends on
 * those strings therefore sets them itself first. Driver switches and environment variables also
 * outlive a test's objects and are put back at its end.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"

#include "Platform/WGL/WinGL.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// A baseline for tests to change in one place. Its fragment limits just reach shader level 30, and
// its extension list leaves out depth textures and packed depth stencil, so the stencil test can
// add them one after the other.
GLDriverReport CapableDriver()
{
    GLDriverReport report;
    report.version = "2.1.8787";
    report.renderer = "Test Renderer";
    report.vendor = "Test Vendor";
    report.extensions = "GL_ARB_multitexture GL_EXT_texture3D GL_EXT_framebuffer_object";
    report.wglExtensions = "WGL_ARB_pixel_format";
    report.pixelFormatEntryPoints = true;
    report.videoMemoryMB = 256.0f;
    report.fragmentInstructions = 1024;
    report.fragmentTexInstructions = 512;
    report.fragmentALUInstructions = 512;
    report.fragmentTemporaries = 32;
    return report;
}

// A current headless context for the length of a test.
struct HeadlessContext
{
    // A step runs only if the one before succeeded, and the flag records whether the whole chain
    // did. Entry points are loaded last because WGL looks them up for the current context.
    HeadlessContext()
    {
        dc = WglCreateOffscreenDC(32, 32);
        rc = dc ? wglCreateContext(dc) : nullptr;
        current = rc && wglMakeCurrent(dc, rc) && LoadGLEntryPoints();
    }
    // The context is deleted before the DC it was made on. Deleting the thread's current context
    // also makes it no longer current.
    ~HeadlessContext()
    {
        wglDeleteContext(rc);
        WglReleaseDC(dc);
    }
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    bool current = false;
};

// The capabilities of the driver a headless context reports, and what reading them logged.
struct HeadlessDriverCaps
{
    HeadlessDriverCaps()
    {
        // The context lives only until this constructor returns. Users of the struct get the
        // copied records and the log and cannot make GL calls through it.
        HeadlessContext context;
        current = context.current;
        // Capturing starts after the context is up, so the log holds only what reading the driver
        // and filling the records print.
        ConsoleCapture capture;
        InitGLCapabilities(ReadCurrentGLDriver(512.0f, "fallback"), caps, gl);
        log = capture.Stop();
    }
    bool current = false;
    DeviceCapabilities caps;
    GLCapabilities gl;
    std::string log;
};
} // namespace

// The driver differs between machines, so most checks are lower bounds or compare the log with the
// record instead of expecting exact values.
TEST(GLCapabilities, HeadlessDriverFillsTheRecord)
{
    HeadlessContext context;
    ASSERT_TRUE(context.current);
    ConsoleCapture log;
    DeviceCapabilities caps;
    GLCapabilities gl;
    const GLDriverReport report = ReadCurrentGLDriver(512.0f, "fallback");
    InitGLCapabilities(report, caps, gl);
    EXPECT_NE(log.Stop().find("OpenGL:\n"), std::string::npos);
    // The version is kept as major * 10 + minor, so 21 is printed as 2.1, followed by the driver's
    // own string in brackets.
    EXPECT_NE(log.Stop().find("    Version:  OpenGL " + std::to_string(gl.glVersion / 10) + "." +
                              std::to_string(gl.glVersion % 10) + " [" + report.version + "]"),
              std::string::npos)
        << log.Stop();
    EXPECT_GE(gl.glVersion, 21);
    EXPECT_EQ(gl.hasSparseTextures, 0);
    EXPECT_TRUE(caps.hasRenderToTexture);
    EXPECT_GE(caps.maxTextureSize, 1024);
    EXPECT_TRUE(gl.hasWGLPixelFormat);
    EXPECT_GT(gl.arbVertexProgramMaxNativeInstructions, 0);
    EXPECT_GT(gl.arbVertexProgramMaxAttribs, 0);
    EXPECT_LE(gl.arbVertexProgramMaxAttribs, 16);
    EXPECT_NE(log.Stop().find("    Vertex programs: " + std::to_string(gl.arbVertexProgramMaxNativeInstructions) +
                              " native instructions, " + std::to_string(gl.arbVertexProgramMaxAttribs) +
                              " attributes\n"),
              std::string::npos);
}

// The WGL string is read and logged once, however often it is asked; the GL
// one comes from the current context until strings are given.
TEST(GLCapabilities, ExtensionStringsAreReadOnceAndKept)
{
    HeadlessContext context;
    ASSERT_TRUE(context.current);
    // Null drops the strings kept from earlier tests, so that the next queries read from the
    // context made above.
    ResetGLExtensionStrings(nullptr, nullptr);
    ConsoleCapture log;
    EXPECT_TRUE(QueryWGLExtension("WGL_ARB_pixel_format"));
    EXPECT_TRUE(QueryWGLExtension("WGL_EXT_swap_control"));
    // Names match as whole tokens: this one is only the beginning of a listed extension and must
    // not be found.
    EXPECT_FALSE(QueryWGLExtension("WGL_ARB_pixel"));
    // Three queries were made, yet the log holds a single line with the complete string.
    EXPECT_EQ(log.Stop(), std::string("    WGL extensions: ") + wglGetExtensionsStringARB(context.dc) + "\n");
    EXPECT_TRUE(QueryGLExtension("GL_ARB_vertex_program"));
    EXPECT_FALSE(QueryGLExtension("GL_ARB_vertex"));

    // The first token starts with the wanted name, so a search that stopped at the first partial
    // match would miss the real entry behind it.
    ResetGLExtensionStrings("GL_EXT_texture3DX GL_EXT_texture3D", "");
    EXPECT_TRUE(QueryGLExtension("GL_EXT_texture3D")) << "the second token counts";
    EXPECT_FALSE(QueryGLExtension("GL_ARB_vertex_program")) << "the given string stands for the driver's";
    // This text does occur in the list, but it spans two tokens and so is not an extension name.
    EXPECT_FALSE(QueryGLExtension("GL_EXT_texture3DX GL_EXT_texture3D"));
    EXPECT_FALSE(QueryWGLExtension("WGL_ARB_pixel_format"));
    ResetGLExtensionStrings("GL_EXT_texture3DX", "");
    EXPECT_FALSE(QueryGLExtension("GL_EXT_texture3D"));
}

TEST(GLCapabilities, DriverWithoutThePixelFormatExtensionHasNoMultisampling)
{
    // The extension has to be withdrawn before the context is made, because the next line creates
    // it and reads the driver in one go.
    WglOfferPixelFormatExtension(false);
    const HeadlessDriverCaps driver;
    ASSERT_TRUE(driver.current);
    EXPECT_FALSE(driver.gl.hasWGLPixelFormat);
    EXPECT_FALSE(driver.caps.hasMultiSample);
    EXPECT_NE(driver.log.find("GL: disabling multisample because WGL_ARB_pixel_format not fully supported\n"),
              std::string::npos);
    // The switch outlives the context, so it is turned on again for the tests that follow.
    WglOfferPixelFormatExtension(true);
}

TEST(GLCapabilities, InjectedDriverStrings)
{
    ConsoleCapture log;
    DeviceCapabilities caps;
    GLCapabilities gl;
    GLDriverReport report = CapableDriver();
    // 16 MB is taken as a wrong reading: the record gets 32 MB instead and the log says so.
    report.videoMemoryMB = 16.0f;
    InitGLCapabilities(report, caps, gl);
    EXPECT_EQ(gl.glVersion, 21);
    EXPECT_TRUE(caps.has3DTextures);
    EXPECT_EQ(caps.videoMemoryMB, 32.0f);
    EXPECT_NE(log.Stop().find("GL: VRAM amount suspiciously low"), std::string::npos);
    EXPECT_EQ(caps.shaderCaps, 30);
    EXPECT_TRUE(gl.hasWGLPixelFormat);
    EXPECT_TRUE(QueryGLExtension("GL_EXT_texture3D")) << "later queries answer from the report's strings";

    // One temporary fewer than the baseline's 32 is enough to drop the shader level from 30 to 20.
    report.fragmentTemporaries = 31;
    // A driver may report more attributes than the record takes; 32 is cut to 16.
    report.vertexAttribs = 32;
    report.pixelFormatEntryPoints = false;
    InitGLCapabilities(report, caps, gl);
    EXPECT_EQ(caps.shaderCaps, 20);
    EXPECT_EQ(gl.arbVertexProgramMaxAttribs, 16);
    EXPECT_FALSE(gl.hasWGLPixelFormat) << "the extension alone is not enough";
}

TEST(GLCapabilities, RenderTargetStencilNeedsPackedDepthStencilAndTakesDeferredWithIt)
{
    ConsoleCapture log;
    DeviceCapabilities caps;
    GLCapabilities gl;
    GLDriverReport report = CapableDriver();
    report.extensions += " GL_ARB_depth_texture";
    InitGLCapabilities(report, caps, gl);
    // Deferred support is derived from the other fields, so this call has to follow each
    // initialization whose deferred result is checked.
    caps.SetupDerivedCaps();
    EXPECT_FALSE(caps.hasRenderTargetStencil);
    EXPECT_FALSE(caps.hasDeferredSupport);

    report.extensions += " GL_EXT_packed_depth_stencil";
    InitGLCapabilities(report, caps, gl);
    caps.SetupDerivedCaps();
    EXPECT_TRUE(caps.hasRenderTargetStencil);
    EXPECT_TRUE(caps.hasDeferredSupport);

    // Without render textures there is no surface to keep the stencil in.
    report.extensions = "GL_ARB_depth_texture GL_EXT_packed_depth_stencil";
    // The same record is filled a third time, so this also shows that a value set by an earlier
    // report is cleared when the new one lacks its condition. No derived value is checked here, so
    // the derivation is not run again.
    InitGLCapabilities(report, caps, gl);
    EXPECT_FALSE(caps.hasRenderTargetStencil);
}

TEST(GLCapabilities, VendorWorkaroundsAndTheirSwitch)
{
    GLDriverReport report = CapableDriver();
    // The workaround is chosen by these strings alone; the extensions still list framebuffer
    // objects, so render textures would otherwise be on.
    report.vendor = "ATI Technologies Inc.";
    report.renderer = "FireGL V3100";
    report.version = "2.0.5284";
    {
        ConsoleCapture log;
        DeviceCapabilities caps;
        GLCapabilities gl;
        InitGLCapabilities(report, caps, gl);
        EXPECT_FALSE(caps.hasRenderToTexture);
        EXPECT_NE(log.Stop().find("GL: disabling render textures due to FireGL driver bugs\n"), std::string::npos);
    }
    // The variable is looked up when the records are initialized, so setting it between the two
    // blocks changes the outcome for the same report. Fresh records keep the first result out of
    // the second.
    setenv("ZARVO_DISABLE_GRAPHICS_DRIVER_WORKAROUNDS", "YES", 1);
    {
        ConsoleCapture log;
        DeviceCapabilities caps;
        GLCapabilities gl;
        InitGLCapabilities(report, caps, gl);
        EXPECT_TRUE(caps.hasRenderToTexture);
        EXPECT_FALSE(gl.driverWorkaroundsActive);
        EXPECT_NE(log.Stop().find("GL: disabling graphics workarounds\n"), std::string::npos);
    }
    unsetenv("ZARVO_DISABLE_GRAPHICS_DRIVER_WORKAROUNDS");
}

// An old driver: the software driver told to report OpenGL 2.1 must still pass
// through the same rules, with the version-bound features following it.
TEST(GLCapabilities, DriverReportingAnOldVersion)
{
    // Mesa takes the override when a context is created, so it must be set before the next line
    // makes one.
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    const HeadlessDriverCaps driver;
    ASSERT_TRUE(driver.current);
    EXPECT_NE(driver.log.find("    Version:  OpenGL 2.1 ["), std::string::npos) << driver.log;
    EXPECT_EQ(driver.gl.glVersion, 21);
    EXPECT_GT(driver.gl.arbVertexProgramMaxAttribs, 0);
    EXPECT_TRUE(driver.caps.hasTwoSidedStencil);
    EXPECT_TRUE(driver.caps.has3DTextures);
    // Mesa keeps listing the compute extensions here; the context is still 2.1.
    EXPECT_FALSE(driver.caps.hasComputeShaders);
    unsetenv("MESA_GL_VERSION_OVERRIDE");
}

// The checks run in a fixed order: version, GLSL, programs, vertex buffers, multitexture. The
// first row also lacks the buffer and multitexture extensions, yet only its version is named.
// Version 15 passes without either extension, while 14 still needs the buffer one and 12 the
// multitexture one.
TEST(GLCapabilities, RequirementsNameTheFirstMissingFeature)
{
    DeviceCapabilities caps;
    caps.rendererString.assign(1, 'R');  // not = "R": g++ 12 -O2 warns wrongly of an overlap (-Wrestrict)
    const std::string programs = "GL_ARB_vertex_program GL_ARB_fragment_program";
    struct Case
    {
        int version;
        bool glsl;
        std::string extensions;
        const char* message;
    } cases[] = {
        {11, true, programs, "OpenGL 1.2 is required. Your GPU (R) only supports OpenGL 1.1"},
        {20, false, programs, "OpenGL GLSL support is required. Your GPU (R) does not support it"},
        {20, true, "GL_ARB_vertex_program",
         "OpenGL vertex/fragment program support is required. Your GPU (R) does not support it"},
        {14, true, programs, "OpenGL vertex buffer support is required. Your GPU (R) does not support it"},
        {12, true, programs + " GL_ARB_vertex_buffer_object",
         "OpenGL multitexture support is required. Your GPU (R) does not support it"},
        {15, true, programs, ""},
    };
    for (const Case& c : cases)
    {
        GLCapabilities gl;
        gl.glVersion = c.version;
        gl.hasGLSL = c.glsl;
        // The check looks extensions up in the shared strings and not in the records passed to it,
        // so they must be replaced before each case.
        ResetGLExtensionStrings(c.extensions.c_str(), "");
        EXPECT_EQ(CheckGPURequirements(kGfxRendererOpenGL, caps, gl), c.message) << c.version << " " << c.extensions;
    }
    GLCapabilities old;
    // Version 10 would fail the OpenGL check, so the empty message can only come from the renderer
    // argument.
    old.glVersion = 10;
    EXPECT_EQ(CheckGPURequirements(kGfxRendererD3D11, caps, old), "") << "only OpenGL is checked here";
}
