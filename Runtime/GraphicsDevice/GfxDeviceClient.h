#pragma once
// The device the engine sees when the real device runs behind a command
// stream. With a worker thread every call becomes a command that the worker
// runs on the real device; without one calls go straight to the real device
// and commands are written only while a recording is open. The client keeps
// its own copy of the state the engine reads back (matrices, viewport,
// targets, flags) and hands out its own records as handles, so no query and
// no creation waits for the worker.
//
//   GfxDevice* device = CreateClientGfxDevice(kind, kGfxCreateThreaded, 0, nullptr);
//
// A client without a device (kGfxCreateNoDevice) writes into a memory block
// that a far side shares, another process or thread that runs the commands
// on its device; it asks that side what the device supports
// (QueryCapabilities) and has no worker of its own to wait on.

#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceClientRecords.h"
#include "Runtime/GraphicsDevice/GfxPatchTables.h"
#include "Runtime/GraphicsDevice/GpuProgramValues.h"

#include <functional>
#include <memory>
#include <vector>
#include <type_traits>

class GfxCommandRecording;
class GfxDeviceWorker;
class ThreadedDynamicVBO;

class GfxDeviceClient : public GfxDevice
{
public:
    static constexpr uint32_t kDefaultStreamSize = 0x800000;

    // Without noDevice a worker is made; Startup gives it the real device.
    // externalStream (threaded only): the main stream lies in the caller's
    // block of streamSize bytes, its first 40 bytes the two sides' states.
    GfxDeviceClient(bool threaded, bool noDevice, size_t streamSize, void* externalStream = nullptr);
    ~GfxDeviceClient() override;

    // Hands the real device to the worker (and starts its thread when
    // threaded and startThread). False when there is no device.
    bool StartWorker(GfxDevice* realDevice, bool startThread);
    // The same for a device create makes, on the worker thread when there is
    // one (OpenGL ES 3.0), else on the calling thread.
    bool StartWorkerCreatingDevice(GfxDevice* (*create)(), bool startThread);

    bool IsThreaded() const { return m_Threaded; }
    bool IsSerializing() const { return m_Serialize; }
    // The worker thread drives the real device now: threaded, and no
    // ownership section is open. Calls that are never recorded go to the
    // worker then, and straight to the real device otherwise.
    bool WorkerOwnsDevice() const { return m_Threaded && m_OwnershipDepth == 0; }
    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    GfxDeviceWorker* GetWorker() const { return m_Worker.get(); }
    // The stream commands are written into now (the main ring or a recording).
    CrossThreadRingBuffer& GetCurrentStream() { return m_CurrentWriter->GetStream(); }
    GfxCommandWriter& GetWriter() { return *m_CurrentWriter; }
    // Runs a recording: through the stream, or on this thread without a worker thread.
    void CallRecording(GfxCommandRecording& recording);
    int GetFogMode() const { return m_BuiltinParamValues.GetFogParams().mode; }

    // Asks the far side for the plain part of its capability record (command
    // 10155) and copies what arrives, at most the record's size, into the
    // process-wide one; the strings do not travel. False, the record as it
    // was, when no answer came within the time limit or the stream refused the query.
    bool QueryCapabilities();
    // Receives a far side's answer in chunks of capacity bytes, after the
    // command that asks for it: each chunk's length word is -1 until the far
    // side answers; a length above the capacity is no chunk and skipped; a
    // shorter chunk ends the answer. result keeps at most maxSize bytes.
    // False on the time limit or a stream without room for a chunk.
    bool ReadbackData(std::vector<uint8_t>& result, uint32_t capacity, size_t maxSize);
    void SetReadbackTimeLimit(double seconds) { m_ReadbackTimeLimit = seconds; }
    // Called between looks at an unanswered chunk in place of a 1 ms sleep (a
    // far side run by the caller's own thread).
    void SetReadbackPump(std::function<void()> pump) { m_ReadbackPump = std::move(pump); }
    const std::vector<uint8_t>& GetReadbackBuffer() const { return m_ReadbackBuffer; }

    void InvalidateState() override;
    void SetMaxBufferedFrames(int frames) override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    void SetInvertProjectionMatrix(bool invert) override;

    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedFloat& alphaRef) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool enable) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() const override { return m_Wireframe; }

    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float outMatrix[16]) override;
    const float* GetWorldMatrix() const override { return m_Transform.worldMatrix.GetPtr(); }
    const float* GetViewMatrix() const override;
    const float* GetProjectionMatrix() const override { return m_Transform.projectionMatrix.GetPtr(); }
    const float* GetDeviceProjectionMatrix() const override;
    void SetInverseScale(float invScale) override;
    void SetNormalizationBackface(int normalizationMode, bool backface) override;

    void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) override;
    void RecordSetMaterial(const GfxRecordedVector& ambient, const GfxRecordedVector& diffuse,
                           const GfxRecordedVector& specular, const GfxRecordedVector& emissive,
                           const GfxRecordedFloat& shininess) override;
    void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                     float shininess) override;
    void RecordSetColor(const GfxRecordedVector& color) override;
    void SetColor(const float color[4]) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int outRect[4]) const override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_ScissorState == 1; }
    void GetScissorRect(int outRect[4]) const override;

    TextureCombinersHandle CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                  uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetTextureTransform(int unit, int dimension, int texGenMode, bool identity, const float matrix[16]) override;
    void SetTextureName(TextureID texture, const char* name) override;
    void SetMaterialProperties(const MaterialPropertyBlock& block) override;

    GpuProgram* CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result) override;
    void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(GpuSubProgram* subProgram) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    int RegisterConstantBuffer(int nameID, int size) override;

    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;
    void RecordEnableFog(int fogMode, const GfxRecordedFloat& fogStart, const GfxRecordedFloat& fogEnd,
                         const GfxRecordedFloat& fogDensity, const GfxRecordedVector& fogColor) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;

    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;
    void BeginStaticBatching(const ChannelAssignments& channels, GfxPrimitiveType topology) override;
    int StaticBatchMesh(int firstVertex, int vertexCount, const IndexBufferData& indices, int firstIndexByte,
                        int indexCount) override;
    void EndStaticBatching(VBO& vbo, const float matrix[16], int transformType, uint32_t sourceChannels) override;
    bool BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, int maxVertices,
                              int maxIndices, GfxPrimitiveType topology) override;
    int DynamicBatchMesh(const float matrix[16], const VertexBufferData& vertices, int firstVertex, int vertexCount,
                         const IndexBufferData& indices, int firstIndexByte, int indexCount) override;
    int DynamicBatchSprite(const float matrix[16], const void* spriteVertices, int vertexCount, const uint16_t* indices,
                           int indexCount, uint32_t color) override;
    void EndDynamicBatching(int transformType) override;
    void AddBatchingStats(int batchedTris, int batchedVerts, int batchedCalls) override;

    void BeginSkinning(int maxSkinCount) override;
    bool SkinMesh(SkinMeshInfo& skin, VBO* vbo) override;
    void EndSkinning() override;
    GPUSkinningInfo* CreateGPUSkinningInfo() override;
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override;
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override;
    void UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                              const BoneInfluence* influences, bool dirty) override;
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices) override;

    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargetsWithFlags(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                   int cubeFace, uint32_t flags) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void DiscardContents(RenderSurfaceHandle& surface) override;
    void ClearActiveSurfacesClearedFlag() override;
    void ClearSurfaceClearedFlag(RenderSurfaceHandle surface) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    bool IsRenderTargetSizeSupported(int width, int height, int format, int samples) override;
    void SetSurfaceFlags(RenderSurfaceHandle surface, uint32_t setBits, uint32_t keepMask) override;

    intptr_t CreateExternalTextureFromNative(intptr_t nativeTexture) override;
    void UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture) override;
    void UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount,
                                          int colorSpace) override;
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mipLevel, const uint8_t* data,
                                 int dataSize, int rowPitch) override;

    int GetFramePresentMode() override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrameWithStereo(RenderSurfaceHandle stereoSource) override;
    void PresentFrame() override { PresentFrameWithStereo(RenderSurfaceHandle()); }
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void ResetDynamicResources() override;
    void FinishRendering() override;
    uint32_t InsertCPUFence() override;
    uint32_t GetNextCPUFence() override;
    void WaitOnCPUFence(uint32_t fence) override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;

    bool BeginRecording() override;
    bool EndRecording(GfxDisplayList** outDisplayList) override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                               int height) override;

    void BeforeDrawCall(bool immediateMode) override;
    bool GLESQueryA() override;
    bool GLESQueryAForIndex(int index) override;
    bool GLESQueryB() override;
    bool GLESQueryBForIndex(int index) override;
    void SetActiveContext(void* context) override;

    void ResetFrameStats() override;
    void BeginFrameStats() override;
    void EndFrameStats() override;
    void SaveDrawStats() override;
    void RestoreDrawStats() override;
    void SynchronizeStats() override;
    int GetCurrentTargetWidth() const override { return m_TargetWidth; }
    int GetCurrentTargetHeight() const override { return m_TargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetCurrentWindowSize(int width, int height) override;
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID texture) override;
    intptr_t GetNativeTextureID(TextureID texture) override;
    void IssuePluginEvent(int eventID) override;
    void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) override;
    void SetStereoTarget(int eye) override;
    void SetDepthPrepassed(bool prepassed) override;

    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset) override;
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs) override;
    void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs) override;
    void CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags) override;
    void DestroyComputeBuffer(ComputeBufferID buffer) override;
    void UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty, size_t dataSize,
                                      const uint8_t* data, const uint32_t* cbSizes, const uint32_t* cbOffsets,
                                      const int* bindPoints) override;
    void UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                const unsigned* inBufferCounterOffsets, unsigned outBufferCount,
                                const ComputeBufferID* outBuffers, const int* outBufferBindPoints) override;
    void DispatchComputeProgram(ComputeProgramHandle program, unsigned threadGroupsX, unsigned threadGroupsY,
                                unsigned threadGroupsZ) override;
    void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer, uint32_t argsOffset) override;

private:
    // What follows the worker's startup: the real device's values copied and
    // the device activated once on this thread.
    void FinishStartup(GfxDevice* realDevice, bool startThread);
    friend class ThreadedVBO;
    friend class ThreadedDynamicVBO;

    // One level of writing: the main ring (level 0) or a recording's buffer.
    struct ClientCommandStream
    {
        CrossThreadRingBuffer buffer;
        std::unique_ptr<GfxCommandWriter> writer;
        bool notReplayable = false;
        bool shadersSet = false;
        bool stageHasProgram[6] = {};
        int fogDataOffset = -1;  // -1 no fog command, -2 disabled, else offset of the parameters
        std::vector<GfxCommandRecording*> calledRecordings;  // referenced by the recorded calls
        GfxPatchTables patches;  // values a replay looks up again
        void Reset();
    };

    void SetRealDevice(GfxDevice* device);
    void UpdateSerialize();
    // Runs a call on the real device from this thread, after everything sent
    // before it: for the calls that have no command yet. A recording cannot
    // hold such a call.
    template <typename Call>
    auto OnRealDevice(Call&& call)
    {
        if (m_RecordingDepth > 0)
            MarkNotReplayable();
        AcquireThreadOwnership();
        if constexpr (std::is_void_v<decltype(call(*m_RealDevice))>)
        {
            call(*m_RealDevice);
            ReleaseThreadOwnership();
        }
        else
        {
            auto result = call(*m_RealDevice);
            ReleaseThreadOwnership();
            return result;
        }
    }
    GfxCommandWriter& Writer() { return *m_CurrentWriter; }
    void Submit() { m_CurrentWriter->Submit(); }
    template <GfxCommand id>
    void WriteSync();
    // The stream that creates and frees device objects; null: call the real device.
    GfxCommandWriter* ResourceWriter();
    void MarkNotReplayable() { m_Streams[m_RecordingDepth].notReplayable = true; }
    void WriteBulk(const void* data, int size);
    // Where the payload of payloadSize bytes just written starts in the
    // recording: patch entries are offsets into the recorded bytes.
    uint32_t RecordedPayloadStart(uint32_t payloadSize) { return GetCurrentStream().GetCurrentSize() - payloadSize; }
    GfxPatchTables& RecordingPatches() { return m_Streams[m_RecordingDepth].patches; }
    void TrackRenderTargetSwitch(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth);
    void SetTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel, int cubeFace,
                    bool withFlags, uint32_t flags);
    void UpdateTexGenMasks(int unit, int texGenMode);
    void TellBuffersDynamicDataLost();
    void CreateShaderParameters(GpuSubProgram* variant, int fogMode);
    bool HasVertexProgram() const { return m_Streams[m_RecordingDepth].stageHasProgram[kShaderVertex]; }

    std::unique_ptr<GfxDeviceWorker> m_Worker;
    GfxDevice* m_RealDevice = nullptr;
    bool m_Threaded;
    bool m_Serialize;
    int m_RecordingDepth = 0;
    static constexpr int kExtraStreamCount = 1;
    ClientCommandStream m_Streams[kExtraStreamCount + 1];
    GfxCommandWriter* m_CurrentWriter = nullptr;
    std::unique_ptr<ThreadedDynamicVBO> m_DynamicVBO;

    DeviceTransformState m_Transform;
    int m_Viewport[4] = {};
    int m_ScissorRect[4] = {};
    int m_ScissorState = -1;
    bool m_Wireframe = false;
    bool m_SRGBWrite = false;
    ClientRenderSurface* m_ActiveColor[4] = {};
    ClientRenderSurface* m_ActiveDepth = nullptr;
    int m_TargetWidth = 0;
    int m_TargetHeight = 0;
    int m_BackBufferWidth = 0;
    int m_BackBufferHeight = 0;
    uint32_t m_TexGenPositionMask = 0;
    uint32_t m_TexGenNormalMask = 0;
    DeviceStateCache<ClientDeviceBlendState, ClientDeviceDepthState, ClientDeviceStencilState,
                     ClientDeviceRasterState>
        m_States;
    int m_OwnershipDepth = 0;
    uint32_t m_FenceCount = 0;
    uint32_t m_PresentCount = 0;
    bool m_PresentPending = false;
    int m_StaticBatchIndexCount = 0;
    double m_FrameStartWriterWait = 0.0;
    std::vector<ProgramLookedValue> m_LookedValues;  // kept to spare an allocation per recorded pass
    std::vector<uint8_t> m_ReadbackBuffer;
    double m_ReadbackTimeLimit = kGfxReadbackTimeLimit;  // for a whole read-back
    std::function<void()> m_ReadbackPump;
};
