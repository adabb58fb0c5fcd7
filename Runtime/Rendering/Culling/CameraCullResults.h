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
#include "Runtime/Rendering/Core/RendererBase.h"
#include "Runtime/Rendering/Core/SceneRendererRegistry.h"
#include "Runtime/Rendering/Lighting/LightManager.h"

class Camera;
class Shader;
struct CameraCullResults;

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
    const uint8_t* lodMasks = nullptr;
    size_t lodGroupCount = 0;
    bool occlusionDataPresent = false;
    bool useOcclusionCulling = false;
    bool useShadowOcclusionCulling = false;
    bool excludeLightmappedShadowCasters = false;
    bool cullPerObjectLights = false;
    bool cullLights = false;
    int renderPath = 0;
    CameraCullResults* results = nullptr;
    const void* sceneOcclusionData = nullptr;
    const void* portalOcclusionData = nullptr;
};

// A visible renderer with its transform at the end of culling. The LOD fade
// starts at 0. A renderer a script destroyed during culling leaves a node
// without renderer, which the render loops skip.
struct VisibleNode
{
    TransformInfo transformInfo;
    RendererBase* renderer = nullptr;
    float lodFade = 0.0f;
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
    dynamic_array<int> shadowCastingLights;
    SceneCullingParameters sceneCullParameters;
    dynamic_array<uint8_t> lodMasks;
    dynamic_array<float> lodFades;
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

// The frustum test with per-layer distances over one list: appends the indices
// of the visible renderers to visible (which holds room for the list).
void CullRendererList(const SceneCullingParameters& parameters, const RendererCullingList& list,
                      dynamic_array<int>& visible);
