#pragma once
// The blend-or-copy rule of a layer's entries: one entry of weight one is
// copied as it is (a blend would only add rounding), more are blended, and
// the result can be kept a second time (the snapshot an interrupted
// transition later blends from). "Weight one" is |w − 1| < 1e-6 in single
// precision, so 0.9999995 is copied and 0.999998 blended.
//
//   BlendValuesOrCopy(defaults, mask, entries, weights, n, out, snapshot, snapshotMask, nullptr, false);
//
// Pure functions over the caller's records; they allocate nothing.

#include "Runtime/Animator/Core/HumanPoseMask.h"

#include <cstdint>

struct HumanPose;
struct MotionOutput;
struct ValueArray;
struct ValueArrayMask;

bool IsBlendWeightOne(float weight);

// count 0: the defaults into out under mask; one source of weight one: copied
// under mask, or, with overrideFirst given, nothing copied and true returned;
// else the weighted blend under mask (overrideFirst standing in for the first
// source for the blend's duration (sources[0] is put back), the defaults filling what the weights leave unless skipDefaults).
// Then out into out2 under mask, and mask into out2Mask, when given.
bool BlendValuesOrCopy(const ValueArray& defaults, const ValueArrayMask& mask, ValueArray** sources,
                       const float* weights, uint32_t count, ValueArray& out, ValueArray* out2,
                       ValueArrayMask* out2Mask, const ValueArray* overrideFirst, bool skipDefaults);
// The root-motion records of the entries (which groups take part: the avatar's
// kind and the body mask); nothing for count 0; then out into out2 when given.
void BlendPoseOrCopy(const MotionOutput* const* sources, const float* weights, uint32_t count, MotionOutput& out,
                     MotionOutput* out2, bool generic, bool humanoid, const HumanPoseMask& mask);
// The same rule for human poses.
void BlendHumanPoseOrCopy(const HumanPose* const* sources, const float* weights, uint32_t count, HumanPose& out,
                          HumanPose* out2);
