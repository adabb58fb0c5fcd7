#pragma once
// The navigation manager: the one object that ties a scene's navigation
// components to the navigation core. It owns the crowd that simulates the
// agents, keeps the registries of agents, obstacles and off-mesh links, and
// runs the navigation step of every frame from the player loop's navigation
// hook (before the scripts' Update). NavMeshSettings' class start-up makes
// it and its clean-up ends it; the level's NavMeshSettings hands it the mesh:
//
//   GetNavMeshManager()->SetNavMesh(asset->GetTiledNavMesh(), asset->GetHeightProvider());
//   CrowdManager* crowd = GetNavMeshManager()->GetCrowd();      // null without a mesh
//
// The crowd exists while the mesh has a tile in slot 0; the registries
// outlive it, and components put themselves back into a new crowd. Main
// thread only.

#include "Runtime/Navigation/Managers/CrowdUpdateMarker.h"
#include "Runtime/Navigation/Managers/NavMeshRegistry.h"

#include <cstdint>

class CarvingRegistry;
class CrowdManager;
class HeightProvider;
class NavMeshAgent;
class NavMeshObstacle;
class NavMeshQuery;
class OffMeshLink;
class TiledNavMesh;

// An agent crossing an off-mesh link, kept across a refresh of the links:
// its registry position, the connection's tile and stored index (-1 for a
// run-time link) and the link's user id (0 without one).
struct OffMeshLinkFixup
{
    int agent;
    int tile;
    int connection;
    std::uint32_t userId;
};

class NavMeshManager
{
public:
    // What SetNavMesh gives a new crowd: room for 4 agents to start with, 100
    // path-search iterations an update, the largest agent radius 10 × tile 0's.
    static constexpr int kInitialAgents = 4;
    static constexpr int kPathIterations = 100;
    static constexpr float kAgentRadiusScale = 10.0f;

    NavMeshManager();
    virtual ~NavMeshManager();
    NavMeshManager(const NavMeshManager&) = delete;
    NavMeshManager& operator=(const NavMeshManager&) = delete;

    // The frame's navigation step: links, the crowd update (not when the
    // frame's delta time is 0) and the agents' write-back.
    virtual void Update();

    // Binds the manager to a mesh (both may be null): a crowd on it when it
    // has a tile in slot 0, none otherwise.
    void SetNavMesh(TiledNavMesh* mesh, const HeightProvider* provider);
    // Takes every component out of the crowd and frees the crowd.
    void DestroyCrowd();
    // A NavMesh asset's mesh goes: a crowd that runs on it goes first.
    void OnNavMeshDestroyed(const TiledNavMesh* mesh);
    // Every agent of the crowd takes the cost.
    void SetLayerCost(int area, float cost);

    CrowdManager* GetCrowd() const { return m_Crowd; }
    // Made by the first SetNavMesh; null before.
    CarvingRegistry* GetCarvingRegistry() const { return m_Carving; }
    // Null without a crowd: there is no valid navigation mesh.
    NavMeshQuery* GetNavMeshQuery() const;
    const TiledNavMesh* GetNavMesh() const;
    CrowdUpdateMarker& GetUpdateMarker() { return m_UpdateMarker; }

    NavMeshRegistry<NavMeshAgent>& GetAgents() { return m_Agents; }
    NavMeshRegistry<NavMeshObstacle>& GetObstacles() { return m_Obstacles; }
    NavMeshRegistry<OffMeshLink>& GetOffMeshLinks() { return m_Links; }

    // Around a change of the mesh's links, each crossing agent's link reference.
    void CollectOffMeshLinkRefs(dynamic_array<OffMeshLinkFixup>& entries) const;
    void RestoreOffMeshLinkRefs(const dynamic_array<OffMeshLinkFixup>& entries);

private:
    bool InitializeCrowd(const TiledNavMesh* mesh, const HeightProvider* provider, float walkableRadius);
    void SetupObstacleAvoidance();
    void OnCrowdReady();
    void RemoveAllFromCrowd();
    // Links that are dirty, or follow their transforms and moved, are built again.
    void RefreshOffMeshLinks();

    NavMeshRegistry<NavMeshAgent> m_Agents;
    NavMeshRegistry<NavMeshObstacle> m_Obstacles;
    NavMeshRegistry<OffMeshLink> m_Links;
    CrowdManager* m_Crowd;
    CarvingRegistry* m_Carving;
    CrowdUpdateMarker m_UpdateMarker;
};

// Makes the process's manager and puts its Update into the player loop's
// navigation hook; destroying takes both out again.
void CreateNavMeshManager();
void DestroyNavMeshManager();
// The process's manager; null before CreateNavMeshManager and after DestroyNavMeshManager.
NavMeshManager* GetNavMeshManager();
