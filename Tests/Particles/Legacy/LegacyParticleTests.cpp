// The legacy particle components: emission, the two emitters, the animator
// and the particles scripts exchange, on game objects of their own.

#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Particles/Legacy/EllipsoidParticleEmitter.h"
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/Particles/TestSupport/ParticleSystemFixture.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Searches every captured line for a substring, so a test quotes only part of a message. Lines
// logged earlier in the same test count too, and a test that needs a fresh message clears
// CapturedLog() first.
bool LogContains(const char* text)
{
    for (const auto& line : CapturedLog())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Emitters are stepped by hand through UpdateParticleSystem(dt), or by UpdateAllParticleEmitters()
// with the frame time that Frames() sets up. The time manager exists only in tests that call
// Frames().
class LegacyParticleTest : public ParticleSystemFixture
{
protected:
    void SetUp() override
    {
        ParticleSystemFixture::SetUp();
        // The random streams are reached through free functions and outlive a fixture, so each
        // test reseeds them all. Otherwise its draws would depend on the tests that ran before it.
        for (int s = 0; s < kLegacyStreamCount; ++s)
            ReseedLegacyParticleRandom(static_cast<LegacyRandomStream>(s));
    }
    void TearDown() override
    {
        if (m_Time)
        {
            // The slot is emptied before the manager is destroyed, so it never points at a dead
            // object.
            SetManagerInSlot(kManagerSlotTimeManager, nullptr);
            DestroyOneObject(m_Time);
        }
        ParticleSystemFixture::TearDown();
    }

    // A time manager whose frames last 1 / fps seconds.
    TimeManager& Frames(int fps)
    {
        // Created on the first call and reused afterwards, so a test can switch between long and
        // short frames on the same manager.
        if (!m_Time)
            m_Time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        // The rate is set before the updates so that they run at the new length: 50 gives frames
        // of 0.02 s, 20000 frames of 0.00005 s.
        m_Time->SetCaptureFramerate(fps);
        for (int i = 0; i < 4; ++i)
            m_Time->Update();
        return *m_Time;
    }

    template <class Emitter = EllipsoidParticleEmitter>
    Emitter* NewEmitter(bool withAnimator = false, const char* name = "Legacy")
    {
        // The object stays inactive until its components are in place, so the emitter and the
        // optional animator become active together in Activate().
        GameObject* gameObject = NewGameObject(name, false);
        AddComponent<Transform>(*gameObject);
        Emitter* emitter = AddComponent<Emitter>(*gameObject);
        if (withAnimator)
            AddComponent<ParticleAnimator>(*gameObject);
        gameObject->Activate();
        return emitter;
    }
    static ParticleAnimator* AnimatorOf(ParticleEmitter& emitter)
    {
        // Callers dereference the result unchecked, so this is for emitters made with withAnimator
        // = true.
        return emitter.GetGameObject().QueryComponent<ParticleAnimator>();
    }
    static LegacyScriptParticle Record(float x, float energy, float startEnergy = 0.0f)
    {
        // Fields not set below stay zero: a record has no velocity, rotation or size unless the
        // test fills them in.
        LegacyScriptParticle p{};
        p.position = Vector3f(x, 0, 0);
        p.energy = energy;
        p.startEnergy = startEnergy;
        p.color = ColorRGBAf(1, 0.5f, 0, 1);
        return p;
    }

    TimeManager* m_Time = nullptr;
};
} // namespace

TEST_F(LegacyParticleTest, EmissionCarriesItsRemainderAndKeepsItsCapacity)
{
    // The untouched emitter emits 50 particles a second, so a step of 0.016 s is worth 0.8 of a
    // particle. The first step emits none, the second reaches 1.6, emits one and carries 0.6 on.
    ParticleEmitter* emitter = NewEmitter();
    emitter->UpdateParticleSystem(0.016f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    emitter->UpdateParticleSystem(0.016f);
    EXPECT_EQ(emitter->GetParticleCount(), 1);
    EXPECT_NEAR(emitter->GetEmissionRemainder(), 0.6f, 1e-5f);

    // A large rate raises the capacity once; lowering the rate keeps it.
    emitter->m_MinEmission = emitter->m_MaxEmission = 1000.0f;
    emitter->UpdateParticleSystem(0.016f);
    // A lower bound, not an exact value, because a vector may reserve more than it is asked for.
    EXPECT_GE(emitter->GetParticleArray().capacity(), 3000u);
    emitter->m_MinEmission = emitter->m_MaxEmission = 1.0f;
    emitter->UpdateParticleSystem(0.016f);
    EXPECT_GE(emitter->GetParticleArray().capacity(), 3000u);

    // Without an animator particles never die: emission stops at the capacity.
    ParticleEmitter* full = NewEmitter(false, "Full");
    // With 10 particles a second, a step of 0.5 s asks for 5 and the loop for 100 in all. A life
    // of 1 s needs room for about 10 at once, and that room, not the demand, ends the emission.
    full->m_MinEnergy = full->m_MaxEnergy = 1.0f;
    full->m_MinEmission = full->m_MaxEmission = 10.0f;
    for (int i = 0; i < 20; ++i)
        full->UpdateParticleSystem(0.5f);
    const int count = full->GetParticleCount();
    EXPECT_GE(count, 10);
    // Equality shows that the array was filled to the last place without growing. The extra step
    // below asks for 5 more and must change nothing.
    EXPECT_EQ(static_cast<size_t>(count), full->GetParticleArray().capacity());
    full->UpdateParticleSystem(0.5f);
    EXPECT_EQ(full->GetParticleCount(), count);
}

TEST_F(LegacyParticleTest, TheFrameStepSkipsFramesTooShortToCount)
{
    ParticleEmitter* emitter = NewEmitter(true);
    // At 0.00005 s a frame, 50 particles a second would leave a remainder of 0.0025. The exact 0
    // expected below shows that the step is dropped before emission is accumulated, not merely
    // that no particle was due.
    Frames(20000);
    ParticleEmitter::UpdateAllParticleEmitters();
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    EXPECT_EQ(emitter->GetEmissionRemainder(), 0.0f);

    // A frame of 0.02 s at 50 particles a second brings exactly one particle.
    Frames(50);
    ParticleEmitter::UpdateAllParticleEmitters();
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    // Kept as a copy because the next update could change the array in place. The comparison is
    // exact: a skipped frame must not age the particle even by its 0.00005 s.
    const float energy = emitter->GetParticleArray()[0].energy;
    Frames(20000);
    ParticleEmitter::UpdateAllParticleEmitters();
    EXPECT_EQ(emitter->GetParticleArray()[0].energy, energy);

    // An inactive game object leaves the list and is not updated.
    emitter->GetGameObject().Deactivate(kNormalDeactivate);
    EXPECT_FALSE(emitter->IsInUpdateList());
    EXPECT_FALSE(emitter->GetFrameInfo().hasEmitted);
    // This calls the update directly, past the list, so the emitter itself has to refuse. A second
    // of emission would otherwise have added 50 particles.
    emitter->UpdateParticleSystem(1.0f);
    EXPECT_EQ(emitter->GetParticleCount(), 1);
}

TEST_F(LegacyParticleTest, AOneShotEmitterFiresWhenEmptyAndNotOnceItDestroysItself)
{
    ParticleEmitter* emitter = NewEmitter(true);
    emitter->m_OneShot = true;
    // A one-shot burst is a whole number of particles with no remainder carried on: 4.6 gives 5
    // each time.
    emitter->m_MinEmission = emitter->m_MaxEmission = 4.6f;
    emitter->m_MinEnergy = emitter->m_MaxEnergy = 0.05f;
    std::vector<int> counts;
    for (int i = 0; i < 6; ++i)
    {
        // New particles age in the update that emits them. A life of 0.051 s therefore goes 0.031,
        // 0.011, -0.009 over three steps, and the count is already 0 after the third. The fourth
        // step finds the emitter empty and fires again.
        emitter->UpdateParticleSystem(0.02f);
        counts.push_back(emitter->GetParticleCount());
    }
    // Lives of 0.05 + 0.001 s (no time manager: its frame time is 0): three frames, then a new burst.
    EXPECT_EQ(counts, (std::vector<int>{5, 5, 0, 5, 5, 0}));

    emitter->ClearParticles();
    // Clearing first makes the next step start a new burst. Steps one and two show it, step three
    // lets it die, and step four is the one that would have fired again, as the fourth count above
    // did.
    AnimatorOf(*emitter)->SetAutodestruct(true);
    for (int i = 0; i < 4; ++i)
        emitter->UpdateParticleSystem(0.02f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    // State 2 means that particles have existed since autodestruct was switched on, so being empty
    // now counts as finished.
    EXPECT_EQ(AnimatorOf(*emitter)->GetAutodestructState(), 2);
    // The burst has died: the game object is handed to the delayed destruction
    // (this test has no delayed-call manager, which the log says) and no burst follows.
    emitter->UpdateParticleSystem(0.02f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    EXPECT_TRUE(LogContains("cannot be destroyed after a delay"));
}

TEST_F(LegacyParticleTest, ScriptEmissionAndParticlesStopAtTheLimit)
{
    ParticleEmitter* emitter = NewEmitter();
    emitter->GetGameObject().GetTransform().SetPosition(Vector3f(3, 0, 0));
    // A script's Emit(0): the positions move to the emitter, nothing is emitted.
    emitter->ResetEmitterPosition();
    emitter->EmitParticles(0, 0.0f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    EXPECT_EQ(emitter->GetPreviousEmitterPosition(), Vector3f(3, 0, 0));
    EXPECT_EQ(emitter->GetEmitterPosition(), Vector3f(3, 0, 0));

    // The records have energy 5, so none is dropped as dead and only the limit cuts the 20000
    // down.
    std::vector<LegacyScriptParticle> records(20000, Record(1, 5));
    emitter->SetParticles(records.data(), 20000);
    EXPECT_TRUE(LogContains("You are assigning more than 16250 particles"));
    EXPECT_EQ(emitter->GetParticleCount(), kMaxLegacyParticles);

    // Leaves room for 50: of the 100 particles asked for next, half are emitted and the rest are
    // dropped.
    emitter->SetParticles(records.data(), 16200);
    emitter->EmitParticles(100, 0.0f);
    // Index 16249 is the last place and holds an emitted particle. The tolerance allows one unit
    // around the emitter at x = 3, which a record at x = 1 would fail.
    EXPECT_EQ(emitter->GetParticleCount(), 16250);
    // Script particles start where the emitter is now.
    EXPECT_NEAR(emitter->GetParticleArray()[16249].position.x, 3.0f, 1.0f + 1e-4f);
    // Tries the three other ways in on a full array: a scripted burst, a single particle and
    // emission over time, which would owe 5 particles for 0.1 s.
    emitter->EmitParticles(100, 0.0f);
    emitter->EmitOne(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 1, 1, ColorRGBA32(0, 0, 0, 0), 0, 0);
    emitter->UpdateParticleSystem(0.1f);
    EXPECT_EQ(emitter->GetParticleCount(), 16250);
}

TEST_F(LegacyParticleTest, ScriptParticlesConvertDropTheDeadAndStillWidenTheBounds)
{
    ParticleEmitter* emitter = NewEmitter();
    // The first record has no energy and is dropped, yet its x of -7 still counts for the bounds.
    // The second has a start energy below its energy, the third one above it.
    LegacyScriptParticle records[] = {Record(-7, 0), Record(1, 2, 1), Record(2, 1, 3)};
    records[1].rotation = 90;
    records[1].angularVelocity = 45;
    // Components are clamped to 0..1 before they become bytes: 2 gives 255, -1 gives 0, and 0.5 is
    // 127.5, rounded to 128.
    records[1].color = ColorRGBAf(2, -1, 0.5f, 1);
    emitter->SetParticles(records, 3);
    ASSERT_EQ(emitter->GetParticleCount(), 2);
    EXPECT_EQ(emitter->GetFrameInfo().bounds.m_Min.x, -7.0f);
    EXPECT_EQ(emitter->GetParticleArray()[0].color, ColorRGBA32(255, 0, 128, 255));

    LegacyScriptParticle back[2];
    // Index 0 is now records[1], since the dead record left no gap. Its start energy comes back as
    // 2, raised from 1 to match its energy, while the other keeps its 3. Angles return in the
    // units the script gave.
    emitter->GetParticles(back, 0, 2);
    EXPECT_EQ(back[0].position.x, 1.0f);
    EXPECT_EQ(back[0].startEnergy, 2.0f);
    EXPECT_NEAR(back[0].rotation, 90.0f, 1e-4f);
    EXPECT_NEAR(back[0].angularVelocity, 45.0f, 1e-4f);
    EXPECT_EQ(back[1].startEnergy, 3.0f);

    LegacyScriptParticle untouched[3];
    // A recognisable fill, so that a write by a refused read shows up in the byte comparison at
    // the end.
    for (LegacyScriptParticle& u : untouched)
        u = Record(42, 42, 42);
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(untouched),
                                      reinterpret_cast<uint8_t*>(untouched) + sizeof(untouched));
    // With two live particles these ranges are one too long, negative at the start, and beginning
    // just past the end.
    for (auto [first, count] : {std::pair{0, 3}, std::pair{-1, 1}, std::pair{2, 1}})
    {
        // Each range must produce its own message. Without this the first one would satisfy the
        // check for the other two.
        CapturedLog().clear();
        emitter->GetParticles(untouched, first, count);
        EXPECT_TRUE(LogContains("Reading out of bounds particles")) << first << "," << count;
    }
    // A refused read writes nothing at all: even for the range (0, 3) the two particles that do
    // exist are not copied.
    EXPECT_EQ(std::memcmp(before.data(), untouched, sizeof(untouched)), 0);
}

TEST_F(LegacyParticleTest, EllipsoidShellsPathsAndTangentPushes)
{
    EllipsoidParticleEmitter* shell = NewEmitter();
    shell->m_Ellipsoid = Vector3f(1, 2, 3);
    // A minimum range of 1 leaves only the surface, so each position satisfies x²/1 + y²/4 + z²/9
    // = 1 for the half axes 1, 2 and 3.
    shell->m_MinEmitterRange = 1.0f;
    shell->EmitParticles(50, 0.0f);
    for (const LegacyParticle& p : shell->GetParticleArray())
    {
        const Vector3f q = p.position;
        EXPECT_NEAR(q.x * q.x + q.y * q.y / 4 + q.z * q.z / 9, 1.0f, 1e-4f);
        EXPECT_GE(p.size, 0.1f - 1e-6f);
        EXPECT_EQ(p.color, ColorRGBA32(255, 255, 255, 255));
    }

    // Without an ellipsoid, particles start on the path the emitter took in the frame.
    EllipsoidParticleEmitter* path = NewEmitter(false, "Path");
    // A zero ellipsoid removes the spread around the emitter, leaving only the path. That is why y
    // and z can be compared exactly with 0.
    path->m_Ellipsoid = Vector3f(0, 0, 0);
    // Otherwise the jump of one unit in 0.02 s, a speed of 50, would be passed on to the
    // particles.
    path->m_EmitterVelocityScale = 0.0f;
    // The first step fixes the path's start at the origin. The first step of the loop then covers
    // x from 0 to 1, and the later ones stay at 1.
    path->UpdateParticleSystem(0.02f);
    path->GetGameObject().GetTransform().SetPosition(Vector3f(1, 0, 0));
    for (int i = 0; i < 10; ++i)
        path->UpdateParticleSystem(0.02f);
    ASSERT_GT(path->GetParticleCount(), 0);
    for (const LegacyParticle& p : path->GetParticleArray())
    {
        EXPECT_GE(p.position.x, 0.0f);
        EXPECT_LE(p.position.x, 1.0f);
        EXPECT_EQ(p.position.y, 0.0f);
        EXPECT_EQ(p.position.z, 0.0f);
    }

    // A normal push goes straight out of the centre.
    EllipsoidParticleEmitter* push = NewEmitter(false, "Push");
    // The z component is the push along the surface normal; x and y, along the surface, stay 0.
    push->m_TangentVelocity = Vector3f(0, 0, 4);
    push->EmitParticles(20, 0.0f);
    for (const LegacyParticle& p : push->GetParticleArray())
    {
        EXPECT_NEAR(Magnitude(p.velocity), 4.0f, 1e-4f);
        // The velocity has length 4, and its dot product with the unit direction from the centre
        // is also 4, so the two are parallel. The emitter stands at the origin, so the position
        // itself gives that direction.
        EXPECT_NEAR(Dot(p.velocity, Normalize(p.position)), 4.0f, 1e-3f);
    }
}

TEST_F(LegacyParticleTest, MeshEmittersUseVerticesInOrderAndNormalsWhenTheMeshHasThem)
{
    MeshParticleEmitter* bare = NewEmitter<MeshParticleEmitter>();
    bare->GetGameObject().GetTransform().SetPosition(Vector3f(5, 0, 0));
    // An emitter without a mesh still emits, with each particle exactly at the emitter's position.
    bare->EmitParticles(3, 0.0f);
    for (const LegacyParticle& p : bare->GetParticleArray())
        EXPECT_EQ(p.position, Vector3f(5, 0, 0));

    const std::vector<Vector3f> corners = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    Mesh* mesh = NewMesh(corners, {0, 1, 2, 1, 2, 3});
    MeshParticleEmitter* ordered = NewEmitter<MeshParticleEmitter>(false, "Ordered");
    // Systematic emission walks the vertices by index and remembers its place between calls: six
    // particles take 0 1 2 3 0 1, and the single one after them takes 2 rather than starting over.
    ordered->m_Systematic = true;
    ordered->m_MinNormalVelocity = ordered->m_MaxNormalVelocity = 5.0f;
    ordered->m_WorldVelocity = Vector3f(0, 1, 0);
    ordered->SetMesh(PPtr<Mesh>(mesh));
    ordered->EmitParticles(6, 0.0f);
    ordered->EmitParticles(1, 0.0f);
    const int expected[] = {0, 1, 2, 3, 0, 1, 2};
    ASSERT_EQ(ordered->GetParticleCount(), 7);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(ordered->GetParticleArray()[i].position, corners[expected[i]]) << i;
        // No normals: only the inherited velocity.
        EXPECT_EQ(ordered->GetParticleArray()[i].velocity, Vector3f(0, 1, 0)) << i;
    }

    // The normals have length 2, but the push expected below is 5, not 10: they are normalised
    // before the normal velocity scales them.
    const std::vector<Vector3f> normals(4, Vector3f(0, 0, 2));
    // The mesh changes after it was given to the emitter, and SetMesh is not called again. The
    // next emission must still see the normals.
    mesh->SetNormals(normals.data(), 4);
    ordered->ClearParticles();
    ordered->EmitParticles(2, 0.0f);
    EXPECT_EQ(ordered->GetParticleArray()[0].velocity, Vector3f(0, 1, 5));

    // Triangles: points inside the first sub-mesh's triangles.
    ordered->m_Systematic = false;
    ordered->m_InterpolateTriangles = true;
    ordered->ClearParticles();
    ordered->EmitParticles(20, 0.0f);
    ASSERT_EQ(ordered->GetParticleCount(), 20);
    // The first triangle lies in the plane x + y + z = 1 and the second rises from it to the
    // corner (1, 1, 1) with sum 3, so no point on the mesh has a sum below 1.
    for (const LegacyParticle& p : ordered->GetParticleArray())
        EXPECT_GT(p.position.x + p.position.y + p.position.z, 1.0f - 1e-4f);
    DestroyOneObject(mesh);
}

TEST_F(LegacyParticleTest, MeshesWithoutATriangleEmitNothing)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> indices;
        int topology;
    } cases[] = {
        {"short strip", {0, 1}, kPrimitiveTriangleStripDeprecated},
        {"degenerate strip", {0, 0, 1, 1, 2, 2}, kPrimitiveTriangleStripDeprecated},
    };
    for (const Case& c : cases)
    {
        Mesh* mesh = NewMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, c.indices, c.topology);
        MeshParticleEmitter* emitter = NewEmitter<MeshParticleEmitter>(false, c.name);
        emitter->m_InterpolateTriangles = true;
        emitter->SetMesh(PPtr<Mesh>(mesh));
        emitter->EmitParticles(5, 0.0f);
        // Emission over time has to cope with such a mesh as well as the scripted burst above.
        emitter->UpdateParticleSystem(0.5f);
        EXPECT_EQ(emitter->GetParticleCount(), 0) << c.name;
        DestroyOneObject(mesh);
    }
}

TEST_F(LegacyParticleTest, TheMeshFilterHandsItsMeshToTheEmitter)
{
    Mesh* mesh = NewMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    MeshParticleEmitter* emitter = NewEmitter<MeshParticleEmitter>();
    // The filter joins an object whose emitter is already active. The test never calls SetMesh on
    // the emitter, so the mesh can only have come through the filter.
    MeshFilter* filter = AddComponent<MeshFilter>(emitter->GetGameObject());
    filter->SetSharedMesh(PPtr<Mesh>(mesh));
    EXPECT_EQ(emitter->GetMesh(), PPtr<Mesh>(mesh));
    DestroyOneObject(mesh);
}

TEST_F(LegacyParticleTest, StoredDataOfVersionOneGivesTheEmitterVelocityInOtherUnits)
{
    EllipsoidParticleEmitter* emitter = NewEmitter();
    emitter->m_EmitterVelocityScale = 2.0f;
    emitter->m_Ellipsoid = Vector3f(4, 5, 6);
    // The tree describes the stored layout and carries its version. Both reads below use the same
    // bytes and differ only in that version, so a different result can only come from the
    // conversion.
    TypeTree tree;
    BuildObjectTypeTree(*emitter, tree);
    const ByteVector bytes = WriteObject(*emitter);
    EllipsoidParticleEmitter* current = NewEmitter(false, "Current");
    ReadObjectSafe(*current, tree, bytes);
    EXPECT_EQ(current->m_EmitterVelocityScale, 2.0f);
    tree.m_Version = 1;
    EllipsoidParticleEmitter* old = NewEmitter(false, "Old");
    ReadObjectSafe(*old, tree, bytes);
    // 2.0 divided by 40 is 0.05. The ellipsoid has no such conversion and comes through unchanged.
    EXPECT_EQ(old->m_EmitterVelocityScale, 0.05f);
    EXPECT_EQ(old->m_Ellipsoid, Vector3f(4, 5, 6));
}

TEST_F(LegacyParticleTest, TheAnimatorDampsGrowsAndFreezes)
{
    ParticleEmitter* emitter = NewEmitter(true);
    ParticleAnimator* animator = AnimatorOf(*emitter);
    // No emission, so the array holds just the script's particle. Its energy of 10 outlasts the
    // few seconds simulated here.
    emitter->SetEmit(false);
    LegacyScriptParticle record = Record(0, 10, 10);
    record.velocity = Vector3f(4, 0, 0);
    record.size = 1.0f;
    emitter->SetParticles(&record, 1);

    // Stored damping is kept within [0, 1].
    ParticleAnimator* stored = NewComponent<ParticleAnimator>();
    // Assigning the field does not clamp it. Only the trip through stored data brings 1.5 down to
    // 1.
    stored->m_Damping = 1.5f;
    ReadObject(*stored, WriteObject(*stored));
    EXPECT_EQ(stored->m_Damping, 1.0f);
    animator->m_Damping = 0.5f;
    animator->m_SizeGrow = 1.0f;
    // Four steps of 0.25 s make one second. Damping of 0.5 halves the speed per second, 4 to 2,
    // and growth of 1 doubles the size per second, 1 to 2; each step applies its fraction as a
    // power, so the step length does not matter.
    for (int i = 0; i < 4; ++i)
        emitter->UpdateParticleSystem(0.25f);
    // A reference into the array, which later checks read again after more updates. It stays valid
    // because nothing is emitted and the array does not grow.
    const LegacyParticle& p = emitter->GetParticleArray()[0];
    EXPECT_NEAR(p.velocity.x, 2.0f, 1e-4f);
    EXPECT_NEAR(p.size, 2.0f, 1e-4f);
    // The bound is 0.1 x 2^3, three doublings of the emitter's own particle size. It does not
    // follow the size of 2 that the script's particle reached.
    EXPECT_NEAR(emitter->GetFrameInfo().maxParticleSize, 0.1f * 8.0f, 1e-5f);
    animator->m_SizeGrow = -0.5f;
    emitter->UpdateParticleSystem(1.0f);
    EXPECT_NEAR(p.size, 1.0f, 1e-4f);
    // Shrinking halves the particle but does not lower the bound: a particle is at its largest
    // when it is born.
    EXPECT_EQ(emitter->GetFrameInfo().maxParticleSize, 0.1f);

    animator->m_StopSimulation = true;
    const LegacyParticle frozen = p;
    emitter->UpdateParticleSystem(1.0f);
    // Compares whole particles, so a stopped simulation may not spend energy either, not just
    // leave position and size alone.
    EXPECT_EQ(std::memcmp(&frozen, &emitter->GetParticleArray()[0], sizeof(LegacyParticle)), 0);
}

TEST_F(LegacyParticleTest, ColoursRunFromTheBirthKeyToTheDeathKey)
{
    ParticleEmitter* emitter = NewEmitter(true);
    ParticleAnimator* animator = AnimatorOf(*emitter);
    emitter->SetEmit(false);
    const ColorRGBAf keys[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    animator->SetColorAnimation(keys);
    // Newborn, dying, and a script's particle without a start energy.
    LegacyScriptParticle records[] = {Record(0, 1), Record(1, 1), Record(2, 1)};
    emitter->SetParticles(records, 3);
    // Energies are written into the array directly because SetParticles raises a start energy to
    // at least the energy, so the third case, a start energy of 0, could not be set up through it.
    LegacyParticleArray& particles = emitter->GetParticleArray();
    // After the step of 0.001 s the first particle has exactly its start energy of 2 left, and the
    // second has 0.0001, nearly dead but still drawn. The third would divide by zero if its age
    // were worked out as a fraction.
    const float energies[][2] = {{2.001f, 2.0f}, {0.0011f, 2.0f}, {1.0f, 0.0f}};
    for (int i = 0; i < 3; ++i)
    {
        particles[i].energy = energies[i][0];
        particles[i].startEnergy = energies[i][1];
    }
    emitter->UpdateParticleSystem(0.001f);
    ASSERT_EQ(emitter->GetParticleCount(), 3);
    // Key 1 moved 255/256 of the way to key 0, within one step of it.
    EXPECT_EQ(particles[0].color, ColorRGBA32(254, 0, 0, 255));
    EXPECT_EQ(particles[1].color, ColorRGBA32(0, 0, 0, 0));
    EXPECT_EQ(particles[2].color, ColorRGBA32(254, 0, 0, 255));
}

TEST_F(LegacyParticleTest, AnAutodestructingAnimatorWaitsForParticlesToHaveExisted)
{
    ParticleEmitter* emitter = NewEmitter(true);
    ParticleAnimator* animator = AnimatorOf(*emitter);
    animator->SetAutodestruct(true);
    // One particle a second over 0.1 s leaves a remainder of 0.1, so the emitter is empty without
    // having emitted.
    emitter->m_MinEmission = emitter->m_MaxEmission = 1.0f;
    // State 1, still emitting, nothing emitted yet: no destruction.
    emitter->UpdateParticleSystem(0.1f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    EXPECT_FALSE(LogContains("cannot be destroyed after a delay"));
    // Once a particle has lived, the first empty update destroys, even while emitting.
    emitter->m_MinEnergy = emitter->m_MaxEnergy = 0.01f;
    // The remainder of 0.1 plus one second makes 1.1, so one particle is due. It lives 0.01 s and
    // dies within the same update, but it still moves the state to 2.
    emitter->UpdateParticleSystem(1.0f);
    EXPECT_EQ(animator->GetAutodestructState(), 2);
    // A rate of 0 keeps the following updates empty, which is what the destruction waits for.
    emitter->m_MinEmission = emitter->m_MaxEmission = 0.0f;
    emitter->UpdateParticleSystem(1.0f);
    emitter->UpdateParticleSystem(1.0f);
    EXPECT_TRUE(LogContains("cannot be destroyed after a delay"));
}

TEST_F(LegacyParticleTest, ALevelLoadStartsEveryStreamAfresh)
{
    auto run = [&](const char* name) {
        EllipsoidParticleEmitter* emitter = NewEmitter(true, name);
        // Random force, random velocity and an emission range make the run draw random numbers in
        // the animator as well as in the emitter.
        AnimatorOf(*emitter)->m_RndForce = Vector3f(1, 2, 3);
        emitter->m_RndVelocity = Vector3f(1, 1, 1);
        emitter->m_MinEmission = 10.0f;
        for (int i = 0; i < 10; ++i)
            emitter->UpdateParticleSystem(0.1f);
        const LegacyParticleArray& particles = emitter->GetParticleArray();
        // Returns a copy of the raw particles, so the comparison covers every field bit for bit.
        // The first emitter still exists during the second run, but each run steps only its own.
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(particles.data()),
                                    reinterpret_cast<const uint8_t*>(particles.data() + particles.size()));
    };
    const std::vector<uint8_t> first = run("First");
    GetGlobalCallbacks().levelLoaded.Invoke();
    const std::vector<uint8_t> second = run("Second");
    // Two empty arrays would also be equal and prove nothing.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

namespace
{
// A floor at y = 0 on layer 0 that rays going down through it hit.
class FloorRay : public RaycastInterface
{
public:
    // The batched query never hits, so a bounce in these tests must have come through Raycast.
    size_t CollideSegments(const RaycastQuery*, size_t, RaycastResult*, uint32_t, bool) override { return 0; }
    bool Raycast(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t layerMask,
                 RaycastHitRecord& hit) override
    {
        // Counted before the test for a hit, so misses count too and an unchanged counter means
        // that no ray was cast.
        ++casts;
        const Vector3f end = origin + direction * distance;
        // Starting above the floor and ending on or below it implies a downward direction, so the
        // division by -direction.y below cannot be by zero.
        if (!(layerMask & 1u) || !(origin.y > 0.0f && end.y <= 0.0f))
            return false;
        hit.point = origin + direction * (origin.y / -direction.y);
        hit.normal = Vector3f(0, 1, 0);
        hit.colliderInstanceID = colliderID;
        hit.bodyInstanceID = colliderID;
        return true;
    }
    int casts = 0;
    InstanceID colliderID = 0;
};

class LegacyCollisionTest : public LegacyParticleTest
{
protected:
    void SetUp() override
    {
        LegacyParticleTest::SetUp();
        SetRaycastInterface(&m_Floor);
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it is cleared before the
        // fixture goes away.
        SetRaycastInterface(nullptr);
        LegacyParticleTest::TearDown();
    }
    // An emitter that emits nothing and has no animator: only the collider moves its particles.
    ParticleEmitter* NewCollidingEmitter(WorldParticleCollider*& collider)
    {
        ParticleEmitter* emitter = NewEmitter();
        emitter->SetEmit(false);
        collider = AddComponent<WorldParticleCollider>(emitter->GetGameObject());
        return emitter;
    }
    // One particle of size 1 that has just moved by velocity x dt.
    static void Place(ParticleEmitter& emitter, const Vector3f& position, const Vector3f& velocity, float energy = 5)
    {
        // SetParticles replaces the whole array, so each call starts again from one fresh
        // particle, whatever happened to the last one.
        LegacyScriptParticle record = {};
        record.position = position;
        record.velocity = velocity;
        record.size = 1.0f;
        record.energy = energy;
        emitter.SetParticles(&record, 1);
    }
    FloorRay m_Floor;
};
} // namespace

TEST_F(LegacyCollisionTest, AFallingParticleBouncesOffTheFloorAndSitsJustAboveIt)
{
    WorldParticleCollider* collider = nullptr;
    ParticleEmitter* emitter = NewCollidingEmitter(collider);
    // At speed 10 the particle moved 0.2 in 0.02 s, so it came from y = 0.15 and its ray crosses
    // the floor.
    Place(*emitter, Vector3f(0, -0.05f, 0), Vector3f(0, -10, 0));
    emitter->UpdateParticleSystem(0.02f);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    const LegacyParticle& p = emitter->GetParticleArray()[0];
    // The floor returns half the speed, 10 down to 5 up. The height of 0.51 is half the particle's
    // size of 1 plus a gap of 0.01, which keeps the next ray's start off the surface.
    EXPECT_NEAR(p.velocity.y, 5.0f, 1e-5f);
    EXPECT_NEAR(p.position.y, 0.51f, 1e-5f);

    // A particle at rest casts no ray; a mask without the floor's layer misses.
    Place(*emitter, Vector3f(0, -0.05f, 0), Vector3f(0, 0, 0));
    const int casts = m_Floor.casts;
    emitter->UpdateParticleSystem(0.02f);
    EXPECT_EQ(m_Floor.casts, casts);
    collider->m_CollidesWith = BitField(0);
    Place(*emitter, Vector3f(0, -0.05f, 0), Vector3f(0, -10, 0));
    emitter->UpdateParticleSystem(0.02f);
    // Exact, since a missed ray leaves the particle where it was placed, below the floor.
    EXPECT_EQ(emitter->GetParticleArray()[0].position.y, -0.05f);
}

TEST_F(LegacyCollisionTest, CollisionsKillSlowParticlesAndTakeTheirEnergy)
{
    WorldParticleCollider* collider = nullptr;
    ParticleEmitter* emitter = NewCollidingEmitter(collider);
    collider->m_MinKillVelocity = 1.0f;
    // The ray runs from y = 0.02 to -0.01. The incoming speed of 1.5 is above the limit of 1, but
    // the rebound at half of it, 0.75, is below, so the speed after the bounce decides.
    Place(*emitter, Vector3f(0, -0.01f, 0), Vector3f(0, -1.5f, 0));
    emitter->UpdateParticleSystem(0.02f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);

    collider->m_MinKillVelocity = 0.0f;
    collider->m_CollisionEnergyLoss = 2.0f;
    // The loss of 2 takes all the energy of this particle and kills it. The next one starts with 3
    // and keeps exactly 1, as no animator takes energy for the time passed.
    Place(*emitter, Vector3f(0, -0.05f, 0), Vector3f(0, -10, 0), 2.0f);
    emitter->UpdateParticleSystem(0.02f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    Place(*emitter, Vector3f(0, -0.05f, 0), Vector3f(0, -10, 0), 3.0f);
    emitter->UpdateParticleSystem(0.02f);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    EXPECT_NEAR(emitter->GetParticleArray()[0].energy, 1.0f, 1e-6f);
}

TEST_F(LegacyCollisionTest, ALocalEmitterCollidesInWorldSpaceWhateverItsScale)
{
    WorldParticleCollider* collider = nullptr;
    ParticleEmitter* emitter = NewCollidingEmitter(collider);
    emitter->m_UseWorldSpace = false;
    Transform& transform = emitter->GetGameObject().GetTransform();
    transform.SetPosition(Vector3f(0, 5, 0));
    transform.SetLocalScale(Vector3f(3, 3, 3));
    // Local (0, -5.05, 0) is world (0, -0.05, 0) when the scale is left out.
    Place(*emitter, Vector3f(0, -5.05f, 0), Vector3f(0, -10, 0));
    emitter->UpdateParticleSystem(0.02f);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    // The result goes back into local space: a world height of 0.51 less the emitter's 5 is -4.49.
    EXPECT_NEAR(emitter->GetParticleArray()[0].position.y, 0.51f - 5.0f, 1e-4f);
    EXPECT_NEAR(emitter->GetParticleArray()[0].velocity.y, 5.0f, 1e-5f);
}
