#pragma once
// What animation curves drive on a renderer: the material in a slot
// ("m_Materials.Array.data[3]", object-reference curves) and material
// property values ("material._Color.a", "material._Gloss", float curves),
// which go into the renderer's own property block, never into the shared
// material. The animation system parses an attribute once, binds it once, and
// then gets and sets values through the bound attribute.
//
//   uint32_t attribute;
//   if (ParseMaterialPropertyAttribute("material._Color.a", false, attribute) &&
//       BindMaterialPropertyAttribute(attribute) == kAnimatedFloatValueType)
//       SetAnimatedMaterialProperty(renderer, attribute, 0.5f);
//
// A material-property attribute is one 32-bit word: bits 31-30 the kind
// (0 vector, 1 colour, 2 float), bits 29-28 the component, bits 27-0 the
// property (its name hash once parsed, its identifier once bound).

#include "Runtime/ObjectModel/Animation/CustomAnimationBinding.h"

#include <cstdint>
#include <string>
#include <string_view>

class Renderer;
class Object;
class SkinnedMeshRenderer;

enum AnimatedMaterialPropertyKind
{
    kAnimatedVector = 0,
    kAnimatedColor = 1,
    kAnimatedFloat = 2,
};

// The binding types of the animation system's binding registry.
constexpr int kBlendShapeBindingType = kCustomBindingBlendShape;
constexpr int kMaterialSlotBindingType = kCustomBindingMaterialReference;
constexpr int kMaterialPropertyBindingType = kCustomBindingMaterialProperty;
// The value type a bound material property answers: a float.
constexpr int kAnimatedFloatValueType = 100002;

// "m_Materials.Array.data[<slot>]" on an object-reference curve.
bool ParseMaterialSlotAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& slot);
// "material.<name>" (a float) or "material.<name>.<r|g|b|a|x|y|z|w>" on a float curve.
bool ParseMaterialPropertyAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& attribute_out);
// Replaces the name hash by the property's identifier (all ones in the 28
// bits when no interned name has that hash); the value type of the binding.
int BindMaterialPropertyAttribute(uint32_t& attribute);

// The material reference in the slot (0 past the count); setting reaches only existing slots.
int GetAnimatedMaterialSlot(const Renderer& renderer, uint32_t slot);
void SetAnimatedMaterialSlot(Renderer& renderer, uint32_t slot, int materialInstanceID);
// From the renderer's property block, else the first material (in slot order) that has it, else 0.
float GetAnimatedMaterialProperty(const Renderer& renderer, uint32_t attribute);
void SetAnimatedMaterialProperty(Renderer& renderer, uint32_t attribute, float value);

// "blendShape.<channel name>" on a float curve: the attribute is the CRC-32 of the name.
bool ParseBlendShapeAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& nameHash);
// The channel whose name hashes to attribute becomes the bound attribute; -1
// without a mesh or such a channel, else the float value type.
int BindBlendShapeAttribute(const SkinnedMeshRenderer& renderer, uint32_t& attribute);
// "m_BlendShapeWeights.Array.data[<n>]" to "blendShape.<name of channel n>"; "" when it names none.
std::string BlendShapePathToAttribute(const Object& object, std::string_view path);
std::string BlendShapeAttributeToPath(uint32_t boundIndex);

// The handlers the animation system's binding registry takes at start-up
// (Renderer: 21 and 22, SkinnedMeshRenderer: 20, SpriteRenderer: 23, its
// "m_Sprite" on object-reference curves). They hold no state; the
// bound value keeps the slot, the encoded property or the channel index.
CustomAnimationBinding* GetMaterialReferenceAnimationBinding();
CustomAnimationBinding* GetMaterialPropertyAnimationBinding();
CustomAnimationBinding* GetBlendShapeAnimationBinding();
CustomAnimationBinding* GetSpriteAnimationBinding();
