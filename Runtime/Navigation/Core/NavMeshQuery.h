#pragma once
// Searches and queries on a TiledNavMesh. A query object owns the working
// memory of its searches, allocated once when it is made: a main node pool
// and open list for path and boundary searches, and a tiny pool of 64 nodes
// for the local walks (moving along the surface, neighbourhoods). Nothing a
// query does afterwards allocates, and it never logs: results are NavStatus
// words. One thread uses a query at a time; several queries may share a mesh
// as long as nothing changes the mesh meanwhile.
//
//   NavMeshQuery* query = CreateNavMeshQuery(&mesh, 2048);
//   QueryFilter filter;
//   PolyRef start, end;
//   float startPt[3], endPt[3];
//   query->FindNearestPoly(a, extents, filter, &start, startPt);
//   query->FindNearestPoly(b, extents, filter, &end, endPt);
//   query->BeginPathSearch(start, end, startPt, endPt, &filter);
//   query->UpdatePathSearch(1 << 30, nullptr);
//   PolyRef path[256];
//   int count;
//   query->EndPathSearch(path, &count, 256);
//   float corners[16 * 3];
//   int cornerCount;
//   query->FindStraightPath(startPt, endPt, path, count, corners, nullptr, nullptr, &cornerCount, 16);
//   DestroyNavMeshQuery(query);
//
// Only the links stored in tiles and their off-mesh connections are followed
// by the local queries (raycasts, surface moves, boundaries, neighbourhoods);
// the path search also takes run-time off-mesh links.

#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/NavStatus.h"
#include "Runtime/Navigation/Core/NodePool.h"
#include "Runtime/Navigation/Core/NodeQueue.h"

#include <cstdint>

class HeightProvider;
class TiledNavMesh;
struct QueryFilter;

// Point flags of a straight path.
constexpr unsigned char kStraightPathStart = 1;
constexpr unsigned char kStraightPathEnd = 2;
constexpr unsigned char kStraightPathOffMeshConnection = 4;

class NavMeshQuery
{
public:
    static constexpr int kTinyPoolNodes = 64;
    static constexpr int kTinyPoolBuckets = 32;
    // Polygons a local walk keeps waiting at once.
    static constexpr int kMaxLocalStack = 48;

    NavMeshQuery();
    ~NavMeshQuery();
    NavMeshQuery(const NavMeshQuery&) = delete;
    NavMeshQuery& operator=(const NavMeshQuery&) = delete;

    // maxNodes 0 (local walks only: no path or boundary search) or 4..65535.
    // 0x80000004 when memory runs out, 0x80000008 for another count.
    NavStatus Init(const TiledNavMesh* nav, int maxNodes);

    void SetHeightProvider(const HeightProvider* provider) { m_HeightProvider = provider; }
    const HeightProvider* GetHeightProvider() const { return m_HeightProvider; }
    const TiledNavMesh* GetAttachedNavMesh() const { return m_Nav; }
    NodePool* GetNodePool() { return m_NodePool.GetMaxNodes() ? &m_NodePool : nullptr; }
    const NodePool* GetNodePool() const { return m_NodePool.GetMaxNodes() ? &m_NodePool : nullptr; }

    // A run-time link passes when its area's bit is in the include mask and it
    // still has links; anything else when it is a polygon whose flags pass.
    bool PassFilter(PolyRef ref, const QueryFilter& filter) const;
    // 0xFFFF for a reference that names no polygon.
    std::uint32_t GetPolyFlags(PolyRef ref) const;

    // ---- Nearest polygon, closest points and heights ----

    // The polygon passing the filter nearest to center among those overlapping
    // the box, and its nearest point (with the surface height under it).
    // Success with reference 0 and (0, 0, 0) when there is none.
    NavStatus FindNearestPoly(const float* center, const float* extents, const QueryFilter& filter,
                              PolyRef* nearestRef, float* nearestPt) const;
    // Ground polygons: pos clamped onto the polygon in x/z with the surface
    // height there; off-mesh polygons: the nearer of the two ends (the end on a tie).
    NavStatus ClosestPointOnPoly(PolyRef ref, const float* pos, float* closest) const;
    // pos itself when inside in x/z, else the nearest point of the polygon's edges.
    NavStatus ClosestPointOnPolyBoundary(PolyRef ref, const float* pos, float* closest) const;
    NavStatus GetPolyHeight(PolyRef ref, const float* pos, float* height) const;

    void ClosestPointOnPolyLocal(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                 float* closest) const;
    static void ClosestPointOnPolyBoundaryLocal(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                                float* closest);
    // The height provider's answer when one is installed, else the detail triangles.
    NavStatus GetPolyHeightLocal(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                 float* height) const;
    static NavStatus GetDetailHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                     float* height);
    // The polygon's own fan (vertex 0, i - 1, i).
    static NavStatus GetPolyFanHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                      float* height);

    // ---- Path search (A* over polygons, in slices) ----

    // The filter is kept until the search ends. Success at once when start and
    // end are one polygon, else in progress.
    NavStatus BeginPathSearch(PolyRef startRef, PolyRef endRef, const float* startPos, const float* endPos,
                              const QueryFilter* filter);
    // At most maxIter nodes expanded. doneIters may be null.
    NavStatus UpdatePathSearch(int maxIter, int* doneIters);
    // The polygons from the start to the end, or to the node nearest to the
    // end (NavStatusPartialResult); NavStatusBufferTooSmall once maxPath are
    // written. A search still running may be ended: the best path so far.
    NavStatus EndPathSearch(PolyRef* path, int* pathCount, int maxPath);
    // As EndPathSearch, but to the furthest polygon of existing the search reached.
    NavStatus EndPathSearchPartial(const PolyRef* existing, int existingCount, PolyRef* path, int* pathCount,
                                   int maxPath);
    NavStatus GetPathSearchStatus() const { return m_Search.status; }

    // ---- Portals and straight path ----

    // The shared part of the edge between two neighbouring polygons, or a
    // single point where an off-mesh connection or run-time link is entered or
    // left. Types: 0 ground, 1 off-mesh (either type pointer may be null).
    NavStatus GetPortalPoints(PolyRef from, PolyRef to, float* left, float* right, unsigned char* fromType,
                              unsigned char* toType) const;
    // A null polygon stands for a run-time link.
    NavStatus GetPortalPointsLocal(PolyRef from, const NavMeshPoly* fromPoly, const NavMeshTile* fromTile, PolyRef to,
                                   const NavMeshPoly* toPoly, const NavMeshTile* toTile, float* left,
                                   float* right) const;
    // The corners of a polygon path by the funnel method: points (3 floats
    // each), their flags (kStraightPath...) and the polygon each enters (0 at
    // the end). flags and refs may be null; maxPoints at least 1.
    NavStatus FindStraightPath(const float* startPos, const float* endPos, const PolyRef* path, int pathSize,
                               float* points, unsigned char* flags, PolyRef* refs, int* count, int maxPoints) const;

    // ---- Raycasts and local surface queries ----

    // Walks the segment along the surface. t: FLT_MAX when the end is reached,
    // else the fraction at which a wall stopped it (hitPos on the wall, with the
    // wall's height, and its normal). The crossed polygons go to path (may be null).
    NavStatus Raycast(PolyRef startRef, const float* startPos, const float* endPos, const QueryFilter& filter,
                      float* t, float* hitPos, float* hitNormal, PolyRef* path, int* pathCount, int maxPath) const;
    // Walks the segment summing area cost × length per polygon. t 1 when the end
    // is reached; a polygon the filter excludes stops it with cost FLT_MAX and
    // that polygon's flags as hitMask; a wall stops it with mask 0. Every output
    // after t may be null.
    NavStatus RaycastWithCost(PolyRef startRef, const float* startPos, const float* endPos, const QueryFilter& filter,
                              float* t, float* hitNormal, std::uint32_t* hitMask, float* cost,
                              float* hitHeight) const;
    // Moves from startPos toward endPos, sliding along walls: endPos itself when
    // it lies in a reachable polygon within the circle through both, else the
    // wall point nearest to it. visited: the polygons from start to the result.
    // Uses the tiny pool only.
    NavStatus MoveAlongSurface(PolyRef startRef, const float* startPos, const float* endPos,
                               const QueryFilter& filter, float* resultPos, PolyRef* visited, int* visitedCount,
                               int maxVisited);
    // The nearest wall or excluded polygon from centerPos (a Dijkstra search on
    // distance to edges): its mask (0 for a wall), normal and nearest point.
    NavStatus FindNearestBoundary(PolyRef startRef, const float* centerPos, const QueryFilter& filter,
                                  std::uint32_t* hitMask, float* hitNormal, float* hitPos);
    // The polygons reachable from startRef through portals within radius that
    // do not overlap one another. resultParents may be null. Tiny pool only.
    NavStatus FindLocalNeighbourhood(PolyRef startRef, const float* centerPos, float radius,
                                     const QueryFilter& filter, PolyRef* resultRefs, PolyRef* resultParents,
                                     int* resultCount, int maxResult);
    // Wall segments of a polygon (6 floats each); with segmentRefs also its
    // portals, each with the polygon behind it (walls 0).
    NavStatus GetPolyWallSegments(PolyRef ref, const QueryFilter& filter, float* segmentVerts, PolyRef* segmentRefs,
                                  int* segmentCount, int maxSegments) const;
    bool GetPolyEdge(PolyRef ref, int edgeIndex, float* va, float* vb) const;

private:
    struct SlicedSearch
    {
        NavStatus status;
        SearchNode* lastBestNode;
        float lastBestNodeCost;
        PolyRef startRef;
        PolyRef endRef;
        float startPos[3];
        float endPos[3];
        const QueryFilter* filter;
    };

    void ResetSearch();
    // What a search expands from its best node, found once per pop.
    struct Expansion
    {
        SearchNode* best;
        const NavMeshTile* tile;
        const NavMeshPoly* poly;  // null for a run-time link
        PolyRef parentRef;
        float costFactor;         // of the polygon or link being left
        float endCostFactor;      // of the end polygon
    };
    // tileLink: the tile's link being followed (null for an extra link).
    void ExpandLink(const Expansion& from, PolyRef neighbour, const NavMeshLink* tileLink);
    // The portal of a link between two ground polygons; false for a link whose edge the polygon lacks.
    static bool GroundPortal(const NavMeshTile* tile, const NavMeshPoly* poly, const NavMeshLink& link, float* left,
                             float* right);
    bool HasSearchToEnd() const;
    // The path from the start to node (just the start for null), details, the search state zeroed.
    NavStatus FinishPathSearch(const SearchNode* node, NavStatus details, PolyRef* path, int* pathCount, int maxPath);
    // A local walk's start: the tiny pool cleared, the start node closed and the walk's first entry.
    SearchNode* StartLocalWalk(PolyRef startRef);
    // The polygon ids from the start to node, at most maxPath; true when the buffer filled.
    static bool WriteChain(const NodePool& pool, const SearchNode* node, PolyRef* path, int* pathCount, int maxPath);

    const TiledNavMesh* m_Nav;
    const HeightProvider* m_HeightProvider;
    SlicedSearch m_Search;
    NodePool m_TinyNodePool;
    NodePool m_NodePool;
    NodeQueue m_OpenList;
};

// A query of the mesh; null when maxNodes is out of range or memory runs out.
NavMeshQuery* CreateNavMeshQuery(const TiledNavMesh* nav, int maxNodes);
void DestroyNavMeshQuery(NavMeshQuery* query);
