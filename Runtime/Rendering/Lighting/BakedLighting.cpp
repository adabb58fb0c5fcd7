/*
 * Answers the render loops' questions about lightmaps and light probes and applies both to an
 * object. The current LightmapSettings and LightProbes are fetched anew in each call, so nothing
 * here needs refreshing when they change. Either may be absent, which counts as having no baked
 * lighting of that kind.
 */
#include "Runtime/Rendering/Lighting/BakedLighting.h"

#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Rendering/Lighting/LightShaderState.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"

bool IsLightmapIndexValid(int lightmapIndex)
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings && settings->HasLightmap(lightmapIndex);
}

bool IsRendererLightmapped(const RendererBase& renderer)
{
    return renderer.IsLightmappedForRendering() && IsLightmapIndexValid(renderer.GetLightmapIndex());
}

bool AreDualLightmapsUsed()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings && settings->GetLightmapsMode() == kDualLightmapsMode;
}

bool UseDualLightmapsInForward()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings && settings->UseDualLightmapsInForward();
}

bool SetupRendererLightmap(int lightmapIndex, const Vector4f& tilingOffset, bool vertexLit)
{
    const LightmapSettings* settings = GetLightmapSettings();
    // The call is made even without settings, with an empty texture list that no index can match,
    // so that the previous object's lightmap does not stay in force for this one.
    if (!settings)
        return SetupLightmaps(nullptr, 0, 0, lightmapIndex, tilingOffset, vertexLit);
    const dynamic_array<LightmapTextures>& textures = settings->GetLightmapTextures();
    return SetupLightmaps(textures.data(), int(textures.size()), settings->GetLightmapsMode(), lightmapIndex,
                          tilingOffset, vertexLit);
}

bool RendererUsesLightProbes(const RendererBase& renderer)
{
    if (renderer.GetRendererType() == kRendererIntermediate || !renderer.GetUseLightProbes())
        return false;
    const LightProbes* probes = GetLightProbes();
    return probes && probes->GetCellCount() > 0;
}

void AddLightProbesToSH(RendererBase& renderer, const AABB& worldBounds, float sh[kSHFloatCount])
{
    const LightProbes* probes = GetLightProbes();
    if (!probes)
        return;
    // The probe's values are added to sh, so the caller must have filled it beforehand; without
    // probes it stays as it was. The cell, weights and t are further results of the lookup and are
    // dropped here.
    float probeSH[kSHFloatCount];
    float weights[4];
    float t = 0.0f;
    int cell = -1;
    const Vector3f position = renderer.GetLightProbeInterpolationPosition(worldBounds.GetCenter());
    probes->GetInterpolatedLightProbe(position, &renderer, probeSH, cell, weights, t);
    for (int i = 0; i < kSHFloatCount; ++i)
        sh[i] += probeSH[i];
}
