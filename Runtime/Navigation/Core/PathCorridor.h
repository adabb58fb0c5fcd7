#pragma once
// The path an agent follows: its position, its target and the polygons from
// the one under the agent to the target's. The corridor is kept valid while
// both move (trimmed at the front, extended at the back), gives the next
// corners to steer to, shortens itself where a straighter or cheaper way
// shows, and hands the agent over off-mesh connections. It remembers the
// mesh's change counter from when its path was made, so a path across a
// run-time link that has changed since is known to be stale.
//
//   PathCorridor corridor;
//   corridor.Init(&mesh, 256);
//   corridor.Reset(startRef, startPos);
//   corridor.SetCorridor(target, query, path, pathCount, false);
//   float corners[3 * 3]; unsigned char flags[3]; PolyRef polys[3]; int count;
//   corridor.FindCorners(corners, flags, polys, &count, 3, query);
//   corridor.MovePosition(newPos, query, filter);
//
// A corridor that is all zero is a valid empty one, so agents can live in
// zeroed memory. MovePosition and MoveTargetPosition need only the query's
// tiny node pool (crowd worker queries have no other); OptimizePathTopology
// uses its main pool.

#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/NavStatus.h"

#include <cstdint>

class NavMeshQuery;
class TiledNavMesh;
struct QueryFilter;

class PathCorridor
{
public:
    static constexpr std::uint8_t kValid = 1;
    static constexpr std::uint8_t kPartial = 2;

    PathCorridor();
    ~PathCorridor();
    PathCorridor(const PathCorridor&) = delete;
    PathCorridor& operator=(const PathCorridor&) = delete;

    // Room for maxPath references; false (an empty corridor) when memory runs out or maxPath < 1.
    bool Init(const TiledNavMesh* nav, int maxPath);
    void Destroy();

    void Reset(PolyRef ref, const float* pos);
    // path[0 .. npath - 1] (at most maxPath kept); the target takes the height
    // of the last polygon under it when there is one. The version stays.
    void SetCorridor(const float* target, const NavMeshQuery* navquery, const PolyRef* path, int npath, bool partial);
    void MoveToTargetEnd();

    // At most maxCorners corners of the straight path to the target, without
    // those within 0.01 of the position, and up to the first off-mesh
    // connection. NavStatusPartialResult when the straight path was.
    // cornerFlags is required, cornerPolys may be null.
    NavStatus FindCorners(float* cornerVerts, unsigned char* cornerFlags, PolyRef* cornerPolys, int* ncorners,
                          int maxCorners, const NavMeshQuery* navquery) const;
    // Cuts the front of the path short when next can be seen from the position.
    void OptimizePathVisibility(const float* next, const NavMeshQuery* navquery, const QueryFilter& filter);
    // A search of at most 8 iterations for a shorter start of the path; true when it found one.
    bool OptimizePathTopology(NavMeshQuery* navquery, const QueryFilter& filter);

    void MovePosition(const float* npos, NavMeshQuery* navquery, const QueryFilter& filter);
    void MoveTargetPosition(const float* npos, NavMeshQuery* navquery, const QueryFilter& filter);
    // The connection must lie inside the path (not at its end): the path then
    // starts after it, the position is its end. False changes nothing.
    bool MoveOverOffMeshConnection(PolyRef offMeshRef, float* startPos, float* endPos,
                                   const NavMeshQuery* navquery);

    // True unless the path was made at the mesh's present change counter (and not marked stale).
    bool IsStale() const;
    // true: stale until set again; false: current as of the mesh's change counter now.
    void MarkStale(bool stale);
    void SetValid(bool valid);
    void SetPartial(bool partial);
    bool IsValid() const { return (m_Flags & kValid) != 0; }
    bool IsPartial() const { return (m_Flags & kPartial) != 0; }
    void SetVersion(std::uint32_t version) { m_Version = version; }
    std::uint32_t GetVersion() const { return m_Version; }

    const float* GetPos() const { return m_Pos; }
    const float* GetTarget() const { return m_Target; }
    void SetPos(const float* pos);
    PolyRef GetFirstPoly() const { return m_NPath ? m_Path[0] : 0; }
    PolyRef GetLastPoly() const { return m_NPath ? m_Path[m_NPath - 1] : 0; }
    const PolyRef* GetPath() const { return m_Path; }
    int GetPathCount() const { return m_NPath; }
    int GetMaxPath() const { return m_MaxPath; }

private:
    // The position (front) or the target moved along the surface, the path joined up.
    void MoveEnd(bool front, const float* npos, NavMeshQuery* navquery, const QueryFilter& filter);

    float m_Pos[3];
    float m_Target[3];
    const TiledNavMesh* m_Nav;
    PolyRef* m_Path;
    int m_NPath;
    int m_MaxPath;
    std::uint8_t m_Flags;
    std::uint32_t m_Version;  // 0: stale whatever the mesh says
};

// Joining a corridor's path with the polygons a move visited, in place. Each
// returns the new count, never more than maxPath; a path with no polygon in
// common with visited is left as it is.
//
// The start moved along visited (from the old first polygon to the new one):
// the new path begins with visited in reverse, up to where path and visited
// meet. [P, S] after visiting [P, Q, R] is [R, Q, P, S].
int MergeCorridorStartMoved(PolyRef* path, int npath, int maxPath, const PolyRef* visited, int nvisited);
// The end moved along visited: what visited adds after the first polygon they share is appended.
int MergeCorridorEndMoved(PolyRef* path, int npath, int maxPath, const PolyRef* visited, int nvisited);
// A shortcut visited from the start: visited up to where it meets the path replaces the path's start.
int MergeCorridorStartShortcut(PolyRef* path, int npath, int maxPath, const PolyRef* visited, int nvisited);
