/*
 * Runs script frames by hand and compares the trace the scripts leave, once for an Invoke without
 * delay and once for a repeat rate that is too small.
 */
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

namespace
{
class MonoBehaviourBindings : public BindingScriptsTest
{
protected:
    // The script part of a frame, in the player loop's order.
    void Frame()
    {
        calls->Update(kRunAfterInput);
        GetUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
        GetLateUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
    }

};
} // namespace

TEST_F(MonoBehaviourBindings, InvokeWithZeroDelayFromUpdateRunsAfterTheUpdateListInTheSameFrame)
{
    GameObject* gameObject = NewGameObject();
    // Added first, yet After.Update is expected behind Invoker.Update: the 10 passed here decides,
    // not the order of adding.
    AddScript(*gameObject, "UpdatesAfterInvoker", 10);
    AddScript(*gameObject, "Invoker");
    Frame();
    EXPECT_EQ(Take(), "Invoker.Update,After.Update,Invoker.Fire False,Invoker.LateUpdate");
    Frame();
    EXPECT_EQ(Take(), "Invoker.Update,After.Update,Invoker.Fire False,Invoker.LateUpdate");
}

TEST_F(MonoBehaviourBindings, ARepeatRateBelowTheMinimumRaisesIntoTheScript)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "RateChecker");
    Frame();
    EXPECT_EQ(Take(), "Invoke repeat rate has to be larger than 0.00001F),invoking False,invoking True,invoking False");
    EXPECT_FALSE(behaviour->GetEnabled());
    // The call the script was refused must not stay queued, or it would still fire in a later
    // frame.
    EXPECT_EQ(calls->GetCallCount(), 0u);
}
