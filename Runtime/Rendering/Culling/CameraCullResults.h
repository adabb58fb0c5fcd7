#pragma once
// One camera render's culling request and results. The caller builds the
// results on its stack, the camera culls into them, renders from them, and
// they go with the render:
//
//   CameraCullResults results;
//   camera.Cull(results);
//   if (results.isValid) ... results.visibleNodes ...

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"

class Camera;
class Shader;
struct CameraCullResults;
struct IndexList;
struct OcclusionBuffer;
struct VisibilityData;
struct VisibilityQuery;
struct VisibilityResult;

// A list of renderers with one world box each, index for index.
struct RendererCullingList
{
    const AABB* bounds = nullptr;
    const SceneNode* nodes = nullptr;
    size_t count = 0;
};

// The renderer lists of one camera's culling, in the order culling visits them.
enum CullingListIndex
{
    kCullListStatic = 0,              // registered renderers the occlusion data covers
    kCullListDynamic = 1,             // the rest of the registered renderers
    kCullListSceneIntermediate = 2,   // the scene's one-frame renderers
    kCullListCameraIntermediate = 3,  // the camera's own one-frame renderers
    kCullListTerrain = 4,             // what the terrain module supplies for the camera
    kCullListCount = 5,
};

// Flags of a culling request.
enum CullFlags
{
    kCullFlagForceEvenIfCameraIsNotActive = 1 << 0,
    kCullFlagOcclusionCull = 1 << 1,
    kCullFlagNeedsLighting = 1 << 2,
};

struct CameraCullParameters
{
    Camera* camera = nullptr;
    Shader* replacementShader = nullptr;
    int replacementTag = 0;
    bool hasReplacementTag = false;
    int cullFlags = 0;
};

struct SceneCullingParameters
{
    static constexpr int kMaxCullingPlanes = 10;
    static constexpr int kNumLayers = 32;

    Vector3f lodPosition;
    float lodFieldOfView = 0.0f;
    float lodOrthographicSize = 0.0f;
    int cameraPixelHeight = 0;
    Plane cullingPlanes[kMaxCullingPlanes];
    int cullingPlaneCount = 0;
    uint32_t cullingMask = 0;
    float layerCullDistances[kNumLayers] = {};
    int layerCullDistanceMode = 0;  // CullDistanceMode
    bool isOrthographic = false;
    Matrix4x4f worldToClipMatrix;
    Vector3f position;
    RendererCullingList renderers[kCullListCount];
    // The current level mask of each LOD group, indexed by a node's group index.
    const uint8_t* lodMasks = nullptr;
    size_t lodGroupCount = 0;
    bool occlusionDataPresent = false;
    // Renderers culled through the occlusion runtime.
    bool useOcclusionCulling = false;
    // Lights culled through the occlusion runtime.
    bool useLightOcclusionCulling = false;
    bool excludeLightmappedShadowCasters = false;
    bool cullPerObjectLights = false;
    bool cullLights = false;
    int renderPath = 0;
    CameraCullResults* results = nullptr;
    // The renderer scene's data and query, the camera's result, and the query flags.
    const VisibilityData* sceneOcclusionData = nullptr;
    const void* portalOcclusionData = nullptr;
    VisibilityQuery* visibilityQuery = nullptr;
    VisibilityResult* visibilityResult = nullptr;
    int queryFlags = 0;
    // Shadow-caster culling: where the light shines.
    Vector3f lightDirection;
};

// The camera's side of an occlusion query, in memory the results own: the
// list of visible static objects (over visibleIndices[0]), the list of
// visible clusters (which light culling's sphere query starts from), the
// runtime's depth buffer and the result record that names them.
struct CameraOcclusionQuery
{
    dynamic_array<uint8_t> memory{kMemTempAlloc};
    dynamic_array<int> clusterEntries{kMemTempAlloc};
    IndexList* objects = nullptr;
    IndexList* clusters = nullptr;
    OcclusionBuffer* buffer = nullptr;
    VisibilityResult* result = nullptr;

    // Builds the records for a level of staticCount objects over the data;
    // false without the runtime's records.
    bool Build(dynamic_array<int>& objectEntries, int staticCount, const VisibilityData* data);
};

// A visible renderer with its transform at the end of culling. The LOD fade
// starts at 0. A renderer a script destroyed during culling leaves a node
// without renderer, which the render loops skip.
struct VisibleNode
{
    TransformInfo transformInfo;
    RendererBase* renderer = nullptr;
    float lodFade = 0.0f;
    // The renderer's layer at the end of culling, kept so that the loops need
    // not reach its game object again; -1 for a node made elsewhere, whose
    // renderer is asked.
    int layer = -1;

    // The layer the loops use: the kept one, else the renderer's own.
    int GetLayer() const { return layer >= 0 ? layer : renderer->GetLayer(); }
};

struct CameraCullResults
{
    CameraCullResults();
    ~CameraCullResults();
    CameraCullResults(const CameraCullResults&) = delete;
    CameraCullResults& operator=(const CameraCullResults&) = delete;

    // Per renderer list, the indices of its visible renderers (capacity: the list's count).
    dynamic_array<int> visibleIndices[kCullListCount];
    dynamic_array<VisibleNode> visibleNodes;
    // The lights that can affect what the camera sees.
    VisibleLightList lights;
    // Per node, the lights that affect it (concatenated), each node's start, and the total last.
    dynamic_array<int> objectLightIndices;
    dynamic_array<int> objectLightOffsets;
    // Deferred cameras light most objects without these lists, so culling
    // keeps what they are made of instead, and the forward loop makes the few
    // it needs (GetObjectLightCandidates): per light its reach, per node its
    // flags (kObjectLight*), and, when scripts refreshed the nodes after
    // culling, the nodes' transforms and layers as culling saw them.
    bool objectLightsOnDemand = false;
    bool objectLightsDualLightmaps = false;
    dynamic_array<LightReach> objectLightReach{kMemTempAlloc};
    dynamic_array<uint8_t> objectLightFlags{kMemTempAlloc};
    dynamic_array<LightSelectionObject> objectLightNodes{kMemTempAlloc};
    dynamic_array<int> shadowCastingLights;
    SceneCullingParameters sceneCullParameters;
    dynamic_array<uint8_t> lodMasks;
    dynamic_array<float> lodFades;
    // Built when the renderer scene has occlusion data.
    CameraOcclusionQuery occlusionQuery;
    // List 4's storage, filled by the terrain module (empty until terrain exists).
    dynamic_array<AABB> terrainBounds;
    dynamic_array<SceneNode> terrainRenderers;
    // What light and shadow culling know of the camera; set by culls that light.
    ShadowCullData shadowCullData;
    bool hasShadowCullData = false;
    // List 2's entries, made from the registry's intermediate renderers.
    dynamic_array<SceneNode> intermediateNodes;
    Shader* replacementShader = nullptr;
    int replacementTag = 0;
    bool hasReplacementTag = false;
    bool isValid = false;
};

// Flags of a node whose light list is made on demand.
enum ObjectLightFlags
{
    kObjectLightHasList = 1 << 0,  // it had a renderer when culled
    kObjectLightBaked = 1 << 1,    // lightmaps or probes carry its baked lights
};

// The list indices of the lights that reach node (one of results.visibleNodes)
// as culling found them: the kept list, or one made now into scratch from
// what culling kept. Sets *candidates; the count.
int GetObjectLightCandidates(const CameraCullResults& results, const VisibleNode& node, dynamic_array<int>& scratch,
                             const int** candidates);

// ---- Scene culling (SceneCulling.cpp). Each output list holds indices into its renderer list.

// The boxes not wholly behind any culling plane.
void FrustumCullBoxes(const SceneCullingParameters& parameters, const AABB* boxes, size_t count,
                      dynamic_array<int>& visible);
// The boxes the occlusion buffer does not report hidden.
void OcclusionBufferCullBoxes(const AABB* boxes, size_t count, const OcclusionBuffer* buffer,
                              dynamic_array<int>& visible);
// Beyond the layer's cull distance: along the far plane (mode 1) or, by the
// box centre, around the eye (mode 2, where 0 never culls).
bool IsCulledByLayerDistance(const SceneCullingParameters& parameters, const AABB& box, int layer);
// Keeps, in order, the nodes of a layer the camera sees, with a renderer, not
// pending removal, in a level its LOD group draws and within the layer's distance.
void FilterVisibleNodes(dynamic_array<int>& indices, const SceneNode* nodes, const AABB* bounds,
                        const SceneCullingParameters& parameters);
// The five lists through the frustum and the filter.
void CullNodeListsWithoutOcclusion(const SceneCullingParameters& parameters, dynamic_array<int>* visible);
// Camera culling through the occlusion runtime; a camera outside the baked
// volume falls back to plain culling and clears the occlusion flags.
void CullNodeListsWithOcclusion(SceneCullingParameters& parameters, dynamic_array<int>* visible);
// Shadow casters of a light whose camera culled with occlusion: the casters
// that can shadow what the camera sees, into shadowVisible (five lists).
void CullShadowCastersWithOcclusion(const SceneCullingParameters& parameters, const dynamic_array<int>* cameraVisible,
                                    dynamic_array<int>* shadowVisible);
