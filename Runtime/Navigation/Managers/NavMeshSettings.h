#pragma once
// NavMeshSettings (manager slot 21): a level's navigation settings, which
// name the level's NavMesh asset. When the level's managers finish loading it
// builds the asset and hands its mesh to the navigation manager (or tells it
// there is none); off-mesh links reach the level's mesh through it. Its class
// start-up makes the navigation manager, and its clean-up ends it.

#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/NavStatus.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>

class NavMesh;
class TiledNavMesh;

class NavMeshSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshSettings, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    NavMeshSettings(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    void FinishLoading(ObjectLoadMode loadMode) override;

    void SetNavMesh(NavMesh* navMesh);
    // The level's asset, or null when it names none (or a missing one).
    NavMesh* GetNavMesh() const;
    // The asset's run-time mesh, or null.
    TiledNavMesh* GetTiledNavMesh() const;

    // A baked connection's user id; true when the mesh took it.
    bool BindOffMeshConnection(PolyRef ref, std::uint32_t userId);
    // A negative cost clears the connection's override.
    void SetOffMeshConnectionCost(PolyRef ref, float cost);
    NavStatus SetOffMeshConnectionActivated(PolyRef ref, bool activated);

protected:
    // The crowd goes with the level's settings.
    ~NavMeshSettings() override;

private:
    PPtr<NavMesh> m_NavMesh;
};

// The level's settings from slot 21, or null.
NavMeshSettings* GetNavMeshSettings();
