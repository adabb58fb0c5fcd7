/*
 * Pins down the edge cases of scalar helpers and colour conversions, mostly with tables of inputs
 * and expected results. Rounding, clamping, float comparison, modulo and quadratic roots are
 * checked first, including signed zeros, NaN and infinities where they matter. The colour tests
 * then check the gamma curve in both directions and how the active colour space, supplied by an
 * installed service, decides whether a colour is converted.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/FloatMath.h"

TEST(FloatMath, RoundToIntAddsHalfAndTruncatesTowardZero)
{
    // Negative input is not rounded to the nearest integer: -1.6 + 0.5 is -1.1, cut to -1, and
    // -3.0 becomes -2.5, cut to -2.
    const struct { float in; int out; } cases[] = {
        {2.5f, 3}, {-2.5f, -2}, {-1.6f, -1}, {-0.4f, 0}, {0.49f, 0}, {1.5f, 2}, {-3.0f, -2}, {100.2f, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundToInt(c.in), c.out) << c.in;
}

TEST(FloatMath, FloatToByteClampedStaysInByteRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Scaled by 255 and rounded: 0.5 gives 127.5 and so 128, while 0.998 gives about 254.49 and so
    // 254. NaN has to end up as 0.
    const struct { float in; int out; } cases[] = {
        {-3.0f, 0}, {0.0f, 0}, {0.5f, 128}, {0.998f, 254}, {1.0f, 255}, {2.0f, 255}, {nan, 0}, {-kInfinity, 0}, {kInfinity, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatToByteClamped(c.in), c.out) << c.in;

    EXPECT_EQ(ColorRGBA32::FromColorRGBAf(ColorRGBAf(1.0f, 0.5f, 0.0f, -1.0f)), ColorRGBA32(255, 128, 0, 0));
}

TEST(FloatMath, CompareApproximatelyULPs)
{
    const float one = 1.0f;
    // nextafter gives the adjacent float, so these values are exactly one and two representable
    // steps away from 1.
    const float next = std::nextafter(one, 2.0f);
    const float nextNext = std::nextafter(next, 2.0f);
    const float negOne = -1.0f;
    const float negNext = std::nextafter(negOne, -2.0f);
    const float smallestNegative = -std::numeric_limits<float>::denorm_min();

    // The two zeros have different bits but must match even with no steps allowed.
    EXPECT_TRUE(CompareApproximatelyULPs(0.0f, -0.0f, 0));
    EXPECT_TRUE(CompareApproximatelyULPs(one, next, 1));
    EXPECT_FALSE(CompareApproximatelyULPs(one, nextNext, 1));
    EXPECT_TRUE(CompareApproximatelyULPs(one, nextNext, 2));
    EXPECT_TRUE(CompareApproximatelyULPs(negOne, negNext, 1));
    EXPECT_TRUE(CompareApproximatelyULPs(-0.0f, smallestNegative, 1));
    // Nonzero values of opposite sign must not match even with the largest int as tolerance,
    // however close to zero they are.
    EXPECT_FALSE(CompareApproximatelyULPs(one, negOne, 0x7fffffff));
    EXPECT_FALSE(CompareApproximatelyULPs(std::numeric_limits<float>::denorm_min(), smallestNegative, 0x7fffffff));
}

TEST(FloatMath, FloatsNearlyEqualUsesRelativeToleranceWithFloor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Near zero a fixed floor applies, and the comparison is strict: 0.00008 itself already fails.
    // At 1000 the tolerance is wider, so a difference of 0.0005 passes and 0.002 does not. NaN
    // equals nothing, itself included.
    const struct { float a, b; bool equal; } cases[] = {
        {0.0f, 0.00007f, true}, {0.0f, 0.00009f, false}, {0.0f, 0.00008f, false},
        {1000.0f, 1000.0005f, true}, {1000.0f, 1000.002f, false}, {0.0f, 0.0f, true},
        {nan, nan, false}, {nan, 0.0f, false}, {-5.0f, -5.00005f, true}};
    for (const auto& c : cases)
        EXPECT_EQ(FloatsNearlyEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(FloatMath, NextPowerOfTwo)
{
    // Zero stays zero and powers of two map to themselves. 0x80000000 is the largest power that
    // fits in 32 bits.
    const struct { std::uint32_t in, out; } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(NextPowerOfTwo(c.in), c.out) << c.in;
}

TEST(FloatMath, PositiveModuloWrapsIntoRange)
{
    // The modulus comes first and the value second. For 5 and -1 the plain % operator would give
    // -1, while the wrapped result is 4.
    const struct { int n, i, out; } cases[] = {{5, 7, 2}, {5, 3, 3}, {5, 5, 0}, {5, -1, 4}, {5, -5, 0}, {5, -6, 4}, {1, -9, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PositiveModulo(c.n, c.i), c.out) << c.n << " " << c.i;
}

TEST(FloatMath, SolveQuadratic)
{
    // These starting values match no expected root, so a root left unwritten is noticed.
    float r1 = 99.0f, r2 = 99.0f;
    EXPECT_EQ(SolveQuadratic(0.0f, 0.0f, 1.0f, r1, r2), 0);

    EXPECT_EQ(SolveQuadratic(0.0f, 2.0f, -4.0f, r1, r2), 1);
    EXPECT_FLOAT_EQ(r1, 2.0f);

    // Both cases with two roots have a positive leading coefficient and expect the larger root in
    // r1.
    EXPECT_EQ(SolveQuadratic(1.0f, 0.0f, -1.0f, r1, r2), 2);
    EXPECT_FLOAT_EQ(r1, 1.0f);
    EXPECT_FLOAT_EQ(r2, -1.0f);

    EXPECT_EQ(SolveQuadratic(1.0f, 0.0f, 1.0f, r1, r2), 0);

    // Roots 3 and -0.5 of 2x^2 - 5x - 3.
    EXPECT_EQ(SolveQuadratic(2.0f, -5.0f, -3.0f, r1, r2), 2);
    EXPECT_FLOAT_EQ(r1, 3.0f);
    EXPECT_FLOAT_EQ(r2, -0.5f);
}

TEST(ColorSpace, GammaAndLinearConversions)
{
    EXPECT_EQ(GammaToLinearSpace(1.0f), 1.0f);
    // Up to this value the curve is a straight line divided by 12.92, and negative input stays on
    // that line. Input above 1 is not clamped.
    EXPECT_EQ(GammaToLinearSpace(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(GammaToLinearSpace(-0.5f), -0.5f / 12.92f);
    EXPECT_FLOAT_EQ(GammaToLinearSpace(2.0f), std::pow(2.0f, 2.4f));
    EXPECT_NEAR(LinearToGammaSpace(1.0f), 1.0f, 1e-6f);
    // The way back clamps negatives to 0, so they do not survive a round trip.
    EXPECT_EQ(LinearToGammaSpace(-0.5f), 0.0f);
    EXPECT_EQ(LinearToGammaSpace(0.002f), 12.92f * 0.002f);

    // A step of 1/64 is exact in binary, so the loop reaches 1.0 itself.
    for (float x = 0.0f; x <= 1.0f; x += 1.0f / 64.0f)
        EXPECT_NEAR(LinearToGammaSpace(GammaToLinearSpace(x)), x, 2e-4f) << x;
}

namespace
{
// The player settings' answer, installed while it lives.
class ColorSpaceAnswer : public ActiveColorSpaceService
{
public:
    explicit ColorSpaceAnswer(int space) : m_Space(space) { Install(this); }
    // Clears the service instead of restoring an earlier one, so two of these objects must not
    // overlap in lifetime.
    ~ColorSpaceAnswer() override { Install(nullptr); }
    int GetActiveColorSpace() override { return m_Space; }

private:
    int m_Space;
};
} // namespace

TEST(ColorSpace, GammaToActiveColorSpaceFollowsThePlayerSettings)
{
    const ColorRGBAf color(0.5f, 0.25f, 1.0f, 0.5f);

    // No player settings in this library.
    EXPECT_EQ(QueryActiveColorSpace(), kUninitializedColorSpace);
    // Without an answer the colour passes through unchanged, just as it does in gamma space.
    EXPECT_EQ(GammaToActiveColorSpace(color), color);
    {
        ColorSpaceAnswer gamma(kGammaColorSpace);
        EXPECT_EQ(GammaToActiveColorSpace(color), color);
    }
    {
        ColorSpaceAnswer linearSpace(kLinearColorSpace);
        const ColorRGBAf linear = GammaToActiveColorSpace(color);
        EXPECT_EQ(linear.r, GammaToLinearSpace(0.5f));
        EXPECT_EQ(linear.g, GammaToLinearSpace(0.25f));
        EXPECT_EQ(linear.b, 1.0f);
        // Alpha is not converted: it stays 0.5, while the red 0.5 goes through the curve.
        EXPECT_EQ(linear.a, 0.5f);
    }
    EXPECT_EQ(QueryActiveColorSpace(), kUninitializedColorSpace);
}
