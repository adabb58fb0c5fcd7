#pragma once
// Root motion as the evaluation carries it: every evaluated clip gives one
// MotionOutput, a layer's clips blend into one, and the layers into the
// controller's. Which groups of fields take part depends on the avatar
// (generic: it has a root-motion bone; humanoid) and on the layer's body mask:
//
//   root    m_DX, m_GravityWeight                    generic, or humanoid with mask bit 0
//   motion  m_MotionX, m_MotionStartX, m_MotionStopX  generic
//   feet    m_PrevRootX, m_PrevLeftFootX, m_PrevRightFootX   humanoid with mask bits 19..34 all set
//   target  m_TargetX                                humanoid with mask bit 0
//
// Pure functions over the caller's records; they allocate nothing and run in
// evaluation jobs.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"
#include "Runtime/Animator/Core/HumanPoseMask.h"

#include <cstdint>

struct alignas(16) MotionOutput
{
    xform m_DX;           // the step's root displacement
    xform m_MotionX;      // the clip's motion transform now
    xform m_MotionStartX; // ... at the clip's start
    xform m_MotionStopX;  // ... at its stop
    xform m_PrevRootX;
    xform m_PrevLeftFootX;
    xform m_PrevRightFootX;
    xform m_TargetX;      // the target-matching target
    float m_GravityWeight = 0;
};

// What takes part in a blend: the avatar's kind and the layer's body mask.
struct MotionParts
{
    bool generic = false;
    bool humanoid = false;
    HumanPoseMask mask;
};

// Every transform identity, gravity 0.
void MotionOutputClear(MotionOutput& m);
void MotionOutputCopyAll(MotionOutput& dst, const MotionOutput& src);
void MotionOutputCopy(MotionOutput& dst, const MotionOutput& src, const MotionParts& parts);
// dst towards src by w (w ≥ 1 copies).
void MotionOutputLerp(MotionOutput& dst, const MotionOutput& src, float w, const MotionParts& parts);
// dst ∘ (src weighted by w towards the identity); gravity += w × src's.
void MotionOutputAdd(MotionOutput& dst, const MotionOutput& src, float w, const MotionParts& parts);
// The weighted blend of count inputs; weight missing to 1 goes to the identity rotation.
void MotionOutputBlend(MotionOutput& dst, const MotionOutput* const* inputs, const float* weights, uint32_t count,
                       const MotionParts& parts);
// Layer 0 copies src whole; later layers of w > 0 add (additive) or move towards it; w ≤ 0 leaves dst.
void MotionOutputLayerBlend(const MotionOutput& src, uint32_t layerIndex, float w, bool additive, MotionOutput& dst,
                            const MotionParts& parts);
