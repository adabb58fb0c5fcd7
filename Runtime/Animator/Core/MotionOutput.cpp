/*
 * Copies, interpolates, adds and blends root-motion records, touching only the field groups
 * GroupsOf derives from the avatar's kind and the body mask. MotionOutputBlend combines clips by
 * weight; MotionOutputLayerBlend folds layers into one record, starting from layer 0. The
 * transforms go through a shared walk or index, while the scalar gravity weight follows the root
 * group and is handled in each function.
 */
#include "Runtime/Animator/Core/MotionOutput.h"

#include "Runtime/Animator/Core/AnimationMath.h"

#include <algorithm>

namespace
{
struct MotionGroups
{
    bool root, motion, feet, target;
};

MotionGroups GroupsOf(const MotionParts& parts)
{
    bool feet = parts.humanoid;
    // Stops at the first clear bit: one missing bit of the sixteen drops all three feet
    // transforms.
    for (uint32_t bit = 19; feet && bit <= 34; ++bit)
        feet = parts.mask.Test(bit);
    const bool rootBit = parts.mask.Test(0);
    return MotionGroups{parts.generic || (parts.humanoid && rootBit), parts.generic, feet, parts.humanoid && rootBit};
}

// The transforms of each group, by member.
template <class Function>
void ForEachTakingPart(MotionOutput& dst, const MotionOutput& src, const MotionGroups& groups, Function function)
{
    if (groups.root)
        function(dst.m_DX, src.m_DX);
    if (groups.motion)
    {
        function(dst.m_MotionX, src.m_MotionX);
        function(dst.m_MotionStartX, src.m_MotionStartX);
        function(dst.m_MotionStopX, src.m_MotionStopX);
    }
    if (groups.feet)
    {
        function(dst.m_PrevRootX, src.m_PrevRootX);
        function(dst.m_PrevLeftFootX, src.m_PrevLeftFootX);
        function(dst.m_PrevRightFootX, src.m_PrevRightFootX);
    }
    if (groups.target)
        function(dst.m_TargetX, src.m_TargetX);
}

// The eight transforms in field order.
template <class Motion>
auto* Member(Motion& m, int index)
{
    // decltype makes the pointers const for a const m, so one function serves dst and the inputs.
    // The order must match TakesPart.
    decltype(&m.m_DX) members[] = {&m.m_DX,       &m.m_MotionX,       &m.m_MotionStartX,   &m.m_MotionStopX,
                                   &m.m_PrevRootX, &m.m_PrevLeftFootX, &m.m_PrevRightFootX, &m.m_TargetX};
    return members[index];
}

bool TakesPart(const MotionGroups& groups, int index)
{
    switch (index)
    {
        case 0: return groups.root;
        case 1:
        case 2:
        case 3: return groups.motion;
        case 4:
        case 5:
        case 6: return groups.feet;
        default: return groups.target;
    }
}
} // namespace

void MotionOutputClear(MotionOutput& m)
{
    m = MotionOutput();
}

void MotionOutputCopyAll(MotionOutput& dst, const MotionOutput& src)
{
    dst = src;
}

void MotionOutputCopy(MotionOutput& dst, const MotionOutput& src, const MotionParts& parts)
{
    const MotionGroups groups = GroupsOf(parts);
    ForEachTakingPart(dst, src, groups, [](xform& d, const xform& s) { d = s; });
    if (groups.root)
        dst.m_GravityWeight = src.m_GravityWeight;
}

void MotionOutputLerp(MotionOutput& dst, const MotionOutput& src, float w, const MotionParts& parts)
{
    // The copy gives src exactly at 1 and keeps larger weights from overshooting; weights below 0
    // are not clamped.
    if (w >= 1)
    {
        MotionOutputCopy(dst, src, parts);
        return;
    }
    const MotionGroups groups = GroupsOf(parts);
    ForEachTakingPart(dst, src, groups, [w](xform& d, const xform& s) { d = XformLerp(d, s, w); });
    if (groups.root)
        dst.m_GravityWeight += w * (src.m_GravityWeight - dst.m_GravityWeight);
}

void MotionOutputAdd(MotionOutput& dst, const MotionOutput& src, float w, const MotionParts& parts)
{
    const MotionGroups groups = GroupsOf(parts);
    // dst stays the left operand: composing transforms is not commutative.
    ForEachTakingPart(dst, src, groups, [w](xform& d, const xform& s) { d = XformMul(d, XformWeight(s, w)); });
    if (groups.root)
        dst.m_GravityWeight += w * src.m_GravityWeight;
}

void MotionOutputBlend(MotionOutput& dst, const MotionOutput* const* inputs, const float* weights, uint32_t count,
                       const MotionParts& parts)
{
    const MotionGroups groups = GroupsOf(parts);
    // dst is wiped before the inputs are read, so it must not be one of them. Groups taking no
    // part stay at the identity.
    MotionOutputClear(dst);
    // The sums must start at zero; the identity left by the clear would count as an extra input of
    // weight 1.
    for (int member = 0; member < 8; ++member)
        if (TakesPart(groups, member))
            Member(dst, member)->q = float4{0, 0, 0, 0};
    float total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float w = weights[i];
        total += w;
        const MotionOutput& input = *inputs[i];
        for (int member = 0; member < 8; ++member)
        {
            if (!TakesPart(groups, member))
                continue;
            xform& d = *Member(dst, member);
            const xform& s = *Member(input, member);
            d.t = d.t + s.t * w;
            // Both signs of a quaternion are one rotation: accumulate in one hemisphere.
            d.q = d.q + s.q * (Dot(d.q, s.q) < 0 ? -w : w);
        }
        if (groups.root)
            dst.m_GravityWeight += w * input.m_GravityWeight;
    }
    // Weights 0.5 and 0.25 leave 0.25, added to w as that much identity rotation. With no inputs
    // it is 1, which gives (0, 0, 0, 1) rather than a zero quaternion to normalise. Translations
    // need no such share, as the identity's is zero.
    const float missing = std::clamp(1.0f - total, 0.0f, 1.0f);
    for (int member = 0; member < 8; ++member)
    {
        if (!TakesPart(groups, member))
            continue;
        xform& d = *Member(dst, member);
        d.q.w += missing;
        d.q = Normalize(d.q);
    }
    // Gravity is averaged over the weight present: 1 and 0 at weight 0.25 each give 0.25 / 0.5 =
    // 0.5.
    if (groups.root && total > 0)
        dst.m_GravityWeight /= total;
}

// Layer 0 ignores the weight, mode and groups and overwrites dst, so it must come first.
void MotionOutputLayerBlend(const MotionOutput& src, uint32_t layerIndex, float w, bool additive, MotionOutput& dst,
                            const MotionParts& parts)
{
    if (layerIndex == 0)
        MotionOutputCopyAll(dst, src);
    else if (w > 0)
    {
        if (additive)
            MotionOutputAdd(dst, src, w, parts);
        else
            MotionOutputLerp(dst, src, w, parts);
    }
}
