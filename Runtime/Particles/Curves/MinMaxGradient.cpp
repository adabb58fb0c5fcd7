/*
 * Picks a colour by state, blending the min and max sides by the 8-bit random value in the two
 * random states and falling back to maxColor otherwise.
 */
#include "Runtime/Particles/Curves/MinMaxGradient.h"

MinMaxGradient::MinMaxGradient() : minColor(255, 255, 255, 255), maxColor(255, 255, 255, 255), minMaxState(0) {}

ColorRGBA32 MinMaxGradient::Evaluate(float t, uint8_t random) const
{
    switch (GetState())
    {
    case MinMaxGradientState::Gradient: return maxGradient.Evaluate(t);
    case MinMaxGradientState::RandomBetweenTwoColors: return LerpColor32(minColor, maxColor, random);
    case MinMaxGradientState::RandomBetweenTwoGradients:
        return LerpColor32(minGradient.Evaluate(t), maxGradient.Evaluate(t), random);
    default: return maxColor;
    }
}

// Both gradients are converted whatever the state, so the result still serves after a state
// change.
MergedKeyMinMaxGradient MinMaxGradient::BuildMergedKeyForms() const
{
    MergedKeyMinMaxGradient merged;
    merged.max.Init(maxGradient);
    merged.min.Init(minGradient);
    return merged;
}
