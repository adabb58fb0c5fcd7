#include "Runtime/Shaders/GpuProgramCreateResult.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Shaders/ProgramParameterLayout.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"

GpuProgramCreateResult::GpuProgramCreateResult() = default;
GpuProgramCreateResult::~GpuProgramCreateResult() = default;

ProgramParameterLayout& GpuProgramCreateResult::CreateParameters()
{
    if (!m_Parameters)
        m_Parameters = std::make_unique<ProgramParameterLayout>();
    return *m_Parameters;
}

ShaderCompileMessages& GpuProgramCreateResult::CreateShaderErrors()
{
    if (!m_Errors)
        m_Errors = std::make_unique<ShaderCompileMessages>();
    return *m_Errors;
}

VertexChannelBinding& GpuProgramCreateResult::CreateChannelBinding()
{
    if (!m_ChannelBinding)
        m_ChannelBinding = std::make_unique<VertexChannelBinding>();
    return *m_ChannelBinding;
}

GpuProgram* CreateGpuProgram(const std::string& text, GpuProgramCreateResult& out)
{
    const GpuProgramKind kind = GetGpuProgramKind(text.c_str(), nullptr);
    if (kind == kGpuProgramKindATIfs)
    {
        PrintConsole("@TODO: found ATIfs1.0 shader; those are not supported anymore\n");
        return nullptr;
    }
    if (kind != kGpuProgramKindNone)
        return nullptr;

    if (text.find("!!error") != std::string::npos)
        PrintConsole("Shader had programs with errors, disabling subshader\n");
    else if (!text.empty())
        out.CreateShaderErrors().AddError(
            Format("Unrecognized program string: %s ...", text.substr(0, 10).c_str()).c_str(), -1, false, 0);
    else
        out.CreateShaderErrors().AddError("Empty program string", -1, false, 0);
    return nullptr;
}
