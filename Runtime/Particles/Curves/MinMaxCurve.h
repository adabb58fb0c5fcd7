#pragma once
// MinMaxCurve: a particle property as a constant, a curve over the particle's
// normalized age, or a per-particle random pick between two curves or two
// constants. MinMaxGradient is the same for colours.
//
//   MinMaxCurve size;                       // constant 1
//   size.SetScalar(2.0f);
//   size.RebuildPolynomials();              // after every change of scalar or curves
//   float v = size.Evaluate(age, GenerateRandom(seed + kSizeRandomOffset));
//
// Curves of up to three keys spanning 0..1 are kept as TwoSegmentPolyCurve
// forms already multiplied by the scalar (the is-optimized flag); others are
// evaluated by their keys. The flag changes only on reading: a curve a script
// assigns later keeps the flag of the last read, and a new curve has it off.
//
// The slow path evaluates the AnimationCurves, which keep a cache: the
// curves of one system are evaluated by one thread at a time (its own job).
//
// Serialized as "MinMaxCurve": "scalar", "maxCurve", "minCurve",
// "minMaxState" (SInt16), then alignment to four bytes. A stored state
// outside 0..3 reads as Constant.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/Particles/Curves/PolynomialCurves.h"

#include <cstdint>
#include <utility>

enum class MinMaxCurveState : SInt16
{
    Constant = 0,                   // the scalar
    Curve = 1,                      // maxCurve at the age, times the scalar
    RandomBetweenTwoCurves = 2,     // between minCurve and maxCurve at the age
    RandomBetweenTwoConstants = 3,  // between the first keys' values
};

class MinMaxCurve
{
public:
    // Scalar 1, Constant, maxCurve (0, 1)-(1, 1), minCurve (0, 0)-(1, 0); not optimized.
    MinMaxCurve();

    float Evaluate(float t, float random) const
    {
        switch (GetState())
        {
        case MinMaxCurveState::Constant: return scalar;
        case MinMaxCurveState::RandomBetweenTwoConstants: {
            const float lo = FirstValue(minCurve) * scalar;
            const float hi = FirstValue(maxCurve) * scalar;
            return lo * (1.0f - random) + random * hi;
        }
        case MinMaxCurveState::Curve:
            if (!isOptimized)
                return EvaluateSlow(t, random);
            // Both forms hold maxCurve here: the random value has nothing to pick between.
            return polyCurves[0].Evaluate(t);
        default:
            if (!isOptimized)
                return EvaluateSlow(t, random);
            return random * polyCurves[0].Evaluate(t) + (1.0f - random) * polyCurves[1].Evaluate(t);
        }
    }
    // By the keys, whatever the flag.
    float EvaluateSlow(float t, float random) const;

    // Rebuilds both polynomial forms from the curves and the scalar; true when
    // both could be built. The is-optimized flag is left alone.
    bool RebuildPolynomials();
    // (min, max) of the values (scaled; a negative scalar gives min > max).
    std::pair<float, float> GetValueRange() const;
    // (min, max) over [0, 1] of the first and second integral from 0.
    std::pair<float, float> GetIntegratedRange() const;
    std::pair<float, float> GetDoubleIntegratedRange() const;
    // Whether the curves fit the eight-segment form.
    bool SupportsProcedural() const;

    float GetScalar() const { return scalar; }
    void SetScalar(float value) { scalar = value; }
    MinMaxCurveState GetState() const { return static_cast<MinMaxCurveState>(minMaxState); }
    void SetState(MinMaxCurveState state) { minMaxState = static_cast<SInt16>(state); }
    bool IsOptimized() const { return isOptimized; }
    AnimationCurve& GetMaxCurve() { return maxCurve; }
    AnimationCurve& GetMinCurve() { return minCurve; }
    const AnimationCurve& GetMaxCurve() const { return maxCurve; }
    const AnimationCurve& GetMinCurve() const { return minCurve; }
    const TwoSegmentPolyCurve& GetPolyCurve(int i) const { return polyCurves[i]; }

    static const char* GetTypeString() { return "MinMaxCurve"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(scalar, "scalar");
        transfer.Transfer(maxCurve, "maxCurve");
        transfer.Transfer(minCurve, "minCurve");
        transfer.Transfer(minMaxState, "minMaxState");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
            AfterRead();
    }

private:
    // A curve without keys (damaged data) answers 0 rather than read past its keys.
    static float FirstValue(const AnimationCurve& curve)
    {
        return curve.GetKeyCount() > 0 ? curve.GetKey(0).value : 0.0f;
    }
    bool UsesMinCurve() const
    {
        return GetState() == MinMaxCurveState::RandomBetweenTwoCurves ||
               GetState() == MinMaxCurveState::RandomBetweenTwoConstants;
    }
    void AfterRead();

    TwoSegmentPolyCurve polyCurves[2];
    float scalar;
    SInt16 minMaxState;
    bool isOptimized;
    mutable AnimationCurve maxCurve;
    mutable AnimationCurve minCurve;
};

// The per-particle random value of a module: the first draw of a generator
// seeded with the particle's seed plus the module's own constant.
inline float GenerateRandom(uint32_t seed)
{
    Xorshift128 random(seed);
    return random.GetFloat();
}
inline uint8_t GenerateRandomByte(uint32_t seed)
{
    Xorshift128 random(seed);
    return random.GetByte();
}
// Three draws of one generator (one value per axis).
inline void GenerateRandom3(uint32_t seed, float out[3])
{
    Xorshift128 random(seed);
    out[0] = random.GetFloat();
    out[1] = random.GetFloat();
    out[2] = random.GetFloat();
}

// Both forms of a curve integrated once and twice from 0, for motion computed
// in closed form from a particle's age: the two-segment forms when the curve
// has them, otherwise eight-segment forms built from its keys.
class IntegratedMinMaxCurve
{
public:
    explicit IntegratedMinMaxCurve(const MinMaxCurve& curve);
    // r·form1 + (1 − r)·form2 of the first / second integral at t.
    float Integral(float t, float random) const;
    float DoubleIntegral(float t, float random) const;

private:
    bool m_TwoSegment;
    TwoSegmentPolyCurve m_Fast[2][2];  // [integral order][form]
    PolynomialCurve m_Slow[2][2];
};
