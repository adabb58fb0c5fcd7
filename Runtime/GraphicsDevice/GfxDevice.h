#pragma once
// GfxDevice: the one interface through which the engine draws. Rendering code
// asks the current device (GetGfxDevice) for state objects, textures, render
// surfaces, buffers and programs, sets state and draws; concrete devices
// implement the operations for their API.
//
// The virtual operations keep a fixed order: the threaded command stream
// numbers its commands after it, so new operations go at the end. Pure
// operations are what every device must provide; the others have a base body
// that is right for a device without the feature.
//
// Not thread-safe: the thread that drives a device makes every call. Only
// CreateTextureID and CreateComputeBufferID may run on any thread.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Containers/RadixSorter.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/GraphicsDevice/GfxDeviceStats.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class VBO;
class StreamingVertexBuffer;
class GpuProgram;
class GpuProgramCreateResult;
class GpuSubProgram;
class GpuProgramValues;
class GfxDisplayList;
class GPUSkinningInfo;
class ChannelAssignments;
class ImageReference;
struct TextureCombinerStage;
class CombinerStageSource;
struct SkinMeshInfo;
struct VertexBufferData;
struct IndexBufferData;
struct BoneInfluence;

// Tile size of sparse storage; 1 × 1 when the device has none.
struct SparseTextureInfo
{
    int tileWidth = 1;
    int tileHeight = 1;
};

class GfxDevice
{
public:
    GfxDevice();

    // Lifetime, state reset, plug-in brackets.
    virtual ~GfxDevice();                                                           // 0
    virtual void InvalidateState() = 0;                                             // 1
    virtual void BeforePluginEvent();                                               // 2
    virtual void AfterPluginEvent();                                                // 3
    virtual void SetMaxBufferedFrames(int frames);                                  // 4
    virtual void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) = 0;
    virtual void SetInvertProjectionMatrix(bool invert);                            // 6

    // State objects. Callers zero descriptors before filling them.
    virtual const DeviceBlendState* CreateBlendState(const GfxBlendState& state) = 0;         // 7
    virtual const DeviceDepthState* CreateDepthState(const GfxDepthState& state) = 0;
    virtual const DeviceStencilState* CreateStencilState(const GfxStencilState& state) = 0;
    virtual const DeviceRasterState* CreateRasterState(const GfxRasterState& state) = 0;      // 10
    // The Record* calls take each value with the property a replay must look
    // it up again by (GfxRecordedFloat): a recording device keeps those names.
    virtual void RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedFloat& alphaRef);
    virtual void SetBlendState(const DeviceBlendState* state, float alphaRef) = 0;
    virtual void SetRasterState(const DeviceRasterState* state) = 0;
    virtual void SetDepthState(const DeviceDepthState* state) = 0;
    virtual void SetStencilState(const DeviceStencilState* state, int stencilRef) = 0;
    virtual void SetSRGBWrite(bool enable) = 0;
    virtual bool GetSRGBWrite() = 0;
    virtual void SetUserBackfaceMode(bool enable) = 0;
    virtual void SetWireframe(bool enable) = 0;
    virtual bool GetWireframe() const = 0;                                          // 20

    // Transforms. Matrices are 16 floats, column-major.
    virtual void SetWorldMatrixAndType(const float matrix[16], int transformType);  // 21
    virtual void SetWorldMatrix(const float matrix[16]) = 0;
    virtual void SetViewMatrix(const float matrix[16]) = 0;
    virtual void SetProjectionMatrix(const float matrix[16]) = 0;
    virtual void GetWorldViewMatrix(float outMatrix[16]) = 0;
    virtual const float* GetWorldMatrix() const = 0;
    virtual const float* GetViewMatrix() const = 0;
    virtual const float* GetProjectionMatrix() const = 0;
    virtual const float* GetDeviceProjectionMatrix() const = 0;
    virtual void SetInverseScale(float invScale);                                   // 30
    virtual void SetNormalizationBackface(int normalizationMode, bool backface) = 0;

    // Fixed-function state, viewport and scissor.
    virtual void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) = 0;  // 32
    virtual void RecordSetMaterial(const GfxRecordedVector& ambient, const GfxRecordedVector& diffuse,
                                   const GfxRecordedVector& specular, const GfxRecordedVector& emissive,
                                   const GfxRecordedFloat& shininess);
    virtual void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                             const float emissive[4], float shininess) = 0;
    virtual void RecordSetColor(const GfxRecordedVector& color);
    virtual void SetColor(const float color[4]) = 0;
    virtual void SetViewport(int x, int y, int width, int height) = 0;
    virtual void GetViewport(int outRect[4]) const = 0;
    virtual void SetScissorRect(int x, int y, int width, int height) = 0;
    virtual void DisableScissor() = 0;                                              // 40
    virtual bool IsScissorEnabled() const = 0;
    virtual void GetScissorRect(int outRect[4]) const = 0;

    // Textures, combiners, property blocks.
    virtual TextureCombinersHandle CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                          uint32_t flags) = 0;                              // 43
    virtual void DeleteTextureCombiners(TextureCombinersHandle& combiners) = 0;
    // values gives the draw's bindings and colours of every stage the combiners were made with.
    virtual void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& values) = 0;
    virtual void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                            float mipBias) = 0;
    virtual void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                                  bool hasMipMap, int colorSpace) = 0;
    virtual void SetTextureTransform(int unit, int dimension, int texGenMode, bool identity,
                                     const float matrix[16]) = 0;
    virtual void SetTextureName(TextureID texture, const char* name);
    virtual void SetMaterialProperties(const MaterialPropertyBlock& block);         // 50

    // GPU programs.
    virtual GpuProgram* CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result);  // 51
    // values fills each stage's buffer; null leaves them zero (every stage none).
    virtual void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) = 0;
    virtual bool IsShaderActive(ShaderType stage) const = 0;
    virtual void DestroySubProgram(GpuSubProgram* subProgram) = 0;
    virtual void DestroyGpuProgram(GpuProgram* program);
    virtual int RegisterConstantBuffer(int nameID, int size);                       // 56

    // Fixed-function lights and fog.
    virtual void DisableLights(int startLight) = 0;                                 // 57
    virtual void SetLight(int light, const GfxVertexLight& data) = 0;
    virtual void SetAmbient(const float ambient[4]) = 0;
    virtual void RecordEnableFog(int fogMode, const GfxRecordedFloat& fogStart, const GfxRecordedFloat& fogEnd,
                                 const GfxRecordedFloat& fogDensity, const GfxRecordedVector& fogColor);  // 60
    virtual void EnableFog(const GfxFogParams& fog) = 0;
    virtual void DisableFog() = 0;

    // Vertex buffers, CPU skinning and batching.
    virtual VBO* CreateVBO() = 0;                                                   // 63
    virtual void DeleteVBO(VBO* vbo);
    virtual StreamingVertexBuffer& GetDynamicVBO() = 0;
    // CPU skinning: Begin, SkinMesh per renderer, End before the skinned
    // buffers are drawn. SkinMesh takes the record (its scratch block is freed
    // when the pass ends); with a buffer the job writes into its mapped stream
    // 0, without one into the record's own destination. False, and the record
    // released, when the buffer cannot be mapped: it keeps its old vertices.
    virtual void BeginSkinning(int maxSkinCount);
    virtual bool SkinMesh(SkinMeshInfo& skin, VBO* vbo);
    virtual void EndSkinning();
    // The loop's word that the depth buffer already holds the nearest depth of
    // everything it draws until it takes the word back (a pass drawing again
    // what a depth-writing pass laid down): a draw that tests less-equal or
    // equal without writing depth then gives the same pixels in any order. A
    // depth clear or a change of targets takes it back too.
    virtual void SetDepthPrepassed(bool prepassed) { m_DepthPrepassed = prepassed; }
    // A static batch: the sub-meshes' index ranges of one mesh, drawn with
    // the buffer of that mesh in one call. Where the device's state makes the
    // outcome independent of the order of the batch's triangles (see
    // DrawOrderIsFree), the ranges are drawn in the mesh's own order, and
    // when they then join into one range straight from the buffer's indices.
    virtual void BeginStaticBatching(const ChannelAssignments& channels, GfxPrimitiveType topology);
    virtual int StaticBatchMesh(int firstVertex, int vertexCount, const IndexBufferData& indices, int firstIndexByte,
                                int indexCount);                                    // 70
    virtual void EndStaticBatching(VBO& vbo, const float matrix[16], int transformType, uint32_t sourceChannels);
    virtual bool BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, int maxVertices,
                                      int maxIndices, GfxPrimitiveType topology);
    virtual int DynamicBatchMesh(const float matrix[16], const VertexBufferData& vertices, int firstVertex,
                                 int vertexCount, const IndexBufferData& indices, int firstIndexByte,
                                 int indexCount);
    virtual void EndDynamicBatching(int transformType);
    // A sprite's vertices (position and uv, 20 bytes each) through the matrix,
    // with the constant colour and, when the batch draws them, normal (0, 0, -1)
    // and tangent (1, 0, 0, -1); its triangle indices rebased. Returns the
    // vertices written (0 when it does not fit or no batch is open).
    virtual int DynamicBatchSprite(const float matrix[16], const void* spriteVertices, int vertexCount,
                                   const uint16_t* indices, int indexCount, uint32_t color);
    virtual void AddBatchingStats(int batchedTris, int batchedVerts, int batchedCalls);   // 76

    // GPU skinning; devices without it return null and ignore the rest.
    virtual GPUSkinningInfo* CreateGPUSkinningInfo() = 0;                           // 77
    virtual void DeleteGPUSkinningInfo(GPUSkinningInfo* info) = 0;
    virtual void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) = 0;
    virtual void UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                                      const BoneInfluence* influences, bool dirty) = 0;
    virtual void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices) = 0;  // 81

    // Render surfaces.
    virtual RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                         int depth, int dimension, int format,
                                                         uint32_t createFlags) = 0; // 82
    virtual RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                         int dimension, int depthFormat, uint32_t createFlags) = 0;
    virtual void DestroyRenderSurface(RenderSurfaceHandle& surface) = 0;
    virtual void SetRenderTargetsWithFlags(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                           int mipLevel, int cubeFace, uint32_t flags);
    virtual void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                  int cubeFace) = 0;
    virtual void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) = 0;
    virtual void DiscardContents(RenderSurfaceHandle& surface) = 0;
    virtual void ClearActiveSurfacesClearedFlag();
    virtual void ClearSurfaceClearedFlag(RenderSurfaceHandle surface);              // 90
    virtual void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth);
    virtual RenderSurfaceHandle GetActiveRenderColorSurface(int index) = 0;
    virtual RenderSurfaceHandle GetActiveRenderDepthSurface() = 0;
    virtual RenderSurfaceHandle GetBackBufferColorSurface();
    virtual RenderSurfaceHandle GetBackBufferDepthSurface();
    virtual void SetBackBufferColorSurface(RenderSurfaceBase* surface);
    virtual void SetBackBufferDepthSurface(RenderSurfaceBase* surface);
    virtual bool IsRenderTargetSizeSupported(int width, int height, int format, int samples);
    virtual void SetSurfaceFlags(RenderSurfaceHandle surface, uint32_t setBits, uint32_t keepMask);  // 99

    // Textures.
    virtual TextureID CreateTextureID();                                            // 100
    virtual void FreeTextureID(TextureID texture);
    virtual intptr_t CreateExternalTextureFromNative(intptr_t nativeTexture);
    virtual void UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture);
    virtual void UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width,
                                 int height, int format, int mipCount, uint32_t uploadFlags, int skipMipLevels,
                                 int usageMode, int colorSpace) = 0;
    virtual void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x,
                                        int y, int width, int height, int format, int colorSpace) = 0;
    virtual void UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                                   int format, int mipCount, uint32_t uploadFlags, int colorSpace) = 0;
    virtual void UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height,
                                 int depth, int format, int mipCount, uint32_t uploadFlags) = 0;
    virtual void DeleteTexture(TextureID texture) = 0;
    virtual SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                  int mipCount, int colorSpace);
    virtual void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mipLevel,
                                         const uint8_t* data, int dataSize, int rowPitch);   // 110

    // Frames, device loss, threads.
    virtual int GetFramePresentMode() = 0;                                          // 111
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    // stereoSource: the colour surface holding the frame for a device that
    // presents from a texture (presentsFromRenderTexture); null otherwise.
    virtual void PresentFrameWithStereo(RenderSurfaceHandle stereoSource);
    virtual void PresentFrame() = 0;
    virtual bool IsValidState() = 0;
    virtual bool HandleInvalidState();
    virtual void ResetDynamicResources();
    virtual void FinishRendering() = 0;
    virtual uint32_t InsertCPUFence();                                              // 120
    virtual uint32_t GetNextCPUFence();
    virtual void WaitOnCPUFence(uint32_t fence);
    virtual void AcquireThreadOwnership();
    virtual void ReleaseThreadOwnership();                                          // 124

    // Immediate-mode drawing.
    virtual void ImmediateShape(float x, float y, float z, float scale, int shape);  // 125
    virtual void ImmediateVertex(float x, float y, float z) = 0;
    virtual void ImmediateNormal(float x, float y, float z) = 0;
    virtual void ImmediateColor(float r, float g, float b, float a) = 0;
    virtual void ImmediateTexCoordAll(float x, float y, float z) = 0;
    virtual void ImmediateTexCoord(int unit, float x, float y, float z) = 0;       // 130
    virtual void ImmediateBegin(GfxPrimitiveType type) = 0;
    virtual void ImmediateEnd() = 0;

    // Recording, read-back.
    virtual bool BeginRecording();                                                  // 133
    virtual bool EndRecording(GfxDisplayList** outDisplayList);
    virtual bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) = 0;
    virtual bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                               int destY) = 0;
    virtual void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y,
                                       int width, int height) = 0;

    // Draw hooks and API-specific queries.
    virtual void BeforeDrawCall(bool immediateMode) = 0;                            // 138
    virtual void AfterDrawCall();
    virtual bool GLESQueryA() = 0;                                                  // 140
    virtual bool GLESQueryAForIndex(int index) = 0;
    virtual bool GLESQueryB() = 0;
    virtual bool GLESQueryBForIndex(int index) = 0;
    virtual void SetActiveContext(void* context);

    // Statistics and sizes.
    virtual void ResetFrameStats();                                                 // 145
    virtual void BeginFrameStats();
    virtual void EndFrameStats();
    virtual void SaveDrawStats();
    virtual void RestoreDrawStats();
    virtual void SynchronizeStats();                                                // 150
    virtual int GetCurrentTargetWidth() const;
    virtual int GetCurrentTargetHeight() const;
    virtual void SetCurrentTargetSize(int width, int height);
    virtual void SetCurrentWindowSize(int width, int height);
    virtual void UnbindContextObjects();
    virtual int GetDefaultRTFormat() const;
    virtual int GetDefaultHDRRTFormat() const;
    virtual void* GetNativeGfxDevice();
    virtual void* GetNativeTexturePointer(TextureID texture);
    virtual intptr_t GetNativeTextureID(TextureID texture);                         // 160
    virtual void IssuePluginEvent(int eventID);

    // Compute and procedural drawing; only devices with compute act.
    virtual ComputeBufferID CreateComputeBufferID();                                // 162
    virtual void FreeComputeBufferID(ComputeBufferID buffer);
    virtual void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size);
    virtual void GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size);
    virtual void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset);
    virtual void SetRandomWriteTargetTexture(int index, TextureID texture);
    virtual void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer);
    virtual void ClearRandomWriteTargets();
    virtual ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize);  // 170
    virtual void DestroyComputeProgram(ComputeProgramHandle& program);
    virtual void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs);
    virtual void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs);
    virtual void CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags);
    virtual void DestroyComputeBuffer(ComputeBufferID buffer);
    virtual void UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                              size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                              const uint32_t* cbOffsets, const int* bindPoints);
    virtual void UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                        unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                        const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                        const unsigned* inBufferCounterOffsets, unsigned outBufferCount,
                                        const ComputeBufferID* outBuffers, const int* outBufferBindPoints);
    virtual void DispatchComputeProgram(ComputeProgramHandle program, unsigned threadGroupsX,
                                        unsigned threadGroupsY, unsigned threadGroupsZ);
    virtual void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount);
    virtual void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer,
                                          uint32_t argsOffset);                     // 180
    virtual void SetStereoTarget(int eye);                                          // 181

    // Shared state, read directly by the engine.
    GfxDeviceRenderer GetRenderer() const { return m_Renderer; }
    bool UsesOpenGLTextureCoords() const { return m_UsesOpenGLTextureCoords; }
    bool UsesHalfTexelOffset() const { return m_UsesHalfTexelOffset; }
    bool IsThreadable() const { return m_IsThreadable; }
    bool IsRecording() const { return m_IsRecording; }
    bool IsInsideFrame() const { return m_InsideFrame; }
    bool GetInvertProjectionMatrix() const { return m_InvertProjectionMatrix; }
    int GetMaxBufferedFrames() const { return m_MaxBufferedFrames; }
    int GetBackBufferDepthFormat() const { return m_BackBufferDepthFormat; }
    // 1 for a 16-bit back-buffer depth, 2 for 32 bits; a device's reset sets
    // it on the client in front of it too.
    void SetBackBufferDepthFormat(int format) { m_BackBufferDepthFormat = format; }

    BuiltinShaderParamValues& GetBuiltinParamValues() { return m_BuiltinParamValues; }
    const BuiltinShaderParamValues& GetBuiltinParamValues() const { return m_BuiltinParamValues; }
    const BuiltinShaderParamIndices& GetBuiltinParamIndices(ShaderType stage) const { return *m_BuiltinParamIndices[stage]; }

    GfxDeviceStats& GetFrameStats() { return m_Stats; }
    const GfxDeviceStats& GetFrameStats() const { return m_Stats; }
    const MaterialPropertyBlock& GetMaterialProperties() const { return m_MaterialProperties; }

    // The render texture the engine last made the target, by its texture ID;
    // 0 while the back buffer is. The engine keeps it here for the code that
    // must know whether it draws into a texture; the device never reads it.
    TextureID GetActiveRenderTextureID() const { return m_ActiveRenderTextureID; }
    void SetActiveRenderTextureID(TextureID texture) { m_ActiveRenderTextureID = texture; }

    size_t GetLiveVBOCount() const;
    // Device resets reach every live buffer, newest first: Direct3D 9's
    // ResetDynamicResources and the threaded client's device-loss handling
    // release the dynamic streams; OpenGL ES 2.0 makes every buffer again
    // after re-creating its context; the OpenGL ES 3.0 device asks each for
    // its reserved operation, then its streaming buffer for its last one.
    void ReleaseDynamicStreamsOfAllVBOs();
    void RecreateAllVBOsAfterContextLoss();
    void ReservedOperationOnAllVBOs();

    // Indices one static batch can hold; renderers stop adding sub-meshes before it.
    static constexpr int kMaxStaticBatchIndices = 32000;
    static int GetMaxStaticBatchIndices() { return kMaxStaticBatchIndices; }
    // What the current or last batch collected.
    int GetStaticBatchIndexCount() const;
    int GetDynamicBatchIndexCount() const;

protected:
    // Links a new buffer at the head of the live list (devices' CreateVBO),
    // out of any list it was in.
    void OnCreateVBO(VBO* vbo);
    // True when the state set for the next draw gives the same pixels, depth
    // and stencil whatever order its triangles come in (triangles of equal
    // depth aside): no blending; a less or less-equal depth test that writes,
    // or a less-equal or equal one against a depth buffer the loop says is laid
    // down (SetDepthPrepassed); and stencil operations whose outcome does not
    // depend on the order.
    virtual bool DrawOrderIsFree() const { return false; }
    // The constructor state again, for device constructors and resets.
    void ResetBaseState();

    BuiltinShaderParamValues m_BuiltinParamValues;
    GfxDeviceStats m_Stats;
    GfxDeviceStats m_SavedStats;
    bool m_InsideFrame = false;
    bool m_IsRecording = false;
    bool m_IsThreadable = false;
    TextureID m_ActiveRenderTextureID = 0;
    const BuiltinShaderParamIndices* m_BuiltinParamIndices[kShaderTypeCount];
    BuiltinShaderParamIndices m_NullParamIndices;
    MaterialPropertyBlock m_MaterialProperties;
    bool m_InvertProjectionMatrix = false;
    bool m_DepthPrepassed = false;
    GfxDeviceRenderer m_Renderer = kGfxRendererNull;
    bool m_UsesOpenGLTextureCoords = false;
    bool m_UsesHalfTexelOffset = false;
    int m_MaxBufferedFrames = 1;
    int m_BackBufferDepthFormat = 0;
    RenderSurfaceHandle m_BackBufferColor;
    RenderSurfaceHandle m_BackBufferDepth;
    IntrusiveList<VBO> m_LiveVBOs;

private:
    // Batching runs Begin, adds, End on the thread that owns the device, never nested.
    struct StaticBatch
    {
        bool active = false;
        uint64_t startTicks = 0;
        const ChannelAssignments* channels = nullptr;
        int indexCount = 0;
        int vertexCount = 0;
        int meshCount = 0;
        GfxPrimitiveType topology = kPrimitiveTriangles;
        uint32_t firstVertex = 0xFFFFFFFFu;
        uint32_t vertexEnd = 0;
        uint16_t* indices = nullptr;  // kMaxStaticBatchIndices, allocated on first use
        // Until they are copied into indices: the ranges, as (first index byte
        // << 32 | index count), into the source indices they were all taken from.
        uint64_t* ranges = nullptr;   // kMaxStaticBatchRanges, allocated with indices, and room to sort them
        RadixSorter sorter;
        int rangeCount = 0;
        bool rangesPending = false;
        const void* rangeSource = nullptr;
    };
    static constexpr int kMaxStaticBatchRanges = 4096;
    static void CopyPendingStaticRanges(StaticBatch& batch);
    struct DynamicBatch
    {
        bool active = false;
        uint64_t startTicks = 0;
        const ChannelAssignments* channels = nullptr;
        uint32_t channelMask = 0;
        int vertexCapacity = 0;
        int indexCapacity = 0;
        int vertexCount = 0;
        int indexCount = 0;
        int meshCount = 0;
        GfxPrimitiveType topology = kPrimitiveTriangles;
        int stride = 0;
        uint8_t* vertices = nullptr;
        uint16_t* indices = nullptr;
        // Decided by the channel mask for every mesh of the batch.
        uint8_t* (*transform)(const InterleavedVertexSources&, uint8_t*, const float*, int) = nullptr;
        int channelCount = 0;
        int8_t channelList[6] = {};  // the mask's channels, in channel order
        int8_t channelBytes[6] = {};
        // The last mesh whose channels were checked, and where they start
        // (the batch's channels only): batches draw one mesh many times, and
        // its description cannot change while the batch is open, so the
        // transform reads them from here.
        const uint8_t* checkedBuffer = nullptr;
        size_t checkedBufferSize = 0;
        int checkedFirstVertex = -1;
        int checkedVertexCount = -1;
        InterleavedVertexSources checkedSources = {};
    };
    void AddBatchStatistics(uint64_t startTicks, int primitives, int vertices, int calls);
    // Checks that the batch's channels lie inside the mesh's vertex data and
    // makes the mesh the batch's checked one; logs and answers false when one
    // does not.
    bool CheckDynamicBatchChannels(const VertexBufferData& vertices, int firstVertex, int vertexCount);

    struct SkinJob;
    StaticBatch m_StaticBatch;
    DynamicBatch m_DynamicBatch;
    // The current skinning pass: its job group and the jobs submitted to it,
    // which stay put until the group is waited for.
    int m_SkinJobGroup = -1;
    int m_SkinJobLimit = 0;
    std::vector<std::unique_ptr<SkinJob>> m_SkinJobs;
};

// The process-wide current device, and the device that executes draws (the
// same until a threaded client stands between them). There is none before a
// device is created and after it is destroyed: ask IsGfxDevice first.
GfxDevice& GetGfxDevice();
GfxDevice& GetRealGfxDevice();
bool IsGfxDevice();
// Device creation and shutdown install and remove the device.
void SetGfxDevice(GfxDevice* device);
// The device behind a threaded client; registering it makes the calling
// thread its owner, the only one that may call it directly.
void SetRealGfxDevice(GfxDevice* device);
bool IsRealGfxDevice();
void SetRealGfxDeviceThreadOwner();
// True when no real device is registered or this thread owns it.
bool IsRealGfxDeviceThreadOwner();

// Holds the engine's device on this thread while it lives, for work that
// reaches the real device (or its GL context) directly: behind a threaded
// client the worker first runs what was sent and lets go. Without a
// registered real device (nothing threaded), or take false, it holds nothing.
class GfxDeviceOwnershipScope
{
public:
    explicit GfxDeviceOwnershipScope(bool take = true);
    ~GfxDeviceOwnershipScope();
    GfxDeviceOwnershipScope(const GfxDeviceOwnershipScope&) = delete;
    GfxDeviceOwnershipScope& operator=(const GfxDeviceOwnershipScope&) = delete;

private:
    GfxDevice* m_Device;
};

// Binds a prepared texture binding on the real device: the texture, and for the
// fixed-function units 0-7 its texture transform as well.
struct TexEnvData;
void ApplyTexEnvData(int unit, int samplerUnit, const TexEnvData& data);
