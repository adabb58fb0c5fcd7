#pragma once
// What the desktop OpenGL driver offers, read once right after the master
// context is current, into the process-wide capability record plus the
// OpenGL-only facts below.
//
//   GLDriverReport report = ReadCurrentGLDriver(videoMemoryMB, "fallback");
//   InitGLCapabilities(report, GetGraphicsCaps(), GetGLCaps());

#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"

#include <optional>
#include <string>
#include <vector>

struct DeviceCapabilities;

// Everything the capability rules look at, as the driver reported it; tests
// build one with the strings of drivers they cannot run.
struct GLDriverReport
{
    std::string version;     // GL_VERSION
    std::string shadingLanguageVersion; // GL_SHADING_LANGUAGE_VERSION
    std::string renderer;    // GL_RENDERER
    std::string vendor;      // GL_VENDOR
    std::string extensions;  // space-separated GL_EXTENSIONS
    // The WGL extension string; unset, it is read from the current DC (and
    // logged) when the rules first ask for a WGL extension.
    std::optional<std::string> wglExtensions;
    // Both wglChoosePixelFormatARB and wglGetPixelFormatAttribivARB exist.
    bool pixelFormatEntryPoints = false;
    float videoMemoryMB = 0.0f;
    std::string videoMemoryMethod = "fallback";
    int maxLights = 8;
    int maxTextureSize = 256;
    int maxCubeMapSize = 64;
    int maxTextureUnits = 1;
    int maxTextureImageUnits = 1;
    int maxTextureCoords = 1;
    int maxAnisotropy = 1;
    int maxDrawBuffers = 1;
    int maxSamples = 1;
    std::vector<int> compressedFormats; // GL_COMPRESSED_TEXTURE_FORMATS
    // ARB vertex program limits (0 when the driver has none).
    int vertexInstructions = 0;
    int vertexAttribs = 0;
    // Fragment program native limits (0 when the driver has none).
    int fragmentInstructions = 0;
    int fragmentTexInstructions = 0;
    int fragmentALUInstructions = 0;
    int fragmentTemporaries = 0;
    int maxShaderStorageBlockSize = 0;  // bytes; 0 without storage buffers
};

struct GLCapabilities
{
    int glVersion = 0;           // 10 x major + minor, after corrections
    int hasSparseTextures = 0;
    int maxSamples = 1; // of a multisampled renderbuffer
    bool hasGLSL = false;
    bool hasTextureEnvCombine3ATI = false;
    bool hasTextureEnvCombine4NV = false;
    bool hasFramebufferBlit = false;
    bool hasPackedDepthStencil = false;
    bool hasWGLSwapControl = false;
    // Window pixel formats can be chosen with wglChoosePixelFormatARB.
    bool hasWGLPixelFormat = false;
    bool driverWorkaroundsActive = false;
    // ARB vertex programs: native instructions, and the generic attributes
    // (at most 16) the vertex input feeds.
    int arbVertexProgramMaxNativeInstructions = 0;
    int arbVertexProgramMaxAttribs = 0;
    std::string driverLibraryString = "n/a";
};

GLCapabilities& GetGLCaps();

// Reads the report from the current context (null strings become empty).
GLDriverReport ReadCurrentGLDriver(float videoMemoryMB, const char* videoMemoryMethod);

// Applies the capability rules and the driver workarounds, logging the
// "OpenGL:" block and each workaround taken. The report's extension strings
// become the ones QueryGLExtension and QueryWGLExtension answer from.
void InitGLCapabilities(const GLDriverReport& report, DeviceCapabilities& caps, GLCapabilities& gl);

// With the device's context current: which of the 16-bit colour formats
// (render-texture formats 4, 5 and 6) a framebuffer really completes with.
void ProbeGLRenderTextureFormats(DeviceCapabilities& caps);

// The text that keeps the player from running on a device of this kind, or
// an empty string when it can run (extensions through QueryGLExtension).
std::string CheckGPURequirements(GfxDeviceRenderer kind, const DeviceCapabilities& caps, const GLCapabilities& gl);
