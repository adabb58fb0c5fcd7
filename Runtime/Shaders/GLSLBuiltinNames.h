#pragma once
// The GLSL built-in uniforms that the OpenGL devices feed from the engine's
// built-in shader parameters: the fixed-function matrices and light state that
// GLSL programs read under their GLSL names. Constant data, complete before
// any code runs.
//
//   if (const GLSLBuiltinName* builtin = FindGLSLBuiltinName(uniformName))
//       ... bind builtin->kind / builtin->index ...

// Which table of built-in parameters a row feeds from: the device's vector
// and matrix values, or the per-draw matrices it sets for every draw.
enum BuiltinShaderParamKind
{
    kBuiltinShaderParamVector,
    kBuiltinShaderParamMatrix,
    kBuiltinShaderParamInstanceMatrix,
};

struct GLSLBuiltinName
{
    const char* glslName;
    BuiltinShaderParamKind kind;
    int index;               // row of the parameter in its table
};

constexpr int kGLSLBuiltinNameCount = 31;
extern const GLSLBuiltinName kGLSLBuiltinNames[kGLSLBuiltinNameCount];

// The row of a GLSL name (exact, case-sensitive), or null.
const GLSLBuiltinName* FindGLSLBuiltinName(const char* glslName);
// The engine's own name of the value a row feeds from, out of the built-in tables.
const char* GetGLSLBuiltinEngineName(const GLSLBuiltinName& row);
