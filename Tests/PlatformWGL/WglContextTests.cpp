#include "Platform/WGL/WinGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Clears the current surface to a colour and reads one pixel back: proof
// that a real context renders.
void ExpectClearsTo(float red)
{
    glClearColor(red, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_NEAR(pixel[0], red * 255.0f, 1.0f);
}
} // namespace

TEST(WglContexts, HeadlessContextRendersAndSharesWithMaster)
{
    HDC dc = WglCreateOffscreenDC(32, 32);
    ASSERT_NE(dc, nullptr);
    HGLRC master = wglCreateContext(dc);
    ASSERT_NE(master, nullptr);
    ASSERT_TRUE(wglMakeCurrent(dc, master));
    EXPECT_EQ(wglGetCurrentContext(), master);
    EXPECT_EQ(wglGetCurrentDC(), dc);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    ExpectClearsTo(1.0f);

    // A texture made in the master is visible from a context created later.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {10, 20, 30, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glFinish();

    HDC windowDC = WglCreateOffscreenDC(64, 48);
    HGLRC child = wglCreateContext(windowDC);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(wglGetCurrentContext(), master) << "creating a context leaves the active one active";
    EXPECT_TRUE(wglShareLists(master, child));
    EXPECT_FALSE(wglShareLists(child, child));
    ASSERT_TRUE(wglMakeCurrent(windowDC, child));
    EXPECT_TRUE(glIsTexture(texture));
    glBindTexture(GL_TEXTURE_2D, texture);
    unsigned char read[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read);
    EXPECT_EQ(std::memcmp(read, texel, 4), 0);
    ExpectClearsTo(0.0f);

    EXPECT_TRUE(wglDeleteContext(child));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    WglReleaseDC(windowDC);
    EXPECT_TRUE(wglDeleteContext(master));
    WglReleaseDC(dc);
}

TEST(WglContexts, ProcAddressesNeedAContextAndKnownWglNames)
{
    EXPECT_EQ(wglGetProcAddress("glGenBuffers"), nullptr) << "no context is current";
    EXPECT_NE(wglGetProcAddress("wglGetExtensionsStringARB"), nullptr);
    EXPECT_NE(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglMadeUpCallXYZ"), nullptr);
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);

    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    HGLRC rc = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    EXPECT_NE(wglGetProcAddress("glGenBuffers"), nullptr);
    EXPECT_FALSE(wglMakeCurrent(nullptr, rc)) << "a context needs a surface";
    EXPECT_EQ(wglGetCurrentContext(), rc);
    wglDeleteContext(rc);
    WglReleaseDC(dc);
    EXPECT_EQ(WglCreateOffscreenDC(0, 8), nullptr);
}

TEST(WglContexts, EntryPointsFollowTheContextsExtensions)
{
    const char* const names[] = {
        "glActiveTextureARB", "glClientActiveTextureARB", "glMultiTexCoord3fARB", "glMultiTexCoord4fARB",
        "glMultiTexCoord3fvARB", "glMultiTexCoord4fvARB", "glBlendColor", "glBlendFuncSeparateEXT", "glBlendEquation",
        "glBlendEquationSeparateEXT", "glDeleteProgramsARB", "glGenProgramsARB", "glBindProgramARB",
        "glProgramLocalParameter4fvARB", "glProgramEnvParameter4fvARB", "glProgramLocalParameter4fARB",
        "glProgramEnvParameter4fARB", "glProgramStringARB", "glGetProgramEnvParameterfvARB",
        "glCompressedTexImage2DARB", "glCompressedTexSubImage2DARB", "glTexImage3D", "glGenBuffersARB",
        "glDeleteBuffersARB", "glBufferDataARB", "glBindBufferARB", "glMapBufferARB", "glUnmapBufferARB",
        "glBufferSubDataARB", "glMapBufferRange", "glGetProgramivARB", "glVertexAttribPointerARB",
        "glEnableVertexAttribArrayARB", "glDisableVertexAttribArrayARB", "glGenQueriesARB", "glBeginQueryARB",
        "glEndQueryARB", "glGetQueryObjectivARB", "glGetQueryObjectuivARB", "glDeleteQueriesARB",
        "glGetQueryObjecti64vEXT", "glGetQueryObjectui64vEXT", "glFenceSync", "glDeleteSync", "glClientWaitSync",
        "glCreateProgramObjectARB", "glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB",
        "glAttachObjectARB", "glLinkProgramARB", "glUseProgramObjectARB", "glDeleteObjectARB", "glGetHandleARB",
        "glGetInfoLogARB", "glGetActiveAttribARB", "glGetActiveUniformARB", "glGetUniformLocationARB",
        "glGetAttribLocationARB", "glGetObjectParameterivARB", "glUniform1fvARB", "glUniform2fvARB", "glUniform3fvARB",
        "glUniform4fvARB", "glUniformMatrix4fvARB", "glUniform1ivARB", "glUniform2ivARB", "glUniform3ivARB",
        "glUniform4ivARB", "wglChoosePixelFormatARB", "wglGetPixelFormatAttribivARB", "wglGetExtensionsStringARB",
        "wglGetExtensionsStringEXT", "wglSwapIntervalEXT", "glGenFramebuffersEXT", "glBindFramebufferEXT",
        "glGenRenderbuffersEXT", "glBindRenderbufferEXT", "glRenderbufferStorageEXT", "glFramebufferRenderbufferEXT",
        "glFramebufferTexture2DEXT", "glCheckFramebufferStatusEXT", "glDeleteFramebuffersEXT",
        "glDeleteRenderbuffersEXT", "glGenerateMipmapEXT", "glDrawBuffersARB", "glBlitFramebufferEXT",
        "glRenderbufferStorageMultisampleEXT", "glStencilFuncSeparate", "glStencilOpSeparate", "glTexStorage2D",
        "glGetInternalformativ"};
    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    HGLRC rc = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    for (const char* name : names)
        EXPECT_NE(wglGetProcAddress(name), nullptr) << name;
    // The software driver offers no sparse textures, and stubs for made-up names must not leak out.
    EXPECT_EQ(wglGetProcAddress("glTexPageCommitmentARB"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glBogusFunctionXYZ"), nullptr);
    wglDeleteContext(rc);
    WglReleaseDC(dc);
}

TEST(WglContexts, PixelFormatsOfferPlainAndMultisampledConfigs)
{
    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    int formats[64] = {};
    UINT count = 0;
    const int plain[] = {WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, 0};
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, plain, nullptr, 64, formats, &count));
    ASSERT_GT(count, 0u);
    const int multisampled[] = {WGL_SAMPLE_BUFFERS_ARB, 1, WGL_SAMPLES_ARB, 4, 0};
    UINT msCount = 0;
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, multisampled, nullptr, 64, formats, &msCount));
    ASSERT_GT(msCount, 0u);
    const int asked[] = {WGL_SAMPLES_ARB, WGL_DEPTH_BITS_ARB, WGL_NUMBER_PIXEL_FORMATS_ARB};
    int values[3] = {};
    ASSERT_TRUE(wglGetPixelFormatAttribivARB(dc, formats[0], 0, 3, asked, values));
    EXPECT_EQ(values[0], 4);
    EXPECT_EQ(values[1], 24);
    EXPECT_EQ(static_cast<UINT>(values[2]), count);
    EXPECT_FALSE(wglGetPixelFormatAttribivARB(dc, 0, 0, 3, asked, values));
    const int unknown[] = {0x20A0, 1, 0};
    ASSERT_TRUE(wglChoosePixelFormatARB(dc, unknown, nullptr, 64, formats, &count));
    EXPECT_EQ(count, 0u);
    WglReleaseDC(dc);
}
