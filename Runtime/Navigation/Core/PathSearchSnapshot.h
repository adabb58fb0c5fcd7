#pragma once
// What a finished path search explored, kept for debugging agents: every
// node of the query's main pool with its position and its parent's index in
// the list. A holder is one pointer to a snapshot, so that results can move
// from the path queue to the agent that asked. Capturing allocates; it only
// runs when snapshots are asked for.

#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>

class NavMeshQuery;

struct PathSearchSnapshot
{
    std::int32_t agentIndex;
    PolyRef startRef;
    PolyRef endRef;
    float startPos[3];
    float endPos[3];
    std::int32_t* parents;  // per node: index of its parent in this list, -1 none
    float* positions;       // three per node
    std::int32_t nodeCount;
};

struct PathSearchSnapshotHolder
{
    PathSearchSnapshot* snapshot;
};

PathSearchSnapshotHolder* CreateSnapshotHolder();
void DestroySnapshotHolder(PathSearchSnapshotHolder* holder);
// The holder's snapshot freed; the holder stays.
void ClearSnapshot(PathSearchSnapshotHolder* holder);
void SetSnapshotAgent(PathSearchSnapshotHolder* holder, int agentIndex);
// Replaces the holder's snapshot with the nodes of the query's main pool in
// chain order (bucket 0 first, each chain from its head), keeping its agent.
void CaptureSnapshot(PathSearchSnapshotHolder* holder, PolyRef startRef, PolyRef endRef, const float* startPos,
                     const float* endPos, const NavMeshQuery* query);
// A copy of from's snapshot into to (to's own freed; none when from has none).
void CopySnapshot(PathSearchSnapshotHolder* to, const PathSearchSnapshotHolder* from);
