// Navigation mesh data: a tile set ('MSET') or a single tile ('DNAV'). The
// first byte picks which (bit 0: a single tile) and whether its byte order is
// converted before use (bit 1); the second byte is the length of a stream of
// point bytes at the end of the input, the rest is the data. The data is
// loaded (a tile into a mesh made for it, added, added again to its occupied
// cell); then boxes are queried, nearest polygons found, stored connections
// activated and costed, run-time links added and removed between points from
// the stream, tiles removed, re-added under their old references and reloaded
// from the set. After every change every link of the mesh must lead to a live
// polygon or run-time link, and every list must end. On every mesh it loads
// the queries run between points from the stream: nearest polygons, a whole
// and a sliced path search with their straight paths, both raycasts, moves
// along the surface, boundaries, neighbourhoods and wall segments; whatever
// they hand back must name live polygons and fit its buffer. A path corridor
// then walks each path found: corners, moves of the agent and its target,
// both shortenings, off-mesh hand-overs and the agent's local boundary; and a
// small crowd with a run-time link runs a few updates on the mesh. Last,
// hulls of boxes from the stream are carved into every tile, and each
// carved tile must pass the mesh's checks when it replaces the old one.

#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/LocalBoundary.h"
#include "Runtime/Navigation/Core/NavMeshSwap.h"
#include "Runtime/Navigation/Core/PathCorridor.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Navigation/Carving/CarveClip.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// One stream is passed by reference through the whole run, so each byte taken shifts all the
// choices after it. Adding, dropping or reordering a read changes what an existing input does. The
// bytes aren't copied, so they must outlive the stream.
class PointStream
{
public:
    PointStream(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // The supply never runs dry: three bytes a, b, c come back as a, b, c, a, b and so on. With no
    // bytes at all, the counter times 37 stands in, giving 0, 37, 74, up to 222 and then 3, as the
    // product wraps at 256.
    uint8_t Byte() { return m_Size ? m_Data[m_At++ % m_Size] : uint8_t(m_At++ * 37); }
    // A point inside (and a little beyond) the box, or now and then raw float bits.
    void Point(const float* bmin, const float* bmax, float* p)
    {
        // The marker byte is spent either way and is never used as a coordinate. An ordinary point
        // therefore takes four bytes and a raw one thirteen.
        if (Byte() == 0xFF)
        {
            for (int i = 0; i < 3; ++i)
            {
                uint32_t bits = uint32_t(Byte()) | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24;
                // Copying the bit pattern, rather than converting the number, lets NaNs,
                // infinities and denormals through as coordinates, so callers can't assume that a
                // point is finite.
                std::memcpy(&p[i], &bits, 4);
            }
            return;
        }
        for (int i = 0; i < 3; ++i)
        {
            const float span = bmax[i] - bmin[i];
            // Byte 0 lands a tenth of the span below the box and byte 255 a tenth above it. On an
            // axis from 0 to 10 that is -1 to 11, and byte 51 gives -1 + 0.2 * 12 = 1.4.
            p[i] = bmin[i] - 0.1f * span + (float(Byte()) / 255.0f) * 1.2f * span;
        }
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// Receives the batches of QueryPolygons and checks each one as it arrives, while the tile and
// polygon pointers can still be compared with each other.
class CountPolys : public PolyQueryCallback
{
public:
    void Process(const NavMeshTile* tile, const NavMeshPoly* const* polys, const PolyRef* refs, int count) override
    {
        if (count < 1 || count > TiledNavMesh::kQueryBatch)
            abort();
        for (int i = 0; i < count; ++i)
        {
            // Each pointer must fall in the half-open range of the tile's own polygon array, and
            // be of the ground type. The range is tested first, so a stray pointer aborts before
            // GetType reads through it.
            if (polys[i] < tile->polys || polys[i] >= tile->polys + tile->header->polyCount ||
                polys[i]->GetType() != kNavMeshPolyTypeGround)
                abort();
            m_Last = refs[i];
            ++m_Count;
        }
    }
    // Stays 0 when no batch arrives, which Query reads as nothing found and so doesn't check as a
    // reference.
    PolyRef m_Last = 0;
    int m_Count = 0;
};

// Every link leads somewhere that exists, and every list ends.
void CheckLinks(const TiledNavMesh& mesh)
{
    // Each slot is visited, since a slot without a header is just empty and later ones may still
    // hold tiles.
    for (int t = 0; t < mesh.GetMaxTiles(); ++t)
    {
        const NavMeshTile* tile = mesh.GetTile(t);
        if (!tile->header)
            continue;
        for (int p = 0; p < tile->header->polyCount; ++p)
        {
            int steps = 0;
            for (uint32_t i = tile->polys[p].firstLink; i != kNavMeshNullLink; i = tile->links[i].next)
            {
                // Both tests come before links[i] is read, here and in the loop's step. A tile
                // with room for 6 links can't have a chain longer than 6, so index 6 or a seventh
                // step aborts; that is how a cycle is caught instead of looping for ever.
                if (i >= uint32_t(tile->header->maxLinkCount) || ++steps > tile->header->maxLinkCount)
                    abort();
                if (!mesh.IsValidPolyRef(tile->links[i].ref))
                    abort();
            }
            // The tile's reference with the polygon index in its low bits names the polygon.
            // Run-time links hang on a list of their own, apart from the stored links, and each
            // entry here must resolve to a live run-time link, not to a polygon.
            const PolyRef ref = mesh.GetTileRef(tile) | PolyRef(p);
            steps = 0;
            for (const NavMeshLink* link = mesh.GetFirstExtraLink(tile, ref); link; link = mesh.GetNextExtraLink(tile, link))
            {
                if (++steps > mesh.GetTileDynamicData(t)->linkCapacity || !mesh.GetDynamicOffMeshLink(link->ref))
                    abort();
            }
        }
        const TileDynamicData* dynamic = mesh.GetTileDynamicData(t);
        int records = 0;
        // The opposite direction: from each run-time link's record to the places it leads, which
        // must be real polygons. Records are chained by index with -1 as the end, and a walk
        // longer than the tile's record capacity means a cycle.
        for (int32_t r = dynamic->firstRecord; r != -1; r = dynamic->records[r].next)
        {
            if (++records > dynamic->recordCapacity)
                abort();
            // The next index is cast to a signed type so that an end marker of all one bits meets
            // the test against -1.
            for (int32_t l = dynamic->records[r].firstLink; l != -1; l = int32_t(dynamic->links[l].next))
                if (!mesh.IsValidPolyRef(dynamic->links[l].ref))
                    abort();
        }
    }
}

// The union of every tile's bounds.
bool MeshBounds(const TiledNavMesh& mesh, float* bmin, float* bmax)
{
    bool any = false;
    for (int t = 0; t < mesh.GetMaxTiles(); ++t)
    {
        const NavMeshTileHeader* header = mesh.GetTile(t)->header;
        if (!header)
            continue;
        // The first loaded tile seeds the box, as the caller's arrays arrive unset. It then goes
        // through the minimum and maximum below as well, which leaves it unchanged.
        if (!any)
        {
            VecCopy(bmin, header->bmin);
            VecCopy(bmax, header->bmax);
            any = true;
        }
        VecMin(bmin, header->bmin);
        VecMax(bmax, header->bmax);
    }
    // False means that no slot holds a tile and that bmin and bmax were never written, so callers
    // must return before using them.
    return any;
}

void Query(TiledNavMesh& mesh, PointStream& points)
{
    float bmin[3], bmax[3];
    if (!MeshBounds(mesh, bmin, bmax))
        return;
    for (int q = 0; q < 4; ++q)
    {
        float center[3], extents[3];
        points.Point(bmin, bmax, center);
        // Half-sizes run from 0 to about 15.94 in steps of a sixteenth, so a box may be flat on
        // one or more axes.
        for (int i = 0; i < 3; ++i)
            extents[i] = float(points.Byte()) / 16.0f;
        CountPolys counted;
        // Success is demanded even when the box touches nothing or its centre came from raw float
        // bits; an empty result is not a failure.
        if (mesh.QueryPolygons(center, extents, &counted) != NavStatusSuccess)
            abort();
        if (counted.m_Last && !mesh.IsValidPolyRef(counted.m_Last))
            abort();
        int tx, ty;
        mesh.CalcTileLoc(center, &tx, &ty);
        // The neighbour calls below write into this same array, so the tiles of the cell itself
        // must be used before them.
        const NavMeshTile* tiles[TiledNavMesh::kMaxTilesPerCell];
        const int count = mesh.GetTilesAt(tx, ty, tiles, TiledNavMesh::kMaxTilesPerCell);
        for (int i = 0; i < count; ++i)
        {
            float nearest[3];
            const PolyRef ref = mesh.FindNearestPolyInTile(tiles[i], center, extents, nearest);
            if (ref && !mesh.IsValidPolyRef(ref))
                abort();
        }
        for (int side = 0; side < 8; ++side)
            mesh.GetNeighbourTilesAt(tx, ty, side, tiles, TiledNavMesh::kMaxTilesPerCell);
    }
}

void UseStoredConnections(TiledNavMesh& mesh, PointStream& points)
{
    // Costs differ per area, 1 for area 0, 2 for area 1 and so on.
    float costs[kNavMeshMaxAreas];
    for (int i = 0; i < kNavMeshMaxAreas; ++i)
        costs[i] = 1.0f + float(i);
    for (int t = 0; t < mesh.GetMaxTiles(); ++t)
    {
        const NavMeshTile* tile = mesh.GetTile(t);
        if (!tile->header)
            continue;
        // The cap of eight per tile keeps a tile that declares a huge number of connections from
        // taking up the run.
        for (int k = 0; k < tile->header->offMeshConCount && k < 8; ++k)
        {
            const PolyRef ref = mesh.GetOffMeshConnectionRef(t, k);
            float start[3], end[3];
            mesh.GetOffMeshConnectionPolyEndPoints(mesh.GetTileRef(tile), ref, start, end);
            mesh.ActivateOffMeshConnection(ref, (points.Byte() & 1) != 0);
            // The override covers both signs: byte 0 gives -128, byte 128 gives 0 and byte 255
            // gives 127.
            mesh.SetOffMeshLinkCostOverride(ref, float(points.Byte()) - 128.0f);
            mesh.GetOffMeshLinkCost(ref, costs);
            uint32_t userId;
            int linkType, activated;
            mesh.GetOffMeshLinkInfo(ref, &userId, &linkType, &activated);
            mesh.SetOffMeshConnectionUserID(ref, userId + 1);
        }
    }
}

void UseRunTimeLinks(TiledNavMesh& mesh, PointStream& points)
{
    float bmin[3], bmax[3];
    if (!MeshBounds(mesh, bmin, bmax))
        return;
    float costs[kNavMeshMaxAreas];
    for (float& cost : costs)
        cost = 1.0f;
    // A zero entry means that no link was made, either because the loop hasn't reached it or
    // because the mesh refused the points. Both loops below skip such entries.
    PolyRef links[8] = {};
    for (int i = 0; i < 8; ++i)
    {
        float start[3], end[3];
        points.Point(bmin, bmax, start);
        points.Point(bmin, bmax, end);
        const uint8_t choice = points.Byte();
        // One byte feeds two arguments: its lowest bit the flag, the other seven a number from -8
        // to 119. Byte 21, for example, gives true and 10 - 8 = 2, so out-of-range values are
        // tried as well.
        links[i] = mesh.AddDynamicOffMeshLink(start, end, uint32_t(i + 1), (choice & 1) != 0, int(choice >> 1) - 8);
        if (!links[i])
            continue;
        const DynamicOffMeshLink* link = mesh.GetDynamicOffMeshLink(links[i]);
        if (!link)
            abort();
        const NavMeshTile* tile = mesh.GetTileByRef(links[i]);
        // Walks the link's own connections to polygons. Having been handed out by the mesh, each
        // polygon and link pair must yield end points; a failure here means that the list and the
        // link's record disagree.
        for (const NavMeshLink* own = mesh.GetFirstExtraLink(tile, links[i]); own; own = mesh.GetNextExtraLink(tile, own))
        {
            float a[3], b[3];
            if (mesh.GetOffMeshConnectionPolyEndPoints(own->ref, links[i], a, b) != NavStatusSuccess)
                abort();
            mesh.GetDynamicLinkPortal(own->ref, links[i], a, b);
            mesh.IsExtraLinkPresent(own->ref, links[i]);
        }
        mesh.SetOffMeshLinkCostOverride(links[i], float(choice) - 100.0f);
        mesh.GetOffMeshLinkCost(links[i], costs);
    }
    CheckLinks(mesh);
    // A byte is drawn just for links that exist, because the test short-circuits. The links that
    // are kept stay on the mesh on purpose of the next RunQueries in Exercise, whose paths can
    // then cross them.
    for (int i = 0; i < 8; ++i)
        if (links[i] && (points.Byte() & 1))
            mesh.RemoveDynamicOffMeshLink(links[i]);
    CheckLinks(mesh);
}

// A polygon, or a run-time link where a path may hold one.
void CheckRef(const TiledNavMesh& mesh, PolyRef ref, bool linkAllowed)
{
    if (!mesh.IsValidPolyRef(ref) && !(linkAllowed && mesh.GetDynamicOffMeshLink(ref)))
        abort();
}

// The count is checked before the first entry is read, so a count beyond the buffer aborts here
// instead of reading past it. Callers that pass linksAllowed as false require polygons alone.
void CheckRefs(const TiledNavMesh& mesh, const PolyRef* refs, int count, int max, bool linksAllowed)
{
    if (count < 0 || count > max)
        abort();
    for (int i = 0; i < count; ++i)
        CheckRef(mesh, refs[i], linksAllowed);
}

// A search to its end, in slices of sliceIters; damaged costs may keep one
// reopening nodes for long, so the fuzzer stops it after a budget.
NavStatus SearchPath(NavMeshQuery* query, PolyRef start, PolyRef end, const float* a, const float* b,
                     const QueryFilter& filter, int sliceIters, PolyRef* path, int* count, int maxPath)
{
    NavStatus status = query->BeginPathSearch(start, end, a, b, &filter);
    // The budget is charged by the slice size, not by the iterations really done, so it also
    // bounds the number of calls. Slices of 16 allow at most 1250 updates, while the caller's
    // slice of 1 << 20 uses up the budget in a single one.
    for (int spent = 0; NavStatusIsInProgress(status) && spent < 20000; spent += sliceIters)
    {
        // Starts at -1 so that an update that returns without setting it is caught by the range
        // check.
        int done = -1;
        status = query->UpdatePathSearch(sliceIters, &done);
        if (done < 0 || done > sliceIters)
            abort();
    }
    // Runs whatever the last status was, including a search that couldn't begin or ran out of
    // budget. The callers look at the count and the path, not at the returned status.
    return query->EndPathSearch(path, count, maxPath);
}

// An agent walking a path with its corridor, a few steps toward its corners.
void WalkCorridor(const TiledNavMesh& mesh, NavMeshQuery* query, NavMeshQuery* local, const QueryFilter& filter,
                  const PolyRef* path, int count, const float* start, const float* end, PointStream& points)
{
    // Half the 64 entries of the caller's path buffer, so the corridor is also handed paths longer
    // than it can hold. The path must have at least one entry, since path[0] seeds the corridor.
    constexpr int kMaxPath = 32;
    PathCorridor corridor;
    if (!corridor.Init(&mesh, kMaxPath))
        abort();
    corridor.Reset(path[0], start);
    corridor.SetCorridor(end, query, path, count, false);
    LocalBoundary boundary;
    for (int step = 0; step < 6 && corridor.GetPathCount() > 0; ++step)
    {
        float corners[4 * 3];
        unsigned char flags[4];
        PolyRef polys[4];
        int ncorners = -1;
        corridor.FindCorners(corners, flags, polys, &ncorners, 4, query);
        if (ncorners < 0 || ncorners > 4)
            abort();
        CheckRefs(mesh, corridor.GetPath(), corridor.GetPathCount(), kMaxPath, true);
        if (ncorners == 0)
            break;
        if (flags[0] & kStraightPathOffMeshConnection)
        {
            float a[3], b[3];
            corridor.MoveOverOffMeshConnection(polys[0], a, b, query);
            // Crossing a link still uses up one of the six steps, so a corridor that can't get
            // over its link doesn't keep the loop running.
            continue;
        }
        // Aims at the second corner when there is one, at index 3 because a corner takes three
        // floats, and otherwise at the only corner.
        corridor.OptimizePathVisibility(&corners[ncorners > 1 ? 3 : 0], query, filter);
        if (points.Byte() & 1)
            corridor.OptimizePathTopology(query, filter);
        float next[3];
        // The factor runs from 0 to about 1.99: byte 64 goes halfway to the first corner, 128
        // reaches it, and larger values overshoot, so the move also has to cope with a goal past
        // the corner.
        VecLerp(next, corridor.GetPos(), corners, float(points.Byte()) / 128.0f);
        // Even steps move with the full query and odd ones with the small one, as both kinds must
        // support a surface move.
        corridor.MovePosition(next, (step & 1) ? local : query, filter);
        corridor.MoveTargetPosition(end, local, filter);
        boundary.Update(corridor.GetFirstPoly(), corridor.GetPos(), float(points.Byte()) / 32.0f, local, filter);
        if (boundary.GetSegmentCount() < 0 || boundary.GetSegmentCount() > LocalBoundary::kMaxSegments)
            abort();
        CheckRefs(mesh, corridor.GetPath(), corridor.GetPathCount(), kMaxPath, true);
        corridor.IsStale();
    }
}

void RunQueries(const TiledNavMesh& mesh, PointStream& points)
{
    float bmin[3], bmax[3];
    if (!MeshBounds(mesh, bmin, bmax))
        return;
    // A small pool now and then, so that searches also run out of nodes.
    NavMeshQuery* query = CreateNavMeshQuery(&mesh, (points.Byte() & 1) ? 2048 : 4 + points.Byte() % 60);
    // Made with a node count of 0 and used for moves, neighbourhoods and boundary updates. Path
    // searches are always given the other query.
    NavMeshQuery* local = CreateNavMeshQuery(&mesh, 0);
    if (!query || !local)
        abort();
    QueryFilter filter;
    // Costs run from 0.25 to 7.25. Those below 1 can make a straight-line estimate exceed the real
    // cost, which is one way a search comes to reopen nodes.
    for (int i = 0; i < kNavMeshMaxAreas; ++i)
        filter.SetAreaCost(i, 0.25f + float(points.Byte() % 8));
    // Taken for one byte value in four. The multiplication repeats the next byte in all four
    // positions, so 0x05 becomes 0x05050505; 0 gives a mask that includes no flags.
    if (points.Byte() < 64)
        filter.SetIncludeFlags(uint32_t(points.Byte()) * 0x01010101u);

    for (int round = 0; round < 3; ++round)
    {
        float a[3], b[3], extents[3];
        points.Point(bmin, bmax, a);
        points.Point(bmin, bmax, b);
        for (float& e : extents)
            e = 0.1f + float(points.Byte()) / 8.0f;
        PolyRef start = 0, end = 0;
        float startPt[3], endPt[3];
        // Finding no polygon within reach still counts as success and is told by a reference of 0,
        // hence the separate tests below.
        if (query->FindNearestPoly(a, extents, filter, &start, startPt) != NavStatusSuccess ||
            query->FindNearestPoly(b, extents, filter, &end, endPt) != NavStatusSuccess)
            abort();
        if (start)
            CheckRef(mesh, start, false);
        if (end)
            CheckRef(mesh, end, false);
        // The rest needs a starting polygon. A missing end is let through, so the searches also
        // run with an end reference of 0.
        if (!start)
            continue;

        constexpr int kMaxPath = 64;
        PolyRef path[kMaxPath], sliced[kMaxPath];
        int count = 0, slicedCount = 0;
        SearchPath(query, start, end, startPt, endPt, filter, 1 << 20, path, &count, kMaxPath);
        CheckRefs(mesh, path, count, kMaxPath, true);
        SearchPath(query, start, end, startPt, endPt, filter, 1 + points.Byte() % 16, sliced, &slicedCount, kMaxPath);
        CheckRefs(mesh, sliced, slicedCount, kMaxPath, true);
        if (count > 0)
        {
            query->BeginPathSearch(start, end, startPt, endPt, &filter);
            // Stops the search after at most eight iterations, so that the partial ending below
            // has an unfinished search to match against the earlier path.
            query->UpdatePathSearch(1 + points.Byte() % 8, nullptr);
            int partialCount = 0;
            query->EndPathSearchPartial(path, count, sliced, &partialCount, kMaxPath);
            CheckRefs(mesh, sliced, partialCount, kMaxPath, true);
            // A path of n polygons has n - 1 shared edges; writing the bound as i + 1 < count
            // keeps path[i + 1] inside the path.
            for (int i = 0; i + 1 < count; ++i)
            {
                float l[3], r[3];
                query->GetPortalPoints(path[i], path[i + 1], l, r, nullptr, nullptr);
            }
            // At most 24, the size of the three arrays below, and often less, so that the corner
            // list is also cut short.
            const int maxPoints = 1 + points.Byte() % 24;
            float corners[24 * 3];
            unsigned char flags[24];
            PolyRef refs[24];
            int cornerCount = -1;
            query->FindStraightPath(startPt, endPt, path, count, corners, flags, refs, &cornerCount, maxPoints);
            if (cornerCount < 0 || cornerCount > maxPoints)
                abort();
            // A corner may carry no reference, so 0 is passed over; one that is set may name a
            // run-time link as well as a polygon.
            for (int i = 0; i < cornerCount; ++i)
                if (refs[i])
                    CheckRef(mesh, refs[i], true);
            WalkCorridor(mesh, query, local, filter, path, count, startPt, endPt, points);
        }

        float t, hit[3], normal[3], cost, height, result[3];
        uint32_t mask;
        // Overwrites path and count, which is why everything that needs the found path, the
        // corridor walk included, comes earlier. From here on path is just scratch space, and
        // links are no longer accepted in it.
        query->Raycast(start, startPt, endPt, filter, &t, hit, normal, path, &count, kMaxPath);
        CheckRefs(mesh, path, count, kMaxPath, false);
        query->RaycastWithCost(start, startPt, b, filter, &t, normal, &mask, &cost, &height);
        // Between 1 and 32, always under the 64 entries of the buffers, so the limit that counts
        // is the one passed in, and CheckRefs tests against that.
        const int maxVisited = 1 + points.Byte() % 32;
        for (NavMeshQuery* q : {query, local})
        {
            q->MoveAlongSurface(start, startPt, b, filter, result, path, &count, maxVisited);
            CheckRefs(mesh, path, count, maxVisited, false);
            PolyRef parents[kMaxPath];
            q->FindLocalNeighbourhood(start, startPt, float(points.Byte()) / 16.0f, filter, path, parents, &count,
                                      maxVisited);
            CheckRefs(mesh, path, count, maxVisited, false);
        }
        query->FindNearestBoundary(start, a, filter, &mask, normal, hit);
        // Each segment is two end points of three floats. The second call below passes no
        // reference array and a limit of 1 to 18, so it still fits.
        float segments[18 * 6];
        PolyRef segmentRefs[18];
        query->GetPolyWallSegments(start, filter, segments, segmentRefs, &count, 18);
        if (count < 0 || count > 18)
            abort();
        query->GetPolyWallSegments(start, filter, segments, nullptr, &count, 1 + points.Byte() % 18);
        query->GetPolyHeight(start, b, &height);
        query->ClosestPointOnPoly(start, b, result);
        query->ClosestPointOnPolyBoundary(start, b, result);
    }
    DestroyNavMeshQuery(local);
    DestroyNavMeshQuery(query);
}

// A small crowd on the mesh: eight agents (their sizes, speeds, flags and
// avoidance sets from the stream), two obstacles and a run-time link between
// points from the stream; requests, adjustments, resets, paths set from
// outside, removals and a link that goes while agents may be on it, a few
// updates between each. Whatever it does, every agent's corridor keeps to
// its buffer and its corners to their four slots.
void RunCrowd(TiledNavMesh& mesh, PointStream& points)
{
    float bmin[3], bmax[3];
    if (!MeshBounds(mesh, bmin, bmax))
        return;
    CrowdManager crowd;
    // Both the size limit and the largest radius vary, from 20 to 275 and from 0.1 to about 8.07,
    // yet each of these must be accepted.
    if (!crowd.Init(2, 20 + points.Byte()) || !crowd.AttachNavMesh(&mesh, 0.1f + float(points.Byte()) / 32.0f))
        abort();
    float start[3], end[3];
    points.Point(bmin, bmax, start);
    points.Point(bmin, bmax, end);
    // May be 0 if the points were refused. The value is then still used as a path entry further
    // down, but not for the removal.
    const PolyRef link = mesh.AddDynamicOffMeshLink(start, end, 77, (points.Byte() & 1) != 0, points.Byte() % 32);
    int agents[8];
    for (int& agent : agents)
    {
        CrowdAgentParams params{};
        params.radius = float(points.Byte()) / 128.0f;
        params.height = float(points.Byte()) / 32.0f;
        params.maxAcceleration = float(points.Byte()) / 8.0f;
        params.maxSpeed = float(points.Byte()) / 16.0f;
        params.avoidancePriority = points.Byte() % 100;
        params.updateFlags = points.Byte() & 7;
        params.avoidanceType = points.Byte() % 6;
        params.walkableMask = points.Byte() == 0 ? 0u : 0xFFFFFFFFu;
        float pos[3];
        points.Point(bmin, bmax, pos);
        crowd.AddAgent(agent, pos, params);
        // An id of -1 is accepted as an agent that couldn't be placed, and the loops below skip
        // negative ids.
        if (agent < -1 || agent >= crowd.GetAgentCapacity())
            abort();
    }
    int obstacles[2];
    for (int& obstacle : obstacles)
    {
        if (!crowd.AddObstacle(obstacle))
            abort();
        float pos[3], vel[3];
        points.Point(bmin, bmax, pos);
        points.Point(bmin, bmax, vel);
        crowd.SetObstaclePosition(obstacle, pos);
        crowd.SetObstacleVelocity(obstacle, vel);
        crowd.SetObstacleSize(obstacle, float(points.Byte()) / 64.0f, float(points.Byte()) / 32.0f);
    }
    auto check = [&]() {
        for (int agent : agents)
        {
            if (agent < 0)
                continue;
            // The agent is looked up again at each check instead of keeping the pointer across
            // updates and removals.
            const CrowdAgent* a = crowd.GetAgent(agent);
            if (a->cornerCount < 0 || a->cornerCount > CrowdAgent::kMaxCorners ||
                a->neighbourCount < 0 || a->neighbourCount > CrowdAgent::kMaxNeighbours ||
                a->corridor.GetPathCount() < 0 || a->corridor.GetPathCount() > a->corridor.GetMaxPath())
                abort();
        }
    };
    for (int round = 0; round < 4; ++round)
    {
        for (int agent : agents)
        {
            if (agent < 0)
                continue;
            float target[3], nearest[3];
            points.Point(bmin, bmax, target);
            PolyRef ref = 0;
            const float extents[3] = {2.0f, 4.0f, 2.0f};
            crowd.GetNavMeshQuery()->FindNearestPoly(target, extents, *crowd.GetAgentFilter(agent), &ref, nearest);
            // Three of the eight values request a move, so that agents are walking for much of the
            // run and the rarer calls interrupt them.
            switch (points.Byte() % 8)
            {
            case 0:
            case 1:
            case 2:
                if (ref)
                    crowd.RequestMoveTarget(agent, ref, nearest);
                break;
            case 3:
                if (ref)
                    crowd.AdjustMoveTarget(agent, ref, nearest);
                break;
            case 4:
                crowd.ResetMoveTarget(agent);
                break;
            case 5:
                crowd.ReplaceAgentOnMesh(agent);
                crowd.MoveAgent(agent, target);
                break;
            case 6:
            {
                // A path of polygons from the agent's own to wherever the target landed.
                const PolyRef path[3] = {crowd.GetAgent(agent)->corridor.GetFirstPoly(), link, ref};
                // Passes the first one, two or three entries: the agent's own polygon, the link,
                // the target's polygon. A length of 2 ends the path on the link itself. The
                // entries needn't be connected, and the last two may be 0.
                crowd.SetAgentPath(agent, crowd.GetAgent(agent)->npos, target, path, 1 + points.Byte() % 3,
                                   (points.Byte() & 1) != 0);
                break;
            }
            default:
                // Called whether or not the agent is on a link, so it also has to cope with an
                // agent that is simply walking.
                crowd.FinishOffMeshTraversal(agent);
                crowd.SetAgentPosition(agent, target);
                crowd.GetRemainingDistance(agent);
                crowd.GetSteeringTarget(agent);
                break;
            }
        }
        // Changes the costs of the first live agent alone and then leaves the loop, so the others
        // keep theirs.
        for (int agent : agents)
            if (agent >= 0)
            {
                crowd.SetAgentAreaCost(agent, points.Byte() % 32, float(points.Byte()) / 16.0f);
                break;
            }
        // One byte value in 256 gives a full second instead of a thirtieth, a jump in which agents
        // can travel far in one update.
        const float dt = points.Byte() == 0 ? 1.0f : 1.0f / 30.0f;
        for (int update = 0; update < 5; ++update)
        {
            crowd.Update(dt, nullptr);
            check();
        }
        if (round == 1)
            crowd.RemoveAgent(agents[points.Byte() % 8]);
        // Removed after the third of four rounds, so the last round updates agents whose corridors
        // may still hold it and builds paths with its old reference.
        if (round == 2 && link)
            mesh.RemoveDynamicOffMeshLink(link);
    }
    check();
    crowd.Purge();
    // Clears the crowd's link along with those kept by UseRunTimeLinks, so the following steps
    // start with stored connections alone.
    mesh.ClearAllDynamicLinks();
    CheckLinks(mesh);
}

// Removes a tile and puts it back: under its old reference from the caller's
// copy, or from the set into its slot.
void RemoveAndReadd(TiledNavMesh& mesh, PointStream& points, const unsigned char* set, int setSize)
{
    if (mesh.GetMaxTiles() == 0)
        return;
    const int slot = points.Byte() % mesh.GetMaxTiles();
    const NavMeshTile* tile = mesh.GetTile(slot);
    if (!tile->header)
        return;
    const PolyRef ref = mesh.GetTileRef(tile);
    // Has to be read before RemoveTile empties the slot. It decides how the tile can come back: an
    // unowned block is returned and can be added again, while an owned one needs the set.
    const bool owned = (tile->flags & kNavMeshTileFreeData) != 0;
    unsigned char* data = nullptr;
    int dataSize = 0;
    // Once its tile is gone, the old reference must stop being valid, or stale references would
    // pass for live ones.
    if (mesh.RemoveTile(ref, &data, &dataSize) != NavStatusSuccess || mesh.IsValidPolyRef(ref))
        abort();
    CheckLinks(mesh);
    if (!owned)
    {
        // Passing the old reference asks for the same slot and identity, and must succeed because
        // the slot was emptied just above.
        if (mesh.AddTile(data, dataSize, 0, ref, nullptr) != NavStatusSuccess)
            abort();
    }
    else if (set)
        mesh.ReloadTileFromSet(set, setSize, slot);
    CheckLinks(mesh);
}

// Boxes from the stream (position, turn, scale, half-extents) cut into every
// tile: what the carving writes must be a tile the mesh takes.
void Carve(TiledNavMesh& mesh, PointStream& points)
{
    for (int slot = 0; slot < mesh.GetMaxTiles() && slot < 4; ++slot)
    {
        const NavMeshTile* tile = mesh.GetTile(slot);
        if (!tile->header)
            continue;
        // Refers into the tile's own block, so nothing may read it after the RemoveTile below.
        const NavMeshTileHeader& header = *tile->header;
        // The same centre goes to the hulls, the tile's loading and its writing. They must agree,
        // or the cuts would land away from the boxes.
        const Vector3f centre((header.bmin[0] + header.bmax[0]) * 0.5f, (header.bmin[1] + header.bmax[1]) * 0.5f,
                              (header.bmin[2] + header.bmax[2]) * 0.5f);
        CarveHull hulls[3];
        int hullCount = 0;
        const int wanted = 1 + points.Byte() % 3;
        for (int h = 0; h < wanted; ++h)
        {
            float position[3];
            points.Point(header.bmin, header.bmax, position);
            // The byte maps to a full turn about the y axis; the quaternion takes half the angle
            // in its sine and cosine.
            const float angle = float(points.Byte()) / 255.0f * 6.2831853f;
            const Vector3f scale(float(points.Byte()) / 64.0f, float(points.Byte()) / 64.0f, float(points.Byte()) / 64.0f);
            const Vector3f half(0.1f + float(points.Byte()) / 32.0f, 0.1f + float(points.Byte()) / 32.0f,
                                0.1f + float(points.Byte()) / 32.0f);
            Matrix4x4f matrix;
            matrix.SetTRS(Vector3f(position[0], position[1], position[2]),
                          Quaternionf(0, std::sin(angle * 0.5f), 0, std::cos(angle * 0.5f)), scale);
            const AABB bounds = TransformAABBByCorners(AABB(Vector3f(0, 0, 0), half), matrix);
            // The counter moves on just when a hull was built, so a refused box, such as one
            // scaled to nothing, is overwritten by the next and hulls[0] to hulls[hullCount - 1]
            // are all usable.
            if (BuildCarveHull(matrix.m_Data, half, bounds.GetMin(), bounds.GetMax(), centre, header.walkableRadius,
                               header.walkableHeight, hulls[hullCount]))
                ++hullCount;
        }
        const float width = header.bmax[0] - header.bmin[0];
        // Guards the division below. The negated tests also catch NaN. A width of 20000 gives
        // 0.82, which would truncate to 0 and be divided by; a tiny width would overflow to
        // infinity.
        if (hullCount == 0 || !(width > 0.0f) || !(16384.0f / width >= 1.0f) || !std::isfinite(16384.0f / width))
            continue;
        CarveClipContext context;
        // A width of 10 gives 1638.4, cut to 1638, so the step is 1/1638, about 0.00061.
        context.Init(1.0f / std::trunc(16384.0f / width));
        if (!LoadTile(tile, context, centre) || !CutHulls(context, hulls, hullCount))
            continue;
        CompactVertices(context);
        BuildNeighbours(context);
        int carvedSize = 0;
        unsigned char* carved =
            WriteCarvedTile(context, *tile, centre, &carvedSize, std::int64_t(1) << NavMeshIndexBits(mesh.GetParams().maxPolys));
        if (carved == nullptr)
            continue;
        // Taken before the removal, so that the carved tile goes back under the reference the old
        // one had.
        const PolyRef ref = mesh.GetTileRef(tile);
        unsigned char* old = nullptr;
        int oldSize = 0;
        if (mesh.RemoveTile(ref, &old, &oldSize) != NavStatusSuccess)
            abort();
        // The flag hands the carved block to the mesh, which frees it with the tile. No failure is
        // tolerated here, since WriteCarvedTile has already agreed to write the tile.
        if (NavStatusFailed(mesh.AddTile(carved, carvedSize, kNavMeshTileFreeData, ref, nullptr)))
            abort();
        CheckLinks(mesh);
    }
}

// The order matters: queries follow each step that leaves links or changes tiles, and run-time
// links are cleared before carving. The set is null for a single tile, in which case
// RemoveAndReadd has nothing to reload from.
void Exercise(TiledNavMesh& mesh, PointStream& points, const unsigned char* set, int setSize)
{
    CheckLinks(mesh);
    Query(mesh, points);
    RunQueries(mesh, points);
    UseStoredConnections(mesh, points);
    UseRunTimeLinks(mesh, points);
    RunQueries(mesh, points);
    RunCrowd(mesh, points);
    RemoveAndReadd(mesh, points, set, setSize);
    Query(mesh, points);
    UseRunTimeLinks(mesh, points);
    RunQueries(mesh, points);
    mesh.ClearAllDynamicLinks();
    CheckLinks(mesh);
    Carve(mesh, points);
    Query(mesh, points);
    RunQueries(mesh, points);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 2 || size > (1u << 22))
        return 0;
    const uint8_t selector = data[0];
    // Cut to what is there. With 100 bytes and a length byte of 30, the data takes 68 bytes and
    // the points the last 30; a length byte of 200 leaves 98 for the points and an empty data
    // block.
    const size_t pointBytes = data[1] < size - 2 ? data[1] : size - 2;
    const size_t blobSize = size - 2 - pointBytes;
    PointStream points(data + 2 + blobSize, pointBytes);
    // Tile blocks are used in place: the copy starts 4-byte aligned, like every block the loader makes.
    std::vector<uint32_t> storage((blobSize + 3) / 4 + 1);
    // The storage must outlive the mesh, whose tiles may point into it; the mesh is declared later
    // and so is destroyed first. The extra word keeps the pointer valid for an empty block: 68
    // bytes take 18 words, 0 bytes take one.
    unsigned char* blob = reinterpret_cast<unsigned char*>(storage.data());
    std::memcpy(blob, data + 2, blobSize);
    const bool single = (selector & 1) != 0;
    const bool convert = (selector & 2) != 0;

    if (!single)
    {
        if (convert)
            dtNavMeshSetSwapEndian(blob, int(blobSize));
        TiledNavMesh mesh;
        if (NavStatusFailed(mesh.LoadTileSet(blob, int(blobSize))))
            return 0;
        Exercise(mesh, points, blob, int(blobSize));
        for (int slot = 0; slot < mesh.GetMaxTiles() && slot < 4; ++slot)
            mesh.ReloadTileFromSet(blob, int(blobSize), slot);
        CheckLinks(mesh);
        return 0;
    }

    // The body is converted just when the header's conversion succeeded, because the body's layout
    // depends on the counts in the header.
    if (convert && SwapNavMeshTileHeader(blob, int(blobSize)))
        SwapNavMeshTileBody(blob, int(blobSize));
    if (blobSize < sizeof(NavMeshTileHeader))
        return 0;
    NavMeshTileHeader header;
    std::memcpy(&header, blob, sizeof(header));
    // A mesh made for the tile: its cell the size of its bounds.
    NavMeshParams params{};
    params.tileWidth = header.bmax[0] - header.bmin[0];
    params.tileHeight = header.bmax[2] - header.bmin[2];
    // Written as a negation so that NaN falls back to 1 as well, along with zero and negative
    // sizes.
    if (!(params.tileWidth > 0.0f))
        params.tileWidth = 1.0f;
    if (!(params.tileHeight > 0.0f))
        params.tileHeight = 1.0f;
    // Places the grid so that the tile's own cell starts at its bounds: with a minimum of 30, a
    // width of 10 and x = 3, the origin is 0 and cell 3 begins at 30.
    params.origin[0] = header.bmin[0] - float(header.x) * params.tileWidth;
    params.origin[2] = header.bmin[2] - float(header.y) * params.tileHeight;
    params.maxTiles = 4;
    params.maxPolys = 1 << 16;
    TiledNavMesh mesh;
    if (mesh.Init(params, 4) != NavStatusSuccess)
        abort();
    PolyRef ref = 0;
    // Refusing a damaged tile is a normal outcome and ends the run. The flags of 0 leave the block
    // with the storage above, so RemoveAndReadd gets it back and can add it again.
    if (NavStatusFailed(mesh.AddTile(blob, int(blobSize), 0, 0, &ref)))
        return 0;
    // The same cell and layer again is refused.
    if (mesh.AddTile(blob, int(blobSize), 0, 0, nullptr) != NavStatusFailure)
        abort();
    Exercise(mesh, points, nullptr, 0);
    return 0;
}
