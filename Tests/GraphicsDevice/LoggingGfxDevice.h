/*
 * Lets a test inspect what a graphics device was told to do, by gathering calls as strings in one
 * list on the device. The vertex buffers and the streaming buffer it hands out keep a reference
 * back to it, so their calls can join the same list in the order they arrive. One counter gives
 * out object numbers, which makes log lines depend on creation order and not on addresses. State
 * queries are answered from plain members, and a few from constants. The list, the counter and
 * that state have no lock, so one thread at a time has to drive the device.
 */
#pragma once
// A threadable device that writes down every call that reaches it, with its
// arguments, so that a run straight on the device and a run through the
// threaded client can be compared call for call. Handles are logged by
// creation number, data by checksum, so the logs of two runs are equal when
// the same calls arrived with the same values.

#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"

#include <atomic>
#include <string>
#include <vector>

// The two buffer classes below hold a reference to the device, which needs only this declaration.
// Their bodies that call into the device have to come after its full definition, so they can't be
// written inline here.
class LoggingGfxDevice;

// Holds its device by reference and doesn't own it, so the device must outlive every buffer made
// for it.
class LoggingVBO : public VBO
{
public:
    LoggingVBO(LoggingGfxDevice& device, int id) : m_Device(device), m_Id(id) {}
    ~LoggingVBO() override;

    void UpdateVertexData(const VertexBufferData& data) override;
    void UpdateIndexData(const IndexBufferData& data) override;
    // The start is an offset in bytes while the length counts indices. With 16-bit indices, a draw
    // that starts at the seventh index passes 12 here, not 6.
    void DrawVBO(const ChannelAssignments& channels, uint32_t firstIndexByte, uint32_t indexCount,
                 GfxPrimitiveType topology, uint32_t firstVertex, uint32_t vertexCount) override;
    void DrawCustomIndexed(const ChannelAssignments& channels, const uint16_t* indices, uint32_t indexCount,
                           GfxPrimitiveType topology, uint32_t vertexRangeBegin, uint32_t vertexRangeEnd,
                           uint32_t drawVertexCount) override;
    // A false return means there is no mapping to write through, so the caller must check it
    // before using out. This is the path that failMapping exercises.
    bool MapVertexStream(VertexStreamMapping& out, int stream) override;
    void UnmapVertexStream(int stream) override;
    // Stays false even when failMapping is set, so a caller learns of the failure from
    // MapVertexStream and not from asking here first.
    bool IsVertexBufferLost() const override { return false; }
    void SetVertexStreamMode(int stream, int mode) override;
    void ReservedOperation() override;
    void ReleaseDynamicStreams() override;
    void UseAsStreamOutput() override;
    // Counts the bytes kept for stream 0 and nothing else: index data and other streams add
    // nothing, and a buffer with no upload yet reports 0.
    int GetRuntimeMemorySize() const override { return static_cast<int>(m_Stream.size()); }

    // Mapping fails from then on, as a lost buffer's would.
    bool failMapping = false;

private:
    LoggingGfxDevice& m_Device;
    int m_Id;
    // The bytes are held here because the caller's data need not live past the upload call. The
    // size of this vector is also what GetRuntimeMemorySize reports.
    std::vector<uint8_t> m_Stream;  // stream 0, as uploaded
    int m_Stride = 0;
};

// One chunk at a time: GetChunk gives room for up to the stated maximums, ReleaseChunk says how
// much was really filled, and DrawChunk takes only the channels, so it depends on what the earlier
// two calls left behind.
class LoggingStreamingBuffer : public StreamingVertexBuffer
{
public:
    // Only stores the reference, which is why the device can pass itself here while it is still
    // being constructed. Calling into the device from this constructor would reach members that
    // are not built yet.
    explicit LoggingStreamingBuffer(LoggingGfxDevice& device) : m_Device(device) {}
    bool GetChunk(uint32_t channelMask, int maxVertices, int maxIndices, int renderMode, void** outVertices,
                  uint16_t** outIndices) override;
    void ReleaseChunk(int actualVertices, int actualIndices) override;
    void DrawChunk(const ChannelAssignments& channels) override;

private:
    LoggingGfxDevice& m_Device;
    // Growing either vector may move its storage, so a pointer into one chunk must not be kept
    // across a request for the next.
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
};

// The setters take in state and the getters read it back from members, so queries work without any
// real graphics state behind them. The atomic members make the class impossible to copy, which
// also keeps the buffers' references from pointing at a different device than the one that made
// them.
class LoggingGfxDevice : public GfxThreadableDevice
{
public:
    LoggingGfxDevice();
    ~LoggingGfxDevice() override;

    // Written by the thread that drives the device; read once it is idle.
    std::vector<std::string> calls;
    // The name of the thread that made each present.
    std::vector<std::string> presentThreads;
    // A plain int, unlike the atomics further down, so it follows the same rule as calls: read it
    // only when the driving thread is idle.
    int activations = 0;

    // Appends without a lock. The order of the list is the order of the calls, which is what a
    // comparison of two runs rests on, and a second thread logging at the same time would be a
    // data race.
    void Log(const std::string& call) { calls.push_back(call); }
    // Increments before returning, so the first object is number 1 and 0 is left as the default id
    // of a record that was never numbered. Numbers aren't reused, and an extra creation in one run
    // shifts every later number in its log.
    int NextObjectId() { return ++m_ObjectCount; }

    void ActivateOnCurrentThread(bool isWorker) override;

    void InvalidateState() override;
    void SetMaxBufferedFrames(int frames) override;
    void SetInvertProjectionMatrix(bool invert) override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    // The four create methods return pointers to const base states. The records behind them add an
    // id, so a later set call can be logged by number, since an address would differ from run to
    // run.
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    // Reads the member and logs nothing, so asking for state doesn't disturb the comparison of two
    // logs.
    bool GetSRGBWrite() override { return m_SRGB; }
    void SetUserBackfaceMode(bool enable) override;
    void SetWireframe(bool enable) override;
    void SetDepthPrepassed(bool prepassed) override;
    bool GetWireframe() const override { return m_Wireframe; }

    void SetWorldMatrixAndType(const float matrix[16], int transformType) override;
    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float outMatrix[16]) override;
    // The matrix getters return pointers into the device, not copies. A caller that needs the old
    // values after a later set call has to copy the 16 floats first.
    const float* GetWorldMatrix() const override { return m_World; }
    const float* GetViewMatrix() const override { return m_View; }
    const float* GetProjectionMatrix() const override { return m_Projection; }
    // The same array as GetProjectionMatrix: this device keeps no separately converted projection,
    // so a caller sees equal values from both.
    const float* GetDeviceProjectionMatrix() const override { return m_Projection; }
    void SetNormalizationBackface(int normalizationMode, bool backface) override;

    void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) override;
    void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                     float shininess) override;
    void SetColor(const float color[4]) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int outRect[4]) const override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    // Fixed at false, whatever SetScissorRect was given. Code that saves and restores scissor
    // state through this query will therefore see it as disabled.
    bool IsScissorEnabled() const override { return false; }
    void GetScissorRect(int outRect[4]) const override;

    TextureCombinersHandle CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                  uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    // Direct, the stages are logged as the threadable form.
    void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source) override;
    // The colors argument points to rows of four floats, one row after another. For example,
    // colors[2][3] is the float at offset 2 * 4 + 3 = 11 from the start.
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*colors)[4]) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetTextureTransform(int unit, int dimension, int texGenMode, bool identity, const float matrix[16]) override;
    void SetTextureName(TextureID texture, const char* name) override;
    void SetMaterialProperties(const MaterialPropertyBlock& block) override;

    void SetShadersMainThread(GpuSubProgram** programs, const GpuProgramValues* values) override;
    // Array parameters are really pointers, so the compiler does not check the kShaderTypeCount
    // bounds. The caller must supply that many entries in each of the three arrays, all indexed by
    // the same shader type.
    void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                              const ProgramParameterLayout* const layouts[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override;
    void CreateShaderParameters(GpuSubProgram* variant, int fogMode) override;
    // How many fog modes' own layouts were filled.
    std::atomic<int> fogLayoutsFilled{0};
    // Always false, and DestroySubProgram below does nothing, so neither leaves a line in the log
    // and a difference in these calls between two runs would go unnoticed.
    bool IsShaderActive(ShaderType) const override { return false; }
    void DestroySubProgram(GpuSubProgram*) override {}

    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;

    VBO* CreateVBO() override;
    void DeleteVBO(VBO* vbo) override;
    // Returns the one streaming buffer that lives inside the device, so the reference stays valid
    // as long as the device does and must not be deleted.
    StreamingVertexBuffer& GetDynamicVBO() override { return m_Streaming; }

    // Skinning infos and compute objects are numbered in creation order.
    GPUSkinningInfo* CreateGPUSkinningInfo() override;
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override;
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override;
    void UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices, const BoneInfluence* influences,
                              bool dirty) override;
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices) override;

    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size) override;
    // Fills dest with the buffer's number.
    void GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset) override;
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    // The caller provides outCBs with room for count handles, and sizes must hold as many entries.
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

    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void DiscardContents(RenderSurfaceHandle& surface) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return m_ActiveDepth; }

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

    int GetFramePresentMode() override { return 0; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    // Read through an atomic so that a test can flip valid from its own thread while another
    // thread is driving the device.
    bool IsValidState() override { return valid.load(); }
    // A device that lost itself until a test says otherwise.
    std::atomic<bool> valid{true};
    // The kind a client in front of it takes on (set before the client is made).
    void SetRendererKind(GfxDeviceRenderer kind) { m_Renderer = kind; }
    void FinishRendering() override;

    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;

    // No buffer size is passed, so the caller must make rgba32 large enough. At four bytes a
    // pixel, a 640 by 480 capture needs 1,228,800 bytes.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    // Always reports failure and leaves the image untouched, so a caller must have a path for a
    // readback that did not happen.
    bool ReadbackImage(ImageReference&, int, int, int, int, int, int) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                               int height) override;

    void BeforeDrawCall(bool) override {}
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }
    // The size is a constant 640 by 480 and does not follow SetRenderTargets, so anything computed
    // from it is the same in each run whatever target is bound.
    int GetCurrentTargetWidth() const override { return 640; }
    int GetCurrentTargetHeight() const override { return 480; }

    // The name a log line gives a surface: its creation number, or "bb" for the back buffer.
    std::string SurfaceName(RenderSurfaceHandle surface) const;

private:
    // Adds a number to the base surface so that SurfaceName can turn a handle into stable text.
    // Getting at the id takes a cast from the base type, which is valid only for surfaces this
    // device made.
    struct Surface : RenderSurfaceBase
    {
        int id = 0;
    };
    struct BlendRecord : DeviceBlendState
    {
        int id = 0;
    };
    struct DepthRecord : DeviceDepthState
    {
        int id = 0;
    };
    struct StencilRecord : DeviceStencilState
    {
        int id = 0;
    };
    struct RasterRecord : DeviceRasterState
    {
        int id = 0;
    };

    // Instantiated with the device's own record types, so each cached state has room for its id
    // beside the base state.
    DeviceStateCache<BlendRecord, DepthRecord, StencilRecord, RasterRecord> m_States;
    // Has no default constructor, so the device's constructor must initialise it with a reference
    // to itself. It is declared after calls and is therefore destroyed before it.
    LoggingStreamingBuffer m_Streaming;
    // The back buffer surfaces are members and not heap objects, so a handle to either must never
    // lead to a delete.
    Surface m_BackColor;
    Surface m_BackDepth;
    // Only one colour handle is kept, however many targets SetRenderTargets is given.
    RenderSurfaceHandle m_ActiveColor;
    RenderSurfaceHandle m_ActiveDepth;
    // All three matrices start as identity, so a query before the first set call gives a usable
    // transform and not uninitialised floats.
    float m_World[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m_View[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float m_Projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Zero in all four entries until a viewport is set.
    int m_Viewport[4] = {};
    int m_ObjectCount = 0;
    bool m_SRGB = false;
    bool m_Wireframe = false;
};

// A checksum of bytes, for logging data without its size.
uint32_t LogChecksum(const void* data, size_t size);
