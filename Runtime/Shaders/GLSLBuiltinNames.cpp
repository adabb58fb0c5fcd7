/*
 * Maps the GLSL names of fixed-function matrices and light state to rows of the engine's built-in
 * parameter tables. A caller finds a row by its uniform name, then uses the row's kind and index
 * together to reach the value, or asks for the engine's own name of it. The table is constant and
 * both functions only read it, so no call has to come before another.
 */
#include "Runtime/Shaders/GLSLBuiltinNames.h"

#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"

#include <cstring>

// Rows of the built-in tables: vectors 0-7 light colours, 8-15 light
// positions, 16-23 spot directions, 24-31 attenuations, 32 the ambient light;
// matrix 1 the projection; per-draw matrices 0 model-view-projection,
// 1 model-view, 4 its transpose, 5 its inverse transpose, 6-13 the texture
// matrices, 14 the normal matrix.
const GLSLBuiltinName kGLSLBuiltinNames[kGLSLBuiltinNameCount] = {
    {"gl_ProjectionMatrix", kBuiltinShaderParamMatrix, 1},
    {"gl_NormalMatrix", kBuiltinShaderParamInstanceMatrix, 14},
    {"gl_ModelViewProjectionMatrix", kBuiltinShaderParamInstanceMatrix, 0},
    {"gl_ModelViewMatrixTranspose", kBuiltinShaderParamInstanceMatrix, 4},
    {"gl_ModelViewMatrixInverseTranspose", kBuiltinShaderParamInstanceMatrix, 5},
    {"gl_ModelViewMatrix", kBuiltinShaderParamInstanceMatrix, 1},
    {"gl_TextureMatrix0", kBuiltinShaderParamInstanceMatrix, 6},
    {"gl_TextureMatrix1", kBuiltinShaderParamInstanceMatrix, 7},
    {"gl_TextureMatrix2", kBuiltinShaderParamInstanceMatrix, 8},
    {"gl_TextureMatrix3", kBuiltinShaderParamInstanceMatrix, 9},
    {"gl_TextureMatrix4", kBuiltinShaderParamInstanceMatrix, 10},
    {"gl_TextureMatrix5", kBuiltinShaderParamInstanceMatrix, 11},
    {"gl_TextureMatrix6", kBuiltinShaderParamInstanceMatrix, 12},
    {"gl_TextureMatrix7", kBuiltinShaderParamInstanceMatrix, 13},
    {"_glesLightSource[0].diffuse", kBuiltinShaderParamVector, 0},
    {"_glesLightSource[1].diffuse", kBuiltinShaderParamVector, 1},
    {"_glesLightSource[2].diffuse", kBuiltinShaderParamVector, 2},
    {"_glesLightSource[3].diffuse", kBuiltinShaderParamVector, 3},
    {"_glesLightSource[0].position", kBuiltinShaderParamVector, 8},
    {"_glesLightSource[1].position", kBuiltinShaderParamVector, 9},
    {"_glesLightSource[2].position", kBuiltinShaderParamVector, 10},
    {"_glesLightSource[3].position", kBuiltinShaderParamVector, 11},
    {"_glesLightSource[0].spotDirection", kBuiltinShaderParamVector, 16},
    {"_glesLightSource[1].spotDirection", kBuiltinShaderParamVector, 17},
    {"_glesLightSource[2].spotDirection", kBuiltinShaderParamVector, 18},
    {"_glesLightSource[3].spotDirection", kBuiltinShaderParamVector, 19},
    {"_glesLightSource[0].atten", kBuiltinShaderParamVector, 24},
    {"_glesLightSource[1].atten", kBuiltinShaderParamVector, 25},
    {"_glesLightSource[2].atten", kBuiltinShaderParamVector, 26},
    {"_glesLightSource[3].atten", kBuiltinShaderParamVector, 27},
    {"_glesLightModel.ambient", kBuiltinShaderParamVector, 32},
};

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed.
const GLSLBuiltinName* FindGLSLBuiltinName(const char* glslName)
{
    // strcmp may not be given a null pointer, so a null name is answered as not found.
    if (!glslName)
        return nullptr;
    // Compares whole strings, so gl_ModelViewMatrix is not mistaken for
    // gl_ModelViewMatrixTranspose and the order of the rows does not matter. For example,
    // _glesLightSource[2].position gives vector row 10, which is 8 for the first position plus
    // light 2. The scan visits the full declared count, so kGLSLBuiltinNameCount must equal the
    // number of rows written: a spare row would have a null name.
    for (const GLSLBuiltinName& row : kGLSLBuiltinNames)
        if (std::strcmp(row.glslName, glslName) == 0)
            return &row;
    return nullptr;
}

const char* GetGLSLBuiltinEngineName(const GLSLBuiltinName& row)
{
    // An index means nothing without its kind: index 1 is a light colour among the vectors, the
    // projection among the matrices and the model-view among the per-draw matrices.
    switch (row.kind)
    {
        case kBuiltinShaderParamVector: return GetBuiltinVectorParamName(row.index);
        case kBuiltinShaderParamMatrix: return GetBuiltinMatrixParamName(row.index);
        case kBuiltinShaderParamInstanceMatrix: return GetBuiltinInstanceParamName(row.index);
    }
    // Reached only when kind holds none of the three enumerators; a new kind needs its own case
    // above.
    return nullptr;
}
