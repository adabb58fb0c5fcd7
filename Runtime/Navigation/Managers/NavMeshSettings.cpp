/*
 * Passes a level's serialized NavMesh asset on to the process's navigation manager, and forwards
 * off-mesh connection changes to that asset's mesh. Loading fills the asset reference in Transfer;
 * FinishLoading then builds the asset and binds its mesh. The manager belongs to the class, not to
 * an instance, so both places that use it check for null.
 */
#include "Runtime/Navigation/Managers/NavMeshSettings.h"

#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS_HAS_INIT(NavMeshSettings)

NavMeshSettings* GetNavMeshSettings()
{
    return dynamic_object_cast<NavMeshSettings>(GetManagerFromSlot(kManagerSlotNavMeshSettings));
}

NavMeshSettings::NavMeshSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}

NavMeshSettings::~NavMeshSettings()
{
    // The manager is null once CleanupClass has run; a settings object destroyed after that has no
    // crowd to take down.
    if (NavMeshManager* manager = GetNavMeshManager())
        manager->DestroyCrowd();
}

void NavMeshSettings::InitializeClass()
{
    CreateNavMeshManager();
}

void NavMeshSettings::CleanupClass()
{
    DestroyNavMeshManager();
}

template <class TransferFunction>
void NavMeshSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_NavMesh, "m_NavMesh");
}
IMPLEMENT_OBJECT_SERIALIZE(NavMeshSettings)

void NavMeshSettings::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    NavMeshManager* manager = GetNavMeshManager();
    NavMesh* navMesh = GetNavMesh();
    if (navMesh)
    {
        // GetTiledNavMesh below needs a built asset; one that is built already is handed on as it
        // is.
        if (!navMesh->IsBuilt())
            navMesh->Create();
        if (manager)
            manager->SetNavMesh(navMesh->GetTiledNavMesh(), navMesh->GetHeightProvider());
        return;
    }
    if (manager)
    {
        // Components leave the crowd while the manager is still bound to the old mesh; only then
        // is the mesh taken away.
        manager->DestroyCrowd();
        manager->SetNavMesh(nullptr, nullptr);
    }
}

void NavMeshSettings::SetNavMesh(NavMesh* navMesh)
{
    // Changes only the reference: the manager keeps its present mesh until FinishLoading runs.
    m_NavMesh = navMesh;
}

NavMesh* NavMeshSettings::GetNavMesh() const
{
    return m_NavMesh;
}

TiledNavMesh* NavMeshSettings::GetTiledNavMesh() const
{
    const NavMesh* navMesh = GetNavMesh();
    return navMesh ? navMesh->GetTiledNavMesh() : nullptr;
}

bool NavMeshSettings::BindOffMeshConnection(PolyRef ref, std::uint32_t userId)
{
    TiledNavMesh* mesh = GetTiledNavMesh();
    return mesh && mesh->SetOffMeshConnectionUserID(ref, userId) == NavStatusSuccess;
}

void NavMeshSettings::SetOffMeshConnectionCost(PolyRef ref, float cost)
{
    if (TiledNavMesh* mesh = GetTiledNavMesh())
        mesh->SetOffMeshLinkCostOverride(ref, cost);
}

NavStatus NavMeshSettings::SetOffMeshConnectionActivated(PolyRef ref, bool activated)
{
    TiledNavMesh* mesh = GetTiledNavMesh();
    return mesh ? mesh->ActivateOffMeshConnection(ref, activated) : NavStatusFailure;
}
