/*
 * Turns a max curve, a min curve and a scalar into values, value ranges and time integrals. The
 * curves are compiled into two polynomial forms already multiplied by the scalar: form 0 from the
 * max curve, form 1 from the min curve or, in states that do not use it, from the max curve again.
 * Without usable two-segment forms the same results come from the keys. Integration overwrites
 * coefficients, so it runs on copies and the stored forms keep describing the plain curve.
 */
#include "Runtime/Particles/Curves/MinMaxCurve.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

#include <algorithm>

MinMaxCurve::MinMaxCurve() : scalar(1.0f), minMaxState(0), isOptimized(false)
{
    maxCurve.AddKey(Keyframe(0.0f, 1.0f));
    maxCurve.AddKey(Keyframe(1.0f, 1.0f));
    minCurve.AddKey(Keyframe(0.0f, 0.0f));
    minCurve.AddKey(Keyframe(1.0f, 0.0f));
    polyCurves[0].BuildOptimized(maxCurve, 1.0f);
    polyCurves[1].BuildOptimized(maxCurve, 1.0f);
}

float MinMaxCurve::EvaluateSlow(float t, float random) const
{
    const float hi = maxCurve.Evaluate(t) * scalar;
    if (GetState() != MinMaxCurveState::RandomBetweenTwoCurves)
        return hi;
    const float lo = minCurve.Evaluate(t) * scalar;
    return lo * (1.0f - random) + hi * random;
}

// The second form follows the state at the time of the call, so a state change can outdate it too.
// When the first build fails, the second form keeps its earlier contents.
bool MinMaxCurve::RebuildPolynomials()
{
    if (!polyCurves[0].BuildOptimized(maxCurve, scalar))
        return false;
    return polyCurves[1].BuildOptimized(UsesMinCurve() ? minCurve : maxCurve, scalar);
}

void MinMaxCurve::AfterRead()
{
    // Only four states exist; anything else in a damaged file is the constant.
    if (minMaxState < 0 || minMaxState > 3)
        minMaxState = 0;
    // Must come after the state is corrected, because the state decides which curve fills the
    // second form.
    isOptimized = RebuildPolynomials();
}

std::pair<float, float> MinMaxCurve::GetValueRange() const
{
    // Reversed infinities let the first value found replace both ends; a curve rising from 1 to 3
    // with scalar 2 ends as (2, 6).
    float min = kInfinity;
    float max = -kInfinity;
    CalculateCurveRange(maxCurve, min, max);
    if (UsesMinCurve())
        CalculateCurveRange(minCurve, min, max);
    return {min * scalar, max * scalar};
}

namespace
{
std::pair<float, float> Unite(std::pair<float, float> a, std::pair<float, float> b)
{
    return {std::min(a.first, b.first), std::max(a.second, b.second)};
}
} // namespace

std::pair<float, float> MinMaxCurve::GetIntegratedRange() const
{
    if (isOptimized)
    {
        TwoSegmentPolyCurve hi = polyCurves[0];
        TwoSegmentPolyCurve lo = polyCurves[1];
        hi.Integrate();
        lo.Integrate();
        return Unite(hi.FindMinMaxIntegrated(), lo.FindMinMaxIntegrated());
    }
    PolynomialCurve hi;
    PolynomialCurve lo;
    hi.Build(maxCurve, scalar);
    lo.Build(UsesMinCurve() ? minCurve : maxCurve, scalar);
    hi.Integrate();
    lo.Integrate();
    return Unite(hi.FindMinMaxIntegrated(), lo.FindMinMaxIntegrated());
}

std::pair<float, float> MinMaxCurve::GetDoubleIntegratedRange() const
{
    if (isOptimized)
    {
        // DoubleIntegrate needs the plain curve's coefficients, so it gets fresh copies rather
        // than forms that went through Integrate.
        TwoSegmentPolyCurve hi = polyCurves[0];
        TwoSegmentPolyCurve lo = polyCurves[1];
        hi.DoubleIntegrate();
        lo.DoubleIntegrate();
        return Unite(hi.FindMinMaxDoubleIntegrated(), lo.FindMinMaxDoubleIntegrated());
    }
    PolynomialCurve hi;
    PolynomialCurve lo;
    hi.Build(maxCurve, scalar);
    lo.Build(UsesMinCurve() ? minCurve : maxCurve, scalar);
    hi.DoubleIntegrate();
    lo.DoubleIntegrate();
    return Unite(hi.FindMinMaxDoubleIntegrated(), lo.FindMinMaxDoubleIntegrated());
}

bool MinMaxCurve::SupportsProcedural() const
{
    if (!PolynomialCurve::IsValidCurve(maxCurve))
        return false;
    return !UsesMinCurve() || PolynomialCurve::IsValidCurve(minCurve);
}

IntegratedMinMaxCurve::IntegratedMinMaxCurve(const MinMaxCurve& curve) : m_TwoSegment(curve.IsOptimized())
{
    for (int form = 0; form < 2; ++form)
    {
        if (m_TwoSegment)
        {
            // Each integral order starts from the plain coefficients, hence one copy for each.
            m_Fast[0][form] = m_Fast[1][form] = curve.GetPolyCurve(form);
            m_Fast[0][form].Integrate();
            m_Fast[1][form].DoubleIntegrate();
            continue;
        }
        const bool usesMin = curve.GetState() == MinMaxCurveState::RandomBetweenTwoCurves ||
                             curve.GetState() == MinMaxCurveState::RandomBetweenTwoConstants;
        const AnimationCurve& source = form == 1 && usesMin ? curve.GetMinCurve() : curve.GetMaxCurve();
        m_Slow[0][form].Build(source, curve.GetScalar());
        m_Slow[1][form] = m_Slow[0][form];
        m_Slow[0][form].Integrate();
        m_Slow[1][form].DoubleIntegrate();
    }
}

// When the state uses no min curve both forms are equal, and the two weights, which sum to 1,
// cancel out.
float IntegratedMinMaxCurve::Integral(float t, float random) const
{
    if (m_TwoSegment)
        return random * m_Fast[0][0].EvaluateIntegrated(t) + (1.0f - random) * m_Fast[0][1].EvaluateIntegrated(t);
    return random * m_Slow[0][0].EvaluateIntegrated(t) + (1.0f - random) * m_Slow[0][1].EvaluateIntegrated(t);
}

float IntegratedMinMaxCurve::DoubleIntegral(float t, float random) const
{
    if (m_TwoSegment)
        return random * m_Fast[1][0].EvaluateDoubleIntegrated(t) +
               (1.0f - random) * m_Fast[1][1].EvaluateDoubleIntegrated(t);
    return random * m_Slow[1][0].EvaluateDoubleIntegrated(t) +
           (1.0f - random) * m_Slow[1][1].EvaluateDoubleIntegrated(t);
}
