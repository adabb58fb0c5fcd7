#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingObjectQueries.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace
{
// A frame's plans for the actors, and the Updates it and the next frame make.
struct PlannedFrame
{
    const char* name;
    std::vector<std::pair<int, const char*>> plans;
    const char* frame;  // the Updates of the frame the plans run in
    const char* next;   // and of the frame after it
};

class MonoBehaviourLifecycle : public ::testing::Test
{
protected:
    // The engine has to be up before the script manager, and the manager before its image can be
    // asked for. The closing Take throws away anything already in the scripts' list, so a test
    // starts from an empty record.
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

    // Test objects go first, while the managers they were registered with still exist. The script
    // manager goes last, after the delayed calls and the time.
    void TearDown() override
    {
        DestroyTestObjects();
        DestroyOneObject(calls);
        DestroyOneObject(time);
        DestroyOneObject(monoManager);
    }

    // The behaviour is created but not attached to a game object, so none of its script methods
    // have been called through attachment yet.
    MonoBehaviour* NewScript(const char* className, int executionOrder = 0)
    {
        return NewScriptBehaviour(*static_cast<MonoManager*>(monoManager), className, executionOrder);
    }

    // The enabled flag must be set before AttachComponent, because attaching to an active game
    // object runs Awake and, for an enabled behaviour, OnEnable at once. Disabling afterwards
    // would add OnEnable and OnDisable to the record.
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
    // The cast to MonoString is unchecked, so the invoked method has to return a string.
    static std::string ToString(MonoObject* string)
    {
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(string)).c_str();
    }

    // The script part of one frame, in the player loop's order.
    void Frame()
    {
        // This pass runs the deferred Start calls, which is why Start is recorded ahead of
        // FixedUpdate in a behaviour's first frame. Frame does not move the game time; a test that
        // needs a later time sets it itself.
        calls->Update(kRunAfterInput);
        GetFixedUpdateList()->RunPass();
        calls->Update(kRunAfterFixedStep);
        GetUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
        GetLateUpdateList()->RunPass();
        // A second pass in the same mode gives delayed calls made during LateUpdate a chance to
        // run within this frame.
        calls->Update(kRunAfterUpdate);
    }

    void RunPlannedFrames(const std::vector<PlannedFrame>& cases, const std::vector<const char*>& classes);

    // As a member, the folder is built before SetUp starts the script manager from it and lasts
    // until after TearDown.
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
    // The first Update belongs to the older behaviour, which has already started. The new one then
    // gets Start directly before its own Update, and the empty Take after the next pass shows that
    // its deferred Start does not run a second time.
    EXPECT_EQ(Take(), "Plain.Update,Plain.Start,Plain.Update");
    calls->Update(kRunAfterInput);
    EXPECT_EQ(Take(), "");

    behaviour->SetEnabled(false);
    EXPECT_EQ(Take(), "Plain.OnDisable");
    // Only one OnDisable is expected although the game object holds two behaviours: the first was
    // disabled just above and is not told again.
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
    // These three calls come from the first behaviour, which is still enabled. The one on the
    // inactive object adds nothing, not even Awake.
    EXPECT_EQ(Take(), "Plain.FixedUpdate,Plain.Update,Plain.LateUpdate");
    inactive->Activate();
    EXPECT_EQ(Take(), "Plain.Awake,Plain.OnEnable");
}

TEST_F(MonoBehaviourLifecycle, AnExceptionInAwakeLeavesTheBehaviourDisabledWithoutOnEnable)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "ThrowingAwake");
    // OnDisable is called even though OnEnable never was, because the failed Awake ends in the
    // behaviour being disabled. It is also kept out of the manager, so the following frame calls
    // nothing.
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
    // Enabling registers the deferred Start again and disabling cancels it again, so this sequence
    // ends with one pending call. Two frames are run to show that Start is not repeated in the
    // second.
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
    // The scripts are added in the opposite order to the expected one, so the result can only come
    // from the execution orders 5 and -5 and not from the order of creation.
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
    // Aim takes one parameter, so the argument count is checked against the method: a boxed int is
    // converted and passed, while a null argument leaves it one short and logs the message tested
    // below.
    behaviour->InvokeMethodOrCoroutineChecked(behaviour->FindMethod("Aim"), boxed);
    EXPECT_EQ(Take(), "Messages.Aim 30");  // the int 3 passed as the float 3.0
    behaviour->InvokeMethodOrCoroutineChecked(behaviour->FindMethod("Aim"), nullptr);
    EXPECT_TRUE(LogContains("Calling function Aim with no parameters but the function requires 1."));
}

TEST_F(MonoBehaviourLifecycle, InvokesRunInTheDelayedCallPassesUntilCancelledOrDestroyed)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* behaviour = AddScript(*gameObject, "Messages");
    // A repeat rate that is negative or as small as 0.000001 is refused: the method returns false
    // and registers nothing, as IsInvoking confirms.
    EXPECT_FALSE(behaviour->InvokeRepeating("Fire", 0.0f, 0.000001f));
    EXPECT_FALSE(behaviour->InvokeRepeating("Fire", 0.0f, -1.0f));
    EXPECT_FALSE(behaviour->IsInvoking());

    time->SetTime(1.0);
    behaviour->Invoke("Fire", 0.0f);
    behaviour->Invoke("Aim", 0.0f);  // no parameterless "Aim": skipped without a message
    EXPECT_TRUE(behaviour->IsInvoking("Fire"));
    EXPECT_FALSE(behaviour->IsInvoking("fire"));
    // An Invoke is not run by the after-input pass even when it is due; it waits for the
    // after-update pass. That pass also uses up the "Aim" call, since nothing is left invoking
    // afterwards.
    calls->Update(kRunAfterInput);
    EXPECT_EQ(Take(), "");
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(Take(), "Messages.Fire");
    EXPECT_FALSE(behaviour->IsInvoking());

    // Registered at time 1.0, this is first due at 1.5, so the pass at 1.6 runs it once. The next
    // turn would be at 2.0; cancelling before the clock reaches 5.0 is what keeps that pass empty.
    EXPECT_TRUE(behaviour->InvokeRepeating("Fire", 0.5f, 0.5f));
    time->SetTime(1.6);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(Take(), "Messages.Fire");
    behaviour->CancelInvoke("Fire");
    time->SetTime(5.0);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(Take(), "");

    behaviour->Invoke("Fire", 0.0f);
    // Detaching comes before destruction so that the game object does not keep a pointer to a
    // destroyed component. The waiting call must then vanish without reaching the script.
    gameObject->DetachComponentAtIndex(gameObject->GetComponentIndex(behaviour));
    DestroyOneObject(behaviour);
    calls->Update(kRunAfterUpdate);
    EXPECT_EQ(calls->GetCallCount(), 0u);
    EXPECT_EQ(Take(), "");
}

namespace
{
// The actors of the test running, by number (their creation order).
std::vector<MonoBehaviour*> s_Actors;

// Carries out a plan such as "disable 4": the verb is the text before the space and the number
// after it indexes s_Actors. The "throw" plan must be handled before this is called, since without
// a space npos + 1 wraps to 0 and stoul would throw on the word itself. A destroyed actor's
// pointer stays in the vector, so no later plan of the same case may name it.
void ActForTest(MonoString* text)
{
    const std::string plan = Scripting::StringToEngineString(text).c_str();
    const size_t space = plan.find(' ');
    MonoBehaviour* other = s_Actors.at(std::stoul(plan.substr(space + 1)));
    const std::string verb = plan.substr(0, space);
    if (verb == "disable")
        other->SetEnabled(false);
    else if (verb == "enable")
        other->SetEnabled(true);
    else if (verb == "destroy")
        Scripting::DestroyObjectImmediateFromScript(other);
    else if (verb == "deactivate")
        other->GetGameObject().SetActive(false);
}
} // namespace

// Seven actors, of the classes given (number 6 waits disabled for a plan),
// run each case's two frames.
void MonoBehaviourLifecycle::RunPlannedFrames(const std::vector<PlannedFrame>& cases,
                                              const std::vector<const char*>& classes)
{
    mono_add_internal_call("MonoTests.Actor::Act", reinterpret_cast<const void*>(ActForTest));
    for (const PlannedFrame& c : cases)
    {
        SCOPED_TRACE(c.name);
        InvokeStatic(m_Image, "Actor", "Reset");
        s_Actors.clear();
        for (int i = 0; i < 7; ++i)
            s_Actors.push_back(AddScript(*NewGameObject(), classes.at(static_cast<size_t>(i)), 0, i < 6));
        Frame();
        Frame();
        Take();
        StartLogCapture();
        for (const auto& plan : c.plans)
        {
            int number = plan.first;
            void* arguments[] = {&number, mono_string_new_wrapper(plan.second)};
            InvokeStatic(m_Image, "Actor", "Plan", arguments, 2);
        }
        GetUpdateList()->RunPass();
        EXPECT_EQ(Take(), c.frame);
        GetUpdateList()->RunPass();
        EXPECT_EQ(Take(), c.next);
        int thrown = 0;
        for (const auto& plan : c.plans)
            if (std::string(plan.second) == "throw")
            {
                ++thrown;
                EXPECT_TRUE(LogContains("InvalidOperationException: actor " + std::to_string(plan.first) + " failed"));
            }
        EXPECT_EQ(CountLogEntries(LogType_Exception, "InvalidOperationException"), thrown);
        DestroyTestObjects();
        EXPECT_EQ(GetUpdateList()->CountNodes(), 0);
    }
}

// The per-frame calls of script behaviours run from managed code in runs.
// Whatever an Update does to the behaviours after it must take effect before
// their turn, exactly as when each was called on its own, in this frame and
// the next ones (which reuse the run when nothing changed).
TEST_F(MonoBehaviourLifecycle, UpdatesInARunSeeWhatTheUpdatesBeforeThemDid)
{
    const std::vector<PlannedFrame> cases = {
        {"nothing planned", {}, "U0,U1,U2,U3,U4,U5", "U0,U1,U2,U3,U4,U5"},
        {"disable a later one", {{1, "disable 4"}}, "U0,U1,U2,U3,U5", "U0,U1,U2,U3,U5"},
        {"disable itself", {{2, "disable 2"}}, "U0,U1,U2,U3,U4,U5", "U0,U1,U3,U4,U5"},
        {"destroy a later one", {{0, "destroy 3"}}, "U0,U1,U2,U4,U5", "U0,U1,U2,U4,U5"},
        {"destroy itself", {{1, "destroy 1"}}, "U0,U1,U2,U3,U4,U5", "U0,U2,U3,U4,U5"},
        {"deactivate a later one", {{2, "deactivate 5"}}, "U0,U1,U2,U3,U4", "U0,U1,U2,U3,U4"},
        // Enabled during the pass: called from the next pass on.
        {"enable one", {{3, "enable 6"}}, "U0,U1,U2,U3,U4,U5", "U0,U1,U2,U3,U4,U5,U6"},
        {"throw", {{2, "throw"}}, "U0,U1,U2,U3,U4,U5", "U0,U1,U2,U3,U4,U5"},
        {"several", {{0, "throw"}, {1, "disable 2"}, {3, "throw"}, {4, "destroy 5"}}, "U0,U1,U3,U4", "U0,U1,U3,U4"},
    };
    RunPlannedFrames(cases, std::vector<const char*>(7, "Actor"));
}

// A run makes the calls of one script method in stretches: the behaviours of
// another class (or of a class that declares its own Update) start a new one,
// a class that inherits the method shares it, a generic base class's method
// is called on the class closing it. What a call does reaches the
// calls after it across those boundaries too, also with the callers made
// where the runtime has no internal generated assemblies.
TEST_F(MonoBehaviourLifecycle, UpdatesOfSeveralClassesInARunSeeWhatTheUpdatesBeforeThemDid)
{
    const std::vector<const char*> classes = {"Actor",           "OtherActor",         "OtherActor",
                                              "InheritingActor", "ClosedGenericActor", "OtherActor",
                                              "InheritingActor"};
    const std::vector<PlannedFrame> cases = {
        {"nothing planned", {}, "U0,O1,O2,U3,G4,O5", "U0,O1,O2,U3,G4,O5"},
        {"the last of a stretch disables the first of the next", {{2, "disable 3"}}, "U0,O1,O2,G4,O5",
         "U0,O1,O2,G4,O5"},
        {"the first of a stretch destroys the rest of it", {{1, "destroy 2"}}, "U0,O1,U3,G4,O5", "U0,O1,U3,G4,O5"},
        {"throw at a stretch's end", {{2, "throw"}}, "U0,O1,O2,U3,G4,O5", "U0,O1,O2,U3,G4,O5"},
        {"throw in an inherited Update", {{3, "throw"}}, "U0,O1,O2,U3,G4,O5", "U0,O1,O2,U3,G4,O5"},
        {"enable one that inherits", {{5, "enable 6"}}, "U0,O1,O2,U3,G4,O5", "U0,O1,O2,U3,G4,O5,U6"},
        {"several", {{0, "deactivate 1"}, {2, "throw"}, {3, "disable 4"}, {5, "throw"}}, "U0,O2,U3,O5",
         "U0,O2,U3,O5"},
    };
    for (bool withoutInternalAssembly : {false, true})
    {
        SCOPED_TRACE(withoutInternalAssembly ? "callers in dynamic methods" : "callers in an internal assembly");
        void* arguments[] = {&withoutInternalAssembly};
        InvokeStatic(m_Image, "PassCallers", "WithoutInternalAssembly", arguments, 1);
        RunPlannedFrames(cases, classes);
    }
    bool usual = false;
    void* arguments[] = {&usual};
    InvokeStatic(m_Image, "PassCallers", "WithoutInternalAssembly", arguments, 1);
}

// A throw logs the same text whichever way the Update was called: the run's
// own frames stay out of the trace.
TEST_F(MonoBehaviourLifecycle, AnUpdateInARunLogsItsExceptionAsACallOnItsOwnDoes)
{
    InvokeStatic(m_Image, "Actor", "Reset");
    AddScript(*NewGameObject(), "Actor");
    AddScript(*NewGameObject(), "ValueActor");
    Frame();
    Take();
    int number = 0;
    void* arguments[] = {&number, mono_string_new_wrapper("throw")};
    InvokeStatic(m_Image, "Actor", "Plan", arguments, 2);
    // The log's script hook sees the message with its stack trace.
    static std::vector<std::string> s_Logged;
    s_Logged.clear();
    // The hook is a plain function pointer, so the lambda cannot capture; it reaches s_Logged
    // because that is static. The hook is set after the warm-up frame, so it sees just the pass
    // below.
    SetScriptLogHook([](const char* message, const char* stackText, LogType type) {
        if (type == LogType_Exception)
            s_Logged.push_back(std::string(message) + "\n" + stackText);
    }, false);
    GetUpdateList()->RunPass();
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // hook installed for later tests.
    SetScriptLogHook(nullptr, false);
    EXPECT_EQ(Take(), "U0,V");
    ASSERT_EQ(s_Logged.size(), 2u);
    std::string single = s_Logged[1];
    // The reference differs only in the class and the number.
    for (auto [from, to] : {std::pair<std::string, std::string>{"ValueActor", "Actor"}, {"actor failed", "actor 0 failed"}})
    {
        ASSERT_NE(single.find(from), std::string::npos) << single;
        single.replace(single.find(from), from.size(), to);
    }
    EXPECT_EQ(s_Logged[0], single);
    // Equality alone would also hold if both traces contained the run's frames, so their absence
    // is checked separately.
    EXPECT_EQ(s_Logged[0].find("BehaviourPass"), std::string::npos);
}
