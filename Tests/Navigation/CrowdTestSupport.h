#pragma once
// Crowds on the navigation tests' meshes.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Core/CrowdManager.h"

#include <cmath>
#include <memory>

namespace navtest
{
// Radius 0.3, height 2, the defaults of an agent component otherwise: every
// update flag, the finest avoidance set.
inline CrowdAgentParams AgentParams(float radius = 0.3f, int priority = 50)
{
    CrowdAgentParams params{};
    params.radius = radius;
    params.height = 2.0f;
    params.maxAcceleration = 8.0f;
    params.maxSpeed = 3.5f;
    params.avoidancePriority = priority;
    params.updateFlags = kCrowdObstacleAvoidance | kCrowdAutoTraverseOffMesh | kCrowdAutoBraking;
    params.avoidanceType = 4;
    params.walkableMask = 0xFFFFFFFFu;
    return params;
}

// A mesh and a crowd on it (4 agents to start with, 100 iterations, radius 0.5 × 10 as the manager gives).
class CrowdMesh
{
public:
    explicit CrowdMesh(const NavMeshTileSetDescription& set, int maxAgents = 4, int iterations = 100)
        : mesh(set)
    {
        EXPECT_TRUE(crowd.Init(maxAgents, iterations));
        EXPECT_TRUE(crowd.AttachNavMesh(&mesh.mesh, 5.0f));
    }
    explicit CrowdMesh(const NavMeshTileDescription& tile, int maxAgents = 4, int iterations = 100)
        : CrowdMesh(SetOf(tile.boundsMax.x - tile.boundsMin.x, {tile}), maxAgents, iterations)
    {
    }

    int Add(Vector3f pos, const CrowdAgentParams& params = AgentParams())
    {
        int handle = -1;
        EXPECT_TRUE(crowd.AddAgent(handle, &pos.x, params));
        return handle;
    }
    // A move to the polygon under target.
    void Send(int agent, Vector3f target)
    {
        const PolyRef ref = mesh.At(target.x, target.z, target.y);
        EXPECT_NE(ref, 0u);
        EXPECT_TRUE(crowd.RequestMoveTarget(agent, ref, &target.x));
    }
    void Run(int updates, float dt = 1.0f / 30.0f)
    {
        for (int i = 0; i < updates; ++i)
            crowd.Update(dt, nullptr);
    }
    // Updates until the agent is in state (at most limit of them); whether it got there.
    bool RunUntilState(int agent, std::uint8_t state, int limit = 300)
    {
        for (int i = 0; i < limit && Agent(agent).state != state; ++i)
            Run(1);
        return Agent(agent).state == state;
    }
    CrowdAgent& Agent(int handle) { return *crowd.GetAgent(handle); }
    Vector3f Pos(int handle) { return Vector3f(Agent(handle).npos); }
    float Speed(int handle)
    {
        const float* v = Agent(handle).vel;
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }

    QueryMesh mesh;
    CrowdManager crowd;
};

// The process's job scheduler with a chosen number of workers while in scope.
class ScopedJobScheduler
{
public:
    explicit ScopedJobScheduler(int workers)
    {
        DestroyJobScheduler();
        CreateJobScheduler(workers);
    }
    ~ScopedJobScheduler() { DestroyJobScheduler(); }
};

// "####  ####" twice over with a one-way stored connection from (3.5, 0.5) to (6.5, 0.5).
inline NavMeshTileDescription IslandsWithJump()
{
    NavMeshTileDescription tile = MapTile({"####  ####", "####  ####"}, 1.0f, nullptr, 0, 0, 10.0f);
    NavMeshOffMeshConnectionDescription jump;
    jump.start = Vector3f(3.5f, 0, 0.5f);
    jump.end = Vector3f(6.5f, 0, 0.5f);
    jump.bidirectional = false;
    tile.offMeshConnections.push_back(jump);
    return tile;
}

inline float Distance2D(Vector3f a, Vector3f b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z));
}

// A baked level of 50 × 50 split by a wall along x at z = 25 with three
// gaps of 5 (x 5..10, 22..27 and 40..45), in tiles of 6.4.
inline NavMeshTileSetDescription BakedCrossingLevel()
{
    NavMeshBakeSettings settings;
    settings.agentRadius = 0.3f;
    settings.tileSize = 64;
    std::vector<NavMeshBakeMesh> level = {Floor(50.0f)};
    const float wallZ0 = 24.6f, wallZ1 = 25.4f;
    const float solid[4][2] = {{0, 5}, {10, 22}, {27, 40}, {45, 50}};
    for (const auto& s : solid)
        level.push_back(Box(Vector3f(s[0], 0, wallZ0), Vector3f(s[1], 3, wallZ1), 1));
    NavMeshTileSetDescription description;
    std::string error;
    EXPECT_TRUE(BakeNavMesh(level, settings, &description, &error)) << error;
    return description;
}
} // namespace navtest
