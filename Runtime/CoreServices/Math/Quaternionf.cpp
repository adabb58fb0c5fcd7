/*
 * Converts rotations between quaternion and matrix form. The conversions to a matrix hand the
 * arithmetic on, while MatrixToQuaternion first solves for a component known to be large and
 * divides by it to get the other three.
 */
#include "Runtime/CoreServices/Math/Quaternionf.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"

void QuaternionToMatrix3x3(const Quaternionf& q, Matrix3x3f& m)
{
    QuaternionToRotationColumns(q, m.m_Data);
}

void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& m)
{
    m.SetTR(Vector3f::zero, q);
}

void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& q)
{
    const float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    // For a rotation the trace is 4w^2 - 1, so a positive one means |w| > 0.5 and a divisor well
    // away from zero. The identity has trace 3, which gives root 2 and w 1.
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

        // A half turn about x has the diagonal 1, -1, -1: i is 0, root is 2, x becomes 1 and w 0.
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
