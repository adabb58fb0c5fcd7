#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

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

    // Serialized as "Matrix3x4f": "e00" .. "e23" ("float"), row by row, so the
    // wire order is not the memory order and arrays of it are never bulk-copied.
    static const char* GetTypeString() { return "Matrix3x4f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 48; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[3][4] = {{"e00", "e01", "e02", "e03"},
                                                 {"e10", "e11", "e12", "e13"},
                                                 {"e20", "e21", "e22", "e23"}};
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(Get(row, column), kNames[row][column]);
    }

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
