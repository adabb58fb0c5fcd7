// Bindings that name values by hashes, resolved against a small hierarchy:
// the active flag, built-in component fields through their class's field
// table, custom handlers, and the ones that must not bind.

#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"
#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Meshes/Components/TrailRenderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

namespace
{
// Builds a root with two children for each test: one with a mesh renderer, one with a trail
// renderer, so that both share the base renderer fields but differ in class. The root also carries
// an Animation, which the children lack.
class GenericBindingTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        registry = GetAnimationBindingRegistry();
        ASSERT_NE(registry, nullptr);
        // The component names form a variable argument list, which the closing nullptr ends.
        m_Root = CreateGameObject("root", "Transform", "Animation", "MeshRenderer", nullptr);
        m_Child = CreateGameObject("child", "Transform", "MeshRenderer", nullptr);
        m_Trail = CreateGameObject("trail", "Transform", "TrailRenderer", nullptr);
        m_Child->GetTransform().SetParent(&m_Root->GetTransform(), Transform::kWorldPositionStays);
        m_Trail->GetTransform().SetParent(&m_Root->GetTransform(), Transform::kWorldPositionStays);
    }
    void TearDown() override
    {
        // Only the root is named here because child and trail were parented under it in SetUp. It
        // has to go before the base fixture tears the scene down.
        DestroyObjectImmediateChecked(m_Root, false);
        SceneTest::TearDown();
    }

    // Builds a binding the way a clip stores it: path and attribute as CRC32 hashes and the class
    // ID narrowed to 16 bits. The custom type and the object-reference flag keep their defaults,
    // so tests that need them set them afterwards.
    static GenericBinding Binding(const char* path, int classID, const char* attribute)
    {
        GenericBinding binding;
        binding.path = ComputeCRC32String(path);
        binding.attribute = ComputeCRC32String(attribute);
        binding.classID = static_cast<uint16_t>(classID);
        return binding;
    }

    AnimationBindingRegistry* registry = nullptr;
    GameObject* m_Root = nullptr;
    GameObject* m_Child = nullptr;
    GameObject* m_Trail = nullptr;
};

TEST_F(GenericBindingTest, TheActiveFlagBindsOnChildrenOnly)
{
    // One value serves both binds: the refused one must leave it at kBoundNone, and the next must
    // fill it.
    GenericBoundValue value;
    EXPECT_EQ(registry->BindFloatValue(Binding("", ClassID(GameObject), "m_IsActive"), m_Root->GetTransform(), value),
              kBindingResultNone);
    EXPECT_EQ(value.boundType, kBoundNone);
    ASSERT_EQ(registry->BindFloatValue(Binding("child", ClassID(GameObject), "m_IsActive"), m_Child->GetTransform(),
                                       value),
              kBindingResultBool);
    // The float becomes a flag by its magnitude: 0.0005 is close enough to zero to mean off, while
    // -0.002 below means on despite its sign. Reading back gives exactly 0 or 1, not the number
    // written.
    EXPECT_FALSE(SetBoundFloatValue(value, 0.0005f));
    EXPECT_FALSE(m_Child->IsSelfActive());
    EXPECT_EQ(GetBoundFloatValue(value), 0.0f);
    SetBoundFloatValue(value, -0.002f);
    EXPECT_TRUE(m_Child->IsSelfActive());
    EXPECT_EQ(GetBoundFloatValue(value), 1.0f);
}

TEST_F(GenericBindingTest, ComponentFieldsBindThroughTheirClassTable)
{
    Transform& child = m_Child->GetTransform();
    auto& renderer = *m_Child->QueryComponent<Renderer>();
    // The registry comes from a global getter and may already hold tables from earlier tests, so
    // the counts are compared with snapshots instead of fixed numbers.
    const int tablesBefore = registry->GetClassFieldTableCount();

    struct Case
    {
        int classID;
        const char* attribute;
        int result;
    };
    // Rows using ClassID(Renderer) are tried on an object that has a mesh renderer, so a base
    // class ID must find the derived component. The refused rows cover fields that exist but
    // cannot be driven, an unknown name, a missing component and a class ID that yields nothing.
    const Case cases[] = {
        {ClassID(Renderer), "m_CastShadows", kBindingResultBool},
        {ClassID(Renderer), "m_Enabled", kBindingResultBool},
        // Flagged as never animated.
        {ClassID(Renderer), "m_LightmapTilingOffset.z", kBindingResultNone},
        {ClassID(Renderer), "m_LightmapIndex", kBindingResultNone},
        {ClassID(Renderer), "m_Materials", kBindingResultNone},
        {ClassID(Renderer), "m_NoSuchField", kBindingResultNone},
        {ClassID(Animation), "m_Enabled", kBindingResultNone},  // the child has none
        {ClassID(Transform), "m_LocalPosition.x", kBindingResultNone},
        {300, "m_Enabled", kBindingResultNone},
    };
    for (const Case& c : cases)
    {
        // A fresh value for each row keeps an earlier success from hiding a bind that failed to
        // fill it.
        GenericBoundValue value;
        EXPECT_EQ(registry->BindFloatValue(Binding("child", c.classID, c.attribute), child, value), c.result)
            << c.attribute;
        // The result code and the bound type must agree: a refusal leaves kBoundNone, and a
        // success sets something else.
        EXPECT_EQ(value.boundType != kBoundNone, c.result != kBindingResultNone) << c.attribute;
    }
    // A behaviour's enabled flag is a UInt8 marked as a boolean.
    GenericBoundValue animationEnabled;
    EXPECT_EQ(registry->BindFloatValue(Binding("", ClassID(Animation), "m_Enabled"), m_Root->GetTransform(),
                                       animationEnabled),
              kBindingResultBool);

    GenericBoundValue shadows;
    ASSERT_EQ(registry->BindFloatValue(Binding("child", ClassID(Renderer), "m_CastShadows"), child, shadows),
              kBindingResultBool);
    // The bound value points at the component itself, so the writes below reach the renderer
    // without another lookup.
    EXPECT_EQ(shadows.targetObject, &renderer);
    SetBoundFloatValue(shadows, 0.0f);
    EXPECT_FALSE(renderer.GetCastShadows());
    SetBoundFloatValue(shadows, 1.0f);
    EXPECT_TRUE(renderer.GetCastShadows());

    // Another renderer of the same class reuses the table; a sibling class
    // (whose own fields lie elsewhere) gets one of its own and still binds right.
    const int tablesAfterMesh = registry->GetClassFieldTableCount();
    GenericBoundValue rootShadows;
    EXPECT_EQ(registry->BindFloatValue(Binding("", ClassID(Renderer), "m_CastShadows"), m_Root->GetTransform(),
                                       rootShadows),
              kBindingResultBool);
    // The root's mesh renderer has the same class as the child's, so binding it must not add a
    // table.
    EXPECT_EQ(registry->GetClassFieldTableCount(), tablesAfterMesh);
    auto& trail = *m_Trail->QueryComponent<TrailRenderer>();
    GenericBoundValue trailShadows;
    ASSERT_EQ(registry->BindFloatValue(Binding("trail", ClassID(Renderer), "m_CastShadows"), m_Trail->GetTransform(),
                                       trailShadows),
              kBindingResultBool);
    // If the trail renderer were bound with offsets taken from the mesh renderer's table, this
    // write could land in the wrong field; reading the flag through the component's own getter
    // would reveal it.
    SetBoundFloatValue(trailShadows, 0.0f);
    EXPECT_FALSE(trail.GetCastShadows());
    GenericBoundValue trailTime;
    // Here the class ID is the derived class and the field is its own, so the table has to cover
    // more than the inherited renderer fields. Unlike the flags, a float field returns the written
    // number unchanged.
    ASSERT_EQ(registry->BindFloatValue(Binding("trail", ClassID(TrailRenderer), "m_Time"), m_Trail->GetTransform(),
                                       trailTime),
              kBindingResultFloat);
    EXPECT_TRUE(SetBoundFloatValue(trailTime, 2.25f));
    EXPECT_EQ(trail.GetTime(), 2.25f);
    EXPECT_EQ(GetBoundFloatValue(trailTime), 2.25f);
    EXPECT_GE(registry->GetClassFieldTableCount(), tablesBefore);

    // Object-reference curves bind only script fields and custom values.
    GenericBinding reference = Binding("child", ClassID(Renderer), "m_CastShadows");
    // The same class and attribute bound successfully as a float curve above, so the refusal comes
    // from asking for an object reference.
    reference.isPPtrCurve = 1;
    GenericBoundValue none;
    EXPECT_EQ(registry->BindPPtrValue(reference, child, none), kBindingResultNone);
}

TEST_F(GenericBindingTest, CustomHandlersBindTheirValues)
{
    Transform& child = m_Child->GetTransform();
    auto& renderer = *m_Child->QueryComponent<Renderer>();
    CustomAnimationBinding* properties = registry->GetCustomBinding(kCustomBindingMaterialProperty);
    ASSERT_NE(properties, nullptr);
    ASSERT_NE(registry->GetCustomBinding(kCustomBindingMaterialReference), nullptr);
    ASSERT_NE(registry->GetCustomBinding(kCustomBindingBlendShape), nullptr);
    ASSERT_NE(registry->GetCustomBinding(kCustomBindingBehaviourEnabled), nullptr);

    const FastPropertyName color("_Color");
    GenericBinding alpha;
    // The handler parses the text into a binding for one colour component, so the suffix must be a
    // single letter: ".a" is accepted and ".rg" is not. The binding is used after the refused
    // call, which therefore must not spoil it.
    ASSERT_TRUE(properties->GenerateGenericBinding("material._Color.a", false, alpha));
    EXPECT_FALSE(properties->GenerateGenericBinding("material._Color.rg", false, alpha));
    // The handler only sees the attribute text, so the path hash has to be filled in by the
    // caller.
    alpha.path = ComputeCRC32String("child");
    GenericBoundValue value;
    ASSERT_EQ(registry->BindFloatValue(alpha, child, value), kBindingResultFloat);
    EXPECT_EQ(value.customBinding, properties);
    SetBoundFloatValue(value, 0.25f);
    ColorRGBAf stored;
    // The write goes to the renderer's own property block, which must exist by now and hold the
    // alpha under the same property index.
    ASSERT_NE(renderer.GetCustomProperties(), nullptr);
    ASSERT_TRUE(renderer.GetCustomProperties()->GetColor(color.index, stored));
    EXPECT_EQ(stored.a, 0.25f);
    EXPECT_EQ(GetBoundFloatValue(value), 0.25f);

    // A custom type beyond the table, a float curve on the sprite's handler,
    // or a class the object lacks binds nothing.
    for (int type : {25, 200, 23})
    {
        // Copying the working binding leaves customType as the only difference, so a refusal can
        // have no other cause. The value is still bound from above on the first pass, which shows
        // that a failed bind clears it.
        GenericBinding other = alpha;
        other.customType = static_cast<uint8_t>(type);
        EXPECT_EQ(registry->BindFloatValue(other, child, value), kBindingResultNone) << type;
        EXPECT_EQ(value.boundType, kBoundNone);
    }
    GenericBinding blendShape;
    // Generating succeeds from the attribute text alone; the refusal only comes at bind time, when
    // the object's components matter.
    ASSERT_TRUE(registry->GetCustomBinding(kCustomBindingBlendShape)
                    ->GenerateGenericBinding("blendShape.Smile", false, blendShape));
    EXPECT_EQ(registry->BindFloatValue(blendShape, child, value), kBindingResultNone);

    // Animator parameters bind without a target.
    GenericBinding parameter;
    parameter.classID = 95;
    parameter.attribute = ComputeCRC32String("Speed");
    EXPECT_EQ(registry->BindFloatValue(parameter, child, value), kBindingResultFloat);
    // A null target goes with a successful bind here, so callers must judge success by the result
    // code and not by this pointer.
    EXPECT_EQ(value.targetObject, nullptr);
}

TEST_F(GenericBindingTest, ASpriteRenderersSpriteFollowsObjectReferenceCurves)
{
    GameObject* badge = CreateGameObject("badge", "Transform", "SpriteRenderer", nullptr);
    badge->GetTransform().SetParent(&m_Root->GetTransform(), Transform::kWorldPositionStays);
    CustomAnimationBinding* sprites = registry->GetCustomBinding(kCustomBindingSprite);
    ASSERT_NE(sprites, nullptr);
    GenericBinding binding;
    // The sprite handler accepts only object-reference curves and the exact attribute name, so the
    // float request and the longer "m_Sprites" both fail.
    EXPECT_FALSE(sprites->GenerateGenericBinding("m_Sprite", false, binding));
    EXPECT_FALSE(sprites->GenerateGenericBinding("m_Sprites", true, binding));
    ASSERT_TRUE(sprites->GenerateGenericBinding("m_Sprite", true, binding));
    EXPECT_EQ(binding.classID, ClassID(SpriteRenderer));
    binding.path = ComputeCRC32String("badge");
    GenericBoundValue value;
    // For object references the result is the class ID of the objects the slot takes, here Sprite,
    // and not one of the float result codes.
    ASSERT_EQ(registry->BindPPtrValue(binding, badge->GetTransform(), value), ClassID(Sprite));
    Object* sprite = Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault);
    ASSERT_NE(sprite, nullptr);
    sprite->Reset();
    // Objects are passed by instance ID, and reading the value back gives the ID too, not a
    // pointer.
    SetBoundPPtrValue(value, sprite->GetInstanceID());
    EXPECT_EQ(badge->QueryComponent<SpriteRenderer>()->GetSprite().GetInstanceID(), sprite->GetInstanceID());
    EXPECT_EQ(GetBoundPPtrValue(value), sprite->GetInstanceID());
    // A mesh renderer has no sprite.
    EXPECT_EQ(registry->BindPPtrValue(binding, m_Child->GetTransform(), value), kBindingResultNone);
    // The badge goes first so that its renderer no longer refers to the sprite when the sprite is
    // destroyed.
    DestroyObjectImmediateChecked(badge, false);
    DestroyOneObject(sprite);
}
} // namespace
