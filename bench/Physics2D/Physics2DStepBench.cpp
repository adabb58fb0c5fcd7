// 1,000 boxes and circles falling into a pile on a static floor, stepped for
// two seconds of game time (100 fixed steps) from a fresh start each round.
// BM_ManagerStep builds them as the player does (game objects with
// Rigidbody2D and box or circle colliders) and steps through
// Physics2DManager::Step: Box2D's step plus the write-back into transforms,
// the contact filter, the pair tracker and its report (no scripts listen).
// The peers make the same bodies and shapes directly in a Box2D world of
// their own and step it alike: BM_Box2DStep in a fresh world each round,
// BM_Box2DStepReusedWorld in one world whose bodies are destroyed and made
// again each round, as the manager's world (which lives as long as the
// player) is. Box2D's step itself is slower in the reused world: its
// allocator hands bodies, fixtures and contacts out in the order earlier
// rounds freed them, and the step walks them by pointer. The slowdown grows
// with the rounds a world has seen, so the peer's world, like the manager's,
// lives for the whole program: both have seen as many rounds when a
// repetition runs. Each row also reports "box2d_ms", Box2D's own step time
// per round (its profile's figure), which tells the layer's part apart from
// the world's. The program ends with the manager's time as a multiple of
// each peer's; the reused world is the like-for-like one.

#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Physics2D/Physics2DBenchSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
const int kBodyCount = 1000;
const int kSteps = 100;
const float kStep = 0.02f;

// Box2D's own step time over a round, in milliseconds, from the world's profile.
struct Box2DStepClock
{
    double milliseconds = 0.0;

    void Add(const b2World& world) { milliseconds += world.GetProfile().step; }
    void Report(benchmark::State& state) const
    {
        state.counters["box2d_ms"] = milliseconds / static_cast<double>(state.iterations());
    }
};

// Body i starts in a column grid above the floor; even ones are boxes, odd ones circles.
Vector2f StartOf(int i)
{
    return Vector2f(-20.0f + (i % 40) * 1.05f, 2.0f + (i / 40) * 1.1f);
}


void BM_ManagerStep(benchmark::State& state)
{
    StartPhysics2DEngine();
    Box2DStepClock clock;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<GameObject*> objects;
        GameObject* floor = CreateGameObject("Floor", "Transform", nullptr);
        floor->GetTransform().SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
        Attach<BoxCollider2D>(*floor)->SetSize(Vector2f(50.0f, 1.0f));
        objects.push_back(floor);
        for (int i = 0; i < kBodyCount; ++i)
        {
            GameObject* body = CreateGameObject("Body", "Transform", nullptr);
            const Vector2f start = StartOf(i);
            body->GetTransform().SetPosition(Vector3f(start.x, start.y, 0.0f));
            Attach<Rigidbody2D>(*body);
            if (i % 2 == 0)
                Attach<BoxCollider2D>(*body);
            else
                Attach<CircleCollider2D>(*body);
            objects.push_back(body);
        }
        state.ResumeTiming();
        for (int step = 0; step < kSteps; ++step)
        {
            GetPhysics2DManager()->Step();
            clock.Add(*GetPhysics2DWorld());
        }
        state.PauseTiming();
        for (GameObject* object : objects)
            DestroyObjectImmediateChecked(object, false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
    clock.Report(state);
}

// The peer's bodies: the floor and kBodyCount boxes and circles in world.
void BuildPeerBodies(b2World& world, std::vector<b2Body*>& bodies)
{
    b2BodyDef groundDef;
    b2Body* ground = world.CreateBody(&groundDef);
    b2PolygonShape floor;
    floor.SetAsBox(25.0f, 0.5f, b2Vec2(0.0f, -0.5f), 0.0f);
    ground->CreateFixture(&floor, 0.0f);
    bodies.push_back(ground);
    for (int i = 0; i < kBodyCount; ++i)
    {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        const Vector2f start = StartOf(i);
        def.position.Set(start.x, start.y);
        def.angularDamping = 0.05f;
        b2Body* body = world.CreateBody(&def);
        b2FixtureDef fixture;
        fixture.density = 1.0f;
        fixture.friction = 0.4f;
        b2PolygonShape box;
        b2CircleShape circle;
        if (i % 2 == 0)
        {
            box.SetAsBox(0.5f, 0.5f);
            fixture.shape = &box;
        }
        else
        {
            circle.m_radius = 0.5f;
            fixture.shape = &circle;
        }
        body->CreateFixture(&fixture);
        bodies.push_back(body);
    }
}

void StepPeer(b2World& world, Box2DStepClock& clock)
{
    for (int step = 0; step < kSteps; ++step)
    {
        world.Step(kStep, 8, 3);
        clock.Add(world);
        // Reading every awake pose, as a write-back would.
        float sum = 0.0f;
        for (b2Body* body = world.GetBodyList(); body; body = body->GetNext())
            if (body->IsAwake())
                sum += body->GetPosition().x + body->GetAngle();
        benchmark::DoNotOptimize(sum);
    }
}

// A fresh world each round: its bodies, fixtures and contacts lie in memory
// in the order they were made.
void BM_Box2DStep(benchmark::State& state)
{
    StartPhysics2DEngine();
    Box2DStepClock clock;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto owned = std::make_unique<b2World>(b2Vec2(0.0f, -9.81f));
        std::vector<b2Body*> bodies;
        BuildPeerBodies(*owned, bodies);
        state.ResumeTiming();
        StepPeer(*owned, clock);
        state.PauseTiming();
        owned.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
    clock.Report(state);
}

// One world for every round of every repetition, its bodies destroyed and
// made again, as the player's world lives on while the game makes and
// destroys bodies: Box2D's allocator then hands out memory in the order
// earlier rounds freed it.
void BM_Box2DStepReusedWorld(benchmark::State& state)
{
    StartPhysics2DEngine();
    static b2World world(b2Vec2(0.0f, -9.81f));
    Box2DStepClock clock;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<b2Body*> bodies;
        BuildPeerBodies(world, bodies);
        state.ResumeTiming();
        StepPeer(world, clock);
        state.PauseTiming();
        for (b2Body* body : bodies)
            world.DestroyBody(body);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
    clock.Report(state);
}

BENCHMARK(BM_ManagerStep)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Box2DStep)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Box2DStepReusedWorld)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_ManagerStep", "BM_Box2DStep", "Box2D stepped directly"},
                                    {"BM_ManagerStep", "BM_Box2DStepReusedWorld", "Box2D stepping a reused world"}});
}
