#pragma once
// Sub-emitters: other particle systems that emit where this system's
// particles are born (along their life), collide or die. A system's update
// job never touches another system: each frame it gets read-only snapshots of
// its children's emission settings, and the emissions its particles trigger
// are queued and carried out on the main thread at the frame's end
// (ProcessSubEmitterQueue). A system simulated on the main thread emits into
// its children's staging stores at once.
//
//   ReadFrameInputs:   PrepareSubEmitterSnapshots(system)
//   PrepareParticles:  queue sized by EstimateSubEmitterEvents (in the job)
//   job:               SubModule::UpdateBirth, TriggerSubEmitters(collision), KillParticle (death)
//   FinishFrame:       ProcessSubEmitterQueue(system); snapshots and queue freed

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Particles/Modules/ParticleSystemModules.h"

#include <cstddef>
#include <vector>

class ParticleSystem;
class ParticleStore;
struct ParticleSystemEmissionState;
struct ParticleSystemMainSettings;
struct ParticleSystemRunState;

enum SubEmitterKind
{
    kSubEmitterBirth = 0,
    kSubEmitterCollision = 1,
    kSubEmitterDeath = 2,
    kSubEmitterKindCount = 3
};

// What a parent's job may know of one child.
struct SubEmitterSnapshot
{
    EmissionModule emission;
    float startLifetime = 0.0f;
    float startDelay = 0.0f;
    // "lengthInSec", or the largest float for a looping child.
    float cycleLength = 0.0f;
    ParticleSystem* system = nullptr;
};

// One request to emit count particles into a child.
struct SubEmitterEvent
{
    float emissionSpacing;
    float emissionAccumulator;
    Vector3f position;  // world space
    Vector3f velocity;  // world space
    int kind;
    int index;          // among the parent's resolving children of that kind
    int count;
    int continuous;     // how many of them are spread over spreadStep
    float spreadStep;
    float cycleTime;    // the child's cycle time for its new particles
    float age;          // seconds the new particles are simulated forward
};
static_assert(sizeof(SubEmitterEvent) == 60, "a sub-emitter event is fifteen words");

// A parent's events of one frame; it never grows during the frame.
struct SubEmitterQueue
{
    static constexpr size_t kMaxEvents = 1024;
    std::vector<SubEmitterEvent> events;
    size_t capacity = 0;
    // False (the event is dropped) when full.
    bool Push(const SubEmitterEvent& event);
};

// Main thread: this frame's snapshots of the system's resolving children
// (nothing while its sub module is off); the children stop emitting on their
// own. Returns their number.
size_t PrepareSubEmitterSnapshots(ParticleSystem& system);
// How many particles the system will have summed over the sub-steps of a
// frame of dt: the queue's size for each child.
size_t EstimateSubEmitterEvents(ParticleSystem& system, float dt, bool fixedStep);
// Main thread, at the frame's end: each queued event goes to the child of its
// kind and index that still resolves.
void ProcessSubEmitterQueue(ParticleSystem& system);
// One trigger of one child for particle i over the window [t, min(t + dt, limit)].
void EmitForParticle(ParticleSystemEmissionState& emission, const SubEmitterSnapshot& snapshot,
                     const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                     const ParticleStore& particles, int kind, int index, size_t i, float t, float dt, float limit);
// Every child of the kind (collision or death) emits once for particle i.
void TriggerSubEmitters(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                        const ParticleStore& particles, int kind, size_t i);
// The one way a particle dies while simulated: its death children emit, then
// the last particle moves into its slot.
void KillParticle(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state, ParticleStore& particles,
                  size_t i);
