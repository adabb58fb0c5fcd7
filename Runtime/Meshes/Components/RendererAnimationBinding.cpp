#include "Runtime/Meshes/Components/RendererAnimationBinding.h"

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Skinning/BlendShapes.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <string>

namespace
{
constexpr uint32_t kNameMask = 0x0FFFFFFFu;
constexpr std::string_view kSlotPrefix = "m_Materials.Array.data[";
constexpr std::string_view kPropertyPrefix = "material.";
constexpr std::string_view kBlendShapePrefix = "blendShape.";
constexpr std::string_view kWeightPathPrefix = "m_BlendShapeWeights.Array.data[";

uint32_t Kind(uint32_t attribute)
{
    return attribute >> 30;
}

int ComponentOf(uint32_t attribute)
{
    return static_cast<int>((attribute >> 28) & 3u);
}

int NameIndex(uint32_t attribute)
{
    const uint32_t name = attribute & kNameMask;
    return name == kNameMask ? FastPropertyName::kNotInitialized : static_cast<int>(name);
}

uint32_t Encode(uint32_t kind, uint32_t component, uint32_t name)
{
    return (kind << 30) | (component << 28) | (name & kNameMask);
}
} // namespace

bool ParseMaterialSlotAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& slot)
{
    if (!isObjectReferenceCurve || attribute.substr(0, kSlotPrefix.size()) != kSlotPrefix)
        return false;
    const size_t close = attribute.find(']', kSlotPrefix.size());
    if (close == std::string_view::npos || close == kSlotPrefix.size())
        return false;
    uint32_t value = 0;
    for (size_t i = kSlotPrefix.size(); i < close; ++i)
    {
        const char c = attribute[i];
        // A slot number far beyond any material count is no slot.
        if (c < '0' || c > '9' || value > 100000000u)
            return false;
        value = value * 10 + uint32_t(c - '0');
    }
    slot = value;
    return true;
}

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
    if (rest.size() != dot + 2)
        return false;
    static constexpr std::string_view kColor = "rgba";
    static constexpr std::string_view kVector = "xyzw";
    const char letter = rest[dot + 1];
    const std::string name(rest.substr(0, dot));
    if (const size_t c = kColor.find(letter); c != std::string_view::npos)
        attributeOut = Encode(kAnimatedColor, uint32_t(c), ComputePropertyNameHash(name.c_str()));
    else if (const size_t v = kVector.find(letter); v != std::string_view::npos)
        attributeOut = Encode(kAnimatedVector, uint32_t(v), ComputePropertyNameHash(name.c_str()));
    else
        return false;
    return true;
}

int BindMaterialPropertyAttribute(uint32_t& attribute)
{
    FastPropertyName name;
    name.InitByHash(attribute & kNameMask);
    const uint32_t id = name.IsValid() ? static_cast<uint32_t>(name.index) & kNameMask : kNameMask;
    attribute = (attribute & ~kNameMask) | id;
    return kAnimatedFloatValueType;
}

int GetAnimatedMaterialSlot(const Renderer& renderer, uint32_t slot)
{
    return slot < uint32_t(renderer.GetMaterialCount()) ? renderer.GetMaterial(int(slot)) : 0;
}

void SetAnimatedMaterialSlot(Renderer& renderer, uint32_t slot, int materialInstanceID)
{
    if (slot < uint32_t(renderer.GetMaterialCount()))
        renderer.SetMaterial(PPtr<Material>::FromInstanceID(materialInstanceID), int(slot));
}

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
            if (const float* value = block->GetFloat(nameIndex))
                return *value;
        }
        else if (Kind(attribute) == kAnimatedColor)
        {
            // In the colour space scripts see, as the material answers.
            if (block->GetColor(nameIndex, color))
                return color.GetPtr()[component];
        }
        else if (const float* vector = block->GetVector(nameIndex))
            return vector[component];
    }
    FastPropertyName name;
    name.index = nameIndex;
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

void SetAnimatedMaterialProperty(Renderer& renderer, uint32_t attribute, float value)
{
    const int nameIndex = NameIndex(attribute);
    if (nameIndex == FastPropertyName::kNotInitialized)
        return;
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
    renderer.UpdateCustomPropertiesHash();
}

bool ParseBlendShapeAttribute(std::string_view attribute, bool isObjectReferenceCurve, uint32_t& nameHash)
{
    if (isObjectReferenceCurve || attribute.substr(0, kBlendShapePrefix.size()) != kBlendShapePrefix)
        return false;
    nameHash = ComputeCRC32String(std::string(attribute.substr(kBlendShapePrefix.size())).c_str());
    return true;
}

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
    for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i)
    {
        index = index * 10 + (path[i] - '0');
        if (index >= mesh->GetBlendShapeChannelCount())
            return std::string();
    }
    return std::string(kBlendShapePrefix) + GetBlendShapeChannelName(mesh->GetBlendShapeData(), index);
}

std::string BlendShapeAttributeToPath(uint32_t boundIndex)
{
    return std::string(kWeightPathPrefix) + std::to_string(boundIndex) + "]";
}
