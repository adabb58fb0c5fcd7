#pragma once
// Writing blended values to bound records, and the layer weights of states:
// the animation component's blending uses them, and so does any other writer
// of legacy bound curves.

#include "Runtime/AnimationClips/Legacy/LegacyCurveBinder.h"

#include <cstddef>
#include <cstdint>

class AnimationState;
class Material;

// A curve's value as a flag: beyond ±0.001 is true.
bool FloatToBool(float value);
// The renderer's own instance of the record's material (made on first use);
// null when the renderer has no material at that index.
Material* GetBoundMaterial(const LegacyCurveTarget& record);
// Writes a float, flag, blend-shape weight, active flag or material property;
// false when the record drives nothing of the kind or its target is gone.
bool SetLegacyBoundFloat(const LegacyCurveTarget& record, float value);
// Tells a component that an animation wrote its fields (field and flag records only).
void NotifyBoundFieldTarget(const LegacyCurveTarget& record);

// One weight per state, summing to 1 (or all 0): higher layers (sorted first)
// take what they weigh, lower layers share the rest, and a layer weighing more
// than 1 is scaled down to 1. included has bit i for each state that counts.
void ComputeLayerWeights(AnimationState* const* states, int count, uint32_t included, float* weights);
// The same over every state that has a curve for record k.
void ComputeLayerWeightsForCurve(AnimationState* const* states, int count, size_t k, float* weights);
