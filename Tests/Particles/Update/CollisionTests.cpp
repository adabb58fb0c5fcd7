// Collisions with planes given by transforms: the response's bounce, dampen,
// energy loss and kill speed, particles resting on a plane, planes that are
// gone, turned planes, and world collision without physics.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/Particles/Collision/PlaneCache.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float kStep = 0.02f;

class ParticleCollisionTest : public ParticleSystemFixture
{
protected:
    // A playing system that emits nothing, colliding with the plane of a
    // transform at the origin (its up axis the normal).
    ParticleSystem* NewCollidingSystem()
    {
        ParticleSystem* system = NewSystem();
        system->SetEmissionEnabled(false);
        GameObject* floor = NewGameObject("Floor", false);
        plane = AddComponent<Transform>(*floor);
        floor->Activate();
        CollisionModule& collision = system->GetCollisionModule();
        collision.SetEnabled(true);
        collision.type = 0;
        collision.planes[0] = plane;
        system->Play();
        return system;
    }

    static ScriptParticle At(const Vector3f& position, const Vector3f& velocity)
    {
        ScriptParticle p{};
        p.position = position;
        p.velocity = velocity;
        p.rotationAxis = Vector3f(0, 0, 1);
        p.size = 1.0f;
        p.lifetime = p.initialLifetime = 1.0f;
        return p;
    }

    // One frame of one sub-step; the particles after it.
    static std::vector<ScriptParticle> Step(ParticleSystem& system, int raycastBudget = 0)
    {
        system.PrepareFrame(kStep, false);
        system.Advance(kStep, false, raycastBudget);
        system.FinishFrame();
        std::vector<ScriptParticle> after(system.GetParticleCount());
        system.GetParticleStore().WriteRecords(after.data(), after.size());
        return after;
    }

    Transform* plane = nullptr;
};

void ExpectNear(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}
} // namespace

// A particle 0.05 above the floor falling at 5 (and moving at 1 along x)
// ends its step 0.05 below it; it reaches the floor's radius (0.01) at
// (0.008, 0.01, 0), 0.012 s into the step.
TEST_F(ParticleCollisionTest, TheResponseFollowsBounceDampenEnergyLossAndKillSpeed)
{
    struct Case
    {
        const char* name;
        float bounce, dampen, energyLoss, minKillSpeed;
        bool survives;
        Vector3f position, velocity;
    };
    const Case cases[] = {
        {"mirrored at full speed", 1.0f, 0.0f, 0.0f, 0.0f, true, {0.02f, 0.07f, 0}, {1, 5, 0}},
        {"slides along the floor", 0.0f, 0.0f, 0.0f, 0.0f, true, {0.02f, 0.01f, 0}, {1, 0, 0}},
        {"half the bounce", 0.5f, 0.0f, 0.0f, 0.0f, true, {0.02f, 0.04f, 0}, {1, 2.5f, 0}},
        {"stopped where it hit", 1.0f, 1.0f, 0.0f, 0.0f, true, {0.008f, 0.01f, 0}, {0, 0, 0}},
        {"stopped and too slow", 1.0f, 1.0f, 0.0f, 0.1f, false, {}, {}},
        {"fast enough to live", 1.0f, 0.0f, 0.0f, 5.0f, true, {0.02f, 0.07f, 0}, {1, 5, 0}},
        {"every energy lost", 1.0f, 0.0f, 1.0f, 0.0f, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = NewCollidingSystem();
        CollisionModule& collision = system->GetCollisionModule();
        collision.bounce = c.bounce;
        collision.dampen = c.dampen;
        collision.energyLossOnCollision = c.energyLoss;
        collision.minKillSpeed = c.minKillSpeed;
        const ScriptParticle falling = At(Vector3f(0, 0.05f, 0), Vector3f(1, -5, 0));
        system->SetParticles(&falling, 1);
        const std::vector<ScriptParticle> after = Step(*system);
        ASSERT_EQ(after.size(), c.survives ? 1u : 0u);
        if (!c.survives)
            continue;
        ExpectNear(after[0].position, c.position);
        ExpectNear(after[0].velocity, c.velocity);
    }
}

TEST_F(ParticleCollisionTest, RestingParticlesMissingPlanesAndTurnedPlanes)
{
    // Within the radius above the floor, moving along it: left alone.
    ParticleSystem* system = NewCollidingSystem();
    const ScriptParticle resting = At(Vector3f(0, 0.005f, 0), Vector3f(1, 0, 0));
    system->SetParticles(&resting, 1);
    std::vector<ScriptParticle> after = Step(*system);
    ASSERT_EQ(after.size(), 1u);
    ExpectNear(after[0].position, Vector3f(0.02f, 0.005f, 0));
    ExpectNear(after[0].velocity, Vector3f(1, 0, 0));

    // The plane's transform gone: the particle falls through.
    const ScriptParticle falling = At(Vector3f(0, 0.05f, 0), Vector3f(0, -5, 0));
    system->SetParticles(&falling, 1);
    DestroyGameObjectHierarchy(plane->GetGameObject());
    after = Step(*system);
    ASSERT_EQ(after.size(), 1u);
    ExpectNear(after[0].position, Vector3f(0, -0.05f, 0));

    // A wall at x = 2 facing -x (the transform turned 90 degrees about z): a
    // particle moving at 5 along x comes back, mirrored.
    ParticleSystem* walled = NewCollidingSystem();
    plane->SetPosition(Vector3f(2, 0, 0));
    plane->SetRotation(Quaternionf(0, 0, 0.70710678f, 0.70710678f));
    const ScriptParticle running = At(Vector3f(1.95f, 0, 0), Vector3f(5, 0, 0));
    walled->SetParticles(&running, 1);
    after = Step(*walled);
    ASSERT_EQ(after.size(), 1u);
    ExpectNear(after[0].velocity, Vector3f(-5, 0, 0));
    ExpectNear(after[0].position, Vector3f(1.93f, 0, 0));
}

TEST_F(ParticleCollisionTest, WithoutPhysicsWorldCollisionLetsParticlesThroughAndSaysSoOnce)
{
    ASSERT_EQ(GetRaycastInterface(), nullptr);
    StartLogCapture();
    ParticleSystem* system = NewCollidingSystem();
    system->GetCollisionModule().type = 1;
    const ScriptParticle falling = At(Vector3f(0, 0.05f, 0), Vector3f(0, -5, 0));
    system->SetParticles(&falling, 1);
    std::vector<ScriptParticle> after = Step(*system);
    after = Step(*system);
    ASSERT_EQ(after.size(), 1u);
    ExpectNear(after[0].position, Vector3f(0, -0.15f, 0));
    EXPECT_EQ(CountLogEntries(LogType_Log, "no physics module, so particles pass through"), 1);
}

TEST(PlaneCache, KeysFollowCellsAndDirections)
{
    PlaneCacheKey a, b;
    // Two points 0.2 apart in one cell, both moving mostly along +x.
    ASSERT_TRUE(MakePlaneCacheKey(Vector3f(0.3f, 0.5f, 0.5f), Vector3f(1, 0.5f, 0), 1.0f, a));
    ASSERT_TRUE(MakePlaneCacheKey(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(2, -1, 0), 1.0f, b));
    EXPECT_TRUE(a == b);
    // Cells are four times as tall as wide.
    ASSERT_TRUE(MakePlaneCacheKey(Vector3f(0.5f, 3.9f, 0.5f), Vector3f(1, 0, 0), 1.0f, a));
    ASSERT_TRUE(MakePlaneCacheKey(Vector3f(0.5f, 0.1f, 0.5f), Vector3f(1, 0, 0), 1.0f, b));
    EXPECT_TRUE(a == b);
    ASSERT_TRUE(MakePlaneCacheKey(Vector3f(0.5f, 4.1f, 0.5f), Vector3f(1, 0, 0), 1.0f, b));
    EXPECT_FALSE(a == b);
    // Ties go to x, then y.
    const struct
    {
        Vector3f motion;
        int index;
    } directions[] = {{{1, 0.5f, 0}, 0}, {{-2, 1, 1}, 1}, {{0, 3, 1}, 2}, {{0, -3, 1}, 3}, {{0, 1, 2}, 4},
                      {{0, 0, -1}, 5}, {{1, 1, 0}, 0}, {{0, 1, 1}, 2}, {{0, 0, 0}, 1}};
    for (const auto& d : directions)
        EXPECT_EQ(PlaneCacheDirectionIndex(d.motion), d.index) << d.motion.x << " " << d.motion.y << " " << d.motion.z;
    // Cells past 32 bits and points that are not finite have no key.
    EXPECT_FALSE(MakePlaneCacheKey(Vector3f(3.4028235e38f, 0, 0), Vector3f(1, 0, 0), 1.0f, a));
    EXPECT_FALSE(MakePlaneCacheKey(Vector3f(0, std::nanf(""), 0), Vector3f(1, 0, 0), 1.0f, a));
    EXPECT_FALSE(MakePlaneCacheKey(Vector3f(0, 0, -INFINITY), Vector3f(1, 0, 0), 1.0f, a));
    EXPECT_FALSE(MakePlaneCacheKey(Vector3f(-2147483648.0f, -8589934592.0f, -2147483648.0f), Vector3f(1, 0, 0), 1.0f, a));
}

TEST(PlaneCache, InsertReplacesAndLookupFinds)
{
    PlaneCache cache;
    PlaneCachePlane plane;
    uint32_t a = 0, b = 0;
    EXPECT_FALSE(cache.Lookup(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(1, 0, 0), plane, a, b, 1.0f));
    // Cell (0, 0, 0) in direction 0, whatever a table might reserve.
    EXPECT_TRUE(cache.Insert(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(1, 0, 0), {{0, 1, 0}, 2}, 7, 8, 1.0f));
    EXPECT_TRUE(cache.Insert(Vector3f(0.7f, 0.2f, 0.1f), Vector3f(3, 1, 0), {{-1, 0, 0}, 4}, 9, 10, 1.0f));
    EXPECT_EQ(cache.GetEntryCount(), 1u);
    ASSERT_TRUE(cache.Lookup(Vector3f(0.1f, 3.0f, 0.9f), Vector3f(1, 0, 0), plane, a, b, 1.0f));
    EXPECT_EQ(plane.normal.x, -1.0f);
    EXPECT_EQ(plane.distance, 4.0f);
    EXPECT_EQ(a, 9u);
    EXPECT_EQ(b, 10u);
    // Another direction of the same cell, another cell: absent.
    EXPECT_FALSE(cache.Lookup(Vector3f(0.5f, 0.5f, 0.5f), Vector3f(-1, 0, 0), plane, a, b, 1.0f));
    EXPECT_FALSE(cache.Lookup(Vector3f(1.5f, 0.5f, 0.5f), Vector3f(1, 0, 0), plane, a, b, 1.0f));
    // Many cells grow the table past its first buckets; every one stays findable.
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(cache.Insert(Vector3f(float(i) + 10.5f, -0.5f, 0), Vector3f(0, -1, 0), {{0, 1, 0}, float(i)},
                                 uint32_t(i), 0, 1.0f));
    EXPECT_EQ(cache.GetEntryCount(), 201u);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(cache.Lookup(Vector3f(float(i) + 10.1f, -3.9f, 0.9f), Vector3f(0, -2, 1), plane, a, b, 1.0f));
        EXPECT_EQ(a, uint32_t(i));
    }
    // Nothing stored for a point without a key.
    EXPECT_FALSE(cache.Insert(Vector3f(INFINITY, 0, 0), Vector3f(1, 0, 0), {{0, 1, 0}, 0}, 1, 1, 1.0f));
    EXPECT_EQ(cache.GetEntryCount(), 201u);
}

namespace
{
// A floor at y = 0 that every falling segment hits: collider 5, its body 9
// left of x = 0 and 6 right of it. With grazing set, every segment hits it,
// where the segment starts.
class FloorRaycasts : public RaycastInterface
{
public:
    size_t CollideSegments(const RaycastQuery* queries, size_t count, RaycastResult* results, uint32_t,
                           bool staticOnly) override
    {
        ++calls;
        cast += count;
        lastStaticOnly = staticOnly;
        size_t found = 0;
        for (size_t q = 0; q < count; ++q)
        {
            const RaycastQuery& query = queries[q];
            if (!grazing && !(query.start.y > 0.0f && query.end.y <= 0.0f))
                continue;
            const float t = grazing ? 0.0f : query.start.y / (query.start.y - query.end.y);
            const Vector3f point = query.start + (query.end - query.start) * t;
            results[found++] = {int(q), point, Vector3f(0, 1, 0), 5, point.x < 0.0f ? leftBody : rightBody};
        }
        return found;
    }
    bool Raycast(const Vector3f&, const Vector3f&, float, uint32_t, RaycastHitRecord&) override { return false; }
    bool grazing = false;
    int leftBody = 9;
    int rightBody = 6;
    int calls = 0;
    size_t cast = 0;
    bool lastStaticOnly = false;
};

class WorldCollisionTest : public ParticleCollisionTest
{
protected:
    void SetUp() override
    {
        ParticleCollisionTest::SetUp();
        SetRaycastInterface(&floor);
    }
    void TearDown() override
    {
        SetRaycastInterface(nullptr);
        ParticleCollisionTest::TearDown();
    }
    ParticleSystem* NewWorldSystem()
    {
        ParticleSystem* system = NewCollidingSystem();
        CollisionModule& collision = system->GetCollisionModule();
        collision.type = 1;
        collision.quality = 0;
        collision.collisionMessages = true;
        return system;
    }
    FloorRaycasts floor;
};
} // namespace

// Two particles 0.05 above the floor falling at 5 (moving at 1 along x) meet
// it halfway through the step; a system in its own space (moved to x = 10)
// collides as the world places it and records world-space events, ordered by body.
TEST_F(WorldCollisionTest, RaycastHitsBounceParticlesAndRecordWorldSpaceEvents)
{
    for (const bool local : {false, true})
    {
        SCOPED_TRACE(local ? "local space" : "world space");
        ParticleSystem* system = NewWorldSystem();
        system->GetSettings().moveWithTransform = local;
        const Vector3f offset = local ? Vector3f(10, 0, 0) : Vector3f(0, 0, 0);
        system->GetGameObject().GetTransformPtr()->SetPosition(offset);
        // At x = -1 and 1 in the world, in the system's space.
        const ScriptParticle falling[] = {At(Vector3f(-1, 0.05f, 0) - offset, Vector3f(1, -5, 0)),
                                          At(Vector3f(1, 0.05f, 0) - offset, Vector3f(1, -5, 0))};
        system->SetParticles(falling, 2);
        const std::vector<ScriptParticle> after = Step(*system);
        ASSERT_EQ(after.size(), 2u);
        ExpectNear(after[0].position, Vector3f(-0.98f, 0.05002f, 0) - offset);
        ExpectNear(after[0].velocity, Vector3f(1, 5, 0));

        ParticleStore& store = system->GetParticleStore();
        store.FlipCollisionEvents();
        ASSERT_EQ(store.ReadableCollisionEventCount(), 2u);
        EXPECT_FALSE(floor.lastStaticOnly);
        const CollisionEventRecord* events = store.ReadableCollisionEvents();
        // Body 6 (right of x = 0 in the world) first.
        EXPECT_EQ(events[0].rigidbodyInstanceID, 6);
        EXPECT_EQ(events[1].rigidbodyInstanceID, 9);
        ExpectNear(events[1].intersection, Vector3f(-0.99f, 0.00001f, 0));
        ExpectNear(events[1].normal, Vector3f(0, 1, 0));
        ExpectNear(events[1].velocity, Vector3f(1, -5, 0));
        EXPECT_EQ(events[1].colliderInstanceID, 5);
    }
}

TEST_F(WorldCollisionTest, AHitAlongTheMotionIsPassedOverAndEverythingStaysFinite)
{
    floor.grazing = true;
    ParticleSystem* system = NewWorldSystem();
    const ScriptParticle running = At(Vector3f(0, 1, 0), Vector3f(5, 0, 0));
    system->SetParticles(&running, 1);
    const std::vector<ScriptParticle> after = Step(*system);
    ASSERT_EQ(after.size(), 1u);
    ExpectNear(after[0].position, Vector3f(0.1f, 1, 0));
    ExpectNear(after[0].velocity, Vector3f(5, 0, 0));
    ParticleStore& store = system->GetParticleStore();
    store.FlipCollisionEvents();
    EXPECT_EQ(store.ReadableCollisionEventCount(), 0u);
}

// Quality 1 casts only its budget's particles, a fixed reach (4 cells) ahead
// and against static colliders; the planes found serve every particle that
// starts in the same cell moving the same way, also in later frames without
// budget, while a particle in a cell never cast falls through.
TEST_F(WorldCollisionTest, BudgetedQualityCastsItsShareAndTheOthersUseTheCachedPlanes)
{
    ParticleSystem* system = NewWorldSystem();
    CollisionModule& collision = system->GetCollisionModule();
    collision.quality = 1;
    collision.voxelSize = 0.5f;
    const ScriptParticle sameCell[] = {At(Vector3f(0.1f, 0.05f, 0.1f), Vector3f(0, -5, 0)),
                                       At(Vector3f(0.3f, 0.06f, 0.3f), Vector3f(0, -4, 0))};
    system->SetParticles(sameCell, 2);
    std::vector<ScriptParticle> after = Step(*system, 1);
    EXPECT_EQ(floor.calls, 1);
    EXPECT_EQ(floor.cast, 1u);
    EXPECT_TRUE(floor.lastStaticOnly);
    EXPECT_EQ(collision.GetPlaneCache().GetEntryCount(), 1u);
    ASSERT_EQ(after.size(), 2u);
    ExpectNear(after[0].velocity, Vector3f(0, 5, 0));
    ExpectNear(after[1].velocity, Vector3f(0, 4, 0));
    EXPECT_EQ(system->GetState().raycastCursor, 1);
    ParticleStore& store = system->GetParticleStore();
    store.FlipCollisionEvents();
    EXPECT_EQ(store.ReadableCollisionEventCount(), 2u);

    // No budget: no ray at all; the cached cell still holds particles up,
    // another cell lets them through.
    const ScriptParticle later[] = {At(Vector3f(0.2f, 0.05f, 0.2f), Vector3f(0, -5, 0)),
                                    At(Vector3f(5.2f, 0.05f, 0.2f), Vector3f(0, -5, 0))};
    system->SetParticles(later, 2);
    after = Step(*system, 0);
    EXPECT_EQ(floor.calls, 1);
    ASSERT_EQ(after.size(), 2u);
    ExpectNear(after[0].velocity, Vector3f(0, 5, 0));
    ExpectNear(after[0].position, Vector3f(0.2f, 0.05002f, 0.2f));
    ExpectNear(after[1].velocity, Vector3f(0, -5, 0));
    ExpectNear(after[1].position, Vector3f(5.2f, -0.05f, 0.2f));
    store.FlipCollisionEvents();
    EXPECT_EQ(store.ReadableCollisionEventCount(), 1u);
}

// The frame's end makes the events readable; scripts get the run of one game
// object's events (as many as they have room for), nothing for an object hit
// by none or for a body that is gone.
TEST_F(WorldCollisionTest, ScriptsReadTheEventsOfOneGameObjectAfterTheFrame)
{
    GameObject* left = NewGameObject("Left", false);
    GameObject* right = NewGameObject("Right", false);
    floor.leftBody = AddComponent<Transform>(*left)->GetInstanceID();
    floor.rightBody = AddComponent<Transform>(*right)->GetInstanceID();
    left->Activate();
    right->Activate();
    ParticleSystem* system = NewWorldSystem();
    const ScriptParticle falling[] = {At(Vector3f(-1, 0.05f, 0), Vector3f(0, -5, 0)),
                                      At(Vector3f(2, 0.05f, 0), Vector3f(0, -5, 0)),
                                      At(Vector3f(-3, 0.05f, 0), Vector3f(0, -5, 0))};
    system->SetParticles(falling, 3);
    Step(*system);
    EXPECT_EQ(system->GetSafeCollisionEventSize(), 0u);
    FinishParticleUpdates();
    EXPECT_EQ(system->GetSafeCollisionEventSize(), 3u);

    ScriptCollisionEvent events[4] = {};
    ASSERT_EQ(system->GetCollisionEvents(left->GetInstanceID(), events, 4), 2u);
    const float xs[2] = {events[0].intersection.x, events[1].intersection.x};
    EXPECT_TRUE((xs[0] == -1.0f && xs[1] == -3.0f) || (xs[0] == -3.0f && xs[1] == -1.0f));
    EXPECT_EQ(events[0].colliderInstanceID, 5);
    ExpectNear(events[0].velocity, Vector3f(0, -5, 0));
    EXPECT_EQ(system->GetCollisionEvents(left->GetInstanceID(), events, 1), 1u);
    ASSERT_EQ(system->GetCollisionEvents(right->GetInstanceID(), events, 4), 1u);
    ExpectNear(events[0].intersection, Vector3f(2, 0.00001f, 0));
    EXPECT_EQ(system->GetCollisionEvents(system->GetGameObject().GetInstanceID(), events, 4), 0u);
    DestroyGameObjectHierarchy(*right);
    EXPECT_EQ(system->GetCollisionEvents(floor.rightBody, events, 4), 0u);
    EXPECT_EQ(system->GetCollisionEvents(left->GetInstanceID(), events, 4), 2u);

    // The next frame end without collisions leaves nothing to read.
    FinishParticleUpdates();
    EXPECT_EQ(system->GetSafeCollisionEventSize(), 0u);
}
