// The OpenGL ES 3.0 device's creation, frames, thread ownership and recovery
// after a lost context.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Context.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Formats.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESLibraryLoader.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"

using namespace gles;

namespace
{
// What the 2.0 device's shared code reads that the 3.0 detection does not
// set: the core 3.0 calls stand in for the 2.0 extensions, and the switches
// a 2.0 detection in the same process may have left are cleared.
void SetSharedSwitchesGLES30(GLESCapabilities& glesCaps)
{
    GLESExtensionFunctions& f = GetGLESExtensionFunctions();
    // Invalidation takes the discard extension's arguments (GL_DEPTH is GL_DEPTH_EXT).
    f.glDiscardFramebufferEXT = gles::glInvalidateFramebuffer;
    glesCaps.hasDiscardFramebuffer = f.glDiscardFramebufferEXT != nullptr;
    f.glMapBufferOES = nullptr;
    f.glDrawBuffersNV = nullptr;
    f.glResolveMultisampleFramebufferAPPLE = nullptr;
    f.glFramebufferTexture2DMultisample = nullptr;
    glesCaps.hasMapBuffer = false;
    glesCaps.hasMapBufferRange = f.glMapBufferRange != nullptr && f.glUnmapBuffer != nullptr;
    glesCaps.hasNVDrawBuffers = false;
    glesCaps.hasAppleMultisampleResolve = false;
    glesCaps.hasMultisampledRenderToTexture = false;
    glesCaps.hasDepth24 = true;
    glesCaps.hasHalfFloatLinearFilter = true;
    glesCaps.hasNonlinearDepth = false;
    glesCaps.prefersClientMemoryBuffers = false;
    glesCaps.prefersClientIndexMemory = false;
    glesCaps.alphaTestCutoffWorkaround = glesCaps.isPowerVR || glesCaps.isAdreno;
    glesCaps.usesMappedBufferRings = false;
    glesCaps.maliBufferPolicy = false;
    glesCaps.finishBeforeTextureUpload = false;
}
} // namespace

GfxDeviceGLES30::GfxDeviceGLES30() : GfxDeviceGLES20(kGfxRendererOpenGLES30)
{
    m_State.uniformBuffers = this;
}

GfxDeviceGLES30::~GfxDeviceGLES30()
{
    m_State.uniformBuffers = nullptr;
    // The pool outlives the device; its buffers' names go with the context
    // the 2.0 destructor ends.
    GetBufferManagerGLES30().InvalidateAll();
}

void GfxDeviceGLES30::SetTexture(ShaderType, int unit, int, TextureID texture, int dimension, float)
{
    const GLenum target = dimension == kTexDim2D     ? GL_TEXTURE_2D
                          : dimension == kTexDim3D   ? GL_TEXTURE_3D
                          : dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP
                                                     : 0;
    const GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
    if (!target || !name || unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    if (unit < m_State.activeUnits && m_State.units[unit].textureName == int64_t(name))
        return;
    SelectTextureUnit(unit);
    glBindTexture(target, name);
    RecordUnitTexture(unit, name, dimension);
}

void GfxDeviceGLES30::EnsureUniformBuffer(int blockNameID, int byteSize)
{
    m_UniformBuffers.CreateBuffer(blockNameID, byteSize);
}

void GfxDeviceGLES30::ResetBindings()
{
    m_UniformBuffers.ResetBindings();
}

void GfxDeviceGLES30::EndFrame()
{
    // The 2.0 frame end invalidates the back buffer's depth and stencil
    // (through glInvalidateFramebuffer here), never a render texture's.
    GfxDeviceGLES20::EndFrame();
    GetBufferManagerGLES30().AdvanceFrame();
}

void GfxDeviceGLES30::PresentFrame()
{
    PresentEGLSurfaceGLES30();
}

void GfxDeviceGLES30::PrepareRecoveredContext()
{
    GetBufferManagerGLES30().InvalidateAll();
    ResetGLESExtensionString(nullptr);
    DetectGLES30Capabilities(GetGraphicsCaps(), GetGLESCaps());
    SetSharedSwitchesGLES30(GetGLESCaps());
}

void GfxDeviceGLES30::ActivateOnCurrentThread(bool)
{
    MakeEGLContextCurrentGLES30();
}

void GfxDeviceGLES30::AcquireThreadOwnership()
{
    if (IsDrivenByWorker())
        MakeEGLContextCurrentGLES30();
}

void GfxDeviceGLES30::ReleaseThreadOwnership()
{
    if (IsDrivenByWorker())
        ReleaseEGLContextGLES30();
}

GfxDevice* CreateGfxDeviceGLES30()
{
    if (GetLoadedGLESLibraryKind() == 0 && !LoadGLES30EntryPoints())
        return nullptr;
    if (!HasGLESDeviceCalls("GLES30"))
        return nullptr;
    if (!InitializeEGLForPlayerWindowGLES30(GetGLES30RequestedSamples()) ||
        !HasEGLContext())
    {
        // Another kind may still start: nothing of this one stays behind.
        ShutdownEGL();
        return nullptr;
    }
    ResetGLESExtensionString(nullptr);
    DetectGLES30Capabilities(GetGraphicsCaps(), GetGLESCaps());
    SetSharedSwitchesGLES30(GetGLESCaps());
    return ZARVO_NEW(GfxDeviceGLES30, kMemGfxDevice)();
}
