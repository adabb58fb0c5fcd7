#pragma once
// MinMaxGradient: a particle colour as a constant, a gradient over the
// particle's normalized age, or a per-particle random pick between two
// colours or two gradients (by an 8-bit random value).
//
//   MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();   // once per pass
//   for (...) colour[i] = MultiplyColor32(colour[i], Evaluate(gradient, merged, age, r8));
//
// Serialized as "MinMaxGradient": "maxGradient" and "minGradient"
// ("GradientNEW"), "minColor" and "maxColor" ("ColorRGBA"), "minMaxState"
// (SInt16), then alignment to four bytes. A stored state outside 0..3 reads
// as Color.

#include "Runtime/CoreServices/Animation/Gradient.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstdint>

enum class MinMaxGradientState : SInt16
{
    Color = 0,                      // maxColor
    Gradient = 1,                   // maxGradient at the age
    RandomBetweenTwoColors = 2,     // between minColor and maxColor
    RandomBetweenTwoGradients = 3,  // between minGradient and maxGradient at the age
};

// The merged-key forms of both gradients: the max gradient's first.
struct MergedKeyMinMaxGradient
{
    MergedKeyGradient max;
    MergedKeyGradient min;
};

class MinMaxGradient
{
public:
    // Default gradients, both colours white, state Color.
    MinMaxGradient();

    ColorRGBA32 Evaluate(float t, uint8_t random) const;
    // The same through the merged-key forms (built once per pass); inline,
    // since the colour modules call it once per particle.
    ColorRGBA32 Evaluate(const MergedKeyMinMaxGradient& merged, float t, uint8_t random) const
    {
        switch (GetState())
        {
        case MinMaxGradientState::Gradient: return merged.max.Evaluate(t);
        case MinMaxGradientState::RandomBetweenTwoColors: return LerpColor32(minColor, maxColor, random);
        case MinMaxGradientState::RandomBetweenTwoGradients:
            return LerpColor32(merged.min.Evaluate(t), merged.max.Evaluate(t), random);
        default: return maxColor;
        }
    }
    MergedKeyMinMaxGradient BuildMergedKeyForms() const;

    MinMaxGradientState GetState() const { return static_cast<MinMaxGradientState>(minMaxState); }
    void SetState(MinMaxGradientState state) { minMaxState = static_cast<SInt16>(state); }

    Gradient maxGradient;
    Gradient minGradient;
    ColorRGBA32 minColor;
    ColorRGBA32 maxColor;

    static const char* GetTypeString() { return "MinMaxGradient"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(maxGradient, "maxGradient");
        transfer.Transfer(minGradient, "minGradient");
        transfer.Transfer(minColor, "minColor");
        transfer.Transfer(maxColor, "maxColor");
        transfer.Transfer(minMaxState, "minMaxState");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
        {
            if (minMaxState < 0 || minMaxState > 3)
                minMaxState = 0;
        }
    }

private:
    SInt16 minMaxState;
};

// Channel by channel (colour * (factor + 1)) >> 8: white keeps the colour.
inline ColorRGBA32 MultiplyColor32(const ColorRGBA32& colour, const ColorRGBA32& factor)
{
    return ColorRGBA32(static_cast<uint8_t>((colour.r * (factor.r + 1)) >> 8),
                       static_cast<uint8_t>((colour.g * (factor.g + 1)) >> 8),
                       static_cast<uint8_t>((colour.b * (factor.b + 1)) >> 8),
                       static_cast<uint8_t>((colour.a * (factor.a + 1)) >> 8));
}
