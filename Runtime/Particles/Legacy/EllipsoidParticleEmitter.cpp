/*
 * Fills in newly emitted particles for an ellipsoid-shaped source. The base class grows the
 * particle array and calls SetupParticles, which gives each new entry its life, place, velocity
 * and look and widens the frame's bounds. The random values come from a shared stream that
 * restarts when a level is loaded, so the order of the draws is part of the result: adding or
 * moving one changes the values that follow.
 */
#include "Runtime/Particles/Legacy/EllipsoidParticleEmitter.h"

#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Time/TimeManager.h"

IMPLEMENT_CLASS_HAS_INIT(EllipsoidParticleEmitter)
IMPLEMENT_OBJECT_SERIALIZE(EllipsoidParticleEmitter)

namespace
{
void ReseedEllipsoidStream()
{
    ReseedLegacyParticleRandom(kLegacyEllipsoidStream);
}

// Unit length, or zero for a vector too short to have a direction.
Vector3f NormalizedOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 0.00001f ? v / length : Vector3f(0, 0, 0);
}
} // namespace

EllipsoidParticleEmitter::EllipsoidParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Ellipsoid(1, 1, 1), m_MinEmitterRange(0.0f)
{
}

EllipsoidParticleEmitter::~EllipsoidParticleEmitter() = default;

void EllipsoidParticleEmitter::InitializeClass()
{
    GetGlobalCallbacks().levelLoaded.Register(&ReseedEllipsoidStream);
}

void EllipsoidParticleEmitter::CleanupClass()
{
    GetGlobalCallbacks().levelLoaded.Unregister(&ReseedEllipsoidStream);
}

template <class TransferFunction>
void EllipsoidParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_Ellipsoid, "m_Ellipsoid", kMetaFlagClassBit11);
    transfer.Transfer(m_MinEmitterRange, "m_MinEmitterRange");
}

void EllipsoidParticleEmitter::SetupParticles(LegacyParticleArray& particles, const Vector3f& velocity,
                                              const Matrix3x3f& rotation, int firstIndex)
{
    TimeManager* time = GetTimeManager();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    // Entries below firstIndex are older particles and stay untouched.
    for (size_t i = static_cast<size_t>(firstIndex); i < particles.size(); ++i)
    {
        SetupParticle(particles[i], velocity, rotation, dt);
        GetFrameInfo().bounds.Encapsulate(particles[i].position);
    }
}

void EllipsoidParticleEmitter::SetupParticle(LegacyParticle& p, const Vector3f& velocity, const Matrix3x3f& rotation,
                                             float dt)
{
    Xorshift128& random = GetLegacyParticleRandom(kLegacyEllipsoidStream);
    InitParticleEnergy(random, p, dt);

    // Spread along the emitter's path in this frame and over the time the particle has already flown.
    const Vector3f& previous = GetPreviousEmitterPosition();
    p.position = previous;
    // The two spreads use separate draws, so a particle's time of flight does not depend on its
    // place on the path. In local space both emitter positions are zero and the second spread
    // vanishes.
    p.position += velocity * (dt * (1.0f - random.GetFloat()));
    p.position += (GetEmitterPosition() - previous) * random.GetFloat();
    const Vector3f offset = RandomPointInEllipsoidShell(random, m_Ellipsoid, m_MinEmitterRange);
    p.position += rotation.MultiplyVector3(offset);

    p.velocity = velocity;
    // This adds to the velocity, so the inherited velocity has to be assigned first.
    SetupCommonStart(random, p, rotation);

    // The second direction is not perpendicular to the offset; stored effects rely on it.
    const Vector3f t1 = NormalizedOrZero(Vector3f(offset.z, 0.0f, -offset.x));
    // For an offset of (1, 2, 3), t1 follows (3, 0, -1), whose dot product with the offset is 0,
    // while t2 follows (1, 0, -2), where it is -5.
    const Vector3f t2 = NormalizedOrZero(Vector3f(offset.x, 0.0f, -offset.y));
    const Vector3f n = NormalizedOrZero(offset);
    // An offset along the y axis leaves t1 zero, so m_TangentVelocity.x then adds nothing.
    p.velocity += rotation.MultiplyVector3(t1 * m_TangentVelocity.x);
    p.velocity += rotation.MultiplyVector3(t2 * m_TangentVelocity.y);
    p.velocity += rotation.MultiplyVector3(n * m_TangentVelocity.z);

    SetupColorAndSize(random, p);
}
