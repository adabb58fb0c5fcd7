#pragma once
// The geometric vocabulary of the navigation core: points are three floats
// (x, y, z; y up) and most reasoning happens in the horizontal x/z plane. The
// tolerances are part of the behaviour: they decide which polygons connect,
// which heights are found and where agents stop, so change none of them.
// Nothing here allocates; polygon routines take the caller's arrays.

#include <cmath>

inline void VecMin(float* a, const float* b)
{
    a[0] = b[0] < a[0] ? b[0] : a[0];
    a[1] = b[1] < a[1] ? b[1] : a[1];
    a[2] = b[2] < a[2] ? b[2] : a[2];
}

inline void VecMax(float* a, const float* b)
{
    a[0] = b[0] > a[0] ? b[0] : a[0];
    a[1] = b[1] > a[1] ? b[1] : a[1];
    a[2] = b[2] > a[2] ? b[2] : a[2];
}

inline void VecCopy(float* dest, const float* v)
{
    dest[0] = v[0];
    dest[1] = v[1];
    dest[2] = v[2];
}

inline void VecAdd(float* dest, const float* a, const float* b)
{
    dest[0] = a[0] + b[0];
    dest[1] = a[1] + b[1];
    dest[2] = a[2] + b[2];
}

inline void VecSub(float* dest, const float* a, const float* b)
{
    dest[0] = a[0] - b[0];
    dest[1] = a[1] - b[1];
    dest[2] = a[2] - b[2];
}

// dest = v + d × s
inline void VecMad(float* dest, const float* v, const float* d, float s)
{
    dest[0] = v[0] + d[0] * s;
    dest[1] = v[1] + d[1] * s;
    dest[2] = v[2] + d[2] * s;
}

// dest = a + (b - a) × t
inline void VecLerp(float* dest, const float* a, const float* b, float t)
{
    dest[0] = a[0] + (b[0] - a[0]) * t;
    dest[1] = a[1] + (b[1] - a[1]) * t;
    dest[2] = a[2] + (b[2] - a[2]) * t;
}

inline float VecDot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline float VecDistSqr(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return dx * dx + dy * dy + dz * dz;
}

inline float VecDist(const float* a, const float* b)
{
    return std::sqrt(VecDistSqr(a, b));
}

inline float VecDist2DSqr(const float* a, const float* b)
{
    const float dx = b[0] - a[0], dz = b[2] - a[2];
    return dx * dx + dz * dz;
}

// No guard against a zero length: callers know their vector is not degenerate.
inline void VecNormalize(float* v)
{
    const float scale = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
}

// Equal when closer than 1/16384: the squared distance below 2^-28.
inline bool VecEqual(const float* a, const float* b)
{
    return VecDistSqr(a, b) < 1.0f / 268435456.0f;
}

inline float MinFloat(float a, float b)
{
    return a < b ? a : b;
}

inline float MaxFloat(float a, float b)
{
    return a > b ? a : b;
}

inline float ClampFloat(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// u.z × v.x − u.x × v.z
inline float VecPerp2D(const float* u, const float* v)
{
    return u[2] * v[0] - u[0] * v[2];
}

inline float VecDot2D(const float* u, const float* v)
{
    return u[0] * v[0] + u[2] * v[2];
}

// The point of triangle abc nearest to p, in 3D.
void ClosestPointOnTriangle(float* closest, const float* p, const float* a, const float* b, const float* c);

// The y of triangle abc under p (x/z); true when p lies inside, with a
// tolerance of 0.0001 in barycentric units.
bool HeightInTriangle(const float* p, const float* a, const float* b, const float* c, float* height);

// Edge-side test in x/z; a point on an edge is inside.
bool PointInConvexPoly(const float* p, const float* verts, int count);

// Inside by the crossing test, plus for each edge j (from vertex j to vertex
// j + 1) the squared 2D distance ed[j] and segment parameter et[j] of p.
bool DistancePtPolyEdgesSqr(const float* p, const float* verts, int count, float* ed, float* et);

// Squared x/z distance from p to segment ab; t is the clamped parameter of the nearest point.
float DistancePtSegSqr2D(const float* p, const float* a, const float* b, float* t);

// The clamped parameter on ab of the point nearest to p (0 for a degenerate segment).
float SegmentParamOnSeg2D(const float* p, const float* a, const float* b);

// Clips segment p0 p1 against a convex polygon in x/z: the parameters where
// it enters and leaves, and the edges it enters and leaves through (-1: it
// starts or ends inside). False when it misses.
bool IntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int count, float* tmin,
                            float* tmax, int* segMin, int* segMax);

// Separating-axis test of two convex polygons in x/z.
bool OverlapPolyPoly2D(const float* a, int countA, const float* b, int countB);

// Whether two border edges, as (along-edge, y) end points, overlap: along the
// edge by more than px, and in height within twice py where they meet.
bool OverlapSlabs(const float* amin, const float* amax, const float* bmin, const float* bmax, float px, float py);

// The two end points of edge va vb as (along-edge, y) pairs ordered along the
// edge: along z for sides 0 and 4, along x for sides 2 and 6, zeros otherwise.
void CalcSlabEndPoints(const float* va, const float* vb, int side, float* bmin, float* bmax);

// Direction 0..7 of the neighbouring tile holding p, 0xFF when p lies in the box.
unsigned char ClassifyOffMeshPoint(const float* p, const float* bmin, const float* bmax);
