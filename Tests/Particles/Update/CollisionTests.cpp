// Collisions with planes given by transforms: the response's bounce, dampen,
// energy loss and kill speed, particles resting on a plane, planes that are
// gone, turned planes, and world collision without physics.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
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
    static std::vector<ScriptParticle> Step(ParticleSystem& system)
    {
        system.PrepareFrame(kStep, false);
        system.Advance(kStep, false, 0);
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
