#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Core/RendererBase.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

void RenderLoopBatch::Add(RendererBase* renderer, int subsetIndex, const VertexChannelBinding& channels,
                          const Matrix4x4f& xform, int xformType)
{
    if (!m_Entries.empty() && std::memcmp(&m_Channels, &channels, sizeof(VertexChannelBinding)) != 0)
        Flush();
    static_cast<VertexChannelBinding&>(m_Channels) = channels;
    BatchInstanceData entry;
    entry.xform = xform;
    entry.renderer = renderer;
    entry.subsetIndex = subsetIndex;
    entry.xformType = xformType;
    m_Entries.push_back(entry);
}

void RenderLoopBatch::Flush()
{
    if (m_Entries.empty())
        return;
    GfxDevice& device = GetGfxDevice();
    for (const BatchInstanceData& entry : m_Entries)
    {
        device.SetWorldMatrixAndType(entry.xform.GetPtr(), entry.xformType);
        entry.renderer->Render(entry.subsetIndex, m_Channels);
    }
    m_Entries.clear();
}

void SetObjectScale(float inverseScale, float lodFade)
{
    GfxDevice& device = GetGfxDevice();
    device.SetInverseScale(inverseScale);
    device.GetBuiltinParamValues().SetInstanceVectorParam(Vector4f(0.0f, 0.0f, lodFade, inverseScale));
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    if (lodFade != 0.999f)
        keywords.Enable(RenderLoopKeywords::EnableLODFade);
    else
        keywords.Disable(RenderLoopKeywords::EnableLODFade);
}

const VertexChannelBinding* SetObjectPass(const RenderObjectData& object, int subShaderIndex, int passIndex)
{
    Material& material = *object.material;
    if (object.shader && object.shader != material.GetShader())
        return material.SetPassWithShader(object.shader, passIndex, subShaderIndex);
    return material.SetPass(passIndex, subShaderIndex);
}

void DrawObjectNow(RendererBase& renderer, int subsetIndex, const VertexChannelBinding& channels)
{
    const TransformInfo& info = renderer.GetTransformInfo();
    GetGfxDevice().SetWorldMatrixAndType(info.worldMatrix.GetPtr(), info.transformType);
    renderer.Render(subsetIndex, reinterpret_cast<const ChannelAssignments&>(channels));
}
