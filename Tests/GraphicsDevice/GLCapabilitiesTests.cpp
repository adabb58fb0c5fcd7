#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"

#include "Platform/WGL/WinGL.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
GLDriverReport CapableDriver()
{
    GLDriverReport report;
    report.version = "2.1.8787";
    report.renderer = "Test Renderer";
    report.vendor = "Test Vendor";
    report.extensions = "GL_ARB_multitexture GL_EXT_texture3D GL_EXT_framebuffer_object";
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
    HeadlessContext()
    {
        dc = WglCreateOffscreenDC(32, 32);
        rc = dc ? wglCreateContext(dc) : nullptr;
        current = rc && wglMakeCurrent(dc, rc);
    }
    ~HeadlessContext()
    {
        wglDeleteContext(rc);
        WglReleaseDC(dc);
    }
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    bool current = false;
};
} // namespace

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
    EXPECT_NE(log.Stop().find("    Version:  OpenGL " + std::to_string(gl.glVersion / 10) + "." +
                              std::to_string(gl.glVersion % 10) + " [" + report.version + "]"),
              std::string::npos)
        << log.Stop();
    EXPECT_GE(gl.glVersion, 21);
    EXPECT_EQ(gl.hasSparseTextures, 0);
    EXPECT_TRUE(caps.hasRenderToTexture);
    EXPECT_GE(caps.maxTextureSize, 1024);
}

TEST(GLCapabilities, InjectedDriverStrings)
{
    ConsoleCapture log;
    DeviceCapabilities caps;
    GLCapabilities gl;
    GLDriverReport report = CapableDriver();
    report.videoMemoryMB = 16.0f;
    InitGLCapabilities(report, caps, gl);
    EXPECT_EQ(gl.glVersion, 21);
    EXPECT_TRUE(caps.has3DTextures);
    EXPECT_EQ(caps.videoMemoryMB, 32.0f);
    EXPECT_NE(log.Stop().find("GL: VRAM amount suspiciously low"), std::string::npos);
    EXPECT_EQ(caps.shaderCaps, 30);

    report.fragmentTemporaries = 31;
    InitGLCapabilities(report, caps, gl);
    EXPECT_EQ(caps.shaderCaps, 20);
}

TEST(GLCapabilities, RenderTargetStencilNeedsPackedDepthStencilAndTakesDeferredWithIt)
{
    ConsoleCapture log;
    DeviceCapabilities caps;
    GLCapabilities gl;
    GLDriverReport report = CapableDriver();
    report.extensions += " GL_ARB_depth_texture";
    InitGLCapabilities(report, caps, gl);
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
    InitGLCapabilities(report, caps, gl);
    EXPECT_FALSE(caps.hasRenderTargetStencil);
}

TEST(GLCapabilities, VendorWorkaroundsAndTheirSwitch)
{
    GLDriverReport report = CapableDriver();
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
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    HeadlessContext context;
    ASSERT_TRUE(context.current);
    ConsoleCapture log;
    DeviceCapabilities caps;
    GLCapabilities gl;
    InitGLCapabilities(ReadCurrentGLDriver(512.0f, "fallback"), caps, gl);
    EXPECT_NE(log.Stop().find("    Version:  OpenGL 2.1 ["), std::string::npos) << log.Stop();
    EXPECT_EQ(gl.glVersion, 21);
    EXPECT_TRUE(caps.hasTwoSidedStencil);
    EXPECT_TRUE(caps.has3DTextures);
    // Mesa keeps listing the compute extensions here; the context is still 2.1.
    EXPECT_FALSE(caps.hasComputeShaders);
    unsetenv("MESA_GL_VERSION_OVERRIDE");
}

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
        gl.extensions = c.extensions;
        EXPECT_EQ(CheckGPURequirements(kGfxRendererOpenGL, caps, gl), c.message) << c.version << " " << c.extensions;
    }
    GLCapabilities old;
    old.glVersion = 10;
    EXPECT_EQ(CheckGPURequirements(kGfxRendererD3D11, caps, old), "") << "only OpenGL is checked here";
}
