// The OpenGL device's GPU programs: creating them from program text, binding
// them to the vertex and fragment stages through a record of what each stage
// has bound, their values per pass and the per-draw built-ins.

#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GpuProgramValues.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/ArbGpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GlslGpuProgram.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace
{
GLenum ArbTargetOfStage(ShaderType stage)
{
    return stage == kShaderVertex ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB;
}

// Unchecked cast: it relies on the programs given to this device having been made by its own
// CreateGpuProgram.
GpuProgramGL* AsGL(GpuProgram* program)
{
    return static_cast<GpuProgramGL*>(program);
}
} // namespace

// The text itself decides the kind of program. ARB programs receive the whole text, while GLSL
// text loses the leading part whose length comes back in prefix. Unknown text logs its first ten
// characters and returns null, which callers have to expect.
GpuProgram* GfxDeviceGL::CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result)
{
    const std::string text(source.c_str(), source.size());
    int prefix = 0;
    switch (GetGpuProgramKind(text.c_str(), &prefix))
    {
    case kGpuProgramKindARBVertex: return ZARVO_NEW(ArbGpuProgram, kMemGfxDevice)(text, kGpuProgramVertex, *this);
    case kGpuProgramKindARBFragment:
        return ZARVO_NEW(ArbGpuProgram, kMemGfxDevice)(text, kGpuProgramFragment, *this);
    case kGpuProgramKindGLSL:
        return ZARVO_NEW(GlslGpuProgram, kMemGfxDevice)(text.substr(size_t(prefix)), result, *this);
    default:
        ErrorString(Format("The OpenGL device runs no program of this kind: %s ...", text.substr(0, 10).c_str()));
        return nullptr;
    }
}

void GfxDeviceGL::DestroyGpuProgram(GpuProgram* program)
{
    // The programs' destructors take their GL programs out of the stage records.
    GpuProgramGL* glProgram = AsGL(program);
    ZARVO_DELETE(glProgram, kMemGfxDevice);
}

void GfxDeviceGL::DestroySubProgram(GpuSubProgram* subProgram)
{
    // The pass owning the variant deletes it (and its program through
    // DestroyGpuProgram); here its program stops being what a stage has bound.
    if (!subProgram || !subProgram->gpuProgram)
        return;
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        if (m_ProgramStages[stage].program == subProgram->gpuProgram)
        {
            ForgetProgramStage(static_cast<ShaderType>(stage));
            // The indices point into a layout, so they must not outlive it. They are set to the
            // shared empty set and not to null, because BeforeDrawCall dereferences them without a
            // test.
            m_BuiltinParamIndices[stage] = &m_NullParamIndices;
        }
}

// Makes the stage's state unknown, which is not the same as empty: a glProgram of -1 means GL may
// still have something bound, 0 means it surely has not. BindProgramStage unbinds in the first
// case and skips the call in the second.
void GfxDeviceGL::ForgetProgramStage(ShaderType stage)
{
    if (stage < 0 || stage >= kShaderTypeCount)
        return;
    m_ProgramStages[stage].program = nullptr;
    m_ProgramStages[stage].layout = nullptr;
    m_ProgramStages[stage].kind = -1;
    m_ProgramStages[stage].glProgram = -1;
}

void GfxDeviceGL::ForgetProgram(ShaderType stage, unsigned glProgram)
{
    // Compared as 64-bit values, so the unknown marker -1 cannot match an unsigned GL name such as
    // 0xFFFFFFFF.
    if (stage >= 0 && stage < kShaderTypeCount && m_ProgramStages[stage].glProgram == int64_t(glProgram))
    {
        ForgetProgramStage(stage);
        m_BuiltinParamIndices[stage] = &m_NullParamIndices;
    }
}

bool GfxDeviceGL::IsShaderActive(ShaderType stage) const
{
    // A kind of -1 covers both an empty and an unknown stage, so a forgotten stage counts as
    // inactive until the next bind.
    return stage >= 0 && stage < kShaderTypeCount && m_ProgramStages[stage].kind != -1;
}

GLProgramFog GfxDeviceGL::GetProgramFog() const
{
    GLProgramFog fog;
    // A negative shadow mode means not yet known and is passed on as no fog.
    fog.mode = std::max(m_Shadow.fogMode, 0);
    std::memcpy(fog.color, m_Shadow.fogColor, sizeof(fog.color));
    fog.start = m_Shadow.fogStart;
    fog.end = m_Shadow.fogEnd;
    fog.density = m_Shadow.fogDensity;
    return fog;
}

// Undoes a binding according to what the record says was bound. GLSL programs are released through
// the program object, ARB programs by disabling their target.
void GfxDeviceGL::UnbindProgramKind(ShaderType stage, int kind)
{
    if (kind == kGpuProgramCombined)
        g_GL.UseProgramObjectARB(0);
    else if (kind == -1)
    {
        // Unknown: whatever may be bound goes.
        if (GetGLCaps().hasGLSL)
            g_GL.UseProgramObjectARB(0);
        g_GL.Disable(ArbTargetOfStage(stage));
    }
    else
        g_GL.Disable(kind == kGpuProgramVertex ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB);
}

// Brings one stage to the wanted program with as few GL calls as the record allows: a change of
// kind switches the mechanism, a change of name only rebinds, and the same name does nothing.
void GfxDeviceGL::BindProgramStage(ShaderType stage, GpuProgram* program, const ProgramParameterLayout* layout,
                                   int fogMode)
{
    ProgramStage& record = m_ProgramStages[stage];
    // A program the driver refused draws as no program.
    if (program && !program->IsSupported())
        program = nullptr;
    if (program)
    {
        const int kind = program->GetType();
        // One program can stand for several GL programs, one per fog mode, so the name can change
        // while the program stays the same. The comparisons below therefore go by GL name and not
        // by pointer.
        const unsigned name = AsGL(program)->GetProgramForFog(fogMode, const_cast<ProgramParameterLayout*>(layout));
        if (kind != record.kind)
        {
            // The old kind has to go first. A GLSL program left in use would override ARB
            // programs, and for an unknown kind this call resets the GLSL binding, which would
            // undo a new one made before it.
            UnbindProgramKind(stage, record.kind);
            if (kind == kGpuProgramCombined)
                g_GL.UseProgramObjectARB(name);
            else
            {
                const GLenum target = static_cast<ArbGpuProgram*>(program)->GetTarget();
                g_GL.Enable(target);
                g_GL.BindProgramARB(target, name);
            }
            record.kind = kind;
            record.glProgram = name;
        }
        else if (int64_t(name) != record.glProgram)
        {
            if (kind == kGpuProgramCombined)
                g_GL.UseProgramObjectARB(name);
            else
                g_GL.BindProgramARB(static_cast<ArbGpuProgram*>(program)->GetTarget(), name);
            record.glProgram = name;
        }
    }
    else if (record.glProgram != 0)
    {
        UnbindProgramKind(stage, record.kind);
        record.kind = -1;
        // Zero records that the stage is known to be empty, so repeated draws without a program
        // make no further calls.
        record.glProgram = 0;
    }
    // Updated even when GL was not touched, since two programs or layouts can share a GL name and
    // the parameter upload goes by these pointers.
    record.program = program;
    record.layout = program ? layout : nullptr;
}

void GfxDeviceGL::CreateShaderParameters(GpuSubProgram* variant, int fogMode)
{
    if (!variant || !variant->gpuProgram || !variant->gpuProgram->IsSupported())
        return;
    // The mode indexes the variant's parameters array, so it is forced into range first.
    fogMode = std::clamp(fogMode, 0, GpuSubProgram::kFogModeCount - 1);
    // The returned name is dropped; the call is made for its work on the layout of this fog mode,
    // ahead of the first draw.
    AsGL(variant->gpuProgram)->GetProgramForFog(fogMode, variant->parameters[fogMode]);
}

void GfxDeviceGL::SetShadersMainThread(GpuSubProgram* variants[kShaderTypeCount], const GpuProgramValues* values)
{
    // The variant is picked by the shadowed fog mode, so fog has to be set before the shaders.
    SetShadersForFogMode(variants, values, GpuSubProgram::FogModeIndex(m_Shadow.fogMode));
}

void GfxDeviceGL::SetShadersThreadable(const VertexChannelBinding*, GpuProgram* const programs[kShaderTypeCount],
                                       const ProgramParameterLayout* const layouts[kShaderTypeCount],
                                       const uint8_t* const buffers[kShaderTypeCount])
{
    // One copy of the fog serves both the choice of GL programs and the upload of their values, so
    // the two agree.
    const GLProgramFog fog = GetProgramFog();
    GpuProgram* vertex = programs[kShaderVertex];
    if (vertex && vertex->GetType() == kGpuProgramCombined)
    {
        // One GLSL program serves both stages: the fragment stage's record
        // only lets go of an ARB program, since unbinding the "unknown" kind
        // there would unbind the GLSL program too.
        ProgramStage& fragment = m_ProgramStages[kShaderFragment];
        // Covers an ARB fragment program known to be bound and a stage in the unknown state, where
        // one might be. A stage known to be empty needs no call.
        if (fragment.kind == kGpuProgramFragment || (fragment.kind == -1 && fragment.glProgram != 0))
            g_GL.Disable(GL_FRAGMENT_PROGRAM_ARB);
        fragment = ProgramStage();
        // Marks the stage as known to be empty. With any other value a later pass without a
        // fragment program would go through the unbinding of an unknown kind.
        fragment.glProgram = 0;
        BindProgramStage(kShaderVertex, vertex, layouts[kShaderVertex], fog.mode);
    }
    else
    {
        BindProgramStage(kShaderVertex, vertex, layouts[kShaderVertex], fog.mode);
        BindProgramStage(kShaderFragment, programs[kShaderFragment], layouts[kShaderFragment], fog.mode);
    }
    // Runs after all binding is done, because values are uploaded to the programs that are now
    // current.
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        const ProgramStage& record = m_ProgramStages[stage];
        if (record.program && record.layout)
        {
            AsGL(record.program)->ApplyGpuProgram(*record.layout, buffers[stage], fog);
            // Borrowed from the layout, not copied: it stays in use for each draw until the next
            // shader change or until the program is forgotten.
            m_BuiltinParamIndices[stage] = &record.layout->GetBuiltinParams();
        }
        else
            m_BuiltinParamIndices[stage] = &m_NullParamIndices;
    }
}

// Uploads the values that change from draw to draw, for the programs bound by
// SetShadersThreadable. The world matrix must be set before this call.
void GfxDeviceGL::BeforeDrawCall(bool)
{
    static constexpr ShaderType kStages[] = {kShaderVertex, kShaderFragment};
    const float* world = m_WorldMatrix;
    // The inverse is worked out at most once per draw, and only if a bound program reads it.
    bool inverseWanted = false;
    for (ShaderType stage : kStages)
    {
        const BuiltinShaderParamIndices& indices = *m_BuiltinParamIndices[stage];
        GpuProgram* program = m_ProgramStages[stage].program;
        if (!program)
            continue;
        if (indices.IsUsed(kShaderInstanceMatM))
            AsGL(program)->UploadMatrix(indices.mat[kShaderInstanceMatM].gpuIndex, world);
        inverseWanted |= indices.IsUsed(kShaderInstanceMatInvM);
    }
    if (inverseWanted)
    {
        Matrix4x4f scaled;
        std::memcpy(scaled.GetPtr(), world, sizeof(float) * 16);
        // In this mode the scale is taken out before inverting, so that normals transformed with
        // the result keep their length. With an object scale of 2, w is 0.5 and an axis of length
        // 2 becomes 1 again. The translation column is left alone.
        if (m_Shadow.normalization == 1)
        {
            const float inverseScale = m_BuiltinParamValues.GetInstanceVectorParam().w;
            for (int column = 0; column < 3; ++column)
                for (int row = 0; row < 3; ++row)
                    scaled.Get(row, column) *= inverseScale;
        }
        Matrix4x4f inverse;
        InvertAffineMatrix(scaled, inverse);
        for (ShaderType stage : kStages)
        {
            const BuiltinShaderParamIndices& indices = *m_BuiltinParamIndices[stage];
            if (m_ProgramStages[stage].program && indices.IsUsed(kShaderInstanceMatInvM))
                AsGL(m_ProgramStages[stage].program)
                    ->UploadMatrix(indices.mat[kShaderInstanceMatInvM].gpuIndex, inverse.GetPtr());
        }
    }
    for (ShaderType stage : kStages)
    {
        const BuiltinShaderParamIndices& indices = *m_BuiltinParamIndices[stage];
        if (m_ProgramStages[stage].program && indices.IsUsed(kShaderInstanceVecScale))
        {
            const BuiltinShaderParamIndices::MatrixParamData& data = indices.mat[kShaderInstanceVecScale];
            AsGL(m_ProgramStages[stage].program)
                ->UploadVector(data.gpuIndex, m_BuiltinParamValues.GetInstanceVectorParam().GetPtr(), false,
                               data.rows);
        }
    }
    // Comes last so that per-object properties replace the values uploaded for the pass.
    if (!m_MaterialProperties.IsEmpty())
        ApplyPropertyBlock();
}

void GfxDeviceGL::ApplyPropertyBlock()
{
    const float* values = m_MaterialProperties.GetBufferBegin();
    for (const MaterialPropertyBlock::Property* property = m_MaterialProperties.GetPropertiesBegin();
         property != m_MaterialProperties.GetPropertiesEnd(); ++property)
    {
        // Offsets count floats, not bytes, from the start of the block's buffer.
        const float* value = values + property->offset;
        FastPropertyName name;
        name.index = property->nameIndex;
        for (int stage = kShaderVertex; stage < kShaderTypeCount; ++stage)
        {
            const ProgramStage& record = m_ProgramStages[stage];
            if (!record.program || !record.layout)
                continue;
            GpuProgramGL* program = AsGL(record.program);
            if (property->textureDimension != 0)
            {
                const ProgramParameterLayout::TextureParameter* param =
                    record.layout->FindTextureParam(name, property->textureDimension);
                // A stage that does not use the property is skipped; the other stage may still
                // want it.
                if (!param)
                    continue;
                const int unit = param->registerIndex;
                const int sampler = param->samplerIndex;
                if (record.kind == kGpuProgramCombined && sampler >= 0)
                {
                    // A GLSL sampler reads from the unit stored in its uniform, so the unit number
                    // has to be written there. ARB programs name their unit in the program text.
                    const GLint glUnit = unit;
                    g_GL.Uniform1ivARB(sampler, 1, &glUnit);
                }
                int32_t texture = 0;
                // The texture ID is stored as raw integer bits in a float slot. Copying the bytes
                // keeps it intact, whereas converting the float would change it.
                std::memcpy(&texture, value, sizeof(texture));
                // An infinite bias leaves the unit's own bias as it is.
                SetTexture(static_cast<ShaderType>(stage), unit, unit, TextureID(texture),
                           property->textureDimension, std::numeric_limits<float>::infinity());
                continue;
            }
            const ProgramParameterLayout::ValueParameter* param = record.layout->FindValueParam(name, nullptr);
            if (!param)
                continue;
            const int index = param->registerIndex;
            const int rows = param->rowCount;
            const int columns = param->colCount;
            const bool integer = param->dataType == 1 || param->dataType == 2;
            // The program's declaration decides the shape: a single row is sent as a vector, and a
            // 4x4 matrix only if the property is 4x4 too. Other combinations are not uploaded.
            if (rows == 1)
            {
                float vector[4] = {};
                // Missing components stay 0, so a property with two columns arrives as (x, y, 0,
                // 0). The clamp keeps the copy inside the four floats.
                std::memcpy(vector, value, sizeof(float) * size_t(std::clamp<int>(property->cols, 1, 4)));
                program->UploadVector(index, vector, integer, columns);
            }
            else if (rows == 4 && property->rows == 4 && property->cols == 4)
                program->UploadMatrix(index, value);
        }
    }
    // The block counts for one draw only; the next draw has to fill it again.
    m_MaterialProperties.Clear();
}
