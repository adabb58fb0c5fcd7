// The OpenGL ES 3.0 device's creation, frames, thread ownership and recovery
// after a lost context.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES30.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/DataBufferGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Context.h"
#include "Runtime/GraphicsDevice/GLES/GPUSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Formats.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESExtensions.h"
#include "Runtime/GraphicsDevice/GLES/GLESLibraryLoader.h"
#include "Runtime/GraphicsDevice/GLES/RenderSurfaceGLES30.h"
#include "Runtime/GraphicsDevice/GLES/TransformFeedbackSkinningGLES30.h"
#include "Runtime/GraphicsDevice/GLES/VBOGLES30.h"
#include "Runtime/GraphicsDevice/TextureHandleTable.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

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
    // The flag follows the loaded entry point, so shared code never takes the discard path with a
    // null function behind it.
    glesCaps.hasDiscardFramebuffer = f.glDiscardFramebufferEXT != nullptr;
    // The optional pointers and the flags for them are cleared together, so a test of either one
    // gives the same answer.
    f.glMapBufferOES = nullptr;
    f.glDrawBuffersNV = nullptr;
    f.glResolveMultisampleFramebufferAPPLE = nullptr;
    f.glFramebufferTexture2DMultisample = nullptr;
    glesCaps.hasMapBuffer = false;
    // Both calls are required, because a mapped range has to be unmapped before GL may draw from
    // the buffer.
    glesCaps.hasMapBufferRange = f.glMapBufferRange != nullptr && f.glUnmapBuffer != nullptr;
    glesCaps.hasNVDrawBuffers = false;
    glesCaps.hasAppleMultisampleResolve = false;
    glesCaps.hasMultisampledRenderToTexture = false;
    glesCaps.hasDepth24 = true;
    glesCaps.hasHalfFloatLinearFilter = true;
    glesCaps.hasNonlinearDepth = false;
    glesCaps.prefersClientMemoryBuffers = false;
    glesCaps.prefersClientIndexMemory = false;
    // This reads the vendor flags, so both callers run DetectGLES30Capabilities before this
    // function.
    glesCaps.alphaTestCutoffWorkaround = glesCaps.isPowerVR || glesCaps.isAdreno;
    glesCaps.usesMappedBufferRings = false;
    glesCaps.maliBufferPolicy = false;
    glesCaps.finishBeforeTextureUpload = false;
}
} // namespace

// The back buffer is stood for by two surface objects that this device owns and registers with the
// shared code. The skinning code gets a pointer into m_State, so the destructor has to withdraw
// it. The framebuffer cache, streaming buffer and quad indices start null and are made on first
// need.
GfxDeviceGLES30::GfxDeviceGLES30() : GfxDeviceGLES20(kGfxRendererOpenGLES30)
{
    // The provider interface is a private base, so this conversion works only inside the class.
    // Through this pointer the shared code reaches EnsureUniformBuffer, ResetBindings and
    // WriteUniformBlockMember.
    m_State.uniformBuffers = this;
    m_BackBufferColorSurface = ZARVO_NEW(RenderSurfaceDummyGLES30, kMemGfxDevice)();
    m_BackBufferColorSurface->colorSurface = true;
    m_BackBufferColorSurface->backBuffer = true;
    m_BackBufferDepthSurface = ZARVO_NEW(RenderSurfaceDummyGLES30, kMemGfxDevice)();
    m_BackBufferDepthSurface->backBuffer = true;
    SetBackBufferColorSurface(m_BackBufferColorSurface);
    SetBackBufferDepthSurface(m_BackBufferDepthSurface);
    SetGPUSkinningDeviceState(&m_State);
}

GfxDeviceGLES30::~GfxDeviceGLES30()
{
    m_State.uniformBuffers = nullptr;
    // Without a context no GL delete can be made, so the framebuffers are then just forgotten. The
    // base destructor runs after this body, so a live context is still there for the GL deletes
    // made here.
    DestroyFramebufferCache(!HasEGLContext());
    SetGPUSkinningDeviceState(nullptr);
    FlushTransformFeedbackPrograms();
    // The surfaces are unregistered before they are deleted, so no pointer to freed memory stays
    // registered.
    SetBackBufferColorSurface(nullptr);
    SetBackBufferDepthSurface(nullptr);
    ZARVO_DELETE(m_BackBufferColorSurface, kMemGfxDevice);
    ZARVO_DELETE(m_BackBufferDepthSurface, kMemGfxDevice);
    if (m_ImmediateQuadIndices)
        GetBufferManagerGLES30().ReleaseBuffer(m_ImmediateQuadIndices);
    if (m_StreamingBuffer)
        ZARVO_DELETE(m_StreamingBuffer, kMemGfxDevice);
    // The pool outlives the device; its buffers' names go with the context
    // the 2.0 destructor ends.
    GetBufferManagerGLES30().InvalidateAll();
}

void GfxDeviceGLES30::SetTexture(ShaderType, int unit, int, TextureID texture, int dimension, float mipBias)
{
    const GLenum target = dimension == kTexDim2D     ? GL_TEXTURE_2D
                          : dimension == kTexDim3D   ? GL_TEXTURE_3D
                          : dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP
                                                     : 0;
    // A dimension outside the three cases gives target 0, and a texture without a native object
    // gives name 0. Either one, or a unit out of range, returns before any state changes.
    const GLuint name = static_cast<GLuint>(TextureHandleTable::GetNativeTexture(texture));
    if (!target || !name || unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    // Comparing the name is enough, since a GL texture keeps the target it was first bound to. A
    // unit at or above activeUnits is bound regardless of its record.
    if (unit < m_State.activeUnits && m_State.units[unit].textureName == int64_t(name))
        return;
    // glBindTexture acts on the active unit, so the unit is selected first. The record is written
    // after the bind, which keeps the skip test above truthful.
    SelectTextureUnit(unit);
    glBindTexture(target, name);
    RecordUnitTexture(unit, name, dimension);
    // Kept for the record only: ES 3.0 has no per-unit level bias. Uploads
    // bind with an infinite bias, which means none.
    if (mipBias != std::numeric_limits<float>::infinity())
        m_State.units[unit].mipBias = mipBias;
}

// ---- Immediate mode

void GfxDeviceGLES30::ImmediateBegin(GfxPrimitiveType type)
{
    GfxDeviceGLES20::ImmediateBegin(type);
    // Vertices of a batch that was never ended are dropped here. The vector keeps its capacity, so
    // later batches reuse the allocation.
    m_ImmediateVertices.clear();
}

void GfxDeviceGLES30::ImmediateVertex(float x, float y, float z)
{
    if (ImmediateBatchIsFull(m_ImmediateVertices.size(), m_State.immediateType))
    {
        // A full batch is drawn and a new one opened with the same type, so one long sequence
        // becomes several draws. The type is copied first because ending and beginning both work
        // on the shared state.
        const GfxPrimitiveType type = m_State.immediateType;
        ImmediateEnd();
        ImmediateBegin(type);
    }
    // The shared current vertex holds what the other immediate calls set.
    const GLESImmediateVertex& current = m_State.immediateVertex;
    // The record is a member that lives on between vertices, so whatever is not overwritten below
    // carries over to the next one.
    GLES30ImmediateVertex& record = m_ImmediateVertex;
    record.position[0] = x;
    record.position[1] = y;
    record.position[2] = z;
    std::memcpy(record.normal, current.normal, sizeof(record.normal));
    std::memcpy(record.color, current.color, sizeof(record.color));
    // The size is that of the shared array, which is shorter than the record's. Only the first
    // eight coordinates are replaced, and the later ones keep what ImmediateTexCoordAll wrote.
    std::memcpy(record.texCoords, current.texCoords, sizeof(current.texCoords));
    m_ImmediateVertices.push_back(record);
}

void GfxDeviceGLES30::ImmediateTexCoordAll(float x, float y, float z)
{
    // The clamp keeps the loop inside the record's 32 coordinates, whatever the capabilities
    // report.
    const int count = std::clamp(GetGraphicsCaps().maxTexCoords, 0, 32);
    for (int i = 0; i < count; ++i)
    {
        float* coordinate = m_ImmediateVertex.texCoords[i];
        coordinate[0] = x;
        coordinate[1] = y;
        coordinate[2] = z;
        // The first eight also go to the shared vertex, because ImmediateVertex copies them back
        // from there and would otherwise restore the old values.
        if (i < 8)
            std::memcpy(m_State.immediateVertex.texCoords[i], coordinate, sizeof(float) * 3);
    }
}

void GfxDeviceGLES30::ImmediateEnd()
{
    if (m_ImmediateVertices.empty())
        return;
    SetEnabledAttributes(0);
    const int count = static_cast<int>(m_ImmediateVertices.size());
    // A record is 412 bytes (12 + 12 + 4 + 384), so four vertices take 1648 bytes and stay in
    // client memory, while five take 2060 and go to a buffer.
    const int bytes = count * int(sizeof(GLES30ImmediateVertex));
    BufferManagerGLES30& pool = GetBufferManagerGLES30();
    // A batch this small costs more as a buffer than as client memory.
    DataBufferGLES30* vertices = nullptr;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(m_ImmediateVertices.data());
    if (count >= 5)
    {
        vertices = pool.AcquireBuffer(bytes, kDataBufferDynamicVertex);
        vertices->Upload(0, bytes, m_ImmediateVertices.data());
        // With a buffer bound, attribute pointers are byte offsets from its start, so the base
        // becomes null.
        base = nullptr;
    }
    // Binding 0 matters for the small batch: with a buffer still bound, GL would read the client
    // address as an offset.
    glBindBuffer(GL_ARRAY_BUFFER, vertices ? vertices->GetName() : 0);
    unsigned quadIndices = 0;
    if (m_State.immediateType == kPrimitiveQuads)
    {
        if (!m_ImmediateQuadIndices)
        {
            // 512 quads, the most a batch holds before it is flushed.
            std::vector<uint16_t> indices;
            // 512 quads use 2048 vertices, so the highest index is 2047 and fits in uint16_t. The
            // buffer is built once and serves each later quad batch.
            FillGLESQuadIndices(indices, 512);
            const int indexBytes = int(indices.size() * sizeof(uint16_t));
            m_ImmediateQuadIndices = pool.AcquireBuffer(indexBytes, kDataBufferStaticIndex);
            m_ImmediateQuadIndices->Recreate(indexBytes, indices.data());
        }
        // For other primitive types quadIndices stays 0, which also skips the RecordRender call
        // below.
        quadIndices = m_ImmediateQuadIndices->GetName();
    }
    DrawImmediateBatch(base, sizeof(GLES30ImmediateVertex), count, quadIndices);
    if (quadIndices)
        m_ImmediateQuadIndices->RecordRender();
    // Both bindings are cleared so that later code passing client memory does not have its
    // pointers taken as offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // No attribute array may stay enabled, since its pointer would lead into the vector cleared
    // below or a buffer handed back to the pool.
    SetEnabledAttributes(0);
    if (vertices)
    {
        // The use is recorded while this method still holds the buffer, before the pool may hand
        // it out again.
        vertices->RecordRender();
        pool.ReleaseBuffer(vertices);
    }
    // Clearing waits until after the draw, because a small batch is read straight from this
    // vector.
    m_ImmediateVertices.clear();
}

VBO* GfxDeviceGLES30::CreateVBO()
{
    VBOGLES30* vbo = ZARVO_NEW(VBOGLES30, kMemGfxDevice)(*this);
    OnCreateVBO(vbo);
    return vbo;
}

StreamingVertexBuffer& GfxDeviceGLES30::GetDynamicVBO()
{
    // One streaming buffer is made on first use and kept until the destructor. Callers get a
    // reference and must not delete it.
    if (!m_StreamingBuffer)
        m_StreamingBuffer = ZARVO_NEW(StreamingVertexBufferGLES30, kMemGfxDevice)(*this);
    return *m_StreamingBuffer;
}

void GfxDeviceGLES30::EnsureUniformBuffer(int blockNameID, int byteSize)
{
    m_UniformBuffers.CreateBuffer(blockNameID, byteSize);
}

void GfxDeviceGLES30::ResetBindings()
{
    m_UniformBuffers.ResetBindings();
}

void GfxDeviceGLES30::WriteUniformBlockMember(int blockNameID, int bindIndex, int byteSize, int offset,
                                              const void* data, int bytes)
{
    // The block's buffer is looked up by name, bind index and size, then the bytes are written at
    // the member's offset within it.
    m_UniformBuffers.SetData(m_UniformBuffers.FindBuffer(blockNameID, bindIndex, byteSize), offset, data, bytes);
}

void GfxDeviceGLES30::BeginFrame()
{
    // The size was written before the frame's commands were, so the command
    // stream orders it before this read.
    const ScreenManagerInterface& screen = ScreenManagerInterface::Get();
    // An empty or unchanged size is ignored, so the last usable one stays. The stored size starts
    // at 0 by 0, so the first real size is always taken.
    const int width = screen.GetWidth(), height = screen.GetHeight();
    if (width > 0 && height > 0 && (width != m_WindowWidth || height != m_WindowHeight))
    {
        m_WindowWidth = width;
        m_WindowHeight = height;
        SetCurrentWindowSize(width, height);
    }
    GfxDeviceGLES20::BeginFrame();
    // Each frame starts on the back buffer, bound at its first draw or clear.
    if (m_ActiveFramebuffer && HasEGLContext())
        BindBackBufferGLES30();
    // The pointer is cleared even when there was no context to bind with, since null is what marks
    // the back buffer as target.
    m_ActiveFramebuffer = nullptr;
}

void GfxDeviceGLES30::SetCurrentWindowSize(int width, int height)
{
    GfxDeviceGLES20::SetCurrentWindowSize(width, height);
    // The two back buffer surfaces carry the window size, so they must change together with the
    // base device's record.
    m_BackBufferColorSurface->width = m_BackBufferDepthSurface->width = width;
    m_BackBufferColorSurface->height = m_BackBufferDepthSurface->height = height;
}

size_t GfxDeviceGLES30::GetFramebufferCount() const
{
    // Asking for the count does not create the cache; before the first framebuffer it is 0.
    return m_FramebufferCache ? m_FramebufferCache->GetFramebufferCount() : 0;
}

void GfxDeviceGLES30::EndFrame()
{
    // The 2.0 frame end invalidates the back buffer's depth and stencil
    // (through glInvalidateFramebuffer here), never a render texture's.
    GfxDeviceGLES20::EndFrame();
    // The pool moves to its next frame only after the shared frame end has finished its own work.
    GetBufferManagerGLES30().AdvanceFrame();
}

void GfxDeviceGLES30::PresentFrame()
{
    PresentEGLSurfaceGLES30();
}

void GfxDeviceGLES30::PrepareRecoveredContext()
{
    // True means forget without deleting: the old names died with their context, and the same
    // numbers may come to name new objects in this one.
    DestroyFramebufferCache(true);
    FlushTransformFeedbackPrograms(false);
    ForgetGPUSkinsAfterContextLoss();
    if (m_StreamingBuffer)
        m_StreamingBuffer->RecreateAfterContextLoss();
    if (m_ImmediateQuadIndices)
    {
        // The buffer gives up its dead name before deletion. The null pointer then makes the next
        // quad batch build the indices again.
        m_ImmediateQuadIndices->Disown();
        ZARVO_DELETE(m_ImmediateQuadIndices, kMemGfxDevice);
        m_ImmediateQuadIndices = nullptr;
    }
    GetBufferManagerGLES30().InvalidateAll();
    ResetGLESExtensionString(nullptr);
    DetectGLES30Capabilities(GetGraphicsCaps(), GetGLESCaps());
    // This comes after detection, as in CreateGfxDeviceGLES30, because it reads the detected
    // vendor flags and sets shared switches on top.
    SetSharedSwitchesGLES30(GetGLESCaps());
}

// ---- GPU skinning

GPUSkinningInfo* GfxDeviceGLES30::CreateGPUSkin()
{
    // The caller gets null when skinning is unsupported. The other skin calls accept that null and
    // do nothing with it.
    if (!GetGLESCaps().hasTransformFeedbackSkinning)
        return nullptr;
    return ZARVO_NEW(GPUSkinningInfoGLES30, kMemGfxDevice)();
}

void GfxDeviceGLES30::DestroyGPUSkin(GPUSkinningInfo* info)
{
    // The downcast is unchecked, so only objects made by CreateGPUSkin may be passed to these
    // methods.
    if (info)
        ZARVO_DELETE(static_cast<GPUSkinningInfoGLES30*>(info), kMemGfxDevice);
}

void GfxDeviceGLES30::UpdateGPUSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                                              const void* influences, bool force)
{
    if (info)
        static_cast<GPUSkinningInfoGLES30*>(info)->UpdateSourceData(vertices, influences, force);
}

void GfxDeviceGLES30::SetGPUSkinBoneMatrices(GPUSkinningInfo* info, int boneCount, const float* matrices)
{
    if (info)
        static_cast<GPUSkinningInfoGLES30*>(info)->SetBoneMatrices(boneCount, matrices);
}

void GfxDeviceGLES30::QueueGPUSkinPass(GPUSkinningInfo* info, bool flush)
{
    // Passes are queued without running, so several skins can share one batch. A null info with
    // flush set still runs what was queued earlier.
    if (info)
        static_cast<GPUSkinningInfoGLES30*>(info)->QueuePass(false);
    if (flush)
        FlushSkinningPasses();
}

void GfxDeviceGLES30::ActivateOnCurrentThread(bool)
{
    MakeEGLContextCurrentGLES30();
}

void GfxDeviceGLES30::AcquireThreadOwnership()
{
    // An EGL context can be current on only one thread at a time, so the old owner must release it
    // before the new one acquires it. Without a worker, neither call moves the context.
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
    // Kind 0 means no library is loaded yet, and one already loaded is reused. The check for the
    // needed calls runs in both cases.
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
    // Detection needs the context made above, and it finishes before the device is constructed, so
    // the device starts with its capabilities filled in.
    ResetGLESExtensionString(nullptr);
    DetectGLES30Capabilities(GetGraphicsCaps(), GetGLESCaps());
    SetSharedSwitchesGLES30(GetGLESCaps());
    return ZARVO_NEW(GfxDeviceGLES30, kMemGfxDevice)();
}
