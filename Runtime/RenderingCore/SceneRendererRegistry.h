#pragma once
// SceneRendererRegistry: every renderer that takes part in camera culling,
// with its world bounds, layer, level-of-detail membership and per-frame
// visibility, plus the intermediate renderers queued for the current frame.
// Renderers register through their pending pass and keep the handle the
// registry gives them; the registry rewrites a handle whenever it moves a
// node (removal swaps the last node into the freed slot).
//
//   SceneRendererRegistry& scene = GetSceneRendererRegistry();
//   SceneHandle handle = scene.AddRenderer(&renderer);   // -1 while culling walks the nodes
//   scene.QueueBoundsUpdate(handle);                     // after a move
//   scene.UpdateDirtyBounds();                           // culling, first
//   scene.NotifyVisibleRenderers(visible, count, nullptr, 0);
//   scene.EndFrameVisibility();                          // once per frame
//   scene.RemoveRenderer(handle);
//
// When the level's scene settings carry baked visibility data, the registry
// orders its nodes so that node i stands for static object i of the data
// (placeholders for objects without a registered renderer), owns the
// runtime's query over the data and the gate bits its portals open and close.
// Without data (or without the runtime) every node is dynamic. Main thread only; the lock count marks culling and notification walks, it
// is not a thread lock.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"

#include <cstdint>

class RendererBase;
class SceneSettings;
struct VisibilityData;
struct VisibilityQuery;

typedef int SceneHandle;
constexpr SceneHandle kInvalidSceneHandle = -1;

struct SceneNode
{
    // Null for a placeholder standing for a baked object without a renderer.
    RendererBase* renderer = nullptr;
    int layer = 0;
    int staticObjectIndex = -1;
    int lodGroupIndex = 0;
    // Low 8 bits: the levels of its group that include this renderer; 0 = no group.
    uint32_t lodIndexMask = 0;
    // The owning game object carries a tree (its component-interest bit 0x10).
    uint8_t gameObjectFlag = 0;
    uint8_t boundsDirty = 0;
    uint8_t removalPending = 0;
};

class SceneRendererRegistry
{
public:
    // The visibility byte of a node.
    enum
    {
        kVisibleThisFrame = 1,
        kVisiblePreviousFrame = 2,
        kBecameVisibleSent = 4,
    };

    SceneRendererRegistry();
    ~SceneRendererRegistry();
    SceneRendererRegistry(const SceneRendererRegistry&) = delete;
    SceneRendererRegistry& operator=(const SceneRendererRegistry&) = delete;

    // A new node from the renderer's world bounds and layer; -1 while locked.
    SceneHandle AddRenderer(RendererBase* renderer);
    // The renderer that was registered there (null for a bad handle, logged).
    // While locked the removal waits for ApplyPendingRemovals.
    RendererBase* RemoveRenderer(SceneHandle handle);
    void ApplyPendingRemovals();

    // Marks the node for a bounds refresh (once until UpdateDirtyBounds).
    void QueueBoundsUpdate(SceneHandle handle);
    void UpdateDirtyBounds();
    void SetLocked(bool locked) { m_LockCount += locked ? 1 : -1; }
    bool IsLocked() const { return m_LockCount != 0; }

    // Direct writes into a node the renderer owns (valid handles only).
    void SetNodeBounds(SceneHandle handle, const AABB& bounds);
    void SetNodeLayer(SceneHandle handle, int layer);
    void SetNodeGameObjectFlag(SceneHandle handle, bool flag);
    void SetNodeLOD(SceneHandle handle, int groupIndex, uint32_t indexMask);
    void ClearNodeDirty(SceneHandle handle);

    // ---- Culling's view: static nodes first, dynamic ones after them.
    int GetNodeCount() const { return static_cast<int>(m_Nodes.size()); }
    int GetStaticNodeCount() const { return m_StaticNodeCount; }
    int GetDynamicNodeCount() const { return GetNodeCount() - m_StaticNodeCount; }
    const SceneNode* GetDynamicNodes() const { return m_Nodes.begin() + m_StaticNodeCount; }
    const AABB* GetDynamicNodeBounds() const { return m_NodeBounds.begin() + m_StaticNodeCount; }
    const SceneNode& GetNode(SceneHandle handle) const { return m_Nodes[handle]; }
    const AABB& GetNodeBounds(SceneHandle handle) const { return m_NodeBounds[handle]; }
    uint8_t GetVisibilityByte(SceneHandle handle) const { return m_Visibility[handle]; }
    bool IsValidHandle(SceneHandle handle) const { return handle >= 0 && handle < GetNodeCount(); }

    // ---- Visibility notifications.
    // After a camera's culling: the listed static node indices and dynamic
    // indices (counted from the first dynamic node) become visible this frame;
    // a renderer hears "became visible" once per frame however many cameras see it.
    // The number of renderers told (their handlers may have run scripts).
    size_t NotifyVisibleRenderers(const int* staticVisible, size_t staticCount, const int* dynamicVisible,
                                  size_t dynamicCount);
    // Once per frame: renderers seen last frame and not this one become invisible.
    void EndFrameVisibility();

    // ---- Renderers drawn for one frame only (owned here until cleared).
    void AddIntermediateRenderer(RendererBase* renderer, const AABB& worldBounds);
    size_t GetIntermediateRendererCount() const { return m_IntermediateRenderers.size(); }
    RendererBase* GetIntermediateRenderer(size_t index) const { return m_IntermediateRenderers[index]; }
    const AABB& GetIntermediateBounds(size_t index) const { return m_IntermediateBounds[index]; }
    void ClearIntermediateRenderers();

    // ---- Occlusion state. Without baked data every node stays dynamic.
    // Forgets the data, the query and the gate bits; placeholders go, every node becomes dynamic.
    void ClearOcclusionData();
    void InvalidateOcclusionData();
    // Before each on-screen camera: the set-up a load or a destroyed scene settings asked for.
    void UpdateOcclusionDataIfNeeded();
    // Takes the scene settings' data: static nodes in the data's order, the query, the gates.
    void InitializeOcclusionData();
    // Opens or closes a gate of the query; nothing while no query exists.
    void SetPortalState(int gateIndex, bool open);
    const VisibilityData* GetOcclusionData() const { return m_VisibilityData; }
    VisibilityQuery* GetVisibilityQuery() const { return m_Query; }
    const uint32_t* GetGateBits() const { return m_GateBits.empty() ? nullptr : m_GateBits.data(); }
    // True the first time a query over the current data failed: the culling
    // warns once per level set-up, not every frame.
    bool TakeOcclusionFailureWarning();

private:
    void MoveNode(SceneHandle from, SceneHandle to);
    void SwapNodes(SceneHandle a, SceneHandle b);
    // Placeholder or renderer node per static object; false when the data names more than the level has.
    bool AssignStaticNodes(const SceneSettings& settings, int staticCount);

    dynamic_array<RendererBase*> m_IntermediateRenderers;
    dynamic_array<AABB> m_IntermediateBounds;
    dynamic_array<SceneHandle> m_PendingRemovals;
    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_NodeBounds;
    dynamic_array<uint8_t> m_Visibility;
    dynamic_array<SceneHandle> m_DirtyNodes;
    int m_StaticNodeCount = 0;
    int m_LockCount = 0;
    bool m_NeedsOcclusionSetup = false;
    bool m_OcclusionFailureWarned = false;
    const VisibilityData* m_VisibilityData = nullptr;
    VisibilityQuery* m_Query = nullptr;
    dynamic_array<uint8_t> m_QueryMemory;
    dynamic_array<uint32_t> m_GateBits;
};

// The scene settings' class callbacks create and destroy the one registry.
void CreateSceneRendererRegistry();
void DestroySceneRendererRegistry();
// Valid between the two calls above.
SceneRendererRegistry& GetSceneRendererRegistry();
SceneRendererRegistry* GetSceneRendererRegistryPtr();
