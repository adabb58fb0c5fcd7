// The OpenGL ES 2.0 device's draw preparation: a program bound with its
// uniforms before every draw, the pass's own or one generated from the
// fixed-function state and cached by it.

#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"

#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

using namespace gles;

namespace
{
unsigned CompileGenerated(GLenum kind, const std::string& text)
{
    const GLuint shader = glCreateShader(kind);
    // The generated texts carry their own precision: they compile as they are.
    CompileShaderText(shader, kind == GL_VERTEX_SHADER ? 0 : 1, text);
    return shader;
}
} // namespace

GLESFixedFunctionProgram* GfxDeviceGLES20::GetFixedFunctionProgram(const GLESFixedFunctionKey& key)
{
    auto found = m_FixedPrograms.find(key);
    if (found != m_FixedPrograms.end())
        return found->second.get();
    const int level = m_Renderer == kGfxRendererOpenGLES30 ? 300 : 200;
    auto vertex = m_FixedVertexShaders.find(key);
    if (vertex == m_FixedVertexShaders.end())
    {
        // OpenGL ES 3.0 writes GLSL ES 3.00 with the per-draw matrices in uniform blocks.
        const std::string text = GenerateGLESFixedFunctionVertexShader(key, level, level >= 300);
        vertex = m_FixedVertexShaders.emplace(key, CompileGenerated(GL_VERTEX_SHADER, text)).first;
    }
    auto fragment = m_FixedFragmentShaders.find(key);
    if (fragment == m_FixedFragmentShaders.end())
        fragment = m_FixedFragmentShaders
                       .emplace(key, CompileGenerated(GL_FRAGMENT_SHADER, GenerateGLESFixedFunctionFragmentShader(key, level)))
                       .first;
    auto program = std::make_unique<GLESFixedFunctionProgram>(vertex->second, fragment->second);
    GLESFixedFunctionProgram* result = program.get();
    m_FixedPrograms.emplace(key, std::move(program));
    return result;
}

void GfxDeviceGLES20::FlushFixedFunctionPrograms()
{
    for (auto& entry : m_FixedVertexShaders)
        glDeleteShader(entry.second);
    for (auto& entry : m_FixedFragmentShaders)
        glDeleteShader(entry.second);
    m_FixedPrograms.clear();
    m_FixedVertexShaders.clear();
    m_FixedFragmentShaders.clear();
    m_LastFixedProgram = nullptr;
}

void GfxDeviceGLES20::BeforeDrawCall(bool)
{
    ApplyRenderTarget();
    UpdateWorldViewMatrix();
    PublishFixedFunctionValues();

    if (GlslGpuProgramGLES* program = m_State.userProgram)
    {
        // The layout is the one of the fog mode the pass prepared its values for.
        ProgramParameterLayout& layout = const_cast<ProgramParameterLayout&>(*m_State.userLayout);
        // Only the blocks of this program are bound at the commit.
        m_UniformBuffers.ResetBindings();
        const int variant = program->ApplyForFogMode(layout, m_State.userValues.data());
        UniformValueCache& cache = program->GetValueCache(variant);
        UploadBuiltinMatrices(layout.GetBuiltinParams(), cache, &layout);
        if (!m_MaterialProperties.IsEmpty())
            ApplyPropertyBlock(layout, cache);
        m_UniformBuffers.Commit();
        m_LastFixedProgram = nullptr;
        return;
    }

    PublishCombinerColors();
    GLESFixedFunctionKey key;
    BuildGLESFixedFunctionKey(m_State, m_State.fog.mode, GetGLESCaps().hasQCOMAlphaTest, key);
    GLESFixedFunctionProgram* program = GetFixedFunctionProgram(key);
    program->Apply(m_BuiltinParamValues);
    if (program->GetProgram())
        UploadBuiltinMatrices(program->GetLayout().GetBuiltinParams(), program->GetValueCache(), &program->GetLayout());
    m_UniformBuffers.Commit();
    m_LastFixedProgram = program;
    // A renderer's values are for programs that read properties; fixed function reads none.
    m_MaterialProperties.Clear();
}
