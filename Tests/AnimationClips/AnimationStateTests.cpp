// Legacy animation states: wrap modes, fades and the event cursor, with the
// events recorded instead of sent to scripts.

#include "Runtime/AnimationClips/Legacy/AnimationState.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
std::string s_Fired;
std::function<void(const AnimationEvent&, AnimationState&)> s_OnStateEvent;

bool RecordStateEvent(const AnimationEvent& event, AnimationState& state, Component*)
{
    s_Fired += event.functionName.c_str();
    if (s_OnStateEvent)
        s_OnStateEvent(event, state);
    return true;
}

class AnimationStateTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        StartLogCapture();
        s_Fired.clear();
        s_OnStateEvent = nullptr;
        AnimationState::SetFireFunction(RecordStateEvent);
    }
    void TearDown() override
    {
        AnimationState::SetFireFunction(nullptr);
        s_OnStateEvent = nullptr;
        for (AnimationClip* clip : m_Clips)
            DestroyOneObject(clip);
        SceneTest::TearDown();
    }

    // A clip over [0, length] with events named by letter at the given times.
    AnimationClip* Clip(float length, std::initializer_list<std::pair<float, const char*>> events)
    {
        auto* clip = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
        clip->Reset();
        AnimationCurve curve;
        curve.AddKey(Keyframe(0, 0));
        curve.AddKey(Keyframe(length, 1));
        clip->SetCurve("", ClassID(Light), PPtr<MonoScript>(), "m_Intensity", &curve);
        for (const auto& [time, name] : events)
        {
            AnimationEvent event;
            event.time = time;
            event.functionName = name;
            clip->AddEvent(event);
        }
        m_Clips.push_back(clip);
        return clip;
    }

    // Plays the state from global time 0 and advances it by each step while it is enabled.
    std::string Play(AnimationState& state, std::initializer_list<double> steps)
    {
        double now = 0;
        for (double step : steps)
        {
            now += step;
            if (state.GetEnabled())
                state.AdvanceStateTime(now, nullptr);
            s_Fired += "|";
        }
        return s_Fired;
    }

    std::vector<AnimationClip*> m_Clips;
};

TEST_F(AnimationStateTest, WrapModesMapTimeIntoTheClip)
{
    AnimationClip* clip = Clip(2, {});
    struct Case
    {
        int mode;
        float wrapped;
    };
    const Case cases[] = {{2, 0.5f}, {4, 1.5f}, {1, 2.0f}, {8, 2.0f}, {0, 2.5f}};
    for (const Case& c : cases)
    {
        AnimationState state;
        state.Init("s", clip, 0, c.mode, false);
        state.SetTime(2.5f);
        EXPECT_FLOAT_EQ(state.GetWrappedTime(), c.wrapped) << c.mode;
        EXPECT_FLOAT_EQ(state.GetLength(), 2.0f);
    }
    // An unknown mode says so and the time still advances, unwrapped.
    AnimationState odd;
    odd.Init("s", clip, 0, 3, false);
    odd.AdvanceStateTime(2.5, nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Unknown wrapMode"), 1);
    EXPECT_DOUBLE_EQ(odd.GetTime(), 2.5);
}

TEST_F(AnimationStateTest, FadesAndTheEndOfAOnceState)
{
    AnimationClip* clip = Clip(1, {});
    AnimationState state;
    state.Init("s", clip, 0, AnimationState::kWrapLoop, false);
    state.SetEnabled(true);
    state.SetWeightTarget(1, 0, false);
    state.AdvanceStateTime(0, nullptr);  // no step: no change yet
    EXPECT_EQ(state.GetWeight(), 0.0f);
    state.AdvanceStateTime(0.01, nullptr);
    EXPECT_EQ(state.GetWeight(), 1.0f);
    EXPECT_FALSE(state.HasFlag(AnimationState::kFading));

    AnimationState once;
    once.Init("once", clip, 0, AnimationState::kWrapOnce, false);
    once.SetEnabled(true);
    once.SetWeightTargetImmediate(1, false);
    once.SetFadeOutLength(0.3f);
    EXPECT_FALSE(once.AdvanceStateTime(0.5, nullptr));
    EXPECT_FALSE(once.AdvanceStateTime(0.72, nullptr));  // the fade-out has begun: by the overshoot, then the step
    EXPECT_TRUE(once.HasFlag(AnimationState::kFading));
    EXPECT_NEAR(once.GetWeight(), 0.2f, 1e-5f);
    EXPECT_TRUE(once.AdvanceStateTime(1.2, nullptr));  // and ends: stopped
    EXPECT_FALSE(once.GetEnabled());
    EXPECT_EQ(once.GetWrappedTime(), 0.0f);
    once.PrepareFinalSample();
    EXPECT_EQ(once.GetWrappedTime(), 1.0f);
    EXPECT_EQ(once.GetWeight(), AnimationState::kFinalSampleWeight);
    EXPECT_TRUE(once.GetEnabled());
    once.RestoreAfterFinalSample();
    EXPECT_FALSE(once.GetEnabled());
    EXPECT_EQ(once.GetWrappedTime(), 0.0f);
    EXPECT_EQ(once.GetWeight(), 0.0f);
}

TEST_F(AnimationStateTest, MixingTransforms)
{
    GameObject* parent = CreateGameObject("arm", "Transform", nullptr);
    GameObject* child = CreateGameObject("hand", "Transform", nullptr);
    Transform& arm = parent->GetTransform();
    Transform& hand = child->GetTransform();
    hand.SetParent(&arm, Transform::kWorldPositionStays);
    AnimationState state;
    EXPECT_TRUE(state.IsTransformMixed(&hand));
    state.AddMixingTransform(arm, false);
    EXPECT_TRUE(state.IsTransformMixed(&arm));
    EXPECT_FALSE(state.IsTransformMixed(&hand));
    state.RemoveMixingTransform(arm);
    state.AddMixingTransform(arm, true);
    EXPECT_TRUE(state.IsTransformMixed(&hand));
    state.RemoveMixingTransform(hand);
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "RemoveMixingTransform couldn't find transform 'hand' in a list of mixing transforms. You "
                              "can only remove transforms that have been added through AddMixingTransform"),
              1);
    DestroyGameObjectHierarchy(*parent);
}

TEST_F(AnimationStateTest, TheCursorFiresEachPassedEventOnce)
{
    struct Case
    {
        const char* what;
        int mode;
        float speed;
        std::initializer_list<double> steps;
        const char* fired;  // per update, "|" between updates
    };
    // Events a at 0, b at 0.25, c at 0.75 of a 1-s clip.
    const Case cases[] = {
        {"loop crossing its end", 2, 1, {0.5, 0.6}, "ab|ca|"},
        // Two windows only: b, between the old and the new wrapped time, fires twice.
        {"loop longer than a cycle", 2, 1, {0.1, 1.5}, "a|bcab|"},
        {"loop at speed 3", 2, 3, {0.1, 0.1, 0.1, 0.1}, "ab||c|a|"},
        {"once", 1, 1, {0.5, 0.6, 1.0}, "ab|c||"},
        // c at the turn once, then again on the way down.
        {"ping-pong turning at the stop", 4, 1, {0.5, 0.6, 0.2}, "ab|c|c|"},
        {"backwards loop", 2, -1, {0.5, 0.6}, "ac|ba|"},
    };
    for (const Case& c : cases)
    {
        AnimationClip* clip = Clip(1, {{0, "a"}, {0.25f, "b"}, {0.75f, "c"}});
        AnimationState state;
        state.Init("s", clip, 0, c.mode, false);
        state.SetEnabled(true);
        state.SetSpeed(c.speed);
        s_Fired.clear();
        EXPECT_EQ(Play(state, c.steps), c.fired) << c.what;
    }
}

// A ping-pong counts its cycles to know its direction; times whose count no int holds
// (a script's huge time, a damaged speed) still wrap into the clip, forwards and back.
TEST_F(AnimationStateTest, APingPongFarOutStaysInItsClip)
{
    for (float speed : {1.0f, -1.0f})
    {
        AnimationClip* clip = Clip(1, {{0.25f, "b"}});
        AnimationState state;
        state.Init("s", clip, 0, AnimationState::kWrapPingPong, false);
        state.SetEnabled(true);
        state.SetSpeed(speed);
        Play(state, {3e9, 1e30, 0.25});
        EXPECT_GE(state.GetWrappedTime(), 0.0f) << speed;
        EXPECT_LE(state.GetWrappedTime(), 1.0f) << speed;
        state.SetSpeed(0);
        state.SetTime(-5e9f);
        state.SetSpeed(speed);  // leaving a pause reads the direction from the cycle
        Play(state, {0.25});
        EXPECT_GE(state.GetWrappedTime(), 0.0f) << speed;
        EXPECT_LE(state.GetWrappedTime(), 1.0f) << speed;
    }
}

TEST_F(AnimationStateTest, CallbacksMoveTheCursor)
{
    AnimationClip* clip = Clip(1, {{0.25f, "b"}, {0.5f, "m"}, {0.75f, "c"}});
    AnimationState state;
    state.Init("s", clip, 0, AnimationState::kWrapLoop, false);
    state.SetEnabled(true);
    // Pausing on an event stays on it; speed 1 goes on with the next.
    s_OnStateEvent = [](const AnimationEvent& event, AnimationState& s) {
        if (event.functionName == "b")
            s.SetSpeed(0);
    };
    EXPECT_EQ(Play(state, {0.6}), "b|");
    EXPECT_EQ(state.GetWrappedTime(), 0.25f);
    EXPECT_EQ(state.GetCursorState(), AnimationState::kCursorPaused);
    s_OnStateEvent = nullptr;
    state.SetSpeed(1);
    state.AdvanceStateTime(1.2, nullptr);
    EXPECT_EQ(s_Fired, "b|mc");

    // Setting the time past events skips them.
    s_Fired.clear();
    AnimationState skipped;
    skipped.Init("s", clip, 0, AnimationState::kWrapLoop, false);
    skipped.SetEnabled(true);
    skipped.SetTime(0.6f);
    EXPECT_EQ(Play(skipped, {0.3}), "c|");
}
} // namespace

namespace
{
TEST_F(AnimationStateTest, StatesFollowTheirClip)
{
    SetClipChangedCallback(AnimationState::OnClipChanged);
    AnimationClip* clip = Clip(1, {});
    AnimationState state;
    state.Init("s", clip, 0, AnimationState::kWrapLoop, false);
    state.ClearDirtyBits();
    AnimationEvent late;
    late.time = 3;
    clip->AddEvent(late);
    EXPECT_EQ(state.GetLength(), 3.0f);
    EXPECT_TRUE(state.HasFlag(AnimationState::kHasEvents));
    EXPECT_EQ(state.GetDirtyBits(), AnimationState::kRebindCurves);
    m_Clips.clear();
    DestroyOneObject(clip);
    EXPECT_EQ(state.GetClip(), nullptr);
    EXPECT_FALSE(state.HasFlag(AnimationState::kHasEvents));
    SetClipChangedCallback(nullptr);
}
} // namespace
