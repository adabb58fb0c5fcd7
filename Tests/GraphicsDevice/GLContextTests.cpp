#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"

#include "Platform/WGL/WinGL.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

TEST(GLContext, CreatingKeepsTheActiveContextAndDestroyingFallsBackToTheMaster)
{
    ASSERT_TRUE(CreateMasterGraphicsContext());
    GraphicsContext* master = GetMasterGraphicsContext();
    SetActiveGraphicsContext(master);
    ASSERT_TRUE(ActivateMasterGraphicsContext());

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const unsigned char texel[4] = {1, 2, 3, 4};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glFinish();

    GraphicsContext* spare = CreateGraphicsContext(nullptr, 64, 64, 0, nullptr);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    EXPECT_EQ(wglGetCurrentContext(), master->context) << "creating a context leaves the active one current";

    int samples = -1;
    GraphicsContext* window = CreateAndActivateGraphicsContext(nullptr, 80, 60, 0, &samples);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(GetActiveGraphicsContext(), window);
    EXPECT_EQ(wglGetCurrentContext(), window->context);
    EXPECT_TRUE(glIsTexture(texture)) << "the master's texture is shared";
    EXPECT_EQ(GetGLContexts().size(), 3u);
    PresentGraphicsContext(window);
    PresentGraphicsContext(nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    DestroyGraphicsContext(spare);
    EXPECT_EQ(spare, nullptr);
    EXPECT_EQ(GetActiveGraphicsContext(), window);

    GraphicsContext* active = window;
    DestroyGraphicsContext(active);
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    EXPECT_EQ(wglGetCurrentContext(), master->context);

    ASSERT_NE(CreateAndActivateGraphicsContext(nullptr, 32, 32, 0, nullptr), nullptr);
    ReleaseActiveGraphicsContext();
    EXPECT_EQ(GetActiveGraphicsContext(), master);
    EXPECT_EQ(GetGLContexts().size(), 1u);

    EXPECT_EQ(CreateGraphicsContext(nullptr, 0, 0, 0, nullptr), nullptr) << "no surface, no context";
    EXPECT_EQ(GetGLContexts().size(), 1u);
    DestroyMasterGraphicsContext();
    EXPECT_EQ(GetMasterGraphicsContext(), nullptr);
    EXPECT_TRUE(GetGLContexts().empty());
}

// With no master to share with, creation fails after the context exists. The
// context must go with it: left alive it would hold the first-context slot,
// and no later master could share with its windows.
TEST(GLContext, FailedSharingDeletesTheNewContext)
{
    ASSERT_EQ(GetMasterGraphicsContext(), nullptr);
    EXPECT_EQ(CreateGraphicsContext(nullptr, 16, 16, 0, nullptr), nullptr);
    EXPECT_TRUE(GetGLContexts().empty());
    EXPECT_EQ(wglGetCurrentContext(), nullptr);

    ASSERT_TRUE(CreateMasterGraphicsContext());
    SetActiveGraphicsContext(GetMasterGraphicsContext());
    GraphicsContext* window = CreateGraphicsContext(nullptr, 16, 16, 0, nullptr);
    EXPECT_NE(window, nullptr);
    DestroyGraphicsContext(window);
    DestroyMasterGraphicsContext();
}

TEST(GLContext, DestroyingTheMasterTakesTheWindowContextsWithIt)
{
    ASSERT_TRUE(CreateMasterGraphicsContext());
    SetActiveGraphicsContext(GetMasterGraphicsContext());
    ASSERT_NE(CreateAndActivateGraphicsContext(nullptr, 16, 16, 0, nullptr), nullptr);
    ASSERT_NE(CreateGraphicsContext(nullptr, 8, 8, 0, nullptr), nullptr);
    DestroyMasterGraphicsContext();
    EXPECT_TRUE(GetGLContexts().empty());
    EXPECT_EQ(GetActiveGraphicsContext(), nullptr);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}
