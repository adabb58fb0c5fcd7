/*
 * Ties quaternion arithmetic to matrices: products and conversions are checked by rotating vectors
 * both ways or by comparing elements. Inputs are helper-made rotations or fixed quaternions. The
 * way back from a matrix is judged as a rotation, because q and -q describe the same one.
 */
#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Tests/CoreServices/Math/MathTestUtil.h"

TEST(Quaternion, ProductAppliesRightOperandFirst)
{
    MathRandom random;
    for (int i = 0; i < 20; ++i)
    {
        const Quaternionf a = random.Rotation();
        const Quaternionf b = random.Rotation();
        const Vector3f v = random.Vector();
        EXPECT_TRUE(VectorsNear(RotateVectorByQuat(a * b, v), RotateVectorByQuat(a, RotateVectorByQuat(b, v)), 1e-4f));

        Matrix3x3f ma, mb, mab;
        QuaternionToMatrix3x3(a, ma);
        QuaternionToMatrix3x3(b, mb);
        QuaternionToMatrix3x3(a * b, mab);
        const Matrix3x3f product = ma * mb;
        // Both matrices share one storage order, so the raw elements can be compared without
        // knowing which are rows.
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(mab.m_Data[k], product.m_Data[k], 1e-5f);
        EXPECT_TRUE(VectorsNear(ma.MultiplyVector3(v), RotateVectorByQuat(a, v), 1e-4f));
    }

    // A quarter turn about z takes x to y.
    const float h = std::sqrt(0.5f);
    // Half of 90 degrees is 45, whose sine and cosine are both sqrt(0.5); hence h in z and w.
    EXPECT_TRUE(VectorsNear(RotateVectorByQuat(Quaternionf(0, 0, h, h), Vector3f(1, 0, 0)), Vector3f(0, 1, 0), 1e-6f));
}

TEST(Quaternion, Matrix4x4FormHasNoTranslation)
{
    Matrix4x4f m;
    // A translation and a stray bottom-row value go in first, so any element the conversion fails
    // to overwrite shows up below.
    m.SetTranslate(Vector3f(1, 2, 3));
    m.Get(3, 0) = 7.0f;
    const Quaternionf q = NormalizeQuaternion(Quaternionf(1, 2, 3, 4));
    QuaternionToMatrix4x4(q, m);
    Matrix3x3f m3;
    QuaternionToMatrix3x3(q, m3);
    EXPECT_EQ(m.GetRow(3), Vector4f(0, 0, 0, 1));
    EXPECT_EQ(m.GetPosition(), Vector3f(0, 0, 0));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(m.Get(r, c), m3.Get(r, c));
}

TEST(Quaternion, MatrixToQuaternionCoversEveryBranch)
{
    // Dominated by w (positive trace), then by x, y and z (each a branch of the
    // largest-diagonal path), and a half turn.
    const Quaternionf cases[] = {
        Quaternionf(0.1f, 0.2f, 0.1f, 0.95f), Quaternionf(0.95f, 0.1f, -0.2f, 0.1f), Quaternionf(0.1f, -0.95f, 0.2f, 0.1f),
        Quaternionf(-0.2f, 0.1f, 0.95f, 0.05f), Quaternionf(0.0f, 0.0f, 1.0f, 0.0f), Quaternionf(0, 0, 0, 1)};
    for (const Quaternionf& raw : cases)
    {
        // The raw values are only roughly unit length: the first has squared length 0.9625.
        const Quaternionf q = NormalizeQuaternion(raw);
        Matrix3x3f m;
        QuaternionToMatrix3x3(q, m);
        Quaternionf back;
        MatrixToQuaternion(m, back);
        EXPECT_NEAR(Magnitude(back), 1.0f, 1e-6f);
        EXPECT_TRUE(RotationsNear(back, q, 1e-5f));
    }
}
