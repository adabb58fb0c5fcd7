/*
 * Fills the capability records for an OpenGL ES 3.0 context and maps engine format numbers and GL
 * internal formats to the GL enums that surfaces are made with. Detection runs in layers: the
 * prologue installs the entry points and identifies the renderer, then the full pass queries
 * limits and extensions and derives switches from what the prologue found. The format lookups are
 * plain functions of their arguments, apart from the back buffer overload that reads the bit
 * depths from GL. Detection and that overload need a current context.
 */
#include "Runtime/GraphicsDevice/GLES/GLES30Formats.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramBinaryCache.h"

#include <algorithm>
#include <cstring>

using namespace gles;

// The order matters. The entry points go in before anything queries GL, and hasMultiSample is set
// before DetectGLESRenderer because that function reads the sample limit only when the flag is on.
void DetectGLES30CapabilityPrologue(DeviceCapabilities& caps, GLESCapabilities& glesCaps)
{
    InstallGLES30EntryPoints();
    caps.hasMultiSample = true;
    DetectGLESRenderer(caps, glesCaps);
    // Caps the limit DetectGLESRenderer has just read, so it must follow that call: a driver
    // reporting 16 attributes ends with 11, one reporting 8 keeps 8.
    glesCaps.maxVertexAttributes = std::min(glesCaps.maxVertexAttributes, 11);
    glesCaps.halfFloatTextureType = GL_HALF_FLOAT;
    glesCaps.hasProgramBinary = DetectGLESProgramBinaryCache(true);
    glesCaps.usesUniformBlocks = true;
    glesCaps.fragmentHighPrecision = true;
}

// Formats 1 and 3 have no colour storage and give 0. Numbers not listed, such as 0, 7 and 10, fall
// to GL_RGBA8, so an unknown format is not reported as an error.
unsigned GetRenderTextureInternalFormatGLES30(int format)
{
    switch (format)
    {
    case 1:
    case 3: return 0;
    case 2: return GL_RGBA16F;
    case 4: return GL_RGB565;
    case 5: return GL_RGBA4;
    case 6: return GL_RGB5_A1;
    case 8: return GL_RGB10_A2;
    case 9: return GL_R11F_G11F_B10F;
    case 11: return GL_RGBA32F;
    case 12: return GL_RG32F;
    case 13: return GL_RG16F;
    case 14: return GL_R32F;
    case 15: return GL_R16F;
    case 16: return GL_R8;
    case 17: return GL_RGBA32I;
    case 18: return GL_RG32I;
    case 19: return GL_R32I;
    default: return GL_RGBA8;
    }
}

// The texture formats carry depth alone: format 2 gives 24 bits without stencil here, whereas the
// renderbuffer function below gives it the packed depth and stencil format.
unsigned GetDepthTextureFormatGLES30(int depthFormat)
{
    return depthFormat == 1 ? GL_DEPTH_COMPONENT16 : depthFormat == 2 ? GL_DEPTH_COMPONENT24 : 0u;
}

// Format 0 still yields storage, a stencil-only buffer. Formats 1 and 2 share the packed format,
// so a request for 16 bits gets 24 bits of depth plus 8 of stencil; other values give 0.
unsigned GetDepthRenderbufferFormatGLES30(int depthFormat)
{
    return depthFormat == 0 ? GL_STENCIL_INDEX8 : (depthFormat == 1 || depthFormat == 2) ? GL_DEPTH24_STENCIL8 : 0u;
}

namespace
{
// Rows of four internal formats (one, two, three, four channels) that share a type.
struct ChannelRow
{
    // The index is the channel count less one, and it also indexes kPlainFormats and
    // kIntegerFormats, so the three must keep the same order.
    unsigned internal[4];
    // Integer textures need the _INTEGER transfer formats; GL rejects the plain ones for them.
    bool integer;
    unsigned type;
};

const ChannelRow kChannelRows[] = {
    {{GL_R8_SNORM, GL_RG8_SNORM, GL_RGB8_SNORM, GL_RGBA8_SNORM}, false, GL_BYTE},
    {{GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F}, false, GL_HALF_FLOAT},
    {{GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F}, false, GL_FLOAT},
    {{GL_R8I, GL_RG8I, GL_RGB8I, GL_RGBA8I}, true, GL_BYTE},
    {{GL_R8UI, GL_RG8UI, GL_RGB8UI, GL_RGBA8UI}, true, GL_UNSIGNED_BYTE},
    {{GL_R16I, GL_RG16I, GL_RGB16I, GL_RGBA16I}, true, GL_SHORT},
    {{GL_R16UI, GL_RG16UI, GL_RGB16UI, GL_RGBA16UI}, true, GL_UNSIGNED_SHORT},
    {{GL_R32I, GL_RG32I, GL_RGB32I, GL_RGBA32I}, true, GL_INT},
    {{GL_R32UI, GL_RG32UI, GL_RGB32UI, GL_RGBA32UI}, true, GL_UNSIGNED_INT},
};
const unsigned kPlainFormats[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
const unsigned kIntegerFormats[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
} // namespace

// The switch takes packed, depth, sRGB and plain 8-bit formats; the regular families come from the
// table. GL_RG16I, for example, matches channel index 1 of an integer row and gives GL_RG_INTEGER
// with GL_SHORT.
GLES30TransferFormat GetTransferFormatGLES30(unsigned internalFormat)
{
    switch (internalFormat)
    {
    case GL_RGB8:
    case GL_SRGB8: return {GL_RGB, GL_UNSIGNED_BYTE};
    case GL_RGBA8:
    case GL_SRGB8_ALPHA8: return {GL_RGBA, GL_UNSIGNED_BYTE};
    case GL_RGBA4: return {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4};
    case GL_RGB5_A1: return {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1};
    case GL_RGB565: return {GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
    case GL_RGB10_A2: return {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV};
    case GL_RGB10_A2UI: return {GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV};
    case GL_R11F_G11F_B10F: return {GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV};
    case GL_RGB9_E5: return {GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV};
    case GL_R8: return {GL_RED, GL_UNSIGNED_BYTE};
    case GL_RG8: return {GL_RG, GL_UNSIGNED_BYTE};
    case GL_DEPTH_COMPONENT16: return {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT};
    case GL_DEPTH_COMPONENT24: return {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
    case GL_DEPTH_COMPONENT32F: return {GL_DEPTH_COMPONENT, GL_FLOAT};
    case GL_DEPTH24_STENCIL8: return {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
    case GL_DEPTH32F_STENCIL8: return {GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV};
    default: break;
    }
    for (const ChannelRow& row : kChannelRows)
        for (int channels = 0; channels < 4; ++channels)
            if (row.internal[channels] == internalFormat)
                return {(row.integer ? kIntegerFormats : kPlainFormats)[channels], row.type};
    // An internal format in neither the switch nor the table gives {0, 0}, which callers can test
    // for.
    return {};
}

// Only exact combinations match. With 8 bits per colour, alpha must be 0 or 8: 8/8/8/8 gives
// GL_RGBA8, while 8/8/8/2 gives 0.
unsigned GetBackBufferFormatGLES30(int red, int green, int blue, int alpha)
{
    if (red == 4 && green == 4 && blue == 4 && alpha == 4)
        return GL_RGBA4;
    if (red == 5 && green == 5 && blue == 5 && alpha == 1)
        return GL_RGB5_A1;
    if (red == 5 && green == 6 && blue == 5 && alpha == 0)
        return GL_RGB565;
    if (red == 8 && green == 8 && blue == 8)
        return alpha == 0 ? GL_RGB8 : alpha == 8 ? GL_RGBA8 : 0u;
    return 0;
}

unsigned GetBackBufferFormatGLES30()
{
    // Zeroes stand in for a query that fails, and all zeroes match no format, so the result is
    // then 0.
    GLint red = 0, green = 0, blue = 0, alpha = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    return GetBackBufferFormatGLES30(red, green, blue, alpha);
}

namespace
{
GLES30LimitOverrides s_Limits30;

// GL leaves the output untouched when it rejects a query, so the fallback survives an unsupported
// name.
int QueryLimit(GLenum name, int fallback = 0)
{
    GLint value = fallback;
    glGetIntegerv(name, &value);
    return value;
}
} // namespace

void SetGLES30LimitOverrides(const GLES30LimitOverrides& overrides)
{
    s_Limits30 = overrides;
}

// Runs the prologue first because later lines read isAdreno and overwrite flags it set. Every
// limit is queried from the current context unless an override of 0 or more replaces it.
void DetectGLES30Capabilities(DeviceCapabilities& caps, GLESCapabilities& glesCaps)
{
    DetectGLES30CapabilityPrologue(caps, glesCaps);
    auto has = [](const char* name) { return QueryGLESExtension(name); };

    caps.shaderCaps = 30;
    caps.maxLights = 4;
    caps.hasAnisoFilter = has("GL_EXT_texture_filter_anisotropic");
    // The anisotropy limit belongs to the extension, so it is queried only when that is present;
    // otherwise the level is 1.
    caps.maxAnisoLevel = caps.hasAnisoFilter ? QueryLimit(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, 1) : 1;

    // 32 stays when the query leaves the value alone.
    const int units = s_Limits30.combinedTextureUnits >= 0 ? s_Limits30.combinedTextureUnits
                                                             : QueryLimit(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 32);
    // Overrides are clamped too: 96 units become 32, and 0 becomes 1.
    caps.maxTexImageUnits = caps.maxTexCoords = caps.maxTexUnits = std::clamp(units, 1, 32);
    const int attachments =
        s_Limits30.colorAttachments >= 0 ? s_Limits30.colorAttachments : QueryLimit(GL_MAX_COLOR_ATTACHMENTS, 1);
    // A driver with 8 attachments is used with 4; at least 1 is assumed.
    caps.maxMRTs = std::clamp(attachments, 1, 4);

    caps.maxTextureSize = QueryLimit(GL_MAX_TEXTURE_SIZE);
    caps.maxCubeMapSize = QueryLimit(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    caps.maxRenderTextureSize = QueryLimit(GL_MAX_RENDERBUFFER_SIZE);
    caps.hasMipLevelBias = true;
    glesCaps.hasMipMaxLevel = true;
    caps.hasBlendSquare = caps.hasSeparateAlphaBlend = caps.hasBlendSub = caps.hasBlendMinMax = true;
    caps.hasS3TCCompression = false;
    caps.hasAutoMipMapGeneration = false;
    caps.has3DTextures = true;
    caps.npot = caps.npotRT = kNPOTFull;
    caps.shadowFlagA = false;
    caps.glesFlagA = false;
    caps.hasRenderToTexture = caps.hasRenderToCubemap = true;

    // The plain formats OpenGL ES 3.0 takes as they are; the others are converted on upload.
    for (int format = 1; format <= 13; ++format)
        caps.supportsTextureFormat[format] = format != 2 && format != 5 && format != 8;
    // Must follow the loop above, which marks 10 to 12 as supported. This call replaces those
    // three with the answer from the extensions; in the other order compressed formats would be
    // claimed on drivers that lack them.
    DetectGLESExtensionTextureFormats(caps);
    caps.supportsTextureFormat[34] = true;
    for (int format = 41; format <= 47; ++format)
        caps.supportsTextureFormat[format] = true;
    const bool astc = has("GL_KHR_texture_compression_astc_ldr");
    // The second bound keeps the writes inside the capability array should it hold fewer than 60
    // entries.
    for (int format = 48; format <= 59 && format < kTextureFormatCapsCount; ++format)
        caps.supportsTextureFormat[format] = astc;

    for (int format : {0, 1, 3, 4, 5, 6, 7, 8, 16, 17, 18, 19})
        caps.supportsRenderTextureFormat[format] = true;
    caps.supportsRenderTextureFormat[10] = false;
    // OpenGL ES 3.0 can sample float textures but does not promise rendering to them, so these
    // formats stay as they were without the extension.
    if (has("GL_EXT_color_buffer_float"))
        for (int format : {2, 9, 11, 12, 13, 14, 15})
            caps.supportsRenderTextureFormat[format] = true;

    caps.hasTwoSidedStencil = true;
    glesCaps.hasPackedDepthStencil = true;
    caps.hasNativeDepthTexture = caps.hasStencilInDepthTexture = caps.hasNativeShadowMap = true;
    caps.hasStencil = caps.hasRenderTargetStencil = true;
    caps.has16BitFloatVertex = true;
    caps.needsToSwizzleVertexColors = false;
    caps.hasSRGBReadWrite = false;

    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The emulator's name also contains "Mali", so isMali is set along with this flag. The null
    // test guards strstr against a failed glGetString.
    glesCaps.isMaliEmulator = renderer && std::strstr(renderer, "Mali OpenGL ES Emulator") != nullptr;
    // Depends on the GPU family from the prologue: other GPUs map dynamic buffers, while Adreno
    // does so only if useMapBufferForUploads is set.
    glesCaps.mapsDynamicBuffers = !glesCaps.isAdreno || glesCaps.useMapBufferForUploads;
    glesCaps.hasTransformFeedbackSkinning = true;
    glesCaps.usesUniformBufferBones = !glesCaps.isAdreno;
    glesCaps.maxUniformBlockSize = QueryLimit(GL_MAX_UNIFORM_BLOCK_SIZE);
    glesCaps.maxVertexUniformComponents = QueryLimit(GL_MAX_VERTEX_UNIFORM_COMPONENTS);
    glesCaps.keepsSmallBuffersInClientMemory = false;
}
