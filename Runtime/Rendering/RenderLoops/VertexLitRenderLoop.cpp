/*
 * Draws a queue of objects with vertex lighting, in two stages. The first walks the queue and
 * records each object's scale, fade, lights and sub-shader, plus an entry for each pass that suits
 * it. The entries are then sorted, and the second stage walks them, setting device state only
 * where it changes and gathering neighbours with equal state into one batch. Entries refer to
 * objects by queue index, so the queue must keep its order throughout the call.
 */
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/BakedLighting.h"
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
// Adds the object's lights to the state that decides whether two draws can share a batch. The
// pointer leads into the light blocks, which must not grow while a state is in use; the draw stage
// only reads them.
struct VertexLitDrawState : LoopDrawState
{
    const VisibleLight* const* lights = nullptr;
    int lightCount = 0;
};

bool operator==(const VertexLitDrawState& a, const VertexLitDrawState& b)
{
    // The counts are compared first, so memcmp reads no further than both arrays reach. It
    // compares light pointers in order: the same two lights listed the other way round count as a
    // different state.
    return a.SameAs(b) && a.lightCount == b.lightCount &&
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

    dynamic_array<ForwardObjectData> objectData(kMemTempAlloc);
    // Every object's VertexLightsBlock, back to back; reserved once for the call.
    dynamic_array<uint8_t> lightBlocks(kMemTempAlloc);
    dynamic_array<int> candidateScratch(kMemTempAlloc);
    dynamic_array<RenderPassEntry> passes(kMemTempAlloc);
    objectData.reserve(queue.size());
    lightBlocks.reserve(queue.size() * (sizeof(VertexLightsBlock) + 4 * sizeof(VisibleLight*)));
    passes.reserve(queue.size() * 2);

    for (size_t i = 0; i < queue.size(); ++i)
    {
        const RenderObjectData& object = queue[i];
        const VisibleNode& node = *object.visibleNode;
        const TransformInfo& info = node.transformInfo;
        // An index past the level's lightmaps draws with the unlightmapped passes.
        const bool lightmapped = IsRendererLightmapped(*node.renderer);
        RuntimeShader* runtime = object.shader ? object.shader->GetRuntimeShader() : nullptr;
        int subShader = object.subShaderIndex;
        // The sub-shader -1 means none was chosen yet, so the shader's own pick for this path is
        // used. The result can still be out of range and is tested below.
        if (runtime && subShader == -1)
            subShader = runtime->pathSubShader[lightmapped ? kRenderPathVertexLitLightmaps : kRenderPathVertexLit];

        ForwardObjectData data{info.invScale, node.lodFade, 0, subShader};
        const int* candidates = nullptr;
        const int count = GetObjectLightCandidates(results, node, candidateScratch, &candidates);
        // An offset is kept instead of a pointer because appending later blocks may move the
        // storage.
        data.lightsOffset = AppendVertexLightsBlock(lightBlocks, candidates, count, lights, LightSelectionFor(node));
        // Added before the shader test, so that objectData has one element per queue object even
        // when an object yields no passes. The draw stage indexes both arrays with the same
        // objectIndex.
        objectData.push_back(data);
        if (!runtime || subShader < 0 || subShader >= int(runtime->subShaders.size()))
            continue;
        const SubShader& sub = *runtime->subShaders[subShader];
        auto fits = [&](const ShaderPass& pass) {
            // The low 16 bits name options the pass needs, and a pass needing one that is off is
            // rejected. With soft vegetation on the mask is 1, so a low word of 1 leaves 0 and
            // passes; with it off, 1 remains and the pass is skipped.
            if ((pass.lightModeWord & 0xFFFFu & ~optionsMask) != 0)
                return false;
            const int mode = pass.GetLightMode();
            return mode == kLightModeAlways || (!lightmapped && mode == kLightModeVertex) ||
                   (lightmapped && mode == (rgbm ? kLightModeVertexLMRGBM : kLightModeVertexLM));
        };
        int qualifying = 0;
        // Counting stops at two, because only the difference between one pass and several matters
        // below.
        for (size_t p = 0; p < sub.passes.size() && qualifying < 2; ++p)
            qualifying += fits(*sub.passes[p]) ? 1 : 0;
        bool first = true;
        for (size_t p = 0; p < sub.passes.size() && p < 256; ++p)
        {
            if (!fits(*sub.passes[p]))
                continue;
            // The pass index shares the word with the flags, which is why the loop stops at 256.
            // If passes 1 and 3 fit, both entries get the multi-pass flag and only the entry for
            // pass 1 gets the first-pass flag.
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
    // Conversion to sRGB on write is wanted only in linear color space, and then only for the
    // screen or a target that is itself sRGB.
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
        const ForwardObjectData& data = objectData[entry.objectIndex];
        RendererBase& renderer = *object.visibleNode->renderer;
        // When renderables were due before this queue, the open batch is flushed and the cached
        // state is marked invalid, so that nothing set earlier is relied on.
        if (renderables.Advance(object.queue))
        {
            batch.Flush();
            cached.valid = false;
        }
        VertexLitDrawState state;
        state.Set(object, data, PassIndexOf(entry.passWord));
        const VertexLightsBlock& block = GetVertexLightsBlock(lightBlocks, data.lightsOffset);
        state.lights = block.Lights();
        state.lightCount = block.lightCount;

        // An object outside a static batch continues a run only if it has a single fitting pass.
        // With two passes it starts a new run each time, even when its state equals the cached
        // one.
        const bool continuesRun = (object.staticBatchIndex != 0 || !(entry.passWord & kVertexLitMultiPassFlag)) &&
                                  state == cached;
        if (!continuesRun)
        {
            // The pending draws belong to the old state, so they go out before anything new is
            // set.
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
            SetupRendererLightmap(object.lightmapIndex, state.lightmapST, true);
            SetupVertexLightsForObject(state.lightCount, state.lights);
            channels = SetObjectPass(object, data.subShaderIndex, state.passIndex);
        }
        // Within a run this is still the binding from the run's first entry. If that pass could
        // not be set, the whole run is skipped.
        if (channels)
        {
            const TransformInfo& info = object.visibleNode->transformInfo;
            batch.Add(&renderer, object.subsetIndex, *channels, info.worldMatrix, info.transformType);
        }
    }
    // The last run has no successor to flush it, and it must be drawn before sRGB writing is
    // switched off.
    batch.Flush();
    device.SetSRGBWrite(false);
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    renderables.Finish();
}
