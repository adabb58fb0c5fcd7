/*
 * Keeps one connection on the level's mesh in step with this component: either a baked connection,
 * steered through NavMeshSettings by its stored reference, or a run-time link that the mesh
 * creates and returns a reference for. Loading and enabling pick between the two. After that,
 * RefreshIfNeeded replaces the run-time link when the component is dirty or an end has moved. A
 * registry index of 0 or more means the manager lists the component, and a run-time reference of 0
 * means it has no link of its own on the mesh.
 */
#include "Runtime/Navigation/Components/OffMeshLink.h"

#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshLayers.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Transform/Transform.h"

IMPLEMENT_CLASS(OffMeshLink)
IMPLEMENT_OBJECT_SERIALIZE(OffMeshLink)

namespace
{
// The "Not Walkable" area: a link of it would lead nowhere an agent may go.
constexpr std::uint32_t kNotWalkableArea = 1;

TiledNavMesh* LevelMesh()
{
    NavMeshSettings* settings = GetNavMeshSettings();
    return settings ? settings->GetTiledNavMesh() : nullptr;
}

void SetConnectionActivated(PolyRef ref, bool activated)
{
    // A reference of 0 fails harmlessly.
    if (NavMeshSettings* settings = GetNavMeshSettings())
        settings->SetOffMeshConnectionActivated(ref, activated);
}

void SetConnectionCost(PolyRef ref, float cost)
{
    if (NavMeshSettings* settings = GetNavMeshSettings())
        settings->SetOffMeshConnectionCost(ref, cost);
}

// Reads b as three consecutive floats, and skips the square root because the caller compares
// against a squared radius.
float SquaredDistance(const Vector3f& a, const float* b)
{
    const float dx = a.x - b[0], dy = a.y - b[1], dz = a.z - b[2];
    return dx * dx + dy * dy + dz * dz;
}
} // namespace

OffMeshLink::OffMeshLink(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_NavMeshLayer(0), m_DtPolyRef(0), m_CostOverride(-1.0f), m_BiDirectional(true),
      m_Activated(true), m_AutoUpdatePositions(false), m_Dirty(false), m_LinkRef(0), m_ManagerIndex(-1)
{
}

OffMeshLink::~OffMeshLink()
{
    // The manager's list refers to the component itself, so the entry has to go before the object
    // does.
    RemoveRuntimeLink(true);
}

template <class TransferFunction>
void OffMeshLink::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_NavMeshLayer, "m_NavMeshLayer");
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_End, "m_End");
    transfer.Transfer(m_DtPolyRef, "m_DtPolyRef", kMetaFlagHidden);
    transfer.Transfer(m_CostOverride, "m_CostOverride");
    transfer.Align();
    transfer.Transfer(m_BiDirectional, "m_BiDirectional");
    transfer.Transfer(m_Activated, "m_Activated");
    transfer.Transfer(m_AutoUpdatePositions, "m_AutoUpdatePositions");
}

void OffMeshLink::Register()
{
    if (!IsRegistered())
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->GetOffMeshLinks().Add(*this);
}

void OffMeshLink::Unregister()
{
    if (IsRegistered())
        if (NavMeshManager* manager = GetNavMeshManager())
            manager->GetOffMeshLinks().Remove(*this);
}

void OffMeshLink::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The run-time link is not built here, as the component may not be enabled yet: listing it as
    // dirty leaves that to RefreshIfNeeded.
    if (m_DtPolyRef == 0 || m_AutoUpdatePositions)
    {
        m_Dirty = true;
        Register();
        return;
    }
    // A baked connection at fixed positions: no run-time link, nothing to refresh.
    RemoveRuntimeLink(true);
    NavMeshSettings* settings = GetNavMeshSettings();
    // Cost and activation are sent only once the connection has accepted this component's instance
    // ID.
    if (settings && settings->BindOffMeshConnection(m_DtPolyRef, std::uint32_t(GetInstanceID())))
    {
        settings->SetOffMeshConnectionCost(m_DtPolyRef, m_CostOverride);
        settings->SetOffMeshConnectionActivated(m_DtPolyRef, m_Activated);
    }
}

void OffMeshLink::AddToManager()
{
    if (m_DtPolyRef == 0)
        Refresh();
    else
        SetConnectionActivated(m_DtPolyRef, m_Activated);
}

void OffMeshLink::RemoveFromManager()
{
    if (m_DtPolyRef != 0)
        SetConnectionActivated(m_DtPolyRef, m_Activated);
    RemoveRuntimeLink(true);
}

bool OffMeshLink::Refresh()
{
    // Enabled, on a game object active in the hierarchy: a disabled link must
    // not put a way across on the mesh, whoever asks for the refresh.
    if (!IsAddedToManager())
        return false;
    // The baked connection goes off before the run-time link is added, so the two do not offer the
    // same crossing side by side.
    SetConnectionActivated(m_DtPolyRef, false);
    RemoveRuntimeLink(false);
    AddRuntimeLink();
    // Cleared even if AddRuntimeLink declined, so a link with a missing transform is not retried
    // every frame.
    m_Dirty = false;
    return true;
}

void OffMeshLink::RefreshIfNeeded()
{
    if (!m_Dirty && m_AutoUpdatePositions)
        m_Dirty = EndpointsMoved();
    // Refresh leaves the flag set when the link is disabled, so the rebuild stays due until it is
    // enabled.
    if (m_Dirty)
        Refresh();
}

void OffMeshLink::AddRuntimeLink()
{
    // Comes before the checks, so a link that cannot be built now is still listed and can be
    // refreshed later.
    Register();
    const Transform* start = m_Start;
    const Transform* end = m_End;
    TiledNavMesh* mesh = LevelMesh();
    // Areas above 31 have no bit in a mask and no cost: no link of them either.
    if (m_LinkRef != 0 || !m_Activated || !IsAddedToManager() || !start || !end ||
        m_NavMeshLayer == kNotWalkableArea || m_NavMeshLayer >= std::uint32_t(NavMeshLayers::kLayerCount) ||
        mesh == nullptr)
        return;
    const Vector3f from = start->GetPosition();
    const Vector3f to = end->GetPosition();
    m_LinkRef = mesh->AddDynamicOffMeshLink(&from.x, &to.x, std::uint32_t(GetInstanceID()), m_BiDirectional,
                                            int(m_NavMeshLayer));
    if (m_LinkRef != 0)
        mesh->SetOffMeshLinkCostOverride(m_LinkRef, m_CostOverride);
}

void OffMeshLink::RemoveRuntimeLink(bool unregister)
{
    if (unregister)
        Unregister();
    if (m_LinkRef == 0)
        return;
    if (TiledNavMesh* mesh = LevelMesh())
        mesh->RemoveDynamicOffMeshLink(m_LinkRef);
    // Cleared even when there is no mesh: AddRuntimeLink takes any other value for a live link and
    // would not build a new one.
    m_LinkRef = 0;
}

bool OffMeshLink::EndpointsMoved() const
{
    const Transform* start = m_Start;
    const Transform* end = m_End;
    const TiledNavMesh* mesh = LevelMesh();
    if (!start || !end || mesh == nullptr)
        return false;
    const DynamicOffMeshLink* link = m_LinkRef ? mesh->GetDynamicOffMeshLink(m_LinkRef) : nullptr;
    // A link that was dropped or never built counts as moved, which makes auto-update build it
    // again.
    if (link == nullptr)
        return true;
    const float radius2 = link->radius * link->radius;
    // With a radius of 0.5 the limit is 0.25: an end 0.4 away (0.16) keeps the link, one 0.6 away
    // (0.36) rebuilds it. Negating the test also makes a NaN position count as moved.
    return !(SquaredDistance(start->GetPosition(), link->start) < radius2 &&
             SquaredDistance(end->GetPosition(), link->end) < radius2);
}

void OffMeshLink::SetActivated(bool activated)
{
    if (activated == m_Activated)
        return;
    m_Activated = activated;
    if (m_DtPolyRef != 0)
        SetConnectionActivated(m_DtPolyRef, activated);
    else if (activated && m_LinkRef == 0)
        AddRuntimeLink();
    else if (!activated && m_LinkRef != 0)
        RemoveRuntimeLink(true);
}

bool OffMeshLink::GetOccupied() const
{
    const NavMeshManager* manager = GetNavMeshManager();
    const CrowdManager* crowd = manager ? manager->GetCrowd() : nullptr;
    return crowd && crowd->IsLinkOccupied(GetConnectionRef());
}

void OffMeshLink::SetCostOverride(float cost)
{
    if (cost == m_CostOverride)
        return;
    // Without a connection the reference is 0 and only the stored value changes; AddRuntimeLink
    // applies it when it builds the link.
    SetConnectionCost(GetConnectionRef(), cost);
    m_CostOverride = cost;
}

void OffMeshLink::SetNavMeshLayer(std::uint32_t layer)
{
    if (layer == m_NavMeshLayer)
        return;
    m_NavMeshLayer = layer;
    // The area is fixed when a link is added, so a change needs a rebuild. On a disabled link this
    // does nothing.
    Refresh();
}

Transform* OffMeshLink::GetStartTransform() const
{
    return m_Start;
}

void OffMeshLink::SetStartTransform(Transform* transform)
{
    m_Start = transform;
}

Transform* OffMeshLink::GetEndTransform() const
{
    return m_End;
}

void OffMeshLink::SetEndTransform(Transform* transform)
{
    m_End = transform;
}
