// The Direct3D 11 device's programs: creation from program texts, the
// programs a pass sets, fog, and the shaders bound before a draw.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Capabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <cstring>
#include <string>

namespace
{
// The level 9 kinds share a type with their full counterparts. Anything that is not a Direct3D 11
// kind becomes unknown, which sends CreateGpuProgram to the base class.
GpuProgramType ProgramTypeOfKind(GpuProgramKind kind)
{
    switch (kind)
    {
    case kGpuProgramKindD3D11Vertex:
    case kGpuProgramKindD3D11Level9Vertex: return kGpuProgramVertex;
    case kGpuProgramKindD3D11Pixel:
    case kGpuProgramKindD3D11Level9Pixel: return kGpuProgramFragment;
    case kGpuProgramKindD3D11Geometry: return kGpuProgramGeometry;
    case kGpuProgramKindD3D11Hull: return kGpuProgramHull;
    case kGpuProgramKindD3D11Domain: return kGpuProgramDomain;
    default: return kGpuProgramUnknown;
    }
}

// Stages 1 to 5 are vertex, pixel, geometry, hull and domain. The shader must be of the stage's
// own type, as the casts are unchecked; null unbinds the stage.
void BindStageShader(ID3D11DeviceContext* context, int stage, ID3D11DeviceChild* shader)
{
    switch (stage)
    {
    case 1: context->VSSetShader(static_cast<ID3D11VertexShader*>(shader), nullptr, 0); break;
    case 2: context->PSSetShader(static_cast<ID3D11PixelShader*>(shader), nullptr, 0); break;
    case 3: context->GSSetShader(static_cast<ID3D11GeometryShader*>(shader), nullptr, 0); break;
    case 4: context->HSSetShader(static_cast<ID3D11HullShader*>(shader), nullptr, 0); break;
    case 5: context->DSSetShader(static_cast<ID3D11DomainShader*>(shader), nullptr, 0); break;
    default: break;
    }
}
} // namespace

// The caller owns the result and gives it back through DestroyGpuProgram. A program whose creation
// failed may still be returned; SetShadersThreadable filters it out through IsFailed.
GpuProgram* GfxDeviceD3D11::CreateGpuProgram(const EngineString& source, GpuProgramCreateResult& result)
{
    const std::string text(source.c_str(), source.size());
    const GpuProgramType type = ProgramTypeOfKind(GetGpuProgramKind(text.c_str(), nullptr));
    if (type == kGpuProgramUnknown)
        return GfxThreadableDevice::CreateGpuProgram(source, result);
    return new GpuProgramD3D11(text, type);
}

void GfxDeviceD3D11::DestroyGpuProgram(GpuProgram* program)
{
    if (!program)
        return;
    // Drops the program from the stages that use it, so a later draw cannot reach it once deleted.
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
        if (m_Programs[stage] == program)
            m_Programs[stage] = nullptr;
    delete static_cast<GpuProgramD3D11*>(program);
}

void GfxDeviceD3D11::SetShadersMainThread(GpuSubProgram* programs[kShaderTypeCount], const GpuProgramValues* values)
{
    // Fog is patched into the shaders, so one parameter layout serves every mode.
    SetShadersForFogMode(programs, values, 0);
}

// Records all the stages first and applies values afterwards, so the test for a complete pair sees
// the new set.
void GfxDeviceD3D11::SetShadersThreadable(const VertexChannelBinding*, GpuProgram* const programs[kShaderTypeCount],
                                          const ProgramParameterLayout* const layouts[kShaderTypeCount],
                                          const uint8_t* const buffers[kShaderTypeCount])
{
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        GpuProgramD3D11* program = programs ? static_cast<GpuProgramD3D11*>(programs[stage]) : nullptr;
        // A failed program counts as absent, which lets the fixed-function pair take over when it
        // was the vertex or fragment one.
        m_Programs[stage] = program && !program->IsFailed() ? program : nullptr;
        m_Layouts[stage] = m_Programs[stage] && layouts ? layouts[stage] : nullptr;
    }
    if (!m_Programs[kShaderVertex] || !m_Programs[kShaderFragment])
        return;
    for (int stage = 1; stage < kShaderTypeCount; ++stage)
    {
        if (!m_Programs[stage] || !layouts || !layouts[stage])
            continue;
        // Writes the stage's values to the constant buffers and returns where the texture bindings
        // start, or null when there are none to read.
        const uint8_t* textures =
            m_Programs[stage]->ApplyGpuProgram(m_ConstantBuffers, *layouts[stage], buffers ? buffers[stage] : nullptr);
        // Each texture parameter's binding follows the values, one TexEnvData each.
        for (const ProgramParameterLayout::TextureParameter& param : layouts[stage]->GetTextureParams())
        {
            if (!textures)
                break;
            TexEnvData data;
            // Copied out because the position in the byte buffer need not be aligned for
            // TexEnvData.
            std::memcpy(&data, textures, sizeof(data));
            SetTexture(ShaderType(stage), param.registerIndex, param.samplerIndex, data.textureID, data.GetDimension(),
                       data.mipBias);
            textures += ProgramParameterLayout::kTextureValueSize;
        }
    }
}

// Tells whether a usable program is set for the stage, not what is bound on the context. Stage 0
// and values out of range give false.
bool GfxDeviceD3D11::IsShaderActive(ShaderType stage) const
{
    return stage > 0 && stage < kShaderTypeCount && m_Programs[stage] != nullptr;
}

// The density factors change base: e^-x equals 2^-(x / ln 2). The last two give linear fog as z *
// out[2] + out[3]. With start 10 and end 110 they are -0.01 and 1.1, so the result is 1 at
// distance 10 and 0 at 110.
void GfxDeviceD3D11::GetFogParamsD3D11(const GfxFogParams& fog, float out[4])
{
    out[0] = fog.density * 1.2011224f;  // 1 / sqrt(ln 2)
    out[1] = fog.density * 1.442695f;   // 1 / ln 2
    const float range = fog.end - fog.start;
    // Equal start and end give zeros instead of a division by zero.
    out[2] = range != 0.0f ? -1.0f / range : 0.0f;
    out[3] = range != 0.0f ? fog.end / range : 0.0f;
}

void GfxDeviceD3D11::EnableFog(const GfxFogParams& fog)
{
    m_Fog = fog;
    // m_Fog keeps what was asked for and m_FogMode what is in effect, which is 0 below feature
    // level 10.0.
    m_FogMode = GetD3D11Caps().featureLevelIndex >= kD3D11LevelIndex10_0 && fog.mode > 0 ? fog.mode : 0;
}

void GfxDeviceD3D11::DisableFog()
{
    m_Fog.mode = kFogDisabled;
    m_FogMode = 0;
}

// Works out the shader wanted for each stage, then sends the context only the ones that changed.
// Stages left null are unbound, so a geometry or tessellation shader from an earlier draw does not
// linger.
void GfxDeviceD3D11::BindShadersForDraw()
{
    ID3D11DeviceChild* wanted[kShaderTypeCount] = {};
    // Cleared at each draw because GetVertexInputSignatureD3D11 prefers it over the user program.
    m_FFProgram = nullptr;
    // Without both user programs the fixed-function pair draws.
    if (!m_Programs[kShaderVertex] || !m_Programs[kShaderFragment])
        ApplyFixedFunctionProgramD3D11(wanted);
    else
    {
        const bool domain = m_Programs[5] != nullptr;
        for (int stage = 1; stage < kShaderTypeCount; ++stage)
        {
            if (!m_Programs[stage])
                continue;
            bool failed = false;
            wanted[stage] = m_Programs[stage]->GetShaderForFogMode(m_FogMode, domain, failed);
            // The remaining stages are then asked for mode 0, and the fog constants below are not
            // written.
            if (failed)
                m_FogMode = 0;  // off until fog is enabled again
        }
        if (m_FogMode >= 1)
        {
            // The block is 32 bytes: the fog colour at 0 and the four parameters at 16.
            const int index = m_ConstantBuffers.FindConstantBuffer(FastPropertyName("ZarvoFogPatchCB").index,
                                                                   kShaderFragment, 11, 32);
            float params[4];
            GetFogParamsD3D11(m_Fog, params);
            m_ConstantBuffers.SetConstantBufferData(index, 0, m_Fog.color, 16);
            m_ConstantBuffers.SetConstantBufferData(index, 16, params, 16);
        }
    }
    ID3D11DeviceContext* context = GetD3D11Context();
    for (int stage = 1; stage < kShaderTypeCount && context; ++stage)
        if (wanted[stage] != m_BoundShaders[stage])
        {
            BindStageShader(context, stage, wanted[stage]);
            // Updated only together with the context, so the comparison above and
            // IsVertexShaderBoundD3D11 can rely on it.
            m_BoundShaders[stage] = wanted[stage];
        }
}
