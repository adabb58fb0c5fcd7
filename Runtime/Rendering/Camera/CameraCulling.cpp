// The camera's culling: the request, the scene parameters it derives, and the
// walk that turns visible renderers into nodes.
#include <cmath>

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Modules/TerrainInterface.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/RenderingCore/LevelOfDetailRegistry.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Rendering/Lighting/BakedLighting.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Rendering/Shadows/ShadowCulling.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
// What light selection reads of a node, as the node is now.
LightSelectionObject SelectionAtCull(const VisibleNode& node)
{
    LightSelectionObject object;
    object.worldBounds = node.transformInfo.worldAABB;
    object.localBounds = node.transformInfo.localAABB;
    object.worldMatrix = node.transformInfo.worldMatrix;
    object.inverseScale = node.transformInfo.invScale;
    // A node without a renderer gets kind 0 here. The other values come from the node's own
    // copies, so the result follows the node and not the live renderer, apart from the renderer's
    // kind.
    object.rendererKind = node.renderer ? node.renderer->GetRendererType() : 0;
    // Light selection takes the layer as a one-bit mask: layer 5 gives 0x20. Masking with 31 keeps
    // the shift below the 32 bits of the value.
    object.layerMask = 1u << (node.layer & 31);
    return object;
}

// The nodes are about to take what scripts made of their renderers: lists
// made on demand still need them as culling saw them.
void KeepCulledNodes(CameraCullResults& results)
{
    // Uninitialized slots are fine because the loop writes each one. The array stays parallel to
    // visibleNodes, and GetObjectLightCandidates looks it up by node index.
    results.objectLightNodes.resize_uninitialized(results.visibleNodes.size());
    for (size_t i = 0; i < results.visibleNodes.size(); ++i)
        results.objectLightNodes[i] = SelectionAtCull(results.visibleNodes[i]);
}

// Per node, the lights that reach it.
void MakeObjectLightLists(CameraCullResults& results, bool dualLightmaps, bool vertexLitPath)
{
    // The lists lie end to end in objectLightIndices, and objectLightOffsets says where each
    // node's list starts. Three nodes with 2, 0 and 1 lights give offsets 0, 2, 2, 3, so node i
    // owns the indices from offsets[i] up to, but not including, offsets[i + 1].
    const size_t nodeCount = results.visibleNodes.size();
    results.objectLightOffsets.reserve(nodeCount + 1);
    dynamic_array<int> candidates(kMemTempAlloc);
    for (size_t i = 0; i < nodeCount; ++i)
    {
        const VisibleNode& node = results.visibleNodes[i];
        if (i + kRendererPrefetchAhead < nodeCount && results.visibleNodes[i + kRendererPrefetchAhead].renderer)
            PrefetchRendererBase(results.visibleNodes[i + kRendererPrefetchAhead].renderer);
        // The start is pushed before the renderer test, so a node without a renderer still takes
        // an entry and reads as an empty list. Skipping it would shift the lists of the nodes
        // after it.
        results.objectLightOffsets.push_back(static_cast<int>(results.objectLightIndices.size()));
        if (!node.renderer)
            continue;
        const LightSelectionObject object = SelectionAtCull(node);
        // Probes carry the baked lights, except with dual lightmaps or on the vertex-lit path.
        const bool baked = node.renderer->IsLightmappedForRendering() ||
                           (RendererUsesLightProbes(*node.renderer) && !dualLightmaps && !vertexLitPath);
        // One scratch array serves the whole loop, so the previous node's lights have to go before
        // the next search.
        candidates.clear();
        FindCandidateLightsForObject(results.lights, object, object.layerMask, baked, dualLightmaps, candidates);
        for (int index : candidates)
            results.objectLightIndices.push_back(index);
    }
    // The closing offset ends the last node's list. With it there is one offset more than there
    // are nodes, which GetObjectLightCandidates relies on when it reads index + 1.
    results.objectLightOffsets.push_back(static_cast<int>(results.objectLightIndices.size()));
}

// What the lists need that scripts may change before the forward loop asks
// for them: the lights' reach, and per node whether baked lighting stands in
// for some lights. The nodes' transforms and layers are copies already.
void KeepObjectLightInputs(CameraCullResults& results, bool dualLightmaps, bool vertexLitPath)
{
    KeepLightReach(results.lights, results.objectLightReach);
    // The level's probes hold for the whole cull: RendererUsesLightProbes' test with them found once.
    const LightProbes* probes = GetLightProbes();
    // A level with a probe object but no cells counts as having no probes, so its objects keep
    // their baked lights in the selection.
    const bool levelHasProbes = probes && probes->GetCellCount() > 0;
    const size_t nodeCount = results.visibleNodes.size();
    results.objectLightFlags.resize_uninitialized(nodeCount);
    for (size_t i = 0; i < nodeCount; ++i)
    {
        const RendererBase* renderer = results.visibleNodes[i].renderer;
        // Zero marks a node without a renderer: GetObjectLightCandidates returns no lights for it,
        // without running a selection.
        uint8_t flags = 0;
        if (renderer)
        {
            flags = kObjectLightHasList;
            const bool probeLit = levelHasProbes && renderer->GetRendererType() != kRendererIntermediate &&
                                  renderer->GetUseLightProbes();
            // A lightmapped renderer is baked whatever the lightmap mode or path. A probe-lit one
            // is baked only with single lightmaps off the vertex-lit path; with dual lightmaps it
            // gets kObjectLightHasList alone. This has to match the test in MakeObjectLightLists,
            // or the two ways of making lists would pick different lights.
            if (renderer->IsLightmappedForRendering() || (probeLit && !dualLightmaps && !vertexLitPath))
                flags |= kObjectLightBaked;
        }
        results.objectLightFlags[i] = flags;
    }
}

// The camera's visible lights, then per node the lights that reach it and the
// shadow casters among them.
void CullLights(CameraCullResults& results)
{
    // CustomCull fills this data through SetupShadowCullData before it calls CullScene, so the
    // camera planes are ready here.
    const ShadowCullData& data = results.shadowCullData;
    LightCullingPlanes planes;
    planes.planes = data.cameraPlanes;
    planes.count = 6;
    const SceneCullingParameters& parameters = results.sceneCullParameters;
    // Lights are tested against occlusion only when the cull asked for it and a visibility result
    // exists to read.
    planes.useOcclusionCulling = parameters.useLightOcclusionCulling && parameters.visibilityResult;
    planes.visibilityQuery = parameters.visibilityQuery;
    planes.visibilityResult = parameters.visibilityResult;
    ::CullLights(planes, data, results.lights);

    const bool dualLightmaps = AreDualLightmapsUsed();
    const bool vertexLitPath = parameters.renderPath == kRenderingPathVertex;
    results.objectLightsOnDemand = !parameters.cullPerObjectLights;
    // The mode is kept with the results so that lists made later use the same answer as the baked
    // flags computed in this cull.
    results.objectLightsDualLightmaps = dualLightmaps;
    // GetObjectLightCandidates prefers a kept node over the live one, so entries from an earlier
    // cull must not survive. KeepCulledNodes fills the array again only if handlers may have
    // changed the nodes.
    results.objectLightNodes.clear();
    if (results.objectLightsOnDemand)
        KeepObjectLightInputs(results, dualLightmaps, vertexLitPath);
    else
        MakeObjectLightLists(results, dualLightmaps, vertexLitPath);

    // Without quality settings, or with shadows off in the current level, only the caster list is
    // skipped; the per-node light lists above are already made.
    const QualitySettings* quality = GetQualitySettings();
    if (!quality || quality->GetCurrent().shadows == 0)
        return;
    // Each light keeps where its caster slot is, so the slots never move.
    results.shadowCastingLights.reserve(results.lights.lights.size());
    for (VisibleLight& visible : results.lights.lights)
    {
        // The slot is reset first, so a light that casts no shadow or lies outside the shadow
        // range is left with null.
        visible.shadowSlot = nullptr;
        if (visible.light && visible.light->GetShadowType() != kShadowNone && visible.withinShadowRange)
        {
            // What is stored is the light's position in the visible list, found by pointer
            // distance: the third visible light stores 2.
            results.shadowCastingLights.push_back(static_cast<int>(&visible - results.lights.lights.begin()));
            visible.shadowSlot = &results.shadowCastingLights.back();
        }
    }
}

// The renderer's component, for renderers that are components; 0 for the others.
InstanceID ComponentID(RendererBase* renderer)
{
    // RendererBase is not itself a Component, so the cast finds out at run time whether the object
    // is also one. Renderers that are not components get 0, which SendWillRenderObject takes as
    // nothing to look up.
    const Component* component = renderer ? dynamic_cast<Component*>(renderer) : nullptr;
    return component ? component->GetInstanceID() : 0;
}

// Works in three passes: note the IDs of nodes and receivers while the pointers still hold, send
// the messages by ID, then clear the nodes whose component is gone. The nodes stay in place,
// because the light lists and flags are found by node index.
void SendWillRenderObject(SceneRendererRegistry* scene, const dynamic_array<RendererBase*>& renderers,
                          dynamic_array<VisibleNode>& nodes)
{
    // The scripts may destroy renderers: every node's renderer is known by its
    // component's ID before them and looked up again after each.
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    ids.reserve(nodes.size());
    for (const VisibleNode& node : nodes)
        ids.push_back(ComponentID(node.renderer));
    // Receivers are copied as IDs too, since the handler of one renderer may destroy another that
    // is still waiting for its message.
    dynamic_array<InstanceID> senders(kMemTempAlloc);
    for (RendererBase* renderer : renderers)
        senders.push_back(ComponentID(renderer));

    if (scene)
        scene->SetLocked(true);
    for (InstanceID id : senders)
    {
        // The lookup happens right before each send, so a component destroyed by an earlier
        // handler is skipped. An ID of 0 stands for a renderer that is no component.
        if (Component* component = dynamic_object_cast<Component>(Object::IDToPointer(id)))
        {
            MessageData data;
            component->SendMessage(kOnWillRenderObject, data);
        }
    }
    if (scene)
        scene->SetLocked(false);

    // Nodes with ID 0 keep their renderer, as there is no component to check. The others lose the
    // pointer once their ID no longer resolves, and the refresh in CullScene then passes over
    // them.
    for (size_t i = 0; i < nodes.size(); ++i)
        if (ids[i] != 0 && Object::IDToPointer(ids[i]) == nullptr)
            nodes[i].renderer = nullptr;
}

// The order matters: visibility first, then the nodes, then the lights from those nodes, and only
// then the notifications and script messages. The lights are therefore chosen from the scene as
// culled, even if a handler moves something afterwards.
void CullScene(CameraCullResults& results, SceneRendererRegistry* scene)
{
    SceneCullingParameters& parameters = results.sceneCullParameters;
    if (scene)
        scene->SetLocked(true);
    if (parameters.useOcclusionCulling)
        CullNodeListsWithOcclusion(parameters, results.visibleIndices);
    else
        CullNodeListsWithoutOcclusion(parameters, results.visibleIndices);

    // Adding up the lists first lets the nodes be reserved once, so the array does not regrow
    // while it is being filled.
    size_t nodeCount = 0;
    for (const dynamic_array<int>& visible : results.visibleIndices)
        nodeCount += visible.size();
    results.visibleNodes.reserve(nodeCount);
    dynamic_array<RendererBase*> willRender(kMemTempAlloc);
    // Nodes are appended list by list, and a node's position here becomes its index in the light
    // arrays. Reordering visibleNodes later would pair nodes with the wrong lights.
    for (int list = 0; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = parameters.renderers[list];
        // The registry hears of every layer change of its renderers; the other lists are asked.
        const bool registryLayers = list == kCullListStatic || list == kCullListDynamic;
        const dynamic_array<int>& visible = results.visibleIndices[list];
        for (size_t i = 0; i < visible.size(); ++i)
        {
            // The test keeps the look-ahead inside the visible list; near its end nothing more is
            // prefetched.
            if (i + kRendererPrefetchAhead < visible.size())
                if (const RendererBase* ahead = renderers.nodes[visible[i + kRendererPrefetchAhead]].renderer)
                    PrefetchRendererBase(ahead);
            const SceneNode& entry = renderers.nodes[visible[i]];
            results.visibleNodes.emplace_back();
            VisibleNode& node = results.visibleNodes.back();
            node.renderer = entry.renderer;
            node.lodFade = 0.0f;
            if (entry.renderer)
            {
                // For the registry's own two lists the layer is read from the scene node, which
                // saves a call on the renderer.
                node.layer = registryLayers ? entry.layer : entry.renderer->GetLayer();
                node.transformInfo = entry.renderer->GetTransformInfo();
            }
            if (entry.gameObjectFlag && entry.renderer)
                willRender.push_back(entry.renderer);
        }
    }

    if (parameters.cullLights)
        CullLights(results);

    // Counts the renderers the registry reports as newly visible. It stays 0 without a registry
    // and decides below whether the nodes need refreshing.
    size_t becameVisible = 0;
    if (scene)
    {
        const dynamic_array<int>& visibleStatic = results.visibleIndices[kCullListStatic];
        const dynamic_array<int>& visibleDynamic = results.visibleIndices[kCullListDynamic];
        becameVisible = scene->NotifyVisibleRenderers(visibleStatic.data(), visibleStatic.size(),
                                                      visibleDynamic.data(), visibleDynamic.size());
        // The lock taken at the top ends here, before SendWillRenderObject takes and releases its
        // own around the messages.
        scene->SetLocked(false);
    }

    // With no will-render receivers and nothing newly visible, no handler has run, so the nodes
    // are still current and the refresh is skipped.
    if (!willRender.empty())
        SendWillRenderObject(scene, willRender, results.visibleNodes);
    else if (becameVisible == 0)
        return;
    // Scripts of the handlers may have moved or re-layered what the nodes hold.
    if (results.objectLightsOnDemand)
        KeepCulledNodes(results);
    // This must follow KeepCulledNodes, which saves the values overwritten here. Drawing then uses
    // the new transforms and layers while light selection on demand still sees the old ones. Nodes
    // whose renderer was destroyed keep their last transform.
    for (VisibleNode& node : results.visibleNodes)
        if (node.renderer)
        {
            node.transformInfo = node.renderer->GetTransformInfo();
            node.layer = node.renderer->GetLayer();
        }
}

// The registry's lists: the nodes its occlusion data covers, the rest, and
// the frame's intermediate renderers as nodes of their own.
void GetRendererLists(SceneRendererRegistry& scene, CameraCullResults& results)
{
    RendererCullingList* lists = results.sceneCullParameters.renderers;
    const int staticCount = scene.GetStaticNodeCount();
    // Element 0 is asked for by reference, so an empty static list must not get that far; it keeps
    // the empty list CustomCull set.
    if (staticCount > 0)
    {
        lists[kCullListStatic].nodes = &scene.GetNode(0);
        lists[kCullListStatic].bounds = &scene.GetNodeBounds(0);
        lists[kCullListStatic].count = static_cast<size_t>(staticCount);
    }
    lists[kCullListDynamic].nodes = scene.GetDynamicNodes();
    lists[kCullListDynamic].bounds = scene.GetDynamicNodeBounds();
    lists[kCullListDynamic].count = static_cast<size_t>(scene.GetDynamicNodeCount());

    const size_t intermediateCount = scene.GetIntermediateRendererCount();
    // Clearing before the resize gives each entry a fresh SceneNode. Resizing alone would keep
    // fields left over from the previous cull.
    results.intermediateNodes.clear();
    results.intermediateNodes.resize(intermediateCount, SceneNode());
    for (size_t i = 0; i < intermediateCount; ++i)
    {
        SceneNode& node = results.intermediateNodes[i];
        node.renderer = scene.GetIntermediateRenderer(i);
        node.layer = node.renderer ? node.renderer->GetLayer() : 0;
    }
    if (intermediateCount > 0)
    {
        // The culling list points into results.intermediateNodes, so that array must not be
        // resized until the cull is over. The bounds come straight from the registry in the same
        // order as the nodes.
        lists[kCullListSceneIntermediate].nodes = results.intermediateNodes.data();
        lists[kCullListSceneIntermediate].bounds = &scene.GetIntermediateBounds(0);
        lists[kCullListSceneIntermediate].count = intermediateCount;
    }
}
} // namespace

// Returns how many lights reach the node and points candidates at their indices. The pointer leads
// either into the results or into scratch, so in the second case it holds only until scratch is
// changed or destroyed. With no lights to report early, the pointer is null.
int GetObjectLightCandidates(const CameraCullResults& results, const VisibleNode& node, dynamic_array<int>& scratch,
                             const int** candidates)
{
    *candidates = nullptr;
    // The index is a pointer distance, so the node must be an element of results.visibleNodes
    // itself; a copy would give a meaningless index.
    const size_t index = size_t(&node - results.visibleNodes.data());
    if (!results.objectLightsOnDemand)
    {
        // A node needs both its own offset and the next one. Where the second is lacking, the
        // answer is no lights.
        if (index + 1 >= results.objectLightOffsets.size())
            return 0;
        const int first = results.objectLightOffsets[index];
        *candidates = results.objectLightIndices.data() + first;
        // With offsets 0, 2, 2, 3, node 1 gives 2 - 2 = 0 lights, and node 2 starts at 2 and gives
        // 3 - 2 = 1.
        return results.objectLightOffsets[index + 1] - first;
    }
    if (index >= results.objectLightFlags.size() || (results.objectLightFlags[index] & kObjectLightHasList) == 0)
        return 0;
    // The kept copy wins where there is one, because the node may since have taken a new transform
    // or layer from its renderer. Without kept copies the node still holds what culling saw.
    const LightSelectionObject object =
        index < results.objectLightNodes.size() ? results.objectLightNodes[index] : SelectionAtCull(node);
    scratch.clear();
    // The reach saved at cull time is passed in place of the lights' present one, so a script
    // changing a light after the cull does not alter the choice.
    FindCandidateLightsForObject(results.lights, results.objectLightReach.data(), object, object.layerMask,
                                 (results.objectLightFlags[index] & kObjectLightBaked) != 0,
                                 results.objectLightsDualLightmaps, scratch);
    *candidates = scratch.data();
    return int(scratch.size());
}

void Camera::PrepareCullRequest(CameraCullParameters& request, int flags, Shader* replacement,
                                const EngineString& replacementTag)
{
    request.camera = this;
    // The lighting flag is added to whatever the caller passes, so culls prepared here also cull
    // lights. Occlusion follows the camera's own setting.
    request.cullFlags = flags | kCullFlagNeedsLighting | (m_OcclusionCulling ? kCullFlagOcclusionCull : 0);
    // Without a shader the replacement fields stay as the request was made, and CustomCull then
    // turns to the camera's stored replacement shader.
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
    // No force flag is passed, so CustomCull refuses a disabled or inactive camera. Its return
    // value is dropped here; callers look at results.isValid.
    PrepareCullRequest(request, 0, nullptr, EngineString());
    CustomCull(request, results);
}

void Camera::CullWithReplacement(Shader* shader, const EngineString& tag, CameraCullResults& results)
{
    CameraCullParameters request;
    // The force flag lets a disabled camera, or one in an inactive game object, be culled for an
    // explicit replacement render.
    PrepareCullRequest(request, kCullFlagForceEvenIfCameraIsNotActive, shader, tag);
    CustomCull(request, results);
}

bool Camera::CustomCull(const CameraCullParameters& request, CameraCullResults& results)
{
    // Scripts called during a cull can reach this camera again; a nested cull is refused with an
    // error and leaves the one in progress alone.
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
        // Comparing the looked-up pointer with this touches no member, so it holds even when the
        // handler has destroyed the camera.
        if (Object::IDToPointer(selfID) != this)
            return false;
    }
    // The handler may have disabled the camera or deactivated its object, so the game object and
    // the active state are read after the message, not before.
    gameObject = GetGameObjectPtr();
    const bool active = gameObject && gameObject->IsActiveInHierarchy() && GetEnabled();
    if (!active && (request.cullFlags & kCullFlagForceEvenIfCameraIsNotActive) == 0)
        return false;

    // Set only once the refusals are behind, so the early returns above have nothing to undo.
    m_IsCulling = true;
    SceneRendererRegistry* scene = GetSceneRendererRegistryPtr();
    if (scene)
        scene->UpdateDirtyBounds();
    // Terrains queue their patches into this camera's intermediate renderers,
    // which the lists below take in.
    GetTerrainInterface().CullAllTerrains(*this, GetCullingMask());

    // List 4 holds the terrains' mesh trees, which their renderers keep from frame to frame.
    results.terrainRenderers.clear();
    results.terrainBounds.clear();
    GetTerrainInterface().CollectTreeRenderers(*this, results.terrainRenderers, results.terrainBounds);
    SceneCullingParameters& parameters = results.sceneCullParameters;
    // Results may come from an earlier cull. Emptying each list first means that one not filled
    // below counts as empty and holds no old pointers.
    for (RendererCullingList& list : parameters.renderers)
        list = RendererCullingList();
    if (scene)
    {
        if (request.cullFlags & kCullFlagOcclusionCull)
            parameters.sceneOcclusionData = scene->GetOcclusionData();
        GetRendererLists(*scene, results);
    if (m_IntermediateRenderers && m_IntermediateRenderers->Size() > 0)
    {
        RendererCullingList& own = results.sceneCullParameters.renderers[kCullListCameraIntermediate];
        own.nodes = m_IntermediateRenderers->GetNodes();
        own.bounds = m_IntermediateRenderers->GetBounds();
        own.count = m_IntermediateRenderers->Size();
    }
    }
    parameters.renderers[kCullListTerrain].bounds = results.terrainBounds.data();
    parameters.renderers[kCullListTerrain].nodes = results.terrainRenderers.data();
    parameters.renderers[kCullListTerrain].count = results.terrainRenderers.size();
    // Each index list gets room for its whole culling list, the worst case in which every node is
    // visible.
    for (int list = 0; list < kCullListCount; ++list)
    {
        results.visibleIndices[list].clear();
        results.visibleIndices[list].reserve(parameters.renderers[list].count);
    }
    parameters.occlusionDataPresent = parameters.sceneOcclusionData || parameters.portalOcclusionData;
    if (parameters.occlusionDataPresent && scene && scene->GetVisibilityQuery() &&
        results.occlusionQuery.Build(results.visibleIndices[kCullListStatic], scene->GetStaticNodeCount(),
                                     parameters.sceneOcclusionData))
    {
        parameters.visibilityQuery = scene->GetVisibilityQuery();
        parameters.visibilityResult = results.occlusionQuery.result;
    }
    // This has to come before the LOD and shadow steps, which read the position, field of view and
    // orthographic state it stores.
    CalculateCullingParameters(parameters);

    const int path = GetRenderingPath();
    // Portal data alone does not switch occlusion on: the scene's data and a built visibility
    // result are both needed.
    const bool occlusion = parameters.occlusionDataPresent && parameters.sceneOcclusionData &&
                           parameters.visibilityResult;
    parameters.useOcclusionCulling = occlusion;
    parameters.useLightOcclusionCulling = occlusion;
    parameters.cullLights = (request.cullFlags & kCullFlagNeedsLighting) != 0;
    // Forward single lightmaps hold the lightmapped objects' shadows already.
    parameters.excludeLightmappedShadowCasters = path == kRenderingPathForward && !UseDualLightmapsInForward();
    // The pre-pass lights most objects without them: deferred cameras make the forward loop's on demand.
    parameters.cullPerObjectLights = path != kRenderingPathPrePass;
    parameters.renderPath = path;

    // The level each LOD group draws for this camera.
    LevelOfDetailRegistry* lod = GetLevelOfDetailRegistryPtr();
    // Without a registry the count is 0, and both arrays shrink to nothing instead of keeping the
    // masks of an earlier cull.
    const size_t groups = lod ? size_t(lod->GetRecordCount()) : 0;
    results.lodMasks.resize_uninitialized(groups);
    results.lodFades.resize_uninitialized(groups);
    if (lod && groups > 0)
    {
        LODParameters camera;
        camera.position = parameters.lodPosition;
        camera.fieldOfView = parameters.lodFieldOfView;
        camera.orthographicSize = parameters.lodOrthographicSize;
        camera.isOrthographic = parameters.isOrthographic;
        lod->ComputeMasks(camera, results.lodMasks.data(), results.lodFades.data());
    }
    parameters.lodMasks = results.lodMasks.data();
    parameters.lodGroupCount = groups;

    // A shader given with the request takes precedence over the one stored on the camera, and the
    // tag comes from the same source as the shader.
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

    if (parameters.cullLights)
    {
        // Runs after the replacement choice and the culling parameters because it takes both as
        // input.
        SetupShadowCullData(*this, parameters.position, results.replacementShader, results.replacementTag,
                            results.hasReplacementTag, parameters, results.shadowCullData);
        results.shadowCullData.occlusionResults = parameters.useOcclusionCulling ? &results : nullptr;
        results.hasShadowCullData = true;
    }
    CullScene(results, scene);

    // The results belong to the caller, so they are marked valid even when a handler destroyed the
    // camera during CullScene.
    results.isValid = true;
    // A destroyed camera must not be written to, so the culling flag is reset only if the camera
    // still exists.
    if (Object::IDToPointer(selfID) != this)
        return true;
    m_IsCulling = false;
    return true;
}

void Camera::CalculateFrustumPlanes(Plane planes[6], const Matrix4x4f& worldToClip, float farDistance,
                                    float& baseDistance, bool forceImplicit) const
{
    // The matrix supplies six planes. With an implicit view, or when forced, near and far (4 and
    // 5) are then rebuilt from the transform, so an unusual projection does not decide them.
    ExtractProjectionPlanes(worldToClip, planes);
    if (m_ImplicitWorldToCameraMatrix || forceImplicit)
    {
        const Matrix4x4f cameraToWorld = GetCameraToWorldMatrix();
        Vector3f forward = -cameraToWorld.GetAxisZ();
        const float length = Magnitude(forward);
        // A view axis of almost no length cannot be normalized; a zero vector avoids dividing by
        // it.
        forward = length > 0.00001f ? forward / length : Vector3f::zero;
        const Vector3f position = cameraToWorld.GetPosition();
        baseDistance = Dot(forward, position);
        // Points inside give a positive value for both planes. A camera at z = 10 looking along +z
        // with near 0.3 and far distance 100 has base distance 10 and plane distances -10.3 and
        // 110; a point at z = 50 gives 39.7 and 60.
        planes[4] = Plane(forward, -baseDistance - m_NearClip);
        planes[5] = Plane(-forward, baseDistance + farDistance);
    }
    else
    {
        // Turns the far-plane formula above round: a plane distance of 110 with a far distance of
        // 100 gives 10 again.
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
    // Planes beyond the capacity of the parameters are dropped, which can only make the culling
    // keep more.
    const int count = planeCount < SceneCullingParameters::kMaxCullingPlanes ? planeCount
                                                                           : SceneCullingParameters::kMaxCullingPlanes;
    for (int i = 0; i < count; ++i)
        parameters.cullingPlanes[i] = planes[i];
    parameters.cullingPlaneCount = count;
    parameters.cullingMask = m_CullingMask.m_Bits;
    // Layer distances are off by default; CalculateCullingParameters sets its own mode after this
    // call, so the order there must stay.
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
        // Spherical distances are copied as stored, zeros included, with neither the far plane nor
        // the base distance worked in.
        for (int i = 0; i < kNumLayers; ++i)
            parameters.layerCullDistances[i] = m_LayerCullDistances[i];
        parameters.layerCullDistanceMode = kCullDistanceSpherical;
    }
    else
    {
        for (int i = 0; i < kNumLayers; ++i)
        {
            // A layer distance of 0 means the far plane. The base distance is added so that the
            // limit is measured along the forward axis from the world origin, like the planes:
            // with base 10 and far 1000, a layer set to 50 gets 60 and one left at 0 gets 1010.
            const float distance = m_LayerCullDistances[i] != 0.0f ? m_LayerCullDistances[i] : m_FarClip;
            parameters.layerCullDistances[i] = distance + baseDistance;
        }
        parameters.layerCullDistanceMode = kCullDistancePlanar;
    }
}
