#pragma once
// ParticleSystem: the component of one particle effect. It owns the live
// particles (and a staging store for particles spawned into it while its
// frame runs), the main settings, the sixteen modules and the run state that
// says whether it plays.
//
//   stopped  --Play-->  playing  --Pause-->  paused  --Play-->  playing (same cycle)
//   playing  --Stop-->  stopped: emission ends, live particles die out
//
// Systems that play, or still have particles, are listed in
// ActiveParticleSystems, which the per-frame update walks. Every script call
// waits for the update jobs first (SyncJobs).

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Particles/Modules/ParticleSystemModules.h"
#include "Runtime/Particles/Modules/SubEmitters.h"
#include "Runtime/Particles/Storage/ParticleStore.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <memory>

struct ParticleSystemMainSettings
{
    float lengthInSec = 5.0f;
    float startDelay = 0.0f;
    float speed = 1.0f;
    uint32_t randomSeed = 0;
    bool looping = true;
    bool prewarm = false;
    bool playOnAwake = true;
    bool moveWithTransform = true;

    // Duration in [0.1, 100000]; a negative (or NaN) delay or speed acts as 0.
    void CheckConsistency();
};

struct ParticleSystemEmissionState
{
    float emissionSpacing = 0.0f;
    float emissionAccumulator = 0.0f;
};

// One sub-step's emission, kept so that its particles can be rebuilt from it
// at any later moment instead of being stepped.
struct EmissionRecord
{
    float emissionTime = 0.0f;    // cycle time of the sub-step
    float age = 0.0f;             // time since that sub-step
    float emissionOffset = 0.0f;  // the emission accumulator then
    float emissionGap = 0.0f;     // seconds between two particles spread over the sub-step
    uint32_t count = 0;
    uint32_t continuousCount = 0;  // how many of them are spread
};

struct ParticleSystemRunState
{
    float pendingTime = 0.0f;
    float delayRemaining = 0.0f;
    bool playing = false;
    bool restartOnPlay = true;
    bool emissionStopped = false;
    int raycastBudget = 0;
    int raycastCursor = 0;
    bool isSubEmitter = false;
    bool threadedUpdate = false;
    // Read on the main thread for the particles' preparation in the job.
    size_t subEmitterChildren = 0;
    bool needsRotationAxis = false;
    bool proceduralCapable = true;
    bool proceduralBlocked = false;
    bool culled = false;
    double culledAt = 0.0;
    int loopCount = 0;
    Matrix4x4f localToWorld = Matrix4x4f::identity;
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    Vector3f emitterVelocity = Vector3f(0, 0, 0);
    Vector3f emitterScale = Vector3f(1, 1, 1);
    // The physics module's world gravity, asked on the main thread before the
    // jobs start (scripts may change it while they run); unknown without physics.
    Vector3f physicsGravity = Vector3f(0, 0, 0);
    bool hasPhysicsGravity = false;
    Vector3f boundsMin = Vector3f(0, 0, 0);
    Vector3f boundsMax = Vector3f(0, 0, 0);
    float largestSize = 0.0f;
    float cycleTime = 0.0f;
    ParticleSystemEmissionState emissionState;
    dynamic_array<EmissionRecord> emissionRecords;  // procedural mode only
    // This frame's wind (external forces), gathered on the main thread.
    struct WindSnapshot
    {
        Vector3f position;
        Vector3f direction;
        int mode;
        float radius;
        float strength;
    };
    dynamic_array<WindSnapshot> windZones;
    // This frame's collision planes (n·p + distance = 0, n of unit length).
    struct CollisionPlane
    {
        Vector3f normal;
        float distance;
    };
    dynamic_array<CollisionPlane> collisionPlanes;
    // This frame's children by kind (birth, collision, death), and the
    // emissions a job asked of them.
    std::vector<SubEmitterSnapshot> subEmitters[kSubEmitterKindCount];
    SubEmitterQueue subEmitterQueue;
};

class ParticleSystem : public Component
{
    REGISTER_DERIVED_CLASS(ParticleSystem, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleSystem(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;

    // Waits for the frame's update jobs and finishes every system; returns at
    // once when none are in flight. Every script call runs it first.
    static void SyncJobs();

    // ---- The frame (the job of a system touches only that system).
    // Before the update: ReadFrameInputs, then PrepareParticles.
    void PrepareFrame(float dt, bool fixedStep);
    // Main thread, before the jobs: what the update reads of the world (the
    // emitter's matrices and velocity, gravity, sub-emitter children,
    // collision planes, wind zones, the renderer's mode).
    void ReadFrameInputs(float dt);
    // The system's own stores (its job may do this): the staging particles,
    // the sub-emitter queue, the optional arrays the enabled modules need.
    void PrepareParticles(float dt, bool fixedStep);
    // The update of one frame of dt seconds (a job's work).
    // procedural: emissions are recorded and the particles rebuilt from them.
    void Advance(float dt, bool fixedStep, int raycastBudget, bool procedural = false);
    // Main thread, after the jobs.
    void FinishFrame();
    // Adds count particles emitted over (tPrev, t]: the first continuous of
    // them are spread over the step's sub-frame; remaining is the number of
    // sub-steps still to come in this frame.
    void EmitCount(float tPrev, float t, float step, int continuous, int count, int remaining);
    // count particles at the current cycle time, at the transform as it is now.
    void Emit(int count);
    // Main thread: count particles from a parent's trigger, into the staging
    // store (a parent simulated on the main thread) or the live one; an empty
    // store so filled starts the system as an emitter-only one.
    void EmitSubEmitterEvent(const SubEmitterEvent& event, bool toStaging);
    float GetFrameTime() const { return m_FrameTime; }
    int GetRaycastBudget() const { return m_CollisionRaycastBudget; }

    // ---- Playback.
    void Play(bool autoPrewarm = true);
    void Stop();
    void Pause();
    void Clear(bool refreshBounds = true);
    bool IsPlaying() const { return m_State->playing; }
    bool IsStopped() const { return !m_State->playing && m_State->restartOnPlay; }
    bool IsPaused() const { return !m_State->playing && !m_State->restartOnPlay; }
    bool IsAlive() const;
    // Main thread: time seconds simulated at once in fixed steps, from a new
    // cycle when restart is set (only the last longest-lifetime of it is
    // stepped through); the system is paused afterwards. A non-looping system
    // asked past its end, or a time too large for the steps to tell apart, is
    // left stopped and cleared.
    void Simulate(float time, bool restart);
    // The start and length of the stretch Simulate steps through for time
    // seconds; the cycle time and emission accumulator are set to its start.
    bool ComputePrewarmWindow(float time, float& length);
    float LargestStartLifetime() const;

    // ---- Particles.
    size_t GetParticleCount() const { return m_Particles.GetParticleCount(); }
    void EmitParticle(const ScriptParticle& particle);
    void SetParticles(const ScriptParticle* particles, size_t count);
    void GetParticles(ScriptParticle* particles, size_t count);
    // ---- Collision events of the last finished frame (world space).
    size_t GetSafeCollisionEventSize() const { return m_Particles.ReadableCollisionEventCount(); }
    // Copies the run of readable events whose body belongs to the game object
    // of that instance ID, at most capacity of them; returns how many.
    size_t GetCollisionEvents(int gameObjectInstanceID, ScriptCollisionEvent* events, size_t capacity) const;
    // Main thread, once a frame: the events just recorded become readable and
    // each body they name hears "OnParticleCollision" with this system's game
    // object, this system's game object with the body's.
    void SendCollisionMessages();

    // Bounds in simulation space, widened by the particles' size: of the live
    // particles, or, while procedural mode is usable, of where the settings
    // let particles go.
    void ComputeBounds();

    // ---- Procedural mode and culling.
    // Whether the settings let particles be computed from their emission
    // alone (world-space independent motion, no collision, no children, ...).
    bool ComputeProceduralCapable() const;
    bool IsProceduralNow() const;
    // While the world plays: drops the particles and leaves the update until seen again.
    void CullWhenInvisible();
    // The renderer's notifications: an invisible procedural system is culled;
    // seen again, it is simulated to where it would be and plays on.
    void OnRendererVisible();
    void OnRendererInvisible();

    // ---- Settings as scripts see them (setters change what the Parts of the
    // update read; the ones that mark block procedural mode until a restart).
    ParticleSystemMainSettings& GetSettings() { return *m_Settings; }
    const ParticleSystemMainSettings& GetSettings() const { return *m_Settings; }
    ParticleSystemRunState& GetState() { return *m_State; }
    const ParticleSystemRunState& GetState() const { return *m_State; }
    ParticleStore& GetParticleStore() { return m_Particles; }
    ParticleStore& GetStagingStore() { return m_Staging; }

    void SetEmissionEnabled(bool enabled);
    void SetEmissionRate(float rate);
    void SetStartSpeed(float speed);
    void SetStartSize(float size);
    void SetStartRotation(float rotation);
    void SetStartLifetime(float lifetime);
    void SetGravityModifier(float modifier);
    ColorRGBAf GetStartColor() const;
    // Channels clamped to [0, 1] and rounded to bytes.
    void SetStartColor(const ColorRGBAf& color);
    int GetSimulationSpace() const { return m_Settings->moveWithTransform ? 0 : 1; }
    void SetSimulationSpace(int space) { m_Settings->moveWithTransform = space == 0; }

    InitialModule& GetInitialModule() { return m_InitialModule; }
    ShapeModule& GetShapeModule() { return m_ShapeModule; }
    EmissionModule& GetEmissionModule() { return m_EmissionModule; }
    SizeModule& GetSizeModule() { return *m_SizeModule; }
    RotationModule& GetRotationModule() { return *m_RotationModule; }
    ColorModule& GetColorModule() { return *m_ColorModule; }
    UVModule& GetUVModule() { return *m_UVModule; }
    VelocityModule& GetVelocityModule() { return *m_VelocityModule; }
    ForceModule& GetForceModule() { return *m_ForceModule; }
    ExternalForcesModule& GetExternalForcesModule() { return *m_ExternalForcesModule; }
    ClampVelocityModule& GetClampVelocityModule() { return *m_ClampVelocityModule; }
    SizeBySpeedModule& GetSizeBySpeedModule() { return *m_SizeBySpeedModule; }
    RotationBySpeedModule& GetRotationBySpeedModule() { return *m_RotationBySpeedModule; }
    ColorBySpeedModule& GetColorBySpeedModule() { return *m_ColorBySpeedModule; }
    CollisionModule& GetCollisionModule() { return *m_CollisionModule; }
    SubModule& GetSubModule() { return *m_SubModule; }
    const SubModule& GetSubModule() const { return *m_SubModule; }

    int GetActiveIndex() const { return m_ActiveIndex; }

protected:
    ~ParticleSystem() override;

private:
    friend void AddToActiveParticleSystems(ParticleSystem& system);
    friend void StartParticleUpdates();
    friend void FinishParticleUpdates();
    friend void DistributeRaycastBudget(int budget);

    void StepSimulation(size_t first, float step, bool procedural);
    void RecordEmission(float step, int continuous, int count);
    void ReplayEmissions();
    void RunModulePasses(ParticleStore& particles, size_t first, size_t end, float dt);
    void IntegrateParticles(ParticleStore& particles, size_t first, float dt);
    // Start values for particles [first, count) of the store, each brought to
    // its own moment of the step (emission spreads the first continuous).
    void SpawnParticles(ParticleStore& particles, size_t first, float t, float step, int continuous, int remaining,
                        const Matrix4x4f& matrix, const ParticleSystemEmissionState& emission,
                        const Vector3f& emitterVelocity);
    // Plays without emitting of its own (a child given particles).
    void StartAsEmitterOnly();
    friend void RemoveFromActiveParticleSystems(ParticleSystem& system);

    void ClearParticles();
    bool IsGameObjectActive() const;
    // The emitter's transform without scale, and its inverse.
    void UpdateLocalToWorld();
    // Main thread: the physics gravity the next update applies.
    void CaptureGravity();

    ParticleStore m_Particles;
    ParticleStore m_Staging;
    std::unique_ptr<ParticleSystemMainSettings> m_Settings;
    std::unique_ptr<ParticleSystemRunState> m_State;
    InitialModule m_InitialModule;
    ShapeModule m_ShapeModule;
    EmissionModule m_EmissionModule;
    std::unique_ptr<SizeModule> m_SizeModule;
    std::unique_ptr<RotationModule> m_RotationModule;
    std::unique_ptr<ColorModule> m_ColorModule;
    std::unique_ptr<UVModule> m_UVModule;
    std::unique_ptr<VelocityModule> m_VelocityModule;
    std::unique_ptr<ForceModule> m_ForceModule;
    std::unique_ptr<ExternalForcesModule> m_ExternalForcesModule;
    std::unique_ptr<ClampVelocityModule> m_ClampVelocityModule;
    std::unique_ptr<SizeBySpeedModule> m_SizeBySpeedModule;
    std::unique_ptr<RotationBySpeedModule> m_RotationBySpeedModule;
    std::unique_ptr<ColorBySpeedModule> m_ColorBySpeedModule;
    std::unique_ptr<CollisionModule> m_CollisionModule;
    std::unique_ptr<SubModule> m_SubModule;
    float m_FrameTime;
    int m_CollisionQuality;
    int m_CollisionSkipPeriod;
    int m_CollisionSkipCountdown;
    int m_CollisionRaycastBudget;
    int m_ActiveIndex;
};

// The systems the per-frame update walks (no order). Adding a listed system
// or removing an unlisted one does nothing.
dynamic_array<ParticleSystem*>& GetActiveParticleSystems();
void AddToActiveParticleSystems(ParticleSystem& system);
void RemoveFromActiveParticleSystems(ParticleSystem& system);

// The frame's two steps in the player loop: prepare every active system and
// start one update job each; then wait, finish them and retire the systems
// that are done.
void StartParticleUpdates();
void FinishParticleUpdates();
// Shares the quality level's raycast budget among the systems that collide
// with the world this frame.
void DistributeRaycastBudget(int budget);
// x plus the longest start lifetime along any chain of the system's children
// (a cycle of children is followed once); 0 without children.
float LongestSubEmitterLifetime(const ParticleSystem& system, float x);
// The renderer's view of particles [first, end): their colours and sizes
// through the colour and size modules (red and blue swapped for a device that
// takes that order), and their texture-sheet positions. frames is allocated
// (capacity entries, those before first 0) when the sheet module first needs it.
void FillRenderData(ParticleSystem& system, const ParticleStore& particles, ColorRGBA32* colors, float* sizes,
                    dynamic_array<float>& frames, size_t capacity, size_t first, size_t end, bool swapRedBlue);
