/*
 * Checks the rotation helpers against an independent axis-angle quaternion built in this file, and
 * against hand-worked results. Matrices, Euler angles and quaternions are compared by what they do
 * to vectors or as rotations, since one rotation can be written in several ways. Much of the
 * weight lies on degenerate input: opposite, parallel, zero or very short vectors, gimbal lock and
 * negated quaternions. Angles are in radians throughout.
 */
#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Tests/CoreServices/Math/MathTestUtil.h"

namespace
{
// Reference rotation for the other tests: the unit axis is scaled by the sine of half the angle
// and w is its cosine. The axis may have a length other than 1, as it is normalised first. A
// quarter turn about z gives (0, 0, 0.7071, 0.7071).
Quaternionf AxisAngle(const Vector3f& axis, float angle)
{
    const Vector3f a = Normalize(axis) * std::sin(angle * 0.5f);
    return Quaternionf(a.x, a.y, a.z, std::cos(angle * 0.5f));
}
}

TEST(Rotation, FromToRotationOfOppositeDirectionsIsAHalfTurnAboutY)
{
    Matrix3x3f m;
    m.SetFromToRotation(Vector3f(1, 0, 0), Vector3f(-1, 0, 0));
    // Opposite vectors leave the axis undetermined, so this fixes the choice: x and z change sign
    // and y stays. The matrix is diagonal, so the storage order does not matter.
    const float expected[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m.m_Data[i], expected[i]) << i;
}

TEST(Rotation, FromToRotationTurnsFromOntoTo)
{
    MathRandom random;
    for (int i = 0; i < 30; ++i)
    {
        const Vector3f from = Normalize(random.Vector());
        // The first pass forces exactly opposite vectors, whose cross product is zero and gives no
        // axis; random pairs would hardly ever hit that case.
        const Vector3f to = i == 0 ? -from : Normalize(random.Vector());
        Matrix3x3f m;
        m.SetFromToRotation(from, to);
        EXPECT_TRUE(VectorsNear(m.MultiplyVector3(from), to, 1e-4f)) << i;
        // The probe has length sqrt(0.09 + 0.16 + 1.44) = 1.3, which a true rotation must keep.
        EXPECT_NEAR(Magnitude(m.MultiplyVector3(Vector3f(0.3f, -0.4f, 1.2f))), 1.3f, 1e-4f) << i;

        // Unlike the matrix call above, this one gets vectors that are not unit length; the
        // scaling must not affect the rotation.
        const Quaternionf q = FromToRotationQuaternion(from * 3.0f, to * 0.5f);
        EXPECT_TRUE(VectorsNear(RotateVectorByQuat(q, from), to, 1e-4f)) << i;
    }
    EXPECT_EQ(FromToRotationQuaternion(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), Quaternionf::identity());
    // A vector this short has no usable direction, so it is treated like the zero vector and gives
    // no turn.
    EXPECT_EQ(FromToRotationQuaternion(Vector3f(1, 0, 0), Vector3f(0, 0.000001f, 0)), Quaternionf::identity());
}

TEST(Rotation, AxisAngleMatchesTheQuaternionRotation)
{
    MathRandom random;
    for (int i = 0; i < 10; ++i)
    {
        const Vector3f axis = Normalize(random.Vector());
        const float angle = random.Range(-6, 6);
        Matrix3x3f m;
        m.SetAxisAngle(axis, angle);
        const Vector3f v = random.Vector();
        EXPECT_TRUE(VectorsNear(m.MultiplyVector3(v), RotateVectorByQuat(AxisAngle(axis, angle), v), 1e-4f)) << i;
    }
}

TEST(Rotation, EulerAnglesTurnAboutZThenXThenY)
{
    const Vector3f angles(0.3f, -1.1f, 2.0f);
    const Quaternionf q = EulerToQuaternion(angles);
    const Vector3f v(1, 2, 3);
    // The innermost call acts first, so the vector turns about z, then x, then y, each time about
    // a fixed axis.
    const Vector3f stepwise = RotateVectorByQuat(AxisAngle(Vector3f::yAxis, angles.y),
                                                 RotateVectorByQuat(AxisAngle(Vector3f::xAxis, angles.x),
                                                                    RotateVectorByQuat(AxisAngle(Vector3f::zAxis, angles.z), v)));
    EXPECT_TRUE(VectorsNear(RotateVectorByQuat(q, v), stepwise, 1e-5f));
}

TEST(Rotation, EulerRoundTripThroughQuaternions)
{
    Vector3f e = QuaternionToEuler(EulerToQuaternion(Vector3f(0, kHalfPI, 0)));
    EXPECT_TRUE(VectorsNear(e, Vector3f(0, kHalfPI, 0), 1e-4f));

    // -10 degrees about y reads back within 0..2pi.
    e = QuaternionToEuler(EulerToQuaternion(Vector3f(0, Deg2Rad(-10.0f), 0)));
    // -10 degrees is -0.17453 radians; adding 2pi gives 6.10865.
    EXPECT_NEAR(e.y, 6.1086524f, 1e-4f);
    EXPECT_NEAR(e.x, 0.0f, 1e-4f);

    // Gimbal lock: x at a quarter turn, the rest folded into y.
    const Quaternionf locked = EulerToQuaternion(Vector3f(kHalfPI, 0.4f, 0.3f));
    Matrix3x3f m;
    QuaternionToMatrix3x3(locked, m);
    Vector3f lockedAngles;
    // False reports the lock, yet the angles are still filled in and usable. With x at a quarter
    // turn the z axis is carried onto -y, so z = 0.3 works against y = 0.4, and the same rotation
    // is y = 0.1 with z = 0.
    EXPECT_FALSE(MatrixToEuler(m, lockedAngles));
    EXPECT_NEAR(lockedAngles.x, kHalfPI, 1e-4f);
    EXPECT_EQ(lockedAngles.z, 0.0f);
    EXPECT_TRUE(RotationsNear(EulerToQuaternion(lockedAngles), locked, 1e-5f));

    MathRandom random;
    for (int i = 0; i < 200; ++i)
    {
        // The x range stops short of a quarter turn (1.5708), which keeps every sample out of
        // gimbal lock and makes the angles recoverable.
        const Vector3f angles(random.Range(-1.5f, 1.5f), random.Range(-3.1f, 3.1f), random.Range(-3.1f, 3.1f));
        const Quaternionf q = EulerToQuaternion(angles);
        Matrix3x3f rotation;
        QuaternionToMatrix3x3(q, rotation);
        Vector3f back;
        EXPECT_TRUE(MatrixToEuler(rotation, back)) << i;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_GE(back[k], -0.0001f);
            EXPECT_LE(back[k], kTwoPI);
            // Angles come back wrapped, so -1 returns as about 5.283. The difference of 6.283 is
            // one full turn, and the remainder brings it to 0.
            const float diff = std::remainder(back[k] - angles[k], kTwoPI);
            EXPECT_NEAR(diff, 0.0f, 1e-3f) << i << " component " << k;
        }
        EXPECT_TRUE(RotationsNear(EulerToQuaternion(back), q, 1e-5f)) << i;
    }
}

TEST(Rotation, WrapEulerAnglesTakesOneStep)
{
    // One component per case: a negative value this close to zero is left alone, -1 moves up a
    // turn to 5.283, and 6.2831, though still just under 2pi, moves down to about -0.00009.
    Vector3f v(-0.00005f, -1.0f, 6.2831f);
    WrapEulerAngles(v);
    EXPECT_EQ(v.x, -0.00005f);
    EXPECT_FLOAT_EQ(v.y, kTwoPI - 1.0f);
    EXPECT_FLOAT_EQ(v.z, 6.2831f - kTwoPI);
    // A single step is not enough here: -8 becomes about -1.717 and 14 about 7.717, both still
    // outside 0..2pi. Callers with larger angles cannot count on a full reduction.
    Vector3f far(-8.0f, 14.0f, 3.0f);
    WrapEulerAngles(far);
    EXPECT_FLOAT_EQ(far.x, -8.0f + kTwoPI);
    EXPECT_FLOAT_EQ(far.y, 14.0f - kTwoPI);
}

TEST(Rotation, SlerpTakesTheShortWay)
{
    const Quaternionf a = AxisAngle(Vector3f(0, 1, 0), 0.2f);
    // -a is the same rotation: no half turn in between.
    for (float t : {0.0f, 0.3f, 0.5f, 1.0f})
        EXPECT_TRUE(RotationsNear(SlerpQuaternion(a, -a, t), a, 1e-5f)) << t;

    // b written with a negative dot product against a: halfway lies between them
    // on the short arc, not on the long one.
    const Quaternionf b = -AxisAngle(Vector3f(0, 1, 0), 1.6f);
    ASSERT_LT(Dot(a, b), 0.0f);
    const Quaternionf half = SlerpQuaternion(a, b, 0.5f);
    EXPECT_TRUE(RotationsNear(half, AxisAngle(Vector3f(0, 1, 0), 0.9f), 1e-5f));
    // This is the whole turn between two rotations, not the half angle stored in them: 0.9 - 0.2 =
    // 0.7. The next line gets 1.6 - 0.2 = 1.4 even though b is stored negated.
    EXPECT_NEAR(QuaternionAngle(a, half), 0.7f, 1e-4f);
    EXPECT_NEAR(QuaternionAngle(a, b), 1.4f, 1e-4f);
}

TEST(Rotation, SlerpPathsAndExtrapolation)
{
    const Quaternionf a = Quaternionf::identity();
    // Dot 0.96: the normalised linear path.
    const Quaternionf nearB = AxisAngle(Vector3f(1, 0, 0), 2.0f * std::acos(0.96f));
    // Against the identity the dot product is simply w, the cosine of half the angle, which is why
    // the angle is built as twice an arc cosine. Exact equality shows that the linear path ran;
    // the 0.94 case below must differ from it, so the switch lies between the two.
    EXPECT_EQ(SlerpQuaternion(a, nearB, 0.3f), NLerpQuaternion(a, nearB, 0.3f));

    // Dot 0.94: the sine formula, uniform in angle.
    const float angle = 2.0f * std::acos(0.94f);
    const Quaternionf farB = AxisAngle(Vector3f(1, 0, 0), angle);
    const Quaternionf third = SlerpQuaternion(a, farB, 1.0f / 3.0f);
    EXPECT_TRUE(RotationsNear(third, AxisAngle(Vector3f(1, 0, 0), angle / 3.0f), 1e-6f));
    EXPECT_NE(third, NLerpQuaternion(a, farB, 1.0f / 3.0f));

    // t is not clamped.
    const Quaternionf twice = SlerpQuaternion(a, farB, 2.0f);
    EXPECT_TRUE(RotationsNear(twice, AxisAngle(Vector3f(1, 0, 0), 2.0f * angle), 1e-5f));

    // The negated end point must be flipped here too, otherwise the blend would head for the long
    // arc.
    const Quaternionf n = NLerpQuaternion(a, -farB, 0.5f);
    EXPECT_NEAR(Magnitude(n), 1.0f, 1e-6f);
    EXPECT_TRUE(RotationsNear(n, AxisAngle(Vector3f(1, 0, 0), angle * 0.5f), 1e-6f));
}

TEST(Rotation, LookRotation)
{
    Quaternionf q(1, 2, 3, 4);
    // Looking straight along the up vector leaves no sideways direction. The call fails and must
    // leave q as it was, so q is given recognisable values first.
    EXPECT_FALSE(LookRotationToQuaternion(Vector3f(0, 2, 0), Vector3f(0, 1, 0), q));
    EXPECT_EQ(q, Quaternionf(1, 2, 3, 4));
    EXPECT_FALSE(LookRotationToQuaternion(Vector3f(0, 0, 0), Vector3f(0, 1, 0), q));
    EXPECT_EQ(q, Quaternionf(1, 2, 3, 4));

    Matrix3x3f m;
    // A scale of 2 goes in first so that a write is visible: on failure the matrix form resets its
    // output, where the quaternion form leaves it alone.
    m.SetScale(Vector3f(2, 2, 2));
    EXPECT_FALSE(LookRotationToMatrix(Vector3f(0, 0, 0), Vector3f(0, 1, 0), m));
    EXPECT_EQ(m.m_Data[0], 1.0f);

    const Vector3f forward(3, 1, -2);
    ASSERT_TRUE(LookRotationToQuaternion(forward, Vector3f(0, 1, 0), q));
    EXPECT_TRUE(VectorsNear(RotateVectorByQuat(q, Vector3f::zAxis), Normalize(forward), 1e-5f));
    const Vector3f up = RotateVectorByQuat(q, Vector3f::yAxis);
    EXPECT_GT(up.y, 0.0f);
    // The x axis must stay level, meaning that the view has no roll about its forward direction.
    EXPECT_NEAR(Dot(RotateVectorByQuat(q, Vector3f::xAxis), Vector3f(0, 1, 0)), 0.0f, 1e-5f);
}

TEST(Rotation, OrthoNormalize)
{
    // A zero normal has no direction and is replaced by the x axis; the tangent is already
    // perpendicular to that and survives.
    Vector3f normal(0, 0, 0), tangent(0, 1, 0);
    OrthoNormalize(normal, tangent);
    EXPECT_EQ(normal, Vector3f(1, 0, 0));
    EXPECT_EQ(tangent, Vector3f(0, 1, 0));

    // A tangent parallel to the normal has nothing left once that part is removed, so a
    // perpendicular of the unit normal takes its place.
    normal = Vector3f(0, 0, 2);
    tangent = Vector3f(0, 0, 5);
    OrthoNormalize(normal, tangent);
    EXPECT_EQ(tangent, OrthogonalVector(Vector3f(0, 0, 1)));

    MathRandom random;
    for (int i = 0; i < 20; ++i)
    {
        Vector3f n = random.Vector(), t = random.Vector(), b = random.Vector();
        OrthoNormalize3(n, t, b);
        EXPECT_NEAR(Magnitude(n), 1.0f, 1e-5f);
        EXPECT_NEAR(Magnitude(t), 1.0f, 1e-5f);
        EXPECT_NEAR(Magnitude(b), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(n, t), 0.0f, 1e-5f);
        EXPECT_NEAR(Dot(n, b), 0.0f, 1e-4f);
        EXPECT_NEAR(Dot(t, b), 0.0f, 1e-4f);

        const Vector3f v = random.Vector();
        const Vector3f o = OrthogonalVector(v);
        EXPECT_NEAR(Magnitude(o), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(o, v), 0.0f, 1e-4f);
    }

    // A binormal in the normal-tangent plane becomes their cross product.
    Vector3f n(1, 0, 0), t(0, 1, 0), b(2, 3, 0);
    OrthoNormalize3(n, t, b);
    EXPECT_EQ(b, Vector3f(0, 0, 1));
}

TEST(Rotation, MoveTowards)
{
    const Vector3f target(1.1f, 2.2f, 3.3f);
    // The target is only about 0.374 away, less than the step, so it must be returned exactly,
    // without overshoot or rounding.
    EXPECT_EQ(MoveTowards(Vector3f(1, 2, 3), target, 10.0f), target);
    EXPECT_TRUE(VectorsNear(MoveTowards(Vector3f(0, 0, 0), Vector3f(0, 10, 0), 2.5f), Vector3f(0, 2.5f, 0), 1e-6f));
    EXPECT_EQ(MoveTowardsFloat(0.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_EQ(MoveTowardsFloat(0.0f, -1.0f, 0.25f), -0.25f);
    EXPECT_EQ(MoveTowardsFloat(0.0f, 0.1f, 0.25f), 0.1f);
    EXPECT_EQ(MoveTowardsFloat(0.0f, -0.1f, 0.25f), -0.1f);
}

TEST(Rotation, RotateTowards)
{
    const float h = std::sqrt(0.5f);
    // Half of the 90 degrees is allowed, and a length step of 0 keeps the length at 1.
    EXPECT_TRUE(VectorsNear(RotateTowards(Vector3f(1, 0, 0), Vector3f(0, 1, 0), kPI / 4.0f, 0.0f), Vector3f(h, h, 0), 1e-5f));
    // The angle reaches the target, the length moves at most 0.5 towards 3.
    EXPECT_TRUE(VectorsNear(RotateTowards(Vector3f(1, 0, 0), Vector3f(0, 3, 0), 10.0f, 0.5f), Vector3f(0, 1.5f, 0), 1e-5f));
    // Opposite vectors turn about a perpendicular axis.
    const Vector3f turned = RotateTowards(Vector3f(1, 0, 0), Vector3f(-1, 0, 0), kHalfPI, 0.0f);
    // Many perpendicular axes would do, so only the facts common to them are checked: x is gone
    // and the length is kept.
    EXPECT_NEAR(turned.x, 0.0f, 1e-5f);
    EXPECT_NEAR(Magnitude(turned), 1.0f, 1e-5f);
    // A zero vector just moves.
    EXPECT_EQ(RotateTowards(Vector3f(0, 0, 0), Vector3f(0, 0, 3), 1.0f, 1.0f), Vector3f(0, 0, 1));
}

TEST(Rotation, SlerpVector3)
{
    // Direction and length are blended separately: halfway is 45 degrees, so x equals y, and the
    // length lies midway between 1 and 2.
    const Vector3f v = SlerpVector3(Vector3f(1, 0, 0), Vector3f(0, 2, 0), 0.5f);
    EXPECT_NEAR(Magnitude(v), 1.5f, 1e-5f);
    EXPECT_NEAR(v.x, v.y, 1e-5f);
    EXPECT_NEAR(v.z, 0.0f, 1e-6f);

    const Vector3f opposite = SlerpVector3(Vector3f(2, 0, 0), Vector3f(-2, 0, 0), 0.5f);
    // A straight blend of opposite vectors would pass through zero; this one swings round at full
    // length.
    EXPECT_NEAR(opposite.x, 0.0f, 1e-5f);
    EXPECT_NEAR(Magnitude(opposite), 2.0f, 1e-5f);

    // With no direction to turn from, the blend is linear: a quarter of 4 is 1.
    EXPECT_EQ(SlerpVector3(Vector3f(0, 0, 0), Vector3f(0, 4, 0), 0.25f), Vector3f(0, 1, 0));
}
