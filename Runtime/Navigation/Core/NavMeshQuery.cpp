// The query object, its filter, and putting points onto the mesh: nearest
// polygons, closest points and surface heights.

#include "Runtime/Navigation/Core/NavMeshQuery.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Navigation/Core/HeightProvider.h"
#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQueryHelpers.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cfloat>
#include <cstring>
#include <new>

using navquery::CopyPolyVerts;
using navquery::kInvalidParam;

// Builds a query over a tiled mesh and answers where points lie on its surface. CreateNavMeshQuery
// allocates, constructs and runs Init; DestroyNavMeshQuery undoes all of it. Queries that take a
// polygon reference resolve it to a tile and polygon, then hand over to a Local form. For a ground
// polygon, a closest point comes from clamping the position in x/z and then replacing its y with a
// surface height, taken from the height provider or the detail triangles, with the polygon's own
// fan as fallback on tiles flagged as lacking detail heights. FindNearestPoly applies the same
// steps to the polygons the mesh hands it and keeps the nearest.
NavMeshQuery::NavMeshQuery() : m_Nav(nullptr), m_HeightProvider(nullptr), m_Search()
{
}

NavMeshQuery::~NavMeshQuery() = default;

// The mesh is held as a bare pointer and never freed here, so it must outlive every use of the
// query. The tiny pool is set up for any accepted count; the main pool and open list only for a
// nonzero one.
NavStatus NavMeshQuery::Init(const TiledNavMesh* nav, int maxNodes)
{
    m_Nav = nav;
    ResetSearch();
    if (maxNodes != 0 && (maxNodes < 4 || maxNodes > NodePool::kMaxNodes))
        return kInvalidParam;
    if (!m_TinyNodePool.Init(kTinyPoolNodes, kTinyPoolBuckets))
        return NavStatusFailure | NavStatusOutOfMemory;
    if (maxNodes == 0)
        return NavStatusSuccess;
    // The pool's bucket count is derived from a quarter of the nodes, 512 for 2048. The lower
    // limit of 4 checked above keeps that quotient at 1 or more.
    if (!m_NodePool.Init(maxNodes, int(NextPowerOfTwo(std::uint32_t(maxNodes / 4)))) || !m_OpenList.Init(maxNodes))
        return NavStatusFailure | NavStatusOutOfMemory;
    return NavStatusSuccess;
}

// The object is built by placement new in NAV_ALLOC_ARRAY memory, so release it with
// DestroyNavMeshQuery, not with delete.
NavMeshQuery* CreateNavMeshQuery(const TiledNavMesh* nav, int maxNodes)
{
    void* memory = NAV_ALLOC_ARRAY(NavMeshQuery, sizeof(NavMeshQuery));
    if (memory == nullptr)
        return nullptr;
    std::memset(memory, 0, sizeof(NavMeshQuery));
    NavMeshQuery* query = new (memory) NavMeshQuery();
    // Init can fail after the tiny pool is set up, so the full destroy path runs here, destructor
    // included, rather than a plain free.
    if (NavStatusFailed(query->Init(nav, maxNodes)))
    {
        DestroyNavMeshQuery(query);
        return nullptr;
    }
    return query;
}

void DestroyNavMeshQuery(NavMeshQuery* query)
{
    if (query == nullptr)
        return;
    query->~NavMeshQuery();
    NAV_FREE(query);
}

// Clearing by bytes works because the search state holds only plain values and pointers; it also
// drops the filter pointer. The node pools and open list are not touched.
void NavMeshQuery::ResetSearch()
{
    std::memset(&m_Search, 0, sizeof(m_Search));
}

bool NavMeshQuery::PassFilter(PolyRef ref, const QueryFilter& filter) const
{
    // Run-time links are tried first because they are judged by area, not by polygon flags: with
    // includeFlags 0x8, area 3 passes and area 2 does not.
    if (const DynamicOffMeshLink* link = m_Nav->GetDynamicOffMeshLink(ref))
        return ((filter.includeFlags >> link->area) & 1u) != 0;
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (m_Nav->GetTileAndPolyByRef(ref, &tile, &poly) != NavStatusSuccess)
        return false;
    return filter.PassFlags(poly->flags);
}

std::uint32_t NavMeshQuery::GetPolyFlags(PolyRef ref) const
{
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (m_Nav->GetTileAndPolyByRef(ref, &tile, &poly) != NavStatusSuccess)
        return 0xFFFFu;
    return poly->flags;
}

namespace
{
// The best candidate lives in the members, so it carries over if polygons arrive in several
// Process calls. Query, filter and center are borrowed and must stay valid while the finder is in
// use.
class NearestPolyFinder : public PolyQueryCallback
{
public:
    NearestPolyFinder(const NavMeshQuery& query, const QueryFilter& filter, const float* center)
        : m_Query(query), m_Filter(filter), m_Center(center)
    {
    }

    void Process(const NavMeshTile* tile, const NavMeshPoly* const* polys, const PolyRef*, int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            const NavMeshPoly* poly = polys[i];
            if (!m_Filter.PassFlags(poly->flags))
                continue;
            float pt[3];
            NavMeshQuery::ClosestPointOnPolyBoundaryLocal(tile, poly, m_Center, pt);
            // The height is looked up under the clamped point, not under the center, which may lie
            // outside the polygon. Without a height, pt keeps the y the boundary step gave it.
            float h;
            if (NavStatusSucceeded(m_Query.GetPolyHeightLocal(tile, poly, pt, &h)))
                pt[1] = h;
            else if ((tile->header->flags & kNavMeshTileNoDetailHeights) &&
                     NavStatusSucceeded(NavMeshQuery::GetPolyFanHeight(tile, poly, pt, &h)))
                pt[1] = h;
            // Distance is measured in 3D after the height is set, so stacked floors are told
            // apart: a center at y 2 above a floor at 0 and below one at 5 scores 4 and 9, and the
            // lower floor wins. On a tie the earlier polygon stays.
            const float d = VecDistSqr(m_Center, pt);
            if (d < m_NearestDistanceSqr)
            {
                m_NearestDistanceSqr = d;
                // The polygon's index is OR-ed into the tile's reference; the subtraction requires
                // poly to point into this tile's polys array.
                m_NearestRef = m_Query.GetAttachedNavMesh()->GetTileRef(tile) | PolyRef(poly - tile->polys);
                VecCopy(m_NearestPoint, pt);
            }
        }
    }

    const NavMeshQuery& m_Query;
    const QueryFilter& m_Filter;
    const float* m_Center;
    float m_NearestDistanceSqr = FLT_MAX;
    PolyRef m_NearestRef = 0;
    float m_NearestPoint[3] = {0, 0, 0};
};
} // namespace

// Both outputs are optional and are written whatever the status, so test the reference for 0
// before using the point.
NavStatus NavMeshQuery::FindNearestPoly(const float* center, const float* extents, const QueryFilter& filter,
                                        PolyRef* nearestRef, float* nearestPt) const
{
    NearestPolyFinder finder(*this, filter, center);
    const NavStatus status = m_Nav->QueryPolygons(center, extents, &finder);
    if (nearestRef)
        *nearestRef = finder.m_NearestRef;
    if (nearestPt)
        VecCopy(nearestPt, finder.m_NearestPoint);
    return status;
}

void NavMeshQuery::ClosestPointOnPolyBoundaryLocal(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                                   float* closest)
{
    float verts[kNavMeshMaxVertsPerPoly * 3];
    float edgeDist[kNavMeshMaxVertsPerPoly];
    float edgeT[kNavMeshMaxVertsPerPoly];
    const int count = CopyPolyVerts(tile, poly, verts);
    // Inside the polygon in x/z, pos is returned whole, keeping its own y; callers that want the
    // surface must look up the height afterwards.
    if (DistancePtPolyEdgesSqr(pos, verts, count, edgeDist, edgeT))
    {
        VecCopy(closest, pos);
        return;
    }
    // The first of equally near edges wins.
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (edgeDist[i] < edgeDist[best])
            best = i;
    // The modulo closes the loop: in a four-sided polygon edge 3 runs from vertex 3 back to vertex
    // 0. The y is interpolated too, so a parameter of 0.25 on an edge rising from 0 to 2 gives
    // 0.5.
    VecLerp(closest, &verts[best * 3], &verts[((best + 1) % count) * 3], edgeT[best]);
}

namespace
{
// The local form on the polygon ref names; 0x80000008 when it names none.
template <typename Local>
NavStatus OnPolygon(const TiledNavMesh& nav, PolyRef ref, Local&& local)
{
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (nav.GetTileAndPolyByRef(ref, &tile, &poly) != NavStatusSuccess)
        return kInvalidParam;
    return local(tile, poly);
}
} // namespace

NavStatus NavMeshQuery::ClosestPointOnPolyBoundary(PolyRef ref, const float* pos, float* closest) const
{
    return OnPolygon(*m_Nav, ref, [&](const NavMeshTile* tile, const NavMeshPoly* poly) {
        ClosestPointOnPolyBoundaryLocal(tile, poly, pos, closest);
        return NavStatusSuccess;
    });
}

// Succeeds once the reference resolves, even when no surface height was found; closest is left
// unwritten when it does not resolve.
NavStatus NavMeshQuery::ClosestPointOnPoly(PolyRef ref, const float* pos, float* closest) const
{
    return OnPolygon(*m_Nav, ref, [&](const NavMeshTile* tile, const NavMeshPoly* poly) {
        ClosestPointOnPolyLocal(tile, poly, pos, closest);
        return NavStatusSuccess;
    });
}

void NavMeshQuery::ClosestPointOnPolyLocal(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                           float* closest) const
{
    if (poly->GetType() == kNavMeshPolyTypeOffMeshConnection)
    {
        // One end or the other, never a point between; the end on a tie.
        const float* start = &tile->verts[poly->verts[0] * 3];
        const float* end = &tile->verts[poly->verts[1] * 3];
        VecCopy(closest, VecDistSqr(pos, start) < VecDistSqr(pos, end) ? start : end);
        return;
    }
    // Clamping must come first: the height lookups below read x/z from closest, and a position
    // outside the polygon could miss all its triangles.
    ClosestPointOnPolyBoundaryLocal(tile, poly, pos, closest);
    float h;
    if (NavStatusSucceeded(GetPolyHeightLocal(tile, poly, closest, &h)))
        closest[1] = h;
    else if ((tile->header->flags & kNavMeshTileNoDetailHeights) &&
             NavStatusSucceeded(GetPolyFanHeight(tile, poly, closest, &h)))
        closest[1] = h;
}

// Passes on the status of the local lookup and does not try the fan, so without a provider a
// ground polygon on a tile flagged as lacking detail heights yields a failure.
NavStatus NavMeshQuery::GetPolyHeight(PolyRef ref, const float* pos, float* height) const
{
    return OnPolygon(*m_Nav, ref, [&](const NavMeshTile* tile, const NavMeshPoly* poly) {
        return GetPolyHeightLocal(tile, poly, pos, height);
    });
}

NavStatus NavMeshQuery::GetPolyHeightLocal(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                           float* height) const
{
    if (poly->GetType() == kNavMeshPolyTypeOffMeshConnection)
    {
        if (height == nullptr)
            return NavStatusSuccess;
        const float* va = &tile->verts[poly->verts[0] * 3];
        const float* vb = &tile->verts[poly->verts[1] * 3];
        // Height is blended by the share of 3D distance from the start: distances 1 and 3 give u =
        // 0.25, so ends at heights 0 and 8 give 2.
        const float d0 = VecDist(va, pos);
        const float d1 = VecDist(vb, pos);
        // Both ends on the point: its start's height rather than 0 / 0.
        const float u = d0 + d1 > 0.0f ? d0 / (d0 + d1) : 0.0f;
        *height = va[1] + (vb[1] - va[1]) * u;
        return NavStatusSuccess;
    }
    // An installed provider has the final say: if it fails, its status is returned and the detail
    // triangles are not tried.
    if (m_HeightProvider)
        return m_HeightProvider->GetHeight(tile, poly, pos, height);
    return GetDetailHeight(tile, poly, pos, height);
}

NavStatus NavMeshQuery::GetDetailHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                        float* height)
{
    // Tested before any detail array is read. This plain failure differs from the kInvalidParam
    // returned for a polygon without a detail entry, a null height or a point outside every
    // triangle.
    if (tile->header->flags & kNavMeshTileNoDetailHeights)
        return NavStatusFailure;
    // Detail meshes are parallel to the polygon array, so the polygon's position in its tile
    // selects its entry.
    const int ip = int(poly - tile->polys);
    if (ip >= tile->header->detailMeshCount || height == nullptr)
        return kInvalidParam;
    const NavMeshPolyDetail& detail = tile->detailMeshes[ip];
    for (int j = 0; j < detail.triCount; ++j)
    {
        const NavMeshDetailTri& tri = tile->detailTris[detail.triBase + j];
        const float* v[3];
        for (int k = 0; k < 3; ++k)
        {
            // Indices below vertCount name the polygon's own corners; the rest continue into the
            // detail vertices. With vertCount 5 and vertBase 40, index 7 means detail vertex 42.
            if (tri.v[k] < poly->vertCount)
                v[k] = &tile->verts[poly->verts[tri.v[k]] * 3];
            else
                v[k] = &tile->detailVerts[(detail.vertBase + (tri.v[k] - poly->vertCount)) * 3];
        }
        if (HeightInTriangle(pos, v[0], v[1], v[2], height))
            return NavStatusSuccess;
    }
    return kInvalidParam;
}

NavStatus NavMeshQuery::GetPolyFanHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                         float* height)
{
    if (height == nullptr)
        return kInvalidParam;
    // Fewer than three vertices span no triangle, so there is no surface to measure.
    if (poly->vertCount <= 2)
        return NavStatusFailure;
    const float* v0 = &tile->verts[poly->verts[0] * 3];
    // Because the polygon is convex, triangles sharing vertex 0 cover it: five vertices give (0,
    // 1, 2), (0, 2, 3) and (0, 3, 4). The first one containing pos sets the height.
    for (int i = 2; i < poly->vertCount; ++i)
        if (HeightInTriangle(pos, v0, &tile->verts[poly->verts[i - 1] * 3], &tile->verts[poly->verts[i] * 3], height))
            return NavStatusSuccess;
    return NavStatusFailure;
}
