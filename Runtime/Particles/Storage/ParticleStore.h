#pragma once
// ParticleStore: the particles of one system as a structure of arrays, one
// array per property, all of one length, so each module pass runs down only
// the arrays it needs. Rotation axes, angular velocities and the birth
// sub-emitters' accumulators are kept only once something needs them; once
// kept they stay kept.
//
//   store.Resize(n + 1);                  // new elements are not initialised
//   store.position[n] = ...;              // every kept array must be filled
//   store.KillParticle(i);                // the last particle takes slot i
//
// Arrays keep their memory when they shrink, so steady frames allocate
// nothing. A store can also borrow one caller-owned block (UseBlock) for a
// temporary gather of S particles, at most 84 * S bytes.
//
// ScriptParticle is the 84-byte record exchanged with scripts.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <cstdint>

struct ScriptParticle
{
    Vector3f position;
    Vector3f velocity;
    Vector3f extraVelocity;
    Vector3f rotationAxis;
    float rotation;
    float angularVelocity;
    float size;
    ColorRGBA32 color;
    uint32_t randomSeed;
    float lifetime;
    float initialLifetime;
    float subEmitterAccumulator[2];
};
static_assert(sizeof(ScriptParticle) == 84, "scripts exchange 84-byte particle records");

// One recorded collision (world space).
struct CollisionEventRecord
{
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    int colliderInstanceID;
    int rigidbodyInstanceID;
};
static_assert(sizeof(CollisionEventRecord) == 44, "collision events are 44 bytes");

// A collision as scripts read it: the record without its body.
struct ScriptCollisionEvent
{
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    int colliderInstanceID;
};
static_assert(sizeof(ScriptCollisionEvent) == 40, "scripts read 40-byte collision events");

class ParticleStore
{
public:
    static constexpr int kMaxAccumulators = 2;
    // Bytes a block for count particles needs at most (every optional array).
    static constexpr size_t BlockSize(size_t count) { return 84 * count; }

    ParticleStore();
    ~ParticleStore();
    ParticleStore(const ParticleStore&) = delete;
    ParticleStore& operator=(const ParticleStore&) = delete;

    size_t GetParticleCount() const { return position.size(); }
    bool HasRotationAxis() const { return m_HasRotationAxis; }
    bool HasAngularVelocity() const { return m_HasAngularVelocity; }
    int GetAccumulatorCount() const { return m_AccumulatorCount; }

    // Sets the length of every kept array; new elements are not initialised.
    void Resize(size_t count);
    // Appends one particle from a record (extra velocity zero, accumulators 0).
    void AddParticle(const ScriptParticle& particle);
    void CopyParticle(size_t destination, size_t source);
    void SwapParticles(size_t a, size_t b);
    // Removes particle i: the last particle moves into its slot (order is not kept).
    void KillParticle(size_t i);
    // Copies every particle of source to [at, at + source count) of this store
    // (resized by the caller). A source that lacks rotation axes or
    // accumulators this store copies is given them first ((0, 1, 0) and 0).
    void AppendFrom(ParticleStore& source, size_t at, bool withRotationAxis, bool withAccumulators);

    // Keep the optional arrays: axes (0, 1, 0), angular velocities 0.
    void EnsureRotationAxis();
    void EnsureAngularVelocity();
    // Accumulators from the current count up to count - 1 are zero-filled to
    // the length; a smaller count leaves the arrays allocated but unused.
    void SetAccumulatorCount(int count);

    // The first count particles as records (the angular-velocity word only when kept).
    void WriteRecords(ScriptParticle* out, size_t count) const;
    // The first count particles from records; needs rotation axes and two accumulators.
    void ReadRecords(const ScriptParticle* in, size_t count);

    // Points the arrays into block, room for capacity particles (see BlockSize).
    void UseBlock(void* block, size_t capacity);

    // Collision events: two lists, one written by the update, the other readable.
    void SetCollisionEventsOn(bool on);
    bool GetCollisionEventsOn() const { return m_CollisionEventsOn; }
    void AddCollisionEvent(const CollisionEventRecord& event);
    void FlipCollisionEvents();
    // Orders the list being written by body, so that each body's events follow each other.
    void SortCollisionEventsByBody();
    size_t ReadableCollisionEventCount() const { return m_CollisionEvents[m_WriteIndex ^ 1].size(); }
    const CollisionEventRecord* ReadableCollisionEvents() const { return m_CollisionEvents[m_WriteIndex ^ 1].data(); }

    dynamic_array<Vector3f> position;
    dynamic_array<Vector3f> velocity;
    dynamic_array<Vector3f> extraVelocity;
    dynamic_array<Vector3f> rotationAxis;
    dynamic_array<float> rotation;
    dynamic_array<float> angularVelocity;
    dynamic_array<float> size;
    dynamic_array<ColorRGBA32> color;
    dynamic_array<uint32_t> randomSeed;
    dynamic_array<float> lifetime;
    dynamic_array<float> initialLifetime;
    dynamic_array<float> subEmitterAccumulator[kMaxAccumulators];

private:
    dynamic_array<CollisionEventRecord> m_CollisionEvents[2];
    int m_WriteIndex;
    bool m_HasRotationAxis;
    bool m_HasAngularVelocity;
    bool m_CollisionEventsOn;
    int m_AccumulatorCount;
};

// Moves the staging particles behind the live ones and empties the staging store.
void MergeStagingParticles(ParticleStore& live, ParticleStore& staging);
