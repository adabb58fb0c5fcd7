#pragma once
// The plain GL peers' programs: one GLSL text holding both stages, each
// compiled with its own define ("VERTEX", "FRAGMENT") and linked, as the
// engine's GLSL programs are written.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"

#include <string>

inline GLhandleARB LinkPlainGLProgram(const std::string& text)
{
    auto compile = [&text](GLenum kind, const char* define) {
        GLhandleARB shader = g_GL.CreateShaderObjectARB(kind);
        const std::string source = std::string("#define ") + define + "\n" + text;
        const char* lines = source.c_str();
        g_GL.ShaderSourceARB(shader, 1, &lines, nullptr);
        g_GL.CompileShaderARB(shader);
        return shader;
    };
    GLhandleARB program = g_GL.CreateProgramObjectARB();
    g_GL.AttachObjectARB(program, compile(GL_VERTEX_SHADER_ARB, "VERTEX"));
    g_GL.AttachObjectARB(program, compile(GL_FRAGMENT_SHADER_ARB, "FRAGMENT"));
    g_GL.LinkProgramARB(program);
    return program;
}
