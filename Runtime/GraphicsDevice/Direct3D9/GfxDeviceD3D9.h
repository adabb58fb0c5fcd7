#pragma once
// The Direct3D 9 device: creating the Direct3D device and its back buffer
// (an off-screen target of the engine's size when it renders at a size other
// than the window's), resets on mode changes, the lost-device protocol,
// frames, presentation with its limit on frames queued ahead of the GPU,
// clears, and the shader-constant caches.
//
// Render states, transforms and the fixed-function record are kept here
// (GfxDeviceD3D9States.cpp), the buffers in D3D9VBO.h, the fixed-function
// vertex pipeline in D3D9FixedFunction.h, immediate mode in
// GfxDeviceD3D9Immediate.cpp. Texture and render-texture operations are
// accepted the way a device without them keeps them until those parts of the
// device are built.
//
//   GfxDevice* device = CreateD3D9GfxDevice(false);   // null: the reason is on the console
//   device->BeginFrame(); ... device->EndFrame(); device->PresentFrame();
//   if (!device->IsValidState()) device->HandleInvalidState();

#include "Runtime/GraphicsDevice/Direct3D9/D3D9FixedFunction.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9TextureManager.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9VertexDeclarations.h"
#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/DeviceTransformState.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"

class DynamicVBOD3D9;
class GpuProgram;
class ProgramParameterLayout;

class GfxDeviceD3D9 : public GfxThreadableDevice
{
public:
    GfxDeviceD3D9();
    ~GfxDeviceD3D9() override;

    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return !m_DeviceLost; }
    bool HandleInvalidState() override;
    void ResetDynamicResources() override;
    int GetCurrentTargetWidth() const override { return m_CurrentTargetWidth; }
    int GetCurrentTargetHeight() const override { return m_CurrentTargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetCurrentWindowSize(int width, int height) override;
    void* GetNativeGfxDevice() override;
    void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                              const ProgramParameterLayout* const layouts[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override;
    void ActivateOnCurrentThread(bool) override {}
    // Vertex and pixel programs of "vs_*" and "ps_*" assembly texts (D3D9GpuProgram.h).
    GpuProgram* CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result) override;
    // Unbound first where a stage has it.
    void DestroyGpuProgram(GpuProgram* program) override;

    void SetDeviceLost(bool lost) { m_DeviceLost = lost; }
    bool IsDeviceLost() const { return m_DeviceLost; }
    D3D9ConstantCache& GetVertexConstantCache() { return m_VertexConstants; }
    D3D9ConstantCache& GetPixelConstantCache() { return m_PixelConstants; }
    void FlushVertexConstants();
    void FlushPixelConstants();
    void SetConstantVector(ShaderType stage, int reg, const float values[4]);
    void SetConstantMatrix(ShaderType stage, int firstRegister, const float matrix[16]);
    // The event queries of presented frames the GPU has not been seen to finish.
    size_t GetQueuedFrameCount() const { return m_FrameQueries.size(); }

    // What the buffers share: declarations by layout, the single-stream
    // layout of a channel mask, the shared index buffer (at most 64,000
    // indices a lock; FinishSharedIndices unlocks, advances past the bytes
    // written and answers their first index) and the white colour stream.
    IDirect3DVertexDeclaration9* GetVertexDeclaration(const ChannelInfo channels[kShaderChannelCount]);
    IDirect3DVertexDeclaration9* GetDeclarationForChannels(uint32_t channelMask);
    size_t GetVertexDeclarationCount() const { return m_VertexDeclarations.GetCount(); }
    uint16_t* LockSharedIndexBuffer(uint32_t indexCount, UINT& bytes);
    UINT FinishSharedIndices(UINT bytesWritten);
    IDirect3DIndexBuffer9* GetSharedIndexBuffer() const { return m_SharedIndexBuffer; }
    void ReleaseSharedIndexBuffer();
    IDirect3DVertexBuffer9* GetWhiteColorStream();
    // Before a draw: which UV set feeds each fixed-function unit that reads
    // one, and whether the vertices bring colours (the fixed-function key).
    void UpdateTexCoordSources(const ChannelAssignments& channels);

    // Render states, transforms, viewport and scissor, fog, lights and the
    // fixed-function record; every setter skips what the device already holds.
    void SetInvertProjectionMatrix(bool invert) override;
    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetUserBackfaceMode(bool enable) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() const override { return m_Wireframe; }
    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float outMatrix[16]) override;
    const float* GetWorldMatrix() const override;
    const float* GetViewMatrix() const override;
    const float* GetProjectionMatrix() const override;
    const float* GetDeviceProjectionMatrix() const override;
    void SetNormalizationBackface(int normalizationMode, bool backface) override;
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) override;
    void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                     float shininess) override;
    void SetColor(const float* color) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int outRect[4]) const override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_States.scissor == 1; }
    void GetScissorRect(int outRect[4]) const override;
    // A "ps_1_1" shader of the stages, else texture-stage states (D3D9Combiners.h).
    TextureCombinersHandle CreateTextureCombiners(int count, const TextureCombinerStage* stages,
                                                  uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& values) override;
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*colors)[4]) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filter, int wrap, int anisotropy, bool hasMips,
                          int colorSpace) override;
    void SetTextureTransform(int unit, int dimension, int texGen, bool identity, const float matrix[16]) override;
    void SetTextureName(TextureID, const char*) override {}
    void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(GpuSubProgram*) override {}
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;
    GPUSkinningInfo* CreateGPUSkinningInfo() override { return nullptr; }
    void DeleteGPUSkinningInfo(GPUSkinningInfo*) override {}
    void SkinOnGPU(GPUSkinningInfo*, bool) override {}
    void UpdateSkinSourceData(GPUSkinningInfo*, const VertexBufferData*, const BoneInfluence*, bool) override {}
    void UpdateSkinBonePoses(GPUSkinningInfo*, int, const float*) override {}
    // Render textures, render targets, resolves and read-back (GfxDeviceD3D9RenderSurfaces.cpp).
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t flags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t flags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int face) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void DiscardContents(RenderSurfaceHandle&) override {}
    void ClearActiveSurfacesClearedFlag() override {}
    void ClearSurfaceClearedFlag(RenderSurfaceHandle) override {}
    void SetSurfaceFlags(RenderSurfaceHandle, uint32_t, uint32_t) override {}
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    void FreeTextureID(TextureID) override {}
    // Textures (D3D9TextureManager.h).
    void UploadTexture2D(TextureID texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t flags, int skipMipLevels, int usage,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t flags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t flags) override;
    void DeleteTexture(TextureID texture) override;
    void UploadSparseTextureTile(TextureID, int, int, int, const uint8_t*, int, int) override {}
    D3D9TextureManager& GetTextureManager() { return m_Textures; }
    // The first bound colour surface writes colour (not a colour-less render texture).
    bool ActiveColorSurfaceHasColor() const;
    // Every unit whose cache holds the texture is unbound (before it becomes a target).
    void UnbindTextureEverywhere(TextureID texture);
    int GetFramePresentMode() override { return 0; }
    void FinishRendering() override {}
    uint32_t InsertCPUFence() override { return 0; }
    uint32_t GetNextCPUFence() override { return 0; }
    void WaitOnCPUFence(uint32_t) override {}
    void AcquireThreadOwnership() override {}
    void ReleaseThreadOwnership() override {}
    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;
    bool BeginRecording() override { return false; }
    bool EndRecording(GfxDisplayList**) override { return false; }
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                               int height) override;
    void BeforeDrawCall(bool immediate) override;
    void AfterDrawCall() override {}
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }
    void SetActiveContext(void*) override {}
    void SynchronizeStats() override {}
    void UnbindContextObjects() override {}
    int GetDefaultRTFormat() const override { return 0; }
    void* GetNativeTexturePointer(TextureID texture) override;
    // A plug-in's IDirect3DBaseTexture9 under a new ID (the answer), or under an ID it had.
    intptr_t CreateExternalTextureFromNative(intptr_t nativeTexture) override;
    void UpdateExternalTextureFromNative(TextureID texture, intptr_t nativeTexture) override;
    void DrawNullGeometry(GfxPrimitiveType, int, int) override {}
    void DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID, uint32_t) override {}
    void SetStereoTarget(int) override {}

    // The fixed-function key and record the setters keep, and what was last
    // sent of them (D3D9FixedFunction.h).
    FixedFunctionKeyD3D9 GetFixedFunctionKey() const { return m_FFKey; }
    const FixedFunctionStateD3D9& GetFixedFunctionState() const { return m_FixedFunction; }
    const AppliedFixedFunctionStateD3D9& GetAppliedFixedFunctionState() const { return m_AppliedFF; }

    // Immediate mode: vertices kept in memory, drawn from there through
    // Direct3D's own fixed-function pipeline.
    struct ImmediateVertexD3D9
    {
        float position[3];
        float normal[3];
        DWORD color;  // A << 24 | R << 16 | G << 8 | B
        float texCoords[8][3];
    };
    struct ImmediateModeD3D9
    {
        std::vector<ImmediateVertexD3D9> vertices;
        ImmediateVertexD3D9 current = {};
        GfxPrimitiveType primitiveType = kPrimitiveTriangles;
        IDirect3DVertexDeclaration9* declaration = nullptr;
        std::vector<uint16_t> quadIndices;
    };
    const ImmediateModeD3D9& GetImmediateMode() const { return m_Immediate; }
    // 8,192 quads' indices; the store draws once 8,188 vertices are held.
    static constexpr int kImmediateQuadIndices = 8192 * 6;
    static constexpr size_t kImmediateFlushVertices = 8188;

    // Render surfaces' Direct3D objects go before a reset and come back after it (contents lost).
    void ReleaseRenderSurfaceObjects();
    void RecreateRenderSurfaceObjects();

private:
    void ReleaseAllRenderSurfaces();
    bool BindRenderSurfaces(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel, int face,
                            int& width, int& height, bool& isBackBuffer);
    void ReleaseFrameQueries();
    // The renderer's per-draw property block into the bound programs; the block is emptied.
    void ApplyPerDrawProperties();
    // Every render-state cache unknown; the cull mode sent again.
    void ResetStateCaches();
    void ApplyCullMode();
    void ApplyStencilFaces();
    void SetDeviceProjection();
    void ForgetTextureBinding(TextureID texture);
    void SetRenderStateD3D(DWORD state, DWORD value);

    struct D3D9StateCache
    {
        const DeviceBlendState* blend = nullptr;
        float alphaRef = -1.0f;
        bool blendKnown = false;
        const DeviceDepthState* depth = nullptr;
        const DeviceStencilState* stencil = nullptr;
        int stencilRef = -1;
        const DeviceRasterState* raster = nullptr;
        int srcBlend = -1, dstBlend = -1, srcBlendAlpha = -1, dstBlendAlpha = -1, blendOp = -1, blendOpAlpha = -1;
        int alphaBlend = -1;
        int colorWriteMask = -1;
        int alphaFunc = -1;
        float alphaValue = -1.0f;
        int depthFunc = -1;
        int depthWrite = -1;
        DWORD stencilFaces[8] = {};
        int cullMode = -1;
        DWORD d3dCull = 0x7FFFFFFF;
        bool userBackface = false;
        bool transformBackface = false;
        int normalizationMode = -1;
        float depthBias = -1000.0f;
        float slopeDepthBias = -1000.0f;
        int scissor = -1;
        TextureID fragmentTextures[32];
        float fragmentMipBias[32];
        TextureID vertexTextures[4];
        float vertexMipBias[4];
        float fogColor[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        float fogStart = -1.0f, fogEnd = -1.0f, fogDensity = -1.0f;
        float ambient[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    };

    bool m_DeviceLost = false;
    int m_CurrentTargetWidth = 0;
    int m_CurrentTargetHeight = 0;
    int m_BackBufferWidth = 0;
    int m_BackBufferHeight = 0;
    IDirect3DPixelShader9* m_CurrentPixelShader = nullptr;
    unsigned m_BoundCombinerID = 0;
    bool m_SoftwareVertexProcessing = false;
    int m_CurrentFogMode = -1;
    GpuProgram* m_Programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* m_Layouts[kShaderTypeCount] = {};
    D3D9ConstantCache m_VertexConstants;
    D3D9ConstantCache m_PixelConstants;
    std::vector<IDirect3DQuery9*> m_FrameQueries;
    RenderSurfaceD3D9* m_ActiveColors[4] = {};
    int m_ActiveColorCount = 0;
    RenderSurfaceD3D9* m_ActiveDepth = nullptr;
    int m_ActiveMipLevel = 0;
    int m_ActiveFace = -1;
    bool m_TargetsBound = false;
    D3D9TextureManager m_Textures;
    std::vector<RenderSurfaceD3D9*> m_RenderSurfaces;

    struct D3D9BlendRecord : DeviceBlendState
    {
        int d3dSrc = 0, d3dDst = 0, d3dSrcAlpha = 0, d3dDstAlpha = 0, d3dOp = 0, d3dOpAlpha = 0;
        uint8_t d3dColorWriteMask = 0;
        int d3dAlphaFunc = 0;
    };
    struct D3D9DepthRecord : DeviceDepthState
    {
        int d3dDepthFunc = 0;
    };
    struct D3D9StencilRecord : DeviceStencilState
    {
        DWORD d3dFaces[8] = {};
    };
    DeviceStateCache<D3D9BlendRecord, D3D9DepthRecord, D3D9StencilRecord, DeviceRasterState> m_StateObjects;
    D3D9StateCache m_States;
    FixedFunctionKeyD3D9 m_FFKey = 0;
    FixedFunctionStateD3D9 m_FixedFunction;
    // Also what Direct3D holds as vertex shader, whichever path bound it.
    AppliedFixedFunctionStateD3D9 m_AppliedFF;
    // Whether the previous draw was immediate mode: a switch sends everything again.
    bool m_LastDrawImmediate = false;
    ImmediateModeD3D9 m_Immediate;
    DeviceTransformState m_Transform;
    Matrix4x4f m_DeviceProjection;
    DynamicVBOD3D9* m_DynamicVBO = nullptr;
    D3D9VertexDeclarationCache m_VertexDeclarations;
    IDirect3DIndexBuffer9* m_SharedIndexBuffer = nullptr;
    UINT m_SharedIndexSize = 0;
    UINT m_SharedIndexOffset = 0;
    IDirect3DVertexBuffer9* m_WhiteColorStream = nullptr;
    bool m_Wireframe = false;
    int m_Viewport[4] = {};
    int m_Scissor[4] = {};
};

// The device of kind 1, or null (the reason on the console). The reference
// rasterizer is the runtime's REF device type.
GfxDevice* CreateD3D9GfxDevice(bool useReferenceRasterizer);

// Creates the Direct3D device on first use and resets it afterwards; the four
// outputs are colour, display and depth bytes and the samples chosen.
bool InitD3DDevice(GfxDeviceD3D9* device, HWND window, int windowWidth, int windowHeight, int renderWidth,
                   int renderHeight, int refreshRate, bool fullscreen, int vsyncCount, int sampleCount,
                   int& colorBytes, int& displayBytes, int& depthBytes, int& chosenSamples);
// The lost-device protocol: a reset of the current parameters, and the test
// that decides whether one is due; false while the device stays lost.
bool ResetD3DDevice();
bool HandleD3DDeviceLost();
// Of the real device (the one behind a threaded client).
void SetD3D9DeviceLost(bool lost);
IDirect3DDevice9* GetD3DDevice();
// The Direct3D 9 device that exists (behind the client, if one is in front); null without one.
GfxDeviceD3D9* GetD3D9GfxDevice();
// The device was made with mixed vertex processing.
bool IsD3D9MixedVertexProcessing();
// The back buffer's records, the depth of the bound targets, the window mode.
RenderSurfaceD3D9& GetD3D9BackBufferColor();
RenderSurfaceD3D9& GetD3D9BackBufferDepth();
void SetD3D9TargetDepth(bool hasDepth, D3DFORMAT format);
bool IsD3D9Windowed();
// Of n samples or fewer, the first count the adapter takes for the format (none: 0).
D3DMULTISAMPLE_TYPE FindSupportedMultisampleType(int samples, D3DFORMAT format);
// The presentation parameters of the last creation or reset.
const D3DPRESENT_PARAMETERS& GetD3D9PresentParameters();
