/*
 * Identifies the OpenGL ES driver and records its limits, GPU family and extension-dependent
 * switches. DetectGLESRenderer reads the GL strings first, since the family flags and the driver
 * library string are parsed from them, then checks extensions together with their entry points and
 * logs the result. Compressed and BGRA texture formats are detected by a separate function that
 * touches only the shared record. Results go into records the caller passes in; GetGLESCaps
 * supplies the process-wide one.
 */
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"

#include <cctype>
#include <cstring>

using namespace gles;

GLESCapabilities& GetGLESCaps()
{
    static GLESCapabilities caps;
    return caps;
}

namespace
{
// Covers both an entry point that is not loaded and a null result, so a string is never built from
// a null pointer.
EngineString ReadString(GLenum name)
{
    const GLubyte* text = glGetString ? glGetString(name) : nullptr;
    return text ? EngineString(reinterpret_cast<const char*>(text)) : EngineString("<unknown>");
}

// Gives 0 when GL rejects the name, because the value is then left untouched.
int ReadInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// The token at text, up to the next blank or the end; text moves past it and
// the blanks after it.
const char* NextToken(const char*& text, size_t& length)
{
    const char* start = text;
    // Stops on the blank itself, or on the terminator. The caller tests which it was and steps
    // over one blank, so two blanks in a row make the next token empty.
    while (*text && *text != ' ')
        ++text;
    length = size_t(text - start);
    return start;
}
} // namespace

// "OpenGL ES 3.2 Mesa 22.3.6" gives "Mesa 22.3.6". "OpenGL ES 3.2" alone gives "n/a", because no
// blank follows the version. The second token needs only to begin with "ES", so "ES-CM" passes as
// well.
EngineString GetGLESDriverLibraryString(const char* version)
{
    if (!version)
        return "n/a";
    const char* at = version;
    size_t length = 0;
    const char* first = NextToken(at, length);
    if (length < 6 || std::strncmp(first, "OpenGL", 6) != 0 || *at != ' ')
        return "n/a";
    ++at;
    const char* second = NextToken(at, length);
    if (length < 2 || std::strncmp(second, "ES", 2) != 0 || *at != ' ')
        return "n/a";
    ++at;
    const char* third = NextToken(at, length);
    // The cast keeps isdigit defined for bytes above 127 where char is signed.
    if (length < 1 || !std::isdigit(static_cast<unsigned char>(third[0])) || *at != ' ')
        return "n/a";
    return EngineString(at + 1);
}

// A null renderer clears every family flag. The flags are independent substring tests, so one
// string can set several.
void SetGLESGPUFamily(const char* renderer, GLESCapabilities& glesCaps)
{
    auto contains = [renderer](const char* family) { return renderer && std::strstr(renderer, family) != nullptr; };
    glesCaps.isPowerVR = contains("PowerVR");
    glesCaps.isMali = contains("Mali");
    glesCaps.isAdreno = contains("Adreno");
    glesCaps.isTegra = contains("Tegra");
    glesCaps.isIntel = contains("Intel");
    glesCaps.clearsOnFirstBind = glesCaps.isPowerVR || glesCaps.isAdreno || glesCaps.isMali;
}

void DetectGLESRenderer(DeviceCapabilities& caps, GLESCapabilities& glesCaps)
{
    caps.vendorID = 0;
    caps.rendererID = 0;
    caps.rendererString = ReadString(GL_RENDERER);
    caps.vendorString = ReadString(GL_VENDOR);
    caps.driverVersionString = ReadString(GL_VERSION);
    glesCaps.driverLibraryString = GetGLESDriverLibraryString(caps.driverVersionString.c_str());
    caps.fixedVersionString = caps.driverVersionString;
    caps.videoMemoryMB = 256.0f;

    glesCaps.maxVertexAttributes = ReadInteger(GL_MAX_VERTEX_ATTRIBS);
    glesCaps.maxVaryings = ReadInteger(GL_MAX_VARYING_VECTORS);
    glesCaps.maxVertexTextureUnits = ReadInteger(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    // A query enum already chosen by the caller is kept; GL_MAX_SAMPLES is only the default.
    if (glesCaps.maxSamplesQueryEnum == 0)
        glesCaps.maxSamplesQueryEnum = GL_MAX_SAMPLES;
    // Without multisampling maxSamples keeps its earlier value, which is 1 in a fresh record.
    if (caps.hasMultiSample)
        glesCaps.maxSamples = ReadInteger(glesCaps.maxSamplesQueryEnum);

    SetGLESGPUFamily(caps.rendererString.c_str(), glesCaps);

    const GLESExtensionFunctions& functions = GetGLESExtensionFunctions();
    // An advertised extension is not enough: its functions must have been resolved too, or a later
    // call would go through a null pointer.
    glesCaps.hasDebugMarker = QueryGLESExtension("GL_EXT_debug_marker") && functions.glInsertEventMarkerEXT &&
                              functions.glPushGroupMarkerEXT;
    glesCaps.hasQCOMAlphaTest = QueryGLESExtension("GL_QCOM_alpha_test") && functions.glAlphaFuncQCOM;
    glesCaps.hasKHRDebug =
        QueryGLESExtension("GL_KHR_debug") && functions.glDebugMessageControlKHR && functions.glDebugMessageCallbackKHR;
    glesCaps.useMapBufferForUploads = false;
    glesCaps.keepsSmallBuffersInClientMemory = false;

    PrintConsole("Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("Vendor:   %s\n", caps.vendorString.c_str());
    PrintConsole("Version:  %s\n", caps.driverVersionString.c_str());
    // Read again as a raw pointer so that a failure can be told from a real list and the whole
    // text reaches the line printer.
    const GLubyte* extensions = glGetString ? glGetString(GL_EXTENSIONS) : nullptr;
    if (extensions)
        PrintConsoleLines(reinterpret_cast<const char*>(extensions));
    else
        PrintConsole("glGetString(GL_EXTENSIONS) - failure\n");
}

// Writes both outcomes, so it overrides earlier values for the formats it covers and leaves the
// rest alone.
void DetectGLESExtensionTextureFormats(DeviceCapabilities& caps)
{
    auto has = [](const char* name) { return QueryGLESExtension(name); };
    caps.supportsTextureFormat[14] = has("GL_APPLE_texture_format_BGRA8888") ||
                                     has("GL_EXT_texture_format_BGRA8888") || has("GL_IMG_texture_format_BGRA8888");
    caps.supportsTextureFormat[2] = false;
    // The s3tc extension covers all three DXT formats; the narrower extensions each enable just
    // one of them.
    const bool s3tc = has("GL_EXT_texture_compression_s3tc");
    caps.supportsTextureFormat[10] = s3tc || has("GL_EXT_texture_compression_dxt1");
    caps.supportsTextureFormat[11] =
        s3tc || has("GL_CHROMIUM_texture_compression_dxt3") || has("GL_ANGLE_texture_compression_dxt3");
    caps.supportsTextureFormat[12] =
        s3tc || has("GL_CHROMIUM_texture_compression_dxt5") || has("GL_ANGLE_texture_compression_dxt5");
    const bool pvrtc = has("GL_IMG_texture_compression_pvrtc");
    for (int format = 30; format <= 33; ++format)
        caps.supportsTextureFormat[format] = pvrtc;
    caps.supportsTextureFormat[35] = caps.supportsTextureFormat[36] =
        has("GL_AMD_compressed_ATC_texture") || has("GL_ATI_texture_compression_atitc");
}
