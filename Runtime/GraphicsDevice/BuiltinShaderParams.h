#pragma once
// Storage of the built-in shader values every device keeps (indexed by the
// tables of BuiltinShaderParamNames.h), the per-program table of where a
// program wants the per-draw values, and the derivation of fixed-function
// light values.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstdint>

class BuiltinShaderParamValues
{
public:
    // Everything zero except the light positions' x (1) and the default texture bindings.
    BuiltinShaderParamValues();

    const Vector4f& GetVectorParam(BuiltinShaderVectorParam param) const { return m_Vectors[param]; }
    Vector4f& GetWritableVectorParam(BuiltinShaderVectorParam param) { return m_Vectors[param]; }
    void SetVectorParam(BuiltinShaderVectorParam param, const Vector4f& value) { m_Vectors[param] = value; }

    const Matrix4x4f& GetMatrixParam(BuiltinShaderMatrixParam param) const { return m_Matrices[param]; }
    Matrix4x4f& GetWritableMatrixParam(BuiltinShaderMatrixParam param) { return m_Matrices[param]; }
    void SetMatrixParam(BuiltinShaderMatrixParam param, const Matrix4x4f& value) { m_Matrices[param] = value; }

    const TexEnv& GetTexEnvParam(BuiltinShaderTexEnvParam param) const { return m_TexEnvs[param]; }
    TexEnv& GetWritableTexEnvParam(BuiltinShaderTexEnvParam param) { return m_TexEnvs[param]; }

    // "zarvo_Scale": (0, 0, 0, 1 / scale of the draw).
    const Vector4f& GetInstanceVectorParam() const { return m_InstanceScale; }
    void SetInstanceVectorParam(const Vector4f& value) { m_InstanceScale = value; }

    const GfxFogParams& GetFogParams() const { return m_Fog; }
    GfxFogParams& GetWritableFogParams() { return m_Fog; }

private:
    Vector4f m_Vectors[kShaderVecBuiltinCount];
    Matrix4x4f m_Matrices[kShaderMatBuiltinCount];
    TexEnv m_TexEnvs[kShaderTexEnvBuiltinCount];
    Vector4f m_InstanceScale;
    GfxFogParams m_Fog;
};

// Where one compiled program takes each per-draw value.
class BuiltinShaderParamIndices
{
public:
    struct MatrixParamData
    {
        int32_t gpuIndex = -1;   // register or location; -1: the program does not use it
        int16_t rows = 0;
        int16_t cols = 0;        // unused for the vector entry
        int32_t cbID = -1;       // constant buffer; -1: none
    };

    MatrixParamData mat[kShaderInstanceParamCount];

    bool IsUsed(BuiltinShaderInstanceParam param) const { return mat[param].gpuIndex >= 0; }

    // Fills the entry of a per-draw matrix name; false (nothing changed) for any other name.
    bool SetMatrix(const char* name, int gpuIndex, int rows, int cols, int cbID);
    // The same for the per-draw vector ("zarvo_Scale").
    bool SetVector(const char* name, int gpuIndex, int rows, int cbID);
};

// Fills light index's colour, view-space position, spot direction and
// attenuation vectors (index, 8 + index, 16 + index, 24 + index) from the
// light and the view matrix (built-in matrix 0). Indices outside 0-7 are ignored.
void SetupVertexLightParams(BuiltinShaderParamValues& values, int index, const GfxVertexLight& light);
