// The OpenGL ES 2.0 device's creation, capabilities, frames, thread
// ownership and recovery after a lost context.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramBinaryCache.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES20.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

using namespace gles;

namespace
{
// The configuration the device asks EGL for: a window surface with a 16-bit
// depth buffer that OpenGL ES 2.0 renders to.
const int32_t kConfigAttributes[] = {EGL_LEVEL,
                                     0,
                                     EGL_SURFACE_TYPE,
                                     EGL_WINDOW_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT,
                                     EGL_NATIVE_RENDERABLE,
                                     EGL_FALSE,
                                     EGL_DEPTH_SIZE,
                                     16,
                                     EGL_NONE};

// EGL calls the device makes whatever the driver offers.
const char* const kEGLCalls[] = {"eglGetError",    "eglInitialize",          "eglChooseConfig",
                                 "eglGetConfigAttrib", "eglCreateWindowSurface", "eglCreatePbufferSurface",
                                 "eglDestroySurface",  "eglBindAPI",             "eglCreateContext",
                                 "eglDestroyContext",  "eglMakeCurrent",         "eglGetCurrentContext",
                                 "eglSwapBuffers",     "eglTerminate"};

// While set, LookupGLESExtensionEntryPoint answers null, so optional paths that need a looked-up
// call turn themselves off. Relaxed ordering is enough because the flag publishes no other data.
std::atomic<bool> s_ExtensionEntryPointsRefused{false};
// A negative field means the driver is asked; zero or more replaces the driver's answer. Detection
// still clamps the value.
GLES20LimitOverrides s_Limits;

// Returns 0 when the driver rejects the name, since a failed glGetIntegerv leaves value as it was.
// Callers that need another fallback must supply it themselves, as the texture-unit query does.
int Query(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// An entry point under its own name, or with one of the vendor suffixes appended.
template <typename Function>
Function LookupWithSuffixes(const char* name)
{
    // The empty suffix comes first, so an unsuffixed entry point wins over a vendor's. For
    // "glGenQueries" the order is glGenQueries, glGenQueriesKHR, glGenQueriesOES and so on, up to
    // the first address that is not null.
    for (const char* suffix : {"", "KHR", "OES", "EXT", "NV"})
        if (void* address = LookupGLESExtensionEntryPoint((std::string(name) + suffix).c_str()))
            return reinterpret_cast<Function>(address);
    // Null is an ordinary result here. The caller stores it in the table, and code that uses the
    // entry has to check it or a capability flag derived from it.
    return nullptr;
}

// For calls whose suffix must match one particular extension, where another vendor's variant would
// be the wrong partner for the rest of the set.
template <typename Function>
Function LookupExact(const char* name)
{
    return reinterpret_cast<Function>(LookupGLESExtensionEntryPoint(name));
}

// An 8 × 8 framebuffer with a 16-bit depth renderbuffer and a texture, for
// asking whether a colour format renders.
class RenderTextureProbe
{
public:
    // Leaves the new framebuffer bound, because Renders attaches to whatever GL_FRAMEBUFFER names.
    // The depth storage belongs to the renderbuffer object, so unbinding it at the end loses
    // nothing. Needs a current context.
    RenderTextureProbe()
    {
        glGenFramebuffers(1, &m_Framebuffer);
        glGenRenderbuffers(1, &m_Depth);
        glGenTextures(1, &m_Texture);
        glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, m_Depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 8, 8);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // Detaches both images before deleting them and leaves framebuffer 0 bound, not the one that
    // was bound before the probe was made.
    ~RenderTextureProbe()
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteTextures(1, &m_Texture);
        glDeleteRenderbuffers(1, &m_Depth);
        glDeleteFramebuffers(1, &m_Framebuffer);
    }
    // Gives the one texture a new 8 × 8 image in the format asked about, attaches it with the
    // depth buffer and takes the driver's completeness status as the answer. One probe can
    // therefore test several formats in turn.
    bool Renders(GLenum format, GLenum type)
    {
        glBindTexture(GL_TEXTURE_2D, m_Texture);
        // The texture has a single level, and GL's default minification filter expects mipmaps.
        // Nearest filtering and edge clamping keep the texture itself complete on OpenGL ES 2.0.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // OpenGL ES 2.0 wants the internal format to equal the pixel format, so format is passed
        // twice. The null pointer allocates storage without uploading pixels.
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), 8, 8, 0, format, type, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_Texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_Depth);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glBindTexture(GL_TEXTURE_2D, 0);
        return status == GL_FRAMEBUFFER_COMPLETE;
    }

private:
    GLuint m_Framebuffer = 0;
    GLuint m_Depth = 0;
    GLuint m_Texture = 0;
};
} // namespace

// ---- Optional entry points and capabilities

void* LookupGLESExtensionEntryPoint(const char* name)
{
    if (s_ExtensionEntryPointsRefused.load(std::memory_order_relaxed) || !eglGetProcAddress)
        return nullptr;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// Affects later lookups only. Addresses already in the extension table stay there until
// LoadGLESExtensionEntryPoints fills it again.
void SetGLESExtensionEntryPointsRefused(bool refused)
{
    s_ExtensionEntryPointsRefused.store(refused, std::memory_order_relaxed);
}

// Copies the limits for the next run of DetectGLES20Capabilities; capabilities already detected do
// not change.
void SetGLES20LimitOverrides(const GLES20LimitOverrides& overrides)
{
    s_Limits = overrides;
}

// Refills the shared table, leaving null where a lookup finds nothing. An address alone does not
// prove support, since eglGetProcAddress may return one for a call the context lacks. Detection
// therefore pairs table entries with the extension string before it turns a feature on.
void LoadGLESExtensionEntryPoints()
{
    GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    ClearGLESSharedExtensionEntries(f);
    f.glGenQueries = LookupWithSuffixes<PFNGLGENQUERIESPROC>("glGenQueries");
    f.glDeleteQueries = LookupWithSuffixes<PFNGLDELETEQUERIESPROC>("glDeleteQueries");
    f.glBeginQuery = LookupWithSuffixes<PFNGLBEGINQUERYPROC>("glBeginQuery");
    f.glEndQuery = LookupWithSuffixes<PFNGLENDQUERYPROC>("glEndQuery");
    f.glGetQueryObjectuiv = LookupWithSuffixes<PFNGLGETQUERYOBJECTUIVPROC>("glGetQueryObjectuiv");
    f.glGetProgramBinary = LookupExact<PFNGLGETPROGRAMBINARYOESPROC>("glGetProgramBinaryOES");
    f.glProgramBinary = LookupExact<PFNGLPROGRAMBINARYOESPROC>("glProgramBinaryOES");
    // Uniform blocks are OpenGL ES 3.0's.
    f.glGetActiveUniformBlockiv = nullptr;
    f.glGetActiveUniformBlockName = nullptr;
    f.glUniformBlockBinding = nullptr;
    f.glGetActiveUniformsiv = nullptr;
    f.glBindBufferBase = nullptr;
    f.glMapBufferRange = LookupWithSuffixes<PFNGLMAPBUFFERRANGEPROC>("glMapBufferRange");
    f.glUnmapBuffer = LookupWithSuffixes<PFNGLUNMAPBUFFERPROC>("glUnmapBuffer");
    f.glFlushMappedBufferRange = LookupWithSuffixes<PFNGLFLUSHMAPPEDBUFFERRANGEPROC>("glFlushMappedBufferRange");
    f.glDiscardFramebufferEXT = LookupWithSuffixes<PFNGLDISCARDFRAMEBUFFEREXTPROC>("glDiscardFramebufferEXT");
    f.glMapBufferOES = LookupWithSuffixes<PFNGLMAPBUFFEROESPROC>("glMapBufferOES");
    f.glDrawBuffersNV = LookupWithSuffixes<PFNGLDRAWBUFFERSNVPROC>("glDrawBuffersNV");
    // The multisample entries start out null here. DetectMultisampleExtensions fills them
    // afterwards, so running this function again without that one would drop multisampling calls
    // that the capability flags still promise.
    f.glRenderbufferStorageMultisample = nullptr;
    f.glResolveMultisampleFramebufferAPPLE = nullptr;
    f.glFramebufferTexture2DMultisample = nullptr;
}

namespace
{
// Looks for two ways to multisample. The APPLE extension renders to a multisampled renderbuffer
// and resolves with an explicit call; the IMG and EXT extensions attach a texture directly and the
// driver resolves it. A path's flag goes on only when both of its calls were found.
void DetectMultisampleExtensions(GLESCapabilities& glesCaps)
{
    GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    glesCaps.hasAppleMultisampleResolve = false;
    glesCaps.hasMultisampledRenderToTexture = false;
    if (QueryGLESExtension("GL_APPLE_framebuffer_multisample"))
    {
        f.glRenderbufferStorageMultisample =
            LookupExact<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC>("glRenderbufferStorageMultisampleAPPLE");
        f.glResolveMultisampleFramebufferAPPLE =
            LookupExact<PFNGLRESOLVEMULTISAMPLEFRAMEBUFFERAPPLEPROC>("glResolveMultisampleFramebufferAPPLE");
        if (f.glRenderbufferStorageMultisample && f.glResolveMultisampleFramebufferAPPLE)
        {
            glesCaps.hasAppleMultisampleResolve = true;
            glesCaps.maxSamplesQueryEnum = GL_MAX_SAMPLES_APPLE;
        }
        else
            f.glRenderbufferStorageMultisample = nullptr, f.glResolveMultisampleFramebufferAPPLE = nullptr;
    }
    // IMG is asked first and wins when both names are advertised. The same choice picks the two
    // function names and the sample-count enum, so the three stay from one extension.
    const bool img = QueryGLESExtension("GL_IMG_multisampled_render_to_texture");
    if (img || QueryGLESExtension("GL_EXT_multisampled_render_to_texture"))
    {
        f.glRenderbufferStorageMultisample = LookupExact<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC>(
            img ? "glRenderbufferStorageMultisampleIMG" : "glRenderbufferStorageMultisampleEXT");
        f.glFramebufferTexture2DMultisample = LookupExact<PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC>(
            img ? "glFramebufferTexture2DMultisampleIMG" : "glFramebufferTexture2DMultisampleEXT");
        if (f.glRenderbufferStorageMultisample && f.glFramebufferTexture2DMultisample)
        {
            glesCaps.hasMultisampledRenderToTexture = true;
            glesCaps.maxSamplesQueryEnum = img ? GL_MAX_SAMPLES_IMG : GL_MAX_SAMPLES_EXT;
        }
        else
        {
            // The two paths share the storage entry: no flag stays on without its calls.
            f.glRenderbufferStorageMultisample = nullptr;
            // If the APPLE path had succeeded above, its storage entry has just been overwritten
            // by this lookup, so that path has to go as well. With both flags false,
            // hasMultiSample comes out false.
            f.glFramebufferTexture2DMultisample = nullptr;
            f.glResolveMultisampleFramebufferAPPLE = nullptr;
            glesCaps.hasAppleMultisampleResolve = false;
        }
    }
}
} // namespace

// The order matters: loading the table clears the multisample entries, so their detection follows
// it, and the renderer detection runs before isTegra and isAdreno are read.
void DetectGLESCommonCapabilities(DeviceCapabilities& caps, GLESCapabilities& glesCaps)
{
    LoadGLESExtensionEntryPoints();
    DetectMultisampleExtensions(glesCaps);
    caps.hasMultiSample = glesCaps.hasAppleMultisampleResolve || glesCaps.hasMultisampledRenderToTexture;
    // Only the render-to-texture extensions resolve by themselves; with the APPLE path alone the
    // resolve call has to be made explicitly.
    caps.hasMultiSampleAutoResolve = glesCaps.hasMultisampledRenderToTexture;
    DetectGLESRenderer(caps, glesCaps);
    // The OES token has a different value from OpenGL ES 3.0's GL_HALF_FLOAT. The half-float
    // render-texture probes read the type from this field, so it must be set before them.
    glesCaps.halfFloatTextureType = GL_HALF_FLOAT_OES;
    glesCaps.hasProgramBinary = DetectGLESProgramBinaryCache(false);
    glesCaps.fragmentHighPrecision = glesCaps.isTegra || glesCaps.isAdreno;
}

// Fills both capability records from the current context, which must exist by now. The shared
// detection comes first because later steps read its results: the extension table, the vendor
// flags and the half-float type.
void DetectGLES20Capabilities(DeviceCapabilities& caps, GLESCapabilities& glesCaps)
{
    glesCaps.usesUniformBlocks = false;
    DetectGLESCommonCapabilities(caps, glesCaps);
    auto has = [](const char* name) { return QueryGLESExtension(name); };
    const GLESExtensionFunctions& f = GetGLESExtensionFunctions();

    caps.shaderCaps = 30;
    caps.maxLights = 4;
    caps.hasAnisoFilter = has("GL_EXT_texture_filter_anisotropic");
    // The query's enum belongs to the extension, so it is asked only when the extension is there.
    // A level of 1 means no anisotropic filtering.
    caps.maxAnisoLevel = caps.hasAnisoFilter ? Query(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT) : 1;

    int units = s_Limits.combinedTextureUnits;
    if (units < 0)
    {
        GLint value = 32;  // what stays when the query leaves it alone
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &value);
        units = value;
    }
    // Keeps the count between 1 and 32 whether it came from the driver or an override: 96 becomes
    // 32, and 0 becomes 1. The three unit limits then share the one number.
    units = std::clamp(units, 1, 32);
    caps.maxTexImageUnits = caps.maxTexCoords = caps.maxTexUnits = units;

    caps.maxTextureSize = Query(GL_MAX_TEXTURE_SIZE);
    caps.maxCubeMapSize = Query(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    caps.maxRenderTextureSize = Query(GL_MAX_RENDERBUFFER_SIZE);
    caps.hasMipLevelBias = has("GL_EXT_texture_lod_bias");
    glesCaps.hasMipMaxLevel = has("GL_APPLE_texture_max_level");

    caps.hasBlendSquare = caps.hasSeparateAlphaBlend = caps.hasBlendSub = true;
    caps.hasBlendMinMax = has("GL_EXT_blend_minmax");
    caps.hasBlendLogicOps = false;
    caps.hasS3TCCompression = false;
    caps.hasAutoMipMapGeneration = true;
    caps.has3DTextures = false;
    // The conditional operator binds more loosely than ||, so either extension gives kNPOTFull.
    // Without them, core OpenGL ES 2.0 samples non-power-of-two textures only with edge clamping
    // and no mipmaps.
    caps.npot = has("GL_OES_texture_npot") || has("GL_ARB_texture_non_power_of_two") ? kNPOTFull : kNPOTRestricted;
    caps.npotRT = caps.npot;
    caps.hasRenderToTexture = true;
    caps.hasRenderToCubemap = true;
    caps.shadowFlagA = false;
    caps.glesFlagA = false;

    // Texture formats.
    for (int format = 0; format < kTextureFormatCapsCount; ++format)
        caps.supportsTextureFormat[format] = format >= 1 && format <= 14;
    // Takes two formats back out of the range 1 to 14 that the loop switched on. The extension
    // formats are detected after the loop because it writes every slot and would erase their
    // answers.
    caps.supportsTextureFormat[5] = caps.supportsTextureFormat[8] = false;
    DetectGLESExtensionTextureFormats(caps);
    caps.supportsTextureFormat[34] = has("GL_OES_compressed_ETC1_RGB8_texture");

    // Depth and stencil (before the render-texture formats, which read them).
    glesCaps.hasPackedDepthStencil = has("GL_OES_packed_depth_stencil");
    // Stencil support is read from the packed format here, before the Adreno case below may clear
    // that flag.
    caps.hasStencil = caps.hasTwoSidedStencil = glesCaps.hasPackedDepthStencil;
    caps.hasRenderTargetStencil = caps.hasStencil;
    // An Adreno driver with packed depth-stencil but no cube-map depth textures keeps hasStencil
    // true, yet ends with hasPackedDepthStencil and hasStencilInDepthTexture false. Moving this
    // above the stencil lines would take stencil away from it altogether.
    if (glesCaps.isAdreno && !has("GL_OES_depth_texture_cube_map"))
        glesCaps.hasPackedDepthStencil = false;
    caps.hasNativeDepthTexture = has("GL_OES_depth_texture") || has("GL_GOOGLE_depth_texture");
    caps.hasStencilInDepthTexture = glesCaps.hasPackedDepthStencil && caps.hasNativeDepthTexture;
    glesCaps.hasDepth24 = has("GL_OES_depth24");
    caps.hasNativeShadowMap = has("GL_EXT_shadow_samplers");

    // Render-texture formats.
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        if (format != kRTFormatDefault && format != kRTFormatDefaultHDR)
            caps.supportsRenderTextureFormat[format] = false;
    // Format 0 is taken as renderable without a probe. The loop above leaves the two default slots
    // as they were, since they are not formats to be tested here.
    caps.supportsRenderTextureFormat[0] = true;
    const bool rg = has("GL_EXT_texture_rg");
    caps.supportsRenderTextureFormat[16] = rg;
    {
        // The probe has a scope of its own, so its destructor unbinds and deletes the temporary
        // objects as soon as the colour formats are settled.
        RenderTextureProbe probe;
        caps.supportsRenderTextureFormat[4] = probe.Renders(GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
        caps.supportsRenderTextureFormat[5] = probe.Renders(GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4);
        caps.supportsRenderTextureFormat[6] = probe.Renders(GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1);
        // One extension allows float textures and the other allows rendering to them, so both are
        // needed before probing. The one- and two-channel formats also need GL_EXT_texture_rg,
        // which supplies their pixel formats.
        if (has("GL_OES_texture_float") && has("GL_EXT_color_buffer_float"))
        {
            caps.supportsRenderTextureFormat[11] = probe.Renders(GL_RGBA, GL_FLOAT);
            if (rg)
            {
                caps.supportsRenderTextureFormat[14] = probe.Renders(GL_RED_EXT, GL_FLOAT);
                caps.supportsRenderTextureFormat[12] = probe.Renders(GL_RG_EXT, GL_FLOAT);
            }
        }
        if (has("GL_OES_texture_half_float") && has("GL_EXT_color_buffer_half_float"))
        {
            caps.supportsRenderTextureFormat[2] = probe.Renders(GL_RGBA, glesCaps.halfFloatTextureType);
            if (rg)
            {
                caps.supportsRenderTextureFormat[15] = probe.Renders(GL_RED_EXT, glesCaps.halfFloatTextureType);
                caps.supportsRenderTextureFormat[13] = probe.Renders(GL_RG_EXT, glesCaps.halfFloatTextureType);
            }
        }
    }
    // These two are not probed: they follow the depth-texture and shadow-sampler extensions found
    // above, which is why that block must come first.
    caps.supportsRenderTextureFormat[1] = caps.hasNativeDepthTexture;
    caps.supportsRenderTextureFormat[3] = caps.hasNativeShadowMap;
    caps.supportsRenderTextureFormat[8] = caps.supportsRenderTextureFormat[10] = false;

    caps.has16BitFloatVertex = has("GL_OES_vertex_half_float");
    caps.needsToSwizzleVertexColors = false;
    caps.hasSRGBReadWrite = has("GL_EXT_sRGB") && has("GL_NV_sRGB_formats");
    glesCaps.hasNonlinearDepth = has("GL_NV_depth_nonlinear");

    // Each of these flags needs the extension's name and its calls. The name can be advertised
    // while lookups are being refused, and an address can exist without the extension; either
    // alone would lead to a bad call.
    glesCaps.hasMapBuffer = has("GL_OES_mapbuffer") && f.glMapBufferOES && f.glUnmapBuffer;
    glesCaps.hasMapBufferRange = has("GL_EXT_map_buffer_range") && f.glMapBufferRange && f.glUnmapBuffer;
    glesCaps.hasNVDrawBuffers = has("GL_NV_draw_buffers") && has("GL_NV_fbo_color_attachments") && f.glDrawBuffersNV;
    caps.maxMRTs = 1;
    if (glesCaps.hasNVDrawBuffers)
    {
        // The limit's enum belongs to the NV extension, so it is asked only inside this branch. A
        // driver that reports 8 gives 4, and a failed query's 0 becomes 1; without the extension
        // maxMRTs stays 1.
        const int drawBuffers = s_Limits.maxDrawBuffers >= 0 ? s_Limits.maxDrawBuffers : Query(GL_MAX_DRAW_BUFFERS_NV);
        caps.maxMRTs = std::clamp(drawBuffers, 1, 4);
    }

    // These choices follow the GPU vendor and not an extension. Mali gets both client-memory
    // preferences, while PowerVR and Adreno get the first one but not the index one.
    glesCaps.prefersClientMemoryBuffers = glesCaps.isPowerVR || glesCaps.isAdreno || glesCaps.isMali;
    glesCaps.prefersClientIndexMemory = glesCaps.isMali;
    glesCaps.alphaTestCutoffWorkaround = glesCaps.isPowerVR || glesCaps.isAdreno;
    glesCaps.usesMappedBufferRings = false;
    glesCaps.maliBufferPolicy = glesCaps.isMali;
    glesCaps.hasDiscardFramebuffer = has("GL_EXT_discard_framebuffer") && f.glDiscardFramebufferEXT;
    glesCaps.hasHalfFloatLinearFilter = has("GL_OES_texture_half_float_linear");
    // Tests the version the driver reports, not the version of this device. An Adreno driver whose
    // string says "OpenGL ES 3.0" leaves this off even when it runs the 2.0 device.
    glesCaps.finishBeforeTextureUpload =
        glesCaps.isAdreno && std::strstr(caps.driverVersionString.c_str(), "OpenGL ES 2") != nullptr;
}

// ---- The device

GfxDeviceGLES20::GfxDeviceGLES20() : GfxDeviceGLES20(kGfxRendererOpenGLES20)
{
}

// Serves the 3.0 renderer as well, which here changes the log line and m_Renderer. The back-buffer
// records and the default target must be set up before InvalidateState, which can apply a render
// target. During construction that call runs this class's version, not a derived one.
GfxDeviceGLES20::GfxDeviceGLES20(GfxDeviceRenderer renderer)
{
    SetCurrentGLESState(&m_State);
    PrintConsole(renderer == kGfxRendererOpenGLES30 ? "Creating OpenGL ES 3.0 graphics device\n"
                                                    : "Creating OpenGLES2.0 graphics device\n");
    m_Renderer = renderer;
    m_IsThreadable = true;
    m_MaxBufferedFrames = -1;

    // The back buffer: a colour and a depth record the render targets name.
    m_BackBufferColorRecord.colorSurface = true;
    m_BackBufferColorRecord.backBuffer = true;
    m_BackBufferDepthRecord.backBuffer = true;
    // The target points at records that are members of this device, so these pointers are valid
    // only as long as the device is.
    m_DefaultTarget.colors[0] = &m_BackBufferColorRecord;
    m_DefaultTarget.depth = &m_BackBufferDepthRecord;
    m_DefaultTarget.colorCount = 1;
    m_PendingTarget = m_AppliedTarget = m_DefaultTarget;
    // Framebuffer 0 is registered for the default target. It is not an object the device
    // generated, so the destructor skips zero entries when it deletes.
    m_Framebuffers[m_DefaultTarget] = 0;
    SetBackBufferColorSurface(&m_BackBufferColorRecord);
    SetBackBufferDepthSurface(&m_BackBufferDepthRecord);
    InvalidateState();
}

// With a context, the GL objects are deleted by name; without one, the uniform buffers are told to
// forget their names and no GL delete is issued here. Either way this has to happen before
// ShutdownEGL takes the context away.
GfxDeviceGLES20::~GfxDeviceGLES20()
{
    if (HasEGLContext())
    {
        FlushFixedFunctionPrograms();
        for (auto& entry : m_Framebuffers)
            if (entry.second)
                glDeleteFramebuffers(1, &entry.second);
        for (GLuint* name : {&m_ReadFramebuffer, &m_ResolveFramebuffer})
            if (*name)
                glDeleteFramebuffers(1, name);
        if (m_QuadIndexBuffer)
            glDeleteBuffers(1, &m_QuadIndexBuffer);
        m_UniformBuffers.Clear();
    }
    else
        m_UniformBuffers.Clear(false);
    // Outside the branch because the object's memory must be released with or without a context,
    // and before ShutdownEGL so that a living context is still there for it.
    if (m_DynamicVBO)
        ZARVO_DELETE(m_DynamicVBO, kMemGfxDevice);
    ShutdownEGL();
    // m_State is about to be destroyed, so the global pointer set in the constructor must not keep
    // pointing at it.
    SetCurrentGLESState(nullptr);
}

// Brings the state block and the context back into agreement: first the cached values are
// forgotten, then a known starting state is set in both. Without a context only the device's own
// records are reset.
void GfxDeviceGLES20::InvalidateState()
{
    ResetSharedState();
    // The quad index buffer of immediate mode is made again on its next use.
    if (m_QuadIndexBuffer && HasEGLContext())
        glDeleteBuffers(1, &m_QuadIndexBuffer);
    // Cleared even when nothing could be deleted, so that a stale name or quad count is not taken
    // for a usable buffer.
    m_QuadIndexBuffer = 0;
    m_QuadIndexBufferQuads = 0;
    if (!HasEGLContext())
        return;
    SetEnabledAttributes(0);
    // GL starts with counter-clockwise front faces, while this device begins with clockwise ones.
    // The cached value is written along with the call so the two agree.
    glFrontFace(GL_CW);
    m_State.frontFace = GL_CW;
    if (IsGfxDevice())
    {
        m_TargetApplied = false;
        ApplyRenderTarget();
    }
    // No depth test and no depth writes until a state says otherwise.
    GfxDepthState defaults;
    // The cached fields and the GL calls below form one step. Changing one side alone would leave
    // m_State describing a state the context is not in.
    m_State.depth = CreateDepthState(defaults);
    m_State.depthFunction = 0;
    m_State.depthWrite = 0;
    glDepthFunc(GL_NEVER);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
}

// Makes no GL call: it marks both back-buffer surfaces to be cleared when bound and makes the
// default target pending. A target left pending from the previous frame is dropped.
void GfxDeviceGLES20::BeginFrame()
{
    m_InsideFrame = true;
    m_BackBufferColorRecord.clearOnBind = true;
    m_BackBufferDepthRecord.clearOnBind = true;
    m_PendingTarget = m_DefaultTarget;
    m_TargetApplied = false;
}

void GfxDeviceGLES20::EndFrame()
{
    DiscardBackBufferAtFrameEnd();
    m_FinishedThisFrame = false;
    m_InsideFrame = false;
}

// Tells the driver that the back buffer's depth and stencil are not needed after the frame, which
// spares tile-based GPUs from writing them to memory. Colour is left out because it is still to be
// presented.
void GfxDeviceGLES20::DiscardBackBufferAtFrameEnd()
{
    if (m_AppliedTarget.depth == &m_BackBufferDepthRecord && GetGLESCaps().hasDiscardFramebuffer)
    {
        // The extension names attachments differently for the window's framebuffer and for
        // framebuffer objects, and rejects the wrong kind. Back-buffer depth used with another
        // colour surface, or a nonzero m_DefaultFramebuffer, therefore takes the GL_*_ATTACHMENT
        // names.
        const bool windowFramebuffer =
            m_AppliedTarget.colors[0] == &m_BackBufferColorRecord && m_DefaultFramebuffer == 0;
        const GLenum attachments[2] = {GLenum(windowFramebuffer ? GL_DEPTH_EXT : GL_DEPTH_ATTACHMENT),
                                       GLenum(windowFramebuffer ? GL_STENCIL_EXT : GL_STENCIL_ATTACHMENT)};
        GetGLESExtensionFunctions().glDiscardFramebufferEXT(GL_FRAMEBUFFER, 2, attachments);
    }
}

void GfxDeviceGLES20::PresentFrame()
{
    PresentEGLSurface();
}

bool GfxDeviceGLES20::IsValidState()
{
    return !IsEGLContextLost();
}

// True means the device can be used, either because the context was not lost or because it has
// been made again; false means recovery failed.
bool GfxDeviceGLES20::HandleInvalidState()
{
    if (!IsEGLContextLost())
        return true;
    return RecoverLostContext();
}

// The order is essential. The old names are forgotten before the reload creates new objects, or
// the new ones would be thrown away with them. When the context cannot be made, it returns before
// any record has been touched here.
bool GfxDeviceGLES20::RecoverLostContext()
{
    const char* prefix = m_Renderer == kGfxRendererOpenGLES30 ? "GLES30" : "GLES20";
    if (!RecreateEGLContext())
    {
        PrintConsole("%s: the lost context could not be made again\n", prefix);
        return false;
    }
    PrintConsole("%s: recovering from a lost context\n", prefix);
    PrepareRecoveredContext();
    ForgetLostContextObjects();
    ReloadGfxResources(kGfxReloadReleaseRenderTextures | kGfxReloadShaders | kGfxReloadTextures);
    // Comes last because reloading resources can change bindings. The quad buffer's name is
    // already 0 by now, so this does not delete an old name that the new context may have given to
    // another object.
    InvalidateState();
    return true;
}

// Drops names without glDelete calls: the new context may hand out the same numbers again, and
// deleting an old one could destroy a new object.
void GfxDeviceGLES20::ForgetLostContextObjects()
{
    // Every GL name the device and its objects held died with the old context.
    m_State.boundProgram = -1;
    m_FixedPrograms.clear();
    m_FixedVertexShaders.clear();
    m_FixedFragmentShaders.clear();
    m_LastFixedProgram = nullptr;
    m_Framebuffers.clear();
    m_Framebuffers[m_DefaultTarget] = 0;
    m_UniformBuffers.Clear(false);
    m_ReadFramebuffer = m_ResolveFramebuffer = 0;
    m_QuadIndexBuffer = 0;
    m_QuadIndexBufferQuads = 0;
    m_FirstUseDone = false;
    m_TextureMemory.clear();
    // Buffers are recreated instead of forgotten, since their owners still hold them; the new
    // context must therefore exist already. The dynamic buffer is handled separately because
    // GetDynamicVBO makes it without calling OnCreateVBO.
    for (VBO& vbo : m_LiveVBOs)
        vbo.RecreateAfterContextLoss();
    if (m_DynamicVBO)
        m_DynamicVBO->RecreateAfterContextLoss();
    ResetGLESExtensionString(nullptr);
}

void GfxDeviceGLES20::ActivateOnCurrentThread(bool)
{
    MakeEGLContextCurrent();
}

// Does something only when a worker drives the device; otherwise the context is left where it is.
void GfxDeviceGLES20::AcquireThreadOwnership()
{
    if (IsDrivenByWorker())
        MakeEGLContextCurrent();
}

// An EGL context can be current on one thread at a time, so this thread must let go before another
// can acquire it. A thread that does not hold the context returns without flushing or releasing.
void GfxDeviceGLES20::ReleaseThreadOwnership()
{
    if (!IsDrivenByWorker() || !IsEGLContextCurrent())
        return;
    // Work queued on the context must be on its way before another thread draws on it.
    glFlush();
    ReleaseEGLContext();
}

int GfxDeviceGLES20::GetCurrentTargetWidth() const
{
    return m_TargetWidth;
}

int GfxDeviceGLES20::GetCurrentTargetHeight() const
{
    return m_TargetHeight;
}

void GfxDeviceGLES20::SetCurrentTargetSize(int width, int height)
{
    m_TargetWidth = width;
    m_TargetHeight = height;
}

// Both back-buffer records take the new size along with the current target size. Clearing
// m_TargetApplied marks the target as needing to be applied again, as what was applied before used
// the old size.
void GfxDeviceGLES20::SetCurrentWindowSize(int width, int height)
{
    // Headless, the pbuffer takes the window's new size.
    ResizeEGLSurface(width, height);
    m_BackBufferColorRecord.width = m_BackBufferDepthRecord.width = width;
    m_BackBufferColorRecord.height = m_BackBufferDepthRecord.height = height;
    SetCurrentTargetSize(width, height);
    m_TargetApplied = false;
}

VBO* GfxDeviceGLES20::CreateVBO()
{
    VBOGLES20* vbo = ZARVO_NEW(VBOGLES20, kMemGfxDevice)(*this);
    OnCreateVBO(vbo);
    return vbo;
}

// Creates the buffer on first use and returns the same one afterwards. The device owns it until
// its destructor, so callers must not delete it. There is no lock, so the first call must not race
// with another.
StreamingVertexBuffer& GfxDeviceGLES20::GetDynamicVBO()
{
    if (!m_DynamicVBO)
        m_DynamicVBO = ZARVO_NEW(StreamingVertexBufferGLES20, kMemGfxDevice)(*this);
    return *m_DynamicVBO;
}

// Checks the core GL names, the EGL names above and eglGetProcAddress, which is tested separately
// because that list does not include it. The libraries must have been loaded first, or their calls
// would count as missing.
bool HasGLESDeviceCalls(const char* messagePrefix)
{
    // A library that lacks a call the device makes unconditionally: no device,
    // rather than a call through a null pointer later.
    int coreCount = 0;
    const char* const* core = GetGLES20CoreEntryPointNames(&coreCount);
    if (!FindMissingGLESEntryPoints(core, coreCount).empty() ||
        !FindMissingGLESEntryPoints(kEGLCalls, int(sizeof(kEGLCalls) / sizeof(kEGLCalls[0]))).empty() ||
        !eglGetProcAddress)
    {
        PrintConsole("%s: the system's OpenGL ES libraries lack calls this device makes\n", messagePrefix);
        return false;
    }
    return true;
}

// Works in a fixed order: load the library, check its calls, make the context, detect
// capabilities, then construct the device. Null is returned only for the library steps. Without a
// window or a context a device is still made, and its InvalidateState stops before any GL call.
GfxDevice* CreateGfxDeviceGLES20()
{
    // A library that is already loaded is kept; loading is attempted only when the kind is 0.
    if (GetLoadedGLESLibraryKind() == 0 && !LoadGLES20EntryPoints())
        return nullptr;
    if (!HasGLESDeviceCalls("GLES20"))
        return nullptr;
    HWND__* window = ScreenManagerInterface::Get().GetWindow();
    static const GLESContextRequest request{"GLES20", kConfigAttributes, 2};
    if (!window)
        ErrorString("gles20: Can't initialize because HWND not set up");
    else
        InitializeEGL(window, request);
    if (HasEGLContext())
    {
        // Resets the extension string before detection, as ForgetLostContextObjects also does, so
        // that answers come from the context just made.
        ResetGLESExtensionString(nullptr);
        DetectGLES20Capabilities(GetGraphicsCaps(), GetGLESCaps());
    }
    return ZARVO_NEW(GfxDeviceGLES20, kMemGfxDevice)();
}
