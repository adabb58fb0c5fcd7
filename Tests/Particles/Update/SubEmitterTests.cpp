// Sub-emitters: the particles an event makes in a child, the triggers at
// birth, collision and death with their indices and windows, the queue of a
// system updated on a job, a child listed before its parent, and a sub module
// that is off.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr float kSubEmitterStep = 0.02f;

class SubEmitterTest : public ParticleSystemFixture
{
protected:
    // A stopped child emitting nothing of its own but a burst of five at the
    // start of its cycle, from its origin along +z at speed 5.
    ParticleSystem* NewChild(bool looping = true)
    {
        ParticleSystem* child = NewSystem();
        child->GetShapeModule().SetEnabled(false);
        child->GetSettings().looping = looping;
        child->GetSettings().lengthInSec = 5.0f;
        SetConstant(child->GetInitialModule().startSpeed, 5.0f);
        SetConstant(child->GetInitialModule().startLifetime, 10.0f);
        child->GetInitialModule().maxNumParticles = 5000;
        EmissionModule& emission = child->GetEmissionModule();
        SetConstant(emission.rate, 0.0f);
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        emission.burstParticleCount[0] = 5;
        return child;
    }
    // A playing parent that emits nothing; its sub module on.
    ParticleSystem* NewParent()
    {
        ParticleSystem* parent = NewSystem();
        parent->SetEmissionEnabled(false);
        parent->GetSubModule().SetEnabled(true);
        parent->Play();
        return parent;
    }
    static ScriptParticle At(const Vector3f& position, const Vector3f& velocity, float lifetime)
    {
        ScriptParticle p{};
        p.position = position;
        p.velocity = velocity;
        p.rotationAxis = Vector3f(0, 0, 1);
        p.size = 1.0f;
        p.lifetime = lifetime;
        p.initialLifetime = 1.0f;
        return p;
    }
    static void Frame(ParticleSystem& system)
    {
        system.PrepareFrame(kSubEmitterStep, false);
        system.Advance(kSubEmitterStep, false, 0);
        system.FinishFrame();
    }
    // The child's particles, its staging ones merged first.
    static size_t Count(ParticleSystem& child)
    {
        MergeStagingParticles(child.GetParticleStore(), child.GetStagingStore());
        return child.GetParticleCount();
    }
    static SubEmitterEvent Event(const Vector3f& position, const Vector3f& velocity, int count, float cycleTime)
    {
        return {0.0f, 0.0f, position, velocity, kSubEmitterDeath, 0, count, 0, 0.0001f, cycleTime, 0.0f};
    }
};

void ExpectSubEmitterNear(const Vector3f& actual, const Vector3f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}
} // namespace

TEST_F(SubEmitterTest, AnEventEmitsAtItsPositionAlongItsVelocityAtTheChildsCycleTime)
{
    // Without velocity: no rotation, the child's own +z.
    ParticleSystem* child = NewChild();
    child->EmitSubEmitterEvent(Event(Vector3f(1, 2, 3), Vector3f(0, 0, 0), 3, 0.0f), false);
    ASSERT_EQ(child->GetParticleCount(), 3u);
    ParticleStore& store = child->GetParticleStore();
    ExpectSubEmitterNear(store.position[0], Vector3f(1, 2, 3));
    ExpectSubEmitterNear(store.velocity[0], Vector3f(0, 0, 5));
    // The empty child was started, emitting nothing of its own.
    EXPECT_TRUE(child->IsPlaying());
    EXPECT_TRUE(child->GetState().emissionStopped);

    // Along the event's velocity.
    ParticleSystem* turned = NewChild();
    turned->EmitSubEmitterEvent(Event(Vector3f(0, 0, 0), Vector3f(0, -2, 0), 1, 0.0f), false);
    ASSERT_EQ(turned->GetParticleCount(), 1u);
    ExpectSubEmitterNear(turned->GetParticleStore().velocity[0], Vector3f(0, -5, 0));

    // Nothing asked: nothing added, not started.
    ParticleSystem* idle = NewChild();
    idle->EmitSubEmitterEvent(Event(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 0, 0.0f), false);
    EXPECT_EQ(idle->GetParticleCount(), 0u);
    EXPECT_FALSE(idle->IsPlaying());

    // A looping child of 5 s asked at 7 s starts its particles 2 s into its cycle.
    ParticleSystem* wrapped = NewChild();
    SetCurve(wrapped->GetInitialModule().startSize, 0.0f, 10.0f);
    wrapped->EmitSubEmitterEvent(Event(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1, 7.0f), false);
    ASSERT_EQ(wrapped->GetParticleCount(), 1u);
    const float size = wrapped->GetParticleStore().size[0];
    EXPECT_NEAR(size, wrapped->GetInitialModule().startSize.Evaluate(0.4f, 0.0f), 1e-5f);
    EXPECT_LT(size, 9.0f);
}

// The death children counted among those that resolve: with only the second
// reference set it is index 0. A collision child fires where the particle
// bounced; a child with neither a burst at 0 nor much rate adds nothing; a
// sub module that is off fires nothing.
TEST_F(SubEmitterTest, CollisionsAndDeathsFireTheirChildren)
{
    ParticleSystem* parent = NewParent();
    ParticleSystem* death = NewChild();
    parent->GetSubModule().subEmitterDeath[1] = death;
    // Dies in its first step at (0, 1, 0).
    const ScriptParticle dying = At(Vector3f(0, 1, 0), Vector3f(0, 0, 0), 0.01f);
    parent->SetParticles(&dying, 1);
    parent->GetState().threadedUpdate = true;
    parent->PrepareFrame(kSubEmitterStep, false);
    parent->Advance(kSubEmitterStep, false, 0);
    ASSERT_EQ(parent->GetState().subEmitterQueue.events.size(), 1u);
    EXPECT_EQ(parent->GetState().subEmitterQueue.events[0].kind, int(kSubEmitterDeath));
    EXPECT_EQ(parent->GetState().subEmitterQueue.events[0].index, 0);
    parent->FinishFrame();
    EXPECT_EQ(parent->GetParticleCount(), 0u);
    ASSERT_EQ(Count(*death), 5u);
    ExpectSubEmitterNear(death->GetParticleStore().position[0], Vector3f(0, 1, 0));

    // A collision child, on the main thread: into its staging store at once.
    ParticleSystem* bouncer = NewParent();
    ParticleSystem* splash = NewChild();
    GameObject* floor = NewGameObject("Floor", false);
    Transform* plane = AddComponent<Transform>(*floor);
    floor->Activate();
    CollisionModule& collision = bouncer->GetCollisionModule();
    collision.SetEnabled(true);
    collision.planes[0] = plane;
    bouncer->GetSubModule().subEmitterCollision[0] = splash;
    const ScriptParticle falling = At(Vector3f(0, 0.05f, 0), Vector3f(0, -5, 0), 1.0f);
    bouncer->SetParticles(&falling, 1);
    Frame(*bouncer);
    ASSERT_EQ(Count(*splash), 5u);
    // Emitted where it bounced, along its new velocity (up).
    EXPECT_NEAR(splash->GetParticleStore().position[0].y, 0.07f, 1e-4f);
    ExpectSubEmitterNear(splash->GetParticleStore().velocity[0], Vector3f(0, 5, 0));

    // A child with a low rate and its burst later in the cycle: nothing.
    ParticleSystem* quiet = NewChild();
    SetConstant(quiet->GetEmissionModule().rate, 10.0f);
    quiet->GetEmissionModule().burstTime[0] = 0.5f;
    parent->GetSubModule().subEmitterDeath[1] = quiet;
    parent->GetState().threadedUpdate = false;
    parent->SetParticles(&dying, 1);
    Frame(*parent);
    EXPECT_EQ(Count(*quiet), 0u);

    // The sub module off: the references are not followed.
    ParticleSystem* unused = NewChild();
    parent->GetSubModule().subEmitterDeath[1] = unused;
    parent->GetSubModule().SetEnabled(false);
    parent->SetParticles(&dying, 1);
    Frame(*parent);
    EXPECT_EQ(Count(*unused), 0u);
    EXPECT_FALSE(unused->IsPlaying());
}

// A birth child emits along the parent particle's life from its own start
// delay on, for one of its cycles when it does not loop.
TEST_F(SubEmitterTest, BirthChildrenEmitWithinTheirCycleFromTheirDelayOn)
{
    struct Case
    {
        const char* name;
        float delay;
        bool emitsAtFirst;
    };
    for (const Case& c : {Case{"no delay", 0.0f, true}, Case{"delay beyond the life", 2.0f, false}})
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* parent = NewParent();
        // Non-looping, 0.1 s long, 100 per second.
        ParticleSystem* trail = NewChild(false);
        trail->GetSettings().lengthInSec = 0.1f;
        trail->GetSettings().startDelay = c.delay;
        trail->GetEmissionModule().burstCount = 0;
        SetConstant(trail->GetEmissionModule().rate, 100.0f);
        parent->GetSubModule().subEmitterBirth[0] = trail;
        const ScriptParticle born = At(Vector3f(0, 0, 0), Vector3f(1, 0, 0), 1.0f);
        parent->SetParticles(&born, 1);
        for (int frame = 0; frame < 4; ++frame)
            Frame(*parent);
        const size_t early = Count(*trail);
        EXPECT_EQ(early > 0, c.emitsAtFirst);
        for (int frame = 0; frame < 10; ++frame)
            Frame(*parent);
        const size_t later = Count(*trail);
        EXPECT_GE(later, early);
        EXPECT_LE(later, 11u);
        // Past the child's cycle (0.1 s of the particle's age): no more.
        for (int frame = 0; frame < 10; ++frame)
            Frame(*parent);
        EXPECT_EQ(Count(*trail), later);
        if (c.emitsAtFirst)
            EXPECT_GE(later, 9u);
        else
            EXPECT_EQ(later, 0u);
    }
}

// A job's queue holds what its frame was estimated to need; the rest is
// dropped without a word.
TEST_F(SubEmitterTest, AFullQueueDropsFurtherEvents)
{
    ParticleSystem* parent = NewParent();
    parent->GetInitialModule().maxNumParticles = 5000;
    ParticleSystem* death = NewChild();
    death->GetEmissionModule().burstParticleCount[0] = 1;
    parent->GetSubModule().subEmitterDeath[0] = death;
    std::vector<ScriptParticle> dying(2000, At(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 0.01f));
    parent->SetParticles(dying.data(), dying.size());
    parent->GetState().threadedUpdate = true;
    StartLogCapture();
    Frame(*parent);
    EXPECT_EQ(parent->GetParticleCount(), 0u);
    EXPECT_EQ(Count(*death), SubEmitterQueue::kMaxEvents);
    EXPECT_EQ(CountLogEntries(LogType_Error, ""), 0);
}

// A parent's reading of the frame stops its children's own emission, and their
// jobs read that: a child listed before its parent must not run first, with
// or without workers.
TEST_F(SubEmitterTest, AChildListedBeforeItsParentNeverEmitsOfItsOwn)
{
    TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    while (time->GetFrameCount() < 2)
        time->Update();
    time->SetCaptureFramerate(50);
    for (const int workers : {-1, 0, 3})
    {
        if (workers >= 0)
            CreateJobScheduler(workers);
        ParticleSystem* child = NewChild();
        child->Play();
        ParticleSystem* parent = NewParent();
        parent->GetSubModule().subEmitterDeath[0] = child;
        // A long-lived particle: nothing triggers the child this frame.
        const ScriptParticle living = At(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 100.0f);
        parent->SetParticles(&living, 1);
        ASSERT_LT(child->GetActiveIndex(), parent->GetActiveIndex());
        time->Update();
        StartParticleUpdates();
        FinishParticleUpdates();
        EXPECT_TRUE(child->GetState().emissionStopped) << workers << " workers";
        EXPECT_EQ(Count(*child), 0u) << workers << " workers (-1: no scheduler)";
        DestroyAllSceneObjects();
        DestroyJobScheduler();
    }
    DestroyOneObject(time);
}
