/*
 * Turns one GLSL text that holds both stages into linked GL programs, finds their inputs and
 * uploads their uniform values. The constructor builds the plain variant at index 0 and fills the
 * parameter layout and the channel binding from it. GetProgramForFog later patches the kept text
 * and builds a fog variant the first time a mode is asked for, falling back to the plain program.
 * ApplyGpuProgram sets the fog uniforms and then the ordinary values, and expects the matching
 * program to be current, since GL uniform calls act on the current program.
 */
#include "Runtime/GraphicsDevice/OpenGL/GlslGpuProgram.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GpuProgramCreateResult.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GLSLFogPatch.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/OpenGL/GlslUniforms.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kInfoLogSize = 4096;
constexpr int kNameSize = 1024;
// DiscoverGlslAttributes gives slots 1 to 12 to the twelve entries of its built-in table, so
// generic attribute locations are shifted to start right behind them.
constexpr int kFirstGenericSlot = 13;

// The first line of a "#version" directive, as [start, end) without its line break; false when none.
bool FindVersionLine(const std::string& text, size_t from, size_t& start, size_t& end)
{
    size_t at = from;
    while ((at = text.find("#version", at)) != std::string::npos)
    {
        size_t lineStart = at;
        while (lineStart > 0 && text[lineStart - 1] != '\n' && text[lineStart - 1] != '\r')
            --lineStart;
        // Only blanks and tabs may stand before the directive on its line. A commented "//
        // #version 120" is passed over, and the search goes on behind its 8 characters.
        bool blankBefore = true;
        for (size_t i = lineStart; i < at && blankBefore; ++i)
            blankBefore = text[i] == ' ' || text[i] == '\t';
        if (blankBefore)
        {
            start = lineStart;
            end = text.find_first_of("\r\n", at);
            if (end == std::string::npos)
                end = text.size();
            return true;
        }
        at += 8;
    }
    return false;
}

// Reports through the result when there is one; a fog variant's messages are dropped.
void ReportGLSLError(const char* log, int kind, int prefixLines, GpuProgramCreateResult* result)
{
    if (!result)
        return;
    GLSLError error;
    if (DescribeGLSLError(log, kind, error, prefixLines))
        result->AddCompileMessage(error.message.c_str(), error.line);
}

// Returns the shader object, which the caller then owns, or 0 after a failed compile, in which
// case the object is already deleted. The log is read before that deletion, as it belongs to the
// object.
unsigned CompileStage(GLenum type, const std::string& source, int kind, int prefixLines,
                      GpuProgramCreateResult* result)
{
    const GLhandleARB shader = g_GL.CreateShaderObjectARB(type);
    const GLcharARB* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    g_GL.ShaderSourceARB(shader, 1, &text, &length);
    g_GL.CompileShaderARB(shader);
    GLint compiled = 0;
    g_GL.GetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    if (compiled)
        return shader;
    char log[kInfoLogSize] = {};
    GLsizei logLength = 0;
    g_GL.GetInfoLogARB(shader, kInfoLogSize, &logLength, log);
    ReportGLSLError(log, kind, prefixLines, result);
    g_GL.DeleteObjectARB(shader);
    return 0;
}

bool EndsWith(const char* text, size_t length, const char* suffix)
{
    // The length test comes first, so that the comparison never starts before the beginning of a
    // text shorter than the suffix.
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}
} // namespace

std::string GlslGpuProgram::AssembleStageText(const std::string& text, bool vertex, int* prefixLines)
{
    const char* define = vertex ? "#define VERTEX\n" : "#define FRAGMENT\n";
    // Every "#version" line stays as an empty line, so the program's lines
    // keep their numbers; the first one (each section usually repeats the
    // same) goes above the define.
    std::string body = text;
    std::string version;
    size_t start = 0, end = 0, from = 0;
    while (FindVersionLine(body, from, start, end))
    {
        if (version.empty())
            version = body.substr(start, end - start);
        body.erase(start, end - start);
        // Only the directive was erased, not its line break, so the search goes on from the same
        // position, now the end of an emptied line.
        from = start;
    }
    if (prefixLines)
        *prefixLines = version.empty() ? 1 : 2;
    if (version.empty())
        return define + body;
    return version + "\n" + define + body;
}

// The text is kept only after the plain variant has linked. While m_Text is empty,
// GetProgramForFog doesn't try to build fog variants, so a failed program isn't compiled again. A
// program with more samplers than the device has units is marked unsupported, but its GL objects
// stay until the destructor releases them.
GlslGpuProgram::GlslGpuProgram(const std::string& text, GpuProgramCreateResult& result, GfxDeviceGL& device)
    : m_Device(device)
{
    m_Type = kGpuProgramCombined;
    if (!GetGLCaps().hasGLSL)
    {
        SetNotSupported();
        return;
    }
    result.SetNeedsFogLayouts();
    FogVariant& variant = m_Variants[0];
    if (!Build(text, variant, &result))
    {
        SetNotSupported();
        return;
    }
    m_Text = text;
    const int textures = DiscoverGlslUniforms(variant.program, result.CreateParameters());
    DiscoverGlslAttributes(variant.program, result.CreateChannelBinding());
    if (textures > GetGraphicsCaps().maxTexImageUnits)
        SetNotSupported();
}

GlslGpuProgram::~GlslGpuProgram()
{
    for (FogVariant& variant : m_Variants)
        Release(variant);
}

// Copes with half-built variants, since Build calls it after any failure, and zeroes the names so
// that a second call does nothing. The device is told to forget the program before the name is
// deleted, because GL may give the same name to a later object.
void GlslGpuProgram::Release(FogVariant& variant)
{
    if (variant.program)
    {
        m_Device.ForgetProgram(kShaderVertex, variant.program);
        g_GL.DeleteObjectARB(variant.program);
    }
    if (variant.vertexShader)
        g_GL.DeleteObjectARB(variant.vertexShader);
    if (variant.fragmentShader)
        g_GL.DeleteObjectARB(variant.fragmentShader);
    variant.program = variant.vertexShader = variant.fragmentShader = 0;
}

// Either leaves a variant with all three objects or releases whatever it had made. The fragment
// stage is compiled only if the vertex stage succeeded, so one call reports the errors of one
// stage at most. With a null result, messages are dropped.
bool GlslGpuProgram::Build(const std::string& text, FogVariant& variant, GpuProgramCreateResult* result)
{
    int vertexPrefix = 0, fragmentPrefix = 0;
    const std::string vertexText = AssembleStageText(text, true, &vertexPrefix);
    const std::string fragmentText = AssembleStageText(text, false, &fragmentPrefix);
    variant.program = g_GL.CreateProgramObjectARB();
    variant.vertexShader = CompileStage(GL_VERTEX_SHADER_ARB, vertexText, kGLSLErrorVertex, vertexPrefix, result);
    if (variant.vertexShader)
        variant.fragmentShader =
            CompileStage(GL_FRAGMENT_SHADER_ARB, fragmentText, kGLSLErrorFragment, fragmentPrefix, result);
    bool linked = false;
    if (variant.vertexShader && variant.fragmentShader)
    {
        g_GL.AttachObjectARB(variant.program, variant.vertexShader);
        g_GL.AttachObjectARB(variant.program, variant.fragmentShader);
        g_GL.LinkProgramARB(variant.program);
        GLint status = 0;
        g_GL.GetObjectParameterivARB(variant.program, GL_OBJECT_LINK_STATUS_ARB, &status);
        linked = status != 0;
        if (!linked)
        {
            char log[kInfoLogSize] = {};
            GLsizei logLength = 0;
            g_GL.GetInfoLogARB(variant.program, kInfoLogSize, &logLength, log);
            ReportGLSLError(log, kGLSLErrorLink, 0, result);
        }
    }
    if (!linked)
        Release(variant);
    return linked;
}

// A pure lookup that never compiles: 0 means the mode is out of range or its variant has not been
// built.
unsigned GlslGpuProgram::GetBuiltProgram(int fogMode) const
{
    return fogMode >= 0 && fogMode < kFogModeCount ? m_Variants[fogMode].program : 0;
}

// Mode 0, an unknown mode or an earlier failure gives the plain program. The failed flag keeps a
// text that can't be patched or linked from being compiled again on each request. The layout is
// filled only in the call that builds the variant; once the program exists, later calls return it
// and leave their layout untouched.
unsigned GlslGpuProgram::GetProgramForFog(int fogMode, ProgramParameterLayout* layout)
{
    if (fogMode <= 0 || fogMode >= kFogModeCount || m_Text.empty() || m_Variants[fogMode].failed)
        return m_Variants[0].program;
    FogVariant& variant = m_Variants[fogMode];
    if (variant.program)
        return variant.program;
    std::string text = m_Text;
    if (!PatchGLSLFog(text, fogMode) || !Build(text, variant, nullptr))
    {
        variant.failed = true;
        return m_Variants[0].program;
    }
    if (layout)
        DiscoverGlslUniforms(variant.program, *layout);
    // Locations belong to one linked program, so each variant keeps its own. GL returns -1 for a
    // uniform that the linker dropped, and ApplyGpuProgram skips those.
    variant.fogParamsLocation = g_GL.GetUniformLocationARB(variant.program, "_zarvo_FogParams");
    variant.fogColorLocation = g_GL.GetUniformLocationARB(variant.program, "_zarvo_FogColor");
    return variant.program;
}

void GlslGpuProgram::UploadMatrix(int index, const float matrix[16])
{
    // GL_FALSE means no transposition, so the 16 floats must be in column-major order.
    g_GL.UniformMatrix4fvARB(index, 1, GL_FALSE, matrix);
}

// GL rejects a call whose type or component count doesn't fit the uniform, hence one call for each
// width. Integer values arrive as floats and are cut toward zero, so 2.7 becomes 2. A column count
// outside 1 to 3 is treated as 4.
void GlslGpuProgram::UploadVector(int index, const float value[4], bool integer, int columns)
{
    if (integer)
    {
        const GLint ints[4] = {GLint(value[0]), GLint(value[1]), GLint(value[2]), GLint(value[3])};
        switch (columns)
        {
        case 1: g_GL.Uniform1ivARB(index, 1, ints); break;
        case 2: g_GL.Uniform2ivARB(index, 1, ints); break;
        case 3: g_GL.Uniform3ivARB(index, 1, ints); break;
        default: g_GL.Uniform4ivARB(index, 1, ints); break;
        }
        return;
    }
    switch (columns)
    {
    case 1: g_GL.Uniform1fvARB(index, 1, value); break;
    case 2: g_GL.Uniform2fvARB(index, 1, value); break;
    case 3: g_GL.Uniform3fvARB(index, 1, value); break;
    default: g_GL.Uniform4fvARB(index, 1, value); break;
    }
}

// Fog values are set only when the variant for the mode was really built; otherwise the plain
// program is in use, and it has no fog locations to set.
void GlslGpuProgram::ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer,
                                     const GLProgramFog& fog)
{
    if (fog.mode > 0 && fog.mode < kFogModeCount && m_Variants[fog.mode].program)
    {
        const FogVariant& variant = m_Variants[fog.mode];
        float params[4] = {fog.density * 1.2011224f, fog.density * 1.442695f, 0.0f, 0.0f};
        const float range = fog.end - fog.start;
        // The last two values are the slope and offset of a line that is 1 at the fog start and 0
        // at its end. Start 10 and end 110 give -0.01 and 1.1: distance 10 yields 1, distance 110
        // yields 0. When start and end nearly coincide, both stay 0 instead of dividing by almost
        // nothing.
        if (fog.mode == kGLSLFogLinear && std::fabs(range) > 0.0001f)
        {
            params[2] = -1.0f / range;
            params[3] = fog.end / range;
        }
        if (variant.fogColorLocation >= 0)
            g_GL.Uniform4fvARB(variant.fogColorLocation, 1, fog.color);
        if (variant.fogParamsLocation >= 0)
            g_GL.Uniform4fvARB(variant.fogParamsLocation, 1, params);
    }
    ApplyValuesAndTextures(layout, buffer);
}

// A sampler uniform holds the number of a texture unit, not a texture name, and GL accepts only
// the integer calls for it.
void GlslGpuProgram::PointSamplerAtUnit(int samplerLocation, int unit)
{
    const GLint glUnit = unit;
    g_GL.Uniform1ivARB(samplerLocation, 1, &glUnit);
}

// Enters the program's active uniforms into the layout and returns how many texture units it
// handed out. Units are numbered from 0 in the order of discovery, and the constructor compares
// their count with the device limit.
int DiscoverGlslUniforms(unsigned program, ProgramParameterLayout& layout)
{
    GLint count = 0;
    g_GL.GetObjectParameterivARB(program, GL_OBJECT_ACTIVE_UNIFORMS_ARB, &count);
    int textures = 0;
    for (GLint index = 0; index < count; ++index)
    {
        // Room behind the longest name for two element digits and the terminator.
        char name[kNameSize + 4] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        g_GL.GetActiveUniformARB(program, static_cast<GLuint>(index), kNameSize, &length, &size, &type, name);
        length = std::min<GLsizei>(std::max<GLsizei>(length, 0), kNameSize - 1);
        name[length] = '\0';
        // Built-in uniforms are maintained by GL, and the two fog uniforms are set by
        // ApplyGpuProgram, so none of them belongs in the layout.
        if (std::strncmp(name, "gl_", 3) == 0 || std::strcmp(name, "_zarvo_FogParams") == 0 ||
            std::strcmp(name, "_zarvo_FogColor") == 0)
            continue;
        const GLint location = g_GL.GetUniformLocationARB(program, name);
        // An array may be reported with or without a trailing "[0]", so both the size and the
        // suffix are checked. "weights[0]" with size 4 becomes "weights" with 4 elements. The
        // location is queried before the suffix is cut off, while the name is still as GL reported
        // it.
        const bool array = size > 1 || EndsWith(name, size_t(length), "[0]");
        if (array && EndsWith(name, size_t(length), "[0]"))
            length -= 3;
        name[length] = '\0';
        const int elements = array ? std::max<GLint>(size, 1) : 1;

        int dataType = -1, columns = 0, dimension = 0;
        bool matrix = false;
        // Sorts a uniform into vector, matrix or sampler: dataType is 0 for float, 1 for int and 2
        // for bool, and a nonzero dimension marks a sampler. The continue in the default case
        // applies to the outer loop, so types not listed, such as 3 x 3 matrices, never reach the
        // layout.
        switch (type)
        {
        case GL_FLOAT: dataType = 0, columns = 1; break;
        case GL_FLOAT_VEC2_ARB: dataType = 0, columns = 2; break;
        case GL_FLOAT_VEC3_ARB: dataType = 0, columns = 3; break;
        case GL_FLOAT_VEC4_ARB: dataType = 0, columns = 4; break;
        case GL_INT: dataType = 1, columns = 1; break;
        case GL_INT_VEC2_ARB: dataType = 1, columns = 2; break;
        case GL_INT_VEC3_ARB: dataType = 1, columns = 3; break;
        case GL_INT_VEC4_ARB: dataType = 1, columns = 4; break;
        case GL_BOOL_ARB: dataType = 2, columns = 1; break;
        case GL_BOOL_VEC2_ARB: dataType = 2, columns = 2; break;
        case GL_BOOL_VEC3_ARB: dataType = 2, columns = 3; break;
        case GL_BOOL_VEC4_ARB: dataType = 2, columns = 4; break;
        case GL_FLOAT_MAT4_ARB: matrix = true; break;
        case GL_SAMPLER_2D_ARB:
        case GL_SAMPLER_2D_SHADOW_ARB:
        case GL_SAMPLER_2D_RECT_ARB: dimension = 2; break;
        case GL_SAMPLER_3D_ARB: dimension = 3; break;
        case GL_SAMPLER_CUBE_ARB: dimension = 4; break;
        default: continue;
        }
        auto add = [&](int at, const char* element) {
            if (matrix)
                layout.AddMatrixParam(at, 0, element, 4, 4, -1, nullptr);
            else if (dimension != 0)
                layout.AddTextureParam(textures++, at, element, dimension, nullptr);
            else
                layout.AddVectorParam(at, dataType, columns, element, -1, nullptr);
        };
        // Here "weights[0]" with size 1 is entered as "weights0". Longer arrays get their element
        // names written behind the base name, in the room reserved at the end of the buffer.
        if (array && elements == 1)
        {
            // A one-element array still carries its index in the name.
            name[length] = '0';
            name[length + 1] = '\0';
            add(location, name);
        }
        else
            RegisterGlslUniformElements(name, name + length, elements, location, add);
    }
    return textures;
}

void DiscoverGlslAttributes(unsigned program, VertexChannelBinding& binding)
{
    // The two tables run in parallel, and an entry's position plus 1 is its slot:
    // gl_MultiTexCoord1 stands at index 5, so it binds TexCoord1 to slot 6. The placeholder at
    // index 3 keeps the texture coordinates in place, so entries must not be removed or reordered
    // in just one table.
    static const char* const kBuiltinNames[] = {
        "gl_Vertex",         "gl_Color",          "gl_Normal",         "gl__unused__",
        "gl_MultiTexCoord0", "gl_MultiTexCoord1", "gl_MultiTexCoord2", "gl_MultiTexCoord3",
        "gl_MultiTexCoord4", "gl_MultiTexCoord5", "gl_MultiTexCoord6", "gl_MultiTexCoord7"};
    static const char* const kChannelNames[] = {"Vertex",    "Color",     "Normal",    "",
                                                "TexCoord",  "TexCoord1", "TexCoord2", "TexCoord3",
                                                "TexCoord4", "TexCoord5", "TexCoord6", "TexCoord7"};
    GLint count = 0;
    g_GL.GetObjectParameterivARB(program, GL_OBJECT_ACTIVE_ATTRIBUTES_ARB, &count);
    for (GLint index = 0; index < count; ++index)
    {
        char name[kNameSize + 1] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        g_GL.GetActiveAttribARB(program, static_cast<GLuint>(index), kNameSize, &length, &size, &type, name);
        const char* channelName = name;
        int slot = 0;
        if (std::strncmp(name, "gl_", 3) == 0)
        {
            int match = -1;
            for (int k = 0; k < 12 && match < 0; ++k)
                if (std::strncmp(name, kBuiltinNames[k], std::strlen(kBuiltinNames[k])) == 0)
                    match = k;
            if (match < 0)
            {
                ErrorString(std::string("Unrecognized vertex attribute: ") + name);
                continue;
            }
            slot = match + 1;
            channelName = kChannelNames[match];
        }
        else
        {
            // A generic attribute keeps its own name as channel name, and location 2 becomes slot
            // 15. Those without a location are skipped, and names that match no shader channel are
            // left unbound below.
            const GLint location = g_GL.GetAttribLocationARB(program, name);
            if (location < 0)
                continue;
            slot = location + kFirstGenericSlot;
        }
        const ShaderChannel channel = GetShaderChannelIndex(channelName);
        if (channel != kShaderChannelNone)
            binding.Bind(channel, slot);
    }
}
