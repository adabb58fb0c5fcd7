/*
 * Runs a particle system as a component: loading its settings, starting and stopping it, giving
 * scripts its particles, bounding it, culling it and jumping to a point in time. The run state's
 * playing, emissionStopped and restartOnPlay flags steer this, together with membership in the
 * active list. Play restarts or resumes depending on restartOnPlay, which Stop and Deactivate set
 * and Pause clears. Play and Simulate call each other: Play prewarms through Simulate, and
 * Simulate restarts through Play with prewarming off. The two procedural flags decide whether an
 * invisible system may drop its particles and have them rebuilt when it is seen again.
 */
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <vector>

IMPLEMENT_CLASS_INIT_ONLY(ParticleSystem)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystem)

namespace
{
// Unordered. Each listed system keeps its own slot number in m_ActiveIndex, and -1 means it is not
// listed; the two must change together.
dynamic_array<ParticleSystem*> g_ActiveParticleSystems;

// The game object of a collision's body (a collider or rigid body), null when it is gone.
GameObject* BodyGameObject(int bodyInstanceID)
{
    if (bodyInstanceID == 0)
        return nullptr;
    Component* body = dynamic_object_cast<Component>(Object::IDToPointer(bodyInstanceID));
    return body ? body->GetGameObjectPtr() : nullptr;
}

// The type string is the module's key in the data. The consistency check runs after every
// transfer, writing included, whereas the main settings are checked only after reading.
template <class TransferFunction, class Module>
void TransferModule(TransferFunction& transfer, Module& module)
{
    transfer.Transfer(module, Module::GetTypeString());
    module.CheckConsistency();
}
} // namespace

void ParticleSystemMainSettings::CheckConsistency()
{
    // The negated comparison also catches NaN, which becomes 0.1. A length above zero matters
    // because cycle times are wrapped with fmod by lengthInSec.
    if (!(lengthInSec >= 0.1f))
        lengthInSec = 0.1f;
    else if (lengthInSec > 100000.0f)
        lengthInSec = 100000.0f;
    if (!(startDelay >= 0.0f))
        startDelay = 0.0f;
    if (!(speed >= 0.0f))
        speed = 0.0f;
}

dynamic_array<ParticleSystem*>& GetActiveParticleSystems()
{
    return g_ActiveParticleSystems;
}

void AddToActiveParticleSystems(ParticleSystem& system)
{
    if (system.m_ActiveIndex >= 0)
        return;
    system.m_ActiveIndex = static_cast<int>(g_ActiveParticleSystems.size());
    g_ActiveParticleSystems.push_back(&system);
}

// Constant time: the last entry takes over the freed slot, so [A, B, C] without A becomes [C, B].
// Code that walks the list while systems may leave it must expect this reordering.
void RemoveFromActiveParticleSystems(ParticleSystem& system)
{
    const int index = system.m_ActiveIndex;
    if (index < 0)
        return;
    ParticleSystem* last = g_ActiveParticleSystems.back();
    g_ActiveParticleSystems[index] = last;
    last->m_ActiveIndex = index;
    g_ActiveParticleSystems.pop_back();
    // Comes last because the system may itself be the last entry, in which case the line that
    // updates the moved entry has just written its old index back.
    system.m_ActiveIndex = -1;
}

ParticleSystem::ParticleSystem(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Settings(std::make_unique<ParticleSystemMainSettings>()),
      m_State(std::make_unique<ParticleSystemRunState>()), m_SizeModule(std::make_unique<SizeModule>()),
      m_RotationModule(std::make_unique<RotationModule>()), m_ColorModule(std::make_unique<ColorModule>()),
      m_UVModule(std::make_unique<UVModule>()), m_VelocityModule(std::make_unique<VelocityModule>()),
      m_ForceModule(std::make_unique<ForceModule>()), m_ExternalForcesModule(std::make_unique<ExternalForcesModule>()),
      m_ClampVelocityModule(std::make_unique<ClampVelocityModule>()),
      m_SizeBySpeedModule(std::make_unique<SizeBySpeedModule>()),
      m_RotationBySpeedModule(std::make_unique<RotationBySpeedModule>()),
      m_ColorBySpeedModule(std::make_unique<ColorBySpeedModule>()),
      m_CollisionModule(std::make_unique<CollisionModule>()), m_SubModule(std::make_unique<SubModule>()),
      m_FrameTime(1.0f), m_CollisionQuality(0), m_CollisionSkipPeriod(0), m_CollisionSkipCountdown(0),
      m_CollisionRaycastBudget(0), m_ActiveIndex(-1)
{
    m_ShapeModule.SetOwner(this);
}

void ParticleSystem::InitializeClass()
{
    // The shape's mesh caches are read by the update jobs: they change only once the jobs are done.
    RegisterMessageCallback(
        ClassID(ParticleSystem), kOnDidModifyMesh,
        [](Object* receiver, int, MessageData&) {
            SyncJobs();
            static_cast<ParticleSystem*>(receiver)->m_ShapeModule.OnMeshChanged();
        },
        0);
    RegisterMessageCallback(
        ClassID(ParticleSystem), kOnDidModifyMeshDelete,
        [](Object* receiver, int, MessageData&) {
            SyncJobs();
            static_cast<ParticleSystem*>(receiver)->m_ShapeModule.OnMeshDeleted();
        },
        ClassID(Mesh));
}

ParticleSystem::~ParticleSystem()
{
    // Components of active game objects are deactivated (and leave the list)
    // before they are destroyed; this only guards against a stale entry, and
    // against a job still advancing this system.
    if (m_ActiveIndex >= 0)
        SyncJobs();
    RemoveFromActiveParticleSystems(*this);
}

template <class TransferFunction>
void ParticleSystem::Transfer(TransferFunction& transfer)
{
    // The names and the order of these calls make up the stored layout, so renaming or moving one
    // changes how existing data is read.
    Super::Transfer(transfer);
    ParticleSystemMainSettings& s = *m_Settings;
    transfer.Transfer(s.lengthInSec, "lengthInSec");
    transfer.Transfer(s.startDelay, "startDelay");
    transfer.Transfer(s.speed, "speed");
    transfer.Transfer(s.randomSeed, "randomSeed");
    transfer.Transfer(s.looping, "looping");
    transfer.Transfer(s.prewarm, "prewarm");
    transfer.Transfer(s.playOnAwake, "playOnAwake");
    transfer.Transfer(s.moveWithTransform, "moveWithTransform");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
        s.CheckConsistency();

    TransferModule(transfer, m_InitialModule);
    TransferModule(transfer, m_ShapeModule);
    TransferModule(transfer, m_EmissionModule);
    TransferModule(transfer, *m_SizeModule);
    TransferModule(transfer, *m_RotationModule);
    TransferModule(transfer, *m_ColorModule);
    TransferModule(transfer, *m_UVModule);
    TransferModule(transfer, *m_VelocityModule);
    TransferModule(transfer, *m_ForceModule);
    TransferModule(transfer, *m_ExternalForcesModule);
    TransferModule(transfer, *m_ClampVelocityModule);
    TransferModule(transfer, *m_SizeBySpeedModule);
    TransferModule(transfer, *m_RotationBySpeedModule);
    TransferModule(transfer, *m_ColorBySpeedModule);
    TransferModule(transfer, *m_CollisionModule);
    TransferModule(transfer, *m_SubModule);

    if constexpr (TransferFunction::IsReading())
    {
        // Any module may have changed, so the capability is worked out again once all of them are
        // read. The system stays blocked until FinishLoading or a restarting Play lifts that.
        m_State->proceduralCapable = ComputeProceduralCapable();
        m_State->proceduralBlocked = true;
    }
}

bool ParticleSystem::IsGameObjectActive() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy();
}

// Takes only position and rotation; the transform's scale is not part of these matrices. Both are
// built from the same pair so that they stay inverses of each other, and without a transform the
// previous ones remain.
void ParticleSystem::UpdateLocalToWorld()
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    if (!transform)
        return;
    const Vector3f position = transform->GetPosition();
    const Quaternionf rotation = transform->GetRotation();
    m_State->localToWorld.SetTR(position, rotation);
    m_State->worldToLocal.SetTRInverse(position, rotation);
}

void ParticleSystem::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    m_InitialModule.ResetSeed(*m_Settings);
    m_ShapeModule.FinishLoading(*m_Settings);
    // The seeds and the shape are set up even for an inactive system; everything after this point
    // concerns one that may run now.
    if (!IsGameObjectActive() || loadMode == kDefaultAwakeFromLoad)
        return;
    UpdateLocalToWorld();
    m_State->largestSize = 0.0f;
    m_State->proceduralBlocked = false;
    // Data an animation wrote is no reason to start the effect.
    if (IsApplicationPlaying() && m_Settings->playOnAwake && loadMode != kDidApplyAnimationProperties)
        Play(true);
    // A system that is not playing but still holds particles is listed as well, not only one that
    // Play just started.
    if (GetParticleCount() > 0 || m_State->playing)
        AddToActiveParticleSystems(*this);
}

void ParticleSystem::Deactivate(DeactivationMode mode)
{
    // Comes before everything else: a job may still be advancing this system, and the stores are
    // emptied below.
    SyncJobs();
    m_State->restartOnPlay = true;
    m_State->emissionStopped = true;
    ClearParticles();
    m_State->playing = false;
    RemoveFromActiveParticleSystems(*this);
    Super::Deactivate(mode);
}

void ParticleSystem::ClearParticles()
{
    m_Particles.Resize(0);
    m_Staging.Resize(0);
    // The particles they would rebuild are gone with them.
    m_State->emissionRecords.clear();
}

// Starts over when restartOnPlay is set, otherwise resumes where Pause left the cycle. autoPrewarm
// is false only when Simulate calls, which keeps the two from calling each other without end.
void ParticleSystem::Play(bool autoPrewarm)
{
    if (!IsGameObjectActive())
        return;
    ParticleSystemRunState& state = *m_State;
    // A child gets no emission of its own: it is only marked as playing and listed, so that the
    // particles its parents put into it are advanced. emissionStopped is left as it is.
    if (state.isSubEmitter)
    {
        if (!state.playing)
        {
            state.playing = true;
            state.restartOnPlay = true;
            AddToActiveParticleSystems(*this);
        }
        return;
    }
    state.emissionStopped = false;
    state.playing = true;
    if (state.restartOnPlay)
    {
        // A prewarmed looping system starts as if it had run for its longest
        // lifetime, without delay.
        if (!m_Settings->prewarm)
            state.delayRemaining = m_Settings->startDelay;
        else if (autoPrewarm && m_Settings->looping)
            Simulate(0.0f, true);
        // A prewarm through Simulate ends paused and off the active list, with its own cycle time
        // and emission state. The flag is therefore set again here, the cycle starts from 0, and
        // the list entry is made at the end.
        state.playing = true;
        state.cycleTime = 0.0f;
        state.loopCount = 0;
        state.proceduralBlocked = false;
        state.pendingTime = 0.0f;
        state.emissionState = ParticleSystemEmissionState();
    }
    // A system culled while invisible stays out of the update until seen.
    if (state.culled && IsProceduralNow())
    {
        // Marks the moment anew and keeps the system off the list; OnRendererVisible catches up
        // from that moment.
        CullWhenInvisible();
        return;
    }
    AddToActiveParticleSystems(*this);
}

// Ends emission only: the particles already there stay, and so do the playing flag and the list
// entry. The next Play starts from the beginning.
void ParticleSystem::Stop()
{
    m_State->restartOnPlay = true;
    m_State->emissionStopped = true;
}

// With restartOnPlay cleared, a later Play keeps the cycle time, loop count and emission state
// instead of resetting them.
void ParticleSystem::Pause()
{
    m_State->playing = false;
    m_State->restartOnPlay = false;
    RemoveFromActiveParticleSystems(*this);
}

void ParticleSystem::Clear(bool refreshBounds)
{
    ClearParticles();
    // With emission stopped nothing new can come, so the system is finished. One that still emits
    // stays listed and fills up again.
    if (m_State->emissionStopped)
    {
        m_State->playing = false;
        RemoveFromActiveParticleSystems(*this);
    }
    if (refreshBounds)
        ComputeBounds();
}

bool ParticleSystem::IsAlive() const
{
    return !IsStopped() || GetParticleCount() > 0;
}

// Adds one particle from outside. The settings cannot reproduce such a particle, so the procedural
// path is blocked first.
void ParticleSystem::EmitParticle(const ScriptParticle& input)
{
    ScriptParticle particle = input;
    ParticleSystemRunState& state = *m_State;
    state.proceduralBlocked = true;
    if (particle.lifetime > particle.initialLifetime)
        particle.lifetime = particle.initialLifetime;
    state.largestSize = std::max(state.largestSize, particle.size);
    // Also refuses NaN. The clamp above comes first, so a particle whose initial lifetime is zero
    // or less is refused whatever lifetime it was given.
    if (!(particle.lifetime > 0.0f))
        return;
    if (IsGameObjectActive())
    {
        state.playing = true;
        state.emissionStopped = true;
        AddToActiveParticleSystems(*this);
    }
    m_Particles.AddParticle(particle);
    if (!state.playing)
        ComputeBounds();
}

void ParticleSystem::SetParticles(const ScriptParticle* particles, size_t count)
{
    ParticleSystemRunState& state = *m_State;
    state.proceduralBlocked = true;
    if (!m_Particles.HasRotationAxis())
        m_Particles.EnsureRotationAxis();
    m_Particles.SetAccumulatorCount(ParticleStore::kMaxAccumulators);
    m_Particles.Resize(count);
    m_Particles.ReadRecords(particles, count);
    for (size_t i = 0; i < count; ++i)
    {
        // No particle may have more life left than it started with, because ages are worked out as
        // the initial lifetime minus what is left.
        float& lifetime = m_Particles.lifetime[i];
        lifetime = std::min(lifetime, m_Particles.initialLifetime[i]);
        state.largestSize = std::max(state.largestSize, m_Particles.size[i]);
    }
    // The last particle moves into a removed one's slot: look at the slot again.
    for (size_t i = 0; i < m_Particles.GetParticleCount();)
    {
        // Removes through the store itself and not through the free KillParticle, so death
        // children do not emit for records a script passes in. A lifetime of exactly 0 is kept.
        if (m_Particles.lifetime[i] < 0.0f)
            m_Particles.KillParticle(i);
        else
            ++i;
    }
    if (!state.playing)
        ComputeBounds();
}

void ParticleSystem::GetParticles(ScriptParticle* particles, size_t count)
{
    if (!m_Particles.HasRotationAxis())
        m_Particles.EnsureRotationAxis();
    m_Particles.SetAccumulatorCount(ParticleStore::kMaxAccumulators);
    // At most as many records as there are live particles are written, however large the caller's
    // buffer is.
    m_Particles.WriteRecords(particles, std::min(count, GetParticleCount()));
}

// Finds the box in one of two ways: a procedural system is bounded by what its settings allow over
// the longest lifetime, any other by its actual particles. Both are then widened by the largest
// particle size. An empty system gets a box of no size at the origin.
void ParticleSystem::ComputeBounds()
{
    ParticleSystemRunState& state = *m_State;
    const size_t count = GetParticleCount();
    if (count == 0)
    {
        state.boundsMin = state.boundsMax = Vector3f(0, 0, 0);
        return;
    }
    Vector3f min, max;
    if (IsProceduralNow())
    {
        // Where the settings let a particle go over the longest life.
        const float lifetime = LargestStartLifetime();
        const std::pair<float, float> speeds = m_InitialModule.startSpeed.GetValueRange();
        // The ends of travel along z: a lifetime of 5 with speeds from 2 to 3 gives 10 and 15. The
        // box starts at the origin, so it covers the whole path from the emission point, and a
        // negative speed extends it backwards.
        const float nearest = lifetime * std::min(speeds.first, speeds.second);
        const float farthest = lifetime * std::max(speeds.first, speeds.second);
        min = max = Vector3f(0, 0, 0);
        for (const Vector3f& p : {Vector3f(0, 0, nearest), Vector3f(0, 0, farthest)})
        {
            min = MinPerComponent(min, p);
            max = MaxPerComponent(max, p);
        }
        if (m_ShapeModule.GetEnabled())
            m_ShapeModule.GetBounds(min, max, state.emitterScale, nearest, farthest);
        // The distance fallen over a whole life, g * t * t / 2: -9.81 over 2 seconds gives -19.62.
        // Each component widens only the side it points to, since shorter falls lie in between.
        const Vector3f fall = m_InitialModule.GetGravity(*m_Settings, state) * (lifetime * lifetime * 0.5f);
        max += MaxPerComponent(fall, Vector3f(0, 0, 0));
        min += MinPerComponent(fall, Vector3f(0, 0, 0));
        Vector3f extraMin, extraMax;
        // Velocity and force displacements come on top of the motion so far, so their extents are
        // added to the box, not merged with it.
        if (m_VelocityModule->GetEnabled())
        {
            m_VelocityModule->GetBounds(extraMin, extraMax, lifetime, state.localToWorld);
            min += extraMin;
            max += extraMax;
        }
        if (m_ForceModule->GetEnabled())
        {
            m_ForceModule->CalculateProceduralBounds(extraMin, extraMax, state.localToWorld, lifetime);
            min += extraMin;
            max += extraMax;
        }
    }
    else
    {
        min = max = m_Particles.position[0];
        for (size_t i = 1; i < count; ++i)
        {
            min = MinPerComponent(min, m_Particles.position[i]);
            max = MaxPerComponent(max, m_Particles.position[i]);
        }
        // Stretched particles are drawn back along their motion: their tails count too.
        const GameObject* gameObject = GetGameObjectPtr();
        const ParticleSystemRenderer* renderer =
            gameObject ? gameObject->QueryComponent<ParticleSystemRenderer>() : nullptr;
        if (renderer && renderer->GetRenderMode() == kParticleRenderStretched)
        {
            for (size_t i = 0; i < count; ++i)
            {
                const float speedSquared = SqrMagnitude(m_Particles.velocity[i] + m_Particles.extraVelocity[i]);
                if (!(speedSquared > 0.00001f))
                    continue;
                // Dividing by the speed makes the size part of the tail independent of it. With
                // length scale 2, size 0.5, speed 4, velocity scale 0.1 and no extra velocity,
                // stretch is 0.25 + 0.1 = 0.35 and the tail ends 1.4 behind the particle. Speeds
                // near zero were skipped above to keep this division sound.
                const float stretch = renderer->GetLengthScale() * m_Particles.size[i] / std::sqrt(speedSquared) +
                                      renderer->GetVelocityScale();
                const Vector3f tail = m_Particles.position[i] - m_Particles.velocity[i] * stretch;
                min = MinPerComponent(min, tail);
                max = MaxPerComponent(max, tail);
            }
        }
    }
    // Particles are drawn around their centre: widen by the largest size they may have.
    float size = m_InitialModule.startSize.GetValueRange().second * 0.71f;
    if (m_SizeModule->GetEnabled())
        size *= m_SizeModule->curve.GetValueRange().second;
    if (m_SizeBySpeedModule->GetEnabled())
        size *= m_SizeBySpeedModule->curve.GetValueRange().second;
    // Particles handed in by scripts may be larger than any size the settings can give;
    // largestSize remembers them.
    const float push = std::max(state.largestSize, size);
    state.boundsMin = min - Vector3f(push, push, push);
    state.boundsMax = max + Vector3f(push, push, push);
}

// Judged from the settings alone: each test rules out a feature or curve form that the procedural
// path does not take. Transfer stores the answer after a read. Setters such as SetStartSpeed do
// not renew it but set proceduralBlocked instead.
bool ParticleSystem::ComputeProceduralCapable() const
{
    if (!m_Settings->moveWithTransform)
        return false;
    const MinMaxCurveState lifetime = m_InitialModule.startLifetime.GetState();
    if (lifetime != MinMaxCurveState::Constant && lifetime != MinMaxCurveState::Curve)
        return false;
    if (m_EmissionModule.m_Type == 1 || m_ExternalForcesModule->GetEnabled() || m_ClampVelocityModule->GetEnabled() ||
        m_RotationBySpeedModule->GetEnabled() || m_CollisionModule->GetEnabled() || m_SubModule->GetEnabled())
        return false;
    if (m_RotationModule->GetEnabled() && !m_RotationModule->curve.SupportsProcedural())
        return false;
    const VelocityModule& velocity = *m_VelocityModule;
    if (velocity.GetEnabled() &&
        !(velocity.x.SupportsProcedural() && velocity.y.SupportsProcedural() && velocity.z.SupportsProcedural()))
        return false;
    const ForceModule& force = *m_ForceModule;
    // A force drawn anew each frame depends on the frames that were run, so a particle's place
    // could not be found from its age.
    if (force.GetEnabled() && (force.randomizePerFrame || !(force.x.SupportsProcedural() &&
                                                            force.y.SupportsProcedural() && force.z.SupportsProcedural())))
        return false;
    return true;
}

// Adds to the stored capability what can change at run time, so it is asked afresh at each use. A
// stretched renderer rules the procedural path out; a missing renderer does not.
bool ParticleSystem::IsProceduralNow() const
{
    const ParticleSystemRunState& state = *m_State;
    if (!state.proceduralCapable || state.proceduralBlocked)
        return false;
    const GameObject* gameObject = GetGameObjectPtr();
    const ParticleSystemRenderer* renderer = gameObject ? gameObject->QueryComponent<ParticleSystemRenderer>() : nullptr;
    return !(renderer && renderer->GetRenderMode() == kParticleRenderStretched);
}

void ParticleSystem::CullWhenInvisible()
{
    if (!IsApplicationPlaying())
        return;
    ParticleSystemRunState& state = *m_State;
    state.culled = true;
    ClearParticles();
    // playing stays set for a system that was still emitting. OnRendererVisible relies on this to
    // tell a system it must resume from one that had ended.
    if (state.emissionStopped)
        state.playing = false;
    state.culledAt = GetTimeManager() ? GetTimeManager()->GetCurTime() : 0.0;
    RemoveFromActiveParticleSystems(*this);
}

void ParticleSystem::OnRendererInvisible()
{
    const GameObject* gameObject = GetGameObjectPtr();
    const ParticleSystemRenderer* renderer = gameObject ? gameObject->QueryComponent<ParticleSystemRenderer>() : nullptr;
    // Only a procedural system may be culled, since its particles are dropped here and have to be
    // rebuilt from the settings alone.
    if (renderer && renderer->IsInScene() && !m_State->culled && IsProceduralNow())
        CullWhenInvisible();
}

void ParticleSystem::OnRendererVisible()
{
    ParticleSystemRunState& state = *m_State;
    if (!state.culled)
        return;
    // Cleared before Play is reached below, which would otherwise find the system still culled and
    // cull it again.
    state.culled = false;
    if (state.emissionStopped || !state.playing || !IsApplicationPlaying() || !IsProceduralNow())
        return;
    // Where it would be had it kept running.
    const double now = GetTimeManager() ? GetTimeManager()->GetCurTime() : state.culledAt;
    // The time since the restart plus the time away: 2 loops of 5 seconds, cycle time 1 and 4
    // seconds unseen give 15. The sum is kept in double so that a long running clock does not cost
    // precision before the subtraction.
    const double time = (now - state.culledAt) + static_cast<double>(state.loopCount) * m_Settings->lengthInSec +
                        static_cast<double>(state.cycleTime);
    Simulate(static_cast<float>(time), true);
    // A successful Simulate ends paused with restartOnPlay cleared, so this resumes from the state
    // it reached.
    Play(true);
}

void ParticleSystem::SetEmissionEnabled(bool enabled)
{
    m_EmissionModule.SetEnabled(enabled);
    m_State->proceduralBlocked = true;
}

void ParticleSystem::SetEmissionRate(float rate)
{
    // Particles already alive were emitted at the old rate; rebuilding them from the new one would
    // change them, so the procedural path is blocked. The setters for speed, lifetime and gravity
    // do the same.
    m_State->proceduralBlocked = true;
    m_EmissionModule.rate.SetScalar(rate);
    m_EmissionModule.rate.RebuildPolynomials();
}

void ParticleSystem::SetStartSpeed(float speed)
{
    m_State->proceduralBlocked = true;
    m_InitialModule.startSpeed.SetScalar(speed);
    m_InitialModule.startSpeed.RebuildPolynomials();
}

void ParticleSystem::SetStartSize(float size)
{
    m_InitialModule.startSize.SetScalar(size);
    m_InitialModule.startSize.RebuildPolynomials();
}

void ParticleSystem::SetStartRotation(float rotation)
{
    m_InitialModule.startRotation.SetScalar(rotation);
    m_InitialModule.startRotation.RebuildPolynomials();
}

void ParticleSystem::SetStartLifetime(float lifetime)
{
    m_State->proceduralBlocked = true;
    m_InitialModule.startLifetime.SetScalar(lifetime);
    m_InitialModule.startLifetime.RebuildPolynomials();
}

void ParticleSystem::SetGravityModifier(float modifier)
{
    m_State->proceduralBlocked = true;
    m_InitialModule.gravityModifier = modifier;
}

ColorRGBAf ParticleSystem::GetStartColor() const
{
    // Only the maxColor end of the start color is read, with 0 to 255 mapped to 0 to 1: 51 gives
    // 0.2. SetStartColor writes the same end in 8 bits per channel, so a color read back may
    // differ slightly from the one set.
    const ColorRGBA32& c = m_InitialModule.startColor.maxColor;
    const float k = 1.0f / 255.0f;
    return ColorRGBAf(c.r * k, c.g * k, c.b * k, c.a * k);
}

void ParticleSystem::SetStartColor(const ColorRGBAf& color)
{
    m_InitialModule.startColor.maxColor = ColorRGBA32::FromColorRGBAf(color);
}

// Copies the first unbroken run of events whose body belongs to the given game object, up to
// capacity. This relies on the events being ordered by body. An event whose body is gone has no
// owner and matches nothing.
size_t ParticleSystem::GetCollisionEvents(int gameObjectInstanceID, ScriptCollisionEvent* events,
                                          size_t capacity) const
{
    const size_t count = m_Particles.ReadableCollisionEventCount();
    const CollisionEventRecord* records = m_Particles.ReadableCollisionEvents();
    auto belongs = [&](const CollisionEventRecord& record) {
        const GameObject* owner = BodyGameObject(record.rigidbodyInstanceID);
        return owner && owner->GetInstanceID() == gameObjectInstanceID;
    };
    size_t i = 0;
    while (i < count && !belongs(records[i]))
        ++i;
    size_t written = 0;
    for (; i < count && written < capacity && belongs(records[i]); ++i, ++written)
        events[written] = {records[i].intersection, records[i].normal, records[i].velocity,
                           records[i].colliderInstanceID};
    return written;
}

void ParticleSystem::SendCollisionMessages()
{
    m_Particles.FlipCollisionEvents();
    // Taken while the object surely exists. The check below only compares addresses and reads no
    // member, so it can be made after a handler has destroyed this system.
    const InstanceID selfID = GetInstanceID();
    // A handler may destroy this system, either game object, or clear the
    // events: everything is looked up again after each message.
    auto alive = [&] { return Object::IDToPointer(selfID) == this; };
    for (size_t i = 0; i < m_Particles.ReadableCollisionEventCount();)
    {
        // The events are ordered by body: one message pair per body.
        const int body = m_Particles.ReadableCollisionEvents()[i].rigidbodyInstanceID;
        // Moves past the whole group before any message is sent, so the early continues below
        // cannot meet the same body twice. The count is asked again each time, as a handler may
        // have emptied the list.
        while (i < m_Particles.ReadableCollisionEventCount() &&
               m_Particles.ReadableCollisionEvents()[i].rigidbodyInstanceID == body)
            ++i;
        GameObject* self = GetGameObjectPtr();
        GameObject* other = BodyGameObject(body);
        if (!other || !self)
            continue;
        MessageData withOther;
        withOther.SetObject(other, ClassID(GameObject));
        self->SendMessage(kOnParticleCollision, withOther);
        if (!alive())
            return;
        // The first handler may have destroyed either object while this system lives on; the
        // second message is sent only if both are still found.
        self = GetGameObjectPtr();
        other = BodyGameObject(body);
        if (!other || !self)
            continue;
        MessageData withSelf;
        withSelf.SetObject(self, ClassID(GameObject));
        other->SendMessage(kOnParticleCollision, withSelf);
        if (!alive())
            return;
    }
}

// ---- Simulate and prewarm

float ParticleSystem::LargestStartLifetime() const
{
    const std::pair<float, float> range = m_InitialModule.startLifetime.GetValueRange();
    // The two ends of the range are compared because they need not be in ascending order.
    return std::max(range.first, range.second);
}

namespace
{
// A chain of children deeper than this adds nothing to a prewarm window.
constexpr int kMaxSubEmitterDepth = 8;

// Returns the longest time from a particle's birth to the end of the last particle descended from
// it, where x is the time used up before this system's children. With x = 2, a child of lifetime 3
// and a grandchild of 1 it gives 2 + 3 + 1 = 6. Without children it gives 0, not x.
float LongestSubEmitterLifetime(const ParticleSystem& system, float x, std::vector<const ParticleSystem*>& path)
{
    if (static_cast<int>(path.size()) > kMaxSubEmitterDepth)
        return 0.0f;
    ParticleSystem* children[6] = {};
    const int count = system.GetSubModule().GetAllSubEmitters(children);
    float longest = 0.0f;
    path.push_back(&system);
    for (int i = 0; i < count; ++i)
    {
        // A child already on the way here (the system itself, or a cycle) is not followed again.
        if (std::find(path.begin(), path.end(), children[i]) != path.end())
            continue;
        const float y = children[i]->LargestStartLifetime() + x;
        longest = std::max({longest, y, LongestSubEmitterLifetime(*children[i], y, path)});
    }
    // path holds only the systems above the current one. Taking this system off again lets a child
    // shared by two branches be counted in both, while a true cycle is still cut.
    path.pop_back();
    return longest;
}
} // namespace

float LongestSubEmitterLifetime(const ParticleSystem& system, float x)
{
    std::vector<const ParticleSystem*> path;
    return LongestSubEmitterLifetime(system, x, path);
}

// Finds how little has to be simulated to show the system at the given time: only particles born
// within the longest lifetime before it can still be alive. Sets length to that span, and the run
// state's cycle time and emission accumulator to their values at its start. On false the caller
// must not simulate.
bool ParticleSystem::ComputePrewarmWindow(float time, float& length)
{
    ParticleSystemRunState& state = *m_State;
    const ParticleSystemMainSettings& settings = *m_Settings;
    const float fixedStep = GetTimeManager() ? GetTimeManager()->GetFixedDeltaTime() : 0.0f;
    const float lifetime = LargestStartLifetime();
    // After the cycle's end plus one full lifetime, none of a non-looping system's own particles
    // are left.
    if (!settings.looping && time > settings.lengthInSec + lifetime)
        return false;
    if (!(fixedStep > 0.0f))
        return false;
    const float longest =
        std::max(lifetime, m_SubModule->GetEnabled() ? LongestSubEmitterLifetime(*this, lifetime) : 0.0f);
    // The part of time that is not a whole fixed step is added to the window, so its start falls
    // on a step. With time 7.1, step 0.25 and longest 2, r is 0.1, the start 5 and the length 2.1.
    const float r = std::fmod(time, fixedStep);
    float start = time - longest - r;
    length = longest + r;
    if (!settings.prewarm)
    {
        // Without prewarm nothing exists before time 0: time 1 with a longest life of 2 starts at
        // 0 and runs for 1 second.
        start = std::max(start, 0.0f);
        length = std::min(length, time);
    }
    const float s0 = start;
    const float sign = s0 >= 0.0f ? 1.0f : -1.0f;
    if (start < 0.0f)
    {
        // fmod is exact: stepping by whole cycles rounds, and far from 0 the
        // steps that are left can be too small to move the sum at all.
        start = std::fmod(start, settings.lengthInSec);
        // fmod keeps the sign of its first operand: a start of -7 in a cycle of 5 gives -2, and
        // adding a cycle gives 3. An exact multiple gives zero and needs no shift.
        if (start < 0.0f)
            start += settings.lengthInSec;
    }
    const float end = start + std::fabs(s0);
    state.cycleTime = std::fmod(start, settings.lengthInSec);
    // Must come before the loop below: where floats are spaced wider than the step, adding it
    // leaves e unchanged and the loop would not end.
    if (start + fixedStep == start || end + fixedStep == end || !std::isfinite(end))
    {
        ErrorStringObject("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely "
                          "a too large value.",
                          GetInstanceID());
        return false;
    }
    // The emission of the skipped time, so the first particles come at the pace they would have.
    ParticleSystemEmissionState emission = state.emissionState;
    if (m_EmissionModule.GetEnabled())
    {
        // Runs on a copy and ignores the counts; only the accumulator is wanted. Both ends are
        // wrapped into the cycle, so one can lie before the other, and the step's length is passed
        // separately.
        for (float e = start; end > e + 0.0001f; e += fixedStep)
        {
            int count = 0, continuous = 0;
            m_EmissionModule.Emit(emission, count, continuous, state.emitterVelocity,
                                  std::fmod(e, settings.lengthInSec), std::fmod(e + fixedStep, settings.lengthInSec),
                                  fixedStep, settings.lengthInSec);
        }
    }
    // A start before time 0 is reached by counting backwards, so the fraction is mirrored: 0.3
    // becomes 0.7.
    state.emissionState.emissionAccumulator =
        0.0001f + (sign > 0.0f ? emission.emissionAccumulator : 1.0f - emission.emissionAccumulator);
    return true;
}

// Without restart, advances the present state by time. With restart, resets the system and brings
// it to that time by running only the window ComputePrewarmWindow finds. On success both ways
// leave it paused, so Play carries on from there.
void ParticleSystem::Simulate(float time, bool restart)
{
    ParticleSystemRunState& state = *m_State;
    auto pause = [&] {
        state.playing = false;
        state.restartOnPlay = false;
        RemoveFromActiveParticleSystems(*this);
    };
    if (!restart)
    {
        state.playing = true;
        // Makes sub-emitter events go straight into the children's staging stores, as the whole
        // step runs on the calling thread.
        state.threadedUpdate = false;
        PrepareFrame(time, true);
        Advance(time, true, 0);
        FinishFrame();
        pause();
        return;
    }
    m_InitialModule.ResetSeed(*m_Settings);
    m_ShapeModule.ResetSeed(*m_Settings);
    // Sets the stopped state on purpose: the Play call below then takes its restart branch and
    // resets the cycle, the loop count and the emission state.
    state.restartOnPlay = state.emissionStopped = true;
    ClearParticles();
    state.playing = false;
    RemoveFromActiveParticleSystems(*this);
    ComputeBounds();
    FinishFrame();
    Play(false);
    // The start delay uses up time first: delay 2 and time 5 leave 3 seconds to simulate, while
    // time 1 leaves none and 1 second of delay. This line must precede the next, which overwrites
    // the delay.
    const float left = std::max(time - state.delayRemaining, 0.0f);
    state.delayRemaining = std::max(state.delayRemaining - time, 0.0f);
    float length = 0.0f;
    if (!ComputePrewarmWindow(left, length))
    {
        // There is nothing to show, so the system ends empty and stopped. emissionStopped has to
        // be set before Clear, which only then drops playing and takes the system off the list.
        state.restartOnPlay = state.emissionStopped = true;
        Clear(true);
        return;
    }
    state.threadedUpdate = false;
    PrepareFrame(length, true);
    Advance(length, true, 0, IsProceduralNow());
    FinishFrame();
    pause();
}
