// The path search: A* over polygons in slices. Nodes sit on the portal
// between two polygons, at the point nearest to the node before (kept 5 %
// from the portal's ends); a step costs its length times the cost of the
// polygon it leaves; the heuristic is scaled by 0.999; run-time off-mesh links
// take part through their extra links; a search that cannot reach its end
// ends at the node nearest to it.

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/NavMeshQueryHelpers.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <cfloat>

using navquery::kInvalidParam;

namespace
{
constexpr float kHeuristicScale = 0.999f;
} // namespace

NavStatus NavMeshQuery::BeginPathSearch(PolyRef startRef, PolyRef endRef, const float* startPos, const float* endPos,
                                        const QueryFilter* filter)
{
    ResetSearch();
    m_Search.status = NavStatusFailure;
    m_Search.startRef = startRef;
    m_Search.endRef = endRef;
    VecCopy(m_Search.startPos, startPos);
    VecCopy(m_Search.endPos, endPos);
    m_Search.filter = filter;

    if (filter == nullptr || startRef == 0 || endRef == 0 || !m_Nav->IsValidPolyRef(startRef) ||
        !m_Nav->IsValidPolyRef(endRef))
        return kInvalidParam;
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    m_Nav->GetTileAndPolyByRef(startRef, &tile, &poly);
    if (!filter->PassFlags(poly->flags))
        return NavStatusFailure;
    // A query made for local walks only has no nodes to search with.
    if (GetNodePool() == nullptr)
        return NavStatusFailure;
    if (startRef == endRef)
    {
        m_Search.status = NavStatusSuccess;
        return m_Search.status;
    }

    m_NodePool.Clear();
    m_OpenList.Clear();
    float closest[3];
    ClosestPointOnPoly(startRef, endPos, closest);
    const float h = VecDist(closest, endPos) * kHeuristicScale;
    SearchNode* start = m_NodePool.GetNode(startRef);
    VecCopy(start->pos, startPos);
    start->parentAndState = SearchNode::kOpen;
    start->cost = 0.0f;
    start->total = h;
    start->heuristic = h;
    m_OpenList.Push(start);
    m_Search.lastBestNode = start;
    m_Search.lastBestNodeCost = h;
    m_Search.status = NavStatusInProgress;
    return m_Search.status;
}

void NavMeshQuery::ExpandLink(const Expansion& from, PolyRef neighbour, const NavMeshLink* tileLink)
{
    if (neighbour == 0 || neighbour == from.parentRef)
        return;
    // Decoded once: a polygon, or a run-time link, which names no polygon
    // and passes the filter by its area while it still has links. A link
    // stored in a tile always leads to a live polygon.
    const QueryFilter& filter = *m_Search.filter;
    const NavMeshTile* tile;
    const NavMeshPoly* poly;
    const DynamicOffMeshLink* link = nullptr;
    if (tileLink)
    {
        m_Nav->GetTileAndPolyByRefUnsafe(neighbour, &tile, &poly);
        if (!filter.PassFlags(poly->flags))
            return;
    }
    else if (m_Nav->GetTileAndPolyByRef(neighbour, &tile, &poly) == NavStatusSuccess)
    {
        if (!filter.PassFlags(poly->flags))
            return;
    }
    else
    {
        link = m_Nav->GetDynamicOffMeshLink(neighbour);
        if (link == nullptr || ((filter.includeFlags >> link->area) & 1u) == 0)
            return;
        poly = nullptr;
        tile = m_Nav->GetTileByRef(neighbour);
    }

    SearchNode* node = m_NodePool.GetNode(neighbour);
    if (node == nullptr)
    {
        m_Search.status |= NavStatusOutOfNodes;
        return;
    }
    SearchNode* best = from.best;
    const bool known = node->GetState() != 0;
    if (!known)
    {
        float left[3], right[3];
        if (tileLink && from.poly->GetType() == kNavMeshPolyTypeGround && poly->GetType() == kNavMeshPolyTypeGround)
        {
            // The link being followed is the polygon's first one to the
            // neighbour: its portal, without looking for it again.
            if (!GroundPortal(from.tile, from.poly, *tileLink, left, right))
                return;
        }
        else if (NavStatusFailed(
                     GetPortalPointsLocal(best->id, from.poly, from.tile, neighbour, poly, tile, left, right)))
            return;
        float edge[3];
        VecSub(edge, right, left);
        const float lengthSqr = VecDot(edge, edge);
        if (lengthSqr > 0.0001f)
        {
            float toBest[3];
            VecSub(toBest, best->pos, left);
            const float t = ClampFloat(VecDot(toBest, edge) / lengthSqr, 0.05f, 0.95f);
            VecMad(node->pos, left, edge, t);
        }
        else
            VecCopy(node->pos, left);
    }

    float cost = best->cost + VecDist(best->pos, node->pos) * from.costFactor;
    float heuristic;
    if (neighbour == m_Search.endRef)
    {
        cost += VecDist(node->pos, m_Search.endPos) * from.endCostFactor;
        heuristic = 0.0f;
    }
    else if (known)
        heuristic = node->heuristic;
    else if (poly)
    {
        float closest[3];
        ClosestPointOnPolyLocal(tile, poly, m_Search.endPos, closest);
        heuristic = VecDist(closest, m_Search.endPos) * kHeuristicScale;
    }
    else
        heuristic = MinFloat(VecDist(m_Search.endPos, link->start), VecDist(m_Search.endPos, link->end));
    // Before the test below: a node can become the best even when its new cost is not kept.
    if (heuristic < m_Search.lastBestNodeCost)
    {
        m_Search.lastBestNodeCost = heuristic;
        m_Search.lastBestNode = node;
    }
    const float total = cost + heuristic;
    // Written so that a total that is not a number (damaged vertices) never
    // replaces one: nodes would otherwise reopen one another for ever.
    if (known && !(total < node->total))
        return;
    const bool wasOpen = node->IsOpen();
    node->SetParent(m_NodePool.GetNodeIndex(best));
    node->id = neighbour;
    node->cost = cost;
    node->total = total;
    node->heuristic = heuristic;
    node->ClearClosed();
    if (wasOpen)
        m_OpenList.Modify(node);
    else
    {
        node->SetOpen();
        m_OpenList.Push(node);
    }
}

NavStatus NavMeshQuery::UpdatePathSearch(int maxIter, int* doneIters)
{
    if (doneIters)
        *doneIters = 0;
    if (!NavStatusIsInProgress(m_Search.status))
        return m_Search.status;
    if (!m_Nav->IsValidPolyRef(m_Search.startRef) || !m_Nav->IsValidPolyRef(m_Search.endRef))
    {
        m_Search.status = NavStatusFailure;
        return m_Search.status;
    }

    // The mesh changes only between updates: the end's cost holds for this one.
    const float endCostFactor = m_Nav->GetOffMeshLinkCost(m_Search.endRef, m_Search.filter->areaCost);
    int iter = 0;
    while (iter < maxIter && !m_OpenList.Empty())
    {
        SearchNode* best = m_OpenList.Pop();
        ++iter;
        best->SetClosed();
        if (best->id == m_Search.endRef)
        {
            m_Search.lastBestNode = best;
            m_Search.status = NavStatusSuccess | (m_Search.status & NavStatusDetailMask);
            if (doneIters)
                *doneIters = iter;
            return m_Search.status;
        }

        const PolyRef bestRef = best->id;
        const NavMeshTile* bestTile = nullptr;
        const NavMeshPoly* bestPoly = nullptr;
        if (m_Nav->GetTileAndPolyByRef(bestRef, &bestTile, &bestPoly) != NavStatusSuccess)
        {
            // A run-time link: only its tile.
            bestPoly = nullptr;
            bestTile = m_Nav->GetTileByRef(bestRef);
            if (bestTile == nullptr || bestTile->header == nullptr)
            {
                m_Search.status = NavStatusFailure;
                if (doneIters)
                    *doneIters = iter;
                return m_Search.status;
            }
        }

        const SearchNode* parent = m_NodePool.GetNodeAtIndex(best->GetParent());
        const PolyRef parentRef = parent ? parent->id : 0;
        const NavMeshTile* parentTile;
        const NavMeshPoly* parentPoly;
        if (parentRef != 0 && m_Nav->GetTileAndPolyByRef(parentRef, &parentTile, &parentPoly) != NavStatusSuccess)
        {
            // Not a polygon: it must be a run-time link still there.
            if (m_Nav->GetDynamicOffMeshLink(parentRef) == nullptr)
            {
                m_Search.status = NavStatusFailure;
                if (doneIters)
                    *doneIters = iter;
                return m_Search.status;
            }
        }

        Expansion from;
        from.best = best;
        from.tile = bestTile;
        from.poly = bestPoly;
        from.parentRef = parentRef;
        // What leaving a ground polygon costs is its area's; links and connections may override it.
        from.costFactor = bestPoly && bestPoly->GetType() == kNavMeshPolyTypeGround
                              ? m_Search.filter->areaCost[bestPoly->GetArea()]
                              : m_Nav->GetOffMeshLinkCost(bestRef, m_Search.filter->areaCost);
        from.endCostFactor = endCostFactor;
        for (const NavMeshLink* link = m_Nav->GetFirstExtraLink(bestTile, bestRef); link;
             link = m_Nav->GetNextExtraLink(bestTile, link))
            ExpandLink(from, link->ref, nullptr);
        if (bestPoly)
            for (std::uint32_t i = bestPoly->firstLink; i != kNavMeshNullLink; i = bestTile->links[i].next)
                ExpandLink(from, bestTile->links[i].ref, &bestTile->links[i]);
    }

    if (m_OpenList.Empty())
        m_Search.status = NavStatusSuccess | (m_Search.status & NavStatusDetailMask);
    if (doneIters)
        *doneIters = iter;
    return m_Search.status;
}

bool NavMeshQuery::WriteChain(const NodePool& pool, const SearchNode* node, PolyRef* path, int* pathCount,
                              int maxPath)
{
    // The chain runs from node back to the start; it is written from the
    // start on, without turning the parents round, so the nodes stay as the
    // search left them. Walks are bounded by the pool: damaged costs must
    // not make a loop of parents spin.
    const int limit = pool.GetNodeCount() + 1;
    int length = 0;
    for (const SearchNode* n = node; n && length < limit; n = pool.GetNodeAtIndex(n->GetParent()))
        ++length;
    const int written = length < maxPath ? length : maxPath;
    int depth = 0;
    for (const SearchNode* n = node; n && depth < length; n = pool.GetNodeAtIndex(n->GetParent()), ++depth)
    {
        const int index = length - 1 - depth;
        if (index < written)
            path[index] = n->id;
    }
    *pathCount = written;
    return written >= maxPath;
}

bool NavMeshQuery::HasSearchToEnd() const
{
    // A search that finished, or one still running (ended early, it gives the
    // best path so far). A failed one has none, and one never begun (its state
    // zeroed) would otherwise hand out a path of reference 0.
    return NavStatusSucceeded(m_Search.status) || NavStatusIsInProgress(m_Search.status);
}

NavStatus NavMeshQuery::FinishPathSearch(const SearchNode* node, NavStatus details, PolyRef* path, int* pathCount,
                                         int maxPath)
{
    if (node == nullptr)
    {
        path[0] = m_Search.startRef;
        *pathCount = 1;
    }
    else if (WriteChain(m_NodePool, node, path, pathCount, maxPath))
        details |= NavStatusBufferTooSmall;
    ResetSearch();
    return NavStatusSuccess | details;
}

NavStatus NavMeshQuery::EndPathSearch(PolyRef* path, int* pathCount, int maxPath)
{
    *pathCount = 0;
    if (!HasSearchToEnd() || path == nullptr || maxPath < 1)
    {
        ResetSearch();
        return NavStatusFailure;
    }
    NavStatus details = m_Search.status & NavStatusDetailMask;
    const SearchNode* end = nullptr;
    if (m_Search.startRef != m_Search.endRef)
    {
        end = m_Search.lastBestNode;
        if (end->id != m_Search.endRef)
            details |= NavStatusPartialResult;
    }
    return FinishPathSearch(end, details, path, pathCount, maxPath);
}

NavStatus NavMeshQuery::EndPathSearchPartial(const PolyRef* existing, int existingCount, PolyRef* path,
                                             int* pathCount, int maxPath)
{
    *pathCount = 0;
    if (existing == nullptr || existingCount <= 0)
        return NavStatusFailure;
    if (!HasSearchToEnd() || path == nullptr || maxPath < 1)
    {
        ResetSearch();
        return NavStatusFailure;
    }
    // To the furthest polygon of the existing path that the search reached.
    const SearchNode* furthest = nullptr;
    if (m_Search.startRef != m_Search.endRef)
    {
        for (int i = existingCount - 1; i >= 0 && furthest == nullptr; --i)
            furthest = m_NodePool.FindNode(existing[i]);
        if (furthest == nullptr)
            return NavStatusFailure;
    }
    return FinishPathSearch(furthest, m_Search.status & NavStatusDetailMask, path, pathCount, maxPath);
}
