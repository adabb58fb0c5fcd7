#pragma once
// The walls near a crowd agent, cached between updates: the nearest eight
// wall segments of the polygons around it, sorted by distance. The crowd
// updates it when the agent has moved a quarter of its query range.

#include "Runtime/Navigation/Core/NavMeshTypes.h"

class NavMeshQuery;
struct QueryFilter;

class LocalBoundary
{
public:
    static constexpr int kMaxSegments = 8;
    static constexpr int kMaxLocalPolys = 16;
    static constexpr int kMaxPolySegments = 18;

    struct Segment
    {
        float s[6];  // p, then q
        float d;     // squared x/z distance from the centre
    };

    LocalBoundary() { Reset(); }

    // No segments; the centre infinitely far.
    void Reset();
    // The walls of the polygons within queryRange of pos around ref (ref 0: Reset).
    // Only the query's tiny node pool is used.
    void Update(PolyRef ref, const float* pos, float queryRange, NavMeshQuery* navquery, const QueryFilter& filter);
    // Kept sorted by d: beyond the eighth a segment is dropped, a nearer one pushes out the farthest.
    void AddSegment(float dist, const float* segment);

    const float* GetCenter() const { return m_Center; }
    int GetSegmentCount() const { return m_SegmentCount; }
    const float* GetSegment(int i) const { return m_Segments[i].s; }
    float GetSegmentDistance(int i) const { return m_Segments[i].d; }

private:
    float m_Center[3];
    Segment m_Segments[kMaxSegments];
    int m_SegmentCount;
};
