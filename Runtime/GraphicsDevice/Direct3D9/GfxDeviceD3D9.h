#pragma once
// The Direct3D 9 device: creating the Direct3D device and its back buffer
// (an off-screen target of the engine's size when it renders at a size other
// than the window's), resets on mode changes, the lost-device protocol,
// frames, presentation with its limit on frames queued ahead of the GPU,
// clears, and the shader-constant caches.
//
// The state, buffer, texture, render-texture, program and fixed-function
// operations are accepted and kept the way a device without them keeps them
// (the geometry in CPU memory, nothing drawn) until their parts of the device
// are built.
//
//   GfxDevice* device = CreateD3D9GfxDevice(false);   // null: the reason is on the console
//   device->BeginFrame(); ... device->EndFrame(); device->PresentFrame();
//   if (!device->IsValidState()) device->HandleInvalidState();

#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9VertexDeclarations.h"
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
    // Which texture coordinates feed the fixed-function units; kept by the
    // fixed-function state, which this device does not build yet.
    void UpdateTexCoordSources(const ChannelAssignments&) {}

    // Accepted as a device without these features does, until their parts are built.
    const DeviceBlendState* CreateBlendState(const GfxBlendState&) override { return &m_BlendState; }
    const DeviceDepthState* CreateDepthState(const GfxDepthState&) override { return &m_DepthState; }
    const DeviceStencilState* CreateStencilState(const GfxStencilState&) override { return &m_StencilState; }
    const DeviceRasterState* CreateRasterState(const GfxRasterState&) override { return &m_RasterState; }
    void SetBlendState(const DeviceBlendState*, float) override {}
    void SetRasterState(const DeviceRasterState*) override {}
    void SetDepthState(const DeviceDepthState*) override {}
    void SetStencilState(const DeviceStencilState*, int) override {}
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool) override {}
    void SetWireframe(bool enable) override { m_Wireframe = enable; }
    bool GetWireframe() const override { return m_Wireframe; }
    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float outMatrix[16]) override;
    const float* GetWorldMatrix() const override { return m_World; }
    const float* GetViewMatrix() const override { return m_View; }
    const float* GetProjectionMatrix() const override { return m_Projection; }
    const float* GetDeviceProjectionMatrix() const override { return m_Projection; }
    void SetNormalizationBackface(int, bool) override {}
    void SetFFLighting(bool, bool, int) override {}
    void SetMaterial(const float*, const float*, const float*, const float*, float) override {}
    void SetColor(const float*) override {}
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int outRect[4]) const override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override { m_ScissorEnabled = false; }
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    void GetScissorRect(int outRect[4]) const override;
    TextureCombinersHandle CreateTextureCombiners(int, const TextureCombinerStage*, uint32_t) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override { combiners = TextureCombinersHandle(); }
    void SetTextureCombiners(TextureCombinersHandle, const CombinerStageSource&) override {}
    void SetTextureCombinersThreadable(TextureCombinersHandle, const TexEnvData*, const float (*)[4]) override {}
    void SetTexture(ShaderType, int, int, TextureID, int, float) override {}
    void SetTextureParams(TextureID, int, int, int, int, bool, int) override {}
    void SetTextureTransform(int, int, int, bool, const float*) override {}
    void SetTextureName(TextureID, const char*) override {}
    void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(GpuSubProgram*) override {}
    void DisableLights(int) override {}
    void SetLight(int, const GfxVertexLight&) override {}
    void SetAmbient(const float*) override {}
    void EnableFog(const GfxFogParams&) override {}
    void DisableFog() override {}
    VBO* CreateVBO() override;
    StreamingVertexBuffer& GetDynamicVBO() override;
    GPUSkinningInfo* CreateGPUSkinningInfo() override { return nullptr; }
    void DeleteGPUSkinningInfo(GPUSkinningInfo*) override {}
    void SkinOnGPU(GPUSkinningInfo*, bool) override {}
    void UpdateSkinSourceData(GPUSkinningInfo*, const VertexBufferData*, const BoneInfluence*, bool) override {}
    void UpdateSkinBonePoses(GPUSkinningInfo*, int, const float*) override {}
    RenderSurfaceHandle CreateRenderColorSurface(TextureID, int, int, int, int, int, int, uint32_t) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID, int, int, int, int, int, uint32_t) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override { surface.Reset(); }
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int face) override;
    void ResolveColorSurface(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void ResolveDepthIntoTexture(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void DiscardContents(RenderSurfaceHandle&) override {}
    void ClearActiveSurfacesClearedFlag() override {}
    void ClearSurfaceClearedFlag(RenderSurfaceHandle) override {}
    void SetSurfaceFlags(RenderSurfaceHandle, uint32_t, uint32_t) override {}
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    void FreeTextureID(TextureID) override {}
    void UploadTexture2D(TextureID, int, const uint8_t*, int, int, int, int, int, uint32_t, int, int, int) override {}
    void UploadTextureSubData2D(TextureID, const uint8_t*, int, int, int, int, int, int, int, int) override {}
    void UploadTextureCube(TextureID, const uint8_t*, int, int, int, int, int, uint32_t, int) override {}
    void UploadTexture3D(TextureID, const uint8_t*, int, int, int, int, int, int, uint32_t) override {}
    void DeleteTexture(TextureID) override {}
    void UploadSparseTextureTile(TextureID, int, int, int, const uint8_t*, int, int) override {}
    int GetFramePresentMode() override { return 0; }
    void FinishRendering() override {}
    uint32_t InsertCPUFence() override { return 0; }
    uint32_t GetNextCPUFence() override { return 0; }
    void WaitOnCPUFence(uint32_t) override {}
    void AcquireThreadOwnership() override {}
    void ReleaseThreadOwnership() override {}
    void ImmediateVertex(float, float, float) override {}
    void ImmediateNormal(float, float, float) override {}
    void ImmediateColor(float, float, float, float) override {}
    void ImmediateTexCoordAll(float, float, float) override {}
    void ImmediateTexCoord(int, float, float, float) override {}
    void ImmediateBegin(GfxPrimitiveType) override {}
    void ImmediateEnd() override {}
    bool BeginRecording() override { return false; }
    bool EndRecording(GfxDisplayList**) override { return false; }
    bool CaptureScreenshot(int, int, int, int, uint8_t*) override { return false; }
    bool ReadbackImage(ImageReference&, int, int, int, int, int, int) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceHandle, RenderSurfaceHandle, int, int, int, int) override {}
    void BeforeDrawCall(bool) override {}
    void AfterDrawCall() override {}
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }
    void SetActiveContext(void*) override {}
    void SynchronizeStats() override {}
    void UnbindContextObjects() override {}
    int GetDefaultRTFormat() const override { return 0; }
    void* GetNativeTexturePointer(TextureID) override { return nullptr; }
    void DrawNullGeometry(GfxPrimitiveType, int, int) override {}
    void DrawNullGeometryIndirect(GfxPrimitiveType, ComputeBufferID, uint32_t) override {}
    void SetStereoTarget(int) override {}

private:
    void ReleaseFrameQueries();

    bool m_DeviceLost = false;
    int m_CurrentTargetWidth = 0;
    int m_CurrentTargetHeight = 0;
    int m_BackBufferWidth = 0;
    int m_BackBufferHeight = 0;
    IDirect3DVertexShader9* m_CurrentVertexShader = nullptr;
    IDirect3DPixelShader9* m_CurrentPixelShader = nullptr;
    unsigned m_BoundCombinerID = 0;
    int m_CurrentFogMode = -1;
    GpuProgram* m_Programs[kShaderTypeCount] = {};
    const ProgramParameterLayout* m_Layouts[kShaderTypeCount] = {};
    D3D9ConstantCache m_VertexConstants;
    D3D9ConstantCache m_PixelConstants;
    std::vector<IDirect3DQuery9*> m_FrameQueries;
    RenderSurfaceD3D9* m_ActiveColor = nullptr;
    RenderSurfaceD3D9* m_ActiveDepth = nullptr;

    DeviceBlendState m_BlendState;
    DeviceDepthState m_DepthState;
    DeviceStencilState m_StencilState;
    DeviceRasterState m_RasterState;
    DynamicVBOD3D9* m_DynamicVBO = nullptr;
    D3D9VertexDeclarationCache m_VertexDeclarations;
    IDirect3DIndexBuffer9* m_SharedIndexBuffer = nullptr;
    UINT m_SharedIndexSize = 0;
    UINT m_SharedIndexOffset = 0;
    IDirect3DVertexBuffer9* m_WhiteColorStream = nullptr;
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    bool m_ScissorEnabled = false;
    int m_Viewport[4] = {};
    int m_Scissor[4] = {};
    float m_World[16];
    float m_View[16];
    float m_Projection[16];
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
// The presentation parameters of the last creation or reset.
const D3DPRESENT_PARAMETERS& GetD3D9PresentParameters();
