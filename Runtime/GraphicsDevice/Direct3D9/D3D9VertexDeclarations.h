#pragma once
// Vertex declarations by layout: every distinct six-channel layout becomes
// one declaration, made on first use and kept for the device's life.
//
//   IDirect3DVertexDeclaration9* declaration = cache.Get(device, channels);
//   if (declaration) device.SetVertexDeclaration(declaration);

#include "Platform/Direct3D9/WinD3D9.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

// The elements of a layout, stream by stream and channel by channel within a
// stream, without the end marker.
std::vector<D3DVERTEXELEMENT9> BuildD3D9VertexElements(const ChannelInfo channels[kShaderChannelCount]);

class D3D9VertexDeclarationCache
{
public:
    D3D9VertexDeclarationCache() = default;
    ~D3D9VertexDeclarationCache() { Clear(); }
    D3D9VertexDeclarationCache(const D3D9VertexDeclarationCache&) = delete;
    D3D9VertexDeclarationCache& operator=(const D3D9VertexDeclarationCache&) = delete;

    // Null when the device refused the layout; the refusal is kept too.
    IDirect3DVertexDeclaration9* Get(IDirect3DDevice9& device, const ChannelInfo channels[kShaderChannelCount]);
    void Clear();
    size_t GetCount() const { return m_Declarations.size(); }

private:
    std::map<std::array<uint8_t, sizeof(ChannelInfo) * kShaderChannelCount>, IDirect3DVertexDeclaration9*>
        m_Declarations;
};
