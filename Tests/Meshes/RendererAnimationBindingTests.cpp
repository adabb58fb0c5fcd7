// The attributes animation curves bind on renderers, and the values they
// read and write: material slots, and material properties kept in the
// renderer's own block in front of its materials.

#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Components/RendererAnimationBinding.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

namespace
{
// An attribute packs three things: the kind in bits 30 and 31, the component in bits 28 and 29,
// and in the low 28 bits the name's hash, which binding replaces with a property index.
uint32_t Kind(uint32_t attribute)
{
    return attribute >> 30;
}

// Components run from 0 to 3, so r or x is 0 and a is 3.
int ComponentOf(uint32_t attribute)
{
    return int((attribute >> 28) & 3);
}
} // namespace

// The suffix picks the kind: a colour letter gives a colour, y a vector and no suffix a float. The
// bool argument separates the two parsers, since the property parser refuses true and the slot
// parser refuses false.
TEST(RendererAnimationBinding, AttributesParseOnlyInTheirOwnForms)
{
    uint32_t attribute = 0;
    ASSERT_TRUE(ParseMaterialPropertyAttribute("material._Color.a", false, attribute));
    EXPECT_EQ(Kind(attribute), uint32_t(kAnimatedColor));
    EXPECT_EQ(ComponentOf(attribute), 3);
    EXPECT_EQ(attribute & 0x0FFFFFFF, ComputePropertyNameHash("_Color"));
    ASSERT_TRUE(ParseMaterialPropertyAttribute("material._Offset.y", false, attribute));
    EXPECT_EQ(Kind(attribute), uint32_t(kAnimatedVector));
    EXPECT_EQ(ComponentOf(attribute), 1);
    ASSERT_TRUE(ParseMaterialPropertyAttribute("material._Gloss", false, attribute));
    EXPECT_EQ(Kind(attribute), uint32_t(kAnimatedFloat));

    // In turn: two letters, an unknown letter, an empty suffix, a wrong prefix and the slot form.
    for (const char* refused : {"material._Color.rg", "material._Color.q", "material._Color.", "materials._Gloss",
                                "m_Materials.Array.data[3]"})
        EXPECT_FALSE(ParseMaterialPropertyAttribute(refused, false, attribute)) << refused;
    EXPECT_FALSE(ParseMaterialPropertyAttribute("material._Gloss", true, attribute));

    uint32_t slot = 0;
    ASSERT_TRUE(ParseMaterialSlotAttribute("m_Materials.Array.data[3]", true, slot));
    EXPECT_EQ(slot, 3u);
    // In turn: no digits, no closing bracket, a non-digit, a number above the 32-bit maximum of
    // 4294967295, and the property form.
    for (const char* refused : {"m_Materials.Array.data[]", "m_Materials.Array.data[3", "m_Materials.Array.data[x]",
                                "m_Materials.Array.data[99999999999]", "material._Gloss"})
        EXPECT_FALSE(ParseMaterialSlotAttribute(refused, true, slot)) << refused;
    EXPECT_FALSE(ParseMaterialSlotAttribute("m_Materials.Array.data[3]", false, slot));
}

TEST(RendererAnimationBinding, BindingNamesTheInternedPropertyOrNone)
{
    // Constructing the FastPropertyName interns the name. This has to come before the bind, which
    // can only find names that are already interned.
    const FastPropertyName color("_AnimatedTint");
    uint32_t attribute = 0;
    ASSERT_TRUE(ParseMaterialPropertyAttribute("material._AnimatedTint.g", false, attribute));
    EXPECT_EQ(BindMaterialPropertyAttribute(attribute), kAnimatedFloatValueType);
    // Binding swaps the hash for the index and leaves the component bits as parsed.
    EXPECT_EQ(int(attribute & 0x0FFFFFFF), color.index);
    EXPECT_EQ(ComponentOf(attribute), 1);

    // This name must not be interned anywhere else in the test program, or the bind would find it.
    ASSERT_TRUE(ParseMaterialPropertyAttribute("material._NeverInterned", false, attribute));
    BindMaterialPropertyAttribute(attribute);
    // All 28 low bits set marks an attribute whose name has no property.
    EXPECT_EQ(attribute & 0x0FFFFFFF, 0x0FFFFFFFu);
}

namespace
{
// Gives each test one renderer with two material slots and no materials assigned by the fixture,
// so the values read back come from the renderer's own block.
class AnimatedRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        renderer = static_cast<MeshRenderer*>(
            Object::CreateByClassID(ClassID(MeshRenderer), 0, kMemBaseObject, kCreateObjectDefault));
        renderer->Reset();
        renderer->SetMaterialCount(2);
    }
    void TearDown() override { DestroyOneObject(renderer); }

    // Parses and binds in one step. The property name has to be interned before the call,
    // otherwise the result carries the no-property index.
    uint32_t Bound(const char* text)
    {
        uint32_t attribute = 0;
        EXPECT_TRUE(ParseMaterialPropertyAttribute(text, false, attribute)) << text;
        BindMaterialPropertyAttribute(attribute);
        return attribute;
    }

    MeshRenderer* renderer = nullptr;
};
} // namespace

TEST_F(AnimatedRendererTest, PropertyValuesGoIntoTheRenderersBlock)
{
    // Both names are interned here, ahead of the Bound calls that look them up.
    const FastPropertyName tint("_Tint");
    const FastPropertyName gloss("_Gloss");
    const uint32_t green = Bound("material._Tint.g");
    const uint32_t shine = Bound("material._Gloss");
    // Nothing has it yet: 0.
    EXPECT_EQ(GetAnimatedMaterialProperty(*renderer, green), 0.0f);

    SetAnimatedMaterialProperty(*renderer, green, 0.25f);
    SetAnimatedMaterialProperty(*renderer, shine, 2.0f);
    EXPECT_FLOAT_EQ(GetAnimatedMaterialProperty(*renderer, green), 0.25f);
    EXPECT_FLOAT_EQ(GetAnimatedMaterialProperty(*renderer, shine), 2.0f);
    ASSERT_NE(renderer->GetCustomProperties(), nullptr);
    // The block is read directly as well, to show that the value is stored there under the
    // property's index and not only visible through the animation getter.
    EXPECT_FLOAT_EQ(*renderer->GetCustomProperties()->FindFloat(gloss.index), 2.0f);
    EXPECT_NE(renderer->GetCustomPropertiesHash(), 0u);

    // An unbound name changes nothing.
    uint32_t unknown = 0;
    ASSERT_TRUE(ParseMaterialPropertyAttribute("material._NoSuchName", false, unknown));
    BindMaterialPropertyAttribute(unknown);
    SetAnimatedMaterialProperty(*renderer, unknown, 5.0f);
    // Still _Tint and _Gloss: writing one component of _Tint stores the whole vector as a single
    // property, and the unbound write added none.
    EXPECT_EQ(renderer->GetCustomProperties()->GetPropertyCount(), 2u);
}

TEST_F(AnimatedRendererTest, MaterialSlotsAreReadAndWrittenOnlyWithinTheCount)
{
    // The slot holds an instance ID. The test creates no material for 4242, so the ID has to be
    // kept as given.
    SetAnimatedMaterialSlot(*renderer, 1, 4242);
    EXPECT_EQ(GetAnimatedMaterialSlot(*renderer, 1), 4242);
    // With two slots, index 2 is the first one outside. The write is dropped instead of growing
    // the list, and reading that slot gives 0.
    SetAnimatedMaterialSlot(*renderer, 2, 4343);
    EXPECT_EQ(renderer->GetMaterialCount(), 2);
    EXPECT_EQ(GetAnimatedMaterialSlot(*renderer, 2), 0);
}
