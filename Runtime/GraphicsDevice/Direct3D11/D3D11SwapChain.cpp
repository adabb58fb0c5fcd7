/*
 * Carries the engine's image to the window: it makes or reconfigures the DXGI swap chain, wraps
 * its buffers in render-target, shader and depth views, and ends the frame with a copy and a
 * present. SetScreenModeD3D11 decides the layout (eyes, samples, direct or separate back buffers)
 * and records it in D3D11Globals, which the other functions read. SetupBackBuffersD3D11 builds
 * objects from that record, so sizes, flags and sample counts must be stored before it runs. DXGI
 * will not resize buffers that are still referenced, so ReleaseBackBuffersD3D11 has to come before
 * a resize. PresentStepD3D11 fills the swap chain and hands over to PresentD3D11.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SwapChain.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"

#include <algorithm>
#include <cstring>

namespace
{
bool IsLinear()
{
    return QueryActiveColorSpace() == kLinearColorSpace;
}

// CreateColorSurfaceObjects uses this line to decide on typeless storage, an sRGB view and shader
// reads of a multisampled target; below 10.0 it does without them.
bool AtLeastLevel10()
{
    return GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex10_0;
}

void Name(ID3D11DeviceChild* object, const char* format, int a, int b)
{
    SetD3D11DebugName(object, Format(format, a, b).c_str());
}

void Name(ID3D11DeviceChild* object, const char* format, int a, int b, int c)
{
    SetD3D11DebugName(object, Format(format, a, b, c).c_str());
}

// The colour surface of a separate back buffer or of the resolve target: a
// texture both colour spaces can view (below level 10.0 both views are linear).
bool CreateColorSurfaceObjects(RenderColorSurfaceD3D11& surface)
{
    ID3D11Device* device = GetD3D11Device();
    const bool level10 = AtLeastLevel10();
    const bool srgb = (surface.flags & kSurfaceCreateSRGB) != 0;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(surface.width);
    desc.Height = UINT(surface.height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    // Typeless storage lets the same texels be viewed both as UNORM and as UNORM_SRGB; a texture
    // made with a full format could not take the second kind of view.
    desc.Format = level10 ? DXGI_FORMAT_R8G8B8A8_TYPELESS : DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {UINT(std::max(1, surface.samples)), 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    // A surface without a texture ID is not meant to be sampled, so it gets no shader binding.
    // Below level 10.0 a multisampled texture cannot be a shader resource: 4 samples there give a
    // render target and nothing more.
    if (surface.textureID != 0 && (level10 || surface.samples <= 1))
        desc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)))
        return false;
    // Stored before the views are made, so that when a view fails the texture still belongs to the
    // surface and is released with it.
    surface.texture = texture;
    Name(texture, "RenderTexture-2D-%dx%d", surface.width, surface.height);
    // With the sRGB flag at level 10.0, own is UNORM_SRGB and other is UNORM; without the flag the
    // two swap places. They differ in the conversion done on writing, not in the stored texels.
    const DXGI_FORMAT own = srgb && level10 ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
    const DXGI_FORMAT other = !srgb && level10 ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
    for (const auto& entry : {std::make_pair(kRTVKeyOwnColorSpace, own), std::make_pair(kRTVKeyOppositeColorSpace, other)})
    {
        D3D11_RENDER_TARGET_VIEW_DESC view{};
        view.Format = entry.second;
        // The view's dimension has to agree with the texture's sample count, or the view cannot be
        // created.
        view.ViewDimension = surface.samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
        ID3D11RenderTargetView* rtv = nullptr;
        if (FAILED(device->CreateRenderTargetView(texture, &view, &rtv)))
            return false;
        Name(rtv, "RenderTexture-RTV-%d-color-%dx%d", surface.textureID, surface.width, surface.height);
        surface.views.emplace_back(entry.first, rtv);
    }
    if (desc.BindFlags & D3D11_BIND_SHADER_RESOURCE)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        // Shader reads use the surface's own colour space, so sampling an sRGB surface yields
        // linear values. The MipLevels set below matters to the plain 2D form; the multisampled
        // form has no such field.
        view.Format = own;
        view.ViewDimension = surface.samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipLevels = 1;
        if (FAILED(device->CreateShaderResourceView(texture, &view, &surface.shaderResourceView)))
            return false;
        Name(surface.shaderResourceView, "RenderTexture-SRV-%d-color-%dx%d", surface.textureID, surface.width,
             surface.height);
    }
    return true;
}

// A back buffer's depth: 16-bit for depth format 1, else 24-bit with stencil.
bool CreateDepthSurfaceObjects(RenderDepthSurfaceD3D11& surface)
{
    // Format 0 means that no depth buffer is wanted. That counts as success and makes no object.
    if (surface.depthFormat == 0)
        return true;
    const DXGI_FORMAT format = surface.depthFormat == 1 ? DXGI_FORMAT_D16_UNORM : DXGI_FORMAT_D24_UNORM_S8_UINT;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(surface.width);
    desc.Height = UINT(surface.height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    // Direct3D wants colour and depth targets bound together to have equal sample counts;
    // SetupBackBuffersD3D11 copies the count from the colour buffer for that.
    desc.SampleDesc = {UINT(std::max(1, surface.samples)), 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(GetD3D11Device()->CreateTexture2D(&desc, nullptr, &texture)))
        return false;
    surface.texture = texture;
    Name(texture, "RenderTexture-2D-%dx%d", surface.width, surface.height);
    D3D11_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = format;
    view.ViewDimension = surface.samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (FAILED(GetD3D11Device()->CreateDepthStencilView(texture, &view, &surface.depthStencilView)))
        return false;
    Name(surface.depthStencilView, "RenderTexture-DSV-%dx%d", surface.width, surface.height);
    return true;
}

// Records the shape and creates nothing. SetupBackBuffersD3D11 later takes texture sizes, view
// kinds and the depth buffer's shape from these fields, so this has to run first.
void MarkBackBuffer(RenderColorSurfaceD3D11& surface, int width, int height, int samples)
{
    surface.width = width;
    surface.height = height;
    surface.samples = samples;
    surface.backBuffer = true;
    surface.format = 0;
}

// A full-screen orthographic projection: x and y from 0 to 1, z from near to far.
void FullScreenOrtho(float zNear, float zFar, float out[16])
{
    // The offsets sit in elements 12 to 14, so x = 0 maps to -1 and x = 1 maps to 2 - 1 = 1; y
    // does the same.
    std::fill(out, out + 16, 0.0f);
    out[0] = 2.0f;
    out[5] = 2.0f;
    // Depth lands in the range -1 to 1. With near -1 and far 100 the scale is -2/101 and the
    // offset -99/101, so z = 0.1 gives about -0.982.
    out[10] = -2.0f / (zFar - zNear);
    out[12] = -1.0f;
    out[13] = -1.0f;
    out[14] = -(zFar + zNear) / (zFar - zNear);
    out[15] = 1.0f;
}
} // namespace

// The index is not checked: eye must lie between 0 and kD3D11MaxEyes - 1, the slots that
// ReleaseBackBuffersD3D11 walks.
RenderColorSurfaceD3D11& GetBackBufferColorD3D11(int eye)
{
    return GetD3D11Globals().backBufferColor[eye];
}

// Without separate back buffers the engine already draws into the swap chain's buffer, so the
// target is that same surface and PresentStepD3D11 has nothing to copy.
RenderColorSurfaceD3D11& GetPresentTargetD3D11(int eye)
{
    D3D11Globals& g = GetD3D11Globals();
    return g.separateBackBuffer ? g.swapChainSurfaces[eye] : g.backBufferColor[eye];
}

// A resolve cannot change the size. A scaled present therefore resolves into an intermediate of
// the render size, which both eyes share in turn; at equal sizes the swap chain's buffer takes the
// resolve directly.
RenderColorSurfaceD3D11& GetResolveTargetD3D11(int eye)
{
    D3D11Globals& g = GetD3D11Globals();
    return g.scaledPresent ? g.resolveSurface : g.swapChainSurfaces[eye];
}

void SetBackBufferTargetsD3D11(GfxDeviceD3D11& device, int eye)
{
    device.SetStereoTarget(eye);
}

void ReleaseBackBuffersD3D11()
{
    D3D11Globals& g = GetD3D11Globals();
    // Walks every slot rather than the current eyeCount, so the second eye's objects go too
    // whatever the mode is.
    for (int eye = 0; eye < kD3D11MaxEyes; ++eye)
    {
        g.backBufferDepth[eye].ReleaseObjects();
        g.swapChainSurfaces[eye].ReleaseObjects();
        g.backBufferColor[eye].ReleaseObjects();
    }
    g.resolveSurface.ReleaseObjects();
    // The context holds references to the bound targets. Until they are unbound the swap chain's
    // buffers stay alive, and ResizeBuffers would fail.
    if (g.immediateContext)
        g.immediateContext->OMSetRenderTargets(0, nullptr, nullptr);
}

// Builds in a fixed order: views of the swap chain's buffer, separate colour buffers, the resolve
// intermediate, shader views, depth, and finally the binding of eye 0. Sizes, flags and sample
// counts must already be recorded by the caller. A Direct3D call that fails does not end the
// function; that object is left out and the remaining steps go on.
void SetupBackBuffersD3D11(GfxDeviceD3D11& device)
{
    D3D11Globals& g = GetD3D11Globals();
    ID3D11Device* d3d = GetD3D11Device();
    // Eye 0 can speak for both eyes because SetScreenModeD3D11 sets or clears the flag on all of
    // them alike.
    const bool srgb = (g.backBufferColor[0].flags & kSurfaceCreateSRGB) != 0;
    for (int eye = 0; eye < g.eyeCount; ++eye)
    {
        RenderColorSurfaceD3D11& s = g.separateBackBuffer ? g.swapChainSurfaces[eye] : g.backBufferColor[eye];
        void* buffer = nullptr;
        // Both eyes ask for buffer 0: a stereo swap chain has one texture with a slice per eye.
        // GetBuffer adds a reference on each call, so each surface holds, and later releases, its
        // own.
        if (FAILED(g.swapChain->GetBuffer(0, IID_ID3D11Resource, &buffer)))
            continue;
        s.texture = static_cast<ID3D11Resource*>(buffer);
        Name(s.texture, "SwapChain-BackBuffer-Texture-%dx%d", s.width, s.height);
        const struct
        {
            int key;
            DXGI_FORMAT format;
            const char* name;
        } kViews[] = {
            {kRTVKeyOwnColorSpace, srgb ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM,
             "SwapChain-BackBuffer-RTV-%dx%d"},
            {kRTVKeyOppositeColorSpace, srgb ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
             "SwapChain-BackBuffer-RTVSec-%dx%d"},
        };
        for (const auto& entry : kViews)
        {
            D3D11_RENDER_TARGET_VIEW_DESC view{};
            view.Format = entry.format;
            if (g.eyeCount > 1)
            {
                view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                // The fields are mip level, first slice and slice count, so eye 1 gets a view of
                // slice 1 alone.
                view.Texture2DArray = {0, UINT(eye), 1};
            }
            else
                view.ViewDimension = s.samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
            ID3D11RenderTargetView* rtv = nullptr;
            if (SUCCEEDED(d3d->CreateRenderTargetView(s.texture, &view, &rtv)))
            {
                Name(rtv, entry.name, s.width, s.height);
                // Appended on success only, so the list holds no null view.
                s.views.emplace_back(entry.key, rtv);
            }
        }
    }
    if (g.separateBackBuffer)
        for (int eye = 0; eye < g.eyeCount; ++eye)
        {
            RenderColorSurfaceD3D11& color = g.backBufferColor[eye];
            // The ID is made once and kept when the buffers are rebuilt. It must exist before
            // CreateColorSurfaceObjects runs, which adds the shader binding only for a nonzero ID.
            if (color.textureID == 0)
                color.textureID = device.CreateTextureID();
            CreateColorSurfaceObjects(color);
            device.SetTextureParams(color.textureID, kTexDim2D, 1, 1, 0, false, 1);
            color.backBuffer = true;
        }
    if (g.scaledPresent && g.backBufferColor[0].samples > 1)
    {
        // The intermediate has the render size, not the window's. A 1280x720 buffer with 4 samples
        // is first resolved to 1280x720 with 1 sample, which the quad in PresentStepD3D11 then
        // stretches to a 1920x1080 window.
        RenderColorSurfaceD3D11& resolve = g.resolveSurface;
        const RenderColorSurfaceD3D11& color = g.backBufferColor[0];
        resolve.width = color.width;
        resolve.height = color.height;
        resolve.flags = color.flags;
        resolve.format = color.format;
        resolve.samples = 1;
        if (resolve.textureID == 0)
            resolve.textureID = device.CreateTextureID();
        CreateColorSurfaceObjects(resolve);
        device.SetTextureParams(resolve.textureID, kTexDim2D, 1, 1, 0, false, 1);
        resolve.backBuffer = true;
    }
    if (AtLeastLevel10())
        for (int eye = 0; eye < g.eyeCount; ++eye)
        {
            RenderColorSurfaceD3D11& color = g.backBufferColor[eye];
            if (!color.texture)
                continue;
            // A separate buffer may already have a view from CreateColorSurfaceObjects. It is
            // released before the pointer is overwritten, or it would leak.
            SafeReleaseD3D11(color.shaderResourceView);
            D3D11_SHADER_RESOURCE_VIEW_DESC view{};
            view.Format = g.backBufferFormat;
            // Only the swap chain's own stereo buffer is a texture array; separate buffers are one
            // plain texture per eye.
            if (g.eyeCount > 1 && !g.separateBackBuffer)
            {
                view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
                // The fields are first mip, mip count, first slice and slice count: one level of
                // this eye's slice.
                view.Texture2DArray = {0, 1, UINT(eye), 1};
            }
            else
            {
                view.ViewDimension = color.samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
                view.Texture2D = {0, 1};
            }
            if (SUCCEEDED(d3d->CreateShaderResourceView(color.texture, &view, &color.shaderResourceView)))
                Name(color.shaderResourceView, "SwapChain-BackBuffer-SRV-%dx%d", color.width, color.height);
            else
                color.shaderResourceView = nullptr;
        }
    // Depth takes its shape from the buffer the engine draws into, so with a scaled present it has
    // the render size and not the window's. This has to follow the recording of the colour sizes.
    for (int eye = 0; eye < g.eyeCount; ++eye)
    {
        RenderDepthSurfaceD3D11& depth = g.backBufferDepth[eye];
        const RenderColorSurfaceD3D11& color = g.backBufferColor[eye];
        depth.width = color.width;
        depth.height = color.height;
        depth.samples = color.samples;
        depth.depthFormat = device.GetBackBufferDepthFormat();
        depth.backBuffer = true;
        CreateDepthSurfaceObjects(depth);
    }
    SetBackBufferTargetsD3D11(device, 0);
}

// Runs in a fixed order: refuse empty sizes, release the old buffers, settle the sample count and
// layout, drop a chain that no longer fits, record the state, then create a chain or retarget the
// existing one. The back buffers come last because they need both the chain and the record.
bool SetScreenModeD3D11(GfxDeviceD3D11& device, HWND__* window, int windowWidth, int windowHeight, int renderWidth,
                        int renderHeight, int refreshRate, bool fullScreen, bool stereo, int vsyncCount,
                        int antiAliasing, int outputs[4])
{
    D3D11Globals& g = GetD3D11Globals();
    // Written before anything can fail, so the caller can read them after a false return as well.
    outputs[0] = outputs[1] = outputs[2] = 4;
    outputs[3] = 0;
    // A desktop of no size (a headless run asked for its native resolution)
    // gives no buffers: the screen manager then tries its other sizes.
    if (windowWidth < 1 || windowHeight < 1 || renderWidth < 1 || renderHeight < 1)
    {
        PrintConsole("d3d11: no swap chain of %dx%d rendered at %dx%d\n", windowWidth, windowHeight, renderWidth,
                     renderHeight);
        return false;
    }
    // Comes after the size check, so a refused size leaves the existing buffers as they are.
    ReleaseBackBuffersD3D11();
    device.SetCurrentWindowSize(renderWidth, renderHeight);

    int samples = std::max(1, antiAliasing);
    const uint32_t supported = GetD3D11Caps().msaaMaskRGBA8;
    // Bit n of the mask stands for n samples. Asked for 8 where only bits 2 and 4 are set, the
    // loop passes 7, 6 and 5 and stops at 4; 1 is accepted without a look at the mask. The test
    // against 32 comes first because shifting a 32-bit value that far is undefined.
    while (samples > 1 && (samples >= 32 || !(supported & (1u << samples))))
        --samples;
    const bool linear = IsLinear();
    if (windowWidth == renderWidth && windowHeight == renderHeight)
    {
        g.scaledPresent = false;
        // A stereo chain uses the flip model, which takes no multisampled buffers, so multisampled
        // stereo draws into separate buffers and is resolved at the end of the frame.
        g.separateBackBuffer = stereo && samples > 1;
    }
    else
        g.scaledPresent = g.separateBackBuffer = true;

    const int chainSamples = g.separateBackBuffer ? 1 : samples;
    // The sample count is fixed when a swap chain is made and resizing cannot change it, so a
    // different count needs a new chain.
    if (g.swapChain && g.swapChainSamples != chainSamples)
    {
        // DXGI does not allow a swap chain to be released while it is full screen, so it goes back
        // to windowed first.
        g.swapChain->SetFullscreenState(FALSE, nullptr);
        // Both pointers can refer to one chain through different interfaces, and it goes away only
        // when both references are dropped.
        SafeReleaseD3D11(g.swapChain1);
        SafeReleaseD3D11(g.swapChain);
    }
    g.syncInterval = vsyncCount;
    g.swapChainSamples = chainSamples;
    g.backBufferFormat = linear ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
    g.eyeCount = stereo ? 2 : 1;
    for (int eye = 0; eye < kD3D11MaxEyes; ++eye)
    {
        RenderColorSurfaceD3D11& color = g.backBufferColor[eye];
        color.flags = linear ? (color.flags | kSurfaceCreateSRGB) : (color.flags & ~kSurfaceCreateSRGB);
        // With a 1920x1080 window, a 1280x720 render size and 4 samples, the swap chain's surface
        // is recorded as 1920x1080 with 1 sample and the colour buffer as 1280x720 with 4.
        if (g.separateBackBuffer)
            MarkBackBuffer(g.swapChainSurfaces[eye], windowWidth, windowHeight, chainSamples);
        MarkBackBuffer(color, renderWidth, renderHeight, samples);
    }

    const UINT usage = DXGI_USAGE_RENDER_TARGET_OUTPUT | (AtLeastLevel10() ? DXGI_USAGE_SHADER_INPUT : 0u);
    if (!g.swapChain)
    {
        if (g.dxgiFactory2)
        {
            DXGI_SWAP_CHAIN_DESC1 desc{};
            desc.Width = UINT(windowWidth);
            desc.Height = UINT(windowHeight);
            desc.Format = g.backBufferFormat;
            desc.Stereo = stereo ? TRUE : FALSE;
            desc.SampleDesc = {UINT(chainSamples), 0};
            desc.BufferUsage = usage;
            // The flip model needs at least two buffers and stereo needs the flip model; the
            // discard model works with one.
            desc.BufferCount = stereo ? 2 : 1;
            desc.Scaling = DXGI_SCALING_STRETCH;
            desc.SwapEffect = stereo ? DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL : DXGI_SWAP_EFFECT_DISCARD;
            desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
            desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
            DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullscreenDesc{};
            fullscreenDesc.RefreshRate = {UINT(std::max(0, refreshRate)), 1};
            // The chain starts windowed even when full screen is wanted; SetFullscreenState makes
            // the switch once the chain exists.
            fullscreenDesc.Windowed = TRUE;
            // The rest of the code works through IDXGISwapChain, so the new chain is asked for
            // that interface too. If either step fails both pointers are cleared, and the older
            // factory gets its turn below.
            if (SUCCEEDED(g.dxgiFactory2->CreateSwapChainForHwnd(g.device, window, &desc, &fullscreenDesc, nullptr,
                                                                 &g.swapChain1)) &&
                SUCCEEDED(g.swapChain1->QueryInterface(IID_IDXGISwapChain, reinterpret_cast<void**>(&g.swapChain))))
            {
            }
            else
            {
                SafeReleaseD3D11(g.swapChain1);
                g.swapChain = nullptr;
            }
        }
        if (!g.swapChain)
        {
            // Stereo needs the newer factory: the older one is not tried for it.
            if (stereo)
                return false;
            DXGI_SWAP_CHAIN_DESC desc{};
            desc.BufferDesc.Width = UINT(windowWidth);
            desc.BufferDesc.Height = UINT(windowHeight);
            desc.BufferDesc.RefreshRate = {UINT(std::max(0, refreshRate)), 1};
            desc.BufferDesc.Format = g.backBufferFormat;
            desc.SampleDesc = {UINT(chainSamples), 0};
            desc.BufferUsage = usage;
            desc.BufferCount = 1;
            desc.OutputWindow = window;
            desc.Windowed = TRUE;
            desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
            desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
            if (!g.dxgiFactory || FAILED(g.dxgiFactory->CreateSwapChain(g.device, &desc, &g.swapChain)))
            {
                g.swapChain = nullptr;
                return false;
            }
        }
        // Keeps DXGI from reacting to Alt+Enter and window changes by itself, so it does not
        // switch modes without the engine's state following.
        g.dxgiFactory->MakeWindowAssociation(window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
        if (fullScreen)
            g.swapChain->SetFullscreenState(TRUE, g.fullscreenOutput);
    }
    else
    {
        DXGI_MODE_DESC mode{};
        mode.Width = UINT(windowWidth);
        mode.Height = UINT(windowHeight);
        mode.RefreshRate = {UINT(std::max(0, refreshRate)), 1};
        mode.Format = g.backBufferFormat;
        // ResizeTarget resizes the window, or the display mode when full screen. Doing it before
        // the switch lets full screen start at the wanted size.
        g.swapChain->ResizeTarget(&mode);
        g.swapChain->SetFullscreenState(fullScreen ? TRUE : FALSE, fullScreen ? g.fullscreenOutput : nullptr);
        // The second call repeats the mode with a refresh rate of zero, the sequence DXGI advises
        // after entering full screen so that the present can still flip.
        mode.RefreshRate = {0, 0};
        if (fullScreen)
            g.swapChain->ResizeTarget(&mode);
    }
    // The mode changes above can send the window a size message. If that has already led to
    // ResizeSwapChainD3D11, the buffers exist and must not be built a second time.
    if (!g.backBufferColor[0].texture)
        SetupBackBuffersD3D11(device);
    return true;
}

void ResizeSwapChainD3D11(GfxDeviceD3D11& device, HWND__*, int width, int height)
{
    D3D11Globals& g = GetD3D11Globals();
    // A size change can arrive before there is a chain; there is nothing to resize then.
    if (!g.swapChain)
        return;
    if (g.backBufferDepth[0].texture)
        ReleaseBackBuffersD3D11();
    // The description stays zeroed when there is no IDXGISwapChain1, so such a chain counts as
    // mono.
    DXGI_SWAP_CHAIN_DESC1 desc{};
    const bool stereo = g.swapChain1 && SUCCEEDED(g.swapChain1->GetDesc1(&desc)) && desc.Stereo;
    // The buffer count follows the one used at creation, 2 for stereo and 1 otherwise, and the
    // mode-switch flag is passed again because ResizeBuffers replaces the chain's flags.
    g.swapChain->ResizeBuffers(stereo ? 2 : 1, UINT(width), UINT(height),
                               IsLinear() ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM,
                               DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
    // With separate buffers the new size goes to the swap chain's surface, while backBufferColor
    // keeps the render size.
    RenderColorSurfaceD3D11& first = g.separateBackBuffer ? g.swapChainSurfaces[0] : g.backBufferColor[0];
    MarkBackBuffer(first, width, height, g.swapChainSamples);
    SetupBackBuffersD3D11(device);
}

// Takes one of three routes per eye: no copy when the engine drew into the swap chain, a resolve
// alone when the sizes are equal, or a scaled quad, preceded by a resolve if the source is
// multisampled. A single present follows for both eyes, even when no copy was made.
void PresentStepD3D11(GfxDeviceD3D11& device, bool blit)
{
    D3D11Globals& g = GetD3D11Globals();
    ID3D11DeviceContext* context = g.immediateContext;
    for (int eye = 0; eye < g.eyeCount && context; ++eye)
    {
        RenderColorSurfaceD3D11* src = &g.backBufferColor[eye];
        RenderColorSurfaceD3D11& dst = GetPresentTargetD3D11(eye);
        if (!g.separateBackBuffer || !src->texture || !blit)
            continue;
        if (src->samples > 1)
        {
            RenderColorSurfaceD3D11& resolve = GetResolveTargetD3D11(eye);
            // Comparing addresses tells whether the resolve writes straight into the swap chain or
            // into the intermediate.
            const bool intoPresent = &resolve == &dst;
            // The source may be typeless, so the resolve has to be told how to read the texels it
            // averages.
            const DXGI_FORMAT format =
                (src->flags & kSurfaceCreateSRGB) ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
            // The swap chain's texture has one mip level per slice, so the subresource index
            // equals the eye; the intermediate is a single texture with index 0.
            if (resolve.texture)
                context->ResolveSubresource(resolve.texture, intoPresent ? UINT(eye) : 0u, src->texture, 0, format);
            if (intoPresent)
                continue;
            // From here on the source has one sample per pixel, so the quad can sample it as an
            // ordinary texture.
            src = &g.resolveSurface;
        }
        // The scaled copy: a full-screen quad sampling the back buffer.
        float world[16], view[16], projection[16];
        // Saved by value because the quad needs its own projection; the saved state goes back once
        // the quad is drawn.
        std::memcpy(world, device.GetWorldMatrix(), sizeof(world));
        std::memcpy(view, device.GetViewMatrix(), sizeof(view));
        std::memcpy(projection, device.GetProjectionMatrix(), sizeof(projection));
        const bool srgbWrite = device.GetSRGBWrite();
        device.SetSRGBWrite(false);
        // The target is switched before the source is bound for reading: Direct3D 11 puts null in
        // place of a shader view whose resource is still bound for output. The quad needs no depth
        // buffer.
        device.BindTargetsD3D11(&dst, nullptr);
        ID3D11ShaderResourceView* input = src->shaderResourceView;
        context->PSSetShaderResources(0, 1, &input);
        device.SetViewport(0, 0, dst.width, dst.height);
        float ortho[16];
        FullScreenOrtho(-1.0f, 100.0f, ortho);
        device.SetProjectionMatrix(ortho);
        device.ImmediateBegin(kPrimitiveQuads);
        // Corners run from 0 to 1 to match the projection. The lower left corner (0, 0) gets
        // texture v = 1, the last row.
        const float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
        for (const auto& corner : corners)
        {
            // Flipped: texture rows run top down.
            device.ImmediateTexCoordAll(corner[0], 1.0f - corner[1], 0.0f);
            device.ImmediateVertex(corner[0], corner[1], 0.1f);
        }
        device.ImmediateEnd();
        // The source is unbound before the back buffer becomes the target again, since one
        // resource cannot be read and written at once.
        ID3D11ShaderResourceView* none = nullptr;
        context->PSSetShaderResources(0, 1, &none);
        device.SetSRGBWrite(srgbWrite);
        SetBackBufferTargetsD3D11(device, 0);
        device.SetWorldMatrix(world);
        device.SetViewMatrix(view);
        device.SetProjectionMatrix(projection);
    }
    PresentD3D11(device);
}

// Limits how far the CPU runs ahead: an event query marks the end of the frame, and the call waits
// until no more than maxBuffered marks are outstanding. With a limit of 1, the second present
// waits for the first frame; with 0, a present waits for its own frame. A negative limit turns the
// wait off.
void PresentD3D11(GfxDeviceD3D11& device)
{
    D3D11Globals& g = GetD3D11Globals();
    if (g.swapChain)
        g.swapChain->Present(UINT(std::max(0, g.syncInterval)), 0);
    const int maxBuffered = device.GetMaxBufferedFrames();
    if (maxBuffered < 0 || !g.device)
        return;
    std::deque<ID3D11Query*>& queries = device.GetFrameQueries();
    // An event query reports done once the GPU has finished the commands issued before its End.
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    ID3D11Query* query = nullptr;
    if (SUCCEEDED(g.device->CreateQuery(&desc, &query)) && query)
    {
        g.immediateContext->End(query);
        queries.push_back(query);
    }
    while (int(queries.size()) > maxBuffered)
    {
        // GetData without a buffer only asks for the status; with flags 0 it also flushes, so the
        // GPU does reach the query. S_FALSE means not finished, and any other result, an error
        // included, ends the wait.
        ID3D11Query* oldest = queries.front();
        // A frame that never finishes stops holding the CPU after about a second.
        for (int poll = 0; poll < 1000 && g.immediateContext->GetData(oldest, nullptr, 0, 0) == S_FALSE; ++poll)
            Thread::Sleep(0.001);
        oldest->Release();
        queries.pop_front();
    }
}
