#pragma once
// Input layouts: one per (vertex channel layout, vertex-shader input
// signature, skinning stream). Signatures are interned, so shaders with
// byte-identical input signatures share a handle and hence their layouts.
//
//   const InputSignatureD3D11* signature = cache.GetInputSignature(bytecode, size);   // at program creation
//   ID3D11InputLayout* layout = cache.GetInputLayoutD3D11(vbo.channels, signature, false, 0);   // at draw time

#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

struct ID3D11InputLayout;

// A container holding only a shader's "ISGN" chunk: what CreateInputLayout
// is given. Its address is the signature's handle.
typedef std::vector<uint8_t> InputSignatureD3D11;

class InputLayoutCacheD3D11
{
public:
    virtual ~InputLayoutCacheD3D11();

    // The handle of the shader's input signature; null without an "ISGN" chunk.
    virtual const InputSignatureD3D11* GetInputSignature(const void* bytecode, size_t size);
    // Null for a null signature or a failed creation (kept, so not retried).
    ID3D11InputLayout* GetInputLayoutD3D11(const ChannelInfo channels[kShaderChannelCount],
                                           const InputSignatureD3D11* signature, bool skinning, int skinningType);
    // The channels of the mask in the default vertex layout (stream 0, packed).
    ID3D11InputLayout* GetInputLayoutForChannelsD3D11(uint32_t channelMask, const void* bytecode, size_t size,
                                                      bool skinning, int skinningType);
    // Immediate-mode vertices: 124 bytes in stream 0.
    ID3D11InputLayout* GetImmediateInputLayoutD3D11(const InputSignatureD3D11* signature);
    void ClearInputLayoutsD3D11();

    int LayoutCount() const { return int(m_Layouts.size()); }

private:
    typedef std::array<uint8_t, 4 * kShaderChannelCount + sizeof(void*) + 4> LayoutKey;
    // By size, then bytes: equal signatures meet, whatever order the rest take.
    struct SignatureOrder
    {
        bool operator()(const InputSignatureD3D11& a, const InputSignatureD3D11& b) const;
    };
    std::set<InputSignatureD3D11, SignatureOrder> m_Signatures;
    std::map<LayoutKey, ID3D11InputLayout*> m_Layouts;
    std::map<const InputSignatureD3D11*, ID3D11InputLayout*> m_ImmediateLayouts;
};

// The cache of the Direct3D 11 device in use.
InputLayoutCacheD3D11& GetInputLayoutCacheD3D11();
