// Portals between neighbouring polygons and the straight path through them
// (the funnel method: a string pulled tight through the portals).

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/NavMeshQueryHelpers.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

using navquery::kInvalidParam;

namespace
{
// Twice the signed area of abc in x/z; positive when c lies to the right of a -> b.
inline float TriArea2D(const float* a, const float* b, const float* c)
{
    return (c[0] - a[0]) * (b[2] - a[2]) - (b[0] - a[0]) * (c[2] - a[2]);
}

// The points written so far, with the rules for adding one.
class StraightPathWriter
{
public:
    StraightPathWriter(float* points, unsigned char* flags, PolyRef* refs, int maxPoints)
        : m_Points(points), m_Flags(flags), m_Refs(refs), m_MaxPoints(maxPoints)
    {
    }

    // A point equal to the last one only replaces its flags and ref. Anything
    // but in progress: the path is complete (the end, or the buffer is full).
    NavStatus Append(const float* pos, unsigned char flags, PolyRef ref)
    {
        if (m_Count > 0 && VecEqual(&m_Points[(m_Count - 1) * 3], pos))
        {
            Set(m_Count - 1, nullptr, flags, ref);
            return NavStatusInProgress;
        }
        Set(m_Count, pos, flags, ref);
        ++m_Count;
        if (flags == kStraightPathEnd || m_Count >= m_MaxPoints)
            return Final();
        return NavStatusInProgress;
    }

    // Written at the next position whatever the last point is.
    void Put(const float* pos, unsigned char flags, PolyRef ref)
    {
        Set(m_Count, pos, flags, ref);
        ++m_Count;
    }

    void DropLastIfEqual(const float* pos)
    {
        if (m_Count > 0 && VecEqual(&m_Points[(m_Count - 1) * 3], pos))
            --m_Count;
    }

    NavStatus Final() const { return NavStatusSuccess | (m_Count >= m_MaxPoints ? NavStatusBufferTooSmall : 0); }
    int Count() const { return m_Count; }
    bool HasRoom() const { return m_Count < m_MaxPoints; }

private:
    void Set(int i, const float* pos, unsigned char flags, PolyRef ref)
    {
        if (pos)
            VecCopy(&m_Points[i * 3], pos);
        if (m_Flags)
            m_Flags[i] = flags;
        if (m_Refs)
            m_Refs[i] = ref;
    }

    float* m_Points;
    unsigned char* m_Flags;
    PolyRef* m_Refs;
    int m_MaxPoints;
    int m_Count = 0;
};

unsigned char CornerFlags(PolyRef ref, unsigned char type)
{
    if (ref == 0)
        return kStraightPathEnd;
    return type == kNavMeshPolyTypeOffMeshConnection ? kStraightPathOffMeshConnection : 0;
}
} // namespace

NavStatus NavMeshQuery::GetPortalPoints(PolyRef from, PolyRef to, float* left, float* right, unsigned char* fromType,
                                        unsigned char* toType) const
{
    // A reference that names no polygon is a run-time link, which has only a tile, and counts as off-mesh.
    const NavMeshTile* tiles[2] = {nullptr, nullptr};
    const NavMeshPoly* polys[2] = {nullptr, nullptr};
    unsigned char types[2];
    const PolyRef refs[2] = {from, to};
    for (int i = 0; i < 2; ++i)
    {
        if (m_Nav->GetTileAndPolyByRef(refs[i], &tiles[i], &polys[i]) == NavStatusSuccess)
            types[i] = std::uint8_t(polys[i]->GetType());
        else
        {
            polys[i] = nullptr;
            tiles[i] = m_Nav->GetTileByRef(refs[i]);
            if (tiles[i] == nullptr || tiles[i]->header == nullptr)
                return kInvalidParam;
            types[i] = kNavMeshPolyTypeOffMeshConnection;
        }
    }
    if (fromType)
        *fromType = types[0];
    if (toType)
        *toType = types[1];
    return GetPortalPointsLocal(from, polys[0], tiles[0], to, polys[1], tiles[1], left, right);
}

NavStatus NavMeshQuery::GetPortalPointsLocal(PolyRef from, const NavMeshPoly* fromPoly, const NavMeshTile* fromTile,
                                             PolyRef to, const NavMeshPoly* toPoly, const NavMeshTile* toTile,
                                             float* left, float* right) const
{
    if (fromPoly == nullptr || toPoly == nullptr)
        return m_Nav->GetDynamicLinkPortal(from, to, left, right);

    const NavMeshLink* link = nullptr;
    for (std::uint32_t i = fromPoly->firstLink; i != kNavMeshNullLink; i = fromTile->links[i].next)
        if (fromTile->links[i].ref == to)
        {
            link = &fromTile->links[i];
            break;
        }
    if (link == nullptr)
        return kInvalidParam;

    if (fromPoly->GetType() == kNavMeshPolyTypeOffMeshConnection)
    {
        if (link->edge >= fromPoly->vertCount)
            return kInvalidParam;
        const float* v = &fromTile->verts[fromPoly->verts[link->edge] * 3];
        VecCopy(left, v);
        VecCopy(right, v);
        return NavStatusSuccess;
    }
    if (toPoly->GetType() == kNavMeshPolyTypeOffMeshConnection)
    {
        for (std::uint32_t i = toPoly->firstLink; i != kNavMeshNullLink; i = toTile->links[i].next)
        {
            const NavMeshLink& back = toTile->links[i];
            if (back.ref != from)
                continue;
            if (back.edge >= toPoly->vertCount)
                return kInvalidParam;
            const float* v = &toTile->verts[toPoly->verts[back.edge] * 3];
            VecCopy(left, v);
            VecCopy(right, v);
            return NavStatusSuccess;
        }
        return kInvalidParam;
    }

    return GroundPortal(fromTile, fromPoly, *link, left, right) ? NavStatusSuccess : kInvalidParam;
}

bool NavMeshQuery::GroundPortal(const NavMeshTile* tile, const NavMeshPoly* poly, const NavMeshLink& link, float* left,
                                float* right)
{
    const int count = poly->vertCount;
    if (link.edge >= count)
        return false;
    const float* va = &tile->verts[poly->verts[link.edge] * 3];
    const float* vb = &tile->verts[poly->verts[(link.edge + 1) % count] * 3];
    VecCopy(left, va);
    VecCopy(right, vb);
    if (link.side != 0xFF && (link.bmin != 0 || link.bmax != 255))
    {
        // The part of the edge the neighbouring tile's polygon covers.
        const float s = 1.0f / 255.0f;
        VecLerp(left, va, vb, MaxFloat(float(link.bmin) * s, 0.0f));
        VecLerp(right, va, vb, MinFloat(float(link.bmax) * s, 1.0f));
    }
    return true;
}

NavStatus NavMeshQuery::FindStraightPath(const float* startPos, const float* endPos, const PolyRef* path, int pathSize,
                                         float* points, unsigned char* flags, PolyRef* refs, int* count,
                                         int maxPoints) const
{
    *count = 0;
    if (path == nullptr || pathSize < 1 || points == nullptr || maxPoints < 1 || path[0] == 0)
        return kInvalidParam;

    StraightPathWriter out(points, flags, refs, maxPoints);
    // Neither end is clamped onto the path: the caller's points stand.
    NavStatus status = out.Append(startPos, kStraightPathStart, path[0]);
    if (status != NavStatusInProgress)
    {
        *count = out.Count();
        return status;
    }

    if (pathSize > 1)
    {
        float apex[3], left[3], right[3];
        VecCopy(apex, startPos);
        VecCopy(left, startPos);
        VecCopy(right, startPos);
        int apexIndex = 0, leftIndex = 0, rightIndex = 0;
        PolyRef leftRef = path[0], rightRef = path[0];
        unsigned char leftType = kNavMeshPolyTypeGround, rightType = kNavMeshPolyTypeGround;

        for (int i = 0; i < pathSize; ++i)
        {
            float newLeft[3], newRight[3];
            unsigned char toType = kNavMeshPolyTypeGround;
            if (i + 1 < pathSize)
            {
                unsigned char fromType;
                if (NavStatusFailed(GetPortalPoints(path[i], path[i + 1], newLeft, newRight, &fromType, &toType)))
                {
                    // The path is broken here: end at the point of this polygon nearest to the end.
                    float closest[3];
                    if (NavStatusFailed(ClosestPointOnPolyBoundary(path[i], endPos, closest)))
                        return kInvalidParam;
                    out.Put(closest, 0, path[i]);
                    *count = out.Count();
                    return NavStatusSuccess | NavStatusPartialResult |
                           (out.Count() >= maxPoints ? NavStatusBufferTooSmall : 0);
                }
                // A first portal through the start point would turn the funnel on the spot.
                if (i == 0)
                {
                    float t;
                    if (DistancePtSegSqr2D(apex, newLeft, newRight, &t) < 1.0000001e-6f)
                        continue;
                }
            }
            else
            {
                VecCopy(newLeft, endPos);
                VecCopy(newRight, endPos);
            }
            const PolyRef nextRef = i + 1 < pathSize ? path[i + 1] : 0;

            // Each side narrows the funnel, or crosses the other side, which then becomes the apex.
            for (int side = 0; side < 2; ++side)
            {
                const bool isRight = side == 0;
                float* near = isRight ? right : left;
                float* far = isRight ? left : right;
                const float* candidate = isRight ? newRight : newLeft;
                const float sign = isRight ? 1.0f : -1.0f;
                if (!(TriArea2D(apex, near, candidate) * sign <= 0.0f))
                    continue;
                if (VecEqual(apex, near) || TriArea2D(apex, far, candidate) * sign > 0.0f)
                {
                    VecCopy(near, candidate);
                    (isRight ? rightRef : leftRef) = nextRef;
                    (isRight ? rightType : leftType) = toType;
                    (isRight ? rightIndex : leftIndex) = i;
                    continue;
                }
                const int farIndex = isRight ? leftIndex : rightIndex;
                const bool stuck = farIndex == apexIndex && VecEqual(apex, far);
                VecCopy(apex, far);
                apexIndex = farIndex;
                status = out.Append(apex, CornerFlags(isRight ? leftRef : rightRef, isRight ? leftType : rightType),
                                    isRight ? leftRef : rightRef);
                if (status != NavStatusInProgress)
                {
                    *count = out.Count();
                    return status;
                }
                VecCopy(left, apex);
                VecCopy(right, apex);
                leftIndex = rightIndex = apexIndex;
                // Start again after the new apex. An apex that did not move (only
                // damaged, non-finite portals leave one) goes on from here instead.
                if (!stuck)
                    i = apexIndex;
                break;
            }
        }
        out.DropLastIfEqual(endPos);
    }

    if (out.HasRoom())
        out.Append(endPos, kStraightPathEnd, 0);
    *count = out.Count();
    return out.Final();
}
