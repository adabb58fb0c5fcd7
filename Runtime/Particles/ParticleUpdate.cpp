// The per-frame update of the particle systems: the main thread reads what
// each active system takes from the world and starts one job each; the jobs
// prepare their own system's particles and advance them in sub-steps of at
// most 0.03 s (start delay, cycle time, module passes, integration,
// emission); the main thread waits for them before any script or renderer
// reads particles, and at the frame's end.

#include "Runtime/Particles/ParticleSystem.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
// Frames and sub-steps shorter than these are not simulated.
constexpr float kMinFrameTime = 0.0001f;
constexpr float kMinStep = 0.00001f;
constexpr float kMaxStep = 0.03f;
// Start speed's per-particle random value: the seed minus this constant.
constexpr uint32_t kStartSpeedRandomOffset = 0x6955B21Du;

// What the main thread remembers of the jobs it started. A group of -1 stands for no group, so
// waiting on it does nothing. The flag is kept apart from the groups because systems advanced on
// the main thread, with no group at all, still need FinishFrame.
struct FrameJobs
{
    bool inFlight = false;
    // Systems with a raycast budget above zero. StartParticleUpdates waits for this group before
    // it returns, while otherGroup may run on until SyncJobs.
    JobGroupID budgetGroup = -1;
    JobGroupID otherGroup = -1;
};
FrameJobs g_Jobs;

float FrameDeltaTime()
{
    const TimeManager* time = GetTimeManager();
    return time ? time->GetDeltaTime() : 0.0f;
}

// Runs on a worker, or directly on the main thread when no job could be submitted. ReadFrameInputs
// and m_FrameTime must be done before it starts. Preparing comes first because it merges the
// staged particles and sizes the event queue that Advance then works with.
uint32_t AdvanceJob(void* userData)
{
    ParticleSystem& system = *static_cast<ParticleSystem*>(userData);
    system.PrepareParticles(system.GetFrameTime(), false);
    system.Advance(system.GetFrameTime(), false, system.GetRaycastBudget());
    return 0;
}

// Takes the group by reference and sets it back to -1, so a second wait for the same group returns
// at once. SyncJobs relies on this, since the budget group has normally been waited for already.
void WaitForGroup(JobGroupID& group)
{
    if (group < 0)
        return;
    GetJobScheduler()->WaitForGroup(group);
    group = -1;
}

bool IsActive(const ParticleSystem& system)
{
    const GameObject* gameObject = system.GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy();
}
} // namespace

// ---- Main thread

void StartParticleUpdates()
{
    // A paused or nearly zero frame returns before the wait below: it starts nothing and leaves
    // the jobs and flag of an earlier frame as they are for SyncJobs.
    const float dt = FrameDeltaTime();
    if (dt < kMinFrameTime)
        return;
    // A script may have started the previous frame's systems anew; whatever is
    // still in flight finishes first.
    ParticleSystem::SyncJobs();
    // Fetched after SyncJobs, as finishing the previous frame can add systems to this list.
    dynamic_array<ParticleSystem*>& systems = GetActiveParticleSystems();
    for (size_t i = 0; i < systems.size();)
    {
        ParticleSystem& system = *systems[i];
        if (!IsActive(system))
        {
            // The last system moves into this slot: it is looked at next.
            RemoveFromActiveParticleSystems(system);
            continue;
        }
        // PrepareParticles reserves room for sub-emitter events only when this is set, so it has
        // to be set before the job goes out.
        system.m_State->threadedUpdate = true;
        ++i;
    }
    if (systems.empty())
        return;

    // Set even if no job gets submitted in the end: SyncJobs must still run FinishFrame for
    // systems advanced on this thread.
    g_Jobs.inFlight = true;
    const QualitySettings* quality = GetQualitySettings();
    // Has to come before the counting below, because the budget decides which of the two groups a
    // system belongs to. Without quality settings the shared budget is 0.
    DistributeRaycastBudget(quality ? quality->GetCurrent().particleRaycastBudget : 0);

    int withBudget = 0;
    // The same test, budget above zero, picks the group at submission, so a group gets no more
    // jobs than the number it was begun with.
    for (ParticleSystem* system : systems)
        withBudget += system->m_CollisionRaycastBudget > 0 ? 1 : 0;
    const int others = static_cast<int>(systems.size()) - withBudget;
    // Without a scheduler (tools, tests) every system advances here.
    JobScheduler* jobs = GetJobScheduler();
    g_Jobs.budgetGroup = jobs && withBudget > 0 ? jobs->BeginGroup(withBudget) : -1;
    g_Jobs.otherGroup = jobs && others > 0 ? jobs->BeginGroup(others) : -1;
    // Only what reads the world is read here, each system just before its job
    // goes out, so the workers start while the later systems are read (its own
    // particles the job prepares). A parent's reading marks its sub-emitters'
    // state, which their jobs read: parents are read before any job goes out.
    for (ParticleSystem* system : systems)
        if (system->m_SubModule->GetEnabled())
            system->ReadFrameInputs(dt);
    for (ParticleSystem* system : systems)
    {
        if (!system->m_SubModule->GetEnabled())
            system->ReadFrameInputs(dt);
        // The job reads this through GetFrameTime, so it is written before SubmitJob.
        system->m_FrameTime = dt;
        const JobGroupID group = system->m_CollisionRaycastBudget > 0 ? g_Jobs.budgetGroup : g_Jobs.otherGroup;
        // No group to be had (logged by the scheduler): the system advances here.
        if (group < 0 || !jobs->SubmitJob(group, AdvanceJob, system, nullptr))
            AdvanceJob(system);
    }
    // The world raycasts must be done before the frame goes on.
    WaitForGroup(g_Jobs.budgetGroup);
}

// Ends the parallel part of the frame: waits for both groups, then lets the listed systems finish
// on the calling thread. With nothing in flight it returns at once, so it can be called before any
// access to particles.
void ParticleSystem::SyncJobs()
{
    if (!g_Jobs.inFlight)
        return;
    WaitForGroup(g_Jobs.budgetGroup);
    WaitForGroup(g_Jobs.otherGroup);
    // Cleared before the systems finish, so a SyncJobs call reached from within FinishFrame
    // returns at once instead of starting this loop again.
    g_Jobs.inFlight = false;
    // Finishing a system may start its children, which join the list.
    dynamic_array<ParticleSystem*>& systems = GetActiveParticleSystems();
    // The size is read anew on each pass, so systems appended meanwhile are finished as well.
    for (size_t i = 0; i < systems.size(); ++i)
        systems[i]->FinishFrame();
}

// Closes the frame in two passes: collision messages first, then the retiring of systems that have
// run dry. The second pass comes after all handlers have run, so it judges the particle counts and
// flags they leave behind.
void FinishParticleUpdates()
{
    ParticleSystem::SyncJobs();
    dynamic_array<ParticleSystem*>& systems = GetActiveParticleSystems();
    // A handler may stop, destroy or start systems: the list is walked by index
    // and each system looked up again.
    for (size_t i = 0; i < systems.size(); ++i)
    {
        ParticleSystem& system = *systems[i];
        if (IsActive(system) && system.m_CollisionModule->collisionMessages)
            system.SendCollisionMessages();
    }
    for (size_t i = 0; i < systems.size();)
    {
        ParticleSystem& system = *systems[i];
        ParticleSystemRunState& state = *system.m_State;
        // A system that stopped emitting stays listed until its last particle is gone, and one
        // that is merely empty but still emitting stays too. Removal fills slot i with another
        // system, hence no increment.
        if (system.GetParticleCount() == 0 && state.playing && state.emissionStopped)
        {
            state.playing = false;
            RemoveFromActiveParticleSystems(system);
            continue;
        }
        ++i;
    }
}

// Gives systems with collision type 1 their raycasts for this frame. Quality below 1 gets one per
// particle outside the budget; the others share it equally, then what is left goes out in list
// order. With a budget of 100 and systems of 20 and 200 particles, the share is 50: they get 20
// and 50, and the remaining 30 raise the second to 80.
void DistributeRaycastBudget(int budget)
{
    dynamic_array<ParticleSystem*>& systems = GetActiveParticleSystems();
    // Asked again in each pass below. The countdowns step only in the last loop, after all budgets
    // are set, so the answer for a system stays the same throughout.
    auto takesPart = [](const ParticleSystem& system) {
        const CollisionModule& collision = *system.m_CollisionModule;
        return IsActive(system) && collision.GetEnabled() && collision.type == 1 && system.m_CollisionSkipCountdown == 0;
    };
    // The staged particles join the live ones when the system's job starts.
    auto particleCount = [](const ParticleSystem& system) {
        // The sum is limited to INT_MAX before the cast, because the budgets are plain ints.
        return static_cast<int>(
            std::min<size_t>(system.GetParticleCount() + system.m_Staging.GetParticleCount(), INT_MAX));
    };
    int shared = 0;
    for (ParticleSystem* system : systems)
    {
        const int quality = system->m_CollisionModule->quality;
        if (quality != system->m_CollisionQuality)
        {
            // With a period of 4 a system takes part in one call out of five. After the change to
            // quality 2 the countdown reads 4, 3, 2, 1 and 0 in successive calls; at 0 the system
            // gets its raycasts and the countdown starts again from 4.
            system->m_CollisionSkipPeriod = quality == 2 ? 4 : 0;
            system->m_CollisionSkipCountdown = system->m_CollisionSkipPeriod;
            system->m_CollisionQuality = quality;
        }
        system->m_CollisionRaycastBudget = 0;
        if (!takesPart(*system))
            continue;
        if (quality < 1)
            system->m_CollisionRaycastBudget = particleCount(*system);
        else
            ++shared;
    }
    if (shared > 0)
    {
        // Integer division: a budget of 3 for 5 systems gives a share of 0. The third pass then
        // hands the 3 raycasts to the first systems in the list that can use them.
        const int share = std::max(budget / shared, 0);
        for (ParticleSystem* system : systems)
        {
            if (!takesPart(*system) || system->m_CollisionModule->quality < 1)
                continue;
            system->m_CollisionRaycastBudget = std::min(share, particleCount(*system));
            budget = std::max(budget - system->m_CollisionRaycastBudget, 0);
        }
        for (ParticleSystem* system : systems)
        {
            if (!takesPart(*system) || system->m_CollisionModule->quality < 1)
                continue;
            // Never more than the system still lacks, nor more than is left, so neither the
            // particle count nor the budget is exceeded here.
            const int extra = std::min(particleCount(*system) - system->m_CollisionRaycastBudget, budget);
            system->m_CollisionRaycastBudget += extra;
            budget -= extra;
        }
    }
    for (ParticleSystem* system : systems)
    {
        if (system->m_CollisionSkipCountdown != 0)
            --system->m_CollisionSkipCountdown;
        else
            system->m_CollisionSkipCountdown = system->m_CollisionSkipPeriod;
    }
}

// Both halves on the calling thread, in the order the threaded update uses: the particle half
// depends on the child count and the rotation axis flag that the reading half stores.
void ParticleSystem::PrepareFrame(float dt, bool fixedStep)
{
    ReadFrameInputs(dt);
    PrepareParticles(dt, fixedStep);
}

// The half of the preparation that touches the scene, physics and other components. It runs on the
// main thread and leaves its results in the run state, where the job finds them without asking the
// world.
void ParticleSystem::ReadFrameInputs(float dt)
{
    ParticleSystemRunState& state = *m_State;
    // Must be taken before UpdateLocalToWorld overwrites the matrix: the difference between the
    // two positions gives the emitter's velocity.
    const Vector3f previousPosition = state.localToWorld.GetPosition();
    UpdateLocalToWorld();
    if (const Transform* transform = GetGameObjectPtr() ? GetGameObjectPtr()->GetTransformPtr() : nullptr)
        state.emitterScale = transform->GetLossyScale();
    // The lower limit on dt keeps the division from blowing up. An emitter that moved 0.5 units in
    // 0.02 s gets a speed of 25 units per second. When the system is not playing or dt is too
    // small, the last velocity stays.
    if (state.playing && dt > kMinFrameTime)
    {
        // Local simulation moves with the emitter: it has no velocity of its own.
        state.emitterVelocity = m_Settings->moveWithTransform
                                    ? Vector3f(0.0f, 0.0f, 0.0f)
                                    : (state.localToWorld.GetPosition() - previousPosition) / dt;
    }
    CaptureGravity();
    // The count is kept because PrepareParticles, possibly on a worker, sizes the event queue by
    // it.
    state.subEmitterChildren = PrepareSubEmitterSnapshots(*this);
    if (m_CollisionModule->GetEnabled())
        m_CollisionModule->PreparePlanes(*m_Settings, state);
    if (m_ExternalForcesModule->GetEnabled())
        m_ExternalForcesModule->GatherWindZones(*m_Settings, state);
    // Mesh particles turn about an axis each is born with.
    const GameObject* gameObject = GetGameObjectPtr();
    // Looked up here so that the job needs no component query; it sees just the flag.
    const ParticleSystemRenderer* renderer =
        gameObject ? gameObject->QueryComponent<ParticleSystemRenderer>() : nullptr;
    state.needsRotationAxis = renderer && renderer->GetRenderMode() == kParticleRenderMesh;
}

// The half of the preparation that works on the system's own particles, and so may run in its job.
// It needs the results of ReadFrameInputs. The capacity stays 0 unless the update is threaded and
// there are children.
void ParticleSystem::PrepareParticles(float dt, bool fixedStep)
{
    ParticleSystemRunState& state = *m_State;
    const size_t children = state.subEmitterChildren;
    state.subEmitterQueue.events.clear();
    state.subEmitterQueue.capacity = 0;
    if (children > 0 && state.threadedUpdate)
    {
        const size_t estimate = EstimateSubEmitterEvents(*this, dt, fixedStep);
        // Limiting the children before multiplying does not change the result: beyond kMaxEvents
        // children, a single estimated event reaches the limit anyway. It keeps that factor of the
        // product small.
        state.subEmitterQueue.capacity =
            std::min(SubEmitterQueue::kMaxEvents, estimate * std::min(children, SubEmitterQueue::kMaxEvents));
        state.subEmitterQueue.events.reserve(state.subEmitterQueue.capacity);
    }
    if (!state.subEmitters[kSubEmitterBirth].empty())
    {
        const int births = static_cast<int>(state.subEmitters[kSubEmitterBirth].size());
        // Both stores get the same number of accumulators before they are merged below.
        m_Particles.SetAccumulatorCount(births);
        m_Staging.SetAccumulatorCount(births);
    }
    MergeStagingParticles(m_Particles, m_Staging);
    if (m_RotationModule->GetEnabled() || m_RotationBySpeedModule->GetEnabled())
    {
        m_Particles.EnsureAngularVelocity();
        m_Staging.EnsureAngularVelocity();
    }
    if (state.needsRotationAxis && !m_Particles.HasRotationAxis())
        m_Particles.EnsureRotationAxis();
}

// Copies gravity into the run state so that jobs need not call the physics module. With a modifier
// of 0, or no physics module, the flag is false and the vector zero.
void ParticleSystem::CaptureGravity()
{
    ParticleSystemRunState& state = *m_State;
    // Without a modifier the physics module need not be asked.
    PhysicsModuleInterface* physics = m_InitialModule.gravityModifier != 0.0f ? GetPhysicsInterface() : nullptr;
    state.hasPhysicsGravity = physics != nullptr;
    state.physicsGravity = physics ? physics->GetGravity() : Vector3f(0.0f, 0.0f, 0.0f);
}

// The main-thread end of a system's frame, after its job is done. Queued sub-emitter events are
// processed first, then the frame's temporary data is dropped, and staged particles are merged
// before the bounds are taken.
void ParticleSystem::FinishFrame()
{
    ParticleSystemRunState& state = *m_State;
    if (!state.subEmitterQueue.events.empty())
        ProcessSubEmitterQueue(*this);
    state.subEmitterQueue.events.clear();
    state.subEmitterQueue.events.shrink_to_fit();
    state.subEmitterQueue.capacity = 0;
    for (std::vector<SubEmitterSnapshot>& snapshots : state.subEmitters)
        snapshots.clear();
    MergeStagingParticles(m_Particles, m_Staging);
    m_State->windZones.clear();
    m_State->collisionPlanes.clear();
    // The renderer that draws this system (its own, or the nearest ancestor's)
    // takes the bounds of all it draws, in its own space.
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    // Climbs from this system's own object and stops at the first renderer, whether or not a
    // system sits beside it. Systems sharing a renderer each set its full bounds again, so the
    // last one to finish leaves bounds that take in the earlier ones' results.
    while (transform)
    {
        GameObject* owner = transform->GetGameObjectPtr();
        ParticleSystemRenderer* renderer = owner ? owner->QueryComponent<ParticleSystemRenderer>() : nullptr;
        if (renderer)
        {
            if (ParticleSystem* drawn = owner->QueryComponent<ParticleSystem>())
            {
                Vector3f min, max;
                CalculateRendererBounds(*drawn, min, max);
                renderer->SetLocalBounds(min, max);
            }
            break;
        }
        transform = transform->GetParent();
    }
}

// Computes what is drawn for the particles from first up to end, without changing the store: base
// colour and size are copied out, and the enabled modules then work on the copies in turn. The
// arrays are indexed like the store, so colors and sizes need room for at least end entries.
void FillRenderData(ParticleSystem& system, const ParticleStore& particles, ColorRGBA32* colors, float* sizes,
                    dynamic_array<float>& frames, size_t capacity, size_t first, size_t end, bool swapRedBlue)
{
    for (size_t i = first; i < end; ++i)
    {
        colors[i] = particles.color[i];
        sizes[i] = particles.size[i];
    }
    if (system.GetColorModule().GetEnabled())
        system.GetColorModule().Update(particles, colors, first, end);
    if (system.GetColorBySpeedModule().GetEnabled())
        system.GetColorBySpeedModule().Update(particles, colors, first, end);
    if (system.GetSizeModule().GetEnabled())
        system.GetSizeModule().Update(particles, sizes, first, end);
    if (system.GetSizeBySpeedModule().GetEnabled())
        system.GetSizeBySpeedModule().Update(particles, sizes, first, end);
    // Swapped after both colour modules, which therefore still see the channels in the store's
    // order.
    if (swapRedBlue)
    {
        for (size_t i = first; i < end; ++i)
            colors[i] = ColorRGBA32(colors[i].b, colors[i].g, colors[i].r, colors[i].a);
    }
    if (system.GetUVModule().GetEnabled())
    {
        // The frame array stays empty until a range first needs it. It is then sized for the full
        // capacity, and the entries before this range are zeroed: with first at 100, entries 0 to
        // 99 become 0 and the module fills the rest up to end. Entries past end stay uninitialized
        // until their own range is filled.
        if (frames.empty())
        {
            frames.resize_uninitialized(std::max(capacity, end));
            std::fill(frames.begin(), frames.begin() + first, 0.0f);
        }
        system.GetUVModule().Update(particles, frames.data(), first, end);
    }
    else if (!frames.empty())
    {
        // An earlier range has already created the array, so this one must be zeroed or it would
        // show leftover values.
        std::fill(frames.begin() + first, frames.begin() + end, 0.0f);
    }
}

// Puts the system on the active list with its own emission stopped: StepSimulation ages its
// particles but adds none by rate. FinishParticleUpdates takes it off the list again once it is
// empty.
void ParticleSystem::StartAsEmitterOnly()
{
    if (!IsGameObjectActive())
        return;
    m_State->playing = true;
    m_State->emissionStopped = true;
    AddToActiveParticleSystems(*this);
}

// Adds particles at once at the object's present position, up to the maximum. It writes the
// particle store and run state directly, so the system's job must not be running. On an inactive
// object the particles are added, but the system is not put on the active list.
void ParticleSystem::Emit(int count)
{
    if (count < 1)
        return;
    ParticleSystemRunState& state = *m_State;
    if (IsGameObjectActive())
    {
        state.playing = true;
        state.emissionStopped = true;
        AddToActiveParticleSystems(*this);
    }
    // Saved and put back because ReadFrameInputs measures the emitter's motion from the stored
    // matrix. Leaving the refreshed one in place would drop the distance moved before this call
    // from the next velocity.
    const Matrix4x4f savedLocalToWorld = state.localToWorld;
    const Matrix4x4f savedWorldToLocal = state.worldToLocal;
    const Vector3f savedScale = state.emitterScale;
    UpdateLocalToWorld();
    if (const Transform* transform = GetGameObjectPtr() ? GetGameObjectPtr()->GetTransformPtr() : nullptr)
        state.emitterScale = transform->GetLossyScale();
    // A step of 0 with no continuous particles and no remaining sub-steps means no back-dating:
    // the particles start with their full lifetime at the present position.
    EmitCount(state.cycleTime, state.cycleTime, 0.0f, 0, count, 0);
    state.localToWorld = savedLocalToWorld;
    state.worldToLocal = savedWorldToLocal;
    state.emitterScale = savedScale;
}

// ---- A system's own update (a job, or the main thread)

void ParticleSystem::Advance(float dt, bool fixedStep, int raycastBudget, bool procedural)
{
    ParticleSystemRunState& state = *m_State;
    const ParticleSystemMainSettings& settings = *m_Settings;
    state.raycastBudget = raycastBudget;
    // A negative speed counts as 0, which in a frame without fixed steps gives a step of 0 and
    // ends the update just below.
    const float scaled = dt * std::max(settings.speed, 0.0f);
    float step = 0.0f;
    if (fixedStep)
        step = GetTimeManager() ? GetTimeManager()->GetFixedDeltaTime() : 0.0f;
    else
        step = scaled <= kMaxStep ? scaled : scaled / std::ceil(scaled / kMaxStep);
    // Written as a negation so that a step that is not a number also returns. A missing time
    // manager in fixed-step mode ends here too, with a step of 0; past this point dividing by step
    // is fine.
    if (!(step >= kMinStep))
        return;

    if (state.playing)
    {
        // Time adds up across frames, since only whole sub-steps are used. With a fixed step of
        // 0.02 and 0.05 s added to nothing, two sub-steps run and 0.01 s waits for the next call.
        state.pendingTime += scaled;
        // Emission type 1 is handled once for the whole frame, with the emitter's velocity, and
        // StepSimulation leaves it out.
        if (m_EmissionModule.m_Type == 1)
        {
            float t = state.cycleTime + scaled;
            // With a length of 5, a cycle time of 4.98 and 0.04 s to add, a looping system gets
            // 0.02 and any other stops at 5. The cycle time itself is advanced later, by
            // StepSimulation.
            t = settings.looping ? std::fmod(t, settings.lengthInSec) : std::min(t, settings.lengthInSec);
            int count = 0;
            int continuous = 0;
            if (m_EmissionModule.GetEnabled())
                m_EmissionModule.Emit(state.emissionState, count, continuous, state.emitterVelocity, state.cycleTime, t,
                                      scaled, settings.lengthInSec);
            EmitCount(state.cycleTime, t, scaled, continuous, count, 0);
        }
        StepSimulation(0, step, procedural);
        // In procedural mode the sub-steps merely recorded and aged emissions; the particles
        // themselves are built from those records here.
        if (procedural)
        {
            ReplayEmissions();
            ComputeBounds();
            return;
        }
    }
    ComputeBounds();
}

// Uses up the pending time in whole sub-steps for the particles from first onwards. Within a
// sub-step the existing particles are advanced before new ones are emitted, so a newcomer is not
// also moved by the full step it was born in.
void ParticleSystem::StepSimulation(size_t first, float step, bool procedural)
{
    ParticleSystemRunState& state = *m_State;
    const ParticleSystemMainSettings& settings = *m_Settings;
    // The start delay eats pending time first. A delay of 0.05 with 0.08 pending leaves 0.03 to
    // simulate; a delay of 0.5 with 0.1 pending leaves 0.4 of delay and nothing to simulate.
    if (state.delayRemaining > 0.0f)
    {
        state.delayRemaining -= state.pendingTime;
        state.pendingTime = std::max(-state.delayRemaining, 0.0f);
        state.delayRemaining = std::max(state.delayRemaining, 0.0f);
    }
    // Counts the sub-steps still to come after the current one, which SpawnParticles needs to
    // place particles along the emitter's path. The limit is checked in float, as casting a value
    // too large for an int is undefined.
    const float steps = std::floor(state.pendingTime / step);
    int remaining = steps < static_cast<float>(INT_MAX) ? static_cast<int>(steps) : INT_MAX;
    while (state.pendingTime >= step)
    {
        remaining = std::max(remaining - 1, 0);
        const float tPrev = state.cycleTime;
        state.cycleTime += step;
        if (settings.looping && state.cycleTime > settings.lengthInSec)
        {
            ++state.loopCount;
            state.cycleTime -= settings.lengthInSec;
        }
        if (!settings.looping)
            state.cycleTime = std::min(state.cycleTime, settings.lengthInSec);
        // A system that does not loop stops emitting at the end of its length, but its particles
        // live on, and it keeps playing until FinishParticleUpdates finds it empty.
        if (!settings.looping && state.cycleTime >= settings.lengthInSec)
            state.restartOnPlay = state.emissionStopped = true;

        // Queued emissions are simulated forward by the sub-steps that follow them.
        for (SubEmitterEvent& event : state.subEmitterQueue.events)
            event.age += step;
        if (procedural)
        {
            for (EmissionRecord& record : state.emissionRecords)
                record.age += step;
        }
        else
        {
            // The modules adjust velocities first, then integration moves the particles and
            // removes dead ones. Birth events and collisions follow and thus see the survivors at
            // their new positions; the particle count is read again because of the removals.
            RunModulePasses(m_Particles, first, m_Particles.GetParticleCount(), step);
            IntegrateParticles(m_Particles, first, step);
            if (m_SubModule->GetEnabled())
                m_SubModule->UpdateBirth(settings, state, m_Particles, first, m_Particles.GetParticleCount(), step);
            if (m_CollisionModule->GetEnabled())
                m_CollisionModule->Update(settings, state, m_Particles, first, step);
        }

        if (m_EmissionModule.m_Type != 1 && !state.emissionStopped)
        {
            int count = 0;
            int continuous = 0;
            if (m_EmissionModule.GetEnabled())
                m_EmissionModule.Emit(state.emissionState, count, continuous, state.emitterVelocity, tPrev,
                                      state.cycleTime, step, settings.lengthInSec);
            if (procedural)
                RecordEmission(step, continuous, count);
            else
                EmitCount(tPrev, state.cycleTime, step, continuous, count, remaining);
        }

        const float before = state.pendingTime;
        state.pendingTime -= step;
        if (m_Staging.GetParticleCount() > 0)
            MergeStagingParticles(m_Particles, m_Staging);
        // The condition is the loop's own, so the bounds are renewed only when another sub-step
        // follows. After the last one Advance computes them itself.
        if (!procedural && step <= state.pendingTime && m_ExternalForcesModule->GetEnabled())
            ComputeBounds();
        // A pending time so large that a step no longer lowers it (a huge
        // playback speed) would never run out: the frame ends here.
        if (!(state.pendingTime < before))
        {
            state.pendingTime = 0.0f;
            break;
        }
    }
}

// Stores an emission instead of particles. The counts of all records together respect the particle
// maximum: with 90 recorded and a maximum of 100, an emission of 20 is stored as 10. The sums are
// 64-bit so that adding the counts cannot wrap. It must directly follow the module's Emit, whose
// accumulator and spacing it copies.
void ParticleSystem::RecordEmission(float step, int continuous, int count)
{
    ParticleSystemRunState& state = *m_State;
    uint64_t total = 0;
    for (const EmissionRecord& record : state.emissionRecords)
        total += record.count;
    const uint64_t maximum = static_cast<uint64_t>(std::max(m_InitialModule.maxNumParticles, 0));
    const uint64_t newTotal = std::min(total + static_cast<uint64_t>(std::max(count, 0)), maximum);
    if (newTotal <= total)
        return;
    EmissionRecord record;
    record.emissionTime = state.cycleTime;
    record.emissionOffset = state.emissionState.emissionAccumulator;
    // The spacing is a fraction of the sub-step, so this turns it into seconds: 0.25 of a 0.02 s
    // step is 0.005 s.
    record.emissionGap = state.emissionState.emissionSpacing * step;
    record.count = static_cast<uint32_t>(newTotal - total);
    record.continuousCount = static_cast<uint32_t>(std::max(continuous, 0));
    state.emissionRecords.push_back(record);
}

// Rebuilds all particles from the records, computing each state directly from its age rather than
// step by step. Nothing carries over from the last frame's particles, so the records alone decide
// the result.
void ParticleSystem::ReplayEmissions()
{
    ParticleSystemRunState& state = *m_State;
    const ParticleSystemMainSettings& settings = *m_Settings;
    m_Particles.Resize(0);
    const Matrix4x4f matrix = settings.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    for (size_t index = 0; index < state.emissionRecords.size();)
    {
        const EmissionRecord& record = state.emissionRecords[index];
        const size_t first = m_Particles.GetParticleCount();
        m_InitialModule.StartReplayed(settings, state, m_Particles, record);
        const size_t end = m_Particles.GetParticleCount();
        // Every particle of it has outlived its life: it will never give one again.
        if (end == first)
        {
            // The last record takes this slot and is looked at next, so the index stays. Dropping
            // a record also frees its count for RecordEmission's maximum.
            state.emissionRecords[index] = state.emissionRecords.back();
            state.emissionRecords.pop_back();
            continue;
        }
        if (m_ShapeModule.GetEnabled())
            m_ShapeModule.Start(state, m_Particles, matrix, first);
        const Vector3f gravity = m_InitialModule.GetGravity(settings, state);
        const float normalizedTime = record.emissionTime / settings.lengthInSec;
        for (size_t i = first; i < end; ++i)
        {
            // The same seed and offset as in SpawnParticles, so a particle gets the same random
            // value for its start speed on every replay.
            const float r = GenerateRandom(m_Particles.randomSeed[i] - kStartSpeedRandomOffset);
            m_Particles.velocity[i] *= m_InitialModule.startSpeed.Evaluate(normalizedTime, r);
            // The age includes the particle's own moment within its sub-step.
            const float age = m_Particles.initialLifetime[i] - m_Particles.lifetime[i];
            // Motion under constant gravity in closed form. It must come before the velocity
            // changes, as it needs the starting velocity: from rest, with gravity -10 and an age
            // of 2, the particle is at -20 and moves at -20.
            m_Particles.position[i] += m_Particles.velocity[i] * age + gravity * (age * age * 0.5f);
            m_Particles.velocity[i] += gravity * age;
        }
        ++index;
    }
    if (m_RotationModule->GetEnabled())
        m_RotationModule->UpdateProcedural(m_Particles);
    if (m_VelocityModule->GetEnabled())
        m_VelocityModule->UpdateProcedural(settings, state, m_Particles);
    if (m_ForceModule->GetEnabled())
        m_ForceModule->UpdateProcedural(settings, state, m_Particles);
}

// Serves whole ranges in StepSimulation and single new particles in SpawnParticles. The order
// matters: the clamp comes after gravity and the forces so that it limits their sum, and rotation
// by speed comes last so that it sees the limited velocity.
void ParticleSystem::RunModulePasses(ParticleStore& particles, size_t first, size_t end, float dt)
{
    const ParticleSystemMainSettings& settings = *m_Settings;
    const ParticleSystemRunState& state = *m_State;
    m_InitialModule.ApplyGravity(settings, state, particles, first, end, dt);
    if (m_RotationModule->GetEnabled())
        m_RotationModule->Update(particles, first, end);
    if (m_VelocityModule->GetEnabled())
        m_VelocityModule->Update(settings, state, particles, first, end);
    if (m_ForceModule->GetEnabled())
        m_ForceModule->Update(settings, state, particles, first, end, dt);
    if (m_ExternalForcesModule->GetEnabled())
        m_ExternalForcesModule->Update(settings, state, particles, first, end, dt);
    if (m_ClampVelocityModule->GetEnabled())
        m_ClampVelocityModule->Update(settings, state, particles, first, end);
    if (m_RotationBySpeedModule->GetEnabled())
        m_RotationBySpeedModule->Update(particles, first, end);
}

void ParticleSystem::IntegrateParticles(ParticleStore& particles, size_t first, float dt)
{
    for (size_t i = first; i < particles.GetParticleCount();)
    {
        // A particle whose lifetime lands exactly on 0 survives this step. After a kill the index
        // stays, because another particle may now be in that slot.
        particles.lifetime[i] -= dt;
        if (particles.lifetime[i] < 0.0f)
            KillParticle(*m_Settings, *m_State, particles, i);
        else
            ++i;
    }
    const size_t count = particles.GetParticleCount();
    // The extra velocity moves the particle but is not added to its velocity, so it does not build
    // up from step to step.
    for (size_t i = first; i < count; ++i)
        particles.position[i] += (particles.velocity[i] + particles.extraVelocity[i]) * dt;
    if (particles.HasAngularVelocity())
    {
        for (size_t i = first; i < count; ++i)
            particles.rotation[i] += particles.angularVelocity[i] * dt;
    }
}

// Makes room for the new particles within the maximum and has SpawnParticles fill them in. With 95
// alive and a maximum of 100, a count of 10 adds 5.
void ParticleSystem::EmitCount(float tPrev, float t, float step, int continuous, int count, int remaining)
{
    (void)tPrev;
    if (count <= 0)
        return;
    ParticleSystemRunState& state = *m_State;
    size_t first = m_Particles.GetParticleCount();
    // A negative maximum (a script may set one) allows no particle at all.
    const size_t maximum = static_cast<size_t>(std::max(m_InitialModule.maxNumParticles, 0));
    const size_t newCount = std::min(first + static_cast<size_t>(count), maximum);
    m_Particles.Resize(newCount);
    // If the maximum has dropped below the live count, the resize above has already cut the store
    // down to it; first then equals newCount and nothing is spawned.
    first = std::min(first, newCount);
    if (first == newCount)
        return;
    const Matrix4x4f matrix = m_Settings->moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    SpawnParticles(m_Particles, first, t, step, continuous, remaining, matrix, state.emissionState,
                   state.emitterVelocity);
}

// Initializes the particles from first to the store's end in two passes. The first sets their
// starting state and speed for the whole range; the second gives each the part of the sub-step it
// has already lived, and removes those that die within it.
void ParticleSystem::SpawnParticles(ParticleStore& particles, size_t first, float t, float step, int continuous,
                                    int remaining, const Matrix4x4f& matrix, const ParticleSystemEmissionState& emission,
                                    const Vector3f& emitterVelocity)
{
    ParticleSystemRunState& state = *m_State;
    m_InitialModule.Start(*m_Settings, particles, matrix, first, t);
    if (m_ShapeModule.GetEnabled())
        m_ShapeModule.Start(state, particles, matrix, first);

    const float normalizedTime = t / m_Settings->lengthInSec;
    const Vector3f inherited = emitterVelocity * m_InitialModule.inheritVelocity;
    for (size_t i = first; i < particles.GetParticleCount(); ++i)
    {
        const float r = GenerateRandom(particles.randomSeed[i] - kStartSpeedRandomOffset);
        // Multiplies the velocity set up by the steps above by the start speed. The inherited part
        // is added afterwards so that the start speed does not scale it.
        particles.velocity[i] *= m_InitialModule.startSpeed.Evaluate(normalizedTime, r);
        particles.velocity[i] += inherited;
    }

    // Particles of the rate were born during the step, not at its end: each
    // is taken back to its own moment and brought forward again.
    for (size_t i = first; i < particles.GetParticleCount();)
    {
        const size_t k = i - first;
        float f = 0.0f;
        // f is the fraction of the step the particle has lived. With an accumulator of 0.5 and a
        // spacing of 0.25, k = 1 gives 1.5 * 0.25 = 0.375, or 0.0075 s of a 0.02 s step. Particles
        // beyond the continuous count keep 0: they are born at the step's end.
        if (k < static_cast<size_t>(std::max(continuous, 0)))
            f = std::clamp((emission.emissionAccumulator + static_cast<float>(k)) * emission.emissionSpacing, 0.0f, 1.0f);
        RunModulePasses(particles, i, i + 1, f * step);
        // The matrix holds the emitter's position at the end of the frame, so the particle is
        // moved back by the time since its birth, including the sub-steps to come. At 10 units per
        // second, f = 0.5, two steps remaining and a 0.02 s step, that is 10 * 2.5 * 0.02 = 0.5
        // units.
        particles.position[i] -= emitterVelocity * ((f + static_cast<float>(remaining)) * step);
        particles.lifetime[i] -= f * step;
        if (particles.lifetime[i] < 0.0f)
        {
            KillParticle(*m_Settings, state, particles, i);
            continue;
        }
        // Moves by the velocity the module passes have just adjusted, over the same f * step that
        // was taken from the lifetime.
        particles.position[i] += (particles.velocity[i] + particles.extraVelocity[i]) * (f * step);
        if (particles.HasAngularVelocity())
            particles.rotation[i] += particles.angularVelocity[i] * (f * step);
        ++i;
    }
}
