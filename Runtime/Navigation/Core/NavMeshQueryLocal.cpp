// Questions about the surface near a point, answered without a path search:
// rays along the surface, moves that slide along walls, the nearest boundary,
// the polygons around a point and a polygon's walls. They follow the links
// stored in tiles only, never run-time off-mesh links.

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/NavMeshQueryHelpers.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cfloat>
#include <cmath>
#include <cstring>

using navquery::CopyPolyVerts;
using navquery::EdgeNormal2D;
using navquery::kInvalidParam;

namespace
{
// Polygons a walk may cross without getting further along its ray. A ray
// through a vertex touches a few polygons at one parameter; damaged links can
// send it round in a circle, which this ends.
constexpr int kMaxStalledSteps = 64;

// A search node that is a local walk's stack entry: the first is taken, the rest move up.
class LocalStack
{
public:
    bool Empty() const { return m_Count == 0; }
    // Push writes without a bounds check, so a walk asks Full before each push except the first
    // one, which goes onto an empty stack.
    bool Full() const { return m_Count >= NavMeshQuery::kMaxLocalStack; }
    void Push(SearchNode* node) { m_Nodes[m_Count++] = node; }
    // First in, first out: the walks spread breadth first, so polygons fewer steps from the start
    // are handled earlier. The count is lowered without a test, so Empty must have been asked
    // before.
    SearchNode* TakeFirst()
    {
        SearchNode* first = m_Nodes[0];
        --m_Count;
        std::memmove(m_Nodes, m_Nodes + 1, sizeof(SearchNode*) * std::size_t(m_Count));
        return first;
    }

private:
    SearchNode* m_Nodes[NavMeshQuery::kMaxLocalStack];
    int m_Count = 0;
};

// The lookup is the unchecked one, so ref must already be known to be good: callers pass
// references read from links or neighbour entries, or a start that IsValidPolyRef accepted. Only
// the flags are tested, not the polygon's type.
bool NeighbourPasses(const TiledNavMesh& nav, PolyRef ref, const QueryFilter& filter)
{
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    nav.GetTileAndPolyByRefUnsafe(ref, &tile, &poly);
    return filter.PassFlags(poly->flags);
}

// An interval of a border edge, in 0..255 along it, and the polygon across (0 none).
struct SegmentInterval
{
    PolyRef ref;
    // Signed and wider than a link's bmin and bmax, because the sentinels of GetPolyWallSegments
    // reach from -1 to 256.
    short tmin;
    short tmax;
};

// Kept sorted: a new interval goes before the first one that starts at or after its end.
void InsertInterval(SegmentInterval* intervals, int& count, int maxCount, short tmin, short tmax, PolyRef ref)
{
    // An interval that finds no room is dropped without a sign to the caller. GetPolyWallSegments
    // therefore passes a limit two below the array's size for links, which keeps the last two
    // places for the sentinels.
    if (count + 1 > maxCount)
        return;
    int at = 0;
    // With 0..100 and 200..255 stored, a new 100..200 passes the first (200 > 0) and stops at the
    // second (200 > 200 is false), so it lands between them.
    while (at < count && tmax > intervals[at].tmin)
        ++at;
    if (count - at > 0)
        std::memmove(intervals + at + 1, intervals + at, sizeof(SegmentInterval) * std::size_t(count - at));
    intervals[at].ref = ref;
    intervals[at].tmin = tmin;
    intervals[at].tmax = tmax;
    ++count;
}
} // namespace

// Walks from polygon to polygon, each time leaving through the edge where the ray exits, until the
// ray ends inside one, meets a wall or gets stuck. t is FLT_MAX when the end was reached,
// otherwise the fraction of the way covered. The filter is asked about neighbours only, so the
// start polygon is not tested against it.
NavStatus NavMeshQuery::Raycast(PolyRef startRef, const float* startPos, const float* endPos,
                                const QueryFilter& filter, float* t, float* hitPos, float* hitNormal, PolyRef* path,
                                int* pathCount, int maxPath) const
{
    *t = 0.0f;
    if (pathCount)
        *pathCount = 0;
    if (startRef == 0 || !m_Nav->IsValidPolyRef(startRef))
        return kInvalidParam;
    if (hitNormal)
        hitNormal[0] = hitNormal[1] = hitNormal[2] = 0.0f;
    if (hitPos)
        VecCopy(hitPos, startPos);

    NavStatus status = NavStatusSuccess;
    float dir[3];
    VecSub(dir, endPos, startPos);
    int n = 0;
    int stalled = 0;
    PolyRef cur = startRef;
    for (;;)
    {
        const NavMeshTile* tile;
        const NavMeshPoly* poly;
        m_Nav->GetTileAndPolyByRefUnsafe(cur, &tile, &poly);
        float verts[kNavMeshMaxVertsPerPoly * 3];
        const int count = CopyPolyVerts(tile, poly, verts);
        float tmin, tmax;
        int segMin, segMax;
        // A ray that misses the polygon it is in stops where it got to.
        if (!IntersectSegmentPoly2D(startPos, endPos, verts, count, &tmin, &tmax, &segMin, &segMax))
            break;
        // t only grows: a polygon whose exit lies no further than the furthest one so far counts
        // as a stalled step, and any real progress sets the count back to zero.
        stalled = tmax > *t ? 0 : stalled + 1;
        if (tmax > *t)
            *t = tmax;
        // A full path buffer only sets the status flag. The ray goes on, so t, the hit point and
        // the normal are still those of the whole ray.
        if (path && n < maxPath)
            path[n++] = cur;
        else if (path)
            status |= NavStatusBufferTooSmall;

        // No exit edge means that the segment stops before the polygon's border. FLT_MAX tells
        // this apart from a wall hit exactly at the end, where t would be 1.
        if (segMax == -1)
        {
            // The ray ends inside this polygon.
            *t = FLT_MAX;
            if (hitPos)
                VecCopy(hitPos, endPos);
            if (pathCount)
                *pathCount = n;
            return status;
        }
        if (stalled > kMaxStalledSteps)
            break;

        PolyRef next = 0;
        const float* left = &verts[segMax * 3];
        const float* right = &verts[((segMax + 1) % count) * 3];
        for (std::uint32_t i = poly->firstLink; i != kNavMeshNullLink; i = tile->links[i].next)
        {
            const NavMeshLink& link = tile->links[i];
            // An edge may have several links when it lies on a tile border, so the search goes on
            // past links that the ray does not cross.
            if (link.edge != segMax)
                continue;
            const NavMeshTile* nextTile;
            const NavMeshPoly* nextPoly;
            m_Nav->GetTileAndPolyByRefUnsafe(link.ref, &nextTile, &nextPoly);
            // Polygons of other types are passed over, which keeps the ray on the ground surface.
            // A neighbour refused here leaves next at 0, so its edge acts as a wall.
            if (nextPoly->GetType() != kNavMeshPolyTypeGround || !filter.PassFlags(nextPoly->flags))
                continue;
            // The neighbour covers the whole edge, so there is no need to compare the crossing
            // point with an interval.
            if (link.side == 0xFF || (link.bmin == 0 && link.bmax == 255))
            {
                next = link.ref;
                break;
            }
            // A border edge shared only in part: does the ray cross where the neighbour lies?
            int axis = -1;
            // The axis is the one along which the shared border runs: z for sides 0 and 4, x for
            // sides 2 and 6. Links with another side value are skipped.
            if (link.side == 0 || link.side == 4)
                axis = 2;
            else if (link.side == 2 || link.side == 6)
                axis = 0;
            if (axis < 0)
                continue;
            const float s = 1.0f / 255.0f;
            // bmin and bmax are 255ths of the edge. With the edge running from z = 0 to z = 10, a
            // link of 51..102 covers z from 2 to 4, so a ray crossing at z = 3 enters it and one
            // crossing at 5 does not.
            float lmin = left[axis] + (right[axis] - left[axis]) * (float(link.bmin) * s);
            float lmax = left[axis] + (right[axis] - left[axis]) * (float(link.bmax) * s);
            // An edge that runs towards smaller coordinates gives the ends in reverse order, and
            // the range test below needs them ascending.
            if (lmin > lmax)
            {
                const float swap = lmin;
                lmin = lmax;
                lmax = swap;
            }
            const float at = startPos[axis] + dir[axis] * tmax;
            if (at >= lmin && at <= lmax)
            {
                next = link.ref;
                break;
            }
        }

        if (next == 0)
        {
            // A wall: its normal, and the hit point at the wall's height there.
            const float dx = right[0] - left[0], dz = right[2] - left[2];
            if (hitNormal)
                EdgeNormal2D(dx, dz, hitNormal);
            if (hitPos)
            {
                VecMad(hitPos, startPos, dir, *t);
                const float lengthSqr = dx * dx + dz * dz;
                if (lengthSqr > 0.0f)
                {
                    // The hit point is projected onto the edge in x/z, and its height is taken
                    // from there instead of from the ray. If the edge rises from 1 to 3 and along
                    // is 0.25, the height becomes 1.5. An edge without length keeps the ray's
                    // height.
                    const float along = ((hitPos[0] - left[0]) * dx + (hitPos[2] - left[2]) * dz) / lengthSqr;
                    hitPos[1] = left[1] + (right[1] - left[1]) * along;
                }
            }
            if (pathCount)
                *pathCount = n;
            return status;
        }
        cur = next;
    }
    if (hitPos && *t < FLT_MAX)
        VecMad(hitPos, startPos, dir, *t);
    if (pathCount)
        *pathCount = n;
    return status;
}

// Adds up length times area cost for each polygon crossed. Unlike Raycast, t is 1 when the end is
// reached, and the filter is applied to the start as well. hitMask receives 0 at a wall, the
// refused polygon's flags where the filter stops the ray, and the last polygon's flags when the
// ray arrives.
NavStatus NavMeshQuery::RaycastWithCost(PolyRef startRef, const float* startPos, const float* endPos,
                                        const QueryFilter& filter, float* t, float* hitNormal,
                                        std::uint32_t* hitMask, float* cost, float* hitHeight) const
{
    *t = 0.0f;
    if (startRef == 0 || !m_Nav->IsValidPolyRef(startRef))
        return kInvalidParam;
    const float dx = endPos[0] - startPos[0];
    const float dz = endPos[2] - startPos[2];
    const float lengthSqr = dx * dx + dz * dz;
    const float length = std::sqrt(lengthSqr);

    float travelled = 0.0f;
    float totalCost = 0.0f;
    float exitEdge[3] = {0.0f, 0.0f, 0.0f};
    std::uint32_t mask = 0;
    PolyRef cur = startRef;
    const NavMeshTile* lastTile = nullptr;
    const NavMeshPoly* lastPoly = nullptr;
    float furthest = 0.0f;
    int stalled = 0;
    for (;;)
    {
        const NavMeshTile* tile;
        const NavMeshPoly* poly;
        m_Nav->GetTileAndPolyByRefUnsafe(cur, &tile, &poly);
        if (!filter.PassFlags(poly->flags))
        {
            // A refused polygon makes the whole cost FLT_MAX, while t stays at the point where the
            // ray would have entered it. lastPoly is still the polygon before, so the height is
            // taken from there. If the start itself is refused, t is 0, the normal is zero and the
            // height is the start's.
            totalCost = FLT_MAX;
            mask = poly->flags;
            break;
        }
        lastTile = tile;
        lastPoly = poly;

        // Each vertex's side of the ray (s) and position along it (a), relative to the start.
        const int count = poly->vertCount;
        float side[kNavMeshMaxVertsPerPoly], along[kNavMeshMaxVertsPerPoly];
        for (int i = 0; i < count; ++i)
        {
            const float* v = &tile->verts[poly->verts[i] * 3];
            const float rx = v[0] - startPos[0], rz = v[2] - startPos[2];
            // Both values are left scaled by the ray's length, which saves a division per vertex.
            // For a ray from (0, 0) to (10, 0) in x/z, the vertex (4, 2) gets side 20 and along
            // 40.
            side[i] = rz * dx - rx * dz;
            along[i] = rx * dx + rz * dz;
        }
        float remaining = (1.0f - travelled) * length;
        float best = 1.0f;
        PolyRef next = 0;
        for (int q = 0, p = count - 1; q < count; p = q++)
        {
            // Only edges that go from the positive side to the negative one are exits; those going
            // the other way are where the ray comes in. The small margin also keeps side[p] -
            // side[q] above zero for the division. A ray without length has side 0 at every
            // vertex, so it finds no exit and ends at once with t = 1.
            const bool exits = (side[p] > 0.0001f && side[q] <= 0.0f) || (side[p] >= 0.0f && side[q] < -0.0001f);
            if (!exits)
                continue;
            // Interpolates along to the place where side is zero. With sides 20 and -20, along 40
            // at both ends and a squared length of 100: (800 + 800) / 40 / 100 = 0.4 of the ray.
            const float u = (side[p] * along[q] - side[q] * along[p]) / (side[p] - side[q]) / lengthSqr;
            // The nearest exit wins. At equal distance a later edge replaces one without a link,
            // so a ray through a vertex prefers a way on to a wall.
            if (u < best || (u == best && next == 0))
            {
                best = u;
                next = 0;
                for (std::uint32_t i = poly->firstLink; i != kNavMeshNullLink; i = tile->links[i].next)
                    if (tile->links[i].edge == p)
                    {
                        next = tile->links[i].ref;
                        break;
                    }
                VecSub(exitEdge, &tile->verts[poly->verts[q] * 3], &tile->verts[poly->verts[p] * 3]);
                remaining = length * (u - travelled);
            }
        }
        // Only the stretch inside this polygon is charged. On a ray of length 10, going from 0.1
        // to 0.4 in an area of cost 2 adds 3 * 2 = 6.
        totalCost += filter.areaCost[poly->GetArea()] * remaining;
        if (best > 0.9999f)
        {
            travelled = 1.0f;
            mask = poly->flags;
            break;
        }
        // A start slightly outside its polygon can give an exit behind it, and t must not become
        // negative.
        travelled = MaxFloat(best, 0.0f);
        // Progress is measured against the furthest point yet: damaged
        // polygons can hand the ray back and forth between two exits.
        if (travelled > furthest)
        {
            furthest = travelled;
            stalled = 0;
        }
        else
            ++stalled;
        if (next == 0 || stalled > kMaxStalledSteps)
        {
            mask = 0;
            break;
        }
        cur = next;
    }

    *t = travelled;
    if (hitMask)
        *hitMask = mask;
    if (hitNormal)
    {
        hitNormal[0] = hitNormal[1] = hitNormal[2] = 0.0f;
        // The exact comparison holds because arriving sets travelled to 1.0f itself, while any
        // other stop leaves it at 0.9999 or less. exitEdge is the last edge crossed, so it is also
        // the one in front of a refused polygon.
        if (travelled != 1.0f)
            EdgeNormal2D(exitEdge[0], exitEdge[2], hitNormal);
    }
    if (cost)
        *cost = totalCost;
    if (hitHeight)
    {
        float hit[3];
        float dir[3];
        VecSub(dir, endPos, startPos);
        VecMad(hit, startPos, dir, travelled);
        float h;
        // The surface height under the stop point is preferred; where it can't be had, the height
        // is interpolated between the ray's ends.
        if (lastPoly && NavStatusSucceeded(GetPolyHeightLocal(lastTile, lastPoly, hit, &h)))
            *hitHeight = h;
        else
            *hitHeight = startPos[1] + travelled * (endPos[1] - startPos[1]);
    }
    return NavStatusSuccess;
}

SearchNode* NavMeshQuery::StartLocalWalk(PolyRef startRef)
{
    // Drops the nodes of the previous local walk. The path search keeps its nodes in m_NodePool,
    // so walks begun here can run while one is in progress.
    m_TinyNodePool.Clear();
    SearchNode* start = m_TinyNodePool.GetNode(startRef);
    // Closed from the beginning, so that no neighbour can push the start again. Setting the whole
    // word also clears the parent, which makes the start the end of every chain.
    start->parentAndState = SearchNode::kClosed;
    return start;
}

// Spreads from the start through passable edges until a polygon contains the target, and otherwise
// settles for the wall point nearest to it. If neither turns up, the result is startPos and
// visitedCount stays 0.
NavStatus NavMeshQuery::MoveAlongSurface(PolyRef startRef, const float* startPos, const float* endPos,
                                         const QueryFilter& filter, float* resultPos, PolyRef* visited,
                                         int* visitedCount, int maxVisited)
{
    *visitedCount = 0;
    if (startRef == 0 || !m_Nav->IsValidPolyRef(startRef))
        return kInvalidParam;
    if (!NeighbourPasses(*m_Nav, startRef, filter))
        return NavStatusFailure;

    LocalStack stack;
    stack.Push(StartLocalWalk(startRef));

    float bestPos[3];
    VecCopy(bestPos, startPos);
    float bestDist = FLT_MAX;
    const SearchNode* bestNode = nullptr;
    float searchPos[3];
    VecLerp(searchPos, startPos, endPos, 0.5f);
    // The walk is kept to a circle around the middle of the move. A move of length 10 gives a
    // radius of 5.001; the extra 0.001 keeps portals that touch the start or the target from being
    // lost to rounding.
    const float searchRadius = VecDist(startPos, endPos) * 0.5f + 0.001f;
    const float searchRadSqr = searchRadius * searchRadius;

    while (!stack.Empty())
    {
        SearchNode* cur = stack.TakeFirst();
        const NavMeshTile* tile;
        const NavMeshPoly* poly;
        m_Nav->GetTileAndPolyByRefUnsafe(cur->id, &tile, &poly);
        float verts[kNavMeshMaxVertsPerPoly * 3];
        const int count = CopyPolyVerts(tile, poly, verts);
        if (PointInConvexPoly(endPos, verts, count))
        {
            bestNode = cur;
            // The target is taken as it is, height included; it is not projected onto the polygon.
            VecCopy(bestPos, endPos);
            break;
        }

        const PolyRef base = m_Nav->GetTileRef(tile);
        for (int i = 0, j = count - 1; i < count; j = i++)
        {
            constexpr int kMaxNeighbours = 8;
            PolyRef neighbours[kMaxNeighbours];
            int neighbourCount = 0;
            if (poly->neis[j] & kNavMeshExtLink)
            {
                for (std::uint32_t k = poly->firstLink; k != kNavMeshNullLink && neighbourCount < kMaxNeighbours;
                     k = tile->links[k].next)
                {
                    const NavMeshLink& link = tile->links[k];
                    if (link.edge == j && link.ref != 0 && NeighbourPasses(*m_Nav, link.ref, filter))
                        neighbours[neighbourCount++] = link.ref;
                }
            }
            else if (poly->neis[j])
            {
                // Inside a tile an entry is the neighbour's index plus one, with 0 for no
                // neighbour: entry 5 is polygon 4 of the same tile.
                const PolyRef ref = base | PolyRef(poly->neis[j] - 1);
                if (NeighbourPasses(*m_Nav, ref, filter))
                    neighbours[neighbourCount++] = ref;
            }

            const float* vj = &verts[j * 3];
            const float* vi = &verts[i * 3];
            if (neighbourCount == 0)
            {
                // A wall: the point of it nearest to the target.
                float tseg;
                const float d = DistancePtSegSqr2D(endPos, vj, vi, &tseg);
                if (d < bestDist)
                {
                    VecLerp(bestPos, vj, vi, tseg);
                    bestDist = d;
                    bestNode = cur;
                }
                continue;
            }
            for (int k = 0; k < neighbourCount; ++k)
            {
                SearchNode* node = m_TinyNodePool.GetNode(neighbours[k]);
                if (node == nullptr || node->IsClosed())
                    continue;
                float tseg;
                // A portal outside the circle is not followed, but it is not a wall either, so it
                // never supplies the best position.
                if (DistancePtSegSqr2D(searchPos, vj, vi, &tseg) > searchRadSqr)
                    continue;
                if (!stack.Full())
                {
                    node->SetParent(m_TinyNodePool.GetNodeIndex(cur));
                    // Closed when pushed, not when taken, so a polygon that several neighbours
                    // reach enters the stack once.
                    node->SetClosed();
                    stack.Push(node);
                }
            }
        }
    }

    NavStatus status = NavStatusSuccess;
    if (bestNode && visited)
    {
        // Writes the polygons from the start to the one holding the result, by following the
        // parents set during the walk.
        if (WriteChain(m_TinyNodePool, bestNode, visited, visitedCount, maxVisited))
            status |= NavStatusBufferTooSmall;
    }
    VecCopy(resultPos, bestPos);
    return status;
}

// Best-first search in which a node's total is the distance from the centre to the edge it was
// reached through, not a summed path length. The first wall or refused polygon taken from the open
// list is therefore the nearest boundary.
NavStatus NavMeshQuery::FindNearestBoundary(PolyRef startRef, const float* centerPos, const QueryFilter& filter,
                                            std::uint32_t* hitMask, float* hitNormal, float* hitPos)
{
    if (startRef == 0 || !m_Nav->IsValidPolyRef(startRef) || !NeighbourPasses(*m_Nav, startRef, filter))
        return NavStatusFailure;
    if (GetNodePool() == nullptr)
        return NavStatusFailure;

    // These are the path search's own pool and open list, so this must not be called between
    // BeginPathSearch and EndPathSearch.
    m_NodePool.Clear();
    m_OpenList.Clear();
    SearchNode* start = m_NodePool.GetNode(startRef);
    start->parentAndState = SearchNode::kOpen;
    start->cost = 0.0f;
    start->total = 0.0f;
    m_OpenList.Push(start);

    const SearchNode* stop = nullptr;
    std::uint32_t mask = 0;
    while (!m_OpenList.Empty())
    {
        SearchNode* best = m_OpenList.Pop();
        best->SetClosed();
        if (best->id == 0)
        {
            // Every wall shares the node of reference 0: the nearest one seen.
            stop = best;
            mask = 0;
            break;
        }
        const NavMeshTile* tile;
        const NavMeshPoly* poly;
        m_Nav->GetTileAndPolyByRefUnsafe(best->id, &tile, &poly);
        if (!filter.PassFlags(poly->flags))
        {
            stop = best;
            mask = poly->flags;
            break;
        }
        const int count = poly->vertCount;
        for (int j = 0; j < count; ++j)
        {
            PolyRef neighbour = 0;
            for (std::uint32_t k = poly->firstLink; k != kNavMeshNullLink; k = tile->links[k].next)
                if (tile->links[k].edge == j)
                    neighbour = tile->links[k].ref;
            const SearchNode* known = m_NodePool.FindNode(neighbour);
            if (known && known->IsClosed())
                continue;
            const float* va = &tile->verts[poly->verts[j] * 3];
            const float* vb = &tile->verts[poly->verts[(j + 1) % count] * 3];
            float nearest[3];
            VecLerp(nearest, va, vb, SegmentParamOnSeg2D(centerPos, va, vb));
            const float dist = VecDist(centerPos, nearest);
            // With no link on the edge, neighbour is 0 and all walls compete for one node. If a
            // wall at 3 is known and one at 2.5 turns up, the node moves to 2.5 and takes the new
            // parent and edge.
            SearchNode* node = m_NodePool.GetNode(neighbour);
            if (node == nullptr)
                continue;
            if (node->IsOpen())
            {
                // Written as a negation so that a distance that is not a number never replaces a
                // known one.
                if (!(dist < node->total))
                    continue;
                node->total = dist;
                node->SetParent(m_NodePool.GetNodeIndex(best));
                // pos holds no position in this search: its first float carries the index of the
                // parent's edge, which is read back once the boundary is found.
                node->pos[0] = float(j);
                m_OpenList.Modify(node);
            }
            else
            {
                node->total = dist;
                node->SetParent(m_NodePool.GetNodeIndex(best));
                node->pos[0] = float(j);
                node->SetOpen();
                m_OpenList.Push(node);
            }
        }
    }
    // The list ran empty without meeting a boundary. The call still succeeds, and hitMask,
    // hitNormal and hitPos are left unwritten.
    if (stop == nullptr)
        return NavStatusSuccess;

    // The start passed the filter on entry, so it can't be the stopping node, and a stopping node
    // has the parent whose edge was crossed.
    const SearchNode* parent = m_NodePool.GetNodeAtIndex(stop->GetParent());
    float va[3], vb[3];
    if (parent == nullptr || !GetPolyEdge(parent->id, int(stop->pos[0]), va, vb))
        return NavStatusFailure;
    if (hitPos)
        VecLerp(hitPos, va, vb, SegmentParamOnSeg2D(centerPos, va, vb));
    if (hitNormal)
        EdgeNormal2D(vb[0] - va[0], vb[2] - va[2], hitNormal);
    if (hitMask)
        *hitMask = mask;
    return NavStatusSuccess;
}

// Breadth-first walk over ground polygons whose portals come within radius of the centre, measured
// in x/z. The start is reported with parent 0 without asking the filter. Every other result's
// parent stands earlier in resultRefs.
NavStatus NavMeshQuery::FindLocalNeighbourhood(PolyRef startRef, const float* centerPos, float radius,
                                               const QueryFilter& filter, PolyRef* resultRefs,
                                               PolyRef* resultParents, int* resultCount, int maxResult)
{
    *resultCount = 0;
    if (startRef == 0 || !m_Nav->IsValidPolyRef(startRef))
        return kInvalidParam;

    LocalStack stack;
    stack.Push(StartLocalWalk(startRef));

    NavStatus status = NavStatusSuccess;
    int n = 0;
    if (maxResult > 0)
    {
        resultRefs[n] = startRef;
        if (resultParents)
            resultParents[n] = 0;
        ++n;
    }
    else
        status |= NavStatusBufferTooSmall;

    const float radiusSqr = radius * radius;
    while (!stack.Empty())
    {
        SearchNode* cur = stack.TakeFirst();
        const NavMeshTile* curTile;
        const NavMeshPoly* curPoly;
        m_Nav->GetTileAndPolyByRefUnsafe(cur->id, &curTile, &curPoly);
        for (std::uint32_t i = curPoly->firstLink; i != kNavMeshNullLink; i = curTile->links[i].next)
        {
            const PolyRef neighbour = curTile->links[i].ref;
            if (neighbour == 0)
                continue;
            SearchNode* node = m_TinyNodePool.GetNode(neighbour);
            if (node == nullptr || node->IsClosed())
                continue;
            const NavMeshTile* tile;
            const NavMeshPoly* poly;
            m_Nav->GetTileAndPolyByRefUnsafe(neighbour, &tile, &poly);
            if (poly->GetType() != kNavMeshPolyTypeGround || !filter.PassFlags(poly->flags))
                continue;
            float va[3], vb[3];
            // This test and the distance test come before the node is closed, so a polygon refused
            // here can still be reached through another portal.
            if (NavStatusFailed(GetPortalPointsLocal(cur->id, curPoly, curTile, neighbour, poly, tile, va, vb)))
                continue;
            float tseg;
            if (DistancePtSegSqr2D(centerPos, va, vb, &tseg) > radiusSqr)
                continue;
            node->SetParent(m_TinyNodePool.GetNodeIndex(cur));
            node->SetClosed();

            // Polygons above or below one already kept are left out, unless cur links to that one.
            float verts[kNavMeshMaxVertsPerPoly * 3];
            const int count = CopyPolyVerts(tile, poly, verts);
            bool overlap = false;
            for (int k = 0; k < n && !overlap; ++k)
            {
                const PolyRef past = resultRefs[k];
                bool connected = false;
                for (std::uint32_t l = curPoly->firstLink; l != kNavMeshNullLink && !connected;
                     l = curTile->links[l].next)
                    connected = curTile->links[l].ref == past;
                if (connected)
                    continue;
                const NavMeshTile* pastTile;
                const NavMeshPoly* pastPoly;
                m_Nav->GetTileAndPolyByRefUnsafe(past, &pastTile, &pastPoly);
                float pastVerts[kNavMeshMaxVertsPerPoly * 3];
                const int pastCount = CopyPolyVerts(pastTile, pastPoly, pastVerts);
                overlap = OverlapPolyPoly2D(verts, count, pastVerts, pastCount);
            }
            // An overlapping polygon stays closed and is not pushed: it is neither reported nor
            // walked through, nor looked at again from another side.
            if (overlap)
                continue;

            if (n < maxResult)
            {
                resultRefs[n] = neighbour;
                if (resultParents)
                    resultParents[n] = cur->id;
                ++n;
            }
            else
                status |= NavStatusBufferTooSmall;
            if (!stack.Full())
                stack.Push(node);
        }
    }
    *resultCount = n;
    return status;
}

// Without segmentRefs only walls are written; with it portals are written too, and a reference of
// 0 marks a wall. Each segment takes six floats in segmentVerts, its two end points.
NavStatus NavMeshQuery::GetPolyWallSegments(PolyRef ref, const QueryFilter& filter, float* segmentVerts,
                                            PolyRef* segmentRefs, int* segmentCount, int maxSegments) const
{
    *segmentCount = 0;
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (m_Nav->GetTileAndPolyByRef(ref, &tile, &poly) != NavStatusSuccess)
        return kInvalidParam;
    const bool storePortals = segmentRefs != nullptr;
    NavStatus status = NavStatusSuccess;
    int n = 0;
    auto store = [&](const float* a, const float* b, PolyRef segmentRef) {
        if (n >= maxSegments)
        {
            status |= NavStatusBufferTooSmall;
            return;
        }
        VecCopy(&segmentVerts[n * 6], a);
        VecCopy(&segmentVerts[n * 6 + 3], b);
        if (storePortals)
            segmentRefs[n] = segmentRef;
        ++n;
    };

    const PolyRef base = m_Nav->GetTileRef(tile);
    const int count = poly->vertCount;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vj = &tile->verts[poly->verts[j] * 3];
        const float* vi = &tile->verts[poly->verts[i] * 3];
        if (poly->neis[j] & kNavMeshExtLink)
        {
            // The neighbouring tile's polygons along this edge, between two sentinels.
            constexpr int kMaxLinkIntervals = 16;
            SegmentInterval intervals[kMaxLinkIntervals + 2];
            int intervalCount = 0;
            for (std::uint32_t k = poly->firstLink; k != kNavMeshNullLink; k = tile->links[k].next)
            {
                const NavMeshLink& link = tile->links[k];
                // A refused neighbour adds no interval, so its stretch of the border comes out as
                // a wall whether or not portals are wanted.
                if (link.edge != j || link.ref == 0 || !NeighbourPasses(*m_Nav, link.ref, filter))
                    continue;
                InsertInterval(intervals, intervalCount, kMaxLinkIntervals, link.bmin, link.bmax, link.ref);
            }
            // The sentinels end at 0 and begin at 255, so the gaps before the first link and after
            // the last are found like those in between. An edge without links gives one wall,
            // 0..255.
            InsertInterval(intervals, intervalCount, kMaxLinkIntervals + 2, -1, 0, 0);
            InsertInterval(intervals, intervalCount, kMaxLinkIntervals + 2, 255, 256, 0);
            const float s = 1.0f / 255.0f;
            for (int k = 1; k < intervalCount; ++k)
            {
                if (storePortals && intervals[k].ref)
                {
                    float a[3], b[3];
                    VecLerp(a, vj, vi, float(intervals[k].tmin) * s);
                    VecLerp(b, vj, vi, float(intervals[k].tmax) * s);
                    store(a, b, intervals[k].ref);
                }
                // What lies between two neighbouring intervals is wall. A single link of 100..200
                // gives its portal, then the walls 0..100 and 200..255; a link of 0..255 leaves
                // none.
                const int wallMin = intervals[k - 1].tmax;
                const int wallMax = intervals[k].tmin;
                if (wallMin != wallMax)
                {
                    float a[3], b[3];
                    VecLerp(a, vj, vi, float(wallMin) * s);
                    VecLerp(b, vj, vi, float(wallMax) * s);
                    store(a, b, 0);
                }
            }
            continue;
        }

        PolyRef neighbour = 0;
        if (poly->neis[j])
        {
            neighbour = base | PolyRef(poly->neis[j] - 1);
            // Without portals an excluded neighbour is a wall; with them the caller filters.
            if (!storePortals && !NeighbourPasses(*m_Nav, neighbour, filter))
                neighbour = 0;
        }
        if (neighbour != 0 && !storePortals)
            continue;
        store(vj, vi, neighbour);
    }
    *segmentCount = n;
    return status;
}

// Edge i runs from vertex i to the next, and the last one wraps round: edge 4 of five vertices
// goes from 4 to 0. FindNearestBoundary relies on this direction for its normal. On failure va and
// vb are not written.
bool NavMeshQuery::GetPolyEdge(PolyRef ref, int edgeIndex, float* va, float* vb) const
{
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    if (m_Nav->GetTileAndPolyByRef(ref, &tile, &poly) != NavStatusSuccess)
        return false;
    if (edgeIndex < 0 || edgeIndex >= poly->vertCount)
        return false;
    VecCopy(va, &tile->verts[poly->verts[edgeIndex] * 3]);
    VecCopy(vb, &tile->verts[poly->verts[(edgeIndex + 1) % poly->vertCount] * 3]);
    return true;
}
