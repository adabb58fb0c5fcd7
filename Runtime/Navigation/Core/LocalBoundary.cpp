/*
 * Gathers the walls around a position into a short array held nearest first. Update asks the query
 * for nearby polygons and their edges, skips the edges that can be walked through, and hands the
 * rest to AddSegment. AddSegment finds each place by assuming the array is already in order, so
 * nothing else may write to it.
 */
#include "Runtime/Navigation/Core/LocalBoundary.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/QueryFilter.h"

#include <cfloat>
#include <cstring>

void LocalBoundary::Reset()
{
    // A centre this far off makes any test of how far the agent has moved since see a huge
    // distance.
    m_Center[0] = m_Center[1] = m_Center[2] = FLT_MAX;
    m_SegmentCount = 0;
}

void LocalBoundary::AddSegment(float dist, const float* segment)
{
    Segment* target;
    if (m_SegmentCount == 0)
        target = &m_Segments[0];
    else if (dist >= m_Segments[m_SegmentCount - 1].d)
    {
        // A tie with the farthest keeps the segment already held.
        if (m_SegmentCount >= kMaxSegments)
            return;
        target = &m_Segments[m_SegmentCount];
    }
    else
    {
        int i = 0;
        while (i < m_SegmentCount && dist > m_Segments[i].d)
            ++i;
        // The later ones move down; the last falls off when all eight are held.
        const int moved = (m_SegmentCount < kMaxSegments ? m_SegmentCount : kMaxSegments - 1) - i;
        // With eight held and i = 2, slots 2..6 move to 3..7 and the old slot 7 is lost; at i = 7
        // nothing moves and slot 7 is overwritten.
        if (moved > 0)
            std::memmove(&m_Segments[i + 1], &m_Segments[i], sizeof(Segment) * std::size_t(moved));
        target = &m_Segments[i];
    }
    target->d = dist;
    std::memcpy(target->s, segment, sizeof(target->s));
    if (m_SegmentCount < kMaxSegments)
        ++m_SegmentCount;
}

void LocalBoundary::Update(PolyRef ref, const float* pos, float queryRange, NavMeshQuery* navquery,
                           const QueryFilter& filter)
{
    if (ref == 0)
    {
        Reset();
        return;
    }
    VecCopy(m_Center, pos);
    PolyRef polys[kMaxLocalPolys];
    int polyCount = 0;
    navquery->FindLocalNeighbourhood(ref, pos, queryRange, filter, polys, nullptr, &polyCount, kMaxLocalPolys);
    m_SegmentCount = 0;
    // The distances below are squared, so the range must be too.
    const float rangeSqr = queryRange * queryRange;
    for (int p = 0; p < polyCount; ++p)
    {
        float segments[kMaxPolySegments * 6];
        PolyRef refs[kMaxPolySegments];
        int count = 0;
        navquery->GetPolyWallSegments(polys[p], filter, segments, refs, &count, kMaxPolySegments);
        for (int k = 0; k < count; ++k)
        {
            // A portal into a polygon the agent may enter is no wall.
            if (refs[k] != 0 && filter.PassFlags(navquery->GetPolyFlags(refs[k])))
                continue;
            const float* s = &segments[k * 6];
            float t;
            const float d = DistancePtSegSqr2D(pos, s, s + 3, &t);
            if (d <= rangeSqr)
                AddSegment(d, s);
        }
    }
}
