/*
 * Checks box, sphere, plane, ray and triangle queries, polygon clipping and some 2D helpers
 * against answers worked out by hand. Many inputs sit exactly on a boundary, because that is where
 * a strict and an inclusive test part ways. Results are often compared for exact equality, which
 * holds because the inputs are small numbers whose arithmetic is exact in float. Outputs are
 * preset to values such as 99 or (9, 9, 9), so a miss that writes to them shows up. The tests
 * share nothing but one constant box.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/Edge2D.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Tests/CoreServices/Math/MathTestUtil.h"

namespace
{
// Built from centre and half size, so it spans -1 to 1 on each axis and is 2 wide.
const AABB kUnitBox(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
}

TEST(Intersection, BoxBoxStrictAndInclusive)
{
    // Offsets are distances between centres. Both boxes have half size 1, so they touch at exactly
    // 2 on an axis: 1.9 overlaps by 0.1 and 2.01 leaves a gap of 0.01.
    const struct { Vector3f offset; bool strict, inclusive; } cases[] = {
        {Vector3f(2, 0, 0), false, true},     // faces touch
        {Vector3f(2, 2, 2), false, true},     // corners touch
        {Vector3f(1.9f, 0, 0), true, true},
        {Vector3f(0, -2.01f, 0), false, false},
        {Vector3f(0, 0, 0), true, true},
    };
    for (const auto& c : cases)
    {
        const AABB other(c.offset, Vector3f(1, 1, 1));
        EXPECT_EQ(IntersectAABBAABB(kUnitBox, other), c.strict) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
        EXPECT_EQ(IntersectAABBAABBInclusive(kUnitBox, other), c.inclusive) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
    }
}

TEST(Intersection, BoxSphereIsStrict)
{
    // The centre is 2 away from the face at x = 1, so radius 2 merely touches and does not count,
    // while 2.001 does.
    EXPECT_FALSE(IntersectAABBSphere(kUnitBox, Sphere(Vector3f(3, 0, 0), 2.0f)));
    EXPECT_TRUE(IntersectAABBSphere(kUnitBox, Sphere(Vector3f(3, 0, 0), 2.001f)));
    // A centre inside the box is at distance 0, so even a tiny radius overlaps.
    EXPECT_TRUE(IntersectAABBSphere(kUnitBox, Sphere(Vector3f(0, 0, 0), 0.0001f)));
    // Near a corner the distance is diagonal.
    EXPECT_FALSE(IntersectAABBSphere(kUnitBox, Sphere(Vector3f(2, 2, 1), 1.4f)));
}

TEST(Intersection, BoxPlanes)
{
    // A box touching a plane from behind still counts.
    const Vector3f n = Normalize(Vector3f(1, 2, -2));
    // Half the length of the box's shadow on n, here 1/3 + 2/3 + 2/3 = 5/3. The corner furthest
    // along n has this distance, so a plane offset of -reach puts that corner on the plane and a
    // slightly lower offset leaves the whole box behind.
    const float reach = Abs(n.x) + Abs(n.y) + Abs(n.z);
    const Plane touching(n, -reach);
    EXPECT_TRUE(IntersectAABBPlanes(kUnitBox, &touching, 1));
    const Plane behind(n, -reach - 0.001f);
    EXPECT_FALSE(IntersectAABBPlanes(kUnitBox, &behind, 1));

    // The box is well in front of the first and third planes (its lowest distance is 5 - 1 = 4),
    // so only the middle one can reject it.
    const Plane planes[3] = {Plane(1, 0, 0, 5), behind, Plane(0, 1, 0, 5)};
    EXPECT_FALSE(IntersectAABBPlanes(kUnitBox, planes, 3));
    EXPECT_TRUE(IntersectAABBPlanes(kUnitBox, planes, 1));
    // Bits 0 and 2 are set, which skips the rejecting plane at index 1; mask 0x2 tests that plane
    // alone.
    EXPECT_TRUE(IntersectAABBPlanesMasked(kUnitBox, planes, 0x5));
    EXPECT_FALSE(IntersectAABBPlanesMasked(kUnitBox, planes, 0x2));
    // With no planes there is nothing to reject the box.
    EXPECT_TRUE(TestPlanesAABB(planes, 0, kUnitBox));
    EXPECT_FALSE(TestPlanesAABB(planes, 3, kUnitBox));

    // More planes than a 32-bit mask can select.
    std::vector<Plane> many(40, Plane(0, 0, 1, 5));
    EXPECT_TRUE(TestPlanesAABB(many.data(), 40, kUnitBox));
    // Index 39 has no bit in a 32-bit mask, so this plane only counts if the whole array is
    // walked.
    many[39] = behind;
    EXPECT_FALSE(TestPlanesAABB(many.data(), 40, kUnitBox));
}

TEST(Intersection, SmallestDistanceBehindPlanes)
{
    // From the origin the signed distances are -3, -2 and 10. Planes the point is in front of are
    // ignored, and the smallest depth behind the others is 2.
    const Plane planes[3] = {Plane(1, 0, 0, -3), Plane(0, 1, 0, -2), Plane(0, 0, 1, 10)};
    EXPECT_EQ(SmallestDistanceBehindPlanes(Vector3f(0, 0, 0), planes, 3), 2.0f);
    // Moving to y = 5 puts the point in front of the second plane, which leaves only the depth of
    // 3 behind the first.
    EXPECT_EQ(SmallestDistanceBehindPlanes(Vector3f(0, 5, 0), planes, 3), 3.0f);
    EXPECT_EQ(SmallestDistanceBehindPlanes(Vector3f(3, 2, 0), planes, 3), 0.0f);
    EXPECT_EQ(SmallestDistanceBehindPlanes(Vector3f(0, 0, 0), planes, 0), 0.0f);
}

TEST(Intersection, RayBox)
{
    float enter = 99.0f, exit = 99.0f;
    // Grazing the edge at (-1, 1, 0): entry and exit coincide, and it hits.
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-2, 0, 0), Vector3f(1, 1, 0)), kUnitBox, enter, exit));
    // The direction is not normalized: parameters count multiples of it, so (-2, 0, 0) + 1 * (1,
    // 1, 0) is the edge point.
    EXPECT_EQ(enter, 1.0f);
    EXPECT_EQ(exit, 1.0f);

    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(0.5f, 0, 0), Vector3f(1, 0, 0)), kUnitBox, enter, exit));
    // From inside the box the entry lies behind the origin and is reported as negative, not
    // clamped to 0.
    EXPECT_EQ(enter, -1.5f);
    EXPECT_EQ(exit, 0.5f);

    // The face y = -1 is 4 units away and the direction has length 2, hence 2.
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(0, -5, 0.5f), Vector3f(0, 2, 0)), kUnitBox, enter));
    EXPECT_EQ(enter, 2.0f);

    enter = exit = 99.0f;
    // The line does cross the box, but at -4 and -2, entirely behind the origin.
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(3, 0, 0), Vector3f(1, 0, 0)), kUnitBox, enter, exit));
    // Just too steep: y leaves its slab at 1 / 1.01, about 0.99, before x enters its own at 1.
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(-2, 0, 0), Vector3f(1, 1.01f, 0)), kUnitBox, enter, exit));
    // A zero direction component: the origin's slab decides.
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(-5, 2, 0), Vector3f(1, 0, 0)), kUnitBox, enter, exit));
    EXPECT_EQ(enter, 99.0f);
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, 0.5f, 0), Vector3f(1, 0, 0)), kUnitBox, enter, exit));
    EXPECT_EQ(enter, 4.0f);
    EXPECT_EQ(exit, 6.0f);
}

TEST(Intersection, RayBoxExitPoint)
{
    const MinMaxAABB box(Vector3f(0, 0, 0), Vector3f(2, 4, 6));
    Vector3f point(9, 9, 9);
    // The direction comes first and the origin second, unlike in Ray.
    ASSERT_TRUE(RayAABBExitPoint(Vector3f(1, 0, 0), Vector3f(1, 1, 1), point, box));
    EXPECT_EQ(point, Vector3f(2, 1, 1));
    // The y side is reached after 3 steps and the z side after 5; the nearer one is the exit.
    ASSERT_TRUE(RayAABBExitPoint(Vector3f(0, 1, 1), Vector3f(1, 1, 1), point, box));
    EXPECT_EQ(point, Vector3f(1, 4, 4));
    // From outside, through the box.
    ASSERT_TRUE(RayAABBExitPoint(Vector3f(0, 0, 1), Vector3f(1, 1, -3), point, box));
    EXPECT_EQ(point, Vector3f(1, 1, 6));

    point = Vector3f(9, 9, 9);
    EXPECT_FALSE(RayAABBExitPoint(Vector3f(0, 0, 1), Vector3f(1, 1, 7), point, box));
    // y never changes and starts at 5, outside 0 to 4, so no exit exists.
    EXPECT_FALSE(RayAABBExitPoint(Vector3f(1, 0, 0), Vector3f(1, 5, 1), point, box));
    EXPECT_EQ(point, Vector3f(9, 9, 9));
}

TEST(Intersection, RayTriangle)
{
    const Vector3f k(0, 0, 0), l(1, 0, 0), m(0, 1, 0);
    float t = 99.0f;
    ASSERT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.25f, 0.25f, 2), Vector3f(0, 0, -1)), k, l, m, t));
    EXPECT_EQ(t, 2.0f);
    // Through a vertex and along an edge count.
    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(1, 0, 1), Vector3f(0, 0, -1)), k, l, m));
    // This ray arrives from below while the first came from above, so both faces of the triangle
    // can be hit. It passes through the middle of the slanted edge.
    EXPECT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.5f, 0.5f, -1), Vector3f(0, 0, 1)), k, l, m));
    // A hit at the origin counts.
    ASSERT_TRUE(IntersectRayTriangle(Ray(Vector3f(0.1f, 0.1f, 0), Vector3f(0, 0, 1)), k, l, m, t));
    EXPECT_EQ(t, 0.0f);

    t = 99.0f;
    // Three ways to miss: parallel to the triangle, pointing away from it, and crossing its plane
    // beyond the slanted edge (0.6 + 0.6 > 1). None may touch t.
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0.25f, 0.25f, 1), Vector3f(1, 0, 0)), k, l, m, t));
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0.25f, 0.25f, 1), Vector3f(0, 0, 1)), k, l, m, t));
    EXPECT_FALSE(IntersectRayTriangle(Ray(Vector3f(0.6f, 0.6f, 1), Vector3f(0, 0, -1)), k, l, m, t));
    EXPECT_EQ(t, 99.0f);
}

TEST(Intersection, RayPlaneAndSegmentPlane)
{
    const Plane ground(Vector3f(0, 1, 0), -2.0f); // y = 2
    float t = 99.0f;
    ASSERT_TRUE(IntersectRayPlane(Ray(Vector3f(0, 5, 0), Vector3f(0, -2, 0)), ground, t));
    EXPECT_EQ(t, 1.5f);
    // Origin on the plane: t is written as 0 and the answer is false.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(3, 2, 1), Vector3f(0, -1, 0)), ground, t));
    EXPECT_EQ(t, 0.0f);
    // A plane behind the origin also yields false with t written, here -3. Only a parallel ray
    // leaves t alone, so callers must not read t as a sign of success.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 5, 0), Vector3f(0, 1, 0)), ground, t));
    EXPECT_EQ(t, -3.0f);
    t = 99.0f;
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 5, 0), Vector3f(1, 0, 0)), ground, t));
    EXPECT_EQ(t, 99.0f);

    Vector3f point(9, 9, 9);
    // The ends lie at signed distances -2 and 2, so the crossing is halfway.
    ASSERT_TRUE(IntersectSegmentPlane(Vector3f(0, 0, 0), Vector3f(4, 4, 0), ground, point));
    EXPECT_EQ(point, Vector3f(2, 2, 0));
    point = Vector3f(9, 9, 9);
    // The misses are a segment that stops short at y = 1, one wholly above the plane, and one
    // parallel to it.
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0, 0, 0), Vector3f(1, 1, 0), ground, point));
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0, 3, 0), Vector3f(0, 4, 0), ground, point));
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0, 0, 0), Vector3f(5, 0, 0), ground, point));
    EXPECT_EQ(point, Vector3f(9, 9, 9));
}

TEST(Intersection, ClipPolygonByPlane)
{
    const Vector3f square[4] = {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0)};
    const Plane keepRight(Vector3f(1, 0, 0), 0.0f);
    Vector3f out[8];
    // cuts and cutCount are in-out: one entry is already present and must survive. outCount is
    // output only, so its -1 has to be overwritten.
    Vector3f cuts[8] = {Vector3f(7, 7, 7)};
    int outCount = -1;
    int cutCount = 1;

    ASSERT_TRUE(ClipPolygonByPlane(square, 4, keepRight, out, outCount, cuts, cutCount));
    // The walk starts at an outside vertex, so the first point out is the cut on the bottom edge.
    // The inside vertices follow and the cut on the top edge comes last, which keeps the winding.
    const Vector3f expected[4] = {Vector3f(0, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
    ASSERT_EQ(outCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // The cuts are appended after what the list already held.
    ASSERT_EQ(cutCount, 3);
    EXPECT_EQ(cuts[0], Vector3f(7, 7, 7));
    EXPECT_EQ(cuts[1], Vector3f(0, -1, 0));
    EXPECT_EQ(cuts[2], Vector3f(0, 1, 0));

    // A corner cut off adds a vertex.
    const Plane diagonal(Normalize(Vector3f(-1, -1, 0)), 1.5f * std::sqrt(0.5f));
    // The plane keeps x + y <= 1.5, which removes only the corner (1, 1). Two cuts replace it: 4 -
    // 1 + 2 = 5.
    cutCount = 0;
    ASSERT_TRUE(ClipPolygonByPlane(square, 4, diagonal, out, outCount, cuts, cutCount));
    EXPECT_EQ(outCount, 5);
    EXPECT_EQ(cutCount, 2);

    const Plane keepFarRight(Vector3f(1, 0, 0), -5.0f);
    cutCount = 0;
    EXPECT_FALSE(ClipPolygonByPlane(square, 4, keepFarRight, out, outCount, cuts, cutCount));
    EXPECT_EQ(outCount, 0);
    EXPECT_EQ(cutCount, 0);
    // Two vertices do not make a polygon, so this fails although part of the segment is on the
    // kept side.
    EXPECT_FALSE(ClipPolygonByPlane(square, 2, keepRight, out, outCount, cuts, cutCount));
    EXPECT_EQ(outCount, 0);
}

TEST(Intersection, TwoDimensionalHelpers)
{
    // The value is twice the signed area: positive for counter-clockwise points, negated when two
    // of them are swapped.
    EXPECT_EQ(Orientation2D(Vector2f(0, 0), Vector2f(2, 0), Vector2f(0, 3)), 6.0f);
    EXPECT_EQ(Orientation2D(Vector2f(0, 0), Vector2f(0, 3), Vector2f(2, 0)), -6.0f);
    EXPECT_EQ(TriangleArea(Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 3, 0)), 3.0f);

    // byA holds for an edge going up, or level and going left; byB for one going left, or vertical
    // and going up. Both flip when the edge runs the opposite way, so of two triangles sharing an
    // edge just one claims the points on it.
    const struct { float x0, y0, x1, y1; bool byA, byB; } cases[] = {
        {0, 0, 1, 1, true, false},   // a < 0, b > 0
        {1, 1, 0, 0, false, true},   // a > 0, b < 0
        {0, 0, -1, 0, true, true},   // horizontal, going left
        {0, 0, 1, 0, false, false},  // horizontal, going right
        {0, 0, 0, 1, true, true},    // vertical, going up
        {0, 1, 0, 0, false, false},  // vertical, going down
    };
    for (const auto& c : cases)
    {
        Edge2D edge;
        edge.Set(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(edge.Evaluate(c.x0, c.y0), 0.0f);
        EXPECT_EQ(edge.Evaluate(c.x1, c.y1), 0.0f);
        EXPECT_EQ(edge.topLeftByA, c.byA) << c.x0 << c.y0 << c.x1 << c.y1;
        EXPECT_EQ(edge.topLeftByB, c.byB) << c.x0 << c.y0 << c.x1 << c.y1;
    }
}
