#pragma once
// What an OpenGL ES driver offers beyond the shared capability record: the
// limits, GPU family and policy switches both OpenGL ES devices read, filled
// by their capability detection next to GetGraphicsCaps().
//
//   DetectGLESRenderer(GetGraphicsCaps(), GetGLESCaps());   // a context is current
//   if (GetGLESCaps().isPowerVR) ...

#include "Runtime/CoreServices/Strings/EngineString.h"

struct DeviceCapabilities;

struct GLESCapabilities
{
    // The vendor's own part of GL_VERSION ("Mesa 22.3.6"), or "n/a".
    EngineString driverLibraryString = "n/a";

    int maxVertexAttributes = 0;
    int maxVaryings = 0;
    int maxVertexTextureUnits = 0;
    unsigned maxSamplesQueryEnum = 0;
    int maxSamples = 1;

    // GPU family, from the renderer string (case-sensitive).
    bool isPowerVR = false;
    bool isMali = false;
    bool isAdreno = false;
    bool isTegra = false;
    bool isIntel = false;
    // Tile-based GPUs that pay for reading old contents: surfaces are cleared when bound.
    bool clearsOnFirstBind = false;

    bool hasDebugMarker = false;
    bool hasQCOMAlphaTest = false;
    bool hasKHRDebug = false;
    bool useMapBufferForUploads = false;
    // Buffer policy read by the OpenGL ES 2.0 vertex buffers; always off here.
    bool keepsSmallBuffersInClientMemory = false;

    // Programs that linked are saved and loaded as driver binaries.
    bool hasProgramBinary = false;
    // OpenGL ES 3.0: per-draw values may live in uniform blocks.
    bool usesUniformBlocks = false;
    // Fragment texts get "precision highp float;" (Tegra and Adreno on 2.0, always on 3.0).
    bool fragmentHighPrecision = false;

    bool hasAppleMultisampleResolve = false;
    bool hasMultisampledRenderToTexture = false;
    unsigned halfFloatTextureType = 0;

    // OpenGL ES 2.0 device capabilities.
    bool hasMapBuffer = false;
    bool hasMapBufferRange = false;
    bool hasNVDrawBuffers = false;
    bool hasDiscardFramebuffer = false;
    bool hasHalfFloatLinearFilter = false;
    bool hasPackedDepthStencil = false;
    bool hasDepth24 = false;
    bool hasNonlinearDepth = false;
    bool prefersClientMemoryBuffers = false;
    bool prefersClientIndexMemory = false;
    bool alphaTestCutoffWorkaround = false;
    bool usesMappedBufferRings = false;
    bool finishBeforeTextureUpload = false;
    bool maliBufferPolicy = false;
    bool hasMipMaxLevel = false;

    // OpenGL ES 3.0 device capabilities.
    bool isMaliEmulator = false;
    bool mapsDynamicBuffers = false;
    bool hasTransformFeedbackSkinning = false;
    bool usesUniformBufferBones = false;
    int maxUniformBlockSize = 0;
    int maxVertexUniformComponents = 0;
};

GLESCapabilities& GetGLESCaps();

// "OpenGL", "ES" (at least its two letters), a version that starts with a
// digit and a blank: what follows is the vendor's part; "n/a" otherwise.
EngineString GetGLESDriverLibraryString(const char* versionString);

// The shared identification of both devices, with a context current and the
// multisample detection done: strings, limits, the GPU family and the
// switches that need an extension and its entry points; prints "Renderer:",
// "Vendor:", "Version:" and the extension string.
void DetectGLESRenderer(DeviceCapabilities& caps, GLESCapabilities& glesCaps);
// The texture formats both devices take only by extension: BGRA32 (14) and
// the DXT (10-12), PVRTC (30-33) and ATC (35, 36) families; ARGB4444 (2) off.
void DetectGLESExtensionTextureFormats(DeviceCapabilities& caps);
// The GPU family flags and clearsOnFirstBind of a renderer string.
void SetGLESGPUFamily(const char* renderer, GLESCapabilities& glesCaps);
