/*
 * Stores the crowd's agents, obstacles, move requests and path snapshots in growable arrays, and
 * keeps each agent's corridor in line with the navigation mesh. Init makes the storage and
 * AttachNavMesh the queries; until both have succeeded, AddAgent fails. Handles are plain array
 * indices, so they survive growth while pointers and references into the arrays do not. Move
 * requests only record a target and mark the agent pending, whereas SetAgentPath puts a finished
 * path into the corridor. A change of filter marks that path stale, and a negative remaining
 * distance means it has to be computed again.
 */
#include "Runtime/Navigation/Core/CrowdManager.h"

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/PathSearchSnapshot.h"
#include "Runtime/Navigation/Core/ProximityGrid.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace
{
// Size of the polygon buffer for the ray in ReplaceAgentOnMesh, and so the longest stopgap
// corridor that method can build.
constexpr int kMaxReplacePolys = 32;

// A new array of capacity elements holding the first count of old; old is
// freed only when the new one was made, so a failed growth changes nothing.
// The element types live in raw memory (an all-zero corridor is a valid empty
// one), so moving them is a copy of their bytes.
template <typename T>
T* GrowArray(T* old, int count, int capacity)
{
    // The count is widened to 64 bits before the byte size is worked out, so the multiplication
    // does not start in int.
    T* grown = NAV_ALLOC_ARRAY(T, NavArrayBytes(std::uint64_t(capacity), sizeof(T)));
    if (grown == nullptr)
        return nullptr;
    if (count > 0)
        std::memcpy(static_cast<void*>(grown), static_cast<const void*>(old), sizeof(T) * std::size_t(count));
    // The tail is zeroed because callers rely on it: a zero byte in m_ObstacleUsed means a free
    // slot, and Purge destroys the corridors of slots that never held an agent.
    std::memset(static_cast<void*>(grown + count), 0, sizeof(T) * std::size_t(capacity - count));
    return grown;
}

int DoubledCapacity(int capacity)
{
    // Gives 0, 1, 2, 4, 8 and so on; the special case is needed because doubling 0 would never
    // make room.
    return capacity == 0 ? 1 : capacity * 2;
}

// The arrays that grow with the agent capacity.
struct AgentArrays
{
    // GrowAgents and Purge fill this struct by position, so the order of the members must match
    // their initializer lists.
    CrowdAgent* agents;
    OffMeshAnimation* animations;
    QueryFilter* filters;
    MoveRequest* requests;
    int* active;
    PolyRef* occupied;

    bool Made() const { return agents && animations && filters && requests && active && occupied; }
    // Also called on a set that was only partly allocated, where some of the pointers are null.
    void Free()
    {
        NAV_FREE(agents);
        NAV_FREE(animations);
        NAV_FREE(filters);
        NAV_FREE(requests);
        NAV_FREE(active);
        NAV_FREE(occupied);
        *this = AgentArrays{};
    }
};
} // namespace

CrowdManager::CrowdManager()
    : m_AgentCapacity(0), m_FreeAgent(0), m_MaxPathIterations(0), m_Agents(nullptr), m_Animations(nullptr),
      m_Filters(nullptr), m_Grid(nullptr), m_PathResult(nullptr), m_OccupiedLinks(nullptr), m_OccupiedLinkCount(0),
      m_ActiveAgents(nullptr), m_ActiveAgentCount(0), m_ActiveObstacles(nullptr), m_ActiveObstacleCount(0),
      m_ObstacleCapacity(0), m_ObstacleCount(0), m_ObstacleUsed(nullptr), m_Obstacles(nullptr),
      m_SnapshotsEnabled(0), m_Snapshots(nullptr), m_SnapshotCount(0), m_SnapshotCapacity(0),
      m_QueryExtents{0, 0, 0}, m_MoveRequests(nullptr), m_MoveRequestCount(0), m_NavQuery(nullptr),
      m_SliceQueries{}, m_LastSliceCount(0)
{
    for (ObstacleAvoidanceParams& params : m_AvoidanceParams)
        params = ObstacleAvoidanceParams::Defaults();
}

CrowdManager::~CrowdManager()
{
    Purge();
}

void CrowdManager::Purge()
{
    // The corridors own memory of their own and live inside the agent array, so they must be
    // destroyed before that array is freed. All slots are visited, used or not.
    for (int i = 0; i < m_AgentCapacity; ++i)
        m_Agents[i].corridor.Destroy();
    AgentArrays{m_Agents, m_Animations, m_Filters, m_MoveRequests, m_ActiveAgents, m_OccupiedLinks}.Free();
    NAV_FREE(m_ObstacleUsed);
    NAV_FREE(m_Obstacles);
    NAV_FREE(m_ActiveObstacles);
    NAV_FREE(m_PathResult);
    m_Agents = nullptr;
    m_Animations = nullptr;
    m_Filters = nullptr;
    m_MoveRequests = nullptr;
    m_ActiveAgents = nullptr;
    m_OccupiedLinks = nullptr;
    m_ObstacleUsed = nullptr;
    m_Obstacles = nullptr;
    m_ActiveObstacles = nullptr;
    m_PathResult = nullptr;
    // Counts and capacities go to zero along with the pointers, which lets Init run again on the
    // same object and makes a second Purge harmless.
    m_AgentCapacity = m_FreeAgent = 0;
    m_ObstacleCapacity = m_ObstacleCount = 0;
    m_ActiveAgentCount = m_ActiveObstacleCount = m_OccupiedLinkCount = m_MoveRequestCount = 0;
    DestroyProximityGrid(m_Grid);
    m_Grid = nullptr;
    for (int i = 0; i < m_SnapshotCount; ++i)
        DestroySnapshotHolder(m_Snapshots[i]);
    NAV_FREE(m_Snapshots);
    m_Snapshots = nullptr;
    m_SnapshotCount = m_SnapshotCapacity = 0;
    m_PathQueue.Purge();
    DestroyNavMeshQuery(m_NavQuery);
    m_NavQuery = nullptr;
    for (NavMeshQuery*& query : m_SliceQueries)
    {
        DestroyNavMeshQuery(query);
        query = nullptr;
    }
    m_LastSliceCount = 0;
}

bool CrowdManager::Init(int maxAgents, int maxPathIterations)
{
    Purge();
    m_MaxPathIterations = maxPathIterations;
    for (ObstacleAvoidanceParams& params : m_AvoidanceParams)
        params = ObstacleAvoidanceParams::Defaults();
    // 0 is a crowd that makes its first slot with its first agent.
    m_PathResult = NAV_ALLOC_ARRAY(PolyRef, sizeof(PolyRef) * kMaxPathResult);
    // Any failed allocation purges everything, so a failed Init leaves an empty crowd and not one
    // with agents but no obstacles.
    if (m_PathResult == nullptr || (maxAgents > 0 && (!GrowAgents(maxAgents) || !GrowObstacles(maxAgents))))
    {
        Purge();
        return false;
    }
    return true;
}

bool CrowdManager::AttachNavMesh(const TiledNavMesh* nav, float maxAgentRadius)
{
    if (nav == nullptr || !m_PathQueue.Init(kMaxPathResult, kPathQueueNodes, nav))
        return false;
    NavMeshQuery* query = CreateNavMeshQuery(nav, kCrowdQueryNodes);
    if (query == nullptr)
        return false;
    // Starts as all nulls, so the clean-up loop can pass every entry to DestroyNavMeshQuery even
    // if creation stopped halfway.
    NavMeshQuery* slices[kSliceQueries] = {};
    for (NavMeshQuery*& slice : slices)
        if ((slice = CreateNavMeshQuery(nav, 0)) == nullptr)
        {
            for (NavMeshQuery* made : slices)
                DestroyNavMeshQuery(made);
            DestroyNavMeshQuery(query);
            return false;
        }
    // The old queries are destroyed only now that all the new ones exist; a failure above keeps
    // the previous ones in place.
    DestroyNavMeshQuery(m_NavQuery);
    m_NavQuery = query;
    for (int i = 0; i < kSliceQueries; ++i)
    {
        DestroyNavMeshQuery(m_SliceQueries[i]);
        m_SliceQueries[i] = slices[i];
    }
    // Half-size of the box searched for a polygon around a position: a largest radius of 0.5 gives
    // 1.0, 0.75 and 1.0.
    m_QueryExtents[0] = 2.0f * maxAgentRadius;
    m_QueryExtents[1] = 1.5f * maxAgentRadius;
    m_QueryExtents[2] = 2.0f * maxAgentRadius;

    // The path queue's requests went with its old query, and the agents'
    // polygons and links belong to the old mesh: every agent waits, idle, to
    // be placed on the new one.
    m_MoveRequestCount = 0;
    m_OccupiedLinkCount = 0;
    const float origin[3] = {0, 0, 0};
    for (int i = 0; i < m_AgentCapacity; ++i)
    {
        CrowdAgent& agent = m_Agents[i];
        m_Animations[i].linkRef = 0;
        // A free slot must be skipped, because its neighbourCount holds the index of the next free
        // slot and clearing it would break the free list.
        if (!agent.active)
            continue;
        // A position is kept only if the corridor could be made for the new mesh. Either way the
        // first polygon is 0 and the corridor invalid, so the agent counts as not placed.
        if (agent.corridor.Init(nav, kMaxPathResult))
            agent.corridor.Reset(0, agent.npos);
        else
            agent.corridor.Reset(0, origin);
        agent.corridor.SetValid(false);
        agent.boundary.Reset();
        agent.state = kCrowdAgentIdle;
        agent.pending = 0;
        agent.cornerCount = 0;
        agent.neighbourCount = 0;
        agent.remainingDistance = -1.0f;
    }
    return true;
}

void CrowdManager::SetHeightProvider(const HeightProvider* provider)
{
    // The provider is not remembered here, and AttachNavMesh does not pass one to the queries it
    // creates, so set it again after attaching a mesh.
    if (m_NavQuery)
        m_NavQuery->SetHeightProvider(provider);
    for (NavMeshQuery* query : m_SliceQueries)
        if (query)
            query->SetHeightProvider(provider);
    m_PathQueue.SetHeightProvider(provider);
}

const TiledNavMesh* CrowdManager::GetNavMesh() const
{
    return m_NavQuery ? m_NavQuery->GetAttachedNavMesh() : nullptr;
}

void CrowdManager::SetObstacleAvoidanceParams(int index, const ObstacleAvoidanceParams& params)
{
    if (index >= 0 && index < kAvoidanceParamSets)
        m_AvoidanceParams[index] = params;
}

const ObstacleAvoidanceParams& CrowdManager::GetObstacleAvoidanceParams(int index) const
{
    // An index out of range reads set 0, whereas the setter ignores such an index.
    return m_AvoidanceParams[index >= 0 && index < kAvoidanceParamSets ? index : 0];
}

bool CrowdManager::RecreateGrid()
{
    // Four entries per slot, capped at 65535: 100 agents and 28 obstacles give 512, and from 16384
    // slots on the cap applies. The 64-bit sum keeps large capacities from overflowing before the
    // cap is tested.
    const std::int64_t items = 4 * (std::int64_t(m_AgentCapacity) + m_ObstacleCapacity);
    ProximityGrid* grid = CreateProximityGrid();
    if (grid == nullptr || !grid->Init(items > 0xFFFF ? 0xFFFF : int(items)))
    {
        DestroyProximityGrid(grid);
        return false;
    }
    // The old grid is replaced only by one that initialized, so a failure leaves the previous grid
    // in use.
    DestroyProximityGrid(m_Grid);
    m_Grid = grid;
    return true;
}

bool CrowdManager::GrowAgents(int capacity)
{
    const int old = m_AgentCapacity;
    // All six arrays are made before any old one is freed, so running out of memory leaves the
    // crowd as it was. The active list is not carried over.
    AgentArrays grown{GrowArray(m_Agents, old, capacity),
                      GrowArray(m_Animations, old, capacity),
                      GrowArray(m_Filters, old, capacity),
                      GrowArray(m_MoveRequests, m_MoveRequestCount, capacity),
                      GrowArray(m_ActiveAgents, 0, capacity),
                      GrowArray(m_OccupiedLinks, m_OccupiedLinkCount, capacity)};
    if (!grown.Made())
    {
        grown.Free();
        return false;
    }
    for (int i = old; i < capacity; ++i)
    {
        // Zeroed bytes are not a usable filter, so each new slot gets a properly constructed one.
        grown.filters[i] = QueryFilter();
        grown.agents[i].boundary.Reset();
        grown.agents[i].active = 0;
        // Free slots form a list through neighbourCount, ending at the capacity. Growing from 2 to
        // 4 links slot 2 to 3 and slot 3 to 4, and 4 equals the new capacity, which means full.
        grown.agents[i].neighbourCount = i + 1;
        grown.animations[i].linkRef = 0;
    }
    AgentArrays{m_Agents, m_Animations, m_Filters, m_MoveRequests, m_ActiveAgents, m_OccupiedLinks}.Free();
    m_Agents = grown.agents;
    m_Animations = grown.animations;
    m_Filters = grown.filters;
    m_MoveRequests = grown.requests;
    m_ActiveAgents = grown.active;
    m_OccupiedLinks = grown.occupied;
    m_AgentCapacity = capacity;
    // The list restarts at the first new slot, so growth must happen only when no old slot is
    // free; otherwise those slots would be lost.
    m_FreeAgent = old;
    // The grid is sized for the capacities; without it the agents still walk,
    // only without neighbours, until the next growth makes one.
    RecreateGrid();
    return true;
}

bool CrowdManager::GrowObstacles(int capacity)
{
    const int old = m_ObstacleCapacity;
    std::uint8_t* used = GrowArray(m_ObstacleUsed, old, capacity);
    CrowdObstacle* obstacles = GrowArray(m_Obstacles, old, capacity);
    int* active = GrowArray(m_ActiveObstacles, 0, capacity);
    // As with the agents, it is all or nothing: the old arrays stay until the three new ones
    // exist.
    if (!used || !obstacles || !active)
    {
        NAV_FREE(used);
        NAV_FREE(obstacles);
        NAV_FREE(active);
        return false;
    }
    NAV_FREE(m_ObstacleUsed);
    NAV_FREE(m_Obstacles);
    NAV_FREE(m_ActiveObstacles);
    m_ObstacleUsed = used;
    m_Obstacles = obstacles;
    m_ActiveObstacles = active;
    m_ObstacleCapacity = capacity;
    RecreateGrid();
    return true;
}

int CrowdManager::GetAgentCount() const
{
    int count = 0;
    for (int i = 0; i < m_AgentCapacity; ++i)
        count += m_Agents[i].active ? 1 : 0;
    return count;
}

// ---- Agents ----

bool CrowdManager::AddAgent(int& handle, const float* pos, const CrowdAgentParams& params)
{
    handle = -1;
    if (m_NavQuery == nullptr)
        return false;
    // Growth has to come before the reference to the slot is taken, since it moves the whole agent
    // array.
    if (m_FreeAgent == m_AgentCapacity && !GrowAgents(DoubledCapacity(m_AgentCapacity)))
        return false;
    const int index = m_FreeAgent;
    CrowdAgent& agent = m_Agents[index];

    QueryFilter filter;
    filter.SetIncludeFlags(params.walkableMask);
    PolyRef ref = 0;
    float nearest[3];
    // The agent is placed on the nearest polygon its mask allows, not at pos itself. If there is
    // none within the extents, the call fails.
    m_NavQuery->FindNearestPoly(pos, m_QueryExtents, filter, &ref, nearest);
    if (ref == 0)
        return false;
    if (!agent.corridor.Init(m_NavQuery->GetAttachedNavMesh(), kMaxPathResult))
        return false;
    // The slot leaves the free list only after every step that can fail, so a failed call needs no
    // undoing. The next index must be read before neighbourCount is cleared below.
    m_FreeAgent = agent.neighbourCount;

    // Overwrites the whole filter, so area costs set for an earlier agent in this slot do not
    // carry over.
    m_Filters[index] = filter;
    agent.corridor.Reset(ref, nearest);
    agent.boundary.Reset();
    agent.params = params;
    agent.neighbourCount = 0;
    agent.cornerCount = 0;
    for (float* v : {agent.disp, agent.dvel, agent.vel, agent.nvel, agent.actualVelocity})
        v[0] = v[1] = v[2] = 0.0f;
    agent.topologyTimer = 0.0f;
    agent.desiredSpeed = 0.0f;
    VecCopy(agent.npos, nearest);
    agent.pending = 0;
    agent.state = kCrowdAgentIdle;
    agent.active = 1;
    agent.stopped = 0;
    agent.braking = 0;
    agent.remainingDistance = -1.0f;
    std::memset(&m_Animations[index], 0, sizeof(OffMeshAnimation));
    handle = index;
    return true;
}

void CrowdManager::RemoveAgent(int& handle)
{
    if (handle < 0 || handle >= m_AgentCapacity)
        return;
    // Gives up the link being crossed while the slot still knows it; otherwise the link would stay
    // marked as occupied.
    FinishOffMeshTraversal(handle);
    CrowdAgent& agent = m_Agents[handle];
    agent.active = 0;
    agent.pending = 0;
    agent.corridor.Destroy();
    // Pushes the slot on the front of the free list, so the next AddAgent reuses it. The handle
    // must name an agent in use, as a slot may be in the list only once.
    agent.neighbourCount = m_FreeAgent;
    m_FreeAgent = handle;
    handle = -1;
}

void CrowdManager::SetAgentParams(int handle, const CrowdAgentParams& params)
{
    CrowdAgent& agent = m_Agents[handle];
    agent.params = params;
    QueryFilter& filter = m_Filters[handle];
    // Only a different mask makes the path stale, so other parameters can change every frame
    // without forcing a new search.
    if (filter.GetIncludeFlags() != params.walkableMask)
    {
        filter.SetIncludeFlags(params.walkableMask);
        InvalidateAgentPath(handle);
    }
}

void CrowdManager::SetAgentAreaCost(int handle, int area, float cost)
{
    if (area < 0 || area >= kNavMeshMaxAreas)
        return;
    QueryFilter& filter = m_Filters[handle];
    // An equal cost returns early and spares the agent a new path search.
    if (filter.GetAreaCost(area) == cost)
        return;
    filter.SetAreaCost(area, cost);
    InvalidateAgentPath(handle);
}

void CrowdManager::SetAreaCostForAllAgents(int area, float cost)
{
    for (int i = 0; i < m_AgentCapacity; ++i)
        if (m_Agents[i].active)
            SetAgentAreaCost(i, area, cost);
}

void CrowdManager::SetAgentAreaCosts(int handle, const float* costs, int count)
{
    // Unlike SetAgentAreaCost, this does not mark the path stale. Costs beyond the number of areas
    // are ignored.
    QueryFilter& filter = m_Filters[handle];
    for (int i = 0; i < count && i < kNavMeshMaxAreas; ++i)
        filter.SetAreaCost(i, costs[i]);
}

void CrowdManager::InvalidateAgentPath(int handle)
{
    CrowdAgent& agent = m_Agents[handle];
    // An agent standing in a single-polygon, complete corridor without corners has no path to
    // search again, so it is left alone.
    if (agent.cornerCount > 0 || agent.corridor.GetPathCount() > 1 || agent.corridor.IsPartial())
        agent.corridor.MarkStale(true);
    if (!agent.pending)
        return;
    // A search already in the queue was started with the old filter, so its result must not be
    // used. Requests in other states have no queue entry to invalidate.
    if (const MoveRequest* request = FindMoveRequest(handle))
        if (request->state == kMoveRequestWaitingForQueue && request->queueHandle != 0)
            m_PathQueue.InvalidateRequest(request->queueHandle);
}

MoveRequest* CrowdManager::FindMoveRequest(int handle)
{
    // There is at most one request per agent, so the first match is the one. The pointer is good
    // only until the array grows or its entries move.
    for (int i = 0; i < m_MoveRequestCount; ++i)
        if (m_MoveRequests[i].agentIndex == handle)
            return &m_MoveRequests[i];
    return nullptr;
}

MoveRequest* CrowdManager::FindOrAddMoveRequest(int handle, bool* added)
{
    *added = false;
    if (MoveRequest* request = FindMoveRequest(handle))
        return request;
    if (m_MoveRequestCount >= m_AgentCapacity)
        return nullptr;
    MoveRequest* request = &m_MoveRequests[m_MoveRequestCount++];
    // The entry may hold leftovers of an earlier request, so it is cleared before it gets its
    // owner.
    std::memset(request, 0, sizeof(*request));
    request->agentIndex = handle;
    *added = true;
    return request;
}

bool CrowdManager::RequestMoveTarget(int handle, PolyRef ref, const float* pos)
{
    bool added;
    MoveRequest* request = FindOrAddMoveRequest(handle, &added);
    if (request == nullptr)
        return false;
    request->state = kMoveRequestRequesting;
    request->targetRef = ref;
    VecCopy(request->targetPos, pos);
    // Lets go of any search queued for the old target: with the handle at 0, the request no longer
    // refers to it.
    request->queueHandle = 0;
    request->path[0] = ref;
    request->npath = 1;
    // A new target supersedes a move of the old one not yet made.
    request->adjustRef = 0;
    request->adjustPos[0] = request->adjustPos[1] = request->adjustPos[2] = 0.0f;
    CrowdAgent& agent = m_Agents[handle];
    // An agent on a link keeps that state and finishes crossing before it walks towards the new
    // target.
    if (agent.state != kCrowdAgentOffMesh)
        agent.state = kCrowdAgentWalking;
    agent.pending = 1;
    return true;
}

bool CrowdManager::AdjustMoveTarget(int handle, PolyRef ref, const float* pos)
{
    bool added;
    MoveRequest* request = FindOrAddMoveRequest(handle, &added);
    if (request == nullptr)
        return false;
    // With no request under way, this entry only moves the target. An existing request keeps its
    // state and carries the adjustment along with it.
    if (added)
        request->state = kMoveRequestAdjustOnly;
    request->adjustRef = ref;
    VecCopy(request->adjustPos, pos);
    CrowdAgent& agent = m_Agents[handle];
    if (agent.state != kCrowdAgentOffMesh)
        agent.state = kCrowdAgentWalking;
    agent.pending = 1;
    return true;
}

void CrowdManager::ResetMoveTarget(int handle)
{
    // Must come first: it moves the agent to the end of the link and sets it walking, while the
    // lines below rely on that position and then make it idle.
    FinishOffMeshTraversal(handle);
    CrowdAgent& agent = m_Agents[handle];
    agent.cornerCount = 0;
    agent.pending = 0;
    agent.corridor.Reset(agent.corridor.GetFirstPoly(), agent.npos);
    agent.remainingDistance = -1.0f;
    agent.state = kCrowdAgentIdle;
    agent.dvel[0] = agent.dvel[1] = agent.dvel[2] = 0.0f;
}

void CrowdManager::FinishOffMeshTraversal(int handle)
{
    OffMeshAnimation& animation = m_Animations[handle];
    if (animation.linkRef == 0)
        return;
    // Frees the link before its reference is cleared. The agent then jumps straight to the end
    // point instead of stopping partway across.
    RemoveOccupiedLink(animation.linkRef);
    animation.linkRef = 0;
    CrowdAgent& agent = m_Agents[handle];
    agent.state = kCrowdAgentWalking;
    VecCopy(agent.npos, animation.endPos);
}

void CrowdManager::SetAgentPath(int handle, const float* startPos, const float* target, const PolyRef* path, int npath,
                                bool partial)
{
    FinishOffMeshTraversal(handle);
    CrowdAgent& agent = m_Agents[handle];
    const QueryFilter& filter = m_Filters[handle];
    PathCorridor& corridor = agent.corridor;
    agent.cornerCount = 0;
    agent.remainingDistance = -1.0f;
    // The agent's current polygon, read before the corridor changes: the new path has to pass
    // through it or be reachable from it.
    const PolyRef s = corridor.GetFirstPoly();
    auto resetInvalid = [&]() {
        corridor.Reset(s, agent.npos);
        corridor.SetValid(false);
        agent.state = kCrowdAgentIdle;
    };
    if (npath <= 0 || path == nullptr || m_NavQuery == nullptr)
    {
        resetInvalid();
        return;
    }
    int at = -1;
    for (int i = 0; i < npath && at < 0; ++i)
        if (path[i] == s)
            at = i;
    // The agent may have walked on while the path was searched, so the part behind it is dropped.
    // For path 10, 20, 30, 40 and an agent on 30, at is 2 and the corridor becomes 30, 40.
    if (at >= 0)
    {
        for (int i = at; i < npath; ++i)
            if (!m_NavQuery->PassFilter(path[i], filter))
            {
                resetInvalid();
                return;
            }
        corridor.SetCorridor(target, m_NavQuery, path + at, npath - at, partial);
    }
    else
    {
        // The path does not contain the agent's polygon, so the corridor is laid from the path's
        // start and moved to where the agent stands. Unless that ends in the agent's own polygon,
        // the path does not connect and is refused.
        corridor.SetCorridor(target, m_NavQuery, path, npath, partial);
        corridor.SetPos(startPos);
        corridor.MovePosition(agent.npos, m_NavQuery, filter);
        if (corridor.GetFirstPoly() != s)
        {
            resetInvalid();
            return;
        }
    }
    // Corners are found at once, so GetSteeringTarget has a current corner without waiting for an
    // update.
    corridor.FindCorners(agent.cornerVerts, agent.cornerFlags, agent.cornerPolys, &agent.cornerCount,
                         CrowdAgent::kMaxCorners, m_NavQuery);
    agent.state = kCrowdAgentWalking;
}

void CrowdManager::MoveAgent(int handle, const float* pos)
{
    CrowdAgent& agent = m_Agents[handle];
    if (m_NavQuery)
        agent.corridor.MovePosition(pos, m_NavQuery, m_Filters[handle]);
    // Takes the position the corridor reached, not the one asked for, so the agent stays on the
    // surface.
    VecCopy(agent.npos, agent.corridor.GetPos());
    agent.remainingDistance = -1.0f;
}

void CrowdManager::SetAgentPosition(int handle, const float* pos)
{
    CrowdAgent& agent = m_Agents[handle];
    VecCopy(agent.npos, pos);
    agent.remainingDistance = -1.0f;
    // A moving agent only gets the new position and keeps its corridor. An idle one has no path to
    // lose, so its corridor moves along and shrinks to a single polygon.
    if (agent.state != kCrowdAgentIdle || m_NavQuery == nullptr)
        return;
    agent.corridor.MovePosition(pos, m_NavQuery, m_Filters[handle]);
    agent.corridor.Reset(agent.corridor.GetFirstPoly(), agent.corridor.GetPos());
    VecCopy(agent.npos, agent.corridor.GetPos());
    agent.cornerCount = 0;
}

void CrowdManager::SetAgentVelocity(int handle, const float* vel)
{
    VecCopy(m_Agents[handle].vel, vel);
}

bool CrowdManager::ReplaceAgentOnMesh(int handle)
{
    CrowdAgent& agent = m_Agents[handle];
    const QueryFilter& filter = m_Filters[handle];
    PathCorridor& corridor = agent.corridor;
    PolyRef ref = 0;
    float nearest[3];
    if (m_NavQuery)
        m_NavQuery->FindNearestPoly(corridor.GetPos(), m_QueryExtents, filter, &ref, nearest);
    // Also taken when there is no query, so the code below can use m_NavQuery without a check.
    if (ref == 0)
    {
        ResetMoveTarget(handle);
        corridor.SetValid(false);
        agent.cornerCount = 0;
        return false;
    }
    VecCopy(agent.npos, nearest);
    corridor.Reset(ref, nearest);
    // Stale and partial together mark this corridor as a stopgap that still needs a proper path.
    corridor.MarkStale(true);
    corridor.SetPartial(true);
    if (agent.cornerCount == 0)
        return true;

    float corner[3];
    VecCopy(corner, &agent.cornerVerts[0]);
    PolyRef crossed[kMaxReplacePolys];
    int ncrossed = 0;
    float t = 0.0f, hit[3], normal[3];
    // Looks straight towards the old first corner, so the agent can keep heading there over
    // polygons that exist until a new path comes.
    m_NavQuery->Raycast(ref, nearest, corner, filter, &t, hit, normal, crossed, &ncrossed, kMaxReplacePolys);
    if (ncrossed == 0)
    {
        VecCopy(&agent.cornerVerts[0], nearest);
        agent.cornerPolys[0] = ref;
    }
    else
    {
        // A ray that meets no wall can report a t above 1, so it is cut to the corner itself. With
        // the corner 10 units away, a t of 0.3 puts the new one 3 units along.
        if (t > 1.0f)
            t = 1.0f;
        float p[3];
        VecLerp(p, nearest, corner, t);
        corridor.SetCorridor(p, m_NavQuery, crossed, ncrossed, true);
        VecCopy(&agent.cornerVerts[0], p);
        agent.cornerPolys[0] = crossed[ncrossed - 1];
    }
    // Marking the only corner as the end gives the agent a finite remaining distance along this
    // stopgap.
    agent.cornerFlags[0] = kStraightPathEnd;
    agent.cornerCount = 1;
    return true;
}

const float* CrowdManager::GetSteeringTarget(int handle) const
{
    const CrowdAgent& agent = m_Agents[handle];
    return agent.cornerCount > 0 ? &agent.cornerVerts[0] : agent.corridor.GetTarget();
}

float CrowdManager::ComputeRemainingDistance(const CrowdAgent& agent)
{
    const float infinity = std::numeric_limits<float>::infinity();
    if (agent.cornerCount > 0)
    {
        // The corners stop short of the target, so the length of the rest is unknown and infinity
        // is reported. Otherwise the legs are added: 3 to the first corner and 4 to the last give
        // 7.
        if (!(agent.cornerFlags[agent.cornerCount - 1] & kStraightPathEnd))
            return infinity;
        float distance = VecDist(agent.npos, &agent.cornerVerts[0]);
        for (int i = 1; i < agent.cornerCount; ++i)
            distance += VecDist(&agent.cornerVerts[(i - 1) * 3], &agent.cornerVerts[i * 3]);
        return distance;
    }
    return agent.corridor.GetPathCount() == 1 ? VecDist(agent.npos, agent.corridor.GetTarget()) : infinity;
}

float CrowdManager::GetRemainingDistance(int handle)
{
    CrowdAgent& agent = m_Agents[handle];
    // Zero or more is a cached result, infinity included. It holds until a move, a new path or a
    // reset sets it back to -1.
    if (agent.remainingDistance >= 0.0f)
        return agent.remainingDistance;
    // Not stored, so the distance is worked out afresh once the link is behind the agent.
    if (agent.state == kCrowdAgentOffMesh)
        return std::numeric_limits<float>::infinity();
    if (m_NavQuery)
        agent.corridor.FindCorners(agent.cornerVerts, agent.cornerFlags, agent.cornerPolys, &agent.cornerCount,
                                   CrowdAgent::kMaxCorners, m_NavQuery);
    agent.remainingDistance = ComputeRemainingDistance(agent);
    return agent.remainingDistance;
}

bool CrowdManager::IsLinkOccupied(PolyRef ref) const
{
    // A reference of 0 is not found, as MarkLinkOccupied does not add it.
    for (int i = 0; i < m_OccupiedLinkCount; ++i)
        if (m_OccupiedLinks[i] == ref)
            return true;
    return false;
}

void CrowdManager::MarkLinkOccupied(PolyRef ref)
{
    // Each agent holds at most one link, so the list never needs more room than the agents.
    if (ref != 0 && !IsLinkOccupied(ref) && m_OccupiedLinkCount < m_AgentCapacity)
        m_OccupiedLinks[m_OccupiedLinkCount++] = ref;
}

void CrowdManager::RemoveOccupiedLink(PolyRef ref)
{
    for (int i = 0; i < m_OccupiedLinkCount; ++i)
        if (m_OccupiedLinks[i] == ref)
        {
            // The last entry fills the gap, so the order of the list is not kept: removing 5 from
            // 5, 7, 9 leaves 9, 7.
            m_OccupiedLinks[i] = m_OccupiedLinks[--m_OccupiedLinkCount];
            return;
        }
}

// ---- Obstacles ----

bool CrowdManager::AddObstacle(int& handle)
{
    handle = -1;
    int index = -1;
    if (m_ObstacleCount == m_ObstacleCapacity)
    {
        const int first = m_ObstacleCapacity;
        if (!GrowObstacles(DoubledCapacity(m_ObstacleCapacity)))
            return false;
        // The first slot past the old capacity is new and therefore free, so no search is needed.
        index = first;
    }
    else
    {
        // Finds the lowest free slot. One must exist, since the count is below the capacity.
        for (int i = 0; i < m_ObstacleCapacity && index < 0; ++i)
            if (!m_ObstacleUsed[i])
                index = i;
    }
    m_ObstacleUsed[index] = 1;
    std::memset(&m_Obstacles[index], 0, sizeof(CrowdObstacle));
    ++m_ObstacleCount;
    handle = index;
    return true;
}

void CrowdManager::RemoveObstacle(int& handle)
{
    // Checking the used flag keeps a stale handle from lowering the count twice for one obstacle.
    if (handle < 0 || handle >= m_ObstacleCapacity || !m_ObstacleUsed[handle])
        return;
    m_ObstacleUsed[handle] = 0;
    --m_ObstacleCount;
    handle = -1;
}

void CrowdManager::SetObstaclePosition(int handle, const float* pos)
{
    VecCopy(m_Obstacles[handle].pos, pos);
}

void CrowdManager::SetObstacleVelocity(int handle, const float* vel)
{
    VecCopy(m_Obstacles[handle].vel, vel);
}

void CrowdManager::SetObstacleSize(int handle, float radius, float height)
{
    m_Obstacles[handle].radius = radius;
    m_Obstacles[handle].height = height;
}

void CrowdManager::KeepSnapshot(int agentIndex, PathSearchSnapshotHolder* holder)
{
    if (holder == nullptr)
        return;
    // From here the holder belongs to the crowd: it is stored or, if the list cannot grow,
    // destroyed, so the caller must not free it.
    SetSnapshotAgent(holder, agentIndex);
    for (int i = 0; i < m_SnapshotCount; ++i)
        if (m_Snapshots[i]->snapshot && m_Snapshots[i]->snapshot->agentIndex == agentIndex)
        {
            // An agent has one snapshot at most; the newer one takes the old one's place in the
            // list.
            DestroySnapshotHolder(m_Snapshots[i]);
            m_Snapshots[i] = holder;
            return;
        }
    if (m_SnapshotCount == m_SnapshotCapacity)
    {
        PathSearchSnapshotHolder** grown = GrowArray(m_Snapshots, m_SnapshotCount, DoubledCapacity(m_SnapshotCapacity));
        if (grown == nullptr)
        {
            DestroySnapshotHolder(holder);
            return;
        }
        // GrowArray copied the pointers, so only the old array is freed, not the holders it refers
        // to.
        NAV_FREE(m_Snapshots);
        m_Snapshots = grown;
        m_SnapshotCapacity = DoubledCapacity(m_SnapshotCapacity);
    }
    m_Snapshots[m_SnapshotCount++] = holder;
}
