// The camera's culling: the request, the scene parameters it derives, and the
// walk that turns visible renderers into nodes.
#include <cmath>

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
// The lights come with the light culling; until it is there no light reaches a
// node, so each node's range is empty.
void CullLights(CameraCullResults& results)
{
    const size_t nodeCount = results.visibleNodes.size();
    results.objectLightOffsets.reserve(nodeCount + 1);
    for (size_t i = 0; i <= nodeCount; ++i)
        results.objectLightOffsets.push_back(static_cast<int>(results.objectLightIndices.size()));
}

void CullScene(CameraCullResults& results)
{
    SceneCullingParameters& parameters = results.sceneCullParameters;
    for (int list = 0; list < kCullListCount; ++list)
        CullRendererList(parameters, parameters.renderers[list], results.visibleIndices[list]);

    size_t nodeCount = 0;
    for (const dynamic_array<int>& visible : results.visibleIndices)
        nodeCount += visible.size();
    results.visibleNodes.reserve(nodeCount);
    dynamic_array<RendererBase*> willRender(kMemTempAlloc);
    for (int list = 0; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = parameters.renderers[list];
        for (int index : results.visibleIndices[list])
        {
            const CullingInputEntry& entry = renderers.entries[index];
            VisibleNode node;
            node.renderer = entry.renderer;
            node.lodFade = 0.0f;
            results.visibleNodes.push_back(node);
            if (entry.sendWillRenderObject && entry.renderer)
                willRender.push_back(entry.renderer);
        }
    }

    if (parameters.cullLights)
        CullLights(results);

    SceneCullingServices& scene = SceneCullingServices::Get();
    const dynamic_array<int>& occluded = results.visibleIndices[kCullListOccluded];
    const dynamic_array<int>& dynamic = results.visibleIndices[kCullListDynamic];
    scene.NotifyVisible(occluded.data(), occluded.size(), dynamic.data(), dynamic.size());

    if (!willRender.empty())
    {
        scene.BeginWillRenderObjectSends();
        for (RendererBase* renderer : willRender)
            scene.SendWillRenderObject(*renderer);
        scene.EndWillRenderObjectSends();
    }
}
} // namespace

void Camera::PrepareCullRequest(CameraCullParameters& request, int flags, Shader* replacement,
                                const EngineString& replacementTag)
{
    request.camera = this;
    request.cullFlags = flags | kCullFlagNeedsLighting | (m_OcclusionCulling ? kCullFlagOcclusionCull : 0);
    if (replacement)
    {
        request.replacementShader = replacement;
        request.replacementTag = GetShaderTagID(replacementTag.c_str());
        request.hasReplacementTag = !replacementTag.empty();
    }
}

void Camera::Cull(CameraCullResults& results)
{
    CameraCullParameters request;
    PrepareCullRequest(request, 0, nullptr, EngineString());
    CustomCull(request, results);
}

void Camera::CullWithReplacement(Shader* shader, const EngineString& tag, CameraCullResults& results)
{
    CameraCullParameters request;
    PrepareCullRequest(request, kCullFlagForceEvenIfCameraIsNotActive, shader, tag);
    CustomCull(request, results);
}

bool Camera::CustomCull(const CameraCullParameters& request, CameraCullResults& results)
{
    if (m_IsCulling)
    {
        ErrorStringObject("Recursive culling with the same camera is not possible.", GetInstanceID());
        return false;
    }
    if (!IsValidToRender())
        return false;

    // Scripts run from here on may destroy the camera: it is looked up again after them.
    const InstanceID selfID = GetInstanceID();
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject)
    {
        MessageData data;
        gameObject->SendMessage(kOnPreCull, data);
        if (Object::IDToPointer(selfID) != this)
            return false;
    }
    gameObject = GetGameObjectPtr();
    const bool active = gameObject && gameObject->IsActiveInHierarchy() && GetEnabled();
    if (!active && (request.cullFlags & kCullFlagForceEvenIfCameraIsNotActive) == 0)
        return false;

    m_IsCulling = true;
    SceneCullingServices& scene = SceneCullingServices::Get();
    scene.RecalculateDirtyBounds();

    // The scene's lists; the camera's own intermediate renderers and the terrain
    // module's renderers do not exist in this player, so lists 3 and 4 stay empty.
    SceneCullingParameters& parameters = results.sceneCullParameters;
    if (request.cullFlags & kCullFlagOcclusionCull)
        scene.GetOcclusionData(parameters.sceneOcclusionData, parameters.portalOcclusionData);
    scene.GetRendererLists(parameters.renderers);
    parameters.renderers[kCullListCameraIntermediate] = RendererCullingList();
    parameters.renderers[kCullListTerrain] = RendererCullingList();
    for (int list = 0; list < kCullListCount; ++list)
    {
        results.visibleIndices[list].clear();
        results.visibleIndices[list].reserve(parameters.renderers[list].count);
    }
    CalculateCullingParameters(parameters);

    const int path = GetRenderingPath();
    parameters.occlusionDataPresent = parameters.sceneOcclusionData || parameters.portalOcclusionData;
    // The occlusion runtime is not part of this player: with data present the
    // renderers are still culled against the frustum alone.
    parameters.useOcclusionCulling = false;
    parameters.useShadowOcclusionCulling = false;
    parameters.cullLights = (request.cullFlags & kCullFlagNeedsLighting) != 0;
    parameters.excludeLightmappedShadowCasters = path == kRenderingPathForward;
    parameters.cullPerObjectLights = true;  // every path but deferred, which falls back here
    parameters.renderPath = path;
    parameters.lodMasks = results.lodMasks.data();
    parameters.lodGroupCount = results.lodMasks.size();

    if (request.replacementShader)
    {
        results.replacementShader = request.replacementShader;
        results.replacementTag = request.replacementTag;
        results.hasReplacementTag = request.hasReplacementTag;
    }
    else if (Shader* replacement = m_ReplacementShader.Get())
    {
        results.replacementShader = replacement;
        results.replacementTag = GetShaderTagID(m_ReplacementTag.c_str());
        results.hasReplacementTag = !m_ReplacementTag.empty();
    }

    CullScene(results);

    results.isValid = true;
    if (Object::IDToPointer(selfID) != this)
        return true;
    m_IsCulling = false;
    return true;
}

void Camera::CalculateFrustumPlanes(Plane planes[6], const Matrix4x4f& worldToClip, float farDistance,
                                    float& baseDistance, bool forceImplicit) const
{
    ExtractProjectionPlanes(worldToClip, planes);
    if (m_ImplicitWorldToCameraMatrix || forceImplicit)
    {
        const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
        Vector3f forward = -cameraToWorld.GetAxisZ();
        const float length = Magnitude(forward);
        forward = length > 0.00001f ? forward / length : Vector3f::zero;
        const Vector3f position = cameraToWorld.GetPosition();
        baseDistance = Dot(forward, position);
        planes[4] = Plane(forward, -baseDistance - m_NearClip);
        planes[5] = Plane(-forward, baseDistance + farDistance);
    }
    else
    {
        baseDistance = planes[5].distance - farDistance;
    }
}

void Camera::CalculateCustomCullingParameters(SceneCullingParameters& parameters, const Plane* planes,
                                              int planeCount) const
{
    const Vector3f position = GetPosition();
    parameters.lodPosition = position;
    parameters.lodFieldOfView = m_FieldOfView;
    parameters.lodOrthographicSize = m_OrthographicSize;
    parameters.cameraPixelHeight = static_cast<int>(GetScreenViewportRect(false).height);
    const int count = planeCount < SceneCullingParameters::kMaxCullingPlanes ? planeCount
                                                                           : SceneCullingParameters::kMaxCullingPlanes;
    for (int i = 0; i < count; ++i)
        parameters.cullingPlanes[i] = planes[i];
    parameters.cullingPlaneCount = count;
    parameters.cullingMask = m_CullingMask.m_Bits;
    parameters.layerCullDistanceMode = kCullDistanceNone;
    parameters.isOrthographic = m_Orthographic;
    parameters.worldToClipMatrix = GetWorldToClipMatrix();
    parameters.position = position;
}

void Camera::CalculateCullingParameters(SceneCullingParameters& parameters) const
{
    const Matrix4x4f worldToClip = GetWorldToClipMatrix();
    Plane planes[6];
    float baseDistance = 0.0f;
    CalculateFrustumPlanes(planes, worldToClip, m_FarClip, baseDistance, false);
    CalculateCustomCullingParameters(parameters, planes, 6);
    if (m_LayerCullSpherical)
    {
        for (int i = 0; i < kNumLayers; ++i)
            parameters.layerCullDistances[i] = m_LayerCullDistances[i];
        parameters.layerCullDistanceMode = kCullDistanceSpherical;
    }
    else
    {
        for (int i = 0; i < kNumLayers; ++i)
        {
            const float distance = m_LayerCullDistances[i] != 0.0f ? m_LayerCullDistances[i] : m_FarClip;
            parameters.layerCullDistances[i] = distance + baseDistance;
        }
        parameters.layerCullDistanceMode = kCullDistancePlanar;
    }
}
