/*
 * Checks when a destruction asked for by a script takes effect, both with a delay and without one.
 * Frame sets the game time and runs the script lists and delayed calls in order; a test then looks
 * up the saved instance ids to see what is left. The ids must be read beforehand, since the
 * pointers are no longer valid once the objects are gone.
 */
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

namespace
{
class DestroyBindings : public BindingScriptsTest
{
protected:
    void TearDown() override
    {
        DestroyTestHierarchies();
        BindingScriptsTest::TearDown();
    }

    // One frame at the given game time, in the player loop's order.
    void Frame(double at)
    {
        time->SetTime(at);
        calls->Update(kRunAfterInput);
        GetUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
        GetLateUpdateList()->RunPass();
        calls->Update(kRunAfterUpdate);
    }

    // An id can be looked up after its object is destroyed; the lookup then gives null.
    static bool Alive(InstanceID id) { return Object::IDToPointer(id) != nullptr; }
};
} // namespace

TEST_F(DestroyBindings, AScriptsDelayedDestroyTakesEffectOnlyAfterThatMuchGameTime)
{
    GameObject* gameObject = NewGameObject();
    MonoBehaviour* destroyer = AddScript(*gameObject, "DestroysItsGameObjectLater");
    GameObject* other = NewGameObject();
    MonoBehaviour* selfDestroyer = AddScript(*other, "DestroysItselfLater");
    const InstanceID gameObjectID = gameObject->GetInstanceID();
    const InstanceID destroyerID = destroyer->GetInstanceID();
    const InstanceID selfDestroyerID = selfDestroyer->GetInstanceID();

    Frame(1.0);  // Start asks for the destruction at 1.5
    Frame(1.25);
    Frame(1.45);
    EXPECT_TRUE(Alive(gameObjectID));
    EXPECT_TRUE(Alive(destroyerID));
    EXPECT_TRUE(Alive(selfDestroyerID));
    EXPECT_TRUE(selfDestroyer->GetEnabled());

    // 1.55 is the first frame past 1.5, so both destructions happen in it.
    Frame(1.55);
    EXPECT_FALSE(Alive(gameObjectID));
    EXPECT_FALSE(Alive(destroyerID));
    EXPECT_FALSE(Alive(selfDestroyerID));
    // The second script destroys just itself, so its game object stays.
    EXPECT_TRUE(Alive(other->GetInstanceID()));
    EXPECT_EQ(calls->GetCallCount(), 0u);
    EXPECT_TRUE(CapturedLog().empty());

    InvokeStatic(manager->GetAssemblyImage(2), "DestroysNothing", "Run");
    EXPECT_EQ(Take(), "no exception");
    EXPECT_EQ(calls->GetCallCount(), 0u);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(DestroyBindings, DestroyWithoutDelayStopsTheGameObjectsBehavioursAtOnce)
{
    GameObject* gameObject = NewGameObject();
    AddScript(*gameObject, "DestroysItsGameObjectNow");
    AddScript(*gameObject, "UpdatesAfterTheDestroyer", 10);
    const InstanceID gameObjectID = gameObject->GetInstanceID();

    Frame(1.0);
    // The second script, added with order 10, comes later in the same pass and leaves no trace, so
    // it was stopped before its turn.
    EXPECT_EQ(Take(), "Now.Update");
    EXPECT_FALSE(Alive(gameObjectID));
    EXPECT_TRUE(CapturedLog().empty());
}
