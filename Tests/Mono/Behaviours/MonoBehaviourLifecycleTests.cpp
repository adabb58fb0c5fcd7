#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace
{
class MonoBehaviourLifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartGameObjectEngine();
        MonoManager* manager = StartScriptManager(m_Data, "ScriptingTestScripts.dll");
        ASSERT_NE(manager, nullptr);
        monoManager = manager;
        m_Image = manager->GetAssemblyImage(2);
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        calls = CreateManagerInSlot<DelayedCallManager>(kManagerSlotDelayedCallManager);
        StartLogCapture();
        Take();
    }

    void TearDown() override
    {
        DestroyTestObjects();
        DestroyOneObject(calls);
        DestroyOneObject(time);
        DestroyOneObject(monoManager);
    }

    MonoBehaviour* NewScript(const char* className, int executionOrder = 0)
    {
        return NewScriptBehaviour(*static_cast<MonoManager*>(monoManager), className, executionOrder);
    }

    MonoBehaviour* AddScript(GameObject& gameObject, const char* className, int executionOrder = 0,
                             bool enabled = true)
    {
        MonoBehaviour* behaviour = NewScript(className, executionOrder);
        if (!enabled)
            behaviour->SetEnabled(false);
        gameObject.AttachComponent(*behaviour);
        return behaviour;
    }

    // The calls the scripts recorded since the last Take.
    std::string Take() { return ToString(InvokeStatic(m_Image, "Lifecycle", "Take")); }
    static std::string ToString(MonoObject* string)
    {
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(string)).c_str();
    }

    // The script part of one frame, in the player loop's order.
    void Frame()
    {
        calls->Update(kRunAfterInput);
        GetFixedUpdateList()->RunPass();
        calls->Update(kRunAfterFixedStep);
        GetUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
        GetLateUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, SCRIPTING_TEST_SCRIPTS}};
    MonoImage* m_Image = nullptr;
    TimeManager* time = nullptr;
    DelayedCallManager* calls = nullptr;
    Object* monoManager = nullptr;
};
} // namespace

TEST_F(MonoBehaviourLifecycle, AwakeOnEnableAndStartComeBeforeTheFirstUpdate)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Plain");
    ASSERT_NE(behaviour->GetInstance(), nullptr);
    EXPECT_EQ(Take(), "Plain.Awake,Plain.OnEnable");
    Frame();
    EXPECT_EQ(Take(), "Plain.Start,Plain.FixedUpdate,Plain.Update,Plain.LateUpdate");
    Frame();
    EXPECT_EQ(Take(), "Plain.FixedUpdate,Plain.Update,Plain.LateUpdate");

    // Without the start pass, the first update call runs Start itself.
    AddScript(*gameObject, "Plain");
    EXPECT_EQ(Take(), "Plain.Awake,Plain.OnEnable");
    GetUpdateList()->RunPass();
    EXPECT_EQ(Take(), "Plain.Update,Plain.Start,Plain.Update");
    calls->Update(kRunAfterInput);
    EXPECT_EQ(Take(), "");

    behaviour->SetEnabled(false);
    EXPECT_EQ(Take(), "Plain.OnDisable");
    gameObject->Deactivate(kNormalDeactivate);
    EXPECT_EQ(Take(), "Plain.OnDisable");
}

TEST_F(MonoBehaviourLifecycle, ADisabledBehaviourGetsAwakeOnlyUntilItIsEnabled)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Plain", 0, false);
    Frame();
    EXPECT_EQ(Take(), "Plain.Awake");

    behaviour->SetEnabled(true);
    EXPECT_EQ(Take(), "Plain.OnEnable");
    Frame();
    EXPECT_EQ(Take(), "Plain.Start,Plain.FixedUpdate,Plain.Update,Plain.LateUpdate");

    // On an inactive game object nothing is called until it is activated.
    GameObject* inactive = NewGameObject(false);
    AddScript(*inactive, "Plain");
    Frame();
    EXPECT_EQ(Take(), "Plain.FixedUpdate,Plain.Update,Plain.LateUpdate");
    inactive->Activate();
    EXPECT_EQ(Take(), "Plain.Awake,Plain.OnEnable");
}

TEST_F(MonoBehaviourLifecycle, AnExceptionInAwakeLeavesTheBehaviourDisabledWithoutOnEnable)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "ThrowingAwake");
    EXPECT_EQ(Take(), "ThrowingAwake.Awake,ThrowingAwake.OnDisable");
    EXPECT_FALSE(behaviour->GetEnabled());
    EXPECT_FALSE(behaviour->IsAddedToManager());
    EXPECT_TRUE(LogContains("awake failed"));
    Frame();
    EXPECT_EQ(Take(), "");
}

TEST_F(MonoBehaviourLifecycle, StartRunsOnceWhenTheBehaviourIsDisabledAndEnabledBeforeIt)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "MainAndStart");
    EXPECT_EQ(calls->GetCallCount(), 1u);  // the deferred Start
    behaviour->SetEnabled(false);
    EXPECT_EQ(calls->GetCallCount(), 0u);  // the deferred Start was cancelled
    behaviour->SetEnabled(true);
    behaviour->SetEnabled(false);
    behaviour->SetEnabled(true);
    Frame();
    Frame();
    EXPECT_EQ(Take(), "MainAndStart.Main,MainAndStart.Start");
    EXPECT_TRUE(behaviour->DidStart());
}

TEST_F(MonoBehaviourLifecycle, UpdatesRunByTheScriptsExecutionOrder)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "Late", 5);
    AddScript(*gameObject, "Early", -5);
    GetUpdateList()->RunPass();
    EXPECT_EQ(Take(), "Early.Update,Late.Update");
}

TEST_F(MonoBehaviourLifecycle, EngineMessagesAndCallsByNameReachTheScript)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Messages");
    MessageData level;
    level.SetInt(3);
    gameObject->SendMessage(kOnLevelWasLoaded, level);
    EXPECT_EQ(Take(), "Messages.OnLevelWasLoaded 3");

    EXPECT_TRUE(behaviour->CallMethodByName("Fire"));
    EXPECT_FALSE(behaviour->CallMethodByName("Aim"));  // takes a parameter
    EXPECT_FALSE(behaviour->CallMethodByName("Missing"));
    EXPECT_EQ(Take(), "Messages.Fire");

    int three = 3;
    ScriptingObjectPtr boxed = mono_value_box(mono_domain_get(), mono_get_int32_class(), &three);
    behaviour->InvokeMethodOrCoroutineChecked(behaviour->FindMethod("Aim"), boxed);
    EXPECT_EQ(Take(), "Messages.Aim 30");  // the int 3 passed as the float 3.0
    behaviour->InvokeMethodOrCoroutineChecked(behaviour->FindMethod("Aim"), nullptr);
    EXPECT_TRUE(LogContains("Calling function Aim with no parameters but the function requires 1."));
}

TEST_F(MonoBehaviourLifecycle, InvokesRunInTheDelayedCallPassesUntilCancelledOrDestroyed)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Messages");
    EXPECT_FALSE(behaviour->InvokeRepeating("Fire", 0.0f, 0.000001f));
    EXPECT_FALSE(behaviour->InvokeRepeating("Fire", 0.0f, -1.0f));
    EXPECT_FALSE(behaviour->IsInvoking());

    time->SetTime(1.0);
    behaviour->Invoke("Fire", 0.0f);
    behaviour->Invoke("Aim", 0.0f);  // no parameterless "Aim": skipped without a message
    EXPECT_TRUE(behaviour->IsInvoking("Fire"));
    EXPECT_FALSE(behaviour->IsInvoking("fire"));
    calls->Update(kRunAfterInput);
    EXPECT_EQ(Take(), "");
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(Take(), "Messages.Fire");
    EXPECT_FALSE(behaviour->IsInvoking());

    EXPECT_TRUE(behaviour->InvokeRepeating("Fire", 0.5f, 0.5f));
    time->SetTime(1.6);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(Take(), "Messages.Fire");
    behaviour->CancelInvoke("Fire");
    time->SetTime(5.0);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(Take(), "");

    behaviour->Invoke("Fire", 0.0f);
    gameObject->DetachComponentAtIndex(gameObject->GetComponentIndex(behaviour));
    DestroyOneObject(behaviour);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(calls->GetCallCount(), 0u);
    EXPECT_EQ(Take(), "");
}
