/*
 * Gives the built-in values their starting state, records where a program takes its per-draw
 * values, and turns a light description into four shader vectors. The light conversion reads the
 * view matrix from the same value store it writes to, so that matrix has to be set first.
 */
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"

#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cmath>

BuiltinShaderParamValues::BuiltinShaderParamValues()
{
    for (Vector4f& v : m_Vectors)
        v = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    // Lights left unset sit at a harmless position rather than the eye.
    for (int i = 0; i < 8; ++i)
        m_Vectors[kShaderVecLight0Position + i].x = 1.0f;
    // Zero, not identity: a light set up before the view matrix is stored would lose its position
    // and direction.
    for (Matrix4x4f& m : m_Matrices)
        m.SetZero();
    m_InstanceScale = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
}

// The search yields only 0-14 here, so the index always fits mat. Rows and columns are narrowed to
// 16 bits.
bool BuiltinShaderParamIndices::SetMatrix(const char* name, int gpuIndex, int rows, int cols, int cbID)
{
    int index;
    if (!FindBuiltinInstanceMatrixParam(name, &index))
        return false;
    mat[index].gpuIndex = gpuIndex;
    mat[index].rows = static_cast<int16_t>(rows);
    mat[index].cols = static_cast<int16_t>(cols);
    mat[index].cbID = cbID;
    return true;
}

// Writes entry 15 of the same array and leaves its cols as it was.
bool BuiltinShaderParamIndices::SetVector(const char* name, int gpuIndex, int rows, int cbID)
{
    int index;
    if (!FindBuiltinInstanceVectorParam(name, &index))
        return false;
    mat[index].gpuIndex = gpuIndex;
    mat[index].rows = static_cast<int16_t>(rows);
    mat[index].cbID = cbID;
    return true;
}

void SetupVertexLightParams(BuiltinShaderParamValues& values, int index, const GfxVertexLight& light)
{
    if (index < 0 || index >= 8)
        return;
    // Results are stored in view space, so lights must be set up again when the view matrix
    // changes.
    const Matrix4x4f& view = values.GetMatrixParam(kShaderMatView);
    const BuiltinShaderVectorParam colorParam = BuiltinShaderVectorParam(kShaderVecLight0Diffuse + index);
    const BuiltinShaderVectorParam positionParam = BuiltinShaderVectorParam(kShaderVecLight0Position + index);
    const BuiltinShaderVectorParam spotParam = BuiltinShaderVectorParam(kShaderVecLight0SpotDirection + index);
    const BuiltinShaderVectorParam attenParam = BuiltinShaderVectorParam(kShaderVecLight0Atten + index);

    values.SetVectorParam(colorParam, Vector4f(light.color));

    const Vector3f position(light.position[0], light.position[1], light.position[2]);
    if (light.type == kLightDirectional)
    {
        // Shaders want the direction towards the light.
        const Vector3f direction = view.MultiplyVector3(position);
        // The w of 0 marks a direction, against 1 for a point. With an identity view, (0, -1, 0)
        // is stored as (0, 1, 0, 0).
        values.SetVectorParam(positionParam, Vector4f(-direction.x, -direction.y, -direction.z, 0.0f));
    }
    else
    {
        values.SetVectorParam(positionParam, Vector4f(view.MultiplyPoint3(position), 1.0f));
    }

    Vector4f& atten = values.GetWritableVectorParam(attenParam);
    if (light.spotAngle > 0.0f)
    {
        const Vector3f spot =
            view.MultiplyVector3(Vector3f(light.spotDirection[0], light.spotDirection[1], light.spotDirection[2]));
        values.SetVectorParam(spotParam, Vector4f(-spot.x, -spot.y, -spot.z, 0.0f));
        const float angle = light.spotAngle * (2.0f * 3.1415927f) / 360.0f;
        const float cosHalf = std::cos(angle * 0.5f);
        const float cosQuarter = std::cos(angle * 0.25f);
        // For a 60 degree spot the cosines are those of 30 and 15 degrees, 0.866 and 0.966, so y
        // is about 10. Very small angles can round both to 1, and the test below then avoids
        // dividing by zero.
        const float difference = cosQuarter - cosHalf;
        atten.x = cosHalf;
        atten.y = difference != 0.0f ? 1.0f / difference : 1.0f;
    }
    else
    {
        values.SetVectorParam(spotParam, Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
        // No cosine is below -1, so this cone limit excludes no direction.
        atten.x = -1.0f;
        atten.y = 1.0f;
    }
    atten.z = light.quadAtten;
    atten.w = light.range * light.range;
}
