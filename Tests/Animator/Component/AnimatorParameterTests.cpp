// The Animator's parameters, layers and state queries over a two-layer
// controller: "Idle" to "Walk" on the trigger "Go" over 0.5 s in the base
// layer, one state in "Upper"; parameters of every type, one driven by a
// curve of the clips.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/SampleAnimation.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Animator/Component/AnimatorSceneTest.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Parameters, states and tags are addressed by the CRC32 of their name. The info structs hold the
// hash in another integer type, which is why the tests cast it before comparing.
uint32_t Id(const char* name)
{
    return ComputeCRC32String(name);
}

// Root and Arm with an animator and a finished controller that is not yet assigned. Tests call
// Bind themselves, so they can also look at the animator before it is initialised.
class AnimatorParameters : public AnimatorSceneTest
{
protected:
    void SetUp() override
    {
        AnimatorSceneTest::SetUp();
        root = CreateGameObject("Root", "Transform", nullptr);
        GameObject* arm = CreateGameObject("Arm", "Transform", nullptr);
        arm->GetTransform().SetParent(&root->GetTransform(), Transform::kLocalPositionStays);
        // The arm's height tells which clip is playing and where: Idle runs from 0 to 1 and Walk
        // from 2 to 3, so 2.5 can only be the middle of Walk. The "Driven" curve targets the
        // animator itself, with a different constant in each clip.
        idle = MakeClip("Idle", R"({"type": "generic", "loop": true, "curves": [
            {"path": "Arm", "class": "Transform", "property": "localPosition.y", "keys": [[0, 0], [1, 1]]},
            {"path": "", "class": "Animator", "property": "Driven", "keys": [[0, 0.25], [1, 0.25]]}]})");
        walk = MakeClip("Walk", R"({"type": "generic", "loop": true, "curves": [
            {"path": "Arm", "class": "Transform", "property": "localPosition.y", "keys": [[0, 2], [1, 3]]},
            {"path": "", "class": "Animator", "property": "Driven", "keys": [[0, 0.75], [1, 0.75]]}]})");
        // Count has a default other than zero so that a default can be told from an empty value.
        // Upper reuses the Idle clip, so the controller has three states but two clips.
        controller = MakeController(R"({
            "parameters": [{"name": "Speed", "type": "float"}, {"name": "Count", "type": "int", "default": 3},
                           {"name": "On", "type": "bool"}, {"name": "Go", "type": "trigger"},
                           {"name": "Driven", "type": "float"}],
            "layers": [{"name": "Base", "defaultState": "Idle",
                        "states": [{"name": "Idle", "clip": "@Idle", "loop": true, "tag": "Rest"},
                                   {"name": "Walk", "clip": "@Walk", "loop": true}],
                        "transitions": [{"from": "Idle", "to": "Walk", "duration": 0.5,
                                         "conditions": [{"mode": "if", "parameter": "Go"}]}]},
                       {"name": "Upper", "defaultState": "Hold", "weight": 0.5,
                        "states": [{"name": "Hold", "clip": "@Idle"}]}]})",
                                    {{"@Idle", idle}, {"@Walk", walk}});
        AddComponentsByName(*root, "Animator", nullptr);
        animator = root->QueryComponent<Animator>();
    }
    void TearDown() override
    {
        DestroyObjectImmediateChecked(root, false);
        AnimatorSceneTest::TearDown();
    }

    // Assigns the controller, which initialises the animator; the tests that need both check
    // IsInitialized afterwards.
    void Bind() { animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller)); }

    GameObject* root = nullptr;
    AnimationClip* idle = nullptr;
    AnimationClip* walk = nullptr;
    AnimatorController* controller = nullptr;
    Animator* animator = nullptr;
};

TEST_F(AnimatorParameters, EachParameterCallAnswersItsCode)
{
    // Uninitialised: code 3, defaults, no message.
    float f = 1;
    // The variables start with values that differ from the defaults. A getter that failed without
    // writing its result would leave them and be noticed.
    bool b = true;
    int32_t i = 1;
    EXPECT_EQ(animator->GetFloat(Id("Speed"), f), Animator::kParameterNotInitialized);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(animator->GetBool(Id("On"), b), Animator::kParameterNotInitialized);
    EXPECT_FALSE(b);
    EXPECT_EQ(animator->SetInteger(Id("Count"), 4), Animator::kParameterNotInitialized);
    EXPECT_EQ(animator->GetStats(), "Not initialized");
    EXPECT_EQ(animator->GetLayerCount(), 0);

    Bind();
    ASSERT_TRUE(animator->IsInitialized());
    EXPECT_EQ(animator->GetInteger(Id("Count"), i), Animator::kParameterDone);
    EXPECT_EQ(i, 3) << "the controller's default";
    // The calls run in the order listed while the array is being built, before any result is
    // checked. Their effects stay: the first entry leaves the trigger "Go" set, and the failed
    // GetInteger overwrites i.
    struct Case
    {
        const char* what;
        int code;
    } cases[] = {
        {"SetBool on a trigger", animator->SetBool(Id("Go"), true)},
        {"SetTrigger on a float", animator->SetTrigger(Id("Speed"))},
        {"SetFloat on a curve's parameter", animator->SetFloat(Id("Driven"), 5)},
        {"SetFloat of no parameter", animator->SetFloat(Id("Nothing"), 5)},
        {"GetInteger of a float", animator->GetInteger(Id("Speed"), i)},
        {"IsParameterControlledByCurve of the curve's", animator->IsParameterControlledByCurve(Id("Driven"))},
        {"IsParameterControlledByCurve of another", animator->IsParameterControlledByCurve(Id("Speed"))},
    };
    // The codes in the order of the cases: 0 for a call that goes through, 1 for a parameter of
    // another type, 2 for an unknown one and 4 for one a curve controls. For
    // IsParameterControlledByCurve, 4 means yes and 0 means no.
    const int expected[] = {0, 1, 4, 2, 1, 4, 0};
    for (size_t c = 0; c < std::size(cases); ++c)
        EXPECT_EQ(cases[c].code, expected[c]) << cases[c].what;
    EXPECT_EQ(i, 0) << "a failed getter answers 0";
    // The trigger reads as a bool, and it is true because of the first case above.
    EXPECT_EQ(animator->GetBool(Id("Go"), b), Animator::kParameterDone);
    EXPECT_TRUE(b);
    EXPECT_EQ(animator->GetFloat(Id("Speed"), f), Animator::kParameterDone);
    EXPECT_EQ(f, 0) << "the refused trigger changed nothing";

    // Damped: 0.1 s towards 1 over a damp time of 0.1 s goes half way.
    EXPECT_EQ(animator->SetFloatDamp(Id("Speed"), 1, 0.1f, 0.1f), Animator::kParameterDone);
    animator->GetFloat(Id("Speed"), f);
    EXPECT_FLOAT_EQ(f, 0.5f);

    // The curve writes its parameter each step; the getter reads it.
    animator->EvaluateNow(0.1f);
    // Idle holds the curve at 0.25 throughout, so the result does not depend on the time of the
    // step. The 5 from the refused SetFloat must not show.
    animator->GetFloat(Id("Driven"), f);
    EXPECT_FLOAT_EQ(f, 0.25f) << "the idle clip's curve";
    EXPECT_EQ(CountLogEntries(LogType_Error, ""), 0) << "parameter failures are silent";
}

TEST_F(AnimatorParameters, LayersAnswerTheirDefaultsAndInvalidIndicesSayWhy)
{
    // Without a controller the base layer still answers full weight and a further layer none.
    EXPECT_EQ(animator->GetLayerWeight(0), 1.0f) << "no controller";
    EXPECT_EQ(animator->GetLayerWeight(1), 0.0f);
    EXPECT_FALSE(LogContains("Invalid Layer Index")) << "an uninitialised animator says nothing";
    Bind();
    EXPECT_EQ(animator->GetLayerCount(), 2);
    EXPECT_EQ(animator->GetLayerName(1), "Upper");
    EXPECT_FLOAT_EQ(animator->GetLayerWeight(1), 0.5f);
    animator->SetLayerWeight(1, 0.25f);
    EXPECT_FLOAT_EQ(animator->GetLayerWeight(1), 0.25f);
    // The controller has the layers 0 and 1, so 2 is the first index that is out of range.
    EXPECT_FALSE(animator->ValidateLayerIndex(2));
    EXPECT_TRUE(LogContains("Invalid Layer Index"));
    EXPECT_EQ(animator->GetLayerName(5), "");
}

TEST_F(AnimatorParameters, StatesTransitionsAndClipWeightsFollowTheMachine)
{
    Bind();
    // Idle lasts one second, so a step of 0.25 s is also a normalized time of 0.25.
    animator->EvaluateNow(0.25f);
    AnimatorStateInfo info;
    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, true, info));
    EXPECT_EQ(static_cast<uint32_t>(info.nameHash), Id("Idle"));
    EXPECT_EQ(static_cast<uint32_t>(info.tagHash), Id("Rest"));
    EXPECT_EQ(info.loop, 1);
    EXPECT_NEAR(info.normalizedTime, 0.25f, 1e-4f);
    EXPECT_NEAR(info.length, 1.0f, 1e-4f);
    AnimatorStateInfo next;
    // The second argument chooses between the current state and the next one. A next state exists
    // only during a transition, so the call answers false here.
    EXPECT_FALSE(animator->GetAnimatorStateInfo(0, false, next)) << "outside a transition";
    EXPECT_FALSE(animator->IsInTransition(0));
    std::vector<AnimationClipWeight> clips;
    animator->GetAnimationClipState(0, false, clips);
    EXPECT_TRUE(clips.empty());

    animator->SetTrigger(Id("Go"));
    animator->EvaluateNow(0.25f); // the transition starts
    // The previous step starts the transition; this one carries it forward, so that the blend lies
    // strictly between 0 and 1.
    animator->EvaluateNow(0.1f);
    ASSERT_TRUE(animator->IsInTransition(0));
    AnimatorTransitionInfo transition;
    ASSERT_TRUE(animator->GetAnimatorTransitionInfo(0, transition));
    // One progress value ties the two clip lists together: the state being left has 1 - blend, the
    // one being entered has blend, and the two add up to 1.
    const float blend = transition.normalizedTime;
    EXPECT_GT(blend, 0);
    EXPECT_LT(blend, 1);
    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, false, next));
    EXPECT_EQ(static_cast<uint32_t>(next.nameHash), Id("Walk"));
    animator->GetAnimationClipState(0, true, clips);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].clipInstanceID, idle->GetInstanceID());
    EXPECT_NEAR(clips[0].weight, 1 - blend, 1e-4f);
    // The same vector is passed again. A size of one afterwards shows that the call replaces the
    // contents and does not append.
    animator->GetAnimationClipState(0, false, clips);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].clipInstanceID, walk->GetInstanceID());
    EXPECT_NEAR(clips[0].weight, blend, 1e-4f);

    const EngineString stats = animator->GetStats();
    // With a start position of 0, rfind can match at the very beginning only, so this asks whether
    // the text starts with the line. The count is 3 for three states that share two clips.
    EXPECT_EQ(stats.rfind("Clip Count: 3\n", 0), 0u) << stats;
    EXPECT_NE(stats.find("Curves Pos: "), EngineString::npos) << stats;
    EXPECT_NE(stats.find("Curves Count: "), EngineString::npos) << stats;
}
} // namespace

namespace
{
TEST_F(AnimatorParameters, GoToStateRequestsFindTheirLayerAndLeaveACurrentStateAlone)
{
    Bind();
    animator->EvaluateNow(0.25f);
    // The pending requests, indexed by layer. They are read directly because the next evaluation
    // would carry them out; a state ID of 0 means that nothing is pending.
    const GotoStateInfo* requests = animator->GetBindingRecord().gotoStates;
    // A layer of -1 leaves it to the animator to find the layer that has the state. Hold exists
    // only in Upper, so the request must land at index 1.
    animator->GotoState(-1, Id("Hold"), 0.5f, 0);
    EXPECT_EQ(requests[1].m_StateID, Id("Hold")) << "the request lands on the layer that holds the state";
    EXPECT_EQ(requests[0].m_StateID, 0u);

    // No layer has this state, so the search ends without a valid layer and both messages appear.
    animator->GotoState(-1, Id("Nowhere"), 0, 0);
    EXPECT_TRUE(LogContains("Animator.GotoState: State could not be found"));
    EXPECT_TRUE(LogContains("Invalid Layer Index"));

    // The current state at negative infinity: nothing; at 0.5: it restarts there.
    const float time = -std::numeric_limits<float>::infinity();
    // The time of negative infinity leaves the current state alone, so no request may be stored.
    // With a real time, the same state is entered again at that time.
    animator->GotoState(0, Id("Idle"), time, 0);
    EXPECT_EQ(requests[0].m_StateID, 0u);
    animator->GotoState(0, Id("Idle"), 0.5f, 0);
    // A step of zero length carries out the request without moving time on, which leaves the state
    // at exactly 0.5.
    animator->EvaluateNow(0);
    AnimatorStateInfo info;
    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, true, info));
    EXPECT_EQ(static_cast<uint32_t>(info.nameHash), Id("Idle"));
    EXPECT_NEAR(info.normalizedTime, 0.5f, 1e-4f);

    // A cross-fade blends over its duration.
    animator->GotoState(0, Id("Walk"), 0, 0.5f);
    // This step takes up the request and the next one moves the blend forward, as with a
    // transition started by a trigger.
    animator->EvaluateNow(0.1f);
    ASSERT_TRUE(animator->IsInTransition(0));
    animator->EvaluateNow(0.25f);
    AnimatorTransitionInfo transition;
    ASSERT_TRUE(animator->GetAnimatorTransitionInfo(0, transition));
    EXPECT_EQ(transition.nameHash, 0) << "a go-to request names no transition";
    EXPECT_EQ(transition.userNameHash, 0);
    EXPECT_GT(transition.normalizedTime, 0);
    // The fade lasts 0.5 s and is already under way, so a further 0.5 s is certain to finish it
    // and Walk becomes the current state.
    animator->EvaluateNow(0.5f);
    EXPECT_FALSE(animator->IsInTransition(0));
    ASSERT_TRUE(animator->GetAnimatorStateInfo(0, true, info));
    EXPECT_EQ(static_cast<uint32_t>(info.nameHash), Id("Walk"));
}
} // namespace

namespace
{
TEST_F(AnimatorParameters, MatchRequestsPlaceTheirWindowInTheStatesLoop)
{
    Bind();
    // The first number is the state's normalized time, the next two are the requested window and
    // the last two are the window expected. At 1.7 the state is 0.7 into its second loop, past
    // 0.6, so the window moves to 2 + 0.2 and 2 + 0.6. At 0.4 the start is raised from 0.2 to 0.4
    // and the end stays.
    struct Case
    {
        float at, start, target, from, to;
    } cases[] = {
        {1.7f, 0.2f, 0.6f, 2.2f, 2.6f}, // the window passed in this loop: the next one's
        {0.4f, 0.2f, 0.6f, 0.4f, 0.6f}, // inside it: matching starts now
        {0.1f, 0.2f, 0.6f, 0.2f, 0.6f},
    };
    for (const Case& c : cases)
    {
        // Puts the state at the wanted time through a request. Whole loops count, so 1.7 is a
        // valid time for a looping state.
        animator->GotoState(0, Id("Idle"), c.at, 0);
        animator->EvaluateNow(0);
        animator->MatchTarget(Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 0), 3, MatchTargetWeightMask(), c.start,
                              c.target);
        ASSERT_TRUE(animator->IsMatchingTarget()) << c.at;
        EXPECT_NEAR(animator->GetMatchStartTime(), c.from, 1e-4f) << c.at;
        EXPECT_NEAR(animator->GetMatchTargetTime(), c.to, 1e-4f) << c.at;
        animator->SetTarget(2, 0.5f);
        EXPECT_TRUE(LogContains("Calling Animator::SetTarget while already Matching Target does not have any effect"));
        // Passing false drops the match without completing it, so the next case starts with none
        // running.
        animator->InterruptMatchTarget(false);
        EXPECT_FALSE(animator->IsMatchingTarget());
    }
    // Index 6 is refused before anything is stored, so no match may be running afterwards.
    animator->MatchTarget(Vector3f(), Quaternionf::identity(), 6, MatchTargetWeightMask(), 0, 1);
    EXPECT_TRUE(LogContains("Invalid Target Index"));
    EXPECT_FALSE(animator->IsMatchingTarget());
}
} // namespace

namespace
{
TEST_F(AnimatorParameters, GoalsAndLookAtAreStoredInTheHumanPoseAndReadBack)
{
    // The scene has just Root and Arm, not the bones of this rig. The test therefore compares
    // stored values and does not look at any transform.
    Avatar* human = New<Avatar>("Human");
    const std::vector<RigBone> rig = HumanoidRigBones();
    ASSERT_EQ(AvatarBuilder::BuildAvatar(*human, RigHierarchy(rig), "Root", RigDescription(rig),
                                         AvatarBuilder::kHumanoid, 0),
              "");
    animator->SetAvatar(PPtr<Avatar>(human));
    Bind();
    ASSERT_TRUE(animator->IsInitialized());
    ASSERT_TRUE(animator->IsHuman());

    // The goals 1, 2 and 3 are accepted below, and 4 is refused. A refused index writes nothing
    // and reads back as the zero vector.
    animator->SetIKPosition(4, Vector3f(1, 2, 3));
    EXPECT_TRUE(LogContains("Invalid Goal Index"));
    EXPECT_EQ(animator->GetIKPosition(4), Vector3f(0, 0, 0));
    animator->SetIKPosition(2, Vector3f(1, 2, 3));
    EXPECT_EQ(animator->GetIKPosition(2), Vector3f(1, 2, 3));
    const Quaternionf q(0.2f, 0.4f, 0.1f, 0.8f);
    animator->SetIKRotation(1, q);
    const Quaternionf back = animator->GetIKRotation(1);
    // The rotation comes back normalized. Its squared length is 0.85, so the length is about 0.922
    // and x returns as 0.2 / 0.922, about 0.217.
    const float length = std::sqrt(0.04f + 0.16f + 0.01f + 0.64f);
    EXPECT_NEAR(back.x, q.x / length, 1e-4f);
    EXPECT_NEAR(back.w, q.w / length, 1e-4f);
    animator->SetIKPositionWeight(3, 0.75f);
    EXPECT_FLOAT_EQ(animator->GetIKPositionWeight(3), 0.75f);
    // The weights share one vector: the clamp weight is read back from x and the body weight from
    // y, here 0.5 * 0.2 = 0.1.
    animator->SetLookAtBodyWeight(0.5f * 0.2f);
    animator->SetLookAtClampWeight(0.6f);
    EXPECT_FLOAT_EQ(animator->GetLookAtWeights().x, 0.6f);
    EXPECT_FLOAT_EQ(animator->GetLookAtWeights().y, 0.1f);

    // A generic animator has no human pose: defaults, writes ignored.
    animator->SetAvatar(PPtr<Avatar>());
    // The earlier goal of (1, 2, 3) must not come back either: after the avatar is taken away the
    // getter answers zero.
    animator->SetIKPosition(2, Vector3f(1, 2, 3));
    EXPECT_EQ(animator->GetIKPosition(2), Vector3f(0, 0, 0));
    EXPECT_EQ(animator->GetBodyRotation(), Quaternionf::identity());
}
} // namespace

namespace
{
// Answers the normalized time of the base layer's current state. The looping clips last one
// second, so the number is also the seconds played. The animator must have its controller, or
// there is no state to read.
float CurrentStateTime(Animator& animator)
{
    AnimatorStateInfo info;
    animator.GetAnimatorStateInfo(0, true, info);
    return info.normalizedTime;
}

TEST_F(AnimatorParameters, TheRecorderKeepsARingOfFramesAndSaysWhenItCutsTheRequest)
{
    EXPECT_EQ(animator->GetRecorderStartTime(), -1.0f) << "before any recording";
    Bind();
    // The request is above the recorder's limit, so it is cut to the limit and reported, and
    // recording starts all the same.
    animator->StartRecording(20000);
    EXPECT_TRUE(LogContains("Could not allocate requested frameCount for Animator Recording. 10000 frames where "
                            "allocated."));
    EXPECT_EQ(animator->GetRecorder().GetCapacity(), AnimatorRecorder::kMaxFrameCount);
    // Recording is still running, so the call must leave the mode as it is.
    animator->StartPlayback();
    EXPECT_EQ(animator->GetRecorderMode(), Animator::kRecorderRecording) << "playback does not start while recording";

    // Five frames in three slots: the two oldest dropped.
    animator->StartRecording(3);
    // Frames 0 to 4 go to the slots 0, 1, 2, 0 and 1. The oldest one left is frame 2 in slot 2 and
    // the newest is frame 4 in slot 1, which are the start and stop indices checked below.
    for (int frame = 0; frame < 5; ++frame)
        animator->EvaluateNow(0.1f);
    const AnimatorRecorder& recorder = animator->GetRecorder();
    EXPECT_EQ(recorder.GetStartIndex(), 2);
    EXPECT_EQ(recorder.GetStopIndex(), 1);
    EXPECT_NEAR(animator->GetRecorderStartTime(), 0.2f, 1e-5f) << "the third frame's";
    EXPECT_NEAR(animator->GetRecorderStopTime(), 0.4f, 1e-5f);

    // No limit: every frame kept.
    animator->StartRecording(0);
    for (int frame = 0; frame < 7; ++frame)
        animator->EvaluateNow(0.1f);
    // The reference taken above still shows the animator's recorder after the restart. A capacity
    // of 0 stands for no limit, not for no room.
    EXPECT_EQ(recorder.GetCapacity(), 0);
    EXPECT_EQ(recorder.GetFrameCount(), 7u);
    // The first frame is stamped 0, so seven frames of 0.1 s end at 0.6 and not at 0.7.
    EXPECT_NEAR(animator->GetRecorderStopTime(), 0.6f, 1e-5f);
    animator->StopRecorder();
    EXPECT_EQ(animator->GetPlaybackTime(), -1.0f) << "outside playback";
}

TEST_F(AnimatorParameters, PlaybackRestoresTheRecordedMomentAndStepsToTheAskedTime)
{
    Bind();
    animator->StartRecording(0);
    for (int frame = 0; frame < 10; ++frame)
        animator->EvaluateNow(0.1f); // the frame at 0.1 k holds the state at 0.1 (k + 1)
    animator->StopRecorder();
    // Ten steps of 0.1 s bring the state to 1.0, while the last frame is stamped 0.9.
    const float recordedEnd = CurrentStateTime(*animator);
    EXPECT_NEAR(recordedEnd, 1.0f, 1e-4f);

    animator->StartPlayback();
    // Kept for comparison by address, to show that restoring a frame of the same size does not
    // replace the block.
    const void* block = animator->GetBindingRecord().evaluationMemory;
    animator->SetPlaybackTime(0.45f);
    EXPECT_EQ(animator->GetBindingRecord().evaluationMemory, block) << "restored into the animator's own block";
    EXPECT_NEAR(animator->GetPlaybackTime(), 0.45f, 1e-6f);
    // The latest frame not after 0.45 is the one at 0.4, which leaves 0.05. That frame holds the
    // state at 0.5, so the next evaluation brings it to 0.55.
    EXPECT_NEAR(animator->GetPlaybackRemainder(), 0.05f, 1e-5f);
    EXPECT_EQ(animator->SetFloat(Id("Speed"), 1), Animator::kParameterInPlayback);
    float speed = 1;
    animator->GetFloat(Id("Speed"), speed);
    EXPECT_EQ(speed, 0) << "the refused write changed nothing";
    animator->EvaluateNow(10.0f); // playback steps by the remainder, not by the frame's time
    EXPECT_NEAR(CurrentStateTime(*animator), 0.55f, 1e-4f);

    // A time before the recording uses the first frame, stamped 0, and the remainder turns
    // negative: -1 - 0 = -1.
    animator->SetPlaybackTime(-1.0f);
    EXPECT_NEAR(animator->GetPlaybackRemainder(), -1.0f, 1e-6f) << "the first frame, stepped back";

    // A block too small for the frame takes a new one of the frame's size.
    auto& record = const_cast<AnimatorBindingRecord&>(animator->GetBindingRecord());
    const uint32_t fullSize = record.memoryBlobSize;
    // Halves the recorded size alone; the block itself is untouched. That is enough to make the
    // restore believe the frame does not fit.
    record.memoryBlobSize = fullSize / 2;
    const void* small = record.evaluationMemory;
    animator->SetPlaybackTime(0.45f);
    EXPECT_NE(record.evaluationMemory, small);
    EXPECT_EQ(record.memoryBlobSize, fullSize);
    // The record keeps a second pointer into the block. It has to be set again when the block is
    // replaced, or it would still point into the old one.
    EXPECT_EQ(record.controllerMemory, record.evaluationMemory->m_ControllerMemory.Get());
    animator->EvaluateNow(0.0f);
    EXPECT_NEAR(CurrentStateTime(*animator), 0.55f, 1e-4f) << "the frame at 0.4 and its remainder";

    // A frame of another controller's shape is never restored into this one.
    AnimatorController* single = MakeController(R"({"layers": [{"name": "Base", "defaultState": "Idle",
        "states": [{"name": "Idle", "clip": "@Idle"}]}]})", {{"@Idle", idle}});
    // The new controller has one layer and no parameters, so its memory is laid out differently
    // from the recorded frames.
    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(single));
    ASSERT_TRUE(animator->IsInitialized());
    // The frames recorded before are refused, which shows as a time and a remainder of 0. The
    // evaluation at the end must then run on the new controller's own memory.
    animator->SetPlaybackTime(0.45f);
    EXPECT_EQ(animator->GetPlaybackTime(), 0.0f);
    EXPECT_EQ(animator->GetPlaybackRemainder(), 0.0f);
    animator->EvaluateNow(0.1f);
}
} // namespace

namespace
{
TEST_F(AnimatorParameters, SamplingAClipPosesTheHierarchyAndLeavesTheControllerAlone)
{
    Bind();
    animator->EvaluateNow(0.25f);
    // Arm is the root's only child, so index 0 is the transform the clips drive.
    Transform& arm = *root->GetTransform().GetChild(0);
    EXPECT_NEAR(arm.GetLocalPosition().y, 0.25f, 1e-4f);

    // Sampling writes the walk's pose although the controller is in Idle. At 0.5 s the curve from
    // 2 to 3 stands at 2.5.
    EXPECT_TRUE(animator->SampleMotion(*walk, 0.5f));
    EXPECT_NEAR(arm.GetLocalPosition().y, 2.5f, 1e-4f) << "the walk at 0.5 s";
    EXPECT_NEAR(CurrentStateTime(*animator), 0.25f, 1e-4f) << "the controller's own state stays";
    animator->EvaluateNow(0.25f);
    EXPECT_NEAR(arm.GetLocalPosition().y, 0.5f, 1e-4f) << "the next update goes on from it";

    // GameObject.SampleAnimation asks the animator first.
    SampleAnimationOnGameObject(*root, *walk, 0.25f, walk->GetWrapMode());
    // The walk at 0.25 s gives 2.25.
    EXPECT_NEAR(arm.GetLocalPosition().y, 2.25f, 1e-4f);

    // A clip's float values are written after the sampling records are gone:
    // an object it deactivates (which may run scripts) finds the animator whole.
    AnimationClip* hide = MakeClip("Hide", R"({"type": "generic", "curves": [
        {"path": "Arm", "class": "GameObject", "property": "m_IsActive", "keys": [[0, 0], [1, 0]]},
        {"path": "Arm", "class": "Transform", "property": "localPosition.y", "keys": [[0, 4], [1, 4]]}]})");
    // The clip switches the arm off and also moves it. Both have to arrive: the object is inactive
    // and its height is still 4.
    EXPECT_TRUE(animator->SampleMotion(*hide, 0.5f));
    EXPECT_FALSE(arm.GetGameObject().IsSelfActive());
    EXPECT_NEAR(arm.GetLocalPosition().y, 4.0f, 1e-4f);
    // The state time is the one the last evaluation left, so neither of the two samplings since
    // then has moved it.
    EXPECT_NEAR(CurrentStateTime(*animator), 0.5f, 1e-4f);
    EXPECT_TRUE(animator->IsInitialized());

    AnimationClip* legacy = New<AnimationClip>("Legacy");
    // The type has to be set before sampling, since it is what makes the animator decline the clip
    // and answer false.
    legacy->SetAnimationType(AnimationClip::kLegacy);
    EXPECT_FALSE(animator->SampleMotion(*legacy, 0.5f)) << "a legacy clip is the caller's";
}
} // namespace
