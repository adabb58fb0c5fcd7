/*
 * Builds, shows and frees a framebuffer made of a colour texture and a depth renderbuffer, which
 * stands in for the window's back buffer. Creation publishes its name through
 * OffscreenBackBufferFramebufferName, a value shared with other code; destroying and detaching
 * clear that value only while it still names this object's framebuffer. Presenting copies the
 * finished frame to the window and must come before the swap.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/PlayerShell/Screen/OffscreenBackBuffer.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

void OffscreenBackBuffer::CreateOffscreenBackBuffer(int width, int height, bool linear)
{
    DestroyOffscreenBackBuffer();
    // Without framebuffer support, or for an empty size, the object stays inactive and drawing
    // goes to the window.
    if (!g_GL.GenFramebuffersEXT || width <= 0 || height <= 0)
        return;
    g_GL.GenRenderbuffersEXT(1, &m_Depth);
    g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_Depth);
    g_GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, width, height);
    CreateOffscreenColorTarget(width, height, linear);
    CreateOffscreenFramebuffer();
    m_Framebuffer = m_Allocated;
    OffscreenBackBufferFramebufferName() = m_Framebuffer;
}

void OffscreenBackBuffer::CreateOffscreenColorTarget(int width, int height, bool linear)
{
    // The caller's texture binding is put back at the end, so creation does not disturb it.
    GLint previousTexture = 0;
    g_GL.GetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    g_GL.GenTextures(1, &m_ColorTexture);
    g_GL.BindTexture(GL_TEXTURE_2D, m_ColorTexture);
    // Only level 0 exists; limiting the range to it keeps the texture complete without mipmaps.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, linear ? GL_SRGB8_ALPHA8 : GL_RGBA8, width, height, 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
    g_GL.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
}

void OffscreenBackBuffer::CreateOffscreenFramebuffer()
{
    g_GL.GenFramebuffersEXT(1, &m_Allocated);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Allocated);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, m_ColorTexture, 0);
    g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_Depth);
}

void OffscreenBackBuffer::DestroyOffscreenBackBuffer()
{
    if (m_Framebuffer && OffscreenBackBufferFramebufferName() == m_Framebuffer)
        OffscreenBackBufferFramebufferName() = 0;
    // With nothing allocated no OpenGL function is called, which matters because creation comes
    // through here before it checks that the framebuffer functions exist.
    if (!m_Allocated && !m_ColorTexture && !m_Depth)
    {
        m_Framebuffer = 0;
        return;
    }
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    g_GL.DeleteTextures(1, &m_ColorTexture);
    g_GL.DeleteRenderbuffersEXT(1, &m_Depth);
    g_GL.DeleteFramebuffersEXT(1, &m_Allocated);
    m_ColorTexture = m_Depth = m_Allocated = m_Framebuffer = 0;
}

void OffscreenBackBuffer::DetachOffscreenBackBuffer()
{
    if (m_Framebuffer && OffscreenBackBufferFramebufferName() == m_Framebuffer)
        OffscreenBackBufferFramebufferName() = 0;
    // m_Allocated keeps the name, so a later destroy can still delete the objects.
    m_Framebuffer = 0;
    if (g_GL.BindFramebufferEXT)
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

void OffscreenBackBuffer::PresentOffscreenBackBuffer(int width, int height, int windowWidth, int windowHeight) const
{
    if (!m_Framebuffer || !g_GL.BlitFramebufferEXT)
        return;
    g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, m_Framebuffer);
    g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 0);
    // Both axes stretch on their own: 800x600 on a 1920x1080 window scales by 2.4 and 1.8. Linear
    // filtering is allowed for colour only, so depth is not copied.
    g_GL.BlitFramebufferEXT(0, 0, width, height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // The next frame draws into the game's framebuffer again.
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
}
