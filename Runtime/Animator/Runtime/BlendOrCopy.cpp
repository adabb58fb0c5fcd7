/*
 * Decides between a plain copy and a weighted blend for value arrays, root-motion records and
 * human poses. Each function completes out first and only then fills out2 from it, so the kept
 * record matches what the caller gets. Only the value version has defaults to fall back on when
 * there are no sources.
 */
#include "Runtime/Animator/Runtime/BlendOrCopy.h"

#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/ValueArray.h"

#include <cmath>

bool IsBlendWeightOne(float weight)
{
    return std::fabs(weight - 1.0f) < 0.000001f;
}

bool BlendValuesOrCopy(const ValueArray& defaults, const ValueArrayMask& mask, ValueArray** sources,
                       const float* weights, uint32_t count, ValueArray& out, ValueArray* out2,
                       ValueArrayMask* out2Mask, const ValueArray* overrideFirst, bool skipDefaults)
{
    bool overridden = false;
    if (count == 0)
        CopyValueArrayMasked(defaults, out, mask);
    else if (count == 1 && IsBlendWeightOne(weights[0]))
    {
        if (overrideFirst != nullptr)
            overridden = true;
        else
            CopyValueArrayMasked(*sources[0], out, mask);
    }
    else
    {
        // The override stands in for the first source for the blend only.
        ValueArray* first = sources[0];
        // The caller's array is changed in place for the blend, so it must be writable and not
        // read elsewhere meanwhile.
        if (overrideFirst != nullptr)
            sources[0] = const_cast<ValueArray*>(overrideFirst);
        // A lone source of weight 0.25 comes here too: copying it would lose the weight, and with
        // it the defaults' share.
        BlendValueArrays(skipDefaults ? nullptr : &defaults, out, sources, weights, count, mask);
        sources[0] = first;
    }
    if (out2 != nullptr)
    {
        CopyValueArrayMasked(out, *out2, mask);
        if (out2Mask != nullptr)
            ValueArrayMaskCopy(*out2Mask, mask);
    }
    return overridden;
}

void BlendPoseOrCopy(const MotionOutput* const* sources, const float* weights, uint32_t count, MotionOutput& out,
                     MotionOutput* out2, bool generic, bool humanoid, const HumanPoseMask& mask)
{
    // With count 0 neither branch runs and out keeps its contents, so EvaluateLayer calls this
    // only with entries.
    if (count == 1 && IsBlendWeightOne(weights[0]))
        MotionOutputCopyAll(out, *sources[0]);
    else if (count > 0)
    {
        MotionParts parts;
        parts.generic = generic;
        parts.humanoid = humanoid;
        parts.mask = mask;
        MotionOutputBlend(out, sources, weights, count, parts);
    }
    if (out2 != nullptr)
        MotionOutputCopyAll(*out2, out);
}

void BlendHumanPoseOrCopy(const HumanPose* const* sources, const float* weights, uint32_t count, HumanPose& out,
                          HumanPose* out2)
{
    if (count == 1 && IsBlendWeightOne(weights[0]))
        HumanPoseCopy(out, *sources[0], false);
    else if (count > 0)
        HumanPoseBlend(out, sources, weights, count);
    if (out2 != nullptr)
        HumanPoseCopy(*out2, out, false);
}
