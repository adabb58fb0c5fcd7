/*
 * Converts keyframed curves into cubics in segment-local time, then integrates them once or twice
 * in closed form. A form is built first, then integrated in place by exactly one of Integrate or
 * DoubleIntegrate, and after that only the matching evaluator and range function give meaningful
 * results. The integrated coefficients leave out a factor of u or u squared, which the evaluators
 * multiply back in. What earlier segments accumulated is carried into later ones, through a single
 * split value in the two-segment form and through per-segment caches in the eight-segment form.
 */
#include "Runtime/Particles/Curves/PolynomialCurves.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
PolySegment SegmentOf(const AnimationCurve& curve, int i)
{
    float c[4];
    CalculateSegmentCoefficients(curve.GetKey(i), curve.GetKey(i + 1), c);
    return PolySegment{c[0], c[1], c[2], c[3]};
}

void Scale(PolySegment& s, float f)
{
    s.a *= f;
    s.b *= f;
    s.c *= f;
    s.d *= f;
}

// The integral of the cubic is u * (a/4 * u^3 + b/3 * u^2 + c/2 * u + d), so d needs no change and
// PolySegment::Evaluate still fits once its result is multiplied by u.
void IntegrateSegment(PolySegment& s)
{
    s.a /= 4.0f;
    s.b /= 3.0f;
    s.c /= 2.0f;
}

// Integrating twice gives u^2 * (a/20 * u^3 + b/12 * u^2 + c/6 * u + d/2); the evaluators supply
// the u^2.
void DoubleIntegrateSegment(PolySegment& s)
{
    s.a /= 20.0f;
    s.b /= 12.0f;
    s.c /= 6.0f;
    s.d /= 2.0f;
}

void Widen(float value, float& min, float& max)
{
    min = std::min(min, value);
    max = std::max(max, value);
}

// Looks at 20 times from 0.05 to about 1, so a peak between two samples is missed. The range
// starts at 0 because an integral from 0 is 0 there.
template <class Evaluate>
std::pair<float, float> SampledRange(Evaluate evaluate)
{
    float min = 0.0f;
    float max = 0.0f;
    // The step is accumulated in single precision, as the sampled times always were.
    float t = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        t += 0.05f;
        Widen(evaluate(t), min, max);
    }
    return {min, max};
}
} // namespace

int SolveCubic(float a, float b, float c, float d, float roots[3])
{
    // Dividing by a tiny leading coefficient would blow up, so such a cubic is treated as a
    // quadratic.
    if (std::fabs(a) < 0.0001f)
        return SolveQuadratic(b, c, d, roots[0], roots[1]);
    const float h = SolveCubicOneRoot(b / a, c / a, d / a);
    roots[0] = h;
    // Dividing the cubic by (u - h) leaves this quadratic. For u^3 - 6u^2 + 11u - 6 and h = 1 it
    // is u^2 - 5u + 6, which adds the roots 2 and 3.
    return 1 + SolveQuadratic(a, b + a * h, c + b * h + a * h * h, roots[1], roots[2]);
}

// Only widens, so the caller must seed min and max. Extremes inside a segment lie where its
// derivative is zero: -4u^2 + 4u between two keys of value 0 reaches 1 at u = 0.5, which the keys
// alone would not show.
void CalculateCurveRange(const AnimationCurve& curve, float& min, float& max)
{
    const int count = curve.GetKeyCount();
    if (count == 0)
        return;
    Widen(curve.GetKey(0).value, min, max);
    for (int i = 0; i + 1 < count; ++i)
    {
        const PolySegment s = SegmentOf(curve, i);
        const float start = curve.GetKey(i).time;
        const float end = curve.GetKey(i + 1).time;
        float r[2];
        const int roots = SolveQuadratic(3.0f * s.a, 2.0f * s.b, s.c, r[0], r[1]);
        for (int k = 0; k < roots; ++k)
        {
            if (r[k] >= 0.0f && start + r[k] < end)
                Widen(s.Evaluate(r[k]), min, max);
        }
        Widen(s.Evaluate(end - start), min, max);
    }
}

// ---- TwoSegmentPolyCurve

TwoSegmentPolyCurve::TwoSegmentPolyCurve() : segments{}, splitTime(1.0f), integralAtSplit(0.0f) {}

bool TwoSegmentPolyCurve::IsOptimizable(const AnimationCurve& curve)
{
    const int count = curve.GetKeyCount();
    // A single key is a constant, so its time does not matter.
    if (count <= 1)
        return true;
    if (count > 3)
        return false;
    return std::fabs(curve.GetKey(0).time) < 0.0001f && std::fabs(curve.GetKey(count - 1).time - 1.0f) < 0.0001f;
}

bool TwoSegmentPolyCurve::BuildOptimized(const AnimationCurve& curve, float factor)
{
    if (!IsOptimizable(curve))
        return false;
    const int count = curve.GetKeyCount();
    splitTime = 1.0f;
    integralAtSplit = 0.0f;
    segments[0] = segments[1] = PolySegment{0, 0, 0, 0};
    if (count == 0)
        return true;
    if (count == 1)
    {
        segments[0].d = segments[1].d = curve.GetKey(0).value * factor;
        return true;
    }
    segments[0] = SegmentOf(curve, 0);
    if (count == 3)
    {
        segments[1] = SegmentOf(curve, 1);
        splitTime = curve.GetKey(1).time;
    }
    else
    {
        // With two keys the split stays at 1, so times up to 1 use the first segment only.
        segments[1] = segments[0];
    }
    Scale(segments[0], factor);
    Scale(segments[1], factor);
    return true;
}

void TwoSegmentPolyCurve::Integrate()
{
    IntegrateSegment(segments[0]);
    IntegrateSegment(segments[1]);
}

void TwoSegmentPolyCurve::DoubleIntegrate()
{
    const PolySegment& s = segments[0];
    // The first segment's integral up to the split, taken before the next lines overwrite the
    // coefficients it needs.
    integralAtSplit = splitTime * (((s.a / 4.0f * splitTime + s.b / 3.0f) * splitTime + s.c / 2.0f) * splitTime + s.d);
    DoubleIntegrateSegment(segments[0]);
    DoubleIntegrateSegment(segments[1]);
}

// Past the split, t0 stays at splitTime and contributes the whole first segment. With a split at
// 0.5 and constant segments 2 and 4, t = 0.75 gives 0.5 * 2 + 0.25 * 4 = 2.
float TwoSegmentPolyCurve::EvaluateIntegrated(float t) const
{
    const float t0 = std::min(t, splitTime);
    const float t1 = std::max(t - splitTime, 0.0f);
    return t0 * segments[0].Evaluate(t0) + t1 * segments[1].Evaluate(t1);
}

float TwoSegmentPolyCurve::EvaluateDoubleIntegrated(float t) const
{
    const float t0 = std::min(t, splitTime);
    const float t1 = std::max(t - splitTime, 0.0f);
    // The last term carries the first integral reached at the split through the remaining time.
    // With the same constants 2 and 4, t = 0.75 gives 0.25 + 0.125 + 1 * 0.25 = 0.625.
    return t0 * t0 * segments[0].Evaluate(t0) + t1 * t1 * segments[1].Evaluate(t1) + integralAtSplit * t1;
}

std::pair<float, float> TwoSegmentPolyCurve::FindMinMaxIntegrated() const
{
    float min = 0.0f;
    float max = 0.0f;
    auto evaluate = [this](float t) { return EvaluateIntegrated(t); };
    // Each segment's cubic is in time local to its start.
    float roots[3];
    const float starts[2] = {0.0f, splitTime};
    const float ends[2] = {splitTime, 1.0f};
    for (int s = 0; s < 2; ++s)
    {
        const PolySegment& g = segments[s];
        // The factors undo Integrate's divisions and restore the curve itself; its roots are where
        // the integral can turn. With a split at 1 the second segment is empty and only its end is
        // evaluated.
        const int count = SolveCubic(g.a * 4.0f, g.b * 3.0f, g.c * 2.0f, g.d, roots);
        for (int i = 0; i < count; ++i)
        {
            const float t = starts[s] + roots[i];
            if (t >= starts[s] && t < ends[s])
                Widen(evaluate(t), min, max);
        }
        Widen(evaluate(ends[s]), min, max);
    }
    return {min, max};
}

std::pair<float, float> TwoSegmentPolyCurve::FindMinMaxDoubleIntegrated() const
{
    return SampledRange([this](float t) { return EvaluateDoubleIntegrated(t); });
}

// ---- PolynomialCurve

PolynomialCurve::PolynomialCurve()
{
    // Leaves one zero segment whose end lies past 1, so a curve without keys evaluates to 0 over
    // the whole range.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    segmentCount = 1;
    times[0] = 1.01f;
}

bool PolynomialCurve::IsValidCurve(const AnimationCurve& curve)
{
    const int count = curve.GetKeyCount();
    if (count == 0)
        return true;
    // Nine keys from 0 to 1 need 8 segments and fit; eight keys from 0.1 to 0.9 need 7 + 1 + 1 = 9
    // and do not. The exact comparisons match those in Build, so both count alike.
    const int segments =
        (count - 1) + (curve.GetKey(0).time != 0.0f ? 1 : 0) + (curve.GetKey(count - 1).time != 1.0f ? 1 : 0);
    return segments <= kMaxSegments;
}

void PolynomialCurve::Build(const AnimationCurve& curve, float factor)
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    segmentCount = 1;
    times[0] = 1.01f;
    const int count = curve.GetKeyCount();
    if (count == 0)
        return;
    if (count == 1)
    {
        segments[0].d = curve.GetKey(0).value * factor;
        return;
    }
    int n = 0;
    // Segments must be added in time order, since each one starts where the previous one ends.
    auto add = [&](const PolySegment& s, float end) {
        if (n == kMaxSegments)
            return;
        segments[n] = s;
        times[n] = end;
        ++n;
    };
    const Keyframe& first = curve.GetKey(0);
    const Keyframe& last = curve.GetKey(count - 1);
    if (first.time != 0.0f)
        add(PolySegment{0, 0, 0, first.value}, first.time);
    for (int i = 0; i + 1 < count; ++i)
        add(SegmentOf(curve, i), curve.GetKey(i + 1).time);
    if (last.time != 1.0f)
        add(PolySegment{0, 0, 0, last.value}, 1.0f);
    segmentCount = n;
    // t = 1 always finds a segment.
    times[n - 1] = 1.01f;
    for (int i = 0; i < n; ++i)
        Scale(segments[i], factor);
}

// Needs the plain coefficients, so it runs before any segment is integrated. The last segment's
// end, stretched past 1, is never used as a length here.
void PolynomialCurve::BuildIntegrationCache()
{
    integrationCache[0] = 0.0f;
    for (int i = 1; i < segmentCount; ++i)
    {
        const PolySegment& s = segments[i - 1];
        const float length = times[i - 1] - SegmentStart(i - 1);
        integrationCache[i] =
            integrationCache[i - 1] + length * (((s.a / 4.0f * length + s.b / 3.0f) * length + s.c / 2.0f) * length + s.d);
    }
}

void PolynomialCurve::Integrate()
{
    BuildIntegrationCache();
    for (int i = 0; i < segmentCount; ++i)
        IntegrateSegment(segments[i]);
}

void PolynomialCurve::DoubleIntegrate()
{
    BuildIntegrationCache();
    for (int i = 0; i < segmentCount; ++i)
        DoubleIntegrateSegment(segments[i]);
    doubleIntegrationCache[0] = 0.0f;
    for (int i = 0; i + 1 < segmentCount; ++i)
    {
        // The coefficients are already doubly integrated, so length squared times Evaluate is the
        // segment's own share; the integral at its start adds length times that value. A segment
        // ending before it starts counts as zero length.
        const float length = std::max(times[i] - SegmentStart(i), 0.0f);
        doubleIntegrationCache[i + 1] = doubleIntegrationCache[i] + length * length * segments[i].Evaluate(length) +
                                        length * integrationCache[i];
    }
}

float PolynomialCurve::EvaluateIntegrated(float t) const
{
    for (int i = 0; i < segmentCount; ++i)
    {
        // Ends are in ascending order, so the first one not before t marks its segment; a time
        // exactly on a boundary belongs to the earlier segment.
        if (times[i] >= t)
        {
            const float u = t - SegmentStart(i);
            return integrationCache[i] + u * segments[i].Evaluate(u);
        }
    }
    return 1.0f;
}

float PolynomialCurve::EvaluateDoubleIntegrated(float t) const
{
    for (int i = 0; i < segmentCount; ++i)
    {
        if (times[i] >= t)
        {
            const float u = t - SegmentStart(i);
            return doubleIntegrationCache[i] + integrationCache[i] * u + u * u * segments[i].Evaluate(u);
        }
    }
    return 1.0f;
}

std::pair<float, float> PolynomialCurve::FindMinMaxIntegrated() const
{
    float min = 0.0f;
    float max = 0.0f;
    auto evaluate = [this](float t) { return EvaluateIntegrated(t); };
    for (int i = 0; i < segmentCount; ++i)
    {
        // The last segment reaches past 1 so that 1 always finds it; the range stops at 1.
        const float start = SegmentStart(i);
        const float end = std::min(times[i], 1.0f);
        float roots[3];
        const PolySegment& g = segments[i];
        const int count = SolveCubic(g.a * 4.0f, g.b * 3.0f, g.c * 2.0f, g.d, roots);
        for (int k = 0; k < count; ++k)
        {
            const float t = start + roots[k];
            if (t >= start && t < end)
                Widen(evaluate(t), min, max);
        }
        Widen(evaluate(end), min, max);
    }
    return {min, max};
}

std::pair<float, float> PolynomialCurve::FindMinMaxDoubleIntegrated() const
{
    return SampledRange([this](float t) { return EvaluateDoubleIntegrated(t); });
}
