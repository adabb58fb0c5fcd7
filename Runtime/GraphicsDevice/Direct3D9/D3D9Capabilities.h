#pragma once
// The process-wide capability record as the Direct3D 9 runtime fills it,
// once it is loaded and before the device is made: the runtime's device caps,
// adapter identity and format answers, the vendor and driver rules, and the
// console summary. What only the Direct3D 9 code reads stays in its own
// record here, so that the device-wide one keeps no Direct3D types.
//
//   if (!LoadD3D9(type)) return nullptr;
//   FillD3D9Capabilities();          // GetGraphicsCaps() and GetD3D9Caps()

#include "Platform/Direct3D9/WinD3D9.h"

#include <string>

struct DeviceCapabilities;

// The entries of DeviceCapabilities::driverWorkaroundFlags the vendor rules set.
constexpr int kDriverWorkaroundNoCubemapRT = 1;
constexpr int kDriverWorkaroundNoFullscreenAA = 2;

struct D3D9Capabilities
{
    D3DCAPS9 d3dCaps;
    // Per texture format 0 to 14: it has a Direct3D format the runtime takes.
    bool d3dTextureFormatSupport[15];
    bool hasA8Texture;
    bool hasL8Texture;
    bool hasA8L8Texture;
    bool hasL16Texture;
    bool hasDF16DepthFormat;
    bool hasINTZDepthFormat;
    bool hasRAWZDepthFormat;
    bool hasNullColorFormat;  // colour-less render targets
    bool hasRESZ;
    bool slowINTZ;
};

D3D9Capabilities& GetD3D9Caps();

// Reads the loaded runtime (GetD3DObject) for its adapter and device type.
void FillD3D9Capabilities();
// The vendor and driver rules; the driver version as the adapter identifier
// holds it (product and version high, sub-version and build low).
void ApplyD3D9VendorRules(DWORD vendorID, DWORD driverHigh, DWORD driverLow);

// The Direct3D format of a texture format (0 to 14) or render-texture
// format (0 to 21); D3DFMT_UNKNOWN where it has none.
D3DFORMAT GetD3D9TextureFormat(int textureFormat);
D3DFORMAT GetD3D9RenderTextureFormat(int renderTextureFormat);

// The text that keeps the player from running on this device (below shader
// model 2.0), or an empty string.
std::string CheckD3D9GPURequirements(const DeviceCapabilities& caps, const D3DCAPS9& d3dCaps);
