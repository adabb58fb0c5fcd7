/*
 * Creates the device program for a pass's text and collects what the creation leaves beside it.
 * The text's kind is matched against the running renderer; on a match the device builds the
 * program, and otherwise the caller gets null, with an error only when the text is no known
 * program. While building, device programs reach the result through an installed service object,
 * which forwards to the result's create-on-demand methods.
 */
#include "Runtime/Shaders/GpuProgramCreateResult.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/ShaderParameterServices.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"

GpuProgramCreateResult::GpuProgramCreateResult() = default;
// Defined here because the header only forward-declares the owned types, and destroying a
// unique_ptr needs the complete type.
GpuProgramCreateResult::~GpuProgramCreateResult() = default;

// The first call makes the layout and later calls return the same one; the result keeps ownership,
// so the reference must not outlive it.
ProgramParameterLayout& GpuProgramCreateResult::CreateParameters()
{
    if (!m_Parameters)
        m_Parameters = std::make_unique<ProgramParameterLayout>();
    return *m_Parameters;
}

// GetShaderErrors stays null until this is first called, so call it only when there is something
// to report: callers take a non-null set as a sign of errors.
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
    // The automatic value stands in when there is no device, so that GetRenderer is not called
    // without one.
    const GfxDeviceRenderer renderer = IsGfxDevice() ? GetGfxDevice().GetRenderer() : kGfxRendererAutomatic;
    const bool openGLKind =
        kind == kGpuProgramKindARBVertex || kind == kGpuProgramKindARBFragment || kind == kGpuProgramKindGLSL;
    const bool devicesKind = (openGLKind && renderer == kGfxRendererOpenGL) ||
                             (kind == kGpuProgramKindGLES3 && renderer == kGfxRendererOpenGLES30) ||
                             (kind == kGpuProgramKindGLES &&
                              (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES20Desktop));
    if (devicesKind)
    {
        // The device's programs fill their layouts through the shader system's services.
        InitializeShaderSystem();
        return GetGfxDevice().CreateGpuProgram(EngineString(text.c_str(), text.size()), out);
    }
    // A known kind meant for another renderer is not an error: null is returned and the result is
    // left without messages.
    if (kind != kGpuProgramKindNone)
        return nullptr;

    // The marker may stand anywhere in the text and is reported to the console only, not in the
    // result.
    if (text.find("!!error") != std::string::npos)
        PrintConsole("Shader had programs with errors, disabling subshader\n");
    else if (!text.empty())
        out.CreateShaderErrors().AddError(
            Format("Unrecognized program string: %s ...", text.substr(0, 10).c_str()).c_str(), -1, false, 0);
    else
        out.CreateShaderErrors().AddError("Empty program string", -1, false, 0);
    return nullptr;
}

namespace
{
// How the device's programs reach the layouts and messages of this library.
class ShaderProgramParameters : public ShaderParameterServices
{
public:
    ProgramParameterLayout* CreateParameters(GpuProgramCreateResult& result) override
    {
        return &result.CreateParameters();
    }
    VertexChannelBinding* CreateChannelBinding(GpuProgramCreateResult& result) override
    {
        return &result.CreateChannelBinding();
    }
    // The service passes just a message and a line, so the last two arguments are fixed: each
    // entry is added as an error, not a warning.
    void AddCompileError(GpuProgramCreateResult& result, const char* message, int line) override
    {
        result.CreateShaderErrors().AddError(message, line, false, 0);
    }
    void SetNeedsFogLayouts(GpuProgramCreateResult& result) override { result.SetNeedsFogLayouts(); }
};
// Has static storage because Install is given its address, which must stay valid while it is
// installed.
ShaderProgramParameters s_ProgramParameters;
} // namespace

// Removal takes effect only if this object is still the installed one, so services installed by
// someone else in the meantime are left in place.
void InstallShaderParameterServices(bool install)
{
    if (install)
        ShaderParameterServices::Install(&s_ProgramParameters);
    else if (&ShaderParameterServices::Get() == &s_ProgramParameters)
        ShaderParameterServices::Install(nullptr);
}
