#pragma once
// The legacy particle emitter: an older, self-contained particle effect that
// lives beside ParticleSystem. One game object carries one emitter (an
// EllipsoidParticleEmitter or a MeshParticleEmitter), which owns the
// particles, and optionally a ParticleAnimator that ages and moves them, a
// WorldParticleCollider and a ParticleRenderer. Once a frame the emitter
// drives them all, in this order:
//
//   emit (rate x dt, remainder carried)  ->  animator  ->  collider  ->  renderer refresh
//
// Emitters of active game objects are listed; UpdateAllParticleEmitters walks
// the list oldest first. Everything runs on the main thread.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "Runtime/Scene/GameObjects/Component.h"

struct LegacyParticle
{
    Vector3f position;  // world space, or the emitter's local space
    Vector3f velocity;
    float size;
    float rotation;         // radians
    float angularVelocity;  // radians per second
    float energy;           // seconds left; gone once not positive
    float startEnergy;
    ColorRGBA32 color;
};

// The 60-byte particle scripts exchange: angles in degrees, colour as floats.
struct LegacyScriptParticle
{
    Vector3f position;
    Vector3f velocity;
    float size;
    float rotation;
    float angularVelocity;
    float energy;
    float startEnergy;
    ColorRGBAf color;
};
static_assert(sizeof(LegacyScriptParticle) == 60, "scripts read 60-byte particles");

// What a script's Emit(position, velocity, size, energy, colour, rotation,
// angular velocity) hands over (degrees).
struct LegacyEmitArguments
{
    Vector3f position;
    Vector3f velocity;
    float size;
    float energy;
    ColorRGBAf color;
    float rotation;
    float angularVelocity;
};
static_assert(sizeof(LegacyEmitArguments) == 56, "scripts pass 56-byte emit arguments");

typedef dynamic_array<LegacyParticle> LegacyParticleArray;

// What the emitter tells its animator, collider and renderer each frame.
struct LegacyParticleFrameInfo
{
    MinMaxAABB bounds;  // of the positions, in simulation space
    float maxEmissionSize = 0.0f;
    float maxParticleSize = 0.0f;  // raised by an animator that grows particles
    float maxEnergy = 0.0f;
    bool useWorldSpace = true;
    bool hasEmitted = false;
    bool isEmitting = false;
};

constexpr int kMaxLegacyParticles = 16250;

// The random streams of the four legacy classes; each level starts them afresh.
enum LegacyRandomStream
{
    kLegacyEmitterStream,    // seed 5: emission rates
    kLegacyEllipsoidStream,  // seed 3
    kLegacyMeshStream,       // seed 4
    kLegacyAnimatorStream,   // seed 2: random forces
    kLegacyStreamCount
};
Xorshift128& GetLegacyParticleRandom(LegacyRandomStream stream);
void ReseedLegacyParticleRandom(LegacyRandomStream stream);
// Every stream at once: a level that replaces the loaded ones starts from
// these, so its first particles do not depend on the level before it.
void ReseedAllLegacyParticleRandom();

// Script colours: bytes / 255, and back clamped to [0, 1], times 255, rounded.
ColorRGBAf LegacyColorToFloats(ColorRGBA32 color);
ColorRGBA32 LegacyColorToBytes(const ColorRGBAf& color);

// lerp(a, b, r) = (1 - r) a + r b, as every legacy draw uses it.
inline float LegacyLerp(float a, float b, float r)
{
    return (1.0f - r) * a + r * b;
}

class ParticleAnimator;

class ParticleEmitter : public Component
{
    REGISTER_DERIVED_CLASS(ParticleEmitter, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleEmitter(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;

    // Sets up the particles from firstIndex to the end of the array (their
    // records start zeroed) and widens the bounds by each new position.
    virtual void SetupParticles(LegacyParticleArray& particles, const Vector3f& velocity, const Matrix3x3f& rotation,
                                int firstIndex) = 0;

    // The player loop's step: every listed emitter, oldest first, runs its frame.
    static void UpdateAllParticleEmitters();
    // One frame of dt seconds (also a script's Simulate).
    void UpdateParticleSystem(float dt);
    // Appends count particles (at most up to the limit) and sets them up.
    void EmitParticles(int count, float inverseDt);
    // rotation and angularVelocity in degrees.
    void EmitOne(const Vector3f& position, const Vector3f& velocity, float size, float energy, ColorRGBA32 color,
                 float rotation, float angularVelocity);
    void ClearParticles();
    void ResetEmitterPosition();
    // Logs "Reading out of bounds particles" and copies nothing for a range outside the array.
    void GetParticles(LegacyScriptParticle* destination, int first, int count) const;
    void SetParticles(const LegacyScriptParticle* source, int count);
    void SetEmit(bool emit);
    // Links the emitter into the list of updated ones, or out of it.
    void SetUpdateListMembership(bool member);
    bool IsInUpdateList() const { return m_UpdateNode.IsInList(); }
    // The membership that matches the game object: in the list while it is active.
    void UpdateManagerState();

    // The life at birth (the first draw of every new particle).
    void InitParticleEnergy(Xorshift128& random, LegacyParticle& particle, float dt) const;
    void GetInheritedVelocity(float inverseDt, Vector3f& velocity, Matrix3x3f& rotation);

    LegacyParticleArray& GetParticleArray() { return m_Particles; }
    const LegacyParticleArray& GetParticleArray() const { return m_Particles; }
    int GetParticleCount() const { return static_cast<int>(m_Particles.size()); }
    LegacyParticleFrameInfo& GetFrameInfo() { return m_FrameInfo; }
    const LegacyParticleFrameInfo& GetFrameInfo() const { return m_FrameInfo; }
    float GetEmissionRemainder() const { return m_EmissionRemainder; }
    const Vector3f& GetEmitterPosition() const { return m_EmitterPosition; }
    const Vector3f& GetPreviousEmitterPosition() const { return m_PreviousEmitterPosition; }

    // ---- Settings (scripts store negative sizes, lives and rates as 0).
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool GetEmit() const { return m_Emit; }
    float m_MinSize, m_MaxSize;
    float m_MinEnergy, m_MaxEnergy;
    float m_MinEmission, m_MaxEmission;
    Vector3f m_WorldVelocity, m_LocalVelocity, m_RndVelocity;
    float m_EmitterVelocityScale;
    Vector3f m_TangentVelocity;
    float m_AngularVelocity;     // degrees per second
    float m_RndAngularVelocity;  // degrees per second
    bool m_RndRotation;
    bool m_UseWorldSpace;
    bool m_OneShot;

protected:
    ~ParticleEmitter() override;

    // What every emitter does after its position and base velocity: random
    // velocity, rotation and spin; then white and a size (the draws in this order).
    void SetupCommonStart(Xorshift128& random, LegacyParticle& particle, const Matrix3x3f& rotation) const;
    void SetupColorAndSize(Xorshift128& random, LegacyParticle& particle) const;

private:
    void Emit(float dt);
    ParticleAnimator* FindAnimator() const;

    Vector3f m_EmitterPosition;
    Vector3f m_PreviousEmitterPosition;
    LegacyParticleArray m_Particles;
    LegacyParticleFrameInfo m_FrameInfo;
    float m_EmissionRemainder;
    bool m_Enabled;
    bool m_Emit;
    bool m_FirstEmission;
    IntrusiveListNode<ParticleEmitter> m_UpdateNode;
};

// The list UpdateAllParticleEmitters walks (newest at the front).
IntrusiveList<ParticleEmitter>& GetParticleEmitterUpdateList();
