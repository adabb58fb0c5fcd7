// Curves that name a script's fields by hash, resolved against a live script
// instance: floats and bools in place, object references through the runtime.

#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"
#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/Legacy/AnimationBlending.h"
#include "Runtime/AnimationClips/Legacy/AnimationState.h"
#include "Runtime/AnimationClips/Legacy/LegacyCurveBinder.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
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
    // Objects go before the runtime, as their script instances live in it. The registry outlives a
    // single test, so its tables are emptied by hand.
    void TearDown() override
    {
        DestroyAllHierarchies();
        // The script classes go with the runtime: their tables must not outlive it.
        if (AnimationBindingRegistry* registry = GetAnimationBindingRegistry())
            registry->ClearScriptFieldTables();
        BindingScriptsTest::TearDown();
    }

    // Describes a curve on a field of the script on "child". The path and the field name are
    // stored only as CRC32 hashes, and the script class by its instance ID. The member script must
    // be set first, because it is dereferenced here.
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

    // Set by each test after it adds the component; Field reads it.
    MonoBehaviour* script = nullptr;
};

// Binds one field after another on a live instance. The return value tells the kind of binding,
// and kBindingResultNone means that nothing was bound.
TEST_F(GenericScriptBinding, FieldsBindByKindOfCurve)
{
    AnimationBindingRegistry* registry = GetAnimationBindingRegistry();
    ASSERT_NE(registry, nullptr);
    GameObject* root = CreateGameObject("root", "Transform", nullptr);
    GameObject* child = CreateGameObject("child", "Transform", nullptr);
    child->GetTransform().SetParent(&root->GetTransform(), Transform::kWorldPositionStays);
    script = AddScript(*child, "AnimatedFields");
    // Fields are bound in the managed instance, so without one the rest of the test would mean
    // nothing.
    ASSERT_NE(script->GetInstance(), nullptr);
    Transform& at = child->GetTransform();

    GenericBoundValue speed;
    ASSERT_EQ(registry->BindFloatValue(Field("speed"), at, speed), kBindingResultFloat);
    EXPECT_EQ(speed.targetObject, script);
    EXPECT_EQ(GetBoundFloatValue(speed), 1.5f);  // the managed initialiser's value
    // The setter reports whether the value changed: 1.5 to 2.5 answers true, and writing 2.5 again
    // answers false.
    EXPECT_TRUE(SetBoundFloatValue(speed, 2.5f));
    EXPECT_FALSE(SetBoundFloatValue(speed, 2.5f));
    EXPECT_EQ(GetBoundFloatValue(speed), 2.5f);

    GenericBoundValue flag;
    ASSERT_EQ(registry->BindFloatValue(Field("flag"), at, flag), kBindingResultBool);
    // A bool field takes a float by its distance from zero, not its sign: -0.002 turns it on and
    // reads back as 1, while 0.0005 is close enough to zero to turn it off.
    EXPECT_TRUE(SetBoundFloatValue(flag, -0.002f));
    EXPECT_EQ(GetBoundFloatValue(flag), 1.0f);
    EXPECT_TRUE(SetBoundFloatValue(flag, 0.0005f));
    EXPECT_EQ(GetBoundFloatValue(flag), 0.0f);

    // An object-reference field takes only object-reference curves, and only
    // objects of its class.
    GenericBoundValue follow;
    EXPECT_EQ(registry->BindFloatValue(Field("follow"), at, follow), kBindingResultNone);
    EXPECT_EQ(follow.boundType, kBoundNone);
    // For an object reference the result is the class the field accepts, here Transform, rather
    // than a kind of value.
    ASSERT_EQ(registry->BindPPtrValue(Field("follow", true), at, follow), ClassID(Transform));
    EXPECT_TRUE(SetBoundPPtrValue(follow, root->GetTransform().GetInstanceID()));
    EXPECT_EQ(GetBoundPPtrValue(follow), root->GetTransform().GetInstanceID());
    // This is the ID of the game object, not of its Transform. The write still counts as a change,
    // since the field held a Transform, but the field ends up null and reads back as 0.
    EXPECT_TRUE(SetBoundPPtrValue(follow, root->GetInstanceID()));
    EXPECT_EQ(GetBoundPPtrValue(follow), 0);

    GenericBoundValue none;
    // Four refusals: an object curve on a float field, a field of a kind that cannot be animated
    // by a float, a name that is not in the class, and a transform whose game object has no such
    // script.
    EXPECT_EQ(registry->BindPPtrValue(Field("speed", true), at, none), kBindingResultNone);
    EXPECT_EQ(registry->BindFloatValue(Field("samples"), at, none), kBindingResultNone);
    EXPECT_EQ(registry->BindFloatValue(Field("missing"), at, none), kBindingResultNone);
    EXPECT_EQ(registry->BindFloatValue(Field("speed"), root->GetTransform(), none), kBindingResultNone);
    // One table for the script class, however often it binds.
    EXPECT_EQ(registry->GetScriptFieldTableCount(), 1);

    // The behaviour's enabled flag through its custom binding.
    GenericBinding enabled = Field("m_Enabled");
    // The custom type sends the binding to the behaviour itself instead of the script's field
    // table.
    enabled.customType = kCustomBindingBehaviourEnabled;
    GenericBoundValue on;
    ASSERT_EQ(registry->BindFloatValue(enabled, at, on), kBindingResultBool);
    SetBoundFloatValue(on, 0.0f);
    EXPECT_FALSE(script->GetEnabled());
    EXPECT_EQ(GetBoundFloatValue(on), 0.0f);
}

// The legacy path names the field by text as well as by hash. The test writes through it and reads
// back through the generic binding, so both must reach the same field.
TEST_F(GenericScriptBinding, LegacyCurvesDriveScriptFieldsByName)
{
    GameObject* root = CreateGameObject("root", "Transform", "Animation", nullptr);
    GameObject* child = CreateGameObject("child", "Transform", nullptr);
    child->GetTransform().SetParent(&root->GetTransform(), Transform::kWorldPositionStays);
    script = AddScript(*child, "AnimatedFields");
    LegacyCurveKey key;
    key.path = "child";
    key.classID = ClassID(MonoBehaviour);
    key.attribute = "speed";
    // The key wants a plain pointer, so the script reference is resolved through its instance ID.
    key.script = dynamic_object_cast<MonoScript>(Object::IDToPointer(script->GetScript().GetInstanceID()));
    ASSERT_NE(key.script, nullptr);
    // The hash covers path and attribute together and must match the strings set above.
    key.hash = ComputeLegacyCurveHash("child", "speed");
    LegacyCurveTarget bound;
    ASSERT_TRUE(GetLegacyCurveBinder()->BindCurve(key, bound, root->GetTransform()));
    EXPECT_EQ(bound.target, script);
    SetLegacyBoundFloat(bound, 4.5f);
    // Blending tells the component its fields changed, as loading would.
    script->FinishLoading(kDefaultAwakeFromLoad);
    GenericBoundValue speed;
    ASSERT_EQ(GetAnimationBindingRegistry()->BindFloatValue(Field("speed"), child->GetTransform(), speed),
              kBindingResultFloat);
    EXPECT_EQ(GetBoundFloatValue(speed), 4.5f);

    // Played by an Animation component: the blend writes the field.
    auto* clip = static_cast<AnimationClip*>(
        Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
    clip->Reset();
    clip->SetName("Speed");
    clip->SetWrapMode(AnimationState::kWrapLoop);
    // The Animation component sits on the root, so the curve path "child" is relative to it.
    Animation& animation = *root->QueryComponent<Animation>();
    animation.SetClips({PPtr<AnimationClip>(clip)});
    animation.BuildAnimationStates();
    AnimationState& state = *animation.GetState("Speed");
    state.SetEnabled(true);
    state.SetWeight(1);
    // The first pass runs while the clip has no curves, so the state is already playing when the
    // curve arrives.
    animation.RunUpdatePass(0);
    // A curve added while the clip plays is bound at the next pass.
    AnimationCurve curve;
    curve.AddKey(Keyframe(0, 0));
    curve.AddKey(Keyframe(1, 2));
    clip->SetCurve("child", ClassID(MonoBehaviour), PPtr<MonoScript>(key.script), "speed", &curve);
    // Time 0.5 lies halfway between the keys (0, 0) and (1, 2), so the blend gives 1. The field
    // held 4.5 before, which shows that this pass wrote it.
    state.SetTime(0.5);
    animation.RunUpdatePass(0);
    EXPECT_FLOAT_EQ(GetBoundFloatValue(speed), 1.0f);
    // The clip belongs to no game object, so destroying the hierarchies in TearDown would leave it
    // behind.
    DestroyOneObject(clip);
}
} // namespace
