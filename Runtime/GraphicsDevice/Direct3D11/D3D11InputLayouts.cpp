/*
 * Builds Direct3D 11 input layouts from vertex channel descriptions and keeps each result,
 * failures included, until the cache is cleared. A shader's bytecode is first reduced to an
 * interned signature, whose address is part of the lookup key and whose bytes go to the device.
 * Mesh, channel-mask and skinned requests share one map, while immediate-mode layouts have their
 * own, keyed by the signature alone.
 */
#include "Runtime/GraphicsDevice/Direct3D11/D3D11InputLayouts.h"

#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include <cstdio>
#include <cstring>

namespace
{
// The shader semantic a vertex channel feeds. The format applies only when the mesh lacks the
// channel; a present channel brings its own.
struct ElementTemplate
{
    const char* name;
    UINT index;
    DXGI_FORMAT format;
};

// In channel order: vertex, normal, colour, uv0, uv1, tangent.
const ElementTemplate kChannelElements[kShaderChannelCount] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT}, {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT},
    {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM},     {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT},    {"TANGENT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT},
};

// Maps component type and count to a DXGI format, UNKNOWN where the pair has no entry. Three
// floats take index 3 - 1 = 2, R32G32B32_FLOAT.
DXGI_FORMAT ChannelFormat(const ChannelInfo& channel)
{
    switch (channel.format)
    {
    case kChannelFormatFloat:
    {
        static const DXGI_FORMAT kFloat[] = {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                             DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
        return channel.dimension >= 1 && channel.dimension <= 4 ? kFloat[channel.dimension - 1] : DXGI_FORMAT_UNKNOWN;
    }
    // DXGI has no three-component 16-bit float format, so half floats are mapped for two and four
    // components only.
    case kChannelFormatFloat16:
        return channel.dimension == 2   ? DXGI_FORMAT_R16G16_FLOAT
               : channel.dimension == 4 ? DXGI_FORMAT_R16G16B16A16_FLOAT
                                        : DXGI_FORMAT_UNKNOWN;
    case kChannelFormatColor:
        return DXGI_FORMAT_R8G8B8A8_UNORM;
    default:
        return DXGI_FORMAT_UNKNOWN;
    }
}

D3D11_INPUT_ELEMENT_DESC Element(const char* name, UINT index, DXGI_FORMAT format, UINT slot, UINT offset)
{
    return {name, index, format, slot, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

// Bone data comes from stream 1, weights first and indices right after them. Four bones take 16
// bytes of weights, so the indices start at 16; two bones take 8 bytes, so they start at 8. Other
// types read one bone index and no weight.
void AppendSkinningElements(std::vector<D3D11_INPUT_ELEMENT_DESC>& elements, int skinningType)
{
    if (skinningType == 4)
    {
        elements.push_back(Element("BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 0));
        elements.push_back(Element("BLENDINDICES", 0, DXGI_FORMAT_R32G32B32A32_SINT, 1, 16));
    }
    else if (skinningType == 2)
    {
        elements.push_back(Element("BLENDWEIGHT", 0, DXGI_FORMAT_R32G32_FLOAT, 1, 0));
        elements.push_back(Element("BLENDINDICES", 0, DXGI_FORMAT_R32G32_SINT, 1, 8));
    }
    else
        elements.push_back(Element("BONEINDEX", 0, DXGI_FORMAT_R32_SINT, 1, 0));
}
} // namespace

bool InputLayoutCacheD3D11::SignatureOrder::operator()(const InputSignatureD3D11& a,
                                                       const InputSignatureD3D11& b) const
{
    if (a.size() != b.size())
        return a.size() < b.size();
    // The empty check keeps memcmp away from the null pointer an empty vector may return; two
    // empty signatures compare as equal.
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
}

InputLayoutCacheD3D11::~InputLayoutCacheD3D11()
{
    ClearInputLayoutsD3D11();
}

// Wraps the shader's input signature chunk in a container of its own and interns it. Inserting a
// duplicate yields the element already stored, and set nodes do not move when others are added, so
// the address can serve as a lasting handle.
const InputSignatureD3D11* InputLayoutCacheD3D11::GetInputSignature(const void* bytecode, size_t size)
{
    const uint8_t* chunk = FindDXBCChunk(static_cast<const uint8_t*>(bytecode), size, kFourCC_ISGN);
    if (!chunk)
        return nullptr;
    InputSignatureD3D11 stored;
    BuildDXBCFromChunks(&chunk, 1, stored);
    return &*m_Signatures.insert(std::move(stored)).first;
}

ID3D11InputLayout* InputLayoutCacheD3D11::GetInputLayoutD3D11(const ChannelInfo channels[kShaderChannelCount],
                                                              const InputSignatureD3D11* signature, bool skinning,
                                                              int skinningType)
{
    if (!signature)
        return nullptr;
    // The key holds four descriptor bytes per channel, then the signature's address, then the
    // skinning type. It is filled without gaps, so equal requests give equal bytes.
    LayoutKey key{};
    for (int i = 0; i < kShaderChannelCount; ++i)
    {
        const uint8_t descriptor[4] = {channels[i].stream, channels[i].offset, channels[i].format,
                                       channels[i].dimension};
        std::memcpy(key.data() + 4 * i, descriptor, 4);
    }
    std::memcpy(key.data() + 4 * kShaderChannelCount, &signature, sizeof(signature));
    // Unskinned requests share one key whatever skinning type is passed along with them.
    const int32_t skinKey = skinning ? skinningType : 0;
    std::memcpy(key.data() + 4 * kShaderChannelCount + sizeof(signature), &skinKey, 4);
    auto found = m_Layouts.find(key);
    if (found != m_Layouts.end())
        return found->second;

    // Every channel gets an element, so any shader input finds one; an absent
    // channel reads stream 0 from offset 0.
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    for (int i = 0; i < kShaderChannelCount; ++i)
    {
        const ElementTemplate& element = kChannelElements[i];
        if (channels[i].dimension == 0)
            elements.push_back(Element(element.name, element.index, element.format, 0, 0));
        else
            elements.push_back(
                Element(element.name, element.index, ChannelFormat(channels[i]), channels[i].stream, channels[i].offset));
    }
    if (skinning)
        AppendSkinningElements(elements, skinningType);
    ID3D11InputLayout* layout = nullptr;
    ID3D11Device* device = GetD3D11Device();
    if (device &&
        device->CreateInputLayout(elements.data(), UINT(elements.size()), signature->data(), signature->size(), &layout) >= 0)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "InputLayout-%d", int(elements.size()));
        SetD3D11DebugName(layout, name);
    }
    else
        layout = nullptr;
    m_Layouts[key] = layout;
    return layout;
}

// Lays the channels of the mask one after another in channel order, then uses the general lookup.
// Mask 9 has bits 0 and 3 set, so the position sits at offset 0 and the first texture coordinate
// directly after it.
ID3D11InputLayout* InputLayoutCacheD3D11::GetInputLayoutForChannelsD3D11(uint32_t channelMask, const void* bytecode,
                                                                         size_t size, bool skinning, int skinningType)
{
    ChannelInfo channels[kShaderChannelCount];
    int offset = 0;
    for (int i = 0; i < kShaderChannelCount; ++i)
    {
        if (!(channelMask & (1u << i)))
            continue;
        channels[i].stream = 0;
        channels[i].offset = uint8_t(offset);
        channels[i].format = uint8_t(GetDefaultChannelFormat(i));
        channels[i].dimension = uint8_t(GetDefaultChannelDimension(i));
        offset += GetDefaultChannelByteSize(i);
    }
    return GetInputLayoutD3D11(channels, GetInputSignature(bytecode, size), skinning, skinningType);
}

ID3D11InputLayout* InputLayoutCacheD3D11::GetImmediateInputLayoutD3D11(const InputSignatureD3D11* signature)
{
    if (!signature)
        return nullptr;
    auto found = m_ImmediateLayouts.find(signature);
    if (found != m_ImmediateLayouts.end())
        return found->second;
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements = {
        Element("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0),
        Element("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12),
        Element("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 24),
    };
    // Eight three-float coordinates follow the colour: the first starts at byte 28 and the last at
    // 28 + 12 * 7 = 112, ending at 124, the size of the vertex.
    for (UINT k = 0; k < 8; ++k)
        elements.push_back(Element("TEXCOORD", k, DXGI_FORMAT_R32G32B32_FLOAT, 0, 28 + 12 * k));
    // Immediate vertices carry no tangent: the position bytes stand in.
    elements.push_back(Element("TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0));
    ID3D11InputLayout* layout = nullptr;
    ID3D11Device* device = GetD3D11Device();
    if (device &&
        device->CreateInputLayout(elements.data(), UINT(elements.size()), signature->data(), signature->size(), &layout) >= 0)
        SetD3D11DebugName(layout, "InputLayoutImmediate");
    else
        layout = nullptr;
    m_ImmediateLayouts[signature] = layout;
    return layout;
}

// Leaves the interned signatures alone, since programs hold their addresses; the next request with
// such a handle builds its layout anew. Layout pointers handed out earlier must not be used after
// this.
void InputLayoutCacheD3D11::ClearInputLayoutsD3D11()
{
    for (auto& entry : m_Layouts)
        SafeReleaseD3D11(entry.second);
    for (auto& entry : m_ImmediateLayouts)
        SafeReleaseD3D11(entry.second);
    m_Layouts.clear();
    m_ImmediateLayouts.clear();
}
