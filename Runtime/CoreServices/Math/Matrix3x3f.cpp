/*
 * Builds, multiplies and inverts 3x3 matrices, including rotations made from an axis and angle or
 * from a pair of directions. Elements are addressed by row and column through Get, and matrices
 * act on column vectors. The operations change the matrix in place; inversion goes through a 4x4
 * matrix and copies the upper-left block back.
 */
#include "Runtime/CoreServices/Math/Matrix3x3f.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"

#include <utility>

// Depends on the default constructor producing the identity.
Matrix3x3f& Matrix3x3f::SetIdentity()
{
    *this = Matrix3x3f();
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    for (float& f : m_Data)
        f = 0.0f;
    return *this;
}

// Keeps the upper-left block, so translation and the bottom row are dropped.
Matrix3x3f& Matrix3x3f::FromMatrix4x4(const Matrix4x4f& m)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
    return *this;
}

Matrix3x3f& Matrix3x3f::SetRows(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    const Vector3f* rows[3] = {&a, &b, &c};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            Get(r, col) = (*rows[r])[col];
    return *this;
}

Matrix3x3f& Matrix3x3f::SetScale(const Vector3f& s)
{
    SetZero();
    // Elements 0, 4 and 8 are the diagonal.
    m_Data[0] = s.x;
    m_Data[4] = s.y;
    m_Data[8] = s.z;
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(const Matrix3x3f& other)
{
    // Built separately because the elements of this matrix are still being read, and other may be
    // this same matrix.
    Matrix3x3f result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result.Get(r, c) = Get(r, 0) * other.Get(0, c) + Get(r, 1) * other.Get(1, c) + Get(r, 2) * other.Get(2, c);
    *this = result;
    return *this;
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    std::swap(Get(0, 1), Get(1, 0));
    std::swap(Get(0, 2), Get(2, 0));
    std::swap(Get(1, 2), Get(2, 1));
    return *this;
}

bool Matrix3x3f::Invert()
{
    Matrix4x4f m;
    m.FromMatrix3x3(*this);
    Matrix4x4f inverse;
    const bool success = InvertMatrix4x4Full(m.GetPtr(), inverse.GetPtr());
    // Runs on failure too, so the previous contents are lost whatever the result.
    FromMatrix4x4(inverse);
    return success;
}

// Suits normals under uneven scale: scaling by (2, 1, 1) becomes (0.5, 1, 1).
bool Matrix3x3f::InvertTranspose()
{
    const bool success = Invert();
    Transpose();
    return success;
}

// The axis must have unit length and the angle is in radians. A quarter turn about z has c = 0 and
// s = k = 1, which puts -1 at (0, 1) and 1 at (1, 0), turning x into y.
Matrix3x3f& Matrix3x3f::SetAxisAngle(const Vector3f& axis, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;

    Get(0, 0) = c + k * x * x;
    Get(0, 1) = k * x * y - s * z;
    Get(0, 2) = k * x * z + s * y;
    Get(1, 0) = k * x * y + s * z;
    Get(1, 1) = c + k * y * y;
    Get(1, 2) = k * y * z - s * x;
    Get(2, 0) = k * x * z - s * y;
    Get(2, 1) = k * y * z + s * x;
    Get(2, 2) = c + k * z * z;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    // The cosine of the angle between them, provided both have unit length.
    const float e = Dot(from, to);
    float rows[3][3];

    if (e > 0.999999f)
    {
        // Nearly equal directions make v almost zero, and h below would divide by its square.
        SetIdentity();
        return *this;
    }

    if (e < -0.999999f)
    {
        // Opposite directions: any half turn about an axis perpendicular to from
        // will do; the first candidate fails only when from lies along x.
        Vector3f left(0.0f, from.z, -from.y);
        if (Dot(left, left) < 1e-6f)
            left = Vector3f(-from.z, 0.0f, from.x);
        left = left / Magnitude(left);
        const Vector3f up = Cross(left, from);

        // Keeps up and negates from and left, which is a half turn about up.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                rows[r][c] = up[r] * up[c] - from[r] * from[c] - left[r] * left[c];
    }
    else
    {
        const Vector3f v = Cross(from, to);
        // Since Dot(v, v) is 1 - e * e, h equals 1 / (1 + e), which grows without bound near e =
        // -1; hence the separate branch above. Turning x into y gives e = 0, v = (0, 0, 1) and h =
        // 1.
        const float h = (1.0f - e) / Dot(v, v);
        const float hvx = h * v.x, hvz = h * v.z, hvxy = hvx * v.y, hvxz = hvx * v.z, hvyz = hvz * v.y;

        rows[0][0] = e + hvx * v.x;
        rows[0][1] = hvxy - v.z;
        rows[0][2] = hvxz + v.y;
        rows[1][0] = hvxy + v.z;
        rows[1][1] = e + h * v.y * v.y;
        rows[1][2] = hvyz - v.x;
        rows[2][0] = hvxz - v.y;
        rows[2][1] = hvyz + v.x;
        rows[2][2] = e + hvz * v.z;
    }

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Get(r, c) = rows[r][c];
    return *this;
}
