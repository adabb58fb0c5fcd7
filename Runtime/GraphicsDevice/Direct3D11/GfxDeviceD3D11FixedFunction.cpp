// The Direct3D 11 device's fixed-function state: lighting, material,
// texture combiners and coordinate sources recorded into the state record,
// and the state's shader pair applied before a draw without programs.

#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/CombinerStageValues.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/TexEnv.h"

#include <algorithm>
#include <vector>

namespace
{
// What CreateTextureCombiners keeps of the pass's stages.
struct TextureCombinersD3D11
{
    // One entry per texture unit, in unit order. The length decides how many units
    // SetTextureCombinersThreadable turns on.
    std::vector<TextureCombinerStage> stages;
};

// The handle must be empty or come from CreateTextureCombiners, as the cast is unchecked. An empty
// one gives null.
TextureCombinersD3D11* AsCombinersD3D11(TextureCombinersHandle handle)
{
    return static_cast<TextureCombinersD3D11*>(handle.object);
}

// The device may report more units than the state record handles, so loops over units are bounded
// by this value.
int MaxFFUnitsD3D11()
{
    return std::clamp(GetGraphicsCaps().maxTexUnits, 0, kFFMaxUnits);
}

// Input slot of texture unit u's coordinates.
constexpr int kFirstTexCoordSlot = 5;
} // namespace

void GfxDeviceD3D11::SetFFLighting(bool on, bool separateSpecular, int colorMaterialMode)
{
    m_FFState.lightingEnabled = on ? 1 : 0;
    // Specular counts only while lighting is on, so unlit states do not differ by a setting that
    // has no effect.
    m_FFState.specularEnabled = on && separateSpecular ? 1 : 0;
    m_FFState.colorMaterial = std::clamp(colorMaterialMode, 0, 2);
}

// A null pointer leaves that vector as it was. Only the built-in parameter values change, not the
// state record, so a new material needs no new program.
void GfxDeviceD3D11::SetMaterial(const float* ambient, const float* diffuse, const float* specular,
                                 const float* emissive, float shininess)
{
    // Built-in vectors 110-113: _glesFrontMaterial emission, ambient, diffuse, specular.
    if (ambient)
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(111),
                                            Vector4f(ambient[0], ambient[1], ambient[2], 1.0f));
    // Diffuse alone keeps the caller's alpha; ambient and emission get 1.
    if (diffuse)
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(112),
                                            Vector4f(diffuse[0], diffuse[1], diffuse[2], diffuse[3]));
    // Shininess travels in the fourth component, scaled from 0..1 to 0..128, so 0.5 becomes 64.
    // Without a specular colour it is not stored.
    if (specular)
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(113),
                                            Vector4f(specular[0], specular[1], specular[2],
                                                     std::clamp(shininess, 0.0f, 1.0f) * 128.0f));
    if (emissive)
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(110),
                                            Vector4f(emissive[0], emissive[1], emissive[2], 1.0f));
}

// Copies the stages, so the caller's array may go away afterwards. Bad arguments give an empty
// handle, which the setters ignore; a count of zero is valid and gives a record with no stages.
// The record lives until DeleteTextureCombiners.
TextureCombinersHandle GfxDeviceD3D11::CreateTextureCombiners(int count, const TextureCombinerStage* stages,
                                                              uint32_t)
{
    TextureCombinersHandle handle;
    if (count < 0 || count > GetGraphicsCaps().maxTexUnits || (count > 0 && !stages))
        return handle;
    TextureCombinersD3D11* combiners = new TextureCombinersD3D11;
    combiners->stages.assign(stages, stages + count);
    handle.object = combiners;
    return handle;
}

void GfxDeviceD3D11::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    delete AsCombinersD3D11(combiners);
    // The caller's handle is emptied as well, so deleting through it twice does no harm. Other
    // copies of the handle still point to the freed record.
    combiners = TextureCombinersHandle();
}

void GfxDeviceD3D11::SetTextureCombiners(TextureCombinersHandle combiners, const CombinerStageSource& source)
{
    const TextureCombinersD3D11* record = AsCombinersD3D11(combiners);
    if (record)
        SetTextureCombinersFromSource(*this, combiners, source, record->stages.size());
}

// Puts each unit's texture, transform, colour and combiners in place. Both arrays must have an
// entry for each unit used, which is the smaller of the stage count and the unit limit.
void GfxDeviceD3D11::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                   const float (*colors)[4])
{
    const TextureCombinersD3D11* record = AsCombinersD3D11(combiners);
    if (!record)
        return;
    const int count = std::min(int(record->stages.size()), MaxFFUnitsD3D11());
    m_FFState.texUnitCount = count;
    for (int unit = 0; unit < count; ++unit)
    {
        const TexEnvData& binding = bindings[unit];
        const int dimension = binding.GetDimension();
        SetTexture(kShaderFragment, unit, unit, binding.textureID, dimension, binding.mipBias);
        SetTextureTransform(unit, dimension, binding.GetTexGen(), binding.IsIdentityMatrix(), binding.matrix);
        const uint32_t bit = 1u << unit;
        // Each unit owns one bit, so unit 2 is mask 4. The bit is cleared as well as set, because
        // the unit may have held a cube or 3D texture before.
        m_FFState.texUnitCube = dimension == kTexDimCUBE ? m_FFState.texUnitCube | bit : m_FFState.texUnitCube & ~bit;
        m_FFState.texUnit3D = dimension == kTexDim3D ? m_FFState.texUnit3D | bit : m_FFState.texUnit3D & ~bit;
        m_BuiltinParamValues.SetVectorParam(
            BuiltinShaderVectorParam(102 + unit),  // _glesTextureEnvColor0-7
            Vector4f(colors[unit][0], colors[unit][1], colors[unit][2], colors[unit][3]));
        m_FFState.texUnitColorCombiner[unit] = record->stages[size_t(unit)].colorCombiner;
        m_FFState.texUnitAlphaCombiner[unit] = record->stages[size_t(unit)].alphaCombiner;
    }
    // Units past the count keep nothing that would tell two states apart.
    const uint32_t kept = (1u << count) - 1u;
    m_FFState.texUnitCube &= kept;
    m_FFState.texUnit3D &= kept;
    m_FFState.texUnitProjected &= kept;
    for (int unit = count; unit < 32; ++unit)
    {
        m_FFState.texUnitColorCombiner[unit] = 0;
        m_FFState.texUnitAlphaCombiner[unit] = 0;
        // The combiner arrays are cleared for 32 units, but texture sources only for the first 16.
        if (unit < 16)
            m_FFState.SetTexSource(unit, 0);
    }
}

void GfxDeviceD3D11::SetFFTexCoordSourcesD3D11(const ChannelAssignments& channels)
{
    // A user vertex program reads its own inputs, so sources matter only when none is set.
    if (!IsShaderActive(kShaderVertex))
        for (int unit = 0; unit < std::min(m_FFState.texUnitCount, kFFMaxUnits); ++unit)
        {
            // Bit 8 marks coordinates made by the shader; the mesh's channels must not replace
            // them.
            if (m_FFState.GetTexSource(unit) & 8)
                continue;  // generated
            // A source other than the two mesh coordinate sets leaves the unit as it was.
            const int source = channels.GetSourceForSlot(kFirstTexCoordSlot + unit);
            if (source == kShaderChannelTexCoord0)
                m_FFState.SetTexSource(unit, 0);
            else if (source == kShaderChannelTexCoord1)
                m_FFState.SetTexSource(unit, 1);
        }
    // Without a colour channel in the mesh, the program takes the colour from a uniform. This
    // choice is part of the state the program is looked up by.
    m_FFState.useUniformInsteadOfVertexColor = (channels.GetSourceMask() & (1u << kShaderChannelColor)) ? 0 : 1;
}

FixedFunctionProgramD3D11* GfxDeviceD3D11::GetFixedFunctionProgramD3D11(const FixedFunctionStateD3D11& state)
{
    return m_FFPrograms.Get(state, m_ConstantBuffers, m_InputLayouts);
}

// Fills in the vertex and fragment entries of wanted and copies the built-in values into the
// pair's constant buffers. If either shader is missing, wanted stays as it came and m_FFProgram
// stays null.
void GfxDeviceD3D11::ApplyFixedFunctionProgramD3D11(ID3D11DeviceChild* wanted[kShaderTypeCount])
{
    // Fog and alpha test live outside the record and are copied in just before the lookup, so the
    // program matches their values at this draw.
    m_FFState.fogMode = m_FogMode;
    // A function outside 0 to 8 counts as 0.
    m_FFState.alphaTest = m_AlphaTestFunction >= 0 && m_AlphaTestFunction <= 8 ? m_AlphaTestFunction : 0;
    FixedFunctionProgramD3D11* program = GetFixedFunctionProgramD3D11(m_FFState);
    if (!program->vertexShader || !program->pixelShader)
        return;  // the draw is skipped: no vertex shader is bound
    m_FFProgram = program;
    wanted[kShaderVertex] = reinterpret_cast<ID3D11DeviceChild*>(program->vertexShader);
    wanted[kShaderFragment] = reinterpret_cast<ID3D11DeviceChild*>(program->pixelShader);
    // Constant buffers left on these stages by earlier programs are released before the pair's own
    // are looked up.
    m_ConstantBuffers.UnbindConstantBuffersForStage(kShaderVertex);
    m_ConstantBuffers.UnbindConstantBuffersForStage(kShaderFragment);
    const FFStageRecordD3D11* stages[2] = {&program->vertex, &program->pixel};
    for (int i = 0; i < 2; ++i)
    {
        const FFStageRecordD3D11& stage = *stages[i];
        const int index = m_ConstantBuffers.FindConstantBuffer(stage.blockName, i == 0 ? kShaderVertex : kShaderFragment,
                                                               0, stage.blockSize);
        // A stage without a usable block is skipped, and the other one is still filled.
        if (index < 0)
            continue;
        for (const FFValueRecordD3D11& value : stage.values)
        {
            // Only inside the block, whatever a record says.
            if (value.offset < 0 || value.size <= 0 || value.size > 16 || value.offset + value.size > stage.blockSize)
                continue;
            // Values are read at each draw, so whatever SetMaterial stored last is what the shader
            // sees. The limit of 16 bytes above is the size of this vector.
            const Vector4f& vector = m_BuiltinParamValues.GetVectorParam(BuiltinShaderVectorParam(value.builtinIndex));
            m_ConstantBuffers.SetConstantBufferData(index, value.offset, vector.GetPtr(), value.size);
        }
    }
}
