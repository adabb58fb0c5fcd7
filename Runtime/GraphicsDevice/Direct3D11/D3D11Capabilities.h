#pragma once
// Filling the process-wide capability record from the Direct3D 11 device
// (identity, sizes and counts by feature level, formats, multisampling), and
// the few values only this device reads, kept in its own record so the
// shared one carries no Direct3D types.
//
//   if (!InitializeD3D11()) return nullptr;
//   FillCapabilitiesD3D11(GetGraphicsCaps());      // prints the "Direct3D:" block
//   if (GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex10_0) ...

#include <cstdint>

struct DeviceCapabilities;

// Feature-level indices: 9.1, 9.2, 9.3, 10.0, 10.1, 11.0.
constexpr int kD3D11LevelIndex9_3 = 2;
constexpr int kD3D11LevelIndex10_0 = 3;
constexpr int kD3D11LevelIndex11_0 = 5;

struct D3D11Capabilities
{
    // Bit n set when n samples are supported for RGBA8, RGBA8 sRGB and R16 typeless.
    uint32_t msaaMaskRGBA8 = 0;
    uint32_t msaaMaskRGBA8sRGB = 0;
    uint32_t msaaMaskR16Typeless = 0;
    int featureLevelIndex = 0;
    bool readableDepthBelowLevel10 = false;
    bool needsLevel9BytecodeWorkaround = false;
    bool ignoreDepthBias = false;
};

D3D11Capabilities& GetD3D11Caps();

// 0 for 9.1 up to 5 for 11.0; any other level gives 0.
int GetD3D11FeatureLevelIndex(unsigned featureLevel);

// Reads the device of GetD3D11Device (which must exist).
void FillCapabilitiesD3D11(DeviceCapabilities& caps);
