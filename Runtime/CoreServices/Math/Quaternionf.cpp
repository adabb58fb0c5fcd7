#include "Runtime/CoreServices/Math/Quaternionf.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"

namespace
{
// Writes the rotation into a column-major array whose columns are `stride` floats apart.
void QuaternionToRotation(const Quaternionf& q, float* m, int stride)
{
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;

    m[0 + 0 * stride] = 1.0f - (yy + zz);
    m[0 + 1 * stride] = xy - wz;
    m[0 + 2 * stride] = xz + wy;

    m[1 + 0 * stride] = xy + wz;
    m[1 + 1 * stride] = 1.0f - (xx + zz);
    m[1 + 2 * stride] = yz - wx;

    m[2 + 0 * stride] = xz - wy;
    m[2 + 1 * stride] = yz + wx;
    m[2 + 2 * stride] = 1.0f - (xx + yy);
}
}

void QuaternionToMatrix3x3(const Quaternionf& q, Matrix3x3f& m)
{
    QuaternionToRotation(q, m.m_Data, 3);
}

void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& m)
{
    QuaternionToRotation(q, m.m_Data, 4);
    m.m_Data[3] = 0.0f;
    m.m_Data[7] = 0.0f;
    m.m_Data[11] = 0.0f;
    m.m_Data[12] = 0.0f;
    m.m_Data[13] = 0.0f;
    m.m_Data[14] = 0.0f;
    m.m_Data[15] = 1.0f;
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& q)
{
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    if (trace > 0.0f)
    {
        float root = std::sqrt(trace + 1.0f);
        q.w = 0.5f * root;
        root = 0.5f / root;
        q.x = (m.Get(2, 1) - m.Get(1, 2)) * root;
        q.y = (m.Get(0, 2) - m.Get(2, 0)) * root;
        q.z = (m.Get(1, 0) - m.Get(0, 1)) * root;
    }
    else
    {
        // Largest diagonal element first keeps the square root well away from zero.
        static const int kNext[3] = {1, 2, 0};
        int i = 0;
        if (m.Get(1, 1) > m.Get(0, 0))
            i = 1;
        if (m.Get(2, 2) > m.Get(i, i))
            i = 2;
        const int j = kNext[i];
        const int k = kNext[j];

        float root = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        float xyz[3];
        xyz[i] = 0.5f * root;
        root = 0.5f / root;
        q.w = (m.Get(k, j) - m.Get(j, k)) * root;
        xyz[j] = (m.Get(j, i) + m.Get(i, j)) * root;
        xyz[k] = (m.Get(k, i) + m.Get(i, k)) * root;
        q.x = xyz[0];
        q.y = xyz[1];
        q.z = xyz[2];
    }
    q = NormalizeQuaternion(q);
}
