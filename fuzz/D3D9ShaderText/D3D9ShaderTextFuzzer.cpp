// A Direct3D 9 program text as a shader asset stores it ("vs_*" or "ps_*"
// assembly) through what program creation does to it, no device needed: our
// assembler, the vertex and pixel fog patches of modes 1 to 3 and the
// model's reader of what the assembler wrote; and the same bytes as a list of
// combiner stages (a colour and an alpha word each) through the ps_1_1 text
// and the stage-state form. Every stream the assembler writes ends with the
// end token, and the reader reads only within it.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Direct3D9/D3DX9Shader.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Combiners.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9GpuProgram.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
void AssembleAndRead(const std::string& text)
{
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT result =
        D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, D3DXSHADER_SKIPVALIDATION, &code, &errors);
    if (result >= 0)
    {
        if (!code || errors || code->GetBufferSize() < 8 || code->GetBufferSize() % 4 != 0)
            __builtin_trap();
        std::vector<DWORD> tokens(code->GetBufferSize() / 4);
        std::memcpy(tokens.data(), code->GetBufferPointer(), code->GetBufferSize());
        if (tokens.back() != 0x0000FFFF)
            __builtin_trap();
        const bool pixel = (tokens[0] & 0xFFFF0000u) == 0xFFFF0000u;
        D3D9ModelCheckShader(tokens.data(), tokens.size(), pixel,
                             pixel ? D3DPS_VERSION(3, 0) : D3DVS_VERSION(3, 0));
        code->Release();
    }
    else
    {
        // A failure always says why, in one terminated text.
        if (code || !errors || errors->GetBufferSize() == 0 ||
            static_cast<const char*>(errors->GetBufferPointer())[errors->GetBufferSize() - 1] != '\0')
            __builtin_trap();
        errors->Release();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    const std::string text(reinterpret_cast<const char*>(data), size);
    AssembleAndRead(text);
    // The reader over the raw bytes as a token stream, of either stage.
    std::vector<DWORD> raw(size / 4);
    if (!raw.empty())
        std::memcpy(raw.data(), data, raw.size() * 4);
    D3D9ModelCheckShader(raw.data(), raw.size(), false, D3DVS_VERSION(3, 0));
    D3D9ModelCheckShader(raw.data(), raw.size(), true, D3DPS_VERSION(3, 0));

    for (int fogMode = 1; fogMode <= 3; ++fogMode)
    {
        std::string vertex = text;
        if (PatchVertexShaderFog(vertex))
            AssembleAndRead(vertex);
        std::string pixel = text;
        const int first = FindFirstFreeConstantRegister(nullptr, pixel);
        if (first < 0)
            __builtin_trap();
        if (PatchPixelShaderFog(pixel, fogMode, first, first + 1))
            AssembleAndRead(pixel);
    }
    // Two words a stage, at most five stages (the fifth never has a shader form).
    std::vector<TextureCombinerStage> stages;
    for (size_t at = 0; at + 8 <= size && stages.size() < 5; at += 8)
    {
        TextureCombinerStage stage;
        std::memcpy(&stage.colorCombiner, data + at, 4);
        std::memcpy(&stage.alphaCombiner, data + at + 4, 4);
        stages.push_back(stage);
    }
    const bool vertexColor = size > 0 && (data[0] & 1);
    std::string combinerText;
    if (WriteCombinerShaderText(int(stages.size()), stages.data(), vertexColor, size > 0 && (data[0] & 2),
                                combinerText))
        AssembleAndRead(combinerText);
    else if (stages.size() >= 1 && stages.size() <= 4)
        __builtin_trap();
    for (const TextureCombinerStage& stage : stages)
    {
        DWORD states[4];
        TranslateCombinerToStageStates(stage.colorCombiner, false, vertexColor, states);
        TranslateCombinerToStageStates(stage.alphaCombiner, true, vertexColor, states);
    }
    return 0;
}
