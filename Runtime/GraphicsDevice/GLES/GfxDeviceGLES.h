#pragma once
// What the OpenGL ES 2.0 and 3.0 devices share: the state block, transforms,
// lights, fog and the other fixed-function values, texture-unit transforms,
// combiner stages, the pass's own program, immediate-mode vertices, the
// texgen queries, and the steps of draw preparation that are the same on both
// (publishing fixed-function values, the per-draw matrices, the renderer's
// property block). Each device adds its context, render state, textures,
// surfaces, buffers and its own BeforeDrawCall.
//
// Every GL call goes through the loaded table (GLESEntryPoints.h), on the
// thread that owns the device, with its context current.

#include "Runtime/GraphicsDevice/DeviceStateCache.h"
#include "Runtime/GraphicsDevice/GLES/GLESDeviceState.h"
#include "Runtime/GraphicsDevice/GLES/UniformBufferSet.h"
#include "Runtime/GraphicsDevice/GfxThreadableDevice.h"

#include <cstdint>
#include <vector>

class BuiltinShaderParamIndices;
class ProgramParameterLayout;
struct UniformValueCache;

// The device's records: each state object with its GL values.
struct GLESBlendState : DeviceBlendState
{
    unsigned srcFactor = 0;
    unsigned dstFactor = 0;
    unsigned srcFactorAlpha = 0;
    unsigned dstFactorAlpha = 0;
    unsigned equation = 0;
    unsigned equationAlpha = 0;
    unsigned alphaFunc = 0;
};
struct GLESDepthState : DeviceDepthState
{
    unsigned depthFunc = 0;
};
struct GLESStencilState : DeviceStencilState
{
    // front compare, fail, depth-fail, pass; then the same for the back face
    unsigned values[8] = {};
};
struct GLESRasterState : DeviceRasterState
{
};

// The stages of a fixed-function pass, as CreateTextureCombiners made them.
struct GLESTextureCombiners
{
    std::vector<TextureCombinerStage> stages;
};

class GfxDeviceGLES : public GfxThreadableDevice
{
public:
    GfxDeviceGLES();
    ~GfxDeviceGLES() override;

    // Projections stay in OpenGL's form; neither sRGB writes nor wireframe exist on OpenGL ES.
    void SetInvertProjectionMatrix(bool) override {}
    void SetSRGBWrite(bool) override {}
    bool GetSRGBWrite() override { return false; }
    void SetWireframe(bool) override {}
    bool GetWireframe() const override { return false; }

    const DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;

    void SetUserBackfaceMode(bool enable) override;
    void SetNormalizationBackface(int normalizationMode, bool backface) override;

    // A new view leaves the world at identity; matrices are column-major.
    void SetWorldMatrix(const float matrix[16]) override;
    void SetViewMatrix(const float matrix[16]) override;
    void SetProjectionMatrix(const float matrix[16]) override;
    void GetWorldViewMatrix(float outMatrix[16]) override;
    const float* GetWorldMatrix() const override;
    const float* GetViewMatrix() const override;
    const float* GetProjectionMatrix() const override;
    const float* GetDeviceProjectionMatrix() const override { return GetProjectionMatrix(); }

    void SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode) override;
    void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                     float shininess) override;
    void SetColor(const float color[4]) override;
    void SetAmbient(const float ambient[4]) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;

    void GetViewport(int outRect[4]) const override;
    bool IsScissorEnabled() const override { return m_State.scissor == 1; }
    void GetScissorRect(int outRect[4]) const override;

    TextureCombinersHandle CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                  uint32_t flags) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source) override;
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*colors)[4]) override;
    void SetTextureTransform(int unit, int dimension, int texGenMode, bool identity, const float matrix[16]) override;

    GpuProgram* CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    void SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values) override;
    // Takes the vertex stage's entries: a combined OpenGL ES program becomes
    // the pass's program with a copy of its values; anything else means fixed function.
    void SetShadersThreadable(const VertexChannelBinding* channels, GpuProgram* const programs[kShaderTypeCount],
                              const ProgramParameterLayout* const layouts[kShaderTypeCount],
                              const uint8_t* const buffers[kShaderTypeCount]) override;
    void CreateShaderParameters(GpuSubProgram* variant, int fogMode) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(GpuSubProgram* subProgram) override;

    // The texgen queries that decide the extra vertex attributes: units whose
    // texgen reads the position or the normal (none while a program is set).
    bool GLESQueryA() override;
    bool GLESQueryAForIndex(int unit) override;
    bool GLESQueryB() override;
    bool GLESQueryBForIndex(int unit) override;
    // The unit's texgen mode; 0 with a program set or past the active units.
    int GetUnitTexGenMode(int unit) const;

    GPUSkinningInfo* CreateGPUSkinningInfo() override { return nullptr; }
    void DeleteGPUSkinningInfo(GPUSkinningInfo*) override {}
    void SkinOnGPU(GPUSkinningInfo*, bool) override {}
    void UpdateSkinSourceData(GPUSkinningInfo*, const VertexBufferData*, const BoneInfluence*, bool) override {}
    void UpdateSkinBonePoses(GPUSkinningInfo*, int, const float*) override {}

    // Immediate mode gathers vertices; each device draws them in ImmediateEnd.
    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;

    int GetFramePresentMode() override { return 0; }
    void FinishRendering() override;

    GLESDeviceState& GetState() { return m_State; }
    const GLESDeviceState& GetState() const { return m_State; }
    // The uniform blocks' buffers (OpenGL ES 3.0; the 2.0 device's stays empty).
    UniformBufferSet& GetUniformBuffers() { return m_UniformBuffers; }

    // The texture matrix a unit's texgen mode makes of its own matrix and the
    // transforms (an unknown mode logs "Unknown TexGen mode %d" and gives identity).
    Matrix4x4f ComputeTexGenMatrix(int unit);

protected:
    // Whether an immediate batch of count vertices ends before the next one:
    // large batches are drawn at a whole primitive.
    static bool ImmediateBatchIsFull(size_t count, GfxPrimitiveType type)
    {
        return count >= 2044 && count % (type == kPrimitiveTriangles ? 3 : 4) == 0;
    }
    // Recomputes the world-view product when the world or the view changed.
    void UpdateWorldViewMatrix();
    // Material, fog and alpha reference into the built-in values the programs read.
    void PublishFixedFunctionValues();
    // The fixed-function colour and the units' constant colours.
    void PublishCombinerColors();
    // The per-draw matrices and "zarvo_Scale" at the locations the program has.
    // Matrices the program declares inside a uniform block go into the block's
    // uniform buffer (blocks: the layout that lists the program's blocks).
    void UploadBuiltinMatrices(const BuiltinShaderParamIndices& indices, UniformValueCache& cache,
                               const ProgramParameterLayout* blocks = nullptr);
    // Writes bytes at a member's offset into the uniform buffer of the
    // layout's block blockID (recording the block's binding); nothing when
    // the layout has no such block.
    void WriteUniformBlockValue(const ProgramParameterLayout& blocks, int blockID, int offset, const void* data,
                                int bytes);
    // The renderer's property block, for names the program's layout knows; then emptied.
    void ApplyPropertyBlock(const ProgramParameterLayout& layout, UniformValueCache& cache);
    // Resets the shared part of the state block (every value unknown).
    void ResetSharedState();
    // Enables exactly the masked vertex attribute arrays, by difference.
    void SetEnabledAttributes(uint32_t mask);
    void ApplyFrontFace();
    // Selects the texture unit for the following binds.
    void SelectTextureUnit(int unit);

    GLESDeviceState m_State;
    UniformBufferSet m_UniformBuffers;
    DeviceStateCache<GLESBlendState, GLESDepthState, GLESStencilState, GLESRasterState> m_StateObjects;
    uint32_t m_EnabledAttributes = 0;
    bool m_AttributesKnown = false;
};
