/*
 * Turns a vertex channel layout into a Direct3D 9 vertex declaration and remembers the result. The
 * builder lists the channels that are present, and the cache adds the end marker, asks the device
 * and stores the answer under the raw bytes of the layout. The cache owns what it hands out, so
 * callers borrow the pointer.
 */
#include "Runtime/GraphicsDevice/Direct3D9/D3D9VertexDeclarations.h"

#include <cstring>

namespace
{
// The float types have consecutive values, so dimension 3 gives FLOAT1 + 2, which is FLOAT3. Half
// floats exist here with two or four components.
BYTE DeclTypeOf(const ChannelInfo& channel)
{
    switch (channel.format)
    {
        case kChannelFormatFloat:
            return channel.dimension >= 1 && channel.dimension <= 4 ? BYTE(D3DDECLTYPE_FLOAT1 + channel.dimension - 1)
                                                                     : BYTE(D3DDECLTYPE_UNUSED);
        case kChannelFormatFloat16:
            return channel.dimension == 2   ? BYTE(D3DDECLTYPE_FLOAT16_2)
                   : channel.dimension == 4 ? BYTE(D3DDECLTYPE_FLOAT16_4)
                                            : BYTE(D3DDECLTYPE_UNUSED);
        case kChannelFormatColor: return D3DDECLTYPE_D3DCOLOR;
        default: return D3DDECLTYPE_UNUSED;
    }
}

constexpr BYTE kChannelUsage[kShaderChannelCount] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_NORMAL,
                                                      D3DDECLUSAGE_COLOR,    D3DDECLUSAGE_TEXCOORD,
                                                      D3DDECLUSAGE_TEXCOORD, D3DDECLUSAGE_TANGENT};
// The index tells the two texture coordinate channels apart: the fourth channel is TEXCOORD0 and
// the fifth TEXCOORD1.
constexpr BYTE kChannelUsageIndex[kShaderChannelCount] = {0, 0, 0, 0, 1, 0};
} // namespace

std::vector<D3DVERTEXELEMENT9> BuildD3D9VertexElements(const ChannelInfo channels[kShaderChannelCount])
{
    std::vector<D3DVERTEXELEMENT9> elements;
    // Streams form the outer loop so that the elements come out in ascending stream order,
    // whatever the channel order.
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        for (int channel = 0; channel < kShaderChannelCount; ++channel)
            if (channels[channel].stream == stream && channels[channel].dimension != 0)
                elements.push_back(D3DVERTEXELEMENT9{WORD(stream), WORD(channels[channel].offset),
                                                     DeclTypeOf(channels[channel]), D3DDECLMETHOD_DEFAULT,
                                                     kChannelUsage[channel], kChannelUsageIndex[channel]});
    return elements;
}

IDirect3DVertexDeclaration9* D3D9VertexDeclarationCache::Get(IDirect3DDevice9& device,
                                                             const ChannelInfo channels[kShaderChannelCount])
{
    std::array<uint8_t, sizeof(ChannelInfo) * kShaderChannelCount> key;
    std::memcpy(key.data(), channels, key.size());
    auto found = m_Declarations.find(key);
    if (found != m_Declarations.end())
        return found->second;
    std::vector<D3DVERTEXELEMENT9> elements = BuildD3D9VertexElements(channels);
    // CreateVertexDeclaration takes no element count and reads up to this entry.
    elements.push_back(D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (FAILED(device.CreateVertexDeclaration(elements.data(), &declaration)))
        declaration = nullptr;
    m_Declarations.emplace(key, declaration);
    return declaration;
}

// Pointers returned by Get must not be used after this. Refused layouts are stored as null and
// have nothing to release.
void D3D9VertexDeclarationCache::Clear()
{
    for (auto& entry : m_Declarations)
        if (entry.second)
            entry.second->Release();
    m_Declarations.clear();
}
