/*
 * Runs script coroutines frame by frame and checks when they resume, what stops them and what is
 * logged when one cannot start. A test adds a script to a game object, calls Frame and compares
 * the returned text, which names each step of the frame that left a trace and the script calls in
 * it. The delayed-call manager resumes waiting coroutines, and the counts of live coroutines and
 * pending calls show that nothing stays behind. Clock, time manager and call queue keep their
 * state between frames, so the order and length of the Frame calls matter.
 */
#include "Runtime/Mono/Coroutines/Coroutine.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

namespace
{
// Scripts run their coroutines through the real delayed-call manager and time
// manager; each frame is the script part of the player loop, and the trace
// tells in which of its steps each script call happened.
class Coroutines : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        BindingScriptsTest::SetUp();
        // A fatal failure here ends the set-up before the null pointer would be used in the next
        // line.
        ASSERT_NE(time, nullptr);
        // With a fixed step of 0.05 seconds a test can ask for one step's worth of time by calling
        // Frame(0.05).
        time->SetFixedDeltaTime(0.05f);
    }

    // Runs one step and takes the trace it left, so that calls are credited to the right step. A
    // step without a trace adds nothing, which is why an empty frame text means that no script
    // reported a call. Two steps that did are joined by a space, as in "input:start
    // fixed:FixedUpdate".
    void Step(std::string& frame, const char* stage, const std::function<void()>& run)
    {
        run();
        const std::string trace = Take();
        if (trace.empty())
            return;
        if (!frame.empty())
            frame += " ";
        frame += std::string(stage) + ":" + trace;
    }

    // One frame of dt seconds; returns "stage:calls" for each step that called scripts.
    std::string Frame(double dt = 0.1)
    {
        // The clock moves before the time manager reads it, so this frame already has the new
        // time.
        clock.now += dt;
        time->Update();
        std::string frame;
        Step(frame, "input", [&] { calls->Update(kRunAfterInput); });
        // A frame may hold no fixed step or several, and each one runs the FixedUpdate list before
        // the calls that wait for a fixed step.
        while (time->StepFixedTime())
        {
            Step(frame, "fixed", [&] { GetFixedUpdateList()->RunPass(); });
            Step(frame, "afterFixed", [&] { calls->Update(kRunAfterFixedStep); });
        }
        Step(frame, "update", [&] { GetUpdateList()->RunPass(); });
        Step(frame, "afterUpdate", [&] { calls->Update(kRunAfterUpdate); });
        Step(frame, "lateUpdate", [&] { GetLateUpdateList()->RunPass(); });
        // The calls after the update are run a second time here, following the late update. A
        // coroutine that resumed in the first run and yielded null is not resumed again by this
        // one: the tests see one resume a frame.
        Step(frame, "afterLateUpdate", [&] { calls->Update(kRunAfterUpdate); });
        Step(frame, "endOfFrame", [&] { calls->Update(kRunAtEndOfFrame); });
        return frame;
    }

    // Game time follows this clock, which moves only when Frame adds to it, so the tests do not
    // depend on how fast they run.
    ManualClock clock;
};
} // namespace

TEST_F(Coroutines, AStartCoroutineThatYieldsNullOrANumberResumesAfterTheUpdateListOfTheNextFrame)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "YieldsNull");
    // The coroutine runs up to its first yield within the call that starts it, so step0 appears in
    // the input step and not in a later one.
    EXPECT_EQ(Frame(), "input:step0");
    EXPECT_EQ(behaviour->GetCoroutineCount(), 1u);
    EXPECT_EQ(Frame(), "afterUpdate:step1");
    EXPECT_EQ(Frame(), "afterUpdate:step2");
    EXPECT_EQ(Frame(), "");
    // The last resume ran the coroutine to its end, so both the behaviour's list and the global
    // count of records are back to zero.
    EXPECT_EQ(behaviour->GetCoroutineCount(), 0u);
    EXPECT_EQ(GetLiveCoroutineCount(), 0);
}

TEST_F(Coroutines, WaitForSecondsWaitsGameTime)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "WaitsSeconds");
    EXPECT_EQ(Frame(), "input:waiting");
    const double started = time->GetCurTime();
    // Holds the game time of the last frame in which the coroutine was still waiting. With the
    // time of the resuming frame it brackets the wait: the earlier one must lie under 0.25 seconds
    // and the later one at or over it, less a rounding tolerance of 1e-5.
    double before = started;
    // Twenty frames of 0.05 seconds are about one second, far more than the wait, so the loop ends
    // in FAIL only if the coroutine is stuck.
    for (int frame = 0; frame < 20; ++frame)
    {
        const std::string trace = Frame(0.05);
        if (trace.empty())
        {
            before = time->GetCurTime();
            continue;
        }
        EXPECT_EQ(trace, "afterUpdate:waited");
        EXPECT_GE(time->GetCurTime() - started, 0.25 - 1e-5);
        EXPECT_LT(before - started, 0.25);
        return;
    }
    FAIL() << "the coroutine never resumed";
}

TEST_F(Coroutines, NaNSecondsAreRefusedWithAnErrorAndWaitOneFrame)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "WaitsNaNSeconds");
    // The script reports nothing before its yield, so the first frame is empty although the
    // coroutine has started; the logged error is the sign of it.
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(CountLogged("WaitForSeconds was given NaN seconds"), 1);
    EXPECT_EQ(Frame(), "afterUpdate:resumed");
}

TEST_F(Coroutines, TimeScaleZeroHoldsWaitForSecondsBack)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "WaitsSeconds");
    Frame();
    Take();
    time->SetTimeScale(0.0f);
    // Ten frames move the clock by a whole second, well past the 0.25 seconds of the wait, while
    // game time stands still.
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_EQ(Frame(), "");
    time->SetTimeScale(1.0f);
    std::string resumed;
    // Stops at the first frame with a trace. If none comes, the text stays empty and the check
    // below fails.
    for (int frame = 0; frame < 10 && resumed.empty(); ++frame)
        resumed = Frame();
    EXPECT_EQ(resumed, "afterUpdate:waited");
}

TEST_F(Coroutines, WaitForEndOfFrameAndWaitForFixedUpdateResumeAtTheirPoints)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "WaitsEndOfFrameThenFixedStep");
    // The first frame after a reset takes no time, so it has no fixed step.
    EXPECT_EQ(Frame(), "input:start fixed:FixedUpdate endOfFrame:endOfFrame");
    // The next frame after a reset advances too little for a fixed step.
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(Frame(0.05), "fixed:FixedUpdate afterFixed:afterFixedStep");
}

TEST_F(Coroutines, YieldingAStartedCoroutineWaitsForItAndOnlyOneCoroutineMayWait)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "WaitsForOther");
    EXPECT_EQ(Frame(), "input:outer,inner,second endOfFrame:second waits");
    EXPECT_EQ(CountLogged("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine "
                          "can wait for another coroutine!"),
              1);
    // The finished coroutine is yielded again within the same step: no wait.
    EXPECT_EQ(Frame(), "afterUpdate:inner done,outer resumed,outer again");
    EXPECT_EQ(Frame(), "");
}

TEST_F(Coroutines, StopCoroutineByNameStopsEveryCoroutineOfThatNameAndStopAllStopsTheRest)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Stopper");
    EXPECT_EQ(Frame(), "input:a,b,other");
    EXPECT_EQ(Frame(), "afterUpdate:a,b,other");
    behaviour->CallMethodByName("StopLoops");
    // One StopLoops call ends both a and b, which leaves the count at 1 for the coroutine that
    // traces other.
    EXPECT_EQ(behaviour->GetCoroutineCount(), 1u);
    EXPECT_EQ(Frame(), "afterUpdate:other");
    behaviour->CallMethodByName("StopAll");
    EXPECT_EQ(behaviour->GetCoroutineCount(), 0u);
    // Stopping a coroutine must also remove its pending delayed call, or the manager would later
    // resume one that is gone.
    EXPECT_EQ(calls->GetCallCount(), 0u);
    EXPECT_EQ(Frame(), "");
}

TEST_F(Coroutines, StopCoroutineByEnumeratorAndByCoroutineObject)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "StopsByHandle");
    EXPECT_EQ(Frame(), "input:routine,handle");
    behaviour->CallMethodByName("StopRoutine");
    EXPECT_EQ(Frame(), "afterUpdate:handle");
    behaviour->CallMethodByName("StopHandle");
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(behaviour->GetCoroutineCount(), 0u);
}

TEST_F(Coroutines, DeactivatingTheGameObjectOrDestroyingTheBehaviourStopsItsCoroutines)
{
    GameObject* first = NewGameObject();
    AddScript(*first, "Looper");
    GameObject* second = NewGameObject();
    MonoBehaviour* destroyed = AddScript(*second, "Looper");
    EXPECT_EQ(Frame(), "input:loop,loop");
    // Both loopers trace the same word, so a single loop in the next frame shows that just one of
    // the two was stopped.
    first->Deactivate(kNormalDeactivate);
    EXPECT_EQ(Frame(), "afterUpdate:loop");
    DestroyObjectImmediateChecked(destroyed, false);
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(GetLiveCoroutineCount(), 0);
    EXPECT_EQ(calls->GetCallCount(), 0u);
    // Reactivated, the behaviour runs no stopped coroutine again.
    first->Activate();
    EXPECT_EQ(Frame(), "");
}

TEST_F(Coroutines, ACoroutineWaitingForOneOfADestroyedBehaviourEndsWithIt)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* looper = AddScript(*gameObject, "Looper");
    MonoBehaviour* waiter = AddScript(*gameObject, "WaitsForLooper");
    Frame();
    Take();
    // The managed object of the looper is the argument, so the waiter's coroutine waits for one
    // that belongs to another behaviour.
    waiter->InvokeMethodOrCoroutineChecked(waiter->FindMethod("WaitFor"), looper->GetInstance());
    EXPECT_EQ(waiter->GetCoroutineCount(), 1u);
    EXPECT_EQ(looper->GetCoroutineCount(), 2u);
    DestroyObjectImmediateChecked(looper, false);
    // The coroutine waited for can no longer finish, so the waiter would hang for good if it were
    // not ended together with it.
    EXPECT_EQ(waiter->GetCoroutineCount(), 0u);
    EXPECT_EQ(calls->GetCallCount(), 0u);
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_EQ(Frame(), "");
}

TEST_F(Coroutines, AnExceptionInACoroutineIsLoggedAndEndsOnlyThatCoroutine)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Thrower");
    // Both coroutines reach their first yield here. The exception comes when bad is resumed in the
    // next frame, and good goes on to 1 in that same step.
    EXPECT_EQ(Frame(), "input:bad,good 0");
    EXPECT_EQ(Frame(), "afterUpdate:good 1");
    EXPECT_EQ(CountLogged("the coroutine failed"), 1);
    EXPECT_EQ(behaviour->GetCoroutineCount(), 1u);
    EXPECT_EQ(Frame(), "afterUpdate:good 2");
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(behaviour->GetCoroutineCount(), 0u);
}

TEST_F(Coroutines, StartsOnAnInactiveGameObjectAreRefusedWithTheError)
{
    GameObject* gameObject = NewGameObject(false);
    gameObject->SetName("Sleeper");
    MonoBehaviour* behaviour = AddScript(*gameObject, "StartChecks");
    // The script is called directly, so the test does not rely on an inactive object getting a
    // start of its own.
    ASSERT_TRUE(behaviour->CallMethodByName("TryStarts"));
    EXPECT_EQ(Take(), "enumerator null,name null,no yield null,missing null,null routine: (null),null name: (null)");
    // Two refused starts are logged without a coroutine name, while the messages for Loop and
    // Missing name theirs.
    EXPECT_EQ(CountLogged("Coroutine couldn't be started because the the game object 'Sleeper' is inactive!"), 2);
    EXPECT_EQ(CountLogged("Coroutine 'Loop' couldn't be started because the the game object 'Sleeper' is inactive!"),
              1);
    EXPECT_EQ(CountLogged("Coroutine 'Missing' couldn't be started because the the game object 'Sleeper' is "
                          "inactive!"),
              1);
    EXPECT_EQ(GetLiveCoroutineCount(), 0);
}

TEST_F(Coroutines, StartsOnAnActiveGameObjectReturnACoroutineOnlyWhileItRuns)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "StartChecks");
    ASSERT_TRUE(behaviour->CallMethodByName("TryStarts"));
    // The coroutine without a yield runs to its end inside the start call, hence ran in the trace,
    // and gives null because nothing is left to wait for.
    EXPECT_EQ(Take(), "enumerator coroutine,name coroutine,ran,no yield null,missing null,null routine: (null),null "
                      "name: (null)");
    EXPECT_EQ(CountLogged("Coroutine 'Missing' couldn't be started!"), 1);
    // The two left are those started by enumerator and by name; they are stopped below so that the
    // test leaves none running.
    EXPECT_EQ(behaviour->GetCoroutineCount(), 2u);
    behaviour->StopAllCoroutines();
}

TEST_F(Coroutines, ACoroutineWhoseObjectIsCollectedKeepsRunningAndItsRecordGoesWhenBothAreDone)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Thrower");
    Frame();
    Frame();
    Take();
    // Both Coroutine objects the script dropped are finalized: the running
    // record lives on, the finished one goes.
    InvokeStatic(manager->GetAssemblyImage(2), "CoroutineGarbage", "Collect");
    // The records of collected objects are released by this call, so it has to come before they
    // are counted.
    Coroutine::ProcessPendingManagedReleases();
    EXPECT_EQ(GetLiveCoroutineCount(), 1);
    EXPECT_EQ(Frame(), "afterUpdate:good 2");
    EXPECT_EQ(Frame(), "");
    EXPECT_EQ(behaviour->GetCoroutineCount(), 0u);
    EXPECT_EQ(GetLiveCoroutineCount(), 0);
}

namespace
{
// The other behaviour flags of the same binding table.
class BehaviourFlagBindings : public Coroutines
{
};
} // namespace

TEST_F(BehaviourFlagBindings, IsActiveAndEnabledFollowsTheUpdateRegistrationAndUseGUILayoutIsKept)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "FlagReader");
    ASSERT_TRUE(behaviour->CallMethodByName("Read"));
    // The comma separates two reports from one Read call: both flags are true in the first and
    // false in the second.
    EXPECT_EQ(Take(), "active True, layout True,active False, layout False");
    EXPECT_FALSE(behaviour->GetUseGUILayout());
}

TEST_F(Coroutines, AValueTheEngineCannotConvertIsPassedByTheManagedBinder)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "StartsWithConvertedValue");
    EXPECT_EQ(Frame(), "input:count 0");
    EXPECT_EQ(Frame(), "afterUpdate:count 1");
    EXPECT_EQ(Frame(), "");
}
