/*
 * Fills the shared capability record and the device's own one from a live Direct3D 11 device.
 * Adapter identity and memory come first, then values that hold at every feature level, then those
 * looked up in the tables by feature-level index, and last what the device must be asked for:
 * logic operations, sample counts, timer queries and tiled resources. Later steps read earlier
 * results, such as the level index, the renderer name and the render-texture format flags, so the
 * order matters.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include <algorithm>

namespace
{
D3D11Capabilities s_D3D11Caps;

// By feature-level index 0 (9.1) to 5 (11.0).
struct LevelValues
{
    int textureSize;
    int cubeMapSize;
    int anisotropy;
    int renderTargets;
    int shaderLevel;
    // Fills both maxTexImageUnits and maxTexUnits.
    int textureUnits;
    int npot;
    bool separateAlphaBlend;
    bool instancing;
    bool renderToCubemap;
    // Turns on compute shaders and rendering to 3D textures together.
    bool level11;
};

// The feature-level index picks the row, so rows must stay in level order. Index 3 (10.0) reads
// the fourth row: 8192-pixel textures, shader level 40, 32 texture units, full npot support.
constexpr LevelValues kLevelValues[6] = {
    {2048, 512, 2, 1, 20, 16, kNPOTRestricted, false, false, false, false},
    {2048, 512, 16, 1, 20, 16, kNPOTRestricted, true, false, false, false},
    {4096, 4096, 16, 4, 20, 16, kNPOTRestricted, true, true, false, false},
    {8192, 8192, 16, 4, 40, 32, kNPOTFull, true, true, true, false},
    {8192, 8192, 16, 4, 41, 32, kNPOTFull, true, true, true, false},
    {16384, 16384, 16, 4, 50, 32, kNPOTFull, true, true, true, true},
};

// The lowest feature-level index at which each render-texture format renders;
// 6 never; -1 for the device-default formats, which stay as they are.
constexpr int kRenderTextureMinimumIndex[kRenderTextureFormatCount] = {0, 3, 2, 3, 6, 6, 6, -1, 3, -1, 4,
                                                                       3, 3, 3, 3, 3, 3, 3, 3, 3, 0};
} // namespace

D3D11Capabilities& GetD3D11Caps()
{
    return s_D3D11Caps;
}

int GetD3D11FeatureLevelIndex(unsigned featureLevel)
{
    // A level without a case gets index 0, which is still a valid row of kLevelValues and the one
    // with the lowest limits.
    switch (featureLevel)
    {
        case D3D_FEATURE_LEVEL_9_2: return 1;
        case D3D_FEATURE_LEVEL_9_3: return 2;
        case D3D_FEATURE_LEVEL_10_0: return 3;
        case D3D_FEATURE_LEVEL_10_1: return 4;
        case D3D_FEATURE_LEVEL_11_0: return 5;
        default: return 0;
    }
}

void FillCapabilitiesD3D11(DeviceCapabilities& caps)
{
    ID3D11Device* device = GetD3D11Device();
    D3D11Capabilities& own = s_D3D11Caps;
    // Starts from construction values because the sample masks below are only ever ORed into;
    // without this, bits from an earlier fill would remain.
    own = D3D11Capabilities();

    // Identity, from the adapter behind the device.
    DXGI_ADAPTER_DESC desc{};
    bool haveDesc = false;
    IDXGIDevice* dxgiDevice = nullptr;
    // The adapter is reached through the DXGI side of the device. Each interface obtained here
    // carries a reference of its own and is released as soon as it has been used.
    if (SUCCEEDED(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice))))
    {
        IDXGIAdapter* adapter = nullptr;
        if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter)))
        {
            haveDesc = SUCCEEDED(adapter->GetDesc(&desc));
            adapter->Release();
        }
        dxgiDevice->Release();
    }
    // When any step failed, the description is zeroed: the IDs become 0, the name empty, and the
    // memory falls to the 128 MB floor below.
    if (!haveDesc)
        desc = DXGI_ADAPTER_DESC{};
    // Description is a fixed array of 128 wide characters; ending it by force keeps the conversion
    // inside the array.
    desc.Description[127] = 0;
    EngineString renderer;
    ConvertUTF16toUTF8(desc.Description, renderer);
    if (renderer.size() > 1024)
        renderer.resize(1024);
    caps.rendererString = renderer;
    caps.vendorString = GetVendorString(desc.VendorId);
    caps.vendorID = static_cast<int32_t>(desc.VendorId);
    caps.rendererID = static_cast<int32_t>(desc.DeviceId);
    caps.driverString = "";
    caps.driverVersionString = "";

    const unsigned level = device->GetFeatureLevel();
    own.featureLevelIndex = GetD3D11FeatureLevelIndex(level);
    // The level holds its major number in bits 12-15 and its minor number in bits 8-11: 0x9300
    // prints as 9.3 and 0xA100 as 10.1.
    caps.fixedVersionString = Format("Direct3D 11.0 [level %i.%i]", int((level >> 12) & 0xF), int((level >> 8) & 0xF));

    const double megabyte = 1024.0 * 1024.0;
    double memory = double(desc.DedicatedVideoMemory) / megabyte;
    // An adapter without memory of its own counts half of the shared system memory: 4096 MB shared
    // is reported as 2048 MB.
    if (desc.DedicatedVideoMemory == 0)
        memory = double(desc.SharedSystemMemory) / megabyte / 2.0;
    // Never reports less than 128 MB, whatever the adapter says.
    caps.videoMemoryMB = static_cast<float>(std::max(memory, 128.0));

    caps.driverWorkaroundFlags[7] = false;
    PrintConsole("Direct3D:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s (ID=0x%x)\n", caps.rendererString.c_str(), unsigned(desc.DeviceId));
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
    PrintConsole("    VRAM:     %i MB\n", int(caps.videoMemoryMB));

    caps.maxLights = 8;
    caps.maxTexCoords = 8;
    caps.maxVSyncInterval = 4;
    caps.needsToSwizzleVertexColors = false;
    caps.presentsFromRenderTexture = true;
    caps.rejectsSubShaderWithUnsupportedPass = true;
    caps.has3DTextures = true;
    caps.hasAnisoFilter = true;
    caps.hasMipLevelBias = true;
    caps.hasBlendSquare = true;
    caps.hasBlendSub = true;
    caps.hasBlendMinMax = true;
    caps.hasS3TCCompression = true;
    caps.hasAutoMipMapGeneration = true;
    caps.hasRenderToTexture = true;
    caps.hasStencil = true;
    caps.hasRenderTargetStencil = true;
    caps.hasTwoSidedStencil = true;
    caps.hasSRGBReadWrite = true;
    caps.hasMultiSample = true;
    caps.hasNonFullscreenClear = false;  // clears cover whole targets
    own.readableDepthBelowLevel10 = false;
    own.ignoreDepthBias = false;

    // From here on the values depend on the level; the index lies in 0-5, so it can address the
    // table directly.
    const int index = own.featureLevelIndex;
    const LevelValues& values = kLevelValues[index];
    caps.maxTextureSize = caps.maxRenderTextureSize = values.textureSize;
    caps.maxCubeMapSize = values.cubeMapSize;
    caps.maxAnisoLevel = values.anisotropy;
    caps.maxMRTs = values.renderTargets;
    caps.shaderCaps = values.shaderLevel;
    caps.maxTexImageUnits = caps.maxTexUnits = values.textureUnits;
    caps.npot = caps.npotRT = values.npot;
    caps.hasSeparateAlphaBlend = values.separateAlphaBlend;
    caps.hasInstancing = values.instancing;
    caps.hasRenderToCubemap = values.renderToCubemap;
    caps.hasRenderTo3D = caps.hasComputeShaders = values.level11;
    caps.driverWorkaroundFlags[5] = caps.driverWorkaroundFlags[6] = index < kD3D11LevelIndex10_0;
    // A format is supported from its minimum index upward: format 10 has minimum 4, so 10.1
    // renders it and 10.0 does not. Minimum 6 lies above the highest index, and formats marked -1
    // keep the flag they came with.
    for (int format = 0; format < kRenderTextureFormatCount; ++format)
        if (kRenderTextureMinimumIndex[format] >= 0)
            caps.supportsRenderTextureFormat[format] = index >= kRenderTextureMinimumIndex[format];

    caps.hasBlendLogicOps = false;
    // The logic-operation option is asked for only when the device offers the 11.1 interface; a
    // failed query also leaves the feature off.
    if (GetD3D11Device1())
    {
        D3D11_FEATURE_DATA_D3D11_OPTIONS options{};
        caps.hasBlendLogicOps =
            SUCCEEDED(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options, sizeof(options))) &&
            options.OutputMergerLogicOp;
    }

    // Formats 0-14 are all available except 6 and 7, which need level 9.3.
    for (int format = 0; format < 15; ++format)
        caps.supportsTextureFormat[format] = !((format == 6 || format == 7) && index < kD3D11LevelIndex9_3);
    // These read the flags set by the render-texture loop above and must stay after it. Formats 1
    // and 3 both have minimum index 3, so the features start at level 10.0.
    caps.hasNativeDepthTexture = caps.hasStencilInDepthTexture = caps.supportsRenderTextureFormat[1];
    caps.hasNativeShadowMap = caps.supportsRenderTextureFormat[3];

    static const DXGI_FORMAT kMaskFormats[3] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
                                                DXGI_FORMAT_R16_TYPELESS};
    uint32_t* masks[3] = {&own.msaaMaskRGBA8, &own.msaaMaskRGBA8sRGB, &own.msaaMaskR16Typeless};
    for (UINT samples : {2u, 4u, 8u})
        for (int i = 0; i < 3; ++i)
        {
            UINT qualityLevels = 0;
            // The call can succeed and still report zero quality levels, which means the sample
            // count is unsupported, so both are tested. A format that takes 2, 4 and 8 samples
            // ends with bits 2, 4 and 8 set, 0x114.
            if (SUCCEEDED(device->CheckMultisampleQualityLevels(kMaskFormats[i], samples, &qualityLevels)) &&
                qualityLevels > 0)
                *masks[i] |= 1u << samples;
        }

    // Timer support is found by trial: timing needs a timestamp and a disjoint query, so both must
    // be creatable.
    caps.hasTimerQuery = false;
    D3D11_QUERY_DESC disjointDesc{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
    D3D11_QUERY_DESC timestampDesc{D3D11_QUERY_TIMESTAMP, 0};
    ID3D11Query* disjoint = nullptr;
    ID3D11Query* timestamp = nullptr;
    if (SUCCEEDED(device->CreateQuery(&disjointDesc, &disjoint)) &&
        SUCCEEDED(device->CreateQuery(&timestampDesc, &timestamp)))
        caps.hasTimerQuery = true;
    // Releases the trial queries, including the first one when only the second failed.
    SafeReleaseD3D11(disjoint);
    SafeReleaseD3D11(timestamp);

    // Searches the renderer name stored above, so the identity part has to run first.
    own.needsLevel9BytecodeWorkaround =
        index < kD3D11LevelIndex10_0 && caps.rendererString.find("Adreno 3") != EngineString::npos;

    IDXGIFactory2* factory2 = GetDXGIFactory2();
    caps.hasStereoscopic3D = factory2 && factory2->IsWindowedStereoEnabled();

    caps.sparseTextureSupport = 0;
    // Without the 11.2 device and context, or when the query fails, the value stays 0. Tier 1
    // gives 1, and any higher tier gives 2.
    D3D11_FEATURE_DATA_D3D11_OPTIONS1 options1{};
    // Tiled resources are reached through the 11.2 interfaces only.
    if (GetD3D11Device2() && GetD3D11Context2() &&
        SUCCEEDED(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS1, &options1, sizeof(options1))))
        caps.sparseTextureSupport = options1.TiledResourcesTier == D3D11_TILED_RESOURCES_NOT_SUPPORTED ? 0
                                    : options1.TiledResourcesTier == D3D11_TILED_RESOURCES_TIER_1     ? 1
                                                                                                      : 2;
}
