#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Core/RendererBase.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/LightShaderState.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

#include <cmath>
#include <cstring>

namespace
{
struct VertexLitObjectData
{
    float inverseScale;
    float lodFade;
    size_t lightsOffset;  // into the light pointers: count first
    int lightCount;
    int subShaderIndex;
};

struct VertexLitDrawState
{
    int rendererType = -1;
    int transformType = 0;
    float inverseScale = 0.0f;
    float lodFade = 0.0f;
    const Material* material = nullptr;
    const Shader* shader = nullptr;
    int subShaderIndex = -1;
    int passIndex = -1;
    const VisibleLight* const* lights = nullptr;
    int lightCount = 0;
    int lightmapIndex = 255;
    Vector4f lightmapST;
    uint32_t customHash = 0;
    bool valid = false;
};

bool operator==(const VertexLitDrawState& a, const VertexLitDrawState& b)
{
    return a.valid && b.valid && a.rendererType == b.rendererType && a.transformType == b.transformType &&
           a.material == b.material && a.shader == b.shader && a.subShaderIndex == b.subShaderIndex &&
           a.passIndex == b.passIndex && a.lightmapIndex == b.lightmapIndex && a.customHash == b.customHash &&
           std::memcmp(&a.lightmapST, &b.lightmapST, sizeof(Vector4f)) == 0 &&
           std::fabs(a.inverseScale - b.inverseScale) < 0.000001f && std::fabs(a.lodFade - b.lodFade) < 0.0625f &&
           a.lightCount == b.lightCount &&
           std::memcmp(a.lights, b.lights, sizeof(VisibleLight*) * size_t(a.lightCount)) == 0;
}
} // namespace

void RenderVertexLitObjects(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue, bool opaque,
                            const VisibleLightList& lights, bool linearColorSpace, bool clearCamera)
{
    const CameraCullResults& results = *loop.cullResults;
    GfxDevice& device = GetGfxDevice();
    const uint32_t optionsMask = IsSoftVegetationEnabled() ? 1u : 0u;
    const bool rgbm = false;  // no device of this player reports RGBM lightmaps
    RenderSettings* settings = GetRenderSettings();

    dynamic_array<VertexLitObjectData> objectData(kMemTempAlloc);
    dynamic_array<const VisibleLight*> lightBuffer(kMemTempAlloc);
    dynamic_array<RenderPassEntry> passes(kMemTempAlloc);
    objectData.reserve(queue.size());
    lightBuffer.reserve(queue.size() * 4);
    passes.reserve(queue.size() * 2);

    for (size_t i = 0; i < queue.size(); ++i)
    {
        const RenderObjectData& object = queue[i];
        const VisibleNode& node = *object.visibleNode;
        RendererBase& renderer = *node.renderer;
        const TransformInfo& info = renderer.GetTransformInfo();
        // No lightmaps are kept by this player yet, so no index names one.
        const bool lightmapped = false;
        RuntimeShader* runtime = object.shader ? object.shader->GetRuntimeShader() : nullptr;
        int subShader = object.subShaderIndex;
        if (runtime && subShader == -1)
            subShader = runtime->pathSubShader[lightmapped ? kRenderPathVertexLitLightmaps : kRenderPathVertexLit];

        VertexLitObjectData data{info.invScale, node.lodFade, lightBuffer.size(), 0, subShader};
        const size_t index = size_t(&node - results.visibleNodes.data());
        if (index + 1 < results.objectLightOffsets.size())
        {
            const int first = results.objectLightOffsets[index];
            LightSelectionObject selection;
            selection.worldBounds = info.worldAABB;
            selection.localBounds = info.localAABB;
            selection.worldMatrix = info.worldMatrix;
            selection.inverseScale = info.invScale;
            selection.rendererKind = renderer.GetRendererType();
            data.lightCount = FindVertexLightsForObject(lightBuffer, results.objectLightIndices.data() + first,
                                                        results.objectLightOffsets[index + 1] - first, lights,
                                                        selection);
        }
        objectData.push_back(data);
        if (!runtime || subShader < 0 || subShader >= int(runtime->subShaders.size()))
            continue;
        const SubShader& sub = *runtime->subShaders[subShader];
        auto fits = [&](const ShaderPass& pass) {
            if ((pass.lightModeWord & 0xFFFFu & ~optionsMask) != 0)
                return false;
            const int mode = pass.GetLightMode();
            return mode == kLightModeAlways || (!lightmapped && mode == kLightModeVertex) ||
                   (lightmapped && mode == (rgbm ? kLightModeVertexLMRGBM : kLightModeVertexLM));
        };
        int qualifying = 0;
        for (size_t p = 0; p < sub.passes.size() && qualifying < 2; ++p)
            qualifying += fits(*sub.passes[p]) ? 1 : 0;
        bool first = true;
        for (size_t p = 0; p < sub.passes.size() && p < 256; ++p)
        {
            if (!fits(*sub.passes[p]))
                continue;
            uint32_t word = uint32_t(p);
            if (qualifying >= 2)
                word |= kVertexLitMultiPassFlag;
            if (first)
                word |= kVertexLitFirstPassFlag;
            first = false;
            passes.push_back(RenderPassEntry{uint32_t(i), word});
        }
    }
    SortRenderPassEntries(passes, queue.data(), opaque ? kOrderVertexLitOpaque : kOrderVertexLitTransparent);

    RenderTexture* target = loop.camera.GetCurrentTargetTexture();
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    device.SetSRGBWrite(linearColorSpace && (!target || target->GetSRGBReadWrite()));
    if (clearCamera)
        loop.camera.Clear(false);

    RenderableCaller renderables(results, loop.queueFirst, loop.queueEnd);
    RenderLoopBatch batch;
    VertexLitDrawState cached;
    const VertexChannelBinding* channels = nullptr;
    for (const RenderPassEntry& entry : passes)
    {
        const RenderObjectData& object = queue[entry.objectIndex];
        const VertexLitObjectData& data = objectData[entry.objectIndex];
        RendererBase& renderer = *object.visibleNode->renderer;
        if (renderables.Advance(object.queue))
        {
            batch.Flush();
            cached.valid = false;
        }
        VertexLitDrawState state;
        state.rendererType = renderer.GetRendererType();
        state.transformType = renderer.GetTransformInfo().transformType;
        state.inverseScale = data.inverseScale;
        state.lodFade = data.lodFade;
        state.material = object.material;
        state.shader = object.shader;
        state.subShaderIndex = data.subShaderIndex;
        state.passIndex = PassIndexOf(entry.passWord);
        state.lights = lightBuffer.data() + data.lightsOffset;
        state.lightCount = data.lightCount;
        state.lightmapIndex = object.lightmapIndex;
        state.lightmapST = object.staticBatchIndex ? Vector4f(1, 1, 0, 0) : renderer.GetLightmapTilingOffset();
        state.customHash = renderer.GetCustomPropertiesHash();
        state.valid = true;

        const bool continuesRun = (object.staticBatchIndex != 0 || !(entry.passWord & kVertexLitMultiPassFlag)) &&
                                  state == cached;
        if (!continuesRun)
        {
            batch.Flush();
            cached = state;
        }
        device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
        if (settings)
            settings->SetupAmbient();
        SetObjectScale(data.inverseScale, data.lodFade);
        if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
            object.material->ApplyCustomProperties(*block, *object.shader, data.subShaderIndex);
        if (!continuesRun)
        {
            SetupLightmaps(nullptr, 0, 0, object.lightmapIndex, state.lightmapST, true);
            SetupVertexLightsForObject(data.lightCount, state.lights);
            channels = SetObjectPass(object, data.subShaderIndex, state.passIndex);
        }
        if (channels)
        {
            const TransformInfo& info = renderer.GetTransformInfo();
            batch.Add(&renderer, object.subsetIndex, *channels, info.worldMatrix, info.transformType);
        }
    }
    batch.Flush();
    device.SetSRGBWrite(false);
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    renderables.Finish();
}
