/*
 * Loads the Direct3D 9 library at run time, lists what the chosen adapter can do and picks the
 * present parameters for a device from that list. LoadD3D9 fills one shared state object with the
 * module, the interface and the mode enumeration, and UnloadD3D9 empties it. The getters read that
 * state and give null or a default while nothing is loaded. ChoosePresentParameters scores the
 * enumerated combinations, and the order in which Enumerate stores formats and sample counts
 * decides its ties and defaults.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"

#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include <cstdlib>

#include <algorithm>
#include <memory>

namespace
{
struct D3D9Globals
{
    HMODULE d3d9Module = nullptr;
    IDirect3D9* d3dObject = nullptr;
    // Kept across unloading, so a choice made before LoadD3D9 still holds when it runs.
    UINT adapterIndex = 0;
    D3DDEVTYPE deviceType = D3DDEVTYPE_HAL;
    std::unique_ptr<D3D9ModeEnumeration> modeEnumeration;
};

D3D9Globals s_D3D9;

// The interface must go before the library is freed, since its code lives in that library. Cleared
// pointers make a second call do nothing.
void ReleaseRuntime()
{
    if (s_D3D9.d3dObject)
        s_D3D9.d3dObject->Release();
    s_D3D9.d3dObject = nullptr;
    if (s_D3D9.d3d9Module)
        FreeLibrary(s_D3D9.d3d9Module);
    s_D3D9.d3d9Module = nullptr;
}

// The range test relies on the numeric order of the D3DFORMAT values; the formats outside that run
// are named one by one.
bool IsModeFormat(D3DFORMAT format)
{
    return (format >= D3DFMT_R8G8B8 && format <= D3DFMT_A4R4G4B4) || format == D3DFMT_X4R4G4B4 ||
           format == D3DFMT_A2B10G10R10 || format == D3DFMT_A2R10G10B10;
}

// A format without an alpha twin maps to itself, so a 5-6-5 back buffer still counts as the match
// for a 5-6-5 display.
D3DFORMAT AlphaVariant(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_X8R8G8B8: return D3DFMT_A8R8G8B8;
        case D3DFMT_X4R4G4B4: return D3DFMT_A4R4G4B4;
        case D3DFMT_X1R5G5B5: return D3DFMT_A1R5G5B5;
        default: return format;
    }
}

bool HasAlpha(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8R3G3B2:
        case D3DFMT_A2B10G10R10:
        case D3DFMT_A2R10G10B10: return true;
        default: return false;
    }
}
} // namespace

// Rebuilds both lists from scratch. Returns false when the device capabilities cannot be read or
// no usable combination is left.
bool D3D9ModeEnumeration::Enumerate(IDirect3D9& d3d, UINT adapter, D3DDEVTYPE type)
{
    m_AdapterFormats.clear();
    m_Combos.clear();
    // Order matters: the first format with an accepted mode becomes the default adapter format.
    for (D3DFORMAT candidate : {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10})
    {
        const UINT count = d3d.GetAdapterModeCount(adapter, candidate);
        for (UINT i = 0; i < count; ++i)
        {
            D3DDISPLAYMODE mode;
            if (FAILED(d3d.EnumAdapterModes(adapter, candidate, i, &mode)))
                continue;
            // Smaller modes are no display anyone plays on.
            if (mode.Width < 512 || mode.Height < 384 || !IsModeFormat(mode.Format))
                continue;
            // Many modes share a format, and each format should be tested only once below.
            if (std::find(m_AdapterFormats.begin(), m_AdapterFormats.end(), mode.Format) == m_AdapterFormats.end())
                m_AdapterFormats.push_back(mode.Format);
        }
    }
    m_DefaultAdapterFormat = m_AdapterFormats.empty() ? D3DFMT_X8R8G8B8 : m_AdapterFormats.front();

    D3DCAPS9 caps;
    if (FAILED(d3d.GetDeviceCaps(adapter, type, &caps)))
        return false;
    // Combinations are stored in this order, and of equally scored ones ChoosePresentParameters
    // keeps the first.
    static const D3DFORMAT kBackBufferFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                                   D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
    // In order of preference, because the first depth format that passes is the one later used.
    static const D3DFORMAT kDepthFormats[] = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4,
                                              D3DFMT_D16,   D3DFMT_D15S1, D3DFMT_D32};
    for (D3DFORMAT adapterFormat : m_AdapterFormats)
        for (D3DFORMAT backBufferFormat : kBackBufferFormats)
            for (bool windowed : {false, true})
            {
                if (FAILED(d3d.CheckDeviceType(adapter, type, adapterFormat, backBufferFormat, windowed)))
                    continue;
                D3D9DeviceCombo combo;
                combo.adapterFormat = adapterFormat;
                combo.backBufferFormat = backBufferFormat;
                combo.windowed = windowed;
                combo.presentIntervals = caps.PresentationIntervals;
                // A depth format must be usable on the adapter and also pair with this back buffer
                // format.
                for (D3DFORMAT depth : kDepthFormats)
                    if (SUCCEEDED(d3d.CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                                        D3DRTYPE_SURFACE, depth)) &&
                        SUCCEEDED(d3d.CheckDepthStencilMatch(adapter, type, adapterFormat, backBufferFormat, depth)))
                        combo.depthFormats.push_back(depth);
                // Dropping these guarantees that every stored combination has a first depth format
                // to take.
                if (combo.depthFormats.empty())
                    continue;
                // Zero means no multisampling. The counts are stored in rising order, which the
                // choice of the largest fitting one depends on.
                combo.sampleCounts.push_back(0);
                for (int samples = 2; samples <= 16; ++samples)
                    if (SUCCEEDED(d3d.CheckDeviceMultiSampleType(adapter, type, backBufferFormat, windowed,
                                                                 static_cast<D3DMULTISAMPLE_TYPE>(samples), nullptr)))
                        combo.sampleCounts.push_back(samples);
                m_Combos.push_back(std::move(combo));
            }
    return !m_Combos.empty();
}

// Starts from an unloaded state and stops at the first step that fails. Up to the device type
// check a failure releases the library again.
bool LoadD3D9(D3DDEVTYPE deviceType)
{
    UnloadD3D9();
    s_D3D9.deviceType = deviceType;
    s_D3D9.d3d9Module = LoadLibraryW(u"d3d9.dll");
    if (!s_D3D9.d3d9Module)
    {
        PrintConsole("d3d: no D3D9 installed\n");
        return false;
    }
    auto create =
        reinterpret_cast<Direct3DCreate9Function>(GetProcAddress(s_D3D9.d3d9Module, "Direct3DCreate9"));
    if (!create)
    {
        PrintConsole("d3d: Direct3DCreate9 not found\n");
        ReleaseRuntime();
        return false;
    }
    s_D3D9.d3dObject = create(D3D_SDK_VERSION);
    if (!s_D3D9.d3dObject)
    {
        PrintConsole("d3d: no 9.0c available\n");
        ReleaseRuntime();
        return false;
    }
    IDirect3D9& d3d = *s_D3D9.d3dObject;
    // A stored index can exceed the adapters now present; the first adapter is used then.
    if (s_D3D9.adapterIndex >= d3d.GetAdapterCount())
        s_D3D9.adapterIndex = 0;
    D3DDISPLAYMODE mode;
    const HRESULT result = d3d.GetAdapterDisplayMode(s_D3D9.adapterIndex, &mode);
    if (FAILED(result))
    {
        PrintConsole("d3d: failed to get adapter mode (adapter %d error 0x%08x)\n", int(s_D3D9.adapterIndex),
                     static_cast<unsigned>(result));
        ReleaseRuntime();
        return false;
    }
    // Asks for windowed use with the desktop format as both display and back buffer.
    if (FAILED(d3d.CheckDeviceType(s_D3D9.adapterIndex, deviceType, mode.Format, mode.Format, TRUE)))
    {
        PrintConsole("d3d: no support for this device type (accelerated/ref)\n");
        ReleaseRuntime();
        return false;
    }
    s_D3D9.modeEnumeration = std::make_unique<D3D9ModeEnumeration>();
    if (!s_D3D9.modeEnumeration->Enumerate(d3d, s_D3D9.adapterIndex, deviceType))
    {
        // The runtime stays loaded until UnloadD3D9, as after a success.
        PrintConsole("d3d: no video modes available\n");
        return false;
    }
    return true;
}

void UnloadD3D9()
{
    s_D3D9.modeEnumeration.reset();
    ReleaseRuntime();
}

// No reference is added for the caller, so the pointer is good only until the next load or unload.
IDirect3D9* GetD3DObject()
{
    return s_D3D9.d3dObject;
}

UINT GetD3D9AdapterIndex()
{
    return s_D3D9.adapterIndex;
}

// The index is not checked here; LoadD3D9 does that, and a running interface is not changed.
void SetD3D9AdapterIndex(UINT adapter)
{
    s_D3D9.adapterIndex = adapter;
}

D3DDEVTYPE GetD3D9DeviceType()
{
    return s_D3D9.deviceType;
}

// Null before the enumeration is made. The object is replaced by the next LoadD3D9, so the pointer
// should not be kept.
const D3D9ModeEnumeration* GetD3D9ModeEnumeration()
{
    return s_D3D9.modeEnumeration.get();
}

D3DFORMAT GetDefaultAdapterFormat()
{
    return s_D3D9.modeEnumeration ? s_D3D9.modeEnumeration->GetDefaultAdapterFormat() : D3DFMT_X8R8G8B8;
}

void ChoosePresentParameters(int renderWidth, int renderHeight, D3DFORMAT desktopFormat, bool windowed,
                             int vsyncCount, int sampleCount, D3DPRESENT_PARAMETERS& params)
{
    // An empty enumeration has no combinations, which leads the overload below to its fallback
    // values.
    static const D3D9ModeEnumeration kNone;
    ChoosePresentParameters(s_D3D9.modeEnumeration ? *s_D3D9.modeEnumeration : kNone, renderWidth, renderHeight,
                            desktopFormat, windowed, vsyncCount, sampleCount, params);
}

void ChoosePresentParameters(const D3D9ModeEnumeration& modes, int renderWidth, int renderHeight,
                             D3DFORMAT desktopFormat, bool windowed, int vsyncCount, int sampleCount,
                             D3DPRESENT_PARAMETERS& params)
{
    const D3D9DeviceCombo* best = nullptr;
    int bestScore = -1;
    for (const D3D9DeviceCombo& combo : modes.GetCombos())
    {
        // A window shares the desktop's format, so other adapter formats are considered only in
        // full screen.
        if (combo.windowed != windowed || (windowed && combo.adapterFormat != desktopFormat))
            continue;
        // One point each for keeping the desktop format, for the matching alpha format and for
        // having alpha. On an X8R8G8B8 desktop an A8R8G8B8 back buffer gets 3 and an X8R8G8B8 one
        // gets 1.
        const int score = (combo.adapterFormat == desktopFormat ? 1 : 0) +
                          (combo.backBufferFormat == AlphaVariant(combo.adapterFormat) ? 1 : 0) +
                          (HasAlpha(combo.backBufferFormat) ? 1 : 0);
        // Starting from -1 lets a score of 0 win, and the strict comparison keeps the earlier of
        // two equals.
        if (score > bestScore)
        {
            best = &combo;
            bestScore = score;
        }
    }
    // Only the multisample, format and interval fields are written; the size, the windowed flag
    // and the rest stay as the caller set them.
    params.MultiSampleType = D3DMULTISAMPLE_NONE;
    params.MultiSampleQuality = 0;
    if (!best)
    {
        params.BackBufferFormat = desktopFormat;
        params.AutoDepthStencilFormat = D3DFMT_D16;
        params.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
        return;
    }
    params.BackBufferFormat = best->backBufferFormat;
    params.AutoDepthStencilFormat = best->depthFormats.front();
    // In a window an interval of two is cut to one. In full screen a count of 2 falls back to one
    // when the device lacks the longer interval.
    if (windowed && vsyncCount > 1)
        vsyncCount = 1;
    if (vsyncCount > 1 && (best->presentIntervals & D3DPRESENT_INTERVAL_TWO))
        params.PresentationInterval = D3DPRESENT_INTERVAL_TWO;
    else if (vsyncCount > 0 && (best->presentIntervals & D3DPRESENT_INTERVAL_ONE))
        params.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    else if (vsyncCount == 0 && (best->presentIntervals & D3DPRESENT_INTERVAL_IMMEDIATE))
        params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    else
        params.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    // The memory estimate takes bytes per pixel, so the format bits are divided by 8: 32 bits
    // become 4.
    const int allowed = ClampAntiAliasingToVideoMemory(
        renderWidth, renderHeight, GetD3D9FormatBits(best->backBufferFormat) / 8, GetD3D9FormatBits(desktopFormat) / 8,
        GetD3D9FormatBits(params.AutoDepthStencilFormat) / 8, sampleCount);
    int samples = 0;
    if (allowed >= 2)
        for (int count : best->sampleCounts)
            if (count <= allowed)
                samples = count;
    params.MultiSampleType = GetD3D9MultisampleType(samples);
}

D3DMULTISAMPLE_TYPE GetD3D9MultisampleType(int samples)
{
    // One sample must become NONE here, because the enumeration value 1 means nonmaskable
    // multisampling. From 2 to 16 the value equals the sample count.
    if (samples >= 0 && samples <= 1)
        return D3DMULTISAMPLE_NONE;
    if (samples >= 2 && samples <= 16)
        return static_cast<D3DMULTISAMPLE_TYPE>(samples);
    ErrorString("Unknown sample count");
    return D3DMULTISAMPLE_NONE;
}

int GetD3D9FormatBits(D3DFORMAT format)
{
    // The cast lets plain numbers and four-character codes stand in the same switch as the named
    // formats.
    switch (static_cast<DWORD>(format))
    {
        case 0:
        case D3DFMT_NULL: return 0;
        case 20: case 21: case 22: case 31: case 32: case 35: case 75: case 77: case 79: case 114:
        case D3DFMT_INTZ:
        case MakeD3DFourCC('R', 'A', 'W', 'Z'): return 32;
        case 23: case 24: case 25: case 26: case 30: case 51: case 70: case 73: case 80: case 81: case 111:
        case MakeD3DFourCC('D', 'F', '1', '6'): return 16;
        case 28: case 50:
        case D3DFMT_DXT3:
        case D3DFMT_DXT5: return 8;
        case 113: return 64;
        case 116: return 128;
        // Compressed formats count the average per pixel: 8 bytes for a block of 4 by 4 pixels
        // make 4 bits.
        case D3DFMT_DXT1: return 4;
        default:
            // An unknown format is reported and then counted as 32 bits, so callers still get a
            // usable size.
            ErrorString(Format("Unknown D3D format %x", static_cast<unsigned>(format)));
            return 32;
    }
}
