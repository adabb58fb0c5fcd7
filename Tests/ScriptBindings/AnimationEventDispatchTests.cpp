// Animation events sent to the scripts of the animated game object.

#include "Runtime/AnimationClips/Legacy/AnimationState.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class AnimationEventDispatch : public BindingScriptsTest
{
protected:
    void TearDown() override
    {
        // Its managed wrapper goes with it, while the runtime still runs.
        state.reset();
        DestroyAllHierarchies();
        BindingScriptsTest::TearDown();
    }

    static AnimationEvent Event(const char* function, int intParameter = 0)
    {
        AnimationEvent event;
        event.functionName = function;
        event.intParameter = intParameter;
        event.floatParameter = 1.5f;
        event.data = "hello";
        return event;
    }

    std::string ReadKept()
    {
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "AnimationEventReceiver", "ReadKept", nullptr, 0);
        return result ? Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str() : "";
    }

    std::unique_ptr<AnimationState> state = std::make_unique<AnimationState>();
};

TEST_F(AnimationEventDispatch, ParametersComeFromTheEvent)
{
    GameObject* gameObject = CreateGameObject("Dancer", "Transform", nullptr);
    MonoBehaviour* first = AddScript(*gameObject, "AnimationEventReceiver");
    MonoBehaviour* second = AddScript(*gameObject, "AnimationEventReceiver");
    second->SetEnabled(false);  // disabled scripts hear events too
    Component* owner = gameObject->GetTransformPtr();

    EXPECT_TRUE(AnimationEvent::Fire(Event("TakeInt", 3), *state, owner));
    EXPECT_EQ(Take(), "Dancer int 3,Dancer int 3");
    AnimationEvent::SendToScript(Event("TakeKind", 2), *first, state.get());
    AnimationEvent::SendToScript(Event("TakeFloat"), *first, state.get());
    AnimationEvent::SendToScript(Event("TakeString"), *first, state.get());
    EXPECT_FALSE(AnimationEvent::SendToScript(Event("NobodyHasThis"), *first, state.get()));
    EXPECT_EQ(Take(), "kind Two,float 1.5,string hello");
    EXPECT_TRUE(CapturedLog().empty());

    AnimationEvent::SendToScript(Event("TakeBool"), *first, state.get());
    EXPECT_EQ(CountLogged("Failed to call AnimationEvent TakeBool of class AnimationEventReceiver.\nThe function must "
                          "have either 0 or 1 parameters and the parameter can only be: string, float, int, enum, "
                          "Object and AnimationEvent."),
              1);

    // The event the callback gets names its state, is read-only, and is out of scope once it returns.
    state->SetName("Walk");
    AnimationEvent::SendToScript(Event("TakeEvent", 4), *first, state.get());
    EXPECT_EQ(Take(), "event TakeEvent 4 Walk AnimationEvents sent by an Animation Event callback may not modify the "
                      "AnimationEvent data");
    EXPECT_EQ(ReadKept(), "NullReferenceException Animation Event is out of scope");

    // An enumerator goes on as a coroutine.
    AnimationEvent::SendToScript(Event("Steps"), *first, state.get());
    EXPECT_EQ(Take(), "step 1");

    // Immediate destruction is refused during the callback.
    AnimationEvent::SendToScript(Event("DestroyNow"), *first, state.get());
    EXPECT_EQ(CountLogged("Destroying components immediately is not permitted during physics trigger/contact, "
                          "animation event callbacks or OnValidate. You must use Destroy instead."),
              1);
    EXPECT_EQ(Take(), "still here");

    // In component order; receivers added by a callback wait for the next event.
    EXPECT_TRUE(AnimationEvent::Fire(Event("Grow"), *state, owner));
    EXPECT_EQ(Take(), "grow 3,grow 4");

    // An inactive game object hears nothing.
    gameObject->SetActive(false);
    EXPECT_FALSE(AnimationEvent::Fire(Event("TakeInt", 3), *state, owner));
    EXPECT_EQ(Take(), "");
}
} // namespace
