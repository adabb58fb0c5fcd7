#pragma once
// The OpenGL ES 3.0 device's render surfaces and the cache of framebuffer
// objects they are drawn through. A surface is a texture when it is sampled
// and single-sampled, else renderbuffer storage (six for a cube map), or no
// GL object at all (the back buffer's records, depth format 0). Framebuffers
// are never made per render texture: one exists per distinct set of
// attachments, made on first use and kept until a member surface dies.
//
//   FramebufferGLES30* fb = cache.GetFramebuffer(key);   // made on a miss
//   surface->AttachColor(0, -1);                          // into the bound one

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"

#include <map>
#include <tuple>

class GfxDeviceGLES30;

enum RenderSurfaceKindGLES30
{
    kSurfaceTexture2DGLES30 = 0,
    kSurfaceTextureCubeGLES30 = 1,
    kSurfaceRenderbufferGLES30 = 2,
    kSurfaceRenderbufferCubeGLES30 = 3,
    kSurfaceDummyGLES30 = 4,
};

struct RenderSurfaceGLES30 : RenderSurfaceBase
{
    virtual ~RenderSurfaceGLES30() = default;
    // Into the framebuffer bound to GL_FRAMEBUFFER.
    virtual void AttachColor(int index, int cubeFace) = 0;
    virtual void AttachDepth(int cubeFace) = 0;

    int kind = kSurfaceDummyGLES30;
    unsigned internalFormat = 0;
    // Bit 0: the contents may be dropped when the surface is next bound.
    uint32_t surfaceFlags = 0;
    unsigned renderbuffer = 0;
    // The engine's render-texture format (colour) or depth format (depth).
    int engineFormat = 0;
    // Mip levels made when the device leaves the surface as a target.
    bool mipsOnLeave = false;
};

struct RenderSurfaceDummyGLES30 final : RenderSurfaceGLES30
{
    void AttachColor(int, int) override {}
    void AttachDepth(int) override {}
};

struct RenderSurfaceTextureGLES30 final : RenderSurfaceGLES30
{
    explicit RenderSurfaceTextureGLES30(GfxDeviceGLES30& device) : owner(device) {}
    // The 2D texture goes with its surface; a cube's stays with its texture.
    ~RenderSurfaceTextureGLES30() override;
    void AttachColor(int index, int cubeFace) override;
    void AttachDepth(int cubeFace) override;
    GfxDeviceGLES30& owner;
    unsigned textureName = 0;
};

struct RenderSurfaceRenderbufferGLES30 final : RenderSurfaceGLES30
{
    ~RenderSurfaceRenderbufferGLES30() override;
    void AttachColor(int index, int cubeFace) override;
    void AttachDepth(int cubeFace) override;
    // The storage of the surface's size, format and samples (below 2: plain).
    void CreateStorage();
};

struct RenderSurfaceCubeRenderbufferGLES30 final : RenderSurfaceGLES30
{
    ~RenderSurfaceCubeRenderbufferGLES30() override;
    void AttachColor(int index, int cubeFace) override;
    void AttachDepth(int cubeFace) override;
    RenderSurfaceRenderbufferGLES30* faces[6] = {};
};

struct FramebufferKeyGLES30
{
    int colorCount = 0;
    RenderSurfaceGLES30* colors[4] = {};
    RenderSurfaceGLES30* depth = nullptr;
    int cubeFace = -1;

    bool Uses(const RenderSurfaceGLES30* surface) const;
    bool operator<(const FramebufferKeyGLES30& other) const;
};

struct FramebufferGLES30
{
    unsigned name = 0;
    FramebufferKeyGLES30 key;
};

class FramebufferCacheGLES30
{
public:
    ~FramebufferCacheGLES30();
    // The framebuffer of the attachment set, made (and checked) on a miss.
    FramebufferGLES30* GetFramebuffer(const FramebufferKeyGLES30& key);
    // A single-colour framebuffer over a cached plain renderbuffer of the
    // format and size, for read-back and grabs.
    FramebufferGLES30* GetTemporaryColorFramebuffer(unsigned internalFormat, int width, int height);
    // Deletes every framebuffer holding the surface.
    void ForgetSurface(const RenderSurfaceGLES30* surface);
    // After a lost context: the names died with it, nothing is deleted.
    void ForgetLostContext();
    size_t GetFramebufferCount() const { return m_Framebuffers.size(); }

private:
    void Clear(bool deleteNames);

    std::map<FramebufferKeyGLES30, FramebufferGLES30> m_Framebuffers;
    std::map<std::tuple<unsigned, int, int>, RenderSurfaceRenderbufferGLES30*> m_Temporaries;
};
