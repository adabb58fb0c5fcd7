// Crowds crossing the benchmarks' baked level (BakedLevel.h): 100, 500 and
// 1,000 agents from random spots south of the first wall to random spots
// north of the third, 300 updates of 1/30 s, against Detour's crowd of
// librecast-dev on the same polygons. Each agent starts with its whole path,
// found off the clock by its own library's search (with 100 search
// iterations an update, a crowd of long paths would otherwise spend most of
// the run waiting for its queue, and the two queue differently). Every agent
// of both has radius 0.5,
// height 2, speed 3.5 and acceleration 8, avoids its neighbours and walls
// with the same adaptive sampling (7 divisions, 3 rings, 3 levels and the
// same weights), separates, and shortens its path by visibility and
// topology. Ours runs on the main thread alone (no workers), with one
// worker, and with the scheduler's workers of the machine; the times are
// wall-clock times (the workers' time counts), set up outside the clock.
// "near" counts the agents within 1 of their targets at the end, "walked"
// their mean distance covered: the two crowds do the same work.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Navigation/BakedLevel.h"

#include <benchmark/benchmark.h>
#include <recastnavigation/DetourCrowd.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int kMaxAgents = 1000;
constexpr int kUpdates = 300;
constexpr float kDt = 1.0f / 30.0f;
constexpr float kRadius = 0.5f;
constexpr float kSpeed = 3.5f;
constexpr int kMaxPath = 256;
constexpr int kSearchNodes = 65535;
const float kExtents[3] = {1.0f, 2.0f, 1.0f};

struct Journeys
{
    std::vector<float> starts, targets;  // kMaxAgents points each, on the mesh
    // Each library's whole path for each journey.
    std::vector<std::vector<PolyRef>> ourPaths;
    std::vector<std::vector<dtPolyRef>> detourPaths;
};

// Spots that lie on the mesh (the nearest point within 0.01 across) in the band z0..z1.
void Spots(NavMeshQuery* query, std::mt19937& random, float z0, float z1, std::vector<float>* spots)
{
    const float size = navbench::BakedLevel::kSize;
    std::uniform_real_distribution<float> x(1.0f, size - 1.0f), z(z0, z1);
    const QueryFilter filter;
    while (int(spots->size()) < kMaxAgents * 3)
    {
        const float p[3] = {x(random), 0.0f, z(random)};
        PolyRef ref;
        float nearest[3];
        query->FindNearestPoly(p, kExtents, filter, &ref, nearest);
        if (ref && VecDist2DSqr(p, nearest) < 0.0001f)
            spots->insert(spots->end(), nearest, nearest + 3);
    }
}

const Journeys& GetJourneys()
{
    static Journeys* journeys = nullptr;
    if (journeys)
        return *journeys;
    journeys = new Journeys();
    navbench::BakedLevel& level = navbench::GetBakedLevel();
    NavMeshQuery* query = CreateNavMeshQuery(&level.ours, 64);
    std::mt19937 random(77);
    Spots(query, random, 1.0f, navbench::BakedLevel::kWallZ[0] - 1.0f, &journeys->starts);
    Spots(query, random, navbench::BakedLevel::kWallZ[2] + 2.0f, navbench::BakedLevel::kSize - 1.0f,
          &journeys->targets);
    DestroyNavMeshQuery(query);

    NavMeshQuery* ours = CreateNavMeshQuery(&level.ours, kSearchNodes);
    dtNavMeshQuery* detour = dtAllocNavMeshQuery();
    if (ours == nullptr || dtStatusFailed(detour->init(level.detour, kSearchNodes)))
        navbench::Fail("the path queries did not initialise");
    const QueryFilter ourFilter;
    const dtQueryFilter detourFilter;
    for (int i = 0; i < kMaxAgents; ++i)
    {
        const float* a = &journeys->starts[std::size_t(i) * 3];
        const float* b = &journeys->targets[std::size_t(i) * 3];
        PolyRef ourStart, ourEnd, ourPath[kMaxPath];
        float pa[3], pb[3];
        int count = 0;
        ours->FindNearestPoly(a, kExtents, ourFilter, &ourStart, pa);
        ours->FindNearestPoly(b, kExtents, ourFilter, &ourEnd, pb);
        ours->BeginPathSearch(ourStart, ourEnd, pa, pb, &ourFilter);
        ours->UpdatePathSearch(1 << 30, nullptr);
        if (ours->EndPathSearch(ourPath, &count, kMaxPath) != NavStatusSuccess)
            navbench::Fail("a journey has no whole path of ours");
        journeys->ourPaths.emplace_back(ourPath, ourPath + count);
        dtPolyRef detourStart, detourEnd, detourPath[kMaxPath];
        detour->findNearestPoly(a, kExtents, &detourFilter, &detourStart, pa);
        detour->findNearestPoly(b, kExtents, &detourFilter, &detourEnd, pb);
        if (detour->findPath(detourStart, detourEnd, pa, pb, &detourFilter, detourPath, &count, kMaxPath) !=
            DT_SUCCESS)
            navbench::Fail("a journey has no whole path of Detour's");
        journeys->detourPaths.emplace_back(detourPath, detourPath + count);
    }
    DestroyNavMeshQuery(ours);
    dtFreeNavMeshQuery(detour);
    return *journeys;
}

// Within 1 of the target, and the distance walked, summed over the agents.
struct Tally
{
    int near = 0;
    double walked = 0.0;

    void Add(const float* start, const float* pos, const float* target)
    {
        near += VecDist2DSqr(pos, target) < 1.0f ? 1 : 0;
        walked += std::sqrt(double(VecDist2DSqr(start, pos)));
    }
    void Report(benchmark::State& state, int agents) const
    {
        state.counters["near"] = near;
        state.counters["walked"] = walked / agents;
    }
};

// workers < 0: the scheduler the player makes, one worker per usable processor but one.
void RunOurs(benchmark::State& state, int workers)
{
    const int agents = int(state.range(0));
    navbench::BakedLevel& level = navbench::GetBakedLevel();
    const Journeys& journeys = GetJourneys();
    DestroyJobScheduler();
    if (workers < 0)
        CreateJobScheduler();
    else
        CreateJobScheduler(workers);
    CrowdAgentParams params{};
    params.radius = kRadius;
    params.height = 2.0f;
    params.maxAcceleration = 8.0f;
    params.maxSpeed = kSpeed;
    params.avoidancePriority = 50;
    params.updateFlags = kCrowdObstacleAvoidance | kCrowdAutoTraverseOffMesh | kCrowdAutoBraking;
    params.avoidanceType = 4;
    params.walkableMask = 0xFFFFFFFFu;
    Tally tally;
    int slices = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CrowdManager* crowd = new CrowdManager();
        if (!crowd->Init(agents, 100) || !crowd->AttachNavMesh(&level.ours, kRadius))
            navbench::Fail("our crowd did not initialise");
        std::vector<int> handles(std::size_t(agents), -1);
        for (int i = 0; i < agents; ++i)
        {
            const float* start = &journeys.starts[std::size_t(i) * 3];
            const std::vector<PolyRef>& path = journeys.ourPaths[std::size_t(i)];
            int& handle = handles[std::size_t(i)];
            if (!crowd->AddAgent(handle, start, params))
                navbench::Fail("our crowd refused an agent");
            crowd->SetAgentPath(handle, start, &journeys.targets[std::size_t(i) * 3], path.data(), int(path.size()),
                                false);
            if (crowd->GetAgent(handle)->corridor.GetPathCount() != int(path.size()))
                navbench::Fail("our crowd refused a path");
        }
        state.ResumeTiming();
        for (int u = 0; u < kUpdates; ++u)
            crowd->Update(kDt, nullptr);
        state.PauseTiming();
        slices = crowd->GetLastSliceCount();
        tally = Tally();
        for (int i = 0; i < agents; ++i)
            tally.Add(&journeys.starts[std::size_t(i) * 3], crowd->GetAgent(handles[std::size_t(i)])->npos,
                      &journeys.targets[std::size_t(i) * 3]);
        delete crowd;
        state.ResumeTiming();
    }
    tally.Report(state, agents);
    state.counters["slices"] = slices;
    state.counters["workers"] = GetJobScheduler()->GetWorkerCount();
    DestroyJobScheduler();
}

void BM_OursCrowdMainThread(benchmark::State& state)
{
    RunOurs(state, 0);
}

void BM_OursCrowdOneWorker(benchmark::State& state)
{
    RunOurs(state, 1);
}

void BM_OursCrowdWorkers(benchmark::State& state)
{
    RunOurs(state, -1);
}

void BM_DetourCrowd(benchmark::State& state)
{
    const int agents = int(state.range(0));
    navbench::BakedLevel& level = navbench::GetBakedLevel();
    const Journeys& journeys = GetJourneys();
    const ObstacleAvoidanceParams ours = ObstacleAvoidanceParams::Defaults();
    dtObstacleAvoidanceParams avoidance{};
    avoidance.velBias = ours.velocityBias;
    avoidance.weightDesVel = ours.desiredVelocityWeight;
    avoidance.weightCurVel = ours.currentVelocityWeight;
    avoidance.weightSide = ours.sideWeight;
    avoidance.weightToi = ours.impactTimeWeight;
    avoidance.horizTime = ours.horizonTime;
    avoidance.gridSize = 33;
    avoidance.adaptiveDivs = ours.divisions;
    avoidance.adaptiveRings = ours.rings;
    avoidance.adaptiveDepth = ours.depth;
    dtCrowdAgentParams params{};
    params.radius = kRadius;
    params.height = 2.0f;
    params.maxAcceleration = 8.0f;
    params.maxSpeed = kSpeed;
    // What ours searches: its grid box and its walls reach twice its speed beyond its radius.
    params.collisionQueryRange = 2.0f * kSpeed + kRadius;
    params.pathOptimizationRange = 30.0f * kRadius;
    params.separationWeight = 2.0f;
    params.updateFlags = DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION | DT_CROWD_OPTIMIZE_VIS |
                         DT_CROWD_OPTIMIZE_TOPO;
    params.obstacleAvoidanceType = 0;
    Tally tally;
    for (auto _ : state)
    {
        state.PauseTiming();
        dtCrowd* crowd = dtAllocCrowd();
        if (!crowd->init(agents, kRadius, level.detour))
            navbench::Fail("Detour's crowd did not initialise");
        crowd->setObstacleAvoidanceParams(0, &avoidance);
        std::vector<int> handles(std::size_t(agents), -1);
        for (int i = 0; i < agents; ++i)
        {
            const float* target = &journeys.targets[std::size_t(i) * 3];
            const std::vector<dtPolyRef>& path = journeys.detourPaths[std::size_t(i)];
            const int handle = handles[std::size_t(i)] = crowd->addAgent(&journeys.starts[std::size_t(i) * 3], &params);
            if (handle < 0)
                navbench::Fail("Detour's crowd refused an agent");
            // What Detour's own request handling leaves once the whole path is in.
            dtCrowdAgent* agent = crowd->getEditableAgent(handle);
            agent->corridor.setCorridor(target, path.data(), int(path.size()));
            agent->targetState = DT_CROWDAGENT_TARGET_VALID;
            agent->targetRef = path.back();
            for (int k = 0; k < 3; ++k)
                agent->targetPos[k] = target[k];
            agent->targetReplan = false;
            agent->partial = false;
        }
        state.ResumeTiming();
        for (int u = 0; u < kUpdates; ++u)
            crowd->update(kDt, nullptr);
        state.PauseTiming();
        tally = Tally();
        for (int i = 0; i < agents; ++i)
            tally.Add(&journeys.starts[std::size_t(i) * 3], crowd->getAgent(handles[std::size_t(i)])->npos,
                      &journeys.targets[std::size_t(i) * 3]);
        dtFreeCrowd(crowd);
        state.ResumeTiming();
    }
    tally.Report(state, agents);
}

BENCHMARK(BM_OursCrowdMainThread)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCrowdOneWorker)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCrowdWorkers)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetourCrowd)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    std::vector<BenchRatio> ratios;
    for (const char* agents : {"/100", "/500", "/1000"})
        for (const char* ours : {"BM_OursCrowdMainThread", "BM_OursCrowdOneWorker", "BM_OursCrowdWorkers"})
            ratios.push_back({std::string(ours) + agents, std::string("BM_DetourCrowd") + agents, "Detour's crowd"});
    return RunBenchmarksWithRatios(argc, argv, ratios, true);
}
