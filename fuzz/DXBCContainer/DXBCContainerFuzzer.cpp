// Bytes as a Direct3D 11 shader container, as shader files bring them: the
// chunk list and the chunk lookups must stay inside the bytes whatever the
// header, the offset table and the chunk sizes say, and a container they
// accept has every chunk's data inside it. The input-signature lookup of the
// layout cache and the device model's reader (each stage, at 11.0 and 9.1)
// take the same bytes and must answer without reading past them; the fog
// patches must keep a shader the reader takes one it takes.

#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FogPatch.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11InputLayouts.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    DXBCChunkList* list = ParseDXBCChunks(data, size);
    if (list)
    {
        if (list->size > size)
            std::abort();
        for (const uint8_t* chunk : list->chunks)
        {
            const size_t offset = size_t(chunk - data);
            if (offset + kDXBCChunkHeaderSize + GetDXBCChunkDataSize(chunk) > list->size)
                std::abort();
        }
        uint8_t checksum[16];
        ComputeDXBCChecksum(data, list->size, checksum);
    }
    for (uint32_t fourCC : {kFourCC_ISGN, kFourCC_OSGN, kFourCC_SHDR, kFourCC_SHEX, kFourCC_Aon9})
    {
        const uint8_t* chunk = FindDXBCChunk(data, size, fourCC);
        if (chunk && (!list || chunk < data || size_t(chunk - data) + kDXBCChunkHeaderSize > size))
            std::abort();
    }
    DestroyDXBCChunkList(list);

    InputLayoutCacheD3D11 layouts;
    const InputSignatureD3D11* signature = layouts.GetInputSignature(data, size);
    if (signature && !FindDXBCChunk(signature->data(), signature->size(), kFourCC_ISGN))
        std::abort();
    // Once as given, once with the checksum made right, so that mutations
    // reach the signatures and the token streams behind it.
    std::vector<uint8_t> fixed(data, data + size);
    if (size >= 20)
        ComputeDXBCChecksum(fixed.data(), fixed.size(), fixed.data() + 4);
    D3D11ShaderListing listing;
    for (const uint8_t* at : {static_cast<const uint8_t*>(fixed.data()), data})
    {
        for (int type = kD3D11ProgramPixel; type <= kD3D11ProgramCompute; ++type)
            for (D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_9_1})
                if (D3D11ReadShader(at, size, type, level, listing).empty() && listing.programType != type)
                    std::abort();
        D3D11ReadShaderContainer(at, size, listing);
    }

    // Fog variants: a shader the reader takes stays one it takes once patched.
    const bool vertex = D3D11ReadShader(fixed.data(), size, kD3D11ProgramVertex, D3D_FEATURE_LEVEL_11_0, listing).empty();
    const bool pixel = D3D11ReadShader(fixed.data(), size, kD3D11ProgramPixel, D3D_FEATURE_LEVEL_11_0, listing).empty();
    std::vector<uint8_t> patched = fixed;
    if (PatchVertexShaderFog(patched) && vertex &&
        !D3D11ReadShader(patched.data(), patched.size(), kD3D11ProgramVertex, D3D_FEATURE_LEVEL_11_0, listing).empty())
        std::abort();
    for (int mode = 1; mode <= 3; ++mode)
    {
        patched = fixed;
        if (PatchPixelShaderFog(patched, mode) && pixel &&
            !D3D11ReadShader(patched.data(), patched.size(), kD3D11ProgramPixel, D3D_FEATURE_LEVEL_11_0, listing)
                 .empty())
            std::abort();
    }
    patched = fixed;
    StripPartialPrecision(patched);
    return 0;
}
