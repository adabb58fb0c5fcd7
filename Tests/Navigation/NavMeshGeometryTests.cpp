// The tolerances of the geometric primitives: they decide which polygons
// connect, which heights are found and where agents stop.

#include "Runtime/Navigation/Core/NavMeshGeometry.h"

#include <gtest/gtest.h>

namespace
{
// The unit square in the player's winding, at y 0.
const float kSquare[12] = {0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0};

// The triangle has the corners (0, 0), (0, 1) and (1, 0) in x and z with heights 0, 1 and 2, so
// its plane is y = 2x + z.
bool Height(float x, float z, float* h)
{
    const float a[3] = {0, 0, 0}, b[3] = {0, 1, 1}, c[3] = {1, 2, 0};
    const float p[3] = {x, 0, z};
    return HeightInTriangle(p, a, b, c, h);
}

// The point is 5 above the square, which must not matter: the test looks at x and z.
bool Inside(float x, float z)
{
    const float p[3] = {x, 5, z};
    return PointInConvexPoly(p, kSquare, 4);
}

// tmin and tmax are fractions of the way from the first point to the second. The crossed edges are
// not passed on.
bool Crosses(float x0, float z0, float x1, float z1, float* tmin = nullptr, float* tmax = nullptr)
{
    const float p0[3] = {x0, 0, z0}, p1[3] = {x1, 0, z1};
    float t0, t1;
    int s0, s1;
    const bool hit = IntersectSegmentPoly2D(p0, p1, kSquare, 4, &t0, &t1, &s0, &s1);
    if (tmin)
        *tmin = t0;
    if (tmax)
        *tmax = t1;
    return hit;
}

// The points differ in x alone, so d is their whole distance.
bool Equal(float d)
{
    const float a[3] = {1, 2, 3}, b[3] = {1 + d, 2, 3};
    return VecEqual(a, b);
}

// Two level slabs over the same stretch, offset apart in height, with a climb of 0.25.
bool Slabs(float offset)
{
    const float amin[2] = {0, 0}, amax[2] = {1, 0}, bmin[2] = {0, offset}, bmax[2] = {1, offset};
    return OverlapSlabs(amin, amax, bmin, bmax, 0.01f, 0.25f);
}

int Classify(float x, float z)
{
    const float bmin[3] = {0, 0, 0}, bmax[3] = {10, 0, 10};
    const float p[3] = {x, 0, z};
    return ClassifyOffMeshPoint(p, bmin, bmax);
}
} // namespace

TEST(NavMeshGeometry, TolerancesAtTheirEdges)
{
    float h = 0;
    // The results are computed while the table is filled, and the loop below just compares them.
    // The triangle's legs have length 1, so 0.00009 outside an edge is also 0.00009 in its edge
    // coordinates: at (0.5, 0.50009) x + z passes 1 by that much.
    struct Case
    {
        const char* what;
        bool got;
        bool expected;
    } cases[] = {
        {"height: 0.00009 outside edge ab is accepted", Height(-0.00009f, 0.5f, &h), true},
        {"height: 0.0002 outside edge ab is refused", Height(-0.0002f, 0.5f, &h), false},
        {"height: 0.00009 past edge bc is accepted", Height(0.5f, 0.50009f, &h), true},
        {"height: 0.0002 past edge bc is refused", Height(0.5f, 0.5002f, &h), false},
        {"in polygon: on an edge", Inside(0.0f, 0.5f), true},
        {"in polygon: on a corner", Inside(1.0f, 1.0f), true},
        {"in polygon: just outside", Inside(-0.001f, 0.5f), false},
        {"segment: parallel to an edge, outside", Crosses(-1, -0.5f, 2, -0.5f), false},
        {"segment: parallel to two edges, inside", Crosses(-1, 0.5f, 2, 0.5f), true},
        {"segment: ends before the polygon", Crosses(-2, 0.5f, -1, 0.5f), false},
        {"equal: 1/20000 apart", Equal(1.0f / 20000.0f), true},
        {"equal: 1/10000 apart", Equal(1.0f / 10000.0f), false},
        {"slabs: 2 x climb apart", Slabs(0.5f), true},
        {"slabs: slightly more", Slabs(0.501f), false},
        {"slabs: crossing", [] {
             // One slab climbs from 0 to 2 while the other falls from 2 to 0. The height
             // difference changes sign on the way, so they meet even with a climb of 0.
             const float amin[2] = {0, 0}, amax[2] = {1, 2}, bmin[2] = {0, 2}, bmax[2] = {1, 0};
             return OverlapSlabs(amin, amax, bmin, bmax, 0.01f, 0.0f);
         }(), true},
        {"slabs: touching only within px", [] {
             // The stretches share 0.995 to 1, but px takes 0.01 off both ends of each: the first
             // stops at 0.99 and the second starts at 1.005.
             const float amin[2] = {0, 0}, amax[2] = {1, 0}, bmin[2] = {0.995f, 0}, bmax[2] = {2, 0};
             return OverlapSlabs(amin, amax, bmin, bmax, 0.01f, 0.25f);
         }(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;

    // Where they answer, the answers: the height of the plane through a, b, c, and the clipped segment.
    ASSERT_TRUE(Height(0.25f, 0.5f, &h));
    EXPECT_NEAR(h, 0.25f * 2 + 0.5f * 1, 1e-6f);
    float tmin, tmax;
    ASSERT_TRUE(Crosses(-1, 0.5f, 2, 0.5f, &tmin, &tmax));
    // The segment runs 3 units from x = -1, so it enters at x = 0 after one third and leaves at x
    // = 1 after two.
    EXPECT_NEAR(tmin, 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(tmax, 2.0f / 3.0f, 1e-6f);

    // The outcode table, on both sides of every face (a face at bmax counts outside).
    struct Direction
    {
        // Directions count from +x in steps of 45 degrees towards +z, and 0xFF means inside.
        // Because x = 0 is inside and x = 10 is not, a point on the face between two tiles belongs
        // to one of them.
        float x, z;
        int direction;
    } directions[] = {{11, 5, 0}, {11, 11, 1}, {5, 11, 2}, {-1, 11, 3}, {-1, 5, 4}, {-1, -1, 5},
                      {5, -1, 6}, {11, -1, 7}, {5, 5, 0xFF}, {10, 5, 0}, {0, 5, 0xFF}, {5, 10, 2}};
    for (const Direction& d : directions)
        EXPECT_EQ(Classify(d.x, d.z), d.direction) << d.x << ", " << d.z;
}

TEST(NavMeshGeometry, ClosestPointsAndOverlaps)
{
    // A right triangle at height 0 with legs of 2 along z and x.
    const float a[3] = {0, 0, 0}, b[3] = {0, 0, 2}, c[3] = {2, 0, 0};
    struct Case
    {
        float p[3];
        float expected[3];
    } cases[] = {
        {{0.5f, 3, 0.5f}, {0.5f, 0, 0.5f}},  // above the face
        {{-1, 0, -1}, {0, 0, 0}},            // vertex a's region
        {{3, 0, -1}, {2, 0, 0}},             // vertex c's region
        {{-1, 0, 1}, {0, 0, 1}},             // edge ab
        {{2, 0, 2}, {1, 0, 1}},              // edge bc
    };
    for (const Case& k : cases)
    {
        float closest[3];
        ClosestPointOnTriangle(closest, k.p, a, b, c);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(closest[i], k.expected[i], 1e-6f) << k.p[0] << ", " << k.p[2];
    }

    // ed receives the squared distance to each edge and et the position along it from 0 to 1. The
    // point is 0.25 from edge 0, hence 0.0625, and half way along it.
    float ed[4], et[4];
    const float inside[3] = {0.25f, 0, 0.5f};
    EXPECT_TRUE(DistancePtPolyEdgesSqr(inside, kSquare, 4, ed, et));
    EXPECT_NEAR(ed[0], 0.0625f, 1e-6f);  // edge 0 runs along x = 0
    EXPECT_NEAR(et[0], 0.5f, 1e-6f);
    const float outside[3] = {-1, 0, 0.5f};
    EXPECT_FALSE(DistancePtPolyEdgesSqr(outside, kSquare, 4, ed, et));

    // This square shares the edge x = 1 with kSquare, and touching is not overlapping; the next
    // one reaches back to 0.5 and does overlap.
    const float touching[12] = {1, 0, 0, 1, 0, 1, 2, 0, 1, 2, 0, 0};
    const float overlapping[12] = {0.5f, 0, 0, 0.5f, 0, 1, 2, 0, 1, 2, 0, 0};
    EXPECT_FALSE(OverlapPolyPoly2D(kSquare, 4, touching, 4));
    EXPECT_TRUE(OverlapPolyPoly2D(kSquare, 4, overlapping, 4));

    // Slab end points: along z for the x sides, along x for the z sides, ordered along the edge.
    const float va[3] = {4, 1, 3}, vb[3] = {2, 5, 7};
    float lo[2], hi[2];
    // Results are pairs of position along the edge and height, so side 0 takes z and y: (3, 1) to
    // (7, 5).
    CalcSlabEndPoints(va, vb, 0, lo, hi);
    EXPECT_EQ(lo[0], 3);
    EXPECT_EQ(lo[1], 1);
    EXPECT_EQ(hi[0], 7);
    // Along x the second point is the lower one, so the ends trade places and take their heights
    // with them.
    CalcSlabEndPoints(va, vb, 6, lo, hi);
    EXPECT_EQ(lo[0], 2);
    EXPECT_EQ(lo[1], 5);
    EXPECT_EQ(hi[0], 4);
    // Side 1 is a diagonal, which has no edge to measure along, so the values left from side 6 are
    // replaced by zeros.
    CalcSlabEndPoints(va, vb, 1, lo, hi);
    EXPECT_EQ(lo[0] + lo[1] + hi[0] + hi[1], 0);
}
