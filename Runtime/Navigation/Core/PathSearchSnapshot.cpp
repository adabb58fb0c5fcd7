/*
 * Records the nodes of a path search as flat arrays that outlive the query, and copies such
 * records between holders. A capture walks the pool's hash chains three times: to count, to store
 * positions while filling a table from pool index to list index, and to translate parents through
 * that table. The holder owns its snapshot and the snapshot owns its two arrays, so replacing or
 * clearing a snapshot frees them together. nodeCount is written last, so a snapshot whose arrays
 * could not be allocated reads as having no nodes while its refs and end points stay usable.
 */
#include "Runtime/Navigation/Core/PathSearchSnapshot.h"

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"

#include <cstring>

namespace
{
PathSearchSnapshot* NewSnapshot(int agentIndex)
{
    PathSearchSnapshot* snapshot = NAV_ALLOC_ARRAY(PathSearchSnapshot, sizeof(PathSearchSnapshot));
    if (snapshot == nullptr)
        return nullptr;
    // Zeroed memory means null arrays and nodeCount 0, so FreeSnapshot can take the snapshot at
    // whatever stage filling it stops.
    std::memset(snapshot, 0, sizeof(*snapshot));
    snapshot->agentIndex = agentIndex;
    return snapshot;
}

void FreeSnapshot(PathSearchSnapshot* snapshot)
{
    if (snapshot == nullptr)
        return;
    NAV_FREE(snapshot->parents);
    NAV_FREE(snapshot->positions);
    NAV_FREE(snapshot);
}

// Room for count nodes; false (and none) when memory runs out.
bool AllocateNodes(PathSearchSnapshot* snapshot, int count)
{
    // Sizes are worked out in 64 bits, so count * 3 cannot overflow an int. nodeCount stays 0
    // here; the caller sets it once the arrays are filled.
    snapshot->parents = NAV_ALLOC_ARRAY(std::int32_t, NavArrayBytes(std::uint64_t(count), sizeof(std::int32_t)));
    snapshot->positions = NAV_ALLOC_ARRAY(float, NavArrayBytes(std::uint64_t(count) * 3, sizeof(float)));
    if (snapshot->parents && snapshot->positions)
        return true;
    NAV_FREE(snapshot->parents);
    NAV_FREE(snapshot->positions);
    // FreeSnapshot frees these fields again later, so they must not keep the old addresses.
    snapshot->parents = nullptr;
    snapshot->positions = nullptr;
    return false;
}
} // namespace

PathSearchSnapshotHolder* CreateSnapshotHolder()
{
    PathSearchSnapshotHolder* holder = NAV_ALLOC_ARRAY(PathSearchSnapshotHolder, sizeof(PathSearchSnapshotHolder));
    if (holder)
        holder->snapshot = nullptr;
    return holder;
}

void DestroySnapshotHolder(PathSearchSnapshotHolder* holder)
{
    if (holder == nullptr)
        return;
    FreeSnapshot(holder->snapshot);
    NAV_FREE(holder);
}

void ClearSnapshot(PathSearchSnapshotHolder* holder)
{
    if (holder == nullptr)
        return;
    FreeSnapshot(holder->snapshot);
    holder->snapshot = nullptr;
}

void SetSnapshotAgent(PathSearchSnapshotHolder* holder, int agentIndex)
{
    if (holder == nullptr)
        return;
    if (holder->snapshot == nullptr)
        holder->snapshot = NewSnapshot(agentIndex);
    else
        holder->snapshot->agentIndex = agentIndex;
}

void CaptureSnapshot(PathSearchSnapshotHolder* holder, PolyRef startRef, PolyRef endRef, const float* startPos,
                     const float* endPos, const NavMeshQuery* query)
{
    if (holder == nullptr)
        return;
    // Read before ClearSnapshot frees the snapshot that holds it; -1 when there was none.
    const int agentIndex = holder->snapshot ? holder->snapshot->agentIndex : -1;
    ClearSnapshot(holder);
    PathSearchSnapshot* snapshot = NewSnapshot(agentIndex);
    if (snapshot == nullptr)
        return;
    holder->snapshot = snapshot;
    snapshot->startRef = startRef;
    snapshot->endRef = endRef;
    VecCopy(snapshot->startPos, startPos);
    VecCopy(snapshot->endPos, endPos);

    const NodePool* pool = query ? query->GetNodePool() : nullptr;
    if (pool == nullptr)
        return;
    int count = 0;
    for (int b = 0; b < pool->GetHashSize(); ++b)
        for (std::uint16_t i = pool->GetFirst(b); i != NodePool::kNullIndex; i = pool->GetNext(i))
            ++count;
    if (count == 0 || !AllocateNodes(snapshot, count))
        return;
    // Nodes are handed out in order, so a node's pool index is below the count:
    // its place in the list is looked up in a table of that size.
    std::int32_t* listIndex = NAV_ALLOC_ARRAY(std::int32_t, NavArrayBytes(std::uint64_t(count), sizeof(std::int32_t)));
    if (listIndex == nullptr)
    {
        NAV_FREE(snapshot->parents);
        NAV_FREE(snapshot->positions);
        snapshot->parents = nullptr;
        snapshot->positions = nullptr;
        return;
    }
    const SearchNode* nodes = pool->GetNodes();
    int n = 0;
    for (int b = 0; b < pool->GetHashSize(); ++b)
        for (std::uint16_t i = pool->GetFirst(b); i != NodePool::kNullIndex; i = pool->GetNext(i))
        {
            listIndex[i] = n;
            VecCopy(&snapshot->positions[n * 3], nodes[i].pos);
            ++n;
        }
    n = 0;
    for (int b = 0; b < pool->GetHashSize(); ++b)
        for (std::uint16_t i = pool->GetFirst(b); i != NodePool::kNullIndex; i = pool->GetNext(i))
        {
            // GetParent counts from 1, with 0 for no parent. If the chains yield pool indices 2,
            // 0, 1, listIndex becomes {1, 2, 0}, and a node whose parent is 1 (pool index 0) gets
            // list index 1. This takes a pass of its own because a parent can come later in the
            // chains than its child.
            const std::uint32_t parent = nodes[i].GetParent();
            snapshot->parents[n++] = parent == 0 || parent > std::uint32_t(count) ? -1 : listIndex[parent - 1];
        }
    NAV_FREE(listIndex);
    snapshot->nodeCount = count;
}

void CopySnapshot(PathSearchSnapshotHolder* to, const PathSearchSnapshotHolder* from)
{
    // Copying a holder onto itself has to stop here, as ClearSnapshot would free the source.
    if (to == nullptr || to == from)
        return;
    ClearSnapshot(to);
    if (from == nullptr || from->snapshot == nullptr)
        return;
    const PathSearchSnapshot& source = *from->snapshot;
    PathSearchSnapshot* copy = NewSnapshot(source.agentIndex);
    if (copy == nullptr)
        return;
    copy->startRef = source.startRef;
    copy->endRef = source.endRef;
    VecCopy(copy->startPos, source.startPos);
    VecCopy(copy->endPos, source.endPos);
    // When the arrays cannot be allocated, the copy still carries agent, refs and end points, with
    // nodeCount 0.
    if (source.nodeCount > 0 && AllocateNodes(copy, source.nodeCount))
    {
        std::memcpy(copy->parents, source.parents, sizeof(std::int32_t) * std::size_t(source.nodeCount));
        std::memcpy(copy->positions, source.positions, sizeof(float) * 3 * std::size_t(source.nodeCount));
        copy->nodeCount = source.nodeCount;
    }
    to->snapshot = copy;
}
