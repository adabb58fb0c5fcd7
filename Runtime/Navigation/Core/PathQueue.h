#pragma once
// The crowd's path requests, searched a few iterations at a time: eight
// slots share each update's budget of search iterations round robin, on one
// query object of the queue's own. A finished request keeps its result for
// two more updates, until its agent collects it.
//
//   PathQueue queue;
//   queue.Init(256, 4096, &mesh);
//   int handle = queue.Request(startRef, endRef, startPos, endPos, filter, false);
//   queue.Update(maxIterations);                    // once per crowd update
//   if (NavStatusSucceeded(queue.GetRequestStatus(handle)))
//       queue.GetPathResult(handle, path, &count, &changeCounter, nullptr, 256);
//
// Handles are never 0 (0 is "no request"). Main thread only. Nothing
// allocates after Init except snapshots, which only requests that ask for
// one capture.

#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/NavStatus.h"
#include "Runtime/Navigation/Core/QueryFilter.h"

#include <cstdint>

class HeightProvider;
class NavMeshQuery;
class TiledNavMesh;
struct PathSearchSnapshotHolder;

class PathQueue
{
public:
    static constexpr int kSlotCount = 8;
    // Updates a final result waits for its agent before its slot is freed.
    static constexpr int kKeepAlive = 2;

    PathQueue();
    ~PathQueue();
    PathQueue(const PathQueue&) = delete;
    PathQueue& operator=(const PathQueue&) = delete;

    // False when the query or a slot's path cannot be made.
    bool Init(int maxPathSize, int maxSearchNodes, const TiledNavMesh* nav);
    void Purge();

    // A handle, or 0 when all eight slots are busy. The filter is copied.
    std::int32_t Request(PolyRef startRef, PolyRef endRef, const float* startPos, const float* endPos,
                         const QueryFilter& filter, bool snapshot);
    void Update(int maxIters);
    // 0 while not started; NavStatusFailure for a handle that names no request.
    NavStatus GetRequestStatus(std::int32_t handle) const;
    // Frees the request's slot and copies out its path (at most maxPath), the
    // mesh's change counter when its search began (0 once invalidated) and,
    // into snapshotHolder when given, its snapshot.
    NavStatus GetPathResult(std::int32_t handle, PolyRef* path, int* npath, std::uint32_t* changeCounter,
                            PathSearchSnapshotHolder* snapshotHolder, int maxPath);
    // A request still searching will deliver change counter 0: its path is stale at once.
    void InvalidateRequest(std::int32_t handle);

    const NavMeshQuery* GetQuery() const { return m_Query; }
    // Where the queue's searches take ground heights from (see NavMeshQuery).
    void SetHeightProvider(const HeightProvider* provider);
    // The handle after current: 1 follows -1, so 0 never names a request.
    static std::int32_t NextHandle(std::int32_t current);

private:
    struct Slot
    {
        std::int32_t handle;  // 0: free
        float startPos[3];
        float endPos[3];
        PolyRef startRef;
        PolyRef endRef;
        PolyRef* path;
        int npath;
        NavStatus status;     // 0: not started
        int keepAlive;
        std::uint32_t changeCounter;
        QueryFilter filter;
        std::uint8_t snapshotFlag;
        PathSearchSnapshotHolder* snapshot;
    };

    Slot* FindSlot(std::int32_t handle);
    const Slot* FindSlot(std::int32_t handle) const;
    static void FreeSlot(Slot& slot);

    Slot m_Slots[kSlotCount];
    std::int32_t m_NextHandle;
    int m_MaxPathSize;
    int m_QueueHead;
    NavMeshQuery* m_Query;
    const TiledNavMesh* m_Nav;
};
