/*
 * Checks a particle store that keeps each particle property in its own array. Records go in
 * through AddParticle or ReadRecords, and the tests then look at the arrays directly or copy them
 * back with WriteRecords. The main concern is that arrays which may be absent stay the same length
 * as the others through kills, merges and block views. Each test builds its own stores, so none
 * depends on another.
 */
#include "Runtime/Particles/Storage/ParticleStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// The tag shows up as both position.x and size, so a test can tell which particle ended up in a
// slot. The z axis and the 0.5 accumulators differ from the store's defaults of (0, 1, 0) and 0,
// which reveals whether a value came from the record or was filled in.
ScriptParticle Record(float tag)
{
    ScriptParticle p{};
    p.position = Vector3f(tag, 0, 0);
    p.rotationAxis = Vector3f(0, 0, 1);
    p.size = tag;
    p.randomSeed = static_cast<uint32_t>(tag);
    p.lifetime = p.initialLifetime = 1.0f;
    p.subEmitterAccumulator[0] = p.subEmitterAccumulator[1] = 0.5f;
    return p;
}

void Fill(ParticleStore& store, int count)
{
    for (int i = 0; i < count; ++i)
        store.AddParticle(Record(static_cast<float>(i)));
}
} // namespace

TEST(ParticleStore, KillMovesTheLastParticleIntoTheHole)
{
    ParticleStore store;
    // Comes before Fill so that the array grows with each added particle and index 3 exists below.
    store.EnsureAngularVelocity();
    Fill(store, 4);
    store.angularVelocity[3] = 7.0f;
    store.KillParticle(1);
    ASSERT_EQ(store.GetParticleCount(), 3u);
    EXPECT_EQ(store.size[1], 3.0f);
    EXPECT_EQ(store.angularVelocity[1], 7.0f);
    EXPECT_EQ(store.angularVelocity.size(), 3u);
    // Index 2 is now the last particle, so nothing has to move and slot 1 keeps 3.
    store.KillParticle(2);
    EXPECT_EQ(store.GetParticleCount(), 2u);
    EXPECT_EQ(store.size[1], 3.0f);
}

TEST(ParticleStore, OptionalArraysAndAccumulators)
{
    ParticleStore store;
    Fill(store, 3);
    // The axes in the records were dropped because the array did not exist during Fill; it now
    // starts at the default for all three particles.
    store.EnsureRotationAxis();
    for (const Vector3f& axis : store.rotationAxis)
        EXPECT_EQ(axis, Vector3f(0, 1, 0));

    store.SetAccumulatorCount(2);
    ASSERT_EQ(store.subEmitterAccumulator[1].size(), 3u);
    EXPECT_EQ(store.subEmitterAccumulator[0][2], 0.0f);
    EXPECT_EQ(store.subEmitterAccumulator[1][0], 0.0f);
    store.SetAccumulatorCount(0);
    EXPECT_EQ(store.GetAccumulatorCount(), 0);
    // Turning accumulators off empties the arrays but keeps their memory for reuse.
    EXPECT_GE(store.subEmitterAccumulator[1].capacity(), 3u);

    // Records: without angular velocities word 13 is left as the caller had it.
    std::vector<ScriptParticle> out(3);
    for (ScriptParticle& p : out)
        p.angularVelocity = 42.0f;
    store.WriteRecords(out.data(), out.size());
    EXPECT_EQ(out[2].angularVelocity, 42.0f);
    EXPECT_EQ(out[2].size, 2.0f);
    EXPECT_EQ(out[2].rotationAxis, Vector3f(0, 1, 0));
}

TEST(ParticleStore, AppendGivesTheSourceTheArraysItLacks)
{
    ParticleStore live;
    Fill(live, 2);
    live.EnsureRotationAxis();
    live.SetAccumulatorCount(2);
    ParticleStore staging;  // as sub-emitter events fill it: no axes, no accumulators
    Fill(staging, 3);

    MergeStagingParticles(live, staging);
    ASSERT_EQ(live.GetParticleCount(), 5u);
    EXPECT_EQ(staging.GetParticleCount(), 0u);
    // Slot 4 is staging's particle 2, after live's own two.
    EXPECT_EQ(live.size[4], 2.0f);
    EXPECT_EQ(live.rotationAxis[4], Vector3f(0, 1, 0));
    EXPECT_EQ(live.subEmitterAccumulator[1][3], 0.0f);

    ParticleStore empty;
    live.AppendFrom(empty, 0, true, true);
    EXPECT_EQ(live.size[0], 0.0f);
}

TEST(ParticleStore, BlockViewFitsEightyFourBytesAParticle)
{
    ParticleStore store;
    store.EnsureRotationAxis();
    store.EnsureAngularVelocity();
    store.SetAccumulatorCount(2);
    constexpr size_t kCount = 5;
    // The 16 extra bytes act as a guard: with 5 particles the arrays end at byte 420, and a write
    // past them would change the 0xCD there.
    std::vector<uint8_t> block(ParticleStore::BlockSize(kCount) + 16, 0xCD);
    store.UseBlock(block.data(), kCount);
    EXPECT_EQ(store.GetParticleCount(), kCount);
    EXPECT_FALSE(store.position.owns_data());
    // The last array ends exactly at 84 * S bytes.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(store.subEmitterAccumulator[1].data() + kCount),
              block.data() + ParticleStore::BlockSize(kCount));
    std::vector<ScriptParticle> in(kCount, Record(9));
    store.ReadRecords(in.data(), kCount);
    EXPECT_EQ(block[ParticleStore::BlockSize(kCount)], 0xCD);
}

TEST(ParticleStore, CollisionEventsAreDoubleBuffered)
{
    ParticleStore store;
    store.SetCollisionEventsOn(true);
    CollisionEventRecord event{};
    event.colliderInstanceID = 5;
    store.AddCollisionEvent(event);
    EXPECT_EQ(store.ReadableCollisionEventCount(), 0u);
    store.FlipCollisionEvents();
    ASSERT_EQ(store.ReadableCollisionEventCount(), 1u);
    EXPECT_EQ(store.ReadableCollisionEvents()[0].colliderInstanceID, 5);
    store.FlipCollisionEvents();
    // The third flip brings back the buffer that held the event, so it must have been cleared in
    // between.
    store.FlipCollisionEvents();
    EXPECT_EQ(store.ReadableCollisionEventCount(), 0u);
    store.FlipCollisionEvents();
    EXPECT_EQ(store.ReadableCollisionEventCount(), 0u);
}
