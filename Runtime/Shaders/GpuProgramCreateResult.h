#pragma once
// What creating one program of a shader pass leaves beside the program: its
// parameter layout, the errors of the compilation and the binding of mesh
// channels to its inputs, each made on first need and owned by the result.
//
//   GpuProgramCreateResult result;
//   GpuProgram* program = CreateGpuProgram(text, result);
//   if (!program && result.GetShaderErrors()) ... report them with the shader ...

#include <memory>
#include <string>

class GpuProgram;
class ProgramParameterLayout;
class ShaderCompileMessages;
class VertexChannelBinding;

class GpuProgramCreateResult
{
public:
    GpuProgramCreateResult();
    ~GpuProgramCreateResult();
    GpuProgramCreateResult(const GpuProgramCreateResult&) = delete;
    GpuProgramCreateResult& operator=(const GpuProgramCreateResult&) = delete;

    ProgramParameterLayout& CreateParameters();
    ShaderCompileMessages& CreateShaderErrors();
    VertexChannelBinding& CreateChannelBinding();

    ProgramParameterLayout* GetParameters() const { return m_Parameters.get(); }
    ShaderCompileMessages* GetShaderErrors() const { return m_Errors.get(); }
    VertexChannelBinding* GetChannelBinding() const { return m_ChannelBinding.get(); }

private:
    std::unique_ptr<ProgramParameterLayout> m_Parameters;
    std::unique_ptr<ShaderCompileMessages> m_Errors;
    std::unique_ptr<VertexChannelBinding> m_ChannelBinding;
};

// Null when the kind does not belong to the current renderer (no error) or
// the text is not a program (an error in out's compile messages). Program
// objects of the OpenGL and Direct3D kinds belong to those devices; none of
// them exists in this player yet, so every kind yields null for now.
GpuProgram* CreateGpuProgram(const std::string& text, GpuProgramCreateResult& out);
