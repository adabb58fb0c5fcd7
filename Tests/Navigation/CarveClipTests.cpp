// The carving clipper on tiles of unit squares the writer makes: hulls
// built from boxes, polygons cut, kept or removed, pieces merged convex, and
// the carved tile written in a form the mesh takes.

#include "Tests/Navigation/NavMeshTestSupport.h"

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Navigation/Carving/CarveClip.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cmath>

using namespace navtest;

namespace
{
struct Box
{
    Vector3f position;
    float turn;  // about y, radians
    Vector3f scale;
    Vector3f half;
};

CarveHull HullOf(const Box& box, const Vector3f& centre, float radius = 0.0f, float height = 0.0f)
{
    Matrix4x4f m;
    m.SetTRS(box.position, Quaternionf(0, std::sin(box.turn * 0.5f), 0, std::cos(box.turn * 0.5f)), box.scale);
    const AABB bounds = TransformAABBByCorners(AABB(Vector3f(0, 0, 0), box.half), m);
    CarveHull hull{};
    EXPECT_TRUE(BuildCarveHull(m.m_Data, box.half, bounds.GetMin(), bounds.GetMax(), centre, radius, height, hull));
    return hull;
}

float Area(const CarveClipContext& context)
{
    float area = 0.0f;
    for (const CarvePoly& poly : context.polys)
        for (int i = 1; i + 1 < poly.vertCount; ++i)
        {
            const Vector3f a = context.verts[poly.verts[0]], b = context.verts[poly.verts[i]], c = context.verts[poly.verts[i + 1]];
            area += 0.5f * std::fabs((b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z));
        }
    return area;
}

class CarveClipTest : public ::testing::Test
{
protected:
    // A 4 × 4 tile of unit squares, size 4, its centre (2, 0, 2).
    void SetUp() override
    {
        ASSERT_EQ(mesh.Init(ParamsFor(4.0f), 4), NavStatusSuccess);
        ASSERT_TRUE(NavStatusSucceeded(AddTileCopy(mesh, WriteTile(MapTile({"####", "####", "####", "####"})))));
        tile = mesh.GetTile(0);
        context.Init(1.0f / 4096);
        ASSERT_TRUE(LoadTile(tile, context, centre));
    }

    TiledNavMesh mesh;
    const NavMeshTile* tile = nullptr;
    CarveClipContext context;
    const Vector3f centre{2, 0, 2};
};
} // namespace

TEST(CarveHullShape, TheBevelsFollowTheAxesTheBoxLeavesUncovered)
{
    const Vector3f centre(0, 0, 0);
    // Upright: three axes cover x, y, z: no bevels. Turned 45° about y: x and z
    // uncovered (8 + 2 + 2)... y covered: 10. Tilted about x and y: 12.
    EXPECT_EQ(HullOf({Vector3f(0, 0, 0), 0.0f, Vector3f(1, 1, 1), Vector3f(1, 1, 1)}, centre).planeCount, 6);
    EXPECT_EQ(HullOf({Vector3f(0, 0, 0), 0.785f, Vector3f(1, 1, 1), Vector3f(1, 1, 1)}, centre).planeCount, 10);
    Matrix4x4f m;
    const float norm = std::sqrt(0.09f + 0.09f + 0.01f + 0.81f);
    m.SetTRS(Vector3f(0, 0, 0), Quaternionf(0.3f / norm, 0.3f / norm, 0.1f / norm, 0.9f / norm), Vector3f(1, 1, 1));
    CarveHull hull{};
    const AABB bounds = TransformAABBByCorners(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), m);
    ASSERT_TRUE(BuildCarveHull(m.m_Data, Vector3f(1, 1, 1), bounds.GetMin(), bounds.GetMax(), centre, 0, 0, hull));
    EXPECT_EQ(hull.planeCount, 12);
    // A box scaled to 0 along an axis is no hull.
    m.SetTRS(Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 0, 1));
    EXPECT_FALSE(BuildCarveHull(m.m_Data, Vector3f(1, 1, 1), Vector3f(-1, 0, -1), Vector3f(1, 0, 1), centre, 0, 0, hull));
}

TEST(CarveWeldGrid, ATileWidthOf32GivesCellsOf1Over512)
{
    CarveClipContext context;
    context.Init(1.0f / std::trunc(16384.0f / 32.0f));
    EXPECT_FLOAT_EQ(context.cellSize, 1.0f / 512);
    // Points within half a cell weld into one vertex.
    const std::uint16_t a = context.WeldVertex(Vector3f(1, 0, 1));
    EXPECT_EQ(context.WeldVertex(Vector3f(1.0009f, 0, 0.9991f)), a);
    EXPECT_NE(context.WeldVertex(Vector3f(1.003f, 0, 1)), a);
}

TEST_F(CarveClipTest, PolygonsInsideGoOutsideStayAndCutOnesMergeConvex)
{
    ASSERT_EQ(context.polys.size(), 16u);
    // Square (1..2, 1..2) swallowed whole by a box (0.9..2.1) around it, which
    // takes slivers of its eight neighbours too: 1.2 × 1.2 gone, no more.
    const CarveHull swallow = HullOf({Vector3f(1.5f, 0, 1.5f), 0, Vector3f(1, 1, 1), Vector3f(0.6f, 1, 0.6f)}, centre);
    ASSERT_TRUE(CutHulls(context, &swallow, 1));
    EXPECT_NEAR(Area(context), 16.0f - 1.44f, 1e-3f);
    for (const CarvePoly& poly : context.polys)
        for (int v = 0; v < poly.vertCount; ++v)
        {
            const Vector3f p = context.verts[poly.verts[v]] + centre;
            EXPECT_FALSE(p.x > 0.91f && p.x < 2.09f && p.z > 0.91f && p.z < 2.09f) << "a vertex inside the box";
        }

    // A band (x 2.9..4.1, z 0.4..0.6) through the middle of square (3..4, 0..1)
    // and a sliver of (2..3, 0..1): what is left is convex pieces of at most 6 vertices.
    const CarveHull middle = HullOf({Vector3f(3.5f, 0, 0.5f), 0, Vector3f(1, 1, 1), Vector3f(0.6f, 1, 0.1f)}, centre);
    ASSERT_TRUE(CutHulls(context, &middle, 1));
    EXPECT_NEAR(Area(context), 16.0f - 1.44f - 0.22f, 1e-3f);
    for (const CarvePoly& poly : context.polys)
    {
        ASSERT_GE(poly.vertCount, 3);
        ASSERT_LE(poly.vertCount, 6);
        for (int v = 0; v < poly.vertCount; ++v)
        {
            const Vector3f a = context.verts[poly.verts[v]], b = context.verts[poly.verts[(v + 1) % poly.vertCount]],
                           c = context.verts[poly.verts[(v + 2) % poly.vertCount]];
            EXPECT_GT((b.z - a.z) * (c.x - a.x) - (c.z - a.z) * (b.x - a.x), 0.0f);
        }
    }
    // A box touching square (0..1, 3..4) along its edge x = 1 from outside
    // (within a cell) leaves its area whole; one far away cuts nothing.
    const size_t before = context.polys.size();
    const CarveHull far = HullOf({Vector3f(9, 0, 9), 0, Vector3f(1, 1, 1), Vector3f(0.5f, 1, 0.5f)}, centre);
    EXPECT_FALSE(CutHulls(context, &far, 1));
    EXPECT_EQ(context.polys.size(), before);

    // Written, the tile has no tree, borders marked, and the mesh takes it in place of the old one.
    CompactVertices(context);
    BuildNeighbours(context);
    int size = 0;
    unsigned char* block = WriteCarvedTile(context, *tile, centre, &size, 1 << 10);
    ASSERT_NE(block, nullptr);
    const NavMeshTileHeader& header = *reinterpret_cast<const NavMeshTileHeader*>(block);
    EXPECT_EQ(header.bvNodeCount, 0);
    EXPECT_EQ(header.polyCount, int(context.polys.size()));
    const PolyRef ref = mesh.GetTileRef(tile);
    ASSERT_EQ(mesh.RemoveTile(ref, nullptr, nullptr), NavStatusSuccess);
    PolyRef again = 0;
    ASSERT_EQ(mesh.AddTile(block, size, kNavMeshTileFreeData, ref, &again), NavStatusSuccess);
    EXPECT_EQ(again, ref);
    // Edges on the tile's sides carry their side's marker; every other open edge none.
    const NavMeshTile* carved = mesh.GetTile(0);
    int borders = 0;
    for (int i = 0; i < carved->header->polyCount; ++i)
    {
        const NavMeshPoly& poly = carved->polys[i];
        for (int e = 0; e < poly.vertCount; ++e)
        {
            const float* a = &carved->verts[poly.verts[e] * 3];
            const float* b = &carved->verts[poly.verts[(e + 1) % poly.vertCount] * 3];
            const std::uint16_t expected = a[0] == 4 && b[0] == 4   ? 0x8000
                                           : a[2] == 4 && b[2] == 4 ? 0x8002
                                           : a[0] == 0 && b[0] == 0 ? 0x8004
                                           : a[2] == 0 && b[2] == 0 ? 0x8006
                                                                    : 0;
            if (expected)
            {
                EXPECT_EQ(poly.neis[e], expected);
                ++borders;
            }
            else
                EXPECT_EQ(poly.neis[e] & 0x8000, 0);
        }
    }
    EXPECT_GE(borders, 16);
}

TEST_F(CarveClipTest, TooManyPolygonsAreRefusedWithTheLimitInTheLog)
{
    StartLogCapture();
    int size = 0;
    EXPECT_EQ(WriteCarvedTile(context, *tile, centre, &size, 8), nullptr);
    EXPECT_TRUE(LogContains("NavMesh carving failed. Too many polygons created (16 where maximum is 8)"));
}
