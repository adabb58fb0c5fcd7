/*
 * Probes the Direct3D 9 adapter and turns the answers into the engine's shared DeviceCapabilities
 * plus a file-local D3D9Capabilities record, which GetD3D9Caps hands out by reference.
 * FillD3D9Capabilities does the main work: it reads the caps structure and adapter identifier,
 * then asks about individual formats through Supports, using two tables that map engine format
 * indices to D3D formats. It then calls ApplyD3D9VendorRules, which overrides some of those
 * answers in the same two records and so must run after the probes. CheckD3D9GPURequirements works
 * only from the caps passed to it and decides whether the GPU meets the shader model minimum.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
D3D9Capabilities s_D3D9Caps;

// Indices into supportsRenderTextureFormat and the table in GetD3D9RenderTextureFormat; the two
// must stay in step.
constexpr int kDepthRTFormat = 1;
constexpr int kShadowMapRTFormat = 3;

struct Vendor
{
    DWORD id;
    const char* name;
};
const Vendor kVendors[] = {
    {0x0000, "REFERENCE"}, {0x3D3D, "3dLabs"},  {0x102B, "Matrox"},
    {0x5333, "S3"},        {0x1039, "SIS"},     {0x18CA, "XGI"},
    {0x8086, "Intel"},     {0x1002, "ATI"},     {0x10DE, "NVIDIA"},
    {0x1023, "Trident"},   {0x104A, "Imagination Technologies"},
    {0x1106, "VIA/S3"},    {0x121A, "3dfx"},    {0x1AB8, "Parallels"},
    {0x1414, "Microsoft"}, {0x15AD, "VMWare"},
};

// Linear search by PCI vendor ID. An ID outside the table still gives a usable string: 0x1234
// becomes "Unknown (ID=1234)".
std::string VendorName(DWORD id)
{
    for (const Vendor& vendor : kVendors)
        if (vendor.id == id)
            return vendor.name;
    return Format("Unknown (ID=%x)", static_cast<unsigned>(id)).c_str();
}

// Every format question is asked for the default display format.
bool Supports(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    IDirect3D9* d3d = GetD3DObject();
    // Rejecting D3DFMT_UNKNOWN here lets callers pass table results straight in, so an engine
    // format without a D3D9 equivalent simply counts as unsupported. A missing D3D object also
    // answers no. Any non-negative HRESULT is success.
    return format != D3DFMT_UNKNOWN && d3d &&
           d3d->CheckDeviceFormat(GetD3D9AdapterIndex(), GetD3D9DeviceType(), GetDefaultAdapterFormat(), usage, type,
                                  format) >= 0;
}

bool Has(DWORD bits, DWORD flag)
{
    return (bits & flag) != 0;
}
} // namespace

D3D9Capabilities& GetD3D9Caps()
{
    return s_D3D9Caps;
}

// Indexed by the engine's texture format number. Out-of-range numbers and the gaps at 0, 6 and 14
// give D3DFMT_UNKNOWN. Several indices share one D3D format, for example 4 and 5, so the mapping
// cannot be reversed.
D3DFORMAT GetD3D9TextureFormat(int textureFormat)
{
    static const D3DFORMAT kFormats[15] = {
        D3DFMT_UNKNOWN,  D3DFMT_A8,       D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
        D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN,  D3DFMT_R5G6B5,   D3DFMT_X8R8G8B8, D3DFMT_L16,
        D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5,     D3DFMT_A4R4G4B4, D3DFMT_UNKNOWN,
    };
    return textureFormat >= 0 && textureFormat < 15 ? kFormats[textureFormat] : D3DFMT_UNKNOWN;
}

// The table has 17 entries, so indices from 17 up, like negative ones, give D3DFMT_UNKNOWN. Entry
// 1 is the colour form of the depth format, R32F; entry 3 is the D16 depth format.
D3DFORMAT GetD3D9RenderTextureFormat(int renderTextureFormat)
{
    static const D3DFORMAT kFormats[] = {
        D3DFMT_A8R8G8B8,     D3DFMT_R32F,          D3DFMT_A16B16G16R16F, D3DFMT_D16,     D3DFMT_R5G6B5,
        D3DFMT_A4R4G4B4,     D3DFMT_A1R5G5B5,      D3DFMT_UNKNOWN,       D3DFMT_A2R10G10B10, D3DFMT_UNKNOWN,
        D3DFMT_A16B16G16R16, D3DFMT_A32B32G32R32F, D3DFMT_G32R32F,       D3DFMT_G16R16F, D3DFMT_R32F,
        D3DFMT_R16F,         D3DFMT_L8,
    };
    constexpr int count = sizeof(kFormats) / sizeof(kFormats[0]);
    return renderTextureFormat >= 0 && renderTextureFormat < count ? kFormats[renderTextureFormat] : D3DFMT_UNKNOWN;
}

void FillD3D9Capabilities()
{
    DeviceCapabilities& caps = GetGraphicsCaps();
    D3D9Capabilities& d3d9 = s_D3D9Caps;
    // Clears results of an earlier fill. Without a D3D object the record stays all zero and the
    // shared DeviceCapabilities are left untouched.
    std::memset(&d3d9, 0, sizeof(d3d9));
    IDirect3D9* d3d = GetD3DObject();
    if (!d3d)
        return;
    const UINT adapter = GetD3D9AdapterIndex();
    const D3DDEVTYPE type = GetD3D9DeviceType();
    const bool reference = type == D3DDEVTYPE_REF;
    d3d->GetDeviceCaps(adapter, type, &d3d9.d3dCaps);
    D3DADAPTER_IDENTIFIER9 identifier;
    std::memset(&identifier, 0, sizeof(identifier));
    d3d->GetAdapterIdentifier(adapter, 0, &identifier);
    // Terminates the fixed-size arrays before they are read as C strings below.
    identifier.Driver[sizeof(identifier.Driver) - 1] = 0;
    identifier.Description[sizeof(identifier.Description) - 1] = 0;
    identifier.DeviceName[sizeof(identifier.DeviceName) - 1] = 0;
    const D3DCAPS9& d = d3d9.d3dCaps;

    // The reference rasterizer reports vendor 0, which VendorName knows as "REFERENCE" and which
    // matches none of the vendor-specific rules. The device ID further down is still the adapter's
    // own.
    const DWORD vendorID = reference ? 0 : identifier.VendorId;
    caps.rendererString = reference ? EngineString("REF on ") + identifier.Description : identifier.Description;
    caps.vendorString = VendorName(vendorID).c_str();
    // Each half of the driver version packs two 16-bit parts: high 0x0006000E and low 0x000A23BB
    // print as 6.14.10.9147. The vendor rules compare the same packed values.
    const DWORD high = static_cast<DWORD>(identifier.DriverVersion.u.HighPart);
    const DWORD low = identifier.DriverVersion.u.LowPart;
    caps.driverString =
        Format("%s %i.%i.%i.%i", identifier.Driver, int(high >> 16), int(high & 0xFFFF), int(low >> 16),
               int(low & 0xFFFF));
    caps.driverVersionString = caps.driverString;
    caps.fixedVersionString = EngineString("Direct3D 9.0c [") + caps.driverString + "]";
    caps.vendorID = static_cast<int32_t>(vendorID);
    caps.rendererID = static_cast<int32_t>(identifier.DeviceId);
    const char* method = "";
    if (reference)
        caps.videoMemoryMB = 128.0f;
    else
        caps.videoMemoryMB = static_cast<float>(ScreenManagerInterface::Get().GetVideoMemoryMB(&method));

    // Logged before the vendor rules run, so the VRAM line shows the detected amount even when it
    // is later raised to the minimum.
    PrintConsole("Direct3D:\n");
    PrintConsole("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintConsole("    Renderer: %s\n", caps.rendererString.c_str());
    PrintConsole("    Vendor:   %s\n", caps.vendorString.c_str());
    PrintConsole("    VRAM:     %i MB (via %s)\n", static_cast<int>(caps.videoMemoryMB), reference ? "" : method);

    // An interval of 2 counts only when interval 1 is offered too; otherwise the maximum remains
    // 0.
    caps.maxVSyncInterval = 0;
    if (Has(d.PresentationIntervals, D3DPRESENT_INTERVAL_ONE))
        caps.maxVSyncInterval = Has(d.PresentationIntervals, D3DPRESENT_INTERVAL_TWO) ? 2 : 1;
    caps.has16BitFloatVertex = Has(d.DeclTypes, D3DDTCAPS_FLOAT16_2) && Has(d.DeclTypes, D3DDTCAPS_FLOAT16_4);
    caps.needsToSwizzleVertexColors = true;
    // Without hardware transform and lighting, the device's MaxActiveLights is ignored and 8 is
    // used. With it, the device's count is capped at 8.
    caps.maxLights = Has(d.DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT)
                         ? static_cast<int32_t>(std::min<DWORD>(d.MaxActiveLights, 8))
                         : 8;
    caps.maxTextureSize = caps.maxCubeMapSize = caps.maxRenderTextureSize =
        static_cast<int32_t>(std::min(d.MaxTextureWidth, d.MaxTextureHeight));
    caps.has3DTextures = Has(d.TextureCaps, D3DPTEXTURECAPS_VOLUMEMAP);
    caps.maxTexUnits = static_cast<int32_t>(d.MaxSimultaneousTextures);
    caps.maxTexImageUnits = 16;
    caps.maxTexCoords = static_cast<int32_t>(std::min<DWORD>(d.MaxSimultaneousTextures, 8));
    // Needs both vertex shader 3.0 and a format that can be sampled in the vertex stage; R16F is
    // the one probed.
    caps.hasVertexTextures = (d.VertexShaderVersion & 0xFFFF) >= 0x300 &&
                             Supports(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R16F);
    caps.hasAnisoFilter = Has(d.RasterCaps, D3DPRASTERCAPS_ANISOTROPY);
    caps.maxAnisoLevel = caps.hasAnisoFilter ? static_cast<int32_t>(d.MaxAnisotropy) : 1;
    caps.hasMipLevelBias = Has(d.RasterCaps, D3DPRASTERCAPS_MIPMAPLODBIAS);

    for (int format = 0; format < 15; ++format)
        caps.supportsTextureFormat[format] = d3d9.d3dTextureFormatSupport[format] =
            Supports(0, D3DRTYPE_TEXTURE, GetD3D9TextureFormat(format));
    caps.hasS3TCCompression = Supports(0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) &&
                              Supports(0, D3DRTYPE_TEXTURE, D3DFMT_DXT3) && Supports(0, D3DRTYPE_TEXTURE, D3DFMT_DXT5);
    d3d9.hasA8Texture = Supports(0, D3DRTYPE_TEXTURE, D3DFMT_A8);
    d3d9.hasL8Texture = Supports(0, D3DRTYPE_TEXTURE, D3DFMT_L8);
    d3d9.hasA8L8Texture = Supports(0, D3DRTYPE_TEXTURE, D3DFMT_A8L8);
    d3d9.hasL16Texture = Supports(0, D3DRTYPE_TEXTURE, D3DFMT_L16);
    // D3DPTEXTURECAPS_POW2 is a restriction, so its absence means full support for other sizes.
    // With it set, the NONPOW2CONDITIONAL bit tells limited support from none.
    if (!Has(d.TextureCaps, D3DPTEXTURECAPS_POW2))
        caps.npot = caps.npotRT = kNPOTFull;
    else
        caps.npot = caps.npotRT = Has(d.TextureCaps, D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? kNPOTRestricted : kNPOTNone;

    // One flag covers both directions: writing to A8R8G8B8, and reading from the listed
    // 8-bit-per-channel and DXT formats. A single failure turns it off.
    bool srgb = Supports(D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8);
    for (int format : {3, 4, 5, 8, 10, 11, 12})
        srgb = srgb && Supports(D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, GetD3D9TextureFormat(format));
    caps.hasSRGBReadWrite = srgb;
    caps.hasInstancing = false;
    caps.hasBlendSquare = Has(d.SrcBlendCaps, D3DPBLENDCAPS_SRCCOLOR) && Has(d.DestBlendCaps, D3DPBLENDCAPS_DESTCOLOR);
    caps.hasSeparateAlphaBlend = Has(d.PrimitiveMiscCaps, D3DPMISCCAPS_SEPARATEALPHABLEND);
    caps.hasBlendSub = caps.hasBlendMinMax = Has(d.PrimitiveMiscCaps, D3DPMISCCAPS_BLENDOP);
    caps.hasAutoMipMapGeneration = Has(d.Caps2, D3DCAPS2_CANAUTOGENMIPMAP);

    // Formats 3 and 7 are skipped because they are derived below rather than probed directly; 9
    // has no D3D format and is not set here. Indices 17 to 20 lie past the format table and come
    // out unsupported.
    for (int format = 0; format <= 20 && format < kRenderTextureFormatCount; ++format)
        if (format != 3 && format != 7 && format != 9)
            caps.supportsRenderTextureFormat[format] =
                Supports(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, GetD3D9RenderTextureFormat(format));
    caps.hasRenderToTexture = caps.hasRenderToCubemap = caps.supportsRenderTextureFormat[0];
    // Format 7 maps to D3DFMT_UNKNOWN, so a probe would always say no; it follows
    // render-to-texture support instead.
    caps.supportsRenderTextureFormat[7] = caps.hasRenderToTexture;
    caps.hasTwoSidedStencil = Has(d.StencilCaps, D3DSTENCILCAPS_TWOSIDED);
    caps.hasStencil = caps.hasRenderTargetStencil = true;
    caps.maxMRTs = std::clamp(static_cast<int32_t>(d.NumSimultaneousRTs), 1, 4);
    // Blending after the pixel shader must work with multiple targets; otherwise only one is
    // reported, whatever NumSimultaneousRTs says.
    if (!Has(d.PrimitiveMiscCaps, D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING))
        caps.maxMRTs = 1;

    d3d9.hasDF16DepthFormat = Supports(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_DF16);
    d3d9.hasINTZDepthFormat = Supports(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_INTZ);
    // The loop above judged this entry by R32F. A sampleable depth format is an alternative, so
    // either one makes depth render textures available.
    if (d3d9.hasDF16DepthFormat || d3d9.hasINTZDepthFormat)
        caps.supportsRenderTextureFormat[kDepthRTFormat] = true;
    d3d9.hasRAWZDepthFormat = Supports(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_RAWZ);
    d3d9.hasNullColorFormat = Supports(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_NULL);
    d3d9.hasRESZ = Supports(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_RESZ);
    caps.hasNativeDepthTexture = d3d9.hasDF16DepthFormat || d3d9.hasINTZDepthFormat;
    // DF16 holds depth only, so stencil in a depth texture depends on INTZ alone.
    caps.hasStencilInDepthTexture = d3d9.hasINTZDepthFormat;
    caps.hasNativeShadowMap = Supports(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16);
    caps.supportsRenderTextureFormat[kShadowMapRTFormat] = caps.hasRenderToTexture && caps.hasNativeShadowMap;
    caps.hasMultiSample = true;

    // Reads d3dCaps, hasRESZ and videoMemoryMB, and overrides depth, shadow and workaround flags,
    // so it has to follow the code that fills them. The summary printed below therefore shows the
    // values after these rules.
    ApplyD3D9VendorRules(vendorID, high, low);
    caps.maxRenderTextureSize = std::min(caps.maxRenderTextureSize, caps.maxTextureSize);
    caps.maxCubeMapSize = std::min(caps.maxCubeMapSize, caps.maxTextureSize);
    caps.shaderCaps = (d.PixelShaderVersion & 0xFFFF) >= 0x300 ? 30 : 20;

    PrintConsole("    Caps:     Shader=%i DepthRT=%i NativeDepth=%i NativeShadow=%i DF16=%i INTZ=%i RAWZ=%i NULL=%i "
                 "RESZ=%i SlowINTZ=%i\n",
                 caps.shaderCaps, int(caps.supportsRenderTextureFormat[kDepthRTFormat]),
                 int(caps.hasNativeDepthTexture), int(caps.hasNativeShadowMap), int(d3d9.hasDF16DepthFormat),
                 int(d3d9.hasINTZDepthFormat), int(d3d9.hasRAWZDepthFormat), int(d3d9.hasNullColorFormat),
                 int(d3d9.hasRESZ), int(d3d9.slowINTZ));
}

// Works on the global records rather than on arguments; only the vendor and the packed driver
// version are passed in.
void ApplyD3D9VendorRules(DWORD vendorID, DWORD driverHigh, DWORD driverLow)
{
    DeviceCapabilities& caps = GetGraphicsCaps();
    D3D9Capabilities& d3d9 = s_D3D9Caps;
    d3d9.slowINTZ = false;
    // Tests the pixel shader version from the raw D3D caps, since shaderCaps is assigned only
    // after this function returns.
    if (vendorID == 0x10DE && (d3d9.d3dCaps.PixelShaderVersion & 0xFFFF) < 0x300)
    {
        PrintConsole("D3D: disabling render to cubemap on pre-GeForce6\n");
        caps.driverWorkaroundFlags[kDriverWorkaroundNoCubemapRT] = true;
        PrintConsole("D3D: disabling shadows on pre-GeForce6\n");
        caps.hasNativeShadowMap = false;
        caps.hasNativeDepthTexture = false;
        caps.supportsRenderTextureFormat[kDepthRTFormat] = false;
        // 6.14.10.9147 and older.
        if (driverHigh < 0x0006000Eu || (driverHigh == 0x0006000Eu && driverLow <= 0x000A23BBu))
        {
            PrintConsole("D3D: disabling fullscreen AA (buggy pre-GeForce6 driver)\n");
            caps.driverWorkaroundFlags[kDriverWorkaroundNoFullscreenAA] = true;
        }
    }
    if (vendorID == 0x1002 && d3d9.hasRESZ)
        d3d9.slowINTZ = true;
    if (caps.videoMemoryMB < 32.0f)
    {
        PrintConsole("D3D: VRAM amount suspiciously low (less than 32MB)\n");
        // Raises the figure to a floor of 32 MB, whatever the vendor.
        caps.videoMemoryMB = 32.0f;
    }
}

// An empty string means the GPU is accepted; otherwise the result is the message to show.
std::string CheckD3D9GPURequirements(const DeviceCapabilities& caps, const D3DCAPS9& d3dCaps)
{
    const DWORD vertex = d3dCaps.VertexShaderVersion & 0xFFFF;
    const DWORD pixel = d3dCaps.PixelShaderVersion & 0xFFFF;
    // Vertex version 0 means no hardware vertex shaders, which is accepted because D3D9 can
    // process vertices in software. Pixel shaders have no such fallback and must reach 2.0.
    if ((vertex == 0 || vertex >= 0x200) && pixel >= 0x200)
        return std::string();
    // The version keeps major and minor in separate bytes, so pixel version 0x0104 is shown as
    // 1.4.
    return Format("DirectX9 GPU (Shader Model 2.0) is required.\r\nYour GPU (%s)\r\nonly supports Shader Model %i.%i",
                  caps.rendererString.c_str(), int((pixel >> 8) & 0xFF), int(pixel & 0xFF))
        .c_str();
}
