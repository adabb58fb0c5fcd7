/*
 * Creates and destroys the OpenGL device and handles its matrices, viewport, scissor, frames and
 * context ownership. Creation makes a master context current, loads the entry points and fills the
 * capabilities before constructing the device, because the constructor already makes GL calls
 * through InvalidateState. That method brings GL and the CPU-side shadow back to a common starting
 * point, and later setters compare against the shadow or send directly. Modelview is left as the
 * selected matrix mode, which the world matrix setter depends on.
 */
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Platform/WGL/WinGL.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/StreamingVertexBufferGL.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <cstring>
#include <string>

namespace
{
void SetIdentity(float m[16])
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

} // namespace

// Needs a current context, loaded entry points and filled capabilities.
GfxDeviceGL::GfxDeviceGL()
{
    ResetBaseState();
    TextureHandleTable::Initialize();
    m_Renderer = kGfxRendererOpenGL;
    // The base reset clears it: the context can move to a worker thread.
    m_IsThreadable = true;
    m_UsesOpenGLTextureCoords = true;
    m_UsesHalfTexelOffset = false;
    m_BackBufferDepthFormat = 2;
    m_MaxBufferedFrames = -1;
    SetIdentity(m_WorldMatrix);
    SetIdentity(m_ViewMatrix);
    SetIdentity(m_ProjectionMatrix);
    // The back buffer records are members of the device, so the surfaces registered here are valid
    // only as long as it lives.
    m_BackBufferColorRecord.colorSurface = true;
    m_BackBufferColorRecord.backBuffer = true;
    m_BackBufferDepthRecord.backBuffer = true;
    SetBackBufferColorSurface(&m_BackBufferColorRecord);
    SetBackBufferDepthSurface(&m_BackBufferDepthRecord);
    InvalidateState();
}

GfxDeviceGL::~GfxDeviceGL()
{
    PrintConsole("GfxDeviceGL: %d frames begun, %d presented\n", m_FramesBegun, m_FramesPresented);
    ZARVO_DELETE(m_DynamicVBO, kMemGfxDevice);
    if (m_Framebuffer)
        g_GL.DeleteFramebuffersEXT(1, &m_Framebuffer);
    if (m_AuxFramebuffer)
        g_GL.DeleteFramebuffersEXT(1, &m_AuxFramebuffer);
    // Each pass takes the first entry again, so DestroyComputeBuffer must erase it for the loop to
    // end.
    while (!m_ComputeBuffers.empty())
        DestroyComputeBuffer(m_ComputeBuffers.begin()->first);
    // Registering 0 bytes removes the entry, which moves the loop on.
    while (!m_TextureMemory.empty())
        RegisterTextureMemory(m_TextureMemory.begin()->first, 0);
    // The context goes last, since the GL deletions above need it.
    DestroyMasterGraphicsContext();
}

// Resets the shadow, then sends a baseline for the state that has no "unknown" route or must hold
// a fixed value. The order matters in several places: the shadow is cleared before anything is
// recorded in it, and the modelview matrix is identity before the eye planes are set.
void GfxDeviceGL::InvalidateState()
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    m_Shadow = Shadow();
    // A fresh shadow has 0 for these two fields, which would read as known values; -1 marks them
    // unknown until the fog calls at the end.
    m_Shadow.fogMode = -1;
    m_Shadow.fogDensity = -1.0f;
    m_StateObjects.InvalidateApplied();

    if (GetGLCaps().hasGLSL && g_GL.UseProgramObjectARB)
        g_GL.UseProgramObjectARB(0);
    g_GL.Disable(GL_VERTEX_PROGRAM_ARB);
    g_GL.Disable(GL_FRAGMENT_PROGRAM_ARB);
    // A default record means "unknown", not "none", so the next bind of a stage can't be skipped
    // by mistake.
    for (ProgramStage& stage : m_ProgramStages)
        stage = ProgramStage();

    g_GL.Hint(GL_FOG_HINT, GL_NICEST);
    g_GL.LightModelf(GL_LIGHT_MODEL_LOCAL_VIEWER, 1.0f);
    g_GL.MatrixMode(GL_MODELVIEW);
    g_GL.LoadIdentity();
    SetIdentity(m_WorldMatrix);
    SetIdentity(m_ViewMatrix);
    SetIdentity(m_ProjectionMatrix);
    m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatView).SetIdentity();
    m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj).SetIdentity();
    m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatViewProj).SetIdentity();

    // The eye plane texgen mode 3 relies on; set once per context.
    const float rPlane[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    const int units = std::min(caps.maxTexUnits, kGLMaxTextureUnits);
    for (int unit = 0; unit < units; ++unit)
    {
        if (caps.maxTexImageUnits > 1 && g_GL.ActiveTextureARB)
            g_GL.ActiveTextureARB(GL_TEXTURE0 + unit);
        // GL transforms an eye plane by the inverse of the modelview matrix current at this call,
        // so the identity loaded above is what makes R equal plain eye-space z.
        g_GL.TexGenfv(GL_R, GL_EYE_PLANE, rPlane);
    }
    if (caps.maxTexImageUnits > 1 && g_GL.ActiveTextureARB)
        g_GL.ActiveTextureARB(GL_TEXTURE0);

    // The two culling flags live outside the shadow and survive the reset, so the winding they
    // imply is sent again.
    ApplyFrontFace();
    m_VertexInput.Invalidate();
    // Invalidate comes first: with the shadow at -1, binding 0 really reaches GL.
    m_VertexInput.BindArrayBuffer(0);
    m_VertexInput.BindElementBuffer(0);
    g_GL.Fogf(GL_FOG_DENSITY, 0.0f);
    g_GL.Disable(GL_FOG);
    m_Shadow.fogDensity = 0.0f;
    m_Shadow.fogMode = 0;
}

void GfxDeviceGL::ApplyFrontFace()
{
    // The two flags cancel out: both false or both true gives GL_CW, just one of them true gives
    // GL_CCW.
    g_GL.FrontFace(m_InvertCulling == m_UserBackface ? GL_CW : GL_CCW);
}

void GfxDeviceGL::SetUserBackfaceMode(bool enable)
{
    if (m_UserBackface == enable)
        return;
    m_UserBackface = enable;
    ApplyFrontFace();
}

void GfxDeviceGL::SetNormalizationBackface(int mode, bool backface)
{
    // Mode 0 leaves normals alone, 1 rescales them, which is enough for uniform scale, and other
    // values normalize fully. Each branch sets both switches so that they are never on together.
    // After a reset the shadow holds -1, so modes 0 and up are sent.
    if (mode != m_Shadow.normalization)
    {
        if (mode == 0)
        {
            g_GL.Disable(GL_NORMALIZE);
            g_GL.Disable(GL_RESCALE_NORMAL);
        }
        else if (mode == 1)
        {
            g_GL.Disable(GL_NORMALIZE);
            g_GL.Enable(GL_RESCALE_NORMAL);
        }
        else
        {
            g_GL.Enable(GL_NORMALIZE);
            g_GL.Disable(GL_RESCALE_NORMAL);
        }
        m_Shadow.normalization = mode;
    }
    if (m_InvertCulling != backface)
    {
        m_InvertCulling = backface;
        ApplyFrontFace();
    }
}

void GfxDeviceGL::SetSRGBWrite(bool enable)
{
    // Without the capability the enum isn't valid for the driver, so the call is dropped and
    // GetSRGBWrite reports false.
    if (!GetGraphicsCaps().hasSRGBReadWrite)
        return;
    if (enable)
        g_GL.Enable(GL_FRAMEBUFFER_SRGB_EXT);
    else
        g_GL.Disable(GL_FRAMEBUFFER_SRGB_EXT);
}

bool GfxDeviceGL::GetSRGBWrite()
{
    return GetGraphicsCaps().hasSRGBReadWrite && g_GL.IsEnabled(GL_FRAMEBUFFER_SRGB_EXT);
}

void GfxDeviceGL::SetWireframe(bool enable)
{
    if (enable)
    {
        // GL has a separate offset switch for lines; the fill switch has no effect on polygons
        // drawn as lines, so depth bias needs this one in wireframe.
        g_GL.Enable(GL_POLYGON_OFFSET_LINE);
        g_GL.PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }
    else
    {
        g_GL.Disable(GL_POLYGON_OFFSET_LINE);
        g_GL.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    m_Wireframe = enable;
}

void GfxDeviceGL::SetWorldMatrix(const float matrix[16])
{
    std::memcpy(m_WorldMatrix, matrix, sizeof(m_WorldMatrix));
    // GL's modelview becomes view times world, rebuilt from the stored view so that successive
    // world matrices don't accumulate. The modelview mode must already be selected.
    g_GL.LoadMatrixf(m_ViewMatrix);
    g_GL.MultMatrixf(matrix);
}

void GfxDeviceGL::SetViewMatrix(const float matrix[16])
{
    g_GL.MatrixMode(GL_MODELVIEW);
    g_GL.LoadMatrixf(matrix);
    std::memcpy(m_ViewMatrix, matrix, sizeof(m_ViewMatrix));
    Matrix4x4f& view = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatView);
    std::memcpy(view.GetPtr(), matrix, 16 * sizeof(float));
    // The product takes the projection stored at this moment.
    MultiplyMatrices4x4(&m_BuiltinParamValues.GetMatrixParam(kShaderMatProj), &view,
                        &m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatViewProj));
    // GL now holds the view alone, which matches an identity world. A world matrix therefore has
    // to be set after the view, not before it.
    SetIdentity(m_WorldMatrix);
}

void GfxDeviceGL::SetProjectionMatrix(const float matrix[16])
{
    std::memcpy(m_ProjectionMatrix, matrix, sizeof(m_ProjectionMatrix));
    std::memcpy(m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj).GetPtr(), matrix, 16 * sizeof(float));
    g_GL.MatrixMode(GL_PROJECTION);
    g_GL.LoadMatrixf(matrix);
    // Restores the mode that SetWorldMatrix assumes without selecting it.
    g_GL.MatrixMode(GL_MODELVIEW);
}

void GfxDeviceGL::GetWorldViewMatrix(float outMatrix[16])
{
    // Reads the product back from GL, so the context must be current on the calling thread.
    g_GL.GetFloatv(GL_MODELVIEW_MATRIX, outMatrix);
}

const float* GfxDeviceGL::GetWorldMatrix() const
{
    return m_WorldMatrix;
}

const float* GfxDeviceGL::GetViewMatrix() const
{
    return m_ViewMatrix;
}

const float* GfxDeviceGL::GetProjectionMatrix() const
{
    return m_ProjectionMatrix;
}

void GfxDeviceGL::SetViewport(int x, int y, int width, int height)
{
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
    g_GL.Viewport(x, y, width, height);
}

void GfxDeviceGL::GetViewport(int outRect[4]) const
{
    std::memcpy(outRect, m_Viewport, sizeof(m_Viewport));
}

void GfxDeviceGL::SetScissorRect(int x, int y, int width, int height)
{
    // Only the enable is shadowed; the rectangle is sent on every call.
    if (m_Shadow.scissor != 1)
    {
        g_GL.Enable(GL_SCISSOR_TEST);
        m_Shadow.scissor = 1;
    }
    m_ScissorRect[0] = x;
    m_ScissorRect[1] = y;
    m_ScissorRect[2] = width;
    m_ScissorRect[3] = height;
    g_GL.Scissor(x, y, width, height);
}

// The stored rectangle is kept, so GetScissorRect still returns the last one set while the test is
// off.
void GfxDeviceGL::DisableScissor()
{
    if (m_Shadow.scissor != 0)
    {
        g_GL.Disable(GL_SCISSOR_TEST);
        m_Shadow.scissor = 0;
    }
}

void GfxDeviceGL::GetScissorRect(int outRect[4]) const
{
    std::memcpy(outRect, m_ScissorRect, sizeof(m_ScissorRect));
}

void GfxDeviceGL::BeginFrame()
{
    m_InsideFrame = true;
    ++m_FramesBegun;
}

void GfxDeviceGL::EndFrame()
{
    m_InsideFrame = false;
}

void GfxDeviceGL::PresentFrame()
{
    PresentGraphicsContext(GetActiveGraphicsContext());
    ++m_FramesPresented;
}

void GfxDeviceGL::FinishRendering()
{
    g_GL.Finish();
}

// The pointer must be a GraphicsContext, as it is cast without a check.
void GfxDeviceGL::SetActiveContext(void* context)
{
    // Only the current context changes: what is bound and the shadow stay valid.
    MakeGraphicsContextCurrent(static_cast<GraphicsContext*>(context), kContextKeepState | kContextKeepResources);
}

void GfxDeviceGL::ActivateOnCurrentThread(bool)
{
    TakeOverGraphicsContext();
}

void GfxDeviceGL::AcquireThreadOwnership()
{
    // Without a worker the context stays on its thread and there is nothing to take over.
    if (IsDrivenByWorker())
        TakeOverGraphicsContext();
}

void GfxDeviceGL::ReleaseThreadOwnership()
{
    if (!IsDrivenByWorker())
        return;
    // Work queued on the context must be on its way before another thread draws on it.
    if (wglGetCurrentContext())
        g_GL.Flush();
    // Follows the flush, which needs the context still current on this thread.
    HandOffCurrentGraphicsContext();
}

void GfxDeviceGL::SetCurrentTargetSize(int width, int height)
{
    m_TargetWidth = width;
    m_TargetHeight = height;
}

void GfxDeviceGL::SetCurrentWindowSize(int width, int height)
{
    // Both back buffer records must agree on the size, and the current target takes it too.
    m_BackBufferColorRecord.width = m_BackBufferDepthRecord.width = width;
    m_BackBufferColorRecord.height = m_BackBufferDepthRecord.height = height;
    SetCurrentTargetSize(width, height);
}

// Leaves no texture, program or buffer bound by the device on the current context. Null programs
// passed to BindProgramStage stand for an empty stage.
void GfxDeviceGL::UnbindContextObjects()
{
    const int units = std::min(GetGraphicsCaps().maxTexUnits, kGLMaxTextureUnits);
    for (int unit = 0; unit < units; ++unit)
        DisableTextureUnit(unit);
    for (ShaderType stage : {kShaderVertex, kShaderFragment})
        BindProgramStage(stage, nullptr, nullptr, 0);
    m_VertexInput.BindArrayBuffer(0);
    m_VertexInput.BindElementBuffer(0);
}

GfxDevice* CreateGfxDeviceGL()
{
    if (!CreateMasterGraphicsContext())
        return nullptr;
    GraphicsContext* master = GetMasterGraphicsContext();
    SetActiveGraphicsContext(master);
    // The order is fixed: entry points are loaded only once the context is current, and || skips
    // the load when activation fails.
    if (!ActivateGraphicsContext(master, true, 0) || !LoadGLEntryPoints())
    {
        ErrorString("GfxDeviceGL: the OpenGL context could not be made current");
        DestroyMasterGraphicsContext();
        // Clears the active pointer as well, so it doesn't go on naming the destroyed master.
        SetActiveGraphicsContext(nullptr);
        return nullptr;
    }
    const char* source = "fallback";
    const unsigned videoMemory = ScreenManagerInterface::Get().GetVideoMemoryMB(&source);
    // The driver report feeds the capabilities, and the render-texture probe then works on the
    // filled structure.
    GLDriverReport report = ReadCurrentGLDriver(static_cast<float>(videoMemory), source);
    InitGLCapabilities(report, GetGraphicsCaps(), GetGLCaps());
    ProbeGLRenderTextureFormats(GetGraphicsCaps());
    // A driver that names the version but lacks an entry point runs no kernels.
    DeviceCapabilities& caps = GetGraphicsCaps();
    if (caps.hasComputeShaders && (!g_GL.DispatchCompute || !g_GL.MemoryBarrier || !g_GL.BindBufferBase ||
                                   !g_GL.GetBufferSubData || !g_GL.CopyBufferSubData || !g_GL.BindImageTexture))
    {
        caps.hasComputeShaders = false;
        // The size limit goes with the flag, so the capabilities don't advertise buffers that
        // can't be used.
        caps.maxComputeBufferSize = 0;
    }
    // Built last because its constructor reads the capabilities, for example the texture unit
    // count.
    return ZARVO_NEW(GfxDeviceGL, kMemGfxDevice)();
}
