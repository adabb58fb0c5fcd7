#pragma once
// Loading the Direct3D 9 runtime by name, choosing the adapter, and the
// adapter's device combinations (display format, back-buffer format,
// windowed or not, with their depth formats and sample counts), from which
// every creation or reset of the device chooses its presentation parameters.
//
//   if (!LoadD3D9(D3DDEVTYPE_HAL)) return nullptr;   // prints why ("d3d: ...")
//   D3DPRESENT_PARAMETERS params = {};
//   ChoosePresentParameters(width, height, desktopFormat, windowed, vsync, samples, params);
//   ...
//   UnloadD3D9();

#include "Platform/Direct3D9/WinD3D9.h"

#include <vector>

struct D3D9DeviceCombo
{
    D3DFORMAT adapterFormat;
    D3DFORMAT backBufferFormat;
    bool windowed;
    DWORD presentIntervals;  // the device's PresentationIntervals bits
    std::vector<D3DFORMAT> depthFormats;  // in preference order, never empty
    std::vector<int> sampleCounts;        // ascending, starting with 0
};

class D3D9ModeEnumeration
{
public:
    // False when the adapter gives no combination (or no capabilities).
    bool Enumerate(IDirect3D9& d3d, UINT adapter, D3DDEVTYPE type);
    const std::vector<D3DFORMAT>& GetAdapterFormats() const { return m_AdapterFormats; }
    // The first display format found, D3DFMT_X8R8G8B8 without one.
    D3DFORMAT GetDefaultAdapterFormat() const { return m_DefaultAdapterFormat; }
    const std::vector<D3D9DeviceCombo>& GetCombos() const { return m_Combos; }

private:
    std::vector<D3DFORMAT> m_AdapterFormats;
    D3DFORMAT m_DefaultAdapterFormat = D3DFMT_X8R8G8B8;
    std::vector<D3D9DeviceCombo> m_Combos;
};

// Loads "d3d9.dll", makes the runtime object, checks the adapter and device
// type and enumerates the combinations; false, with the reason on the
// console, when any step fails.
bool LoadD3D9(D3DDEVTYPE deviceType);
// Releases what LoadD3D9 made; nothing when it made nothing.
void UnloadD3D9();
IDirect3D9* GetD3DObject();
UINT GetD3D9AdapterIndex();
// The adapter to use from the next load on (the "-adapter" option sets it;
// one beyond the adapters falls back to 0).
void SetD3D9AdapterIndex(UINT adapter);
D3DDEVTYPE GetD3D9DeviceType();
// Null until LoadD3D9 succeeded.
const D3D9ModeEnumeration* GetD3D9ModeEnumeration();
D3DFORMAT GetDefaultAdapterFormat();

// Fills BackBufferFormat, AutoDepthStencilFormat, PresentationInterval,
// MultiSampleType and MultiSampleQuality from the loaded enumeration.
void ChoosePresentParameters(int renderWidth, int renderHeight, D3DFORMAT desktopFormat, bool windowed,
                             int vsyncCount, int sampleCount, D3DPRESENT_PARAMETERS& params);
// The same over a given enumeration.
void ChoosePresentParameters(const D3D9ModeEnumeration& modes, int renderWidth, int renderHeight,
                             D3DFORMAT desktopFormat, bool windowed, int vsyncCount, int sampleCount,
                             D3DPRESENT_PARAMETERS& params);

// 0 and 1 sample are no multisampling; 2 to 16 that many samples; any other
// count logs "Unknown sample count" and is none.
D3DMULTISAMPLE_TYPE GetD3D9MultisampleType(int samples);
// Bits per pixel of a format; an unknown one logs "Unknown D3D format %x" and counts 32.
int GetD3D9FormatBits(D3DFORMAT format);
