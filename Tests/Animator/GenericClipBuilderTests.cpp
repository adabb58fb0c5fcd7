// The data builder's generic clips, stored and read back as the player reads
// them, then sampled through the animator's clip sampling: the muscle clip
// must give what the described keys give.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/ClipMotion.h"
#include "Runtime/Animator/Core/ClipSampling.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/MuscleCurveTable.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Tests/Animator/AnimatorTestSupport.h"
#include "Tests/Animator/ClipBuilderSupport.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{
// Turns JSON clip descriptions into clips, reads them back from their stored form and samples
// them. A generic clip is compared with a legacy clip made from the same keys, and a humanoid one
// with values worked out from its keys. Sampling goes through a cache created for the clip's
// curves on the fixture's heap, which each test destroys before the fixture ends. Descriptions the
// builder must refuse are checked by their error text.
class GenericClipBuilder : public SceneTest
{
protected:
    AnimationClip* NewClip() { return NewAnimationClip(); }
    AnimationClip* BuildAndRead(const nlohmann::json& description) { return BuildAndReadClip(description); }

    CountingAllocator heap;
};

const char* kWalk = R"({"type": "generic", "loop": true, "curves": [
    {"path": "hips", "class": "Transform", "property": "localPosition.y", "keys": [[0, 0], [0.5, 1, 2, -1], [1, 0]]},
    {"path": "hips", "class": "Transform", "property": "localPosition.x", "keys": [[0, 3], [1, 3]]},
    {"path": "hips", "class": "Transform", "property": "localPosition.z", "keys": [[0, 0], [1, 0]]},
    {"path": "arm", "class": "Transform", "property": "localScale.x", "keys": [[0, 2], [1, 2]]},
    {"path": "arm", "class": "Transform", "property": "localScale.y", "keys": [[0, 2], [1, 2]]},
    {"path": "arm", "class": "Transform", "property": "localScale.z", "keys": [[0, 2], [1, 2]]},
    {"path": "", "class": "Animator", "property": "Speed", "keys": [[0.25, 1], [0.75, 4]]}]})";

// Checks the layout first, because the curve indices used for sampling follow from it: 0 to 2 are
// the hips' position, 3 is Speed and 4 to 6 are the arm's scale.
TEST_F(GenericClipBuilder, KeysBecomeStreamedSegmentsAndConstants)
{
    AnimationClip* clip = BuildAndRead(nlohmann::json::parse(kWalk));
    ASSERT_EQ(clip->GetAnimationType(), AnimationClip::kGeneric);
    const ClipMuscleConstant* muscle = clip->GetMuscleClip();
    ASSERT_NE(muscle, nullptr);
    ASSERT_FALSE(muscle->m_Clip.IsNull());
    const Clip& curves = *muscle->m_Clip;
    EXPECT_EQ(muscle->m_StartTime, 0.0f);
    EXPECT_EQ(muscle->m_StopTime, 1.0f);
    EXPECT_TRUE(muscle->m_LoopTime);
    // The hips' position (3) and the Speed float vary; the arm's scale is constant.
    EXPECT_EQ(curves.m_StreamedClip.curveCount, 4u);
    // Only the three scale curves are constant. The hips' x and z hold still too, but stay
    // streamed beside y because a position is bound as a whole.
    EXPECT_EQ(curves.m_ConstantClip.data.count, 3u);
    // Seven curves need only three bindings, since a position or a scale takes one for its three
    // components. Streamed bindings come before constant ones, so Speed precedes the arm although
    // the description lists it last.
    const auto& bindings = clip->GetBindingConstant().genericBindings;
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings[0].path, ComputeCRC32String("hips"));
    EXPECT_EQ(bindings[0].attribute, 1u);
    // A float property is bound by the hash of its name, while position and scale use the small
    // numbers 1 and 3.
    EXPECT_EQ(bindings[1].attribute, ComputeCRC32String("Speed"));
    EXPECT_EQ(bindings[2].path, ComputeCRC32String("arm"));
    EXPECT_EQ(bindings[2].attribute, 3u);

    // Sampled through the engine, the stream gives what the same keys give as a legacy curve.
    std::string error;
    AnimationClip* legacy = NewClip();
    nlohmann::json description = nlohmann::json::parse(kWalk);
    // Without a type the builder makes legacy curves. The loop flag has to go too, because a
    // description that has it but no type is refused, as the next test checks.
    description.erase("type");
    description.erase("loop");
    ASSERT_TRUE(databuilder::BuildDescribedClip(*legacy, description, &error)) << error;
    StreamedClipCache* cache = CreateStreamedClipCache(curves, heap);
    // Room for the 4 streamed and 3 constant curves, all filled by one evaluation.
    float values[7];
    // Covers keys, times between them, a time just before the end and one past it.
    for (float t : {0.0f, 0.2f, 0.5f, 0.6f, 0.99f, 1.0f, 1.5f})
    {
        EvaluateClip(curves, t, *cache, values);
        // Past the end the clip must hold its last value, so the legacy curve is asked for time 1
        // when t is 1.5.
        EXPECT_NEAR(values[1], legacy->GetPositionCurves().front().curve.Evaluate(std::min(t, 1.0f)).y, 1e-4f) << t;
        // Exact equality is possible because both x keys are 3, even though this curve is
        // streamed.
        EXPECT_EQ(values[0], 3.0f) << t;
        EXPECT_EQ(values[4], 2.0f);
    }
    // The float holds its first value before its first key and its last after its last.
    EXPECT_EQ(SampleClipCurve(curves, 0.1f, *cache, 3), 1.0f);
    // Index 3 is Speed, right after the three hips curves. These two samples follow t = 1.5, so
    // the cache also has to cope with time going backwards.
    EXPECT_EQ(SampleClipCurve(curves, 0.9f, *cache, 3), 4.0f);
    // The cache returns to the heap that made it before the clip it was made for is destroyed.
    DestroyStreamedClipCache(cache, heap);
    DestroyOneObject(legacy);
    DestroyOneObject(clip);
}

// The same keys with a sample rate go into evenly spaced frames instead of streamed segments, and
// the order of the curves stays as it was.
TEST_F(GenericClipBuilder, ASampleRateMakesDenseCurves)
{
    nlohmann::json description = nlohmann::json::parse(kWalk);
    // Ten samples a second over one second give 11 frames, because both ends count: 0, 0.1 and so
    // on up to 1.
    description["sampleRate"] = 10;
    AnimationClip* clip = BuildAndRead(description);
    const Clip& curves = *clip->GetMuscleClip()->m_Clip;
    // The four varying curves have moved to the dense clip as a whole, leaving the streamed one
    // empty.
    EXPECT_EQ(curves.m_StreamedClip.curveCount, 0u);
    EXPECT_EQ(curves.m_DenseClip.m_CurveCount, 4u);
    EXPECT_EQ(curves.m_DenseClip.m_FrameCount, 11);
    StreamedClipCache* cache = CreateStreamedClipCache(curves, heap);
    // At 10 samples a second, 0.5 falls exactly on frame 5, so the key's value of 1 comes back
    // without error from interpolation.
    EXPECT_NEAR(SampleClipCurve(curves, 0.5f, *cache, 1), 1.0f, 1e-5f);
    EXPECT_EQ(SampleClipCurve(curves, 2.0f, *cache, 4), 2.0f);  // a constant after the dense curves
    DestroyStreamedClipCache(cache, heap);
    DestroyOneObject(clip);

    std::string error;
    AnimationClip* refused = NewClip();
    // An unknown type is refused, and the message has to name the field at fault.
    EXPECT_FALSE(databuilder::BuildDescribedClip(*refused, nlohmann::json::parse(R"({"type": "additive"})"), &error));
    EXPECT_NE(error.find("\"type\""), std::string::npos) << error;
    // Looping belongs to typed clips, so the flag alone is refused.
    EXPECT_FALSE(databuilder::BuildDescribedClip(*refused, nlohmann::json::parse(R"({"loop": true})"), &error));
    DestroyOneObject(refused);
}

// Only RootT.z and the upper leg muscle change over time; the other four curves hold one value.
// The description lists a constant curve first, so the reordering shows.
const char* kHumanWalk = R"({"type": "humanoid", "loop": true, "loopBlend": true, "level": 0.05,
  "keepOriginalPositionY": false, "curves": [
    {"class": "Animator", "property": "RootT.y", "keys": [[0, 1], [1, 1]]},
    {"class": "Animator", "property": "RootT.z", "keys": [[0, 0], [1, 2]]},
    {"class": "Animator", "property": "RootQ.w", "keys": [[0, 1], [1, 1]]},
    {"class": "Animator", "property": "LeftFootT.x", "keys": [[0, -0.1], [1, -0.1]]},
    {"class": "Animator", "property": "Left Upper Leg Front-Back", "keys": [[0, 0], [1, 0.5]]},
    {"class": "Animator", "property": "LeftHand.Index.1 Stretched", "keys": [[0, 0.2], [1, 0.2]]}]})";

// Gives the clip's own curve index for a muscle curve's name: 0 or more when the clip has it, -1
// when the name is known but the clip lacks it, and -2 when the name is not in the table.
int32_t CurveOf(const ClipMuscleConstant& muscle, const char* name)
{
    const int32_t index = FindMuscleCurveIndex(ComputeCRC32String(name));
    return index >= 0 ? muscle.m_IndexArray[index] : -2;
}

TEST_F(GenericClipBuilder, AHumanoidClipMapsItsMuscleCurvesAndItsStartAndStop)
{
    AnimationClip* clip = BuildAndRead(nlohmann::json::parse(kHumanWalk));
    ASSERT_NE(clip->GetMuscleClip(), nullptr);
    EXPECT_EQ(clip->GetAnimationType(), AnimationClip::kHumanoid);
    const ClipMuscleConstant& muscle = *clip->GetMuscleClip();
    // RootT.y is described first but does not vary, so RootT.z takes index 0.
    EXPECT_EQ(CurveOf(muscle, "RootT.z"), 0) << "the varying curves first";
    EXPECT_EQ(CurveOf(muscle, "Left Upper Leg Front-Back"), 1);
    EXPECT_GE(CurveOf(muscle, "LeftHand.Index.1 Stretched"), 2) << "then the constants";
    EXPECT_EQ(CurveOf(muscle, "MotionT.x"), -1);
    // One entry for each of the six curves, in the clip's order: entry 0 is RootT.z, going from 0
    // to 2.
    ASSERT_EQ(muscle.m_ValueArrayDelta.count, 6u);
    EXPECT_EQ(muscle.m_ValueArrayDelta[0].m_Start, 0);
    EXPECT_EQ(muscle.m_ValueArrayDelta[0].m_Stop, 2);
    // RootT.y gives the 1 and RootT.z its first key, 0; x has no curve and stays 0.
    EXPECT_EQ(muscle.m_StartX.t, (float4{0, 1, 0, 0}));
    EXPECT_EQ(muscle.m_MotionStopX.t, (float4{0, 1, 2, 0})) << "no motion curves: the root's";
    EXPECT_FLOAT_EQ(muscle.m_LeftFootStartX.t.x, -0.1f);
    // The muscle ends at 0.5 and starts at 0, so its delta is 0.5. The pose's array starts at the
    // first body muscle, hence the subtraction from the table's index.
    EXPECT_FLOAT_EQ(muscle.m_DeltaPose.m_DoFArray[FindMuscleCurveIndex(ComputeCRC32String("Left Upper Leg Front-Back")) -
                                                  kMuscleCurveBodyFirst],
                    0.5f);
    EXPECT_TRUE(muscle.m_LoopBlend);
    EXPECT_FALSE(muscle.m_KeepOriginalPositionY);
    EXPECT_FLOAT_EQ(muscle.m_Level, 0.05f);
    for (const GenericBinding& binding : clip->GetBindingConstant().genericBindings)
    {
        EXPECT_EQ(binding.classID, 95);
        EXPECT_EQ(binding.customType, 8) << "a muscle curve";
    }

    // Played through the engine: half-way, the muscle is half-way and the body moved half its way.
    const Clip& curves = *muscle.m_Clip;
    StreamedClipCache* cache = CreateStreamedClipCache(curves, heap);
    std::vector<float> values(GetClipCurveCount(muscle));
    // The curve values have to be sampled first, since the motion evaluation below reads them from
    // this array.
    EvaluateClip(curves, 0.5f, *cache, values.data());
    ClipInput input;
    // The motion covers the step between the two times. RootT.z rises by 2 a second, so from 0.25
    // to 0.5 it goes from 0.5 to 1, a step of 0.5.
    input.m_PreviousTime = 0.25f;
    input.m_Time = 0.5f;
    MotionOutput motion;
    HumanPose pose;
    HumanPoseInit(pose);
    EvaluateHumanMotion(muscle, input, values.data(), static_cast<uint32_t>(values.size()), motion, pose, *cache);
    // At 0.5 the curve itself gives 0.25, and the loop blend adds half of the 0.5 delta, another
    // 0.25, for 0.5 in all.
    EXPECT_NEAR(pose.m_DoFArray[FindMuscleCurveIndex(ComputeCRC32String("Left Upper Leg Front-Back")) -
                                kMuscleCurveBodyFirst],
                0.25f + 0.5f * 0.5f, 1e-4f)
        << "the curve's value plus the loop blend's correction";
    EXPECT_NEAR(motion.m_DX.t.z, 0.5f, 1e-4f);
    EXPECT_NEAR(pose.m_LeftHandPose.m_DoFArray[4], 0.2f, 1e-5f) << "the index finger's first phalange";
    DestroyStreamedClipCache(cache, heap);
    DestroyOneObject(clip);

    std::string error;
    AnimationClip* refused = NewClip();
    EXPECT_FALSE(databuilder::BuildDescribedClip(
        *refused,
        nlohmann::json::parse(R"({"type": "humanoid", "curves": [{"class": "Animator", "property": "Speed", "keys": [[0, 1]]}]})"),
        &error));
    // A humanoid clip takes only names from the muscle table, so the Speed property that a generic
    // clip accepts is refused here.
    EXPECT_NE(error.find("\"Speed\" is none"), std::string::npos) << error;
    // Mirroring is refused for a generic clip, and the message says which clips it is for.
    EXPECT_FALSE(databuilder::BuildDescribedClip(*refused, nlohmann::json::parse(R"({"type": "generic", "mirror": true})"),
                                                 &error));
    EXPECT_NE(error.find("humanoid clips"), std::string::npos) << error;
    DestroyOneObject(refused);
}
} // namespace
