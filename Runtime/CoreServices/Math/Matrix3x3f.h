#pragma once

#include "Runtime/CoreServices/Math/Vector3f.h"

class Matrix4x4f;

// 3x3 float matrix, column-major: the element in row r, column c is m_Data[r + 3c].
// Vectors are columns multiplied on the right. Defaults to the identity.
class Matrix3x3f
{
public:
    float m_Data[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    constexpr Matrix3x3f() = default;
    explicit Matrix3x3f(const Matrix4x4f& m) { FromMatrix4x4(m); }

    float& Get(int row, int column) { return m_Data[row + column * 3]; }
    float Get(int row, int column) const { return m_Data[row + column * 3]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetColumn(int column) const { return Vector3f(m_Data + column * 3); }
    void SetColumn(int column, const Vector3f& v)
    {
        m_Data[column * 3 + 0] = v.x;
        m_Data[column * 3 + 1] = v.y;
        m_Data[column * 3 + 2] = v.z;
    }

    Matrix3x3f& SetIdentity();
    Matrix3x3f& SetZero();
    // The upper-left 3x3 of m.
    Matrix3x3f& FromMatrix4x4(const Matrix4x4f& m);
    // Row 0 = a, row 1 = b, row 2 = c.
    Matrix3x3f& SetRows(const Vector3f& a, const Vector3f& b, const Vector3f& c);
    Matrix3x3f& SetScale(const Vector3f& s);
    // Rotation by angle (radians) about a unit axis.
    Matrix3x3f& SetAxisAngle(const Vector3f& axis, float angle);
    // The rotation that turns the unit vector from onto the unit vector to.
    Matrix3x3f& SetFromToRotation(const Vector3f& from, const Vector3f& to);

    // this = this * other.
    Matrix3x3f& operator*=(const Matrix3x3f& other);

    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
                        m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
                        m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
    }

    Matrix3x3f& Transpose();
    // Inverse through the full 4x4 inverse; false (and all zeros) when singular.
    bool Invert();
    // The inverse, transposed: the matrix that carries normals. Same success as Invert.
    bool InvertTranspose();

    static const Matrix3x3f identity;
};

inline constexpr Matrix3x3f Matrix3x3f::identity{};

inline Matrix3x3f operator*(const Matrix3x3f& a, const Matrix3x3f& b)
{
    Matrix3x3f r = a;
    r *= b;
    return r;
}
