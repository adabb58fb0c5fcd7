/*
 * Runs the legacy particle emitters and holds the random streams they share. Once a frame
 * UpdateAllParticleEmitters walks the emitters of active game objects, and each one emits, lets
 * the animator age and move its particles, lets the collider act on them and finally notifies the
 * renderer. Emission turns a rate into a whole count, grows the array and has the derived class
 * set up the new entries with the helpers kept here. The frame info carries sizes, bounds and
 * emission state between these steps, so their order matters.
 */
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <climits>

IMPLEMENT_CLASS_HAS_INIT(ParticleEmitter)
IMPLEMENT_OBJECT_SERIALIZE(ParticleEmitter)

namespace
{
// One starting seed per stream, indexed by LegacyRandomStream. The same values serve first use and
// every reseed, so a stream restarts with the same sequence.
const uint32_t kStreamSeeds[kLegacyStreamCount] = {5, 3, 4, 2};

struct LegacyStreams
{
    Xorshift128 streams[kLegacyStreamCount];
    LegacyStreams()
    {
        for (int i = 0; i < kLegacyStreamCount; ++i)
            streams[i].SetSeed(kStreamSeeds[i]);
    }
};

LegacyStreams& Streams()
{
    // Built on first use, so the seeds are in place even for a caller that runs during static
    // initialization.
    static LegacyStreams streams;
    return streams;
}

// The list links nodes that sit inside the emitters, so membership needs no allocation.
IntrusiveList<ParticleEmitter> g_UpdateList;

void ReseedEmitterStream()
{
    ReseedLegacyParticleRandom(kLegacyEmitterStream);
}

// [0, 1e20]; NaN (damaged data) as 0.
float ClampLife(float value)
{
    // The upper bound turns an infinite life into a finite one, which keeps the later arithmetic
    // on energy away from infinity.
    if (!(value > 0.0f))
        return 0.0f;
    return std::min(value, 1e20f);
}

// Degrees and radians convert through pi as a float.
constexpr float kDegToRad = 2.0f * 3.1415927f / 360.0f;
constexpr float kRadToDeg = 360.0f / (2.0f * 3.1415927f);

uint8_t ToByte(float channel)
{
    // NaN (a script's) reads as 0.
    const float clamped = channel > 0.0f ? std::min(channel, 1.0f) : 0.0f;
    // Adding a half rounds to the nearest byte: 0.5 gives 128 and 1 gives 255. The clamp before it
    // keeps the value within a byte.
    return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}
} // namespace

// Returns the shared generator itself. Emitters that use the same stream advance it together, so
// the order in which they update affects the values each one gets.
Xorshift128& GetLegacyParticleRandom(LegacyRandomStream stream)
{
    return Streams().streams[stream];
}

void ReseedLegacyParticleRandom(LegacyRandomStream stream)
{
    Streams().streams[stream].SetSeed(kStreamSeeds[stream]);
}

// Puts the streams back to their starting seeds together, whereas a level load reseeds them
// through one callback per class.
void ReseedAllLegacyParticleRandom()
{
    for (int stream = 0; stream < kLegacyStreamCount; ++stream)
        ReseedLegacyParticleRandom(static_cast<LegacyRandomStream>(stream));
}

ColorRGBA32 LegacyColorToBytes(const ColorRGBAf& color)
{
    return ColorRGBA32(ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a));
}

ColorRGBAf LegacyColorToFloats(ColorRGBA32 color)
{
    return ColorRGBAf(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
}

IntrusiveList<ParticleEmitter>& GetParticleEmitterUpdateList()
{
    return g_UpdateList;
}

ParticleEmitter::ParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_MinSize(0.1f), m_MaxSize(0.1f), m_MinEnergy(3.0f), m_MaxEnergy(3.0f),
      m_MinEmission(50.0f), m_MaxEmission(50.0f), m_WorldVelocity(0, 0, 0), m_LocalVelocity(0, 0, 0),
      m_RndVelocity(0, 0, 0), m_EmitterVelocityScale(0.05f), m_TangentVelocity(0, 0, 0), m_AngularVelocity(0.0f),
      m_RndAngularVelocity(0.0f), m_RndRotation(false), m_UseWorldSpace(true), m_OneShot(false),
      m_EmitterPosition(0, 0, 0), m_PreviousEmitterPosition(0, 0, 0), m_EmissionRemainder(0.0f), m_Enabled(true),
      m_Emit(true), m_FirstEmission(true), m_UpdateNode(this)
{
}

ParticleEmitter::~ParticleEmitter() = default;

void ParticleEmitter::InitializeClass()
{
    GetGlobalCallbacks().levelLoaded.Register(&ReseedEmitterStream);
}

void ParticleEmitter::CleanupClass()
{
    GetGlobalCallbacks().levelLoaded.Unregister(&ReseedEmitterStream);
}

template <class TransferFunction>
void ParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Version 2 marks the present unit of emitterVelocityScale; the conversion below depends on
    // it.
    transfer.SetVersion(2);
    transfer.Transfer(m_Enabled, "m_Enabled", kMetaFlagHidden);
    transfer.Transfer(m_Emit, "m_Emit", kMetaFlagClassBit11);
    transfer.Align();
    transfer.Transfer(m_MinSize, "minSize", kMetaFlagClassBit11);
    transfer.Transfer(m_MaxSize, "maxSize", kMetaFlagClassBit11);
    transfer.Transfer(m_MinEnergy, "minEnergy", kMetaFlagClassBit11);
    transfer.Transfer(m_MaxEnergy, "maxEnergy", kMetaFlagClassBit11);
    transfer.Transfer(m_MinEmission, "minEmission", kMetaFlagClassBit11);
    transfer.Transfer(m_MaxEmission, "maxEmission", kMetaFlagClassBit11);
    transfer.Transfer(m_WorldVelocity, "worldVelocity", kMetaFlagClassBit11);
    transfer.Transfer(m_LocalVelocity, "localVelocity", kMetaFlagClassBit11);
    transfer.Transfer(m_RndVelocity, "rndVelocity", kMetaFlagClassBit11);
    // The version 1 conversion has to follow this read directly, as it changes the value just
    // loaded: a stored 2 becomes 0.05.
    transfer.Transfer(m_EmitterVelocityScale, "emitterVelocityScale");
    // Older data gave the emitter's velocity in other units.
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        if (transfer.IsVersion(1))
            m_EmitterVelocityScale /= 40.0f;
    }
    transfer.Transfer(m_TangentVelocity, "tangentVelocity");
    transfer.Transfer(m_AngularVelocity, "angularVelocity", kMetaFlagClassBit11);
    transfer.Transfer(m_RndAngularVelocity, "rndAngularVelocity", kMetaFlagClassBit11);
    transfer.Transfer(m_RndRotation, "rndRotation", kMetaFlagClassBit11);
    transfer.Transfer(m_UseWorldSpace, "Simulate in Worldspace?");
    transfer.Transfer(m_OneShot, "m_OneShot");
}

// The emitter starts at its present position, so the first particles are not smeared along a path
// from a stale one. A one-shot emitter drops its particles because Emit fires it only when the
// array is empty.
void ParticleEmitter::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject && gameObject->IsActiveInHierarchy())
        ResetEmitterPosition();
    if (m_OneShot)
        ClearParticles();
    UpdateManagerState();
}

void ParticleEmitter::Deactivate(DeactivationMode mode)
{
    // Forgets past emission, so a reactivated effect is not taken as finished by the animator's
    // autodestruct test. The particles themselves are kept.
    m_FrameInfo.hasEmitted = false;
    SetUpdateListMembership(false);
    Super::Deactivate(mode);
}

void ParticleEmitter::SetUpdateListMembership(bool member)
{
    // A member is not inserted again, as that would move it to the front and change the update
    // order.
    if (member == m_UpdateNode.IsInList())
        return;
    if (member)
        g_UpdateList.push_front(m_UpdateNode);
    else
        m_UpdateNode.RemoveFromList();
}

// Membership depends only on the game object being active. A disabled emitter stays listed and is
// skipped in UpdateParticleSystem.
void ParticleEmitter::UpdateManagerState()
{
    GameObject* gameObject = GetGameObjectPtr();
    SetUpdateListMembership(gameObject && gameObject->IsActiveInHierarchy());
}

void ParticleEmitter::UpdateAllParticleEmitters()
{
    TimeManager* time = GetTimeManager();
    const float dt = time ? time->GetDeltaTime() : 0.0f;
    // A paused or nearly stopped clock skips the whole pass, so particles neither age nor emit.
    if (dt < 0.0001f)
        return;
    // Oldest first. Collision messages run scripts, which may destroy any
    // emitter: each is looked up again by its ID, and one that left the list
    // before its turn is passed over.
    dynamic_array<InstanceID> order(kMemTempAlloc);
    // New members are pushed to the front, so this records the newest first and the loop below
    // reads it backwards. An emitter that joins during the pass waits for the next one.
    for (IntrusiveList<ParticleEmitter>::iterator it = g_UpdateList.begin(); it != g_UpdateList.end(); ++it)
        order.push_back(it->GetInstanceID());
    for (size_t i = order.size(); i-- > 0;)
    {
        ParticleEmitter* emitter = dynamic_object_cast<ParticleEmitter>(Object::IDToPointer(order[i]));
        if (emitter && emitter->IsInUpdateList())
            emitter->UpdateParticleSystem(dt);
    }
}

ParticleAnimator* ParticleEmitter::FindAnimator() const
{
    return static_cast<ParticleAnimator*>(GetGameObject().FindComponentDerivedFrom(ClassID(ParticleAnimator)));
}

void ParticleEmitter::UpdateParticleSystem(float dt)
{
    GameObject* gameObject = GetGameObjectPtr();
    // A disabled emitter returns before the animator runs, so its particles freeze instead of
    // dying out.
    if (!gameObject || !gameObject->IsActiveInHierarchy() || !m_Enabled)
        return;

    // These values describe emission alone; the animator later replaces maxParticleSize to allow
    // for growth.
    m_FrameInfo.maxEmissionSize = m_MaxSize;
    m_FrameInfo.maxParticleSize = m_MaxSize;
    m_FrameInfo.maxEnergy = ClampLife(m_MaxEnergy);
    m_FrameInfo.useWorldSpace = m_UseWorldSpace;
    if (m_Emit)
        m_FrameInfo.hasEmitted = true;
    // While m_Emit is on, the animator's test for having emitted and stopped cannot hold, so only
    // autodestruct state 2 can block the one-shot below.
    m_FrameInfo.isEmitting = m_Emit;

    ParticleAnimator* animator = FindAnimator();
    // A one-shot effect that is about to destroy itself does not fire again.
    if (m_Emit && !(animator && m_OneShot && m_Particles.empty() && animator->WillAutodestruct(m_FrameInfo)))
        Emit(dt);
    // The animator runs after emission, so new particles take their first step in the frame of
    // their birth. InitParticleEnergy adds the frame time to the energy to make up for it.
    if (animator)
        animator->UpdateParticles(m_Particles, m_FrameInfo, dt);
    if (WorldParticleCollider* collider = gameObject->QueryComponent<WorldParticleCollider>())
    {
        // The ID is taken before the call, because afterwards this object may be gone and its
        // members must not be read until the lookup has confirmed it.
        const InstanceID selfID = GetInstanceID();
        collider->UpdateParticleCollisions(m_Particles, m_FrameInfo, dt);
        // A collision message's handler may have destroyed this emitter or its game object.
        if (Object::IDToPointer(selfID) != this || !(gameObject = GetGameObjectPtr()))
            return;
    }
    // Its visibility and bounds follow the particles before the frame is drawn.
    if (ParticleRenderer* renderer = gameObject->QueryComponent<ParticleRenderer>())
        renderer->SetInUpdateList(true);
}

void ParticleEmitter::Emit(float dt)
{
    // The capacity follows the steady-state need, so emission does not reallocate.
    float capacityNeed;
    int target;
    if (!m_OneShot)
    {
        // The longest life times the highest rate is the number alive at once: 3 seconds at 50 a
        // second need 150. The test for a positive value also turns NaN into 0.
        capacityNeed = m_MaxEnergy * m_MaxEmission;
        capacityNeed = capacityNeed > 0.0f ? std::min(capacityNeed, float(kMaxLegacyParticles)) : 0.0f;
        // Rounds a fraction up, so a need of 2.4 reserves 3 places.
        target = static_cast<int>(capacityNeed + 0.99999994f);
    }
    else
    {
        // A one-shot emitter reads the emission settings as a number of particles, not a rate, so
        // the life plays no part.
        capacityNeed = m_MaxEmission > 0.0f ? std::min(m_MaxEmission, float(kMaxLegacyParticles)) : 0.0f;
        target = static_cast<int>(capacityNeed + 0.5f);
    }
    m_Particles.reserve(static_cast<size_t>(target));

    const float r = GetLegacyParticleRandom(kLegacyEmitterStream).GetFloat();
    float rate = LegacyLerp(m_MaxEmission, m_MinEmission, r);
    // The target limits the rate too: a life of 0.05 at 50 a second needs 2.5 particles, so the
    // target is 3 and at most 3 a second are emitted.
    rate = std::min(rate, float(target));

    int count = 0;
    if (!m_OneShot)
    {
        // The fraction is carried so that low rates still emit. At 50 a second and a step of 0.05,
        // f is 2.5: two particles appear and 0.5 is kept, and the next step reaches 3.
        const float f = rate * dt + m_EmissionRemainder;
        // The bound is the largest float below 2^31; converting a float beyond the range of int
        // would be undefined.
        if (f >= 2147483520.0f)
        {
            // Only a huge script step gets here: the count saturates and nothing is carried.
            count = INT_MAX;
            m_EmissionRemainder = 0.0f;
        }
        else if (f >= 0.0f)
        {
            count = static_cast<int>(f);
            m_EmissionRemainder = f - static_cast<float>(count);
        }
        else
        {
            // A negative rate (damaged data) emits nothing and carries no debt.
            m_EmissionRemainder = 0.0f;
        }
    }
    else if (m_Particles.empty() && rate + 0.5f > 0.0f)
    {
        // Rounds to the nearest whole number, and the condition above keeps the value positive.
        // Since the array must be empty, the next burst waits until the last particle has gone.
        count = static_cast<int>(rate + 0.5f);
    }
    // Only the free capacity is filled, so the resize in EmitParticles does not reallocate here.
    // This also brings a saturated count down to a real size.
    count = std::min(count, static_cast<int>(m_Particles.capacity() - m_Particles.size()));

    // The positions advance even when nothing is emitted, so the next emission spreads over the
    // path of its own frame only. In local space the emitter is the origin and has no path.
    if (m_UseWorldSpace)
    {
        m_PreviousEmitterPosition = m_EmitterPosition;
        m_EmitterPosition = GetGameObject().GetTransform().GetPosition();
    }
    else
    {
        m_PreviousEmitterPosition = Vector3f(0, 0, 0);
        m_EmitterPosition = Vector3f(0, 0, 0);
    }

    // The substitute of 1 avoids dividing by a step of almost zero.
    if (count > 0)
        EmitParticles(count, dt > 0.00001f ? 1.0f / dt : 1.0f);
}

void ParticleEmitter::EmitParticles(int count, float inverseDt)
{
    if (count <= 0)
        return;
    // Before the first emission the previous position may be stale, so both are set to the present
    // one and the first particles inherit no movement.
    if (m_FirstEmission)
    {
        ResetEmitterPosition();
        m_FirstEmission = false;
    }
    const int oldSize = GetParticleCount();
    // The sum is taken in 64 bits because count can be close to the largest int.
    const int newSize = static_cast<int>(std::min<int64_t>(int64_t(oldSize) + count, kMaxLegacyParticles));
    if (newSize <= oldSize)
        return;
    // The array grows before the setup, which then receives the old size as the index of the first
    // new entry. A derived class may shrink the array again when it has nothing to emit from.
    m_Particles.resize(static_cast<size_t>(newSize));
    Vector3f velocity;
    Matrix3x3f rotation;
    // In world space this also refreshes m_EmitterPosition, which the setup reads, so it has to
    // run before it.
    GetInheritedVelocity(inverseDt, velocity, rotation);
    SetupParticles(m_Particles, velocity, rotation, oldSize);
}

// Gives the velocity and rotation in the space the particles are simulated in.
void ParticleEmitter::GetInheritedVelocity(float inverseDt, Vector3f& velocity, Matrix3x3f& rotation)
{
    Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    const Quaternionf q = transform ? transform->GetRotation() : Quaternionf(0, 0, 0, 1);
    if (m_UseWorldSpace)
    {
        if (transform)
            m_EmitterPosition = transform->GetPosition();
        QuaternionToMatrix3x3(q, rotation);
        // The emitter's displacement divided by the step is its speed, and m_EmitterVelocityScale
        // says how much of it is passed on: 0.2 units in 0.02 seconds are 10 a second, which at
        // 0.05 adds 0.5.
        velocity = m_WorldVelocity + rotation.MultiplyVector3(m_LocalVelocity) +
                   (m_EmitterPosition - m_PreviousEmitterPosition) * (m_EmitterVelocityScale * inverseDt);
    }
    else
    {
        // Local particles stay unrotated, so the local velocity is used directly and the world
        // velocity is turned into local space by the conjugate.
        rotation = Matrix3x3f::identity;
        velocity = m_LocalVelocity + RotateVectorByQuat(Conjugate(q), m_WorldVelocity);
    }
}

void ParticleEmitter::ResetEmitterPosition()
{
    Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (m_UseWorldSpace && transform)
        m_EmitterPosition = transform->GetPosition();
    else
        m_EmitterPosition = Vector3f(0, 0, 0);
    // With both positions equal, the emitter counts as not having moved.
    m_PreviousEmitterPosition = m_EmitterPosition;
}

void ParticleEmitter::InitParticleEnergy(Xorshift128& random, LegacyParticle& particle, float dt) const
{
    const float r = random.GetFloat();
    const float energy = ClampLife(LegacyLerp(m_MaxEnergy, m_MinEnergy, r));
    // The start energy leaves out the extra time, so it remains the true life that the colour
    // animation divides by.
    particle.startEnergy = energy;
    // The animator takes dt off in the same frame. A life of 3 with a step of 0.02 starts at 3.021
    // and stands at 3.001 after it; even a life of 0 survives that first step.
    particle.energy = energy + dt + 0.001f;
}

void ParticleEmitter::SetupCommonStart(Xorshift128& random, LegacyParticle& particle, const Matrix3x3f& rotation) const
{
    const Vector3f inSphere = RandomPointInUnitSphere(random);
    // Adds to the velocity, so the caller must have assigned it before. Scaling each axis of a
    // point in the unit sphere spreads the random part over an ellipsoid with half axes
    // m_RndVelocity.
    particle.velocity += rotation.MultiplyVector3(Scale(m_RndVelocity, inSphere));
    // The draw happens only when m_RndRotation is set, so that flag also shifts the values drawn
    // afterwards from the stream.
    particle.rotation = m_RndRotation ? LegacyLerp(6.2831855f, 0.0f, random.GetFloat()) : 0.0f;
    const float r = random.GetFloat();
    // The settings are in degrees per second and the particle holds radians. A base of 90 with a
    // random part of 10 gives 80 to 100 degrees, about 1.40 to 1.75 radians.
    particle.angularVelocity =
        (LegacyLerp(m_RndAngularVelocity, -m_RndAngularVelocity, r) + m_AngularVelocity) / 360.0f * 2.0f * 3.1415927f;
}

void ParticleEmitter::SetupColorAndSize(Xorshift128& random, LegacyParticle& particle) const
{
    // White is only the starting value; an animator with colour animation overwrites it in its
    // next step.
    particle.color = ColorRGBA32(255, 255, 255, 255);
    particle.size = LegacyLerp(m_MaxSize, m_MinSize, random.GetFloat());
}

void ParticleEmitter::EmitOne(const Vector3f& position, const Vector3f& velocity, float size, float energy,
                              ColorRGBA32 color, float rotation, float angularVelocity)
{
    // At the limit the particle is dropped without a message.
    if (GetParticleCount() > kMaxLegacyParticles - 1)
        return;
    LegacyParticle particle;
    particle.position = position;
    particle.velocity = velocity;
    particle.size = size;
    // Angles arrive in degrees and are kept in radians, as in SetParticles.
    particle.rotation = rotation * kDegToRad;
    particle.angularVelocity = angularVelocity * kDegToRad;
    // The energy is taken as given, without the extra step that InitParticleEnergy adds, so an
    // animator removes the particle at once if its energy does not exceed the next step.
    particle.energy = energy;
    particle.startEnergy = energy;
    particle.color = color;
    m_Particles.push_back(particle);
    m_FrameInfo.bounds.Encapsulate(position);
    UpdateManagerState();
}

void ParticleEmitter::ClearParticles()
{
    // An empty array also lets a one-shot emitter fire again.
    m_Particles.clear();
    UpdateManagerState();
}

void ParticleEmitter::SetEmit(bool emit)
{
    // Setting the same value again must not reset the position, which would cut the path of a
    // running emitter.
    if (emit == m_Emit)
        return;
    m_Emit = emit;
    UpdateManagerState();
    // The stored position is not advanced while emission is off, so without this the first new
    // particles would be spread from where it stopped.
    if (emit)
        ResetEmitterPosition();
}

void ParticleEmitter::GetParticles(LegacyScriptParticle* destination, int first, int count) const
{
    // The sum is taken in 64 bits so that large arguments cannot overflow past the test. A bad
    // range logs an error and leaves the destination unwritten.
    if (first < 0 || count < 0 || int64_t(first) + count > GetParticleCount())
    {
        ErrorString("Reading out of bounds particles");
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const LegacyParticle& p = m_Particles[first + i];
        LegacyScriptParticle& out = destination[i];
        out.position = p.position;
        out.velocity = p.velocity;
        out.size = p.size;
        out.rotation = p.rotation * kRadToDeg;
        out.angularVelocity = p.angularVelocity * kRadToDeg;
        out.energy = p.energy;
        out.startEnergy = p.startEnergy;
        out.color = LegacyColorToFloats(p.color);
    }
}

// Replaces the whole array. Records are packed towards the front as they are copied, so those
// without energy leave no gaps, and the array is then cut to the number kept.
void ParticleEmitter::SetParticles(const LegacyScriptParticle* source, int count)
{
    if (count > kMaxLegacyParticles)
    {
        ErrorString(Format("You are assigning more than %d particles", kMaxLegacyParticles));
        count = kMaxLegacyParticles;
    }
    // A negative count acts as 0 and empties the array.
    count = std::max(count, 0);
    m_FrameInfo.bounds.Init();
    m_Particles.resize(static_cast<size_t>(count));
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const LegacyScriptParticle& in = source[i];
        // Dropped records still count for the bounds.
        m_FrameInfo.bounds.Encapsulate(in.position);
        // The negated test drops a NaN energy as well.
        if (!(in.energy > 0.0f))
            continue;
        LegacyParticle& p = m_Particles[kept++];
        p.position = in.position;
        p.velocity = in.velocity;
        p.size = in.size;
        p.rotation = in.rotation * kDegToRad;
        p.angularVelocity = in.angularVelocity * kDegToRad;
        p.energy = in.energy;
        // The start energy is raised to at least the energy, so the remaining fraction of life
        // does not exceed 1: an energy of 3 with a start of 2 is stored with a start of 3.
        p.startEnergy = std::max(in.startEnergy, in.energy);
        p.color = LegacyColorToBytes(in.color);
    }
    m_Particles.resize(static_cast<size_t>(kept));
}
