#include <vector>

#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Tests/CoreServices/Math/MathTestUtil.h"

namespace
{
// A camera at (0, 0, 5) looking down -z (the view is a plain translation).
Matrix4x4f WorldToClip(float fov = 60.0f, float zNear = 1.0f, float zFar = 20.0f)
{
    Matrix4x4f projection, view;
    projection.SetPerspective(fov, 1.0f, zNear, zFar);
    view.SetTranslate(Vector3f(0, 0, -5));
    return projection * view;
}

bool InsideBox(const Vector3f& p, const MinMaxAABB& box, float epsilon)
{
    for (int i = 0; i < 3; ++i)
    {
        if (p[i] < box.m_Min[i] - epsilon || p[i] > box.m_Max[i] + epsilon)
            return false;
    }
    return true;
}
}

TEST(Frustum, ExtractedPlanesCullBoxes)
{
    Plane planes[6];
    ExtractProjectionPlanes(WorldToClip(), planes);
    for (const Plane& p : planes)
        EXPECT_NEAR(Magnitude(p.normal), 1.0f, 1e-5f);
    // Near plane faces away from the camera, one unit in front of it.
    EXPECT_TRUE(VectorsNear(planes[4].normal, Vector3f(0, 0, -1), 1e-5f));
    EXPECT_NEAR(planes[4].GetDistanceToPoint(Vector3f(0, 0, 4)), 0.0f, 1e-4f);
    EXPECT_NEAR(planes[5].GetDistanceToPoint(Vector3f(0, 0, -15)), 0.0f, 1e-3f);

    const Vector3f extent(0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(IntersectAABBFrustum(AABB(Vector3f(0, 0, 0), extent), planes));
    EXPECT_FALSE(IntersectAABBFrustum(AABB(Vector3f(0, 0, 10), extent), planes));  // behind the camera
    EXPECT_FALSE(IntersectAABBFrustum(AABB(Vector3f(0, 0, -30), extent), planes)); // beyond far
    EXPECT_FALSE(IntersectAABBFrustum(AABB(Vector3f(20, 0, 0), extent), planes));  // off to the right
    EXPECT_TRUE(IntersectAABBFrustum(AABB(Vector3f(0, 0, -15.4f), extent), planes)); // straddles far
}

TEST(Frustum, CornersFromInverseViewProjection)
{
    Matrix4x4f clipToWorld;
    ASSERT_TRUE(InvertMatrix4x4Full(WorldToClip(90.0f, 1.0f, 10.0f), clipToWorld));
    Vector3f corners[8];
    ASSERT_TRUE(GetFrustumCornersFromMatrix(clipToWorld, corners));
    const Vector3f expected[8] = {Vector3f(-1, -1, 4), Vector3f(1, -1, 4), Vector3f(1, 1, 4), Vector3f(-1, 1, 4),
                                  Vector3f(-10, -10, -5), Vector3f(10, -10, -5), Vector3f(10, 10, -5), Vector3f(-10, 10, -5)};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(VectorsNear(corners[i], expected[i], 1e-3f)) << i;

    // Corners 0 and 4 lie at infinity while the last corner is fine: still a failure.
    Matrix4x4f degenerate;
    degenerate.Get(3, 0) = 0.5f;
    degenerate.Get(3, 1) = 0.5f;
    EXPECT_FALSE(GetFrustumCornersFromMatrix(degenerate, corners));
    EXPECT_EQ(corners[0], Vector3f(0, 0, 0));
    EXPECT_EQ(corners[4], Vector3f(0, 0, 0));
}

TEST(Frustum, SlicesAndPyramid)
{
    Vector3f corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = Vector3f(static_cast<float>(i), 0, i < 4 ? 0.0f : 10.0f);
    Vector3f slice[8];
    GetFrustumSliceCorners(corners, 0.0f, 1.0f, slice);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(slice[i], corners[i]);
    GetFrustumSliceCorners(corners, 0.25f, 0.5f, slice);
    EXPECT_EQ(slice[1], Vector3f(2, 0, 2.5f));
    EXPECT_EQ(slice[5], Vector3f(3, 0, 5));

    Matrix4x4f m;
    m.SetTranslate(Vector3f(1, 2, 3));
    Vector3f pyramid[5];
    GetPyramidPoints(10.0f, 5.0f, m, pyramid);
    EXPECT_EQ(pyramid[0], Vector3f(1, 2, 3));
    EXPECT_EQ(pyramid[1], Vector3f(-1, 0, 13));
    EXPECT_EQ(pyramid[3], Vector3f(3, 4, 13));
}

TEST(Frustum, SphereThroughFourPoints)
{
    const Vector3f center(1, 2, 3);
    const Vector3f points[4] = {center + Vector3f(5, 0, 0), center + Vector3f(0, -5, 0), center + Vector3f(0, 0, 5),
                                center + Vector3f(-3, 4, 0)};
    Vector3f c;
    float r = 0.0f;
    ASSERT_TRUE(SphereThroughFourPoints(points, c, r));
    EXPECT_TRUE(VectorsNear(c, center, 1e-4f));
    EXPECT_NEAR(r, 5.0f, 1e-4f);

    // Coplanar points have no such sphere; the fallback still holds them all.
    const Vector3f flat[4] = {Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(4, 2, 0), Vector3f(0, 2, 0)};
    EXPECT_FALSE(SphereThroughFourPoints(flat, c, r));
    for (const Vector3f& p : flat)
        EXPECT_LE(Magnitude(p - c), r + 1e-5f);
}

TEST(Frustum, BoundingSphereOfSliceHoldsEveryCorner)
{
    const float fovs[3] = {20.0f, 60.0f, 120.0f};
    for (float fov : fovs)
    {
        Matrix4x4f clipToWorld;
        ASSERT_TRUE(InvertMatrix4x4Full(WorldToClip(fov, 0.3f, 100.0f), clipToWorld));
        Vector3f corners[8], slice[8];
        ASSERT_TRUE(GetFrustumCornersFromMatrix(clipToWorld, corners));
        const float fractions[3][2] = {{0.0f, 0.05f}, {0.1f, 0.3f}, {0.0f, 1.0f}};
        for (const auto& f : fractions)
        {
            GetFrustumSliceCorners(corners, f[0], f[1], slice);
            Vector3f center;
            float radius = -1.0f;
            BoundingSphereOfFrustumSlice(slice, center, radius);
            for (int i = 0; i < 8; ++i)
                EXPECT_LE(Magnitude(slice[i] - center), radius * 1.0001f + 1e-3f) << fov << " " << f[0] << " " << i;
        }
    }
}

TEST(Frustum, FrustumBoxIntersectionPoints)
{
    Matrix4x4f clipToWorld;
    ASSERT_TRUE(InvertMatrix4x4Full(WorldToClip(60.0f, 1.0f, 10.0f), clipToWorld));
    Vector3f corners[8];
    ASSERT_TRUE(GetFrustumCornersFromMatrix(clipToWorld, corners));
    const Vector3f lightDir = Normalize(Vector3f(0.3f, -1.0f, 0.2f));

    // A box holding the whole frustum: every corner survives, and every point
    // is followed by the point where the ray towards the light leaves the box.
    const MinMaxAABB big(Vector3f(-20, -20, -20), Vector3f(20, 20, 20));
    std::vector<Vector3f> points;
    FrustumBoxIntersectionPoints(corners, lightDir, big, points);
    ASSERT_EQ(points.size(), 48u);
    for (const Vector3f& corner : corners)
    {
        bool found = false;
        for (std::size_t i = 0; i < points.size(); i += 2)
            found = found || VectorsNear(points[i], corner, 1e-4f);
        EXPECT_TRUE(found);
    }
    for (std::size_t i = 0; i < points.size(); i += 2)
    {
        const Vector3f exit = points[i + 1];
        EXPECT_NEAR(exit.y, 20.0f, 1e-3f); // the light shines down, so rays leave through the top
        EXPECT_NEAR(SqrMagnitude(Cross(exit - points[i], lightDir)), 0.0f, 1e-3f);
    }

    // A box cutting the frustum: what comes back lies in the box, and appends.
    const MinMaxAABB cut(Vector3f(-1, -1, -2), Vector3f(3, 1, 2));
    std::vector<Vector3f> partial(1, Vector3f(9, 9, 9));
    FrustumBoxIntersectionPoints(corners, lightDir, cut, partial);
    ASSERT_GT(partial.size(), 1u);
    EXPECT_EQ(partial[0], Vector3f(9, 9, 9));
    for (std::size_t i = 1; i < partial.size(); ++i)
        EXPECT_TRUE(InsideBox(partial[i], cut, 1e-3f)) << i;

    // A box beside the frustum: nothing.
    std::vector<Vector3f> none;
    FrustumBoxIntersectionPoints(corners, lightDir, MinMaxAABB(Vector3f(30, 30, 30), Vector3f(31, 31, 31)), none);
    EXPECT_TRUE(none.empty());
}

TEST(Frustum, ClippedVolumeScreenBounds)
{
    const Matrix4x4f worldToClip = WorldToClip(90.0f, 1.0f, 100.0f);
    // A quad 5 in front of the camera half as wide as the view there, and one
    // behind the camera that the near plane removes.
    const Vector3f vertices[8] = {Vector3f(-2.5f, -2.5f, 0), Vector3f(2.5f, -2.5f, 0), Vector3f(2.5f, 2.5f, 0), Vector3f(-2.5f, 2.5f, 0),
                                  Vector3f(-1, -1, 8), Vector3f(1, -1, 8), Vector3f(1, 1, 8), Vector3f(-1, 1, 8)};
    const int counts[2] = {4, 4};
    const Plane nearPlane(Vector3f(0, 0, -1), 4.0f);

    MinMaxAABB bounds;
    ClippedVolumeScreenBounds(vertices, counts, 2, nearPlane, worldToClip, bounds);
    EXPECT_TRUE(VectorsNear(bounds.m_Min, Vector3f(-0.5f, -0.5f, bounds.m_Min.z), 1e-5f));
    EXPECT_TRUE(VectorsNear(bounds.m_Max, Vector3f(0.5f, 0.5f, bounds.m_Max.z), 1e-5f));

    // Larger than the screen: clamped. The box is grown, not replaced.
    const Vector3f wide[4] = {Vector3f(-50, -1, 0), Vector3f(50, -1, 0), Vector3f(50, 1, 0), Vector3f(-50, 1, 0)};
    const int wideCount = 4;
    MinMaxAABB grown(Vector3f(0, -0.9f, 0), Vector3f(0, 0.9f, 0));
    ClippedVolumeScreenBounds(wide, &wideCount, 1, nearPlane, worldToClip, grown);
    EXPECT_EQ(grown.m_Min.x, -1.0f);
    EXPECT_EQ(grown.m_Max.x, 1.0f);
    EXPECT_FLOAT_EQ(grown.m_Min.y, -0.9f);
    EXPECT_FLOAT_EQ(grown.m_Max.y, 0.9f);
}
