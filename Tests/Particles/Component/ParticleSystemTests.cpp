// The ParticleSystem component: stored settings and the modules' clamps,
// playback states and the active list, and the particle calls scripts make.

#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class ParticleSystemTest : public ParticleSystemFixture
{
protected:
    // Stored and read back into a fresh system, as a level load does.
    ParticleSystem* RoundTrip(ParticleSystem& source)
    {
        // ReadObject has to consume exactly the bytes that WriteObject produced. A different count
        // means the two sides disagree about some field, and whatever follows that field would be
        // read from the wrong place.
        const ByteVector bytes = WriteObject(source);
        ParticleSystem* copy = NewComponent<ParticleSystem>();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function that returns a pointer.
        EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
        return copy;
    }
};

// The two times are independent, so a test can pass pairs that do not fit together, such as 5 left
// of 2, or a remaining time of -1. The position, velocity, colour and seed are the same for each
// particle made here; a test that must tell particles apart changes the seed.
ScriptParticle Particle(float lifetime, float startLifetime, float size = 1.0f)
{
    // The empty braces zero whatever field is not set below, so no record carries indeterminate
    // values.
    ScriptParticle p{};
    p.position = Vector3f(1, 2, 3);
    p.velocity = Vector3f(0, 0, 1);
    p.rotationAxis = Vector3f(0, 0, 1);
    p.size = size;
    p.color = ColorRGBA32(10, 20, 30, 40);
    p.randomSeed = 77;
    p.lifetime = lifetime;
    p.initialLifetime = startLifetime;
    return p;
}
} // namespace

TEST_F(ParticleSystemTest, ReadingClampsSettingsAndModules)
{
    // The bad values go straight into the settings and modules through references. The limits are
    // checked on the copy that comes back from RoundTrip, not on the system written here.
    ParticleSystem* system = NewSystem();
    ParticleSystemMainSettings& s = system->GetSettings();
    s.lengthInSec = 0.0f;
    s.startDelay = -3.0f;
    s.speed = -1.0f;
    system->GetInitialModule().startLifetime.SetScalar(0.0f);
    system->GetUVModule().cycles = 2.7f;
    // Four rows are numbered 0 to 3, so row 7 reads back as 3. The limit depends on tilesY, which
    // is why both are set.
    system->GetUVModule().tilesY = 4;
    system->GetUVModule().rowIndex = 7;
    // A reversed or empty speed range comes back with its ends 0.001 apart. For (2, 1) the lower
    // end reads 0.999, just below the upper end of 1; for (5, 5) the checks see 4.999 as a lower
    // end and 5.001 as an upper end.
    system->GetColorBySpeedModule().range = Vector2f(2, 1);
    system->GetSizeBySpeedModule().range = Vector2f(5, 5);
    system->GetRotationBySpeedModule().range = Vector2f(5, 5);
    system->GetShapeModule().radius = 0.0f;
    system->GetCollisionModule().bounce = 3.0f;
    system->GetEmissionModule().burstCount = 9;
    system->GetInitialModule().maxNumParticles = -5;

    ParticleSystem* read = RoundTrip(*system);
    EXPECT_EQ(read->GetSettings().lengthInSec, 0.1f);
    EXPECT_EQ(read->GetSettings().startDelay, 0.0f);
    EXPECT_EQ(read->GetSettings().speed, 0.0f);
    EXPECT_EQ(read->GetInitialModule().startLifetime.GetScalar(), 0.05f);
    EXPECT_EQ(read->GetUVModule().cycles, 2.0f);
    EXPECT_EQ(read->GetUVModule().rowIndex, 3);
    EXPECT_FLOAT_EQ(read->GetColorBySpeedModule().range.x, 0.999f);
    EXPECT_FLOAT_EQ(read->GetSizeBySpeedModule().range.x, 4.999f);
    EXPECT_FLOAT_EQ(read->GetRotationBySpeedModule().range.y, 5.001f);
    EXPECT_EQ(read->GetShapeModule().radius, 0.01f);
    EXPECT_EQ(read->GetCollisionModule().bounce, 2.0f);
    EXPECT_EQ(read->GetEmissionModule().burstCount, 4);
    EXPECT_EQ(read->GetInitialModule().maxNumParticles, 0);
    EXPECT_TRUE(read->GetState().proceduralBlocked);

    // Cycles lose their fraction but do not drop below 1: 2.7 read back as 2 above, and 0.5 reads
    // back as 1 here instead of 0. The length, raised to 0.1 above, meets its upper limit of
    // 100000 here.
    system->GetUVModule().cycles = 0.5f;
    system->GetSettings().lengthInSec = 1e9f;
    read = RoundTrip(*system);
    EXPECT_EQ(read->GetUVModule().cycles, 1.0f);
    EXPECT_EQ(read->GetSettings().lengthInSec, 100000.0f);
}

TEST_F(ParticleSystemTest, DamagedCurveStatesReadAsConstants)
{
    ParticleSystem* system = NewSystem();
    // The casts store numbers that stand for no state, as damaged data would. Reading has to
    // replace them with the constant state while keeping the scalar of 3 stored beside it.
    system->GetInitialModule().startSpeed.SetState(static_cast<MinMaxCurveState>(9));
    system->GetInitialModule().startSpeed.SetScalar(3.0f);
    system->GetInitialModule().startColor.SetState(static_cast<MinMaxGradientState>(-2));
    ParticleSystem* read = RoundTrip(*system);
    EXPECT_EQ(read->GetInitialModule().startSpeed.GetState(), MinMaxCurveState::Constant);
    EXPECT_EQ(read->GetInitialModule().startSpeed.Evaluate(0.5f, 0.5f), 3.0f);
    EXPECT_EQ(read->GetInitialModule().startColor.GetState(), MinMaxGradientState::Color);
}

TEST_F(ParticleSystemTest, PlayPauseStopAndTheActiveList)
{
    EXPECT_TRUE(NewComponent<ParticleSystem>()->IsStopped());
    ParticleSystem* system = NewSystem();
    EXPECT_TRUE(system->IsStopped());
    EXPECT_FALSE(system->IsPlaying());
    EXPECT_FALSE(system->IsAlive());
    // -1 means the system is in no slot of the active list. While it is listed, the index is its
    // position there.
    EXPECT_EQ(system->GetActiveIndex(), -1);

    system->GetSettings().startDelay = 1.5f;
    system->Play();
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_EQ(system->GetState().delayRemaining, 1.5f);
    ASSERT_EQ(GetActiveParticleSystems().size(), 1u);

    // Pause keeps the cycle; Play afterwards continues it without a new delay.
    system->GetState().cycleTime = 0.7f;
    // Set by hand as if the delay had run out and the cycle were 0.7 along. A restart would show
    // at once, since it puts the cycle back to 0 and the delay back to 1.5.
    system->GetState().delayRemaining = 0.0f;
    system->Pause();
    EXPECT_TRUE(system->IsPaused());
    EXPECT_TRUE(GetActiveParticleSystems().empty());
    system->Play();
    EXPECT_EQ(system->GetState().cycleTime, 0.7f);
    EXPECT_EQ(system->GetState().delayRemaining, 0.0f);

    // Stop then Play starts a new cycle with the delay.
    system->Stop();
    system->Play();
    EXPECT_EQ(system->GetState().cycleTime, 0.0f);
    EXPECT_EQ(system->GetState().delayRemaining, 1.5f);

    // A second system; removing the first moves the second into its slot.
    ParticleSystem* other = NewSystem();
    other->Play();
    ASSERT_EQ(GetActiveParticleSystems().size(), 2u);
    system->GetGameObject().Deactivate(kNormalDeactivate);
    EXPECT_TRUE(system->IsStopped());
    ASSERT_EQ(GetActiveParticleSystems().size(), 1u);
    EXPECT_EQ(GetActiveParticleSystems()[0], other);
    // The index stored in the moved system has to follow it from slot 1 to slot 0. A stale 1 would
    // point past the end of a list that now holds one entry.
    EXPECT_EQ(other->GetActiveIndex(), 0);

    // An inactive game object does not play.
    system->Play();
    EXPECT_FALSE(system->IsPlaying());
}

TEST_F(ParticleSystemTest, LoadingPlaysOnAwakeExceptForAnimatedData)
{
    ParticleSystem* system = NewSystem();
    // The animation reason is tried first, while the system is still stopped. After the load from
    // disk has started it, the check that nothing plays could no longer hold.
    system->FinishLoading(kDidApplyAnimationProperties);
    EXPECT_FALSE(system->IsPlaying());
    system->FinishLoading(kDidLoadFromDisk);
    EXPECT_TRUE(system->IsPlaying());
    EXPECT_GE(system->GetActiveIndex(), 0);

    ParticleSystem* inactive = NewSystem(false);
    inactive->FinishLoading(kDidLoadFromDisk);
    EXPECT_FALSE(inactive->IsPlaying());
}

TEST_F(ParticleSystemTest, ScriptSettersMarkWhatBlocksProceduralMode)
{
    ParticleSystem* system = NewSystem();
    struct Case
    {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*set)(ParticleSystem&);
        // Whether proceduralBlocked must be set after the call.
        bool blocks;
    };
    const Case cases[] = {
        {"startSize", [](ParticleSystem& s) { s.SetStartSize(2); }, false},
        {"startRotation", [](ParticleSystem& s) { s.SetStartRotation(2); }, false},
        {"startSpeed", [](ParticleSystem& s) { s.SetStartSpeed(2); }, true},
        {"startLifetime", [](ParticleSystem& s) { s.SetStartLifetime(2); }, true},
        {"emissionRate", [](ParticleSystem& s) { s.SetEmissionRate(2); }, true},
        {"enableEmission", [](ParticleSystem& s) { s.SetEmissionEnabled(false); }, true},
        {"gravityModifier", [](ParticleSystem& s) { s.SetGravityModifier(2); }, true},
    };
    for (const Case& c : cases)
    {
        // The rows share one system, so the flag is cleared before each call; otherwise the mark
        // left by startSpeed would still be there for the rows after it.
        system->GetState().proceduralBlocked = false;
        c.set(*system);
        EXPECT_EQ(system->GetState().proceduralBlocked, c.blocks) << c.name;
    }
    EXPECT_EQ(system->GetInitialModule().startSize.Evaluate(0, 0), 2.0f);

    system->SetSimulationSpace(7);
    EXPECT_EQ(system->GetSimulationSpace(), 1);
    // Each channel is clamped to 0..1 and scaled to a byte: -1 gives 0, 2 gives 255, and 0.2 * 255
    // gives 51.
    system->SetStartColor(ColorRGBAf(-1, 2, 0.2f, 1));
    EXPECT_EQ(system->GetInitialModule().startColor.maxColor, ColorRGBA32(0, 255, 51, 255));
}

TEST_F(ParticleSystemTest, ParticlesFromScripts)
{
    ParticleSystem* system = NewSystem();
    // Lifetime 0: nothing added, but the size counts.
    system->EmitParticle(Particle(0.0f, 1.0f, 6.0f));
    EXPECT_EQ(system->GetParticleCount(), 0u);
    EXPECT_EQ(system->GetState().largestSize, 6.0f);
    EXPECT_TRUE(system->GetState().proceduralBlocked);

    system->EmitParticle(Particle(5.0f, 2.0f));
    ASSERT_EQ(system->GetParticleCount(), 1u);
    // The remaining time of 5 is cut to the start lifetime of 2.
    EXPECT_EQ(system->GetParticleStore().lifetime[0], 2.0f);
    // Nothing has called Play in this test; emitting a particle starts the system.
    EXPECT_TRUE(system->IsPlaying());

    // The second record has a negative remaining time and is dropped, so three records leave two
    // particles. They replace the particle emitted above, which would otherwise make the count
    // three.
    std::vector<ScriptParticle> records = {Particle(1, 2), Particle(-1, 2), Particle(0.5f, 2, 9)};
    records[0].randomSeed = 1;
    records[2].randomSeed = 3;
    system->SetParticles(records.data(), records.size());
    ASSERT_EQ(system->GetParticleCount(), 2u);
    EXPECT_EQ(system->GetState().largestSize, 9.0f);

    // Room for one record while the system holds two. GetParticles must stop at the count it is
    // given, or it would write past the end of the vector.
    std::vector<ScriptParticle> out(1);
    system->GetParticles(out.data(), out.size());
    EXPECT_EQ(out[0].randomSeed, 1u);
    EXPECT_EQ(out[0].rotationAxis, Vector3f(0, 0, 1));
    EXPECT_EQ(out[0].color, ColorRGBA32(10, 20, 30, 40));

    system->SetParticles(records.data(), 0);
    EXPECT_EQ(system->GetParticleCount(), 0u);
}
