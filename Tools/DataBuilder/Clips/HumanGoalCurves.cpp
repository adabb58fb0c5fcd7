/*
 * Finds which goals of a humanoid clip have no curve at all and bakes seven curves for each of
 * them. The clip's animator curves are first sorted into a table by muscle index, and their key
 * times, filled up at the frame rate, give the sample times. At a sample time the curves become a
 * HumanPose, GoalSampler lays that pose on the avatar's skeleton and reads the goals back, and the
 * results are gathered as keys. The clip itself is changed last, after the sampling has finished.
 */
#include "Tools/DataBuilder/Clips/HumanGoalCurves.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/MuscleCurveTable.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace databuilder
{
namespace
{
constexpr int kAnimatorClass = 95;
// Three position lanes followed by four rotation lanes, in the order the samples are stored below.
constexpr int kGoalCurveCount = 7;
// Long clips are sampled no finer than this many frames in all, besides their keys.
constexpr int kMaxGoalSamples = 4096;

// Where the goals are at each time: the retarget's own pose, read back from the skeleton.
class GoalSampler
{
public:
    explicit GoalSampler(const Human& human) : m_Human(human), m_Memory(16384)
    {
        // Both poses are allocated from m_Memory, so they must not be used after the sampler is
        // gone. Ready tells whether both allocations worked.
        m_Local = CreateSkeletonPose(*human.m_Skeleton, m_Memory);
        m_Global = CreateSkeletonPose(*human.m_Skeleton, m_Memory);
    }
    bool Ready() const { return m_Local != nullptr && m_Global != nullptr; }

    void Sample(const HumanPose& pose, HumanPose& goals)
    {
        HumanPose placed;
        HumanPoseInit(placed);
        // The retarget fills the local pose, the global pose is derived from it and the goals are
        // read from the global one, so these calls cannot change places.
        RetargetHumanPoseToSkeleton(m_Human, pose, nullptr, xform(), placed, *m_Local, *m_Global);
        SkeletonPoseLocalToGlobal(*m_Human.m_Skeleton, *m_Local, *m_Global);
        HumanGoalsFromSkeleton(m_Human, *m_Global, goals);
    }

private:
    const Human& m_Human;
    ChainedLinearAllocator m_Memory;
    SkeletonPose* m_Local = nullptr;
    SkeletonPose* m_Global = nullptr;
};

bool FailGoals(std::string* error, const std::string& message)
{
    if (error)
        *error = "clip: " + message;
    return false;
}
} // namespace

bool AddHumanGoalCurves(AnimationClip& clip, const Avatar& avatar, std::string* error)
{
    const AvatarConstant* constant = avatar.GetAsset();
    if (!avatar.IsHuman() || constant == nullptr || constant->m_Human.IsNull() ||
        constant->m_Human->m_Skeleton.IsNull())
        return FailGoals(error, std::string("\"avatar\" '") + avatar.GetName() + "' is no humanoid avatar");
    const Human& human = *constant->m_Human;
    InitializeMuscleCurveTable();

    // The clip's humanoid curves by place; the rest fail the description later.
    std::array<AnimationCurve*, kMuscleCurveCount> curves{};
    // The pointers lead into the clip's own curves, so they are read only before SetCurve adds to
    // the clip at the end. Of two curves with the same attribute the later one wins.
    for (FloatCurve& curve : clip.GetFloatCurves())
        if (curve.classID == kAnimatorClass && curve.path.empty())
            if (const int32_t index = FindMuscleCurveIndex(ComputeCRC32String(curve.attribute.c_str())); index >= 0)
                curves[static_cast<size_t>(index)] = &curve.curve;
    bool baked[HumanPose::kGoalCount];
    bool any = false;
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
    {
        // One curve out of the seven is enough to leave the goal alone. A curve's slot is first +
        // 7 * g + c, so curve 3 of goal 2 lies 17 places after the first goal curve.
        baked[g] = true;
        for (int c = 0; c < kGoalCurveCount; ++c)
            baked[g] = baked[g] && curves[static_cast<size_t>(kMuscleCurveGoalFirst + kGoalCurveCount * g + c)] == nullptr;
        any = any || baked[g];
    }
    if (!any)
        return true;

    // Every key, and the frames between the first and the last.
    std::set<float> times;
    // The set sorts the times and keeps equal ones once, so curves that share a key time cost one
    // sample.
    for (const AnimationCurve* curve : curves)
        if (curve != nullptr)
            for (int k = 0; k < curve->GetKeyCount(); ++k)
                times.insert(curve->GetKey(k).time);
    // Without a single humanoid key the goals still get one key, at time zero.
    if (times.empty())
        times.insert(0.0f);
    const float start = *times.begin(), stop = *times.rbegin();
    const float rate = clip.GetSampleRate() > 0 ? clip.GetSampleRate() : 60.0f;
    const double span = static_cast<double>(stop) - start;
    // Two seconds at 60 frames give 120 steps and so 119 times between the ends. A hundred seconds
    // would give 6000 and are held to 4096, about 0.024 seconds apart. A span of zero gives no
    // steps, and the loop with its division does not run.
    const int frames = static_cast<int>(std::min<double>(std::ceil(span * rate), kMaxGoalSamples));
    for (int f = 1; f < frames; ++f)
        times.insert(static_cast<float>(start + span * f / frames));

    // A muscle clip that names only the curves present, so absent ones read as the pose's defaults.
    ClipMuscleConstant layout;
    for (int32_t i = 0; i < kMuscleCurveCount; ++i)
        layout.m_IndexArray[i] = curves[static_cast<size_t>(i)] != nullptr ? i : -1;
    GoalSampler sampler(human);
    if (!sampler.Ready())
        return FailGoals(error, "no memory for the avatar's poses");

    AnimationCurve goalCurves[HumanPose::kGoalCount][kGoalCurveCount];
    float4 previous[HumanPose::kGoalCount];
    bool first = true;
    float values[kMuscleCurveCount];
    for (float time : times)
    {
        for (int32_t i = 0; i < kMuscleCurveCount; ++i)
            values[i] = curves[static_cast<size_t>(i)] != nullptr ? curves[static_cast<size_t>(i)]->Evaluate(time) : 0.0f;
        HumanPose pose, goals;
        HumanPoseInit(pose);
        CurvesToHumanPose(layout, values, kMuscleCurveCount, pose);
        HumanPoseInit(goals);
        sampler.Sample(pose, goals);
        for (int g = 0; g < HumanPose::kGoalCount; ++g)
        {
            if (!baked[g])
                continue;
            xform x = goals.m_GoalArray[g].m_X;
            // Neighbouring keys in one hemisphere, so the curves between them turn the short way.
            if (!first && Dot(x.q, previous[g]) < 0)
                x.q = x.q * -1.0f;
            // Kept after the sign change, so the next sample is compared with the key really
            // stored.
            previous[g] = x.q;
            const float lanes[kGoalCurveCount] = {x.t.x, x.t.y, x.t.z, x.q.x, x.q.y, x.q.z, x.q.w};
            // The zero slopes only hold the place until the tangents are computed.
            for (int c = 0; c < kGoalCurveCount; ++c)
                goalCurves[g][c].AddKey(Keyframe(time, lanes[c], 0, 0));
        }
        first = false;
    }
    for (int g = 0; g < HumanPose::kGoalCount; ++g)
        for (int c = 0; c < kGoalCurveCount && baked[g]; ++c)
        {
            AnimationCurve& curve = goalCurves[g][c];
            // A tangent depends on the neighbouring keys, so this waits until the curve is
            // complete.
            for (int k = 0; k < curve.GetKeyCount(); ++k)
                ComputeAutoTangents(curve, k, 0.0f);
            clip.SetCurve("", kAnimatorClass, PPtr<MonoScript>(),
                          GetMuscleCurveName(kMuscleCurveGoalFirst + kGoalCurveCount * g + c), &curve);
        }
    return true;
}
} // namespace databuilder
