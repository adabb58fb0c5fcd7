// Script methods called by name and by engine messages, the scene queries
// scripts make, Destroy's refusals and TextAsset's text.

#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/Mono/Behaviours/MonoBehaviourMessages.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/TextAsset.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Builds small hierarchies and sends messages to their scripts. The handlers leave a text trace,
// which Take returns and empties, so each check sees only what was added since the one before.
class ScriptMessagesAndQueries : public BindingScriptsTest
{
protected:
    void TearDown() override
    {
        // Game objects and their scripts go before the base class takes down the surroundings they
        // were made in.
        DestroyAllHierarchies();
        BindingScriptsTest::TearDown();
    }

    // Children stay in the order in which they are made, and the expected traces and walks below
    // rely on that.
    static GameObject* Make(const char* name, GameObject* parent = nullptr)
    {
        GameObject* made = CreateGameObject(name, "Transform", nullptr);
        if (parent)
            made->GetTransform().SetParent(parent->GetTransformPtr(), Transform::kWorldPositionStays);
        return made;
    }

    // Gives an empty string when the script method returns null. The temporary engine string lives
    // until the returned std::string has copied its characters.
    std::string Query(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "QueryScripts", method, arguments, count);
        return result ? Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str() : "";
    }

    // Boxing copies the value into a new managed object, so taking the address of the parameter is
    // enough.
    static ScriptingObjectPtr Boxed(int value)
    {
        return mono_value_box(mono_domain_get(), mono_get_int32_class(), &value);
    }

    // One frame's update pass and the delayed calls after it.
    void Frame(double at)
    {
        // The clock moves before the passes, so what runs in them works at the time given here.
        time->SetTime(at);
        time->Update();
        GetUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
    }
};
} // namespace

TEST_F(ScriptMessagesAndQueries, AnOpenGenericMethodLeavesTheMessageToTheBaseClassMethod)
{
    GameObject* gameObject = Make("Receiver");
    AddScript(*gameObject, "GenericHidingReceiver");
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeNothing", nullptr));
    // The boxed int 2 arrives as 2.0: the base class method found behind the generic one still
    // gets its argument converted.
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeFloat", Boxed(2)));
    EXPECT_EQ(Take(), "nothing,float 2.0");
    // Passing over the generic method is not worth a log entry.
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ScriptMessagesAndQueries, AValueIsConvertedToTheParameterOrHandedToTheManagedBinder)
{
    GameObject* gameObject = Make("Receiver");
    AddScript(*gameObject, "ArgumentReceiver");
    const ScriptingObjectPtr three = Boxed(3);

    // One boxed int serves several signatures: it becomes 3.0 for float and for double, and is
    // dropped for a method without parameters.
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeFloat", three));
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeDouble", three));
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeNothing", three));
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeString", reinterpret_cast<ScriptingObjectPtr>(Scripting::CreateString("hi"))));
    // False means that no script has a method of that name. It is not logged as an error here.
    EXPECT_FALSE(SendMessageToScripts(*gameObject, "NobodyHasThis", three));
    EXPECT_EQ(Take(), "float 3.0,double 3.0,nothing,string hi");
    EXPECT_TRUE(CapturedLog().empty());

    // An int for a string parameter goes to the managed binder, which refuses it as the script's error.
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeString", three));
    // The send returned true because a method was found, not because it ran: the trace is empty
    // and the log names the method once.
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(CountLogged("TakeString"), 1);

    // Too few arguments are refused with a message of the engine's own: none for a method that
    // needs one, and one for a method that needs two.
    const struct
    {
        const char* method;
        bool withValue;
        const char* logged;
    } kRefused[] = {
        {"TakeInt", false,
         "Failed to call function TakeInt of class ArgumentReceiver\nCalling function TakeInt with no parameters but "
         "the function requires 1."},
        {"TakeTwo", true,
         "Failed to call function TakeTwo of class ArgumentReceiver\nCalling function TakeTwo with 1 parameter but the "
         "function requires 2."},
    };
    for (const auto& refused : kRefused)
    {
        // The result is left unchecked; the log entry and the empty trace below are what count.
        SendMessageToScripts(*gameObject, refused.method, refused.withValue ? three : nullptr);
        EXPECT_EQ(CountLogged(refused.logged), 1) << refused.method;
    }
    EXPECT_EQ(Take(), "");
}

TEST_F(ScriptMessagesAndQueries, AHandlerThatReturnsAnEnumeratorRunsAsACoroutine)
{
    GameObject* gameObject = Make("Stepper");
    AddScript(*gameObject, "ArgumentReceiver");
    EXPECT_TRUE(SendMessageToScripts(*gameObject, "TakeSteps", nullptr));
    // The first step runs within the send itself, before any frame has passed. The next one waits
    // for Frame.
    EXPECT_EQ(Take(), "step 1");
    Frame(1.0);
    EXPECT_EQ(Take(), "step 2");
}

TEST_F(ScriptMessagesAndQueries, MessagesFollowTheHierarchyAndStopWhereTheirGameObjectGoes)
{
    GameObject* root = Make("Root");
    GameObject* middle = Make("Middle", root);
    GameObject* leaf = Make("Leaf", middle);
    GameObject* sibling = Make("Sibling", root);
    // Every game object gets the same receiver, which records its object's name, so the trace
    // gives the order of the visits.
    for (GameObject* gameObject : {root, middle, leaf, sibling})
        AddScript(*gameObject, "PlainReceiver");

    EXPECT_TRUE(BroadcastMessageToScripts(*root, "Ping", nullptr));
    // Depth first, parents before children: Leaf, under Middle, comes before Middle's sibling.
    EXPECT_EQ(Take(), "Root,Middle,Leaf,Sibling");
    EXPECT_TRUE(SendMessageUpwardsToScripts(*leaf, "Ping", nullptr));
    // The way up starts with the sender itself and follows parents only, so Sibling is not on it.
    EXPECT_EQ(Take(), "Leaf,Middle,Root");

    // An inactive game object hears nothing.
    middle->SetActive(false);
    // Leaf was not switched off itself; its inactive parent is enough to make it deaf.
    EXPECT_FALSE(SendMessageToScripts(*leaf, "Ping", nullptr));
    EXPECT_TRUE(BroadcastMessageToScripts(*root, "Ping", nullptr));
    // The whole branch below Middle is left out, while the rest of the hierarchy still hears the
    // broadcast.
    EXPECT_EQ(Take(), "Root,Sibling");

    // The receiver after the one that destroyed the game object is not called.
    GameObject* doomed = Make("Doomed");
    // The destroying script has to be added first, since receivers are called in the order of
    // their components.
    AddScript(*doomed, "DestroyingReceiver");
    AddScript(*doomed, "PlainReceiver");
    // Still true, because one receiver did get the message before the game object went.
    EXPECT_TRUE(SendMessageToScripts(*doomed, "Ping", nullptr));
    EXPECT_EQ(Take(), "destroyer");
}

TEST_F(ScriptMessagesAndQueries, EngineMessagesCheckTheirObjectAndSkipDisabledReceiversWhereAsked)
{
    GameObject* gameObject = Make("Listener");
    MonoBehaviour* behaviour = AddScript(*gameObject, "ArgumentReceiver");
    GameObject* other = Make("Other");

    MessageData wrong;
    // A managed string where the handler expects another type. The mismatch is found before the
    // call, so it gives one log entry and adds no "hit" to the trace.
    wrong.SetPointer(Scripting::CreateString("not a game object"), kManagedObjectMessageParameter);
    gameObject->SendMessage(kOnControllerColliderHit, wrong);
    EXPECT_EQ(CountLogged("OnControllerColliderHit couldn't be called because the expected parameter GameObject "
                          "doesn't match String."),
              1);
    MessageData right;
    right.SetPointer(Scripting::ScriptingWrapperFor(other), kManagedObjectMessageParameter);
    gameObject->SendMessage(kOnControllerColliderHit, right);
    MessageData force;
    force.SetFloat(2.5f);
    gameObject->SendMessage(kOnJointBreak, force);
    // Just one hit is recorded, the one with the matching object. The joint message shows a plain
    // float reaching its handler.
    EXPECT_EQ(Take(), "hit Other,joint 2.5");

    // Disabling does not silence a script altogether: the visibility message still arrives, while
    // the cull message is held back from a disabled receiver.
    behaviour->SetEnabled(false);
    MessageData none;
    gameObject->SendMessage(kOnBecameVisible, none);
    gameObject->SendMessage(kOnPreCull, none);
    EXPECT_EQ(Take(), "visible");
}

TEST_F(ScriptMessagesAndQueries, QueriesWalkTheHierarchyAndRefuseBadArguments)
{
    GameObject* root = Make("Root");
    GameObject* middle = Make("Middle", root);
    GameObject* leaf = Make("Leaf", middle);
    Make("Second", root);
    AddScript(*root, "PlainReceiver");
    // Walks takes both objects, root and leaf. NullArguments is called with a count of 1 and so
    // gets the root only.
    void* arguments[] = {Scripting::ScriptingWrapperFor(root), Scripting::ScriptingWrapperFor(leaf)};

    // The bars part the separate queries: down from Root, up from Leaf, and then a count of 4
    // followed by the same downward list.
    EXPECT_EQ(Query("Walks", arguments, 2), "Root:Transform Middle:Transform Leaf:Transform Second:Transform"
                                            " | Leaf:Transform Middle:Transform Root:Transform"
                                            " | 4 Root:Transform Middle:Transform Leaf:Transform Second:Transform"
                                            " | 1 True");
    EXPECT_EQ(Query("NullArguments", arguments, 1), "Type cannot be null.|The results list cannot be null|True");
    // A type that is not an engine object is reported through the log, unlike the null arguments,
    // whose messages come back in the returned text.
    EXPECT_EQ(CountLogged("FindAllObjectsOfType: The type has to be derived from ZarvoEngine.Object. Type is "
                          "System.String."),
              1);
}

TEST_F(ScriptMessagesAndQueries, FindObjectsOfTypeGivesActiveScriptsInInstanceIDOrder)
{
    GameObject* first = Make("First");
    GameObject* hidden = Make("Hidden");
    GameObject* second = Make("Second");
    // The result follows the instance IDs, whatever the order of the game objects.
    MonoBehaviour* one = NewScriptBehaviour(*manager, "PlainReceiver");
    MonoBehaviour* two = NewScriptBehaviour(*manager, "PlainReceiver");
    // Attached by hand, after both behaviours exist, so that their instance IDs do not depend on
    // the game objects they end up on.
    first->AttachComponent(*one);
    second->AttachComponent(*two);
    AddScript(*hidden, "PlainReceiver");
    hidden->SetActive(false);
    // Which ID is lower is not fixed, so the expected order is worked out here: if one has the
    // lower ID, First leads, otherwise Second. Hidden is missing either way because it is
    // inactive.
    EXPECT_EQ(Query("FindReceivers"),
              one->GetInstanceID() < two->GetInstanceID() ? "First Second" : "Second First");
}

TEST_F(ScriptMessagesAndQueries, ANaNDelayIsRefusedAndNothingIsScheduled)
{
    GameObject* target = Make("Target");
    void* arguments[] = {Scripting::ScriptingWrapperFor(target)};
    Query("DestroyWithNaN", arguments, 1);
    EXPECT_EQ(CountLogged("Destroy: the delay is not a number; the object is not destroyed."), 1);
    EXPECT_EQ(calls->GetCallCount(), 0u);
    // A late frame gives a destruction that was scheduled after all the chance to run before the
    // object is looked up.
    Frame(100.0);
    EXPECT_NE(Object::IDToPointer(target->GetInstanceID()), nullptr);
}

TEST_F(ScriptMessagesAndQueries, ATextAssetKeepsOnlyItsPlainBytesWhenTheRuntimeRefusesItsText)
{
    TextAsset* asset = static_cast<TextAsset*>(
        Object::CreateByClassID(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // The fixture is given the ID instead of the pointer, which matters because the asset is
    // unloaded before the test ends.
    TestObjects().push_back(asset->GetInstanceID());
    // The bytes 0xff and 0xfe never occur in UTF-8, so they are dropped and three characters
    // remain. The exclamation mark is no hex digit and therefore ends the second escape.
    asset->SetScript(EngineString("ok\xff\xfe!"));
    EXPECT_EQ(asset->GetScript(), "ok!");
    void* arguments[] = {Scripting::ScriptingWrapperFor(asset)};
    // The text, its length of 3 bytes, and 111, the code of its first letter "o".
    EXPECT_EQ(Query("Text", arguments, 1), "ok!|3|111");

    // Kept as stored when asked to, for readers of the bytes.
    asset->SetScriptChecked(EngineString("\xff"), true);
    // With the flag set the invalid byte survives: the size is 1, where the plain call would have
    // left it out.
    EXPECT_EQ(asset->GetScript().size(), 1u);

    // Unloading frees the asset at once and refuses what a scene still points at.
    GameObject* gameObject = Make("Kept");
    void* unloadArguments[] = {Scripting::ScriptingWrapperFor(asset), Scripting::ScriptingWrapperFor(gameObject)};
    EXPECT_EQ(Query("Unload", unloadArguments, 2), "True True");
    // The single complaint belongs to the game object. The asset pointer must not be used from
    // here on, since its object is gone.
    EXPECT_EQ(CountLogged("UnloadAsset may only be used on individual assets"), 1);
}

namespace
{
// The GUI's side of a behaviour's OnGUI, as a GUI would give it.
class RecordingGUIState : public ScriptGUIStateService
{
public:
    // The state slot is passed by reference: it is filled on the first call and left alone when it
    // already holds something. Returning true lets the GUI code go ahead.
    bool BeginBehaviourGUI(void*& objectState) override
    {
        if (!objectState)
            objectState = &m_ObjectState;
        ++begun;
        return true;
    }
    void EndBehaviourGUI() override { ++ended; }
    bool CurrentEventWasUsed() override { return eventUsed; }

    int begun = 0;
    int ended = 0;
    bool eventUsed = true;

private:
    int m_ObjectState = 0;
};

// Counts registrations and ignores their arguments, since the test only asks whether one took
// place.
class RecordingImageFilters : public CameraImageFilterService
{
public:
    void AddImageFilter(Component&, Object*, RenderImageFilterFunction*, bool, bool) override { ++added; }
    int added = 0;
};
} // namespace

TEST_F(ScriptMessagesAndQueries, OnGUIRunsInsideTheGUIStateAndAnExitIsNoError)
{
    RecordingGUIState gui;
    // The service keeps pointing at a local object, so it has to be taken out again before the
    // test returns.
    ScriptGUIStateService::Install(&gui);
    GameObject* gameObject = Make("Panel");
    MonoBehaviour* behaviour = AddScript(*gameObject, "GUIUser");
    MonoImage* scripts = manager->GetAssemblyImage(2);
    auto setMode = [&](const char* mode) {
        void* arguments[] = {Scripting::CreateString(mode)};
        InvokeStatic(scripts, "GUIUser", "SetMode", arguments, 1);
    };

    setMode("draw");
    EXPECT_TRUE(behaviour->DoGUI(1, 0));
    setMode("exit");
    EXPECT_FALSE(behaviour->DoGUI(1, 0));
    // Checked before the failing mode, which does log. DoGUI returns false for both "exit" and
    // "fail", and the log is what tells them apart.
    EXPECT_TRUE(CapturedLog().empty());
    setMode("fail");
    EXPECT_FALSE(behaviour->DoGUI(1, 0));
    EXPECT_EQ(CountLogged("broken GUI"), 1);
    EXPECT_EQ(Take(), "start,gui draw,gui exit,gui fail");
    EXPECT_EQ(gui.begun, 3);
    // As many ends as begins: the GUI state is closed even when the handler left early or failed.
    EXPECT_EQ(gui.ended, 3);
    ScriptGUIStateService::Install(nullptr);
}

TEST_F(ScriptMessagesAndQueries, AnImageFilterWithoutACameraIsNeverRegistered)
{
    RecordingImageFilters filters;
    // Installed before the script is added, so that a registration made at that moment would be
    // counted.
    CameraImageFilterService::Install(&filters);
    GameObject* gameObject = Make("NoCamera");
    MonoBehaviour* behaviour = AddScript(*gameObject, "ImageFilter");
    EXPECT_EQ(filters.added, 0);
    // The script itself still works without a camera: its render handler runs, though no filter
    // was registered.
    behaviour->RenderObject();
    EXPECT_EQ(Take(), "render object");
    CameraImageFilterService::Install(nullptr);
}
