/*
 * Turns what happens to a parent's particles into emissions in its child systems.
 * PrepareSubEmitterSnapshots fills the per-kind snapshot lists in the parent's run state;
 * UpdateBirth, TriggerSubEmitters and KillParticle read those lists and hand particles to
 * EmitForParticle. That asks the snapshot's emission module how many particles a time window
 * yields, then either queues an event or calls the child's EmitSubEmitterEvent directly. Queued
 * events reach the same method later through ProcessSubEmitterQueue. The snapshots must therefore
 * be prepared before the update runs, and an event's index counts only children that resolve.
 */
#include "Runtime/Particles/Modules/SubEmitters.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/Storage/ParticleStore.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A collision or death emits what a child has at the very start of its cycle:
// its bursts at time 0, and next to nothing of its rate.
constexpr float kTriggerWindow = 0.0001f;
// The longest sub-step the estimate assumes for a variable frame, and the shortest step it is
// willing to count with.
constexpr float kMaxStep = 0.03f;
constexpr float kMinStep = 0.00001f;
} // namespace

bool SubEmitterQueue::Push(const SubEmitterEvent& event)
{
    // The limit is the queue's own capacity field, not the vector's. It starts at 0, so a queue
    // that was never sized refuses every event.
    if (events.size() >= capacity)
        return false;
    events.push_back(event);
    return true;
}

// Packs the references that resolve to the front of out and leaves the remaining entries as they
// were. With a dead first reference, the second one gets index 0.
int SubModule::Resolve(const PPtr<ParticleSystem> (&references)[2], ParticleSystem* out[2])
{
    int count = 0;
    for (const PPtr<ParticleSystem>& reference : references)
        if (ParticleSystem* system = reference)
            out[count++] = system;
    return count;
}

int SubModule::GetSubEmitters(int kind, ParticleSystem* out[2]) const
{
    switch (kind)
    {
    case kSubEmitterBirth:
        return GetBirthSubEmitters(out);
    case kSubEmitterCollision:
        return GetCollisionSubEmitters(out);
    case kSubEmitterDeath:
        return GetDeathSubEmitters(out);
    default:
        return 0;
    }
}

// Appends the kinds one after another, two children at most for each, so six slots always suffice.
// A system referenced under two kinds is listed twice.
int SubModule::GetAllSubEmitters(ParticleSystem* out[6]) const
{
    int count = 0;
    for (int kind = 0; kind < kSubEmitterKindCount; ++kind)
        count += GetSubEmitters(kind, out + count);
    std::fill(out + count, out + 6, nullptr);
    return count;
}

size_t PrepareSubEmitterSnapshots(ParticleSystem& system)
{
    ParticleSystemRunState& state = system.GetState();
    // Emptied before the module is checked: the emitting functions look only at these lists, so a
    // module that was switched off must not leave an earlier frame's snapshots behind.
    for (std::vector<SubEmitterSnapshot>& snapshots : state.subEmitters)
        snapshots.clear();
    const SubModule& module = system.GetSubModule();
    if (!module.GetEnabled())
        return 0;
    size_t total = 0;
    for (int kind = 0; kind < kSubEmitterKindCount; ++kind)
    {
        ParticleSystem* children[2] = {};
        const int count = module.GetSubEmitters(kind, children);
        for (int j = 0; j < count; ++j)
        {
            ParticleSystem& child = *children[j];
            SubEmitterSnapshot snapshot;
            snapshot.emission = child.GetEmissionModule();
            snapshot.startLifetime = child.GetInitialModule().startLifetime.GetScalar();
            snapshot.startDelay = child.GetSettings().startDelay;
            // The largest float keeps the age test in UpdateBirth from ever ending a looping
            // child; EmitSubEmitterEvent wraps the time into the child's real cycle later.
            snapshot.cycleLength =
                child.GetSettings().looping ? std::numeric_limits<float>::max() : child.GetSettings().lengthInSec;
            snapshot.system = &child;
            state.subEmitters[kind].push_back(snapshot);
            ParticleSystemRunState& childState = child.GetState();
            // From here on the child emits only what a parent asks for. isSubEmitter also makes
            // its Play() merely list it for updates instead of starting its own emission.
            childState.emissionStopped = true;
            childState.proceduralBlocked = true;
            childState.isSubEmitter = true;
        }
        total += static_cast<size_t>(count);
    }
    return total;
}

// Walks the frame in sub-steps and adds up the particle count after each one, never subtracting
// deaths. With 10 particles, no emission and dt 0.1, the step is 0.1 / 4 = 0.025, so the sum is 4
// * 10, and the closing allowance of 5 + 10 makes it 55.
size_t EstimateSubEmitterEvents(ParticleSystem& system, float dt, bool fixedStep)
{
    const ParticleSystemMainSettings& settings = system.GetSettings();
    ParticleSystemRunState& state = system.GetState();
    const EmissionModule& emission = system.GetEmissionModule();
    float h = 0.0f;
    if (fixedStep)
        h = GetTimeManager() ? GetTimeManager()->GetFixedDeltaTime() : 0.0f;
    else
        h = dt <= kMaxStep ? dt : dt / std::ceil(dt / kMaxStep);
    size_t particles = system.GetParticleCount();
    // Written as a negation so that NaN lands here too. A zero step, from a dt of 0 or a missing
    // time manager, would otherwise keep the loop below from using up the remaining time.
    if (!(h >= kMinStep))
        return 5 + particles;
    // The trial emissions below run on the system's real emission state. It is put back
    // afterwards, so the update that follows starts from the same accumulator.
    const ParticleSystemEmissionState saved = state.emissionState;
    size_t total = 0;
    float t = state.cycleTime;
    float remaining = dt;
    // The estimate only sizes a queue: a frame of many sub-steps stops counting
    // once the queue's largest size is reached.
    while (remaining >= h && total < SubEmitterQueue::kMaxEvents)
    {
        remaining -= h;
        float next = t + h;
        // A looping cycle wraps, so next can be smaller than t and the window's length has to be
        // passed as h. With length 5, t 4.98 and h 0.03, looping gives next 0.01 and a window of
        // 0.03; otherwise next is 5 and the window 0.02.
        next = settings.looping ? std::fmod(next, settings.lengthInSec) : std::min(next, settings.lengthInSec);
        if (emission.GetEnabled())
        {
            int count = 0, continuous = 0;
            emission.Emit(state.emissionState, count, continuous, state.emitterVelocity, t, next,
                          settings.looping ? h : next - t, settings.lengthInSec);
            particles += static_cast<size_t>(std::max(count, 0));
        }
        total += particles;
        t = next;
    }
    state.emissionState = saved;
    return total + 5 + particles;
}

void ProcessSubEmitterQueue(ParticleSystem& system)
{
    ParticleSystemRunState& state = system.GetState();
    // Emitting may start children and so change what the caller walks; the
    // queue is taken first, so a child that is this system adds nothing to it.
    std::vector<SubEmitterEvent> events;
    events.swap(state.subEmitterQueue.events);
    ParticleSystem* children[kSubEmitterKindCount][2] = {};
    int counts[kSubEmitterKindCount] = {};
    for (int kind = 0; kind < kSubEmitterKindCount; ++kind)
        counts[kind] = system.GetSubModule().GetSubEmitters(kind, children[kind]);
    for (const SubEmitterEvent& event : events)
    {
        // The children were resolved anew above, so there may be fewer than when the event was
        // queued. An event whose slot is now empty is dropped.
        if (event.kind < 0 || event.kind >= kSubEmitterKindCount || event.index < 0 || event.index >= counts[event.kind])
            continue;
        children[event.kind][event.index]->EmitSubEmitterEvent(event, false);
    }
}

// Emission gets the particle's full velocity, the module-driven part included, and both vectors
// are first brought to world space because parent and child may simulate in different spaces. The
// caller owns the emission state and decides whether its accumulator outlives the call.
void EmitForParticle(ParticleSystemEmissionState& emission, const SubEmitterSnapshot& snapshot,
                     const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                     const ParticleStore& particles, int kind, int index, size_t i, float t, float dt, float limit)
{
    Vector3f position = particles.position[i];
    Vector3f velocity = particles.velocity[i] + particles.extraVelocity[i];
    if (settings.moveWithTransform)
    {
        position = state.localToWorld.MultiplyPoint3(position);
        velocity = state.localToWorld.MultiplyVector3(velocity);
    }
    int count = 0, continuous = 0;
    snapshot.emission.Emit(emission, count, continuous, velocity, t, std::min(t + dt, limit), dt, limit);
    if (count <= 0)
        return;
    const SubEmitterEvent event = {emission.emissionSpacing, emission.emissionAccumulator, position, velocity, kind,
                                   index, count, continuous, dt, t, 0.0f};
    // A threaded update must not touch the child, so it queues, and a full queue drops the event
    // silently. Otherwise the child emits into its staging store at once.
    if (state.threadedUpdate)
        state.subEmitterQueue.Push(event);
    else
        snapshot.system->EmitSubEmitterEvent(event, true);
}

void TriggerSubEmitters(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                        const ParticleStore& particles, int kind, size_t i)
{
    const std::vector<SubEmitterSnapshot>& snapshots = state.subEmitters[kind];
    for (size_t j = 0; j < snapshots.size(); ++j)
    {
        // A fresh state for each trigger: no fraction carries over from one collision or death to
        // the next, and the bursts at time 0 come out every time.
        ParticleSystemEmissionState emission;
        EmitForParticle(emission, snapshots[j], settings, state, particles, kind, static_cast<int>(j), i, 0.0f,
                        kTriggerWindow, 1.0f);
    }
}

void KillParticle(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state, ParticleStore& particles,
                  size_t i)
{
    // The children must emit first, as they read the position and velocity of slot i. After the
    // removal that slot holds another particle, or lies past the end.
    if (!state.subEmitters[kSubEmitterDeath].empty())
        TriggerSubEmitters(settings, state, particles, kSubEmitterDeath, i);
    particles.KillParticle(i);
}

void SubModule::UpdateBirth(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                            ParticleStore& particles, size_t first, size_t end, float dt) const
{
    const std::vector<SubEmitterSnapshot>& snapshots = state.subEmitters[kSubEmitterBirth];
    // Each child needs its own row of per-particle accumulators; children beyond the rows the
    // store has are left out.
    const size_t count = std::min(snapshots.size(), static_cast<size_t>(particles.GetAccumulatorCount()));
    for (size_t j = 0; j < count; ++j)
    {
        const SubEmitterSnapshot& snapshot = snapshots[j];
        for (size_t i = first; i < end; ++i)
        {
            // The age at the start of this step, which takes for granted that lifetime was already
            // lowered by dt. Initial lifetime 5, lifetime 3.97 and dt 0.03 give age 1; with a
            // start delay of 0.4 the child is 0.6 into its cycle.
            const float age = std::max(particles.initialLifetime[i] - particles.lifetime[i] - dt, 0.0f);
            const float g = age - snapshot.startDelay;
            if (!(g >= 0.0f && g < snapshot.cycleLength))
                continue;
            ParticleSystemEmissionState emission;
            // The fraction of a particle still owed is kept per parent particle and child between
            // steps. Without it, a rate too low to yield a whole particle in one step would never
            // emit.
            emission.emissionAccumulator = particles.subEmitterAccumulator[j][i];
            EmitForParticle(emission, snapshot, settings, state, particles, kSubEmitterBirth, static_cast<int>(j), i, g,
                            dt, snapshot.cycleLength);
            particles.subEmitterAccumulator[j][i] = emission.emissionAccumulator;
        }
    }
}

void ParticleSystem::EmitSubEmitterEvent(const SubEmitterEvent& event, bool toStaging)
{
    // A negative count must not get past this point: cast to size_t below, it would become a huge
    // number.
    if (event.count <= 0)
        return;
    ParticleSystemRunState& state = *m_State;
    const ParticleSystemMainSettings& settings = *m_Settings;
    Matrix4x4f matrix = Matrix4x4f::identity;
    const float speed = Magnitude(event.velocity);
    if (speed > 0.0f && std::isfinite(speed))
    {
        const Vector3f direction = event.velocity / speed;
        const float c = std::fabs(Dot(direction, Vector3f(0, 0, 1)));
        // Picks an up vector that suits the direction: motion along z gives c = 1 and up = y,
        // motion along x gives c = 0 and up = z. If no rotation can be built, or the speed is zero
        // or not finite, the orientation stays identity.
        const Vector3f up = c * Vector3f(0, 1, 0) + (1.0f - c) * Vector3f(0, 0, 1);
        Matrix3x3f rotation;
        if (LookRotationToMatrix(direction, up, rotation))
            matrix = Matrix4x4f(rotation);
    }
    matrix.SetPosition(event.position);
    Vector3f velocity = event.velocity;
    if (settings.moveWithTransform)
    {
        matrix = state.worldToLocal * matrix;
        velocity = state.worldToLocal.MultiplyVector3(velocity);
    }
    const float cycleTime = settings.looping ? std::fmod(event.cycleTime, settings.lengthInSec) : event.cycleTime;

    ParticleStore& particles = toStaging ? m_Staging : m_Particles;
    const bool wasEmpty = particles.GetParticleCount() == 0;
    size_t first = particles.GetParticleCount();
    const size_t maximum = static_cast<size_t>(std::max(m_InitialModule.maxNumParticles, 0));
    // Existing particles are never cut, even when the maximum is below their number. With 95
    // particles, a maximum of 100 and 10 requested, 5 are added; with 120 present, none.
    const size_t newCount = std::min(first + static_cast<size_t>(event.count), std::max(maximum, first));
    particles.Resize(newCount);
    first = std::min(first, newCount);
    if (first == newCount)
        return;
    ParticleSystemEmissionState spread;
    spread.emissionSpacing = event.emissionSpacing;
    spread.emissionAccumulator = event.emissionAccumulator;
    SpawnParticles(particles, first, cycleTime, event.spreadStep, event.continuous, 0, matrix, spread, velocity);
    if (wasEmpty)
        StartAsEmitterOnly();

    const float fixedStep = GetTimeManager() ? GetTimeManager()->GetFixedDeltaTime() : 0.0f;
    if (!(fixedStep > 0.0001f))
        return;
    // Only whole fixed steps are run and the rest is left out: age 0.05 with step 0.02 runs twice
    // and leaves 0.01. Events made by EmitForParticle have age 0 and skip the loop.
    for (float age = event.age; fixedStep <= age; age -= fixedStep)
    {
        RunModulePasses(particles, first, particles.GetParticleCount(), fixedStep);
        IntegrateParticles(particles, first, fixedStep);
        if (m_SubModule->GetEnabled())
            m_SubModule->UpdateBirth(settings, state, particles, first, particles.GetParticleCount(), fixedStep);
        if (m_CollisionModule->GetEnabled())
            m_CollisionModule->Update(settings, state, particles, first, fixedStep);
    }
}
