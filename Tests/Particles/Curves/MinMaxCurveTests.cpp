/*
 * Checks the particle curves and gradients from the bottom up: the polynomial forms built from
 * animation curves, the MinMaxCurve and MinMaxGradient that evaluate by state, and the cubic
 * solver. CurveOf makes curves from key lists, and Loaded passes a MinMaxCurve through a stream so
 * that the fast path can be tested. A polynomial form is built first, then integrated once or
 * twice in place, then evaluated with the function for that degree. Expected values are worked by
 * hand or, for the fast path, taken from EvaluateSlow on the same curve.
 */
#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "Runtime/ObjectModel/Serialization/TransferCopy.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
AnimationCurve CurveOf(std::initializer_list<Keyframe> keys)
{
    AnimationCurve curve;
    for (const Keyframe& key : keys)
        curve.AddKey(key);
    return curve;
}

// A curve read from data, so that it takes the fast path where its keys allow.
MinMaxCurve Loaded(MinMaxCurveState state, float scalar, const AnimationCurve& max, const AnimationCurve& min)
{
    // The max curve comes before the min curve in the parameters, so a call ending in "four, two"
    // has 4 as its upper curve and 2 as its lower.
    MinMaxCurve curve;
    curve.SetState(state);
    curve.SetScalar(scalar);
    curve.GetMaxCurve() = max;
    curve.GetMinCurve() = min;
    MinMaxCurve read;
    CopyThroughStream(curve, read);
    return read;
}
} // namespace

TEST(TwoSegmentPolyCurve, RampEvaluatesAndIntegratesInClosedForm)
{
    // Keys given without slopes are flat at both ends, so this ramp is not a straight line but
    // 3t^2 - 2t^3. It still passes through 0.5 at the middle.
    const AnimationCurve ramp = CurveOf({Keyframe(0, 0), Keyframe(1, 1)});
    TwoSegmentPolyCurve form;
    ASSERT_TRUE(form.BuildOptimized(ramp, 1.0f));
    EXPECT_FLOAT_EQ(form.Evaluate(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(form.Evaluate(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(form.Evaluate(1.0f), 1.0f);

    // Integrate and DoubleIntegrate change the form they are called on, so each works on its own
    // copy of the plain form.
    TwoSegmentPolyCurve integrated = form;
    integrated.Integrate();
    EXPECT_NEAR(integrated.EvaluateIntegrated(1.0f), 0.5f, 1e-6f);
    TwoSegmentPolyCurve twice = form;
    twice.DoubleIntegrate();
    // The first integral is t^3 - t^4/2, which is 0.5 at 1. The second is t^4/4 - t^5/10, which is
    // 0.25 - 0.1 = 0.15; a straight ramp would give 1/6.
    EXPECT_NEAR(twice.EvaluateDoubleIntegrated(1.0f), 0.15f, 1e-6f);

    // The same through the eight-segment form.
    PolynomialCurve poly;
    poly.Build(ramp, 1.0f);
    // Copied before poly is integrated; a later copy would already hold the integrated
    // coefficients.
    PolynomialCurve polyTwice = poly;
    poly.Integrate();
    polyTwice.DoubleIntegrate();
    EXPECT_NEAR(poly.EvaluateIntegrated(1.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(polyTwice.EvaluateDoubleIntegrated(1.0f), 0.15f, 1e-6f);

    // A curve that stays positive integrates from 0 upwards.
    const std::pair<float, float> range = integrated.FindMinMaxIntegrated();
    EXPECT_EQ(range.first, 0.0f);
    EXPECT_NEAR(range.second, 0.5f, 1e-6f);
}

TEST(TwoSegmentPolyCurve, ThreeKeysSplitAtTheMiddleKey)
{
    // Linear pieces 0 -> 3 over [0, 0.3] and 3 -> 0 over [0.3, 1].
    const AnimationCurve peak = CurveOf({Keyframe(0, 0, 10, 10), Keyframe(0.3f, 3, 10, -3 / 0.7f),
                                         Keyframe(1, 0, -3 / 0.7f, -3 / 0.7f)});
    // The slopes in the keys match the lines between them, 3 / 0.3 = 10 on the way up and -3 / 0.7
    // on the way down, so both cubic segments are straight and their midpoints can be worked by
    // hand.
    TwoSegmentPolyCurve form;
    ASSERT_TRUE(form.BuildOptimized(peak, 1.0f));
    EXPECT_FLOAT_EQ(form.splitTime, 0.3f);
    // 0.3 itself is still segment 0; later times are local to 0.3 in segment 1.
    EXPECT_NEAR(form.Evaluate(0.3f), 3.0f, 1e-5f);
    // 0.65 is 0.35 past the split, half of the second segment's length of 0.7, so the value is
    // half of 3. The segment itself takes the local time 0.35.
    EXPECT_NEAR(form.Evaluate(0.65f), 1.5f, 1e-5f);
    EXPECT_NEAR(form.segments[1].Evaluate(0.35f), 1.5f, 1e-5f);
    EXPECT_NEAR(form.Evaluate(1.0f), 0.0f, 1e-5f);
}

TEST(PolynomialCurve, KeysAwayFromTheEndsGetConstantSegments)
{
    // The first key is at 0.2, not 0. The two-segment form refuses such a curve, and the refused
    // build leaves the split time at 1.
    const AnimationCurve late = CurveOf({Keyframe(0.2f, 2), Keyframe(1, 4)});
    EXPECT_FALSE(TwoSegmentPolyCurve::IsOptimizable(late));
    TwoSegmentPolyCurve untouched;
    EXPECT_FALSE(untouched.BuildOptimized(late, 1.0f));
    EXPECT_EQ(untouched.splitTime, 1.0f);

    PolynomialCurve poly;
    poly.Build(late, 1.0f);
    // One flat segment holds the first key's value of 2 up to 0.2, and the second runs between the
    // keys. The last end time is 1.01 rather than 1, which leaves time 1 inside the last segment.
    ASSERT_EQ(poly.segmentCount, 2);
    EXPECT_FLOAT_EQ(poly.times[0], 0.2f);
    EXPECT_EQ(poly.segments[0].a, 0.0f);
    EXPECT_EQ(poly.segments[0].c, 0.0f);
    EXPECT_EQ(poly.segments[0].d, 2.0f);
    EXPECT_FLOAT_EQ(poly.times[1], 1.01f);

    AnimationCurve eightFull;
    AnimationCurve eightInside;
    for (int i = 0; i < 8; ++i)
    {
        // Eight keys from 0 to 1 make seven segments. The same number from 0.1 to 0.9 needs a
        // constant segment at each end as well, nine in all, which is more than the eight-segment
        // form can hold.
        eightFull.AddKey(Keyframe(i / 7.0f, 0));
        eightInside.AddKey(Keyframe(0.1f + 0.8f * i / 7.0f, 0));
    }
    EXPECT_TRUE(PolynomialCurve::IsValidCurve(eightFull));
    EXPECT_FALSE(PolynomialCurve::IsValidCurve(eightInside));
    EXPECT_TRUE(PolynomialCurve::IsValidCurve(AnimationCurve()));

    MinMaxCurve curve;
    // Between two curves, both must fit the polynomial form. In the Curve state the min curve is
    // not used, so its extra segments no longer matter.
    curve.SetState(MinMaxCurveState::RandomBetweenTwoCurves);
    curve.GetMaxCurve() = eightFull;
    curve.GetMinCurve() = eightInside;
    EXPECT_FALSE(curve.SupportsProcedural());
    curve.SetState(MinMaxCurveState::Curve);
    EXPECT_TRUE(curve.SupportsProcedural());
}

TEST(MinMaxCurve, EvaluatesEachStateAndItsRanges)
{
    const AnimationCurve two = CurveOf({Keyframe(0, 2), Keyframe(1, 2)});
    const AnimationCurve four = CurveOf({Keyframe(0, 4), Keyframe(1, 4)});
    const MinMaxCurve constants = Loaded(MinMaxCurveState::RandomBetweenTwoConstants, 0.5f, four, two);
    // The second argument blends from the min value to the max value, each multiplied by the
    // scalar: 2 * 0.5 = 1 at 0 and 4 * 0.5 = 2 at 1.
    EXPECT_FLOAT_EQ(constants.Evaluate(0.7f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(constants.Evaluate(0.7f, 1.0f), 2.0f);

    const MinMaxCurve fresh;
    EXPECT_EQ(fresh.Evaluate(0.3f, 0.5f), 1.0f);
    EXPECT_FALSE(fresh.IsOptimized());

    // Slow and fast paths agree between two curves.
    ASSERT_TRUE(Loaded(MinMaxCurveState::RandomBetweenTwoCurves, 2.0f, two, four).IsOptimized());
    // The max curve rises while the min curve falls, and the blend is 0.25, so a path that swapped
    // the curves would give other values at these times.
    MinMaxCurve between = Loaded(MinMaxCurveState::RandomBetweenTwoCurves, 2.0f,
                                 CurveOf({Keyframe(0, 0), Keyframe(1, 1)}), CurveOf({Keyframe(0, 1), Keyframe(1, 0)}));
    for (float t : {0.0f, 0.25f, 0.9f})
        EXPECT_NEAR(between.Evaluate(t, 0.25f), between.EvaluateSlow(t, 0.25f), 1e-5f) << t;
    // And on both sides of a middle key, where the fast path changes segment.
    const MinMaxCurve peak = Loaded(MinMaxCurveState::Curve, 2.0f,
                                    CurveOf({Keyframe(0, 0, 0, 4), Keyframe(0.4f, 1, 0, 0), Keyframe(1, 0.2f, -1, -1)}),
                                    two);
    // Without this check the comparison below would prove nothing if Evaluate itself took the slow
    // path.
    ASSERT_TRUE(peak.IsOptimized());
    for (float t : {0.0f, 0.2f, 0.39f, 0.4f, 0.41f, 0.7f, 1.0f})
        EXPECT_NEAR(peak.Evaluate(t, 0.8f), peak.EvaluateSlow(t, 0.8f), 1e-5f) << t;

    // Ranges keep their order whatever the sign of the scalar.
    const MinMaxCurve negative = Loaded(MinMaxCurveState::Curve, -2.0f, CurveOf({Keyframe(0, 1), Keyframe(1, 3)}), two);
    // The values 1 and 3 times -2 give -2 and -6 in that order. The first of the pair is therefore
    // not necessarily the smaller number, and callers must not assume it is.
    const std::pair<float, float> range = negative.GetValueRange();
    EXPECT_FLOAT_EQ(range.first, -2.0f);
    EXPECT_FLOAT_EQ(range.second, -6.0f);
    EXPECT_GT(range.first, range.second);

    const std::pair<float, float> integrated = Loaded(MinMaxCurveState::Curve, 1.0f, four, two).GetIntegratedRange();
    // A constant 4 integrates to 4t, from 0 to 4 over the unit time, and again to 2t^2, which ends
    // at 2.
    EXPECT_EQ(integrated.first, 0.0f);
    EXPECT_NEAR(integrated.second, 4.0f, 1e-5f);
    const std::pair<float, float> twice = Loaded(MinMaxCurveState::Curve, 1.0f, four, two).GetDoubleIntegratedRange();
    EXPECT_NEAR(twice.second, 2.0f, 1e-4f);
}

TEST(MinMaxCurve, DamagedStatesAndMissingKeysStayInsideTheData)
{
    // Random between two constants whose curves lost their keys: the missing values are 0.
    const MinMaxCurve empty =
        Loaded(MinMaxCurveState::RandomBetweenTwoConstants, 3.0f, AnimationCurve(), CurveOf({Keyframe(0, 1)}));
    // A blend of 1 takes the max curve, which has no keys and counts as 0. A blend of 0 takes the
    // min key, 1 * 3 = 3.
    EXPECT_FLOAT_EQ(empty.Evaluate(0.5f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(empty.Evaluate(0.5f, 0.0f), 3.0f);
}

TEST(SolveCubic, FindsEveryRealRoot)
{
    float roots[3];
    // (u - 1)(u - 2)(u - 3)
    ASSERT_EQ(SolveCubic(1, -6, 11, -6, roots), 3);
    // The solver's order of roots is not relied on, so they are sorted before comparing.
    std::sort(roots, roots + 3);
    EXPECT_NEAR(roots[0], 1.0f, 1e-4f);
    EXPECT_NEAR(roots[1], 2.0f, 1e-4f);
    EXPECT_NEAR(roots[2], 3.0f, 1e-4f);
    // u^3 + u + 10 has one real root, -2.
    const int count = SolveCubic(1, 0, 1, 10, roots);
    EXPECT_EQ(count, 1);
    EXPECT_NEAR(roots[0], -2.0f, 1e-4f);
    // Nearly quadratic: 2u^2 - 8 = 0.
    ASSERT_EQ(SolveCubic(0.00001f, 2, 0, -8, roots), 2);
    // The tiny cubic term puts a third root near -200000. A count of 2 shows that the equation is
    // solved as a quadratic, with roots 2 and -2 in either order.
    EXPECT_NEAR(std::max(roots[0], roots[1]), 2.0f, 1e-4f);
}

TEST(MinMaxGradient, EvaluatesEachStateAndMultipliesColours)
{
    MinMaxGradient gradient;
    EXPECT_EQ(gradient.Evaluate(0.5f, 0), ColorRGBA32(255, 255, 255, 255));

    const Gradient::ColorKey colors[] = {{ColorRGBAf(0, 0, 0, 1), 0.0f}, {ColorRGBAf(1, 1, 1, 1), 1.0f}};
    gradient.maxGradient.SetColorKeys(colors, 2);
    gradient.SetState(MinMaxGradientState::Gradient);
    const MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();
    // Halfway between black and white is 127.5, cut to 127. No alpha keys were set, and alpha
    // stays at 255.
    EXPECT_EQ(gradient.Evaluate(0.5f, 0), ColorRGBA32(127, 127, 127, 255));
    EXPECT_EQ(gradient.Evaluate(merged, 0.5f, 0), ColorRGBA32(127, 127, 127, 255));

    gradient.minColor = ColorRGBA32(0, 0, 0, 0);
    gradient.maxColor = ColorRGBA32(200, 100, 0, 255);
    gradient.SetState(MinMaxGradientState::RandomBetweenTwoColors);
    EXPECT_EQ(gradient.Evaluate(0.5f, 0), ColorRGBA32(0, 0, 0, 0));
    // The merged form was built for the Gradient state, but the state now asks for two colours, so
    // minColor and maxColor decide. The random byte weighs as 128/256: 200 gives 100, 100 gives
    // 50, and 255 gives 127.5, cut to 127.
    EXPECT_EQ(gradient.Evaluate(merged, 0.5f, 128), ColorRGBA32(100, 50, 0, 127));

    const ColorRGBA32 colour(10, 20, 30, 255);
    // White must leave a colour exactly as it was. Multiplying bytes and shifting right by 8 would
    // not do: 255 * 255 >> 8 is 254.
    EXPECT_EQ(MultiplyColor32(colour, ColorRGBA32(255, 255, 255, 255)), colour);
    EXPECT_EQ(MultiplyColor32(colour, ColorRGBA32(255, 255, 255, 128)).a, 128);
}
