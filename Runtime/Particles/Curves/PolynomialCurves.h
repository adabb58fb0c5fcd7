#pragma once
// Polynomial forms of keyframed curves, for evaluating particle properties
// without searching keys.
//
// TwoSegmentPolyCurve covers [0, 1] with two cubics split at one time: curves
// of up to three keys spanning 0..1 fit exactly, and evaluation is one
// comparison and four multiply-adds. It also integrates once or twice in
// closed form, so a particle's position and velocity follow from its age.
//
// PolynomialCurve holds up to eight cubics (one per key pair, plus constant
// lead-in and tail segments when the keys do not start at 0 or end at 1); the
// procedural path and the value ranges use it for curves the two-segment
// form cannot hold.
//
//   TwoSegmentPolyCurve form;
//   if (form.BuildOptimized(curve, scalar))
//       v = form.Evaluate(age);            // else evaluate the keys
//
// Both forms evaluate in single precision, in time local to each segment.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"

#include <utility>

struct PolySegment
{
    float a, b, c, d;  // a*u^3 + b*u^2 + c*u + d

    float Evaluate(float u) const { return ((a * u + b) * u + c) * u + d; }
};

struct TwoSegmentPolyCurve
{
    PolySegment segments[2];
    float splitTime;
    float integralAtSplit;  // only after DoubleIntegrate

    TwoSegmentPolyCurve();

    // Whether the curve fits: at most one key, or two or three keys from
    // (about) 0 to (about) 1.
    static bool IsOptimizable(const AnimationCurve& curve);
    // Builds the form scaled by factor; false (form unchanged) when the curve does not fit.
    bool BuildOptimized(const AnimationCurve& curve, float factor);

    float Evaluate(float t) const
    {
        // Chosen by index rather than by a branch: particle ages come in no
        // order, and a mispredicted jump costs more than the cubic itself.
        const float starts[2] = {0.0f, splitTime};
        const int i = t > splitTime ? 1 : 0;
        return segments[i].Evaluate(t - starts[i]);
    }

    // Turns the coefficients into those of the first integral from 0.
    void Integrate();
    // Turns the coefficients of the curve itself into those of its second integral from 0.
    void DoubleIntegrate();
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;

    // (min, max) over [0, 1] of the form after Integrate (exact, at the
    // roots of the curve) or DoubleIntegrate (sampled); both include 0.
    std::pair<float, float> FindMinMaxIntegrated() const;
    std::pair<float, float> FindMinMaxDoubleIntegrated() const;
};

struct PolynomialCurve
{
    static constexpr int kMaxSegments = 8;

    PolySegment segments[kMaxSegments];
    float integrationCache[kMaxSegments];        // integral at each segment's start
    float doubleIntegrationCache[kMaxSegments];  // second integral at each segment's start
    float times[kMaxSegments];                   // end of each segment (segment 0 starts at 0)
    int segmentCount;

    PolynomialCurve();

    // Whether the curve needs at most eight segments (a curve without keys does).
    static bool IsValidCurve(const AnimationCurve& curve);
    // Builds the form scaled by factor. A curve that is not valid gets only
    // its first eight segments (callers check IsValidCurve first).
    void Build(const AnimationCurve& curve, float factor);

    float SegmentStart(int i) const { return i == 0 ? 0.0f : times[i - 1]; }

    void Integrate();
    void DoubleIntegrate();
    float EvaluateIntegrated(float t) const;
    float EvaluateDoubleIntegrated(float t) const;

    std::pair<float, float> FindMinMaxIntegrated() const;
    std::pair<float, float> FindMinMaxDoubleIntegrated() const;

private:
    // Sets the integral cache from the coefficients of the curve itself.
    void BuildIntegrationCache();
};

// The real roots of a*u^3 + b*u^2 + c*u + d, into roots (room for three); returns their count.
int SolveCubic(float a, float b, float c, float d, float roots[3]);

// Widens [min, max] by the curve's values over its keys (nothing for a curve without keys).
void CalculateCurveRange(const AnimationCurve& curve, float& min, float& max);
