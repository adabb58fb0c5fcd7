/*
 * Owns the process-wide Direct3D 9 device and implements the engine's graphics device on top of
 * it. Creation fills the present parameters, makes the device and then builds the back buffer
 * records that drawing, clearing and presenting use. When a present reports loss, the device is
 * marked lost and frames are skipped until recovery has freed the default-pool resources, reset
 * the device and rebuilt its surfaces. Shader, constant and fixed-function state is cached in the
 * device object, so the caches must be invalidated whenever the real state may differ.
 */
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Combiners.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9VBO.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GraphicsHelper.h"
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// Plug-in events of PluginsSetGraphicsDevice.
enum D3D9PluginEvent
{
    kD3D9PluginInitialize = 0,
    kD3D9PluginShutdown = 1,
    kD3D9PluginBeforeReset = 2,
    kD3D9PluginAfterReset = 3,
};
constexpr int kD3D9RendererKind = 1;
// A frame's query is polled this often, a millisecond apart, before the wait gives up.
constexpr int kFrameQueryPolls = 1000;

// The device, the window it presents to and its back buffer, process-wide
// as the runtime object is.
struct D3D9DeviceGlobals
{
    IDirect3DDevice9* d3dDevice = nullptr;
    // Holds the parameters last asked for. Resets work on a copy, so a later recovery starts from
    // the same request.
    D3DPRESENT_PARAMETERS presentParams{};
    // Refreshed while windowed; in full screen it keeps the last desktop mode that was read.
    D3DDISPLAYMODE desktopMode{};
    HWND deviceWindow = nullptr;
    // True when the render size differs from the window size, so drawing goes to a separate target
    // that PresentFrame stretches to the swap chain.
    bool offscreenBackBuffer = false;
    bool mixedVertexProcessing = false;
    bool windowed = true;
    bool targetHasDepth = true;
    D3DFORMAT depthFormat = D3DFMT_D16;
    // Of the depth surface bound now (the back buffer's or a render texture's).
    D3DFORMAT boundDepthFormat = D3DFMT_D16;
    // The swap chain's own surface, filled when drawing goes to a separate target. Otherwise
    // backBufferColor holds the swap chain surface and this one stays null.
    RenderSurfaceD3D9 realBackBuffer;
    RenderSurfaceD3D9 backBufferColor;
    // Single-sample copy of a multisampled separate target, made so that PresentFrame can resolve
    // before it scales.
    RenderSurfaceD3D9 backBufferResolve;
    RenderSurfaceD3D9 backBufferDepth;
};

D3D9DeviceGlobals s_D3D9Device;
// The one Direct3D 9 device there is: the real device, with or without a client in front.
GfxDeviceD3D9* s_RealD3D9Device = nullptr;

void ReleaseBackBufferRecords()
{
    for (RenderSurfaceD3D9* record : {&s_D3D9Device.realBackBuffer, &s_D3D9Device.backBufferColor,
                                      &s_D3D9Device.backBufferResolve, &s_D3D9Device.backBufferDepth})
        ReleaseRenderSurfaceD3D9(*record);
}

GfxDeviceD3D9* RealD3D9Device()
{
    return s_RealD3D9Device;
}

int BytesOf(D3DFORMAT format)
{
    return GetD3D9FormatBits(format) / 8;
}

// The engine's back buffer and its depth, made after every creation or reset.
void CreateD3DBackBuffer(GfxDeviceD3D9& device)
{
    D3D9DeviceGlobals& g = s_D3D9Device;
    IDirect3DDevice9& d3d = *g.d3dDevice;
    // Render target 0 is the swap chain's back buffer right after a creation or reset.
    // GetRenderTarget adds a reference, which ReleaseBackBufferRecords has to drop before the next
    // reset.
    RenderSurfaceD3D9& swapChain = g.offscreenBackBuffer ? g.realBackBuffer : g.backBufferColor;
    if (FAILED(d3d.GetRenderTarget(0, &swapChain.surface)))
        swapChain.surface = nullptr;
    if (g.offscreenBackBuffer)
    {
        RenderSurfaceD3D9& color = g.backBufferColor;
        const D3DFORMAT format = GetD3D9RenderTextureFormat(0);
        D3DMULTISAMPLE_TYPE samples = GetD3D9MultisampleType(color.samples);
        // The largest count the adapter takes at or below the one asked for.
        IDirect3D9* d3dObject = GetD3DObject();
        // The enum values from 2 up equal the sample counts, so stepping down by one walks the
        // counts. Asked for 8 on an adapter that takes 4, the loop tries 8, 7, 6 and 5 and stops
        // at 4. Falling below 2 means no multisampling.
        while (samples >= 2 && d3dObject &&
               FAILED(d3dObject->CheckDeviceMultiSampleType(GetD3D9AdapterIndex(), GetD3D9DeviceType(), format,
                                                             g.windowed, samples, nullptr)))
            samples = static_cast<D3DMULTISAMPLE_TYPE>(samples - 1);
        if (samples < 2)
            samples = D3DMULTISAMPLE_NONE;
        const HRESULT result = d3d.CreateRenderTarget(UINT(color.width), UINT(color.height), format, samples, 0, FALSE,
                                                      &color.surface, nullptr);
        if (FAILED(result))
        {
            color.surface = nullptr;
            ErrorString(Format("RenderTexture: failed to create color surface of %ix%i [%s]", color.width,
                               color.height, GetD3D9ErrorText(result)));
        }
        else
            RegisterExternalAllocation(color.surface, size_t(BytesOf(format)) * color.width * color.height *
                                                          std::max<size_t>(1, samples),
                                       nullptr, __FILE__, __LINE__);
        // The resolve target has the same size and format as the colour target, so the resolve
        // itself scales nothing. If it cannot be made, presenting stretches straight from the
        // colour target.
        if (color.surface && samples >= 2)
        {
            RenderSurfaceD3D9& resolve = g.backBufferResolve;
            resolve.width = color.width;
            resolve.height = color.height;
            resolve.samples = 1;
            resolve.format = 0;
            resolve.colorSurface = true;
            if (FAILED(d3d.CreateRenderTarget(UINT(color.width), UINT(color.height), format, D3DMULTISAMPLE_NONE, 0,
                                              FALSE, &resolve.surface, nullptr)))
                resolve.surface = nullptr;
            else
                RegisterExternalAllocation(resolve.surface, size_t(BytesOf(format)) * color.width * color.height,
                                           nullptr, __FILE__, __LINE__);
        }
    }
    if (!g.backBufferColor.surface)
    {
        ErrorString("Failed to create D3D backbuffer");
        return;
    }
    // A depth surface must match the multisampling of the colour surface it is bound with, so type
    // and quality are read back from the surface really made instead of from the request.
    D3DSURFACE_DESC desc{};
    g.backBufferColor.surface->GetDesc(&desc);
    g.backBufferDepth.surface =
        CreateD3D9DepthStencilSurface(d3d, g.backBufferColor.width, g.backBufferColor.height, g.depthFormat,
                                      desc.MultiSampleType, desc.MultiSampleQuality, TRUE);
    if (g.backBufferDepth.surface)
    {
        g.backBufferDepth.width = g.backBufferColor.width;
        g.backBufferDepth.height = g.backBufferColor.height;
        g.backBufferDepth.format = 1;
    }
    g.realBackBuffer.backBuffer = g.backBufferColor.backBuffer = g.backBufferDepth.backBuffer = true;
    RenderSurfaceHandle color(&g.backBufferColor);
    device.SetRenderTargets(1, &color, RenderSurfaceHandle(&g.backBufferDepth), 0, -1);
    // The device is made without an automatic depth buffer, and in that case Direct3D starts with
    // depth testing off, after a reset as well.
    d3d.SetRenderState(D3DRS_ZENABLE, TRUE);
}

// The back buffer surfaces are released before the device they came from. Calling this without a
// device does nothing, which the destructor relies on when creation failed.
void DestroyD3DDevice()
{
    if (!s_D3D9Device.d3dDevice)
        return;
    ReleaseBackBufferRecords();
    s_D3D9Device.d3dDevice->Release();
    s_D3D9Device.d3dDevice = nullptr;
}

// Creates the device from the present parameters already filled in by InitD3DDevice. A failure
// returns false, except for the reference type, where it ends the program with a message.
bool CreateD3DDevice(HWND window)
{
    D3D9DeviceGlobals& g = s_D3D9Device;
    IDirect3D9& d3d = *GetD3DObject();
    UINT adapter = GetD3D9AdapterIndex();
    D3DDEVTYPE type = GetD3D9DeviceType();
    // A performance tool announces itself as the last adapter and wants the reference type.
    D3DADAPTER_IDENTIFIER9 last{};
    const UINT count = d3d.GetAdapterCount();
    if (count > 0 && SUCCEEDED(d3d.GetAdapterIdentifier(count - 1, 0, &last)) &&
        std::strstr(last.Description, "PerfHUD"))
    {
        adapter = count - 1;
        type = D3DDEVTYPE_REF;
    }
    const D3DCAPS9& caps = GetD3D9Caps().d3dCaps;
    DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    // The low word of the version is major and minor, so 0x101 is shader model 1.1 and 0x200
    // passes. Hardware that transforms but lacks 1.1 vertex shaders gets mixed processing; without
    // hardware transform the next test overrides that with software processing.
    if ((caps.VertexShaderVersion & 0xFFFF) < 0x101)
        flags = D3DCREATE_MIXED_VERTEXPROCESSING;
    if (!(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    g.mixedVertexProcessing = flags == D3DCREATE_MIXED_VERTEXPROCESSING;
    // With threaded rendering, device calls can come from more than one thread, so Direct3D has to
    // take its own lock around them.
    if (GetGfxThreadingMode() == kGfxThreadingModeThreaded)
        flags |= D3DCREATE_MULTITHREADED;
    // FPU_PRESERVE keeps the calling thread's floating-point precision. Without it, Direct3D 9
    // switches the thread to single precision, which changes double arithmetic elsewhere in the
    // program.
    const HRESULT result =
        d3d.CreateDevice(adapter, type, window, flags | D3DCREATE_FPU_PRESERVE, &g.presentParams, &g.d3dDevice);
    if (FAILED(result))
    {
        g.d3dDevice = nullptr;
        const D3DPRESENT_PARAMETERS& p = g.presentParams;
        PrintConsole("d3d: creation params: flags=%x swap=%i vsync=%x w=%i h=%i fmt=%i bbcount=%i dsformat=%i pflags=%x\n",
                     unsigned(flags), int(p.SwapEffect), unsigned(p.PresentationInterval), int(p.BackBufferWidth),
                     int(p.BackBufferHeight), int(p.BackBufferFormat), int(p.BackBufferCount),
                     int(p.AutoDepthStencilFormat), unsigned(p.Flags));
        PrintConsole("d3d: failed to create device [%s]\n", GetD3D9ErrorText(result));
        if (type == D3DDEVTYPE_REF)
        {
            LogStartupMessage("Reference Rasterizer was requested but is not available.\nPlease make sure you have "
                              "DirectX SDK installed.");
            ShowFatalErrorAndExit("REFRAST not available");
        }
        return false;
    }
    g.windowed = g.presentParams.Windowed != FALSE;
    // CreateQuery with a null output makes no query and just tells whether the type is supported.
    // Both the timestamp and its frequency are needed to turn ticks into time.
    GetGraphicsCaps().hasTimerQuery = g.d3dDevice->CreateQuery(D3DQUERYTYPE_TIMESTAMPFREQ, nullptr) != D3DERR_NOTAVAILABLE &&
                                      g.d3dDevice->CreateQuery(D3DQUERYTYPE_TIMESTAMP, nullptr) != D3DERR_NOTAVAILABLE;
    return true;
}

// False on a failure other than loss; lost is set when the reset reported the device lost.
bool ResetInPlace(bool& lost)
{
    D3D9DeviceGlobals& g = s_D3D9Device;
    GfxDeviceD3D9* real = RealD3D9Device();
    // Read before EndFrame, which clears the flag.
    const bool wasInsideFrame = real && real->IsInsideFrame();
    // The scene is closed around the reset (EndFrame's EndScene) and opened again after it.
    if (wasInsideFrame)
        real->EndFrame();
    // Reset fails while default-pool surfaces or references to the back buffer remain, so these go
    // first.
    ReleaseBackBufferRecords();
    if (real)
        real->ReleaseRenderSurfaceObjects();
    PluginsSetGraphicsDevice(g.d3dDevice, kD3D9RendererKind, kD3D9PluginBeforeReset);
    // Reset may write into the structure it is given, so it gets a copy. The copy is also what
    // tells below whether the device ended up windowed.
    D3DPRESENT_PARAMETERS copy = g.presentParams;
    const HRESULT result = g.d3dDevice->Reset(&copy);
    lost = result == D3DERR_DEVICELOST;
    if (real && SUCCEEDED(result))
        real->RecreateRenderSurfaceObjects();
    if (lost)
        SetD3D9DeviceLost(true);
    else if (FAILED(result))
    {
        ErrorString(Format("D3D device reset failed [%s]", GetD3D9ErrorText(result)));
        return false;
    }
    PluginsSetGraphicsDevice(g.d3dDevice, kD3D9RendererKind, kD3D9PluginAfterReset);
    g.windowed = copy.Windowed != FALSE;
    if (wasInsideFrame && !lost)
        real->BeginFrame();
    return true;
}

// Frees the default-pool resources ahead of a reset, on whichever thread asks. If the caller does
// not own the real device, ownership is taken for the release and handed back afterwards; a caller
// that already owned it keeps it.
void ReleaseDynamicD3DResources()
{
    GfxDeviceD3D9* real = RealD3D9Device();
    if (!real)
        return;
    // A device not yet handed to the engine is driven by its maker alone.
    if (!IsGfxDevice())
    {
        real->ResetDynamicResources();
        return;
    }
    GfxDevice& current = GetGfxDevice();
    const bool acquire = !IsRealGfxDeviceThreadOwner();
    if (acquire)
        current.AcquireThreadOwnership();
    real->ResetDynamicResources();
    if (acquire)
        current.ReleaseThreadOwnership();
}
} // namespace

RenderSurfaceD3D9& GetD3D9BackBufferColor()
{
    return s_D3D9Device.backBufferColor;
}

RenderSurfaceD3D9& GetD3D9BackBufferDepth()
{
    return s_D3D9Device.backBufferDepth;
}

// Records what the bound depth surface offers. Clear uses it to drop depth and stencil requests
// that the target cannot serve.
void SetD3D9TargetDepth(bool hasDepth, D3DFORMAT format)
{
    s_D3D9Device.targetHasDepth = hasDepth;
    s_D3D9Device.boundDepthFormat = format;
}

bool IsD3D9Windowed()
{
    return s_D3D9Device.windowed;
}

GfxDeviceD3D9* GetD3D9GfxDevice()
{
    return s_RealD3D9Device;
}

IDirect3DDevice9* GetD3DDevice()
{
    return s_D3D9Device.d3dDevice;
}

bool IsD3D9MixedVertexProcessing()
{
    return s_D3D9Device.mixedVertexProcessing;
}

const D3DPRESENT_PARAMETERS& GetD3D9PresentParameters()
{
    return s_D3D9Device.presentParams;
}

// Does nothing while no device object is registered.
void SetD3D9DeviceLost(bool lost)
{
    if (GfxDeviceD3D9* real = RealD3D9Device())
        real->SetDeviceLost(lost);
}

// Sets the size, mode and sampling of the device. The first call creates the device and later
// calls reset it in place, so this serves both startup and mode changes. A true result does not
// promise a back buffer: it is left out when the reset reported loss or when no device object was
// passed.
bool InitD3DDevice(GfxDeviceD3D9* device, HWND window, int windowWidth, int windowHeight, int renderWidth,
                   int renderHeight, int refreshRate, bool fullscreen, int vsyncCount, int sampleCount,
                   int& colorBytes, int& displayBytes, int& depthBytes, int& chosenSamples)
{
    D3D9DeviceGlobals& g = s_D3D9Device;
    // Set before the first early return, so that the outputs hold defined values after a failure.
    colorBytes = displayBytes = depthBytes = 4;
    chosenSamples = 0;
    renderWidth = std::max(renderWidth, 1);
    renderHeight = std::max(renderHeight, 1);
    IDirect3D9* d3d = GetD3DObject();
    if (!d3d)
        return false;
    // The flag still describes the state before this call. In full screen the adapter would report
    // the full-screen mode instead of the desktop's, so the earlier reading is kept.
    if (g.windowed)
    {
        const HRESULT result = d3d->GetAdapterDisplayMode(GetD3D9AdapterIndex(), &g.desktopMode);
        if (FAILED(result))
        {
            PrintConsole("d3d initialize: failed to get adapter display mode [%s]\n", GetD3D9ErrorText(result));
            return false;
        }
    }
    D3DPRESENT_PARAMETERS& p = g.presentParams;
    p = D3DPRESENT_PARAMETERS{};
    p.BackBufferWidth = UINT(std::max(windowWidth, 1));
    p.BackBufferHeight = UINT(std::max(windowHeight, 1));
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = window;
    p.Windowed = fullscreen ? FALSE : TRUE;
    p.EnableAutoDepthStencil = FALSE;
    p.Flags = 0;
    p.FullScreen_RefreshRateInHz = fullscreen ? UINT(std::max(refreshRate, 0)) : 0;
    g.targetHasDepth = true;
    if (fullscreen && GetGraphicsCaps().driverWorkaroundFlags[kDriverWorkaroundNoFullscreenAA])
        sampleCount = 1;
    // Rendering 1280x720 into a 1920x1080 window takes a separate target. The swap chain is then
    // asked for one sample, and the requested count goes to the separate target through
    // backBufferColor.samples below.
    g.offscreenBackBuffer = renderWidth != int(p.BackBufferWidth) || renderHeight != int(p.BackBufferHeight);
    ChoosePresentParameters(renderWidth, renderHeight, g.desktopMode.Format, !fullscreen, vsyncCount,
                            g.offscreenBackBuffer ? 1 : sampleCount, p);
    colorBytes = BytesOf(p.BackBufferFormat);
    displayBytes = BytesOf(g.desktopMode.Format);
    depthBytes = BytesOf(p.AutoDepthStencilFormat);
    chosenSamples = p.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? int(p.MultiSampleQuality) : int(p.MultiSampleType);
    g.depthFormat = p.AutoDepthStencilFormat;
    const int depthBits = GetD3D9FormatBits(g.depthFormat);
    // 16 depth bits give kind 1, 32 give kind 2 and other widths give 0. Both the device passed in
    // and the engine's current device are told, as the current one may be a client in front of the
    // real one.
    const int depthKind = depthBits == 16 ? 1 : depthBits == 32 ? 2 : 0;
    if (device)
    {
        device->SetCurrentTargetSize(int(p.BackBufferWidth), int(p.BackBufferHeight));
        device->SetBackBufferDepthFormat(depthKind);
    }
    if (IsGfxDevice())
        GetGfxDevice().SetBackBufferDepthFormat(depthKind);

    bool lost = false;
    if (!g.d3dDevice)
    {
        if (!CreateD3DDevice(window))
            return false;
    }
    else if (!ResetInPlace(lost))
        return false;

    g.deviceWindow = window;
    // CreateD3DBackBuffer reads the sizes and the sample count from these records, so they are
    // filled before it runs. Without a separate target both names mean the same record, and the
    // window and render sizes are equal.
    RenderSurfaceD3D9& swapChain = g.offscreenBackBuffer ? g.realBackBuffer : g.backBufferColor;
    swapChain.width = int(p.BackBufferWidth);
    swapChain.height = int(p.BackBufferHeight);
    swapChain.colorSurface = true;
    g.backBufferColor.width = renderWidth;
    g.backBufferColor.height = renderHeight;
    g.backBufferColor.samples = sampleCount;
    g.backBufferColor.format = 0;
    g.backBufferColor.dimension = 2;
    g.backBufferColor.colorSurface = true;
    g.backBufferDepth.colorSurface = false;
    // A lost device cannot make surfaces. ResetD3DDevice builds them from the sizes stored above
    // once recovery succeeds.
    if (!lost && device)
        CreateD3DBackBuffer(*device);
    return true;
}

// Resets a device that has come back from loss, using the stored present parameters. The caller
// must have released the default-pool resources already, as HandleD3DDeviceLost does. False means
// that the device was lost again or that the reset failed, and no surfaces are rebuilt in either
// case.
bool ResetD3DDevice()
{
    D3D9DeviceGlobals& g = s_D3D9Device;
    PrintConsole("ResetD3DDevice\n");
    ReleaseBackBufferRecords();
    PrintConsole("dev->Reset\n");
    PluginsSetGraphicsDevice(g.d3dDevice, kD3D9RendererKind, kD3D9PluginBeforeReset);
    D3DPRESENT_PARAMETERS copy = g.presentParams;
    const HRESULT result = g.d3dDevice->Reset(&copy);
    if (result == D3DERR_DEVICELOST)
    {
        PrintConsole("set device to lost\n");
        SetD3D9DeviceLost(true);
        g.windowed = copy.Windowed != FALSE;
        return false;
    }
    if (FAILED(result))
    {
        ErrorString(Format("D3D device reset failed [%s]", GetD3D9ErrorText(result)));
        return false;
    }
    PluginsSetGraphicsDevice(g.d3dDevice, kD3D9RendererKind, kD3D9PluginAfterReset);
    // Render textures and the back buffer both live in the default pool and were released for the
    // reset, so both are made again here.
    if (GfxDeviceD3D9* real = RealD3D9Device())
    {
        real->RecreateRenderSurfaceObjects();
        CreateD3DBackBuffer(*real);
    }
    g.windowed = copy.Windowed != FALSE;
    return true;
}

// Asks the device how far its recovery can go. DEVICELOST means waiting and trying again later,
// DEVICENOTRESET means that a reset may now succeed, and success means that there is nothing to
// do. Without a device the state is an error and the result is false.
bool HandleD3DDeviceLost()
{
    PrintConsole("HandleD3DDeviceLost\n");
    const HRESULT state = s_D3D9Device.d3dDevice ? s_D3D9Device.d3dDevice->TestCooperativeLevel() : D3DERR_INVALIDCALL;
    if (state == D3DERR_DEVICELOST)
    {
        PrintConsole("  HandleD3DDeviceLost: still lost\n");
        return false;
    }
    if (state == D3DERR_DEVICENOTRESET)
    {
        PrintConsole("  HandleD3DDeviceLost: needs reset, doing it\n");
        PrintConsole("FullResetD3DDevice\n");
        // Has to come before the reset, which fails while default-pool resources are alive.
        ReleaseDynamicD3DResources();
        if (!ResetD3DDevice())
            return false;
        SetD3D9DeviceLost(false);
    }
    else if (FAILED(state))
        return false;
    PrintConsole("D3Dwindow device not lost anymore\n");
    SetD3D9DeviceLost(false);
    return true;
}

// Builds the object around a Direct3D device that may not exist yet. State set here then lands in
// the caches alone, because InvalidateState skips the device calls without a device.
GfxDeviceD3D9::GfxDeviceD3D9()
{
    // Quad q of an immediate draw is two triangles of its four vertices.
    m_Immediate.quadIndices.resize(kImmediateQuadIndices);
    // Quad 1 starts at vertex 4 and becomes 5, 6, 4 and 6, 7, 4. Both triangles end on the quad's
    // first vertex and keep the same winding.
    for (int q = 0; q < kImmediateQuadIndices / 6; ++q)
    {
        const uint16_t v = uint16_t(4 * q);
        const uint16_t quad[6] = {uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3), v};
        std::copy(quad, quad + 6, m_Immediate.quadIndices.begin() + 6 * q);
    }
    ResetBaseState();
    m_Transform.Invalidate(m_BuiltinParamValues);
    InvalidateState();
    ResetFrameStats();
    m_Renderer = kGfxRendererD3D9;
    m_UsesOpenGLTextureCoords = false;
    m_UsesHalfTexelOffset = true;
    m_IsThreadable = true;
    m_MaxBufferedFrames = 1;
    // These point into the process-wide records, whose addresses stay the same across resets while
    // the surfaces inside them change.
    SetBackBufferColorSurface(&s_D3D9Device.backBufferColor);
    SetBackBufferDepthSurface(&s_D3D9Device.backBufferDepth);
    // From here on the free functions, such as SetD3D9DeviceLost and the reset helpers, reach this
    // object.
    s_RealD3D9Device = this;
}

// Plug-ins hear of the shutdown first, while the device still exists. The resources go next, then
// the device, and the runtime is unloaded last because the releases before it still call into it.
GfxDeviceD3D9::~GfxDeviceD3D9()
{
    PluginsSetGraphicsDevice(s_D3D9Device.d3dDevice, kD3D9RendererKind, kD3D9PluginShutdown);
    ReleaseSharedIndexBuffer();
    ReleaseFrameQueries();
    ZARVO_DELETE(m_DynamicVBO, kMemGfxDevice);
    m_DynamicVBO = nullptr;
    ReleaseD3D9Buffer(m_WhiteColorStream);
    m_VertexDeclarations.Clear();
    // Buffers of meshes still alive keep no default-pool memory of a device that is gone.
    ReleaseDynamicStreamsOfAllVBOs();
    ReleaseD3D9CombinerShaders();
    ReleaseD3D9ProgramShaders();
    ReleaseFixedFunctionVertexShaders();
    ReleaseAllRenderSurfaces();
    m_Textures.ReleaseAll();
    if (m_Immediate.declaration)
        m_Immediate.declaration->Release();
    m_Immediate.declaration = nullptr;
    DestroyD3DDevice();
    UnloadD3D9();
    // Cleared just when it still points here, so a device registered later is left in place.
    if (s_RealD3D9Device == this)
        s_RealD3D9Device = nullptr;
}

void GfxDeviceD3D9::ReleaseFrameQueries()
{
    for (IDirect3DQuery9* query : m_FrameQueries)
        query->Release();
    m_FrameQueries.clear();
}

// Forgets the cached state and, with a usable device, puts the basic shader and cull state back to
// known values. Needed after a reset, which returns the device to its defaults. Without a device,
// or while it is lost, just the caches are cleared.
void GfxDeviceD3D9::InvalidateState()
{
    // -1 marks the fog mode as not set. The shader paths clamp it to 0 when they pick a variant.
    m_CurrentFogMode = -1;
    ResetStateCaches();
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        m_Programs[stage] = nullptr;
        m_Layouts[stage] = nullptr;
        // Points at an empty index table instead of null, so code that looks up built-in
        // parameters needs no check for a missing program.
        m_BuiltinParamIndices[stage] = &m_NullParamIndices;
    }
    m_AppliedFF.vertexShader = nullptr;
    m_CurrentPixelShader = nullptr;
    m_BoundCombinerID = 0;
    IDirect3DDevice9* d3d = s_D3D9Device.d3dDevice;
    if (d3d && !m_DeviceLost)
    {
        d3d->SetVertexShader(nullptr);
        d3d->SetPixelShader(nullptr);
        ApplyCullMode();
        // Switching between software and hardware processing is valid just on a device made with
        // mixed processing.
        if (s_D3D9Device.mixedVertexProcessing)
            d3d->SetSoftwareVertexProcessing(FALSE);
        m_SoftwareVertexProcessing = false;
        d3d->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    }
    m_VertexConstants.Invalidate();
    m_PixelConstants.Invalidate();
    ResetFixedFunctionState(d3d && !m_DeviceLost ? d3d : nullptr, m_Transform, m_BuiltinParamValues,
                            m_DeviceProjection, m_FFKey, m_FixedFunction, m_AppliedFF);
    m_Immediate.vertices.clear();
    m_Immediate.current = ImmediateVertexD3D9{};
}

// Drops the parts of the request that the bound target cannot serve, then clears the rest in one
// call.
void GfxDeviceD3D9::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    IDirect3DDevice9* d3d = s_D3D9Device.d3dDevice;
    if (!d3d)
        return;
    // Direct3D rejects the whole call when depth or stencil is requested without a matching
    // surface, so a leftover flag would also cost the colour clear.
    if (!s_D3D9Device.targetHasDepth)
        clearFlags &= ~uint32_t(kGfxClearDepth | kGfxClearStencil);
    // A colour-less target (Part of the render textures) has no colour to clear.
    if (!ActiveColorSurfaceHasColor())
        clearFlags &= ~uint32_t(kGfxClearColor);
    DWORD flags = 0;
    if (clearFlags & kGfxClearColor)
        flags |= D3DCLEAR_TARGET;
    if (clearFlags & kGfxClearDepth)
        flags |= D3DCLEAR_ZBUFFER;
    if ((clearFlags & kGfxClearStencil) && GetD3D9FormatStencilBits(s_D3D9Device.boundDepthFormat) > 0)
        flags |= D3DCLEAR_STENCIL;
    if (flags == 0)
        return;
    // The packed colour is ordered alpha, red, green, blue from the high byte down, while the
    // input array is red, green, blue, alpha.
    const DWORD packed = DWORD(FloatToByteClamped(color[3])) << 24 | DWORD(FloatToByteClamped(color[0])) << 16 |
                         DWORD(FloatToByteClamped(color[1])) << 8 | DWORD(FloatToByteClamped(color[2]));
    d3d->Clear(0, nullptr, flags, packed, depth, DWORD(stencil));
}

// While the device is lost no scene is opened and the frame flag stays false, so the matching
// EndFrame does nothing either.
void GfxDeviceD3D9::BeginFrame()
{
    if (m_DeviceLost || !s_D3D9Device.d3dDevice)
        return;
    s_D3D9Device.d3dDevice->BeginScene();
    m_InsideFrame = true;
}

void GfxDeviceD3D9::EndFrame()
{
    if (!m_InsideFrame)
        return;
    if (s_D3D9Device.d3dDevice)
        s_D3D9Device.d3dDevice->EndScene();
    m_InsideFrame = false;
}

// Brings the finished frame to the window, limits how far the CPU runs ahead of the GPU and
// notices device loss.
void GfxDeviceD3D9::PresentFrame()
{
    D3D9DeviceGlobals& g = s_D3D9Device;
    if (m_DeviceLost || !g.d3dDevice)
        return;
    IDirect3DDevice9& d3d = *g.d3dDevice;
    // Both surfaces exist just when drawing went to a separate target; otherwise the frame is
    // already in the swap chain.
    if (g.backBufferColor.surface && g.realBackBuffer.surface)
    {
        IDirect3DSurface9* source = g.backBufferColor.surface;
        // The samples are first resolved at equal size, and the single-sample copy is then scaled
        // with linear filtering. The resolve surface is tested too because samples holds the
        // requested count: asked for 4 on an adapter that takes none, there is no resolve surface
        // and the colour target is used directly.
        if (g.backBufferColor.samples >= 2 && g.backBufferResolve.surface)
        {
            d3d.StretchRect(g.backBufferColor.surface, nullptr, g.backBufferResolve.surface, nullptr, D3DTEXF_POINT);
            source = g.backBufferResolve.surface;
        }
        // The whole window: the screen manager sizes the swap chain to it.
        const RECT destination{0, 0, LONG(g.realBackBuffer.width), LONG(g.realBackBuffer.height)};
        d3d.StretchRect(source, nullptr, g.realBackBuffer.surface, &destination, D3DTEXF_LINEAR);
    }
    const HRESULT result = d3d.Present(nullptr, nullptr, nullptr, nullptr);
    // An event query issued after the present completes once the GPU has worked through the frame.
    // With a limit of 1, the wait below is for the previous frame; with 0 it would be for the
    // frame just presented. A negative limit turns the pacing off.
    if (m_MaxBufferedFrames >= 0)
    {
        IDirect3DQuery9* query = nullptr;
        if (SUCCEEDED(d3d.CreateQuery(D3DQUERYTYPE_EVENT, &query)) && query)
        {
            if (FAILED(query->Issue(D3DISSUE_END)))
                query->Release();
            else
                m_FrameQueries.push_back(query);
        }
        while (m_FrameQueries.size() > size_t(m_MaxBufferedFrames))
        {
            IDirect3DQuery9* oldest = m_FrameQueries.front();
            // S_FALSE means that the GPU has not got there yet. A lost device returns an error
            // instead, which ends the loop at once, and the poll limit keeps a hung driver from
            // blocking for good. The flush makes sure that the query really reaches the GPU.
            for (int poll = 0; poll < kFrameQueryPolls && oldest->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++poll)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            oldest->Release();
            m_FrameQueries.erase(m_FrameQueries.begin());
        }
    }
    // An internal driver error is handled like loss. Frames are skipped from now on, until
    // HandleInvalidState brings the device back.
    if (result == D3DERR_DEVICELOST || result == D3DERR_DRIVERINTERNALERROR)
        m_DeviceLost = true;
}

// One recovery attempt; false means that the caller has to try again later. Resources are released
// before the device is tested, so that a reset can follow straight away.
bool GfxDeviceD3D9::HandleInvalidState()
{
    if (CurrentThreadIsMainThread())
        ReloadGfxResources(kGfxReloadReleaseRenderTextures);
    ReleaseDynamicD3DResources();
    const bool recovered = HandleD3DDeviceLost();
    // Runs after the reset, since the caches would otherwise describe state that the device no
    // longer has.
    InvalidateState();
    return recovered;
}

// Releases what would make a reset fail. Managed resources, such as the white colour stream,
// survive a reset and are left alone, as are the vertex declarations. The dynamic buffer and the
// shared index buffer are made again at their next use.
void GfxDeviceD3D9::ResetDynamicResources()
{
    ZARVO_DELETE(m_DynamicVBO, kMemGfxDevice);
    m_DynamicVBO = nullptr;
    ReleaseFrameQueries();
    ReleaseDynamicStreamsOfAllVBOs();
    ReleaseSharedIndexBuffer();
    // Render textures live in the default pool: a reset takes them.
    ReleaseRenderSurfaceObjects();
}

void GfxDeviceD3D9::SetCurrentTargetSize(int width, int height)
{
    m_CurrentTargetWidth = width;
    m_CurrentTargetHeight = height;
}

// Also changes the back buffer size, unlike SetCurrentTargetSize, which leaves it as it is.
void GfxDeviceD3D9::SetCurrentWindowSize(int width, int height)
{
    m_CurrentTargetWidth = m_BackBufferWidth = width;
    m_CurrentTargetHeight = m_BackBufferHeight = height;
}

void* GfxDeviceD3D9::GetNativeGfxDevice()
{
    return s_D3D9Device.d3dDevice;
}

GpuProgram* GfxDeviceD3D9::CreateGpuProgram(const EngineString& source, GpuProgramCreateResult&)
{
    return CreateD3D9GpuProgram(std::string(source.c_str(), source.size()));
}

// Deletes a program after removing the device's and the caches' references to it. Null is
// accepted.
void GfxDeviceD3D9::DestroyGpuProgram(GpuProgram* program)
{
    if (!program)
        return;
    IDirect3DDevice9* d3d = s_D3D9Device.d3dDevice;
    auto* vertex = dynamic_cast<D3D9VertexProgram*>(program);
    auto* pixel = dynamic_cast<D3D9PixelProgram*>(program);
    // The cached pointer has to go along with the shader. A new shader could get the same address,
    // and SetShadersThreadable would then take it for already bound and skip the call.
    if (vertex && vertex->OwnsShader(m_AppliedFF.vertexShader))
    {
        if (d3d)
            d3d->SetVertexShader(nullptr);
        m_AppliedFF.vertexShader = nullptr;
    }
    // A nonzero combiner ID means that the current pixel shader belongs to a texture combiner and
    // not to a program.
    if (pixel && pixel->OwnsShader(m_CurrentPixelShader) && m_BoundCombinerID == 0)
    {
        if (d3d)
            d3d->SetPixelShader(nullptr);
        m_CurrentPixelShader = nullptr;
    }
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        if (m_Programs[stage] == program)
        {
            m_Programs[stage] = nullptr;
            m_Layouts[stage] = nullptr;
            m_BuiltinParamIndices[stage] = &m_NullParamIndices;
        }
    delete program;
}

// Binds the shader variants for the current fog mode, records programs and layouts for the draw
// and then applies the parameter values. Programs, layouts and buffers may each be null as a
// whole.
void GfxDeviceD3D9::SetShadersThreadable(const VertexChannelBinding*, GpuProgram* const programs[kShaderTypeCount],
                                         const ProgramParameterLayout* const layouts[kShaderTypeCount],
                                         const uint8_t* const buffers[kShaderTypeCount])
{
    IDirect3DDevice9* d3d = s_D3D9Device.d3dDevice;
    GpuProgram* const noPrograms[kShaderTypeCount] = {};
    if (!programs)
        programs = noPrograms;
    auto* vertex = dynamic_cast<D3D9VertexProgram*>(programs[kShaderVertex]);
    auto* pixel = dynamic_cast<D3D9PixelProgram*>(programs[kShaderFragment]);
    const ProgramParameterLayout* vertexLayout = layouts ? layouts[kShaderVertex] : nullptr;
    const ProgramParameterLayout* pixelLayout = layouts ? layouts[kShaderFragment] : nullptr;
    // A program that is unsupported or comes without a layout is treated as absent, so the stage
    // falls back to running without one.
    if (vertex && (vertex->IsNotSupportedFlagSet() || !vertexLayout))
        vertex = nullptr;
    if (pixel && (pixel->IsNotSupportedFlagSet() || !pixelLayout))
        pixel = nullptr;

    // A vertex variant that cannot fog turns fog off for the draw, before the
    // pixel program is asked, so that both use the same variant.
    int fogMode = std::max(m_CurrentFogMode, 0);
    IDirect3DVertexShader9* vs = nullptr;
    if (vertex)
    {
        bool fogUnsupported = false;
        vs = vertex->GetShaderForFog(fogMode, fogUnsupported);
        if (fogUnsupported)
        {
            DisableFog();
            fogMode = 0;
        }
    }
    IDirect3DPixelShader9* ps = pixel ? pixel->GetShaderForFog(fogMode, pixelLayout) : nullptr;
    // Without a program the draw's fixed-function path binds its own shader (or none).
    if (vs && vs != m_AppliedFF.vertexShader && d3d)
        d3d->SetVertexShader(vs);
    if (vs)
        m_AppliedFF.vertexShader = vs;
    // Unlike the vertex stage, a missing pixel program does unbind the old shader, because null
    // differs from the cached pointer.
    if (ps != m_CurrentPixelShader && d3d)
        d3d->SetPixelShader(ps);
    m_CurrentPixelShader = ps;
    // Whatever pixel shader is bound now came from a program, so the combiner's claim on it ends.
    m_BoundCombinerID = 0;

    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        m_Programs[stage] = programs[stage];
        m_Layouts[stage] = m_Programs[stage] && layouts ? layouts[stage] : nullptr;
        m_BuiltinParamIndices[stage] = &m_NullParamIndices;
    }
    // Overwrites what the loop stored for these two stages, since the filtering above may have
    // turned a given program into null.
    m_Programs[kShaderVertex] = vertex;
    m_Programs[kShaderFragment] = pixel;
    if (vertex)
    {
        m_BuiltinParamIndices[kShaderVertex] = &vertexLayout->GetBuiltinParams();
        vertex->ApplyGpuProgram(*vertexLayout, buffers ? buffers[kShaderVertex] : nullptr);
    }
    if (pixel)
    {
        m_BuiltinParamIndices[kShaderFragment] = &pixelLayout->GetBuiltinParams();
        GfxFogParams fog;
        // The mode the variants were chosen with, which is 0 if the vertex program could not fog,
        // and not the mode asked for.
        fog.mode = fogMode;
        std::copy(m_States.fogColor, m_States.fogColor + 4, fog.color);
        fog.start = m_States.fogStart;
        fog.end = m_States.fogEnd;
        fog.density = m_States.fogDensity;
        pixel->ApplyGpuProgram(*pixelLayout, buffers ? buffers[kShaderFragment] : nullptr, fog);
    }
}

void GfxDeviceD3D9::SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values)
{
    SetShadersForFogMode(programs, values, std::max(m_CurrentFogMode, 0));
}

// The vertex stage is judged by its program, because the fixed-function path can bind a vertex
// shader of its own. The fragment stage is judged by the bound shader, wherever it came from.
// Other stages count as inactive.
bool GfxDeviceD3D9::IsShaderActive(ShaderType stage) const
{
    return stage == kShaderVertex ? m_Programs[kShaderVertex] != nullptr
                                  : stage == kShaderFragment && m_CurrentPixelShader != nullptr;
}

// The flag tells the constant cache which register set to write: true for vertex, false for pixel
// constants.
void GfxDeviceD3D9::FlushVertexConstants()
{
    if (s_D3D9Device.d3dDevice)
        m_VertexConstants.Flush(*s_D3D9Device.d3dDevice, true);
}

void GfxDeviceD3D9::FlushPixelConstants()
{
    if (s_D3D9Device.d3dDevice)
        m_PixelConstants.Flush(*s_D3D9Device.d3dDevice, false);
}

// Stages other than vertex go to the pixel constants. The device is not involved here; it is
// handed to the cache at the flush.
void GfxDeviceD3D9::SetConstantVector(ShaderType stage, int reg, const float values[4])
{
    (stage == kShaderVertex ? m_VertexConstants : m_PixelConstants).SetConstants(reg, values, 1);
}

void GfxDeviceD3D9::SetConstantMatrix(ShaderType stage, int firstRegister, const float matrix[16])
{
    float rows[16];
    // The matrix comes in by columns and each register takes a row, so it is transposed. A
    // translation in elements 12, 13 and 14 ends up in rows[3], rows[7] and rows[11], the last
    // component of the first three registers.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            rows[row * 4 + column] = matrix[column * 4 + row];
    (stage == kShaderVertex ? m_VertexConstants : m_PixelConstants).SetConstants(firstRegister, rows, 4);
}

TextureCombinersHandle GfxDeviceD3D9::CreateTextureCombiners(int count, const TextureCombinerStage* stages,
                                                             uint32_t flags)
{
    TextureCombinersHandle handle;
    handle.object = CreateD3D9TextureCombiners(count, stages, (flags & kTextureCombinersNeedVertexColor) != 0,
                                               (flags & kTextureCombinersSeparateSpecular) != 0);
    return handle;
}

// The handle is taken by reference and emptied, so the caller is not left with a pointer to the
// deleted record.
void GfxDeviceD3D9::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    // The record goes; its shader stays in the cache, shared with other lists.
    delete static_cast<TextureCombinersD3D9*>(combiners.object);
    combiners = TextureCombinersHandle();
}

// An empty handle is ignored and leaves the current combiners in place.
void GfxDeviceD3D9::SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source)
{
    const auto* record = static_cast<const TextureCombinersD3D9*>(combiners.object);
    if (record)
        SetTextureCombinersFromSource(*this, combiners, source, record->stages.size());
}

VBO* GfxDeviceD3D9::CreateVBO()
{
    VBO* vbo = new VBOD3D9(*this);
    OnCreateVBO(vbo);
    return vbo;
}

// Made at first use and again after ResetDynamicResources has deleted it, so the reference must
// not be kept across a reset.
StreamingVertexBuffer& GfxDeviceD3D9::GetDynamicVBO()
{
    if (!m_DynamicVBO)
        m_DynamicVBO = ZARVO_NEW(DynamicVBOD3D9, kMemGfxDevice)(*this);
    return *m_DynamicVBO;
}

IDirect3DVertexDeclaration9* GfxDeviceD3D9::GetVertexDeclaration(const ChannelInfo channels[kShaderChannelCount])
{
    IDirect3DDevice9* d3d = s_D3D9Device.d3dDevice;
    return d3d ? m_VertexDeclarations.Get(*d3d, channels) : nullptr;
}

// Packs the channels of the mask one after another into stream 0, in channel order. If the first
// one present takes 12 bytes, the next starts at offset 12. Vertices written for this declaration
// must use the same order without gaps.
IDirect3DVertexDeclaration9* GfxDeviceD3D9::GetDeclarationForChannels(uint32_t channelMask)
{
    ChannelInfo channels[kShaderChannelCount];
    int offset = 0;
    for (int channel = 0; channel < kShaderChannelCount; ++channel)
        if (channelMask & (1u << channel))
        {
            channels[channel] = ChannelInfo{0, uint8_t(offset), uint8_t(GetDefaultChannelFormat(channel)),
                                            uint8_t(GetDefaultChannelDimension(channel))};
            offset += GetDefaultChannelByteSize(channel);
        }
    return GetVertexDeclaration(channels);
}

// Hands out space for 16-bit indices in one shared dynamic buffer that is filled front to back.
// The request is cut to 64000 indices and bytes tells the caller what was granted: 70000 indices
// give 128000 bytes. After a non-null result the caller must call FinishSharedIndices; after null
// nothing is locked.
uint16_t* GfxDeviceD3D9::LockSharedIndexBuffer(uint32_t indexCount, UINT& bytes)
{
    IDirect3DDevice9* d3d = s_D3D9Device.d3dDevice;
    bytes = std::min<UINT>(indexCount, 64000) * 2;
    if (!d3d || bytes == 0)
        return nullptr;
    // The buffer starts at 32768 bytes or more and is replaced when a single request is larger
    // than the whole of it.
    const UINT needed = std::max<UINT>(32768, bytes);
    if (m_SharedIndexSize < needed)
    {
        ReleaseSharedIndexBuffer();
        HRESULT hr = D3D_OK;
        m_SharedIndexBuffer =
            CreateD3D9IndexBuffer(*d3d, needed, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, &hr);
        if (!m_SharedIndexBuffer)
        {
            PrintConsole("d3d: failed to create custom index buffer of size %d [%s]\n", int(needed), GetD3D9ErrorText(hr));
            return nullptr;
        }
        m_SharedIndexSize = needed;
        m_SharedIndexOffset = 0;
    }
    void* data = nullptr;
    // With 32768 bytes and the offset at 31000, a request for 2000 would end at 33000, so filling
    // restarts at 0. Discard gives the CPU fresh memory while the GPU may still read the old
    // contents.
    if (m_SharedIndexOffset + bytes > m_SharedIndexSize)
    {
        const HRESULT hr = m_SharedIndexBuffer->Lock(0, bytes, &data, D3DLOCK_DISCARD);
        if (FAILED(hr))
        {
            PrintConsole("d3d: failed to lock shared index buffer with discard [%s]\n", GetD3D9ErrorText(hr));
            return nullptr;
        }
        m_SharedIndexOffset = 0;
    }
    else
    {
        // No-overwrite promises Direct3D that indices already handed to the GPU stay untouched, so
        // the lock need not wait. This holds because the offset lies past what was written before.
        const HRESULT hr = m_SharedIndexBuffer->Lock(m_SharedIndexOffset, bytes, &data, D3DLOCK_NOOVERWRITE);
        if (FAILED(hr))
        {
            PrintConsole("d3d: failed to lock shared index buffer, offset %i size %i [%s]\n", int(m_SharedIndexOffset),
                         int(bytes), GetD3D9ErrorText(hr));
            return nullptr;
        }
    }
    return static_cast<uint16_t*>(data);
}

// Ends the lock and returns the first index to draw from: an offset of 2000 bytes gives index
// 1000. The offset moves on by what was really written, so an unused tail of the lock goes to the
// next request.
UINT GfxDeviceD3D9::FinishSharedIndices(UINT bytesWritten)
{
    if (m_SharedIndexBuffer)
        m_SharedIndexBuffer->Unlock();
    const UINT start = m_SharedIndexOffset / 2;
    m_SharedIndexOffset += bytesWritten;
    return start;
}

void GfxDeviceD3D9::ReleaseSharedIndexBuffer()
{
    ReleaseD3D9Buffer(m_SharedIndexBuffer);
    // With the size at zero, the next lock finds the buffer too small and makes a new one.
    m_SharedIndexSize = 0;
    m_SharedIndexOffset = 0;
}

// Made at first use and kept in the managed pool, so it survives resets without being filled
// again. Returns null without a device or when the buffer cannot be made.
IDirect3DVertexBuffer9* GfxDeviceD3D9::GetWhiteColorStream()
{
    if (m_WhiteColorStream || !s_D3D9Device.d3dDevice)
        return m_WhiteColorStream;
    // Room for 65536 four-byte colours, one for each vertex that a 16-bit index can name.
    constexpr UINT kWhiteBytes = 262144;
    m_WhiteColorStream = CreateD3D9VertexBuffer(*s_D3D9Device.d3dDevice, kWhiteBytes, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED);
    void* data = nullptr;
    if (!m_WhiteColorStream || FAILED(m_WhiteColorStream->Lock(0, 0, &data, 0)))
    {
        // Tried again at the next need.
        ReleaseD3D9Buffer(m_WhiteColorStream);
        return nullptr;
    }
    // With the four bytes at 0xFF, a colour is opaque white.
    std::memset(data, 0xFF, kWhiteBytes);
    m_WhiteColorStream->Unlock();
    return m_WhiteColorStream;
}

// Loads the runtime, fills in the capabilities and creates a windowed device at the screen
// manager's size. Returns null when loading or creation fails.
GfxDevice* CreateD3D9GfxDevice(bool useReferenceRasterizer)
{
    // Chosen before the runtime is loaded and the capabilities are read. Text that is not a number
    // gives adapter 0, and a negative number is raised to 0.
    if (HasCommandLineOption("adapter"))
        SetD3D9AdapterIndex(static_cast<UINT>(std::max(0, std::atoi(GetCommandLineOptionValue("adapter").c_str()))));
    if (!LoadD3D9(useReferenceRasterizer ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL))
    {
        UnloadD3D9();
        return nullptr;
    }
    // A device that is not made leaves no capabilities behind for the next kind.
    const DeviceCapabilities before = GetGraphicsCaps();
    FillD3D9Capabilities();
    // The object comes before the Direct3D device, because InitD3DDevice needs it to bind the new
    // back buffer.
    GfxDeviceD3D9* device = ZARVO_NEW(GfxDeviceD3D9, kMemGfxDevice)();
    const ScreenManagerInterface& screen = ScreenManagerInterface::Get();
    const int width = std::max(screen.GetWidth(), 1);
    const int height = std::max(screen.GetHeight(), 1);
    int colorBytes, displayBytes, depthBytes, samples;
    // Window and render size are the same here, so the swap chain itself serves as the back buffer
    // and no separate target is made.
    if (!InitD3DDevice(device, screen.GetWindow(), width, height, width, height, 0, false, 0, 0, colorBytes,
                       displayBytes, depthBytes, samples))
    {
        // The destructor unloads the runtime.
        ZARVO_DELETE(device, kMemGfxDevice);
        device = nullptr;
        GetGraphicsCaps() = before;
    }
    PluginsSetGraphicsDevice(GetD3DDevice(), kD3D9RendererKind, kD3D9PluginInitialize);
    return device;
}
