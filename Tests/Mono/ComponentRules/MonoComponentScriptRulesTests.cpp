/*
 * Checks the rules for adding and removing script components, using script classes that require
 * others, forbid duplicates or cannot be components at all. The fixture creates a MonoScript for
 * each class; tests then add by class through Add or by name through the engine's functions, and
 * compare the component list, the error text and the captured log. Two further tests cover
 * destruction delayed by game time, which depends on the time and delayed call managers working
 * together, and the managed query that recognises editor classes.
 */
#include "Runtime/Mono/ComponentRules/MonoComponentScriptRules.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Mono/TestSupport/BehaviourTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class MonoComponentScriptRulesTest : public ::testing::Test
{
protected:
    // The script manager must exist before Class can find anything in its image, and the
    // MonoScripts are made from those classes. Log capture starts last, so messages from this
    // setup cannot upset the tests that expect an empty log.
    void SetUp() override
    {
        StartGameObjectEngine();
        manager = StartScriptManager(m_Data, "ScriptingTestScripts.dll");
        ASSERT_NE(manager, nullptr);
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        calls = CreateManagerInSlot<DelayedCallManager>(kManagerSlotDelayedCallManager);
        // The player's scripts come with its data; these tests make them from the classes.
        for (const char* name : {"Helper", "NeedsHelper", "NeedsTransform", "NeedsHelperToo", "Single", "DerivedSingle",
                                 "OtherDerivedSingle", "AbstractScript", "NotAComponent"})
        {
            MonoScript* script = CreateMonoScriptForClass(Class(name));
            ASSERT_NE(script, nullptr) << name;
            // Listing each script by instance ID lets DestroyTestObjects remove it with the other
            // test objects.
            TestObjects().insert(TestObjects().begin(), script->GetInstanceID());
        }
        StartLogCapture();
    }

    void TearDown() override
    {
        // Game objects take the components the rules added with them.
        for (InstanceID id : TestObjects())
            if (GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id)))
                DestroyObjectImmediateChecked(gameObject, false);
        // What remains in the list, such as the MonoScripts, is destroyed after the game objects,
        // so no component outlives its script. The script manager that owns the classes goes last.
        DestroyTestObjects();
        DestroyOneObject(calls);
        DestroyOneObject(time);
        DestroyOneObject(manager);
    }

    MonoClass* Class(const char* name) { return TestClass(manager->GetAssemblyImage(2), name); }
    static ScriptClassHandle Handle(MonoClass* klass) { return reinterpret_cast<ScriptClassHandle>(klass); }

    // Every script component has the same engine class, MonoBehaviour, so the handle of the
    // managed class is what tells the rules which script is meant. Without an error string the
    // caller learns of a refusal only from the null result.
    Component* Add(GameObject& gameObject, const char* name, EngineString* error = nullptr)
    {
        return AddComponent(gameObject, ClassID(MonoBehaviour), Handle(Class(name)), error);
    }

    // The game object's components, "Transform,Helper,NeedsHelper" (script components by class).
    static std::string Components(GameObject& gameObject)
    {
        // Built in index order, so comparing the string checks the order of the components as well
        // as their presence. A behaviour without a managed class shows as "?" and does not break
        // the list.
        std::string list;
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            Component* component = gameObject.GetComponentPtrAtIndex(i);
            if (!list.empty())
                list += ",";
            if (MonoBehaviour* behaviour = CastToMonoBehaviour(component))
                list += behaviour->GetClass() ? Scripting::GetClassName(behaviour->GetClass()) : "?";
            else
                list += component->GetClassName().c_str();
        }
        return list;
    }

    MonoTestDataFolder m_Data{{ZARVO_ENGINE_ASSEMBLY, SCRIPTING_TEST_SCRIPTS}};
    MonoManager* manager = nullptr;
    TimeManager* time = nullptr;
    DelayedCallManager* calls = nullptr;
};
} // namespace

TEST_F(MonoComponentScriptRulesTest, ARequiredScriptOrEngineClassIsAddedBeforeTheScriptThatNeedsIt)
{
    GameObject* gameObject = NewGameObject();
    Component* added = Add(*gameObject, "NeedsHelper");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(Components(*gameObject), "Helper,NeedsHelper");
    // The call returns the component that was asked for, not the Helper added on its behalf at
    // index 0.
    EXPECT_EQ(gameObject->GetComponentPtrAtIndex(1), added);

    // The inherited requirement is already met by the Helper there.
    EXPECT_NE(Add(*gameObject, "NeedsHelperToo"), nullptr);
    EXPECT_EQ(Components(*gameObject), "Helper,NeedsHelper,NeedsHelperToo");

    // An engine class, named by its managed type.
    GameObject* bare = NewGameObject();
    // The test's game objects start without a Transform, so the one listed first can only come
    // from the requirement.
    EXPECT_NE(Add(*bare, "NeedsTransform"), nullptr);
    EXPECT_EQ(Components(*bare), "Transform,NeedsTransform");

    // By class name, as scripts add them; the inherited requirement is met first.
    GameObject* other = NewGameObject();
    Component* byName = AddComponentFromScript(*other, "NeedsHelperToo");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(Components(*other), "Helper,NeedsHelperToo");
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(MonoComponentScriptRulesTest, AComponentAScriptRequiresCannotBeRemovedWhileItIsTheOnlyOne)
{
    GameObject* gameObject = NewGameObject();
    ASSERT_NE(Add(*gameObject, "NeedsHelper"), nullptr);
    Component* helper = gameObject->GetComponentPtrAtIndex(0);

    EngineString error;
    // The check itself only fills in the error and logs nothing of its own here. The destruction
    // below applies the same rule, logs the same text and leaves both components in place.
    EXPECT_FALSE(CanRemoveComponent(*helper, error));
    EXPECT_STREQ(error.c_str(), "Can't remove Helper (Script) because NeedsHelper (Script) depends on it");
    DestroyObjectImmediateChecked(helper, false);
    EXPECT_TRUE(LogContains("Can't remove Helper (Script) because NeedsHelper (Script) depends on it"));
    EXPECT_EQ(Components(*gameObject), "Helper,NeedsHelper");

    // A second Helper satisfies the requirement: either may go.
    Component* second = Add(*gameObject, "Helper");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(CanRemoveComponent(*helper, error));
    // Removing index 0 moves the others down, which puts NeedsHelper first. The second Helper is
    // now the only one left, so the requirement protects it in turn, as the last check shows.
    DestroyObjectImmediateChecked(helper, false);
    EXPECT_EQ(Components(*gameObject), "NeedsHelper,Helper");
    EXPECT_FALSE(CanRemoveComponent(*second, error));
}

TEST_F(MonoComponentScriptRulesTest, DisallowMultipleComponentRefusesASecondOneAlsoThroughDerivedClasses)
{
    struct Case
    {
        const char* first;
        const char* second;
        const char* message;
    };
    // In the first two cases the component already present is a Single itself, so one sentence
    // explains the conflict. In the third, two sibling classes clash through their common base;
    // neither name reveals that, so the message gains a second line naming 'Single'.
    const Case cases[] = {
        {"Single", "Single", "Can't add 'Single' to Holder because a 'Single' is already added to the game object!"},
        {"Single", "DerivedSingle",
         "Can't add 'DerivedSingle' to Holder because a 'Single' is already added to the game object!"},
        {"DerivedSingle", "OtherDerivedSingle",
         "Can't add 'OtherDerivedSingle' to Holder because a 'DerivedSingle' is already added to the game object!\n"
         "A GameObject can only contain one 'Single' component"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.first) + " then " + test.second);
        GameObject* gameObject = NewGameObject();
        // The messages quote the game object's name, so it has to be fixed.
        gameObject->SetName("Holder");
        ASSERT_NE(Add(*gameObject, test.first), nullptr);
        EngineString error;
        EXPECT_EQ(Add(*gameObject, test.second, &error), nullptr);
        EXPECT_STREQ(error.c_str(), test.message);
        // A refused add must leave the object as it was, with just the first component.
        EXPECT_EQ(gameObject->GetComponentCount(), 1);
    }

    // Other script classes are not held back.
    GameObject* gameObject = NewGameObject();
    EXPECT_NE(Add(*gameObject, "Single"), nullptr);
    EXPECT_NE(Add(*gameObject, "Helper"), nullptr);
    EXPECT_NE(Add(*gameObject, "Helper"), nullptr);
}

TEST_F(MonoComponentScriptRulesTest, AScriptWhoseClassCannotBeAComponentIsRefused)
{
    GameObject* gameObject = NewGameObject();
    EngineString error;
    // These go by name because the lookup is part of what is tested. The first two names have a
    // MonoScript from SetUp and fail on the class itself, while "NoSuchScript" has none and fails
    // earlier with a different message.
    EXPECT_EQ(AddComponentByName(*gameObject, "AbstractScript", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add script behaviour AbstractScript. The script class can't be abstract!");
    EXPECT_EQ(AddComponentByName(*gameObject, "NotAComponent", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add script behaviour NotAComponent. The script needs to derive from "
                                "MonoBehaviour!");
    EXPECT_EQ(AddComponentByName(*gameObject, "NoSuchScript", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because class 'NoSuchScript' doesn't exist!");
    EXPECT_EQ(gameObject->GetComponentCount(), 0);
}

TEST_F(MonoComponentScriptRulesTest, DelayedDestructionWaitsForTheGameTime)
{
    GameObject* gameObject = NewGameObject();
    Component* helper = Add(*gameObject, "Helper");
    ASSERT_NE(Add(*gameObject, "Single"), nullptr);
    Component* single = gameObject->GetComponentPtrAtIndex(1);
    // IDs are taken now because the pointers are no longer valid once the objects are destroyed;
    // looking up the ID of a destroyed object gives null.
    const InstanceID gameObjectID = gameObject->GetInstanceID();
    const InstanceID helperID = helper->GetInstanceID();
    const InstanceID singleID = single->GetInstanceID();

    time->SetTime(1.0);
    // From time 1.0 the helper is due at 1.25 and the game object at 1.5. The steps therefore look
    // just before and after each: at 1.2 both exist, at 1.3 and 1.45 only the helper is gone, at
    // 1.55 the game object is too.
    ScheduleObjectDestruction(helper, 0.25f);
    ScheduleObjectDestruction(gameObject, 0.5f);
    EXPECT_TRUE(CapturedLog().empty());

    const struct
    {
        double time;
        bool helper;
        bool gameObject;
    } steps[] = {{1.2, true, true}, {1.3, false, true}, {1.45, false, true}, {1.55, false, false}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.time);
        time->SetTime(step.time);
        calls->Update(kRunAfterUpdate);
        EXPECT_EQ(Object::IDToPointer(helperID) != nullptr, step.helper);
        EXPECT_EQ(Object::IDToPointer(gameObjectID) != nullptr, step.gameObject);
        // The Single was never scheduled itself; it must live exactly as long as its game object.
        EXPECT_EQ(Object::IDToPointer(singleID) != nullptr, step.gameObject);
    }
    EXPECT_EQ(calls->GetCallCount(), 0u);
}

TEST_F(MonoComponentScriptRulesTest, TheEditorScriptQueryTellsClassesThatBuildOnTheEditor)
{
    const ScriptingMethodPtr& query = Scripting::GetCommonClasses().checkIsEditorScript;
    ASSERT_TRUE(query);
    const struct
    {
        MonoClass* klass;
        bool editor;
    } cases[] = {
        {Class("CustomInspector"), true},
        {manager->GetMonoClass("Inspector", "ZarvoEditor", "ScriptingTestScripts.dll"), true},
        {Class("Helper"), false},
        {manager->GetEngineClass("MonoBehaviour", false), false},
    };
    for (const auto& test : cases)
    {
        ASSERT_NE(test.klass, nullptr);
        SCOPED_TRACE(Scripting::GetClassName(test.klass));
        // A new call object for each class keeps the argument list at the single type object the
        // query takes.
        ManagedCall call(query);
        call.arguments.AddObject(Scripting::GetTypeObject(test.klass));
        EXPECT_EQ(call.InvokeBool(), test.editor);
    }
}
