// Ray casts into a scene of 1,000 box bodies scattered in the air over a
// floor: the physics manager's closest-hit ray cast with a layer mask against
// Bullet's own closest-hit ray test on the very same world (the kit's), each
// casting the same 10,000 rays per round. The all-hits ray cast and the
// sphere overlap list are timed too. Each runs five times and the fastest
// counts; the program ends with the engine's time as a multiple of Bullet's.

#include "Platform/PhysicsKit/KitInternal.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kSide = 10;
constexpr int kRays = 10000;
constexpr float kReach = 200.0f;
constexpr uint32_t kMask = ~(1u << 2);

struct QueryRay
{
    Vector3f origin;
    Vector3f direction;
};

// Rays from around the scene toward random points inside it.
const std::vector<QueryRay>& Rays()
{
    static const std::vector<QueryRay> rays = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> inside(0.0f, 54.0f), around(-20.0f, 74.0f);
        std::vector<QueryRay> made;
        for (int i = 0; i < kRays; ++i)
        {
            const Vector3f origin(around(random), around(random) + 20.0f, around(random));
            const Vector3f target(inside(random), inside(random) + 20.0f, inside(random));
            Vector3f direction = target - origin;
            direction = direction / Magnitude(direction);
            made.push_back({origin, direction});
        }
        return made;
    }();
    return rays;
}

// The scene, made once: the floor and 10 x 10 x 10 bodies 6 apart, resting in the air.
void MakeSceneOnce()
{
    static bool made = false;
    if (made)
        return;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    CreateManagerInSlot<PhysicsManager>(kManagerSlotPhysicsManager);
    GetPhysicsManager().SetGravity(Vector3f(0, 0, 0));
    GameObject* floor = CreateGameObject("Floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetPosition(Vector3f(0, -0.5f, 0));
    floor->QueryComponent<BoxCollider>()->SetSize(Vector3f(400, 1, 400));
    for (int x = 0; x < kSide; ++x)
        for (int y = 0; y < kSide; ++y)
            for (int z = 0; z < kSide; ++z)
            {
                GameObject* box = CreateGameObject("Box", "Transform", "BoxCollider", "Rigidbody", nullptr);
                box->GetTransform().SetPosition(Vector3f(x * 6.0f, 20.0f + y * 6.0f, z * 6.0f));
                box->SetLayer((x + y + z) % 4);
            }
    // One step puts every box into the broadphase where it rests.
    GetPhysicsManager().FixedUpdate();
    made = true;
}

void BM_RaycastClosest(benchmark::State& state)
{
    MakeSceneOnce();
    PhysicsManager& physics = GetPhysicsManager();
    int hits = 0;
    for (auto _ : state)
    {
        for (const QueryRay& ray : Rays())
        {
            RaycastHit hit;
            hits += physics.RaycastClosest(ray.origin, ray.direction, kReach, hit, kMask);
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// The peer: Bullet's ray test with its closest-hit callback on the kit's own world.
void BM_BulletRayTest(benchmark::State& state)
{
    MakeSceneOnce();
    btDiscreteDynamicsWorld& world = *GetMainScene()->world().world;
    int hits = 0;
    for (auto _ : state)
    {
        for (const QueryRay& ray : Rays())
        {
            const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z);
            const btVector3 to = from + btVector3(ray.direction.x, ray.direction.y, ray.direction.z) * kReach;
            btCollisionWorld::ClosestRayResultCallback callback(from, to);
            world.rayTest(from, to, callback);
            hits += callback.hasHit();
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_RaycastAll(benchmark::State& state)
{
    MakeSceneOnce();
    PhysicsManager& physics = GetPhysicsManager();
    size_t hits = 0;
    for (auto _ : state)
        for (const QueryRay& ray : Rays())
            hits += physics.RaycastAll(ray.origin, ray.direction, kReach, kMask).size();
    benchmark::DoNotOptimize(hits);
}

void BM_OverlapSphere(benchmark::State& state)
{
    MakeSceneOnce();
    PhysicsManager& physics = GetPhysicsManager();
    size_t found = 0;
    for (auto _ : state)
        for (const QueryRay& ray : Rays())
            found += physics.OverlapSphere(ray.origin + ray.direction * 30.0f, 4.0f, kMask).size();
    benchmark::DoNotOptimize(found);
}

double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}
} // namespace

#define ZARVO_PHYSICS_QUERY_BENCH(function)                                                                        \
    BENCHMARK(function)->Repetitions(5)->ComputeStatistics("min", Fastest)->ReportAggregatesOnly(true)->Unit(       \
        benchmark::kMillisecond)

ZARVO_PHYSICS_QUERY_BENCH(BM_RaycastClosest);
ZARVO_PHYSICS_QUERY_BENCH(BM_BulletRayTest);
ZARVO_PHYSICS_QUERY_BENCH(BM_RaycastAll);
ZARVO_PHYSICS_QUERY_BENCH(BM_OverlapSphere);

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_RaycastClosest", "BM_BulletRayTest", "Bullet alone"}});
}
