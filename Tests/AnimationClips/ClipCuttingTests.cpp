// Cutting a time window out of a clip's curves.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Clip/ClipCutting.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Shares its name with the CutCurve under test, and the argument list picks between them: a list
// of keys builds a curve here, while a source, a target and two times cut one.
AnimationCurve CutCurve(std::initializer_list<Keyframe> keys)
{
    AnimationCurve curve;
    for (const Keyframe& key : keys)
        curve.AddKey(key);
    return curve;
}

std::vector<float> Times(const AnimationCurve& curve)
{
    std::vector<float> times;
    for (const Keyframe& key : curve.GetKeys())
        times.push_back(key.time);
    return times;
}

TEST(ClipCutting, ClosestKeyTiesGoToTheEarlierKey)
{
    // Keys lie at 0, 1 and 2, so 0.5 and 1.5 are exact ties and give indices 0 and 1. Times beyond
    // either end, -1 and 5, give the first and the last key.
    const AnimationCurve curve = CutCurve({Keyframe(0, 0), Keyframe(1, 0), Keyframe(2, 0)});
    const struct
    {
        float time;
        int index;
    } cases[] = {{-1, 0}, {0.4f, 0}, {0.5f, 0}, {0.6f, 1}, {1.5f, 1}, {1.9f, 2}, {5, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(FindClosestKeyIndex(curve, c.time), c.index) << c.time;
}

TEST(ClipCutting, WindowsKeepTheMotionInside)
{
    // With flat slopes the segment is 3t^2 - 2t^3, so a cut inside it has to carry a non-zero
    // slope to keep its shape.
    const AnimationCurve ramp = CutCurve({Keyframe(0, 0, 0, 0), Keyframe(1, 1, 0, 0)});
    const AnimationCurve steps = CutCurve({Keyframe(0, 0), Keyframe(1, 1), Keyframe(2, 2), Keyframe(3, 3)});
    const struct
    {
        const AnimationCurve* source;
        float a, b;
        bool cuts;
        // Expected key times count from the smaller end of the window. For -0.5 to 0.5 the source
        // key at 0 lands on 0.5 and the split at 0.5 on 1; no key is made at the window's begin,
        // which lies before the curve.
        std::vector<float> times;
    } cases[] = {
        {&ramp, -3, -2, false, {}},               // before the first key
        {&ramp, 0.4f, 0.6f, true, {0, 0.2f}},     // both ends split out of the segment
        {&ramp, 0.6f, 0.4f, true, {0, 0.2f}},     // the ends in either order
        {&steps, 1, 3, true, {0, 1, 2}},          // source keys, shifted
        {&ramp, -0.5f, 0.5f, true, {0.5f, 1}},    // shifted by the requested begin
        {&ramp, 0.3f, 0.3005f, false, {}},        // under a millisecond
        {&ramp, 0, std::numeric_limits<float>::infinity(), false, {}},
        {&ramp, std::nanf(""), 1, false, {}},
    };
    for (const auto& c : cases)
    {
        AnimationCurve cut;
        // The ends are sorted here, so the 0.6, 0.4 row reaches the cut as 0.4, 0.6. Comparisons
        // with NaN are false, so min and max both return their first argument and that row passes
        // NaN for both ends.
        EXPECT_EQ(CutCurve(*c.source, cut, std::min(c.a, c.b), std::max(c.a, c.b)), c.cuts) << c.a << " " << c.b;
        const std::vector<float> times = Times(cut);
        // Stops the test on a size mismatch, since the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(times.size(), c.times.size()) << c.a << " " << c.b;
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 1e-6f) << c.a << " " << c.b;
    }

    // The split keys carry the segment's value and derivative at 0.4 and 0.6.
    AnimationCurve source = ramp;
    AnimationCurve cut;
    ASSERT_TRUE(CutCurve(source, cut, 0.4f, 0.6f));
    for (int i = 0; i < 2; ++i)
    {
        const float t = 0.4f + 0.2f * static_cast<float>(i);
        // Gives 1.44 at both 0.4 and 0.6, as the curve is symmetric about 0.5.
        const float derivative = 6 * t - 6 * t * t;  // of 3t^2 - 2t^3
        EXPECT_NEAR(cut.GetKey(i).value, source.Evaluate(t), 1e-5f);
        EXPECT_NEAR(cut.GetKey(i).inSlope, derivative, 1e-4f);
        EXPECT_NEAR(cut.GetKey(i).outSlope, derivative, 1e-4f);
    }
    // 0.1 in the cut is 0.5 in the source. A cubic is fixed by its values and slopes at two
    // points, so matching split keys reproduce the motion between them too.
    EXPECT_NEAR(cut.Evaluate(0.1f), source.Evaluate(0.5f), 1e-5f);
}

class ClipCuttingTest : public SceneTest
{
protected:
    void TearDown() override
    {
        // Clips go before the base class tears the scene down. A test must not destroy a clip from
        // NewClip itself, or it would be destroyed twice.
        for (AnimationClip* clip : m_Clips)
            DestroyOneObject(clip);
        SceneTest::TearDown();
    }
    AnimationClip* NewClip()
    {
        auto* clip = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
        clip->Reset();
        m_Clips.push_back(clip);
        return clip;
    }
    std::vector<AnimationClip*> m_Clips;
};

TEST_F(ClipCuttingTest, ALoopFrameRepeatsTheFirstKeyAndReferencesAndEventsStayBehind)
{
    AnimationClip& source = *NewClip();
    // Sets the length of the loop frame: one frame at 30 per second is 1/30 s.
    source.SetSampleRate(30);
    AnimationCurve x = CutCurve({Keyframe(0, 0), Keyframe(1, 2)});
    AnimationCurve angle = CutCurve({Keyframe(0, 0), Keyframe(1, 0.7f)});
    source.SetCurve("Child", ClassID(Transform), PPtr<MonoScript>(), "localPosition.x", &x);
    source.SetCurve("Child", ClassID(Transform), PPtr<MonoScript>(), "localRotation.y", &angle);
    // The last rotation key lies in the other hemisphere from the first.
    AnimationCurve w = CutCurve({Keyframe(0, 1), Keyframe(1, -0.7f)});
    source.SetCurve("Child", ClassID(Transform), PPtr<MonoScript>(), "localRotation.w", &w);
    source.SetCurve("", ClassID(Light), PPtr<MonoScript>(), "m_Intensity", &x);
    PPtrCurve reference;
    // One key is enough to make the source's list non-empty, so the empty list expected in the cut
    // shows that references are not carried over.
    reference.curve.push_back(PPtrKeyframe{});
    source.GetPPtrCurves().push_back(reference);
    AnimationEvent event;
    event.time = 0.5f;
    event.functionName = "Step";
    source.AddEvent(event);

    AnimationClip& cut = *NewClip();
    // The ends are passed in reverse and still mean the window from 0 to 1; the last argument asks
    // for the loop frame.
    CutAnimationClip(source, cut, 1, 0, true);
    ASSERT_EQ(cut.GetPositionCurves().size(), 1u);
    ASSERT_EQ(cut.GetRotationCurves().size(), 1u);
    ASSERT_EQ(cut.GetFloatCurves().size(), 1u);
    EXPECT_TRUE(cut.GetPPtrCurves().empty());
    EXPECT_TRUE(cut.GetEvents().empty());
    const AnimationCurveVec3& position = cut.GetPositionCurves()[0].curve;
    EXPECT_EQ(cut.GetPositionCurves()[0].path, "Child");
    // Two source keys plus the closing one, a frame after the window's end, which brings x from 2
    // back to 0.
    ASSERT_EQ(position.GetKeyCount(), 3);
    EXPECT_NEAR(position.GetKey(2).time, 1 + 1 / 30.0f, 1e-6f);
    EXPECT_EQ(position.GetKey(2).value.x, position.GetKey(0).value.x);
    EXPECT_EQ(position.GetPostInfinityInternal(), kInternalWrapClamp);
    EXPECT_EQ(position.GetPreInfinityInternal(), kInternalWrapClamp);
    const FloatCurve& intensity = cut.GetFloatCurves()[0];
    EXPECT_EQ(intensity.attribute, "m_Intensity");
    EXPECT_EQ(intensity.classID, ClassID(Light));
    EXPECT_EQ(intensity.curve.GetKeyCount(), 3);
    // The closing rotation key lies in the hemisphere of the key before it.
    const AnimationCurveQuat& rotation = cut.GetRotationCurves()[0].curve;
    ASSERT_EQ(rotation.GetKeyCount(), 3);
    const Quaternionf a = rotation.GetKey(1).value;
    const Quaternionf b = rotation.GetKey(2).value;
    EXPECT_GE(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w, 0.0f);
    // The first key has w 1 and the key at 1 s has y 0.7 and w -0.7, a dot product of -0.7. The
    // repeated first key is therefore negated to w -1, the same rotation, which makes the product
    // 0.7 and keeps the blend on the short way round.
    EXPECT_EQ(b.w, -1.0f);

    // Without a frame rate the loop frame has no length: the cut stays open.
    source.SetSampleRate(0);
    AnimationClip& open = *NewClip();
    CutAnimationClip(source, open, 0, 1, true);
    ASSERT_EQ(open.GetPositionCurves().size(), 1u);
    // Only the source's keys at 0 and 1 remain, although the loop frame was asked for.
    EXPECT_EQ(open.GetPositionCurves()[0].curve.GetKeyCount(), 2);
}
} // namespace
