#include "Runtime/Shaders/GLSLBuiltinNames.h"

#include <cstring>

// Rows of the built-in tables: vectors 0-7 light colours, 8-15 light
// positions, 16-23 spot directions, 24-31 attenuations, 32 the ambient light;
// matrix 1 the projection; per-draw matrices 0 model-view-projection,
// 1 model-view, 4 its transpose, 5 its inverse transpose, 6-13 the texture
// matrices, 14 the normal matrix.
const GLSLBuiltinName kGLSLBuiltinNames[kGLSLBuiltinNameCount] = {
    {"gl_ProjectionMatrix", "glstate_matrix_projection", kBuiltinShaderParamMatrix, 1},
    {"gl_NormalMatrix", "_glesNormalMatrix", kBuiltinShaderParamInstanceMatrix, 14},
    {"gl_ModelViewProjectionMatrix", "glstate_matrix_mvp", kBuiltinShaderParamInstanceMatrix, 0},
    {"gl_ModelViewMatrixTranspose", "glstate_matrix_transpose_modelview0", kBuiltinShaderParamInstanceMatrix, 4},
    {"gl_ModelViewMatrixInverseTranspose", "glstate_matrix_invtrans_modelview0", kBuiltinShaderParamInstanceMatrix, 5},
    {"gl_ModelViewMatrix", "glstate_matrix_modelview0", kBuiltinShaderParamInstanceMatrix, 1},
    {"gl_TextureMatrix0", "glstate_matrix_texture0", kBuiltinShaderParamInstanceMatrix, 6},
    {"gl_TextureMatrix1", "glstate_matrix_texture1", kBuiltinShaderParamInstanceMatrix, 7},
    {"gl_TextureMatrix2", "glstate_matrix_texture2", kBuiltinShaderParamInstanceMatrix, 8},
    {"gl_TextureMatrix3", "glstate_matrix_texture3", kBuiltinShaderParamInstanceMatrix, 9},
    {"gl_TextureMatrix4", "glstate_matrix_texture4", kBuiltinShaderParamInstanceMatrix, 10},
    {"gl_TextureMatrix5", "glstate_matrix_texture5", kBuiltinShaderParamInstanceMatrix, 11},
    {"gl_TextureMatrix6", "glstate_matrix_texture6", kBuiltinShaderParamInstanceMatrix, 12},
    {"gl_TextureMatrix7", "glstate_matrix_texture7", kBuiltinShaderParamInstanceMatrix, 13},
    {"_glesLightSource[0].diffuse", "zarvo_LightColor0", kBuiltinShaderParamVector, 0},
    {"_glesLightSource[1].diffuse", "zarvo_LightColor1", kBuiltinShaderParamVector, 1},
    {"_glesLightSource[2].diffuse", "zarvo_LightColor2", kBuiltinShaderParamVector, 2},
    {"_glesLightSource[3].diffuse", "zarvo_LightColor3", kBuiltinShaderParamVector, 3},
    {"_glesLightSource[0].position", "zarvo_LightPosition0", kBuiltinShaderParamVector, 8},
    {"_glesLightSource[1].position", "zarvo_LightPosition1", kBuiltinShaderParamVector, 9},
    {"_glesLightSource[2].position", "zarvo_LightPosition2", kBuiltinShaderParamVector, 10},
    {"_glesLightSource[3].position", "zarvo_LightPosition3", kBuiltinShaderParamVector, 11},
    {"_glesLightSource[0].spotDirection", "zarvo_SpotDirection0", kBuiltinShaderParamVector, 16},
    {"_glesLightSource[1].spotDirection", "zarvo_SpotDirection1", kBuiltinShaderParamVector, 17},
    {"_glesLightSource[2].spotDirection", "zarvo_SpotDirection2", kBuiltinShaderParamVector, 18},
    {"_glesLightSource[3].spotDirection", "zarvo_SpotDirection3", kBuiltinShaderParamVector, 19},
    {"_glesLightSource[0].atten", "zarvo_LightAtten0", kBuiltinShaderParamVector, 24},
    {"_glesLightSource[1].atten", "zarvo_LightAtten1", kBuiltinShaderParamVector, 25},
    {"_glesLightSource[2].atten", "zarvo_LightAtten2", kBuiltinShaderParamVector, 26},
    {"_glesLightSource[3].atten", "zarvo_LightAtten3", kBuiltinShaderParamVector, 27},
    {"_glesLightModel.ambient", "glstate_lightmodel_ambient", kBuiltinShaderParamVector, 32},
};

const GLSLBuiltinName* FindGLSLBuiltinName(const char* glslName)
{
    if (!glslName)
        return nullptr;
    for (const GLSLBuiltinName& row : kGLSLBuiltinNames)
        if (std::strcmp(row.glslName, glslName) == 0)
            return &row;
    return nullptr;
}
