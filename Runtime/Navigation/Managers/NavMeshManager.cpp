#include "Runtime/Navigation/Managers/NavMeshManager.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/Scene/Time/TimeManager.h"

namespace
{
NavMeshManager* s_Manager = nullptr;

void NavigationUpdate()
{
    if (s_Manager)
        s_Manager->Update();
}

// The adaptive sampling of avoidance sets 1 to 4; set 0 keeps the defaults.
struct AvoidanceSamples
{
    std::uint8_t divisions, rings, depth;
};
constexpr AvoidanceSamples kAvoidanceSets[4] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
} // namespace

NavMeshManager::NavMeshManager() : m_Crowd(nullptr) {}

NavMeshManager::~NavMeshManager()
{
    DestroyCrowd();
}

NavMeshQuery* NavMeshManager::GetNavMeshQuery() const
{
    return m_Crowd ? m_Crowd->GetNavMeshQuery() : nullptr;
}

const TiledNavMesh* NavMeshManager::GetNavMesh() const
{
    const NavMeshQuery* query = GetNavMeshQuery();
    return query ? query->GetAttachedNavMesh() : nullptr;
}

void NavMeshManager::SetNavMesh(TiledNavMesh* mesh, const HeightProvider* provider)
{
    const NavMeshTileHeader* header = mesh && mesh->GetMaxTiles() > 0 ? mesh->GetTile(0)->header : nullptr;
    if (header && InitializeCrowd(mesh, provider, header->walkableRadius))
    {
        SetupObstacleAvoidance();
        OnCrowdReady();
        return;
    }
    DestroyCrowd();
}

bool NavMeshManager::InitializeCrowd(const TiledNavMesh* mesh, const HeightProvider* provider, float walkableRadius)
{
    if (m_Crowd == nullptr)
    {
        m_Crowd = ZARVO_NEW(CrowdManager, kMemNavigation)();
        if (m_Crowd == nullptr || !m_Crowd->Init(kInitialAgents, kPathIterations))
            return false;
    }
    if (!m_Crowd->AttachNavMesh(mesh, walkableRadius * kAgentRadiusScale))
        return false;
    m_Crowd->SetHeightProvider(provider);
    return true;
}

void NavMeshManager::SetupObstacleAvoidance()
{
    const ObstacleAvoidanceParams base = m_Crowd->GetObstacleAvoidanceParams(0);
    for (int set = 1; set <= 4; ++set)
    {
        ObstacleAvoidanceParams params = base;
        params.divisions = kAvoidanceSets[set - 1].divisions;
        params.rings = kAvoidanceSets[set - 1].rings;
        params.depth = kAvoidanceSets[set - 1].depth;
        m_Crowd->SetObstacleAvoidanceParams(set, params);
    }
}

// Registered agents, obstacles and links join a new crowd here and leave one
// in RemoveAllFromCrowd; the registries hold none until those components do.
void NavMeshManager::OnCrowdReady() {}

void NavMeshManager::RemoveAllFromCrowd() {}

void NavMeshManager::DestroyCrowd()
{
    RemoveAllFromCrowd();
    if (m_Crowd == nullptr)
        return;
    m_Crowd->Purge();
    ZARVO_DELETE(m_Crowd, kMemNavigation);
    m_Crowd = nullptr;
}

void NavMeshManager::OnNavMeshDestroyed(const TiledNavMesh* mesh)
{
    if (m_Crowd && mesh && GetNavMesh() == mesh)
        DestroyCrowd();
}

void NavMeshManager::SetLayerCost(int area, float cost)
{
    if (m_Crowd)
        m_Crowd->SetAreaCostForAllAgents(area, cost);
}

void NavMeshManager::Update()
{
    if (m_Crowd == nullptr || m_Crowd->GetNavMeshQuery() == nullptr)
        return;
    // Paused time moves nobody (links and carving would still be brought up to date).
    const TimeManager* time = GetTimeManager();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    if (dt == 0.0f)
        return;
    m_Crowd->Update(dt, &m_UpdateMarker);
}

void CreateNavMeshManager()
{
    if (s_Manager)
        return;
    s_Manager = ZARVO_NEW(NavMeshManager, kMemNavigation)();
    GetPlayerLoopHooks().NavigationUpdate = NavigationUpdate;
}

void DestroyNavMeshManager()
{
    if (s_Manager == nullptr)
        return;
    if (GetPlayerLoopHooks().NavigationUpdate == NavigationUpdate)
        GetPlayerLoopHooks().NavigationUpdate = nullptr;
    ZARVO_DELETE(s_Manager, kMemNavigation);
    s_Manager = nullptr;
}

NavMeshManager* GetNavMeshManager()
{
    return s_Manager;
}
