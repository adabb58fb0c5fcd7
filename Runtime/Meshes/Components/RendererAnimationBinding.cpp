/*
 * Lets animation curves drive a renderer's material slots, material properties, blend shape
 * weights and sprite. Each binding class turns a curve's attribute text into a 32-bit word in
 * GenerateGenericBinding, resolves that word against a concrete target in BindValue, then reads or
 * writes through the word kept in GenericBoundValue. Property and blend shape names travel as
 * hashes until BindValue swaps them for an index, so the get and set calls need the bound word,
 * not the generated one. The binding objects hold no state; what differs per curve lives in the
 * binding and the bound value.
 */
#include "Runtime/Meshes/Components/RendererAnimationBinding.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Meshes/Skinning/BlendShapes.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <string>

namespace
{
// Low 28 bits of a material property word: the name's hash before binding, its property index
// afterwards. All ones after binding marks a name that did not resolve.
constexpr uint32_t kNameMask = 0x0FFFFFFFu;
constexpr std::string_view kSlotPrefix = "m_Materials.Array.data[";
constexpr std::string_view kPropertyPrefix = "material.";
constexpr std::string_view kBlendShapePrefix = "blendShape.";
constexpr std::string_view kWeightPathPrefix = "m_BlendShapeWeights.Array.data[";

uint32_t Kind(uint32_t attribute)
{
    return attribute >> 30;
}

// Bits 28 and 29 pick one of four floats, so the result is 0 to 3 and can index a colour or vector
// without a further check.
int ComponentOf(uint32_t attribute)
{
    return static_cast<int>((attribute >> 28) & 3u);
}

// Reads a bound word. The all-ones marker is turned back into kNotInitialized, which callers test
// before they touch a block or material.
int NameIndex(uint32_t attribute)
{
    const uint32_t name = attribute & kNameMask;
    return name == kNameMask ? FastPropertyName::kNotInitialized : static_cast<int>(name);
}

// Packs kind into bits 30-31, component into 28-29 and the name below. Component 2 with name
// 0x01234567 gives 0x21234567 plus the kind bits. Kind and component are not masked, so both must
// stay below 4: a component of 4 would spill into the kind.
uint32_t Encode(uint32_t kind, uint32_t component, uint32_t name)
{
    return (kind << 30) | (component << 28) | (name & kNameMask);
}
} // namespace

// Accepts object reference curves such as "m_Materials.Array.data[12]" and yields 12. On failure
// slot is left as it was.
bool ParseMaterialSlotAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& slot)
{
    if (!isObjectReferenceCurve || attribute.substr(0, kSlotPrefix.size()) != kSlotPrefix)
        return false;
    const size_t close = attribute.find(']', kSlotPrefix.size());
    // The closing bracket must exist and have at least one character before it, so "data[]" is
    // refused instead of being read as slot 0.
    if (close == std::string_view::npos || close == kSlotPrefix.size())
        return false;
    uint32_t value = 0;
    for (size_t i = kSlotPrefix.size(); i < close; ++i)
    {
        // The limit is tested before the multiplication: the largest value let through becomes at
        // most 1000000009, which still fits in 32 bits, so a long digit string cannot wrap round
        // to a valid slot.
        const char c = attribute[i];
        // A slot number far beyond any material count is no slot.
        if (c < '0' || c > '9' || value > 100000000u)
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    slot = value;
    return true;
}

// Handles float curves in two forms: "material._Cutoff" is a whole float, "material._Color.g" one
// component of a colour or vector. The letter after the dot decides between colour and vector, as
// no shader is at hand here to ask.
bool ParseMaterialPropertyAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& attributeOut)
{
    if (isObjectReferenceCurve || attribute.substr(0, kPropertyPrefix.size()) != kPropertyPrefix)
        return false;
    const std::string_view rest = attribute.substr(kPropertyPrefix.size());
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
    {
        attributeOut = Encode(kAnimatedFloat, 0, ComputePropertyNameHash(std::string(rest).c_str()));
        return true;
    }
    // Exactly one character may follow the first dot. For "_Color.g" the dot is at 6 and the size
    // is 8, which passes; "_Color.rg" has size 9 and is refused.
    if (rest.size() != dot + 2)
        return false;
    static constexpr std::string_view kColor = "rgba";
    static constexpr std::string_view kVector = "xyzw";
    const char letter = rest[dot + 1];
    const std::string name(rest.substr(0, dot));
    // The position of the letter in its set is the component: "g" gives colour component 1, "z"
    // vector component 2. The two sets share no letter, so the order of the tests does not matter.
    if (const size_t c = kColor.find(letter); c != std::string_view::npos)
        attributeOut = Encode(kAnimatedColor, uint32_t(c), ComputePropertyNameHash(name.c_str()));
    else if (const size_t v = kVector.find(letter); v != std::string_view::npos)
        attributeOut = Encode(kAnimatedVector, uint32_t(v), ComputePropertyNameHash(name.c_str()));
    else
        return false;
    return true;
}

// Swaps the hash in the low 28 bits for the property index and keeps the kind and component bits.
// Binding succeeds even when the name is unknown; the marker then makes reads give 0 and writes do
// nothing.
int BindMaterialPropertyAttribute(uint32_t& attribute)
{
    FastPropertyName name;
    name.InitByHash(attribute & kNameMask);
    const uint32_t id = name.IsValid() ? static_cast<uint32_t>(name.index) & kNameMask : kNameMask;
    attribute = (attribute & ~kNameMask) | id;
    return kAnimatedFloatValueType;
}

// A slot past the renderer's current material count reads as 0, since the count can shrink after
// the curve was bound.
int GetAnimatedMaterialSlot(const Renderer& renderer, uint32_t slot)
{
    return slot < uint32_t(renderer.GetMaterialCount()) ? renderer.GetMaterial(int(slot)) : 0;
}

// The range test comes first because SetMaterial logs an error for an index beyond the count,
// which a curve driving a missing slot would otherwise trigger on every write.
void SetAnimatedMaterialSlot(Renderer& renderer, uint32_t slot, int materialInstanceID)
{
    if (slot < uint32_t(renderer.GetMaterialCount()))
        renderer.SetMaterial(PPtr<Material>::FromInstanceID(materialInstanceID), int(slot));
}

// Looks in the renderer's own property block first, because that is where
// SetAnimatedMaterialProperty writes; the materials supply the value when the block has no entry.
// If neither knows the property, the result is 0.
float GetAnimatedMaterialProperty(const Renderer& renderer, uint32_t attribute)
{
    const int nameIndex = NameIndex(attribute);
    if (nameIndex == FastPropertyName::kNotInitialized)
        return 0.0f;
    const int component = ComponentOf(attribute);
    if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
    {
        ColorRGBAf color;
        if (Kind(attribute) == kAnimatedFloat)
        {
            if (const float* value = block->FindFloat(nameIndex))
                return *value;
        }
        else if (Kind(attribute) == kAnimatedColor)
        {
            // In the colour space scripts see, as the material answers.
            if (block->GetColor(nameIndex, color))
                return color.GetPtr()[component];
        }
        else if (const float* vector = block->FindVector(nameIndex))
            return vector[component];
    }
    FastPropertyName name;
    name.index = nameIndex;
    // The first material that has the property answers, even if later ones hold another value.
    // Empty slots are skipped.
    for (int i = 0; i < renderer.GetMaterialCount(); ++i)
    {
        Material* material = renderer.GetMaterialPPtr(i);
        if (!material || !material->HasProperty(name))
            continue;
        if (Kind(attribute) == kAnimatedFloat)
            return material->GetFloat(name);
        return material->GetColor(name).GetPtr()[component];
    }
    return 0.0f;
}

// Writes to the renderer's property block and leaves its materials alone, so other renderers
// sharing those materials keep their look.
void SetAnimatedMaterialProperty(Renderer& renderer, uint32_t attribute, float value)
{
    const int nameIndex = NameIndex(attribute);
    if (nameIndex == FastPropertyName::kNotInitialized)
        return;
    // Fetched after the name check, so an unresolved name does not give the renderer a block it
    // has no use for.
    MaterialPropertyBlock& block = renderer.GetOrCreateCustomProperties();
    switch (Kind(attribute))
    {
    case kAnimatedFloat:
        block.SetFloat(nameIndex, value);
        break;
    case kAnimatedVector:
        block.SetFloatComponent(nameIndex, value, 4, ComponentOf(attribute));
        break;
    case kAnimatedColor:
        block.SetColorComponent(nameIndex, value, 4, ComponentOf(attribute));
        break;
    default:
        return;
    }
    // The block was edited in place through a reference, so the renderer has to be told to refresh
    // the hash it keeps for it.
    renderer.UpdateCustomPropertiesHash();
}

// Everything after "blendShape." is the channel name, dots included. It is stored as a CRC32, to
// be matched with a channel once a mesh is known.
bool ParseBlendShapeAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& nameHash)
{
    if (isObjectReferenceCurve || attribute.substr(0, kBlendShapePrefix.size()) != kBlendShapePrefix)
        return false;
    nameHash = ComputeCRC32String(std::string(attribute.substr(kBlendShapePrefix.size())).c_str());
    return true;
}

// Takes the name hash in attribute and replaces it with the channel index on the renderer's
// current mesh. Without a mesh or a matching channel it returns -1 and attribute keeps the hash.
int BindBlendShapeAttribute(const SkinnedMeshRenderer& renderer, uint32_t& attribute)
{
    const Mesh* mesh = renderer.GetCachedMesh();
    if (!mesh)
        return -1;
    const int index = GetBlendShapeChannelIndexByHash(mesh->GetBlendShapeData(), attribute);
    if (index < 0)
        return -1;
    attribute = uint32_t(index);
    return kAnimatedFloatValueType;
}

// Turns a serialized weight path into the name-based attribute, which does not depend on channel
// order. Any other object, path or out-of-range index gives an empty string.
std::string BlendShapePathToAttribute(const Object& object, std::string_view path)
{
    const auto* renderer = dynamic_object_cast<const SkinnedMeshRenderer>(&object);
    if (!renderer || path.substr(0, kWeightPathPrefix.size()) != kWeightPathPrefix)
        return std::string();
    const Mesh* mesh = renderer->GetCachedMesh();
    int index = 0;
    size_t i = kWeightPathPrefix.size();
    if (!mesh || i >= path.size() || path[i] < '0' || path[i] > '9')
        return std::string();
    // Checking after each digit keeps index below the channel count before the next
    // multiplication. With 12 channels, "11" goes 1, 11 and passes, while "12" reaches 12 and
    // stops.
    for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i)
    {
        index = index * 10 + (path[i] - '0');
        if (index >= mesh->GetBlendShapeChannelCount())
            return std::string();
    }
    return std::string(kBlendShapePrefix) + GetBlendShapeChannelName(mesh->GetBlendShapeData(), index);
}

// Expects a channel index, not a name hash: 3 gives "m_BlendShapeWeights.Array.data[3]".
std::string BlendShapeAttributeToPath(uint32_t boundIndex)
{
    return std::string(kWeightPathPrefix) + std::to_string(boundIndex) + "]";
}

namespace
{
// Gives null when the bound object is not a Renderer, so each caller tests the result before use.
Renderer* BoundRenderer(const GenericBoundValue& bound)
{
    return dynamic_object_cast<Renderer>(bound.targetObject);
}

// Back to unsigned, so that Kind shifts in zeros even when the word's top bit is set.
uint32_t BoundWord(const GenericBoundValue& bound)
{
    return static_cast<uint32_t>(bound.targetValue);
}

// Object reference curves on a material slot. The slot number serves as the attribute both before
// and after binding, and the float accessors are inert.
class MaterialReferenceAnimationBinding : public CustomAnimationBinding
{
public:
    float GetFloatValue(const GenericBoundValue&) override { return 0.0f; }
    void SetFloatValue(const GenericBoundValue&, float) override {}
    void SetPPtrValue(const GenericBoundValue& bound, int instanceID) override
    {
        if (Renderer* renderer = BoundRenderer(bound))
            SetAnimatedMaterialSlot(*renderer, BoundWord(bound), instanceID);
    }
    int GetPPtrValue(const GenericBoundValue& bound) override
    {
        const Renderer* renderer = BoundRenderer(bound);
        return renderer ? GetAnimatedMaterialSlot(*renderer, BoundWord(bound)) : 0;
    }
    bool GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve, GenericBinding& out) override
    {
        uint32_t slot = 0;
        if (!ParseMaterialSlotAttribute(std::string_view(attribute.c_str(), attribute.size()), isPPtrCurve, slot))
            return false;
        out.attribute = slot;
        out.classID = ClassID(Renderer);
        out.customType = kCustomBindingMaterialReference;
        out.isPPtrCurve = 1;
        return true;
    }
    // The slot is not compared with the material count here; the accessors do that on each call,
    // so a slot added later starts to work without a new bind. The returned class ID names the
    // type of object the curve supplies.
    int BindValue(Object& target, const GenericBinding& binding, GenericBoundValue& bound) override
    {
        if (!binding.isPPtrCurve || !dynamic_object_cast<Renderer>(&target))
            return kBindingResultNone;
        bound.targetValue = binding.attribute;
        return ClassID(Material);
    }
    EngineString PropertyPathToAttribute(Object&, const EngineString&) override { return EngineString(); }
    EngineString AttributeToPropertyPath(const GenericBinding&) override { return EngineString(); }
};

// Float curves on one material property. The packed word carries kind, component and name, so a
// colour needs a separate binding for each animated component.
class MaterialPropertyAnimationBinding : public CustomAnimationBinding
{
public:
    float GetFloatValue(const GenericBoundValue& bound) override
    {
        const Renderer* renderer = BoundRenderer(bound);
        return renderer ? GetAnimatedMaterialProperty(*renderer, BoundWord(bound)) : 0.0f;
    }
    void SetFloatValue(const GenericBoundValue& bound, float value) override
    {
        if (Renderer* renderer = BoundRenderer(bound))
            SetAnimatedMaterialProperty(*renderer, BoundWord(bound), value);
    }
    void SetPPtrValue(const GenericBoundValue&, int) override {}
    int GetPPtrValue(const GenericBoundValue&) override { return 0; }
    bool GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve, GenericBinding& out) override
    {
        uint32_t word = 0;
        if (!ParseMaterialPropertyAttribute(std::string_view(attribute.c_str(), attribute.size()), isPPtrCurve, word))
            return false;
        out.attribute = word;
        out.classID = ClassID(Renderer);
        out.customType = kCustomBindingMaterialProperty;
        out.isPPtrCurve = 0;
        return true;
    }
    int BindValue(Object& target, const GenericBinding& binding, GenericBoundValue& bound) override
    {
        if (binding.isPPtrCurve || !dynamic_object_cast<Renderer>(&target))
            return kBindingResultNone;
        // A copy is bound because the binding is const: it keeps the name hash and can be bound
        // again to another target, while the bound value receives the index.
        uint32_t word = binding.attribute;
        const int result = BindMaterialPropertyAttribute(word);
        bound.targetValue = word;
        return result;
    }
    EngineString PropertyPathToAttribute(Object&, const EngineString&) override { return EngineString(); }
    EngineString AttributeToPropertyPath(const GenericBinding&) override { return EngineString(); }
};

// Float curves on blend shape weights, for SkinnedMeshRenderer targets. The bound value holds a
// channel index that belongs to the mesh present at bind time.
class BlendShapeAnimationBinding : public CustomAnimationBinding
{
public:
    float GetFloatValue(const GenericBoundValue& bound) override
    {
        auto* renderer = dynamic_object_cast<SkinnedMeshRenderer>(bound.targetObject);
        return renderer ? renderer->GetBlendShapeWeight(BoundWord(bound)) : 0.0f;
    }
    void SetFloatValue(const GenericBoundValue& bound, float value) override
    {
        auto* renderer = dynamic_object_cast<SkinnedMeshRenderer>(bound.targetObject);
        // The mesh may have lost the channel since binding: nothing to drive then.
        const Mesh* mesh = renderer ? renderer->GetCachedMesh() : nullptr;
        if (mesh && BoundWord(bound) < uint32_t(mesh->GetBlendShapeChannelCount()))
            renderer->SetBlendShapeWeight(BoundWord(bound), value);
    }
    void SetPPtrValue(const GenericBoundValue&, int) override {}
    int GetPPtrValue(const GenericBoundValue&) override { return 0; }
    bool GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve, GenericBinding& out) override
    {
        uint32_t hash = 0;
        if (!ParseBlendShapeAttribute(std::string_view(attribute.c_str(), attribute.size()), isPPtrCurve, hash))
            return false;
        out.attribute = hash;
        out.classID = ClassID(SkinnedMeshRenderer);
        out.customType = kCustomBindingBlendShape;
        out.isPPtrCurve = 0;
        return true;
    }
    int BindValue(Object& target, const GenericBinding& binding, GenericBoundValue& bound) override
    {
        auto* renderer = dynamic_object_cast<SkinnedMeshRenderer>(&target);
        if (binding.isPPtrCurve || !renderer)
            return kBindingResultNone;
        uint32_t attribute = binding.attribute;
        const int result = BindBlendShapeAttribute(*renderer, attribute);
        // The bound value is written after a successful lookup, so a raw hash is never stored as
        // if it were a channel index.
        if (result != kBindingResultNone)
            bound.targetValue = attribute;
        return result;
    }
    EngineString PropertyPathToAttribute(Object& target, const EngineString& path) override
    {
        return EngineString(BlendShapePathToAttribute(target, std::string_view(path.c_str(), path.size())).c_str());
    }
    EngineString AttributeToPropertyPath(const GenericBinding& binding) override
    {
        return EngineString(BlendShapeAttributeToPath(binding.attribute).c_str());
    }
};
// Object reference curves on a SpriteRenderer's sprite. There is one target per renderer, so the
// attribute is a constant 0 and the accessors ignore it.
class SpriteAnimationBinding : public CustomAnimationBinding
{
public:
    float GetFloatValue(const GenericBoundValue&) override { return 0.0f; }
    void SetFloatValue(const GenericBoundValue&, float) override {}
    void SetPPtrValue(const GenericBoundValue& bound, int instanceID) override
    {
        if (auto* renderer = dynamic_object_cast<SpriteRenderer>(bound.targetObject))
            renderer->SetSprite(PPtr<Sprite>::FromInstanceID(instanceID));
    }
    int GetPPtrValue(const GenericBoundValue& bound) override
    {
        const auto* renderer = dynamic_object_cast<SpriteRenderer>(bound.targetObject);
        return renderer ? renderer->GetSprite().GetInstanceID() : 0;
    }
    bool GenerateGenericBinding(const EngineString& attribute, bool isPPtrCurve, GenericBinding& out) override
    {
        if (!isPPtrCurve || attribute != "m_Sprite")
            return false;
        out.attribute = 0;
        out.classID = ClassID(SpriteRenderer);
        out.customType = kCustomBindingSprite;
        out.isPPtrCurve = 1;
        return true;
    }
    int BindValue(Object& target, const GenericBinding& binding, GenericBoundValue& bound) override
    {
        if (!binding.isPPtrCurve || !dynamic_object_cast<SpriteRenderer>(&target))
            return kBindingResultNone;
        bound.targetValue = 0;
        return ClassID(Sprite);
    }
    EngineString PropertyPathToAttribute(Object&, const EngineString&) override { return EngineString(); }
    EngineString AttributeToPropertyPath(const GenericBinding&) override { return EngineString(); }
};
} // namespace

// The object is built on the first call and shared by all callers, who must not delete it. The
// same holds for the three getters below.
CustomAnimationBinding* GetSpriteAnimationBinding()
{
    static SpriteAnimationBinding binding;
    return &binding;
}

CustomAnimationBinding* GetMaterialReferenceAnimationBinding()
{
    static MaterialReferenceAnimationBinding binding;
    return &binding;
}

CustomAnimationBinding* GetMaterialPropertyAnimationBinding()
{
    static MaterialPropertyAnimationBinding binding;
    return &binding;
}

CustomAnimationBinding* GetBlendShapeAnimationBinding()
{
    static BlendShapeAnimationBinding binding;
    return &binding;
}
