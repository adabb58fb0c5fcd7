/*
 * Keeps one system's particles in parallel arrays, where slot i of each kept array describes the
 * same particle. The length of position serves as the particle count, and the two flags and the
 * accumulator count tell each method which optional arrays to touch. New particles can come singly
 * from a script record, or be gathered in a staging store that MergeStagingParticles moves behind
 * the live ones. Collision events are held apart from the particles, in two lists that trade
 * places on each flip.
 */
#include "Runtime/Particles/Storage/ParticleStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

ParticleStore::ParticleStore()
    : m_WriteIndex(0), m_HasRotationAxis(false), m_HasAngularVelocity(false), m_CollisionEventsOn(false),
      m_AccumulatorCount(0)
{
}

ParticleStore::~ParticleStore() = default;

// An optional array that is not kept stays at its old length here, which is why the Ensure methods
// and SetAccumulatorCount size theirs when they switch them on.
void ParticleStore::Resize(size_t count)
{
    position.resize_uninitialized(count);
    velocity.resize_uninitialized(count);
    extraVelocity.resize_uninitialized(count);
    rotation.resize_uninitialized(count);
    size.resize_uninitialized(count);
    color.resize_uninitialized(count);
    randomSeed.resize_uninitialized(count);
    lifetime.resize_uninitialized(count);
    initialLifetime.resize_uninitialized(count);
    if (m_HasRotationAxis)
        rotationAxis.resize_uninitialized(count);
    if (m_HasAngularVelocity)
        angularVelocity.resize_uninitialized(count);
    for (int i = 0; i < m_AccumulatorCount; ++i)
        subEmitterAccumulator[i].resize_uninitialized(count);
}

void ParticleStore::AddParticle(const ScriptParticle& particle)
{
    // Taken before Resize changes the count: with 5 particles i is 5 and the store grows to 6.
    const size_t i = GetParticleCount();
    Resize(i + 1);
    position[i] = particle.position;
    velocity[i] = particle.velocity;
    extraVelocity[i] = Vector3f(0, 0, 0);
    rotation[i] = particle.rotation;
    size[i] = particle.size;
    color[i] = particle.color;
    randomSeed[i] = particle.randomSeed;
    lifetime[i] = particle.lifetime;
    initialLifetime[i] = particle.initialLifetime;
    if (m_HasRotationAxis)
        rotationAxis[i] = particle.rotationAxis;
    if (m_HasAngularVelocity)
        angularVelocity[i] = particle.angularVelocity;
    for (int k = 0; k < m_AccumulatorCount; ++k)
        subEmitterAccumulator[k][i] = 0.0f;
}

// Overwrites the destination slot and leaves the count alone. A new per-particle array must be
// handled here too, or its values stay behind when KillParticle moves a particle.
void ParticleStore::CopyParticle(size_t destination, size_t source)
{
    position[destination] = position[source];
    velocity[destination] = velocity[source];
    extraVelocity[destination] = extraVelocity[source];
    rotation[destination] = rotation[source];
    size[destination] = size[source];
    color[destination] = color[source];
    randomSeed[destination] = randomSeed[source];
    lifetime[destination] = lifetime[source];
    initialLifetime[destination] = initialLifetime[source];
    if (m_HasRotationAxis)
        rotationAxis[destination] = rotationAxis[source];
    if (m_HasAngularVelocity)
        angularVelocity[destination] = angularVelocity[source];
    for (int k = 0; k < m_AccumulatorCount; ++k)
        subEmitterAccumulator[k][destination] = subEmitterAccumulator[k][source];
}

void ParticleStore::SwapParticles(size_t a, size_t b)
{
    std::swap(position[a], position[b]);
    std::swap(velocity[a], velocity[b]);
    std::swap(extraVelocity[a], extraVelocity[b]);
    std::swap(rotation[a], rotation[b]);
    std::swap(size[a], size[b]);
    std::swap(color[a], color[b]);
    std::swap(randomSeed[a], randomSeed[b]);
    std::swap(lifetime[a], lifetime[b]);
    std::swap(initialLifetime[a], initialLifetime[b]);
    if (m_HasRotationAxis)
        std::swap(rotationAxis[a], rotationAxis[b]);
    if (m_HasAngularVelocity)
        std::swap(angularVelocity[a], angularVelocity[b]);
    for (int k = 0; k < m_AccumulatorCount; ++k)
        std::swap(subEmitterAccumulator[k][a], subEmitterAccumulator[k][b]);
}

// Needs i below the count, so the store must not be empty: the count is unsigned and 0 - 1 would
// wrap to a huge index. With 5 particles, killing 1 copies particle 4 into slot 1 and shrinks the
// store to 4. A loop that runs upwards has to look at slot i again before it goes on.
void ParticleStore::KillParticle(size_t i)
{
    const size_t last = GetParticleCount() - 1;
    // The last particle needs no copy, as shrinking alone drops it.
    if (i != last)
        CopyParticle(i, last);
    Resize(last);
}

// Uses plain block copies, so source must be a different store and this one must already hold at +
// count slots. Source may gain optional arrays on the way; this store gains none.
void ParticleStore::AppendFrom(ParticleStore& source, size_t at, bool withRotationAxis, bool withAccumulators)
{
    const size_t count = source.GetParticleCount();
    if (count == 0)
        return;
    // Only the live store gets these arrays from scripts: a staging store may
    // lack them, and copying would read past its arrays.
    if (withRotationAxis && m_HasRotationAxis && !source.m_HasRotationAxis)
        source.EnsureRotationAxis();
    // Only the missing accumulators are zero-filled: a source with 1 feeding a store with 2 keeps
    // the values of its first and gets zeros for the second.
    if (withAccumulators && source.m_AccumulatorCount < m_AccumulatorCount)
        source.SetAccumulatorCount(m_AccumulatorCount);
    const size_t bytes3 = count * sizeof(Vector3f);
    const size_t bytes1 = count * sizeof(float);
    std::memcpy(&position[at], source.position.data(), bytes3);
    std::memcpy(&velocity[at], source.velocity.data(), bytes3);
    std::memcpy(&extraVelocity[at], source.extraVelocity.data(), bytes3);
    std::memcpy(&rotation[at], source.rotation.data(), bytes1);
    // A source without angular velocities is left as it is, and the zeros go straight into this
    // store. Without them the new slots would keep whatever Resize left there.
    if (m_HasAngularVelocity)
    {
        if (source.m_HasAngularVelocity)
            std::memcpy(&angularVelocity[at], source.angularVelocity.data(), bytes1);
        else
            std::fill_n(&angularVelocity[at], count, 0.0f);
    }
    std::memcpy(&size[at], source.size.data(), bytes1);
    std::memcpy(&color[at], source.color.data(), count * sizeof(ColorRGBA32));
    std::memcpy(&randomSeed[at], source.randomSeed.data(), count * sizeof(uint32_t));
    std::memcpy(&lifetime[at], source.lifetime.data(), bytes1);
    std::memcpy(&initialLifetime[at], source.initialLifetime.data(), bytes1);
    if (withRotationAxis && m_HasRotationAxis)
        std::memcpy(&rotationAxis[at], source.rotationAxis.data(), bytes3);
    if (withAccumulators)
    {
        for (int k = 0; k < m_AccumulatorCount; ++k)
            std::memcpy(&subEmitterAccumulator[k][at], source.subEmitterAccumulator[k].data(), bytes1);
    }
}

void MergeStagingParticles(ParticleStore& live, ParticleStore& staging)
{
    const size_t added = staging.GetParticleCount();
    if (added == 0)
        return;
    // Must be read before the resize: with 10 live and 3 staged particles, at is 10, the live
    // store grows to 13 and slots 10 to 12 are filled.
    const size_t at = live.GetParticleCount();
    live.Resize(at + added);
    // Passing what the live store keeps makes AppendFrom fill each of its optional arrays, so no
    // new slot stays uninitialised.
    live.AppendFrom(staging, at, live.HasRotationAxis(), live.GetAccumulatorCount() > 0);
    // Comes last because AppendFrom reads these arrays. Optional arrays that staging gained there
    // stay kept for the next merge.
    staging.Resize(0);
}

// Fills the whole array, not just new slots, so a call on a store that already keeps axes resets
// them. AppendFrom checks the flag first for that reason.
void ParticleStore::EnsureRotationAxis()
{
    m_HasRotationAxis = true;
    rotationAxis.resize_uninitialized(GetParticleCount());
    std::fill(rotationAxis.begin(), rotationAxis.end(), Vector3f(0, 1, 0));
}

void ParticleStore::EnsureAngularVelocity()
{
    m_HasAngularVelocity = true;
    angularVelocity.resize_uninitialized(GetParticleCount());
    std::fill(angularVelocity.begin(), angularVelocity.end(), 0.0f);
}

// Counts outside 0 to 2 are clamped, so 3 acts as 2. Raising the count again after lowering it
// zero-fills the returning arrays, since Resize skipped them meanwhile and their lengths and
// values are stale.
void ParticleStore::SetAccumulatorCount(int count)
{
    count = std::clamp(count, 0, kMaxAccumulators);
    for (int k = m_AccumulatorCount; k < count; ++k)
    {
        subEmitterAccumulator[k].resize_uninitialized(GetParticleCount());
        std::fill(subEmitterAccumulator[k].begin(), subEmitterAccumulator[k].end(), 0.0f);
    }
    m_AccumulatorCount = count;
}

// count must not exceed the particle count, and out needs room for as many records. Properties the
// store does not keep are written as their defaults, except angular velocity, whose word keeps
// what the caller had in it.
void ParticleStore::WriteRecords(ScriptParticle* out, size_t count) const
{
    for (size_t i = 0; i < count; ++i)
    {
        ScriptParticle& p = out[i];
        p.position = position[i];
        p.velocity = velocity[i];
        p.extraVelocity = extraVelocity[i];
        p.rotationAxis = m_HasRotationAxis ? rotationAxis[i] : Vector3f(0, 1, 0);
        p.rotation = rotation[i];
        if (m_HasAngularVelocity)
            p.angularVelocity = angularVelocity[i];
        p.size = size[i];
        p.color = color[i];
        p.randomSeed = randomSeed[i];
        p.lifetime = lifetime[i];
        p.initialLifetime = initialLifetime[i];
        for (int k = 0; k < kMaxAccumulators; ++k)
            p.subEmitterAccumulator[k] = k < m_AccumulatorCount ? subEmitterAccumulator[k][i] : 0.0f;
    }
}

// Overwrites existing slots and does not resize, so the store must already hold count particles.
// Record fields for optional arrays that are not kept are ignored.
void ParticleStore::ReadRecords(const ScriptParticle* in, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const ScriptParticle& p = in[i];
        position[i] = p.position;
        velocity[i] = p.velocity;
        extraVelocity[i] = p.extraVelocity;
        if (m_HasRotationAxis)
            rotationAxis[i] = p.rotationAxis;
        rotation[i] = p.rotation;
        if (m_HasAngularVelocity)
            angularVelocity[i] = p.angularVelocity;
        size[i] = p.size;
        color[i] = p.color;
        randomSeed[i] = p.randomSeed;
        lifetime[i] = p.lifetime;
        initialLifetime[i] = p.initialLifetime;
        for (int k = 0; k < m_AccumulatorCount; ++k)
            subEmitterAccumulator[k][i] = p.subEmitterAccumulator[k];
    }
}

namespace
{
// Points one array at count elements starting at cursor and returns the first byte behind them, so
// that chained calls lay the arrays end to end without padding.
template <class T>
uint8_t* Borrow(dynamic_array<T>& array, uint8_t* cursor, size_t count)
{
    T* first = reinterpret_cast<T*>(cursor);
    array.assign_external(first, first + count);
    return cursor + count * sizeof(T);
}
} // namespace

// Optional arrays get room only if they are already kept, so switch them on before this call. For
// 10 particles without optional arrays, velocity starts at byte 120, extraVelocity at 240 and
// rotation at 360, and 600 bytes are used. The block must outlive the arrays' use of it.
void ParticleStore::UseBlock(void* block, size_t capacity)
{
    uint8_t* cursor = static_cast<uint8_t*>(block);
    cursor = Borrow(position, cursor, capacity);
    cursor = Borrow(velocity, cursor, capacity);
    cursor = Borrow(extraVelocity, cursor, capacity);
    cursor = Borrow(rotation, cursor, capacity);
    if (m_HasAngularVelocity)
        cursor = Borrow(angularVelocity, cursor, capacity);
    cursor = Borrow(size, cursor, capacity);
    cursor = Borrow(color, cursor, capacity);
    cursor = Borrow(randomSeed, cursor, capacity);
    cursor = Borrow(lifetime, cursor, capacity);
    cursor = Borrow(initialLifetime, cursor, capacity);
    if (m_HasRotationAxis)
        cursor = Borrow(rotationAxis, cursor, capacity);
    for (int k = 0; k < m_AccumulatorCount; ++k)
        cursor = Borrow(subEmitterAccumulator[k], cursor, capacity);
}

void ParticleStore::SetCollisionEventsOn(bool on)
{
    if (on == m_CollisionEventsOn)
        return;
    m_CollisionEventsOn = on;
    // Switching off drops both lists, so events not yet read are lost as well.
    if (!on)
    {
        m_CollisionEvents[0].clear_dealloc();
        m_CollisionEvents[1].clear_dealloc();
    }
}

void ParticleStore::AddCollisionEvent(const CollisionEventRecord& event)
{
    m_CollisionEvents[m_WriteIndex].push_back(event);
}

// Call it before FlipCollisionEvents, as it touches only the list being written. The stable sort
// keeps events of one body in the order they were recorded: bodies 7, 3, 7 become 3, 7, 7 with the
// two 7s in their old order.
void ParticleStore::SortCollisionEventsByBody()
{
    dynamic_array<CollisionEventRecord>& events = m_CollisionEvents[m_WriteIndex];
    std::stable_sort(events.begin(), events.end(), [](const CollisionEventRecord& a, const CollisionEventRecord& b) {
        return a.rigidbodyInstanceID < b.rigidbodyInstanceID;
    });
}

// The list just written becomes readable, and the one readable until now is emptied for new
// events. Pointers from ReadableCollisionEvents must not be used past this call.
void ParticleStore::FlipCollisionEvents()
{
    m_WriteIndex ^= 1;
    m_CollisionEvents[m_WriteIndex].clear_dealloc();
}
