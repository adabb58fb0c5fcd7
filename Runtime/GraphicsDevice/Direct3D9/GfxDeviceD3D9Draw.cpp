// What the Direct3D 9 device brings up to date before every draw: the
// built-in per-draw values the bound programs ask for, software vertex
// processing on a mixed device, the renderer's property block, and the
// constant ranges that changed.

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParamNames.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Gathers everything one draw depends on and sends it just before the draw call. State for the
// fixed-function or shader path goes first, then each bound program gets the built-in matrices and
// vectors its index table asks for. The renderer's property block is applied on top, and the
// changed constant ranges are flushed last, because values written after the flush would miss this
// draw. The property block serves one draw and is then emptied. The world-view matrix is updated
// before anything reads it, and the path used last time is remembered so that a change of path
// forces a full resend.
void GfxDeviceD3D9::BeforeDrawCall(bool immediate)
{
    // The two paths send different Direct3D state: a switch sends it all
    // again. Direct3D's own states are first put back to the neutral ones a
    // cleared applied key stands for, or a state the shader path never
    // touches (lighting on from an earlier immediate draw) would stay.
    if (immediate != m_LastDrawImmediate)
    {
        m_AppliedFF.key = 0;
        std::fill(m_AppliedFF.ambient, m_AppliedFF.ambient + 4, -1.0f);
        m_AppliedFF.lightCount = 0;
        m_FixedFunction.needsFullReset = true;
        m_LastDrawImmediate = immediate;
    }
    m_Transform.UpdateWorldViewMatrix(m_BuiltinParamValues);
    // A lost device is passed on as null, so the calls below still run but have no device to send
    // state to.
    IDirect3DDevice9* d3d = m_DeviceLost ? nullptr : GetD3DDevice();
    const bool vertexProgram = m_Programs[kShaderVertex] != nullptr;
    if (immediate)
        ApplyFixedFunctionHardwareState(d3d, m_Transform, m_DeviceProjection, m_FFKey, m_FixedFunction, m_AppliedFF,
                                        vertexProgram, true);
    else
        ApplyFixedFunctionShaderState(d3d, m_Transform, m_DeviceProjection, m_FFKey, m_FixedFunction, m_AppliedFF,
                                      m_VertexConstants, vertexProgram);
    const Matrix4x4f& world = m_Transform.worldMatrix;
    const Matrix4x4f& worldView = m_Transform.worldViewMatrix;
    const bool normalizeScale = m_States.normalizationMode == 1;
    const float inverseScale = m_BuiltinParamValues.GetInstanceVectorParam().w;

    for (ShaderType stage : {kShaderVertex, kShaderFragment})
    {
        if (!m_Programs[stage])
            continue;
        const BuiltinShaderParamIndices& indices = *m_BuiltinParamIndices[stage];
        D3D9ConstantCache& cache = stage == kShaderVertex ? m_VertexConstants : m_PixelConstants;
        // Gives -1 when the program does not use the parameter or when its rows would run past the
        // cache. A four-row matrix is accepted at kRegisters - 4 and refused at kRegisters - 3.
        const auto registerOf = [&](int param, int rows) {
            const int index = indices.mat[param].gpuIndex;
            return index >= 0 && index + rows <= D3D9ConstantCache::kRegisters ? index : -1;
        };
        if (int r = registerOf(kShaderInstanceMatMVP, 4); r >= 0)
        {
            Matrix4x4f mvp;
            MultiplyMatrices4x4(&m_DeviceProjection, &worldView, &mvp);
            SetConstantMatrix(stage, r, mvp.GetPtr());
        }
        if (int r = registerOf(kShaderInstanceMatMV, 4); r >= 0)
            SetConstantMatrix(stage, r, worldView.GetPtr());
        // The same numbers as the plain model-view above, but written straight to the cache
        // instead of through SetConstantMatrix. That difference in path is what makes this the
        // transpose, so the two calls cannot be swapped.
        if (int r = registerOf(kShaderInstanceMatTransMV, 4); r >= 0)
            cache.SetConstants(r, worldView.GetPtr(), 4);
        if (int r = registerOf(kShaderInstanceMatInvTransMV, 4); r >= 0)
        {
            Matrix4x4f inverse;
            InvertMatrix4x4Full(worldView, inverse);
            // Takes a uniform object scale back out of the inverse so that normals keep their
            // length. With a world scale of 2 the inverse axes have length 0.5, and multiplying by
            // 2 brings them back to 1. Only the 3x3 part is touched.
            if (normalizeScale)
            {
                const float* m = world.GetPtr();
                const float scale = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                for (int column = 0; column < 3; ++column)
                    for (int row = 0; row < 3; ++row)
                        inverse.Get(row, column) *= scale;
            }
            cache.SetConstants(r, inverse.GetPtr(), 4);
        }
        if (int r = registerOf(kShaderInstanceMatM, 4); r >= 0)
            SetConstantMatrix(stage, r, world.GetPtr());
        if (int r = registerOf(kShaderInstanceMatInvM, 4); r >= 0)
        {
            // Here the scale is removed before inverting, on a copy, because the unscaled world
            // matrix is still needed for the other parameters and for the next stage. A world
            // scale of 2 with a w of 0.5 leaves axes of length 1.
            Matrix4x4f scaled = world;
            if (normalizeScale)
                for (int column = 0; column < 3; ++column)
                    for (int row = 0; row < 3; ++row)
                        scaled.Get(row, column) *= inverseScale;
            Matrix4x4f inverse;
            InvertAffineMatrix(scaled, inverse);
            SetConstantMatrix(stage, r, inverse.GetPtr());
        }
        if (int r = registerOf(kShaderInstanceVecScale, 1); r >= 0)
            cache.SetConstants(r, m_BuiltinParamValues.GetInstanceVectorParam().GetPtr(), 1);
        // Texture matrices go to the vertex program only. The lookup relies on the eight
        // parameters following kShaderInstanceMatTexture0 without gaps.
        if (stage == kShaderVertex)
            for (int unit = 0; unit < 8; ++unit)
                if (int r = registerOf(kShaderInstanceMatTexture0 + unit, 4); r >= 0)
                    SetConstantMatrix(stage, r, m_FixedFunction.textureMatrices[unit]);
    }

    // Only on a change: switching the processing mode is not free.
    if (IsD3D9MixedVertexProcessing())
    {
        // On a mixed device a bound vertex program always selects software processing; without
        // one, the fixed-function request decides.
        const bool software = m_Programs[kShaderVertex] != nullptr || m_FixedFunction.softwareVertexProcessingRequested;
        if (software != m_SoftwareVertexProcessing)
        {
            if (IDirect3DDevice9* d3d = GetD3DDevice())
                d3d->SetSoftwareVertexProcessing(software ? TRUE : FALSE);
            m_SoftwareVertexProcessing = software;
        }
    }

    ApplyPerDrawProperties();
    FlushVertexConstants();
    FlushPixelConstants();
}

// Looks up each property by name in the layouts of both stages, so one entry can set a value in
// the vertex and the fragment program at once. A stage without a program or layout is passed over.
void GfxDeviceD3D9::ApplyPerDrawProperties()
{
    if (m_MaterialProperties.IsEmpty())
        return;
    m_MaterialProperties.ForEachProperty([&](const MaterialPropertyBlock::Property& entry, const float* value) {
        const MaterialPropertyBlock::Property* property = &entry;
        FastPropertyName name;
        name.index = property->nameIndex;
        for (ShaderType stage : {kShaderVertex, kShaderFragment})
        {
            const ProgramParameterLayout* layout = m_Layouts[stage];
            if (!m_Programs[stage] || !layout)
                continue;
            if (property->textureDimension != 0)
            {
                const ProgramParameterLayout::TextureParameter* param =
                    layout->FindTextureParam(name, property->textureDimension);
                if (!param)
                    continue;
                // A texture entry keeps its integer ID in the float storage. The bits are copied
                // as they are, since converting the float would give another number.
                int32_t texture = 0;
                std::memcpy(&texture, value, sizeof(texture));
                SetTexture(stage, param->registerIndex, param->samplerIndex, TextureID(texture), param->dimension,
                           std::numeric_limits<float>::infinity());
                continue;
            }
            const ProgramParameterLayout::ValueParameter* param = layout->FindValueParam(name, nullptr);
            if (!param || param->registerIndex < 0)
                continue;
            if (property->rows == 4 && property->cols == 4)
            {
                if (param->registerIndex + 4 <= D3D9ConstantCache::kRegisters)
                    SetConstantMatrix(stage, param->registerIndex, value);
                continue;
            }
            if (property->rows != 1 || param->registerIndex >= D3D9ConstantCache::kRegisters)
                continue;
            // A scalar fills only the first component: 0.5 goes out as (0.5, 0, 0, 0).
            float vector[4] = {value[0], 0.0f, 0.0f, 0.0f};
            if (property->cols == 4)
                std::copy(value, value + 4, vector);
            SetConstantVector(stage, param->registerIndex, vector);
        }
    });
    // Without this the next draw would inherit the values of this one.
    m_MaterialProperties.Clear();
}
