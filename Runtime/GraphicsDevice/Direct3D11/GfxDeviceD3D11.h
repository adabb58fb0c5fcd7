#pragma once
// The graphics device over Direct3D 11 and DXGI (kind 2). What exists today
// is the device itself: loading the runtime, the capability record, clears,
// frames, the back-buffer targets and the swap chain with its presentation
// and frame-latency limit (D3D11SwapChain.h), the render state objects,
// constant buffers, input layouts, programs with their fog variants, vertex
// and index buffers with immediate mode (D3D11VBO.h), the fixed-function
// shader pairs (D3D11FixedFunction.h), the draws, textures (D3D11Textures.h),
// render textures (D3D11RenderSurfaces.h), and read-back, screenshots, grabs
// and resolves (D3D11Readback.h).
//
//   GfxDevice* device = CreateGfxDeviceD3D11();   // null, with the reason printed, when it cannot start
//   SetScreenModeD3D11(*device, window, 1280, 720, 1280, 720, 60, false, false, 1, 4, outputs);
//   device->BeginFrame(); ... device->EndFrame();
//   device->PresentFrame();

#include "Runtime/GraphicsDevice/Direct3D11/D3D11ConstantBuffers.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FixedFunction.h"
#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11InputLayouts.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

struct ID3D11Query;
struct ID3D11BlendState;
struct ID3D11DepthStencilState;
struct ID3D11RasterizerState;
struct ID3D11RenderTargetView;
struct ID3D11DepthStencilView;
struct RenderColorSurfaceD3D11;
struct RenderDepthSurfaceD3D11;
struct RenderTargetStateD3D11;
struct ResolveTextureCacheD3D11;
struct ID3D11ShaderResourceView;
class TexturesD3D11;
class DynamicVBOD3D11;
class GpuProgramD3D11;
struct ID3D11DeviceChild;
struct ID3D11Buffer;
struct ID3D11InputLayout;

class GfxDeviceD3D11 : public GfxThreadableDevice
{
public:
    GfxDeviceD3D11();
    ~GfxDeviceD3D11() override;

    // Made in this work.
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    void BeginFrame() override { m_InsideFrame = true; }
    void EndFrame() override { m_InsideFrame = false; }
    bool IsValidState() override { return true; }
    bool HandleInvalidState() override { return true; }
    int GetCurrentTargetWidth() const override { return m_CurrentTargetWidth; }
    int GetCurrentTargetHeight() const override { return m_CurrentTargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetCurrentWindowSize(int width, int height) override;
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID texture) override;
    void PresentFrameWithStereo(RenderSurfaceHandle stereoSource) override;
    void PresentFrame() override;
    void SetStereoTarget(int eye) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int face) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int outRect[4]) const override;
    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float outMatrix[16]) override;
    const float* GetWorldMatrix() const override { return m_Transform.worldMatrix.GetPtr(); }
    const float* GetViewMatrix() const override;
    const float* GetProjectionMatrix() const override { return m_Transform.projectionMatrix.GetPtr(); }
    const float* GetDeviceProjectionMatrix() const override;

    // Threadable-device operations: nothing moves between threads here.
    void ActivateOnCurrentThread(bool) override {}
    // Fixed function (GfxDeviceD3D11FixedFunction.cpp): each setting only
    // records into the state; a draw without both programs gets the pair of
    // the state from the cache.
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*colors)[4]) override;
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) override;
    void SetMaterial(const float* ambient, const float* diffuse, const float* specular, const float* emissive,
                     float shininess) override;
    TextureCombinersHandle CreateTextureCombiners(int count, const TextureCombinerStage* stages,
                                                  uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source) override;
    // Before a draw: the units' coordinate sets and the vertex colour from the channels.
    void SetFFTexCoordSourcesD3D11(const ChannelAssignments& channels);
    const FixedFunctionStateD3D11& GetFixedFunctionStateD3D11() const { return m_FFState; }
    FixedFunctionProgramD3D11* GetFixedFunctionProgramD3D11(const FixedFunctionStateD3D11& state);
    int GetFixedFunctionProgramCountD3D11() const { return m_FFPrograms.Count(); }
    // Programs (D3D11GpuProgram.h): stored and their parameters applied when
    // both a vertex and a pixel program are set; bound at the next draw.
    void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                              const ProgramParameterLayout* const layouts[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override;
    void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) override;
    bool IsShaderActive(ShaderType stage) const override;
    GpuProgram* CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    // Fog reaches shaders from feature level 10.0 only (mode 0 below it).
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    int GetFogModeD3D11() const { return m_FogMode; }
    // The shader bound at stage 1-5 at the last draw.
    ID3D11DeviceChild* GetBoundShaderD3D11(int stage) const { return m_BoundShaders[stage]; }
    // The fog parameters the patched pixel code reads: (density x 1.2011224,
    // density x 1.442695, -1 / (end - start), end / (end - start)), the last
    // two 0 when start equals end.
    static void GetFogParamsD3D11(const GfxFogParams& fog, float out[4]);

    // Render state objects (GfxDeviceD3D11States.cpp): cached per description,
    // the depth-stencil and rasterizer objects looked up at draw time.
    void InvalidateState() override;
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetUserBackfaceMode(bool enable) override;
    void SetWireframe(bool wire) override;
    bool GetWireframe() const override { return m_Wireframe; }
    void SetInvertProjectionMatrix(bool invert) override;
    void SetNormalizationBackface(int mode, bool backface) override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    void GetScissorRect(int outRect[4]) const override;

    // One shared buffer per (name, size); see D3D11ConstantBuffers.h.
    int RegisterConstantBuffer(int nameID, int size) override;
    ConstantBufferSetD3D11& GetConstantBuffers() { return m_ConstantBuffers; }
    // A program's parameter in its constant buffer number bufferIndex.
    void SetProgramValueParamD3D11(int shaderType, int paramType, int offset, const float value[4],
                                   int componentCount, const ProgramParameterLayout& program, int bufferIndex)
    {
        m_ConstantBuffers.SetProgramValueParam(shaderType, paramType, offset, value, componentCount, program,
                                               bufferIndex);
    }
    // One layout per (channel layout, input signature, skinning stream).
    InputLayoutCacheD3D11& GetInputLayoutCache() { return m_InputLayouts; }

    // Base behaviour until their own work lands: accepted, nothing made.
    // The fixed-function colour (_glesFFColor), ambient and lights reach
    // programs through the built-in values.
    void SetColor(const float* color) override;
    // Textures (D3D11Textures.h), render textures (D3D11RenderSurfaces.h).
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filter, int wrap, int anisoLevel, bool hasMipMaps,
                          int colorSpace) override;
    // Texture matrices reach programs that declare them (glstate_matrix_texture0-7);
    // the unit's coordinate generation and projection go into the fixed-function state.
    void SetTextureTransform(int unit, int dimension, int texGen, bool identity, const float* matrix) override;
    const float* GetTextureMatrixD3D11(int unit) const { return m_TextureMatrices[unit & 7].GetPtr(); }
    void SetTextureName(TextureID, const char*) override {}
    void DestroySubProgram(GpuSubProgram*) override {}
    void DisableLights(int firstLight) override;
    void SetLight(int index, const GfxVertexLight& light) override;
    void SetAmbient(const float* ambient) override;
    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;
    // Compute (D3D11Compute.h): buffers from feature level 10.0, programs and
    // dispatch from 11.0; draws without vertex input.
    void CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags) override;
    void DestroyComputeBuffer(ComputeBufferID id) override;
    void SetComputeBufferData(ComputeBufferID id, const void* data, size_t size) override;
    void GetComputeBufferData(ComputeBufferID id, void* dest, size_t size) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset) override;
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs) override;
    void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs) override;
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
    void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    // GPU skinning by stream output (D3D11GPUSkinning.h), from feature level 10.0.
    GPUSkinningInfo* CreateGPUSkinningInfo() override;
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override;
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override;
    void UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices,
                              const BoneInfluence* influences, bool dirty) override;
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const float* boneMatrices) override;
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples, int dimension,
                                                 int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void DiscardContents(RenderSurfaceHandle&) override {}
    void SetSurfaceFlags(RenderSurfaceHandle, uint32_t, uint32_t) override {}
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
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
    intptr_t CreateExternalTextureFromNative(intptr_t nativeTexture) override;
    void UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture) override;
    TexturesD3D11& GetTexturesD3D11() { return *m_Textures; }
    RenderTargetStateD3D11& GetRenderTargetStateD3D11() { return *m_RenderTargetState; }
    const RenderTargetStateD3D11& GetRenderTargetStateD3D11() const { return *m_RenderTargetState; }
    ResolveTextureCacheD3D11& GetResolveCacheD3D11() { return *m_ResolveCache; }
    int GetStereoEyeD3D11() const { return m_StereoEye; }
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount,
                                          int colorSpace) override;
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mipLevel, const uint8_t* data,
                                 int dataSize, int rowPitch) override;
    int GetFramePresentMode() override { return 0; }
    void FinishRendering() override {}
    // Immediate mode (GfxDeviceD3D11Draw.cpp): 124-byte vertices collected,
    // then written into a ring of 8,192 and drawn; a list longer than 8,190
    // is drawn in parts of whole primitives.
    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;
    int GetImmediateVertexCountD3D11() const { return int(m_ImmediateVertices.size()); }
    // Read-back (D3D11Readback.cpp): the bytes targets hold, through staging copies.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                               int height) override;
    // The view drawn over the whole viewport with the fixed-function programs.
    void DrawTexturedQuadD3D11(float uLeft, float vBottom, float uRight, float vTop, float z,
                               ID3D11ShaderResourceView* view);
    void BeforeDrawCall(bool immediateMode) override;
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }

    // Geometry (GfxDeviceD3D11Draw.cpp, D3D11VBO.h).
    // The topology of the kind (patch lists under tessellation); false when
    // it cannot be drawn so. An unchanged topology is not set again.
    bool SetPrimitiveTopologyD3D11(GfxPrimitiveType kind);
    // Binds the layout unless it is the one bound.
    void SetInputLayoutD3D11(ID3D11InputLayout* layout);
    // After BeforeDrawCall: a vertex shader is bound, so the draw can run
    // (not when the fixed-function pair could not be made).
    bool IsVertexShaderBoundD3D11();
    // The input signature of the vertex program the draw binds, or null.
    const InputSignatureD3D11* GetVertexInputSignatureD3D11() const;
    // A chunk of the shared dynamic index buffer for count indices (at most
    // 64,000), mapped; null (with the reason printed) when it cannot be had.
    uint16_t* MapSharedIndicesD3D11(uint32_t count, uint32_t& outBytes);
    // Unmaps the chunk, binds the shared buffer and moves past bytes; the
    // chunk's first index.
    uint32_t BindSharedIndicesD3D11(uint32_t bytes);
    // 65,536 white vertex colours, made on first use; null when refused.
    ID3D11Buffer* GetWhiteColorBufferD3D11();
    // 16,380 quads as triangles (1, 2, 0), (2, 3, 0), made on first use.
    ID3D11Buffer* GetQuadsIndexBufferD3D11();
    void ReleaseSharedBuffersD3D11();

    // The swap chain's side (D3D11SwapChain.cpp).
    int GetBackBufferWidth() const { return m_BackBufferWidth; }
    int GetBackBufferHeight() const { return m_BackBufferHeight; }
    // Binds colour and depth records (null: none) with the view the sRGB-write
    // setting asks for; the first colour record's size becomes the target size.
    void BindTargetsD3D11(RenderColorSurfaceD3D11* color, RenderDepthSurfaceD3D11* depth);
    ID3D11RenderTargetView* GetBoundColorView() const { return m_BoundColorView; }
    ID3D11DepthStencilView* GetBoundDepthView() const { return m_BoundDepthView; }
    // The record of what is bound: the first colour surface (the real one for
    // the back buffer), the depth surface and their views.
    RenderColorSurfaceD3D11* GetBoundColorSurfaceD3D11() const { return m_BoundColor; }
    RenderDepthSurfaceD3D11* GetBoundDepthSurfaceD3D11() const { return m_BoundDepth; }
    void RecordBoundViewsD3D11(RenderColorSurfaceD3D11* color, RenderDepthSurfaceD3D11* depth,
                               ID3D11RenderTargetView* colorView, ID3D11DepthStencilView* depthView);
    // Event queries of presented frames not yet known to be finished, oldest first.
    std::deque<ID3D11Query*>& GetFrameQueries() { return m_FrameQueries; }

    // Draw time, in this order: the depth-stencil object, then the rasterizer object.
    void ApplyDepthStencilStateD3D11();
    void ApplyRasterizerStateD3D11();
    // The fixed-function alpha-test function of the last blend state set.
    int GetAlphaTestFunction() const { return m_AlphaTestFunction; }

    struct BlendStateD3D11 : DeviceBlendState
    {
        ID3D11BlendState* object = nullptr;
    };

private:
    // No vertex buffer, no layout, the state and the topology: false when nothing can be drawn.
    bool PrepareNullGeometryD3D11(GfxPrimitiveType topology);
    void BindShadersForDraw();
    // The state's pair for this draw: its shaders and its blocks' values.
    void ApplyFixedFunctionProgramD3D11(ID3D11DeviceChild* wanted[kShaderTypeCount]);
    // The per-draw matrices and scale each bound program declares, each computed once.
    void WritePerDrawValuesD3D11();
    // The renderer's property block into the bound programs' constant buffers; then emptied.
    void ApplyMaterialPropertiesD3D11();
    void RebindIfSRGBChanged();
    void ReleaseStateObjects();
    bool ReadTargetD3D11(int left, int bottom, int width, int height, bool screenshot, uint8_t* pixels,
                         ImageReference* image, int destX, int destY);

    int m_CurrentTargetWidth = 0;
    int m_CurrentTargetHeight = 0;
    int m_BackBufferWidth = 0;
    int m_BackBufferHeight = 0;
    bool m_SRGBWrite = false;
    bool m_BoundSRGBWrite = false;
    int m_StereoEye = 0;
    int m_Viewport[4] = {0, 0, 0, 0};
    DeviceTransformState m_Transform;
    TexturesD3D11* m_Textures = nullptr;
    RenderTargetStateD3D11* m_RenderTargetState = nullptr;
    ResolveTextureCacheD3D11* m_ResolveCache = nullptr;
    RenderColorSurfaceD3D11* m_BoundColor = nullptr;
    RenderDepthSurfaceD3D11* m_BoundDepth = nullptr;
    ID3D11RenderTargetView* m_BoundColorView = nullptr;
    ID3D11DepthStencilView* m_BoundDepthView = nullptr;
    std::deque<ID3D11Query*> m_FrameQueries;
    // Keyed by the descriptions' bytes; the map nodes are the handles.
    std::map<std::string, BlendStateD3D11> m_BlendStates;
    std::map<std::string, DeviceDepthState> m_DepthStates;
    std::map<std::string, DeviceStencilState> m_StencilStates;
    std::map<std::string, DeviceRasterState> m_RasterStates;
    std::map<std::string, ID3D11DepthStencilState*> m_DepthStencilObjects;
    std::map<std::string, ID3D11RasterizerState*> m_RasterizerObjects;
    const BlendStateD3D11* m_CurrentBlend = nullptr;
    const DeviceDepthState* m_CurrentDepth = nullptr;
    const DeviceStencilState* m_CurrentStencil = nullptr;
    const DeviceRasterState* m_CurrentRaster = nullptr;
    // Null: looked up again before the next draw.
    ID3D11DepthStencilState* m_BoundDepthStencilObject = nullptr;
    bool m_DepthStencilObjectValid = false;
    ID3D11RasterizerState* m_BoundRasterizerObject = nullptr;
    bool m_RasterizerObjectValid = false;
    // What was last handed to the context, so that an unchanged state is not bound again.
    ID3D11DepthStencilState* m_ContextDepthStencilObject = nullptr;
    ID3D11RasterizerState* m_ContextRasterizerObject = nullptr;
    int m_StencilRef = -1;
    int m_BoundStencilRef = -1;
    bool m_NormalizationBackface = false;
    bool m_UserBackface = false;
    bool m_Wireframe = false;
    bool m_ScissorEnabled = false;
    int m_ScissorRect[4] = {0, 0, 0, 0};
    int m_AlphaTestFunction = 0;
    ConstantBufferSetD3D11 m_ConstantBuffers;
    InputLayoutCacheD3D11 m_InputLayouts;
    GpuProgramD3D11* m_Programs[kShaderTypeCount] = {};
    // The parameter layouts the set programs came with (their per-draw tables).
    const ProgramParameterLayout* m_Layouts[kShaderTypeCount] = {};
    Matrix4x4f m_TextureMatrices[8];
    ID3D11DeviceChild* m_BoundShaders[kShaderTypeCount] = {};
    GfxFogParams m_Fog;
    int m_FogMode = 0;
    DynamicVBOD3D11* m_DynamicVBO = nullptr;
    int m_Topology = 0;  // 0: none set since the state was invalidated
    ID3D11InputLayout* m_BoundLayout = nullptr;
    FixedFunctionStateD3D11 m_FFState;
    FixedFunctionProgramCacheD3D11 m_FFPrograms;
    // The pair of the last draw without programs; null when programs drew.
    FixedFunctionProgramD3D11* m_FFProgram = nullptr;
    ID3D11Buffer* m_SharedIndexBuffer = nullptr;
    uint32_t m_SharedIndexCapacity = 0;
    uint32_t m_SharedIndexOffset = 0;
    ID3D11Buffer* m_WhiteColorBuffer = nullptr;
    bool m_WhiteColorFailed = false;
    ID3D11Buffer* m_QuadsIndexBuffer = nullptr;
    bool m_QuadsIndexFailed = false;

public:
    struct ImmediateVertexD3D11
    {
        float position[3];
        float normal[3];
        uint8_t color[4];
        float texCoords[8][3];
    };
    static_assert(sizeof(ImmediateVertexD3D11) == 124, "immediate vertices are 124 bytes");

private:
    void DrawImmediateVertices();
    std::vector<ImmediateVertexD3D11> m_ImmediateVertices;
    ImmediateVertexD3D11 m_ImmediateCurrent{};
    GfxPrimitiveType m_ImmediateKind = kPrimitiveTriangles;
    bool m_ImmediateColorGiven = false;
    ID3D11Buffer* m_ImmediateBuffer = nullptr;
    uint32_t m_ImmediateOffset = 0;
};

// The device of kind 2: starts the runtime, fills the capability record and
// makes the device; null (the runtime released) when the runtime cannot start.
GfxDevice* CreateGfxDeviceD3D11();
