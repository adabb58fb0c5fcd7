/*
 * Keeps the polygon path in m_Path joined to the position and the target while either moves.
 * MovePosition and MoveTargetPosition both go through MoveEnd, which slides the point along the
 * mesh and passes the polygons it visited to a merge function; the two Optimize methods pass
 * theirs to MergeCorridorStartShortcut. The merges edit the array in place and return the new
 * count, which becomes m_NPath. Init has to succeed first, since without its array m_MaxPath is 0
 * and the path stays empty.
 */
#include "Runtime/Navigation/Core/PathCorridor.h"

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cstring>

namespace
{
// Corners this close to the position (x/z) are where the agent already stands.
constexpr float kMinCornerDistanceSqr = 0.01f * 0.01f;
constexpr int kMaxVisitedOnMove = 16;
constexpr int kMaxVisibilityPolys = 32;
constexpr int kTopologySearchIters = 8;
constexpr int kMaxTopologyPolys = 8;

// The last index of path (from the end) that occurs in visited, and the
// smallest index of visited holding it; false when they share nothing.
bool FindLastShared(const PolyRef* path, int npath, const PolyRef* visited, int nvisited, int* pathIndex,
                    int* visitedIndex)
{
    // Searching from the end finds the latest meeting point, so a move or shortcut that rejoins
    // the path further on skips what lies before it. For path [A, B, C, D] and visited [A, E, C]
    // that is C, at index 2 in both.
    for (int i = npath - 1; i >= 0; --i)
        for (int j = 0; j < nvisited; ++j)
            if (path[i] == visited[j])
            {
                *pathIndex = i;
                *visitedIndex = j;
                return true;
            }
    return false;
}

int MinInt(int a, int b)
{
    return a < b ? a : b;
}

int MaxInt(int a, int b)
{
    return a > b ? a : b;
}

// Moves path[from ...] (size entries) to path[to ...] and returns to + size,
// size first cut so that the result stays within maxPath.
int ShiftTail(PolyRef* path, int from, int to, int size, int maxPath)
{
    // Entries that no longer fit are dropped from the target's end: with maxPath 6, 5 entries
    // moved to index 3 are cut to 3 and 6 is returned. The ranges may overlap, hence memmove.
    size = MaxInt(0, MinInt(size, maxPath - to));
    if (size > 0)
        std::memmove(path + to, path + from, sizeof(PolyRef) * std::size_t(size));
    return to + size;
}
} // namespace

int MergeCorridorStartMoved(PolyRef* path, int npath, int maxPath, const PolyRef* visited, int nvisited)
{
    int furthestPath, furthestVisited;
    if (!FindLastShared(path, npath, visited, nvisited, &furthestPath, &furthestVisited))
        return npath;
    // The polygons moved through, newest first, then the path after where they met.
    const int req = MinInt(nvisited - furthestVisited, maxPath);
    const int orig = MinInt(furthestPath + 1, npath);
    // The tail has to move before the loop below writes the front, or a long visited would
    // overwrite entries not yet moved. For a step forward, [P, Q, S] with visited [P, Q] meets at
    // Q: req is 1, orig is 2, S moves to index 1 and the path becomes [Q, S].
    const int count = ShiftTail(path, orig, req, npath - orig, maxPath);
    for (int i = 0; i < req; ++i)
        path[i] = visited[nvisited - 1 - i];
    return count;
}

int MergeCorridorEndMoved(PolyRef* path, int npath, int maxPath, const PolyRef* visited, int nvisited)
{
    // The first index of path that occurs in visited, with its smallest index there.
    int furthestPath = -1, furthestVisited = -1;
    // Taking the first match cuts off a tail the target has moved back over. [A, B, C] with
    // visited [C, B] meets at B, so nothing is appended and the count drops to 2; with visited [C,
    // D] it meets at C and D is appended.
    for (int i = 0; i < npath && furthestPath < 0; ++i)
        for (int j = 0; j < nvisited; ++j)
            if (path[i] == visited[j])
            {
                furthestPath = i;
                furthestVisited = j;
                break;
            }
    if (furthestPath < 0)
        return npath;
    const int ppos = furthestPath + 1;
    const int vpos = furthestVisited + 1;
    const int count = MaxInt(0, MinInt(nvisited - vpos, maxPath - ppos));
    if (count > 0)
        std::memcpy(path + ppos, visited + vpos, sizeof(PolyRef) * std::size_t(count));
    return ppos + count;
}

int MergeCorridorStartShortcut(PolyRef* path, int npath, int maxPath, const PolyRef* visited, int nvisited)
{
    int furthestPath, furthestVisited;
    if (!FindLastShared(path, npath, visited, nvisited, &furthestPath, &furthestVisited) || furthestVisited <= 0)
        return npath;
    // visited up to where it meets the path, then the path from there on.
    const int req = MinInt(furthestVisited, maxPath);
    // The shared polygon moves with the tail, so only what visited holds before it is copied. [A,
    // B, C, D] with visited [A, D] gives req 1, D moves to index 1 and the count is 2.
    const int count = ShiftTail(path, furthestPath, req, npath - furthestPath, maxPath);
    for (int i = 0; i < req; ++i)
        path[i] = visited[i];
    return count;
}

PathCorridor::PathCorridor()
    : m_Pos{0, 0, 0}, m_Target{0, 0, 0}, m_Nav(nullptr), m_Path(nullptr), m_NPath(0), m_MaxPath(0), m_Flags(0),
      m_Version(0)
{
}

PathCorridor::~PathCorridor()
{
    Destroy();
}

bool PathCorridor::Init(const TiledNavMesh* nav, int maxPath)
{
    // Frees the array of an earlier Init and leaves m_MaxPath at 0 if a check below fails, so that
    // Reset and SetCorridor then write no references.
    Destroy();
    if (nav == nullptr || maxPath < 1)
        return false;
    m_Path = NAV_ALLOC_ARRAY(PolyRef, NavArrayBytes(std::uint64_t(maxPath), sizeof(PolyRef)));
    if (m_Path == nullptr)
        return false;
    m_Nav = nav;
    m_MaxPath = maxPath;
    m_NPath = 0;
    m_Flags = kValid;
    m_Version = nav->GetChangeCounter();
    return true;
}

void PathCorridor::Destroy()
{
    NAV_FREE(m_Path);
    m_Path = nullptr;
    m_NPath = 0;
    m_MaxPath = 0;
    m_Flags = 0;
}

void PathCorridor::Reset(PolyRef ref, const float* pos)
{
    VecCopy(m_Pos, pos);
    VecCopy(m_Target, pos);
    m_NPath = 0;
    if (m_MaxPath > 0)
    {
        m_Path[0] = ref;
        m_NPath = 1;
    }
    m_Flags = kValid;
    if (m_Nav)
        m_Version = m_Nav->GetChangeCounter();
}

void PathCorridor::SetCorridor(const float* target, const NavMeshQuery* navquery, const PolyRef* path, int npath,
                               bool partial)
{
    VecCopy(m_Target, target);
    m_NPath = MaxInt(0, MinInt(npath, m_MaxPath));
    if (m_NPath > 0)
        std::memcpy(m_Path, path, sizeof(PolyRef) * std::size_t(m_NPath));
    m_Flags = std::uint8_t((m_NPath > 0 ? kValid : 0) | (partial ? kPartial : 0));
    float h;
    // Asks the last polygon kept, which after a cut to m_MaxPath is not the last one passed in. On
    // failure the caller's height stays.
    if (m_NPath > 0 && NavStatusSucceeded(navquery->GetPolyHeight(m_Path[m_NPath - 1], m_Target, &h)))
        m_Target[1] = h;
}

void PathCorridor::MoveToTargetEnd()
{
    VecCopy(m_Pos, m_Target);
    if (m_NPath > 0)
    {
        m_Path[0] = m_Path[m_NPath - 1];
        m_NPath = 1;
    }
}

NavStatus PathCorridor::FindCorners(float* cornerVerts, unsigned char* cornerFlags, PolyRef* cornerPolys,
                                    int* ncorners, int maxCorners, const NavMeshQuery* navquery) const
{
    *ncorners = 0;
    int count = 0;
    const NavStatus status = navquery->FindStraightPath(m_Pos, m_Target, m_Path, m_NPath, cornerVerts, cornerFlags,
                                                        cornerPolys, &count, maxCorners);
    // A failed query looks the same as a path without corners, success with *ncorners at 0, so
    // callers have to check the count.
    if (NavStatusFailed(status) || count <= 0)
        return NavStatusSuccess;
    // Drop the corners the agent stands on, but never an off-mesh connection's start.
    int first = 0;
    while (first < count && !(cornerFlags[first] & kStraightPathOffMeshConnection) &&
           VecDist2DSqr(&cornerVerts[first * 3], m_Pos) <= kMinCornerDistanceSqr)
        ++first;
    count -= first;
    if (first > 0 && count > 0)
    {
        std::memmove(cornerVerts, cornerVerts + first * 3, sizeof(float) * 3 * std::size_t(count));
        std::memmove(cornerFlags, cornerFlags + first, std::size_t(count));
        if (cornerPolys)
            std::memmove(cornerPolys, cornerPolys + first, sizeof(PolyRef) * std::size_t(count));
    }
    // Nothing past an off-mesh connection: the agent must be handed over first.
    for (int i = 0; i < count; ++i)
        if (cornerFlags[i] & kStraightPathOffMeshConnection)
        {
            count = i + 1;
            break;
        }
    *ncorners = count;
    return NavStatusSuccess | (status & NavStatusPartialResult);
}

void PathCorridor::OptimizePathVisibility(const float* next, const NavMeshQuery* navquery, const QueryFilter& filter)
{
    if (m_NPath < 1)
        return;
    PolyRef crossed[kMaxVisibilityPolys];
    int ncrossed = 0;
    float t, hit[3], normal[3];
    navquery->Raycast(m_Path[0], m_Pos, next, filter, &t, hit, normal, crossed, &ncrossed, kMaxVisibilityPolys);
    // A ray that stayed on the first polygon leaves nothing to cut, and a t of 0.99 or less counts
    // as stopped short of next. ncrossed is tested first, so t is read only after the ray has
    // reported polygons.
    if (ncrossed > 1 && t > 0.99f)
        m_NPath = MergeCorridorStartShortcut(m_Path, m_NPath, m_MaxPath, crossed, ncrossed);
}

bool PathCorridor::OptimizePathTopology(NavMeshQuery* navquery, const QueryFilter& filter)
{
    if (m_NPath <= 2)
        return false;
    PolyRef result[kMaxTopologyPolys];
    int count = 0;
    NavStatus status = navquery->BeginPathSearch(m_Path[0], m_Path[m_NPath - 1], m_Pos, m_Target, &filter);
    if (NavStatusFailed(status))
        return false;
    status = navquery->UpdatePathSearch(kTopologySearchIters, nullptr);
    if (!NavStatusSucceeded(status))
        return false;
    status = navquery->EndPathSearchPartial(m_Path, m_NPath, result, &count, kMaxTopologyPolys);
    if (!NavStatusSucceeded(status) || count <= 0)
        return false;
    // The polygons found replace the path up to the last one they share with it. True is returned
    // even when the merge leaves the path as it was.
    m_NPath = MergeCorridorStartShortcut(m_Path, m_NPath, m_MaxPath, result, count);
    return true;
}

void PathCorridor::MovePosition(const float* npos, NavMeshQuery* navquery, const QueryFilter& filter)
{
    // A change of height alone is not a move, because MoveEnd takes the height from the mesh.
    if (npos[0] == m_Pos[0] && npos[2] == m_Pos[2])
        return;
    MoveEnd(true, npos, navquery, filter);
}

void PathCorridor::MoveTargetPosition(const float* npos, NavMeshQuery* navquery, const QueryFilter& filter)
{
    MoveEnd(false, npos, navquery, filter);
}

void PathCorridor::MoveEnd(bool front, const float* npos, NavMeshQuery* navquery, const QueryFilter& filter)
{
    if (m_NPath < 1)
    {
        m_Flags &= std::uint8_t(~kValid);
        return;
    }
    // point refers to the member itself. It is the query's start and is written only after the
    // query has succeeded, so a failure leaves the position, target and path alone and clears just
    // kValid.
    float* point = front ? m_Pos : m_Target;
    float result[3];
    PolyRef visited[kMaxVisitedOnMove];
    int nvisited = 0;
    if (NavStatusFailed(navquery->MoveAlongSurface(front ? m_Path[0] : m_Path[m_NPath - 1], point, npos, filter,
                                                   result, visited, &nvisited, kMaxVisitedOnMove)))
    {
        m_Flags &= std::uint8_t(~kValid);
        return;
    }
    m_NPath = front ? MergeCorridorStartMoved(m_Path, m_NPath, m_MaxPath, visited, nvisited)
                    : MergeCorridorEndMoved(m_Path, m_NPath, m_MaxPath, visited, nvisited);
    // Where the polygon gives no height the old one stays.
    float h;
    // Comes after the merge, because only then does that end of the path name the polygon the move
    // finished on.
    if (NavStatusSucceeded(navquery->GetPolyHeight(front ? m_Path[0] : m_Path[m_NPath - 1], result, &h)))
        point[1] = h;
    point[0] = result[0];
    point[2] = result[2];
}

bool PathCorridor::MoveOverOffMeshConnection(PolyRef offMeshRef, float* startPos, float* endPos,
                                             const NavMeshQuery* navquery)
{
    if (m_NPath < 1)
        return false;
    // Walk to the connection, remembering the polygon before it. One that is
    // the path's last polygon is not found: there is nowhere to land.
    PolyRef prev = 0, cur = m_Path[0];
    // i runs one ahead of cur, so on a match it is the index of the landing polygon. For [A, L, B]
    // and L, the first pass only reloads A, the second gives prev A, cur L and i 2, and the path
    // is cut to [B]. For [A, L], i equals m_NPath and the call returns false.
    int i = 0;
    while (i < m_NPath && cur != offMeshRef)
    {
        prev = cur;
        cur = m_Path[i];
        ++i;
    }
    if (i == m_NPath)
        return false;
    // The end points first, so that a failed hand-over leaves the corridor as it was.
    float start[3], end[3];
    if (NavStatusFailed(navquery->GetAttachedNavMesh()->GetOffMeshConnectionPolyEndPoints(prev, cur, start, end)))
        return false;
    std::memmove(m_Path, m_Path + i, sizeof(PolyRef) * std::size_t(m_NPath - i));
    m_NPath -= i;
    VecCopy(startPos, start);
    VecCopy(endPos, end);
    VecCopy(m_Pos, end);
    return true;
}

bool PathCorridor::IsStale() const
{
    // A corridor in zeroed memory has no mesh and version 0, so it reads as stale until Init
    // succeeds.
    return !(m_Version != 0 && m_Nav && m_Version == m_Nav->GetChangeCounter());
}

void PathCorridor::MarkStale(bool stale)
{
    m_Version = stale || m_Nav == nullptr ? 0 : m_Nav->GetChangeCounter();
}

void PathCorridor::SetValid(bool valid)
{
    m_Flags = std::uint8_t(valid ? (m_Flags | kValid) : (m_Flags & ~kValid));
}

void PathCorridor::SetPartial(bool partial)
{
    m_Flags = std::uint8_t(partial ? (m_Flags | kPartial) : (m_Flags & ~kPartial));
}

void PathCorridor::SetPos(const float* pos)
{
    // Only the point changes. m_Path is not adjusted, so pos has to lie on the first polygon for
    // the two to agree.
    VecCopy(m_Pos, pos);
}
