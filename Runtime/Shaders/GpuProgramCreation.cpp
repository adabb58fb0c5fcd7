/*
 * Chooses whether a pass's program text can become a program on the running renderer, and moves
 * the messages of a creation into a shader's message set. The two steps meet in
 * GpuProgramCreateResult: creation adds messages to it, and TakeCompileMessages later copies them
 * out.
 */
#include "Runtime/Shaders/GpuProgramCreation.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/Shaders/ShaderText/ShaderCompileMessages.h"

GpuProgram* CreateGpuProgram(const std::string& text, GpuProgramCreateResult& out)
{
    const GpuProgramKind kind = GetGpuProgramKind(text.c_str(), nullptr);
    if (kind == kGpuProgramKindATIfs)
    {
        PrintConsole("@TODO: found ATIfs1.0 shader; those are not supported anymore\n");
        return nullptr;
    }
    const GfxDeviceRenderer renderer = IsGfxDevice() ? GetGfxDevice().GetRenderer() : kGfxRendererAutomatic;
    const bool openGLKind =
        kind == kGpuProgramKindARBVertex || kind == kGpuProgramKindARBFragment || kind == kGpuProgramKindGLSL;
    // Each kind is paired with the renderers that can take it. The Direct3D 11 test is a range, so
    // it relies on the enumerators from Level9Vertex to Domain being contiguous, with no foreign
    // kind between them.
    const bool devicesKind = (openGLKind && renderer == kGfxRendererOpenGL) ||
                             (kind == kGpuProgramKindGLES3 && renderer == kGfxRendererOpenGLES30) ||
                             (kind == kGpuProgramKindGLES &&
                              (renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES20Desktop)) ||
                            ((kind == kGpuProgramKindD3D9Vertex || kind == kGpuProgramKindD3D9Pixel) &&
                             renderer == kGfxRendererD3D9) ||
                            (kind >= kGpuProgramKindD3D11Level9Vertex && kind <= kGpuProgramKindD3D11Domain &&
                             renderer == kGfxRendererD3D11);
    if (devicesKind)
        return GetGfxDevice().CreateGpuProgram(EngineString(text.c_str(), text.size()), out);
    // From here on only unrecognised text is left; a known kind for another renderer has returned
    // null without a message.
    if (kind != kGpuProgramKindNone)
        return nullptr;

    // Tested before the empty check, and printed to the console without adding to the result.
    // Other text is quoted by its first ten characters: "Hello world" is reported as "Hello worl
    // ...", with -1 in place of a line.
    if (text.find("!!error") != std::string::npos)
        PrintConsole("Shader had programs with errors, disabling subshader\n");
    else if (!text.empty())
        out.AddCompileMessage(Format("Unrecognized program string: %s ...", text.substr(0, 10).c_str()).c_str(), -1);
    else
        out.AddCompileMessage("Empty program string", -1);
    return nullptr;
}

void TakeCompileMessages(const GpuProgramCreateResult& result, ShaderCompileMessages& messages)
{
    // This must precede Clear, or a creation without messages would wipe those the shader already
    // has.
    if (result.GetCompileMessages().empty())
        return;
    messages.Clear();
    // Entries are added in their original order, each keeping its own line, warning flag and api.
    for (const GpuProgramCompileMessage& entry : result.GetCompileMessages())
        messages.AddError(entry.message.c_str(), entry.line, entry.warning, entry.api);
}
