#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class MonoBehaviourBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGameObjectEngine();
        manager = StartScriptManager(m_Data, "BindingTestScripts.dll");
        ASSERT_NE(manager, nullptr);
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        calls = CreateManagerInSlot<DelayedCallManager>(kManagerSlotDelayedCallManager);
        StartLogCapture();
    }

    void TearDown() override
    {
        DestroyTestObjects();
        DestroyOneObject(calls);
        DestroyOneObject(time);
        DestroyOneObject(manager);
    }

    MonoBehaviour* AddScript(GameObject& gameObject, const char* className, int executionOrder = 0)
    {
        MonoBehaviour* behaviour = NewScriptBehaviour(*manager, className, executionOrder);
        gameObject.AttachComponent(*behaviour);
        return behaviour;
    }

    std::string Take()
    {
        MonoObject* calls = InvokeStatic(manager->GetAssemblyImage(2), "InvokeTrace", "Take");
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(calls)).c_str();
    }

    // The script part of a frame, in the player loop's order.
    void Frame()
    {
        calls->Update(kRunAfterInput);
        GetUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
        GetLateUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, BINDING_TEST_SCRIPTS}};
    MonoManager* manager = nullptr;
    TimeManager* time = nullptr;
    DelayedCallManager* calls = nullptr;
};
} // namespace

TEST_F(MonoBehaviourBindings, InvokeWithZeroDelayFromUpdateRunsAfterTheUpdateListInTheSameFrame)
{
    GameObject* gameObject = NewGameObject();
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
    EXPECT_EQ(calls->GetCallCount(), 0u);
}
