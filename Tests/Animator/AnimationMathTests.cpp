// The animation core's vector, quaternion and transform math: product orders,
// the angle encodings and their inverses, and the edges where a division or a
// branch could go wrong.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
float4 AxisAngle(float x, float y, float z, float angle)
{
    const float s = std::sin(angle / 2);
    const float4 axis = Normalize3(float4{x, y, z, 0});
    return float4{axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

std::vector<float4> SomeRotations()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float4> rotations;
    for (int i = 0; i < 64; ++i)
    {
        float4 q = Normalize(float4{unit(random), unit(random), unit(random), unit(random)});
        if (std::fabs(q.w) < 0.05f)
            continue;
        rotations.push_back(q);
    }
    return rotations;
}

TEST(AnimationMath, ProductsTurnByTheRightOperandFirst)
{
    const float4 a = AxisAngle(0, 0, 1, 1.1f);
    const float4 b = AxisAngle(1, 0.5f, 0, -0.7f);
    const float4 v{0.3f, -2.0f, 1.5f, 0};
    EXPECT_TRUE(Near4(QuatMulVec(QuatMul(a, b), v), QuatMulVec(a, QuatMulVec(b, v)), 1e-5f));
    EXPECT_TRUE(Near4(QuatMulVec(AxisAngle(0, 0, 1, kHalfPI), float4{1, 0, 0, 0}), float4{0, 1, 0, 0}, 1e-6f));
    EXPECT_TRUE(Near4(QuatConj(float4{1, -2, 3, 4}), float4{-1, 2, -3, 4}, 0));
    // The refined estimate normalises to single precision.
    const float4 n = Normalize(float4{3, -4, 12, 84});
    EXPECT_NEAR(Dot(n, n), 1.0f, 2e-6f);
}

TEST(AnimationMath, TransformsComposeAndInvert)
{
    xform parent;
    parent.t = float4{1, 2, 3, 0};
    parent.q = AxisAngle(0.2f, 1, -0.4f, 0.9f);
    parent.s = float4{2, 0.5f, 3, 1};
    xform child;
    child.t = float4{-0.5f, 4, 1, 0};
    child.q = AxisAngle(1, 0, 0.3f, -1.3f);
    child.s = float4{1.5f, 2, 0.25f, 1};

    const xform global = XformMul(parent, child);
    // The child's origin lands where the parent's transform puts the point.
    EXPECT_TRUE(Near4(global.t, XformMulPoint(parent, child.t), 1e-5f));
    EXPECT_TRUE(Near4(global.s, float4{3, 1, 0.75f, 1}, 0));
    const xform back = XformInvMul(global, parent);
    EXPECT_TRUE(Near4(back.t, child.t, 1e-5f));
    EXPECT_TRUE(SameRotation(back.q, child.q, 1e-5f));
    EXPECT_TRUE(Near4(back.s, child.s, 1e-6f));

    const xform unscaled = XformInvMulNoScale(global, parent);
    EXPECT_TRUE(Near4(unscaled.s, float4{1, 1, 1, 1}, 0));
    EXPECT_TRUE(SameRotation(unscaled.q, child.q, 1e-5f));

    const xform half = XformLerp(XformIdentity(), parent, 0.5f);
    EXPECT_TRUE(Near4(half.t, float4{0.5f, 1, 1.5f, 0}, 1e-6f));
    EXPECT_TRUE(Near4(half.s, float4{1.5f, 0.75f, 2, 1}, 1e-6f));
    const xform none = XformWeight(parent, 0);
    EXPECT_TRUE(Near4(none.q, QuatIdentity(), 1e-6f));
    EXPECT_TRUE(Near4(none.t, float4{}, 0));
}

TEST(AnimationMath, InterpolationAndWeights)
{
    const float4 a = AxisAngle(1, 2, 3, 0.8f);
    // -a is the same rotation: it is flipped before interpolating.
    EXPECT_TRUE(Near4(QuatNLerp(a, -a, 0.5f), a, 1e-6f));
    EXPECT_TRUE(Near4(QuatNLerp(QuatIdentity(), a, 0.0f), QuatIdentity(), 1e-6f));
    EXPECT_TRUE(Near4(QuatNLerp(QuatIdentity(), a, 1.0f), a, 1e-6f));
    EXPECT_TRUE(Near4(QuatWeight(a, 0), QuatIdentity(), 1e-6f));
    EXPECT_TRUE(Near4(QuatWeight(a, 1), a, 1e-6f));

    const float4 from{0, 0, 2, 0};
    const float4 to{1, 1, 0, 0};
    const float4 turn = Normalize(QuatFromToRotation(from, to));
    EXPECT_TRUE(Near4(QuatMulVec(turn, Normalize3(from)), Normalize3(to), 1e-5f));
}

TEST(AnimationMath, AxesGiveBackTheirRotationInEveryBranch)
{
    // The identity and the half turns pick the four branches of the matrix conversion.
    std::vector<float4> rotations = {QuatIdentity(), AxisAngle(1, 0, 0, kPI), AxisAngle(0, 1, 0, kPI),
                                     AxisAngle(0, 0, 1, kPI), AxisAngle(1, 1, 1, 2.5f)};
    for (const float4& q : SomeRotations())
        rotations.push_back(q);
    for (const float4& q : rotations)
    {
        const float4 x = QuatMulVec(q, float4{1, 0, 0, 0});
        const float4 y = QuatMulVec(q, float4{0, 1, 0, 0});
        const float4 z = QuatMulVec(q, float4{0, 0, 1, 0});
        EXPECT_TRUE(SameRotation(QuatFromAxes(x, y, z), q, 2e-5f));
    }
}

TEST(AnimationMath, ClampAngle)
{
    const float4 identity = QuatIdentity();
    EXPECT_EQ(QuatClampAngle(identity, 0.3f), identity);
    EXPECT_TRUE(Near4(QuatClampAngle(AxisAngle(1, 0, 0, kPI), 0.5f), identity, 1e-6f));
    // A rotation within the limit comes back as it was, not normalised.
    const float4 small{0.01f, 0, 0, 2.0f};
    EXPECT_EQ(QuatClampAngle(small, 0.5f), small);
    // One beyond it is pulled towards the identity.
    const float4 pulled = QuatClampAngle(AxisAngle(0, 1, 0, 1.2f), 0.6f);
    EXPECT_GT(pulled.w, std::cos(0.3f));
    EXPECT_LT(std::fabs(pulled.y), std::sin(0.6f));
}

TEST(AnimationMath, AngleEncodingsInvertEachOther)
{
    for (const float4& q : SomeRotations())
    {
        EXPECT_TRUE(SameRotation(ZYRollToQuat(QuatToZYRoll(q)), q, 2e-5f));
        EXPECT_TRUE(SameRotation(ZYRollToQuatReversed(QuatToZYRollReversed(q)), q, 2e-5f));
        EXPECT_TRUE(SameRotation(TanHalfToQuat(QuatToTanHalf(q)), q, 2e-5f));
        EXPECT_TRUE(SameRotation(EulerToQuat(QuatToEuler(q)), q, 2e-5f));
    }
    // Both gimbal branches: a quarter turn about y, either way, with a twist about x.
    for (float turn : {kHalfPI, -kHalfPI})
        for (float twist : {0.0f, 0.4f})
        {
            const float4 q = Normalize(QuatMul(AxisAngle(0, 1, 0, turn), AxisAngle(1, 0, 0, twist)));
            const float4 angles = QuatToEuler(q);
            EXPECT_NEAR(angles.y, turn, 1e-3f) << turn << " " << twist;
            EXPECT_EQ(angles.w, 0.0f);
            EXPECT_TRUE(SameRotation(EulerToQuat(angles), q, 1e-4f)) << turn << " " << twist;
        }
    // Twist about x by 2·atan(v.x), then the swing.
    EXPECT_TRUE(SameRotation(ZYRollToQuat(float4{std::tan(0.35f), 0, 0, 0}), AxisAngle(1, 0, 0, 0.7f), 1e-6f));
    EXPECT_TRUE(Near4(DoubleAtan(float4{1, -1, 0, 0}), float4{kHalfPI, -kHalfPI, 0, 0}, 1e-6f));
}

TEST(AnimationMath, HalfTurnsAndHalfTangentsStayFinite)
{
    // A half turn about x: w is 0 and is replaced by 0.000001.
    const float4 half{1, 0, 0, 0};
    const float4 roll = QuatToZYRoll(half);
    EXPECT_TRUE(std::isfinite(roll.x));
    EXPECT_GT(roll.x, 1e5f);
    EXPECT_TRUE(std::isfinite(QuatToZYRollReversed(half).x));
    EXPECT_TRUE(std::isfinite(QuatToTanHalf(half).x));

    EXPECT_EQ(HalfTan(float4{}).x, 0.0f);
    const float4 big = HalfTan(float4{3.2f, -3.2f, 100.0f, 0});
    EXPECT_TRUE(std::isfinite(big.x) && std::isfinite(big.y) && std::isfinite(big.z));
    EXPECT_GT(big.x, 100.0f);
    EXPECT_LT(big.y, -100.0f);  // the clamp is not symmetric: -3.2 stops a little short of π/2
    // Close to tan(a / 2) where joints turn.
    for (float a = -2.5f; a <= 2.5f; a += 0.25f)
        EXPECT_NEAR(HalfTan(float4{a, 0, 0, 0}).x, std::tan(a / 2), 2e-3f * (1 + std::fabs(std::tan(a / 2)))) << a;
}

TEST(AnimationMath, LawOfCosines)
{
    EXPECT_NEAR(LawOfCosinesAngle(1, 1, 3).x, kPI, 1e-6f);  // no triangle: the clamped -1
    EXPECT_EQ(LawOfCosinesAngle(2, 2, 0).w, 0.0f);
    const float4 right = LawOfCosinesAngle(3, 4, 5);
    EXPECT_NEAR(right.x, kHalfPI, 1e-6f);
    EXPECT_EQ(right.x, right.z);
}
} // namespace
