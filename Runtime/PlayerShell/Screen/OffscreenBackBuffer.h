#pragma once
// The framebuffer an OpenGL game draws into when it runs full screen below
// the monitor's size: the display mode never changes, so the frame is drawn
// at the game's size and stretched over the whole window before each swap.
// Single-sampled. All calls go to the current OpenGL context, which must be
// the window's: framebuffers are not shared between contexts.

class OffscreenBackBuffer
{
public:
    ~OffscreenBackBuffer() = default;

    // Rebuilds the framebuffer at the size and leaves it bound, as
    // OffscreenBackBufferFramebuffer; linear: sRGB colour.
    void CreateOffscreenBackBuffer(int width, int height, bool linear);
    // Deletes it and binds the window's framebuffer.
    void DestroyOffscreenBackBuffer();
    // Stops drawing into it (it stays allocated until destroyed):
    // OffscreenBackBufferFramebuffer becomes 0.
    void DetachOffscreenBackBuffer();
    // Stretches the game's width × height over the window's back buffer.
    void PresentOffscreenBackBuffer(int width, int height, int windowWidth, int windowHeight) const;

    bool IsActive() const { return m_Framebuffer != 0; }
    unsigned GetFramebuffer() const { return m_Framebuffer; }

private:
    void CreateOffscreenColorTarget(int width, int height, bool linear);
    void CreateOffscreenFramebuffer();

    unsigned m_Framebuffer = 0;
    unsigned m_Allocated = 0;
    unsigned m_ColorTexture = 0;
    unsigned m_Depth = 0;
};
