// The full-screen OpenGL framebuffer on a real headless context: drawn at
// the game's size and stretched over the window's back buffer.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/PlayerShell/Screen/OffscreenBackBuffer.h"

#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include <gtest/gtest.h>

TEST(OffscreenBackBuffer, DrawsAtTheGameSizeAndStretchesOverTheWindow)
{
    ASSERT_TRUE(CreateMasterGraphicsContext());
    SetActiveGraphicsContext(GetMasterGraphicsContext());
    ASSERT_TRUE(ActivateMasterGraphicsContext());
    // Entry points are looked up through the current context, so the master context has to be
    // active first.
    ASSERT_TRUE(LoadGLEntryPoints());
    // The null window gives a context without one. Its 64x48 back buffer is four times the game's
    // 16x12 each way.
    ASSERT_NE(CreateAndActivateGraphicsContext(nullptr, 64, 48, 0, nullptr), nullptr);

    OffscreenBackBuffer buffer;
    buffer.CreateOffscreenBackBuffer(16, 12, false);
    ASSERT_TRUE(buffer.IsActive());
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<unsigned>(bound), buffer.GetFramebuffer()) << "the game draws into it";
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    buffer.PresentOffscreenBackBuffer(16, 12, 64, 48);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<unsigned>(bound), buffer.GetFramebuffer()) << "the next frame draws into it again";
    // Presenting left the 16x12 framebuffer bound, and pixel (63, 47) lies outside it. Reading has
    // to be pointed at the window's back buffer first.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    unsigned char corner[4] = {}, centre[4] = {};
    // The last pixel of the last row, which stays black if the picture is copied without
    // stretching.
    glReadPixels(63, 47, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    glReadPixels(32, 24, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    EXPECT_EQ(corner[1], 255) << "stretched over the whole window";
    EXPECT_EQ(centre[1], 255);

    // Detaching puts the default framebuffer back. It comes before the destroy, and both need the
    // context that the last line takes away.
    buffer.DetachOffscreenBackBuffer();
    EXPECT_FALSE(buffer.IsActive());
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    buffer.DestroyOffscreenBackBuffer();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    DestroyMasterGraphicsContext();
}
