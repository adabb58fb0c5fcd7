/*
 * Lets culling run against an empty scene while nothing overrides these methods; only the request
 * for renderer lists reports the missing service.
 */
#include "Runtime/Rendering/Core/SceneCullingServices.h"

SceneCullingServices::~SceneCullingServices() = default;

void SceneCullingServices::RecalculateDirtyBounds()
{
}

void SceneCullingServices::GetRendererLists(RendererCullingList lists[3])
{
    ReportMissing("GetRendererLists");
    // Overwrites the caller's entries, so no stale pointer or count survives.
    for (int i = 0; i < 3; ++i)
        lists[i] = RendererCullingList();
}

void SceneCullingServices::GetOcclusionData(const void*& sceneData, const void*& portalData)
{
    sceneData = nullptr;
    portalData = nullptr;
}

void SceneCullingServices::NotifyVisible(const int*, size_t, const int*, size_t)
{
}

void SceneCullingServices::BeginWillRenderObjectSends()
{
}

void SceneCullingServices::SendWillRenderObject(RendererBase&)
{
}

void SceneCullingServices::EndWillRenderObjectSends()
{
}
