/*
 * The Direct3D 11 graphics device: it makes and destroys the device-side helpers and turns engine
 * calls into context calls. Render target and present work is passed to free functions that take
 * the device; BindTargetsD3D11 makes the OMSetRenderTargets call and records what is bound, and
 * Clear and RebindIfSRGBChanged rely on that record. Matrices go through m_Transform and
 * m_BuiltinParamValues, from which the getters read. Direct3D must be initialized before
 * construction, and the destructor closes it again once the helpers are gone.
 */
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Compute.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GPUSkinning.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Readback.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11RenderSurfaces.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11SwapChain.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Textures.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/PluginRenderEvents.h"

#include <algorithm>
#include <cstring>

namespace
{
// Set by the constructor and cleared by the destructor; GetInputLayoutCacheD3D11 uses it to reach
// the device's cache. It owns nothing.
GfxDeviceD3D11* gLiveDeviceD3D11 = nullptr;
// Only the device uses it before its first draw: callers made before any
// device get an empty cache that makes nothing.
InputLayoutCacheD3D11 gNoDeviceInputLayouts;

constexpr int kPluginEventInitialize = 0;
constexpr int kPluginEventShutdown = 1;
// 24-bit depth with 8-bit stencil.
constexpr int kBackBufferDepthFormat = 2;

} // namespace

GfxDevice* CreateGfxDeviceD3D11()
{
    if (!InitializeD3D11())
        return nullptr;
    FillCapabilitiesD3D11(GetGraphicsCaps());
    return ZARVO_NEW(GfxDeviceD3D11, kMemGfxDevice)();
}

GfxDeviceD3D11::GfxDeviceD3D11()
{
    // The helpers come first: the placeholder surfaces are made inside m_RenderTargetState, and
    // further down their addresses become the back buffer surfaces.
    m_Textures = ZARVO_NEW(TexturesD3D11, kMemGfxDevice)();
    m_RenderTargetState = ZARVO_NEW(RenderTargetStateD3D11, kMemGfxDevice)();
    m_ResolveCache = ZARVO_NEW(ResolveTextureCacheD3D11, kMemGfxDevice)();
    CreateBackBufferPlaceholderSurfacesD3D11(*m_RenderTargetState);
    ResetBaseState();
    m_IsThreadable = true;  // the base reset clears it
    m_Renderer = kGfxRendererD3D11;
    m_UsesOpenGLTextureCoords = false;
    m_UsesHalfTexelOffset = false;
    InvalidateState();
    ResetFrameStats();
    m_MaxBufferedFrames = 1;
    m_BackBufferDepthFormat = kBackBufferDepthFormat;
    m_SRGBWrite = false;
    // The built-in fog and fixed-function values of patched and generated shaders.
    m_ConstantBuffers.CreateConstantBuffer(FastPropertyName("ZarvoFogPatchCB").index, 32);
    gLiveDeviceD3D11 = this;
    SetBackBufferColorSurface(&m_RenderTargetState->colorPlaceholder);
    SetBackBufferDepthSurface(&m_RenderTargetState->depthPlaceholder);
    // Comes last, so plugins are told of a device whose members are already set up.
    PluginsSetGraphicsDevice(GetD3D11Device(), kGfxRendererD3D11, kPluginEventInitialize);
}

// Plugins hear of the shutdown while the Direct3D device still exists, then the engine's buffers,
// textures, states and shaders go. CleanupD3D11 must stay behind those releases, and
// UnloadD3D11Libraries behind it, as releasing a COM object runs code in the loaded libraries.
GfxDeviceD3D11::~GfxDeviceD3D11()
{
    PluginsSetGraphicsDevice(GetD3D11Device(), kGfxRendererD3D11, kPluginEventShutdown);
    for (ID3D11Query* query : m_FrameQueries)
        query->Release();
    m_FrameQueries.clear();
    ZARVO_DELETE(m_DynamicVBO, kMemGfxDevice);
    m_ResolveCache->Release();
    ZARVO_DELETE(m_ResolveCache, kMemGfxDevice);
    m_ResolveCache = nullptr;
    ReleaseComputeBuffersD3D11(*m_Textures);
    m_Textures->ClearTexturesD3D11();
    ZARVO_DELETE(m_Textures, kMemGfxDevice);
    m_Textures = nullptr;
    ReleaseSharedBuffersD3D11();
    ReleaseStateObjects();
    m_ConstantBuffers.ReleaseConstantBuffers();
    m_InputLayouts.ClearInputLayoutsD3D11();
    // Only forgets the pointers; this loop deletes no program.
    for (GpuProgramD3D11*& program : m_Programs)
        program = nullptr;
    ReleaseD3D11ProgramShaders();
    m_FFPrograms.Release();
    ReleaseGPUSkinningD3D11();
    // Cleared only if it is still this device, so that a newer one's registration survives an
    // older one's destruction.
    if (gLiveDeviceD3D11 == this)
        gLiveDeviceD3D11 = nullptr;
    DestroyBackBufferPlaceholderSurfacesD3D11(*m_RenderTargetState);
    ZARVO_DELETE(m_RenderTargetState, kMemGfxDevice);
    m_RenderTargetState = nullptr;
    m_BoundColorView = nullptr;
    m_BoundDepthView = nullptr;
    CleanupD3D11();
    UnloadD3D11Libraries();
}

InputLayoutCacheD3D11& GetInputLayoutCacheD3D11()
{
    return gLiveDeviceD3D11 ? gLiveDeviceD3D11->GetInputLayoutCache() : gNoDeviceInputLayouts;
}

void GfxDeviceD3D11::SetCurrentTargetSize(int width, int height)
{
    m_CurrentTargetWidth = width;
    m_CurrentTargetHeight = height;
}

// Sets the back buffer size as well as the target size; SetRenderTargets and SetStereoTarget later
// restore the target size from it.
void GfxDeviceD3D11::SetCurrentWindowSize(int width, int height)
{
    m_CurrentTargetWidth = m_BackBufferWidth = width;
    m_CurrentTargetHeight = m_BackBufferHeight = height;
}

void* GfxDeviceD3D11::GetNativeGfxDevice()
{
    return GetD3D11Device();
}

// Colour conversion on write belongs to the view, so a changed m_SRGBWrite takes effect only by
// binding again. Clear calls this first, to clear through the matching view. With nothing bound
// there is nothing to redo.
void GfxDeviceD3D11::RebindIfSRGBChanged()
{
    if (m_SRGBWrite != m_BoundSRGBWrite && (m_BoundColor || m_BoundDepth))
        RebindActiveRenderTargetsD3D11(*this, *m_Textures);
}

void GfxDeviceD3D11::BindTargetsD3D11(RenderColorSurfaceD3D11* color, RenderDepthSurfaceD3D11* depth)
{
    ID3D11RenderTargetView* view = nullptr;
    if (color)
    {
        const bool surfaceSRGB = (color->flags & kSurfaceCreateSRGB) != 0;
        // Asks for the opposite view when write mode and surface differ: sRGB writes off on an
        // sRGB surface, or on for a plain one. If the surface lacks that view, its own is bound
        // instead.
        view = color->FindView(m_SRGBWrite != surfaceSRGB ? kRTVKeyOppositeColorSpace : kRTVKeyOwnColorSpace);
        if (!view)
            view = color->FindView(kRTVKeyOwnColorSpace);
    }
    ID3D11DepthStencilView* depthView = depth ? depth->depthStencilView : nullptr;
    if (ID3D11DeviceContext* context = GetD3D11Context())
        context->OMSetRenderTargets(view ? 1 : 0, &view, depthView);
    m_BoundColor = color;
    m_BoundDepth = depth;
    m_BoundColorView = view;
    m_BoundDepthView = depthView;
    m_BoundSRGBWrite = m_SRGBWrite;
    if (color)
        SetCurrentTargetSize(color->width, color->height);
}

void GfxDeviceD3D11::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    RebindIfSRGBChanged();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (!context)
        return;
    // Works on the recorded views, so a missing colour or depth target is skipped rather than
    // passed on as null.
    if ((clearFlags & kGfxClearColor) && m_BoundColorView)
        context->ClearRenderTargetView(m_BoundColorView, color);
    const UINT depthFlags = ((clearFlags & 2u) ? D3D11_CLEAR_DEPTH : 0u) | ((clearFlags & 4u) ? D3D11_CLEAR_STENCIL : 0u);
    if (depthFlags && m_BoundDepthView)
        context->ClearDepthStencilView(m_BoundDepthView, depthFlags, depth, static_cast<uint8_t>(stencil));
}

void GfxDeviceD3D11::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                      int face)
{
    int width = 0, height = 0;
    const bool backBuffer = count > 0 && colors && colors[0].IsValid() && colors[0].object->backBuffer;
    // The reported size counts when the call returns true or gives a width. For the back buffer
    // the device's own m_BackBufferWidth and m_BackBufferHeight replace it, and they also apply
    // when the call gives neither.
    if (SetRenderTargetsD3D11(*this, count, colors, depth, mipLevel, face, &width, &height, *m_Textures, false) ||
        width > 0)
        SetCurrentTargetSize(backBuffer ? m_BackBufferWidth : width, backBuffer ? m_BackBufferHeight : height);
    else if (backBuffer)
        SetCurrentTargetSize(m_BackBufferWidth, m_BackBufferHeight);
}

void GfxDeviceD3D11::SetStereoTarget(int eye)
{
    m_StereoEye = eye;
    // Forced: the swap chain's buffers behind the placeholders may be new.
    RenderSurfaceHandle color(&m_RenderTargetState->colorPlaceholder);
    SetRenderTargetsD3D11(*this, 1, &color, RenderSurfaceHandle(&m_RenderTargetState->depthPlaceholder), 0, -1,
                          nullptr, nullptr, *m_Textures, true);
    SetCurrentTargetSize(m_BackBufferWidth, m_BackBufferHeight);
}

RenderSurfaceHandle GfxDeviceD3D11::GetActiveRenderColorSurface(int index)
{
    return GetActiveRenderColorSurfaceD3D11(*this, index);
}

RenderSurfaceHandle GfxDeviceD3D11::GetActiveRenderDepthSurface()
{
    return GetActiveRenderDepthSurfaceD3D11(*this);
}

void GfxDeviceD3D11::PresentFrameWithStereo(RenderSurfaceHandle)
{
    PresentStepD3D11(*this, true);
}

void GfxDeviceD3D11::PresentFrame()
{
    PresentD3D11(*this);
}

// The rectangle is recorded even without a context, so GetViewport answers from the copy without
// asking Direct3D. The depth range is fixed at 0 to 1.
void GfxDeviceD3D11::SetViewport(int x, int y, int width, int height)
{
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
    if (ID3D11DeviceContext* context = GetD3D11Context())
    {
        const D3D11_VIEWPORT viewport{float(x), float(y), float(width), float(height), 0.0f, 1.0f};
        context->RSSetViewports(1, &viewport);
    }
}

void GfxDeviceD3D11::GetViewport(int outRect[4]) const
{
    std::copy(m_Viewport, m_Viewport + 4, outRect);
}

void GfxDeviceD3D11::SetWorldMatrix(const float matrix[16])
{
    m_Transform.SetWorldMatrix(matrix);
}

void GfxDeviceD3D11::SetViewMatrix(const float matrix[16])
{
    // A new view starts the objects drawn under it from the origin.
    m_Transform.SetViewMatrix(matrix, m_BuiltinParamValues);
}

// Keeps two versions: m_Transform holds the matrix as given, while the shader parameter gets a
// copy adjusted by CalculateDeviceProjectionMatrix, which is what GetDeviceProjectionMatrix
// returns. Adjusting in place would lose the original.
void GfxDeviceD3D11::SetProjectionMatrix(const float matrix[16])
{
    std::memcpy(m_Transform.projectionMatrix.GetPtr(), matrix, sizeof(float) * 16);
    Matrix4x4f device = m_Transform.projectionMatrix;
    CalculateDeviceProjectionMatrix(device, m_UsesOpenGLTextureCoords, m_InvertProjectionMatrix);
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, device);
}

const float* GfxDeviceD3D11::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView).GetPtr();
}

const float* GfxDeviceD3D11::GetDeviceProjectionMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatProj).GetPtr();
}

// Brings the product up to date first, since world and view are set separately; outMatrix gets a
// copy of the 16 floats.
void GfxDeviceD3D11::GetWorldViewMatrix(float outMatrix[16])
{
    m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues);
    std::memcpy(outMatrix, m_Transform.worldViewMatrix.GetPtr(), sizeof(float) * 16);
}

VBO* GfxDeviceD3D11::CreateVBO()
{
    VBO* vbo = new VBOD3D11(*this);
    OnCreateVBO(vbo);
    return vbo;
}

// Made on first use, so a device that never streams geometry makes no such object; the destructor
// deletes it, and the reference is good until then.
StreamingVertexBuffer& GfxDeviceD3D11::GetDynamicVBO()
{
    if (!m_DynamicVBO)
        m_DynamicVBO = ZARVO_NEW(DynamicVBOD3D11, kMemGfxDevice)(*this);
    return *m_DynamicVBO;
}
