// The path request queue (slots, the shared budget, how long results wait,
// invalidation, handles) and the snapshots of finished searches.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/Navigation/Core/PathCorridor.h"
#include "Runtime/Navigation/Core/PathQueue.h"
#include "Runtime/Navigation/Core/PathSearchSnapshot.h"

#include <climits>

using namespace navtest;

namespace
{
// A row of 150 squares: a search from one end to the other pops 150 nodes.
class PathQueueTest : public ::testing::Test
{
protected:
    PathQueueTest() : m_Mesh(MapTile({std::string(150, '#')})) {}

    void SetUp() override { ASSERT_TRUE(m_Queue.Init(256, 4096, &m_Mesh.mesh)); }

    // Squares are one unit wide, so x = n + 0.5 is the middle of square n and the default request
    // runs from 0.5 to 149.5. The return value is the request's handle, or 0 when the queue
    // refuses it.
    std::int32_t RequestAcross(int from = 0, int to = 149, bool snapshot = false)
    {
        const float a[3] = {float(from) + 0.5f, 0, 0.5f}, b[3] = {float(to) + 0.5f, 0, 0.5f};
        return m_Queue.Request(m_Mesh.Ref(0, from), m_Mesh.Ref(0, to), a, b, QueryFilter(), snapshot);
    }

    QueryMesh m_Mesh;
    PathQueue m_Queue;
};
} // namespace

TEST_F(PathQueueTest, EightSlotsTakeRequestsAndTheNinthIsRefused)
{
    // No Update runs between the calls, so no slot can be freed and the ninth request finds all
    // eight taken.
    for (std::int32_t expected = 1; expected <= 8; ++expected)
        EXPECT_EQ(RequestAcross(), expected);
    EXPECT_EQ(RequestAcross(), 0);
    // Status 0 means accepted but not started. It has to stay distinct from a failure, which is
    // the answer for a handle that no slot holds.
    EXPECT_EQ(m_Queue.GetRequestStatus(1), 0u);
    EXPECT_EQ(m_Queue.GetRequestStatus(9), NavStatusFailure);
    // A refused request returns 0, so 0 must never pass as a live handle.
    EXPECT_EQ(m_Queue.GetRequestStatus(0), NavStatusFailure);
    PolyRef path[4];
    int count = -1;
    std::uint32_t counter;
    EXPECT_EQ(m_Queue.GetPathResult(42, path, &count, &counter, nullptr, 4), NavStatusFailure);

    // Handles count up but skip 0: -1 is followed by 1. Past INT_MAX they go on at INT_MIN instead
    // of overflowing, so a negative handle is valid and callers may test only for 0.
    EXPECT_EQ(PathQueue::NextHandle(1), 2);
    EXPECT_EQ(PathQueue::NextHandle(-1), 1);
    EXPECT_EQ(PathQueue::NextHandle(INT_MAX), INT_MIN);
}

TEST_F(PathQueueTest, TheFirstSearchSpendsTheBudgetAndTheSecondStartsNextUpdate)
{
    // Each search needs 150 nodes. The first update spends all 100 on the first search. The second
    // update finishes it with 50 and gives the other 50 to the second search, whose last 100 fit
    // into the third.
    const std::int32_t first = RequestAcross(), second = RequestAcross();
    m_Queue.Update(100);
    EXPECT_EQ(m_Queue.GetRequestStatus(first), NavStatusInProgress);
    EXPECT_EQ(m_Queue.GetRequestStatus(second), 0u);
    m_Queue.Update(100);
    EXPECT_EQ(m_Queue.GetRequestStatus(first), NavStatusSuccess);
    EXPECT_EQ(m_Queue.GetRequestStatus(second), NavStatusInProgress);
    m_Queue.Update(200);
    EXPECT_EQ(m_Queue.GetRequestStatus(second), NavStatusSuccess);

    PolyRef path[256];
    int count = 0;
    std::uint32_t counter = 0;
    EXPECT_EQ(m_Queue.GetPathResult(first, path, &count, &counter, nullptr, 256), NavStatusSuccess);
    EXPECT_EQ(count, 150);
    EXPECT_EQ(path[149], m_Mesh.Ref(0, 149));
    EXPECT_EQ(counter, m_Mesh.mesh.GetChangeCounter());
    // Collected results free their slot.
    EXPECT_EQ(m_Queue.GetRequestStatus(first), NavStatusFailure);
    // A buffer shorter than the path is no error: 10 of the 150 polygons are delivered and the
    // status is still success, so a caller sees the cut only by looking at the path's end.
    EXPECT_EQ(m_Queue.GetPathResult(second, path, &count, &counter, nullptr, 10), NavStatusSuccess);
    EXPECT_EQ(count, 10);
}

TEST_F(PathQueueTest, AResultWaitsTwoUpdatesForItsAgent)
{
    // Four squares fit into one update's budget. The result is ready after update 1, survives
    // updates 2 and 3 uncollected, and is dropped by update 4, which frees the slot.
    const std::int32_t handle = RequestAcross(0, 3);
    m_Queue.Update(100);
    EXPECT_EQ(m_Queue.GetRequestStatus(handle), NavStatusSuccess);
    m_Queue.Update(100);
    m_Queue.Update(100);
    EXPECT_EQ(m_Queue.GetRequestStatus(handle), NavStatusSuccess);
    m_Queue.Update(100);
    EXPECT_EQ(m_Queue.GetRequestStatus(handle), NavStatusFailure);
    // Its slot is taken again, under the next handle.
    EXPECT_EQ(RequestAcross(), handle + 1);
}

TEST_F(PathQueueTest, AnInvalidatedRequestDeliversAStalePath)
{
    const std::int32_t handle = RequestAcross();
    m_Queue.InvalidateRequest(handle);  // not started yet: nothing to invalidate
    // 50 of the 150 nodes start the search without finishing it, so the next invalidation hits a
    // search in progress.
    m_Queue.Update(50);
    m_Queue.InvalidateRequest(handle);
    m_Queue.Update(1000);
    // Invalidation does not abort the search or change its status. Only the counter delivered with
    // the path tells of it.
    ASSERT_EQ(m_Queue.GetRequestStatus(handle), NavStatusSuccess);
    PolyRef path[256];
    int count = 0;
    // Starts at a value other than 0, so the 0 expected below must have been written by the call.
    std::uint32_t counter = 99;
    ASSERT_EQ(m_Queue.GetPathResult(handle, path, &count, &counter, nullptr, 256), NavStatusSuccess);
    EXPECT_EQ(counter, 0u);

    PathCorridor corridor;
    ASSERT_TRUE(corridor.Init(&m_Mesh.mesh, 256));
    const float start[3] = {0.5f, 0, 0.5f}, end[3] = {149.5f, 0, 0.5f};
    corridor.Reset(path[0], start);
    corridor.SetCorridor(end, m_Mesh.query, path, count, false);
    // The counter becomes the corridor's version. This hands the invalidation on to the agent:
    // with 0 the corridor reports itself stale although the search succeeded.
    corridor.SetVersion(counter);
    EXPECT_TRUE(corridor.IsStale());
}

TEST_F(PathQueueTest, ASnapshotListsEveryNodeOfTheSearchWithItsParent)
{
    const std::int32_t handle = RequestAcross(0, 20, true);
    m_Queue.Update(1000);
    ASSERT_EQ(m_Queue.GetRequestStatus(handle), NavStatusSuccess);
    // The queue's query still holds the finished search's nodes: the snapshot lists them in chain order.
    const NodePool* pool = m_Queue.GetQuery()->GetNodePool();
    std::vector<int> chainOrder;
    // Goes bucket by bucket and along each chain, so chainOrder[k] is the pool index of the node
    // expected as entry k of the snapshot.
    for (int b = 0; b < pool->GetHashSize(); ++b)
        for (std::uint16_t i = pool->GetFirst(b); i != NodePool::kNullIndex; i = pool->GetNext(i))
            chainOrder.push_back(i);
    // The path from square 0 to square 20 alone covers 21 nodes.
    ASSERT_GT(chainOrder.size(), 20u);

    PathSearchSnapshotHolder* holder = CreateSnapshotHolder();
    SetSnapshotAgent(holder, 5);
    PolyRef path[256];
    int count = 0;
    std::uint32_t counter;
    ASSERT_EQ(m_Queue.GetPathResult(handle, path, &count, &counter, holder, 256), NavStatusSuccess);
    ASSERT_NE(holder->snapshot, nullptr);
    const PathSearchSnapshot& snapshot = *holder->snapshot;
    EXPECT_EQ(snapshot.startRef, m_Mesh.Ref(0, 0));
    EXPECT_EQ(snapshot.endRef, m_Mesh.Ref(0, 20));
    ASSERT_EQ(snapshot.nodeCount, int(chainOrder.size()));
    int starts = 0;
    for (int k = 0; k < snapshot.nodeCount; ++k)
    {
        const SearchNode& node = pool->GetNodes()[chainOrder[std::size_t(k)]];
        EXPECT_EQ(snapshot.positions[k * 3 + 0], node.pos[0]);
        EXPECT_EQ(snapshot.positions[k * 3 + 2], node.pos[2]);
        // A parent is a position in the snapshot, not a pool index, and is negative for a node
        // without one. It is mapped back through chainOrder before it is compared with the pool's
        // own parent index.
        const int parent = snapshot.parents[k];
        if (parent < 0)
        {
            ++starts;
            EXPECT_EQ(node.id, m_Mesh.Ref(0, 0));
            continue;
        }
        ASSERT_LT(parent, snapshot.nodeCount);
        EXPECT_EQ(pool->GetNodeIndex(&pool->GetNodes()[chainOrder[std::size_t(parent)]]), node.GetParent());
    }
    // Every other node must lead to a parent, so exactly one root may exist, the start polygon.
    EXPECT_EQ(starts, 1);

    // Copies are whole and independent; clearing leaves the holder empty.
    PathSearchSnapshotHolder* copy = CreateSnapshotHolder();
    // The source is cleared before the copy is looked at, so a copy that merely shared the
    // source's snapshot would not pass.
    CopySnapshot(copy, holder);
    ClearSnapshot(holder);
    EXPECT_EQ(holder->snapshot, nullptr);
    ASSERT_NE(copy->snapshot, nullptr);
    EXPECT_EQ(copy->snapshot->nodeCount, int(chainOrder.size()));
    // A cleared holder still has to be destroyed; clearing drops only its snapshot.
    DestroySnapshotHolder(holder);
    DestroySnapshotHolder(copy);
}
