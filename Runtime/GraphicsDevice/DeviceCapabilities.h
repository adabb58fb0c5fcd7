#pragma once
// What the current graphics device supports and who it is: one process-wide
// record, filled by the device as it starts and read by everything else
// (render paths, shadows, render textures, texture upload, the frame limiter,
// the scripts' SystemInfo).
//
//   if (GetGraphicsCaps().hasRenderToTexture) ...
//
// Before a device fills it the record holds its construction values: shader
// level 20, 16 MB of video memory, 256-pixel textures and so on.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

constexpr int kTextureFormatCapsCount = 64;       // flags per texture format; devices fill 0-14
constexpr int kRenderTextureFormatCount = 21;     // render-texture formats 0-20
constexpr int kRTFormatDepth = 1;
constexpr int kRTFormatDefault = 7;               // resolved by GetDefaultRTFormat
constexpr int kRTFormatDefaultHDR = 9;            // resolved by GetDefaultHDRRTFormat
constexpr int kDriverWorkaroundFlagCount = 9;

// npot and npotRT levels.
enum NPOTSupport
{
    kNPOTNone = 0,
    kNPOTRestricted = 1,
    kNPOTFull = 2,
};

// The plain part of the record: numbers first, then every flag, so that a
// copy received as bytes (a client without a device asks a far side for it)
// can be made sound in one sweep over the flags.
struct DeviceCapabilityValues
{
    int32_t vendorID = 0;
    int32_t rendererID = 0;

    // Levels and limits.
    int32_t shaderCaps = 20;          // shader level × 10
    float videoMemoryMB = 16.0f;
    int32_t maxVSyncInterval = 0;
    int32_t maxLights = 8;
    int32_t maxAnisoLevel = 1;
    int32_t maxTexImageUnits = 8;
    int32_t maxTexCoords = 1;
    int32_t maxTexUnits = 1;
    int32_t maxTextureSize = 256;
    int32_t maxCubeMapSize = 64;
    int32_t maxRenderTextureSize = 128;
    int32_t maxMRTs = 1;
    int32_t npot = kNPOTNone;
    int32_t npotRT = kNPOTNone;
    int32_t sparseTextureSupport = 0;
    // The largest compute buffer the device makes, in bytes (0 without compute).
    uint64_t maxComputeBufferSize = 0;

    // Features: every field from here to the end is a bool.
    bool hasAnisoFilter = false;
    bool hasMipLevelBias = false;
    // Shader loading: a pass the device cannot run makes its whole sub-shader
    // unsupported while set; while clear the pass is dropped with a warning.
    bool rejectsSubShaderWithUnsupportedPass = true;
    bool hasStereoscopic3D = false;
    bool hasMultiSample = false;
    bool hasMultiSampleAutoResolve = false;
    bool hasBlendSquare = false;
    bool hasSeparateAlphaBlend = false;
    bool hasBlendSub = false;
    bool hasBlendMinMax = false;
    bool hasBlendLogicOps = false;
    // Source colour as a source factor, destination colour as a destination factor.
    bool hasBlendSrcColorAsSource = true;
    bool hasBlendDstColorAsDestination = true;
    // The device can copy its current target into a render texture (grab passes).
    bool hasScreenGrab = false;
    bool hasS3TCCompression = false;
    // Shaders decode RGBM lightmaps themselves, so their data uploads as stored.
    bool hasRGBMLightmapDecoding = true;
    bool hasVertexTextures = false;
    bool hasTimerQuery = false;
    bool hasAutoMipMapGeneration = false;
    bool supportsTextureFormat[kTextureFormatCapsCount] = {};
    bool supportsRenderTextureFormat[kRenderTextureFormatCount] = {};
    bool has3DTextures = false;

    bool npotExcludesCompressedTextures = false;
    bool hasSRGBReadWrite = false;
    bool hasComputeShaders = false;
    bool hasInstancing = false;
    bool hasNonFullscreenClear = true;
    bool presentsFromRenderTexture = false;
    bool hasRenderToTexture = false;
    bool hasRenderToCubemap = false;
    bool hasRenderTo3D = false;
    bool hasStencil = false;
    bool hasRenderTargetStencil = false;
    bool hasNativeDepthTexture = false;
    bool hasStencilInDepthTexture = false;
    bool hasNativeShadowMap = false;
    // The shadow collector pass: directional shadows are collected into a
    // screen-space texture (the OpenGL ES devices clear it).
    bool shadowFlagA = true;
    // Shadow restrictions only OpenGL ES devices set: no soft shadows, no
    // filtering of shadow maps, no native shadow maps for spot lights.
    bool softShadowsUnavailable = false;
    bool shadowMapsUnfiltered = false;
    bool noNativeSpotShadowMaps = false;
    bool glesFlagA = false;
    bool glesFlagB = false;
    bool hasTwoSidedStencil = false;
    bool needsFlagC = true;
    bool has16BitFloatVertex = false;
    bool needsToSwizzleVertexColors = false;
    bool fontFlag = false;
    bool hasFixedFunction = true;
    bool hasDeferredSupport = false;  // derived: SetupDerivedCaps
    bool driverWorkaroundFlags[kDriverWorkaroundFlagCount] = {};

    // Takes bytes received for the plain part (at most its size; a shorter
    // copy leaves the rest) and makes every flag 0 or 1.
    void AssignBytes(const void* bytes, size_t size);
};

struct DeviceCapabilities : DeviceCapabilityValues
{
    DeviceCapabilities();

    // Identity.
    EngineString rendererString;
    EngineString vendorString;
    EngineString driverString;
    EngineString fixedVersionString;  // "OpenGL 4.5 [...]", "NULL 1.0 [1.0]"
    EngineString driverVersionString;

    // Computes the derived flags from what the device filled and the machine's memory.
    void SetupDerivedCaps();
    // The deferred-rendering rule on its own, for a machine with physicalMemoryMB
    // (0: unknown, which does not count against it).
    bool SupportsDeferred(int physicalMemoryMB) const;

    // A render-texture format up to 20 that the device can render to.
    bool SupportsRenderTextureFormat(int format) const
    {
        return format >= 0 && format < kRenderTextureFormatCount && supportsRenderTextureFormat[format];
    }
};

// The process-wide record.
DeviceCapabilities& GetGraphicsCaps();

// The multisample count that fits the video-memory budget for a target of
// width × height with these byte sizes per pixel (colour, depth, resolve), or
// 0 for none.
int ClampAntiAliasingToVideoMemory(int width, int height, int bytesA, int bytesB, int bytesC, int samples);

// Name of a PCI vendor for vendorString: the first of the first rowCount rows
// of the vendor table (Direct3D 11 reads all 18, Direct3D 9 the first 16), else
// "Unknown (ID=<hex>)".
constexpr int kVendorTableRowCount = 18;
EngineString GetVendorString(uint32_t vendorID, int rowCount = kVendorTableRowCount);
