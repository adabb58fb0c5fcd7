/*
 * Runs static methods of compiled scripts through Mono and checks what they do to native game
 * objects: creating and finding them, sending messages, switching them on and off, cloning, and
 * refusing bad arguments. Native objects are passed in as their script wrappers. Results come back
 * as the string a method returns, the receivers' records that Take() hands over, and the engine
 * log; some tests also look at the native objects afterwards.
 */
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class GameObjectBindings : public BindingScriptsTest
{
protected:
    void TearDown() override
    {
        // Must run before the base teardown, so that objects carrying script behaviours go while
        // the fixture's scripting setup still stands.
        DestroyAllHierarchies();
        BindingScriptsTest::TearDown();
    }

    MonoImage* Scripts() { return manager->GetAssemblyImage(2); }

    // The cast is unchecked, so this suits only script methods that return a string; Clone returns
    // an object and is invoked directly. The count must match the arguments array.
    std::string Call(const char* method, void** arguments = nullptr, int count = 0)
    {
        MonoObject* result = InvokeStatic(Scripts(), "GameObjectScripts", method, arguments, count);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }

    // A parent with one child, both with Transforms and active.
    GameObject* NewHierarchy(GameObject** childOut)
    {
        // The caller doesn't destroy the pair, since TearDown clears all hierarchies. Both need a
        // Transform because parenting links Transforms, not game objects.
        GameObject* parent = CreateGameObject("Parent", "Transform", nullptr);
        GameObject* child = CreateGameObject("Child", "Transform", nullptr);
        child->GetTransform().SetParent(parent->GetTransformPtr(), Transform::kWorldPositionStays);
        *childOut = child;
        return parent;
    }
};
} // namespace

TEST_F(GameObjectBindings, AScriptCreatesFindsAndQueriesAGameObject)
{
    EXPECT_EQ(Call("CreateFindAndQuery"), "Hero (ZarvoEngine.GameObject)"
                                          "|True|True|True|True|1|0|True Player"
                                          "|True|True|True|True|True|2|1|Hero True|1|True"
                                          "|New Game Object 1|31|False");
    EXPECT_EQ(Take(), "Hero.OnPing(7)");
    // Exactly one: a layer the script sets within 0 to 31 must not log this.
    EXPECT_EQ(CountLogged("A game object can only be in one layer. The layer needs to be in the range [0...31]"), 1);
}

TEST_F(GameObjectBindings, AMessageFromAScriptReachesTheMethodOfExactlyItsName)
{
    GameObject* child = nullptr;
    GameObject* parent = NewHierarchy(&child);
    AddScript(*parent, "PingReceiver");
    void* arguments[] = {Scripting::ScriptingWrapperFor(parent)};
    Call("SendNamed", arguments, 1);
    // The records run 1, 2, 4. The whole list is compared, so a message landing on a method with a
    // merely similar name would add an entry and fail.
    EXPECT_EQ(Take(), "Parent.OnPing(1),Parent.OnPingUber(2),Parent.OnPingLong(4)");
}

TEST_F(GameObjectBindings, DeactivatingAParentHidesItsChildAndMessagesFollowTheHierarchy)
{
    GameObject* child = nullptr;
    GameObject* parent = NewHierarchy(&child);
    AddScript(*parent, "PingReceiver");
    AddScript(*child, "PingReceiver");
    void* arguments[] = {Scripting::ScriptingWrapperFor(parent), Scripting::ScriptingWrapperFor(child)};

    EXPECT_EQ(Call("Toggle", arguments, 2), "True|True False False|True|True True");
    // Order counts: going down the parent answers before its child, going up the child answers
    // first.
    EXPECT_EQ(Take(), "Parent.OnPing(down),Child.OnPing(down),Child.OnPing(up),Parent.OnPing(up)");
    EXPECT_TRUE(child->IsActiveInHierarchy());
}

TEST_F(GameObjectBindings, InstantiateCopiesTheWholeHierarchy)
{
    GameObject* child = nullptr;
    GameObject* parent = NewHierarchy(&child);
    AddScript(*child, "PingReceiver");
    void* arguments[] = {Scripting::ScriptingWrapperFor(parent)};

    MonoObject* result = InvokeStatic(Scripts(), "GameObjectScripts", "Clone", arguments, 1);
    // The cast gives null for anything but a GameObject, hence the fatal check before the copy is
    // used.
    GameObject* copy = dynamic_object_cast<GameObject>(Scripting::GetEngineObject(reinterpret_cast<ScriptingObjectPtr>(result)));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, parent);
    EXPECT_STREQ(copy->GetName(), "Parent(Clone)");
    EXPECT_EQ(copy->GetTransform().GetParent(), nullptr);
    // Fatal because GetChild(0) below needs a child to exist.
    ASSERT_EQ(copy->GetTransform().GetChildrenCount(), 1);
    GameObject* childCopy = copy->GetTransform().GetChild(0)->GetGameObjectPtr();
    ASSERT_NE(childCopy, nullptr);
    EXPECT_NE(childCopy, child);
    EXPECT_STREQ(childCopy->GetName(), "Child");
    // Only the parent was passed to Clone, so the script on the child shows that components are
    // copied below the root too.
    EXPECT_NE(childCopy->FindComponentExactClass(ClassID(MonoBehaviour)), nullptr);
    EXPECT_EQ(parent->GetTransform().GetChildrenCount(), 1);
}

TEST_F(GameObjectBindings, BadArgumentsRaiseTheirExceptionsOrAnswerNull)
{
    MonoBehaviour* detached = NewScriptBehaviour(*manager, "PingReceiver");
    ASSERT_NE(detached, nullptr);
    void* arguments[] = {Scripting::ScriptingWrapperFor(detached)};

    // Each refusal adds its exception type and message to one string. The third tag is empty,
    // which leaves two spaces after "Tag:".
    EXPECT_EQ(Call("BadArguments", arguments, 1),
              "ZarvoException: Tag: NoSuchTag is not defined!"
              "|ZarvoException: Tag: NoSuchTag is not defined!"
              "|ZarvoException: Tag:  is not defined!"
              "|ZarvoException: Tag: NoSuchTag is not defined!"
              "|ArgumentException: The thing you want to instantiate is null."
              "|NullReferenceException: "
              "|NullReferenceException: "
              "|NullReferenceException: "
              "|ZarvoException: The component is not attached to any game object!"
              "|ZarvoException: The component is not attached to any game object!"
              "|True|null|ArgumentException: Type cannot be null.|True|True|True|True|True");
    // These mistakes are reported in the log, so the returned string alone would not show their
    // messages.
    EXPECT_EQ(CountLogged("Can't add component because class 'NoSuchClass' doesn't exist!"), 1);
    EXPECT_EQ(CountLogged("FindAllObjectsOfType: Invalid Type"), 1);
    EXPECT_EQ(CountLogged("FindAllObjectsOfType: The type has to be derived from ZarvoEngine.Object. Type is "), 1);
}
