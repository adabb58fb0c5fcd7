/*
 * Builds, binds and feeds the GL program behind a combined GLSL ES text, with a separate program
 * for each fog mode. Creation splits the text, builds variant 0 from a cached binary or from
 * source, then discovers its uniforms into a layout; the split texts are kept so that fog variants
 * can be patched and built later. A draw picks the variant from the fog mode in the shared GLES
 * state block and uploads uniforms, textures and fog values in that order. The base build must
 * come first, because fog variants copy its attribute locations and fall back to it when they
 * fail.
 */
#include "Runtime/GraphicsDevice/GLES/GlslGpuProgramGLES.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESCapabilities.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramBinaryCache.h"
#include "Runtime/GraphicsDevice/GLES/GLESProgramServices.h"
#include "Runtime/GraphicsDevice/GLES/GLESState.h"
#include "Runtime/GraphicsDevice/GLES/GLSLESProgramText.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuSubProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLSLFogPatch.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using namespace gles;

namespace
{
constexpr int kInfoLogSize = 4096;
constexpr int kAttributeNameSize = 256;

// Errors of program building carry no source location: the shader's name does.
void LogGLSLESError(const std::string& message)
{
    LogMessage(message.c_str(), 0, "", 0, kLogModeError, 0, 0);
}

std::string ShaderName()
{
    return GLESProgramServices::Get().GetCurrentShaderName().c_str();
}

// The buffer starts zeroed, so a program without a log gives an empty string, which callers test
// before logging. A longer log is cut to 4095 characters and the terminator.
std::string ProgramInfoLog(unsigned program)
{
    char log[kInfoLogSize] = {};
    GLsizei length = 0;
    glGetProgramInfoLog(program, kInfoLogSize, &length, log);
    return log;
}

// Reads the locations from the linked base program and requests the same ones for a program not
// yet linked, so one vertex setup feeds both. A binding takes effect only at the next link, so
// this must run before it. Built-in attributes report location -1 and are skipped.
void CopyAttributeLocations(unsigned baseProgram, unsigned program, std::vector<std::pair<int, std::string>>& requested)
{
    GLint count = 0;
    glGetProgramiv(baseProgram, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint index = 0; index < count; ++index)
    {
        char name[kAttributeNameSize] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(baseProgram, GLuint(index), kAttributeNameSize, &length, &size, &type, name);
        const GLint location = glGetAttribLocation(baseProgram, name);
        if (location >= 0)
        {
            glBindAttribLocation(program, GLuint(location), name);
            requested.emplace_back(location, name);
        }
    }
}

// A cached binary keeps the attribute locations of the build that saved it,
// whatever is bound before loading it: one saved under another binding (an
// older player, another slot choice) would read attributes the draws do not
// feed. An attribute the program does not use has no location either way.
bool HasAttributeLocations(unsigned program, const std::vector<std::pair<int, std::string>>& requested)
{
    for (const auto& [location, name] : requested)
    {
        const GLint actual = glGetAttribLocation(program, name.c_str());
        // With location 3 requested, an actual 3 or -1 passes, while 5 rejects the binary.
        if (actual >= 0 && actual != location)
            return false;
    }
    return true;
}

void ForgetIfBound(unsigned program)
{
    // GL hands a deleted program's name out again: the cache must not think it bound.
    GLESStateBlock& state = GetCurrentGLESState();
    // An unsigned name widened to 64 bits is never negative, so -1 cannot match a real program and
    // the next bind goes through to GL.
    if (state.boundProgram == int64_t(program))
        state.boundProgram = -1;
}
} // namespace

bool CompileShaderText(unsigned shader, int kind, const std::string& text)
{
    // The null length array makes GL read the source up to its terminator, so the string must
    // outlive only this call.
    const GLchar* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled)
        ReportGLSLESError(shader, kind, text.c_str());
    return compiled != 0;
}

void ReportGLSLESError(unsigned object, int kind, const char* text)
{
    char log[kInfoLogSize] = {};
    GLsizei length = 0;
    if (kind == 2)
        glGetProgramInfoLog(object, kInfoLogSize, &length, log);
    else
        glGetShaderInfoLog(object, kInfoLogSize, &length, log);
    // Returning here drops the shader name and the listing too, so a failure without a driver log
    // prints nothing from this function.
    if (log[0] == '\0')
        return;
    if (text)
    {
        LogGLSLESError(Format("-------- %s\n", ShaderName().c_str()).c_str());
        LogGLSLESError(Format("-------- failed compiling %s:\n", kind == 0 ? "vertex program" : "fragment shader").c_str());
        PrintConsoleLines(text);
    }
    LogGLSLESError(Format("-------- GLSL error: %s\n\n", log).c_str());
}

GlslGpuProgramGLES::GlslGpuProgramGLES()
{
    // CreateGLESShaderParameters checks this type before it casts a GpuProgram to this class.
    m_Type = kGpuProgramCombined;
}

GlslGpuProgramGLES::~GlslGpuProgramGLES()
{
    for (Variant& variant : m_Variants)
    {
        // Release frees only the GL objects, so the value cache needs its own call. Both need the
        // variant's names and memory still in place, and the GL calls need the context current.
        Release(variant);
        FreeUniformValueCache(variant.cache);
    }
}

// Shader names are 0 when the program came from a cached binary, and are then skipped. Zeroing the
// names afterwards makes a second call harmless and makes ApplyForFogMode treat the variant as not
// built. The failed flag is left for the caller to set.
void GlslGpuProgramGLES::Release(Variant& variant)
{
    if (variant.vertexShader)
        glDeleteShader(variant.vertexShader);
    if (variant.fragmentShader)
        glDeleteShader(variant.fragmentShader);
    if (variant.program)
    {
        ForgetIfBound(variant.program);
        glDeleteProgram(variant.program);
    }
    variant.program = variant.vertexShader = variant.fragmentShader = 0;
}

// Gives 0 both for a mode out of range and for one not built yet.
unsigned GlslGpuProgramGLES::GetProgram(int fogMode) const
{
    return fogMode >= 0 && fogMode < kFogModeCount ? m_Variants[fogMode].program : 0;
}

// Set only by EnsureFogVariant, so a mode never tried gives false, and so does mode 0 even when
// the base build failed.
bool GlslGpuProgramGLES::HasVariantFailed(int fogMode) const
{
    return fogMode >= 0 && fogMode < kFogModeCount && m_Variants[fogMode].failed;
}

void GlslGpuProgramGLES::Create(const std::string& text, VertexChannelBinding* binding,
                                ProgramParameterLayout* (*createLayout)(void*), void* createLayoutContext)
{
    if (text.empty())
        return;
    // Marked unsupported up front, so every failing path below can simply fall through to the
    // warning; only the successful exits clear the mark.
    SetNotSupported();
    const char* message = "Warning: Creation of shader '%s' failed.\n";
    if (SplitAndBuild(text, binding))
    {
        if (ProgramParameterLayout* layout = createLayout(createLayoutContext))
        {
            // Discovery has to precede the texture check, since it is what fills the layout's
            // texture list. The base program has no fog uniforms, hence the two -1 locations.
            BindAndDiscoverUniforms(m_Variants[0].program, *layout, nullptr);
            AllocateUniformValueCache(m_Variants[0].cache, *layout, -1, -1);
            // A layout using exactly the limit passes: with 16 units, 16 textures are accepted and
            // 17 are refused.
            if (int(layout->GetTextureParams().size()) <= GetGraphicsCaps().maxTexImageUnits)
            {
                m_NotSupported = false;
                return;
            }
        }
        else
        {
            m_NotSupported = false;
            return;
        }
        message = "Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n";
    }
    PrintConsole(message, ShaderName().c_str());
}

bool GlslGpuProgramGLES::SplitAndBuild(const std::string& text, VertexChannelBinding* binding)
{
    // The program object must exist before the build, because a cached binary is loaded into it
    // and attribute locations are bound on it.
    m_Variants[0].program = glCreateProgram();
    const GLSLESStageTexts stages = SplitGLSLESProgram(text);
    if (BuildVariant(0, stages.vertex, stages.fragment, binding))
    {
        // Kept only after a successful build: EnsureFogVariant takes an empty fragment text as a
        // sign that there is nothing to patch. The texts are stored without the inserted
        // precision, which BuildVariant adds for each variant.
        m_VertexText = stages.vertex;
        m_FragmentText = stages.fragment;
        return true;
    }
    // A link failure was logged by the build already; the base program's log says it again.
    const std::string log = ProgramInfoLog(m_Variants[0].program);
    if (!log.empty())
        LogGLSLESError(Format("-------- GLSL error: %s\n\n", log.c_str()).c_str());
    return false;
}

bool GlslGpuProgramGLES::BindAttributes(Variant& variant, const std::string& vertexText,
                                        VertexChannelBinding* binding)
{
    // Cleared on each call because a build whose cached binary is turned down comes through here a
    // second time, from CompileVertexShader.
    m_RequestedLocations.clear();
    // A fog variant ignores both the text and the channel binding and takes the base program's
    // locations instead, so its binding argument may be null.
    if (&variant != &m_Variants[0])
    {
        CopyAttributeLocations(m_Variants[0].program, variant.program, m_RequestedLocations);
        return true;
    }
    const unsigned program = variant.program;
    return BindGLESAttributesByName(vertexText, binding, GetGLESCaps().maxVertexAttributes,
                                    [this, program](int location, const char* name) {
                                        glBindAttribLocation(program, GLuint(location), name);
                                        m_RequestedLocations.emplace_back(location, name);
                                    });
}

bool GlslGpuProgramGLES::CompileVertexShader(Variant& variant, const std::string& vertexText,
                                             VertexChannelBinding* binding)
{
    // This is a plain substring search, so a mention inside a comment counts as well. It runs
    // before the shader object is created, which leaves nothing to release.
    if (GetGLESCaps().maxVertexTextureUnits == 0 &&
        (vertexText.find("texture2D") != std::string::npos || vertexText.find("tex2D") != std::string::npos))
    {
        LogGLSLESError(Format("GLES20: %s:\n", ShaderName().c_str()).c_str());
        LogGLSLESError("GLES20: vprog textures are used, but not supported.\n");
        return false;
    }
    variant.vertexShader = glCreateShader(GL_VERTEX_SHADER);
    // Too many attributes is reported; the link may still succeed with what was bound.
    BindAttributes(variant, vertexText, binding);
    return CompileShaderText(variant.vertexShader, 0, vertexText);
}

bool GlslGpuProgramGLES::BuildVariant(int fogMode, const std::string& vertexText, const std::string& fragmentText,
                                      VertexChannelBinding* binding)
{
    Variant& variant = m_Variants[fogMode];
    const std::string fragment = InsertGLSLESPrecision(fragmentText, GetGLESCaps().fragmentHighPrecision);
    const bool cached = GetGLESCaps().hasProgramBinary;
    std::string fileName;
    if (cached)
    {
        // The name comes from the texts exactly as they would be compiled, with precision inserted
        // and fog patched, so a change in either leads to a different lookup.
        fileName = GetProgramBinaryFileName(vertexText, fragment);
        // The callback fills m_RequestedLocations during the load, and the check after it reads
        // that list, so the order of the two conditions matters. On success no shader objects are
        // created.
        if (LoadCachedProgram(variant.program, fileName,
                              [&] { return BindAttributes(variant, vertexText, binding); }) &&
            HasAttributeLocations(variant.program, m_RequestedLocations))
            return true;
        // Compiled and linked anew on the same program object, and saved over the file.
    }
    if (!CompileVertexShader(variant, vertexText, binding))
        return false;
    variant.fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    if (!CompileShaderText(variant.fragmentShader, 1, fragment))
        return false;
    // The attribute locations were bound in CompileVertexShader, before this link, which is when
    // GL applies them.
    glAttachShader(variant.program, variant.vertexShader);
    glAttachShader(variant.program, variant.fragmentShader);
    glLinkProgram(variant.program);
    GLint linked = 0;
    glGetProgramiv(variant.program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        const std::string log = ProgramInfoLog(variant.program);
        if (!log.empty())
            LogGLSLESError(Format("-------- GLSL error: %s\n\n", log.c_str()).c_str());
        return false;
    }
    // Reached only after a successful link, as GL has no usable binary for a program that did not
    // link.
    if (cached)
        SaveProgramBinary(variant.program, fileName);
    return true;
}

// Builds a mode at most once. A failure is remembered in the variant, so later draws go straight
// to the base program instead of patching and compiling again.
int GlslGpuProgramGLES::EnsureFogVariant(int fogMode, ProgramParameterLayout& layout, VertexChannelBinding* binding)
{
    if (fogMode <= 0 || fogMode >= kFogModeCount)
        return 0;
    Variant& variant = m_Variants[fogMode];
    if (variant.failed || m_FragmentText.empty() || !m_Variants[0].program)
        return 0;
    // The layout is filled only by the call that builds the program; on this path it is returned
    // untouched.
    if (variant.program)
        return fogMode;

    // Patching works on copies, so the stored texts stay unfogged for the other modes.
    std::string vertexText = m_VertexText;
    std::string fragmentText = m_FragmentText;
    const bool perVertexColor = CanUsePerVertexFogColor(vertexText, GetGLESCaps().maxVaryings);
    if (!PatchGLSLESFog(vertexText, fragmentText, fogMode, perVertexColor))
    {
        PrintConsole("failed to patch fog code into shader\n");
        variant.failed = true;
        return 0;
    }
    variant.program = glCreateProgram();
    if (!BuildVariant(fogMode, vertexText, fragmentText, binding))
    {
        // Release resets the program name to 0, which is what makes ApplyForFogMode choose the
        // base variant for this mode.
        Release(variant);
        variant.failed = true;
        return 0;
    }
    BindAndDiscoverUniforms(variant.program, layout, nullptr);
    // A location is -1 when the linked program does not use that uniform; ApplyForFogMode then
    // skips its upload.
    variant.fogParamsLocation = glGetUniformLocation(variant.program, "_zarvo_FogParams");
    variant.fogColorLocation = glGetUniformLocation(variant.program, "_zarvo_FogColor");
    layout.MakeReady();
    AllocateUniformValueCache(variant.cache, layout, variant.fogParamsLocation, variant.fogColorLocation);
    return fogMode;
}

int GlslGpuProgramGLES::ApplyForFogMode(ProgramParameterLayout& layout, const uint8_t* values)
{
    if (!m_Variants[0].program)
        return 0;
    const GLESStateBlock& state = GetCurrentGLESState();
    int mode = state.fog.mode < 0 || state.fog.mode >= kFogModeCount ? 0 : state.fog.mode;
    // A mode whose program failed or was never built draws the unfogged one.
    if (!m_Variants[mode].program)
        mode = 0;
    Variant& variant = m_Variants[mode];
    // Must precede the uploads below, since glUniform calls write to the program in use.
    UseGLESProgram(GetCurrentGLESState(), variant.program);

    // The buffer holds the uniform values first and then one fixed-size record per texture, in
    // layout order. ApplyUniformValues gets the cursor's address, and the texture loop carries on
    // from where it leaves it. With null values the cursor stays null and no texture is applied.
    const uint8_t* cursor = values;
    ApplyUniformValues(variant.cache, layout, nullptr, values ? &cursor : nullptr);
    if (cursor)
        for (const ProgramParameterLayout::TextureParameter& param : layout.GetTextureParams())
        {
            TexEnvData data;
            // Copied out bytewise because the value buffer is a plain byte stream that promises no
            // alignment for TexEnvData.
            std::memcpy(&data, cursor, sizeof(data));
            cursor += ProgramParameterLayout::kTextureValueSize;
            ApplyTexEnvData(param.registerIndex, param.registerIndex, data);
        }

    if (mode > 0)
    {
        const GfxFogParams& fog = state.fog;
        if (variant.fogColorLocation >= 0)
            glUniform4fv(variant.fogColorLocation, 1, fog.color);
        if (variant.fogParamsLocation >= 0)
        {
            float params[4] = {fog.density * 1.2011224f, fog.density * 1.442695f, 0.0f, 0.0f};
            if (mode == kFogLinear)
            {
                // The last two parameters describe a line x * params[2] + params[3] that is 1 at
                // the start and 0 at the end. Start 10 and end 110 give scale 0.01, so -0.01 and
                // 1.1: at 10 the result is 1, at 110 it is 0. A range of nearly zero gives scale 0
                // rather than a division by it, leaving both at 0.
                const float range = fog.end - fog.start;
                const float scale = std::fabs(range) > 0.0001f ? 1.0f / range : 0.0f;
                params[2] = -scale;
                params[3] = fog.end * scale;
            }
            glUniform4fv(variant.fogParamsLocation, 1, params);
        }
    }
    return mode;
}

GpuProgram* CreateGlslGpuProgramGLES(const std::string& text, GpuProgramCreateResult& result)
{
    result.SetNeedsFogLayouts();
    // A program object is returned in every case, even for an empty text or a failed build;
    // failure shows in its unsupported mark, not in a null result.
    GlslGpuProgramGLES* program = ZARVO_NEW(GlslGpuProgramGLES, kMemGfxDevice)();
    if (text.empty())
        return program;
    // The lambda captures nothing so that it converts to a plain function pointer; the result
    // travels through the context argument. It runs only once the program has linked, so a failed
    // build creates no parameters.
    program->Create(text, &result.CreateChannelBinding(),
                    [](void* context) { return &static_cast<GpuProgramCreateResult*>(context)->CreateParameters(); },
                    &result);
    return program;
}

void CreateGLESShaderParameters(GpuSubProgram* variant, int fogMode)
{
    if (!variant || !variant->gpuProgram || fogMode <= 0 || fogMode >= GpuSubProgram::kFogModeCount)
        return;
    ProgramParameterLayout* layout = variant->parameters[fogMode];
    ProgramParameterLayout* base = variant->parameters[0];
    // With the base layout shared there is no separate layout to fill, and discovery would write
    // the fog program's uniforms over the base ones.
    if (!layout || layout == base || variant->gpuProgram->GetType() != kGpuProgramCombined)
        return;
    GlslGpuProgramGLES* program = static_cast<GlslGpuProgramGLES*>(variant->gpuProgram);
    if (program->GetProgram(fogMode))
        return;
    // Read before the call, since EnsureFogVariant sets the flag itself. On the first failure this
    // is false and the base layout is copied; on a later call it is true and the layout is left as
    // it stands.
    const bool wasFailed = program->HasVariantFailed(fogMode);
    if (program->EnsureFogVariant(fogMode, *layout, nullptr) == 0 && !wasFailed && base)
        // The unfogged program draws this mode: its values follow the base layout.
        *layout = *base;
}
