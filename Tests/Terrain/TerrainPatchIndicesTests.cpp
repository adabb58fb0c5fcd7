/*
 * Checks the index lists of a 17 x 17 vertex terrain patch for the 16 edge masks. Vertex turns an
 * index back into grid coordinates, and sample points then show that the triangles tile the patch
 * with one winding, without gap or overlap. The first test applies this to the triangle list and
 * to the unrolled strip; the second checks which border vertices a mask allows.
 */
#include "Runtime/Terrain/TerrainPatchIndices.h"

#include "Runtime/Meshes/TriangleStrips.h"

#include <gtest/gtest.h>

#include <bitset>
#include <vector>

namespace
{
struct Point
{
    double a, b;
};

Point Vertex(std::uint16_t index)
{
    return Point{double(index / 17), double(index % 17)};
}

// Twice the signed area. Indices 0, 1, 17 become (0,0), (0,1), (1,0) and give -1, the sign the
// tests demand.
double Cross(const Point& p, const Point& q, const Point& r)
{
    return (q.a - p.a) * (r.b - p.b) - (q.b - p.b) * (r.a - p.a);
}

// Strictly inside a triangle of negative signed area.
bool Inside(const Point& x, const Point& p, const Point& q, const Point& r)
{
    return Cross(p, q, x) < 0 && Cross(q, r, x) < 0 && Cross(r, p, x) < 0;
}

void ExpectCoversThePatchOnceWithOneWinding(const std::vector<std::uint16_t>& triangles, int mask)
{
    for (size_t t = 0; t < triangles.size(); t += 3)
        ASSERT_LT(Cross(Vertex(triangles[t]), Vertex(triangles[t + 1]), Vertex(triangles[t + 2])), 0)
            << "mask " << mask << " triangle " << t / 3;
    // The offsets keep clear of cell sides and diagonals: Inside is strict, so a point on a shared
    // edge would count for neither triangle.
    const double offsets[][2] = {{0.21, 0.37}, {0.63, 0.11}, {0.45, 0.83}, {0.9, 0.55}, {0.13, 0.94}};
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b)
            for (const auto& offset : offsets)
            {
                const Point x{a + offset[0], b + offset[1]};
                int covering = 0;
                for (size_t t = 0; t < triangles.size(); t += 3)
                    covering += Inside(x, Vertex(triangles[t]), Vertex(triangles[t + 1]), Vertex(triangles[t + 2]));
                ASSERT_EQ(covering, 1) << "mask " << mask << " at " << x.a << ", " << x.b;
            }
}
} // namespace

TEST(TerrainPatchIndicesTest, EveryMaskCoversTheCellsOnceAndDropsEightTrianglesAnEdge)
{
    for (int mask = 0; mask < 16; ++mask)
    {
        std::vector<std::uint16_t> triangles;
        TerrainPatchIndices::BuildTriangles(mask, triangles);
        // A clear bit is a stitched edge that costs 8 triangles: mask 1 has three, so 512 - 24 =
        // 488 remain.
        const int stitched = 4 - int(std::bitset<4>(unsigned(mask)).count());
        EXPECT_EQ(triangles.size() / 3, size_t(512 - 8 * stitched)) << mask;
        ExpectCoversThePatchOnceWithOneWinding(triangles, mask);

        // The strip holds the same triangles with the same winding.
        int count = 0;
        const std::uint16_t* strip = TerrainPatchIndices::Get(mask, count);
        ASSERT_GT(count, 0);
        std::vector<std::uint16_t> unstripped;
        AppendDestripified(strip, count, unstripped);
        EXPECT_EQ(unstripped.size(), triangles.size()) << mask;
        ExpectCoversThePatchOnceWithOneWinding(unstripped, mask);
        int again = 0;
        EXPECT_EQ(TerrainPatchIndices::Get(mask, again), strip);
        EXPECT_EQ(again, count);
    }
    // The vector is reused without clearing, so these sizes hold only if BuildTriangles replaces
    // its content.
    std::vector<std::uint16_t> triangles;
    TerrainPatchIndices::BuildTriangles(15, triangles);
    EXPECT_EQ(triangles.size(), 512u * 3);
    TerrainPatchIndices::BuildTriangles(0, triangles);
    EXPECT_EQ(triangles.size(), 480u * 3);
    TerrainPatchIndices::BuildTriangles(1, triangles);
    EXPECT_EQ(triangles.size(), 488u * 3);
}

TEST(TerrainPatchIndicesTest, ACoarseEdgeUsesOnlyItsEvenVertices)
{
    for (int mask = 0; mask < 16; ++mask)
    {
        std::vector<std::uint16_t> triangles;
        TerrainPatchIndices::BuildTriangles(mask, triangles);
        for (std::uint16_t index : triangles)
        {
            const int a = index / 17, b = index % 17;
            // Bits 1, 2, 4 and 8 stand for a = 0, a = 16, b = 16 and b = 0. With bit 1 clear,
            // index 3 fails and index 2 passes; corners are even on both axes.
            if (!(mask & 1))
                ASSERT_FALSE(a == 0 && b % 2 == 1) << mask << " uses " << index;
            if (!(mask & 2))
                ASSERT_FALSE(a == 16 && b % 2 == 1) << mask << " uses " << index;
            if (!(mask & 4))
                ASSERT_FALSE(b == 16 && a % 2 == 1) << mask << " uses " << index;
            if (!(mask & 8))
                ASSERT_FALSE(b == 0 && a % 2 == 1) << mask << " uses " << index;
        }
    }
}
