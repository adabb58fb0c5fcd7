// The OpenGL ES 3.0 device's render targets: surfaces over textures or
// renderbuffers, framebuffers cached by their attachment set and bound when
// the engine sets the targets, resolves, depth copies, read-back and grabs
// through blits, and discards through glInvalidateFramebuffer.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Formats.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/RenderSurfaceGLES30.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace gles;

namespace
{
// These bits are tested in createFlags when a surface is made. With this one set, the colour and
// depth creators make a dummy surface, a record of size and format with no storage behind it.
constexpr uint32_t kCreateNoGLObject = 0x40;
constexpr uint32_t kCreateSRGB = 0x04;
constexpr uint32_t kCreateShadowMap = 0x08;
// A colour texture has its mips regenerated on leaving the target only when this bit and
// kCreateAutoMips are both set; see mipsOnLeave.
constexpr uint32_t kCreateMipMap = 1u << 1;
constexpr uint32_t kCreateAutoMips = 1u << 7;
// Unlike the bits above, this one lives in surfaceFlags. It marks a discard that could not be
// issued at once and is carried out, then cleared, at the next bind of a framebuffer holding the
// surface.
constexpr uint32_t kSurfaceDiscard = 1u;

RenderSurfaceGLES30* AsSurface30(RenderSurfaceHandle handle)
{
    return static_cast<RenderSurfaceGLES30*>(handle.object);
}

// Tells the attach methods whether a depth format is packed with stencil, in which case the same
// object must also go on the stencil attachment point.
bool HasStencil(unsigned internalFormat)
{
    return internalFormat == GL_DEPTH24_STENCIL8 || internalFormat == GL_DEPTH32F_STENCIL8;
}

// The six face enums are consecutive, so the face index is added to the first one. The clamp keeps
// an odd index on a real face: 7 becomes 5, which is GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, and -1
// becomes 0, positive X.
GLenum CubeFaceTarget(int face)
{
    return GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::clamp(face, 0, 5));
}

const char* FramebufferStatusName(GLenum status)
{
    switch (status)
    {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS: return "INCOMPLETE_DIMENSIONS";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "UNSUPPORTED";
    default: return "unknown error";
    }
}

// Formats glReadPixels returns as RGBA bytes.
bool IsScreenshotFormat(unsigned internalFormat)
{
    static const unsigned kFormats[] = {GL_RGB8, GL_RGBA4, GL_RGB5_A1, GL_RGBA8,        GL_RGB10_A2,
                                        GL_R8,   GL_RG8,   GL_SRGB8,   GL_SRGB8_ALPHA8, GL_RGB565};
    return std::find(std::begin(kFormats), std::end(kFormats), internalFormat) != std::end(kFormats);
}

// Both queries describe the framebuffer bound for drawing, not the window as such, so the answer
// holds only while framebuffer 0 is bound. The callers here ask after ApplyRenderTarget and only
// when m_ActiveFramebuffer is null.
bool BackBufferIsMultisampled()
{
    GLint sampleBuffers = 0, samples = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glGetIntegerv(GL_SAMPLES, &samples);
    return sampleBuffers > 0 || samples > 1;
}

// Reads from whichever read framebuffer and read buffer the caller has selected. Rows are written
// without padding, so the destination must hold width * height * 4 bytes: 64 by 32 pixels take
// 8192. The pack alignment stays at 1 afterwards.
void ReadRGBA(int x, int y, int width, int height, uint8_t* destination)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
}
} // namespace

// ---- Surfaces

RenderSurfaceTextureGLES30::~RenderSurfaceTextureGLES30()
{
    if (kind == kSurfaceTexture2DGLES30 && textureID)
        owner.DeleteTexture(textureID);
}

// Attaches mip level 0 of the texture to the framebuffer currently bound to GL_FRAMEBUFFER;
// GetFramebuffer binds the new one before it calls this. The cube face matters only for a cube
// surface.
void RenderSurfaceTextureGLES30::AttachColor(int index, int cubeFace)
{
    const GLenum target = kind == kSurfaceTextureCubeGLES30 ? CubeFaceTarget(cubeFace) : GLenum(GL_TEXTURE_2D);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + index), target, textureName, 0);
}

void RenderSurfaceTextureGLES30::AttachDepth(int cubeFace)
{
    const GLenum target = kind == kSurfaceTextureCubeGLES30 ? CubeFaceTarget(cubeFace) : GLenum(GL_TEXTURE_2D);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, textureName, 0);
    // A packed format needs the stencil point attached as well, or stencil tests on this
    // framebuffer would have no buffer to work on. A plain depth format must leave it empty.
    if (HasStencil(internalFormat))
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, target, textureName, 0);
}

RenderSurfaceRenderbufferGLES30::~RenderSurfaceRenderbufferGLES30()
{
    // The name can be deleted only while a context exists. Code that knows the context is gone
    // sets renderbuffer to 0 first, which also skips the call.
    if (renderbuffer && HasEGLContext())
        glDeleteRenderbuffers(1, &renderbuffer);
}

// The caller must have set width, height, samples and internalFormat, since the storage is
// allocated from them here. Fewer than two samples gives ordinary storage; a count of 4 gives a
// multisampled buffer that has to be resolved by a blit before it can be read.
void RenderSurfaceRenderbufferGLES30::CreateStorage()
{
    kind = kSurfaceRenderbufferGLES30;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    if (samples < 2)
        glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    else
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void RenderSurfaceRenderbufferGLES30::AttachColor(int index, int)
{
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + index), GL_RENDERBUFFER, renderbuffer);
}

void RenderSurfaceRenderbufferGLES30::AttachDepth(int)
{
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    if (HasStencil(internalFormat))
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
}

// A renderbuffer has no faces, so a cube is built from six separate renderbuffer surfaces. The
// cube owns them and frees them here; the null test covers faces that were not filled in.
RenderSurfaceCubeRenderbufferGLES30::~RenderSurfaceCubeRenderbufferGLES30()
{
    for (RenderSurfaceRenderbufferGLES30* face : faces)
        if (face)
            ZARVO_DELETE(face, kMemGfxDevice);
}

// Forwards to the renderbuffer of the chosen face. All six faces must exist by then, which
// CreateRenderbufferSurface ensures by filling them before it returns the cube.
void RenderSurfaceCubeRenderbufferGLES30::AttachColor(int index, int cubeFace)
{
    faces[std::clamp(cubeFace, 0, 5)]->AttachColor(index, cubeFace);
}

void RenderSurfaceCubeRenderbufferGLES30::AttachDepth(int cubeFace)
{
    faces[std::clamp(cubeFace, 0, 5)]->AttachDepth(cubeFace);
}

// ---- The framebuffer cache

bool FramebufferKeyGLES30::Uses(const RenderSurfaceGLES30* surface) const
{
    if (depth == surface)
        return true;
    for (int i = 0; i < colorCount; ++i)
        if (colors[i] == surface)
            return true;
    return false;
}

// Strict ordering for the cache lookup: colour count, depth, cube face, then the colour pointers
// in turn. Because the counts are equal by the time the loop runs, one bound serves both keys.
// Surfaces are compared by address, so two surfaces with equal size and format still get separate
// framebuffers.
bool FramebufferKeyGLES30::operator<(const FramebufferKeyGLES30& other) const
{
    if (colorCount != other.colorCount)
        return colorCount < other.colorCount;
    // The pointers are compared as integers because the built-in < on pointers to unrelated
    // objects gives no dependable order.
    if (depth != other.depth)
        return reinterpret_cast<uintptr_t>(depth) < reinterpret_cast<uintptr_t>(other.depth);
    // The face is part of the key, so rendering to all six faces of one cube surface makes six
    // cached framebuffers, each with a different attachment.
    if (cubeFace != other.cubeFace)
        return cubeFace < other.cubeFace;
    for (int i = 0; i < colorCount; ++i)
        if (colors[i] != other.colors[i])
            return reinterpret_cast<uintptr_t>(colors[i]) < reinterpret_cast<uintptr_t>(other.colors[i]);
    return false;
}

FramebufferCacheGLES30::~FramebufferCacheGLES30()
{
    Clear(HasEGLContext());
}

// Empties both maps. With deleteNames false, the GL names belong to a context that is gone, so
// they are dropped without GL calls; the C++ objects are freed either way.
void FramebufferCacheGLES30::Clear(bool deleteNames)
{
    for (auto& entry : m_Framebuffers)
        if (deleteNames && entry.second.name)
            glDeleteFramebuffers(1, &entry.second.name);
    m_Framebuffers.clear();
    for (auto& entry : m_Temporaries)
    {
        // The surface's destructor would delete this name if a context exists by now, and the same
        // number could belong to a different object there. Zeroing it first prevents that.
        if (!deleteNames)
            entry.second->renderbuffer = 0;
        ZARVO_DELETE(entry.second, kMemGfxDevice);
    }
    m_Temporaries.clear();
}

void FramebufferCacheGLES30::ForgetLostContext()
{
    Clear(false);
}

// Looks up the framebuffer for an attachment set and builds it on the first request. The returned
// pointer refers to the cache's own entry, and m_ActiveFramebuffer keeps such pointers, so an
// entry must not be erased while it is active.
FramebufferGLES30* FramebufferCacheGLES30::GetFramebuffer(const FramebufferKeyGLES30& key)
{
    auto found = m_Framebuffers.find(key);
    if (found != m_Framebuffers.end())
        return &found->second;
    // This query gives the draw binding. The restore at the end puts it on both the read and the
    // draw point, so code that binds the two separately should fetch its framebuffers first.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    FramebufferGLES30 framebuffer;
    framebuffer.key = key;
    glGenFramebuffers(1, &framebuffer.name);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name);
    // Empty and dummy slots are passed over but keep their index, so the later colours stay at the
    // attachment number that matches their position in the key.
    for (int i = 0; i < key.colorCount; ++i)
        if (key.colors[i] && key.colors[i]->kind != kSurfaceDummyGLES30)
            key.colors[i]->AttachColor(i, key.cubeFace);
    if (key.depth)
        key.depth->AttachDepth(key.cubeFace);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is still used: its draws show nothing.
    if (status != GL_FRAMEBUFFER_COMPLETE)
        LogMessage(Format("Framebuffer is not complete: %s", FramebufferStatusName(status)).c_str(), 0, __FILE__,
                   __LINE__, kLogModeError, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return &m_Framebuffers.emplace(key, framebuffer).first->second;
}

// Gives a single-sampled renderbuffer framebuffer to blit into, used to resolve or convert before
// reading. Temporaries are kept per exact format and size and live until Clear, so repeated
// captures of one size reuse the same storage, while each new size adds another.
FramebufferGLES30* FramebufferCacheGLES30::GetTemporaryColorFramebuffer(unsigned internalFormat, int width, int height)
{
    // The reference points into the map: a new entry starts as null, and the assignment below
    // fills it in place.
    RenderSurfaceRenderbufferGLES30*& surface = m_Temporaries[std::make_tuple(internalFormat, width, height)];
    if (!surface)
    {
        surface = ZARVO_NEW(RenderSurfaceRenderbufferGLES30, kMemGfxDevice)();
        surface->colorSurface = true;
        surface->width = width;
        surface->height = height;
        surface->samples = 1;
        surface->internalFormat = internalFormat;
        // This comes after the fields above because the allocation reads them.
        surface->CreateStorage();
    }
    FramebufferKeyGLES30 key;
    key.colorCount = 1;
    key.colors[0] = surface;
    return GetFramebuffer(key);
}

// Removes each framebuffer that mentions the surface. Keys hold raw addresses, so an entry left
// behind could match a new surface allocated at the same address and hand out a framebuffer with
// the old attachments.
void FramebufferCacheGLES30::ForgetSurface(const RenderSurfaceGLES30* surface)
{
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        if (!it->first.Uses(surface))
        {
            ++it;
            continue;
        }
        if (it->second.name && HasEGLContext())
            glDeleteFramebuffers(1, &it->second.name);
        // Erasing returns the next iterator, which is why the loop header has no increment and the
        // branch for kept entries advances by itself.
        it = m_Framebuffers.erase(it);
    }
}

// ---- The device's surfaces and targets

FramebufferCacheGLES30& GfxDeviceGLES30::GetFramebufferCache()
{
    if (!m_FramebufferCache)
        m_FramebufferCache = ZARVO_NEW(FramebufferCacheGLES30, kMemGfxDevice)();
    return *m_FramebufferCache;
}

void GfxDeviceGLES30::DestroyFramebufferCache(bool contextLost)
{
    if (!m_FramebufferCache)
        return;
    // Forgetting first empties the maps, so the destructor that follows finds no names left to
    // delete.
    if (contextLost)
        m_FramebufferCache->ForgetLostContext();
    ZARVO_DELETE(m_FramebufferCache, kMemGfxDevice);
    m_FramebufferCache = nullptr;
    // The active pointer referred to an entry of the cache just freed. Null now means the back
    // buffer.
    m_ActiveFramebuffer = nullptr;
}

// Allocates level 0 of the engine's texture, for all six faces if it is a cube, with undefined
// contents. It works through texture unit 0 and records the binding there, so the device's cached
// unit state still agrees with GL.
RenderSurfaceGLES30* GfxDeviceGLES30::CreateTextureSurface(TextureID texture, int width, int height, int dimension,
                                                           unsigned internalFormat, bool shadowMap)
{
    RenderSurfaceTextureGLES30* surface = ZARVO_NEW(RenderSurfaceTextureGLES30, kMemGfxDevice)(*this);
    surface->kind = dimension == kTexDimCUBE ? kSurfaceTextureCubeGLES30 : kSurfaceTexture2DGLES30;
    surface->textureName = GetOrCreateTextureName(texture);
    const GLenum target = dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    SelectTextureUnit(0);
    glBindTexture(target, surface->textureName);
    RecordUnitTexture(0, surface->textureName, dimension);
    const GLES30TransferFormat transfer = GetTransferFormatGLES30(internalFormat);
    if (dimension == kTexDimCUBE)
        for (int face = 0; face < 6; ++face)
            glTexImage2D(CubeFaceTarget(face), 0, GLint(internalFormat), width, height, 0, transfer.format,
                         transfer.type, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, transfer.format, transfer.type,
                     nullptr);
    // Sampleable at once with its single level, whatever parameters follow.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, shadowMap ? GL_LINEAR : GL_NEAREST);
    // ES 3.0 treats a depth texture as incomplete if it is filtered linearly without a compare
    // mode. Shadow maps can use linear filtering because their compare mode is set below; the
    // other surfaces start with nearest.
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, shadowMap ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (shadowMap)
    {
        // With this mode a shadow sampler returns the result of comparing its reference depth with
        // the stored one, passing where the reference is less than or equal.
        glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    return surface;
}

RenderSurfaceGLES30* GfxDeviceGLES30::CreateRenderbufferSurface(int width, int height, int samples, int dimension,
                                                                unsigned internalFormat)
{
    // The inner max keeps the upper bound at 1 or more, as std::clamp needs a range that is not
    // reversed. A request for 8 samples on a device that allows 4 gives 4, and a request for 0
    // gives 1.
    const int capped = std::clamp(samples, 1, std::max(GetGLESCaps().maxSamples, 1));
    auto make = [&]() {
        RenderSurfaceRenderbufferGLES30* surface = ZARVO_NEW(RenderSurfaceRenderbufferGLES30, kMemGfxDevice)();
        surface->width = width;
        surface->height = height;
        surface->samples = capped;
        surface->internalFormat = internalFormat;
        surface->CreateStorage();
        return surface;
    };
    if (dimension != kTexDimCUBE)
        return make();
    RenderSurfaceCubeRenderbufferGLES30* cube = ZARVO_NEW(RenderSurfaceCubeRenderbufferGLES30, kMemGfxDevice)();
    cube->kind = kSurfaceRenderbufferCubeGLES30;
    for (RenderSurfaceRenderbufferGLES30*& face : cube->faces)
        face = make();
    cube->samples = capped;
    return cube;
}

namespace
{
// Writes the fields shared by all kinds of surface once the kind is known. The kind test relies on
// the two texture kinds having the lowest values in the enumeration.
void FillSurfaceFields(RenderSurfaceGLES30& surface, TextureID texture, int width, int height, uint32_t createFlags,
                       bool color, int engineFormat, unsigned internalFormat)
{
    // Only a texture surface stands for the engine's texture.
    surface.textureID = surface.kind <= kSurfaceTextureCubeGLES30 ? texture : 0;
    surface.width = width;
    surface.height = height;
    // A renderbuffer surface already carries its capped sample count, which must survive here. The
    // others are raised to at least 1.
    surface.samples = std::max(surface.samples, 1);
    surface.flags = createFlags;
    surface.colorSurface = color;
    surface.engineFormat = engineFormat;
    surface.internalFormat = internalFormat;
}
} // namespace

// Picks one of three kinds: a dummy without storage, a texture when there is an engine texture and
// no multisampling, or a renderbuffer otherwise. Dimensions other than 2D and cube give an empty
// handle, so callers must be ready for one.
RenderSurfaceHandle GfxDeviceGLES30::CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                              int, int dimension, int format, uint32_t createFlags)
{
    if (dimension != kTexDim2D && dimension != kTexDimCUBE)
        return RenderSurfaceHandle();
    // The sRGB flag overrides the requested format altogether: the storage is then
    // GL_SRGB8_ALPHA8, while engineFormat still records what was asked for.
    const unsigned internalFormat =
        (createFlags & kCreateSRGB) ? unsigned(GL_SRGB8_ALPHA8) : GetRenderTextureInternalFormatGLES30(format);
    RenderSurfaceGLES30* surface = nullptr;
    // A depth-only render texture has no colour storage: its colour is a
    // record the framebuffer leaves out.
    if ((createFlags & kCreateNoGLObject) || internalFormat == 0)
        surface = ZARVO_NEW(RenderSurfaceDummyGLES30, kMemGfxDevice)();
    else if (texture && samples < 2)
        surface = CreateTextureSurface(texture, width, height, dimension, internalFormat, false);
    else
        surface = CreateRenderbufferSurface(width, height, samples, dimension, internalFormat);
    FillSurfaceFields(*surface, texture, width, height, createFlags, true, format, internalFormat);
    // Limiting this to texture kinds matters later: LeaveActiveTarget casts a surface with this
    // flag to a texture surface without a further check.
    surface->mipsOnLeave =
        surface->kind <= kSurfaceTextureCubeGLES30 && (createFlags & kCreateMipMap) && (createFlags & kCreateAutoMips);
    return RenderSurfaceHandle(surface);
}

RenderSurfaceHandle GfxDeviceGLES30::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                              int dimension, int depthFormat, uint32_t createFlags)
{
    RenderSurfaceGLES30* surface = nullptr;
    unsigned internalFormat = 0;
    if (depthFormat == 0 || (createFlags & kCreateNoGLObject))
        surface = ZARVO_NEW(RenderSurfaceDummyGLES30, kMemGfxDevice)();
    else
    {
        const bool shadowMap = (createFlags & kCreateShadowMap) != 0;
        // Depth that will be sampled as a shadow map takes its format from the texture table,
        // other depth from the renderbuffer table. The shadow flag alone decides, even where the
        // surface ends up as a texture.
        internalFormat =
            shadowMap ? GetDepthTextureFormatGLES30(depthFormat) : GetDepthRenderbufferFormatGLES30(depthFormat);
        if (texture && samples < 2)
            surface = CreateTextureSurface(texture, width, height, dimension, internalFormat, shadowMap);
        else
            surface = CreateRenderbufferSurface(width, height, samples, dimension, internalFormat);
    }
    FillSurfaceFields(*surface, texture, width, height, createFlags, false, depthFormat, internalFormat);
    return RenderSurfaceHandle(surface);
}

// Back buffer surfaces are left alone. For the rest the order matters: stop rendering to the
// surface, drop the framebuffers that use it, then free it and clear the caller's handle.
void GfxDeviceGLES30::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    RenderSurfaceGLES30* surface = AsSurface30(handle);
    if (!surface || surface->backBuffer)
        return;
    // ForgetSurface would erase the entry that m_ActiveFramebuffer points to, so the device moves
    // to the back buffer first.
    if (m_ActiveFramebuffer && m_ActiveFramebuffer->key.Uses(surface))
        BindBackBufferGLES30();
    if (m_FramebufferCache)
        m_FramebufferCache->ForgetSurface(surface);
    if (!HasEGLContext())
        surface->renderbuffer = 0;
    ZARVO_DELETE(surface, kMemGfxDevice);
    handle.Reset();
}

// Runs before each change of framebuffer and regenerates the mips of the colour target being left.
// Only colour slot 0 is considered. If the next framebuffer has the same first colour, rendering
// to it goes on and the work is put off, which also makes rebinding the active framebuffer cheap.
void GfxDeviceGLES30::LeaveActiveTarget(const FramebufferGLES30* next)
{
    RenderSurfaceGLES30* left = m_ActiveFramebuffer ? m_ActiveFramebuffer->key.colors[0] : nullptr;
    if (!left || !left->mipsOnLeave || (next && next->key.colors[0] == left))
        return;
    const GLuint name = static_cast<RenderSurfaceTextureGLES30*>(left)->textureName;
    const GLenum target = left->kind == kSurfaceTextureCubeGLES30 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    SelectTextureUnit(0);
    glBindTexture(target, name);
    glGenerateMipmap(target);
    // The texture was bound behind the unit cache's back. The value -1 makes the cached name match
    // no real texture, so the next use of unit 0 binds again.
    m_State.units[0].textureName = -1;
}

// Makes the window the target, which a null m_ActiveFramebuffer stands for. LeaveActiveTarget has
// to run first, while that pointer still names the old target.
void GfxDeviceGLES30::BindBackBufferGLES30()
{
    LeaveActiveTarget(nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const GLenum back = GL_BACK;
    // For framebuffer 0, ES 3.0 accepts exactly one draw buffer, either GL_BACK or GL_NONE.
    glDrawBuffers(1, &back);
    m_ActiveFramebuffer = nullptr;
    m_State.blendKnown = false;
}

// Binds a cached framebuffer, sets its draw buffers and carries out discards that were waiting on
// its surfaces. It does not compare with the active framebuffer, so the capture and grab code can
// call it with the active one to restore state after their blits.
void GfxDeviceGLES30::BindFramebufferGLES30(FramebufferGLES30& framebuffer)
{
    LeaveActiveTarget(&framebuffer);
    const FramebufferKeyGLES30& key = framebuffer.key;
    // ES 3.0 takes colour attachment i only at position i of the list.
    GLenum drawBuffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    // Room for the worst case: four colours plus depth and stencil.
    GLenum invalidate[6];
    int invalidateCount = 0;
    for (int i = 0; i < key.colorCount; ++i)
    {
        RenderSurfaceGLES30* color = key.colors[i];
        if (!color)
            continue;
        // A dummy keeps GL_NONE in its slot. With a texture, a dummy and a renderbuffer as
        // colours, the list is attachment 0, none, attachment 2.
        if (color->kind != kSurfaceDummyGLES30)
            drawBuffers[i] = GLenum(GL_COLOR_ATTACHMENT0 + i);
        if (color->surfaceFlags & kSurfaceDiscard)
        {
            invalidate[invalidateCount++] = GLenum(GL_COLOR_ATTACHMENT0 + i);
            color->surfaceFlags &= ~kSurfaceDiscard;
        }
    }
    if (RenderSurfaceGLES30* depth = key.depth;
        depth && depth->kind != kSurfaceDummyGLES30 && (depth->surfaceFlags & kSurfaceDiscard))
    {
        invalidate[invalidateCount++] = GL_DEPTH_ATTACHMENT;
        invalidate[invalidateCount++] = GL_STENCIL_ATTACHMENT;
        depth->surfaceFlags &= ~kSurfaceDiscard;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.name);
    // With no colours the count is raised to 1 and the single entry is GL_NONE, which turns colour
    // output off for a depth-only target.
    glDrawBuffers(std::max(key.colorCount, 1), drawBuffers);
    // The discard acts on the bound framebuffer, so it must follow the bind, and it must come
    // before any draw whose result should be kept.
    if (invalidateCount > 0)
        glInvalidateFramebuffer(GL_FRAMEBUFFER, invalidateCount, invalidate);
    m_ActiveFramebuffer = &framebuffer;
    // A depth-only target masks colour: the next blend state sets the mask again.
    m_State.blendKnown = false;
}

// Binds the chosen target again if the device has lost its applied mark, and does nothing
// otherwise. Capture and grab call it first so that their reads come from the right framebuffer.
void GfxDeviceGLES30::ApplyRenderTarget()
{
    if (IsRenderTargetApplied() || !HasEGLContext())
        return;
    if (m_ActiveFramebuffer)
        BindFramebufferGLES30(*m_ActiveFramebuffer);
    else
        BindBackBufferGLES30();
    MarkRenderTargetApplied();
}

// Turns the engine's handles into a cache key and binds the matching framebuffer, or the window
// when both colour 0 and depth are back buffer surfaces. Setting the same targets again costs no
// GL bind and is not counted as a change, but the current size is still refreshed.
void GfxDeviceGLES30::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int,
                                       int cubeFace)
{
    if (!HasEGLContext())
        return;
    FramebufferKeyGLES30 key;
    // The limit of four matches the draw buffer array in BindFramebufferGLES30, which is indexed
    // by this count.
    key.colorCount = std::clamp(count, 0, 4);
    for (int i = 0; i < key.colorCount; ++i)
        key.colors[i] = colors ? AsSurface30(colors[i]) : nullptr;
    key.depth = AsSurface30(depth);
    key.cubeFace = cubeFace;
    const bool wasApplied = IsRenderTargetApplied();
    bool bound = false;
    if (key.colors[0] && key.colors[0]->backBuffer && key.depth && key.depth->backBuffer)
    {
        if (m_ActiveFramebuffer || !wasApplied)
        {
            BindBackBufferGLES30();
            bound = true;
        }
        SetCurrentTargetSize(key.colors[0]->width, key.colors[0]->height);
    }
    else
    {
        FramebufferGLES30* framebuffer = GetFramebufferCache().GetFramebuffer(key);
        if (framebuffer != m_ActiveFramebuffer || !wasApplied)
        {
            BindFramebufferGLES30(*framebuffer);
            bound = true;
        }
        // Colour 0 sets the size and depth stands in for it. If neither is given, the earlier size
        // stays.
        const RenderSurfaceGLES30* size = key.colors[0] ? key.colors[0] : key.depth;
        if (size)
            SetCurrentTargetSize(size->width, size->height);
    }
    if (!bound)
        return;
    m_Stats.AddRenderTargetChange();
    // When the target was not marked as applied, the viewport and scissor are sent again from the
    // device's record as well, and only then is the mark set.
    if (!wasApplied)
    {
        glViewport(m_State.viewport[0], m_State.viewport[1], m_State.viewport[2], m_State.viewport[3]);
        glScissor(m_State.scissorRect[0], m_State.scissorRect[1], m_State.scissorRect[2], m_State.scissorRect[3]);
        MarkRenderTargetApplied();
    }
}

FramebufferGLES30* GfxDeviceGLES30::GetSingleColorFramebuffer(RenderSurfaceGLES30* color)
{
    FramebufferKeyGLES30 key;
    key.colorCount = 1;
    key.colors[0] = color;
    return GetFramebufferCache().GetFramebuffer(key);
}

// Puts the active target back on both the read and draw points after a blit that split them.
// Passing 0 leaves the read buffer selection as it is.
void GfxDeviceGLES30::RebindActiveFramebuffer(GLenum readBuffer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_ActiveFramebuffer ? m_ActiveFramebuffer->name : 0);
    if (readBuffer)
        glReadBuffer(readBuffer);
}

void GfxDeviceGLES30::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    RenderSurfaceGLES30* from = AsSurface30(source);
    RenderSurfaceGLES30* to = AsSurface30(destination);
    if (!from || !to || !from->colorSurface || !to->colorSurface || from->kind == kSurfaceDummyGLES30 ||
        to->kind == kSurfaceDummyGLES30)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GetSingleColorFramebuffer(from)->name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GetSingleColorFramebuffer(to)->name);
    // Source and destination rectangles are the same because ES 3.0 demands it when the source is
    // multisampled. The extent is the destination's.
    glBlitFramebuffer(0, 0, to->width, to->height, 0, 0, to->width, to->height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    RebindActiveFramebuffer(0);
}

// Copies depth from the active target into the given surface through a framebuffer built around
// it. Stencil is not copied. Without a colour surface the key has no colours, and a missing or
// dummy depth surface ends the call early.
void GfxDeviceGLES30::ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth)
{
    RenderSurfaceGLES30* colorSurface = AsSurface30(color);
    RenderSurfaceGLES30* depthSurface = AsSurface30(depth);
    if (!depthSurface || depthSurface->kind == kSurfaceDummyGLES30)
        return;
    FramebufferKeyGLES30 key;
    // Counting the slot only when a colour exists keeps a depth-only key the same as the one
    // SetRenderTargets would build for no colours, so the cache can share the entry.
    key.colorCount = colorSurface ? 1 : 0;
    key.colors[0] = colorSurface;
    key.depth = depthSurface;
    FramebufferGLES30* framebuffer = GetFramebufferCache().GetFramebuffer(key);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer->name);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_ActiveFramebuffer ? m_ActiveFramebuffer->name : 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer->name);
    // ES 3.0 allows only GL_NEAREST for depth, and it needs the same depth format on both sides.
    glBlitFramebuffer(0, 0, depthSurface->width, depthSurface->height, 0, 0, depthSurface->width, depthSurface->height,
                      GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    RebindActiveFramebuffer(0);
}

// Discards at once if the surface belongs to the target now bound, and otherwise leaves a mark for
// the next bind. A surface can sit in several colour slots, so the loop gathers each match instead
// of stopping at the first.
void GfxDeviceGLES30::DiscardContents(RenderSurfaceHandle& handle)
{
    RenderSurfaceGLES30* surface = AsSurface30(handle);
    if (!surface)
        return;
    GLenum attachments[6];
    int count = 0;
    if (m_ActiveFramebuffer)
    {
        const FramebufferKeyGLES30& key = m_ActiveFramebuffer->key;
        for (int i = 0; i < key.colorCount; ++i)
            if (key.colors[i] == surface)
                attachments[count++] = GLenum(GL_COLOR_ATTACHMENT0 + i);
        if (key.depth == surface)
            attachments[count++] = GL_DEPTH_STENCIL_ATTACHMENT;
    }
    else if (surface->backBuffer && IsRenderTargetApplied())
    {
        if (surface->colorSurface)
            attachments[count++] = GL_COLOR;
        else
        {
            // The window's buffers go by GL_DEPTH and GL_STENCIL; the attachment point names are
            // valid only for framebuffer objects.
            attachments[count++] = GL_DEPTH;
            attachments[count++] = GL_STENCIL;
        }
    }
    if (count > 0 && IsRenderTargetApplied())
        glInvalidateFramebuffer(GL_FRAMEBUFFER, count, attachments);
    else
        surface->surfaceFlags |= kSurfaceDiscard;
}

// Gives an empty handle when the window is the target or the index is outside the bound colours.
RenderSurfaceHandle GfxDeviceGLES30::GetActiveRenderColorSurface(int index)
{
    if (!m_ActiveFramebuffer || index < 0 || index >= m_ActiveFramebuffer->key.colorCount)
        return RenderSurfaceHandle();
    return RenderSurfaceHandle(m_ActiveFramebuffer->key.colors[index]);
}

RenderSurfaceHandle GfxDeviceGLES30::GetActiveRenderDepthSurface()
{
    return m_ActiveFramebuffer ? RenderSurfaceHandle(m_ActiveFramebuffer->key.depth) : RenderSurfaceHandle();
}

// A depth-format render texture still has a colour surface as a record, and its engineFormat shows
// what it is. The window counts as not depth-only.
bool GfxDeviceGLES30::IsDepthOnlyColorTarget() const
{
    const RenderSurfaceGLES30* color = m_ActiveFramebuffer ? m_ActiveFramebuffer->key.colors[0] : nullptr;
    return color && IsDepthRTFormat(color->engineFormat);
}

int GfxDeviceGLES30::GetColorTargetFormat() const
{
    const RenderSurfaceGLES30* color = m_ActiveFramebuffer ? m_ActiveFramebuffer->key.colors[0] : nullptr;
    return color ? color->engineFormat : -1;
}

// Finds the first colour slot with real storage, since dummies cannot be read. The result is -1
// both for the window and for a target without colour, so callers must check m_ActiveFramebuffer
// to tell them apart.
int GfxDeviceGLES30::FindActiveColorAttachment() const
{
    if (!m_ActiveFramebuffer)
        return -1;
    const FramebufferKeyGLES30& key = m_ActiveFramebuffer->key;
    for (int i = 0; i < key.colorCount; ++i)
        if (key.colors[i] && key.colors[i]->kind != kSurfaceDummyGLES30)
            return i;
    return -1;
}

// Reads a rectangle of the active target as RGBA bytes. Single-sampled targets are read directly;
// a multisampled one is first resolved into a temporary, because glReadPixels cannot read
// multisampled storage. The previous target is bound again afterwards.
bool GfxDeviceGLES30::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (!rgba32 || width <= 0 || height <= 0 || !HasEGLContext())
        return false;
    ApplyRenderTarget();
    if (m_ActiveFramebuffer)
    {
        const int index = FindActiveColorAttachment();
        const RenderSurfaceGLES30* color = index >= 0 ? m_ActiveFramebuffer->key.colors[index] : nullptr;
        if (!color || !IsScreenshotFormat(color->internalFormat))
        {
            LogMessage("Active FBO is not compatible with screenshots", 0, __FILE__, __LINE__, kLogModeError, 0, 0);
            return false;
        }
        const GLenum attachment = GLenum(GL_COLOR_ATTACHMENT0 + index);
        if (color->samples < 2)
        {
            glReadBuffer(attachment);
            ReadRGBA(left, bottom, width, height, rgba32);
            return true;
        }
        // Fetched before the read and draw points are split, because building a framebuffer
        // rebinds both. The temporary has the source's own format, as a multisample resolve
        // requires.
        FramebufferGLES30* temporary =
            GetFramebufferCache().GetTemporaryColorFramebuffer(color->internalFormat, color->width, color->height);
        const GLenum colorAttachment0 = GL_COLOR_ATTACHMENT0;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, temporary->name);
        glDrawBuffers(1, &colorAttachment0);
        glReadBuffer(attachment);
        // The blit starts at the origin instead of at left and bottom so that both rectangles are
        // identical and the pixels keep their coordinates. For left 10, bottom 20 and a size of
        // 100 by 50 it covers 110 by 70, and the read below can use the original position.
        glBlitFramebuffer(0, 0, left + width, bottom + height, 0, 0, left + width, bottom + height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        // From here the resolved copy is the source for reading. Each framebuffer object remembers
        // its own read buffer, so it is selected after the bind.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, temporary->name);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        ReadRGBA(left, bottom, width, height, rgba32);
        BindFramebufferGLES30(*m_ActiveFramebuffer);
        glReadBuffer(attachment);
        return true;
    }
    if (!BackBufferIsMultisampled())
    {
        ReadRGBA(left, bottom, width, height, rgba32);
        return true;
    }
    // The temporary needs to reach only the far corner of the rectangle, so its size follows the
    // request and not the window.
    FramebufferGLES30* temporary =
        GetFramebufferCache().GetTemporaryColorFramebuffer(GetBackBufferFormatGLES30(), left + width, bottom + height);
    const GLenum colorAttachment0 = GL_COLOR_ATTACHMENT0;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, temporary->name);
    glDrawBuffers(1, &colorAttachment0);
    glReadBuffer(GL_BACK);
    glBlitFramebuffer(0, 0, left + width, bottom + height, 0, 0, left + width, bottom + height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, temporary->name);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    ReadRGBA(left, bottom, width, height, rgba32);
    BindBackBufferGLES30();
    glReadBuffer(GL_BACK);
    return true;
}

bool GfxDeviceGLES30::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                    int destY)
{
    ImageReference destination;
    if (!ClipReadbackDestination(image, destX, destY, width, height, destination))
        return false;
    // The direct path needs rows that lie without gaps, as ReadRGBA writes them. Reading 256
    // columns into a 256 wide RGBA32 image gives 1024 bytes per row on both sides and goes
    // straight in; reading 128 columns would need 512 and takes the buffer below.
    if (image.GetFormat() == kTexFormatRGBA32 && destination.GetRowBytes() == width * 4 && destX == 0)
        return CaptureScreenshot(left, bottom, width, height, destination.GetImageData());
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    if (!CaptureScreenshot(left, bottom, width, height, pixels.data()))
        return false;
    ImageReference read(width, height, width * 4, kTexFormatRGBA32, pixels.data());
    // The copy goes through a tightly packed RGBA32 image, and BlitImage places it in the clipped
    // destination, whose format may differ.
    destination.BlitImage(read);
    return true;
}

// Copies a rectangle of the active target to the origin of a render texture. The plain window
// copies straight into a 2D texture; other cases blit, with a temporary in between when the format
// or the position differs. Window surfaces, dummies and multisampled surfaces are not accepted as
// destinations.
void GfxDeviceGLES30::GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle, int x, int y, int width,
                                            int height)
{
    RenderSurfaceGLES30* target = AsSurface30(color);
    if (!target || target->backBuffer || !HasEGLContext())
        return;
    if (target->samples >= 2)
    {
        ErrorString("GrabIntoRenderTexture(): Grabbing to MSAA RenderSurfaces is not supported");
        return;
    }
    if (target->kind == kSurfaceDummyGLES30)
        return;
    // The copies below read from the bound framebuffer, so the active target must really be bound
    // first.
    ApplyRenderTarget();
    const int index = FindActiveColorAttachment();
    if (m_ActiveFramebuffer && index < 0)
    {
        // No colour to copy from: what the target holds stays.
        ErrorString("Grab refused: the active render target has no colour attachment");
        return;
    }
    const RenderSurfaceGLES30* source = m_ActiveFramebuffer ? m_ActiveFramebuffer->key.colors[index] : nullptr;
    const bool multisampled = source ? source->samples > 1 : BackBufferIsMultisampled();
    if (target->kind == kSurfaceTexture2DGLES30 && !source && !multisampled)
    {
        SelectTextureUnit(0);
        glBindTexture(GL_TEXTURE_2D, static_cast<RenderSurfaceTextureGLES30*>(target)->textureName);
        RecordUnitTexture(0, static_cast<RenderSurfaceTextureGLES30*>(target)->textureName, kTexDim2D);
        // This reads the window's colours without a destination framebuffer, so no target change
        // is needed and nothing has to be restored.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
        return;
    }
    FramebufferGLES30* destination = GetSingleColorFramebuffer(target);
    const unsigned sourceFormat = source ? source->internalFormat : GetBackBufferFormatGLES30();
    // For the window the temporary extends from the origin to the far corner of the rectangle: x
    // 16, y 32 and a size of 64 by 64 need 80 by 96.
    const int sourceWidth = source ? source->width : x + width;
    const int sourceHeight = source ? source->height : y + height;
    const GLenum readBuffer = source ? GLenum(GL_COLOR_ATTACHMENT0 + index) : GLenum(GL_BACK);
    const GLenum colorAttachment0 = GL_COLOR_ATTACHMENT0;
    // With equal formats and a rectangle at the origin, source and destination coordinates are the
    // same, so a single blit may also resolve a multisampled source.
    if (sourceFormat == target->internalFormat && x == 0 && y == 0)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination->name);
        glDrawBuffers(1, &colorAttachment0);
        glReadBuffer(readBuffer);
    }
    else
    {
        FramebufferGLES30* temporary =
            GetFramebufferCache().GetTemporaryColorFramebuffer(sourceFormat, sourceWidth, sourceHeight);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, temporary->name);
        glDrawBuffers(1, &colorAttachment0);
        glReadBuffer(readBuffer);
        // The first blit keeps format and coordinates, as a resolve demands. The final one then
        // reads single-sampled pixels and is free to shift and convert them.
        glBlitFramebuffer(0, 0, sourceWidth, sourceHeight, 0, 0, sourceWidth, sourceHeight, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, temporary->name);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination->name);
        glDrawBuffers(1, &colorAttachment0);
    }
    // Both paths end here with the read and draw points set up. In the 16, 32 example it takes x
    // 16 to 80 and y 32 to 96 and writes them to 0 to 64 on both axes.
    glBlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (m_ActiveFramebuffer)
    {
        // Passing the active framebuffer itself means its mips are not regenerated here, because
        // the first colour stays the same.
        BindFramebufferGLES30(*m_ActiveFramebuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    else
    {
        BindBackBufferGLES30();
        glReadBuffer(GL_BACK);
    }
}

void GfxDeviceGLES30::DiscardBackBufferAtFrameEnd()
{
    // Only the window's depth and stencil: a render texture's stay.
    if (m_ActiveFramebuffer || !HasEGLContext())
        return;
    const GLenum attachments[2] = {GL_DEPTH, GL_STENCIL};
    GetGLESExtensionFunctions().glDiscardFramebufferEXT(GL_FRAMEBUFFER, 2, attachments);
}
