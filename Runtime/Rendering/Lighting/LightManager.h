#pragma once
// The LightManager: every Light enabled on an active game object, in
// registration order. Once per camera the camera's cull walks it with
// CullLights and gets the camera's VisibleLightList: the lights that can
// affect what the camera sees, in five groups, each with its screen
// rectangle, world box, shadow relevance and fade:
//
//   ShadowCullData data;
//   SetupLightCullData(worldToClip, eye, viewDirection, near, far, cullingMask, shadowDistance, data);
//   VisibleLightList visible;
//   CullLights(LightCullingPlanes{data.cameraPlanes, 6}, data, visible);
//
// Per-object selection and the render loops read only the list. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Shadows/ShadowCullData.h"

#include <cstdint>
#include <vector>

class LightManager
{
public:
    LightManager();
    ~LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    // Unlinks the light when it is linked, then links it last.
    void AddLight(Light& light);
    // Unlinks it and clears its node.
    void RemoveLight(Light& light);

    // The lights of the type whose culling mask holds the layer, in registration order.
    std::vector<Light*> GetLights(int type, int layer) const;
    int CountLights() const;

    // Iteration in registration order: for (LightListNode* n = Begin(); n != End(); n = n->next).
    LightListNode* Begin() const { return m_Head.next; }
    const LightListNode* End() const { return &m_Head; }

private:
    LightListNode m_Head;
};

// Made by RenderSettings' class start-up, destroyed by its shutdown.
void CreateLightManager();
void DestroyLightManager();
// Null before CreateLightManager.
LightManager* GetLightManagerPtr();

struct VisibilityQuery;
struct VisibilityResult;

// The planes a light must be in front of to be seen, and the camera's
// occlusion query when the level has baked visibility data.
struct LightCullingPlanes
{
    const Plane* planes = nullptr;
    int count = 0;
    // On-screen spot and point lights are then tested against the camera's
    // occlusion buffer and visible cells (both from the query and result).
    bool useOcclusionCulling = false;
    VisibilityQuery* visibilityQuery = nullptr;
    VisibilityResult* visibilityResult = nullptr;
};

struct VisibleLight
{
    Light* light = nullptr;
    int* shadowSlot = nullptr;
    uint8_t withinShadowRange = 0;
    uint8_t onScreen = 0;
    int lightmappingForRender = kLightmappingRealtimeOnly;
    uint32_t cullingMask = 0;
    uint8_t reachesNearPlane = 0;
    uint8_t reachesFarPlane = 0;
    AABB bounds;
    Rectf screenRect;
    uint8_t hasCookie = 0;
    int renderMode = kLightRenderModeAuto;
    int type = kLightPoint;
    uint8_t offScreen = 0;
    float fade = 1.0f;
};

enum VisibleLightGroup
{
    kDirectionalLights = 0,
    kOnScreenSpotLights,
    kOnScreenPointLights,
    kOffScreenSpotLights,
    kOffScreenPointLights,
    kVisibleLightGroupCount
};

struct VisibleLightList
{
    dynamic_array<VisibleLight> lights{kMemRenderer};
    bool hasMainLight = false;
    int counts[kVisibleLightGroupCount] = {};

    // The main directional light, or null.
    const VisibleLight* GetMainLight() const { return hasMainLight ? &lights[0] : nullptr; }
    void Clear();
};

// The camera's visible lights from the manager's lights.
void CullLights(const LightCullingPlanes& planes, const ShadowCullData& data, VisibleLightList& out);

// The importance of a directional light for the main-light choice: its
// brightness, ×16 with shadows; 0 when it may not be the main light.
float GetDirectionalLightImportance(const Light& light);

// The part of the viewport the light's volume covers, as fractions 0..1;
// empty (zero width and height) when nothing of it is in front of the camera.
Rectf CalculateLightScreenRect(const Light& light, const ShadowCullData& data);
