/*
 * Keeps the process's one set of Direct3D 11 and DXGI objects and hands out plain pointers to
 * them. InitializeD3D11 loads the library, picks an adapter and output, creates the device and
 * context, then asks for the newer interfaces; if the device cannot be made, what was acquired so
 * far is released. The pointer getters add no reference, so callers must not release the results
 * or use them after CleanupD3D11. Unloading the libraries is a separate step that comes last,
 * because the code behind the interfaces lives in them.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
D3D11Globals s_D3D11;

// Undoes a failed InitializeD3D11 from whichever point it reached, since null pointers are
// skipped. The libraries go last because Release runs code inside them.
void ReleaseEverything()
{
    D3D11Globals& g = s_D3D11;
    SafeReleaseD3D11(g.fullscreenOutput);
    SafeReleaseD3D11(g.dxgiFactory);
    SafeReleaseD3D11(g.dxgiFactory2);
    SafeReleaseD3D11(g.device2);
    SafeReleaseD3D11(g.device1);
    SafeReleaseD3D11(g.device);
    SafeReleaseD3D11(g.immediateContext);
    SafeReleaseD3D11(g.context2);
    UnloadD3D11Libraries();
}

// Both pointers come by reference, so the surface's own members become null and a second release
// does nothing.
void ReleaseSurfaceObject(ID3D11Resource*& texture, ID3D11ShaderResourceView*& view)
{
    SafeReleaseD3D11(view);
    SafeReleaseD3D11(texture);
}
} // namespace

// Gives up the COM objects but leaves width, height and samples as they were; Reset clears those
// too.
void RenderColorSurfaceD3D11::ReleaseObjects()
{
    for (auto& entry : views)
        SafeReleaseD3D11(entry.second);
    // The loop leaves null pointers behind, so the entries go as well; otherwise a lookup would
    // find a null view under an old key.
    views.clear();
    SafeReleaseD3D11(mipsShaderResourceView);
    SafeReleaseD3D11(unorderedAccessView);
    ReleaseSurfaceObject(texture, shaderResourceView);
}

void RenderColorSurfaceD3D11::Reset()
{
    ReleaseObjects();
    width = height = 0;
    // One sample means no multisampling, so an empty surface has 1 here, not 0.
    samples = 1;
}

void RenderDepthSurfaceD3D11::ReleaseObjects()
{
    SafeReleaseD3D11(depthStencilView);
    ReleaseSurfaceObject(texture, shaderResourceView);
}

void RenderDepthSurfaceD3D11::Reset()
{
    ReleaseObjects();
    width = height = 0;
    samples = 1;
}

D3D11Globals& GetD3D11Globals()
{
    return s_D3D11;
}

// Device creation takes the first level in the list that the hardware supports, so forced levels
// must come first. Forcing 10.0 gives 10.0, 11.0, 10.1, 10.0. Several forced levels follow the
// table's order, not that of the command line.
std::vector<D3D_FEATURE_LEVEL> GetD3D11FeatureLevelList()
{
    static const struct
    {
        const char* option;
        D3D_FEATURE_LEVEL level;
    } kForced[] = {
        {"force-feature-level-9-1", D3D_FEATURE_LEVEL_9_1},   {"force-feature-level-9-2", D3D_FEATURE_LEVEL_9_2},
        {"force-feature-level-9-3", D3D_FEATURE_LEVEL_9_3},   {"force-feature-level-10-0", D3D_FEATURE_LEVEL_10_0},
        {"force-feature-level-10-1", D3D_FEATURE_LEVEL_10_1}, {"force-feature-level-11-0", D3D_FEATURE_LEVEL_11_0},
    };
    std::vector<D3D_FEATURE_LEVEL> levels;
    for (const auto& entry : kForced)
        if (HasCommandLineOption(entry.option))
            levels.push_back(entry.level);
    // A forced level already among these is offered twice, which the runtime takes.
    levels.insert(levels.end(), {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0});
    return levels;
}

// The single-threaded flag turns off the runtime's locking, so with it calls on the device must
// not overlap between threads.
UINT GetD3D11CreationFlags()
{
    return HasCommandLineOption("force-d3d11-no-singlethreaded") ? 0u : D3D11_CREATE_DEVICE_SINGLETHREADED;
}

// The caller owns one reference to the result. An index past the end gives the last adapter found:
// 5 on a machine with two gives adapter 1. Null means no library, no factory or no adapter at all.
IDXGIAdapter* GetDXGIAdapterByIndex(int index)
{
    D3D11Globals& g = s_D3D11;
    if (!g.dxgiModule)
        g.dxgiModule = LoadLibraryW(u"dxgi.dll");
    if (!g.dxgiModule)
        return nullptr;
    auto create = reinterpret_cast<PFN_CREATE_DXGI_FACTORY>(GetProcAddress(g.dxgiModule, "CreateDXGIFactory"));
    if (!create)
        return nullptr;
    // The factory stays in the globals, so a later call reuses it.
    if (!g.dxgiFactory && FAILED(create(IID_IDXGIFactory, reinterpret_cast<void**>(&g.dxgiFactory))))
    {
        g.dxgiFactory = nullptr;
        return nullptr;
    }
    IDXGIAdapter* adapter = nullptr;
    if (FAILED(g.dxgiFactory->EnumAdapters(0, &adapter)))
        return nullptr;
    for (int i = 1; i <= index; ++i)
    {
        IDXGIAdapter* next = nullptr;
        if (FAILED(g.dxgiFactory->EnumAdapters(UINT(i), &next)))
            break;
        // Released only once its successor is in hand, so the last good adapter survives the end
        // of the list.
        adapter->Release();
        adapter = next;
    }
    return adapter;
}

IDXGIOutput* GetDXGIOutputByIndex(int index, IDXGIAdapter* adapter)
{
    if (index <= 0 || !adapter)
        return nullptr;
    IDXGIOutput* output = nullptr;
    // Steps through the outputs from 0, releasing each one passed: index 2 drops 0 and 1 and
    // returns 2 with a reference for the caller.
    for (int i = 0; i <= index; ++i)
    {
        IDXGIOutput* next = nullptr;
        if (FAILED(adapter->EnumOutputs(UINT(i), &next)))
        {
            // Beyond the adapter's outputs: full screen takes the window's output.
            SafeReleaseD3D11(output);
            return nullptr;
        }
        SafeReleaseD3D11(output);
        output = next;
    }
    return output;
}

bool InitializeD3D11()
{
    D3D11Globals& g = s_D3D11;
    const std::vector<D3D_FEATURE_LEVEL> levels = GetD3D11FeatureLevelList();
    g.outputIndex = 0;
    if (HasCommandLineOption("adapter"))
        g.outputIndex = std::max(0, std::atoi(GetCommandLineOptionValue("adapter").c_str()));

    g.d3d11Module = LoadLibraryW(u"d3d11.dll");
    if (!g.d3d11Module)
    {
        PrintConsole("d3d11: no D3D11 installed\n");
        ReleaseEverything();
        return false;
    }
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(GetProcAddress(g.d3d11Module, "D3D11CreateDevice"));
    if (!create)
    {
        PrintConsole("d3d11: D3D11CreateDevice not found\n");
        ReleaseEverything();
        return false;
    }
    const UINT flags = GetD3D11CreationFlags();
    IDXGIAdapter* adapter = GetDXGIAdapterByIndex(g.adapterIndex);
    if (adapter)
        g.fullscreenOutput = GetDXGIOutputByIndex(g.outputIndex, adapter);

    D3D_FEATURE_LEVEL obtained;
    // With an explicit adapter the driver type must be unknown, or creation fails; without one the
    // runtime takes the default hardware adapter.
    const HRESULT result =
        create(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, levels.data(),
               UINT(levels.size()), D3D11_SDK_VERSION, &g.device, &obtained, &g.immediateContext);
    // The reference from GetDXGIAdapterByIndex is dropped on success and failure alike; a created
    // device keeps its own.
    SafeReleaseD3D11(adapter);
    if (FAILED(result))
    {
        PrintConsole("d3d11: failed to create D3D11 device (0x%08x)\n", static_cast<unsigned>(result));
        // Cleared so that ReleaseEverything does not call Release on anything the failed call left
        // here.
        g.device = nullptr;
        g.immediateContext = nullptr;
        ReleaseEverything();
        return false;
    }

    // Newer interfaces are optional: the features that need them are skipped.
    if (FAILED(g.device->QueryInterface(IID_ID3D11Device1, reinterpret_cast<void**>(&g.device1))))
        g.device1 = nullptr;
    if (FAILED(g.device->QueryInterface(IID_ID3D11Device2, reinterpret_cast<void**>(&g.device2))))
        g.device2 = nullptr;
    if (FAILED(g.immediateContext->QueryInterface(IID_ID3D11DeviceContext2, reinterpret_cast<void**>(&g.context2))))
        g.context2 = nullptr;
    if (!g.dxgiFactory)
    {
        // Without "dxgi.dll" the factory is the device's own adapter's.
        IDXGIDevice* dxgiDevice = nullptr;
        if (SUCCEEDED(g.device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgiDevice))))
        {
            IDXGIAdapter* parent = nullptr;
            if (SUCCEEDED(dxgiDevice->GetParent(IID_IDXGIAdapter, reinterpret_cast<void**>(&parent))))
            {
                if (FAILED(parent->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(&g.dxgiFactory))))
                    g.dxgiFactory = nullptr;
                parent->Release();
            }
            dxgiDevice->Release();
        }
    }
    if (g.dxgiFactory &&
        FAILED(g.dxgiFactory->QueryInterface(IID_IDXGIFactory2, reinterpret_cast<void**>(&g.dxgiFactory2))))
        g.dxgiFactory2 = nullptr;
    return true;
}

// Returns at once unless device, context and factory all exist, so a second call does nothing. The
// modules stay loaded for UnloadD3D11Libraries.
void CleanupD3D11()
{
    D3D11Globals& g = s_D3D11;
    if (!g.device || !g.immediateContext || !g.dxgiFactory)
        return;
    // DXGI requires a swap chain to leave full screen before it is released.
    if (g.swapChain)
        g.swapChain->SetFullscreenState(FALSE, nullptr);
    for (int eye = 0; eye < kD3D11MaxEyes; ++eye)
    {
        g.swapChainSurfaces[eye].Reset();
        g.backBufferColor[eye].Reset();
        g.backBufferDepth[eye].Reset();
    }
    g.resolveSurface.Reset();
    SafeReleaseD3D11(g.swapChain1);
    SafeReleaseD3D11(g.swapChain);
    // ClearState drops the references held by pipeline bindings, and Flush lets the runtime carry
    // out destruction it had put off; both need the context still alive.
    g.immediateContext->ClearState();
    g.immediateContext->Flush();
    SafeReleaseD3D11(g.immediateContext);
    SafeReleaseD3D11(g.context2);
    SafeReleaseD3D11(g.device1);
    SafeReleaseD3D11(g.device2);
    SafeReleaseD3D11(g.device);
    SafeReleaseD3D11(g.fullscreenOutput);
    SafeReleaseD3D11(g.dxgiFactory);
    SafeReleaseD3D11(g.dxgiFactory2);
}

// Every interface must be released before this. Clearing the handles makes a second call do
// nothing and GetDXGIAdapterByIndex load its library again.
void UnloadD3D11Libraries()
{
    D3D11Globals& g = s_D3D11;
    if (g.d3d11Module)
        FreeLibrary(g.d3d11Module);
    if (g.dxgiModule)
        FreeLibrary(g.dxgiModule);
    g.d3d11Module = nullptr;
    g.dxgiModule = nullptr;
}

ID3D11Device* GetD3D11Device()
{
    return s_D3D11.device;
}

ID3D11Device1* GetD3D11Device1()
{
    return s_D3D11.device1;
}

ID3D11Device2* GetD3D11Device2()
{
    return s_D3D11.device2;
}

ID3D11DeviceContext* GetD3D11Context()
{
    return s_D3D11.immediateContext;
}

ID3D11DeviceContext2* GetD3D11Context2()
{
    return s_D3D11.context2;
}

IDXGIFactory2* GetDXGIFactory2()
{
    return s_D3D11.dxgiFactory2;
}

IDXGISwapChain* GetD3D11SwapChain()
{
    return s_D3D11.swapChain;
}

int GetD3D11SyncInterval()
{
    return s_D3D11.syncInterval;
}

int GetD3D11EyeCount()
{
    return s_D3D11.eyeCount;
}

// The length leaves out the terminating zero. Null objects are skipped, so callers can pass the
// result of a creation without testing it first.
void SetD3D11DebugName(ID3D11DeviceChild* object, const char* name)
{
    if (object)
        object->SetPrivateData(WKPDID_D3DDebugObjectName, UINT(std::strlen(name)), name);
}

// DXGI objects do not derive from ID3D11DeviceChild, so they need an overload of their own, though
// the key is the same.
void SetD3D11DebugName(IDXGIObject* object, const char* name)
{
    if (object)
        object->SetPrivateData(WKPDID_D3DDebugObjectName, UINT(std::strlen(name)), name);
}
