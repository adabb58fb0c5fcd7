#pragma once
// The desktop OpenGL device. It draws on the active context of GLContext.h,
// current on the thread that owns the device, and keeps a shadow of every
// piece of GL state it sets, so that a setter whose value the context already
// holds makes no GL call. Every GL call goes through g_GL (GLEntryPoints.h).
//
//   GfxDevice* device = CreateGfxDeviceGL();   // master context, capabilities, device
//
// The sources follow the device's areas: GfxDeviceGL.cpp (creation, frames,
// matrices, viewport), GfxDeviceGLStates.cpp (state objects and clears),
// GfxDeviceGLTextures.cpp (texture names and sampler state),
// GfxDeviceGLFixedFunction.cpp (lights, material, fog, texture units and
// combiners).
//
// Vertex buffers, texture uploads, render surfaces and GPU programs are not
// part of this device yet: buffers keep their data on the CPU and draw
// nothing, uploads and surfaces log once that they are missing, and programs
// are never created (every pass runs the fixed-function pipeline).

#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"

#include <cstdint>

class NullDynamicVBO;

// The device's records: each state object with its GL values.
struct GLBlendState : DeviceBlendState
{
    unsigned srcFactor = 0;
    unsigned dstFactor = 0;
    unsigned srcFactorAlpha = 0;
    unsigned dstFactorAlpha = 0;
    unsigned equation = 0;
    unsigned equationAlpha = 0;
    unsigned alphaFunc = 0;
};
struct GLDepthState : DeviceDepthState
{
    unsigned depthFunc = 0;
};
struct GLStencilState : DeviceStencilState
{
    // front compare, fail, depth-fail, pass; then the same for the back face
    unsigned values[8] = {};
};
struct GLRasterState : DeviceRasterState
{
};

// One stage of a fixed-function combiner pass: the binding it samples, its
// two combiner words and its constant colour.
struct GLCombinerStage
{
    uint32_t colorWord = 0;
    uint32_t alphaWord = 0;
};

constexpr int kGLMaxTextureUnits = 32;
constexpr int kGLMaxLights = 8;

class GfxDeviceGL : public GfxDevice
{
public:
    GfxDeviceGL();
    ~GfxDeviceGL() override;

    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, int stencil) override;
    // Projections stay in OpenGL's form on this device.
    void SetInvertProjectionMatrix(bool) override {}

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
    const float* GetDeviceProjectionMatrix() const override { return GetProjectionMatrix(); }
    void SetNormalizationBackface(int normalizationMode, bool backface) override;

    void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) override;
    void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                     float shininess) override;
    void SetColor(const float color[4]) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int outRect[4]) const override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_Shadow.scissor == 1; }
    void GetScissorRect(int outRect[4]) const override;

    TextureCombinersHandle CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                  const PropertySheet* props, uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const PropertySheet* props) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetTextureTransform(int unit, int dimension, int texGenMode, bool identity, const float matrix[16]) override;

    void SetShadersMainThread(ShaderVariantProgram* programs[kShaderTypeCount], const PropertySheet* props) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(ShaderVariantProgram*) override {}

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

    RenderSurfaceHandle CreateRenderColorSurface(TextureID, int, int, int, int, int, int, uint32_t) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID, int, int, int, int, int, uint32_t) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override { surface.Reset(); }
    void SetRenderTargets(int, RenderSurfaceHandle*, RenderSurfaceHandle, int, int) override;
    void ResolveColorSurface(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void DiscardContents(RenderSurfaceHandle&) override {}
    RenderSurfaceHandle GetActiveRenderColorSurface(int) override { return RenderSurfaceHandle(); }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return RenderSurfaceHandle(); }

    void UploadTexture2D(TextureID, int, const uint8_t*, int, int, int, int, int, uint32_t, int, int, int) override;
    void UploadTextureSubData2D(TextureID, const uint8_t*, int, int, int, int, int, int, int, int) override;
    void UploadTextureCube(TextureID, const uint8_t*, int, int, int, int, int, uint32_t, int) override;
    void UploadTexture3D(TextureID, const uint8_t*, int, int, int, int, int, int, uint32_t) override;
    void DeleteTexture(TextureID texture) override;

    int GetFramePresentMode() override { return 0; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    void FinishRendering() override;

    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;

    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference&, int, int, int, int, int, int) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle, RenderSurfaceHandle, int, int, int, int) override;

    void BeforeDrawCall(bool) override {}
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }
    void SetActiveContext(void* context) override;

    int GetCurrentTargetWidth() const override { return m_TargetWidth; }
    int GetCurrentTargetHeight() const override { return m_TargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetCurrentWindowSize(int width, int height) override;
    void UnbindContextObjects() override;

    // Combiner passes with their bindings and constant colours already
    // evaluated (what SetTextureCombiners hands on).
    void SetTextureCombinersThreadable(int stageCount, const GLCombinerStage* stages, const TexEnvData* bindings,
                                       const float (*colors)[4]);
    // Whether the driver can run a three-operand colour word.
    bool IsCombineModeSupported(uint32_t colorWord) const;
    void DisableTextureUnit(int unit);

    // The GL name of a texture ID, made on first use.
    static unsigned GetGLTextureName(TextureID texture);

private:
    void ApplyFrontFace();
    void ApplyCombinerWord(int unit, uint32_t word, bool alpha);
    void SelectUnit(int unit);

    DeviceStateCache<GLBlendState, GLDepthState, GLStencilState, GLRasterState> m_StateObjects;

    // The state shadow: -1 (or -1.0) is unknown and makes the next setter send.
    struct TextureUnit
    {
        int name = -1;
        int target = -1;        // the enabled texture dimension; 0 none
        int64_t colorWord = -1;
        int64_t alphaWord = -1;
        float color[4] = {-1, -1, -1, -1};
        int texGen = -1;
        float mipBias = 1000000.0f;
    };
    struct Light
    {
        int enabled = -1;
        float quadAtten = -1.0f;
        float spotAngle = -1000.0f;
    };
    struct Shadow
    {
        const DeviceBlendState* blend = nullptr;
        const DeviceDepthState* depth = nullptr;
        const DeviceStencilState* stencil = nullptr;
        const DeviceRasterState* raster = nullptr;
        bool blendKnown = false, depthKnown = false, stencilKnown = false;
        int stencilRef = -1;
        int depthFunc = -1;
        int depthWrite = -1;
        int blending = -1;
        int64_t blendFactors[4] = {-1, -1, -1, -1};
        int64_t blendEquations[2] = {-1, -1};
        int alphaFunc = -1;
        float alphaRef = -1.0f;
        int colorMask = -1;
        int cullMode = -1;
        float offsetFactor = -1000.0f;
        float offsetUnits = -1000.0f;
        int normalization = -1;
        int lighting = -1;
        int separateSpecular = -1;
        int colorMaterial = -1;
        float ambient[4] = {-1, -1, -1, -1};
        float material[4][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}};
        float shininess = -1.0f;
        int scissor = -1;
        int fogMode = 0;
        float fogColor[4] = {-1, -1, -1, -1};
        float fogStart = -1.0f;
        float fogEnd = -1.0f;
        float fogDensity = 0.0f;
        TextureUnit units[kGLMaxTextureUnits];
        Light lights[kGLMaxLights];
    };
    Shadow m_Shadow;

    float m_WorldMatrix[16];
    float m_ViewMatrix[16];
    float m_ProjectionMatrix[16];
    int m_Viewport[4] = {};
    int m_ScissorRect[4] = {};
    bool m_InvertCulling = false;
    bool m_UserBackface = false;
    bool m_Wireframe = false;
    bool m_ShaderActive[kShaderTypeCount] = {};
    int m_TargetWidth = 0;
    int m_TargetHeight = 0;
    NullDynamicVBO* m_DynamicVBO = nullptr;
    RenderSurfaceBase m_BackBufferColorRecord = RenderSurfaceBase::BackBuffer(true);
    RenderSurfaceBase m_BackBufferDepthRecord = RenderSurfaceBase::BackBuffer(false);
    int m_FramesBegun = 0;
    int m_FramesPresented = 0;
};

// Creates the master context, makes it current, loads the entry points,
// fills the capabilities and builds the device; null (logged) when no
// OpenGL context can be had.
GfxDevice* CreateGfxDeviceGL();
