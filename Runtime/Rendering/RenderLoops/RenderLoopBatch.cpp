/*
 * Holds the pieces the lit loops share for drawing objects with as few pass set-ups as possible. A
 * loop describes each draw with LoopDrawState and compares it with the one before; matching draws
 * can join a RenderLoopBatch run, while SetObjectScale and SetObjectPass set up state for a new
 * one. Batched draws reach the device only at Flush, whereas DrawObjectNow draws immediately.
 * Everything reads through the render object's visible node, which must still be alive.
 */
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

#include <cmath>
#include <cstring>
#include <typeinfo>

void RenderLoopBatch::Add(RendererBase* renderer, int subsetIndex, const VertexChannelBinding& channels,
                          const Matrix4x4f& xform, int xformType)
{
    // A run goes to one class's batching entry, which may treat every entry as its own kind.
    if (!m_Entries.empty())
    {
        const RendererBase& first = *m_Entries.front().renderer;
        // The flush must come before the channels are overwritten below, because the pending run
        // is drawn with m_Channels.
        if (!(m_Channels == channels) || typeid(first) != typeid(*renderer))
            Flush();
    }
    static_cast<VertexChannelBinding&>(m_Channels) = channels;
    AddToRun(renderer, subsetIndex, xform, xformType);
}

void RenderLoopBatch::Flush()
{
    // The first entry is read next, so an empty batch has to leave here. That entry's renderer
    // draws the whole run, its own and the others' subsets alike.
    if (m_Entries.empty())
        return;
    m_Entries[0].renderer->RenderBatch(m_Entries.data(), m_Entries.size(), m_Channels);
    m_Entries.clear();
}

void LoopDrawState::Set(const RenderObjectData& object, const ForwardObjectData& data, int pass)
{
    RendererBase& renderer = *object.visibleNode->renderer;
    rendererType = renderer.GetRendererType();
    transformType = object.visibleNode->transformInfo.transformType;
    inverseScale = data.inverseScale;
    lodFade = data.lodFade;
    material = object.material;
    shader = object.shader;
    // Taken from the loop's per-object data, since the render object's own index is -1 without a
    // replacement shader.
    subShaderIndex = data.subShaderIndex;
    passIndex = pass;
    lightmapIndex = object.lightmapIndex;
    // A statically batched renderer's lightmap offsets are baked into its vertices.
    lightmapST = object.staticBatchIndex ? Vector4f(1, 1, 0, 0) : renderer.GetLightmapTilingOffset();
    customHash = renderer.GetCustomPropertiesHash();
    valid = true;
}

namespace
{
// Bit for bit, as memcmp compares, without a call for sixteen bytes.
bool SameBits(const Vector4f& a, const Vector4f& b)
{
    static_assert(sizeof(Vector4f) == 16, "four floats");
    // Comparing bits means 0.0 and -0.0 count as different, which at worst costs an extra pass
    // set-up.
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof(x));
    std::memcpy(y, &b, sizeof(y));
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}
} // namespace

bool LoopDrawState::SameAs(const LoopDrawState& other) const
{
    // Two unset states never match. LOD fades of 0.50 and 0.55 match, but 0.50 and 0.5625 do not,
    // as the limit is exclusive. The tolerance does not chain: 0.50 matches 0.55 and 0.55 matches
    // 0.60, yet 0.50 does not match 0.60.
    return valid && other.valid && rendererType == other.rendererType && transformType == other.transformType &&
           material == other.material && shader == other.shader && subShaderIndex == other.subShaderIndex &&
           passIndex == other.passIndex && lightmapIndex == other.lightmapIndex && customHash == other.customHash &&
           SameBits(lightmapST, other.lightmapST) &&
           std::fabs(inverseScale - other.inverseScale) < 0.000001f && std::fabs(lodFade - other.lodFade) < 0.0625f;
}

LightSelectionObject LightSelectionFor(const VisibleNode& node)
{
    RendererBase& renderer = *node.renderer;
    const TransformInfo& info = node.transformInfo;
    LightSelectionObject object;
    object.worldBounds = info.worldAABB;
    object.localBounds = info.localAABB;
    object.worldMatrix = info.worldMatrix;
    object.inverseScale = info.invScale;
    object.rendererKind = renderer.GetRendererType();
    const int layer = node.GetLayer();
    // Layer 5 gives 0x20. A layer outside 0 to 31 falls back to bit 0, since shifting by 32 or
    // more is undefined.
    object.layerMask = layer >= 0 && layer < 32 ? 1u << layer : 1u;
    object.renderer = &renderer;
    return object;
}

void SetObjectScale(float inverseScale, float lodFade)
{
    GfxDevice& device = GetGfxDevice();
    device.SetInverseScale(inverseScale);
    device.GetBuiltinParamValues().SetInstanceVectorParam(Vector4f(0.0f, 0.0f, lodFade, inverseScale));
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    // The exact value 0.999f stands for no fade, so callers must pass that same literal; even 1.0f
    // enables the keyword. The keyword set is global and keeps this setting until the next call.
    if (lodFade != 0.999f)
        keywords.Enable(RenderLoopKeywords::EnableLODFade);
    else
        keywords.Disable(RenderLoopKeywords::EnableLODFade);
}

const VertexChannelBinding* SetObjectPass(const RenderObjectData& object, int subShaderIndex, int passIndex)
{
    Material& material = *object.material;
    // A null object shader, or one equal to the material's, takes the plain path. Both calls
    // expect the pass index before the sub-shader index.
    if (object.shader && object.shader != material.GetShader())
        return material.SetPassWithShader(object.shader, passIndex, subShaderIndex);
    return material.SetPass(passIndex, subShaderIndex);
}

void DrawObjectNow(const VisibleNode& node, int subsetIndex, const VertexChannelBinding& channels)
{
    RendererBase& renderer = *node.renderer;
    const TransformInfo& info = node.transformInfo;
    // The matrix must be on the device before Render. Draws still pending in a batch would come
    // out after this one, so flush first where order matters.
    GetGfxDevice().SetWorldMatrixAndType(info.worldMatrix.GetPtr(), info.transformType);
    renderer.Render(subsetIndex, reinterpret_cast<const ChannelAssignments&>(channels));
}
