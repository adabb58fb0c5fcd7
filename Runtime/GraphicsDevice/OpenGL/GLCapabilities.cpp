/*
 * Turns what an OpenGL driver reports into the capability flags that rendering code reads.
 * ReadCurrentGLDriver gathers strings and limits from the current context into a report.
 * InitGLCapabilities works from that report: it installs the extension strings, derives the flags,
 * then lets the driver workarounds overwrite them. ProbeGLRenderTextureFormats returns to the live
 * context for three formats and must come later, since it depends on hasRenderToTexture.
 * CheckGPURequirements needs the finished capabilities and the installed extension strings too.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"
#include "Platform/WGL/WinGL.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The instance is built on the first call and shared by all callers, so what InitGLCapabilities
// writes into it stays visible for the rest of the run.
GLCapabilities& GetGLCaps()
{
    static GLCapabilities caps;
    return caps;
}

namespace
{
// The driver is read through the current context's entry points, not the GL
// library's exports: linking the library for these reads would load it in
// runs that never draw. Null without a current context.
template <typename Function>
Function ContextFunction(const char* name)
{
    return reinterpret_cast<Function>(wglGetProcAddress(name));
}

// A missing entry point or a null answer becomes an empty string, so the searches made on the
// report need no null checks.
std::string GLString(GLenum name)
{
    auto getString = ContextFunction<decltype(&glGetString)>("glGetString");
    const char* text = getString ? reinterpret_cast<const char*>(getString(name)) : nullptr;
    return text ? text : "";
}

// Errors left by earlier calls are drained before the query, so the check after it speaks for this
// enum alone.
int GLInteger(GLenum name, int fallback)
{
    auto getError = ContextFunction<decltype(&glGetError)>("glGetError");
    auto getIntegerv = ContextFunction<decltype(&glGetIntegerv)>("glGetIntegerv");
    if (!getError || !getIntegerv)
        return fallback;
    while (getError() != GL_NO_ERROR)
    {
    }
    GLint value = fallback;
    getIntegerv(name, &value);
    // An enum the context does not know leaves the fallback in place.
    return getError() == GL_NO_ERROR ? value : fallback;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Only the value "yes" turns the workarounds off; an unset variable or a value such as "1" leaves
// them on.
bool WorkaroundsDisabled()
{
    const char* value = std::getenv("ZARVO_DISABLE_GRAPHICS_DRIVER_WORKAROUNDS");
    return value && StrICmp(value, "yes") == 0;
}

// Clears the whole format table along with the switches. ProbeGLRenderTextureFormats then finds
// hasRenderToTexture false and returns at once, so its three entries stay cleared as well. One
// colour target remains, so maxMRTs goes to 1 and not to 0.
void DisableRenderTextures(DeviceCapabilities& caps)
{
    caps.hasRenderToTexture = caps.hasRenderToCubemap = false;
    std::fill(std::begin(caps.supportsRenderTextureFormat), std::end(caps.supportsRenderTextureFormat), false);
    caps.maxMRTs = 1;
}

void ApplyGLVersionWorkarounds(const GLDriverReport& report, GLVersion& version)
{
    if (WorkaroundsDisabled())
    {
        PrintConsole("GL: disabling graphics workarounds\n");
        return;
    }
    // rfind with position 0 matches only at the start of the vendor string. Versions are held as
    // major × 10 + minor, so 20 stands for 2.0.
    if (report.vendor.rfind("SiS", 0) == 0 && version.version >= 20 &&
        (Contains(report.renderer, "Compatible VGA") || Contains(report.renderer, "630/730")))
    {
        PrintConsole("GL: Wrong GL version reported, treating as GL 1.1\n");
        // With 11 in place, each later version test takes the old path, and CheckGPURequirements
        // goes on to report that OpenGL 1.2 is required.
        version = {11, 1, 1};
    }
}

void ApplyGLDriverWorkarounds(const GLDriverReport& report, int version, DeviceCapabilities& caps,
                              GLCapabilities& gl)
{
    // The flags are reset ahead of the early return below, so they are false even when workarounds
    // are disabled.
    std::fill(std::begin(caps.driverWorkaroundFlags), std::end(caps.driverWorkaroundFlags), false);
    const std::string& renderer = report.renderer;
    const bool radeon = Contains(renderer, "RADEON") || Contains(renderer, "Radeon");
    const bool intel = Contains(report.vendor, "INTEL") || Contains(report.vendor, "Intel") || Contains(renderer, "Intel");
    const GLDriverVersion driver = ParseGLDriverVersion(report.version.c_str());
    if (WorkaroundsDisabled())
    {
        PrintConsole("GL: disabling graphics workarounds\n");
        return;
    }
    // Overrides the extension test made in InitGLCapabilities, so a Radeon that lists half-float
    // vertices still goes without them.
    if (radeon)
        caps.has16BitFloatVertex = false;
    gl.driverWorkaroundsActive = true;
    if (intel)
    {
        // These two chips lose render textures altogether. The switches after this block apply to
        // each driver matched as Intel, whichever chip it is.
        if ((Contains(renderer, "965/963") || Contains(renderer, "Broadwater")) && caps.hasRenderToTexture)
        {
            PrintConsole("GL: Disabling render to texture on Intel card (buggy)\n");
            DisableRenderTextures(caps);
            caps.hasAutoMipMapGeneration = false;
        }
        PrintConsole("GL: disabling shadows on Intel 9xx (buggy)\n");
        caps.supportsRenderTextureFormat[1] = false;
        caps.hasRenderToCubemap = false;
        caps.hasAutoMipMapGeneration = false;
    }
    // InitGLCapabilities also accepts version 1.2 as proof of 3D textures. On this vendor the
    // version alone is not enough, so the flag is withdrawn when the extension is not listed.
    if (report.vendor.rfind("S3 ", 0) == 0 && !QueryGLExtension("GL_EXT_texture3D"))
    {
        PrintConsole("GL: Disabling 3D textures because the card does not actually have them\n");
        caps.has3DTextures = false;
    }
    // Both strings must agree: a Radeon or FireGL renderer under a vendor string without "ATI "
    // skips the block.
    if ((radeon || Contains(renderer, "FIREGL") || Contains(renderer, "FireGL")) && Contains(report.vendor, "ATI "))
    {
        // The build number is compared only when the version string parsed into three parts.
        if (driver.threePart && version <= 20 && driver.build <= 5284 && Contains(renderer, "FireGL"))
        {
            DisableRenderTextures(caps);
            PrintConsole("GL: disabling render textures due to FireGL driver bugs\n");
        }
        PrintConsole("GL: disabling render-to-cubemap due to Radeon driver bugs\n");
        caps.hasRenderToCubemap = false;
        // No Windows release is below 6.0 on this player, so the version test always holds.
        PrintConsole("GL: disabling mipmapped render textures due to Radeon driver bugs\n");
        caps.hasAutoMipMapGeneration = false;
    }
    // Logged before the floor below is applied, so the console shows the reported amount: with 16
    // MB it prints 16 and videoMemoryMB then becomes 32.
    PrintConsole("GL: Detected %d MB VRAM\n", static_cast<int>(caps.videoMemoryMB));
    if (caps.videoMemoryMB < 32.0f)
    {
        PrintConsole("GL: VRAM amount suspiciously low (less than 32MB for fragment program card)\n");
        caps.videoMemoryMB = 32.0f;
    }
}
} // namespace

// Needs the GL context to be current on the calling thread, because the entry points are looked up
// through it. Each limit carries a modest fallback for a query that fails, such as 256 for the
// texture size, so the report stays usable on a poor driver.
GLDriverReport ReadCurrentGLDriver(float videoMemoryMB, const char* videoMemoryMethod)
{
    GLDriverReport report;
    report.version = GLString(GL_VERSION);
    report.shadingLanguageVersion = GLString(GL_SHADING_LANGUAGE_VERSION);
    report.renderer = GLString(GL_RENDERER);
    report.vendor = GLString(GL_VENDOR);
    report.extensions = GLString(GL_EXTENSIONS);
    report.videoMemoryMB = videoMemoryMB;
    report.videoMemoryMethod = videoMemoryMethod ? videoMemoryMethod : "fallback";
    report.maxLights = GLInteger(GL_MAX_LIGHTS, 8);
    report.maxTextureSize = GLInteger(GL_MAX_TEXTURE_SIZE, 256);
    report.maxCubeMapSize = GLInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE, 64);
    report.maxTextureUnits = GLInteger(GL_MAX_TEXTURE_UNITS, 1);
    report.maxTextureImageUnits = GLInteger(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, 1);
    report.maxTextureCoords = GLInteger(GL_MAX_TEXTURE_COORDS_ARB, 1);
    // The enum belongs to the extension, so it is queried only where the extension is listed;
    // otherwise the report keeps its initial value.
    if (HasExtensionToken(report.extensions.c_str(), "GL_EXT_texture_filter_anisotropic"))
        report.maxAnisotropy = GLInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 1);
    report.maxDrawBuffers = GLInteger(GL_MAX_DRAW_BUFFERS_ARB, 1);
    report.maxSamples = GLInteger(GL_MAX_SAMPLES_EXT, 1);
    report.maxShaderStorageBlockSize = GLInteger(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, 0);
    const int compressedCount = GLInteger(GL_NUM_COMPRESSED_TEXTURE_FORMATS, 0);
    if (compressedCount > 0)
    {
        // The driver writes as many entries as it has just counted, so the array gets that size
        // before its pointer is handed over.
        report.compressedFormats.assign(static_cast<size_t>(compressedCount), 0);
        if (auto getIntegerv = ContextFunction<decltype(&glGetIntegerv)>("glGetIntegerv"))
            getIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, report.compressedFormats.data());
    }
    report.pixelFormatEntryPoints =
        wglGetProcAddress("wglChoosePixelFormatARB") && wglGetProcAddress("wglGetPixelFormatAttribivARB");
    // These limits are read per program target, and each group only where its extension is listed.
    // Fields that are not read keep the report's initial values.
    auto getProgramiv = reinterpret_cast<PFNGLGETPROGRAMIVARBPROC>(wglGetProcAddress("glGetProgramivARB"));
    if (getProgramiv && HasExtensionToken(report.extensions.c_str(), "GL_ARB_vertex_program"))
    {
        getProgramiv(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB, &report.vertexInstructions);
        getProgramiv(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_ATTRIBS_ARB, &report.vertexAttribs);
    }
    if (getProgramiv && HasExtensionToken(report.extensions.c_str(), "GL_ARB_fragment_program"))
    {
        getProgramiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB, &report.fragmentInstructions);
        getProgramiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB, &report.fragmentTexInstructions);
        getProgramiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB, &report.fragmentALUInstructions);
        getProgramiv(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB, &report.fragmentTemporaries);
    }
    return report;
}

void InitGLCapabilities(const GLDriverReport& report, DeviceCapabilities& caps, GLCapabilities& gl)
{
    const char* extensions = report.extensions.c_str();
    // Must come before the first has() call, because the extension queries below answer from these
    // strings. A report without WGL extensions passes null.
    ResetGLExtensionStrings(extensions, report.wglExtensions ? report.wglExtensions->c_str() : nullptr);
    auto has = [](const char* name) { return QueryGLExtension(name); };
    caps.driverVersionString = report.version.c_str();
    caps.rendererString = report.renderer.c_str();
    caps.vendorString = report.vendor.c_str();
    GLVersion version = ParseGLVersion(report.version.c_str());
    // The correction comes before anything uses the version, so the flags, the stored glVersion
    // and the printed text all follow the corrected number.
    ApplyGLVersionWorkarounds(report, version);
    gl.glVersion = version.version;
    char fixed[200];
    // The corrected version stands in front and the driver's own text in brackets. snprintf cuts
    // the result at 199 characters, so a long driver string cannot overrun the buffer.
    std::snprintf(fixed, sizeof(fixed), "OpenGL %d.%d [%s]", version.major, version.minor, report.version.c_str());
    caps.fixedVersionString = fixed;
    // No PCI display device is visible through the GL drivers this player runs on.
    caps.vendorID = caps.rendererID = 0;
    gl.driverLibraryString = "n/a";
    PrintConsole("OpenGL:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
    caps.videoMemoryMB = report.videoMemoryMB;
    PrintConsole("    VRAM:     %i MB (via %s)\n", static_cast<int>(report.videoMemoryMB), report.videoMemoryMethod.c_str());
    PrintConsole("    Extensions: %s\n", extensions);

    caps.has16BitFloatVertex = has("GL_ARB_half_float_vertex");
    caps.needsToSwizzleVertexColors = false;
    caps.maxLights = std::clamp(report.maxLights, 0, 8);
    caps.maxTextureSize = report.maxTextureSize;
    caps.maxCubeMapSize = report.maxCubeMapSize;
    caps.maxRenderTextureSize = caps.maxTextureSize;
    caps.hasBlendSquare = has("GL_NV_blend_square");
    caps.hasSeparateAlphaBlend = has("GL_EXT_blend_func_separate");
    caps.hasBlendSub = has("GL_EXT_blend_subtract");
    caps.hasBlendMinMax = has("GL_EXT_blend_minmax");
    // Where colour and alpha can have separate factors, subtract and min/max count only if their
    // equations can be separated too. A driver with GL_EXT_blend_func_separate and
    // GL_EXT_blend_subtract but no GL_EXT_blend_equation_separate ends with hasBlendSub false.
    if (caps.hasSeparateAlphaBlend)
    {
        caps.hasBlendSub = caps.hasBlendSub && has("GL_EXT_blend_equation_separate");
        caps.hasBlendMinMax = caps.hasBlendMinMax && has("GL_EXT_blend_equation_separate");
    }
    gl.hasGLSL = has("GL_ARB_shader_objects") && has("GL_ARB_vertex_shader") && has("GL_ARB_fragment_shader");
    gl.arbVertexProgramMaxNativeInstructions = report.vertexInstructions;
    gl.arbVertexProgramMaxAttribs = std::min(report.vertexAttribs, 16);
    PrintConsole("    Vertex programs: %i native instructions, %i attributes\n",
                 gl.arbVertexProgramMaxNativeInstructions, gl.arbVertexProgramMaxAttribs);
    gl.hasTextureEnvCombine3ATI = has("GL_ATI_texture_env_combine3");
    gl.hasTextureEnvCombine4NV = has("GL_NV_texture_env_combine4");

    caps.maxTexCoords = std::min(report.maxTextureCoords, 8);
    caps.maxTexImageUnits = std::min(report.maxTextureImageUnits, 32);
    // Kept between 1 and 32: a report of 0 gives 1, and 48 gives 32.
    caps.maxTexUnits = report.maxTextureUnits > 32 ? 32 : (report.maxTextureUnits >= 1 ? report.maxTextureUnits : 1);
    caps.hasAnisoFilter = has("GL_EXT_texture_filter_anisotropic");
    caps.maxAnisoLevel = caps.hasAnisoFilter ? report.maxAnisotropy : 1;
    caps.hasMipLevelBias = version.version >= 14 || has("GL_EXT_texture_lod_bias");
    caps.has3DTextures = has("GL_EXT_texture3D") || version.version >= 12;
    caps.npot = caps.npotRT = has("GL_ARB_texture_non_power_of_two") ? kNPOTFull : kNPOTNone;
    caps.hasTimerQuery = false;
    auto compresses = [&report](int format) {
        return std::find(report.compressedFormats.begin(), report.compressedFormats.end(), format) !=
               report.compressedFormats.end();
    };
    // The extension name is not enough: DXT1, DXT3 and DXT5 must each appear in the driver's list
    // of compressed formats. An empty list therefore turns the flag off.
    caps.hasS3TCCompression = has("GL_EXT_texture_compression_s3tc") &&
                              compresses(GL_COMPRESSED_RGB_S3TC_DXT1_EXT) &&
                              compresses(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT) &&
                              compresses(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);

    // Multisampling has to pass three stages: the GL and WGL extensions here, a usable WGL pixel
    // format next, and multisampled framebuffers last. A failure at one stage is not undone by a
    // later one.
    caps.hasMultiSample = has("GL_ARB_multisample") && QueryWGLExtension("WGL_ARB_multisample");
    gl.hasWGLPixelFormat = QueryWGLExtension("WGL_ARB_pixel_format") && report.pixelFormatEntryPoints;
    if (!gl.hasWGLPixelFormat)
    {
        caps.hasMultiSample = false;
        PrintConsole("GL: disabling multisample because WGL_ARB_pixel_format not fully supported\n");
    }
    caps.hasMultiSample = caps.hasMultiSample && has("GL_EXT_framebuffer_multisample");
    gl.hasWGLSwapControl = QueryWGLExtension("WGL_EXT_swap_control");
    caps.hasSRGBReadWrite = has("GL_EXT_texture_sRGB") && has("GL_EXT_framebuffer_sRGB");
    caps.hasRenderToTexture = caps.hasRenderToCubemap = has("GL_EXT_framebuffer_object");
    gl.hasPackedDepthStencil = has("GL_EXT_packed_depth_stencil");
    // Render textures' depth surfaces are made with packed depth and stencil
    // where the extension exists, so the stencil marks of the deferred loop
    // live in the same surface the camera draws into.
    caps.hasRenderTargetStencil = caps.hasRenderToTexture && gl.hasPackedDepthStencil;
    // Limited to between 1 and 4, so a driver that reports 8 draw buffers gives 4, and one without
    // the extension gives 1.
    caps.maxMRTs = has("GL_ARB_draw_buffers") ? std::clamp(report.maxDrawBuffers, 1, 4) : 1;
    caps.hasStencil = true;
    caps.hasTwoSidedStencil = version.version >= 20;
    caps.hasNativeDepthTexture = caps.hasStencilInDepthTexture = true;
    for (int format = 0; format <= 14; ++format)
        caps.supportsTextureFormat[format] = true;

    // Entries 4, 5 and 6 are not set in this block; ProbeGLRenderTextureFormats fills them by
    // trying the formats on the context. Entry 1 depends on depth textures alone and not on
    // framebuffer objects.
    const bool renderTextures = caps.hasRenderToTexture;
    bool* rt = caps.supportsRenderTextureFormat;
    rt[0] = renderTextures;
    rt[1] = has("GL_ARB_depth_texture");
    rt[8] = rt[10] = false;
    const bool half = has("GL_ARB_texture_float") && has("GL_ARB_half_float_pixel");
    // Full floats need the texture extension and either one of the two others, while the half
    // formats above need GL_ARB_half_float_pixel instead. A driver can therefore pass one test and
    // fail the other.
    const bool floats = has("GL_ARB_texture_float") && (has("GL_ARB_color_buffer_float") || has("GL_APPLE_float_pixels"));
    const bool rg = has("GL_ARB_texture_rg");
    rt[2] = renderTextures && half;
    rt[11] = renderTextures && floats;
    rt[16] = renderTextures && rg;
    rt[15] = rt[13] = renderTextures && half && rg;
    rt[14] = rt[12] = renderTextures && floats && rg;
    rt[7] = renderTextures;
    // Shadow lookups need both a depth texture and the fragment program option that compares
    // against it, so entry 3 simply repeats this flag.
    caps.hasNativeShadowMap = rt[1] && has("GL_ARB_fragment_program_shadow");
    rt[3] = caps.hasNativeShadowMap;
    gl.hasFramebufferBlit = has("GL_EXT_framebuffer_blit");
    gl.maxSamples = std::max(report.maxSamples, 1);
    caps.hasAutoMipMapGeneration = version.version >= 14 || has("GL_SGIS_generate_mipmap");
    // All three extensions are required; having only some of them gives 0.
    gl.hasSparseTextures =
        has("GL_ARB_texture_storage") && has("GL_ARB_sparse_texture") && has("GL_ARB_internalformat_query") ? 1 : 0;
    caps.sparseTextureSupport = gl.hasSparseTextures;

    // Kernels are "#version 430" compute text, so the context itself must be 4.3: Mesa under a lowered
    // MESA_GL_VERSION_OVERRIDE still lists the compute extensions and its compiler's own shading-language
    // version, yet the game was promised only the lower version and must take the path without compute.
    // The shading-language check catches a compiler lowered on its own.
    caps.hasComputeShaders =
        version.version >= 43 && ParseGLVersion(report.shadingLanguageVersion.c_str()).version >= 43;
    // A kernel binds a buffer whole: one past the largest storage block is of no use to it.
    caps.maxComputeBufferSize = caps.hasComputeShaders ? uint64_t(std::max(report.maxShaderStorageBlockSize, 0)) : 0;

    // Runs after the flags above are derived, so that its changes stand. Moved further up, it
    // would have its switches set again from the extension list.
    ApplyGLDriverWorkarounds(report, gl.glVersion, caps, gl);

    // All four limits must be met for 30. A driver with 1024 instructions, 512 texture, 512 ALU
    // and 32 temporaries passes, while 31 temporaries gives 20. ArbGpuProgram checks this number
    // before it loads a "3.0-" text.
    caps.shaderCaps = report.fragmentInstructions >= 1024 && report.fragmentTexInstructions >= 512 &&
                              report.fragmentALUInstructions >= 512 && report.fragmentTemporaries >= 32
                          ? 30
                          : 20;
}

namespace
{
// Tests one format by giving the shared texture new 8 × 8 storage and asking whether the
// framebuffer is complete with it. The caller must have its framebuffer bound, since the
// attachments go to whichever one is current.
bool ProbeRenderTextureFormat(GLuint texture, GLuint depth, GLint internalFormat, GLenum format, GLenum type)
{
    g_GL.Enable(GL_TEXTURE_2D);
    g_GL.BindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter expects mipmaps. With nearest filtering and a top level of
    // 0, the single level made below is a complete texture.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A null pointer reserves the storage without uploading pixels, as only the format matters
    // here.
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, 8, 8, 0, format, type, nullptr);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
    const GLenum status = g_GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    g_GL.BindTexture(GL_TEXTURE_2D, 0);
    return status == GL_FRAMEBUFFER_COMPLETE_EXT;
}
} // namespace

// Leaves entries 4 to 6 as they were when render textures are off or an entry point is missing.
// The calls go through g_GL, so its pointers must be loaded and the context current.
void ProbeGLRenderTextureFormats(DeviceCapabilities& caps)
{
    if (!caps.hasRenderToTexture || !g_GL.GenFramebuffersEXT || !g_GL.GenRenderbuffersEXT ||
        !g_GL.CheckFramebufferStatusEXT)
        return;
    GLuint framebuffer = 0, depth = 0, texture = 0;
    g_GL.GenFramebuffersEXT(1, &framebuffer);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    g_GL.GenRenderbuffersEXT(1, &depth);
    g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    // The depth buffer has the same 8 × 8 size as the probe texture, because EXT framebuffer
    // objects require attachments of equal dimensions.
    g_GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, 8, 8);
    g_GL.GenTextures(1, &texture);
    bool* rt = caps.supportsRenderTextureFormat;
    rt[4] = ProbeRenderTextureFormat(texture, depth, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    rt[5] = ProbeRenderTextureFormat(texture, depth, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4);
    rt[6] = ProbeRenderTextureFormat(texture, depth, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_5_5_5_1);
    // Both attachments are detached and the framebuffer unbound before the objects are deleted.
    // Bindings end at 0 and GL_TEXTURE_2D ends disabled, whatever their state was before the
    // probe.
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    g_GL.DeleteFramebuffersEXT(1, &framebuffer);
    g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    g_GL.DeleteRenderbuffersEXT(1, &depth);
    g_GL.DeleteTextures(1, &texture);
    g_GL.Disable(GL_TEXTURE_2D);
}

// An empty string means the requirements are met; otherwise the text is a message about the first
// one that failed. Direct3D 9 has its own check, and renderers other than these two pass without a
// test.
std::string CheckGPURequirements(GfxDeviceRenderer kind, const DeviceCapabilities& caps, const GLCapabilities& gl)
{
    if (kind == kGfxRendererD3D9)
        return CheckD3D9GPURequirements(caps, GetD3D9Caps().d3dCaps);
    if (kind != kGfxRendererOpenGL)
        return std::string();
    const char* renderer = caps.rendererString.c_str();
    auto has = [](const char* name) { return QueryGLExtension(name); };
    char text[512];
    if (gl.glVersion <= 11)
    {
        // The stored number is split back into its digits, so 11 prints as 1.1.
        std::snprintf(text, sizeof(text), "OpenGL 1.2 is required. Your GPU (%s) only supports OpenGL %i.%i", renderer,
                      gl.glVersion / 10, gl.glVersion % 10);
        return text;
    }
    struct Requirement
    {
        bool missing;
        // Must contain exactly one %s, because the renderer name is the only argument passed with
        // it.
        const char* format;
    };
    // The order decides which message is shown when several features are missing. The version
    // limits mark where a feature entered core OpenGL: buffer objects came with 1.5, so the
    // extension is demanded up to 14, and multitexture, cube maps and dot3 came with 1.3, so up to
    // 12. A 1.4 driver must therefore list GL_ARB_vertex_buffer_object but not
    // GL_ARB_multitexture.
    const Requirement requirements[] = {
        {!gl.hasGLSL, "OpenGL GLSL support is required. Your GPU (%s) does not support it"},
        {!has("GL_ARB_vertex_program") || !has("GL_ARB_fragment_program"),
         "OpenGL vertex/fragment program support is required. Your GPU (%s) does not support it"},
        {gl.glVersion <= 14 && !has("GL_ARB_vertex_buffer_object"),
         "OpenGL vertex buffer support is required. Your GPU (%s) does not support it"},
        {gl.glVersion <= 12 && !has("GL_ARB_multitexture"),
         "OpenGL multitexture support is required. Your GPU (%s) does not support it"},
        {gl.glVersion <= 12 && !has("GL_ARB_texture_cube_map"),
         "OpenGL cubemap support is required. Your GPU (%s) does not support it"},
        {gl.glVersion <= 12 && !has("GL_ARB_texture_env_dot3"),
         "OpenGL dot3 combiner support is required. Your GPU (%s) does not support it"},
    };
    for (const Requirement& requirement : requirements)
        if (requirement.missing)
        {
            std::snprintf(text, sizeof(text), requirement.format, renderer);
            return text;
        }
    return std::string();
}
