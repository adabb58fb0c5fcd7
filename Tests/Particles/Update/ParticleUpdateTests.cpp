// The per-frame update: sub-steps, start delay and the end of a cycle,
// emission counts, start values and gravity, the raycast budget, Emit(count)
// and the frame's start and finish in the player loop.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/InertPhysicsInterface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
class ParticleUpdateTest : public ParticleSystemFixture
{
protected:
    // A stopped system with nothing emitting: rate 0, no bursts.
    ParticleSystem* NewSystem(bool active = true)
    {
        ParticleSystem* system = ParticleSystemFixture::NewSystem(active);
        system->GetEmissionModule().rate.SetScalar(0.0f);
        system->GetEmissionModule().rate.RebuildPolynomials();
        return system;
    }

    static void RandomBetween(MinMaxCurve& curve, float low, float high)
    {
        curve.SetState(MinMaxCurveState::RandomBetweenTwoConstants);
        curve.GetMinCurve() = AnimationCurve();
        curve.GetMinCurve().AddKey(Keyframe(0, low));
        curve.GetMaxCurve() = AnimationCurve();
        curve.GetMaxCurve().AddKey(Keyframe(0, high));
    }

    // Seeded; box 2 x 4 x 6, speed 5, lifetime random 2 to 4, colour random
    // black to white, one burst of 10 at 0.
    ParticleSystem* NewGoldenSystem(uint32_t seed)
    {
        ParticleSystem* system = NewSystem();
        system->GetSettings().randomSeed = seed;
        system->GetInitialModule().ResetSeed(system->GetSettings());
        system->GetShapeModule().ResetSeed(system->GetSettings());
        ShapeModule& shape = system->GetShapeModule();
        shape.type = 5;
        shape.boxX = 2.0f;
        shape.boxY = 4.0f;
        shape.boxZ = 6.0f;
        InitialModule& initial = system->GetInitialModule();
        initial.startSpeed.SetScalar(5.0f);
        RandomBetween(initial.startLifetime, 2.0f, 4.0f);
        initial.startColor.SetState(MinMaxGradientState::RandomBetweenTwoColors);
        initial.startColor.minColor = ColorRGBA32(0, 0, 0, 255);
        initial.startColor.maxColor = ColorRGBA32(255, 255, 255, 255);
        EmissionModule& emission = system->GetEmissionModule();
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        emission.burstParticleCount[0] = 10;
        return system;
    }

    static ScriptParticle Moving(float lifetime)
    {
        ScriptParticle p{};
        p.velocity = Vector3f(0, 0, 1);
        p.rotationAxis = Vector3f(0, 0, 1);
        p.size = 1.0f;
        p.lifetime = p.initialLifetime = lifetime;
        return p;
    }
};

class GravityOnly : public InertPhysicsInterface
{
public:
    Vector3f GetGravity() override { return Vector3f(0.0f, -9.81f, 0.0f); }
};
} // namespace

TEST_F(ParticleUpdateTest, SubStepsDelayAndTheEndOfACycle)
{
    ParticleSystem* system = NewSystem();
    system->Play();
    ParticleSystemRunState& state = system->GetState();

    // 0.1 s is four sub-steps of 0.025 (none left over); 0.03 s is one.
    system->Advance(0.1f, false, 0);
    EXPECT_NEAR(state.cycleTime, 0.1f, 1e-6f);
    EXPECT_NEAR(state.pendingTime, 0.0f, 1e-6f);
    system->Advance(0.03f, false, 0);
    EXPECT_NEAR(state.cycleTime, 0.13f, 1e-6f);
    EXPECT_NEAR(state.pendingTime, 0.0f, 1e-6f);

    // Playback speed 0 freezes a playing system and its particles.
    system->EmitParticle(Moving(5.0f));
    system->GetSettings().speed = 0.0f;
    system->Advance(0.1f, false, 0);
    EXPECT_NEAR(state.cycleTime, 0.13f, 1e-6f);
    ScriptParticle frozen{};
    system->GetParticles(&frozen, 1);
    EXPECT_EQ(frozen.position.z, 0.0f);
    EXPECT_EQ(frozen.lifetime, 5.0f);

    // A huge playback speed ends the frame instead of stepping forever.
    system->GetSettings().speed = 1e30f;
    system->Advance(0.1f, false, 0);
    EXPECT_EQ(state.pendingTime, 0.0f);

    // A start delay of 1 s: nothing is emitted during it, and the cycle
    // starts with the time left over.
    ParticleSystem* delayed = NewSystem();
    delayed->GetSettings().startDelay = 1.0f;
    delayed->GetEmissionModule().rate.SetScalar(100.0f);
    delayed->GetEmissionModule().rate.RebuildPolynomials();
    delayed->Play();
    delayed->Advance(0.5f, false, 0);
    EXPECT_EQ(delayed->GetState().cycleTime, 0.0f);
    EXPECT_EQ(delayed->GetParticleCount(), 0u);
    delayed->Advance(0.56f, false, 0);
    EXPECT_GT(delayed->GetState().cycleTime, 0.0f);
    EXPECT_NEAR(delayed->GetState().cycleTime + delayed->GetState().pendingTime, 0.06f, 1e-5f);
    EXPECT_GT(delayed->GetParticleCount(), 0u);

    // A non-looping 2 s system stops emitting in the sub-step that reaches
    // 2 s and stops playing at the first frame end without particles.
    ParticleSystem* once = NewSystem();
    once->GetSettings().looping = false;
    once->GetSettings().lengthInSec = 2.0f;
    // (A script's particle stops emission: it comes before Play.)
    once->EmitParticle(Moving(1.95f));
    once->Play();
    for (int i = 0; i < 19; ++i)
        once->Advance(0.1f, false, 0);
    EXPECT_FALSE(once->GetState().emissionStopped);
    once->Advance(0.2f, false, 0);
    EXPECT_TRUE(once->GetState().emissionStopped);
    EXPECT_TRUE(once->GetState().restartOnPlay);
    EXPECT_EQ(once->GetState().cycleTime, 2.0f);
    EXPECT_EQ(once->GetParticleCount(), 0u);
    FinishParticleUpdates();
    EXPECT_FALSE(once->IsPlaying());
    EXPECT_LT(once->GetActiveIndex(), 0);
}

TEST(EmissionModule, CountsOfRateBurstsAndDistance)
{
    EmissionModule emission;
    emission.rate.SetScalar(10.0f);
    emission.rate.RebuildPolynomials();
    ParticleSystemEmissionState state;
    const Vector3f still(0, 0, 0);
    int n = 0;
    int c = 0;
    // 0.3 particles a sub-step: the first comes in the fourth call.
    int counts[4];
    for (int i = 0; i < 4; ++i)
    {
        emission.Emit(state, n, c, still, 0.03f * i, 0.03f * (i + 1), 0.03f, 5.0f);
        counts[i] = n;
    }
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
    EXPECT_EQ(counts[3], 1);

    // Bursts at 0 (30) and at the duration (5): the first interval and the
    // wrapping one emit them, other intervals do not.
    EmissionModule bursts;
    bursts.rate.SetScalar(0.0f);
    bursts.rate.RebuildPolynomials();
    bursts.burstCount = 2;
    bursts.burstTime[0] = 0.0f;
    bursts.burstParticleCount[0] = 30;
    bursts.burstTime[1] = 1.0f;
    bursts.burstParticleCount[1] = 5;
    struct Interval
    {
        float t0, t1;
        int expected;
    } intervals[] = {{0.0f, 0.03f, 30}, {0.5f, 0.53f, 0}, {0.98f, 0.01f, 35}, {0.97f, 1.0f, 0}};
    for (const Interval& interval : intervals)
    {
        ParticleSystemEmissionState s;
        bursts.Emit(s, n, c, still, interval.t0, interval.t1, 0.03f, 1.0f);
        EXPECT_EQ(n, interval.expected) << interval.t0 << " " << interval.t1;
        EXPECT_EQ(c, 0);
    }

    // Distance mode at rest: nothing, and the carried fraction stays.
    EmissionModule distance;
    distance.m_Type = 1;
    distance.rate.SetScalar(10.0f);
    distance.rate.RebuildPolynomials();
    ParticleSystemEmissionState carried;
    carried.emissionAccumulator = 0.5f;
    distance.Emit(carried, n, c, still, 0.0f, 0.1f, 0.1f, 5.0f);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(carried.emissionAccumulator, 0.5f);
    distance.Emit(carried, n, c, Vector3f(0, 0, 20), 0.0f, 0.1f, 0.1f, 5.0f);
    EXPECT_EQ(n, 20);

    // Random between the constants 2 and 8 emits at 8.
    EmissionModule between;
    between.rate.SetState(MinMaxCurveState::RandomBetweenTwoConstants);
    between.rate.GetMinCurve() = AnimationCurve();
    between.rate.GetMinCurve().AddKey(Keyframe(0, 2));
    between.rate.GetMaxCurve() = AnimationCurve();
    between.rate.GetMaxCurve().AddKey(Keyframe(0, 8));
    ParticleSystemEmissionState fresh;
    between.Emit(fresh, n, c, still, 0.0f, 1.0f, 1.0f, 5.0f);
    EXPECT_EQ(n, 8);

    // A huge stored rate saturates instead of overflowing.
    EmissionModule huge;
    huge.rate.SetScalar(1e30f);
    huge.rate.RebuildPolynomials();
    huge.burstCount = 1;
    huge.burstParticleCount[0] = 30;
    ParticleSystemEmissionState big;
    huge.Emit(big, n, c, still, 0.0f, 1.0f, 1.0f, 5.0f);
    EXPECT_EQ(n, INT_MAX);
    EXPECT_EQ(c, INT_MAX);
}

TEST_F(ParticleUpdateTest, StartValuesGravityAndEmitCount)
{
    ParticleSystem* system = NewSystem();
    system->GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(1, 2, 3));
    InitialModule& initial = system->GetInitialModule();
    initial.startSpeed.SetScalar(5.0f);
    initial.startSize.SetScalar(-2.0f);
    initial.startRotation.SetScalar(-0.5f);
    initial.startLifetime.SetScalar(4.0f);
    system->GetSettings().moveWithTransform = false;
    system->GetShapeModule().SetEnabled(false);

    // Emit(count): at the transform, along its z axis at the start speed.
    for (int none : {0, -3})
        system->Emit(none);
    EXPECT_EQ(system->GetParticleCount(), 0u);
    system->Emit(5);
    ASSERT_EQ(system->GetParticleCount(), 5u);
    ScriptParticle p[5];
    system->GetParticles(p, 5);
    EXPECT_EQ(p[0].position, Vector3f(1, 2, 3));
    EXPECT_EQ(p[0].velocity, Vector3f(0, 0, 5));
    EXPECT_EQ(p[0].size, 0.0f);
    EXPECT_EQ(p[0].rotation, -0.5f);
    EXPECT_EQ(p[0].lifetime, 4.0f);
    EXPECT_NE(p[0].randomSeed, p[1].randomSeed);
    EXPECT_TRUE(system->IsPlaying());

    // The limit holds, and a negative one set by a script adds nothing.
    initial.maxNumParticles = 7;
    system->Emit(5);
    EXPECT_EQ(system->GetParticleCount(), 7u);
    initial.maxNumParticles = -1;
    system->Emit(5);
    EXPECT_EQ(system->GetParticleCount(), 0u);

    // Gravity (0, -9.81, 0) with modifier 1: -0.1962 a 0.02 s sub-step; none at modifier 0.
    initial.maxNumParticles = 100;
    system->Emit(1);
    GravityOnly physics;
    PhysicsModuleInterface* previous = GetPhysicsInterface();
    SetPhysicsInterface(&physics);
    // The gravity is taken from physics when the frame is prepared (on the
    // main thread); a change after that waits for the next frame.
    system->PrepareFrame(0.02f, false);
    system->Advance(0.02f, false, 0);
    ScriptParticle still{};
    system->GetParticles(&still, 1);
    EXPECT_EQ(still.velocity, Vector3f(0, 0, 5));
    initial.gravityModifier = 1.0f;
    system->PrepareFrame(0.02f, false);
    system->Advance(0.02f, false, 0);
    ScriptParticle falling{};
    system->GetParticles(&falling, 1);
    EXPECT_NEAR(falling.velocity.y, -0.1962f, 1e-6f);
    SetPhysicsInterface(previous);
    system->PrepareFrame(0.02f, false);
    system->Advance(0.02f, false, 0);
    system->GetParticles(&falling, 1);
    EXPECT_NEAR(falling.velocity.y, -0.1962f, 1e-6f);
}

TEST_F(ParticleUpdateTest, RaycastBudgetIsShared)
{
    ParticleSystem* systems[3];
    const int counts[3] = {10, 200, 1000};
    for (int i = 0; i < 3; ++i)
    {
        systems[i] = NewSystem();
        systems[i]->Play();
        CollisionModule& collision = systems[i]->GetCollisionModule();
        collision.SetEnabled(true);
        collision.type = 1;
        collision.quality = 1;
        std::vector<ScriptParticle> particles(counts[i], Moving(5.0f));
        systems[i]->SetParticles(particles.data(), particles.size());
    }
    DistributeRaycastBudget(300);
    EXPECT_EQ(systems[0]->GetRaycastBudget(), 10);
    EXPECT_EQ(systems[1]->GetRaycastBudget(), 190);
    EXPECT_EQ(systems[2]->GetRaycastBudget(), 100);

    // Quality 2 collides with the world in one frame of five.
    systems[0]->GetCollisionModule().quality = 2;
    int frames = 0;
    for (int frame = 0; frame < 10; ++frame)
    {
        DistributeRaycastBudget(300);
        frames += systems[0]->GetRaycastBudget() > 0 ? 1 : 0;
    }
    EXPECT_EQ(frames, 2);
}

TEST_F(ParticleUpdateTest, TheFrameStartsAndFinishesEverySystem)
{
    TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    while (time->GetFrameCount() < 2)
        time->Update();
    time->SetCaptureFramerate(10);
    time->Update();
    ASSERT_NEAR(time->GetDeltaTime(), 0.1f, 1e-6f);

    // The inactive system leaves the list; the one moved into its slot is still prepared.
    ParticleSystem* asleep = NewSystem();
    ParticleSystem* awake = NewSystem();
    awake->Play();
    // Deactivation takes a system off the list; put it back, first.
    asleep->GetGameObject().Deactivate(kNormalDeactivate);
    RemoveFromActiveParticleSystems(*awake);
    AddToActiveParticleSystems(*asleep);
    AddToActiveParticleSystems(*awake);
    ASSERT_EQ(asleep->GetActiveIndex(), 0);

    awake->GetEmissionModule().rate.SetScalar(40.0f);
    awake->GetEmissionModule().rate.RebuildPolynomials();
    StartParticleUpdates();
    FinishParticleUpdates();
    EXPECT_LT(asleep->GetActiveIndex(), 0);
    EXPECT_TRUE(awake->GetState().threadedUpdate);
    EXPECT_NEAR(awake->GetState().cycleTime, 0.1f, 1e-6f);
    // Four sub-steps of one particle each.
    EXPECT_EQ(awake->GetParticleCount(), 4u);
    DestroyOneObject(time);
}

TEST_F(ParticleUpdateTest, ShapesPlaceAndAimNewParticles)
{
    ParticleSystem* system = NewSystem();
    ShapeModule& shape = system->GetShapeModule();
    std::vector<ScriptParticle> out(50);
    auto emit = [&] {
        system->Clear(false);
        system->Emit(50);
        EXPECT_EQ(system->GetParticleCount(), 50u);
        system->GetParticles(out.data(), out.size());
    };
    const float a = 25.0f / 360.0f * 2.0f * 3.1415927f;

    // The default cone: the farther from the axis, the farther off it, up to 25 degrees at the rim.
    emit();
    for (const ScriptParticle& p : out)
    {
        EXPECT_EQ(p.position.z, 0.0f);
        const Vector3f expected = Normalize(Vector3f(std::sin(a) * p.position.x, std::sin(a) * p.position.y, std::cos(a)));
        EXPECT_NEAR(Magnitude(p.velocity - expected), 0.0f, 1e-5f);
    }
    shape.type = 7;
    emit();
    for (const ScriptParticle& p : out)
    {
        EXPECT_NEAR(Magnitude(Vector3f(p.position.x, p.position.y, 0.0f)), 1.0f, 1e-5f);
        EXPECT_NEAR(std::acos(p.velocity.z), a, 1e-4f);
    }

    // Angle 0: straight along +z from every cone.
    shape.angle = 0.0f;
    for (int type : {4, 7, 8, 9})
    {
        shape.type = type;
        emit();
        for (const ScriptParticle& p : out)
            EXPECT_NEAR(Magnitude(p.velocity - Vector3f(0, 0, 1)), 0.0f, 1e-6f) << type;
    }

    // A zero box: every particle at the origin moving along +z.
    shape.type = 5;
    shape.boxX = shape.boxY = shape.boxZ = 0.0f;
    emit();
    for (const ScriptParticle& p : out)
    {
        EXPECT_EQ(p.position, Vector3f(0, 0, 0));
        EXPECT_EQ(p.velocity, Vector3f(0, 0, 1));
    }

    // Spheres: inside or on the radius, moving outwards; hemispheres keep z >= 0.
    shape.radius = 2.0f;
    for (int type : {0, 1, 2, 3})
    {
        shape.type = type;
        emit();
        for (const ScriptParticle& p : out)
        {
            const float r = Magnitude(p.position);
            if (type == 1 || type == 3)
            {
                EXPECT_NEAR(r, 2.0f, 1e-5f);
            }
            EXPECT_LE(r, 2.0f + 1e-5f);
            if (type >= 2)
            {
                EXPECT_GE(p.position.z, 0.0f);
            }
            if (r > 1e-3f)
            {
                EXPECT_NEAR(Magnitude(p.velocity - p.position / r), 0.0f, 1e-4f) << type;
            }
        }
    }
}

TEST_F(ParticleUpdateTest, AGoldenSystemRepeatsItsDraws)
{
    ParticleSystem* system = NewGoldenSystem(1234);

    system->Play();
    system->Advance(0.02f, false, 0);
    ASSERT_EQ(system->GetParticleCount(), 10u);
    ScriptParticle first{};
    system->GetParticles(&first, 1);
    EXPECT_EQ(first.randomSeed, 0xD063D600u);
    EXPECT_FLOAT_EQ(first.lifetime, 3.7391069f);
    EXPECT_EQ(first.color.GetUInt32(), ColorRGBA32(221, 221, 221, 255).GetUInt32());
    EXPECT_FLOAT_EQ(first.position.x, -0.2468771f);
    EXPECT_FLOAT_EQ(first.position.y, -1.1198735f);
    EXPECT_FLOAT_EQ(first.position.z, -2.2173207f);
    EXPECT_EQ(first.velocity, Vector3f(0, 0, 5));
    for (int i = 0; i < 3; ++i)
        system->Advance(0.02f, false, 0);
    system->GetParticles(&first, 1);
    EXPECT_NEAR(first.position.z, -2.2173207f + 0.3f, 1e-5f);
}

namespace
{
bool OnSegment(const Vector3f& p, const Vector3f& a, const Vector3f& b)
{
    return Magnitude(Cross(b - a, p - a)) < 1e-4f;
}
} // namespace

TEST_F(ParticleUpdateTest, TheMeshShapeEmitsFromItsCachedMesh)
{
    ParticleSystem* system = NewSystem();
    ShapeModule& shape = system->GetShapeModule();
    shape.type = 6;
    std::vector<ScriptParticle> out(300);
    auto emit = [&](size_t count) {
        system->Clear(false);
        system->Emit(static_cast<int>(count));
        out.resize(system->GetParticleCount());
        system->GetParticles(out.data(), out.size());
    };
    auto bind = [&](Mesh* mesh) {
        shape.m_Mesh = PPtr<Mesh>(mesh);
        shape.FinishLoading(system->GetSettings());
    };

    // Unbound: the particles stay at the emitter, moving along +z.
    emit(3);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].position, Vector3f(0, 0, 0));
    EXPECT_EQ(out[0].velocity, Vector3f(0, 0, 1));

    // One triangle without normals: points on it, velocity zero unless the direction is random.
    const Vector3f a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    Mesh* triangle = NewMesh({a, b, c}, {0, 1, 2});
    bind(triangle);
    EXPECT_EQ(shape.GetBoundMesh(), triangle);
    shape.placementMode = 2;
    emit(50);
    for (const ScriptParticle& p : out)
    {
        EXPECT_TRUE(p.position.x >= -1e-6f && p.position.y >= -1e-6f && p.position.x + p.position.y <= 1 + 1e-5f);
        EXPECT_EQ(p.position.z, 0.0f);
        EXPECT_EQ(p.velocity, Vector3f(0, 0, 0));
    }
    shape.randomDirection = true;
    emit(20);
    for (const ScriptParticle& p : out)
        EXPECT_NEAR(Magnitude(p.velocity), 1.0f, 1e-5f);
    shape.randomDirection = false;

    // Edge mode: all three edges alike.
    shape.placementMode = 1;
    emit(300);
    int onEdge[3] = {0, 0, 0};
    for (const ScriptParticle& p : out)
    {
        onEdge[0] += OnSegment(p.position, a, b) ? 1 : 0;
        onEdge[1] += OnSegment(p.position, b, c) ? 1 : 0;
        onEdge[2] += OnSegment(p.position, c, a) ? 1 : 0;
    }
    EXPECT_GE(onEdge[0] + onEdge[1] + onEdge[2], 300);
    for (int count : onEdge)
        EXPECT_GT(count, 60);

    // Normals and colours: along the (interpolated) normal; colour scaled by the vertex colour.
    const Vector3f up[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    triangle->SetNormals(up, 3);
    const ColorRGBA32 half[] = {{128, 128, 128, 128}, {128, 128, 128, 128}, {128, 128, 128, 128}};
    triangle->SetColors32(half, 3);
    shape.placementMode = 0;
    system->SetStartColor(ColorRGBAf(1, 1, 1, 1));
    emit(10);
    for (const ScriptParticle& p : out)
    {
        EXPECT_EQ(p.velocity, Vector3f(0, 0, 1));
        EXPECT_EQ(p.color.GetUInt32(), ColorRGBA32(128, 128, 128, 128).GetUInt32());
    }

    // Every triangle of area 0: all from the first of the sorted list.
    Mesh* flat = NewMesh({{5, 0, 0}, {5, 0, 0}, {5, 0, 0}, {9, 0, 0}, {9, 0, 0}, {9, 0, 0}}, {0, 1, 2, 3, 4, 5});
    bind(flat);
    EXPECT_EQ(shape.GetBoundMesh(), flat);
    shape.placementMode = 2;
    emit(20);
    for (const ScriptParticle& p : out)
        EXPECT_NEAR(Magnitude(p.position - Vector3f(5, 0, 0)), 0.0f, 1e-5f);

    // A strip becomes a list; a change of the mesh reaches the caches; a deleted mesh is let go.
    Mesh* strip = NewMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 3}, kPrimitiveTriangleStripDeprecated);
    bind(strip);
    EXPECT_EQ(shape.GetCachedTriangleCount(), 2u);
    const Vector3f moved[] = {{0, 0, 7}, {1, 0, 7}, {0, 1, 7}, {1, 1, 7}};
    strip->SetVertices(moved, 4);
    emit(5);
    for (const ScriptParticle& p : out)
        EXPECT_NEAR(p.position.z, 7.0f, 1e-5f);
    DestroyOneObject(strip);
    EXPECT_EQ(shape.GetBoundMesh(), nullptr);
    emit(2);
    EXPECT_EQ(out[0].position, Vector3f(0, 0, 0));

    // Indices beyond the vertices (a damaged mesh): those triangles are left out.
    Mesh* damaged = NewMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 3, 3}}, {0, 1, 2, 1, 2, 3});
    damaged->ResizeVertices(3, damaged->GetAvailableChannels());
    ASSERT_EQ(damaged->GetVertexCount(), 3u);
    bind(damaged);
    EXPECT_EQ(shape.GetCachedTriangleCount(), 1u);
    emit(20);
    for (const ScriptParticle& p : out)
        EXPECT_LE(p.position.x + p.position.y, 1.0f + 1e-5f);

    // Neither a list nor a strip: unbound.
    Mesh* lines = NewMesh({{0, 0, 0}, {1, 0, 0}}, {0, 1}, kPrimitiveLines);
    bind(lines);
    EXPECT_EQ(shape.GetBoundMesh(), nullptr);
    for (Mesh* mesh : {triangle, flat, damaged, lines})
        DestroyOneObject(mesh);
}

// A job touches only its own system, so how many workers run the jobs cannot
// change a single draw.
TEST_F(ParticleUpdateTest, WorkerCountsGiveIdenticalParticles)
{
    ASSERT_EQ(GetJobScheduler(), nullptr);
    GravityOnly physics;
    PhysicsModuleInterface* previous = GetPhysicsInterface();
    SetPhysicsInterface(&physics);
    auto run = [&](int workers) {
        CreateJobScheduler(workers);
        EXPECT_EQ(GetJobScheduler()->GetWorkerCount(), workers);
        TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        while (time->GetFrameCount() < 2)
            time->Update();
        time->SetCaptureFramerate(50);
        std::vector<ParticleSystem*> systems;
        for (uint32_t k = 0; k < 8; ++k)
        {
            // Short lives, so that particles die during the run too.
            ParticleSystem* system = NewGoldenSystem(1234 + k);
            system->GetInitialModule().gravityModifier = 0.5f;
            RandomBetween(system->GetInitialModule().startLifetime, 0.5f, 1.5f);
            EmissionModule& emission = system->GetEmissionModule();
            emission.rate.SetScalar(30.0f + 10.0f * static_cast<float>(k));
            emission.rate.RebuildPolynomials();
            system->Play();
            systems.push_back(system);
        }
        for (int frame = 0; frame < 100; ++frame)
        {
            time->Update();
            StartParticleUpdates();
            FinishParticleUpdates();
        }
        std::vector<uint8_t> bytes;
        auto append = [&bytes](const auto& array) {
            const auto* begin = reinterpret_cast<const uint8_t*>(array.data());
            bytes.insert(bytes.end(), begin, begin + array.size() * sizeof(array[0]));
        };
        for (ParticleSystem* system : systems)
        {
            const ParticleStore& p = system->GetParticleStore();
            EXPECT_GT(p.GetParticleCount(), 10u);
            append(p.position);
            append(p.velocity);
            append(p.lifetime);
            append(p.initialLifetime);
            append(p.color);
            append(p.randomSeed);
            append(p.size);
            append(p.rotation);
        }
        DestroyAllSceneObjects();
        DestroyOneObject(time);
        DestroyJobScheduler();
        return bytes;
    };
    const std::vector<uint8_t> alone = run(0);
    EXPECT_EQ(run(1), alone);
    EXPECT_EQ(run(4), alone);
    SetPhysicsInterface(previous);
}
