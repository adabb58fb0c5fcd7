/*
 * Keeps the renderers that culling walks in three parallel arrays (nodes, bounds, visibility
 * bytes), where a node's index is the handle its renderer holds. Removal and occlusion set-up move
 * nodes, and a moved renderer learns its new index through SetSceneHandle. While the lock count is
 * non-zero, additions are refused and removals queued. Bounds changes are collected by
 * QueueBoundsUpdate and applied by UpdateDirtyBounds; visibility bits are set by
 * NotifyVisibleRenderers and aged by EndFrameVisibility. The occlusion part reorders nodes to
 * match baked data, and the end of the file gives the scene settings access to the single
 * registry.
 */
#include "Runtime/RenderingCore/SceneRendererRegistry.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/RenderingCore/LevelOfDetailRegistry.h"
#include "Runtime/RenderingCore/OcclusionPortal.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Scene/Settings/SceneSettings.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"

#include <algorithm>

namespace
{
SceneRendererRegistry* s_SceneRendererRegistry = nullptr;
} // namespace

SceneRendererRegistry::SceneRendererRegistry() = default;

SceneRendererRegistry::~SceneRendererRegistry()
{
    // Only the intermediate renderers are owned here; registered ones are left to their owners.
    ClearIntermediateRenderers();
}

// The caller must store the returned handle, since SetSceneHandle is not called here. It must also
// be ready for kInvalidSceneHandle, which means locked or null and leaves nothing registered.
SceneHandle SceneRendererRegistry::AddRenderer(RendererBase* renderer)
{
    if (IsLocked() || !renderer)
        return kInvalidSceneHandle;
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    const AABB bounds = renderer->GetWorldAABB();
    // The three arrays grow and shrink together; one handle indexes them all.
    m_Nodes.push_back(node);
    m_NodeBounds.push_back(bounds);
    m_Visibility.push_back(0);
    return GetNodeCount() - 1;
}

// Copies without clearing the source, which the caller then pops. Telling the renderer its new
// handle is also the caller's job.
void SceneRendererRegistry::MoveNode(SceneHandle from, SceneHandle to)
{
    m_Nodes[to] = m_Nodes[from];
    m_NodeBounds[to] = m_NodeBounds[from];
    m_Visibility[to] = m_Visibility[from];
}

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
        // The walk in progress relies on stable indices, so the node stays in place and is only
        // marked; the notification loops skip marked nodes.
        m_PendingRemovals.push_back(handle);
        node.removalPending = 1;
        // The renderer may be gone before the removal applies: no refresh may reach it.
        node.boundsDirty = 0;
        return renderer;
    }
    // A static node's index is its object index in the baked data, so the slot is emptied instead
    // of filled from the end. ClearOcclusionData drops such empty slots later.
    if (handle < m_StaticNodeCount)
    {
        // Keeps the baked object indices valid.
        m_Visibility[handle] = 0;
        node.renderer = nullptr;
        node.boundsDirty = 0;
        return renderer;
    }
    // The handle is past the static nodes here, so the last node is dynamic too and moving it
    // leaves the static order alone.
    const SceneHandle last = GetNodeCount() - 1;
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

// Needs the lock released, because RemoveRenderer under a lock would only queue the handles again.
// With 6 nodes and handles 2 and 5 pending, 5 is popped first, then node 4 moves into slot 2; the
// other way round, node 5 would move into slot 2 and handle 5 would no longer exist.
void SceneRendererRegistry::ApplyPendingRemovals()
{
    if (m_PendingRemovals.empty())
        return;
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
    // The flag keeps a node that moves several times between refreshes from being listed more than
    // once.
    if (node.boundsDirty)
        return;
    node.boundsDirty = 1;
    m_DirtyNodes.push_back(handle);
}

void SceneRendererRegistry::UpdateDirtyBounds()
{
    for (SceneHandle handle : m_DirtyNodes)
    {
        if (!IsValidHandle(handle))
            continue;
        SceneNode& node = m_Nodes[handle];
        // Entries can be stale: removal and ClearNodeDirty drop the flag but leave the index in
        // the list, and a removal can leave an index past the end.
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
    // The index stays in m_DirtyNodes; UpdateDirtyBounds passes over it once the flag is down.
    if (IsValidHandle(handle))
        m_Nodes[handle].boundsDirty = 0;
}

size_t SceneRendererRegistry::NotifyVisibleRenderers(const int* staticVisible, size_t staticCount,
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
        // Dynamic indices count from the first dynamic node: with 10 static nodes, dynamic index 3
        // is node 13.
        const int index = dynamicVisible[i] + m_StaticNodeCount;
        if (dynamicVisible[i] >= 0 && index < nodeCount)
            m_Visibility[index] |= kVisibleThisFrame;
    }

    // Handlers run scripts; the nodes must not move under the walk.
    SetLocked(true);
    size_t sent = 0;
    for (int i = 0; i < GetNodeCount(); ++i)
    {
        // Equality, not a bit test: 1 means seen this frame, not seen last frame and not yet told.
        // A node seen in both frames holds 3, and one already told for an earlier camera holds 5,
        // so neither is told again.
        if (m_Visibility[i] != kVisibleThisFrame)
            continue;
        // Set even for placeholders and nodes awaiting removal, so later cameras of the frame skip
        // them at the test above.
        m_Visibility[i] |= kBecameVisibleSent;
        if (RendererBase* renderer = m_Nodes[i].renderer; renderer && !m_Nodes[i].removalPending)
        {
            renderer->RendererBecameVisible();
            ++sent;
        }
    }
    SetLocked(false);
    return sent;
}

void SceneRendererRegistry::EndFrameVisibility()
{
    SetLocked(true);
    for (int i = 0; i < GetNodeCount(); ++i)
    {
        // Exactly 2 means seen last frame and by no camera in this one.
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

// Takes ownership: the renderer is deleted by ClearIntermediateRenderers, so it must come from new
// and be queued once. Its bounds share its index in the second array.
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
    // The query was created with m_QueryMemory, so its pointer is dropped before that memory is
    // released.
    m_VisibilityData = nullptr;
    m_Query = nullptr;
    m_QueryMemory.clear_dealloc();
    m_GateBits.clear_dealloc();
    // Placeholders stand only for baked objects; without data none may stay.
    for (SceneNode& node : m_Nodes)
        node.staticObjectIndex = -1;
    // Must be zero before the loop, or RemoveRenderer would treat the placeholders as static nodes
    // and keep their slots.
    m_StaticNodeCount = 0;
    // Compacts the array. From A, null, B, null: at index 1 the last node is empty too, so it is
    // just popped; index 1 is looked at again and B moves into it, leaving A, B.
    for (int i = 0; i < GetNodeCount();)
    {
        if (m_Nodes[i].renderer == nullptr)
        {
            // The last node may be moved here: look at the same index again.
            const int before = GetNodeCount();
            RemoveRenderer(i);
            // An unchanged count means the removal was only queued under a lock; stepping on keeps
            // the loop from repeating forever.
            if (GetNodeCount() == before)
                ++i;
        }
        else
            ++i;
    }
}

// The data is forgotten at once, while the rebuild waits for the next UpdateOcclusionDataIfNeeded
// call.
void SceneRendererRegistry::InvalidateOcclusionData()
{
    ClearOcclusionData();
    m_NeedsOcclusionSetup = true;
}

void SceneRendererRegistry::UpdateOcclusionDataIfNeeded()
{
    if (!m_NeedsOcclusionSetup)
        return;
    // Lowered before the set-up, so data that fails to match is not tried again until the next
    // invalidation.
    m_NeedsOcclusionSetup = false;
    InitializeOcclusionData();
}

// Does not requeue dirty bounds as RemoveRenderer does, so the dirty list must be empty
// beforehand.
void SceneRendererRegistry::SwapNodes(SceneHandle a, SceneHandle b)
{
    std::swap(m_Nodes[a], m_Nodes[b]);
    std::swap(m_NodeBounds[a], m_NodeBounds[b]);
    std::swap(m_Visibility[a], m_Visibility[b]);
    if (m_Nodes[a].renderer)
        m_Nodes[a].renderer->SetSceneHandle(a);
    if (m_Nodes[b].renderer)
        m_Nodes[b].renderer->SetSceneHandle(b);
}

// Expects every staticObjectIndex to be -1 on entry. On false some nodes are already marked and
// placeholders added, which the caller undoes with ClearOcclusionData.
bool SceneRendererRegistry::AssignStaticNodes(const SceneSettings& settings, int staticCount)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    const SceneSettings::RendererReferences& renderers = settings.GetPVSObjectsArray();
    for (int object = 0; object < staticCount; ++object)
    {
        const int user = runtime.GetObjectUserIndex(m_VisibilityData, object);
        // The object gets no node, so the count at the end falls short and the whole assignment
        // fails.
        if (user < 0 || size_t(user) >= renderers.size())
            continue;
        int node = -1;
        if (Object* referenced = ResolveTableClassReference(renderers[size_t(user)]))
            if (RendererBase* renderer = dynamic_cast<RendererBase*>(referenced))
            {
                const int handle = renderer->GetSceneHandle();
                // The handle alone is not enough: the node there must point back to this renderer.
                if (IsValidHandle(handle) && m_Nodes[handle].renderer == renderer)
                    node = handle;
            }
        if (node == -1)
        {
            // A baked object whose renderer is absent or not registered keeps its index with a placeholder.
            m_Nodes.push_back(SceneNode());
            m_NodeBounds.push_back(AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
            m_Visibility.push_back(0);
            node = GetNodeCount() - 1;
        }
        // A renderer named by two objects would leave one object without a node.
        if (m_Nodes[node].staticObjectIndex != -1)
            return false;
        m_Nodes[node].staticObjectIndex = object;
    }
    // Every static object needs its own node, and the nodes must reach every static index.
    int assigned = 0;
    for (const SceneNode& node : m_Nodes)
        assigned += node.staticObjectIndex != -1;
    return assigned == staticCount && staticCount <= GetNodeCount();
}

bool SceneRendererRegistry::TakeOcclusionFailureWarning()
{
    if (m_OcclusionFailureWarned)
        return false;
    m_OcclusionFailureWarned = true;
    return true;
}

void SceneRendererRegistry::InitializeOcclusionData()
{
    // Empties the dirty list first, because it holds indices and the nodes are about to be
    // reordered.
    UpdateDirtyBounds();
    ClearOcclusionData();
    m_OcclusionFailureWarned = false;
    const SceneSettings* settings = GetSceneSettings();
    const VisibilityData* data = settings ? settings->GetOcclusionData() : nullptr;
    if (!data)
        return;
    OcclusionServices& runtime = OcclusionServices::Get();
    m_VisibilityData = data;
    const int staticCount = runtime.GetStaticObjectCount(data);
    if (staticCount < 0 || !AssignStaticNodes(*settings, staticCount))
    {
        // Data that names objects this level lacks cannot be ordered safely: cull without it.
        WarningString("The level's occlusion data does not match its renderers; the level is culled without "
                      "occlusion.");
        ClearOcclusionData();
        return;
    }
    for (int index = 0; index < GetNodeCount(); ++index)
    {
        // Each exchange puts one node at its final place, so this ends.
        while (m_Nodes[index].staticObjectIndex != -1 && m_Nodes[index].staticObjectIndex != index)
            SwapNodes(index, m_Nodes[index].staticObjectIndex);
    }
    m_StaticNodeCount = staticCount;

    // The extra kRecordAlignment - 1 bytes leave room for an aligned block of
    // kVisibilityQueryBytes wherever the array starts.
    m_QueryMemory.resize_uninitialized(kVisibilityQueryBytes + kRecordAlignment - 1);
    m_Query = runtime.CreateVisibilityQuery(m_QueryMemory.data(), data);

    const int gateCount = runtime.GetGateCount(data);
    const SceneSettings::PortalReferences& portals = settings->GetPVSPortalsArray();
    // The static order stays in force on this return. The gate bits stay empty, so GetGateBits
    // gives null and SetPortalState changes nothing.
    if (!m_Query || gateCount <= 0 || portals.empty())
        return;
    const size_t gateBytes = runtime.GetGateStateBytes(data);
    // Rounds up to whole 32-bit words: 5 bytes take 2 words. All gates start at 0, which is
    // closed.
    m_GateBits.resize((gateBytes + 3) / 4, 0u);
    runtime.SetQueryGateStates(m_Query, m_GateBits.data(), gateBytes);
    const size_t objectCount = settings->GetPVSObjectsArray().size();
    for (int gate = 0; gate < gateCount; ++gate)
    {
        // Portals are numbered after the objects: with 100 objects, user index 103 is portal 3. An
        // index below 100 goes negative, wraps to a huge size_t and fails the range check.
        const size_t portal = size_t(int64_t(runtime.GetGateUserIndex(data, gate)) - int64_t(objectCount));
        if (portal >= portals.size())
            continue;
        if (auto* component = dynamic_cast<OcclusionPortal*>(ResolveTableClassReference(portals[portal])))
        {
            component->SetPortalIndex(gate);
            // The bits start closed, so a portal that is already open must set its own here.
            SetPortalState(gate, component->GetOpen());
        }
    }
}

void SceneRendererRegistry::SetPortalState(int gateIndex, bool open)
{
    if (!m_Query)
        return;
    OcclusionServices& runtime = OcclusionServices::Get();
    // The unsigned comparison also turns down negative indices, since -1 becomes the largest
    // unsigned value.
    if (unsigned(gateIndex) >= unsigned(runtime.GetGateCount(m_VisibilityData)))
    {
        ErrorString("Invalid portal index");
        return;
    }
    if (m_GateBits.empty() || size_t(gateIndex / 32) >= m_GateBits.size())
        return;
    // Gate 37 is bit 5 of word 1.
    const uint32_t bit = 1u << (gateIndex % 32);
    if (open)
        m_GateBits[size_t(gateIndex / 32)] |= bit;
    else
        m_GateBits[size_t(gateIndex / 32)] &= ~bit;
}

// ---- The one registry and the services the scene settings call.

void CreateSceneRendererRegistry()
{
    // A second call keeps the existing registry and its nodes.
    if (!s_SceneRendererRegistry)
        s_SceneRendererRegistry = new SceneRendererRegistry();
}

void DestroySceneRendererRegistry()
{
    delete s_SceneRendererRegistry;
    s_SceneRendererRegistry = nullptr;
}

SceneRendererRegistry* GetSceneRendererRegistryPtr()
{
    return s_SceneRendererRegistry;
}

SceneRendererRegistry& GetSceneRendererRegistry()
{
    return *s_SceneRendererRegistry;
}

namespace
{
// Holds no state and looks the registry up on each call, so one static object serves however often
// the registry is destroyed and created again.
class SceneRegistryForSettings : public SceneRendererRegistryInterface
{
public:
    void InvalidateOcclusion() override
    {
        if (s_SceneRendererRegistry)
            s_SceneRendererRegistry->InvalidateOcclusionData();
    }
    const VisibilityData* GetCurrentOcclusionData() const override
    {
        return s_SceneRendererRegistry ? s_SceneRendererRegistry->GetOcclusionData() : nullptr;
    }
};
SceneRegistryForSettings s_RegistryForSettings;

class SceneRendererServices : public RenderingServices
{
public:
    // The leading :: picks the free function; without it the method would call itself.
    void CreateSceneRendererRegistry() override { ::CreateSceneRendererRegistry(); }
    void DestroySceneRendererRegistry() override { ::DestroySceneRendererRegistry(); }
    SceneRendererRegistryInterface* GetSceneRendererRegistry() override
    {
        // The adapter itself always exists, so null is what tells the settings that there is no
        // registry.
        return s_SceneRendererRegistry ? &s_RegistryForSettings : nullptr;
    }
    LevelOfDetailRegistryInterface* GetLevelOfDetailRegistry() override { return GetLevelOfDetailRegistryPtr(); }
};
SceneRendererServices s_Services;

void InstallSceneRendererServices()
{
    RenderingServices::Install(&s_Services);
}

void RemoveSceneRendererServices()
{
    // Uninstalls only if these services are still the current ones, so another installed set is
    // left in place.
    if (&RenderingServices::Get() == &s_Services)
        RenderingServices::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_SceneRendererServicesInitializer(InstallSceneRendererServices,
                                                                       RemoveSceneRendererServices);
} // namespace
