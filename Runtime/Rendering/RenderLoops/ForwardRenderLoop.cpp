// The forward loop. Shadow maps are not rendered by this player yet, so no
// object receives shadows and the shadow keywords stay off.
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Core/RendererBase.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightShaderState.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

#include <cmath>
#include <cstring>

namespace
{
struct ForwardDrawState : LoopDrawState
{
    int lightMode = -1;
    const ObjectLightSet* lights = nullptr;
};

bool SameLights(const ObjectLightSet* a, const ObjectLightSet* b)
{
    if (a == b)
        return true;
    if (!a || !b || a->mainLight != b->mainLight || a->pixelLightCount != b->pixelLightCount ||
        a->vertexLightCount != b->vertexLightCount)
        return false;
    const int count = a->pixelLightCount + a->vertexLightCount;
    if (std::memcmp(a->GetLights(), b->GetLights(), sizeof(VisibleLight*) * size_t(count)) != 0)
        return false;
    if (std::memcmp(a->sh, b->sh, sizeof(a->sh)) != 0)
        return false;
    return std::fabs(a->firstVertexFade - b->firstVertexFade) < 0.000001f &&
           std::fabs(a->lastVertexFade - b->lastVertexFade) < 0.000001f;
}

bool operator==(const ForwardDrawState& a, const ForwardDrawState& b)
{
    return a.SameAs(b) && a.lightMode == b.lightMode && SameLights(a.lights, b.lights);
}

bool PassFits(int lightMode, bool vertexLitFallback, bool lightmapped, bool rgbm, const ObjectLightSet& lights)
{
    if (lightMode == kLightModeAlways)
        return true;
    if (!vertexLitFallback)
        return lightMode == kLightModeForwardBase || (lightMode == kLightModeForwardAdd && lights.pixelLightCount > 0);
    if (!lightmapped)
        return lightMode == kLightModeVertex;
    return lightMode == (rgbm ? kLightModeVertexLMRGBM : kLightModeVertexLM);
}

void SetZeroSH()
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    for (int i = kShaderVecSHAr; i <= kShaderVecSHC; ++i)
        values.SetVectorParam(BuiltinShaderVectorParam(i), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}

void SetupNoLightmap(int lightmapIndex, const Vector4f& tiling, bool vertexLit)
{
    // The player keeps no lightmaps yet: every object draws with "LIGHTMAP_OFF".
    SetupLightmaps(nullptr, 0, 0, lightmapIndex, tiling, vertexLit);
}
} // namespace

namespace
{
// The objects' light records back to back in 8-byte words: a byte array's
// storage need not be aligned for the pointers the records hold.
struct ObjectLightStore
{
    dynamic_array<uint64_t> words{kMemTempAlloc};
    dynamic_array<uint8_t> scratch{kMemTempAlloc};

    const ObjectLightSet& At(size_t offset) const
    {
        return *reinterpret_cast<const ObjectLightSet*>(words.data() + offset);
    }
};

// Appends the record each renderer gets from the cull results' light indices; its offset in words.
size_t AppendObjectLights(ObjectLightStore& store, const CameraCullResults& results, const VisibleNode& node,
                          bool lightmapped, bool vertexLit, int pixelLightCount, bool noAddPass,
                          const ColorRGBAf& ambient)
{
    const size_t index = size_t(&node - results.visibleNodes.data());
    const int* candidates = nullptr;
    int count = 0;
    if (index + 1 < results.objectLightOffsets.size())
    {
        const int first = results.objectLightOffsets[index];
        candidates = results.objectLightIndices.data() + first;
        count = results.objectLightOffsets[index + 1] - first;
    }
    const LightSelectionObject object = LightSelectionFor(node);
    store.scratch.resize_uninitialized(0);
    FindForwardLightsForObject(store.scratch, candidates, count, results.lights, object, lightmapped, false, vertexLit,
                               pixelLightCount, noAddPass, ambient);
    const size_t offset = store.words.size();
    if (!store.words.resize_uninitialized(offset + (store.scratch.size() + 7) / 8))
        return offset;
    std::memcpy(store.words.data() + offset, store.scratch.data(), store.scratch.size());
    return offset;
}
} // namespace

void RenderForwardObjects(CameraRenderLoop& loop, dynamic_array<RenderObjectData>& queue, bool opaque,
                          bool deferredLeftovers, const VisibleLightList&, bool linearColorSpace, bool clearCamera)
{
    const CameraCullResults& results = *loop.cullResults;
    GfxDevice& device = GetGfxDevice();
    const QualitySettings* quality = GetQualitySettings();
    const int pixelLightCount = quality ? quality->GetCurrent().pixelLightCount : 4;
    const uint32_t optionsMask = IsSoftVegetationEnabled() ? 1u : 0u;
    const bool rgbm = false;  // no device of this player reports RGBM lightmaps

    ColorRGBAf ambient(0.0f, 0.0f, 0.0f, 0.0f);
    RenderSettings* settings = GetRenderSettings();
    if (settings)
    {
        ambient = settings->GetAmbientLight();
        if (linearColorSpace)
            ambient = ColorRGBAf(GammaToLinearSpace(ambient.r), GammaToLinearSpace(ambient.g),
                                 GammaToLinearSpace(ambient.b), ambient.a);
    }

    dynamic_array<LitObjectData> objectData(kMemTempAlloc);
    ObjectLightStore lightBuffer;
    dynamic_array<RenderPassEntry> passes(kMemTempAlloc);
    objectData.reserve(queue.size());
    lightBuffer.words.reserve(queue.size() * (sizeof(ObjectLightSet) + 4 * sizeof(void*)) / 8);
    passes.reserve(queue.size() * 2);

    for (size_t i = 0; i < queue.size(); ++i)
    {
        const RenderObjectData& object = queue[i];
        RendererBase& renderer = *object.visibleNode->renderer;
        const TransformInfo& info = object.visibleNode->transformInfo;
        LitObjectData data{info.invScale, object.visibleNode->lodFade, 0, -1};
        RuntimeShader* runtime = object.shader ? object.shader->GetRuntimeShader() : nullptr;
        const bool lightmapped = renderer.IsLightmappedForRendering();
        bool vertexLitFallback = false;
        int subShader = object.subShaderIndex;
        if (runtime && subShader == -1)
        {
            subShader = runtime->pathSubShader[kRenderPathForward];
            if (subShader == -1)
            {
                vertexLitFallback = true;
                subShader = runtime->pathSubShader[lightmapped ? kRenderPathVertexLitLightmaps : kRenderPathVertexLit];
            }
        }
        if (!runtime || subShader < 0 || subShader >= int(runtime->subShaders.size()))
        {
            data.lightsOffset = AppendObjectLights(lightBuffer, results, *object.visibleNode, lightmapped, false,
                                                   pixelLightCount, true, ambient);
            objectData.push_back(data);
            continue;
        }
        data.subShaderIndex = subShader;
        const SubShader& sub = *runtime->subShaders[subShader];
        data.lightsOffset = AppendObjectLights(lightBuffer, results, *object.visibleNode, lightmapped,
                                               vertexLitFallback, pixelLightCount, !sub.hasForwardAddPass, ambient);
        objectData.push_back(data);
        const ObjectLightSet& lights = lightBuffer.At(data.lightsOffset);

        int qualifying = 0;
        for (size_t p = 0; p < sub.passes.size() && qualifying < 2; ++p)
        {
            const ShaderPass& pass = *sub.passes[p];
            if ((pass.lightModeWord & 0xFFFFu & ~optionsMask) != 0)
                continue;
            if (PassFits(pass.GetLightMode(), vertexLitFallback, lightmapped, rgbm, lights))
                ++qualifying;
        }
        bool first = true;
        for (size_t p = 0; p < sub.passes.size() && p < 256; ++p)
        {
            const ShaderPass& pass = *sub.passes[p];
            if ((pass.lightModeWord & 0xFFFFu & ~optionsMask) != 0)
                continue;
            const int lightMode = pass.GetLightMode();
            if (!PassFits(lightMode, vertexLitFallback, lightmapped, rgbm, lights))
                continue;
            uint32_t word = uint32_t(p) | (uint32_t(lightMode) << 8);
            if (qualifying >= 2)
                word |= kForwardMultiPassFlag;
            if (first)
                word |= kForwardFirstPassFlag;
            first = false;
            passes.push_back(RenderPassEntry{uint32_t(i), word});
        }
    }
    SortRenderPassEntries(passes, queue.data(), opaque ? kOrderForwardOpaque : kOrderForwardTransparent);

    RenderTexture* target = loop.camera.GetCurrentTargetTexture();
    const bool srgbWrite = linearColorSpace && (!target || target->GetSRGBReadWrite());
    int savedScissor[4];
    device.GetScissorRect(savedScissor);
    const bool scissorWasOn = device.IsScissorEnabled();

    device.SetViewMatrix(loop.worldToCamera.GetPtr());
    device.SetSRGBWrite(srgbWrite);
    if (clearCamera)
        loop.camera.Clear(false);

    RenderableCaller renderables(results, loop.queueFirst, loop.queueEnd);
    RenderLoopBatch batch;
    ForwardDrawState cached;
    const VertexChannelBinding* cachedChannels = nullptr;
    for (const RenderPassEntry& entry : passes)
    {
        const RenderObjectData& object = queue[entry.objectIndex];
        const LitObjectData& data = objectData[entry.objectIndex];
        RendererBase& renderer = *object.visibleNode->renderer;
        const ObjectLightSet& lights = lightBuffer.At(data.lightsOffset);
        if (renderables.Advance(object.queue))
            batch.Flush();

        const int passIndex = PassIndexOf(entry.passWord);
        const int lightMode = LightModeOf(entry.passWord);
        ForwardDrawState state;
        state.Set(object, data, passIndex);
        state.lightMode = lightMode;
        state.lights = &lights;

        bool setup = false;
        if (lightMode == kLightModeForwardAdd || !(state == cached))
        {
            batch.Flush();
            cached = state;
            setup = true;
        }
        else if (object.staticBatchIndex == 0 && ((entry.passWord & kForwardMultiPassFlag) || deferredLeftovers))
            batch.Flush();

        if (settings)
            settings->SetupAmbient();
        SetObjectScale(data.inverseScale, data.lodFade);
        if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
            object.material->ApplyCustomProperties(*block, *object.shader, data.subShaderIndex);

        if (lightMode == kLightModeForwardAdd)
        {
            const VisibleLight* const* additive = lights.GetLights();
            for (int l = 0; l < lights.pixelLightCount; ++l)
            {
                const VisibleLight& light = *additive[l];
                SetupForwardAddLight(*light.light, 1.0f);
                const bool scissor = light.type != kLightDirectional;
                if (scissor)
                    SetLightScissorRect(light.screenRect, loop.renderRect, false, device);
                if (const VertexChannelBinding* channels = SetObjectPass(object, data.subShaderIndex, passIndex))
                    DrawObjectNow(*object.visibleNode, object.subsetIndex, *channels);
                if (scissor)
                    SetScissorState(scissorWasOn, savedScissor, device);
            }
            cached.valid = false;
            continue;
        }
        if (setup)
        {
            const Matrix4x4f identity = Matrix4x4f::identity;
            switch (lightMode)
            {
            case kLightModeAlways:
                SetupVertexLightsForObject(0, nullptr);
                SetZeroSH();
                SetupNoLightmap(object.lightmapIndex, state.lightmapST, false);
                break;
            case kLightModeVertex:
            case kLightModeVertexLM:
            case kLightModeVertexLMRGBM:
                device.SetWorldMatrix(identity.GetPtr());
                SetupNoLightmap(object.lightmapIndex, state.lightmapST, true);
                SetupVertexLightsForObject(lights.vertexLightCount, lights.GetVertexLights());
                break;
            case kLightModeForwardBase:
                device.SetWorldMatrix(identity.GetPtr());
                SetupForwardBaseLights(lights);
                SetupNoLightmap(object.lightmapIndex, state.lightmapST, false);
                break;
            default:
                break;
            }
            cachedChannels = SetObjectPass(object, data.subShaderIndex, passIndex);
        }
        if (cachedChannels)
        {
            const TransformInfo& info = object.visibleNode->transformInfo;
            batch.Add(&renderer, object.subsetIndex, *cachedChannels, info.worldMatrix, info.transformType);
        }
    }
    batch.Flush();
    SetScissorState(scissorWasOn, savedScissor, device);
    renderables.Finish();
    device.SetSRGBWrite(false);
    device.SetViewMatrix(loop.worldToCamera.GetPtr());
}
