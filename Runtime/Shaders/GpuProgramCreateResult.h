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
    // Set by a program that builds a separate program per fog mode: its
    // variant then keeps a layout per fog mode.
    void SetNeedsFogLayouts() { m_NeedsFogLayouts = true; }
    bool NeedsFogLayouts() const { return m_NeedsFogLayouts; }

private:
    std::unique_ptr<ProgramParameterLayout> m_Parameters;
    std::unique_ptr<ShaderCompileMessages> m_Errors;
    std::unique_ptr<VertexChannelBinding> m_ChannelBinding;
    bool m_NeedsFogLayouts = false;
};

// Null when the kind does not belong to the current renderer (no error) or
// the text is not a program (an error in out's compile messages). ARB and
// GLSL texts on the OpenGL device, "!!GLES" texts on OpenGL ES 2.0 and
// "!!GLES3" texts on OpenGL ES 3.0 become the device's programs (which may be
// unsupported, with the driver's messages in out); the other devices of this
// player create none.
GpuProgram* CreateGpuProgram(const std::string& text, GpuProgramCreateResult& out);

// The shader system's start and clean-up install and remove what device
// programs use of layouts and compile messages (GpuProgramParameters.h).
void InstallShaderParameterServices(bool install);
