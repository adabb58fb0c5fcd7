#pragma once
// The small value rules of transforms that need no Transform object: the
// classification of a scale, how those classes combine along a parent chain,
// the change-mask bits carried by "OnTransformChanged", and the guarded
// arithmetic that keeps degenerate poses from producing infinities or NaNs
// (the safe normalisation of rotations, NormalizeSafe, is Quaternionf.h's).

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstdint>

// Classification of a scale. A single transform is one of 0, 1, 2 or 6; a chain
// type combines a transform with all its ancestors.
enum TransformShapeFlags : uint8_t
{
    kNoScale = 0,
    // All three axes scaled alike, not by 1.
    kUniformScale = 1,
    // Axes scaled differently; also set for a uniform negative scale.
    kNonUniformScale = 2,
    // An odd number of negative axes: the transform mirrors.
    kOddNegativeScale = 4,
};

// The bits of "OnTransformChanged" (kept as uint8 where a change is pending).
enum TransformChangeMask : uint8_t
{
    kPositionChanged = 0x01,
    kRotationChanged = 0x02,
    kScaleChanged = 0x08,
    kParentChanged = 0x20,
    kFinishLoadingChange = 0x40,
    kSiblingOrderChanged = 0x80,

    kPositionAndRotationChanged = kPositionChanged | kRotationChanged,
    // Any scale change and every full reset.
    kTRSChanged = kPositionChanged | kRotationChanged | kScaleChanged,
};

// The shape class of a local scale.
inline uint8_t ComputeTransformType(const Vector3f& scale)
{
    const float kEpsilon = 0.0001f;
    if (Abs(scale.x - scale.y) < kEpsilon && Abs(scale.y - scale.z) < kEpsilon)
    {
        if (Abs(scale.x - 1.0f) < kEpsilon)
            return kNoScale;
        // A uniform mirror cannot be expressed as a single uniform factor on the
        // consumers' side, so it counts as non-uniform and mirroring.
        if (scale.x < 0.0f)
            return kNonUniformScale | kOddNegativeScale;
        return kUniformScale;
    }
    if (scale.x * scale.y * scale.z < 0.0f)
        return kNonUniformScale | kOddNegativeScale;
    return kNonUniformScale;
}

// Adds one more transform's (or a cached chain's) type to a running chain type:
// scale bits are or-ed, the mirror bit follows the parity of the mirrors.
constexpr uint8_t CombineTransformTypes(uint8_t chain, uint8_t type)
{
    const uint8_t mirror = static_cast<uint8_t>((chain ^ type) & kOddNegativeScale);
    return static_cast<uint8_t>(((chain | type) & ~kOddNegativeScale) | mirror);
}

// A non-uniform chain is never also reported as uniform.
constexpr uint8_t FinalizeChainType(uint8_t chain)
{
    if (chain & kNonUniformScale)
        chain = static_cast<uint8_t>(chain & ~kUniformScale);
    return chain;
}

// 1 / x per component; components within 0.00001 of zero give 0 instead of infinity.
inline Vector3f InverseSafe(const Vector3f& v)
{
    const float kEpsilon = 0.00001f;
    return Vector3f(Abs(v.x) > kEpsilon ? 1.0f / v.x : 0.0f, Abs(v.y) > kEpsilon ? 1.0f / v.y : 0.0f,
                    Abs(v.z) > kEpsilon ? 1.0f / v.z : 0.0f);
}

// True when a and b are the same rotation within epsilon: q and -q are equal.
inline bool CompareApproximatelyQuaternion(const Quaternionf& a, const Quaternionf& b, float epsilon = 0.00001f)
{
    const float limit = epsilon * epsilon;
    return SqrMagnitude(a - b) < limit || SqrMagnitude(a + b) < limit;
}
