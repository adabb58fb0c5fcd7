#pragma once
// Direct3D 9 shader programs: a material's "vs_1_1", "vs_2_0", "vs_3_0",
// "ps_2_0" or "ps_3_0" assembly text, assembled and created as a native
// shader when the program is made. Shader model 3.0 pixel shaders get no
// fixed-function fog from Direct3D 9, so 3.0 texts get a variant per fog
// mode on first use: the vertex text writes the clip-space depth to output
// 9, the pixel text blends towards the fog colour by it (constants after the
// program's own). A variant that cannot be made is remembered, and the
// unpatched shader draws without fog.
//
//   D3D9VertexProgram program(text);                  // IsSupported() false on failure
//   bool noFog = false;
//   device->SetVertexShader(program.GetShaderForFog(fogMode, noFog));
//   program.ApplyGpuProgram(layout, buffer, fog);     // constants to the device's caches

#include "Platform/Direct3D9/WinD3D9.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"

#include <cstdint>
#include <string>

class ID3DXBuffer;
class ProgramParameterLayout;

// The code buffer of the text, or null with the assembler's error logged
// ("Shader error in '<current shader>': ...").
ID3DXBuffer* AssembleD3D9Shader(const std::string& text);
// Every occurrence of from, left to right; a replacement is not searched again.
void ReplaceAllInShaderText(std::string& text, const std::string& from, const std::string& to);

// The text operations of the fog variants; each reads only within the text.
int FindFirstFreeConstantRegister(const ProgramParameterLayout* layout, const std::string& text);
int FindHighestDeclaredRegister(const std::string& text, char registerLetter);
bool InsertFogDeclaration(std::string& text, const char* registerText);
bool PatchVertexShaderFog(std::string& text);
bool PatchPixelShaderFog(std::string& text, int fogMode, int colorRegister, int paramsRegister);
// The fog parameters the patched pixel code reads: (density / sqrt(ln 2),
// density / ln 2, -1 / (end - start), end / (end - start)) for linear fog.
void GetD3D9FogParams(const GfxFogParams& fog, float out[4]);

// Native shaders belong to the device: when it goes, every program still
// alive releases its shaders (and is then not supported).
void ReleaseD3D9ProgramShaders();

class D3D9VertexProgram : public GpuProgram
{
public:
    explicit D3D9VertexProgram(const std::string& text);
    ~D3D9VertexProgram() override;
    void ReleaseShaders();
    bool OwnsShader(const IDirect3DVertexShader9* shader) const;

    IDirect3DVertexShader9* GetShaderForFog(int fogMode, bool& fogUnsupported);
    void ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer);
    int GetShaderLevel() const { return m_DeviceData; }
    uint32_t GetFailedFogModes() const { return m_FailedFogModes; }

private:
    std::string m_SourceText;
    IDirect3DVertexShader9* m_Shaders[4] = {};
    uint32_t m_FailedFogModes = 0;
};

class D3D9PixelProgram : public GpuProgram
{
public:
    explicit D3D9PixelProgram(const std::string& text);
    ~D3D9PixelProgram() override;
    void ReleaseShaders();
    bool OwnsShader(const IDirect3DPixelShader9* shader) const;

    IDirect3DPixelShader9* GetShaderForFog(int fogMode, const ProgramParameterLayout* layout);
    void ApplyGpuProgram(const ProgramParameterLayout& layout, const uint8_t* buffer, const GfxFogParams& fog);
    int GetShaderLevel() const { return m_DeviceData; }
    uint32_t GetFailedFogModes() const { return m_FailedFogModes; }
    int GetFogRegister(int fogMode) const { return fogMode >= 1 && fogMode <= 3 ? m_FogRegister[fogMode] : -1; }

private:
    std::string m_SourceText;
    IDirect3DPixelShader9* m_Shaders[4] = {};
    uint32_t m_FailedFogModes = 0;
    int m_FogRegister[4] = {-1, -1, -1, -1};
};

// What CreateGpuProgram of the device makes of a text: a vertex or pixel
// program (possibly unsupported), or null for a text of no such version.
GpuProgram* CreateD3D9GpuProgram(const std::string& text);
