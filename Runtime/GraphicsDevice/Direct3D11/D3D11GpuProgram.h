#pragma once
// Direct3D 11 shader programs: the compiled container a shader asset's
// program text carries ("vs_4_0", "vs_5_0", "vs_dx11" from feature level
// 10.0, "vs_4_0_level_9_" below it, and their "p", "g", "h", "d" forms,
// each followed by the bytes as letter pairs "a"-"p"), created as a native
// shader of its stage. Vertex, pixel and domain programs keep the bytecode
// and make a fog variant per mode on first use (D3D11FogPatch.h); one that
// cannot be made is remembered, and the draw runs without fog.
//
//   GpuProgramD3D11 program(text, kGpuProgramFragment);      // IsSupported() false on failure
//   bool failed = false;
//   ID3D11DeviceChild* shader = program.GetShaderForFogMode(1, false, failed);
//   program.ApplyGpuProgram(constantBuffers, layout, buffer);

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11InputLayouts.h"

#include <cstdint>
#include <string>
#include <vector>

struct ID3D11DeviceChild;
class ConstantBufferSetD3D11;
class ProgramParameterLayout;

// The shader level of the prefix at the feature level (index 0 for 9.1 … 5
// for 11.0): 4 or 5 from 10.0, 3 for the level-9 forms below it, 0 for any
// other text (then decoded whole). out receives the decoded body; a
// trailing unpaired letter is dropped.
int ParseD3D11ProgramText(const std::string& text, int featureLevelIndex, std::vector<uint8_t>& out);

// Native shaders belong to the device: when it goes, every program still
// alive releases its shaders (and is then not supported).
void ReleaseD3D11ProgramShaders();

class GpuProgramD3D11 : public GpuProgram
{
public:
    // type: kGpuProgramVertex … kGpuProgramDomain.
    GpuProgramD3D11(const std::string& text, GpuProgramType type);
    ~GpuProgramD3D11() override;

    bool IsFailed() const { return m_Failed; }
    void ReleaseShaders();
    int GetShaderLevel() const { return m_ShaderLevel; }
    uint32_t GetFogFailedMask() const { return m_FogFailedMask; }
    const InputSignatureD3D11* GetInputSignature() const { return m_InputSignature; }

    // The shader for the fog mode (0: none), its variant made on first ask;
    // failed is set when a variant asked for before could not be made.
    // A vertex program under a domain program answers with its base shader.
    ID3D11DeviceChild* GetShaderForFogMode(int fogMode, bool vertexWithDomain, bool& failed);
    bool CreateFogVariant(int fogMode);
    // The program's parameters into the shared constant buffers, bound for
    // its stage; the rest of the value buffer (its textures), null without one.
    const uint8_t* ApplyGpuProgram(ConstantBufferSetD3D11& constantBuffers, const ProgramParameterLayout& layout,
                         const uint8_t* buffer) const;

private:
    ID3D11DeviceChild* CreateShader(const std::vector<uint8_t>& bytes) const;

    std::vector<uint8_t> m_Bytecode;
    ID3D11DeviceChild* m_Shaders[4] = {};
    uint32_t m_FogFailedMask = 0;
    int m_ShaderLevel = 0;
    bool m_Failed = false;
    const InputSignatureD3D11* m_InputSignature = nullptr;
};
