// The scripts' queries of a NavMesh asset, on a floor with a ramp up to a
// platform and an island that nothing joins.

#include "Tests/Navigation/NavigationObjectSupport.h"

#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace navtest;

namespace
{
class NavMeshQueryCallsTest : public NavigationObjectTest
{
protected:
    void SetUp() override
    {
        NavigationObjectTest::SetUp();
        asset = NewNavMesh(WriteSet(RampLevel()));
        ASSERT_NE(asset->GetQuery(), nullptr);
    }
    void TearDown() override
    {
        DestroyOneObject(asset);
        NavigationObjectTest::TearDown();
    }

    NavMesh* asset = nullptr;
    QueryFilter filter;
};

bool NearPoint(const Vector3f& a, const Vector3f& b, float tolerance = 1e-4f)
{
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

bool IsReset(const NavMeshHit& hit)
{
    const float infinity = std::numeric_limits<float>::infinity();
    return hit.position == Vector3f(infinity, infinity, infinity) && hit.normal == Vector3f(0, 0, 0) &&
           hit.distance == infinity && hit.mask == 0 && hit.hit == 0;
}
} // namespace

TEST_F(NavMeshQueryCallsTest, PathsToThePlatformAndTowardTheIsland)
{
    NavMeshPath path;
    EXPECT_EQ(path.stamp, 0u);
    EXPECT_EQ(path.status, kPathInvalid);
    EXPECT_EQ(path.polygonCount, 0);

    const int count = asset->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(9, 1, 3), filter);
    EXPECT_GE(count, 5);  // floor squares, a ramp, the platform
    EXPECT_EQ(path.polygonCount, count);
    EXPECT_EQ(asset->GetQuery()->GetPolyFlags(path.polygons[count - 1]), 1u << 2);
    EXPECT_EQ(path.status, kPathComplete);
    EXPECT_EQ(path.stamp, asset->GetTiledNavMesh()->GetChangeCounter());
    EXPECT_TRUE(NearPoint(path.source, Vector3f(1, 0, 1)));
    EXPECT_TRUE(NearPoint(path.target, Vector3f(9, 1, 3)));
    Vector3f corners[8];
    const int cornerCount = asset->CalculateCorners(path, corners, 8);
    ASSERT_GE(cornerCount, 2);
    EXPECT_TRUE(NearPoint(corners[0], Vector3f(1, 0, 1)));
    EXPECT_TRUE(NearPoint(corners[cornerCount - 1], Vector3f(9, 1, 3)));
    EXPECT_EQ(asset->CalculateCorners(path, corners, 0), 0);

    // Unreachable: the path to the polygon nearest the island, ending where that polygon is nearest.
    const int partial = asset->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(13, 0, 1), filter);
    EXPECT_GT(partial, 0);
    EXPECT_EQ(path.status, kPathPartial);
    EXPECT_TRUE(NearPoint(path.target, Vector3f(10, 1, 1))) << path.target.x << ", " << path.target.y << ", " << path.target.z;

    // A target that is not finite, or far from the mesh, leaves the path as it was.
    const NavMeshPath before = path;
    const float infinity = std::numeric_limits<float>::infinity();
    for (const Vector3f& target : {Vector3f(infinity, 0, 0), Vector3f(1, std::nanf(""), 1), Vector3f(1, 0, 60)})
    {
        EXPECT_EQ(asset->CalculatePath(path, Vector3f(1, 0, 1), target, filter), 0);
        EXPECT_EQ(std::memcmp(&path, &before, sizeof(path)), 0);
    }
    // A filter that lets nothing in finds no polygon either.
    QueryFilter none;
    none.SetIncludeFlags(0);
    EXPECT_EQ(asset->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(3, 0, 1), none), 0);
    EXPECT_EQ(std::memcmp(&path, &before, sizeof(path)), 0);
}

TEST_F(NavMeshQueryCallsTest, PathsCostWhatTheLayersSayAndPassWhatTheCallerLets)
{
    // "#3#" over "###": straight through the square of area 3, or around it by the row above.
    NavMesh* squares = NewNavMesh(WriteSet(SetOf(3.0f, {MapTile({"#3#", "###"}, 1.0f, nullptr, 0, 0, 3.0f)})));
    NavMeshPath path;
    const Vector3f from(0.5f, 0, 0.5f), to(2.5f, 0, 0.5f);
    EXPECT_EQ(squares->CalculatePath(path, from, to, filter), 3);
    layers->SetLayerCost(3, 1000.0f);
    EXPECT_EQ(squares->CalculatePath(path, from, to, filter), 5);
    // The caller's costs do not count, only the layers'.
    QueryFilter cheap = filter;
    cheap.SetAreaCost(3, 0.001f);
    EXPECT_EQ(squares->CalculatePath(path, from, to, cheap), 5);
    // Its mask does.
    layers->SetLayerCost(3, 1.0f);
    QueryFilter avoiding = filter;
    avoiding.SetIncludeFlags(~(1u << 3));
    EXPECT_EQ(squares->CalculatePath(path, from, to, avoiding), 5);
    EXPECT_EQ(path.status, kPathComplete);
    DestroyOneObject(squares);
}

TEST_F(NavMeshQueryCallsTest, SamplingFindsTheNearestPointWithinTheDistance)
{
    NavMeshHit hit;
    // 1.5 above and 1.5 beside the floor's edge: inside the box, 2.12 away.
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(3, 1.5f, -1.5f), 2.0f, filter));
    EXPECT_TRUE(IsReset(hit));
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(3, 1.5f, -1.5f), 2.2f, filter));
    EXPECT_EQ(hit.hit, 1);
    EXPECT_TRUE(NearPoint(hit.position, Vector3f(3, 0, 0)));
    EXPECT_NEAR(hit.distance, std::sqrt(4.5f), 1e-4f);
    EXPECT_EQ(hit.mask, 1u);
    EXPECT_EQ(hit.normal, Vector3f(0, 0, 0));
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(9, 1.2f, 1), 0.5f, filter));
    EXPECT_EQ(hit.mask, 1u << 2);
    for (float distance : {std::nanf(""), -1.0f, 0.0f})
    {
        EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(3, 1.5f, -1.5f), distance, filter)) << distance;
        EXPECT_TRUE(IsReset(hit));
    }
}

TEST_F(NavMeshQueryCallsTest, RaycastsAndTheNearestWall)
{
    NavMeshHit hit;
    // Up the ramp to its middle: nothing in the way, the surface's height there.
    EXPECT_FALSE(asset->Raycast(hit, Vector3f(1, 0, 1), Vector3f(7, 0, 1), filter));
    EXPECT_EQ(hit.hit, 0);
    EXPECT_TRUE(NearPoint(hit.position, Vector3f(7, 0.5f, 1)));
    EXPECT_EQ(hit.mask, 1u);
    EXPECT_NEAR(hit.distance, std::sqrt(36.25f), 1e-4f);
    // Into the floor's far side.
    EXPECT_TRUE(asset->Raycast(hit, Vector3f(1, 0, 3), Vector3f(1, 0, 6), filter));
    EXPECT_EQ(hit.hit, 1);
    EXPECT_TRUE(NearPoint(hit.position, Vector3f(1, 0, 4)));
    EXPECT_NEAR(std::fabs(hit.normal.z), 1.0f, 1e-4f);
    EXPECT_NEAR(hit.distance, 1.0f, 1e-4f);
    // Nowhere near the mesh.
    EXPECT_FALSE(asset->Raycast(hit, Vector3f(1, 0, 40), Vector3f(1, 0, 45), filter));
    EXPECT_TRUE(IsReset(hit));

    EXPECT_TRUE(asset->FindClosestEdge(hit, Vector3f(1, 0, 0.5f), filter));
    EXPECT_EQ(hit.hit, 1);
    EXPECT_TRUE(NearPoint(hit.position, Vector3f(1, 0, 0)));
    EXPECT_NEAR(hit.distance, 0.5f, 1e-4f);
    EXPECT_NEAR(std::fabs(hit.normal.z), 1.0f, 1e-4f);
    EXPECT_FALSE(asset->FindClosestEdge(hit, Vector3f(40, 0, 40), filter));
    EXPECT_TRUE(IsReset(hit));
}
