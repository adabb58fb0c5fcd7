// The OpenGL ES 2.0 device's render targets: colour and depth surfaces over
// textures and renderbuffers, a pending target bound only at the next draw or
// clear through a cache of framebuffers by attachments, discards and
// clear-on-bind for tile-based GPUs, and read-back.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

using namespace gles;

namespace
{
// The code tracks two targets: the pending one callers have asked for and the applied one GL has
// bound, with m_TargetApplied telling whether they agree. SetRenderTargets only records;
// ApplyRenderTarget later looks up or builds the framebuffer, binds it and spends the surfaces'
// one-shot flags, which DiscardContents sets. Framebuffers are cached under raw surface pointers,
// so destroying a surface must also drop each entry that names it. Read-back and grabs apply the
// pending target first, then read a temporary resolved copy when the target is multisampled and
// the APPLE resolve exists.
RenderSurfaceGLES20* AsSurface(RenderSurfaceHandle handle)
{
    return static_cast<RenderSurfaceGLES20*>(handle.object);
}

// How one colour format is stored, as a texture and as a renderbuffer. OpenGL ES 2.0 wants the
// internal and external format of glTexImage2D to be the same, so one field serves both.
struct ColorStorage
{
    GLenum format = 0;  // internal and external
    GLenum type = 0;
    // Zero means the format has no renderbuffer form here; CreateRenderColorSurface then makes no
    // storage for a surface without a texture.
    GLenum renderbuffer = 0;
};

// Maps a render texture format number to GL enums. Format 4, for instance, gives GL_RGB with 5_6_5
// texels, or a GL_RGB565 renderbuffer. The sRGB flag changes only the texture form of format 0,
// and unlisted numbers fall back to plain RGBA bytes.
ColorStorage ColorStorageOf(int format, bool srgb)
{
    // The half-float enum of the OpenGL ES 2.0 extension differs from the one in OpenGL ES 3.0, so
    // it is taken from the capabilities rather than written as a constant.
    const GLenum half = GLenum(GetGLESCaps().halfFloatTextureType);
    switch (format)
    {
    case 0: return {GLenum(srgb ? GL_SRGB_ALPHA_EXT : GL_RGBA), GL_UNSIGNED_BYTE, GL_RGBA8_OES};
    case 2: return {GL_RGBA, half, 0};
    case 4: return {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB565};
    case 5: return {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0};
    case 6: return {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 0};
    case 11: return {GL_RGBA, GL_FLOAT, 0};
    case 12: return {GL_RG_EXT, GL_FLOAT, 0};
    case 13: return {GL_RG_EXT, half, 0};
    case 14: return {GL_RED_EXT, GL_FLOAT, 0};
    case 15: return {GL_RED_EXT, half, 0};
    case 16: return {GL_RED_EXT, GL_UNSIGNED_BYTE, 0};
    default: return {GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8_OES};
    }
}

// A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4. The first test
// rejects zero and negative values.
bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}
} // namespace

// Surfaces are compared by address, and all four colour slots count, even those past colorCount,
// so unused slots must hold the same value for two targets to match.
bool GLESRenderTarget::operator==(const GLESRenderTarget& other) const
{
    return std::memcmp(colors, other.colors, sizeof(colors)) == 0 && depth == other.depth &&
           colorCount == other.colorCount && mipLevel == other.mipLevel && cubeFace == other.cubeFace;
}

// Orders by the same fields that operator== compares, so two targets of which neither is less are
// equal. A field added to one must be added to the other, or the cache could hand out a
// framebuffer with other attachments.
bool GLESRenderTarget::operator<(const GLESRenderTarget& other) const
{
    return std::tie(colors[0], colors[1], colors[2], colors[3], depth, colorCount, mipLevel, cubeFace) <
           std::tie(other.colors[0], other.colors[1], other.colors[2], other.colors[3], other.depth, other.colorCount,
                    other.mipLevel, other.cubeFace);
}

// Asks the pending target, so the answer is already right between SetRenderTargets and the draw
// that binds it.
bool GfxDeviceGLES20::IsDepthOnlyColorTarget() const
{
    const RenderSurfaceGLES20* color = m_PendingTarget.colors[0];
    return color && !color->backBuffer && IsDepthRTFormat(color->format);
}

// Gives -1 both for the back buffer and for a target without a colour surface.
int GfxDeviceGLES20::GetColorTargetFormat() const
{
    const RenderSurfaceGLES20* color = m_PendingTarget.colors[0];
    return color && !color->backBuffer ? color->format : -1;
}

// The two names are generated together, so a non-zero read framebuffer stands for both and later
// calls do nothing.
void GfxDeviceGLES20::EnsureSpareFramebuffers()
{
    if (!m_ReadFramebuffer && GetGraphicsCaps().hasRenderToTexture)
    {
        glGenFramebuffers(1, &m_ReadFramebuffer);
        glGenFramebuffers(1, &m_ResolveFramebuffer);
    }
}

// Runs its body once, and only with a context; without one the flag stays unset so that a later
// call tries again. It must come before the first bind of another framebuffer, because it takes
// the current binding as the default one.
void GfxDeviceGLES20::FirstUseSetup()
{
    if (m_FirstUseDone || !HasEGLContext())
        return;
    m_FirstUseDone = true;
    GLint binding = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    m_DefaultFramebuffer = binding;
    // Seeding the cache lets the default target go through the same lookup as the others. The name
    // need not be 0, since some platforms present from a framebuffer object.
    m_Framebuffers[m_DefaultTarget] = GLuint(binding);
    GLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    // The channel sizes are turned into the numbers ColorStorageOf uses: 4/4/4/4 is 5, 5/5/5/1 is
    // 6 and 5/6/5/0 is 4. Anything else, such as 8/8/8/0, counts as 0.
    if (red == 4 && green == 4 && blue == 4 && alpha == 4)
        m_BackBufferColorFormat = 5;
    else if (red == 5 && green == 5 && blue == 5 && alpha == 1)
        m_BackBufferColorFormat = 6;
    else if (red == 5 && green == 6 && blue == 5 && alpha == 0)
        m_BackBufferColorFormat = 4;
    else
        m_BackBufferColorFormat = 0;
    // No depth bits give 0, 16 bits give 1, and any other size gives 2, the number for which
    // CreateRenderDepthSurface tries 24 bits.
    m_BackBufferDepthFormat = depth == 0 ? 0 : depth == 16 ? 1 : 2;
}

// A miss leaves the new framebuffer bound to GL_FRAMEBUFFER, while a hit binds nothing. Callers
// therefore bind the returned name themselves, and must save the old binding beforehand if they
// need it back.
unsigned GfxDeviceGLES20::FindOrCreateFramebuffer(const GLESRenderTarget& target)
{
    auto found = m_Framebuffers.find(target);
    if (found != m_Framebuffers.end())
        return found->second;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const GLESCapabilities& glesCaps = GetGLESCaps();
    // Slots without a usable attachment stay GL_NONE, so outputs keep their index: two colours of
    // which the second is missing give attachment 0 followed by GL_NONE.
    GLenum drawBuffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    for (int i = 0; i < target.colorCount && i < 4; ++i)
    {
        const RenderSurfaceGLES20* color = target.colors[i];
        if (!color)
            continue;
        const GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + i);
        const GLuint texture = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(color->textureID));
        // A colour surface of a depth format takes the other branch even if it has a texture, and
        // attaches the small colour renderbuffer made by CreateRenderColorSurface.
        if (texture && !IsDepthRTFormat(color->format))
        {
            // Face enums are consecutive, so face 2 is POSITIVE_X + 2, the positive Y face. The
            // clamp keeps an out-of-range index within the six faces.
            const GLenum target2D = color->dimension == kTexDimCUBE
                                        ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::clamp(target.cubeFace, 0, 5))
                                        : GLenum(GL_TEXTURE_2D);
            // With this extension the texture itself stays single-sampled: the driver multisamples
            // while rendering and resolves into the texture, so no separate resolve is needed.
            // Cube faces use the plain attachment.
            if (color->samples >= 2 && glesCaps.hasMultisampledRenderToTexture &&
                color->dimension != kTexDimCUBE)
                GetGLESExtensionFunctions().glFramebufferTexture2DMultisample(GL_FRAMEBUFFER, attachment, target2D,
                                                                             texture, target.mipLevel, color->samples);
            else
                glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target2D, texture, target.mipLevel);
            drawBuffers[i] = attachment;
        }
        else
        {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, color->renderBuffer);
            drawBuffers[i] = color->renderBuffer ? attachment : GLenum(GL_NONE);
        }
    }
    // The draw buffer list belongs to the framebuffer object, so setting it once at creation is
    // enough for later binds.
    if (glesCaps.hasNVDrawBuffers && target.colorCount > 0)
        GetGLESExtensionFunctions().glDrawBuffersNV(std::min(target.colorCount, 4), drawBuffers);
    if (const RenderSurfaceGLES20* depth = target.depth)
    {
        // Stencil is attached only when the storage was created packed, since a depth-only format
        // has no stencil bits to offer.
        const bool stencil = depth->packedDepthStencil && GetGraphicsCaps().hasStencil;
        const GLuint texture = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(depth->textureID));
        if (texture)
        {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
            // OpenGL ES 2.0 has no combined attachment point, so the same packed image is attached
            // a second time as stencil. The renderbuffer branch does likewise.
            if (stencil && glesCaps.hasPackedDepthStencil)
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
        }
        else if (depth->renderBuffer)
        {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->renderBuffer);
            if (stencil)
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth->renderBuffer);
        }
    }
    // An incomplete framebuffer is still used: the draw simply shows nothing.
    glCheckFramebufferStatus(GL_FRAMEBUFFER);
    m_Framebuffers[target] = framebuffer;
    return framebuffer;
}

// Viewport and scissor are context state that a framebuffer bind does not touch, so the recorded
// rectangles are sent again after each one.
void GfxDeviceGLES20::BindTarget(const GLESRenderTarget& target)
{
    glBindFramebuffer(GL_FRAMEBUFFER, FindOrCreateFramebuffer(target));
    glViewport(m_State.viewport[0], m_State.viewport[1], m_State.viewport[2], m_State.viewport[3]);
    glScissor(m_State.scissorRect[0], m_State.scissorRect[1], m_State.scissorRect[2], m_State.scissorRect[3]);
}

// Makes the pending target the bound one, at most once per change. Without a context it returns
// early and leaves the target pending for a later call.
void GfxDeviceGLES20::ApplyRenderTarget()
{
    if (m_TargetApplied || !HasEGLContext())
        return;
    // The old target is copied before it is overwritten because the mip step at the end needs to
    // know which surface is being left.
    const GLESRenderTarget previous = m_AppliedTarget;
    m_AppliedTarget = m_PendingTarget;
    // Set before the clear below, so that a nested call of this function returns at once instead
    // of binding again.
    m_TargetApplied = true;
    FirstUseSetup();
    BindTarget(m_AppliedTarget);

    RenderSurfaceGLES20* color = m_AppliedTarget.colors[0];
    RenderSurfaceGLES20* depth = m_AppliedTarget.depth;
    // The flags are read and then reset whether or not the device clears on first bind, so one
    // request causes at most one clear.
    bool clearColor = color && color->clearOnBind;
    bool clearDepth = depth && depth->clearOnBind;
    if (color)
        color->clearOnBind = false;
    if (depth)
        depth->clearOnBind = false;
    if ((clearColor || clearDepth) && GetGLESCaps().clearsOnFirstBind)
    {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        // Only the flagged part is cleared: a fresh colour surface beside a kept depth surface
        // clears colour alone.
        const uint32_t flags = (clearColor ? uint32_t(kGfxClearColor) : 0u) |
                               (clearDepth ? uint32_t(kGfxClearDepth | kGfxClearStencil) : 0u);
        Clear(flags, black, 1.0f, 0);
    }
    // A render texture that was drawn into makes its mip levels when it is left.
    RenderSurfaceGLES20* left = previous.colors[0];
    // Keeping the same colour surface while changing depth, face or level does not count as
    // leaving it. Bit 1 is the creation flag for which CreateRenderColorSurface generates mip
    // levels; bit 7 must be set as well.
    if (left && left != color && !left->backBuffer && (left->flags & (1u << 1)) && (left->flags & (1u << 7)))
    {
        const GLuint texture = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(left->textureID));
        if (texture)
        {
            const GLenum target = left->dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
            SelectTextureUnit(0);
            glBindTexture(target, texture);
            glGenerateMipmap(target);
            glBindTexture(target, 0);
            // The texture was bound behind the state cache's back. The value -1 matches no real
            // name, so the cache cannot take unit 0 as still holding its former texture.
            m_State.units[0].textureName = -1;
        }
    }
}

RenderSurfaceHandle GfxDeviceGLES20::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                               int, int dimension, int format, uint32_t createFlags)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasRenderToTexture || !caps.SupportsRenderTextureFormat(format))
        return RenderSurfaceHandle();
    RenderSurfaceGLES20* surface = ZARVO_NEW(RenderSurfaceGLES20, kMemGfxDevice)();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    // The outer clamp keeps the count within 1 and the device's limit: with a limit of 4, asking
    // for 8 gives 4 and asking for 0 gives 1. The inner max keeps the range valid when the limit
    // is reported as 0.
    surface->samples = std::clamp(samples, 1, std::max(GetGLESCaps().maxSamples, 1));
    surface->flags = createFlags;
    surface->colorSurface = true;
    surface->format = format;
    surface->dimension = dimension;
    if (IsDepthRTFormat(format))
    {
        // A depth-only render texture still needs a colour buffer to be complete.
        glGenRenderbuffers(1, &surface->renderBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, surface->renderBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return RenderSurfaceHandle(surface);
    }
    const ColorStorage storage = ColorStorageOf(format, (createFlags & (1u << 2)) != 0);
    if (texture)
    {
        const GLuint name = GetOrCreateTextureName(texture);
        SelectTextureUnit(0);
        const GLenum target = dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        glBindTexture(target, name);
        m_State.units[0].textureName = -1;
        // All six faces need storage of the same size and format, or the cube map is incomplete
        // and can be neither sampled nor given mip levels.
        if (dimension == kTexDimCUBE)
            for (int face = 0; face < 6; ++face)
                glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GLint(storage.format), width, height, 0,
                             storage.format, storage.type, nullptr);
        else
        {
            // In OpenGL ES 2.0 a texture whose size is not a power of two is complete only with
            // clamped edges and a filter that uses no mips. Nearest filtering also suits float
            // formats, which need an extension for linear.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(storage.format), width, height, 0, storage.format, storage.type,
                         nullptr);
        }
        // Creates the levels below 0 right away, so the chain exists before the first rendering;
        // ApplyRenderTarget refreshes it later.
        if (createFlags & (1u << 1))
            glGenerateMipmap(target);
        glBindTexture(target, 0);
        return RenderSurfaceHandle(surface);
    }
    // A format without a renderbuffer form, such as 2, still returns a valid handle here but with
    // renderBuffer 0, and FindOrCreateFramebuffer then gives its slot GL_NONE.
    if (storage.renderbuffer)
    {
        glGenRenderbuffers(1, &surface->renderBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, surface->renderBuffer);
        const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
        // The entry point comes from an extension and may be null, so it is checked along with the
        // capability; otherwise the storage is single-sampled.
        if (surface->samples > 1 && caps.hasMultiSample && f.glRenderbufferStorageMultisample)
            f.glRenderbufferStorageMultisample(GL_RENDERBUFFER, surface->samples, storage.renderbuffer, width, height);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, storage.renderbuffer, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    return RenderSurfaceHandle(surface);
}

// Starts from 16-bit depth and upgrades format 2 to packed 24/8 where stencil exists, or else to
// plain 24 bits where available. The result lives in the given texture if depth textures are
// supported, otherwise in a renderbuffer.
RenderSurfaceHandle GfxDeviceGLES20::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                               int, int depthFormat, uint32_t createFlags)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasRenderToTexture)
        return RenderSurfaceHandle();
    const GLESCapabilities& glesCaps = GetGLESCaps();
    RenderSurfaceGLES20* surface = ZARVO_NEW(RenderSurfaceGLES20, kMemGfxDevice)();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->samples = std::clamp(samples, 1, std::max(glesCaps.maxSamples, 1));
    surface->flags = createFlags;
    surface->format = depthFormat;
    // Format 0 means no depth: the surface keeps its size and flags but gets no GL storage.
    if (depthFormat == 0)
        return RenderSurfaceHandle(surface);

    // The nonlinear variant spreads the 16 bits to give distant depths more precision. It applies
    // to the renderbuffer path only; a depth texture uses the plain format.
    GLenum renderbuffer = glesCaps.hasNonlinearDepth ? GLenum(GL_DEPTH_COMPONENT16_NONLINEAR_NV) : GLenum(GL_DEPTH_COMPONENT16);
    GLenum textureFormat = GL_DEPTH_COMPONENT;
    GLenum textureType = GL_UNSIGNED_SHORT;
    if (depthFormat == 2 && caps.hasStencil)
    {
        renderbuffer = GL_DEPTH24_STENCIL8_OES;
        textureFormat = GL_DEPTH_STENCIL_OES;
        textureType = GL_UNSIGNED_INT_24_8_OES;
        // FindOrCreateFramebuffer reads this flag to decide whether the storage is attached as
        // stencil too.
        surface->packedDepthStencil = true;
    }
    else if (depthFormat == 2 && glesCaps.hasDepth24)
    {
        renderbuffer = GL_DEPTH_COMPONENT24_OES;
        textureType = GL_UNSIGNED_INT;
    }
    const GLuint name = texture ? GetOrCreateTextureName(texture) : 0;
    if (name && caps.hasNativeDepthTexture)
    {
        SelectTextureUnit(0);
        glBindTexture(GL_TEXTURE_2D, name);
        m_State.units[0].textureName = -1;
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(textureFormat), width, height, 0, textureFormat, textureType, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // With bit 3 set, sampling returns the result of comparing a reference value with the
        // stored depth, passing where it is less or equal, as shadow lookups need.
        if (createFlags & (1u << 3))
        {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_EXT, GL_COMPARE_REF_TO_TEXTURE_EXT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_EXT, GL_LEQUAL);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return RenderSurfaceHandle(surface);
    }
    // From here on the depth is in a renderbuffer. Dropping the texture ID makes
    // FindOrCreateFramebuffer take its renderbuffer branch and keeps DestroyRenderSurface from
    // deleting the caller's texture.
    surface->textureID = 0;
    glGenRenderbuffers(1, &surface->renderBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, surface->renderBuffer);
    const GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    if (surface->samples > 1 && caps.hasMultiSample && f.glRenderbufferStorageMultisample)
        f.glRenderbufferStorageMultisample(GL_RENDERBUFFER, surface->samples, renderbuffer, width, height);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, renderbuffer, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return RenderSurfaceHandle(surface);
}

// Must run while the surface is still allocated. The keys are plain pointers, so a new surface at
// the same address could otherwise match an old entry and get a framebuffer with deleted
// attachments.
void GfxDeviceGLES20::ForgetFramebuffersOf(RenderSurfaceGLES20* surface)
{
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        const GLESRenderTarget& target = it->first;
        bool uses = target.depth == surface;
        for (RenderSurfaceGLES20* color : target.colors)
            uses = uses || color == surface;
        // The default framebuffer was obtained from the platform, not generated here, so it is
        // kept even if its key names the surface.
        if (!uses || it->second == GLuint(m_DefaultFramebuffer))
        {
            ++it;
            continue;
        }
        GLuint framebuffer = it->second;
        glDeleteFramebuffers(1, &framebuffer);
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = m_Framebuffers.erase(it);
    }
}

// Moves rendering off the surface, then drops its framebuffers, then its GL storage, then the
// object. A null or back buffer handle is left untouched; otherwise the handle is reset.
void GfxDeviceGLES20::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    RenderSurfaceGLES20* surface = AsSurface(handle);
    if (!surface || surface->backBuffer)
        return;
    auto partOf = [surface](const GLESRenderTarget& target) {
        if (target.depth == surface)
            return true;
        for (RenderSurfaceGLES20* color : target.colors)
            if (color == surface)
                return true;
        return false;
    };
    if (HasEGLContext())
    {
        // The switch must come before the framebuffers are deleted: deleting the bound one makes
        // GL fall back to name 0, which is not the default framebuffer on every platform.
        if (partOf(m_PendingTarget))
        {
            ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
            m_PendingTarget = m_DefaultTarget;
            m_TargetApplied = false;
            ApplyRenderTarget();
        }
        else if (partOf(m_AppliedTarget))
        {
            // Another target is already pending, so only the applied record needs replacing.
            // Pointing it at the default first keeps ApplyRenderTarget from treating the dying
            // surface as the one being left and making mip levels for it.
            m_AppliedTarget = m_DefaultTarget;
            m_TargetApplied = false;
            ApplyRenderTarget();
        }
        ForgetFramebuffersOf(surface);
        if (surface->textureID)
            DeleteTexture(surface->textureID);
        if (surface->renderBuffer)
            glDeleteRenderbuffers(1, &surface->renderBuffer);
    }
    else
    {
        // Without a context no GL call can be made, so only the records are turned away from
        // memory that is about to be freed.
        if (partOf(m_PendingTarget))
            m_PendingTarget = m_DefaultTarget;
        if (partOf(m_AppliedTarget))
            m_AppliedTarget = m_DefaultTarget;
    }
    ZARVO_DELETE(surface, kMemGfxDevice);
    handle.Reset();
}

// Tells the driver that contents of the bound framebuffer need not be stored. SetRenderTargets
// calls it before replacing the pending target, while that is still the one GL has bound.
void GfxDeviceGLES20::DiscardCurrentTarget(bool color, bool depth)
{
    if (!GetGLESCaps().hasDiscardFramebuffer || (!color && !depth))
        return;
    // The extension names the parts of framebuffer 0 differently from the attachments of a
    // framebuffer object. A back buffer that is itself a framebuffer object, with a non-zero
    // default name, takes the attachment names.
    const bool window = m_PendingTarget.colors[0] == &m_BackBufferColorRecord && m_DefaultFramebuffer == 0;
    const GLenum attachments[3] = {GLenum(window ? GL_COLOR_EXT : GL_COLOR_ATTACHMENT0),
                                   GLenum(window ? GL_DEPTH_EXT : GL_DEPTH_ATTACHMENT),
                                   GLenum(window ? GL_STENCIL_EXT : GL_STENCIL_ATTACHMENT)};
    // Stencil goes with depth: both flags send three entries, colour alone sends the first, and
    // depth alone sends the last two.
    const GLenum* first = color ? attachments : attachments + 1;
    const int count = color && depth ? 3 : color ? 1 : 2;
    GetGLESExtensionFunctions().glDiscardFramebufferEXT(GL_FRAMEBUFFER, count, first);
}

// Records the new target and sends any discard owed by the old one, but binds nothing. Setting the
// same target again returns early and leaves the flags as they were.
void GfxDeviceGLES20::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                       int cubeFace)
{
    EnsureSpareFramebuffers();
    GLESRenderTarget target;
    target.colorCount = std::clamp(count, 0, 4);
    for (int i = 0; i < target.colorCount; ++i)
        target.colors[i] = colors ? AsSurface(colors[i]) : nullptr;
    target.depth = AsSurface(depth);
    target.mipLevel = mipLevel;
    target.cubeFace = cubeFace;
    if (target == m_PendingTarget)
        return;
    m_Stats.AddRenderTargetChange();
    FirstUseSetup();
    RenderSurfaceGLES20* appliedColor = m_AppliedTarget.colors[0];
    RenderSurfaceGLES20* appliedDepth = m_AppliedTarget.depth;
    // The flags are taken from the applied surfaces, since those hold the contents being left, and
    // are reset even if no discard is sent.
    const bool discardColor = appliedColor && appliedColor->discardOnUnbind;
    const bool discardDepth = appliedDepth && appliedDepth->discardOnUnbind;
    if (appliedColor)
        appliedColor->discardOnUnbind = false;
    if (appliedDepth)
        appliedDepth->discardOnUnbind = false;
    // A discard acts on whatever framebuffer is bound, so it is sent only when the bound one
    // matches the records.
    if ((discardColor || discardDepth) && m_TargetApplied)
        DiscardCurrentTarget(discardColor, discardDepth);
    m_PendingTarget = target;
    m_TargetApplied = false;
    // The new target may be depth-only: the next blend state sets the colour mask again.
    m_State.blendKnown = false;
    // A target without a colour surface takes its size from depth.
    const RenderSurfaceGLES20* size = target.colors[0] ? target.colors[0] : target.depth;
    if (size)
        SetCurrentTargetSize(size->width, size->height);
}

// The samples are read from the framebuffer bound on entry, not looked up from the source handle,
// so the source must be attached to the bound framebuffer when this is called.
void GfxDeviceGLES20::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    RenderSurfaceGLES20* from = AsSurface(source);
    RenderSurfaceGLES20* to = AsSurface(destination);
    if (!from || !to || !from->colorSurface || !to->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    // The source must have renderbuffer storage and the destination a native texture, as the
    // resolve goes from the one to the other.
    if (!from->renderBuffer || TextureHandleTable::GetNativeTexture(to->textureID) == 0)
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    // Only the APPLE resolve exists on OpenGL ES 2.0; without it the surfaces stay as they are.
    if (!GetGLESCaps().hasAppleMultisampleResolve)
        return;
    GLESRenderTarget target;
    target.colors[0] = to;
    target.depth = &m_BackBufferDepthRecord;
    target.colorCount = 1;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    // The destination goes first: on a cache miss the lookup binds GL_FRAMEBUFFER, which would
    // replace a read binding made earlier. The saved name then goes back as the read side.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER_APPLE, FindOrCreateFramebuffer(target));
    glBindFramebuffer(GL_READ_FRAMEBUFFER_APPLE, GLuint(previous));
    GetGLESExtensionFunctions().glResolveMultisampleFramebufferAPPLE();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    from->discardOnUnbind = false;
}

// Sends nothing itself. A surface in the pending target is marked for a discard when
// SetRenderTargets leaves it, and on devices that clear on first bind the next bind clears it
// instead of restoring old contents.
void GfxDeviceGLES20::DiscardContents(RenderSurfaceHandle& handle)
{
    RenderSurfaceGLES20* surface = AsSurface(handle);
    if (!surface)
        return;
    const bool current = surface->colorSurface ? m_PendingTarget.colors[0] == surface : m_PendingTarget.depth == surface;
    surface->discardOnUnbind = GetGLESCaps().hasDiscardFramebuffer && current;
    surface->clearOnBind = GetGLESCaps().clearsOnFirstBind;
}

// Reports the pending target, bound or not, and only its first colour; other indices give an empty
// handle.
RenderSurfaceHandle GfxDeviceGLES20::GetActiveRenderColorSurface(int index)
{
    return index == 0 ? RenderSurfaceHandle(m_PendingTarget.colors[0]) : RenderSurfaceHandle();
}

RenderSurfaceHandle GfxDeviceGLES20::GetActiveRenderDepthSurface()
{
    return RenderSurfaceHandle(m_PendingTarget.depth);
}

// Reads from the bound framebuffer in the format and type that OpenGL ES 2.0 guarantees for
// ordinary colour buffers. The destination must hold width * height * 4 bytes, with the bottom row
// first.
void GfxDeviceGLES20::ReadPixelsRGBA(int x, int y, int width, int height, uint8_t* destination)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
}

// Returns null when no copy was made, and the caller then reads the bound framebuffer as it is.
// Otherwise the copy's framebuffer is left bound, so callers save the binding first and pass both
// to ReleaseResolvedCopy.
RenderSurfaceGLES20* GfxDeviceGLES20::ResolveAppliedForReading()
{
    // Multisampled storage cannot be read: OpenGL ES 2.0 reads a resolved
    // single-sample copy, which only the APPLE resolve makes.
    RenderSurfaceGLES20* color = m_AppliedTarget.colors[0];
    if (!color || color->backBuffer || color->samples <= 1 || !GetGLESCaps().hasAppleMultisampleResolve)
        return nullptr;
    RenderSurfaceHandle copy = CreateRenderColorSurface(CreateTextureID(), color->width, color->height, 1, 0,
                                                        kTexDim2D, color->format, 0);
    if (!copy.IsValid())
        return nullptr;
    ResolveColorSurface(RenderSurfaceHandle(color), copy);
    // These are the same fields ResolveColorSurface filled in for its destination, so the lookup
    // finds the framebuffer made there.
    GLESRenderTarget target;
    target.colors[0] = AsSurface(copy);
    target.depth = &m_BackBufferDepthRecord;
    target.colorCount = 1;
    glBindFramebuffer(GL_FRAMEBUFFER, FindOrCreateFramebuffer(target));
    return AsSurface(copy);
}

// The binding is restored last because destroying the copy deletes the framebuffer that is bound
// at that moment. With no copy the binding was not changed, so there is nothing to undo.
void GfxDeviceGLES20::ReleaseResolvedCopy(RenderSurfaceGLES20* copy, int previousFramebuffer)
{
    if (!copy)
        return;
    RenderSurfaceHandle handle(copy);
    DestroyRenderSurface(handle);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
}

// Applies the pending target first, so a target set since the last draw is the one captured. The
// buffer must hold width * height * 4 bytes.
bool GfxDeviceGLES20::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (!rgba32 || width <= 0 || height <= 0)
        return false;
    ApplyRenderTarget();
    ReadPixelsRGBA(left, bottom, width, height, rgba32);
    return true;
}

// Width and height go in as the wanted size and come out as the clipped one: 20 columns at destX
// 90 of an image 100 wide become 10. False means an unsupported format or nothing left to read.
bool GfxDeviceGLES20::ClipReadbackDestination(ImageReference& image, int destX, int destY, int& width, int& height,
                                              ImageReference& destination)
{
    const int format = image.GetFormat();
    if (format != kTexFormatAlpha8 && format != kTexFormatRGB24 && format != kTexFormatRGBA32 &&
        format != kTexFormatARGB32 && format != kTexFormatRGB565)
        return false;
    // Only what lies inside the image is read.
    destination = image.ClipImage(destX, destY, width, height);
    if (destination.IsEmpty())
        return false;
    width = destination.GetWidth();
    height = destination.GetHeight();
    return true;
}

// Has two paths: a direct read into the image when layout and driver format match, otherwise an
// RGBA read into a temporary buffer that is converted while copying.
bool GfxDeviceGLES20::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                    int destY)
{
    const int format = image.GetFormat();
    ImageReference destination;
    if (!ClipReadbackDestination(image, destX, destY, width, height, destination))
        return false;
    ApplyRenderTarget();
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    RenderSurfaceGLES20* resolved = ResolveAppliedForReading();
    // Where the driver reads in the image's own format and its rows are whole, straight into it.
    GLenum directFormat = 0, directType = GL_UNSIGNED_BYTE;
    int pixelBytes = 0;
    switch (format)
    {
    case kTexFormatAlpha8: directFormat = GL_ALPHA, pixelBytes = 1; break;
    case kTexFormatRGB24: directFormat = GL_RGB, pixelBytes = 3; break;
    case kTexFormatRGBA32: directFormat = GL_RGBA, pixelBytes = 4; break;
    case kTexFormatRGB565: directFormat = GL_RGB, directType = GL_UNSIGNED_SHORT_5_6_5, pixelBytes = 2; break;
    default: break;
    }
    // GL writes the rows without gaps, so the image's rows must have none either. An RGB24 image 5
    // wide with rows padded to 16 bytes does not qualify, as 5 * 3 is 15.
    if (directFormat && width == image.GetWidth() && destination.GetRowBytes() == width * pixelBytes)
    {
        // The preferred read format depends on the bound framebuffer, so it is asked for after the
        // resolved copy has been bound.
        GLint readFormat = 0, readType = 0;
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &readType);
        if (GLenum(readFormat) == directFormat && GLenum(readType) == directType)
        {
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(left, bottom, width, height, directFormat, directType, destination.GetImageData());
            ReleaseResolvedCopy(resolved, previousFramebuffer);
            return true;
        }
    }
    // Widening before multiplying keeps a large area from overflowing int.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    ReadPixelsRGBA(left, bottom, width, height, pixels.data());
    // The pixels are in memory by now, so the copy can go before the conversion. ARGB32 always
    // comes this way, having no direct format above.
    ReleaseResolvedCopy(resolved, previousFramebuffer);
    ImageReference read(width, height, width * 4, kTexFormatRGBA32, pixels.data());
    destination.BlitImage(read);
    return true;
}

// Copies a rectangle of the applied target into the destination's texture: by a resolve, a read
// and upload, or a GPU copy. Back buffers and surfaces without a native texture are ignored.
void GfxDeviceGLES20::GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle, int x, int y, int width,
                                            int height)
{
    RenderSurfaceGLES20* destination = AsSurface(color);
    if (!destination || destination->backBuffer)
        return;
    const GLuint texture = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(destination->textureID));
    if (!texture)
        return;
    ApplyRenderTarget();
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    RenderSurfaceGLES20* applied = m_AppliedTarget.colors[0];
    // The APPLE resolve works on whole surfaces here, so a partial rectangle goes through the
    // temporary copy below.
    if (applied && !applied->backBuffer && applied->samples > 1 && GetGLESCaps().hasAppleMultisampleResolve &&
        x == 0 && y == 0 && width == applied->width && height == applied->height)
    {
        // The whole surface: resolved straight into the destination.
        ResolveColorSurface(RenderSurfaceHandle(applied), color);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
        return;
    }
    RenderSurfaceGLES20* resolved = ResolveAppliedForReading();
    SelectTextureUnit(0);
    glBindTexture(GL_TEXTURE_2D, texture);
    m_State.units[0].textureName = -1;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // For sizes that are not powers of two, level 0 is defined anew from pixels read into memory.
    // The upload is RGBA bytes, hence the limit to format 0.
    if (!IsPowerOfTwo(destination->width) || !IsPowerOfTwo(destination->height))
    {
        if (destination->format != 0)
        {
            ErrorString(Format("Unsupported render texture format :%d", destination->format));
            glBindTexture(GL_TEXTURE_2D, 0);
            ReleaseResolvedCopy(resolved, previousFramebuffer);
            return;
        }
        // The max calls turn a negative size into an empty buffer rather than a huge unsigned one.
        std::vector<uint8_t> pixels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
        ReadPixelsRGBA(x, y, width, height, pixels.data());
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    else
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    ReleaseResolvedCopy(resolved, previousFramebuffer);
}

// Matches the back buffer's colour format where it can be rendered to, and otherwise falls back to
// 0, the RGBA byte format.
int GfxDeviceGLES20::GetDefaultRTFormat() const
{
    return GetGraphicsCaps().SupportsRenderTextureFormat(m_BackBufferColorFormat) ? m_BackBufferColorFormat : 0;
}

// Format 2 is half-float RGBA; without support for it the ordinary default is used.
int GfxDeviceGLES20::GetDefaultHDRRTFormat() const
{
    return GetGraphicsCaps().SupportsRenderTextureFormat(2) ? 2 : GetDefaultRTFormat();
}
