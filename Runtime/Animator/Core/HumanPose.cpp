/*
 * Blends, weights, masks and mirrors human poses one part at a time. The templates at the top
 * split a pose into three muscle arrays and five transforms, and most operations hand them a
 * lambda with the formula for one float or one xform. Masking and copying share one numbering:
 * array 0 is the body, 1 and 2 the hands, and transform -1 is the root ahead of goals 0 to 3.
 * HumanPoseLayerBlend sits on top and needs layer 0 first, because that call fills the two poses
 * which later layers blend onto.
 */
#include "Runtime/Animator/Core/HumanPose.h"

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"

#include <algorithm>

namespace
{
constexpr int kGoals = HumanPose::kGoalCount;
constexpr int kBody = HumanPose::kDoFCount;
constexpr int kFinger = HandPose::kDoFCount;

template <class F>
void EachMuscleArray(HumanPose& dst, F&& f)
{
    f(dst.m_DoFArray.begin(), kBody);
    f(dst.m_LeftHandPose.m_DoFArray.begin(), kFinger);
    f(dst.m_RightHandPose.m_DoFArray.begin(), kFinger);
}

// Every transform the algebra works on: the root and the goals' m_X.
template <class F>
void EachTransform(HumanPose& dst, F&& f)
{
    // Index -1 stands for the root, so a callback can pass its index straight on to TransformOf or
    // TransformMasked.
    f(dst.m_RootX, -1);
    for (int g = 0; g < kGoals; ++g)
        f(dst.m_GoalArray[g].m_X, g);
}

const xform& TransformOf(const HumanPose& pose, int goal)
{
    return goal < 0 ? pose.m_RootX : pose.m_GoalArray[goal].m_X;
}

// The body muscles' arrays paired with what selects them.
template <class F>
void EachMuscleArrayOf(HumanPose& dst, const HumanPose& src, F&& f)
{
    f(dst.m_DoFArray.begin(), src.m_DoFArray.begin(), kBody, 0);
    f(dst.m_LeftHandPose.m_DoFArray.begin(), src.m_LeftHandPose.m_DoFArray.begin(), kFinger, 1);
    f(dst.m_RightHandPose.m_DoFArray.begin(), src.m_RightHandPose.m_DoFArray.begin(), kFinger, 2);
}

// dst's muscles muscle(a, b) and its root and goals transform(a, b), part by part (dst may be a or b).
template <class Muscle, class Transform>
void CombinePoses(HumanPose& dst, const HumanPose& a, const HumanPose& b, Muscle&& muscle, Transform&& transform)
{
    // An element is read before its own slot is written and no other slot is touched, which is
    // what lets dst be a or b.
    auto arrays = [&](float* d, const float* x, const float* y, int n) {
        for (int i = 0; i < n; ++i)
            d[i] = muscle(x[i], y[i]);
    };
    arrays(dst.m_DoFArray.begin(), a.m_DoFArray.begin(), b.m_DoFArray.begin(), kBody);
    arrays(dst.m_LeftHandPose.m_DoFArray.begin(), a.m_LeftHandPose.m_DoFArray.begin(),
           b.m_LeftHandPose.m_DoFArray.begin(), kFinger);
    arrays(dst.m_RightHandPose.m_DoFArray.begin(), a.m_RightHandPose.m_DoFArray.begin(),
           b.m_RightHandPose.m_DoFArray.begin(), kFinger);
    EachTransform(dst, [&](xform& x, int goal) { x = transform(TransformOf(a, goal), TransformOf(b, goal)); });
}

// Whether muscle i of array `which` (0 body, 1 left hand, 2 right hand) is in the mask.
bool MuscleMasked(const HumanPoseMask& mask, int which, int i)
{
    // Body muscles sit one bit up because bit 0 is the root: muscle 51 is bit 52, just below the
    // goals at 53.
    if (which == 0)
        return mask.Test(static_cast<uint32_t>(i) + 1);
    // A hand has a single bit for its 20 muscles, so i plays no part and the hand is taken whole
    // or not at all.
    return mask.Test(which == 1 ? kHumanPoseMaskLeftHandBit : kHumanPoseMaskRightHandBit);
}

bool TransformMasked(const HumanPoseMask& mask, int goal)
{
    // The root tests bit 0; goal 3 tests 53 + 3 = 56, the last bit before the hands.
    return mask.Test(goal < 0 ? 0u : kHumanPoseMaskGoalBit + static_cast<uint32_t>(goal));
}
} // namespace

void HandPoseInit(HandPose& hand)
{
    hand.m_GrabX = xform();
    std::fill(hand.m_DoFArray.begin(), hand.m_DoFArray.end(), 0.0f);
    hand.m_Override = hand.m_CloseOpen = hand.m_InOut = hand.m_Grab = 0;
}

void HumanPoseInit(HumanPose& pose)
{
    pose.m_RootX = xform();
    pose.m_LookAtPosition = float4{0, 0, 0, 0};
    pose.m_LookAtWeight = float4{0, 0, 0, 0};
    for (HumanGoal& goal : pose.m_GoalArray)
    {
        goal.m_X = xform();
        goal.m_WeightT = goal.m_WeightR = 0;
    }
    HandPoseInit(pose.m_LeftHandPose);
    HandPoseInit(pose.m_RightHandPose);
    std::fill(pose.m_DoFArray.begin(), pose.m_DoFArray.end(), 0.0f);
}

void HumanPoseClear(HumanPose& pose)
{
    EachTransform(pose, [](xform& x, int) { x = xform(); });
    EachMuscleArray(pose, [](float* m, int n) { std::fill(m, m + n, 0.0f); });
}

void HumanPoseMaskSetFull(HumanPoseMask& mask)
{
    mask.word0 = 0xFFFFFFFFu;
    // The low 27 bits, which with word0's 32 make the mask's 59.
    mask.word1 = 0x07FFFFFFu;
}

bool HumanPoseMaskIsFull(const HumanPoseMask& mask)
{
    // Bits above 58 are left out of the comparison, so strays there do not stop a mask from
    // counting as full.
    return mask.word0 == 0xFFFFFFFFu && (mask.word1 & 0x07FFFFFFu) == 0x07FFFFFFu;
}

void HandPoseCopyMuscles(HandPose& dst, const HandPose& src)
{
    dst.m_DoFArray = src.m_DoFArray;
}

void HumanPoseCopy(HumanPose& dst, const HumanPose& src, bool musclesOnly)
{
    // With musclesOnly the root and goals already in dst survive; RetargetHumanPoseToSkeleton
    // relies on this when it brings in a second pose's muscles.
    if (!musclesOnly)
        EachTransform(dst, [&](xform& x, int goal) { x = TransformOf(src, goal); });
    dst.m_DoFArray = src.m_DoFArray;
    HandPoseCopyMuscles(dst.m_LeftHandPose, src.m_LeftHandPose);
    HandPoseCopyMuscles(dst.m_RightHandPose, src.m_RightHandPose);
}

void HumanPoseMaskedCopy(HumanPose& dst, const HumanPose& src, const HumanPoseMask& mask)
{
    if (HumanPoseMaskIsFull(mask))
    {
        HumanPoseCopy(dst, src, false);
        return;
    }
    // Muscles outside the mask are written as 0, so nothing of dst's earlier ones shows through;
    // the override and additive blends leave them untouched instead.
    EachMuscleArrayOf(dst, src, [&](float* d, const float* s, int n, int which) {
        for (int i = 0; i < n; ++i)
            d[i] = MuscleMasked(mask, which, i) ? s[i] : 0.0f;
    });
    EachTransform(dst, [&](xform& x, int goal) { x = TransformMasked(mask, goal) ? TransformOf(src, goal) : xform(); });
}

void HumanPoseAdd(HumanPose& dst, const HumanPose& a, const HumanPose& b)
{
    // The order of a and b matters for the transforms only: b's is applied within a's frame, while
    // the muscle sums come out the same either way.
    CombinePoses(
        dst, a, b, [](float x, float y) { return x + y; },
        [](const xform& x, const xform& y) { return XformMul(x, y); });
}

void HumanPoseSub(HumanPose& dst, const HumanPose& a, const HumanPose& b)
{
    // The second argument is the one inverted, so the result is a's transform as seen from b's.
    CombinePoses(
        dst, a, b, [](float x, float y) { return x - y; },
        [](const xform& x, const xform& y) { return XformInvMulNoScale(x, y); });
}

void HumanPoseWeight(HumanPose& dst, const HumanPose& src, float w)
{
    EachMuscleArrayOf(dst, src, [&](float* d, const float* s, int n, int) {
        for (int i = 0; i < n; ++i)
            d[i] = w * s[i];
    });
    EachTransform(dst, [&](xform& x, int goal) { x = XformWeight(TransformOf(src, goal), w); });
}

void HumanPoseBlend(HumanPose& dst, const HumanPose* const* poses, const float* weights, uint32_t count)
{
    // dst is the accumulator and is zeroed before a source is read, so it must not be one of
    // poses.
    EachMuscleArray(dst, [](float* m, int n) { std::fill(m, m + n, 0.0f); });
    const float4 zero{0, 0, 0, 0};
    EachTransform(dst, [&](xform& x, int) { x.t = x.q = x.s = zero; });
    float sum = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        const HumanPose& src = *poses[k];
        const float w = weights[k];
        sum += w;
        EachMuscleArrayOf(dst, src, [&](float* d, const float* s, int n, int) {
            for (int i = 0; i < n; ++i)
                d[i] += w * s[i];
        });
        EachTransform(dst, [&](xform& x, int goal) {
            const xform& s = TransformOf(src, goal);
            x.t = x.t + s.t * w;
            // A source on the far side of the running sum is subtracted. For q and -q at 0.5 each,
            // the first gives 0.5q, the second has a negative dot and adds another 0.5q, so the
            // sum is q and not zero. The first source meets a zero sum, whose dot of 0 takes the
            // plus branch.
            x.q = Dot(s.q, x.q) >= 0 ? x.q + s.q * w : x.q - s.q * w;
            x.s = x.s + s.s * w;
        });
    }
    // Weights of 0.25 and 0.35 leave a rest of 0.4 for the identity rotation; a sum above 1 leaves
    // none, and Normalize alone restores unit length.
    const float rest = std::clamp(1.0f - sum, 0.0f, 1.0f);
    EachTransform(dst, [&](xform& x, int) { x.q = Normalize(x.q + float4{0, 0, 0, rest}); });
}

void HumanPoseOverrideBlend(HumanPose& dst, const HumanPose& src, float w, const HumanPoseMask& mask)
{
    // Written as a negation so that a NaN weight returns here too.
    if (!(w > 0))
        return;
    // From 1 upwards the source is copied exactly, so a larger w never extrapolates. Below that, w
    // = 0.25 takes a muscle from 0.4 towards 0.8 as 0.2 + 0.3 = 0.5.
    const bool whole = w >= 1;
    EachMuscleArrayOf(dst, src, [&](float* d, const float* s, int n, int which) {
        for (int i = 0; i < n; ++i)
            if (MuscleMasked(mask, which, i))
                d[i] = whole ? s[i] : w * s[i] + (1 - w) * d[i];
    });
    EachTransform(dst, [&](xform& x, int goal) {
        if (TransformMasked(mask, goal))
            x = whole ? TransformOf(src, goal) : XformLerp(x, TransformOf(src, goal), w);
    });
}

void HumanPoseAdditiveBlend(HumanPose& dst, const HumanPose& src, float w, const HumanPoseMask& mask)
{
    if (!(w > 0))
        return;
    // Neither w nor the sum is capped for muscles: w = 2 adds the source twice over.
    EachMuscleArrayOf(dst, src, [&](float* d, const float* s, int n, int which) {
        for (int i = 0; i < n; ++i)
            if (MuscleMasked(mask, which, i))
                d[i] += w * s[i];
    });
    EachTransform(dst, [&](xform& x, int goal) {
        if (TransformMasked(mask, goal))
            x = XformMul(x, XformWeight(TransformOf(src, goal), w));
    });
}

void HumanPoseMirror(HumanPose& pose)
{
    float* m = pose.m_DoFArray.begin();
    // Muscles 0 and 3 keep their sign; the other two of each triple change theirs.
    for (int i : {1, 2, 4, 5})
        m[i] = -m[i];
    static const float kHeadSigns[12] = {1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    for (int i = 0; i < 12; ++i)
        m[6 + i] *= kHeadSigns[i];
    // Arm muscles 34 to 42 trade with 43 to 51, shoulders first, with no sign change.
    for (int i = 0; i < 9; ++i)
        std::swap(m[34 + i], m[43 + i]);
    for (int i = 0; i < 8; ++i)
        std::swap(m[18 + i], m[26 + i]);
    std::swap(pose.m_GoalArray[0].m_X, pose.m_GoalArray[1].m_X);
    std::swap(pose.m_GoalArray[2].m_X, pose.m_GoalArray[3].m_X);
    // Reflection in x keeps a rotation's x part and reverses y and z, so a quarter turn about y
    // becomes one the other way.
    const float4 flip{1, -1, -1, 1};
    for (int g = 0; g < kGoals; ++g)
    {
        xform& x = pose.m_GoalArray[g].m_X;
        x.t.x = -x.t.x;
        x.q = x.q * flip;
        // Goals 0 and 1 are the feet, 2 and 3 the hands. Multiplying on the right turns each about
        // its own axis, a half-turn about y for feet and z for hands; the root gets none.
        x.q = Normalize(QuatMul(x.q, g < 2 ? float4{0, 1, 0, 0} : float4{0, 0, 1, 0}));
    }
    pose.m_RootX.t.x = -pose.m_RootX.t.x;
    pose.m_RootX.q = pose.m_RootX.q * flip;
    std::swap(pose.m_LeftHandPose.m_DoFArray, pose.m_RightHandPose.m_DoFArray);
}

void FoldMissingBoneMuscles(const Human& human, HumanPose& pose)
{
    float* m = pose.m_DoFArray.begin();
    auto missing = [&](int bone) {
        return human.m_HumanBoneIndex[bone] < 0;
    };
    // Clearing the source keeps a second call from adding the same muscle again.
    auto fold = [m](int from, int to, float factor) {
        m[to] += factor * m[from];
        m[from] = 0;
    };
    if (missing(kHumanNeck))
        for (int i = 0; i < 3; ++i)
            fold(6 + i, 9 + i, 1.0f);
    // With no chest, muscle 3 at 0.3 and muscle 0 at 0.2 end as 0 and 0.5; the sum is not clamped.
    if (missing(kHumanChest))
        for (int i = 0; i < 3; ++i)
            fold(3 + i, 0 + i, 1.0f);
    if (missing(kHumanLeftShoulder))
    {
        // Shoulder muscles pass on only a fraction: 34 at 1.0 adds 0.15 to 36.
        fold(34, 36, 0.15f);
        fold(35, 37, 0.28125f);
    }
    if (missing(kHumanRightShoulder))
    {
        fold(43, 45, 0.15f);
        fold(44, 46, 0.28125f);
    }
}

void HumanPoseLayerBlend(const HumanPose& layerPose, const HumanPoseMask& mask, uint32_t layerIndex, float w,
                         bool additive, HumanPose& out, HumanPose& base)
{
    // Layer 0 ignores w and additive, since there is nothing beneath it to blend with.
    if (layerIndex == 0)
    {
        HumanPoseMaskedCopy(out, layerPose, mask);
        HumanPoseMaskedCopy(base, layerPose, mask);
        return;
    }
    if (!(w > 0))
        return;
    for (HumanPose* target : {&out, &base})
    {
        // base comes last in the list, so break skips just that one: a layer masked to the arms
        // changes out and leaves base alone.
        if (target == &base && !mask.Test(0))
            break;
        if (additive)
            HumanPoseAdditiveBlend(*target, layerPose, w, mask);
        else
            HumanPoseOverrideBlend(*target, layerPose, w, mask);
    }
}
