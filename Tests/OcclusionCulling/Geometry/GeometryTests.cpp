// The geometry toolkit: matrices, view volumes, the four-lane plane tests
// against a plain reference, boxes against segments and quadrilaterals,
// distances and the light volume.

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Geometry/ViewVolume.h"
#include "Runtime/OcclusionCulling/Records/ViewRecord.h"
#include "Tests/OcclusionCulling/TestSupport/Views.h"

#include <gtest/gtest.h>

#include <random>

using namespace occlusion;
using namespace occltest;

namespace
{
void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The plain rule: for every plane the farthest corner gives 0 or more.
bool ReferenceOutsidePlanes(const Plane* planes, int count, const Box& box)
{
    // Per axis, the sign of the plane's coefficient picks the box side that lies farthest along
    // the normal. If even that corner is negative, the whole box is behind the plane. True
    // therefore means that the box reaches the positive side of every plane, or touches it.
    for (int i = 0; i < count; ++i)
    {
        const Vec3 far = {planes[i].a > 0 ? box.max.x : box.min.x, planes[i].b > 0 ? box.max.y : box.min.y,
                          planes[i].c > 0 ? box.max.z : box.min.z};
        if (planes[i].Distance(far) < 0.0f)
            return false;
    }
    // Also the answer for a count of 0, which matches what the test expects of an empty plane set.
    return true;
}

// The adjugate by cofactors of 3 x 3 minors, in double.
Matrix Adjugate(const Matrix& m)
{
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            // The entry at (r, c) leaves out row c and column r, so the transposition that turns
            // cofactors into the adjugate is already built in.
            double minor[9];
            int k = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    if (i != c && j != r)
                        minor[k++] = m(i, j);
            const double det = minor[0] * (minor[4] * minor[8] - minor[5] * minor[7]) -
                               minor[1] * (minor[3] * minor[8] - minor[5] * minor[6]) +
                               minor[2] * (minor[3] * minor[7] - minor[4] * minor[6]);
            // Signs alternate like a chessboard, so (0, 1) is negated and (1, 1) is not. Rounding
            // to float happens once, here.
            out(r, c) = float(((r + c) % 2 ? -1.0 : 1.0) * det);
        }
    return out;
}
} // namespace

TEST(OcclusionMatrices, InverseOfIdentityAffineAndGeneral)
{
    Matrix inverse;
    InvertMatrix(inverse, IdentityMatrix());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverse.m[i], IdentityMatrix().m[i]);

    // Determinant exactly 1 with a projective row: the adjugate, unscaled.
    const Matrix unit = {{1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 0, 0, 1, 4}};
    // The inverse is the adjugate divided by the determinant. With a determinant of exactly 1 the
    // two are equal, so the comparison below can ask for exact equality.
    ASSERT_EQ(MatrixDeterminant(unit), 1.0f);
    InvertMatrix(inverse, unit);
    const Matrix adjugate = Adjugate(unit);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverse.m[i], adjugate.m[i]) << i;

    // The fixed seed gives the same matrices on each run with the same standard library, so a
    // reported trial can be repeated.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int trial = 0; trial < 50; ++trial)
    {
        Matrix m;
        for (float& v : m.m)
            v = value(random);
        // Odd trials get the last row 0, 0, 0, 1 and become affine; even trials keep a general
        // last row. Both kinds are thus covered.
        if (trial % 2)
            m(3, 0) = m(3, 1) = m(3, 2) = 0.0f, m(3, 3) = 1.0f;
        // Inverting divides by the determinant, so a value near 0 would magnify rounding errors
        // beyond the 2e-3 allowed below.
        if (std::fabs(MatrixDeterminant(m)) < 0.1f)
            continue;
        InvertMatrix(inverse, m);
        Matrix product;
        CopyAndMultiplyMatrix(product, m, inverse);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 2e-3f) << "trial " << trial;
    }
}

TEST(OcclusionMatrices, OrthographicBasisAndForwardAxis)
{
    // Two opposite corners fix the scale and offset of each axis. x from -2 to 4 and y from -1 to
    // 3 map to -1 to 1, while depth from 5 to 9 maps to 0 to 1.
    const Matrix ortho = OrthographicMatrix(-2, 4, -1, 3, 5, 9);
    float h[4];
    TransformPoint4(ortho, {-2, -1, 5}, h);
    EXPECT_FLOAT_EQ(h[0], -1.0f);
    EXPECT_FLOAT_EQ(h[1], -1.0f);
    EXPECT_FLOAT_EQ(h[2], 0.0f);
    TransformPoint4(ortho, {4, 3, 9}, h);
    EXPECT_FLOAT_EQ(h[0], 1.0f);
    EXPECT_FLOAT_EQ(h[1], 1.0f);
    EXPECT_FLOAT_EQ(h[2], 1.0f);

    struct Case
    {
        Vec3 direction;
        int zeroed;  // the second column's zero component
    };
    // The zero falls on the axis where the direction is smallest in magnitude, and the first such
    // axis wins a tie: {3, 1, 1} gives 1. {0, 0, -1} gives 0 and not 2, so the sign does not
    // count.
    const Case cases[] = {{{1, 1, 1}, 0}, {{3, 1, 1}, 1}, {{1, 2, 2}, 0}, {{5, 5, 1}, 2}, {{0, 0, -1}, 0}, {{2, 0, 0}, 1}};
    for (const Case& c : cases)
    {
        const Matrix b = BasisFromDirection(c.direction);
        // The axes are the columns of the matrix, and the third is the normalised direction.
        const Vec3 x = {b(0, 0), b(1, 0), b(2, 0)}, y = {b(0, 1), b(1, 1), b(2, 1)}, z = {b(0, 2), b(1, 2), b(2, 2)};
        ExpectNear(z, Normalise(c.direction));
        EXPECT_EQ(y[c.zeroed], 0.0f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_NEAR(Length(y), 1.0f, 1e-5f);
        EXPECT_NEAR(Dot(y, z), 0.0f, 1e-5f);
        // The order of the cross product fixes the handedness; Cross(y, z) would give the opposite
        // x axis.
        ExpectNear(x, Normalise(Cross(z, y)));
    }
    // The axis is (0, 3, 4) divided by its length 5. The 7 next to it must not enter the result.
    const Matrix m = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 4, 7, 0, 0, 0, 1}};
    ExpectNear(MatrixForwardAxis(m), {0, 0.6f, 0.8f});

    // The light view: axes as rows, the third the light; along the forward axis the basis takes over.
    const Matrix camera = PerspectiveClip(60.0f, 1.0f, 0.5f, 50.0f);
    // The light direction has length 2, but the row expected for it has length 1.
    const Matrix lightView = LightViewMatrix(camera, {0, -2, 0});
    ExpectNear({lightView(2, 0), lightView(2, 1), lightView(2, 2)}, {0, -1, 0});
    EXPECT_NEAR(lightView(0, 1), 0.0f, 1e-5f);
    // The light is now parallel to the camera's forward axis, where a cross product of the two
    // would vanish and give no side axis.
    const Matrix along = LightViewMatrix(camera, MatrixForwardAxis(camera));
    ExpectNear({along(2, 0), along(2, 1), along(2, 2)}, MatrixForwardAxis(camera));
}

TEST(OcclusionViewVolume, CornersAndPlanes)
{
    // Looking down -z from the origin: right is +x, top is +y.
    const ViewRecord view = ViewOf(PerspectiveClip(90.0f, 1.0f, 1.0f, 10.0f));
    // At 90 degrees and aspect 1 the half width equals the distance: 1 at the near plane and 10 at
    // the far one. Corner 0 here is right, top and near, and corner 7 is left, bottom and far.
    ExpectNear(ViewVolumeCorner(view, 0), {1, 1, -1});
    ExpectNear(ViewVolumeCorner(view, 7), {-10, -10, -10}, 1e-3f);
    Vec3 near[4];
    NearRectangle(view, near);
    // The corners run around the rectangle, so neighbours in the array share an edge.
    ExpectNear(near[0], {1, 1, -1});
    ExpectNear(near[1], {1, -1, -1});
    ExpectNear(near[2], {-1, -1, -1});
    ExpectNear(near[3], {-1, 1, -1});

    Vec3 corners[8];
    ViewVolumeCornersFromMatrix(PerspectiveClip(90.0f, 1.0f, 1.0f, 10.0f), corners);
    // This function numbers the corners differently from ViewVolumeCorner: 0 is left and bottom, 7
    // is right and top. Indices must not be carried from one to the other.
    ExpectNear(corners[0], {-1, -1, -1});
    ExpectNear(corners[7], {10, 10, -10}, 1e-3f);
    Plane planes[6];
    EXPECT_TRUE(ViewVolumePlanesFromMatrix(PerspectiveClip(90.0f, 1.0f, 1.0f, 10.0f), planes));
    // Index 4 is the near plane and index 5 the far one, and distances are positive towards the
    // inside.
    EXPECT_NEAR(planes[4].Distance({0, 0, -1}), 0.0f, 1e-5f);
    EXPECT_NEAR(planes[5].Distance({0, 0, -10}), 0.0f, 1e-4f);
    EXPECT_GT(planes[5].Distance({0, 0, -5}), 0.0f);
    // A projection without a far plane is open.
    Matrix infinite = PerspectiveClip(90.0f, 1.0f, 1.0f, 10.0f);
    // With the depth row equal to the w row, their difference, which gives the far plane, is all
    // zeros. Such a plane has no normal.
    for (int c = 0; c < 4; ++c)
        infinite(2, c) = infinite(3, c);
    EXPECT_FALSE(ViewVolumePlanesFromMatrix(infinite, planes));

    const Box unit = {{-1, -1, -1}, {1, 1, 1}};
    const Box moved = TransformBoxCorners(OrthographicMatrix(-2, 2, -2, 2, -1, 1), unit);
    ExpectNear(moved.min, {-0.5f, -0.5f, 0.0f});
    ExpectNear(moved.max, {0.5f, 0.5f, 1.0f});
    // The first row gives x = 5 - y, so y from 2 to 6 becomes x from 3 down to -1. The negative
    // factor swaps which end is the minimum, and the transform has to sort that out. The second
    // row doubles x from 1 to 4 into y from 2 to 8.
    const float rows[3][4] = {{0, -1, 0, 5}, {2, 0, 0, 0}, {0, 0, 1, 0}};
    const Box affine = AffineBoxTransform(rows, {{1, 2, 3}, {4, 6, 8}});
    ExpectNear(affine.min, {-1, 2, 3});
    ExpectNear(affine.max, {3, 8, 8});
}

TEST(OcclusionPlaneTests, FourLanesAgreeWithThePlainRule)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int trial = 0; trial < 400; ++trial)
    {
        // Counts run from 1 to 32, so sets that do not fill their last group of four are tested
        // along with full ones.
        const int count = 1 + trial % 32;
        Plane planes[32];
        for (int i = 0; i < count; ++i)
            planes[i] = {unit(random), unit(random), unit(random), unit(random) * 3.0f};
        PlaneSet set;
        BuildPlaneSet(set, planes, count);
        const Vec3 c = {unit(random) * 4.0f, unit(random) * 4.0f, unit(random) * 4.0f};
        // Half extents are made non-negative so that min never exceeds max.
        const Vec3 e = {std::fabs(unit(random)), std::fabs(unit(random)), std::fabs(unit(random))};
        const Box box = {c - e, c + e};
        EXPECT_EQ(BoxOutsidePlanes(set, box), ReferenceOutsidePlanes(planes, count, box)) << "trial " << trial;
        // One entry can also be tested alone, and must then agree with the plain rule for the
        // first plane.
        EXPECT_EQ(BoxOutsidePlanes(set.entries[0], box), ReferenceOutsidePlanes(planes, 1, box));
    }
    PlaneSet none;
    BuildPlaneSet(none, nullptr, 0);
    // With no planes, nothing can reject the box.
    EXPECT_TRUE(BoxOutsidePlanes(none, {{0, 0, 0}, {1, 1, 1}}));
}

TEST(OcclusionPlaneTests, TouchingBoxesPassAndCutTheirPlane)
{
    // The normals point to the side that is kept. At x = 2 the first plane gives exactly 0, which
    // still passes.
    const Plane planes[] = {{1, 0, 0, -2}, {0, 0, -1, 5}};  // x >= 2, z <= 5
    PlaneSet set;
    BuildPlaneSet(set, planes, 2);
    EXPECT_TRUE(BoxOutsidePlanes(set, {{0, 0, 0}, {2, 1, 1}})) << "farthest corner exactly on x = 2";
    EXPECT_FALSE(BoxOutsidePlanes(set, {{0, 0, 0}, {1.99f, 1, 1}}));

    ViewRecord view = ViewOf(PerspectiveClip(90.0f, 1.0f, 1.0f, 10.0f));
    PlaneList list;
    // The near plane z = -1: a box whose nearest corner lies on it still cuts it.
    EXPECT_TRUE(PlanesCuttingBox(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -1.0f}}, 0.0f, list));
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.index[0], kNearPlane);
    // The box now ends at z = -1.5, half a unit beyond the near plane. The margin of 0.5 in the
    // next check brings it back to -1, where touching counts as cutting.
    EXPECT_FALSE(PlanesCuttingBox(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -1.5f}}, 0.0f, list));
    EXPECT_TRUE(PlanesCuttingBox(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -1.5f}}, 0.5f, list)) << "the margin grows it";

    EXPECT_TRUE(BoxInsidePlanes(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -1.5f}}));
    EXPECT_FALSE(BoxInsidePlanes(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -0.5f}}));
    // A plane list limits which planes are asked. This box sticks out past the near plane, but
    // with only the far plane listed it counts as inside.
    PlaneList farOnly = {1, {kFarPlane}};
    EXPECT_TRUE(BoxInsidePlanes(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -0.5f}}, &farOnly));

    EXPECT_TRUE(BoxIntersectsView(view, {{-0.1f, -0.1f, -3.0f}, {0.1f, 0.1f, -0.5f}}));
    EXPECT_FALSE(BoxIntersectsView(view, {{-0.1f, -0.1f, 1.0f}, {0.1f, 0.1f, 2.0f}})) << "behind the eye";
    EXPECT_FALSE(BoxIntersectsView(view, {{20, 20, -30}, {21, 21, -29}})) << "outside the frustum box";
    // An expansion of 2 moves the box's lower z from 0.5 to -1.5, past the near plane at -1.
    view.expansion[0] = view.expansion[1] = view.expansion[2] = 2.0f;
    EXPECT_TRUE(BoxIntersectsView(view, {{-0.1f, -0.1f, 0.5f}, {0.1f, 0.1f, 0.9f}})) << "grown across the near plane";
}

TEST(OcclusionBoxTests, SegmentsAndQuadrilaterals)
{
    const Box box = {{-1, -1, -1}, {1, 1, 1}};
    EXPECT_TRUE(SegmentIntersectsBox(box, {-5, 0, 0}, {5, 0, 0}));
    EXPECT_FALSE(SegmentIntersectsBox(box, {-5, 2, 0}, {5, 2, 0}));
    EXPECT_FALSE(SegmentIntersectsBox(box, {2, 2, -5}, {2, 2, 5}));
    // The segment lies on x + y = 3 while the box reaches only x + y = 2. Its extents overlap the
    // box on x, y and z, so the three box axes alone would miss the gap.
    EXPECT_FALSE(SegmentIntersectsBox(box, {3, 0, 0}, {0, 3, 0})) << "separated only by a cross-product axis";
    EXPECT_TRUE(SegmentIntersectsBox(box, {1.5f, 0, 0}, {0, 1.5f, 0}));

    // A large quad through the box's middle: no corner inside, no edge through it.
    const Vec3 big[4] = {{-10, -10, 0.2f}, {10, -10, 0.2f}, {10, 10, 0.2f}, {-10, 10, 0.2f}};
    // Confirms that none of the four edges touches the box, so the next check can pass only
    // through the quad's interior.
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(SegmentIntersectsBox(box, big[i], big[(i + 1) % 4]));
    EXPECT_TRUE(BoxIntersectsQuad(box, big));
    // This quad lies in the plane z = y / 2, which passes through the centre of the box.
    const Vec3 tilted[4] = {{-10, -10, -5}, {10, -10, -5}, {10, 10, 5}, {-10, 10, 5}};
    EXPECT_TRUE(BoxIntersectsQuad(box, tilted));
    const Vec3 beside[4] = {{-10, -10, 3}, {10, -10, 3}, {10, 10, 3}, {-10, 10, 3}};
    EXPECT_FALSE(BoxIntersectsQuad(box, beside));
    const Vec3 inside[4] = {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}};
    EXPECT_TRUE(BoxIntersectsQuad(box, inside));
    // The same plane z = y / 2 still cuts the box, but the quad begins at x = 3, so a plane test
    // alone would not be enough.
    const Vec3 offToTheSide[4] = {{3, -10, -5}, {30, -10, -5}, {30, 10, 5}, {3, 10, 5}};
    EXPECT_FALSE(BoxIntersectsQuad(box, offToTheSide));
}

TEST(OcclusionBoxTests, PointToTriangleDistanceByRegion)
{
    const Vec3 a = {0, 0, 0}, b = {4, 0, 0}, c = {0, 4, 0};
    struct Case
    {
        Vec3 p;
        float squared;
    };
    // The expected values are squared. For (3, 3, 0) the nearest point on edge bc is (2, 2, 0),
    // which gives 1 + 1 = 2.
    const Case cases[] = {
        {{1, 1, 3}, 9},        // over the face
        {{-2, -2, 0}, 8},      // beyond vertex a
        {{6, -1, 0}, 5},       // beyond vertex b
        {{-1, 6, 1}, 6},       // beyond vertex c
        {{2, -3, 0}, 9},       // beyond edge ab
        {{-3, 2, 4}, 25},      // beyond edge ac
        {{3, 3, 0}, 2},        // beyond edge bc
    };
    for (const Case& k : cases)
        EXPECT_NEAR(SquaredDistancePointTriangle(a, b, c, k.p), k.squared, 1e-4f) << k.p.x << " " << k.p.y << " " << k.p.z;
    // The three points lie on one line, so the triangle has no area. The answer is the largest
    // float, which loses to any real distance when the nearest is sought.
    EXPECT_EQ(SquaredDistancePointTriangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 5, 0}), 3.4028235e38f);
}

TEST(OcclusionBoxTests, QuantisedRecords)
{
    const Box tile = {{-10, 0, 100}, {10, 65535, 200}};
    // The first three values are the minimum corner and the last three the maximum, with 0 to
    // 65535 spanning the tile. For z the two ends are deliberately reversed: 200 and 100 come back
    // in the stored order, not sorted.
    const std::uint16_t q[6] = {0, 1, 65535, 65535, 2, 0};
    const Box box = DequantiseBox(q, tile);
    ExpectNear(box.min, {-10, 1, 200});
    ExpectNear(box.max, {10, 2, 100});

    PortalRecord portal = {};
    portal.word[0] = 2u << 30;                   // axis z
    // 32767 / 65535 of the z range from 100 to 200 gives 149.9992.
    portal.word[1] = 32767;                      // about the middle of the z range
    portal.word[2] = 0u << 16 | 65535u;          // x: the whole range
    portal.word[3] = 10u << 16 | 20u;            // y: 10 .. 20
    Vec3 quad[4];
    // The margin of 0.5 widens the quad along x and y, so x runs from -10.5 to 10.5. Its position
    // along its own axis z is unchanged.
    PortalQuad(portal, tile, 0.5f, quad);
    EXPECT_NEAR(quad[0].z, 149.9992f, 1e-3f);
    ExpectNear(quad[0], {-10.5f, 9.5f, quad[0].z});
    ExpectNear(quad[2], {10.5f, 20.5f, quad[0].z});

    Vec3 face[4];
    BoxFaceCorners({{0, 0, 0}, {1, 2, 3}}, 3, face);  // the y maximum face
    for (const Vec3& corner : face)
        EXPECT_EQ(corner.y, 2.0f);
    EXPECT_FALSE(face[0].x == face[2].x && face[0].z == face[2].z) << "corners go around the face";
    // A point on the surface counts as inside.
    EXPECT_TRUE(PointInBox({1, 2, 3}, {{0, 0, 0}, {1, 2, 3}}));
    EXPECT_FALSE(PointInBox({1, 2, 3.001f}, {{0, 0, 0}, {1, 2, 3}}));
}

TEST(OcclusionLightVolume, KeepsFacesAwayAndAddsSilhouetteEdges)
{
    const Matrix clip = PerspectiveClip(60.0f, 1.5f, 0.5f, 20.0f);
    Vec3 corners[8];
    ViewVolumeCornersFromMatrix(clip, corners);
    Plane faces[6];
    ASSERT_TRUE(ViewVolumePlanesFromMatrix(clip, faces));
    Vec3 centre = {0, 0, 0};
    // The eight corners are averaged with a weight of 1/8 each, which gives a point inside the
    // view volume.
    for (const Vec3& corner : corners)
        centre = centre + corner * 0.125f;

    const Vec3 directions[] = {{0, -1, 0}, {0.3f, -1, 0.2f}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {-0.5f, -0.5f, -0.7f}};
    for (const Vec3& direction : directions)
    {
        Plane planes[kMaxLightVolumePlanes];
        const int count = LightVolumePlanes(clip, direction, planes);
        int away = 0;
        // Each comparison adds 0 or 1. The face normals point into the volume, so a negative
        // product marks a face that the light volume keeps.
        for (const Plane& face : faces)
            away += Dot(face.Normal(), direction) < 0.0f;
        ASSERT_GE(count, away);
        // The kept faces come first in the array and the planes through silhouette edges follow;
        // both loops depend on that order.
        for (int i = 0; i < away; ++i)
            EXPECT_LT(Dot(planes[i].Normal(), direction), 0.0f);
        for (int i = away; i < count; ++i)
        {
            const Plane& p = planes[i];
            EXPECT_NEAR(Dot(p.Normal(), Normalise(direction)), 0.0f, 1e-4f) << "contains the light direction";
            EXPECT_GT(p.Distance(centre), 0.0f);
            // The length is taken over all four components, d included. Distances to these planes
            // are therefore scaled, and their sign is what can be relied on.
            EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c + p.d * p.d, 1.0f, 1e-4f);
        }
        // Every corner of the view volume lies inside the light volume.
        for (const Vec3& corner : corners)
            for (int i = 0; i < count; ++i)
                EXPECT_GE(planes[i].Distance(corner), -1e-3f);
        // A silhouette is a closed loop of edges: a light along the view axis sees four of them.
        if (direction.x == 0 && direction.y == 0)
        {
            // A light towards -z keeps only the far face, and one towards +z keeps all the others.
            // In both cases the border between kept and dropped faces is the far rectangle with
            // its four edges.
            EXPECT_EQ(count - away, 4);
        }
    }
}
