// Curves that name a script's fields by hash, resolved against a live script
// instance: floats and bools in place, object references through the runtime.

#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <gtest/gtest.h>

namespace
{
class GenericScriptBinding : public BindingScriptsTest
{
protected:
    void TearDown() override
    {
        DestroyAllHierarchies();
        // The script classes go with the runtime: their tables must not outlive it.
        if (AnimationBindingRegistry* registry = GetAnimationBindingRegistry())
            registry->ClearScriptFieldTables();
        BindingScriptsTest::TearDown();
    }

    GenericBinding Field(const char* attribute, bool pptr = false) const
    {
        GenericBinding binding;
        binding.path = ComputeCRC32String("child");
        binding.attribute = ComputeCRC32String(attribute);
        binding.script.SetInstanceID(script->GetScript().GetInstanceID());
        binding.classID = ClassID(MonoBehaviour);
        binding.isPPtrCurve = pptr ? 1 : 0;
        return binding;
    }

    MonoBehaviour* script = nullptr;
};

TEST_F(GenericScriptBinding, FieldsBindByKindOfCurve)
{
    AnimationBindingRegistry* registry = GetAnimationBindingRegistry();
    ASSERT_NE(registry, nullptr);
    GameObject* root = CreateGameObject("root", "Transform", nullptr);
    GameObject* child = CreateGameObject("child", "Transform", nullptr);
    child->GetTransform().SetParent(&root->GetTransform(), Transform::kWorldPositionStays);
    script = AddScript(*child, "AnimatedFields");
    ASSERT_NE(script->GetInstance(), nullptr);
    Transform& at = child->GetTransform();

    GenericBoundValue speed;
    ASSERT_EQ(registry->BindFloatValue(Field("speed"), at, speed), kBindingResultFloat);
    EXPECT_EQ(speed.targetObject, script);
    EXPECT_EQ(GetBoundFloatValue(speed), 1.5f);  // the managed initialiser's value
    EXPECT_TRUE(SetBoundFloatValue(speed, 2.5f));
    EXPECT_FALSE(SetBoundFloatValue(speed, 2.5f));
    EXPECT_EQ(GetBoundFloatValue(speed), 2.5f);

    GenericBoundValue flag;
    ASSERT_EQ(registry->BindFloatValue(Field("flag"), at, flag), kBindingResultBool);
    EXPECT_TRUE(SetBoundFloatValue(flag, -0.002f));
    EXPECT_EQ(GetBoundFloatValue(flag), 1.0f);
    EXPECT_TRUE(SetBoundFloatValue(flag, 0.0005f));
    EXPECT_EQ(GetBoundFloatValue(flag), 0.0f);

    // An object-reference field takes only object-reference curves, and only
    // objects of its class.
    GenericBoundValue follow;
    EXPECT_EQ(registry->BindFloatValue(Field("follow"), at, follow), kBindingResultNone);
    EXPECT_EQ(follow.boundType, kBoundNone);
    ASSERT_EQ(registry->BindPPtrValue(Field("follow", true), at, follow), ClassID(Transform));
    EXPECT_TRUE(SetBoundPPtrValue(follow, root->GetTransform().GetInstanceID()));
    EXPECT_EQ(GetBoundPPtrValue(follow), root->GetTransform().GetInstanceID());
    EXPECT_TRUE(SetBoundPPtrValue(follow, root->GetInstanceID()));
    EXPECT_EQ(GetBoundPPtrValue(follow), 0);

    GenericBoundValue none;
    EXPECT_EQ(registry->BindPPtrValue(Field("speed", true), at, none), kBindingResultNone);
    EXPECT_EQ(registry->BindFloatValue(Field("samples"), at, none), kBindingResultNone);
    EXPECT_EQ(registry->BindFloatValue(Field("missing"), at, none), kBindingResultNone);
    EXPECT_EQ(registry->BindFloatValue(Field("speed"), root->GetTransform(), none), kBindingResultNone);
    // One table for the script class, however often it binds.
    EXPECT_EQ(registry->GetScriptFieldTableCount(), 1);

    // The behaviour's enabled flag through its custom binding.
    GenericBinding enabled = Field("m_Enabled");
    enabled.customType = kCustomBindingBehaviourEnabled;
    GenericBoundValue on;
    ASSERT_EQ(registry->BindFloatValue(enabled, at, on), kBindingResultBool);
    SetBoundFloatValue(on, 0.0f);
    EXPECT_FALSE(script->GetEnabled());
    EXPECT_EQ(GetBoundFloatValue(on), 0.0f);
}
} // namespace
