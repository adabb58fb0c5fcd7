// One fixed step of the physics manager (simulation and write-back of the
// awake bodies' poses into their transforms) with 1,000 box bodies on a
// floor: stacked 10 x 10 x 10 in columns, or scattered in the air. The peer
// builds the same scene directly in Bullet, with the world type and solver
// settings the kit uses (discrete dynamics world, dynamic AABB tree, sequential
// impulse solver, linear slop 0.01, 6 iterations, the kit's sleep thresholds
// and times), and steps it the same way. Both run the same 200 steps from the
// same start, so they meet the same falls, contacts and sleep. Each runs five
// times and the fastest counts (the least disturbed by other processes); the
// program ends with the engine's time as a multiple of Bullet's.

#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <btBulletDynamicsCommon.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
constexpr int kSide = 10;
constexpr int kSteps = 200;
constexpr float kStep = 0.02f;

// Box centres: 10 x 10 columns of 10 boxes one above the other, or the same
// count spread out far apart in the air.
std::vector<btVector3> BoxPositions(bool stacked)
{
    std::vector<btVector3> positions;
    for (int x = 0; x < kSide; ++x)
        for (int z = 0; z < kSide; ++z)
            for (int y = 0; y < kSide; ++y)
            {
                if (stacked)
                    positions.emplace_back(x * 1.02f, 0.5f + y * 1.01f, z * 1.02f);
                else
                    positions.emplace_back(x * 6.0f, 20.0f + y * 6.0f, z * 6.0f);
            }
    return positions;
}

void StartEngineOnce()
{
    static bool started = false;
    if (started)
        return;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    CreateManagerInSlot<PhysicsManager>(kManagerSlotPhysicsManager);
    started = true;
}

void EngineStep(benchmark::State& state, bool stacked)
{
    StartEngineOnce();
    GameObject* floor = CreateGameObject("Floor", "Transform", "BoxCollider", nullptr);
    floor->GetTransform().SetPosition(Vector3f(0, -0.5f, 0));
    floor->QueryComponent<BoxCollider>()->SetSize(Vector3f(400, 1, 400));
    std::vector<GameObject*> boxes;
    for (const btVector3& p : BoxPositions(stacked))
    {
        GameObject* box = CreateGameObject("Box", "Transform", "BoxCollider", "Rigidbody", nullptr);
        box->GetTransform().SetPosition(Vector3f(p.x(), p.y(), p.z()));
        boxes.push_back(box);
    }
    PhysicsManager& physics = GetPhysicsManager();
    for (auto _ : state)
        physics.FixedUpdate();
    for (GameObject* box : boxes)
        DestroyGameObjectHierarchy(*box);
    DestroyGameObjectHierarchy(*floor);
}

// The peer: the same scene in Bullet alone.
void BulletStep(benchmark::State& state, bool stacked)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setForceUpdateAllAabbs(false);
    world.setGravity(btVector3(0, -9.81f, 0));
    world.getSolverInfo().m_linearSlop = 0.01f;
    world.getSolverInfo().m_numIterations = 6;
    world.getSolverInfo().m_restitutionVelocityThreshold = 2.0f;
    gDeactivationTime = 0.4f;

    btBoxShape floorShape(btVector3(200, 0.5f, 200));
    btCollisionObject floorObject;
    floorObject.setCollisionShape(&floorShape);
    floorObject.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)));
    world.addCollisionObject(&floorObject, btBroadphaseProxy::StaticFilter,
                             btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    floorObject.forceActivationState(ISLAND_SLEEPING);

    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (const btVector3& p : BoxPositions(stacked))
    {
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
        btVector3 inertia;
        shapes.back()->calculateLocalInertia(1.0f, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, shapes.back().get(), inertia);
        info.m_startWorldTransform.setOrigin(p);
        info.m_angularDamping = 0.05f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        bodies.back()->setSleepingThresholds(0.15f, 0.14f);
        world.addRigidBody(bodies.back().get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    }
    for (auto _ : state)
        world.stepSimulation(kStep, 0);
    for (auto& body : bodies)
        world.removeRigidBody(body.get());
    world.removeCollisionObject(&floorObject);
}
} // namespace

double Fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

#define ZARVO_PHYSICS_STEP_BENCH(function, name, stacked)                                                         \
    BENCHMARK_CAPTURE(function, name, stacked)                                                                    \
        ->Iterations(kSteps)                                                                                      \
        ->Repetitions(5)                                                                                          \
        ->ComputeStatistics("min", Fastest)                                                                       \
        ->ReportAggregatesOnly(true)                                                                              \
        ->Unit(benchmark::kMillisecond)

ZARVO_PHYSICS_STEP_BENCH(EngineStep, Stacked, true);
ZARVO_PHYSICS_STEP_BENCH(BulletStep, Stacked, true);
ZARVO_PHYSICS_STEP_BENCH(EngineStep, Scattered, false);
ZARVO_PHYSICS_STEP_BENCH(BulletStep, Scattered, false);

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"EngineStep/Stacked", "BulletStep/Stacked", "Bullet alone"},
                                    {"EngineStep/Scattered", "BulletStep/Scattered", "Bullet alone"}});
}
