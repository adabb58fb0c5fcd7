/*
 * Answers the device interface with empty bodies and fixed values, so callers need no special path
 * for a run without graphics. Setters here keep nothing, which means a getter cannot hand back
 * what was just set. Queries give the answer that leads callers past extra work: the state is
 * valid, fences are already reached, recording is refused. Geometry is the exception, because
 * callers write through real pointers: NullVBO copies vertex streams and NullDynamicVBO hands out
 * chunk memory, and their draw calls then ignore the contents. Between calls the device tracks
 * little more than the frame flag and its one streaming buffer.
 */
#pragma once
// The device of batch mode: the whole engine runs and every rendering call is
// accepted, but nothing is drawn and no graphics API is touched. Vertex
// buffers and the streaming buffer keep CPU memory, so code that writes
// geometry keeps working. It always runs direct, never behind a client.

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

struct DeviceCapabilities;

// The streaming buffer of the null device: chunks are CPU scratch memory that
// only grows, and drawing one does nothing.
class NullDynamicVBO : public StreamingVertexBuffer
{
public:
    NullDynamicVBO() = default;
    ~NullDynamicVBO() override;
    // The buffer in the slot, made on first use (the device deletes it).
    static NullDynamicVBO& Ensure(NullDynamicVBO*& slot);

    // Callers write straight through the returned pointers, so a chunk needs real memory for
    // maxVertices and maxIndices even though nobody draws it. The bytes a vertex takes depend on
    // channelMask, so the vertex count alone does not give the size.
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    // The actual counts may be lower than the maxima asked for in GetChunk. They have no effect on
    // a draw, since DrawChunk is empty.
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments&) override {}

    size_t GetVertexCapacity() const { return m_VertexCapacity; }
    size_t GetIndexCapacity() const { return m_IndexCapacity; }

private:
    // Untyped because the vertex layout changes with the channel mask of each chunk; indices are
    // always 16-bit. Each pointer has its own capacity, so one of the two can grow while the other
    // stays.
    void* m_Vertices = nullptr;
    size_t m_VertexCapacity = 0;
    uint16_t* m_Indices = nullptr;
    size_t m_IndexCapacity = 0;
};

// Keeps only the streams the CPU writes, so that mapping them works; draws nothing.
class NullVBO : public CpuCopyVBO
{
public:
    // The copy made by CpuCopyVBO is the whole update: no upload follows it, and a later map finds
    // the data in CPU memory.
    void UpdateVertexData(const VertexBufferData& data) override { CopyVertexData(data, true); }
    // Indices are dropped, since the two draw calls below are empty and would be their readers.
    // DrawCustomIndexed ignores the index array it is given as well.
    void UpdateIndexData(const IndexBufferData&) override {}
    void DrawVBO(const ChannelAssignments&, uint32_t, uint32_t, GfxPrimitiveType, uint32_t, uint32_t) override {}
    void DrawCustomIndexed(const ChannelAssignments&, const uint16_t*, uint32_t, GfxPrimitiveType, uint32_t, uint32_t,
                           uint32_t) override
    {
    }
    // There is no device memory to lose, so callers never have to fill the buffer again on that
    // account.
    bool IsVertexBufferLost() const override { return false; }
    // Zero whatever the buffer holds; the CPU copy of the vertices is not counted here.
    int GetRuntimeMemorySize() const override { return 0; }
};

// Fills the capability record with what the null device reports and prints
// its identity lines.
void FillNullDeviceCaps(DeviceCapabilities& caps);

class GfxDeviceNull : public GfxDevice
{
public:
    GfxDeviceNull();
    ~GfxDeviceNull() override;

    void InvalidateState() override {}
    void Clear(uint32_t, const float*, float, int) override {}
    void SetInvertProjectionMatrix(bool) override {}

    // The four create calls return pointers that callers may keep and pass to the matching Set
    // calls, which ignore them. Nothing in this class reads a bound state back.
    const DeviceBlendState* CreateBlendState(const GfxBlendState&) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState&) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState&) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState&) override;
    void SetBlendState(const DeviceBlendState*, float) override {}
    void SetRasterState(const DeviceRasterState*) override {}
    void SetDepthState(const DeviceDepthState*) override {}
    void SetStencilState(const DeviceStencilState*, int) override {}
    void SetSRGBWrite(bool) override {}
    // False even right after SetSRGBWrite(true). Code that saves the value, changes it and
    // restores it therefore restores false, which has no effect here. GetWireframe behaves the
    // same way.
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool) override {}
    void SetWireframe(bool) override {}
    bool GetWireframe() const override { return false; }

    // The matrices passed in are not stored, so the getters below cannot return them. Code that
    // needs its own matrix back must keep a copy.
    void SetWorldMatrix(const float*) override {}
    void SetViewMatrix(const float*) override {}
    void SetProjectionMatrix(const float*) override {}
    void GetWorldViewMatrix(float outMatrix[16]) override;
    const float* GetWorldMatrix() const override;
    const float* GetViewMatrix() const override;
    const float* GetProjectionMatrix() const override;
    // Other devices may adjust the projection to their API; here both getters give the same
    // pointer, and SetInvertProjectionMatrix changes neither.
    const float* GetDeviceProjectionMatrix() const override { return GetProjectionMatrix(); }
    void SetNormalizationBackface(int, bool) override {}

    void SetFFLighting(bool, bool, int) override {}
    void SetMaterial(const float*, const float*, const float*, const float*, float) override {}
    void SetColor(const float*) override {}
    void SetViewport(int, int, int, int) override {}
    // Does not give back the last SetViewport rectangle, as that call stores nothing. The same
    // holds for GetScissorRect and SetScissorRect.
    void GetViewport(int outRect[4]) const override;
    void SetScissorRect(int, int, int, int) override {}
    void DisableScissor() override {}
    // Stays false after SetScissorRect, so enabling and disabling the scissor cannot be told apart
    // through this device.
    bool IsScissorEnabled() const override { return false; }
    void GetScissorRect(int outRect[4]) const override;

    // A non-null handle, so fixed-function passes count as supported.
    TextureCombinersHandle CreateTextureCombiners(int, const TextureCombinerStage*, uint32_t) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle, const CombinerStageSource&) override {}
    void SetTexture(ShaderType, int, int, TextureID, int, float) override {}
    void SetTextureParams(TextureID, int, int, int, int, bool, int) override {}
    void SetTextureTransform(int, int, int, bool, const float*) override {}
    void SetTextureName(TextureID, const char*) override {}

    void SetShadersMainThread(GpuSubProgram**, const GpuProgramValues*) override {}
    // False for every shader type, because SetShadersMainThread binds nothing.
    bool IsShaderActive(ShaderType) const override { return false; }
    // No program object is ever created here, so none comes back to be destroyed.
    void DestroySubProgram(GpuSubProgram*) override {}
    // Every request gets -1, whatever its arguments, since no constant buffer is registered.
    int RegisterConstantBuffer(int, int) override { return -1; }

    void DisableLights(int) override {}
    void SetLight(int, const GfxVertexLight&) override {}
    void SetAmbient(const float*) override {}
    void EnableFog(const GfxFogParams&) override {}
    void DisableFog() override {}

    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;

    // Null is the normal answer here, not an error. The skinning calls that follow ignore their
    // arguments, so passing this null back to them does nothing.
    GPUSkinningInfo* CreateGPUSkinningInfo() override { return nullptr; }
    void DeleteGPUSkinningInfo(GPUSkinningInfo*) override {}
    void SkinOnGPU(GPUSkinningInfo*, bool) override {}
    void UpdateSkinSourceData(GPUSkinningInfo*, const VertexBufferData*, const BoneInfluence*, bool) override {}
    void UpdateSkinBonePoses(GPUSkinningInfo*, int, const float*) override {}

    RenderSurfaceHandle CreateRenderColorSurface(TextureID, int, int, int, int, int, int, uint32_t) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID, int, int, int, int, int, uint32_t) override;
    // Taken by reference but left as it was: the caller's handle keeps its value after this call.
    void DestroyRenderSurface(RenderSurfaceHandle&) override {}
    void SetRenderTargets(int, RenderSurfaceHandle*, RenderSurfaceHandle, int, int) override {}
    void ResolveColorSurface(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void DiscardContents(RenderSurfaceHandle&) override {}
    void ClearActiveSurfacesClearedFlag() override {}
    void ClearSurfaceClearedFlag(RenderSurfaceHandle) override {}
    void SetSurfaceFlags(RenderSurfaceHandle, uint32_t, uint32_t) override {}
    // A default handle regardless of the last SetRenderTargets, which records nothing. Saving the
    // active surfaces and setting them again later is therefore harmless here.
    RenderSurfaceHandle GetActiveRenderColorSurface(int) override { return RenderSurfaceHandle(); }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return RenderSurfaceHandle(); }

    void FreeTextureID(TextureID) override {}
    // The pixel pointer is neither read nor kept in this and the other upload calls, so the caller
    // may free its memory as soon as they return.
    void UploadTexture2D(TextureID, int, const uint8_t*, int, int, int, int, int, uint32_t, int, int, int) override {}
    void UploadTextureSubData2D(TextureID, const uint8_t*, int, int, int, int, int, int, int, int) override {}
    void UploadTextureCube(TextureID, const uint8_t*, int, int, int, int, int, uint32_t, int) override {}
    void UploadTexture3D(TextureID, const uint8_t*, int, int, int, int, int, int, uint32_t) override {}
    void DeleteTexture(TextureID) override {}
    void UploadSparseTextureTile(TextureID, int, int, int, const uint8_t*, int, int) override {}

    int GetFramePresentMode() override { return 0; }
    // The frame flag is still kept, unlike most other state, so code asking whether a frame is
    // open gets a true answer. BeginFrame and EndFrame must be paired for that; neither checks the
    // flag's old value.
    void BeginFrame() override { m_InsideFrame = true; }
    void EndFrame() override { m_InsideFrame = false; }
    void PresentFrame() override {}
    // With no real device there is nothing to lose or recover. Both calls report success, so
    // callers go on with the frame.
    bool IsValidState() override { return true; }
    bool HandleInvalidState() override { return true; }
    void ResetDynamicResources() override {}
    // Commands are never queued, so waiting for the device to go idle returns at once.
    void FinishRendering() override {}
    // Fence numbers never advance: inserting one and asking for the next both give 0, and
    // WaitOnCPUFence returns immediately for any number.
    uint32_t InsertCPUFence() override { return 0; }
    uint32_t GetNextCPUFence() override { return 0; }
    void WaitOnCPUFence(uint32_t) override {}
    void AcquireThreadOwnership() override {}
    void ReleaseThreadOwnership() override {}

    // Immediate-mode vertices are discarded as they arrive instead of being gathered until
    // ImmediateEnd, so no memory builds up between begin and end.
    void ImmediateVertex(float, float, float) override {}
    void ImmediateNormal(float, float, float) override {}
    void ImmediateColor(float, float, float, float) override {}
    void ImmediateTexCoordAll(float, float, float) override {}
    void ImmediateTexCoord(int, float, float, float) override {}
    void ImmediateBegin(GfxPrimitiveType) override {}
    void ImmediateEnd() override {}

    // False tells the caller that no display list is being recorded. EndRecording also returns
    // false and does not write its out parameter, so the result must be checked before the list
    // pointer is used.
    bool BeginRecording() override { return false; }
    bool EndRecording(GfxDisplayList**) override { return false; }
    // Nothing was drawn, so there is nothing to read: the caller's pixels stay.
    bool CaptureScreenshot(int, int, int, int, uint8_t*) override { return true; }
    bool ReadbackImage(ImageReference&, int, int, int, int, int, int) override { return true; }
    void GrabIntoRenderTexture(RenderSurfaceHandle, RenderSurfaceHandle, int, int, int, int) override {}

    void BeforeDrawCall(bool) override {}
    void AfterDrawCall() override {}
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }
    void SetActiveContext(void*) override {}

    void SynchronizeStats() override {}
    // Both sizes are 0 even after SetCurrentTargetSize. Code that divides by the target size, for
    // an aspect ratio for example, has to handle zero.
    int GetCurrentTargetWidth() const override { return 0; }
    int GetCurrentTargetHeight() const override { return 0; }
    void SetCurrentTargetSize(int, int) override {}
    void SetCurrentWindowSize(int, int) override {}
    void UnbindContextObjects() override {}
    int GetDefaultRTFormat() const override { return 0; }
    // No API object exists behind this device or its textures, so native code that receives these
    // pointers must accept null.
    void* GetNativeGfxDevice() override { return nullptr; }
    void* GetNativeTexturePointer(TextureID) override { return nullptr; }

    void DrawNullGeometry(GfxPrimitiveType, int, int) override {}
    void DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID, uint32_t) override {}
    void SetStereoTarget(int) override {}

private:
    // Null until the streaming buffer is first needed; NullDynamicVBO::Ensure fills a slot of this
    // type. The device owns the buffer.
    NullDynamicVBO* m_DynamicVBO = nullptr;
};
