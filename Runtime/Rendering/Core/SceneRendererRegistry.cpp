/*
 * Keeps the scene's renderers in parallel arrays of nodes, bounds and visibility bits, where a
 * handle is simply an index. Nodes below m_StaticNodeCount hold fixed places; those above are
 * packed by moving the last node into a gap. While visibility handlers run, the registry is
 * locked: additions are refused and removals wait for ApplyPendingRemovals. Bounds are refreshed
 * in batches through a dirty list. The end of the file exposes the single registry to the scene
 * settings.
 */
#include "Runtime/Rendering/Core/SceneRendererRegistry.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/Rendering/Core/RendererBase.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"

#include <algorithm>

namespace
{
// Null until CreateSceneRendererRegistry runs and again after destruction; the adapters below test
// it on each call.
SceneRendererRegistry* s_Registry = nullptr;
} // namespace

SceneRendererRegistry::SceneRendererRegistry() = default;

// Deletes only the intermediate renderers; registered ones are not owned by the registry.
SceneRendererRegistry::~SceneRendererRegistry()
{
    ClearIntermediateRenderers();
}

// Returns the index of the new node, or kInvalidSceneHandle for a null renderer or a locked
// registry. The handle can change later: RemoveRenderer reports a move through SetSceneHandle.
SceneHandle SceneRendererRegistry::AddRenderer(RendererBase* renderer)
{
    if (IsLocked() || !renderer)
        return kInvalidSceneHandle;
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    const AABB bounds = renderer->GetWorldAABB();
    m_Nodes.push_back(node);
    m_NodeBounds.push_back(bounds);
    m_Visibility.push_back(0);
    return GetNodeCount() - 1;
}

// Copies all three arrays together, since one index must describe the same renderer in each.
void SceneRendererRegistry::MoveNode(SceneHandle from, SceneHandle to)
{
    m_Nodes[to] = m_Nodes[from];
    m_NodeBounds[to] = m_NodeBounds[from];
    m_Visibility[to] = m_Visibility[from];
}

// Has three outcomes: queued while locked, emptied in place for a static node, or removed by
// moving the last node into the gap. All three return the node's renderer, so a non-null result
// does not mean that the node is already gone.
RendererBase* SceneRendererRegistry::RemoveRenderer(SceneHandle handle)
{
    if (!IsValidHandle(handle))
    {
        ErrorString("Invalid SceneHandle");
        return nullptr;
    }
    SceneNode& node = m_Nodes[handle];
    RendererBase* renderer = node.renderer;
    if (IsLocked())
    {
        m_PendingRemovals.push_back(handle);
        node.removalPending = 1;
        // The renderer may be gone before the removal applies: no refresh may reach it.
        node.boundsDirty = 0;
        return renderer;
    }
    if (handle < m_StaticNodeCount)
    {
        // Keeps the baked object indices valid.
        m_Visibility[handle] = 0;
        node.renderer = nullptr;
        node.boundsDirty = 0;
        return renderer;
    }
    const SceneHandle last = GetNodeCount() - 1;
    // Removing handle 2 of 5 nodes moves node 4 to index 2, tells its renderer, and shrinks the
    // arrays to 4. If the last node is an empty placeholder it is only dropped, and
    // ClearOcclusionData then looks at the same index again.
    if (handle != last && m_Nodes[last].renderer)
    {
        MoveNode(last, handle);
        // The dirty list still names the old index.
        if (m_Nodes[handle].boundsDirty)
            m_DirtyNodes.push_back(handle);
        m_Nodes[handle].renderer->SetSceneHandle(handle);
    }
    m_Nodes.pop_back();
    m_NodeBounds.pop_back();
    m_Visibility.pop_back();
    return renderer;
}

// Must run unlocked: a locked RemoveRenderer would queue the handles again, and the final clear
// would lose them.
void SceneRendererRegistry::ApplyPendingRemovals()
{
    if (m_PendingRemovals.empty())
        return;
    // With six nodes and handles 2 and 5 pending, 5 is dropped first and node 4 then fills 2. The
    // other way round, node 5 would move to 2 and handle 5 would name nothing.
    std::sort(m_PendingRemovals.begin(), m_PendingRemovals.end());
    // From the highest, so the moves never touch a handle still pending.
    for (size_t i = m_PendingRemovals.size(); i-- > 0;)
    {
        const SceneHandle handle = m_PendingRemovals[i];
        if (IsValidHandle(handle))
            m_Nodes[handle].removalPending = 0;
        RemoveRenderer(handle);
    }
    m_PendingRemovals.clear_dealloc();
}

void SceneRendererRegistry::QueueBoundsUpdate(SceneHandle handle)
{
    if (!IsValidHandle(handle))
        return;
    SceneNode& node = m_Nodes[handle];
    // The flag keeps a node from being queued twice, however often its renderer moves before the
    // next update.
    if (node.boundsDirty)
        return;
    node.boundsDirty = 1;
    m_DirtyNodes.push_back(handle);
}

void SceneRendererRegistry::UpdateDirtyBounds()
{
    for (SceneHandle handle : m_DirtyNodes)
    {
        // Entries can be stale: removals may have shrunk the arrays or moved the node, and
        // ClearNodeDirty drops the flag without touching the list. The range and flag checks skip
        // those.
        if (!IsValidHandle(handle))
            continue;
        SceneNode& node = m_Nodes[handle];
        if (!node.boundsDirty)
            continue;
        if (node.renderer)
            m_NodeBounds[handle] = node.renderer->GetWorldAABB();
        node.boundsDirty = 0;
    }
    m_DirtyNodes.clear();
}

void SceneRendererRegistry::SetNodeBounds(SceneHandle handle, const AABB& bounds)
{
    // Leaves the dirty flag alone, so a queued refresh will overwrite these bounds unless
    // ClearNodeDirty is called.
    if (IsValidHandle(handle))
        m_NodeBounds[handle] = bounds;
}

void SceneRendererRegistry::SetNodeLayer(SceneHandle handle, int layer)
{
    if (IsValidHandle(handle))
        m_Nodes[handle].layer = layer;
}

void SceneRendererRegistry::SetNodeGameObjectFlag(SceneHandle handle, bool flag)
{
    if (IsValidHandle(handle))
        m_Nodes[handle].gameObjectFlag = flag ? 1 : 0;
}

void SceneRendererRegistry::SetNodeLOD(SceneHandle handle, int groupIndex, uint32_t indexMask)
{
    if (!IsValidHandle(handle))
        return;
    m_Nodes[handle].lodGroupIndex = groupIndex;
    m_Nodes[handle].lodIndexMask = indexMask;
}

void SceneRendererRegistry::ClearNodeDirty(SceneHandle handle)
{
    if (IsValidHandle(handle))
        m_Nodes[handle].boundsDirty = 0;
}

void SceneRendererRegistry::NotifyVisibleRenderers(const int* staticVisible, size_t staticCount,
                                                   const int* dynamicVisible, size_t dynamicCount)
{
    const int nodeCount = GetNodeCount();
    for (size_t i = 0; i < staticCount; ++i)
    {
        if (staticVisible[i] >= 0 && staticVisible[i] < nodeCount)
            m_Visibility[staticVisible[i]] |= kVisibleThisFrame;
    }
    for (size_t i = 0; i < dynamicCount; ++i)
    {
        // Dynamic indices count from the first node after the static ones: with 10 static nodes,
        // dynamic index 3 is node 13.
        const int index = dynamicVisible[i] + m_StaticNodeCount;
        if (dynamicVisible[i] >= 0 && index < nodeCount)
            m_Visibility[index] |= kVisibleThisFrame;
    }

    // Handlers run scripts; the nodes must not move under the walk.
    SetLocked(true);
    for (int i = 0; i < GetNodeCount(); ++i)
    {
        // The exact comparison picks nodes seen now, not seen in the previous frame and not yet
        // notified. When a second camera sees the same node in this frame, the sent bit prevents
        // another call.
        if (m_Visibility[i] != kVisibleThisFrame)
            continue;
        m_Visibility[i] |= kBecameVisibleSent;
        if (RendererBase* renderer = m_Nodes[i].renderer; renderer && !m_Nodes[i].removalPending)
            renderer->RendererBecameVisible();
    }
    SetLocked(false);
}

void SceneRendererRegistry::EndFrameVisibility()
{
    SetLocked(true);
    for (int i = 0; i < GetNodeCount(); ++i)
    {
        // Only the previous-frame mark is left: the node was visible last frame and no camera has
        // reported it since.
        if (m_Visibility[i] != kVisiblePreviousFrame)
            continue;
        if (RendererBase* renderer = m_Nodes[i].renderer; renderer && !m_Nodes[i].removalPending)
            renderer->RendererBecameInvisible();
    }
    SetLocked(false);
    for (uint8_t& visibility : m_Visibility)
        visibility = static_cast<uint8_t>((visibility & kVisibleThisFrame) * 2);
    // Removals asked for by the notified scripts.
    ApplyPendingRemovals();
}

// Takes ownership: ClearIntermediateRenderers deletes each entry, so a renderer must come from new
// and be added only once per round.
void SceneRendererRegistry::AddIntermediateRenderer(RendererBase* renderer, const AABB& worldBounds)
{
    if (!renderer)
        return;
    m_IntermediateRenderers.push_back(renderer);
    m_IntermediateBounds.push_back(worldBounds);
}

void SceneRendererRegistry::ClearIntermediateRenderers()
{
    for (RendererBase* renderer : m_IntermediateRenderers)
        delete renderer;
    m_IntermediateRenderers.clear();
    m_IntermediateBounds.clear();
}

void SceneRendererRegistry::ClearOcclusionData()
{
    // Placeholders stand only for baked objects; without data none may stay.
    for (SceneNode& node : m_Nodes)
        node.staticObjectIndex = -1;
    // Must be zero before the loop, or RemoveRenderer would treat the placeholders as static and
    // leave them in place.
    m_StaticNodeCount = 0;
    for (int i = 0; i < GetNodeCount();)
    {
        if (m_Nodes[i].renderer == nullptr)
        {
            // The last node may be moved here: look at the same index again.
            const int before = GetNodeCount();
            RemoveRenderer(i);
            // The count stays the same when a locked registry merely queues the removal; stepping
            // on then avoids an endless loop.
            if (GetNodeCount() == before)
                ++i;
        }
        else
            ++i;
    }
}

void SceneRendererRegistry::InvalidateOcclusionData()
{
    ClearOcclusionData();
    // Leaves the rest to the next UpdateOcclusionDataIfNeeded, so repeated invalidations lead to
    // one setup.
    m_NeedsOcclusionSetup = true;
}

void SceneRendererRegistry::UpdateOcclusionDataIfNeeded()
{
    if (!m_NeedsOcclusionSetup)
        return;
    m_NeedsOcclusionSetup = false;
    UpdateDirtyBounds();
    ClearOcclusionData();
    // No occlusion runtime reads baked data in this player yet: every node stays dynamic.
}

void SceneRendererRegistry::SetPortalState(int, bool)
{
    // No visibility query exists without the occlusion runtime.
}

// ---- The one registry and the services the scene settings call.

void CreateSceneRendererRegistry()
{
    // A second call keeps the existing registry and its handles.
    if (!s_Registry)
        s_Registry = new SceneRendererRegistry();
}

void DestroySceneRendererRegistry()
{
    delete s_Registry;
    s_Registry = nullptr;
}

SceneRendererRegistry* GetSceneRendererRegistryPtr()
{
    return s_Registry;
}

// Requires an existing registry; callers that may run earlier or later use
// GetSceneRendererRegistryPtr and test for null.
SceneRendererRegistry& GetSceneRendererRegistry()
{
    return *s_Registry;
}

namespace
{
// Adapter for the scene settings. It holds no state and looks up s_Registry on each call, so it
// outlives any one registry.
class SceneRegistryForSettings : public SceneRendererRegistryInterface
{
public:
    void InvalidateOcclusion() override
    {
        if (s_Registry)
            s_Registry->InvalidateOcclusionData();
    }
    const OcclusionData* GetCurrentOcclusionData() const override
    {
        return s_Registry ? s_Registry->GetOcclusionData() : nullptr;
    }
};
SceneRegistryForSettings s_RegistryForSettings;

class SceneRendererServices : public RenderingServices
{
public:
    // The leading :: selects the free function; without it the method would call itself without
    // end.
    void CreateSceneRendererRegistry() override { ::CreateSceneRendererRegistry(); }
    void DestroySceneRendererRegistry() override { ::DestroySceneRendererRegistry(); }
    SceneRendererRegistryInterface* GetSceneRendererRegistry() override
    {
        // Handed out only while a registry exists, so callers can take null to mean there is none.
        return s_Registry ? &s_RegistryForSettings : nullptr;
    }
};
SceneRendererServices s_Services;

void InstallSceneRendererServices()
{
    RenderingServices::Install(&s_Services);
}

void RemoveSceneRendererServices()
{
    // Uninstalls only its own object, leaving a service installed later by other code in place.
    if (&RenderingServices::Get() == &s_Services)
        RenderingServices::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_SceneRendererServicesInitializer(InstallSceneRendererServices,
                                                                       RemoveSceneRendererServices);
} // namespace
