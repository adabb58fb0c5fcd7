#pragma once

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

// The upper three rows of an affine 4x4: a compact placement (light-probe
// tetrahedra, collision meshes). Column-major like the other matrices: the
// element in row r, column c is m_Data[r + 3c]. Its serialized form lists the
// elements row by row ("e00" .. "e23"), so it differs from this memory order.
// Defaults to the identity placement.
class Matrix3x4f
{
public:
    float m_Data[12] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

    constexpr Matrix3x4f() = default;
    explicit Matrix3x4f(const Matrix4x4f& m)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                Get(r, c) = m.Get(r, c);
    }

    float& Get(int row, int column) { return m_Data[row + column * 3]; }
    float Get(int row, int column) const { return m_Data[row + column * 3]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Matrix3x4f& SetIdentity()
    {
        *this = Matrix3x4f();
        return *this;
    }

    // Bottom row 0, 0, 0, 1.
    Matrix4x4f ToMatrix4x4() const
    {
        Matrix4x4f m;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 3; ++r)
                m.Get(r, c) = Get(r, c);
        return m;
    }

    Vector3f MultiplyPoint3(const Vector3f& p) const
    {
        return Vector3f(m_Data[0] * p.x + m_Data[3] * p.y + m_Data[6] * p.z + m_Data[9],
                        m_Data[1] * p.x + m_Data[4] * p.y + m_Data[7] * p.z + m_Data[10],
                        m_Data[2] * p.x + m_Data[5] * p.y + m_Data[8] * p.z + m_Data[11]);
    }

    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
                        m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
                        m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
    }
};
