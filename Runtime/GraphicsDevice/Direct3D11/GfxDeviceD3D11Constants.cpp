// What the Direct3D 11 device writes into the programs' constant buffers
// before every draw: the per-draw matrices and scale each bound program
// declares, each computed once whatever number of stages read it, and the
// renderer's property block. Texture matrices are kept here too.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The per-draw rows in the order they are written.
const int kPerDrawOrder[] = {kShaderInstanceMatMVP,       kShaderInstanceMatMV,   kShaderInstanceMatTransMV,
                             kShaderInstanceMatInvTransMV, kShaderInstanceMatM,    kShaderInstanceMatInvM,
                             kShaderInstanceVecScale,      kShaderInstanceMatTexture0, kShaderInstanceMatTexture0 + 1,
                             kShaderInstanceMatTexture0 + 2, kShaderInstanceMatTexture0 + 3,
                             kShaderInstanceMatTexture0 + 4, kShaderInstanceMatTexture0 + 5,
                             kShaderInstanceMatTexture0 + 6, kShaderInstanceMatTexture0 + 7};
} // namespace

// Only records the four floats in the built-in values, so the colour reaches a program when its
// built-ins are next written. A null pointer keeps the previous colour.
void GfxDeviceD3D11::SetColor(const float* color)
{
    if (color)
        m_BuiltinParamValues.SetVectorParam(kShaderVecFFColor, Vector4f(color[0], color[1], color[2], color[3]));
}

void GfxDeviceD3D11::SetAmbient(const float* ambient)
{
    if (ambient)
        m_BuiltinParamValues.SetVectorParam(kShaderVecLightModelAmbient,
                                            Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
}

// An index outside the range is dropped without a report. The limit is the smaller of the
// capability's light count and 8. The light count in the fixed-function state is not touched here;
// DisableLights sets it.
void GfxDeviceD3D11::SetLight(int index, const GfxVertexLight& light)
{
    if (index >= 0 && index < std::min(GetGraphicsCaps().maxLights, 8))
        SetupVertexLightParams(m_BuiltinParamValues, index, light);
}

// Sets how many lights are on and neutralises the rest. With a limit of 8, firstLight 2 gives a
// light count of 2 and resets slots 2 to 7; a negative firstLight gives 0 and resets them all.
void GfxDeviceD3D11::DisableLights(int firstLight)
{
    // A light past the count gives nothing: no colour, a direction along +z.
    const int maxLights = std::min(GetGraphicsCaps().maxLights, 8);
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds are reversed.
    m_FFState.lightCount = std::clamp(firstLight, 0, std::max(maxLights, 0));
    for (int light = std::max(firstLight, 0); light < maxLights; ++light)
    {
        // Adding the light number to the first enumerator relies on the diffuse entries being
        // consecutive in the enumeration; the position entries below need the same.
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + light),
                                            Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        m_BuiltinParamValues.SetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + light),
                                            Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    }
}

// Keeps the unit's matrix for WritePerDrawValuesD3D11 and records in the fixed-function state how
// its coordinates are made. Units outside 0 to 7 are ignored, as there are eight stored matrices.
void GfxDeviceD3D11::SetTextureTransform(int unit, int dimension, int texGen, bool identity, const float* matrix)
{
    if (unit < 0 || unit >= 8)
        return;
    if (identity || !matrix)
        m_TextureMatrices[unit].SetIdentity();
    else
        std::memcpy(m_TextureMatrices[unit].GetPtr(), matrix, sizeof(float) * 16);
    // Generation modes 1-5 are codes 8-12; a projected unit divides by w.
    m_FFState.SetTexSource(unit, texGen > 0 && texGen <= 5 ? texGen + 7 : 0);
    // Elements 3, 7, 11 and 15 form the row that produces w. When it is exactly (0, 0, 0, 1), a
    // point with w = 1 keeps w = 1 and the divide would change nothing, so the unit counts as
    // unprojected.
    const bool projected = !identity && matrix && dimension == kTexDim2D &&
                           (matrix[3] != 0.0f || matrix[7] != 0.0f || matrix[11] != 0.0f || matrix[15] != 1.0f);
    const uint32_t bit = 1u << unit;
    // The bit is cleared as well as set, so a unit that was projected earlier does not stay so.
    // Unit 2 owns bit value 4.
    m_FFState.texUnitProjected = projected ? m_FFState.texUnitProjected | bit : m_FFState.texUnitProjected & ~bit;
}

// Walks the stages and, for each per-draw value a stage's layout declares, writes it into the
// matching shared constant buffer. It reads m_BoundShaders and m_FFProgram, so both must already
// describe this draw.
void GfxDeviceD3D11::WritePerDrawValuesD3D11()
{
    // Generated and patched code reads the fog through these built-ins too.
    if (m_FogMode != 0)
    {
        float params[4];
        GetFogParamsD3D11(m_Fog, params);
        m_BuiltinParamValues.SetVectorParam(kShaderVecFogColorGLES, Vector4f(m_Fog.color[0], m_Fog.color[1],
                                                                               m_Fog.color[2], m_Fog.color[3]));
        m_BuiltinParamValues.SetVectorParam(kShaderVecFogParamsGLES, Vector4f(params[0], params[1], params[2], params[3]));
    }
    // Must come before any value is computed: the model-view, its transpose and inverse, and the
    // full product all start from the world-view matrix refreshed here.
    m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues);
    const Matrix4x4f& world = m_Transform.worldMatrix;
    const Matrix4x4f& worldView = m_Transform.worldViewMatrix;
    const Vector4f& scale = m_BuiltinParamValues.GetInstanceVectorParam();
    // Results live for this call only. The flags let a second stage reuse a matrix the first one
    // needed, and a value that no stage declares is never computed.
    Matrix4x4f values[kShaderInstanceParamCount];
    bool computed[kShaderInstanceParamCount] = {};
    auto compute = [&](int param) -> const float* {
        Matrix4x4f& value = values[param];
        if (computed[param])
            return value.GetPtr();
        computed[param] = true;
        switch (param)
        {
        case kShaderInstanceMatMVP:
            // Takes the projection from the built-in values, not from
            // m_Transform.projectionMatrix.
            MultiplyMatrices4x4(&m_BuiltinParamValues.GetMatrixParam(kShaderMatProj), &worldView, &value);
            break;
        case kShaderInstanceMatMV: value = worldView; break;
        case kShaderInstanceMatM: value = world; break;
        case kShaderInstanceMatTransMV: TransposeMatrix4x4(worldView, value); break;
        case kShaderInstanceMatInvTransMV:
        {
            Matrix4x4f inverse;
            InvertMatrix4x4Full(worldView, inverse);
            const float* m = world.GetPtr();
            // Length of the world matrix's first column, its scale along x. The inverse carries
            // the reciprocal scale, so multiplying its 3x3 part by this length cancels a uniform
            // scale: with a world scale of 2 and a rigid view, 0.5 x 2 = 1, and normals keep their
            // length.
            const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            for (int column = 0; column < 3; ++column)
                for (int row = 0; row < 3; ++row)
                    inverse.Get(row, column) *= length;
            TransposeMatrix4x4(inverse, value);
            break;
        }
        case kShaderInstanceMatInvM:
        {
            // Only the 3x3 part is multiplied by scale.w; the translation stays as it is. With a
            // world scale of 2 and scale.w of 0.5, the matrix being inverted has unit axes.
            Matrix4x4f scaled = world;
            for (int column = 0; column < 3; ++column)
                for (int row = 0; row < 3; ++row)
                    scaled.Get(row, column) *= scale.w;
            InvertAffineMatrix(scaled, value);
            break;
        }
        case kShaderInstanceVecScale:
            std::memset(value.GetPtr(), 0, sizeof(float) * 16);
            // The vector is (0, 0, 0, scale.w), stored at the start of the matrix slot so that it
            // can share the cache with the matrices.
            value.GetPtr()[3] = scale.w;
            break;
        // Everything left in kPerDrawOrder is a texture matrix, so the difference is a unit from 0
        // to 7. A new kind of value in that list needs its own case above.
        default: value = m_TextureMatrices[param - kShaderInstanceMatTexture0]; break;
        }
        return value.GetPtr();
    };
    for (int stage = 1; stage < kShaderTypeCount; ++stage)
    {
        // The fixed-function pair's matrices are the vertex stage's.
        const ProgramParameterLayout* layout =
            m_FFProgram ? (stage == kShaderVertex ? &m_FFProgram->layout : nullptr) : m_Layouts[stage];
        // A stage is skipped when no shader is bound to it or no layout describes it. Under the
        // fixed-function pair m_Programs is not consulted.
        if (!m_BoundShaders[stage] || (!m_FFProgram && !m_Programs[stage]) || !layout)
            continue;
        const BuiltinShaderParamIndices& indices = layout->GetBuiltinParams();
        const std::vector<ProgramParameterLayout::ConstantBuffer>& blocks = layout->GetConstantBuffers();
        for (int param : kPerDrawOrder)
        {
            const BuiltinShaderParamIndices::MatrixParamData& entry = indices.mat[param];
            // A negative gpuIndex or cbID marks a value with no place to go; the upper check keeps
            // cbID a valid index into blocks.
            if (entry.gpuIndex < 0 || entry.cbID < 0 || entry.cbID >= int(blocks.size()))
                continue;
            // Texture matrices go to the vertex stage only, even when another stage's layout lists
            // them.
            if (param >= kShaderInstanceMatTexture0 && param < kShaderInstanceMatNormalMatrix && stage != kShaderVertex)
                continue;
            const ProgramParameterLayout::ConstantBuffer& block = blocks[entry.cbID];
            // Buffers are shared between programs, so the block is looked up by name, stage, bind
            // index and size together. A block that is not found is skipped.
            const int index =
                m_ConstantBuffers.FindConstantBuffer(block.name.index, stage, block.bindIndex, block.byteSize);
            if (index < 0)
                continue;
            // The scale is a vector of as many floats as the program declares.
            const int bytes = param == kShaderInstanceVecScale ? std::clamp(int(entry.rows), 1, 4) * 4 : 64;
            m_ConstantBuffers.SetConstantBufferData(index, entry.gpuIndex, compute(param), bytes);
        }
    }
}

// Offers each property to every stage that has a program and a layout. Names a layout does not
// declare are passed over, so one block can serve programs with different parameters.
void GfxDeviceD3D11::ApplyMaterialPropertiesD3D11()
{
    if (m_MaterialProperties.IsEmpty())
        return;
    m_MaterialProperties.ForEachProperty([&](const MaterialPropertyBlock::Property& entry, const float* value) {
        const MaterialPropertyBlock::Property* property = &entry;
        FastPropertyName name;
        name.index = property->nameIndex;
        for (int stage = 1; stage < kShaderTypeCount; ++stage)
        {
            const ProgramParameterLayout* layout = m_Layouts[stage];
            if (!m_Programs[stage] || !layout)
                continue;
            // A non-zero dimension marks a texture property; it is bound through SetTexture and
            // never reaches the constant buffers.
            if (property->textureDimension != 0)
            {
                const ProgramParameterLayout::TextureParameter* param =
                    layout->FindTextureParam(name, property->textureDimension);
                if (!param)
                    continue;
                int32_t texture = 0;
                // The property's first four bytes hold the texture's integer ID, not a number, so
                // they are copied bit for bit; a float conversion would change them.
                std::memcpy(&texture, value, sizeof(texture));
                SetTexture(ShaderType(stage), param->registerIndex, param->samplerIndex, TextureID(texture),
                           param->dimension, std::numeric_limits<float>::infinity());
                continue;
            }
            // Starts at -1 so that a parameter for which the lookup reports no buffer fails the
            // range check below.
            int bufferIndex = -1;
            const ProgramParameterLayout::ValueParameter* param = layout->FindValueParam(name, &bufferIndex);
            if (!param || bufferIndex < 0 || bufferIndex >= int(layout->GetConstantBuffers().size()))
                continue;
            // A 4x4 value is written whole, 16 floats or 64 bytes, straight into its buffer; the
            // vector path below carries at most four floats.
            if (property->rows == 4 && property->cols == 4)
            {
                const ProgramParameterLayout::ConstantBuffer& block = layout->GetConstantBuffers()[bufferIndex];
                const int index =
                    m_ConstantBuffers.FindConstantBuffer(block.name.index, stage, block.bindIndex, block.byteSize);
                if (index >= 0)
                    m_ConstantBuffers.SetConstantBufferData(index, param->registerIndex, value, 64);
                continue;
            }
            if (property->rows != 1)
                continue;
            // A scalar is widened with zeros, 0.5 becoming (0.5, 0, 0, 0), because four components
            // are always passed on. Four floats are read from the block only when the property has
            // four columns.
            float vector[4] = {value[0], 0.0f, 0.0f, 0.0f};
            if (property->cols == 4)
                std::copy(value, value + 4, vector);
            SetProgramValueParamD3D11(stage, param->dataType, param->registerIndex, vector, 4, *layout, bufferIndex);
        }
    });
    // Cleared after the walk, not during it, as the callback still reads the entries. The next
    // draw then returns at the first test unless new properties have been set.
    m_MaterialProperties.Clear();
}
