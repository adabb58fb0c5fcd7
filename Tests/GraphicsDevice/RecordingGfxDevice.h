/*
 * Stands in for a graphics device and its vertex buffers without touching any hardware. The device
 * hands out recording buffers and points lastVBO at the newest, so a test can draw through the
 * base class and then inspect what arrived. Results are public members: text lines for calls,
 * counters, and copies of the data passed in. Methods that no recording needs do nothing or return
 * a fixed neutral answer, so a setter's effect can't always be read back through its getter.
 */
#pragma once
// A device that records the calls reaching it, built on the shared state cache
// like every real device, so tests see what the base bodies pass down.

#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <cstdlib>
#include <string>
#include <vector>

// A buffer that keeps its last custom-index draw.
class RecordingVBO : public VBO
{
public:
    // The arguments of one DrawVBO call. The start is a byte offset into the index data, not an
    // index number.
    struct SubMeshDraw
    {
        uint32_t firstIndexByte, indexCount;
        GfxPrimitiveType topology;
        uint32_t firstVertex, vertexCount;
    };
    void DrawVBO(const ChannelAssignments&, uint32_t firstIndexByte, uint32_t indexCount, GfxPrimitiveType topology,
                 uint32_t firstVertex, uint32_t vertexCount) override
    {
        // Appends, so draws stay in the order they were made. The draws counter is left alone, as
        // it belongs to custom-index draws.
        subMeshDraws.push_back({firstIndexByte, indexCount, topology, firstVertex, vertexCount});
    }
    void DrawCustomIndexed(const ChannelAssignments&, const uint16_t* indices, uint32_t indexCount, GfxPrimitiveType,
                           uint32_t vertexRangeBegin, uint32_t vertexRangeEnd, uint32_t drawVertexCount) override
    {
        ++draws;
        // Copies the indices, because the caller's array need not outlive the call. Each draw
        // replaces the indices and ranges of the one before, while the counter goes on.
        drawnIndices.assign(indices, indices + indexCount);
        rangeBegin = vertexRangeBegin;
        rangeEnd = vertexRangeEnd;
        vertexCount = drawVertexCount;
    }

    void UpdateVertexData(const VertexBufferData& data) override
    {
        // Counts uploads without data too. Those also clear the stored bytes, so a test can't
        // mistake an earlier upload for the latest one.
        ++vertexUploads;
        if (data.buffer)
            uploadedVertexBytes.assign(data.buffer, data.buffer + data.bufferSize);
        else
            uploadedVertexBytes.clear();
    }
    // Index data is ignored, so an upload doesn't change what HoldsIndexRange answers; a test sets
    // heldIndexBytes itself.
    void UpdateIndexData(const IndexBufferData&) override {}
    bool HoldsIndexRange(uint32_t firstIndexByte, uint32_t indexCount) const override
    {
        // Indices take two bytes each: a start at byte 6 with 3 indices ends at 12, which fits
        // when 12 bytes are held. The sum is done in 64 bits, because 0x80000000 indices would
        // wrap to a length of 0 in 32 bits and seem to fit.
        return uint64_t(firstIndexByte) + uint64_t(indexCount) * 2 <= heldIndexBytes;
    }
    // Mapping fails each time and the mapping is left unfilled, so a caller has to check the
    // result before writing through it.
    bool MapVertexStream(VertexStreamMapping&, int) override { return false; }
    void UnmapVertexStream(int) override {}
    bool IsVertexBufferLost() const override { return false; }
    int GetRuntimeMemorySize() const override { return 0; }

    // How many bytes of indices the buffer holds itself.
    size_t heldIndexBytes = 0;
    // Every DrawVBO call since the buffer was made, oldest first.
    std::vector<SubMeshDraw> subMeshDraws;
    // Counts custom-index draws; the four fields after it describe the last of them.
    int draws = 0;
    std::vector<uint16_t> drawnIndices;
    uint32_t rangeBegin = 0;
    uint32_t rangeEnd = 0;
    uint32_t vertexCount = 0;
    // The vertex data of the last upload, as the caller laid it out.
    int vertexUploads = 0;
    std::vector<uint8_t> uploadedVertexBytes;
};

class RecordingGfxDevice : public GfxDevice
{
public:
    // The cache's blend record with a device-side value added, as a real device would keep one.
    // The mask is derived once, when the record is created, from the write mask of the source
    // state.
    struct BlendRecord : DeviceBlendState
    {
        uint32_t apiWriteMask = 0;
    };

    RecordingGfxDevice();

    // One line per recorded call, in call order, starting with the method's name and followed by
    // any arguments kept. Changing a format breaks tests that compare whole lines or longer
    // prefixes.
    std::vector<std::string> calls;
    // The buffer made last.
    RecordingVBO* lastVBO = nullptr;
    std::vector<float> immediateVertices; // x, y, z per vertex
    // Counts batches begun, whether or not they were ended.
    int immediateBeginCount = 0;
    int blendCreations = 0;

    int CountCalls(const std::string& prefix) const;

    void InvalidateState() override;
    // Records that a clear happened, but none of its arguments.
    void Clear(uint32_t, const float*, float, int) override { calls.push_back("Clear"); }

    // The state pointers returned by these four methods come from the device's own cache, so
    // callers must not delete them or use them after the device is gone.
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool) override {}
    // Stays false whatever SetSRGBWrite was given, as does GetWireframe for its setter.
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool) override {}
    void SetWireframe(bool) override {}
    bool GetWireframe() const override { return false; }

    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float out[16]) override;
    const float* GetWorldMatrix() const override { return m_Transform.worldMatrix.GetPtr(); }
    // Read from the builtin values, where SetViewMatrix stores it, while the world and projection
    // matrices come from the transform state. These getters return pointers into the device, so
    // copy a matrix that must outlast the next set.
    const float* GetViewMatrix() const override { return m_BuiltinParamValues.GetMatrixParam(kShaderMatView).GetPtr(); }
    const float* GetProjectionMatrix() const override { return m_Transform.projectionMatrix.GetPtr(); }
    const float* GetDeviceProjectionMatrix() const override
    {
        // The projection after conversion for the device, which can differ from the one passed to
        // SetProjectionMatrix.
        return m_BuiltinParamValues.GetMatrixParam(kShaderMatProj).GetPtr();
    }
    void SetNormalizationBackface(int mode, bool backface) override;

    void SetFFLighting(bool, bool, int) override {}
    void SetMaterial(const float*, const float*, const float*, const float*, float) override {}
    void SetColor(const float*) override {}
    void SetViewport(int, int, int, int) override {}
    // Fills all four values, so a caller that saves and restores the viewport never handles
    // uninitialised numbers. The values given to SetViewport are not kept.
    void GetViewport(int out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0; }
    void SetScissorRect(int, int, int, int) override {}
    void DisableScissor() override {}
    bool IsScissorEnabled() const override { return false; }
    void GetScissorRect(int out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0; }

    // Any stages are fine, as on the null device.
    TextureCombinersHandle CreateTextureCombiners(int, const TextureCombinerStage*, uint32_t) override
    {
        // The device's own address serves as a non-null mark in the handle. Nothing is allocated,
        // which is why deleting the combiners just resets the handle and frees nothing.
        TextureCombinersHandle handle;
        handle.object = this;
        return handle;
    }
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override { combiners = TextureCombinersHandle(); }
    void SetTextureCombiners(TextureCombinersHandle, const CombinerStageSource&) override {}
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID, int, int, int, int, bool, int) override {}
    void SetTextureTransform(int unit, int dimension, int texGen, bool identity, const float matrix[16]) override;

    void SetShadersMainThread(GpuSubProgram**, const GpuProgramValues*) override {}
    bool IsShaderActive(ShaderType) const override { return false; }
    void DestroySubProgram(GpuSubProgram*) override {}

    void DisableLights(int) override {}
    void SetLight(int, const GfxVertexLight&) override {}
    void SetAmbient(const float*) override {}
    void EnableFog(const GfxFogParams&) override {}
    void DisableFog() override {}

    VBO* CreateVBO() override;
    // No streaming buffer exists before the vertex-buffer code; no test asks for one.
    StreamingVertexBuffer& GetDynamicVBO() override { std::abort(); }

    // Null means there is no skinning on this device, so the skinning methods below have nothing
    // to work on.
    GPUSkinningInfo* CreateGPUSkinningInfo() override { return nullptr; }
    void DeleteGPUSkinningInfo(GPUSkinningInfo*) override {}
    void SkinOnGPU(GPUSkinningInfo*, bool) override {}
    void UpdateSkinSourceData(GPUSkinningInfo*, const VertexBufferData*, const BoneInfluence*, bool) override {}
    void UpdateSkinBonePoses(GPUSkinningInfo*, int, const float*) override {}

    // Both create methods return a default handle and ignore the size and format, so tests can't
    // tell surfaces apart by what they get here.
    RenderSurfaceHandle CreateRenderColorSurface(TextureID, int, int, int, int, int, int, uint32_t) override
    {
        return RenderSurfaceHandle();
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID, int, int, int, int, int, uint32_t) override
    {
        return RenderSurfaceHandle();
    }
    // Resets the caller's own handle through the reference, so it doesn't keep naming a destroyed
    // surface.
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override { surface.Reset(); }
    void SetRenderTargets(int count, RenderSurfaceHandle*, RenderSurfaceHandle, int mipLevel, int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void DiscardContents(RenderSurfaceHandle&) override {}
    // Returns an empty handle even after SetRenderTargets, which records its numbers but keeps no
    // surfaces.
    RenderSurfaceHandle GetActiveRenderColorSurface(int) override { return RenderSurfaceHandle(); }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return RenderSurfaceHandle(); }

    void UploadTexture2D(TextureID, int, const uint8_t*, int, int, int, int, int, uint32_t, int, int, int) override {}
    void UploadTextureSubData2D(TextureID, const uint8_t*, int, int, int, int, int, int, int, int) override {}
    void UploadTextureCube(TextureID, const uint8_t*, int, int, int, int, int, uint32_t, int) override {}
    void UploadTexture3D(TextureID, const uint8_t*, int, int, int, int, int, int, uint32_t) override {}
    void DeleteTexture(TextureID) override {}

    int GetFramePresentMode() override { return 0; }
    // Tracks the frame in the flag but adds no line, so of the frame calls PresentFrame alone
    // shows up in the record.
    void BeginFrame() override { m_InsideFrame = true; }
    void EndFrame() override { m_InsideFrame = false; }
    void PresentFrame() override { calls.push_back("PresentFrame"); }
    bool IsValidState() override { return true; }
    void FinishRendering() override {}

    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float, float, float) override {}
    void ImmediateColor(float, float, float, float) override {}
    void ImmediateTexCoordAll(float, float, float) override {}
    void ImmediateTexCoord(int, float, float, float) override {}
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;

    // Reports failure and leaves the pixel buffer untouched.
    bool CaptureScreenshot(int, int, int, int, uint8_t*) override { return false; }
    bool ReadbackImage(ImageReference&, int, int, int, int, int, int) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceHandle, RenderSurfaceHandle, int, int, int, int) override {}

    // Does the matrix work of a real draw, so tests can read an up-to-date world-view matrix after
    // drawing. It adds no line.
    void BeforeDrawCall(bool) override { m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues); }
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }

    // What a device's draw path does: count while statistics are active.
    void Draw(int vertexCount, GfxPrimitiveType type);

    using GfxDevice::OnCreateVBO;
    // Set by a test to choose what DrawOrderIsFree answers; false unless changed.
    bool drawOrderFree = false;
    bool DrawOrderIsFree() const override { return drawOrderFree; }

private:
    // Owns the state objects handed out and remembers which are applied, which lets the setters
    // skip repeats.
    DeviceStateCache<BlendRecord> m_States;
    // Holds the world, world-view and given projection matrices; the view and device projection
    // matrices are in the builtin values.
    DeviceTransformState m_Transform;
    GfxPrimitiveType m_ImmediateType = kPrimitiveTriangles;
    // Vertices since the last ImmediateBegin, passed to Draw by ImmediateEnd.
    int m_ImmediateVertexCount = 0;
};
