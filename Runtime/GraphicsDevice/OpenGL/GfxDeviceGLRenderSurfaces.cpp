/*
 * Creates, binds, copies and destroys the surfaces the OpenGL device draws into. A surface is
 * backed by a texture, a renderbuffer or neither, and the handles given out wrap a pointer to its
 * record. SetRenderTargets attaches the chosen surfaces to one shared framebuffer, or binds the
 * back buffer's framebuffer, and remembers the choice in the m_Active members so that repeated
 * calls cost nothing. The resolve, grab and read functions borrow a second framebuffer or a
 * temporary one to copy pixels. Destroying a surface that is still bound first goes back through
 * SetRenderTargets.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/GraphicsDevice/OpenGL/GLTextureFormats.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <limits>

namespace
{
// Infinity cannot be mistaken for a real bias value. It is passed to SetTexture wherever a texture
// is bound just to be allocated, copied into or given mip maps.
constexpr float kNoMipBias = std::numeric_limits<float>::infinity();

// The render-texture formats depth (1) and shadow map (3) have no colour.
bool IsDepthFormat(int renderTextureFormat)
{
    return renderTextureFormat == 1 || renderTextureFormat == 3;
}

GLuint NameOf(TextureID texture)
{
    return static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
}

// The cast is unchecked, so a handle must wrap a RenderSurfaceGL. An empty handle is expected to
// give null, which the callers test for.
RenderSurfaceGL* SurfaceOf(RenderSurfaceHandle handle)
{
    return static_cast<RenderSurfaceGL*>(handle.object);
}

// Fills in the fields that colour and depth surfaces share. No GL storage is made here; the two
// create functions do that afterwards, and DestroyRenderSurface frees the record with the same
// memory label.
RenderSurfaceGL* NewSurface(TextureID texture, int width, int height, int samples, uint32_t flags, int format)
{
    RenderSurfaceGL* surface = ZARVO_NEW(RenderSurfaceGL, kMemGfxDevice)();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    // A request of 0 samples counts as 1. For renderbuffers, AllocateRenderbuffer later replaces
    // this with the count the driver really granted.
    surface->samples = std::max(samples, 1);
    surface->flags = flags;
    // The number has two meanings: a render texture format for colour surfaces, a depth format for
    // depth surfaces. IsDepthFormat therefore makes sense for colour surfaces, while the test for
    // depth format 2 in SetRenderTargets belongs to depth surfaces.
    surface->format = format;
    return surface;
}

// GL may hold several error flags and GetError returns one at a time, so old errors are drained
// before a call whose own result matters. The limit of 16 ends the loop when GetError never
// reports GL_NO_ERROR, as can happen without a current context.
void ClearGLErrors()
{
    for (int i = 0; i < 16 && g_GL.GetError() != GL_NO_ERROR; ++i)
    {
    }
}
} // namespace

// Creates the two long-lived framebuffers on first need: m_Framebuffer for drawing into render
// textures and m_AuxFramebuffer as the other end of copies. Without render-to-texture support none
// are made, so callers still have to test the names for 0 before using them.
void GfxDeviceGL::EnsureFramebuffers()
{
    if (!GetGraphicsCaps().hasRenderToTexture || !g_GL.GenFramebuffersEXT)
        return;
    if (!m_Framebuffer)
        g_GL.GenFramebuffersEXT(1, &m_Framebuffer);
    if (!m_AuxFramebuffer)
        g_GL.GenFramebuffersEXT(1, &m_AuxFramebuffer);
}

// Gives the surface a new renderbuffer of its own width and height and writes the sample count
// obtained back into it. With 8 samples asked for and a limit of 4, the loop tries 4, 3 and 2,
// then settles for plain storage and records 1.
void GfxDeviceGL::AllocateRenderbuffer(RenderSurfaceGL& surface, unsigned internalFormat, int samples)
{
    g_GL.GenRenderbuffersEXT(1, &surface.renderBuffer);
    g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, surface.renderBuffer);
    // Drivers refuse some sample counts; each refusal tries one fewer.
    int count = std::min(samples, GetGLCaps().maxSamples);
    for (; count >= 2; --count)
    {
        // An error left over from an earlier call would otherwise look like a refusal of this
        // sample count.
        ClearGLErrors();
        g_GL.RenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, count, internalFormat, surface.width,
                                               surface.height);
        if (g_GL.GetError() == GL_NO_ERROR)
            break;
    }
    // Reached with a count below 2 either because no multisampling was asked for or because each
    // count down to 2 was refused. Plain storage is then used.
    if (count < 2)
    {
        count = 1;
        g_GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, internalFormat, surface.width, surface.height);
    }
    surface.samples = count;
}

// Returns an empty handle, before anything is allocated, when the format is unsupported or a size
// is not positive. Otherwise storage is a texture when a texture ID is given and a renderbuffer
// when it is not; depth formats get no colour texture storage at all.
RenderSurfaceHandle GfxDeviceGL::CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int,
                                                          int dimension, int format, uint32_t createFlags)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (!caps.hasRenderToTexture || !caps.SupportsRenderTextureFormat(format) || width <= 0 || height <= 0)
        return RenderSurfaceHandle();
    const GLRenderTextureFormat* glFormat = FindGLRenderTextureFormat(format);
    // Depth formats may pass without a table entry because the code below reads glFormat just for
    // colour formats.
    if (!IsDepthFormat(format) && !glFormat)
        return RenderSurfaceHandle();

    RenderSurfaceGL* surface = NewSurface(texture, width, height, samples, createFlags, format);
    surface->colorSurface = true;
    // Any dimension other than a cube map is treated as a plain 2D texture, so later code has two
    // cases to handle.
    surface->dimension = dimension == kTexDimCUBE ? kTexDimCUBE : kTexDim2D;
    if (texture)
        GetGLTextureName(texture);

    if (IsDepthFormat(format))
    {
        // Some drivers call a framebuffer without colour incomplete.
        if (GetGLCaps().driverWorkaroundsActive)
        {
            g_GL.GenRenderbuffersEXT(1, &surface->renderBuffer);
            g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, surface->renderBuffer);
            g_GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
        }
    }
    else
    {
        const GLenum internalFormat =
            (createFlags & kGLSurfaceSRGB) ? glFormat->srgbInternalFormat : glFormat->internalFormat;
        if (texture)
        {
            // TexImage2D works on whatever texture is bound, so the binding has to come first.
            SetTexture(kShaderFragment, 0, 0, texture, surface->dimension, kNoMipBias);
            GLenum target = GL_TEXTURE_2D;
            if (surface->dimension == kTexDimCUBE)
            {
                target = GL_TEXTURE_CUBE_MAP;
                // The six cube face targets are consecutive values starting at positive X, so face
                // 0 is +X and face 5 is -Z. All six need the same size and format for the cube map
                // to be complete.
                for (int face = 0; face < 6; ++face)
                    g_GL.TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, internalFormat, width, height, 0,
                                    glFormat->format, glFormat->type, nullptr);
            }
            else
                g_GL.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, glFormat->format, glFormat->type,
                                nullptr);
            // Generating from the still empty level 0 allocates the smaller levels. A 256 by 256
            // texture gets levels from 128 by 128 down to 1 by 1, which a filter using mip maps
            // needs.
            if (createFlags & kGLSurfaceMipMap)
                g_GL.GenerateMipmapEXT(target);
        }
        else
            AllocateRenderbuffer(*surface, internalFormat, surface->samples);
    }
    return RenderSurfaceHandle(surface);
}

// Depth format 1 gives 16 bits and the other values 24 bits. Format 2 also carries stencil,
// provided the driver has packed depth-stencil.
RenderSurfaceHandle GfxDeviceGL::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples, int,
                                                          int depthFormat, uint32_t createFlags)
{
    if (!GetGraphicsCaps().hasRenderToTexture || width <= 0 || height <= 0)
        return RenderSurfaceHandle();
    // Without the packed format, depth format 2 quietly becomes 24-bit depth with no stencil.
    // SetRenderTargets repeats this same test before attaching stencil, so the two must be changed
    // together.
    const bool packed = depthFormat == 2 && GetGLCaps().hasPackedDepthStencil;
    const GLenum internalFormat = depthFormat == 1 ? GL_DEPTH_COMPONENT16
                                  : packed         ? GL_DEPTH24_STENCIL8_EXT
                                                   : GL_DEPTH_COMPONENT24;
    const GLenum pixelFormat = packed ? GL_DEPTH_STENCIL_EXT : GL_DEPTH_COMPONENT;
    // No pixels are uploaded, but GL still checks that format and type fit together:
    // GL_DEPTH_STENCIL_EXT is accepted with the packed 24/8 type and not with plain bytes.
    const GLenum pixelType = packed ? GL_UNSIGNED_INT_24_8_EXT : GL_UNSIGNED_BYTE;

    RenderSurfaceGL* surface = NewSurface(texture, width, height, samples, createFlags, depthFormat);
    if (texture)
    {
        GetGLTextureName(texture);
        SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, kNoMipBias);
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, pixelFormat, pixelType, nullptr);
        // GL's default minification filter expects mip maps. With just level 0 allocated, the
        // texture would count as incomplete when sampled.
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (createFlags & kGLSurfaceShadowMap)
        {
            // Sampling now returns the result of comparing the reference coordinate with the
            // stored depth, passing when it is less or equal, instead of the depth itself.
            g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
            g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
    }
    else if (depthFormat != 0)
        AllocateRenderbuffer(*surface, internalFormat, surface->samples);
    // With no texture and depth format 0 no storage is made, yet the caller still gets a surface
    // that records the size and can be passed as a target.
    return RenderSurfaceHandle(surface);
}

// Frees the surface with its texture and renderbuffer. Empty handles and surfaces marked as back
// buffer are left alone, because the device's back buffer records are its own members and were not
// allocated by NewSurface.
void GfxDeviceGL::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    // The pointer is taken out before the reset, since the caller's handle is cleared even when
    // nothing gets destroyed.
    RenderSurfaceGL* surface = SurfaceOf(handle);
    handle.Reset();
    if (!surface || surface->backBuffer)
        return;
    // A surface can be bound as depth or in any of the active colour slots, so all of them are
    // searched.
    bool active = surface == m_ActiveDepth;
    for (int i = 0; i < m_ActiveColorCount; ++i)
        active = active || surface == m_ActiveColors[i];
    // Switch first, so that nothing stays attached to what goes away.
    if (active)
    {
        WarningString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        RenderSurfaceHandle backColor(&m_BackBufferColorRecord);
        SetRenderTargets(1, &backColor, RenderSurfaceHandle(&m_BackBufferDepthRecord), 0, -1);
    }
    // Deletion has to wait until after the switch: SetRenderTargets still reads the texture, flags
    // and dimension of the old first colour target and may build its mip maps.
    if (surface->textureID)
        DeleteTexture(surface->textureID);
    if (surface->renderBuffer)
        g_GL.DeleteRenderbuffersEXT(1, &surface->renderBuffer);
    ZARVO_DELETE(surface, kMemGfxDevice);
    ActivateGraphicsContext(GetActiveGraphicsContext(), false, kContextKeepState);
}

// Makes the given surfaces the current targets. The first colour surface decides the path: a back
// buffer surface binds the main framebuffer with its own attachments, anything else is attached to
// m_Framebuffer. Null entries in the colour list leave their slot empty.
void GfxDeviceGL::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                   int cubeFace)
{
    // Dropped even when the targets turn out to be unchanged, so DrawOrderIsFree cannot rely on an
    // earlier depth pass after this call.
    m_DepthPrepassed = false;
    EnsureFramebuffers();
    // The clamp protects the fixed-size arrays below from a count beyond kGLMaxRenderTargets.
    count = std::clamp(count, 0, kGLMaxRenderTargets);
    if (!colors)
        count = 0;
    RenderSurfaceGL* newColors[kGLMaxRenderTargets] = {};
    for (int i = 0; i < count; ++i)
        newColors[i] = SurfaceOf(colors[i]);
    RenderSurfaceGL* newDepth = SurfaceOf(depth);

    // Mip level and cube face are part of the comparison because the same surface can be bound
    // again at another level or face. Until m_TargetsKnown is set, the remembered values say
    // nothing about GL and the call must go through.
    if (m_TargetsKnown && count == m_ActiveColorCount && newDepth == m_ActiveDepth && mipLevel == m_ActiveMipLevel &&
        cubeFace == m_ActiveFace && std::equal(newColors, newColors + count, m_ActiveColors))
        return;
    GetFrameStats().AddRenderTargetChange();

    const DeviceCapabilities& caps = GetGraphicsCaps();
    if (count > 0 && newColors[0] && newColors[0]->backBuffer)
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, OffscreenBackBufferFramebuffer());
    else if (m_Framebuffer)
    {
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
        GLenum drawBuffers[kGLMaxRenderTargets] = {GL_NONE};
        // Stays true when slot 0 really has an image; it chooses the read buffer below.
        bool firstHasColor = count > 0;
        for (int i = 0; i < count; ++i)
        {
            const RenderSurfaceGL* surface = newColors[i];
            const GLenum attachment = GL_COLOR_ATTACHMENT0_EXT + i;
            drawBuffers[i] = attachment;
            if (surface && surface->textureID && !IsDepthFormat(surface->format))
            {
                // A face outside 0 to 5 is clamped, so the -1 that DestroyRenderSurface passes
                // would select positive X.
                const GLenum target = surface->dimension == kTexDimCUBE
                                          ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::clamp(cubeFace, 0, 5)
                                          : GL_TEXTURE_2D;
                g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, target, NameOf(surface->textureID),
                                             mipLevel);
            }
            else if (surface && surface->renderBuffer)
                g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, attachment, GL_RENDERBUFFER_EXT,
                                                surface->renderBuffer);
            else
            {
                // Attaching texture 0 clears whatever an earlier call left in this slot, and
                // GL_NONE keeps draws from being sent there.
                g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, 0, 0);
                drawBuffers[i] = GL_NONE;
                if (i == 0)
                    firstHasColor = false;
            }
        }
        // m_Framebuffer keeps its attachments between calls. Going from three colour targets to
        // one, this loop detaches slots 1 and 2, which would otherwise keep old surfaces attached.
        // The back buffer path leaves m_AttachedColorCount alone because it does not touch
        // m_Framebuffer.
        for (int i = count; i < m_AttachedColorCount; ++i)
            g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + i, GL_TEXTURE_2D, 0, 0);
        m_AttachedColorCount = count;

        // The array call is needed for several targets alone. With a count of 0 the first entry is
        // still GL_NONE, so colour output is switched off.
        if (count < 2 || caps.maxMRTs < 2)
            g_GL.DrawBuffer(drawBuffers[0]);
        else
            g_GL.DrawBuffersARB(count, drawBuffers);
        // With the EXT framebuffer rules, a read buffer naming an empty attachment makes the
        // framebuffer incomplete, so depth-only targets need GL_NONE.
        g_GL.ReadBuffer(firstHasColor ? GL_COLOR_ATTACHMENT0_EXT : GL_NONE);

        // When this is false, 0 is attached as stencil below, which removes the stencil of the
        // previous target.
        const bool stencil = newDepth && newDepth->format == 2 && GetGLCaps().hasPackedDepthStencil;
        if (newDepth && newDepth->textureID)
        {
            const GLuint name = NameOf(newDepth->textureID);
            g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, name, 0);
            g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                         stencil ? name : 0, 0);
        }
        else
        {
            // Buffer 0 detaches whatever was at the attachment point, texture or renderbuffer, so
            // a null depth surface leaves no old depth behind.
            const GLuint buffer = newDepth ? newDepth->renderBuffer : 0;
            g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, buffer);
            g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                            stencil ? buffer : 0);
        }
    }

    // The texture just left is sampled next: its mip maps follow what was drawn.
    const RenderSurfaceGL* previous = m_ActiveColorCount > 0 ? m_ActiveColors[0] : nullptr;
    // Both flags are required: one says the texture has mip maps, the other that they are to be
    // rebuilt automatically.
    const uint32_t autoMips = kGLSurfaceMipMap | kGLSurfaceAutoGenMips;
    // The m_Active members still describe the old targets here, so this has to stay above the
    // lines that overwrite them. By now the framebuffer binding has already moved to the new
    // targets.
    if (m_TargetsKnown && previous && previous->textureID && (previous->flags & autoMips) == autoMips)
    {
        SetTexture(kShaderFragment, 0, 0, previous->textureID, previous->dimension, kNoMipBias);
        g_GL.GenerateMipmapEXT(previous->dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);
    }

    // Slots past the new count are set to null, so no pointer to an earlier target remains in the
    // array.
    std::fill(std::begin(m_ActiveColors), std::end(m_ActiveColors), nullptr);
    std::copy(newColors, newColors + count, m_ActiveColors);
    m_ActiveColorCount = count;
    m_ActiveDepth = newDepth;
    m_ActiveMipLevel = mipLevel;
    m_ActiveFace = cubeFace;
    m_TargetsKnown = true;
    // Colour writes depend on the target: the next blend state is sent in full.
    m_Shadow.blendKnown = false;
}

// An index outside the active colour targets gives an empty handle.
RenderSurfaceHandle GfxDeviceGL::GetActiveRenderColorSurface(int index)
{
    if (index < 0 || index >= m_ActiveColorCount)
        return RenderSurfaceHandle();
    return RenderSurfaceHandle(m_ActiveColors[index]);
}

RenderSurfaceHandle GfxDeviceGL::GetActiveRenderDepthSurface()
{
    return RenderSurfaceHandle(m_ActiveDepth);
}

// True when the first target is a colour surface with a depth format, where a colour buffer may
// exist purely to satisfy the driver. SetBlendState then forces the write mask to 0.
bool GfxDeviceGL::ColorWritesSuppressed() const
{
    const RenderSurfaceGL* first = m_ActiveColorCount > 0 ? m_ActiveColors[0] : nullptr;
    return first && !first->backBuffer && IsDepthFormat(first->format);
}

// Copies a renderbuffer, typically multisampled, into level 0 of a 2D texture by blitting from
// m_Framebuffer to m_AuxFramebuffer. Surfaces made by CreateRenderDepthSurface are rejected
// because they never set colorSurface here.
void GfxDeviceGL::ResolveColorSurface(RenderSurfaceHandle sourceHandle, RenderSurfaceHandle destinationHandle)
{
    RenderSurfaceGL* source = SurfaceOf(sourceHandle);
    RenderSurfaceGL* destination = SurfaceOf(destinationHandle);
    if (!source || !destination || !source->colorSurface || !destination->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    if (destination->textureID)
        GetGLTextureName(destination->textureID);
    EnsureFramebuffers();
    if (!source->renderBuffer || !destination->textureID)
    {
        ErrorString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    if (!m_Framebuffer || !g_GL.BlitFramebufferEXT)
        return;
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
    g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                    source->renderBuffer);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_AuxFramebuffer);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                 NameOf(destination->textureID), 0);
    // Both framebuffers were filled while bound as read and draw at once; now the roles are split
    // so the blit goes from the source to the destination.
    g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, m_Framebuffer);
    g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_AuxFramebuffer);
    // Read and draw buffers belong to each framebuffer and may be GL_NONE from earlier use:
    // SetRenderTargets sets that for depth-only targets and ResolveDepthIntoTexture for the
    // auxiliary framebuffer.
    g_GL.ReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    g_GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    // GL refuses to scale while resolving samples, so a multisampled source and its destination
    // must have equal sizes.
    g_GL.BlitFramebufferEXT(0, 0, source->width, source->height, 0, 0, destination->width, destination->height,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detached so that the auxiliary framebuffer does not hold on to the texture between uses.
    g_GL.FramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
}

// Copies the current depth buffer into the depth surface's texture. That surface is purely the
// destination; the depth itself comes from the bound framebuffer or from m_Framebuffer, so the
// source targets must be set beforehand.
void GfxDeviceGL::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    RenderSurfaceGL* color = SurfaceOf(colorHandle);
    RenderSurfaceGL* depth = SurfaceOf(depthHandle);
    if (!depth || !depth->textureID)
        return;
    if (!GetGLCaps().hasFramebufferBlit || !g_GL.BlitFramebufferEXT)
    {
        // Without blit support the copy reads from the framebuffer bound at this moment. Since the
        // texture has a depth format, GL takes the values from the depth buffer.
        SetTexture(kShaderFragment, 0, 0, depth->textureID, kTexDim2D, kNoMipBias);
        g_GL.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, depth->width, depth->height);
        return;
    }
    EnsureFramebuffers();
    if (!m_AuxFramebuffer)
        return;
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_AuxFramebuffer);
    // Without a colour buffer of the same size the framebuffer is incomplete.
    const bool colorBuffer = color && !color->textureID && color->renderBuffer;
    if (colorBuffer)
        g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                        color->renderBuffer);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                 NameOf(depth->textureID), 0);
    // No colour is copied, and GL_NONE keeps an empty colour slot from making the framebuffer
    // incomplete.
    g_GL.DrawBuffer(GL_NONE);
    g_GL.ReadBuffer(GL_NONE);
    g_GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, m_Framebuffer);
    g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_AuxFramebuffer);
    // Source and destination rectangles are the same and stencil is not copied. GL accepts no
    // filter but GL_NEAREST for depth.
    g_GL.BlitFramebufferEXT(0, 0, depth->width, depth->height, 0, 0, depth->width, depth->height,
                            GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    g_GL.FramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, 0, 0);
    if (colorBuffer)
        g_GL.FramebufferRenderbufferEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, 0);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
}

// Reads directly unless the offscreen main framebuffer is bound, which goes through a temporary
// single-sample copy. The caller's pack alignment and row length apply in both cases.
void GfxDeviceGL::ReadPixels(int x, int y, int width, int height, unsigned format, unsigned type, void* destination)
{
    const GLuint mainFramebuffer = OffscreenBackBufferFramebuffer();
    GLint bound = 0;
    if (mainFramebuffer != 0)
        g_GL.GetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    if (mainFramebuffer == 0 || static_cast<GLuint>(bound) != mainFramebuffer)
    {
        g_GL.ReadPixels(x, y, width, height, format, type, destination);
        return;
    }
    if (!GetGLCaps().hasFramebufferBlit)
    {
        ErrorString("Cannot read from image without framebuffer blit extension!");
        return;
    }
    // The main framebuffer may be multisampled: its pixels are read from a copy.
    GLint boundTexture = 0;
    // The texture is bound below with a raw GL call, so the old binding is saved here and put back
    // at the end.
    g_GL.GetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    GLuint copy = 0, copyFramebuffer = 0;
    g_GL.GenTextures(1, &copy);
    g_GL.BindTexture(GL_TEXTURE_2D, copy);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_GL.GenFramebuffersEXT(1, &copyFramebuffer);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, copyFramebuffer);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, copy, 0);
    g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, mainFramebuffer);
    g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, copyFramebuffer);
    // The rectangle moves to the origin of the copy: x 10, y 20, width 100 and height 50 reads
    // from (10, 20) to (110, 70) and writes (0, 0) to (100, 50). The later ReadPixels therefore
    // starts at 0, 0.
    g_GL.BlitFramebufferEXT(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, copyFramebuffer);
    g_GL.ReadPixels(0, 0, width, height, format, type, destination);
    g_GL.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    // The main framebuffer is bound again before the copy is deleted, because deleting a bound
    // framebuffer resets the binding to 0.
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, mainFramebuffer);
    g_GL.DeleteFramebuffersEXT(1, &copyFramebuffer);
    g_GL.DeleteTextures(1, &copy);
}

// The buffer must hold width * height * 4 bytes, for example 1,228,800 for 640 by 480. Rows are
// packed tightly because ReadbackImage puts the pack row length back to 0 when it ends.
bool GfxDeviceGL::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (!rgba32 || width <= 0 || height <= 0)
        return false;
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    ReadPixels(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba32);
    return true;
}

// Reads a screen rectangle into part of an image. Image formats other than 1, 3 and 5 are refused,
// as is a rectangle that does not fit.
bool GfxDeviceGL::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                int destY)
{
    const int format = image.GetFormat();
    const GLTextureFormat* glFormat = format == 1 || format == 3 || format == 5 ? FindGLTextureFormat(format) : nullptr;
    // A rectangle reaching outside the image would write past its pixels.
    if (!glFormat || !image.GetImageData() || width <= 0 || height <= 0 || destX < 0 || destY < 0 ||
        destX + width > image.GetWidth() || destY + height > image.GetHeight())
    {
        g_GL.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        return false;
    }
    const int bytesPerPixel = static_cast<int>(glFormat->bytesPerPixel);
    // GL counts the row length in pixels, so the image's row bytes must be a multiple of the pixel
    // size. With 1024 row bytes and 4 bytes per pixel it is 256, and destX 2, destY 3 starts at
    // byte 3 * 1024 + 2 * 4 = 3080.
    g_GL.PixelStorei(GL_PACK_ROW_LENGTH, image.GetRowBytes() / bytesPerPixel);
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    ReadPixels(left, bottom, width, height, glFormat->format, glFormat->type,
               image.GetImageData() + destY * image.GetRowBytes() + destX * bytesPerPixel);
    g_GL.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    return true;
}

// Copies a screen rectangle into the colour surface's texture; surfaces without a texture are
// ignored and the depth handle is unused.
void GfxDeviceGL::GrabIntoRenderTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle, int x, int y, int width,
                                        int height)
{
    RenderSurfaceGL* color = SurfaceOf(colorHandle);
    if (!color || !color->textureID)
        return;
    const GLuint mainFramebuffer = OffscreenBackBufferFramebuffer();
    GLint bound = 0;
    g_GL.GetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EnsureFramebuffers();
    // The blit is chosen when the offscreen main framebuffer is bound, since it may be
    // multisampled and a plain copy cannot read such a buffer. In other cases the pixels come from
    // whatever framebuffer is bound.
    if (mainFramebuffer != 0 && static_cast<GLuint>(bound) == mainFramebuffer && GetGLCaps().hasFramebufferBlit &&
        m_AuxFramebuffer)
    {
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_AuxFramebuffer);
        g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                     NameOf(color->textureID), 0);
        g_GL.BindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, mainFramebuffer);
        g_GL.BindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_AuxFramebuffer);
        g_GL.ReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
        g_GL.DrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
        g_GL.BlitFramebufferEXT(x, y, x + width, y + height, x, y, x + width, y + height, GL_COLOR_BUFFER_BIT,
                                GL_NEAREST);
        g_GL.FramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
        // Puts back the framebuffer that was bound on entry, for both reading and drawing.
        g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(bound));
        return;
    }
    SetTexture(kShaderFragment, 0, 0, color->textureID, kTexDim2D, kNoMipBias);
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_GL.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
}
