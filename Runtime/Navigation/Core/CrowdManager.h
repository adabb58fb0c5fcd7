#pragma once
// Every navigation agent of the game, simulated together. The crowd owns the
// agents and obstacles (addressed by slot handles, -1 for none), their move
// requests, path corridors and local boundaries, the path queue, the
// proximity grid, five avoidance parameter sets and the query objects. The
// engine's navigation manager makes one crowd, adds an agent per active
// NavMeshAgent and an obstacle per NavMeshObstacle, and updates it once per
// frame:
//
//   CrowdManager crowd;
//   crowd.Init(4, 100);                        // capacities double on demand
//   crowd.AttachNavMesh(&mesh, 5.0f);          // the largest agent radius
//   CrowdAgentParams params = ...;
//   int agent;
//   if (crowd.AddAgent(agent, position, params))
//       crowd.RequestMoveTarget(agent, targetRef, targetPos);
//   crowd.Update(deltaTime, nullptr);          // once per frame, dt > 0
//   const float* where = crowd.GetAgent(agent)->npos;
//
// The update spreads its per-agent phases over the job scheduler's workers
// in slices of the active agents and gives the same result whatever the
// number of workers: a job reads only what earlier phases wrote. Everything
// else runs on the main thread, never during an update; handles are trusted.
// Nothing here logs; all memory carries the label "Navigation".

#include "Runtime/Navigation/Core/LocalBoundary.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/ObstacleAvoidance.h"
#include "Runtime/Navigation/Core/PathCorridor.h"
#include "Runtime/Navigation/Core/PathQueue.h"
#include "Runtime/Navigation/Core/QueryFilter.h"

#include <cstdint>

class HeightProvider;
class NavMeshQuery;
class ProximityGrid;
class TiledNavMesh;
struct PathSearchSnapshotHolder;

// updateFlags bits of CrowdAgentParams.
constexpr std::uint8_t kCrowdObstacleAvoidance = 1;   // neighbours and walls avoided
constexpr std::uint8_t kCrowdAutoTraverseOffMesh = 2; // links crossed by the crowd, else by FinishOffMeshTraversal
constexpr std::uint8_t kCrowdAutoBraking = 4;         // slows down before the end of the path

struct CrowdAgentParams
{
    float radius;
    float height;
    float maxAcceleration;
    float maxSpeed;
    std::int32_t avoidancePriority;  // a lower value gives way
    std::uint8_t updateFlags;        // kCrowd... bits
    std::uint8_t avoidanceType;      // 0..4: the avoidance parameter set
    std::uint32_t walkableMask;      // the include mask of the agent's filter
};

// CrowdAgent::state.
enum : std::uint8_t
{
    kCrowdAgentIdle = 0,
    kCrowdAgentWalking = 1,
    kCrowdAgentOffMesh = 2,         // crossing an off-mesh link
    kCrowdAgentWaitingOffMesh = 3,  // before an off-mesh link
};

struct CrowdNeighbour
{
    std::int32_t id;  // grid id: position in the update's active list, obstacles after the agents
    float time;       // time to contact
};

struct CrowdAgent
{
    static constexpr int kMaxNeighbours = 8;
    static constexpr int kMaxCorners = 4;

    PathCorridor corridor;
    LocalBoundary boundary;
    CrowdAgentParams params;
    CrowdNeighbour neighbours[kMaxNeighbours];
    std::int32_t neighbourCount;  // the next free slot while the slot is unused
    PolyRef cornerPolys[kMaxCorners];
    float cornerVerts[kMaxCorners * 3];
    std::uint8_t cornerFlags[kMaxCorners];
    std::int32_t cornerCount;
    float npos[3];
    float disp[3];            // collision displacement
    float dvel[3];            // desired velocity
    float vel[3];             // current velocity
    float nvel[3];            // velocity chosen by avoidance
    float actualVelocity[3];  // the update's displacement over its time
    float remainingDistance;  // -1: not computed
    float topologyTimer;
    float desiredSpeed;
    std::uint8_t state;       // kCrowdAgent...
    std::uint8_t active;
    std::uint8_t stopped;
    std::uint8_t braking;
    std::uint8_t pending;     // a move request exists
};

struct OffMeshAnimation
{
    float initPos[3];
    float startPos[3];
    float endPos[3];
    PolyRef linkRef;  // 0: none
    float t;
    float tmax;
};

// MoveRequest::state.
enum : std::uint8_t
{
    kMoveRequestDrop = 0,
    kMoveRequestDone = 1,
    kMoveRequestRequesting = 2,
    kMoveRequestWaitingForQueue = 3,
    kMoveRequestAdjustOnly = 4,
};

struct MoveRequest
{
    static constexpr int kMaxPath = 32;

    std::uint8_t state;  // kMoveRequest...
    std::int32_t agentIndex;
    PolyRef targetRef;
    float targetPos[3];
    std::int32_t queueHandle;
    PolyRef adjustRef;
    float adjustPos[3];
    PolyRef path[kMaxPath];  // the start of a partial path
    std::int32_t npath;
};

struct CrowdObstacle
{
    float pos[3];
    float vel[3];
    float radius;
    float height;
};

// Timing of two of the update's phases (timer 6: move requests and path
// topology, timer 4: the proximity grid), while enabled.
class CrowdTimingContext
{
public:
    static constexpr int kTimerRequests = 6;
    static constexpr int kTimerProximityGrid = 4;

    virtual ~CrowdTimingContext() {}
    virtual void StartTimer(int timerId) = 0;
    virtual void StopTimer(int timerId) = 0;

    std::uint8_t present = 1;
    std::uint8_t enabled = 1;
};

class CrowdManager
{
public:
    static constexpr int kAvoidanceParamSets = 5;
    static constexpr int kSliceQueries = 16;
    static constexpr int kMaxPathResult = 256;
    static constexpr int kCrowdQueryNodes = 512;
    static constexpr int kPathQueueNodes = 4096;
    // Agents and obstacles one update takes part in (the grid's ids are 16-bit).
    static constexpr int kMaxGridIds = 65535;

    CrowdManager();
    ~CrowdManager();
    CrowdManager(const CrowdManager&) = delete;
    CrowdManager& operator=(const CrowdManager&) = delete;

    // ---- Lifecycle ----

    // Room for maxAgents agents and obstacles, maxPathIterations search
    // iterations per update. False when memory runs out.
    bool Init(int maxAgents, int maxPathIterations);
    // The mesh the agents walk: path queue, crowd and slice queries made on it.
    // Agents already in the crowd stay, but are taken off their old mesh:
    // idle, with an empty path, until placed again (ReplaceAgentOnMesh).
    bool AttachNavMesh(const TiledNavMesh* nav, float maxAgentRadius);
    void SetHeightProvider(const HeightProvider* provider);
    void Purge();

    void SetObstacleAvoidanceParams(int index, const ObstacleAvoidanceParams& params);
    const ObstacleAvoidanceParams& GetObstacleAvoidanceParams(int index) const;

    // ---- Agents ----

    // False (handle -1, nothing changed) when memory runs out or pos has no
    // polygon within the query extents.
    bool AddAgent(int& handle, const float* pos, const CrowdAgentParams& params);
    void RemoveAgent(int& handle);
    CrowdAgent* GetAgent(int handle) { return &m_Agents[handle]; }
    const CrowdAgent* GetAgent(int handle) const { return &m_Agents[handle]; }
    OffMeshAnimation* GetAgentAnimation(int handle) { return &m_Animations[handle]; }
    const OffMeshAnimation* GetAgentAnimation(int handle) const { return &m_Animations[handle]; }
    QueryFilter* GetAgentFilter(int handle) { return &m_Filters[handle]; }
    const QueryFilter* GetAgentFilter(int handle) const { return &m_Filters[handle]; }
    void SetAgentParams(int handle, const CrowdAgentParams& params);
    void SetAgentAreaCost(int handle, int area, float cost);
    void SetAreaCostForAllAgents(int area, float cost);
    // Up to 32 costs, the path left as it is.
    void SetAgentAreaCosts(int handle, const float* costs, int count);
    // The path's search is queued in the next update. False when the request list is full.
    bool RequestMoveTarget(int handle, PolyRef ref, const float* pos);
    // The target moves along the surface without a new search.
    bool AdjustMoveTarget(int handle, PolyRef ref, const float* pos);
    void ResetMoveTarget(int handle);
    void SetAgentPath(int handle, const float* startPos, const float* target, const PolyRef* path, int npath,
                      bool partial);
    void MoveAgent(int handle, const float* pos);
    void SetAgentPosition(int handle, const float* pos);
    void SetAgentVelocity(int handle, const float* vel);
    void StopAgent(int handle) { m_Agents[handle].stopped = 1; }
    void ResumeAgent(int handle) { m_Agents[handle].stopped = 0; }
    // The agent put onto the nearest polygon; false (and reset) when there is none.
    bool ReplaceAgentOnMesh(int handle);
    void FinishOffMeshTraversal(int handle);
    void InvalidateAgentPath(int handle);
    // The first corner, or the corridor's target without corners.
    const float* GetSteeringTarget(int handle) const;
    float GetRemainingDistance(int handle);
    // Along the agent's corners (or straight to the target of a one-polygon
    // path); +infinity when the end of the path is not among them.
    static float ComputeRemainingDistance(const CrowdAgent& agent);
    PolyRef GetCurrentOffMeshLinkRef(int handle) const { return m_Animations[handle].linkRef; }
    void SetCurrentOffMeshLinkRef(int handle, PolyRef ref) { m_Animations[handle].linkRef = ref; }
    bool IsLinkOccupied(PolyRef ref) const;
    void MarkLinkOccupied(PolyRef ref);

    // ---- Obstacles ----

    bool AddObstacle(int& handle);
    void RemoveObstacle(int& handle);
    void SetObstaclePosition(int handle, const float* pos);
    void SetObstacleVelocity(int handle, const float* vel);
    void SetObstacleSize(int handle, float radius, float height);
    const CrowdObstacle* GetObstacle(int handle) const { return &m_Obstacles[handle]; }

    // ---- The update (CrowdUpdate.cpp) ----

    // Requests, paths, steering, avoidance, collisions and off-mesh links
    // for dt seconds (dt > 0). The number of active agents.
    int Update(float dt, CrowdTimingContext* timing);
    // Slices the update cuts activeAgents into with that many workers.
    static int ComputeSliceCount(int activeAgents, int workers);
    int GetLastSliceCount() const { return m_LastSliceCount; }

    // Path searches kept for debugging agents, one per agent.
    void SetSnapshotsEnabled(bool enabled) { m_SnapshotsEnabled = enabled ? 1 : 0; }
    int GetSnapshotCount() const { return m_SnapshotCount; }
    const PathSearchSnapshotHolder* GetSnapshot(int i) const { return m_Snapshots[i]; }

    int GetAgentCapacity() const { return m_AgentCapacity; }
    int GetMaxPathIterations() const { return m_MaxPathIterations; }
    int GetObstacleCapacity() const { return m_ObstacleCapacity; }
    int GetAgentCount() const;
    int GetObstacleCount() const { return m_ObstacleCount; }
    int GetFreeAgentHead() const { return m_FreeAgent; }
    int GetMoveRequestCount() const { return m_MoveRequestCount; }
    const MoveRequest* GetMoveRequests() const { return m_MoveRequests; }
    int GetActiveAgentCount() const { return m_ActiveAgentCount; }
    const int* GetActiveAgents() const { return m_ActiveAgents; }
    int GetOccupiedLinkCount() const { return m_OccupiedLinkCount; }
    const float* GetQueryExtents() const { return m_QueryExtents; }
    const ProximityGrid* GetGrid() const { return m_Grid; }
    NavMeshQuery* GetNavMeshQuery() { return m_NavQuery; }
    const NavMeshQuery* GetNavMeshQuery() const { return m_NavQuery; }
    const TiledNavMesh* GetNavMesh() const;
    const PathQueue& GetPathQueue() const { return m_PathQueue; }

private:
    bool GrowAgents(int capacity);
    bool GrowObstacles(int capacity);
    bool RecreateGrid();
    MoveRequest* FindMoveRequest(int handle);
    // The agent's request, or a new zeroed one; null when the list is full.
    MoveRequest* FindOrAddMoveRequest(int handle, bool* added);
    void RemoveOccupiedLink(PolyRef ref);

    // The update's steps that run on the main thread (CrowdUpdate.cpp).
    void UpdateMoveRequests();
    void OptimizeTopology(float dt);
    void BuildProximityGrid();
    void TriggerOffMeshLinks();
    void ResolveCollisions();
    void AnimateOffMeshLinks(float dt);
    // Takes the holder: it replaces the agent's older one or joins the list.
    void KeepSnapshot(int agentIndex, PathSearchSnapshotHolder* holder);

    int m_AgentCapacity;
    int m_FreeAgent;
    int m_MaxPathIterations;
    CrowdAgent* m_Agents;
    OffMeshAnimation* m_Animations;
    QueryFilter* m_Filters;
    PathQueue m_PathQueue;
    ObstacleAvoidanceParams m_AvoidanceParams[kAvoidanceParamSets];
    ProximityGrid* m_Grid;
    PolyRef* m_PathResult;
    PolyRef* m_OccupiedLinks;  // room for agentCapacity
    int m_OccupiedLinkCount;
    int* m_ActiveAgents;
    int m_ActiveAgentCount;
    int* m_ActiveObstacles;
    int m_ActiveObstacleCount;
    int m_ObstacleCapacity;
    int m_ObstacleCount;
    std::uint8_t* m_ObstacleUsed;
    CrowdObstacle* m_Obstacles;
    std::uint8_t m_SnapshotsEnabled;
    PathSearchSnapshotHolder** m_Snapshots;
    int m_SnapshotCount;
    int m_SnapshotCapacity;
    float m_QueryExtents[3];
    MoveRequest* m_MoveRequests;  // room for agentCapacity
    int m_MoveRequestCount;
    NavMeshQuery* m_NavQuery;
    NavMeshQuery* m_SliceQueries[kSliceQueries];
    int m_LastSliceCount;
};
