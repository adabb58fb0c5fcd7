/*
 * Compiles one ARB assembly program and builds its fog variants when they are first asked for. The
 * constructor loads the plain text into slot 0 and keeps it; GetProgramForFog later patches a
 * copy, loads it through the same Load and caches the result per mode. A mode that cannot be built
 * falls back to slot 0, so fog never makes a working program fail.
 */
#include "Runtime/GraphicsDevice/OpenGL/ArbGpuProgram.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/OpenGL/ARBFogPatch.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"


ArbGpuProgram::ArbGpuProgram(const std::string& text, GpuProgramType kind, GfxDeviceGL& device) : m_Device(device)
{
    // Set before Load runs, which picks the GL target from it.
    m_Type = kind;
    const bool level3 = text.compare(0, 4, "3.0-") == 0;
    // InitGLCapabilities sets shaderCaps to 30 or 20 from the fragment program limits, and a level
    // 3 text is refused below 30 without reaching the driver.
    if (level3 && GetGraphicsCaps().shaderCaps < 30)
    {
        SetNotSupported();
        return;
    }
    m_Level = level3 ? 3 : 2;
    const std::string body = level3 ? text.substr(4) : text;
    m_Programs[0] = Load(body, true);
    if (m_Programs[0] == 0)
        SetNotSupported();
    else
        m_Text = body;
}

ArbGpuProgram::~ArbGpuProgram()
{
    for (unsigned& program : m_Programs)
        if (program != 0)
        {
            // The device is told before the delete, because GL may give a freed name to a later
            // program.
            m_Device.ForgetProgram(static_cast<ShaderType>(m_Type), program);
            g_GL.DeleteProgramsARB(1, &program);
        }
}

unsigned ArbGpuProgram::GetTarget() const
{
    return m_Type == kGpuProgramVertex ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB;
}

unsigned ArbGpuProgram::GetBuiltProgram(int fogMode) const
{
    return fogMode >= 0 && fogMode < kFogModeCount ? m_Programs[fogMode] : 0;
}

unsigned ArbGpuProgram::Load(const std::string& text, bool report)
{
    const GLenum target = GetTarget();
    GLuint name = 0;
    g_GL.GenProgramsARB(1, &name);
    g_GL.BindProgramARB(target, name);
    m_Device.ForgetProgramStage(static_cast<ShaderType>(m_Type));
    g_GL.ProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()), text.c_str());
    // GL reports position -1 when the text loaded, and otherwise the offset of the error.
    GLint errorPosition = -1;
    g_GL.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorPosition);
    if (errorPosition == -1)
        return name;
    if (report)
    {
        const GLubyte* message = g_GL.GetString(GL_PROGRAM_ERROR_STRING_ARB);
        PrintConsole("ARB shader compile error: %s for %s\n", message ? reinterpret_cast<const char*>(message) : "",
                     text.c_str());
    }
    // The refused load leaves errors queued; the next caller must not see them.
    for (int i = 0; i < 10 && g_GL.GetError() != GL_NO_ERROR; ++i)
    {
    }
    g_GL.DeleteProgramsARB(1, &name);
    return 0;
}

unsigned ArbGpuProgram::GetProgramForFog(int fogMode, ProgramParameterLayout*)
{
    // m_Text is empty when the plain program failed to load, so slot 0 then gives 0.
    if (fogMode <= 0 || fogMode >= kFogModeCount || m_Text.empty() || m_Failed[fogMode])
        return m_Programs[0];
    if (m_Programs[fogMode] != 0)
        return m_Programs[fogMode];

    std::string text = m_Text;
    bool patched = false;
    if (m_Type == kGpuProgramFragment)
        patched = text.find("OPTION ARB_fog_") == std::string::npos && AddARBFragmentFogOption(text, fogMode);
    else
        patched = PatchARBVertexFogCoordinate(text);
    if (patched)
        m_Programs[fogMode] = Load(text, false);
    // The failure is remembered, so the text is not patched and compiled again on each request.
    if (m_Programs[fogMode] == 0)
    {
        m_Failed[fogMode] = true;
        return m_Programs[0];
    }
    return m_Programs[fogMode];
}

void ArbGpuProgram::UploadMatrix(int index, const float m[16])
{
    const GLenum target = GetTarget();
    // Each parameter takes one row of a column-major matrix: row 0 is m[0], m[4], m[8], m[12] and
    // goes to index, while row 3 goes to index + 3. Local parameters belong to the program bound
    // at the target, so this one must be bound first.
    for (int row = 0; row < 4; ++row)
        g_GL.ProgramLocalParameter4fARB(target, index + row, m[row], m[row + 4], m[row + 8], m[row + 12]);
}

void ArbGpuProgram::UploadVector(int index, const float value[4], bool, int)
{
    g_GL.ProgramLocalParameter4fvARB(GetTarget(), index, value);
}

void ArbGpuProgram::ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer, const GLProgramFog&)
{
    ApplyValuesAndTextures(layout, buffer);
}
