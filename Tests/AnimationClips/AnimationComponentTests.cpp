// The legacy Animation component: its states, plays and cross-fades, the
// queue, layer synchronisation and the updater's frame and fixed passes, with
// events recorded instead of sent to scripts.

#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/Legacy/LegacyAnimationUpdater.h"
#include "Runtime/CoreServices/Modules/LegacyAnimationInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
// Tests that watch animation events put a handler here, usually a lambda that captures their
// locals by reference. It is cleared in SetUp and again in TearDown, so a handler never reaches
// into the next test, where its captured locals would be gone.
std::function<void(const AnimationEvent&, AnimationState&, Component*)> s_OnEvent;

// Installed as the fire function for the length of a test. It passes the event on to s_OnEvent if
// one is set and returns true either way, so a test without a handler treats its events as
// delivered.
bool RecordEvent(const AnimationEvent& event, AnimationState& state, Component* owner)
{
    if (s_OnEvent)
        s_OnEvent(event, state, owner);
    return true;
}

// Owns what the tests create: Clip and Animated note each object they make, and TearDown destroys
// them. A test that gets a clip by another way, such as the copies AddClip makes, has to push it
// onto m_Clips itself.
class AnimationComponentTest : public SceneTest
{
protected:
    void SetUp() override
    {
        // The base fixture starts first and is torn down last, so the time manager and the objects
        // made here live entirely within its lifetime.
        SceneTest::SetUp();
        // The tests read their base time from this manager and then hand RunUpdatePass explicit
        // times. Its own clock stands still unless a test calls SetTime or Update.
        m_Time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        s_OnEvent = nullptr;
        AnimationState::SetFireFunction(RecordEvent);
    }
    void TearDown() override
    {
        // Events are cut off before anything is destroyed: by now the test body has returned and
        // locals captured by a handler no longer exist.
        AnimationState::SetFireFunction(nullptr);
        s_OnEvent = nullptr;
        // Game objects go before the clips, since the Animation components on them still refer to
        // the clips through their lists and states.
        for (GameObject* gameObject : m_GameObjects)
            DestroyObjectImmediateChecked(gameObject, false);
        for (AnimationClip* clip : m_Clips)
            DestroyOneObject(clip);
        // The slot is emptied before the manager is destroyed, so it does not hold a pointer to a
        // dead object in between.
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(m_Time);
        SceneTest::TearDown();
    }

    // A clip of the name over [0, length] with the events given, playing under the wrap mode.
    AnimationClip* Clip(const char* name, float length, int wrapMode = 0,
                        std::initializer_list<std::pair<float, const char*>> events = {})
    {
        auto* clip = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
        clip->Reset();
        clip->SetName(name);
        AnimationCurve curve;
        // The value rises from 0 at time 0 to 1 at the clip's end. With a length of 0 only this
        // key is set, which gives a clip without length, as the synchronisation test needs for its
        // Pose.
        curve.AddKey(Keyframe(0, 0));
        if (length > 0)
            curve.AddKey(Keyframe(length, 1));
        // The curve is there to give the clip a length and something to cut. Animated adds no
        // Light to its game objects, so the tests check state times and weights rather than an
        // animated value.
        clip->SetCurve("", ClassID(Light), PPtr<MonoScript>(), "m_Intensity", &curve);
        // The default 0 leaves the clip without a wrap mode of its own. Many tests pass 2, for a
        // clip that keeps playing past its length.
        clip->SetWrapMode(wrapMode);
        for (const auto& [time, function] : events)
        {
            AnimationEvent event;
            event.time = time;
            event.functionName = function;
            clip->AddEvent(event);
        }
        // Registering the clip here is what makes TearDown destroy it; callers only borrow the
        // pointer.
        m_Clips.push_back(clip);
        return clip;
    }

    // Makes a game object with just a Transform and an Animation, and assigns the clips in the
    // order given. The reference returned belongs to that game object, which TearDown destroys.
    Animation& Animated(const char* name, std::initializer_list<AnimationClip*> clips)
    {
        GameObject* gameObject = CreateGameObject(name, "Transform", "Animation", nullptr);
        m_GameObjects.push_back(gameObject);
        auto& animation = *gameObject->QueryComponent<Animation>();
        std::vector<PPtr<AnimationClip>> list;
        for (AnimationClip* clip : clips)
            list.push_back(PPtr<AnimationClip>(clip));
        // Setting the clips does not build states yet, so a test can still change wrap modes or
        // the culling type before the first look-up.
        animation.SetClips(list);
        return animation;
    }

    TimeManager* m_Time = nullptr;
    // Holds only the objects made by Animated. Game objects a test makes itself must be parented
    // to one of these or destroyed by the test.
    std::vector<GameObject*> m_GameObjects;
    std::vector<AnimationClip*> m_Clips;
};

TEST_F(AnimationComponentTest, StatesComeFromTheLegacyClips)
{
    AnimationClip* generic = Clip("Run", 1);
    // Only a legacy clip can become a state, so this one is passed over with a warning. It stands
    // first in the list on purpose, to show that a skipped clip leaves no gap in the state
    // indices.
    generic->SetAnimationType(AnimationClip::kGeneric);
    Animation& animation = Animated("Dancer", {generic, Clip("Walk", 2, AnimationState::kWrapLoop), Clip("Idle", 1)});
    animation.SetWrapMode(AnimationState::kWrapPingPong);
    // Reading the state list does not build it, and without states the component is not in an
    // updater list either.
    EXPECT_TRUE(animation.GetStates().empty());
    EXPECT_FALSE(animation.GetManagerNode().IsInList());
    // States are built on first use; the network interface builds them too.
    LegacyAnimationInterface* network = GetLegacyAnimationInterface();
    ASSERT_NE(network, nullptr);
    // Three clips less the generic one leave two states. This call is the first use that builds
    // them, and the single warning counted below shows that the build ran once.
    EXPECT_EQ(network->GetStateCount(animation), 2);
    EXPECT_EQ(CountLogEntries(LogType_Warning,
                              "The AnimationClip 'Run' used by the Animation component 'Dancer' must be marked as "
                              "Legacy."),
              1);
    EXPECT_EQ(animation.GetStateAtIndex(0)->GetName(), "Walk");
    EXPECT_EQ(animation.GetStateAtIndex(0)->GetWrapMode(), AnimationState::kWrapLoop);
    // A clip without a wrap mode of its own takes the component's.
    EXPECT_EQ(animation.GetState("Idle")->GetWrapMode(), AnimationState::kWrapPingPong);
    EXPECT_EQ(animation.GetState("Run"), nullptr);
    // Built states put the component in the frame list.
    EXPECT_TRUE(animation.GetManagerNode().IsInList());

    // Each record holds enabled, weight and time, and records match states by index: the first
    // belongs to Walk, the second to Idle. Writing them and reading them back must return the same
    // values.
    AnimationStateSyncRecord records[2] = {{true, 0.5f, 0.25f}, {false, 0, 0}};
    network->SetStates(animation, records, 2);
    AnimationStateSyncRecord read[2] = {};
    network->GetStates(animation, read, 2);
    EXPECT_TRUE(read[0].enabled);
    EXPECT_EQ(read[0].weight, 0.5f);
    EXPECT_EQ(read[0].time, 0.25f);
    EXPECT_FALSE(read[1].enabled);
}

TEST_F(AnimationComponentTest, PlaysAndCrossFades)
{
    Animation& animation = Animated("Dancer", {Clip("Walk", 1, 2), Clip("Run", 1, 2), Clip("Wave", 1, 2)});
    AnimationState& walk = *animation.GetState("Walk");
    AnimationState& run = *animation.GetState("Run");
    AnimationState& wave = *animation.GetState("Wave");
    // Walk and Run stay together on their first layer while Wave moves to another, so the checks
    // below can tell stopping one layer from stopping all of them.
    wave.SetLayer(1);

    // An unknown name is reported as an error, but the result is still true. The return value
    // therefore does not tell a caller whether the state exists.
    EXPECT_TRUE(animation.Play("Jump", Animation::kStopSameLayer));
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "The animation state Jump could not be played because it couldn't be found!\nPlease "
                              "attach an animation clip with the name 'Jump' or call this function only for existing "
                              "animations."),
              1);

    EXPECT_TRUE(animation.Play("Walk", Animation::kStopSameLayer));
    animation.Play("Wave", Animation::kStopSameLayer);
    EXPECT_TRUE(walk.GetEnabled());
    EXPECT_EQ(walk.GetWeight(), 1.0f);
    // A cross-fade of length 0 stops the rest of its layer at once; other layers play on.
    animation.CrossFadeNamed("Run", 0, Animation::kStopSameLayer);
    EXPECT_FALSE(walk.GetEnabled());
    EXPECT_EQ(walk.GetWeight(), 0.0f);
    EXPECT_TRUE(run.GetEnabled());
    EXPECT_EQ(run.GetWeight(), 1.0f);
    EXPECT_TRUE(wave.GetEnabled());

    // A longer one fades the others out and stops them when they reach 0.
    animation.CrossFadeNamed("Walk", 0.5f, Animation::kStopAll);
    // Half of the 0.5 s fade has passed: Walk has climbed from 0 to 0.25 / 0.5 = 0.5, and Run has
    // dropped from 1 to 0.5. The manager's clock does not move, so each pass time counts from the
    // start of the fade.
    animation.RunUpdatePass(m_Time->GetCurTime() + 0.25);
    EXPECT_NEAR(walk.GetWeight(), 0.5f, 1e-5f);
    EXPECT_NEAR(run.GetWeight(), 0.5f, 1e-5f);
    // At 0.6 s the 0.5 s fade is over. Walk holds exactly 1, and the faded states are disabled,
    // including Wave on its other layer, because the fade was started with kStopAll.
    animation.RunUpdatePass(m_Time->GetCurTime() + 0.6);
    EXPECT_EQ(walk.GetWeight(), 1.0f);
    EXPECT_FALSE(run.GetEnabled());
    EXPECT_FALSE(wave.GetEnabled());
    EXPECT_TRUE(animation.IsAnyStateEnabled());
    animation.Stop();
    EXPECT_FALSE(animation.IsAnyStateEnabled());
}

TEST_F(AnimationComponentTest, AOnceStateEndsDisabledAtTimeZero)
{
    Animation& animation = Animated("Door", {Clip("Open", 1, AnimationState::kWrapOnce)});
    // Played long after the states were made, it starts from its play time.
    animation.BuildAnimationStates();
    // The clock jumps between building the states and playing. If time were counted from the
    // build, the first pass would run far beyond the 1 s clip and end it at once.
    m_Time->SetTime(50);
    animation.Play("Open", Animation::kStopSameLayer);
    AnimationState& open = *animation.GetState("Open");
    const double start = m_Time->GetCurTime();
    animation.RunUpdatePass(start + 0.5);
    EXPECT_TRUE(open.GetEnabled());
    EXPECT_NEAR(open.GetTime(), 0.5, 1e-6);
    // 1.2 s is past the length of 1 s. A once state is not held on its last frame: it is disabled
    // and its time goes back to 0.
    animation.RunUpdatePass(start + 1.2);
    EXPECT_FALSE(open.GetEnabled());
    EXPECT_EQ(open.GetTime(), 0.0);
    EXPECT_EQ(open.GetWrappedTime(), 0.0f);
}

TEST_F(AnimationComponentTest, AQueuedPlayStartsWhenItsLayerEnds)
{
    Animation& animation = Animated("Door", {Clip("Open", 1, AnimationState::kWrapOnce), Clip("Spin", 1, 2)});
    animation.Play("Open", Animation::kStopSameLayer);
    animation.Play("Open", Animation::kQueuePlay);
    animation.Play("Open", Animation::kQueuePlay);
    // Two states for the clips and one clone for each queued play. Clones are appended behind the
    // clip states, so the queued ones are at indices 2 and 3, in the order they were queued.
    ASSERT_EQ(animation.GetStates().size(), 4u);
    AnimationState* first = animation.GetStates()[2];
    AnimationState* second = animation.GetStates()[3];
    // A clone gets a name of its own and keeps the original's name as its parent name, which lets
    // look-ups by the original name still find it.
    EXPECT_EQ(first->GetName(), "Open - Queued Clone");
    EXPECT_EQ(first->GetParentName(), "Open");
    EXPECT_EQ(animation.GetQueue().size(), 2u);
    // A looping state on another layer holds back only the plays that wait on every layer.
    animation.GetState("Spin")->SetLayer(3);
    animation.Play("Spin", Animation::kStopSameLayer);

    const double start = m_Time->GetCurTime();
    animation.RunUpdatePass(start + 0.5);
    EXPECT_FALSE(first->GetEnabled());
    // Open is 1 s long and ends in this pass. The queue is served after that in the same pass, so
    // there is no pass in between with nothing playing on the layer.
    animation.RunUpdatePass(start + 1.1);
    // The original stopped; the first clone starts, the second waits for it.
    EXPECT_FALSE(animation.GetState("Open")->GetEnabled());
    EXPECT_TRUE(first->GetEnabled());
    EXPECT_FALSE(second->GetEnabled());
    EXPECT_EQ(animation.GetQueue().size(), 1u);
    // The first clone ends: deleted in that pass; the second starts.
    animation.RunUpdatePass(start + 2.2);
    // The clone started in the pass at 1.1, so by 2.2 it has run 1.1 s and is past its length. One
    // of the four states is gone, and pointers to an ended clone must not be used after the pass.
    ASSERT_EQ(animation.GetStates().size(), 3u);
    EXPECT_FALSE(animation.HasState(first));
    EXPECT_TRUE(animation.HasState(second));
    EXPECT_TRUE(second->GetEnabled());
    EXPECT_TRUE(animation.GetQueue().empty());

    // Stopping drops what is queued; a clone that never started stays, disabled.
    animation.Play("Open", Animation::kQueuePlay);
    // Stop empties the queue but deletes no state. The four left are Open, Spin, the second clone
    // and the one just queued.
    animation.Stop();
    EXPECT_TRUE(animation.GetQueue().empty());
    EXPECT_EQ(animation.GetStates().size(), 4u);
}

TEST_F(AnimationComponentTest, PlayModeFourReachesEveryLayerAndItsQueue)
{
    Animation& animation = Animated("Dancer", {Clip("Walk", 1, 2), Clip("Wave", 1, 2), Clip("Open", 1, 1)});
    animation.GetState("Wave")->SetLayer(2);
    animation.Play("Walk", Animation::kStopSameLayer);
    animation.Play("Wave", Animation::kStopSameLayer);
    AnimationState* queued = animation.QueueCrossFadeNamed("Open", 0, 0, Animation::kStopSameLayer);
    ASSERT_NE(queued, nullptr);
    // The clone moves to a layer where nothing else plays, so only a stop that ignores layers can
    // reach it.
    queued->SetLayer(5);
    animation.CrossFadeNamed("Walk", 0.5f, Animation::kStopAll);
    EXPECT_TRUE(animation.GetQueue().empty());
    // The fade takes 0.5 s, so at 0.6 s Wave has reached weight 0 and been stopped. The dropped
    // clone has by then left the state list as well as the queue.
    animation.RunUpdatePass(m_Time->GetCurTime() + 0.6);
    EXPECT_FALSE(animation.GetState("Wave")->GetEnabled());
    EXPECT_FALSE(animation.HasState(queued));
}

TEST_F(AnimationComponentTest, QueuedPlaysFollowTheRunningState)
{
    Animation& animation = Animated("Walker", {Clip("Walk", 1, AnimationState::kWrapOnce)});
    animation.Play("Walk", Animation::kStopSameLayer);
    AnimationState* first = animation.QueueCrossFadeNamed("Walk", 0, 0, Animation::kStopSameLayer);
    AnimationState* second = animation.QueueCrossFadeNamed("Walk", 0, 0, Animation::kStopSameLayer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "Walk - Queued Clone");
    EXPECT_TRUE(first->HasFlag(AnimationState::kClone | AnimationState::kQueuedClone));
    // Queueing an unknown name returns null and logs the same error as Play, so callers have to
    // check the result before using it.
    EXPECT_EQ(animation.QueueCrossFadeNamed("Jump", 0, 0, 0), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "The animation state Jump could not be played because it couldn't be "
                                             "found!\nPlease attach an animation clip with the name 'Jump' or call "
                                             "this function only for existing animations."),
              1);

    const double start = m_Time->GetCurTime();
    // The three runs of the 1 s clip one after another: Walk ends in the pass at 1.1 and the first
    // clone starts there; it is still running at 2.05, after 0.95 s, and ends at 2.5, where the
    // second starts; that one is at 0.7 s in the pass at 3.2 and over at 3.6. A queued state
    // counts from the pass that starts it, not from the exact end of the one before.
    for (double t : {0.5, 0.9, 1.1, 1.6, 2.05, 2.5, 3.2, 3.6})
    {
        // The manager's clock moves along with the pass time, so a state started within the pass
        // gets the same time base as the pass itself.
        m_Time->SetTime(start + t);
        animation.RunUpdatePass(start + t);
        // The clone starts in the pass in which Walk stops; the second waits for the first.
        EXPECT_EQ(animation.GetState("Walk")->GetEnabled(), t < 1) << t;
        if (t > 1 && t < 2.1)
        {
            EXPECT_TRUE(first->GetEnabled()) << t;
            EXPECT_FALSE(second->GetEnabled()) << t;
        }
        // At 2.5 and 3.2 the first clone must not be touched any more: it was deleted, and only
        // HasState, which is handed the pointer to look for, is asked about it.
        if (t > 2.1 && t < 3.5)
        {
            EXPECT_FALSE(animation.HasState(first)) << t;
            EXPECT_TRUE(second->GetEnabled()) << t;
        }
        // IsPlaying takes the name of the original and also counts its clones. At 1.1 Walk itself
        // is already disabled, yet the answer is true until the last clone ends.
        EXPECT_EQ(animation.IsPlaying("Walk"), t < 3.5) << t;
    }
    EXPECT_FALSE(animation.IsPlaying("Walk"));
    EXPECT_FALSE(animation.IsAnyStateEnabled());

    // Stopping by name drops the queued clones of the name; they stay, disabled.
    AnimationState* waiting = animation.QueueCrossFadeNamed("Walk", 0, 0, 0);
    animation.Play("Walk", Animation::kStopSameLayer);
    // Stopping by the original's name also reaches clones that still wait. As with Stop, they
    // leave the queue at once while their state stays in the list.
    animation.StopNamed("Walk");
    EXPECT_TRUE(animation.GetQueue().empty());
    EXPECT_TRUE(animation.HasState(waiting));
    EXPECT_FALSE(animation.IsPlaying("Walk"));
}

TEST_F(AnimationComponentTest, BlendRewindAndStatesOfOtherComponents)
{
    Animation& animation = Animated("Dancer", {Clip("Walk", 2, 2), Clip("Run", 2, 2)});
    Animation& other = Animated("Other", {Clip("Walk", 2, 2)});
    animation.Play("Run", Animation::kStopSameLayer);
    AnimationState& run = *animation.GetState("Run");
    AnimationState& walk = *animation.GetState("Walk");
    // Blending moves one state towards a target weight, here 0.5 over 1 s, and leaves the rest of
    // the layer alone. After 0.5 s Walk is at 0.25, while Run keeps weight 1 throughout.
    animation.BlendNamed("Walk", 0.5f, 1);
    const double start = m_Time->GetCurTime();
    animation.RunUpdatePass(start + 0.5);
    EXPECT_NEAR(walk.GetWeight(), 0.25f, 1e-5f);
    animation.RunUpdatePass(start + 1);
    EXPECT_NEAR(walk.GetWeight(), 0.5f, 1e-5f);
    EXPECT_EQ(run.GetWeight(), 1.0f);
    EXPECT_TRUE(run.GetEnabled());

    // Rewinding by name resets only Run; Walk keeps the 1 s it has played since the blend began.
    // The call without a name then resets the rest.
    animation.RewindNamed("Run");
    EXPECT_EQ(run.GetTime(), 0.0);
    EXPECT_NEAR(walk.GetTime(), 1.0, 1e-5);
    animation.Rewind();
    EXPECT_EQ(walk.GetTime(), 0.0);

    // Both components have a state named Walk, so a check by name alone would accept this one. The
    // component goes by the state itself and refuses it.
    AnimationState& foreign = *other.GetState("Walk");
    EXPECT_FALSE(animation.Blend(foreign, 1, 0));
    animation.CrossFade(foreign, 0, 0, true);
    // One error comes from Blend and one from CrossFade. Only Blend also reports the refusal
    // through its result.
    EXPECT_EQ(CountLogEntries(LogType_Error,
                              "The animation state Walk could not be played because it is not attached to the "
                              "animation component!\nYou have to provide an animation state that is attached to the "
                              "same animation component."),
              2);
    EXPECT_FALSE(foreign.GetEnabled());
}

TEST_F(AnimationComponentTest, TheDefaultClipPlaysWhenItHasAState)
{
    AnimationClip* walk = Clip("Walk", 1, 2);
    Animation& animation = Animated("Walker", {walk});
    // Without a default clip the call just returns false. The log count of 1 further down shows
    // that only a default clip missing from the list is reported.
    EXPECT_FALSE(animation.PlayDefaultAnimation(Animation::kStopAll));
    animation.SetClip(PPtr<AnimationClip>(Clip("Elsewhere", 1)));
    EXPECT_FALSE(animation.PlayDefaultAnimation(Animation::kStopAll));
    EXPECT_EQ(CountLogEntries(LogType_Log, "Default clip could not be found in attached animations list."), 1);
    animation.SetClip(PPtr<AnimationClip>(walk));
    // Queueing adds an entry even though nothing is playing; the play itself is left to a later
    // update pass.
    EXPECT_TRUE(animation.PlayDefaultAnimation(Animation::kQueuePlay));
    EXPECT_EQ(animation.GetQueue().size(), 1u);
    // With kStopAll the default state is enabled immediately and the entry queued just before is
    // dropped.
    EXPECT_TRUE(animation.PlayDefaultAnimation(Animation::kStopAll));
    EXPECT_TRUE(animation.GetState("Walk")->GetEnabled());
    EXPECT_TRUE(animation.GetQueue().empty());
}

TEST_F(AnimationComponentTest, ClipsAddedAndRemovedAtRunTime)
{
    AnimationClip* walk = Clip("Walk", 1, 2);
    walk->SetSampleRate(30);
    Animation& animation = Animated("Walker", {walk});
    animation.BuildAnimationStates();

    // Adding a clip under the name it already has makes no copy: the list keeps its one entry and
    // the state still uses the same clip.
    animation.AddClip(*walk, "Walk");
    ASSERT_EQ(animation.GetClips().size(), 1u);
    EXPECT_EQ(static_cast<AnimationClip*>(animation.GetClips()[0]), walk);
    EXPECT_EQ(animation.GetState("Walk")->GetClip(), walk);

    // Any other name needs a clip of its own, as the name belongs to the clip. The component makes
    // a renamed copy and leaves the source as it was.
    animation.AddClip(*walk, "Stroll");
    AnimationClip* stroll = animation.GetClips()[1];
    ASSERT_NE(stroll, nullptr);
    EXPECT_NE(stroll, walk);
    // The copy was not made by Clip, so it has to be registered here for TearDown to destroy it.
    m_Clips.push_back(stroll);
    EXPECT_STREQ(stroll->GetName(), "Stroll");
    EXPECT_EQ(animation.GetState("Stroll")->GetClip(), stroll);

    // The window is given in frames. At 30 frames a second, frames 10 to 20 run from 1/3 s to 2/3
    // s, and the copy is shifted to begin at 0, which makes it 1/3 s long.
    animation.AddClip(*walk, "Middle", 10, 20);
    AnimationClip* middle = animation.GetClips()[2];
    m_Clips.push_back(middle);
    ASSERT_EQ(middle->GetFloatCurves().size(), 1u);
    const AnimationCurve& cut = middle->GetFloatCurves()[0].curve;
    // The source has no keys inside the window, so both keys are made at its borders. The first
    // takes the value the source curve has at 1/3 s.
    ASSERT_EQ(cut.GetKeyCount(), 2);
    EXPECT_EQ(cut.GetKey(0).time, 0.0f);
    EXPECT_NEAR(cut.GetKey(1).time, 1 / 3.0f, 1e-5f);
    EXPECT_NEAR(cut.GetKey(0).value, walk->GetFloatCurves()[0].curve.Evaluate(1 / 3.0f), 1e-5f);
    EXPECT_NEAR(animation.GetState("Middle")->GetLength(), 1 / 3.0f, 1e-5f);

    // A frame rate of 0 (scripts can set it) cuts no window at all.
    walk->SetSampleRate(0);
    animation.AddClip(*walk, "Nothing", 10, 20);
    m_Clips.push_back(animation.GetClips()[3]);
    EXPECT_TRUE(static_cast<AnimationClip*>(animation.GetClips()[3])->GetFloatCurves().empty());

    const size_t states = animation.GetStates().size();
    // Removing a clip that is not in the list leaves the states as they were.
    animation.RemoveClip(*Clip("Absent", 1));
    EXPECT_EQ(animation.GetStates().size(), states);
    EXPECT_EQ(animation.GetDirtyMask() & Animation::kRebindCurves, Animation::kRebindCurves);
    animation.RemoveClipNamed("Stroll");
    EXPECT_EQ(animation.GetState("Stroll"), nullptr);
    // Walk, Middle and Nothing remain; removal by name takes the clip out of the list together
    // with its state.
    EXPECT_EQ(animation.GetClips().size(), 3u);
}

TEST_F(AnimationComponentTest, RemovingAClipDropsItsQueuedPlays)
{
    AnimationClip* open = Clip("Open", 1, AnimationState::kWrapOnce);
    Animation& animation = Animated("Door", {open});
    animation.Play("Open", Animation::kStopSameLayer);
    // Adds a clone that plays the same clip as the original, so removing the clip has to find both
    // states and the queue entry.
    animation.QueueCrossFadeNamed("Open", 0, 0, 0);
    animation.RemoveClip(*open);
    EXPECT_TRUE(animation.GetStates().empty());
    EXPECT_TRUE(animation.GetQueue().empty());
    // A last pass over the emptied component: a queue entry or state left behind would now be
    // followed to deleted memory.
    animation.RunUpdatePass(m_Time->GetCurTime() + 2);
}

TEST_F(AnimationComponentTest, ClipsRemovedFromAnEventGoAtTheEndOfThePass)
{
    // The event lies at 0.25 s, so the single pass to 0.5 s below crosses it once.
    AnimationClip* walk = Clip("Walk", 1, 2, {{0.25f, "Drop"}});
    AnimationClip* run = Clip("Run", 1, 2);
    Animation& animation = Animated("Walker", {walk, run});
    animation.Play("Walk", Animation::kStopSameLayer);
    animation.Blend(*animation.GetState("Run"), 1, 0);
    animation.QueueCrossFadeNamed("Walk", 0, 0, 0);
    AnimationState* firing = animation.GetState("Walk");
    int calls = 0;
    s_OnEvent = [&](const AnimationEvent&, AnimationState& state, Component* owner) {
        ++calls;
        EXPECT_EQ(&state, firing);
        auto& self = *static_cast<Animation*>(owner);
        // This runs while the update pass is still working on the firing state. Its removal can
        // therefore only mark it; deleting it here would leave the pass with a dangling state when
        // the handler returns.
        self.RemoveClip(*walk);
        self.RemoveClipNamed("Run");
        // Reuses the name of a state that is marked but not yet deleted. The new state must be
        // found under the name, and the clean-up at the end of the pass must not take it along.
        self.AddClip(*run, "Walk");
        // The marked states are gone for every look-up at once.
        EXPECT_EQ(self.GetState("Run"), nullptr);
        EXPECT_NE(self.GetState("Walk"), firing);
        EXPECT_TRUE(self.GetQueue().empty());
    };
    animation.RunUpdatePass(m_Time->GetCurTime() + 0.5);
    // Neither the dropped clone nor the new Walk state fires in this pass.
    EXPECT_EQ(calls, 1);
    // The old Walk, Run and the queued clone have been deleted, and only the state added in the
    // handler is left.
    ASSERT_EQ(animation.GetStates().size(), 1u);
    EXPECT_EQ(animation.GetStates()[0]->GetName(), "Walk");
    EXPECT_NE(animation.GetStates()[0]->GetClip(), walk);
    // Run was added under another name, so this state plays a copy, which the test must hand to
    // TearDown.
    m_Clips.push_back(animation.GetStates()[0]->GetClip());
}

TEST_F(AnimationComponentTest, SyncedLayersShareTheirNormalisedTime)
{
    Animation& animation = Animated("Legs", {Clip("Walk", 1, 2), Clip("Run", 2, 2), Clip("Pose", 0, 2)});
    animation.BuildAnimationStates();
    for (AnimationState* state : animation.GetStates())
    {
        // Layer and weight are the same for every state, so the shared time is a plain average of
        // those that take part.
        state->SetLayer(1);
        state->SetEnabled(true);
        state->SetWeight(0.5f);
    }
    AnimationState& walk = *animation.GetState("Walk");
    AnimationState& run = *animation.GetState("Run");
    AnimationState& pose = *animation.GetState("Pose");
    EXPECT_EQ(pose.GetLength(), 0.0f);
    walk.SetTime(0.5f);
    // Adding the layer twice must leave one entry, so the layer is not synchronised twice in a
    // pass.
    animation.AddSyncedLayer(1);
    animation.AddSyncedLayer(1);
    EXPECT_EQ(animation.GetSyncedLayers().size(), 1u);
    // The pass runs at the current time, so nothing advances by playing and the changes in time
    // come from the synchronisation alone.
    animation.RunUpdatePass(m_Time->GetCurTime());
    // Normalised: walk at 0.5 of 1 s, run at 0 of 2 s -> both at 0.25 of their length.
    EXPECT_FLOAT_EQ(static_cast<float>(walk.GetTime()), 0.25f);
    EXPECT_FLOAT_EQ(static_cast<float>(run.GetTime()), 0.5f);
    // Speeds follow: one length per (1 + 0.5) / 2 s.
    EXPECT_FLOAT_EQ(walk.GetEffectiveSpeed(), 0.75f);
    // In lengths per second Walk runs at 1/1 and Run at 1/2, an average of 0.75. Turned back into
    // seconds of each clip, that is 0.75 * 1 for Walk and 0.75 * 2 = 1.5 for Run.
    EXPECT_FLOAT_EQ(run.GetEffectiveSpeed(), 1.5f);
    // The state without length takes no part and stays finite.
    EXPECT_EQ(pose.GetTime(), 0.0);
    // Normalising divides by the length, so a state of length 0 would bring infinity or NaN into
    // the shared average if it were counted.
    EXPECT_TRUE(std::isfinite(pose.GetEffectiveSpeed()));

    // Weights of 0 change nothing.
    for (AnimationState* state : animation.GetStates())
        state->SetWeight(0);
    // With all weights at 0 there is no total to divide by. The layer is then left as it is, and
    // Walk keeps its 0.9 s.
    walk.SetTime(0.9f);
    animation.RunUpdatePass(m_Time->GetCurTime());
    EXPECT_FLOAT_EQ(static_cast<float>(walk.GetTime()), 0.9f);
}

// The component as data of class version 2 stored it: a visibility flag where the culling type is now.
struct StoredAnimationVersion2
{
    PPtr<Object> gameObject;
    UInt8 enabled = 1;
    PPtr<Object> clip;
    std::vector<PPtr<Object>> clips;
    int wrapMode = 0;
    bool animateOnlyIfVisible = true;
    bool playAutomatically = false;
    bool animatePhysics = false;
    static const char* GetTypeString() { return "Animation"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes in with the layout, and the reader uses it to tell that this data needs
        // converting. The order of the transfers below is the stored byte layout, so it must not
        // be rearranged.
        transfer.SetVersion(2);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // The enabled flag takes a single byte; padding follows so that the next field starts on
        // an aligned offset.
        transfer.Align();
        transfer.Transfer(clip, "m_Animation");
        transfer.Transfer(clips, "m_Animations");
        transfer.Transfer(wrapMode, "m_WrapMode");
        // In this layout the flag stands before the automatic play flag, while the later layout
        // puts the culling type at the very end.
        transfer.Transfer(animateOnlyIfVisible, "m_AnimateIfVisible");
        transfer.Transfer(playAutomatically, "m_PlayAutomatically");
        // Stored under its older name; the component has to read it as what version 3 calls
        // m_AnimatePhysics.
        transfer.Transfer(animatePhysics, "m_PlayFixedFrameRate");
        transfer.Align();
    }
};

// The current layout, as far as the culling type.
struct StoredAnimationVersion3
{
    PPtr<Object> gameObject;
    UInt8 enabled = 1;
    PPtr<Object> clip;
    std::vector<PPtr<Object>> clips;
    int wrapMode = 0;
    bool playAutomatically = true;
    bool animatePhysics = false;
    int cullingType = 0;
    static const char* GetTypeString() { return "Animation"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // With this version no visibility flag is converted, and the culling type is read as a
        // number of its own.
        transfer.SetVersion(3);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(clip, "m_Animation");
        transfer.Transfer(clips, "m_Animations");
        transfer.Transfer(wrapMode, "m_WrapMode");
        transfer.Transfer(playAutomatically, "m_PlayAutomatically");
        transfer.Transfer(animatePhysics, "m_AnimatePhysics");
        // The two flags before take one byte each, so padding is needed before the 4-byte culling
        // type.
        transfer.Align();
        transfer.Transfer(cullingType, "m_CullingType");
    }
};

TEST_F(AnimationComponentTest, StoredCullingByBoundsCullsByRenderers)
{
    Animation& animation = Animated("Stored", {});
    // The same component is read over and over, each pass replacing the last value. Stored 0 stays
    // 0, while 1, 2 and 3 all become 1.
    for (int stored : {0, 1, 2, 3})
    {
        StoredAnimationVersion3 data;
        data.cullingType = stored;
        TypeTree tree;
        // The type tree describes the stored layout by field name and type. Reading through it
        // lets the component take data whose layout differs from its own.
        BuildValueTypeTree(data, tree, "Animation");
        ByteVector bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueInto(data, bytes));
        ReadObjectSafe(animation, tree, bytes);
        EXPECT_EQ(animation.GetCullingType(), stored == 0 ? 0 : 1) << stored;
    }
}

TEST_F(AnimationComponentTest, OlderDataCullsByVisibility)
{
    Animation& animation = Animated("Old", {});
    for (bool visible : {true, false})
    {
        StoredAnimationVersion2 stored;
        stored.animateOnlyIfVisible = visible;
        // Set to a value the test can recognise, so the check below proves that the renamed field
        // arrives and is not just left out.
        stored.animatePhysics = true;
        TypeTree tree;
        BuildValueTypeTree(stored, tree, "Animation");
        ByteVector bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueInto(stored, bytes));
        ReadObjectSafe(animation, tree, bytes);
        // The flag maps directly: animating only when visible becomes culling type 1, and
        // animating regardless becomes 0.
        EXPECT_EQ(animation.GetCullingType(), visible ? 1 : 0);
        EXPECT_TRUE(animation.GetAnimatePhysics());
        EXPECT_FALSE(animation.GetPlayAutomatically());
    }
}

TEST_F(AnimationComponentTest, PlaysAutomaticallyWhenLoadedInAnActiveGameObject)
{
    const struct
    {
        // The load modes that should start the default clip, next to two that should not: a load
        // still on the loading thread, and the default mode.
        int mode;
        bool plays;
    } cases[] = {{kDidLoadFromDisk, true},
                 {kDidLoadFromThread, false},
                 {kInstantiateOrCreateFromCodeAwakeFromLoad, true},
                 {kActivateAwakeFromLoad, true},
                 {kDefaultAwakeFromLoad, false}};
    for (const auto& c : cases)
    {
        AnimationClip* walk = Clip("Walk", 1, 2);
        // Idle comes first in the list and Walk is set as the default, so a component that simply
        // played its first clip would fail here.
        Animation& animation = Animated("Walker", {Clip("Idle", 1, 2), walk});
        animation.SetClip(PPtr<AnimationClip>(walk));
        animation.FinishLoading(static_cast<ObjectLoadMode>(c.mode));
        // The state list is looked at first because GetState would build the states. Where nothing
        // played there may be none, and the null then counts as not playing.
        AnimationState* state = animation.GetStates().empty() ? nullptr : animation.GetState("Walk");
        EXPECT_EQ(state && state->GetEnabled(), c.plays) << c.mode;
    }
    // Not without play automatically, nor in an inactive game object.
    AnimationClip* walk = Clip("Walk", 1, 2);
    Animation& manual = Animated("Manual", {walk});
    manual.SetClip(PPtr<AnimationClip>(walk));
    manual.SetPlayAutomatically(false);
    manual.FinishLoading(kDidLoadFromDisk);
    EXPECT_FALSE(manual.IsAnyStateEnabled());
    Animation& inactive = Animated("Inactive", {walk});
    inactive.SetClip(PPtr<AnimationClip>(walk));
    // Deactivated before loading finishes, so the mode that started the clip above must not do so
    // here.
    inactive.GetGameObject().SetActive(false);
    inactive.FinishLoading(kDidLoadFromDisk);
    EXPECT_FALSE(inactive.IsAnyStateEnabled());
}

TEST_F(AnimationComponentTest, CullingFollowsTheHierarchysRenderers)
{
    // The clip is 10 s long, far more than the times used here, so leaving the updater list can
    // only be due to culling and not to the clip ending.
    Animation& animation = Animated("Flag", {Clip("Wave", 10, 2)});
    GameObject* pole = CreateGameObject("Pole", "Transform", "MeshRenderer", nullptr);
    GameObject* cloth = CreateGameObject("Cloth", "Transform", "MeshRenderer", nullptr);
    // Children go with the animated game object.
    Transform* root = animation.GetGameObject().QueryComponent<Transform>();
    pole->QueryComponent<Transform>()->SetParent(root);
    cloth->QueryComponent<Transform>()->SetParent(root);
    auto& poleRenderer = *pole->QueryComponent<Renderer>();
    auto& clothRenderer = *cloth->QueryComponent<Renderer>();

    // A value set by code is folded the same way as a stored one, so 3 reads back as 1.
    animation.SetCullingType(3);
    EXPECT_EQ(animation.GetCullingType(), 1);
    animation.Play("Wave", Animation::kStopSameLayer);
    ASSERT_EQ(animation.GetContainedRenderers().size(), 2u);
    // The component registers itself as the callback's user data. The same pair of function and
    // pointer identifies the registration when it is taken off again.
    EXPECT_TRUE(poleRenderer.HasEventCallback(Animation::OnRendererEvent, &animation));
    // The state is playing, but neither renderer has been seen yet, so the component is kept out
    // of the updater's list.
    EXPECT_FALSE(animation.GetManagerNode().IsInList());

    // Seen: listed, and brought to the current time in the same call.
    AnimationState& wave = *animation.GetState("Wave");
    const double start = m_Time->GetCurTime();
    // Time moves on without an update pass, as it does for a culled component.
    m_Time->SetTime(start + 0.5);
    poleRenderer.RendererBecameVisible();
    EXPECT_TRUE(animation.GetManagerNode().IsInList());
    EXPECT_NEAR(wave.GetTime(), 0.5, 1e-6);
    // With two renderers visible, losing one must not cull the component. It leaves the list only
    // when the last one becomes invisible.
    clothRenderer.RendererBecameVisible();
    poleRenderer.RendererBecameInvisible();
    EXPECT_TRUE(animation.GetManagerNode().IsInList());
    clothRenderer.RendererBecameInvisible();
    EXPECT_FALSE(animation.GetManagerNode().IsInList());

    // A renderer that goes takes itself off the list.
    DestroyObjectImmediateChecked(pole, false);
    // The list holds plain references to renderers of other game objects, so a destroyed one must
    // be gone from it before the component next looks through it.
    EXPECT_EQ(animation.GetContainedRenderers().size(), 1u);

    // Culling off: no renderer is watched, and the component is listed again.
    animation.SetCullingType(0);
    EXPECT_TRUE(animation.GetContainedRenderers().empty());
    EXPECT_FALSE(clothRenderer.HasEventCallback(Animation::OnRendererEvent, &animation));
    // Cloth is still invisible at this point; the component is listed because visibility no longer
    // matters.
    EXPECT_TRUE(animation.GetManagerNode().IsInList());
}

// Frames of 0.1 s with fixed steps of 0.03 s: three or four fixed steps a frame.
class AnimationUpdaterTest : public AnimationComponentTest
{
protected:
    void SetUp() override
    {
        AnimationComponentTest::SetUp();
        // A fixed capture rate makes each Update advance by exactly 1/10 s, whatever the real
        // clock does, so the expected times can be worked out.
        m_Time->SetCaptureFramerate(10);
        m_Time->SetFixedDeltaTime(0.03f);
        // Past the start frames, which do not advance.
        for (int i = 0; i < 3; ++i)
            Frame();
    }

    // One frame as the player loop runs it: the hook in every fixed step,
    // then once in the frame pass. The times the watched state advanced to.
    std::vector<double> Frame(AnimationState* watched = nullptr)
    {
        std::vector<double> seen;
        // The tests go through the registered hook and not the updater itself, so they also cover
        // its registration and the way it tells a fixed step from the frame pass.
        PlayerLoopHook hook = GetPlayerLoopHooks().LegacyAnimationUpdate;
        m_Time->Update();
        m_FixedSteps = 0;
        auto run = [&] {
            // An advance is noticed by comparing the state's time before and after the hook, so a
            // pass that skips the component leaves no entry. That is what lets the size of the
            // result count the passes that counted.
            const double before = watched ? watched->GetTime() : 0;
            hook();
            if (watched && watched->GetTime() != before)
                seen.push_back(watched->GetTime());
        };
        // StepFixedTime returns true for each fixed step still due in this frame. During the loop
        // the manager is in its fixed step, which is how the hook knows which list to run.
        while (m_Time->StepFixedTime())
        {
            ++m_FixedSteps;
            run();
        }
        // The frame pass comes once, after the fixed steps, as in the player loop.
        run();
        return seen;
    }

    // The number of fixed steps the last call of Frame ran; it varies between frames because 0.1
    // is not a multiple of 0.03.
    int m_FixedSteps = 0;
};

TEST_F(AnimationUpdaterTest, PhysicsAnimationAdvancesInEveryFixedStep)
{
    ASSERT_NE(GetPlayerLoopHooks().LegacyAnimationUpdate, nullptr);
    Animation& animation = Animated("Crane", {Clip("Lift", 100, 2)});
    // Chosen before the first play, so the component is entered straight into the fixed list.
    animation.SetAnimatePhysics(true);
    animation.Play("Lift", Animation::kStopSameLayer);
    AnimationState& lift = *animation.GetState("Lift");
    LegacyAnimationUpdater& updater = *GetLegacyAnimationUpdater();
    EXPECT_EQ(updater.GetFixedList().size_slow(), 1u);
    EXPECT_EQ(updater.GetFrameList().size_slow(), 0u);

    const double playedAt = m_Time->GetCurTime();
    for (int frame = 0; frame < 3; ++frame)
    {
        const std::vector<double> advances = Frame(&lift);
        // Once per fixed step, on the fixed clock, and never in the frame pass.
        EXPECT_GE(m_FixedSteps, 3);
        // One entry for each fixed step and none more: an advance in the frame pass would make the
        // list one longer.
        ASSERT_EQ(static_cast<int>(advances.size()), m_FixedSteps);
        EXPECT_NEAR(advances.back(), m_Time->GetFixedTime() - playedAt, 1e-5);
        // Two steps next to each other lie one fixed delta apart, so the state follows the fixed
        // clock and not the 0.1 s of the frame.
        EXPECT_NEAR(advances[1] - advances[0], 0.03, 1e-5);
    }

    // Switching moves it to the other list at once.
    animation.SetAnimatePhysics(false);
    EXPECT_EQ(updater.GetFixedList().size_slow(), 0u);
    EXPECT_EQ(updater.GetFrameList().size_slow(), 1u);
    const std::vector<double> advances = Frame(&lift);
    // The fixed steps still run in this frame but no longer touch the state. Its single advance
    // comes from the frame pass and takes it from the last fixed time up to the frame's time.
    ASSERT_EQ(advances.size(), 1u);
    EXPECT_NEAR(advances[0], m_Time->GetCurTime() - playedAt, 1e-5);
}

TEST_F(AnimationUpdaterTest, ComponentsLeavingFromEventsAreSkipped)
{
    // The event at 0.05 s falls inside the first 0.1 s frame, so it fires while the other two
    // components still wait for their turn in the same pass.
    Animation& first = Animated("First", {Clip("Go", 1, 2, {{0.05f, "Leave"}})});
    Animation& second = Animated("Second", {Clip("Go", 1, 2)});
    Animation& third = Animated("Third", {Clip("Go", 1, 2)});
    for (Animation* animation : {&first, &second, &third})
        animation->Play("Go", Animation::kStopSameLayer);
    // The ID is kept because the reference to the component dangles once it is destroyed, while
    // looking up the ID then gives null.
    const InstanceID secondID = second.GetInstanceID();
    std::string fired;
    // The first disables itself and destroys the second, which still waits.
    s_OnEvent = [&](const AnimationEvent& event, AnimationState&, Component* owner) {
        fired += owner->GetName();
        fired += event.functionName.c_str();
        auto* self = static_cast<Animation*>(owner);
        self->SetEnabled(false);
        // Only the component is destroyed; its game object stays and is left for TearDown. The
        // updater must not have stored the second component as its next one, or it would go on
        // from a dead object.
        DestroyObjectImmediateChecked(Object::IDToPointer(secondID), false);
    };
    AnimationState& thirdState = *third.GetState("Go");
    // The third component is still updated, and exactly once, although the first left the list and
    // the second was destroyed while the list was being walked.
    EXPECT_EQ(Frame(&thirdState).size(), 1u);
    EXPECT_EQ(fired, "FirstLeave");
    EXPECT_EQ(Object::IDToPointer(secondID), nullptr);
    LegacyAnimationUpdater& updater = *GetLegacyAnimationUpdater();
    // The first left by disabling itself and the second by being destroyed, so only the third is
    // still listed.
    EXPECT_EQ(updater.GetFrameList().size_slow(), 1u);
    EXPECT_EQ(&updater.GetFrameList().front(), &third);
}
} // namespace
