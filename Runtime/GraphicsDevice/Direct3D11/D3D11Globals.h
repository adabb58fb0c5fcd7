#pragma once
// The process-wide Direct3D 11 objects: the runtime libraries, the device and
// its immediate context (with their newer interfaces where offered), the DXGI
// factory, the full-screen output and the swap-chain state. InitializeD3D11
// makes them, CleanupD3D11 releases them; every Direct3D 11 call of the
// engine goes through the device and context here.
//
//   if (!InitializeD3D11()) return nullptr;    // prints why ("d3d11: ...")
//   GetD3D11Device()->CreateQuery(&desc, &query);
//   ...
//   CleanupD3D11();
//   UnloadD3D11Libraries();

#include "Platform/Direct3D11/WinD3D11.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Surfaces.h"

#include <vector>

constexpr int kD3D11MaxEyes = 2;

struct D3D11Globals
{
    HMODULE d3d11Module = nullptr;
    HMODULE dxgiModule = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* immediateContext = nullptr;
    ID3D11Device1* device1 = nullptr;
    ID3D11Device2* device2 = nullptr;
    ID3D11DeviceContext2* context2 = nullptr;
    IDXGIFactory* dxgiFactory = nullptr;
    IDXGIFactory2* dxgiFactory2 = nullptr;
    IDXGIOutput* fullscreenOutput = nullptr;  // null: the output that holds the window
    int adapterIndex = 0;
    int outputIndex = 0;  // from "-adapter"; 0 names no output

    // The swap chain and the surfaces the engine renders into.
    IDXGISwapChain* swapChain = nullptr;
    IDXGISwapChain1* swapChain1 = nullptr;  // only when made through IDXGIFactory2
    int syncInterval = 0;
    DXGI_FORMAT backBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    int swapChainSamples = 1;
    int eyeCount = 1;
    bool scaledPresent = false;
    bool separateBackBuffer = false;
    RenderColorSurfaceD3D11 swapChainSurfaces[kD3D11MaxEyes];
    RenderColorSurfaceD3D11 backBufferColor[kD3D11MaxEyes];
    RenderDepthSurfaceD3D11 backBufferDepth[kD3D11MaxEyes];
    RenderColorSurfaceD3D11 resolveSurface;
};

D3D11Globals& GetD3D11Globals();

// The levels offered to D3D11CreateDevice: the forced ones
// ("-force-feature-level-9-1" … "-force-feature-level-11-0", lowest first),
// then 11.0, 10.1 and 10.0.
std::vector<D3D_FEATURE_LEVEL> GetD3D11FeatureLevelList();
// The creation flags: single-threaded unless "-force-d3d11-no-singlethreaded".
UINT GetD3D11CreationFlags();

// Loads the libraries and makes the device and context; false, with the
// reason on the console and everything released, when it cannot.
bool InitializeD3D11();
// The adapter of that index from "dxgi.dll" (making the factory), or null.
IDXGIAdapter* GetDXGIAdapterByIndex(int index);
// Output index of the adapter; null for 0 and for an index beyond its outputs.
IDXGIOutput* GetDXGIOutputByIndex(int index, IDXGIAdapter* adapter);
// Releases every process-wide object (leaving full screen first).
void CleanupD3D11();
void UnloadD3D11Libraries();

ID3D11Device* GetD3D11Device();
ID3D11Device1* GetD3D11Device1();
ID3D11Device2* GetD3D11Device2();
ID3D11DeviceContext* GetD3D11Context();
ID3D11DeviceContext2* GetD3D11Context2();
IDXGIFactory2* GetDXGIFactory2();
IDXGISwapChain* GetD3D11SwapChain();
int GetD3D11SyncInterval();
int GetD3D11EyeCount();

// Names the object (when not null) under the debug-object-name key.
void SetD3D11DebugName(ID3D11DeviceChild* object, const char* name);
void SetD3D11DebugName(IDXGIObject* object, const char* name);

// Releases a COM pointer and clears it.
template <class T>
void SafeReleaseD3D11(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}
