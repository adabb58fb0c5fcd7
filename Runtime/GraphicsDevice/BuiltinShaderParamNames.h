#pragma once
// The names of the values the engine supplies to every shader: light, camera,
// fog and time vectors, the view and projection matrices, default textures and
// the per-draw matrices. The position of a name in its table is its index,
// which is what devices store values under and what interned property names
// carry (vector 0x40000000 | index, matrix 0x80000000 | index, texture
// 0xC0000000 | index).
//
//   int index;
//   if (FindBuiltinVectorParam("_Time", &index))       // index 63
//       ...
//   GetBuiltinMatrixParamName(kShaderMatViewProj);     // "zarvo_MatrixVP"
//
// Some older names are aliases of the same vector or matrix
// ("glstate_light2_position" is vector 10, "zarvo_World2Shadow0" matrix 5).

enum BuiltinShaderVectorParam
{
    kShaderVecLight0Diffuse = 0,
    kShaderVecLight0Position = 8,
    kShaderVecLight0SpotDirection = 16,
    kShaderVecLight0Atten = 24,
    kShaderVecLightModelAmbient = 32,
    kShaderVecWorldSpaceLightPos0 = 33,
    kShaderVecLightColor0 = 34,
    kShaderVecWorldSpaceCameraPos = 35,
    kShaderVecProjectionParams = 36,
    kShaderVecScreenParams = 37,
    kShaderVecZBufferParams = 38,
    kShaderVecLightPositionRange = 39,
    kShaderVecLightmapFade = 41,
    kShaderVecShadowOffsets0 = 42, // to 45
    kShaderVecLightShadowData = 46,
    kShaderVecLightShadowBias = 47,
    kShaderVecLightSplitsNear = 48,
    kShaderVecLightSplitsFar = 49,
    kShaderVecShadowSplitSpheres0 = 50, // to 53
    kShaderVecShadowSplitSqRadii = 54,
    kShaderVecShadowFadeCenterAndType = 55,
    kShaderVecSHAr = 56,
    kShaderVecSHAg = 57,
    kShaderVecSHAb = 58,
    kShaderVecSHBr = 59,
    kShaderVecSHBg = 60,
    kShaderVecSHBb = 61,
    kShaderVecSHC = 62,
    kShaderVecTime = 63,
    kShaderVec4LightPosX0 = 68,
    kShaderVec4LightPosY0 = 69,
    kShaderVec4LightPosZ0 = 70,
    kShaderVec4LightAtten0 = 71,
    kShaderVecLightmapST = 72,
    kShaderVecFogStart = 73,
    kShaderVecFogEnd = 74,
    kShaderVecFogDensity = 75,
    kShaderVecFogColor = 76,
    kShaderVecCameraWorldClipPlanes0 = 79, // to 84: left, right, bottom, top, near, far
    kShaderVecFFColor = 101,
    kShaderVecAlphaTestReference = 115,
    kShaderVecFogColorGLES = 116,
    kShaderVecFogParamsGLES = 117,
    kShaderVecBuiltinCount = 118,
};

enum BuiltinShaderMatrixParam
{
    kShaderMatView = 0,
    kShaderMatProj = 1,
    kShaderMatViewProj = 2,
    kShaderMatWorldToCamera = 3,
    kShaderMatCameraToWorld = 4,
    kShaderMatWorldToShadow = 5,
    kShaderMatLightmapMatrix = 9,
    kShaderMatProjector = 10,
    kShaderMatProjectorDistance = 11,
    kShaderMatProjectorClip = 12,
    kShaderMatGUIClipTextureMatrix = 13,
    kShaderMatLightMatrix = 14,
    kShaderMatBuiltinCount = 15,
};

enum BuiltinShaderTexEnvParam
{
    kShaderTexEnvWhite = 0,
    kShaderTexEnvBump = 7,
    kShaderTexEnvLightmap = 9,
    kShaderTexEnvLightmapInd = 10,
    kShaderTexEnvLightmapThird = 11,
    kShaderTexEnvBuiltinCount = 14,
};

// Values computed for every draw; 0-14 are matrices, 15 the inverse-scale vector.
enum BuiltinShaderInstanceParam
{
    kShaderInstanceMatMVP = 0,
    kShaderInstanceMatMV = 1,
    kShaderInstanceMatM = 2,
    kShaderInstanceMatInvM = 3,
    kShaderInstanceMatTransMV = 4,
    kShaderInstanceMatInvTransMV = 5,
    kShaderInstanceMatTexture0 = 6,
    kShaderInstanceMatNormalMatrix = 14,
    kShaderInstanceMatCount = 15,
    kShaderInstanceVecScale = 15,
    kShaderInstanceParamCount = 16,
};

// Table entries; null for an index outside the table.
const char* GetBuiltinVectorParamName(int index);
const char* GetBuiltinMatrixParamName(int index);
const char* GetBuiltinTexEnvParamName(int index);
const char* GetBuiltinInstanceParamName(int index);

// Builds the sorted lookup; the first search does it too. Cleanup frees it.
void InitializeBuiltinShaderParamNames();
void CleanupBuiltinShaderParamNames();

// Exact, case-sensitive searches; true and the index when the name is a built-in.
bool FindBuiltinVectorParam(const char* name, int* outIndex);
bool FindBuiltinMatrixParam(const char* name, int* outIndex);
bool FindBuiltinTexEnvParam(const char* name, int* outIndex);
bool FindBuiltinInstanceMatrixParam(const char* name, int* outIndex);
bool FindBuiltinInstanceVectorParam(const char* name, int* outIndex);
