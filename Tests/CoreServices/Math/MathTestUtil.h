/*
 * Supplies seeded random inputs and tolerance checks to the math tests. Every generator draws from
 * one engine, so adding or removing a draw changes all values that come after it. The checks
 * return an AssertionResult, which lets EXPECT_TRUE print the values that differ.
 */
#pragma once

#include <random>

#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"

// Deterministic random values for the property tests of the math suite.
class MathRandom
{
public:
    explicit MathRandom(unsigned seed = 12345) : m_Engine(seed) {}

    float Range(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_Engine); }

    Vector3f Vector(float lo = -10.0f, float hi = 10.0f) { return Vector3f(Range(lo, hi), Range(lo, hi), Range(lo, hi)); }

    Quaternionf Rotation()
    {
        Quaternionf q(Range(-1, 1), Range(-1, 1), Range(-1, 1), Range(-1, 1));
        // A quaternion shorter than 0.1 is replaced by a fixed one, since normalizing something
        // close to zero would magnify rounding or divide by zero.
        if (SqrMagnitude(q) < 0.01f)
            q = Quaternionf(0.3f, -0.2f, 0.5f, 0.8f);
        return NormalizeQuaternion(q);
    }

    // All 16 elements are random, the bottom row included, so the result is generally not affine.
    Matrix4x4f Matrix(float lo = -4.0f, float hi = 4.0f)
    {
        Matrix4x4f m;
        for (float& f : m.m_Data)
            f = Range(lo, hi);
        return m;
    }

    Matrix4x4f TRS()
    {
        Matrix4x4f m;
        // Scales of 0.5 to 3 keep the matrix invertible and free of mirroring.
        m.SetTRS(Vector(), Rotation(), Vector(0.5f, 3.0f));
        return m;
    }

private:
    std::mt19937 m_Engine;
};

inline ::testing::AssertionResult MatricesNear(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon)
{
    for (int i = 0; i < 16; ++i)
    {
        // Written as a negated <= so that a NaN counts as a difference.
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) <= epsilon))
            return ::testing::AssertionFailure() << "element " << i << ": " << a.m_Data[i] << " vs " << b.m_Data[i];
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult VectorsNear(const Vector3f& a, const Vector3f& b, float epsilon)
{
    if (std::fabs(a.x - b.x) <= epsilon && std::fabs(a.y - b.y) <= epsilon && std::fabs(a.z - b.z) <= epsilon)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

// Same rotation: q and -q are equal rotations.
inline ::testing::AssertionResult RotationsNear(const Quaternionf& a, const Quaternionf& b, float epsilon)
{
    // Both inputs must have unit length. The dot product is then the cosine of half the angle
    // between the rotations, so a small epsilon still admits a larger angle: 1e-4 allows about
    // 0.028 radians.
    const float d = std::fabs(Dot(a, b));
    if (std::fabs(d - 1.0f) <= epsilon)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "|a.b| = " << d << " for (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                         << ") vs (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}
