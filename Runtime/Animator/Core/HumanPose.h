#pragma once
// The human pose's algebra: what a layer's blending is made of. A pose
// (Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h) is the body's root,
// four goals, the look-at, 52 body and 2 × 20 finger muscles, and means the
// same for every humanoid avatar; retargeting (Core/HumanRetarget.h) turns it
// into one avatar's bones.
//
//   HumanPoseBlend(out, entries, weights, n);           // a layer's clips
//   HumanPoseOverrideBlend(layers, out, w, bodyMask);   // a layer onto the output
//
// Rotations blend summed in one hemisphere, so q and −q (one rotation) never
// cancel; a weight short of 1 goes to the identity. Pure functions over the
// caller's records: they allocate nothing and run in evaluation jobs.

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/HumanPoseMask.h"

#include <cstdint>

struct Human;

// Mask bits: 0 the root, 1 + m body muscle m, then the goals and the hands.
constexpr uint32_t kHumanPoseMaskGoalBit = 53;
constexpr uint32_t kHumanPoseMaskLeftHandBit = 57;
constexpr uint32_t kHumanPoseMaskRightHandBit = 58;

// Identity root and goals, every weight, look-at field and muscle 0, both hands' too.
void HandPoseInit(HandPose& hand);
void HumanPoseInit(HumanPose& pose);
// Root and goal transforms identity and every muscle 0; weights, look-at and the hands' other fields stay.
void HumanPoseClear(HumanPose& pose);
void HumanPoseMaskSetFull(HumanPoseMask& mask);
bool HumanPoseMaskIsFull(const HumanPoseMask& mask);

void HandPoseCopyMuscles(HandPose& dst, const HandPose& src);
// Root and goal transforms (unless musclesOnly) and every muscle; never the weights or look-at.
void HumanPoseCopy(HumanPose& dst, const HumanPose& src, bool musclesOnly);
// What the mask holds from src, the rest zero or identity (a full mask: HumanPoseCopy).
void HumanPoseMaskedCopy(HumanPose& dst, const HumanPose& src, const HumanPoseMask& mask);
// Muscles a + b, transforms a ∘ b.
void HumanPoseAdd(HumanPose& dst, const HumanPose& a, const HumanPose& b);
// Muscles a − b, transforms a relative to b: HumanPoseAdd(x, b, HumanPoseSub(a, b)) is a.
void HumanPoseSub(HumanPose& dst, const HumanPose& a, const HumanPose& b);
// Muscles w · src, transforms weighted towards the identity (scale 1).
void HumanPoseWeight(HumanPose& dst, const HumanPose& src, float w);
// The weighted blend of count poses; dst's weights, look-at and hand extras are not written.
void HumanPoseBlend(HumanPose& dst, const HumanPose* const* poses, const float* weights, uint32_t count);
// dst towards src by w under mask (w ≥ 1 copies, w ≤ 0 does nothing).
void HumanPoseOverrideBlend(HumanPose& dst, const HumanPose& src, float w, const HumanPoseMask& mask);
// dst plus w · src under mask (transforms dst ∘ weighted src); w ≤ 0 does nothing.
void HumanPoseAdditiveBlend(HumanPose& dst, const HumanPose& src, float w, const HumanPoseMask& mask);
// In place, about the avatar's y-z plane: sides exchange, x flips.
void HumanPoseMirror(HumanPose& pose);
// One layer's pose into the controller's: layer 0 copies it into both under
// the mask; a later layer of w > 0 overrides or adds into out, and into base
// too when the mask holds the root (bit 0); w ≤ 0 does nothing.
void HumanPoseLayerBlend(const HumanPose& layerPose, const HumanPoseMask& mask,
                         uint32_t layerIndex, float w, bool additive, HumanPose& out, HumanPose& base);
// The muscles of optional bones the human does not map move to the bones that stand in for them.
void FoldMissingBoneMuscles(const Human& human, HumanPose& pose);
