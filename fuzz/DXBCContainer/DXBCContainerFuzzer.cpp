// Bytes as a Direct3D 11 shader container, as shader files bring them: the
// chunk list and the chunk lookups must stay inside the bytes whatever the
// header, the offset table and the chunk sizes say, and a container they
// accept has every chunk's data inside it. The input-signature lookup of the
// layout cache and the device model's reader (each stage, at 11.0 and 9.1)
// take the same bytes and must answer without reading past them; the fog
// patches must keep a shader the reader takes one it takes. The bytes are
// also the body of a program text of each stage, decoded pair by pair and
// read and patched as creation and the fog variants would. They are also a
// function library for the shader linker (a library it accepts loads) and a
// linked program the writer encodes (what it encodes the reader must take
// without reading past it).

#include "Platform/Direct3D11/D3D11FunctionLinker.h"
#include "Platform/Direct3D11/D3D11ShaderReader.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FFShaderGenerator.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11FogPatch.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11InputLayouts.h"
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <string>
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

    // A function library, and a linked program.
    D3DLibrary library;
    const bool libraryRead = ParseD3DLibrary(data, size, library).empty();
    ID3D11Module* module = nullptr;
    const HRESULT loaded = reinterpret_cast<pD3DLoadModule>(LookupD3DCompilerExport("D3DLoadModule"))(data, size, &module);
    if (SUCCEEDED(loaded) != libraryRead)
        std::abort();
    if (module)
    {
        ID3D11ModuleInstance* instance = nullptr;
        if (SUCCEEDED(module->CreateInstance("", &instance)))
        {
            for (const D3DLibraryConstantBuffer& buffer : library.constantBuffers)
                instance->BindConstantBufferByName(buffer.name.c_str(), 0, 0);
            instance->Release();
        }
        module->Release();
    }
    size_t encodedSize = 0;
    if (uint8_t* encoded = EncodeFFLinkedProgramD3D11(data, size, &encodedSize))
    {
        for (int type = kD3D11ProgramPixel; type <= kD3D11ProgramVertex; ++type)
            for (D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_9_1})
                D3D11ReadShader(encoded, encodedSize, type, level, listing);
        std::free(encoded);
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

    // The bytes as the body of a program text of each stage: the decoded
    // container goes where creation sends it, then through the fog patches.
    const std::string body(reinterpret_cast<const char*>(data), size);
    const struct
    {
        const char* prefix;
        int type;
        int levelIndex;
    } texts[] = {{"vs_4_0 ", kD3D11ProgramVertex, kD3D11LevelIndex11_0},
                 {"ps_4_0 ", kD3D11ProgramPixel, kD3D11LevelIndex11_0},
                 {"gs_4_0 ", kD3D11ProgramGeometry, kD3D11LevelIndex11_0},
                 {"hs_5_0 ", kD3D11ProgramHull, kD3D11LevelIndex11_0},
                 {"ds_5_0 ", kD3D11ProgramDomain, kD3D11LevelIndex11_0},
                 {"vs_4_0_level_9_1 ", kD3D11ProgramVertex, kD3D11LevelIndex9_3},
                 {"ps_4_0_level_9_1 ", kD3D11ProgramPixel, kD3D11LevelIndex9_3}};
    std::vector<uint8_t> decoded;
    for (const auto& text : texts)
    {
        const std::string program = text.prefix + body;
        ParseD3D11ProgramText(program, text.levelIndex, decoded);
        if (decoded.size() > program.size() / 2)
            std::abort();
        const D3D_FEATURE_LEVEL level = text.levelIndex >= kD3D11LevelIndex10_0 ? D3D_FEATURE_LEVEL_11_0
                                                                                  : D3D_FEATURE_LEVEL_9_3;
        D3D11ReadShader(decoded.data(), decoded.size(), text.type, level, listing);
        if (text.type == kD3D11ProgramPixel)
            for (int mode = 1; mode <= 3; ++mode)
            {
                patched = decoded;
                PatchPixelShaderFog(patched, mode);
            }
        else if (text.type == kD3D11ProgramVertex || text.type == kD3D11ProgramDomain)
        {
            patched = decoded;
            PatchVertexShaderFog(patched);
        }
    }
    return 0;
}
