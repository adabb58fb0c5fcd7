#include "Runtime/Navigation/Managers/NavMeshManager.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Navigation/Carving/CarvingRegistry.h"
#include "Runtime/Navigation/Components/NavMeshAgent.h"
#include "Runtime/Navigation/Components/NavMeshObstacle.h"
#include "Runtime/Navigation/Components/OffMeshLink.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Runtime/ObjectModel/Object/Object.h"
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

NavMeshManager::NavMeshManager() : m_Crowd(nullptr), m_Carving(nullptr) {}

NavMeshManager::~NavMeshManager()
{
    DestroyCrowd();
    ZARVO_DELETE(m_Carving, kMemNavigation);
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
    // Already on it: the crowd and the mesh's run-time links stay as they are.
    if (m_Carving == nullptr)
        m_Carving = ZARVO_NEW(CarvingRegistry, kMemNavigation)();
    if (mesh && m_Crowd && GetNavMesh() == mesh)
        return;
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

// Registered components join a new crowd here and leave one in
// RemoveAllFromCrowd. The mesh a crowd starts on has no run-time links yet
// (or has dropped them): every link builds its own again at the next refresh.
void NavMeshManager::OnCrowdReady()
{
    for (size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i].EnsureInCrowd();
    for (size_t i = 0; i < m_Obstacles.size(); ++i)
        m_Obstacles[i].EnsureInCrowd();
    for (size_t i = 0; i < m_Links.size(); ++i)
        m_Links[i].MarkForReadd();
}

void NavMeshManager::RemoveAllFromCrowd()
{
    // The crowd is about to go (or to move to another mesh, where its old
    // agents stand idle until placed again): its agents are forgotten, not removed.
    for (size_t i = 0; i < m_Agents.size(); ++i)
    {
        if (m_Crowd && m_Agents[i].GetCrowdHandle() >= 0)
        {
            int handle = m_Agents[i].GetCrowdHandle();
            m_Crowd->RemoveAgent(handle);
        }
        m_Agents[i].ForgetCrowdAgent();
    }
    for (size_t i = 0; i < m_Obstacles.size(); ++i)
        m_Obstacles[i].RemoveFromCrowd();
    for (size_t i = 0; i < m_Links.size(); ++i)
        m_Links[i].ForgetRuntimeLink();
}

void NavMeshManager::CollectOffMeshLinkRefs(dynamic_array<OffMeshLinkFixup>& entries) const
{
    const TiledNavMesh* mesh = GetNavMesh();
    for (size_t i = 0; i < m_Agents.size(); ++i)
    {
        const int handle = m_Agents[i].GetCrowdHandle();
        const PolyRef ref = handle >= 0 ? m_Crowd->GetCurrentOffMeshLinkRef(handle) : 0;
        if (ref == 0 || mesh == nullptr)
            continue;
        OffMeshLinkFixup entry{int(i), int(mesh->DecodePolyIdTile(ref)), mesh->GetOffMeshConnectionIndex(ref), 0};
        if (entry.connection == -1 && NavStatusFailed(mesh->GetOffMeshLinkUserID(ref, &entry.userId)))
            entry.userId = 0;
        if (entry.connection != -1 || entry.userId != 0)
            entries.push_back(entry);
    }
}

void NavMeshManager::RestoreOffMeshLinkRefs(const dynamic_array<OffMeshLinkFixup>& entries)
{
    const TiledNavMesh* mesh = GetNavMesh();
    if (mesh == nullptr)
        return;
    for (const OffMeshLinkFixup& entry : entries)
    {
        if (entry.agent < 0 || size_t(entry.agent) >= m_Agents.size())
            continue;
        PolyRef ref = 0;
        const OffMeshLink* link =
            entry.userId != 0 ? dynamic_object_cast<OffMeshLink>(Object::IDToPointer(InstanceID(entry.userId))) : nullptr;
        if (link)
            ref = link->GetConnectionRef();
        else if (entry.connection != -1)
            ref = mesh->GetOffMeshConnectionRef(entry.tile, entry.connection);
        const int handle = m_Agents[size_t(entry.agent)].GetCrowdHandle();
        if (ref != 0 && handle >= 0)
            m_Crowd->SetCurrentOffMeshLinkRef(handle, ref);
    }
}

void NavMeshManager::RefreshOffMeshLinks()
{
    // A refresh may register or unregister the link itself: walk by index, from the end.
    for (size_t i = m_Links.size(); i-- > 0;)
        if (i < m_Links.size())
            m_Links[i].RefreshIfNeeded();
}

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
    // An agent in mid-jump keeps pointing at its link when the link is built again.
    dynamic_array<OffMeshLinkFixup> fixups(kMemTempAlloc);
    CollectOffMeshLinkRefs(fixups);
    if (m_Carving && m_Carving->Update())
    {
        // Rebuilt tiles dropped their run-time links, and their polygons
        // changed: links are built again, agents put back onto the mesh.
        for (size_t i = 0; i < m_Links.size(); ++i)
        {
            m_Links[i].RemoveRuntimeLinkFromMesh();
            m_Links[i].MarkForReadd();
        }
        for (size_t i = 0; i < m_Agents.size(); ++i)
            m_Agents[i].EnsureInCrowd();
    }
    RefreshOffMeshLinks();
    RestoreOffMeshLinkRefs(fixups);
    // Paused time moves nobody; links are brought up to date all the same.
    const TimeManager* time = GetTimeManager();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    if (dt == 0.0f)
        return;
    m_Crowd->Update(dt, &m_UpdateMarker);
    // Every agent decides on braking before any transform is written.
    for (size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i].PostUpdate();
    for (size_t i = 0; i < m_Agents.size(); ++i)
        m_Agents[i].WriteBackTransform(dt);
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
