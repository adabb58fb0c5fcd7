// Simulate and prewarm: running a system ahead at once in fixed steps, the
// windows that cannot be simulated (past the end, beyond float precision),
// a prewarmed start, and the longest lifetime through chains of children.

#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
class SimulateTest : public ParticleSystemFixture
{
protected:
    void SetUp() override
    {
        ParticleSystemFixture::SetUp();
        time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        ASSERT_NEAR(time->GetFixedDeltaTime(), 0.02f, 1e-6f);
    }
    void TearDown() override
    {
        ParticleSystemFixture::TearDown();
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(time);
    }
    // Ten particles a second from one point, living lifetime seconds.
    ParticleSystem* NewSteadySystem(bool looping, float lifetime)
    {
        ParticleSystem* system = NewSystem();
        system->GetSettings().looping = looping;
        system->GetSettings().lengthInSec = 5.0f;
        system->GetShapeModule().SetEnabled(false);
        SetConstant(system->GetInitialModule().startLifetime, lifetime);
        SetConstant(system->GetEmissionModule().rate, 10.0f);
        return system;
    }
    TimeManager* time = nullptr;
};
} // namespace

TEST_F(SimulateTest, SimulateRunsTheSystemAheadAndLeavesItPaused)
{
    ParticleSystem* system = NewSteadySystem(true, 5.0f);
    system->Simulate(1.0f, true);
    EXPECT_TRUE(system->IsPaused());
    EXPECT_EQ(system->GetActiveIndex(), -1);
    EXPECT_NEAR(system->GetState().cycleTime, 1.0f, 1e-4f);
    EXPECT_EQ(system->GetParticleCount(), 10u);
    // Going on from there, without restart.
    system->Simulate(0.5f, false);
    EXPECT_TRUE(system->IsPaused());
    EXPECT_NEAR(system->GetState().cycleTime, 1.5f, 1e-4f);
    EXPECT_EQ(system->GetParticleCount(), 15u);
    // Far into a looping cycle only the last lifetime is stepped through:
    // the particles of one lifetime, at the cycle position the time gives.
    system->Simulate(52.0f, true);
    EXPECT_NEAR(system->GetState().cycleTime, 2.0f, 1e-3f);
    EXPECT_NEAR(static_cast<float>(system->GetParticleCount()), 50.0f, 1.0f);
    // Played on, it continues from there.
    system->Play();
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_NEAR(system->GetState().cycleTime, 2.0f, 1e-3f);
}

TEST_F(SimulateTest, TimesThatCannotBeSimulatedLeaveTheSystemStoppedAndCleared)
{
    struct Case
    {
        const char* name;
        bool looping;
        float time;
        int errors;
    };
    // A non-looping system of 5 s with lives of 5 s is over after 10 s; a
    // looping one asked for 1e7 s cannot step: 1e7 + 0.02 is 1e7 in floats.
    for (const Case& c : {Case{"past its end", false, 10.5f, 0}, Case{"beyond precision", true, 1e7f, 1}})
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* system = NewSteadySystem(c.looping, 5.0f);
        system->Simulate(1.0f, true);
        ASSERT_GT(system->GetParticleCount(), 0u);
        StartLogCapture();
        system->Simulate(c.time, true);
        EXPECT_TRUE(system->IsStopped());
        EXPECT_EQ(system->GetParticleCount(), 0u);
        EXPECT_EQ(CountLogEntries(LogType_Error, "Precision issue while prewarming particle system - 'Duration' or "
                                                 "'Start Lifetime' is likely a too large value."),
                  c.errors);
        EXPECT_EQ(CapturedLog().size(), static_cast<size_t>(c.errors));
    }
    // Just before its end a non-looping system still has its last particles.
    ParticleSystem* system = NewSteadySystem(false, 5.0f);
    system->Simulate(9.0f, true);
    EXPECT_NEAR(static_cast<float>(system->GetParticleCount()), 10.0f, 1.0f);
}

// A prewarmed looping system starts at the beginning of its cycle with the
// particles of a system that has run for its longest lifetime.
TEST_F(SimulateTest, PrewarmStartsWithTheParticlesOfALifetime)
{
    ParticleSystem* system = NewSteadySystem(true, 2.0f);
    system->GetSettings().prewarm = true;
    system->GetSettings().startDelay = 3.0f;
    system->Play();
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_EQ(system->GetState().cycleTime, 0.0f);
    EXPECT_EQ(system->GetState().delayRemaining, 0.0f);
    EXPECT_NEAR(static_cast<float>(system->GetParticleCount()), 20.0f, 1.0f);
    EXPECT_GE(system->GetActiveIndex(), 0);
}

TEST_F(SimulateTest, TheLongestLifetimeFollowsChainsOfChildrenOnce)
{
    ParticleSystem* a = NewSteadySystem(true, 1.0f);
    ParticleSystem* b = NewSteadySystem(true, 2.0f);
    ParticleSystem* c = NewSteadySystem(true, 3.0f);
    EXPECT_EQ(LongestSubEmitterLifetime(*a, 1.0f), 0.0f);
    // a -> a and a -> b -> c: 1 + 2 + 3.
    a->GetSubModule().subEmitterBirth[0] = a;
    a->GetSubModule().subEmitterDeath[1] = b;
    b->GetSubModule().subEmitterCollision[0] = c;
    EXPECT_FLOAT_EQ(LongestSubEmitterLifetime(*a, 1.0f), 6.0f);
    // A cycle a -> b -> c -> a ends.
    c->GetSubModule().subEmitterDeath[0] = a;
    EXPECT_FLOAT_EQ(LongestSubEmitterLifetime(*a, 1.0f), 6.0f);
    EXPECT_FLOAT_EQ(LongestSubEmitterLifetime(*b, 2.0f), 2.0f + 3.0f + 1.0f);
}

// Procedural mode: which settings allow it, the renderer that forbids it, and
// the bounds it estimates from the settings alone.
TEST_F(SimulateTest, ProceduralModeFollowsTheSettingsAndGivesBoundsFromThem)
{
    ParticleSystem* system = NewSystem();
    system->Play();
    EXPECT_TRUE(system->ComputeProceduralCapable());
    struct Case
    {
        const char* name;
        void (*change)(ParticleSystem&);
    };
    const Case blockers[] = {
        {"world space", [](ParticleSystem& s) { s.GetSettings().moveWithTransform = false; }},
        {"collision", [](ParticleSystem& s) { s.GetCollisionModule().SetEnabled(true); }},
        {"sub-emitters", [](ParticleSystem& s) { s.GetSubModule().SetEnabled(true); }},
        {"distance emission", [](ParticleSystem& s) { s.GetEmissionModule().m_Type = 1; }},
        {"random lifetimes", [](ParticleSystem& s) {
             s.GetInitialModule().startLifetime.SetState(MinMaxCurveState::RandomBetweenTwoConstants);
         }},
    };
    for (const Case& c : blockers)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* blocked = NewSystem();
        c.change(*blocked);
        EXPECT_FALSE(blocked->ComputeProceduralCapable());
    }

    // No particle, no bounds.
    system->ComputeBounds();
    EXPECT_EQ(system->GetState().boundsMin, Vector3f(0, 0, 0));
    EXPECT_EQ(system->GetState().boundsMax, Vector3f(0, 0, 0));
    // The default cone (radius 1, 25 degrees) at speed 5 for 2 s, size 1.
    SetConstant(system->GetInitialModule().startSpeed, 5.0f);
    SetConstant(system->GetInitialModule().startLifetime, 2.0f);
    SetConstant(system->GetInitialModule().startSize, 1.0f);
    system->Emit(1);
    ASSERT_TRUE(system->IsProceduralNow());
    system->ComputeBounds();
    const Vector3f expectedMin(-5.936183f, -5.936183f, -0.71f), expectedMax(5.936183f, 5.936183f, 10.71f);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(system->GetState().boundsMin[axis], expectedMin[axis], 1e-5f);
        EXPECT_NEAR(system->GetState().boundsMax[axis], expectedMax[axis], 1e-5f);
    }

    // Stretched particles never: the bounds are the particle's own again.
    ParticleSystemRenderer* renderer = AddComponent<ParticleSystemRenderer>(system->GetGameObject());
    renderer->SetRenderMode(kParticleRenderStretched);
    EXPECT_FALSE(system->IsProceduralNow());
    system->ComputeBounds();
    EXPECT_LT(system->GetState().boundsMax.z, 2.0f);
    // Their tails count: back by length scale × size / speed + velocity scale.
    renderer->SetLengthScale(2.0f);
    renderer->SetVelocityScale(0.5f);
    ParticleStore& particles = system->GetParticleStore();
    particles.position[0] = Vector3f(0, 0, 1);
    particles.velocity[0] = Vector3f(0, 0, 2);
    particles.extraVelocity[0] = Vector3f(0, 0, 0);
    system->ComputeBounds();
    EXPECT_NEAR(system->GetState().boundsMin.z, 1.0f - 2.0f * 1.5f - 0.71f, 1e-5f);
    EXPECT_NEAR(system->GetState().boundsMax.z, 1.0f + 0.71f, 1e-5f);
}

// An invisible procedural system drops its particles and leaves the update;
// seen again, it is where it would have been.
TEST_F(SimulateTest, ACulledSystemResumesWhereItWouldHaveBeen)
{
    time->SetCaptureFramerate(10);
    time->Update();
    ParticleSystem* system = NewSteadySystem(true, 5.0f);
    system->Play();
    for (int frame = 0; frame < 20; ++frame)
    {
        system->PrepareFrame(0.02f, false);
        system->Advance(0.02f, false, 0);
        system->FinishFrame();
    }
    ASSERT_NEAR(system->GetState().cycleTime, 0.4f, 1e-4f);
    ASSERT_TRUE(system->IsProceduralNow());
    system->CullWhenInvisible();
    EXPECT_TRUE(system->GetState().culled);
    EXPECT_EQ(system->GetParticleCount(), 0u);
    EXPECT_EQ(system->GetActiveIndex(), -1);
    EXPECT_TRUE(system->IsPlaying());

    // One second later it is seen.
    for (int frame = 0; frame < 10; ++frame)
        time->Update();
    system->OnRendererVisible();
    EXPECT_FALSE(system->GetState().culled);
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_GE(system->GetActiveIndex(), 0);
    EXPECT_NEAR(system->GetState().cycleTime, 1.4f, 1e-3f);
    EXPECT_NEAR(static_cast<float>(system->GetParticleCount()), 14.0f, 1.0f);

    // Played while culled (a new cycle): still out of the update.
    system->CullWhenInvisible();
    system->Stop();
    system->Play();
    EXPECT_TRUE(system->GetState().culled);
    EXPECT_EQ(system->GetActiveIndex(), -1);
}

// Simulate rebuilds the particles of a procedural system from its emissions
// in closed form: under a constant force the distance is exactly a·t²/2,
// where stepping in fixed steps overshoots.
TEST_F(SimulateTest, ProceduralSimulateRebuildsParticlesInClosedForm)
{
    ParticleSystem* system = NewSteadySystem(true, 2.0f);
    SetConstant(system->GetEmissionModule().rate, 0.0f);
    system->GetEmissionModule().burstCount = 1;
    system->GetEmissionModule().burstTime[0] = 0.0f;
    system->GetEmissionModule().burstParticleCount[0] = 1;
    SetConstant(system->GetInitialModule().startSpeed, 0.0f);
    ForceModule& force = system->GetForceModule();
    force.SetEnabled(true);
    SetConstant(force.x, 1.0f);
    SetConstant(force.y, 0.0f);
    SetConstant(force.z, 0.0f);
    ASSERT_TRUE(system->ComputeProceduralCapable());
    // Born in the first step, so at half its life after 1.02 s.
    system->Simulate(1.02f, true);
    ASSERT_EQ(system->GetParticleCount(), 1u);
    const ParticleStore& particles = system->GetParticleStore();
    EXPECT_NEAR(particles.initialLifetime[0] - particles.lifetime[0], 1.0f, 1e-4f);
    EXPECT_NEAR(particles.position[0].x, 0.5f, 1e-4f);
    EXPECT_NEAR(particles.velocity[0].x, 1.0f, 1e-4f);
}

// Without acceleration the rebuild and the steps agree particle by particle
// (the same random draws in the same order, the same spread within a step),
// and emissions whose particles have all died are dropped.
TEST_F(SimulateTest, ReplayedParticlesMatchSteppedOnesAndDeadEmissionsAreDropped)
{
    ParticleSystem* systems[2];
    for (ParticleSystem*& system : systems)
    {
        system = NewSteadySystem(true, 0.5f);
        system->GetSettings().randomSeed = 7;
        system->GetShapeModule().SetEnabled(true);
        SetConstant(system->GetInitialModule().startSpeed, 5.0f);
        SetConstant(system->GetEmissionModule().rate, 30.0f);
    }
    ASSERT_TRUE(systems[0]->IsProceduralNow());
    systems[1]->GetState().proceduralCapable = false;
    ASSERT_FALSE(systems[1]->IsProceduralNow());
    for (ParticleSystem* system : systems)
        system->Simulate(1.3f, true);

    const ParticleStore& replayed = systems[0]->GetParticleStore();
    const ParticleStore& stepped = systems[1]->GetParticleStore();
    ASSERT_NEAR(static_cast<float>(replayed.GetParticleCount()), 15.0f, 1.0f);
    ASSERT_EQ(replayed.GetParticleCount(), stepped.GetParticleCount());
    // The stepped store lost its dead by moving the last particle into their
    // place: match by random seed.
    for (size_t i = 0; i < replayed.GetParticleCount(); ++i)
    {
        size_t j = 0;
        while (j < stepped.GetParticleCount() && stepped.randomSeed[j] != replayed.randomSeed[i])
            ++j;
        ASSERT_LT(j, stepped.GetParticleCount()) << "particle " << i;
        EXPECT_NEAR(replayed.lifetime[i], stepped.lifetime[j], 1e-4f);
        EXPECT_NEAR(Magnitude(replayed.position[i] - stepped.position[j]), 0.0f, 1e-3f) << "particle " << i;
        EXPECT_NEAR(Magnitude(replayed.velocity[i] - stepped.velocity[j]), 0.0f, 1e-4f);
    }
    const ParticleSystemRunState& state = systems[0]->GetState();
    size_t recorded = 0;
    for (const EmissionRecord& record : state.emissionRecords)
        recorded += record.count;
    EXPECT_LE(recorded, replayed.GetParticleCount() + 2u);
    systems[0]->Clear();
    EXPECT_TRUE(systems[0]->GetState().emissionRecords.empty());
}
