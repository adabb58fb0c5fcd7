// Skeletons and their poses: creation, lookups by identifier, and the local
// and global conversions of whole poses and of single chains.

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Tests/Animator/AnimatorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// root 0 -> 1 -> 2 -> 3, and 4 under 1: a chain with a side branch.
class SkeletonPoses : public testing::Test
{
protected:
    void SetUp() override
    {
        skeleton = CreateSkeleton(5, 0, memory);
        ASSERT_NE(skeleton, nullptr);
        // Every parent has a lower index than its children, so one forward pass can build globals.
        const int32_t parents[5] = {-1, 0, 1, 2, 1};
        for (uint32_t i = 0; i < 5; ++i)
        {
            skeleton->m_Node.Get()[i].m_ParentId = parents[i];
            // Identifiers 100 to 104 differ from the indices, so a lookup that mixed the two up
            // would fail.
            skeleton->m_ID.Get()[i] = 100 + i;
        }
        local = CreateSkeletonPose(*skeleton, memory);
        global = CreateSkeletonPose(*skeleton, memory);
        for (uint32_t i = 0; i < 5; ++i)
        {
            // Each node gets its own translation, rotation and uneven scale, so a wrong index or a
            // lost scale changes the result.
            xform& x = local->m_X[i];
            x.t = float4{0.5f * i, 1.0f, -0.25f * i, 0};
            x.q = Normalize(float4{0.1f * i, 0.3f, -0.2f, 1});
            x.s = float4{1.0f + 0.1f * i, 0.8f, 1.5f, 1};
        }
    }
    void TearDown() override
    {
        // Everything here came from the fixture's allocator and has to go back to that same one.
        DestroySkeletonPose(local, memory);
        DestroySkeletonPose(global, memory);
        DestroySkeleton(skeleton, memory);
    }

    CountingAllocator memory;
    Skeleton* skeleton = nullptr;
    SkeletonPose* local = nullptr;
    SkeletonPose* global = nullptr;
};

TEST_F(SkeletonPoses, GlobalToLocalUndoesLocalToGlobal)
{
    SkeletonPoseLocalToGlobal(*skeleton, *local, *global);
    // A global is the product of the locals from the root down, with the parent on the left. Node
    // 4 is not on this path.
    const xform expected3 = XformMul(XformMul(XformMul(local->m_X[0], local->m_X[1]), local->m_X[2]), local->m_X[3]);
    EXPECT_TRUE(Near4(global->m_X[3].t, expected3.t, 1e-5f));
    EXPECT_TRUE(SameRotation(global->m_X[3].q, expected3.q, 1e-5f));

    SkeletonPose* back = CreateSkeletonPose(*skeleton, memory);
    SkeletonPoseGlobalToLocal(*skeleton, *global, *back);
    for (uint32_t i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(Near4(back->m_X[i].t, local->m_X[i].t, 1e-5f)) << i;
        EXPECT_TRUE(SameRotation(back->m_X[i].q, local->m_X[i].q, 1e-5f)) << i;
        EXPECT_TRUE(Near4(back->m_X[i].s, local->m_X[i].s, 1e-5f)) << i;
    }
    // In place, both ways.
    SkeletonPoseGlobalToLocal(*skeleton, *global, *global);
    // In place, a child still needs its parent's global, so a parent's entry must not turn local
    // before its children are converted.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(Near4(global->m_X[i].t, local->m_X[i].t, 1e-5f)) << i;
    // The other way round, the parent must already be global when its child is multiplied by it.
    SkeletonPoseLocalToGlobal(*skeleton, *global, *global);
    EXPECT_TRUE(Near4(global->m_X[3].t, expected3.t, 1e-5f));
    DestroySkeletonPose(back, memory);
}

TEST_F(SkeletonPoses, ChainsRecomputeOnlyTheirNodes)
{
    SkeletonPoseLocalToGlobal(*skeleton, *local, *global);
    // A copy of node 2's global from before the edits. Both locals below change afterwards, so
    // this value is out of date on purpose.
    const xform untouched = global->m_X[2];
    local->m_X[2].t = float4{9, 9, 9, 0};
    local->m_X[3].t = float4{-7, 0, 0, 0};

    // (n, n) recomputes n alone: its parent's stale global is used as it is.
    SkeletonPoseGlobalChain(*skeleton, *local, *global, 3, 3);
    EXPECT_TRUE(Near4(global->m_X[2].t, untouched.t, 0));
    EXPECT_TRUE(Near4(global->m_X[3].t, XformMul(untouched, local->m_X[3]).t, 1e-5f));

    // The last two arguments are the node to reach and the topmost node to recompute. Starting at
    // 2 refreshes 2 and then 3, on top of node 1's global, which is taken as it stands.
    SkeletonPoseGlobalChain(*skeleton, *local, *global, 3, 2);
    const xform fresh2 = XformMul(global->m_X[1], local->m_X[2]);
    EXPECT_TRUE(Near4(global->m_X[2].t, fresh2.t, 1e-5f));
    EXPECT_TRUE(Near4(global->m_X[3].t, XformMul(fresh2, local->m_X[3]).t, 1e-5f));

    // Rotations only: translations of the global pose stay.
    const float4 t4 = global->m_X[4].t;
    // Normalized, this is a quarter turn about z. Node 4 hangs under node 1, so the expected
    // rotation starts from node 1's.
    local->m_X[4].q = Normalize(float4{0, 0, 1, 1});
    SkeletonPoseGlobalRotationChain(*skeleton, *local, *global, 4, 4);
    EXPECT_TRUE(Near4(global->m_X[4].t, t4, 0));
    EXPECT_TRUE(SameRotation(global->m_X[4].q, Normalize(QuatMul(global->m_X[1].q, local->m_X[4].q)), 1e-6f));
}

TEST_F(SkeletonPoses, LocalChainsWalkUpToTheirTopOrTheRoot)
{
    SkeletonPoseLocalToGlobal(*skeleton, *local, *global);
    SkeletonPose* back = CreateSkeletonPose(*skeleton, memory);
    // Up to 2: nodes 3 and 2, not 1.
    SkeletonPoseLocalChain(*skeleton, *global, *back, 3, 2);
    EXPECT_TRUE(Near4(back->m_X[3].t, local->m_X[3].t, 1e-5f));
    EXPECT_TRUE(Near4(back->m_X[2].t, local->m_X[2].t, 1e-5f));
    // A new pose has zero translations, so zero here shows that the walk never wrote node 1.
    EXPECT_TRUE(Near4(back->m_X[1].t, float4{}, 0));

    // 4 is no ancestor of 3: the walk goes to the root and copies the root's global.
    DestroySkeletonPose(back, memory);
    // A fresh pose, so that results of the shorter walk can't pass for results of this one.
    back = CreateSkeletonPose(*skeleton, memory);
    SkeletonPoseLocalChain(*skeleton, *global, *back, 3, 4);
    EXPECT_TRUE(Near4(back->m_X[1].t, local->m_X[1].t, 1e-5f));
    // The root has no parent to be relative to, so its local equals its global.
    EXPECT_TRUE(Near4(back->m_X[0].t, global->m_X[0].t, 0));
    EXPECT_TRUE(Near4(back->m_X[0].s, global->m_X[0].s, 0));
    EXPECT_TRUE(Near4(back->m_X[4].t, float4{}, 0));

    // A marker value: the rotation walk must change node 2's rotation and leave this translation
    // alone.
    back->m_X[2].t = float4{42, 0, 0, 0};
    SkeletonPoseLocalRotationChain(*skeleton, *global, *back, 2, 2);
    EXPECT_TRUE(SameRotation(back->m_X[2].q, local->m_X[2].q, 1e-5f));
    EXPECT_TRUE(Near4(back->m_X[2].t, float4{42, 0, 0, 0}, 0));
    DestroySkeletonPose(back, memory);
}

TEST_F(SkeletonPoses, IdentifiersMapToTheirFirstNode)
{
    Skeleton* other = CreateSkeleton(4, 0, memory);
    // 103 appears twice and 999 is unknown to the fixture's skeleton, which covers duplicate and
    // unmatched identifiers.
    const uint32_t ids[4] = {103, 101, 103, 999};
    for (uint32_t i = 0; i < 4; ++i)
        other->m_ID.Get()[i] = ids[i];
    EXPECT_EQ(FindSkeletonNode(*other, 103), 0);
    EXPECT_EQ(FindSkeletonNode(*other, 555), -1);

    int32_t map[5];
    MapSkeletonNodes(map, *skeleton, *other);
    // For each node of the fixture's skeleton, the node of the other one with the same identifier,
    // or -1. 101 is at 1; 103 is at 0 and 2, and the first wins.
    const int32_t expected[5] = {-1, 1, -1, 0, -1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(map[i], expected[i]) << i;

    int32_t reverse[4];
    BuildReverseIndex(reverse, map, 5, *other);
    // The map turned round: other's node 0 came from node 3 and its node 1 from node 1. The second
    // 103 was never mapped to, so it gets -1 just like 999.
    const int32_t expectedReverse[4] = {3, 1, -1, -1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reverse[i], expectedReverse[i]) << i;

    SkeletonPose* pose = CreateSkeletonPose(*other, memory);
    CopySkeletonPoseByID(*skeleton, *local, *other, *pose);
    EXPECT_TRUE(Near4(pose->m_X[0].t, local->m_X[3].t, 0));
    EXPECT_TRUE(Near4(pose->m_X[1].t, local->m_X[1].t, 0));
    EXPECT_TRUE(Near4(pose->m_X[2].t, float4{}, 0));  // the doubled identifier's second node stays

    // Source node i goes to target node scatter[i]: node 0 lands in 3 and node 1 in 0. The count
    // of 2 leaves the other source nodes out.
    const int32_t scatter[2] = {3, 0};
    ScatterSkeletonPose(*local, *pose, 2, scatter);
    EXPECT_TRUE(Near4(pose->m_X[3].t, local->m_X[0].t, 0));
    EXPECT_TRUE(Near4(pose->m_X[0].t, local->m_X[1].t, 0));
    DestroySkeletonPose(pose, memory);
    DestroySkeleton(other, memory);
}

TEST(Skeletons, CreationDefaultsAndCopies)
{
    CountingAllocator memory;
    Skeleton* bare = CreateSkeleton(3, 0, memory);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->m_AxesCount, 0u);
    EXPECT_TRUE(bare->m_AxesArray.IsNull());
    EXPECT_EQ(bare->m_Node.Get()[2].m_ParentId, -1);
    EXPECT_EQ(bare->m_Node.Get()[2].m_AxesId, -1);

    Skeleton* framed = CreateSkeleton(3, 2, memory);
    const Axes& axes = framed->m_AxesArray.Get()[1];
    // Joint frames must lie on 16-byte boundaries inside the skeleton's memory.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&axes) % 16, 0u);
    EXPECT_EQ(axes.m_Type, 3u);
    EXPECT_EQ(axes.m_Length, 1.0f);
    // The default limits are inverted, minimum 1 and maximum -1. A limit with the wrong sign lets
    // its value pass through unscaled, so a fresh frame doesn't restrict its joint.
    EXPECT_EQ(axes.m_Limit.m_Min.x, 1.0f);
    EXPECT_EQ(axes.m_Limit.m_Max.x, -1.0f);
    EXPECT_EQ(axes.m_PostQ.w, 1.0f);

    for (uint32_t i = 0; i < 3; ++i)
    {
        // Parents -1, 0, 1 make a chain; only node 2 has a joint frame, the second one.
        framed->m_Node.Get()[i] = Node{static_cast<int32_t>(i) - 1, i == 2 ? 1 : -1};
        framed->m_ID.Get()[i] = 7 * i;
    }
    framed->m_AxesArray.Get()[1].m_Length = 0.25f;
    // CopySkeleton fills an existing skeleton, so the target is created with the same node and
    // frame counts first.
    Skeleton* copy = CreateSkeleton(3, 2, memory);
    CopySkeleton(*framed, *copy);
    EXPECT_EQ(copy->m_Node.Get()[2].m_AxesId, 1);
    EXPECT_EQ(copy->m_ID.Get()[2], 14u);
    EXPECT_EQ(copy->m_AxesArray.Get()[1].m_Length, 0.25f);

    SkeletonPose* pose = CreateSkeletonPose(*bare, memory);
    EXPECT_EQ(pose->m_X.count, 3u);
    EXPECT_EQ(pose->m_X[2].q.w, 1.0f);
    EXPECT_EQ(pose->m_X[2].s.y, 1.0f);

    Skeleton* empty = CreateSkeleton(0, 0, memory);
    // A pose without nodes has a null array. Conversions and copies must cope with it, even when
    // the source pose has three nodes.
    SkeletonPose* none = CreateSkeletonPose(*empty, memory);
    EXPECT_TRUE(none->m_X.data.IsNull());
    SkeletonPoseLocalToGlobal(*empty, *none, *none);  // nothing to do, nothing touched
    CopySkeletonPose(*pose, *none);

    // Destroying a null pose is allowed and does nothing.
    DestroySkeletonPose(nullptr, memory);
    DestroySkeletonPose(none, memory);
    DestroySkeletonPose(pose, memory);
    for (Skeleton* s : {bare, framed, copy, empty})
        DestroySkeleton(s, memory);
}
} // namespace
