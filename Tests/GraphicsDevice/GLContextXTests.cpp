// Window contexts on real X windows, under a virtual X server of the test's own.

// The GL headers are read once per batch of tests: with the extension
// prototypes, which the entry-point table of the batch's later files names.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include "Platform/WGL/WinGL.h"
#include "Platform/Windows/WinUser.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

namespace
{
// Draws a texture made on a hidden master context through a context on another window, under a
// real X server, which works only if the two contexts share their objects. The single test then
// follows which context is active and current while others are created and destroyed. The order
// matters: the server runs before a window is made, the master exists before the window contexts,
// and the contexts go before the windows they draw into.
LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const char16_t* title)
{
    HWND window = CreateWindowExW(0, u"GLContextXTest", title, WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                  nullptr, nullptr);
    ShowWindow(window, SW_SHOW);
    return window;
}
} // namespace

TEST(GLContextUnderX, WindowContextDrawsTheMastersTextureAndActivationFollowsTheRules)
{
    // Lives to the end of the test, so the windows are destroyed while the server still runs.
    XvfbDisplay server;
    ASSERT_TRUE(server.Running());
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PlainProc;
    windowClass.lpszClassName = u"GLContextXTest";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
    HWND first = MakeWindow(u"first");
    HWND second = MakeWindow(u"second");
    ASSERT_NE(GetX11Window(first), 0u);

    ASSERT_TRUE(CreateMasterGraphicsContext());
    GraphicsContext* master = GetMasterGraphicsContext();
    ASSERT_NE(master->window, nullptr);
    EXPECT_TRUE(WglIsWindowDC(master->dc)) << "the master draws into a window of its own";
    EXPECT_FALSE(IsWindowVisible(master->window)) << "which is never shown";
    SetActiveGraphicsContext(master);
    ASSERT_TRUE(ActivateMasterGraphicsContext());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {200, 100, 50, 255};
    // The default minifying filter wants mipmaps. With level 0 alone the texture would be
    // incomplete, and the quad would not show its colour.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // Completes the upload before another context samples the texture.
    glFinish();

    GraphicsContext* window = CreateAndActivateGraphicsContext(first, 64, 64, 4, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(WglIsWindowDC(window->dc));
    // Only the configs of the window's visual are offered; the hidden window
    // wished for single buffering and took the nearest its visual has.
    const int queried[] = {WGL_DOUBLE_BUFFER_ARB, WGL_SAMPLES_ARB, WGL_NUMBER_PIXEL_FORMATS_ARB};
    int values[3] = {};
    ASSERT_TRUE(wglGetPixelFormatAttribivARB(window->dc, WglGetDCPixelFormat(window->dc), 0, 3, queried, values));
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 0);
    EXPECT_GE(values[2], 1);
    EXPECT_NE(WglGetDCPixelFormat(master->dc), 0);
    EXPECT_EQ(GetActiveGraphicsContext(), window);
    glViewport(0, 0, 16, 16);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    // The name was generated on the master; binding it here reaches the same texel only through
    // sharing.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    unsigned char pixel[4] = {};
    // The quad fills clip space, so (8, 8), the middle of the 16 × 16 viewport, is covered. With
    // one texel every coordinate gives 200, 100, 50, and black would mean that the texture was not
    // seen.
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 200);
    EXPECT_EQ(pixel[1], 100);
    EXPECT_EQ(pixel[2], 50);
    PresentGraphicsContext(window);

    // Made while the first window's context is active, and must not take its place.
    GraphicsContext* other = CreateGraphicsContext(second, 64, 64, 0, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), window);
    EXPECT_EQ(wglGetCurrentContext(), window->context) << "creating a context leaves the active one current";
    DestroyGraphicsContext(other);

    GraphicsContext* active = window;
    // Destroying the active context falls back to the master, both in the engine's record and in
    // WGL.
    DestroyGraphicsContext(active);
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    EXPECT_EQ(wglGetCurrentContext(), master->context);

    DestroyMasterGraphicsContext();
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    DestroyWindow(first);
    DestroyWindow(second);
    UnregisterClassW(u"GLContextXTest", nullptr);
}
