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
    WglDeleteOffscreenDC(windowDC);
    EXPECT_TRUE(wglDeleteContext(master));
    WglDeleteOffscreenDC(dc);
}

TEST(WglContexts, ProcAddressesNeedAContextAndKnownWglNames)
{
    EXPECT_EQ(wglGetProcAddress("glGenBuffers"), nullptr) << "no context is current";
    EXPECT_NE(wglGetProcAddress("wglGetExtensionsStringARB"), nullptr);
    EXPECT_NE(wglGetProcAddress("wglSwapIntervalEXT"), nullptr);
    EXPECT_EQ(wglGetProcAddress("wglChoosePixelFormatARB"), nullptr);
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);

    HDC dc = WglCreateOffscreenDC(8, 8);
    ASSERT_NE(dc, nullptr);
    HGLRC rc = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, rc));
    EXPECT_NE(wglGetProcAddress("glGenBuffers"), nullptr);
    EXPECT_FALSE(wglMakeCurrent(nullptr, rc)) << "a context needs a surface";
    EXPECT_EQ(wglGetCurrentContext(), rc);
    wglDeleteContext(rc);
    WglDeleteOffscreenDC(dc);
    EXPECT_EQ(WglCreateOffscreenDC(0, 8), nullptr);
}
