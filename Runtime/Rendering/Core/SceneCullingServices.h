#pragma once
// The renderer scene as camera culling reads it: the registered renderers
// (those the level's occlusion data covers first, then the rest), the scene's
// intermediate renderers, each with its world bounds, and the notifications
// culling gives back. The renderer scene registry installs its answers when it
// is created:
//
//   class RegistryCullingAnswers : public SceneCullingServices { ... overrides ... };
//   SceneCullingServices::Install(&s_Answers);
//
// Without a registry the scene is empty: cameras cull nothing and see nothing.

#include <cstddef>
#include <cstdint>

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Modules/Service.h"

class RendererBase;

// One renderer offered to culling. The flag asks culling to send
// "OnWillRenderObject" to the renderer's component when it is visible.
struct CullingInputEntry
{
    RendererBase* renderer = nullptr;
    int layer = 0;
    uint8_t sendWillRenderObject = 0;
};

// A list of renderers with one world box each, index for index.
struct RendererCullingList
{
    const AABB* bounds = nullptr;
    const CullingInputEntry* entries = nullptr;
    size_t count = 0;
};

// The renderer lists of one camera's culling, in the order culling visits them.
enum CullingListIndex
{
    kCullListOccluded = 0,            // registered renderers the occlusion data covers
    kCullListDynamic = 1,             // the rest of the registered renderers
    kCullListSceneIntermediate = 2,   // the scene's one-frame renderers
    kCullListCameraIntermediate = 3,  // the camera's own one-frame renderers
    kCullListTerrain = 4,             // what the terrain module supplies for the camera
    kCullListCount = 5,
};

class SceneCullingServices : public Service<SceneCullingServices>
{
public:
    static constexpr const char* kServiceName = "The renderer scene";
    virtual ~SceneCullingServices();

    // Renderers marked dirty recompute their world bounds before a camera culls.
    virtual void RecalculateDirtyBounds();
    // Fills the registry's three lists (occluded, dynamic, scene intermediate).
    virtual void GetRendererLists(RendererCullingList lists[3]);
    // The two occlusion data pointers of the scene (null, null without data).
    virtual void GetOcclusionData(const void*& sceneData, const void*& portalData);
    // The visible indices of the two registered lists, for the became-visible notifications.
    virtual void NotifyVisible(const int* visibleOccluded, size_t occludedCount, const int* visibleDynamic,
                               size_t dynamicCount);
    // Sends "OnWillRenderObject" to the renderer's component; culling raises the
    // scene's counter of nested sends around a batch of these.
    virtual void BeginWillRenderObjectSends();
    virtual void SendWillRenderObject(RendererBase& renderer);
    virtual void EndWillRenderObjectSends();
};
