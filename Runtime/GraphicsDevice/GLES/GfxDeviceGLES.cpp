/*
 * Turns the engine's render-state calls into records in m_State, and into OpenGL ES calls where a
 * record shows a change. State objects and shader programs are prepared ahead; transforms, lights,
 * fog, combiners and the pass's program are recorded as they are set. The publish and upload
 * methods then move those records into built-in parameters and into plain uniforms or uniform
 * blocks. Because setters compare against the records, the records must match the GL context, and
 * ResetSharedState puts many of them back to marks that force fresh calls. With no user program
 * set, the fixed-function path is in force.
 */
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESUniforms.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/GpuProgramValues.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace gles;

namespace
{
// Engine values outside a table come from data: they get the table's first entry.
template <std::size_t Count>
GLenum Lookup(const GLenum (&table)[Count], int value)
{
    // The range test comes before the indexing, so a bad value costs a wrong look and not a read
    // outside the table. Among the eleven blend factors, 10 gives GL_ONE_MINUS_SRC_ALPHA, while 11
    // or -1 gives GL_ZERO.
    return value >= 0 && static_cast<std::size_t>(value) < Count ? table[value] : table[0];
}

// The position in the table is the engine's own value, so entries must not be reordered: source 5
// with destination 10 is GL_SRC_ALPHA with GL_ONE_MINUS_SRC_ALPHA, ordinary transparency.
constexpr GLenum kBlendFactors[] = {GL_ZERO,
                                    GL_ONE,
                                    GL_DST_COLOR,
                                    GL_SRC_COLOR,
                                    GL_ONE_MINUS_DST_COLOR,
                                    GL_SRC_ALPHA,
                                    GL_ONE_MINUS_SRC_COLOR,
                                    GL_DST_ALPHA,
                                    GL_ONE_MINUS_DST_ALPHA,
                                    GL_SRC_ALPHA_SATURATE,
                                    GL_ONE_MINUS_SRC_ALPHA};
// Minimum and maximum, values 3 and 4, use the EXT names; anything out of range falls back to
// addition.
constexpr GLenum kBlendEquations[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN_EXT,
                                      GL_MAX_EXT};
// 0 means "off" where a test can be off; as a function it is "always".
constexpr GLenum kCompareFunctions[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                        GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// The first entry is GL_KEEP, so an unknown operation leaves the stencil buffer as it is.
constexpr GLenum kStencilOperations[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                         GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};

// Returns a × b. With the column vectors used here b acts first, which is why callers write
// projection × view and view × world.
Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out;
    MultiplyMatrices4x4(&a, &b, &out);
    return out;
}

// The matrix with its upper-left 3 × 3 scaled (normalisation mode 1: the
// object's uniform scale taken out).
Matrix4x4f ScaleUpper3x3(const Matrix4x4f& m, float scale)
{
    // Works on a copy, so the caller's matrix stays whole. Just the nine rotation and scale
    // entries change; the translation column and the last row keep their values.
    Matrix4x4f out = m;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            out.Get(row, column) *= scale;
    return out;
}

GLESTextureCombiners* AsCombiners(TextureCombinersHandle handle)
{
    // The cast is valid because CreateTextureCombiners stores a GLESTextureCombiners in the
    // handle. An empty handle comes out as null, which callers test for or simply pass on to the
    // delete.
    return static_cast<GLESTextureCombiners*>(handle.object);
}
} // namespace

GfxDeviceGLES::GfxDeviceGLES()
{
    // Projections stay in OpenGL's clip space on these devices.
    m_UsesOpenGLTextureCoords = true;
    m_InvertProjectionMatrix = false;
}

GfxDeviceGLES::~GfxDeviceGLES() = default;

// ---- State objects

const DeviceBlendState* GfxDeviceGLES::CreateBlendState(const GfxBlendState& state)
{
    // The lambda captures nothing and reads the record's own sourceState, so the translated GL
    // values belong to the state stored beside them. Colour and alpha factors are looked up
    // separately.
    return m_StateObjects.CreateBlendState(state, [](GLESBlendState& record) {
        const GfxBlendState& s = record.sourceState;
        record.srcFactor = Lookup(kBlendFactors, s.srcBlend);
        record.dstFactor = Lookup(kBlendFactors, s.dstBlend);
        record.srcFactorAlpha = Lookup(kBlendFactors, s.srcBlendAlpha);
        record.dstFactorAlpha = Lookup(kBlendFactors, s.dstBlendAlpha);
        record.equation = Lookup(kBlendEquations, s.blendOp);
        record.equationAlpha = Lookup(kBlendEquations, s.blendOpAlpha);
        record.alphaFunc = Lookup(kCompareFunctions, s.alphaTest);
    });
}

const DeviceDepthState* GfxDeviceGLES::CreateDepthState(const GfxDepthState& state)
{
    // A depth function of 0 becomes GL_ALWAYS, and 4 becomes GL_LEQUAL.
    return m_StateObjects.CreateDepthState(
        state, [](GLESDepthState& record) { record.depthFunc = Lookup(kCompareFunctions, record.sourceState.depthFunc); });
}

const DeviceStencilState* GfxDeviceGLES::CreateStencilState(const GfxStencilState& state)
{
    return m_StateObjects.CreateStencilState(state, [](GLESStencilState& record) {
        const GfxStencilState& s = record.sourceState;
        // Front face first, then back face, each in the order function, stencil fail, depth fail,
        // pass. The loop below depends on this order.
        const int values[8] = {s.stencilFuncFront,   s.stencilFailOpFront, s.stencilZFailOpFront,
                               s.stencilPassOpFront, s.stencilFuncBack,    s.stencilFailOpBack,
                               s.stencilZFailOpBack, s.stencilPassOpBack};
        // Places 0 and 4 hold compare functions and the other six hold operations, hence the
        // remainder test: i = 4 is the back function and goes through the compare table, i = 5 is
        // the back fail operation.
        for (int i = 0; i < 8; ++i)
            record.values[i] = i % 4 == 0 ? Lookup(kCompareFunctions, values[i]) : Lookup(kStencilOperations, values[i]);
    });
}

const DeviceRasterState* GfxDeviceGLES::CreateRasterState(const GfxRasterState& state)
{
    // Nothing is translated for a raster state, so the lambda is empty and the record carries the
    // source state alone.
    return m_StateObjects.CreateRasterState(state, [](GLESRasterState&) {});
}

// ---- Face orientation and transforms

void GfxDeviceGLES::ApplyFrontFace()
{
    // The two flags combine as an exclusive or: one of them alone turns the front face to GL_CCW,
    // while both together cancel out and give GL_CW again. A mirrored object drawn with the user's
    // flip therefore keeps the usual winding.
    const int face = m_State.userBackface != m_State.normalizationBackface ? GL_CCW : GL_CW;
    if (m_State.frontFace == face)
        return;
    glFrontFace(GLenum(face));
    m_State.frontFace = face;
}

void GfxDeviceGLES::SetUserBackfaceMode(bool enable)
{
    if (m_State.userBackface == enable)
        return;
    m_State.userBackface = enable;
    // The flag has to be stored first, since ApplyFrontFace reads both flags from the state.
    ApplyFrontFace();
}

void GfxDeviceGLES::SetNormalizationBackface(int normalizationMode, bool backface)
{
    // The mode is stored before the early return because UploadBuiltinMatrices needs it even when
    // the winding stays the same.
    m_State.normalization = normalizationMode;
    if (m_State.normalizationBackface == backface)
        return;
    m_State.normalizationBackface = backface;
    ApplyFrontFace();
}

void GfxDeviceGLES::SetWorldMatrix(const float matrix[16])
{
    CopyMatrix4x4(matrix, m_State.worldMatrix.GetPtr());
    // Bit 1 marks the world matrix, bit 2 the view and bit 4 the projection. The world-view
    // product is left for UpdateWorldViewMatrix, so setting several matrices in a row costs one
    // multiplication.
    m_State.transformDirty |= 1u;
}

void GfxDeviceGLES::SetViewMatrix(const float matrix[16])
{
    // Both the world and view bits are set because this call also replaces the world matrix.
    m_State.transformDirty |= 3u;
    Matrix4x4f& view = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatView);
    CopyMatrix4x4(matrix, view.GetPtr());
    m_BuiltinParamValues.SetMatrixParam(kShaderMatViewProj, Multiply(m_State.projectionMatrix, view));
    // A new view drops the object's transform, so callers must set the view first and the world
    // matrix after it; in the other order the world matrix is lost.
    m_State.worldMatrix.SetIdentity();
}

void GfxDeviceGLES::SetProjectionMatrix(const float matrix[16])
{
    CopyMatrix4x4(matrix, m_State.projectionMatrix.GetPtr());
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, m_State.projectionMatrix);
    // The view-projection product follows a projection set after the view as well.
    m_BuiltinParamValues.SetMatrixParam(
        kShaderMatViewProj, Multiply(m_State.projectionMatrix, m_BuiltinParamValues.GetMatrixParam(kShaderMatView)));
    // The projection has no part in the world-view matrix, so its bit does not trigger a
    // recomputation there.
    m_State.transformDirty |= 4u;
}

void GfxDeviceGLES::UpdateWorldViewMatrix()
{
    // The mask 3 covers the world and view bits. With only bit 4 set the cached product is still
    // right and the method returns.
    if (!(m_State.transformDirty & 3u))
        return;
    m_State.worldViewMatrix = Multiply(m_BuiltinParamValues.GetMatrixParam(kShaderMatView), m_State.worldMatrix);
    // Clears just the two bits handled here: a value of 7 becomes 4, and the projection bit stays
    // set.
    m_State.transformDirty &= ~3u;
}

void GfxDeviceGLES::GetWorldViewMatrix(float outMatrix[16])
{
    // The cached product may be stale after a setter, so it is brought up to date before the copy.
    UpdateWorldViewMatrix();
    CopyMatrix4x4(m_State.worldViewMatrix.GetPtr(), outMatrix);
}

const float* GfxDeviceGLES::GetWorldMatrix() const
{
    // The pointer leads to the live record and not to a snapshot, so a later SetWorldMatrix or
    // SetViewMatrix changes what it shows.
    return m_State.worldMatrix.GetPtr();
}

const float* GfxDeviceGLES::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView).GetPtr();
}

const float* GfxDeviceGLES::GetProjectionMatrix() const
{
    return m_State.projectionMatrix.GetPtr();
}

// ---- Fixed-function values

void GfxDeviceGLES::SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode)
{
    // These are only stored; PublishFixedFunctionValues looks at the lighting flag when it decides
    // whether to write the material rows.
    m_State.lighting = on;
    m_State.separateSpecular = separateSpecular;
    m_State.colorMaterial = colorMaterialMode;
}

void GfxDeviceGLES::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                const float emissive[4], float shininess)
{
    // This order fixes the indices of m_State.material: 0 ambient, 1 diffuse, 2 specular, 3
    // emission. PublishFixedFunctionValues picks from it by the same numbers.
    const float* sources[4] = {ambient, diffuse, specular, emissive};
    for (int i = 0; i < 4; ++i)
    {
        std::memcpy(m_State.material[i], sources[i], sizeof(float) * 4);
        // Only the diffuse colour's alpha reaches the program.
        if (i != 1)
            m_State.material[i][3] = 1.0f;
    }
    // Maps the engine's 0 to 1 onto the exponent range 0 to 128, so 0.5 becomes 64 and anything
    // above 1 stays at 128.
    m_State.shininess = std::clamp(shininess, 0.0f, 1.0f) * 128.0f;
}

void GfxDeviceGLES::SetColor(const float color[4])
{
    std::memcpy(m_State.color, color, sizeof(m_State.color));
    // The colour also becomes the current immediate-mode colour, so vertices sent without their
    // own ImmediateColor call take it.
    ImmediateColor(color[0], color[1], color[2], color[3]);
}

void GfxDeviceGLES::SetAmbient(const float ambient[4])
{
    std::memcpy(m_State.ambient, ambient, sizeof(m_State.ambient));
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightModelAmbient,
                                        Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
}

void GfxDeviceGLES::DisableLights(int startLight)
{
    // The count is the smaller of the requested start and the device's limit, and a negative start
    // counts as 0.
    m_State.lightCount = std::clamp(std::min(GetGraphicsCaps().maxLights, startLight), 0, kGLESMaxLights);
    // Unused slots up to the fourth get a black colour and a harmless direction, so a program that
    // adds up four lights gains nothing from them. With a count of 2, slots 2 and 3 are
    // overwritten.
    for (int light = m_State.lightCount; light < 4; ++light)
    {
        // Adding the light number to the first parameter requires the four diffuse parameters, and
        // likewise the four positions, to be consecutive.
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + light),
                                            Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + light),
                                            Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    }
}

void GfxDeviceGLES::SetLight(int light, const GfxVertexLight& data)
{
    // Only four light slots exist in the built-in parameters; other numbers are ignored without an
    // error.
    if (light < 0 || light > 3)
        return;
    m_State.lightTypes[light] = data.type;
    SetupVertexLightParams(m_BuiltinParamValues, light, data);
}

void GfxDeviceGLES::EnableFog(const GfxFogParams& fog)
{
    m_State.fog = fog;
}

void GfxDeviceGLES::DisableFog()
{
    // Start, end and colour keep their old values, which do no harm because
    // PublishFixedFunctionValues skips fog that is disabled.
    if (m_State.fog.mode != kFogDisabled)
    {
        m_State.fog.mode = kFogDisabled;
        m_State.fog.density = 0.0f;
    }
}

void GfxDeviceGLES::GetViewport(int outRect[4]) const
{
    // Answers from the record without asking GL; after ResetSharedState it is all zeros until a
    // viewport is recorded again.
    std::memcpy(outRect, m_State.viewport, sizeof(m_State.viewport));
}

void GfxDeviceGLES::GetScissorRect(int outRect[4]) const
{
    std::memcpy(outRect, m_State.scissorRect, sizeof(m_State.scissorRect));
}

// ---- Texture units and combiners

void GfxDeviceGLES::SelectTextureUnit(int unit)
{
    // The record saves a GL call when the unit is already active. ResetSharedState sets it to -1,
    // so the next selection always reaches glActiveTexture.
    if (m_State.activeTextureUnit == unit)
        return;
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    m_State.activeTextureUnit = unit;
}

void GfxDeviceGLES::SetTextureTransform(int unit, int dimension, int texGenMode, bool identity, const float matrix[16])
{
    if (unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    GLESTextureUnit& record = m_State.units[unit];
    SetTextureUnitTexGen(record, texGenMode);
    // A null matrix is taken as identity even when the flag does not say so; the stored matrix is
    // then valid either way.
    if (identity || !matrix)
        record.matrix.SetIdentity();
    else
        CopyMatrix4x4(matrix, record.matrix.GetPtr());
    // Lets ComputeTexGenMatrix skip the copy for modes 0 to 2.
    record.identityMatrix = identity;
    // Only a 2D matrix whose last row is not (0, 0, 0, 1) divides by w.
    const Matrix4x4f& m = record.matrix;
    // For example, a last row of (0, 0, 1, 0), as a projector's matrix has, marks the unit
    // projective, while a plain scale and offset does not. Cube maps and other dimensions are
    // never marked.
    record.projectiveMatrix = !identity && dimension == kTexDim2D &&
                              (m.Get(3, 0) != 0.0f || m.Get(3, 1) != 0.0f || m.Get(3, 2) != 0.0f || m.Get(3, 3) != 1.0f);
    // Comes last, because the masks have to follow the texture generation mode just stored for
    // this unit.
    m_State.UpdateTexGenMasks(unit);
}

// With 16 attributes, 12 stages are accepted (12 + 3 = 15) and 13 are refused. A refusal is an
// empty handle, and the setters below ignore such a handle.
TextureCombinersHandle GfxDeviceGLES::CreateTextureCombiners(int stageCount, const TextureCombinerStage* stages,
                                                             uint32_t)
{
    // Attributes 0-2 are position, colour and normal; each stage takes a texture coordinate.
    if (stageCount < 0 || (stageCount > 0 && !stages) || stageCount + 3 >= GetGLESCaps().maxVertexAttributes)
        return TextureCombinersHandle();
    GLESTextureCombiners* combiners = ZARVO_NEW(GLESTextureCombiners, kMemGfxDevice)();
    // The stages are copied, so the caller's array may go away after the call. The record itself
    // is owned through the handle until DeleteTextureCombiners.
    combiners->stages.assign(stages, stages + stageCount);
    TextureCombinersHandle handle;
    handle.object = combiners;
    return handle;
}

void GfxDeviceGLES::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    GLESTextureCombiners* object = AsCombiners(combiners);
    ZARVO_DELETE(object, kMemGfxDevice);
    // Emptying the caller's handle keeps it from being used or deleted a second time; other copies
    // of the handle are not reached.
    combiners.object = nullptr;
}

void GfxDeviceGLES::SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source)
{
    const GLESTextureCombiners* record = AsCombiners(combiners);
    if (record)
        SetTextureCombinersFromSource(*this, combiners, source, record->stages.size());
}

void GfxDeviceGLES::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                  const float (*colors)[4])
{
    const GLESTextureCombiners* record = AsCombiners(combiners);
    if (!record)
        return;
    const int maxUnits = std::clamp(GetGraphicsCaps().maxTexUnits, 1, kGLESMaxTextureUnits);
    // Stages beyond the device's texture units are dropped: a record of 6 stages on a device with
    // 4 units uses the first 4. The caller must supply at least this many bindings and colours.
    const int count = std::min(static_cast<int>(record->stages.size()), maxUnits);
    m_State.activeUnits = count;
    for (int i = 0; i < count; ++i)
    {
        ApplyTexEnvData(i, i, bindings[i]);
        GLESTextureUnit& unit = m_State.units[i];
        std::memcpy(unit.color, colors[i], sizeof(unit.color));
        unit.colorCombiner = record->stages[size_t(i)].colorCombiner;
        unit.alphaCombiner = record->stages[size_t(i)].alphaCombiner;
    }
    // Units the new combiners do not use lose their mask bits. Otherwise a texture generation mode
    // left from an earlier pass would still make GLESQueryA or GLESQueryB ask for positions or
    // normals.
    for (int i = count; i < maxUnits; ++i)
    {
        const uint32_t bit = 1u << i;
        m_State.texGenPositionMask &= ~bit;
        m_State.texGenNormalMask &= ~bit;
    }
    // The pass's program stays: SetShaders alone switches to fixed function.
    // Behind the threaded client a programmable pass sets its combiners too
    // (the client sees no fragment program beside the combined one).
    if (m_State.activeTextureUnit != 0)
        SelectTextureUnit(0);
}

// ---- Programs

GpuProgram* GfxDeviceGLES::CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result)
{
    const std::string text(source.c_str(), source.size());
    int prefix = 0;
    // Besides the kind, this yields the length of the marker at the start of the text, which is
    // cut off before the source goes to the GLSL program.
    const GpuProgramKind kind = GetGpuProgramKind(text.c_str(), &prefix);
    // ES 3.0 source runs only on the ES 3.0 renderer, and plain ES source only on the two 2.0
    // renderers; neither stands in for the other.
    const bool ours = (kind == kGpuProgramKindGLES3 && m_Renderer == kGfxRendererOpenGLES30) ||
                      (kind == kGpuProgramKindGLES &&
                       (m_Renderer == kGfxRendererOpenGLES20 || m_Renderer == kGfxRendererOpenGLES20Desktop));
    if (!ours)
    {
        ErrorString(Format("The OpenGL ES device runs no program of this kind: %s ...", text.substr(0, 10).c_str()));
        return nullptr;
    }
    return CreateGlslGpuProgramGLES(text.substr(size_t(prefix)), result);
}

void GfxDeviceGLES::DestroyGpuProgram(GpuProgram* program)
{
    if (!program)
        return;
    // The device must let go of the program before it is deleted, or the next draw would use a
    // dangling pointer. The pass falls back to fixed function.
    if (m_State.userProgram == program)
    {
        m_State.userProgram = nullptr;
        m_State.userLayout = nullptr;
    }
    ZARVO_DELETE(program, kMemGfxDevice);
}

void GfxDeviceGLES::DestroySubProgram(GpuSubProgram* subProgram)
{
    // The pass owning the variant deletes it; its program stops being the pass's program here.
    if (subProgram && subProgram->gpuProgram && m_State.userProgram == subProgram->gpuProgram)
    {
        m_State.userProgram = nullptr;
        m_State.userLayout = nullptr;
    }
}

void GfxDeviceGLES::CreateShaderParameters(GpuSubProgram* variant, int fogMode)
{
    CreateGLESShaderParameters(variant, fogMode);
}

void GfxDeviceGLES::SetShadersMainThread(GpuSubProgram* variants[kShaderTypeCount], const GpuProgramValues* values)
{
    // The variant follows the fog recorded at this moment, so EnableFog or DisableFog has to come
    // before the shaders are set.
    SetShadersForFogMode(variants, values, GpuSubProgram::FogModeIndex(m_State.fog.mode));
}

void GfxDeviceGLES::SetShadersThreadable(const VertexChannelBinding*, GpuProgram* const programs[kShaderTypeCount],
                                         const ProgramParameterLayout* const layouts[kShaderTypeCount],
                                         const uint8_t* const buffers[kShaderTypeCount])
{
    // Only the vertex slot is read, because a GLSL program here holds both stages as one combined
    // program. A missing, unsupported or differently typed program, or a missing layout, leads to
    // fixed function below.
    GpuProgram* program = programs[kShaderVertex];
    const ProgramParameterLayout* layout = layouts[kShaderVertex];
    if (program && layout && program->GetType() == kGpuProgramCombined && program->IsSupported())
    {
        m_State.userProgram = static_cast<GlslGpuProgramGLES*>(program);
        // The layout is kept by pointer, so it has to outlive its use by the pass; the values are
        // copied.
        m_State.userLayout = layout;
        const size_t size = size_t(std::max(layout->GetValuesSize(), 0));
        const uint8_t* values = buffers[kShaderVertex];
        m_State.userValues.assign(values ? values : nullptr, values ? values + size : nullptr);
        // When no buffer came, the assignment above leaves the vector empty and this fills it with
        // zeros. Either way its size matches the layout, so reads by layout offset stay inside it.
        m_State.userValues.resize(size, 0);
        return;
    }
    m_State.userProgram = nullptr;
    m_State.userLayout = nullptr;
    m_State.userValues.clear();
}

bool GfxDeviceGLES::IsShaderActive(ShaderType) const
{
    // The stage asked for does not matter, since one combined program serves them all.
    return m_State.userProgram != nullptr;
}

bool GfxDeviceGLES::GLESQueryA()
{
    // Tells whether fixed-function texture generation on some unit needs vertex positions. A user
    // program computes its own coordinates, so the answer is then false.
    return m_State.texGenPositionMask != 0 && !m_State.userProgram;
}

bool GfxDeviceGLES::GLESQueryAForIndex(int unit)
{
    // The same question for one unit; units outside the active range answer false even if their
    // record still asks for positions.
    return unit >= 0 && unit < m_State.activeUnits && !m_State.userProgram &&
           m_State.units[unit].texGenNeedsPosition;
}

bool GfxDeviceGLES::GLESQueryB()
{
    return m_State.texGenNormalMask != 0 && !m_State.userProgram;
}

bool GfxDeviceGLES::GLESQueryBForIndex(int unit)
{
    return unit >= 0 && unit < m_State.activeUnits && !m_State.userProgram && m_State.units[unit].texGenNeedsNormal;
}

int GfxDeviceGLES::GetUnitTexGenMode(int unit) const
{
    if (m_State.userProgram || unit < 0 || unit >= m_State.activeUnits)
        return 0;
    // A negative mode is reported as 0, just as ComputeTexGenMatrix treats it.
    return std::max(m_State.units[unit].texGen, 0);
}

// ---- Immediate mode

void GfxDeviceGLES::ImmediateBegin(GfxPrimitiveType type)
{
    m_State.immediateType = type;
    // Only the vertices are cleared. The current colour, normal and texture coordinates carry over
    // into the new batch.
    m_State.immediateVertices.clear();
}

void GfxDeviceGLES::ImmediateVertex(float x, float y, float z)
{
    // Checked before the vertex is added: a full batch is drawn and a new one of the same type
    // begun, so the caller can send more vertices than one batch holds. The type is saved first
    // because ImmediateBegin needs it again.
    if (ImmediateBatchIsFull(m_State.immediateVertices.size(), m_State.immediateType))
    {
        const GfxPrimitiveType type = m_State.immediateType;
        ImmediateEnd();
        ImmediateBegin(type);
    }
    m_State.immediateVertex.position[0] = x;
    m_State.immediateVertex.position[1] = y;
    m_State.immediateVertex.position[2] = z;
    // The running vertex is copied with whatever attributes were set last, so colour, normal and
    // texture coordinates must be given before the position they belong to.
    m_State.immediateVertices.push_back(m_State.immediateVertex);
}

void GfxDeviceGLES::ImmediateNormal(float x, float y, float z)
{
    m_State.immediateVertex.normal[0] = x;
    m_State.immediateVertex.normal[1] = y;
    m_State.immediateVertex.normal[2] = z;
}

void GfxDeviceGLES::ImmediateColor(float r, float g, float b, float a)
{
    const float values[4] = {r, g, b, a};
    // The clamp keeps the byte conversion in range; the fraction is cut off, so 0.5 gives 127 and
    // 1.0 gives 255.
    for (int i = 0; i < 4; ++i)
        m_State.immediateVertex.color[i] = static_cast<uint8_t>(std::clamp(values[i], 0.0f, 1.0f) * 255.0f);
}

void GfxDeviceGLES::ImmediateTexCoordAll(float x, float y, float z)
{
    for (float* coordinate : m_State.immediateVertex.texCoords)
    {
        coordinate[0] = x;
        coordinate[1] = y;
        coordinate[2] = z;
    }
}

void GfxDeviceGLES::ImmediateTexCoord(int unit, float x, float y, float z)
{
    // A vertex carries eight texture coordinates; another unit is reported and leaves the vertex
    // unchanged.
    if (unit < 0 || unit > 7)
    {
        ErrorString("Invalid unit for texcoord");
        return;
    }
    float* coordinate = m_State.immediateVertex.texCoords[unit];
    coordinate[0] = x;
    coordinate[1] = y;
    coordinate[2] = z;
}

void GfxDeviceGLES::FinishRendering()
{
    // Blocks until the GPU has completed all commands issued so far, so it is costly within a
    // frame.
    glFinish();
}

// ---- Draw preparation

void GfxDeviceGLES::SetEnabledAttributes(uint32_t mask)
{
    // Only differing bits need a GL call: going from mask 7 to 5 gives 2, so attribute 1 alone is
    // disabled. While the GL state is unknown all 16 bits count as changed, which brings every
    // attribute into line with the mask.
    const uint32_t changed = m_AttributesKnown ? (mask ^ m_EnabledAttributes) : 0xFFFFu;
    for (int index = 0; index < 16; ++index)
    {
        const uint32_t bit = 1u << index;
        if (!(changed & bit))
            continue;
        // Disabling is limited to attributes the device has, since with an unknown state the loop
        // also visits indices beyond its limit, where GL would raise an error.
        if (mask & bit)
            glEnableVertexAttribArray(GLuint(index));
        else if (index < GetGLESCaps().maxVertexAttributes)
            glDisableVertexAttribArray(GLuint(index));
    }
    m_EnabledAttributes = mask;
    m_AttributesKnown = true;
}

void GfxDeviceGLES::PublishFixedFunctionValues()
{
    BuiltinShaderParamValues& values = m_BuiltinParamValues;
    // With lighting off the material rows are left untouched and keep what was last written.
    if (m_State.lighting)
    {
        // emission, ambient, diffuse, specular, shininess: rows 110 to 114.
        const float* material[4] = {m_State.material[3], m_State.material[0], m_State.material[1],
                                    m_State.material[2]};
        for (int i = 0; i < 4; ++i)
            values.SetVectorParam(BuiltinShaderVectorParam(110 + i), Vector4f(material[i]));
        const float s = m_State.shininess;
        values.SetVectorParam(BuiltinShaderVectorParam(114), Vector4f(s, s, s, s));
    }
    const GfxFogParams& fog = m_State.fog;
    if (fog.mode > kFogDisabled)
    {
        values.SetVectorParam(kShaderVecFogColorGLES, Vector4f(fog.color));
        float linearScale = 0.0f, linearOffset = 0.0f;
        if (fog.mode == kFogLinear)
        {
            // Linear fog is prepared as distance × scale + offset. Start 10 and end 110 give -0.01
            // and 1.1, which is 1 at distance 10 and 0 at distance 110. When start and end nearly
            // coincide both numbers are 0, which avoids a division by zero.
            const float range = fog.end - fog.start;
            const float scale = std::fabs(range) > 0.0001f ? 1.0f / range : 0.0f;
            linearScale = -scale;
            linearOffset = fog.end * scale;
        }
        values.SetVectorParam(kShaderVecFogParamsGLES, Vector4f(fog.density * 1.2011224f, fog.density * 1.442695f,
                                                                linearScale, linearOffset));
    }
    const float reference = m_State.alphaReference;
    // One number fills all four components, so the program may read any of them.
    values.SetVectorParam(kShaderVecAlphaTestReference, Vector4f(reference, reference, reference, reference));
}

void GfxDeviceGLES::PublishCombinerColors()
{
    BuiltinShaderParamValues& values = m_BuiltinParamValues;
    values.SetVectorParam(kShaderVecFFColor, Vector4f(m_State.color));
    // The active count may exceed the fixed-function units, and the colour rows starting at 102
    // are written only for the latter.
    const int units = std::min(m_State.activeUnits, kGLESMaxFixedFunctionUnits);
    for (int i = 0; i < units; ++i)
        values.SetVectorParam(BuiltinShaderVectorParam(102 + i), Vector4f(m_State.units[i].color));
}

Matrix4x4f GfxDeviceGLES::ComputeTexGenMatrix(int unit)
{
    Matrix4x4f result;
    result.SetIdentity();
    // An unknown unit gets the identity matrix.
    if (unit < 0 || unit >= kGLESMaxTextureUnits)
        return result;
    const GLESTextureUnit& record = m_State.units[unit];
    switch (std::max(record.texGen, 0))
    {
    case 0:
    case 1:
    case 2:
        if (!record.identityMatrix)
            result = record.matrix;
        break;
    // Reads the cached world-view matrix without refreshing it, so UpdateWorldViewMatrix must have
    // run; UploadBuiltinMatrices does that at its start. Modes 4 and 5 depend on it too.
    case 3: result = Multiply(m_State.worldViewMatrix, record.matrix); break;
    case 4:
    case 5:
    {
        // The camera's rotation without the object's uniform scale or any translation.
        result = m_State.worldViewMatrix;
        // The X axis alone gives the scale, which holds for uniformly scaled objects. A scale of 2
        // makes the length 2 and the factor 0.5; an axis of length zero uses 1 to avoid dividing
        // by zero.
        const Vector3f axis = m_State.worldMatrix.GetAxisX();
        const float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        const float inverse = length > 0.0f ? 1.0f / length : 1.0f;
        result = ScaleUpper3x3(result, inverse);
        result.Get(0, 3) = result.Get(1, 3) = result.Get(2, 3) = 0.0f;
        break;
    }
    default:
        ErrorString(Format("Unknown TexGen mode %d", record.texGen));
        break;
    }
    return result;
}

void GfxDeviceGLES::WriteUniformBlockValue(const ProgramParameterLayout& blocks, int blockID, int offset,
                                           const void* data, int bytes)
{
    for (const ProgramParameterLayout::ConstantBuffer& block : blocks.GetConstantBuffers())
        if (block.bindIndex == blockID)
        {
            // The buffer is found by name, binding and size together, so blocks that share a name
            // but differ in size stay apart.
            const int buffer = m_UniformBuffers.FindBuffer(block.name.index, block.bindIndex, block.byteSize);
            // A write that would pass the end of the block is dropped: 64 bytes at offset 224 of a
            // 256-byte block would end at 288. The return that follows stops at the first block
            // with this binding.
            if (buffer >= 0 && offset >= 0 && offset + bytes <= block.byteSize)
                m_UniformBuffers.SetData(buffer, offset, data, bytes);
            return;
        }
}

void GfxDeviceGLES::UploadBuiltinMatrices(const BuiltinShaderParamIndices& indices, UniformValueCache& cache,
                                          const ProgramParameterLayout* blocks)
{
    // Everything below reads the cached world-view matrix, directly or through
    // ComputeTexGenMatrix, so it is refreshed first.
    UpdateWorldViewMatrix();
    const Matrix4x4f& world = m_State.worldMatrix;
    const Matrix4x4f& worldView = m_State.worldViewMatrix;
    const bool removeScale = m_State.normalization == 1;
    // The w component of the instance vector is the factor that takes the object's uniform scale
    // out: 0.5 for an object scaled by 2. It is applied only in normalisation mode 1.
    const float inverseScale = m_BuiltinParamValues.GetInstanceVectorParam().w;
    // A negative cbID means a plain uniform, and gpuIndex is then its location. Otherwise gpuIndex
    // is the byte offset inside the block cbID names, and the 64 bytes of the matrix go there.
    // Without block layouts such a parameter is skipped.
    auto upload = [&](int param, const Matrix4x4f& value) {
        const int location = indices.mat[param].gpuIndex;
        if (location >= 0 && indices.mat[param].cbID < 0)
            glUniformMatrix4fv(location, 1, GL_FALSE, value.GetPtr());
        else if (location >= 0 && blocks)
            WriteUniformBlockValue(*blocks, indices.mat[param].cbID, location, value.GetPtr(), 64);
    };
    if (indices.IsUsed(kShaderInstanceMatMVP))
        upload(kShaderInstanceMatMVP, Multiply(m_State.projectionMatrix, worldView));
    if (indices.IsUsed(kShaderInstanceMatMV))
        upload(kShaderInstanceMatMV, worldView);
    if (indices.IsUsed(kShaderInstanceMatTransMV))
    {
        Matrix4x4f transposed;
        TransposeMatrix4x4(worldView, transposed);
        upload(kShaderInstanceMatTransMV, transposed);
    }
    if (indices.IsUsed(kShaderInstanceMatInvTransMV))
    {
        Matrix4x4f inverse, transposed;
        // The scale is removed before inverting; afterwards the inverse would carry the reciprocal
        // scale instead.
        InvertAffineMatrix(removeScale ? ScaleUpper3x3(worldView, inverseScale) : worldView, inverse);
        TransposeMatrix4x4(inverse, transposed);
        upload(kShaderInstanceMatInvTransMV, transposed);
    }
    if (indices.IsUsed(kShaderInstanceMatM))
        upload(kShaderInstanceMatM, world);
    if (indices.IsUsed(kShaderInstanceMatInvM))
    {
        Matrix4x4f inverse;
        InvertAffineMatrix(removeScale ? ScaleUpper3x3(world, inverseScale) : world, inverse);
        upload(kShaderInstanceMatInvM, inverse);
    }
    if (indices.IsUsed(kShaderInstanceMatNormalMatrix))
    {
        const BuiltinShaderParamIndices::MatrixParamData& param = indices.mat[kShaderInstanceMatNormalMatrix];
        const Matrix4x4f normal = removeScale ? ScaleUpper3x3(worldView, inverseScale) : worldView;
        if (param.cbID < 0)
        {
            // Takes the first three entries of each of the first three columns, leaving out
            // indices 3, 7 and 11, because glUniformMatrix3fv wants nine tightly packed floats.
            const float upperLeft[9] = {normal[0], normal[1], normal[2], normal[4], normal[5],
                                        normal[6], normal[8], normal[9], normal[10]};
            glUniformMatrix3fv(param.gpuIndex, 1, GL_FALSE, upperLeft);
        }
        else if (blocks && param.gpuIndex >= 0)
        {
            // std140 lays a mat3 out as three columns of vec4 stride.
            const float columns[12] = {normal[0], normal[1], normal[2],  0.0f, normal[4], normal[5],
                                       normal[6], 0.0f,      normal[8], normal[9], normal[10], 0.0f};
            WriteUniformBlockValue(*blocks, param.cbID, param.gpuIndex, columns, int(sizeof(columns)));
        }
    }
    if (indices.IsUsed(kShaderInstanceVecScale))
    {
        const BuiltinShaderParamIndices::MatrixParamData& param = indices.mat[kShaderInstanceVecScale];
        const float* scale = m_BuiltinParamValues.GetInstanceVectorParam().GetPtr();
        // Sends only as many components as the program declared. Three rows make 12 bytes in a
        // block, so whatever is packed into the following four bytes is not overwritten.
        const int components = std::clamp<int>(param.rows, 1, 4);
        if (param.cbID < 0)
            SetUniformVector(cache, 0, param.gpuIndex, scale, components);
        else if (blocks && param.gpuIndex >= 0)
            WriteUniformBlockValue(*blocks, param.cbID, param.gpuIndex, scale, components * 4);
    }
    for (int unit = 0; unit < kGLESMaxFixedFunctionUnits; ++unit)
    {
        const int param = kShaderInstanceMatTexture0 + unit;
        if (!indices.IsUsed(BuiltinShaderInstanceParam(param)))
            continue;
        // A unit the program reads but the pass does not use gets the identity, or the uniform
        // would keep the matrix of an earlier draw.
        if (unit < m_State.activeUnits)
            upload(param, ComputeTexGenMatrix(unit));
        else
        {
            Matrix4x4f identity;
            identity.SetIdentity();
            upload(param, identity);
        }
    }
}

void GfxDeviceGLES::ApplyPropertyBlock(const ProgramParameterLayout& layout, UniformValueCache& cache)
{
    // Each property's offset counts floats from this start, not bytes.
    const float* values = m_MaterialProperties.GetBufferBegin();
    for (const MaterialPropertyBlock::Property* property = m_MaterialProperties.GetPropertiesBegin();
         property != m_MaterialProperties.GetPropertiesEnd(); ++property)
    {
        const float* value = values + property->offset;
        FastPropertyName name;
        name.index = property->nameIndex;
        // A non-zero dimension marks a texture property, which is matched by name and dimension
        // together. Properties the program does not have are passed over.
        if (property->textureDimension != 0)
        {
            const ProgramParameterLayout::TextureParameter* param =
                layout.FindTextureParam(name, property->textureDimension);
            if (!param)
                continue;
            int32_t texture = 0;
            // The texture's ID lies in the float buffer as raw integer bits, so it is copied and
            // not converted; a numeric cast would yield a different ID.
            std::memcpy(&texture, value, sizeof(texture));
            GLESUniformSetter(*this, cache).SetTexture(param->registerIndex, param->registerIndex,
                                                      property->textureDimension, TextureID(texture));
            continue;
        }
        int constantBuffer = -1;
        const ProgramParameterLayout::ValueParameter* param = layout.FindValueParam(name, &constantBuffer);
        if (!param)
            continue;
        if (constantBuffer >= 0)
        {
            const ProgramParameterLayout::ConstantBuffer& block = layout.GetConstantBuffers()[size_t(constantBuffer)];
            // Zeros stand in for components the property lacks, so a two-component property
            // written to a four-component parameter ends in 0, 0 and does not read the next
            // property's floats.
            float padded[16] = {};
            // The clamps make a count of 0 act as 1 and keep the copy below within four floats.
            const int rows = std::clamp<int>(property->rows, 1, 4), cols = std::clamp<int>(property->cols, 1, 4);
            if (rows == 1 && param->rowCount == 1)
            {
                std::memcpy(padded, value, sizeof(float) * size_t(cols));
                WriteGLESUniformBlockValue(block.name.index, block.bindIndex, block.byteSize, param->registerIndex, 1,
                                           param->colCount, param->dataType, padded);
            }
            else if (rows == 4 && cols == 4 && param->rowCount > 1)
                WriteGLESUniformBlockValue(block.name.index, block.bindIndex, block.byteSize, param->registerIndex,
                                           param->rowCount, param->colCount, param->dataType, value);
            continue;
        }
        // Vectors go only to vectors and 4 × 4 matrices only to four-row parameters; a mismatched
        // shape is skipped, leaving the uniform as it was.
        if (param->rowCount == 1 && property->rows == 1)
        {
            float vector[4] = {};
            std::memcpy(vector, value, sizeof(float) * size_t(std::clamp<int>(property->cols, 1, 4)));
            GLESUniformSetter(*this, cache).SetVector(param->registerIndex, vector, param->colCount, param->dataType);
        }
        else if (param->rowCount == 4 && property->rows == 4 && property->cols == 4)
            GLESUniformSetter(*this, cache).SetMatrix(param->registerIndex, value);
    }
    // The block is used up by this call, so its overrides do not leak into the next draw.
    m_MaterialProperties.Clear();
}

// Used when the records can no longer be trusted to match the GL context. Many fields get marks no
// real setting has, so the next setter that compares against them sees a difference and issues its
// GL call.
void GfxDeviceGLES::ResetSharedState()
{
    GLESDeviceState& s = m_State;
    s.boundProgram = -1;
    s.fog.mode = -1;
    for (float& c : s.fog.color)
        c = -1.0f;
    s.fog.start = s.fog.end = s.fog.density = -1.0f;
    s.blend = nullptr;
    s.depth = nullptr;
    s.stencil = nullptr;
    s.raster = nullptr;
    // A null state object alone could be mistaken for a known state, so separate flags say that
    // nothing is known.
    s.blendKnown = s.depthKnown = s.stencilKnown = s.rasterKnown = false;
    s.stencilRef = -1;
    s.blending = -1;
    for (int64_t& factor : s.blendFactors)
        factor = -1;
    s.blendEquations[0] = s.blendEquations[1] = -1;
    s.colorMask = -1;
    s.cullMode = -1;
    s.offsetFactor = s.offsetUnits = -1000.0f;
    s.alphaFunction = -1;
    s.alphaReference = -1.0f;
    s.depthFunction = -1;
    s.depthWrite = -1;
    s.scissor = -1;
    s.activeTextureUnit = -1;
    for (float& c : s.color)
        c = -1.0f;
    for (float& c : s.ambient)
        c = -1.0f;
    for (GLESTextureUnit& unit : s.units)
        ResetTextureUnitRecord(unit);
    // With no active units, the per-unit queries answer false until combiners are set again.
    s.activeUnits = 0;
    s.texGenPositionMask = s.texGenNormalMask = 0;
    std::memset(s.viewport, 0, sizeof(s.viewport));
    std::memset(s.scissorRect, 0, sizeof(s.scissorRect));
    // The program is only forgotten, not deleted; passes run as fixed function until
    // SetShadersThreadable sets one.
    s.userProgram = nullptr;
    s.userLayout = nullptr;
    s.userValues.clear();
    s.immediateVertices.clear();
    // All three bits are set, so the world-view matrix is recomputed on its next use.
    s.transformDirty = 7;
    m_StateObjects.InvalidateApplied();
    // Makes the next SetEnabledAttributes go through all 16 attributes and not just the differing
    // ones.
    m_AttributesKnown = false;
    BuiltinShaderParamValues& values = m_BuiltinParamValues;
    // The five material rows start as ones, because PublishFixedFunctionValues writes them only
    // while lighting is on.
    for (int row = 110; row <= 114; ++row)
        values.SetVectorParam(BuiltinShaderVectorParam(row), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    const Vector4f zero(0.0f, 0.0f, 0.0f, 0.0f);
    values.SetVectorParam(kShaderVecFogColorGLES, zero);
    values.SetVectorParam(kShaderVecFogParamsGLES, zero);
    values.SetVectorParam(kShaderVecAlphaTestReference, zero);
    values.SetVectorParam(kShaderVecFFColor, zero);
    // Clears the eight unit colour rows, 102 to 109, that PublishCombinerColors fills for the
    // active units.
    for (int unit = 0; unit < 8; ++unit)
        values.SetVectorParam(BuiltinShaderVectorParam(102 + unit), zero);
}
