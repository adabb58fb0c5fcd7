/*
 * Answers point, segment and polygon questions for navigation meshes, mostly in the x/z plane.
 * Vertices are packed three floats apiece, results go to memory the caller owns, and nothing is
 * kept between calls. CalcSlabEndPoints flattens border edges into the slabs that OverlapSlabs
 * compares, and it takes the side numbers that ClassifyOffMeshPoint hands out.
 */
#include "Runtime/Navigation/Core/NavMeshGeometry.h"

void ClosestPointOnTriangle(float* closest, const float* p, const float* a, const float* b, const float* c)
{
    // Voronoi regions of the vertices and edges, by barycentric dot products.
    float ab[3], ac[3], ap[3];
    VecSub(ab, b, a);
    VecSub(ac, c, a);
    VecSub(ap, p, a);
    const float d1 = VecDot(ab, ap);
    const float d2 = VecDot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
    {
        VecCopy(closest, a);
        return;
    }
    float bp[3];
    VecSub(bp, p, b);
    const float d3 = VecDot(ab, bp);
    const float d4 = VecDot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
    {
        VecCopy(closest, b);
        return;
    }
    // vc is the unscaled barycentric weight of c: zero or less puts p on or beyond edge ab. vb and
    // va do the same for edges ac and bc.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
    {
        // d1 - d3 equals the squared length of ab, so the quotient is the fraction of the way from
        // a to b.
        VecMad(closest, a, ab, d1 / (d1 - d3));
        return;
    }
    float cp[3];
    VecSub(cp, p, c);
    const float d5 = VecDot(ab, cp);
    const float d6 = VecDot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
    {
        VecCopy(closest, c);
        return;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
    {
        VecMad(closest, a, ac, d2 / (d2 - d6));
        return;
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
    {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        float bc[3];
        VecSub(bc, c, b);
        VecMad(closest, b, bc, w);
        return;
    }
    // Only points over the face get here. For a (0,0,0), b (4,0,0), c (0,0,4) and p (1,5,1), va,
    // vb and vc are 128, 64 and 64, so v and w are 0.25 and the result is (1,0,1).
    const float denom = 1.0f / (va + vb + vc);
    const float v = vb * denom;
    const float w = vc * denom;
    closest[0] = a[0] + ab[0] * v + ac[0] * w;
    closest[1] = a[1] + ab[1] * v + ac[1] * w;
    closest[2] = a[2] + ab[2] * v + ac[2] * w;
}

// Solves p = a + u(c - a) + v(b - a) in x/z and applies the same weights to y. The y of p plays no
// part, and height is left alone when p is outside.
bool HeightInTriangle(const float* p, const float* a, const float* b, const float* c, float* height)
{
    float v0[3], v1[3], v2[3];
    VecSub(v0, c, a);
    VecSub(v1, b, a);
    VecSub(v2, p, a);
    const float dot00 = VecDot2D(v0, v0);
    const float dot01 = VecDot2D(v0, v1);
    const float dot02 = VecDot2D(v0, v2);
    const float dot11 = VecDot2D(v1, v1);
    const float dot12 = VecDot2D(v1, v2);
    const float inv = 1.0f / (dot00 * dot11 - dot01 * dot01);
    const float u = (dot11 * dot02 - dot01 * dot12) * inv;
    const float v = (dot00 * dot12 - dot01 * dot02) * inv;
    // The tolerance keeps points on shared edges from falling between triangles.
    const float eps = 1e-4f;
    if (u >= -eps && v >= -eps && (u + v) <= 1.0f + eps)
    {
        *height = a[1] + v0[1] * u + v1[1] * v;
        return true;
    }
    return false;
}

// The winding matters: (0,0), (0,4), (4,4), (4,0) in x/z is the right order, and the reverse
// rejects interior points. The strict comparison counts points on an edge as inside.
bool PointInConvexPoly(const float* p, const float* verts, int count)
{
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vi = &verts[i * 3];
        const float* vj = &verts[j * 3];
        if ((p[2] - vj[2]) * (vi[0] - vj[0]) > (vi[2] - vj[2]) * (p[0] - vj[0]))
            return false;
    }
    return true;
}

// ed and et need count entries each; entry j is for the edge that starts at vertex j, and is
// filled even when p is inside. The inside test counts crossings, so either winding works.
bool DistancePtPolyEdgesSqr(const float* p, const float* verts, int count, float* ed, float* et)
{
    bool inside = false;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vi = &verts[i * 3];
        const float* vj = &verts[j * 3];
        if (((vi[2] > p[2]) != (vj[2] > p[2])) && (p[0] < (vj[0] - vi[0]) * (p[2] - vi[2]) / (vj[2] - vi[2]) + vi[0]))
            inside = !inside;
        ed[j] = DistancePtSegSqr2D(p, vj, vi, &et[j]);
    }
    return inside;
}

float DistancePtSegSqr2D(const float* p, const float* a, const float* b, float* t)
{
    const float dx = b[0] - a[0];
    const float dz = b[2] - a[2];
    float px = p[0] - a[0];
    float pz = p[2] - a[2];
    const float d = dx * dx + dz * dz;
    // A zero-length segment keeps u at 0, which gives the distance to a.
    float u = 0.0f;
    if (d > 0.0f)
    {
        // The clamped quotient, dividing only when it lies strictly inside:
        // the same value, and most points of a search are beyond an end.
        const float along = dx * px + dz * pz;
        u = along <= 0.0f ? 0.0f : (along >= d ? 1.0f : along / d);
    }
    *t = u;
    px = a[0] + u * dx - p[0];
    pz = a[2] + u * dz - p[2];
    return px * px + pz * pz;
}

float SegmentParamOnSeg2D(const float* p, const float* a, const float* b)
{
    float t;
    DistancePtSegSqr2D(p, a, b, &t);
    return t;
}

// Clips p0-p1 against one edge after another, narrowing tmin..tmax. For the square 0..4 and a
// segment from x -4 to 12 at z 2, the result is 0.25..0.5. segMin or segMax stays -1 when that end
// lies inside, and after a false return the outputs may be half updated.
bool IntersectSegmentPoly2D(const float* p0, const float* p1, const float* verts, int count, float* tmin,
                            float* tmax, int* segMin, int* segMax)
{
    const float eps = 1e-8f;
    *tmin = 0.0f;
    *tmax = 1.0f;
    *segMin = -1;
    *segMax = -1;
    float dir[3];
    VecSub(dir, p1, p0);
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        float edge[3], diff[3];
        VecSub(edge, &verts[i * 3], &verts[j * 3]);
        VecSub(diff, p0, &verts[j * 3]);
        const float n = VecPerp2D(edge, diff);
        const float d = VecPerp2D(dir, edge);
        if (std::fabs(d) < eps)
        {
            // Parallel to this edge: outside it misses, inside the edge does not clip.
            if (n < 0.0f)
                return false;
            continue;
        }
        const float t = n / d;
        // With d negative the segment enters across this edge, and the latest entry counts;
        // otherwise it leaves, and the earliest exit counts. An entry later than the exit is a
        // miss.
        if (d < 0.0f)
        {
            if (t > *tmin)
            {
                *tmin = t;
                *segMin = j;
                if (*tmin > *tmax)
                    return false;
            }
        }
        else if (t < *tmax)
        {
            *tmax = t;
            *segMax = j;
            if (*tmax < *tmin)
                return false;
        }
    }
    return true;
}

namespace
{
void ProjectPoly2D(const float* axis, const float* verts, int count, float* rmin, float* rmax)
{
    float lo = VecDot2D(axis, &verts[0]);
    float hi = lo;
    for (int i = 1; i < count; ++i)
    {
        const float d = VecDot2D(axis, &verts[i * 3]);
        lo = MinFloat(lo, d);
        hi = MaxFloat(hi, d);
    }
    *rmin = lo;
    *rmax = hi;
}

bool SeparatedByEdgesOf(const float* poly, int count, const float* a, int countA, const float* b, int countB)
{
    const float eps = 1e-4f;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* va = &poly[j * 3];
        const float* vb = &poly[i * 3];
        const float normal[3] = {vb[2] - va[2], 0.0f, -(vb[0] - va[0])};
        float amin, amax, bmin, bmax;
        ProjectPoly2D(normal, a, countA, &amin, &amax);
        ProjectPoly2D(normal, b, countB, &bmin, &bmax);
        // Touching, or overlapping by less than eps, counts as separated, so neighbours that share
        // only an edge do not overlap. The normal is not unit length, so eps is in units of
        // distance times edge length.
        if (bmax < amin + eps || bmin > amax - eps)
            return true;
    }
    return false;
}
} // namespace

bool OverlapPolyPoly2D(const float* a, int countA, const float* b, int countB)
{
    // An edge of either polygon may be the only one that separates them, so both sets are tried.
    // This holds for convex polygons.
    return !SeparatedByEdgesOf(a, countA, a, countA, b, countB) && !SeparatedByEdgesOf(b, countB, a, countA, b, countB);
}

bool OverlapSlabs(const float* amin, const float* amax, const float* bmin, const float* bmax, float px, float py)
{
    // The shared stretch along the edge, shrunk by px at both ends.
    const float minx = MaxFloat(amin[0] + px, bmin[0] + px);
    const float maxx = MinFloat(amax[0] - px, bmax[0] - px);
    // With px above zero, getting past this also means each slab is longer than zero, which the
    // divisions below rely on.
    if (minx > maxx)
        return false;
    // Both slabs as lines y = d × u + k, compared at the two ends of the stretch.
    const float ad = (amax[1] - amin[1]) / (amax[0] - amin[0]);
    const float ak = amin[1] - ad * amin[0];
    const float bd = (bmax[1] - bmin[1]) / (bmax[0] - bmin[0]);
    const float bk = bmin[1] - bd * bmin[0];
    const float dmin = (bd * minx + bk) - (ad * minx + ak);
    const float dmax = (bd * maxx + bk) - (ad * maxx + ak);
    if (dmin * dmax < 0.0f)
        return true;
    // Heights may differ by twice py: a py of 0.5 allows 1. Squaring ignores which slab is higher,
    // and one close end is enough.
    const float threshold = (py * 2.0f) * (py * 2.0f);
    return dmin * dmin <= threshold || dmax * dmax <= threshold;
}

void CalcSlabEndPoints(const float* va, const float* vb, int side, float* bmin, float* bmax)
{
    int along;
    if (side == 0 || side == 4)
        along = 2;
    else if (side == 2 || side == 6)
        along = 0;
    else
    {
        bmin[0] = bmin[1] = bmax[0] = bmax[1] = 0.0f;
        return;
    }
    // OverlapSlabs needs the smaller coordinate in bmin, whichever way the edge runs.
    const float* lo = va[along] < vb[along] ? va : vb;
    const float* hi = lo == va ? vb : va;
    bmin[0] = lo[along];
    bmin[1] = lo[1];
    bmax[0] = hi[along];
    bmax[1] = hi[1];
}

// Sides count in eighths of a turn from +x towards +z; y is ignored. The lower bound is inside and
// the upper outside, so a point on a shared border falls in one tile only: with bounds 0..10, x/z
// (10, 12) gives 1 and (0, 5) gives 0xFF.
unsigned char ClassifyOffMeshPoint(const float* p, const float* bmin, const float* bmax)
{
    const int xp = 1, zp = 2, xm = 4, zm = 8;
    int outcode = 0;
    outcode |= p[0] >= bmax[0] ? xp : 0;
    outcode |= p[2] >= bmax[2] ? zp : 0;
    outcode |= p[0] < bmin[0] ? xm : 0;
    outcode |= p[2] < bmin[2] ? zm : 0;
    switch (outcode)
    {
    case xp: return 0;
    case xp | zp: return 1;
    case zp: return 2;
    case xm | zp: return 3;
    case xm: return 4;
    case xm | zm: return 5;
    case zm: return 6;
    case xp | zm: return 7;
    default: return 0xFF;
    }
}
