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
// GfxDeviceGLTextures.cpp (texture names, sampler state and uploads),
// GfxDeviceGLRenderSurfaces.cpp (render surfaces over framebuffer objects,
// resolves and read-back), GfxDeviceGLFixedFunction.cpp (lights, material,
// fog, texture units and combiners).
//
// GfxDeviceGLBuffers.cpp (meshes in GL buffers, streaming geometry from
// client memory, immediate mode; VBOGL.h, StreamingVertexBufferGL.h and
// GLVertexInput.h hold their parts).
//
// GfxDeviceGLPrograms.cpp (ARB and GLSL programs, ArbGpuProgram.h and
// GlslGpuProgram.h: creation, binding to the vertex and fragment stages,
// their values and the per-draw built-ins).
//
// GfxDeviceGLCompute.cpp (compute programs over GLSL compute text, compute
// buffers as shader storage buffers, constant buffers as uniform buffers;
// only where the context has compute, see hasComputeShaders).
//
// Behind a threaded client the device runs on the worker thread: its context
// is current there, and moves to the main thread while that owns the device.

#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"
#include "Runtime/GraphicsDevice/OpenGL/GLVertexInput.h"
#include "Runtime/GraphicsDevice/TextureUploadHelpers.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

class ProgramParameterLayout;
class StreamingVertexBufferGL;
struct GLProgramFog;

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

// The device's record behind a render-surface handle.
struct RenderSurfaceGL : RenderSurfaceBase
{
    unsigned renderBuffer = 0;
    // A render-texture format for colour surfaces, a depth format (0 none,
    // 1 16-bit, 2 24-bit with stencil) for depth surfaces.
    int format = 0;
    int dimension = 2; // colour surfaces: 2, or 4 for a cube
};

// Render-surface creation flags.
enum
{
    kGLSurfaceMipMap = 1 << 1,
    kGLSurfaceSRGB = 1 << 2,
    kGLSurfaceShadowMap = 1 << 3,
    kGLSurfaceAutoGenMips = 1 << 7,
};

// How much of a 2D texture goes to the device: which source levels, at what
// size, and how much memory that takes. Widths and heights come in as the
// texture's base size.
// The levels a 2D upload sends (TextureUploadHelpers.h).
using GLTextureUploadSize = TextureUploadLevels;

constexpr int kGLMaxTextureUnits = 32;
constexpr int kGLMaxRenderTargets = 8;
constexpr int kGLMaxLights = 8;

class GfxDeviceGL : public GfxThreadableDevice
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
                                                  uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, int dimension,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, int dimension, int filterMode, int wrapMode, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetTextureTransform(int unit, int dimension, int texGenMode, bool identity, const float matrix[16]) override;

    GpuProgram* CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(GpuSubProgram* subProgram) override;
    // Binds the programs (each may be null) and uploads their prepared values.
    void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                              const ProgramParameterLayout* const layouts[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override;
    // Builds the variant's program for the fog mode, which fills that mode's layout.
    void CreateShaderParameters(GpuSubProgram* variant, int fogMode) override;
    // A program bound behind the stage's record: the record no longer knows what is bound.
    void ForgetProgramStage(ShaderType stage);
    // A GL program about to be deleted stops being the stage's bound one.
    void ForgetProgram(ShaderType stage, unsigned glProgram);
    // The stage's bound GL program: -1 unknown, 0 none.
    int64_t GetBoundGLProgram(ShaderType stage) const { return m_ProgramStages[stage].glProgram; }
    GLProgramFog GetProgramFog() const;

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

    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 int dimension, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 int dimension, int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void DiscardContents(RenderSurfaceHandle&) override {}
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    // True while the first target is a depth-format colour surface.
    bool ColorWritesSuppressed() const;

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

    // Chooses the source levels and size of a 2D upload under maxTextureSize
    // and the video-memory budget; true when the texture was made smaller.
    bool ComputeTextureUploadSize(int skipMipLevels, int sourceFormat, int uploadFormat, int mipCount,
                                  bool compressed, GLTextureUploadSize& size) const;
    // The device's account of a texture's memory, replacing what the ID had
    // (0 removes it); the budget of later uploads counts it.
    void RegisterTextureMemory(TextureID texture, size_t bytes);
    size_t GetUsedTextureMemory() const { return m_TextureMemoryTotal; }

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

    // Uploads the per-draw built-ins of the bound programs and applies the
    // pending per-renderer property block, which it empties.
    void BeforeDrawCall(bool immediateMode) override;
    bool GLESQueryA() override { return false; }
    bool GLESQueryAForIndex(int) override { return false; }
    bool GLESQueryB() override { return false; }
    bool GLESQueryBForIndex(int) override { return false; }
    void SetActiveContext(void* context) override;
    // Behind a worker thread the context goes with the device's ownership.
    void ActivateOnCurrentThread(bool isWorker) override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    int GetCurrentTargetWidth() const override { return m_TargetWidth; }
    int GetCurrentTargetHeight() const override { return m_TargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetCurrentWindowSize(int width, int height) override;
    void UnbindContextObjects() override;

    // Combiner passes with their bindings and constant colours already
    // evaluated (what SetTextureCombiners hands on).
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*colors)[4]) override;
    bool IsCombinerStageSupported(uint32_t colorCombiner) const override;
    void SetTextureCombinersThreadable(int stageCount, const GLCombinerStage* stages, const TexEnvData* bindings,
                                       const float (*colors)[4]);
    // Whether the driver can run a three-operand colour word.
    bool IsCombineModeSupported(uint32_t colorWord) const;
    void DisableTextureUnit(int unit);

    // Compute, where the context has OpenGL 4.3 (or the compute and storage
    // buffer extensions); elsewhere each operation does nothing and the first
    // one logs why.
    void CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags) override;
    void DestroyComputeBuffer(ComputeBufferID buffer) override;
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t size) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destOffset) override;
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
    // The GL buffer behind a compute buffer, 0 when the ID names none.
    unsigned GetComputeBufferGLName(ComputeBufferID buffer) const;

    // Where draws take their vertices from.
    GLVertexInput& GetVertexInput() { return m_VertexInput; }

    // The GL name of a texture ID, made on first use.
    static unsigned GetGLTextureName(TextureID texture);

private:
    bool DrawOrderIsFree() const override;
    struct SparseTextureGL
    {
        int width = 0;
        int height = 0;
        int tileWidth = 1;
        int tileHeight = 1;
        int sparseLevels = 0;
        unsigned format = 0;
        unsigned type = 0;
    };

    struct ComputeBufferGL
    {
        unsigned buffer = 0;
        unsigned counter = 0; // append and counter buffers' hidden count
        size_t size = 0;
    };
    // False (logged once) when the context has no compute.
    bool ComputeAvailable();
    void BindComputeBuffer(int bindPoint, ComputeBufferID buffer);

    void BindForUpload(TextureID texture, int dimension);
    void EnsureFramebuffers();
    // Reads from the bound framebuffer, going through a copy when it is the
    // screen manager's main framebuffer (which cannot be read directly).
    void ReadPixels(int x, int y, int width, int height, unsigned format, unsigned type, void* destination);
    void AllocateRenderbuffer(RenderSurfaceGL& surface, unsigned internalFormat, int samples);
    void ApplyFrontFace();
    void ApplyCombinerWord(int unit, uint32_t word, bool alpha);
    void SelectUnit(int unit);
    void BindProgramStage(ShaderType stage, GpuProgram* program, const ProgramParameterLayout* layout, int fogMode);
    void UnbindProgramKind(ShaderType stage, int kind);
    void ApplyPropertyBlock();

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
    std::unordered_map<ComputeBufferID, ComputeBufferGL> m_ComputeBuffers;
    bool m_ComputeMissingLogged = false;

    float m_WorldMatrix[16];
    float m_ViewMatrix[16];
    float m_ProjectionMatrix[16];
    int m_Viewport[4] = {};
    int m_ScissorRect[4] = {};
    bool m_InvertCulling = false;
    bool m_UserBackface = false;
    bool m_Wireframe = false;
    // What each program stage has bound: kind -1 and program -1 unknown,
    // kind -1 and program 0 none.
    struct ProgramStage
    {
        GpuProgram* program = nullptr;
        const ProgramParameterLayout* layout = nullptr;
        int kind = -1;
        int64_t glProgram = -1;
    };
    ProgramStage m_ProgramStages[kShaderTypeCount];
    int m_TargetWidth = 0;
    int m_TargetHeight = 0;
    StreamingVertexBufferGL* m_DynamicVBO = nullptr;
    GLVertexInput m_VertexInput;
    // Immediate mode records its calls as words and replays them at the end:
    // {0, x, y, z} vertex, {1, x, y, z} normal, {2, r, g, b, a} colour,
    // {3, x, y, z} texture coordinate of every unit, {4, unit, x, y, z} of one.
    GfxPrimitiveType m_ImmediateType = kPrimitiveTriangles;
    std::vector<uint32_t> m_ImmediateCommands;
    RenderSurfaceGL m_BackBufferColorRecord;
    RenderSurfaceGL m_BackBufferDepthRecord;

    unsigned m_Framebuffer = 0;
    unsigned m_AuxFramebuffer = 0;
    // The active render targets; none until the first SetRenderTargets.
    bool m_TargetsKnown = false;
    int m_ActiveColorCount = 0;
    RenderSurfaceGL* m_ActiveColors[kGLMaxRenderTargets] = {};
    RenderSurfaceGL* m_ActiveDepth = nullptr;
    int m_ActiveMipLevel = 0;
    int m_ActiveFace = -1;
    int m_AttachedColorCount = 0;

    std::map<TextureID, size_t> m_TextureMemory;
    size_t m_TextureMemoryTotal = 0;
    std::map<TextureID, SparseTextureGL> m_SparseTextures;
    int m_FramesBegun = 0;
    int m_FramesPresented = 0;
};

// The GL mode of a primitive type, and how many primitives a count of its
// indices or vertices makes.
unsigned GetGLPrimitiveMode(GfxPrimitiveType type);
int CountGLPrimitives(GfxPrimitiveType type, int count);

// Creates the master context, makes it current, loads the entry points,
// fills the capabilities and builds the device; null (logged) when no
// OpenGL context can be had.
GfxDevice* CreateGfxDeviceGL();
