// Triangle lists made into one strip and back: shapes, windings and refusals.

#include "Runtime/Meshes/Stripifier.h"
#include "Runtime/Meshes/TriangleStrips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
typedef std::array<uint32_t, 3> Triangle;

// Rotated to start at its smallest index, so equal triangles of equal winding compare equal.
Triangle Canonical(uint32_t a, uint32_t b, uint32_t c)
{
    // Rotation keeps the winding where a swap would not: (2, 0, 1) becomes (0, 1, 2), while (0, 2,
    // 1) stays as it is and still compares as the opposite face.
    if (b < a && b < c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

// Sorting makes the order of triangles irrelevant, but nothing is merged, so a lost or doubled
// triangle still shows. Writing the bound as i + 2 < size keeps an empty list from wrapping below
// zero and drops an incomplete tail.
std::vector<Triangle> CanonicalList(const std::vector<uint32_t>& list)
{
    std::vector<Triangle> out;
    for (size_t i = 0; i + 2 < list.size(); i += 3)
        out.push_back(Canonical(list[i], list[i + 1], list[i + 2]));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint32_t> Grid(int columns, int rows)
{
    std::vector<uint32_t> list;
    const uint32_t stride = uint32_t(columns) + 1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const uint32_t v = uint32_t(y) * stride + uint32_t(x);
            // Both triangles hold the diagonal v + 1, v + stride but run along it in opposite
            // directions, so they face the same way. Grid(1, 1) has stride 2 and gives 0, 2, 1 and
            // 1, 2, 3.
            list.insert(list.end(), {v, v + stride, v + 1, v + 1, v + stride, v + stride + 1});
        }
    return list;
}

void ExpectSameTriangles(const std::vector<uint32_t>& list)
{
    std::vector<uint32_t> strip;
    ASSERT_TRUE(Stripify(list.data(), int(list.size()), strip));
    // The strip must come back without spare capacity.
    EXPECT_EQ(strip.capacity(), strip.size());
    std::vector<uint32_t> back;
    StripToTriangleList(strip.data(), int(strip.size()), back);
    EXPECT_EQ(CanonicalList(back), CanonicalList(list));
}
} // namespace

TEST(StripifierTest, SmallShapesGiveTheirStrips)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> list;
        bool ok;
        std::vector<uint32_t> strip;
    };
    // In a strip every second triangle has its first two corners swapped back when expanded. So 3,
    // 2, 1, 0 reads as (3, 2, 1) and (1, 2, 0), which are the two listed triangles with their
    // windings kept.
    const Case cases[] = {
        {"nothing", {}, false, {}},
        {"one triangle keeps its winding", {0, 1, 2}, true, {2, 0, 1}},
        {"two sharing an edge", {0, 1, 2, 2, 1, 3}, true, {3, 2, 1, 0}},
        {"three on one edge", {0, 1, 2, 1, 0, 3, 0, 1, 4}, false, {}},
        {"a stray index after the last triangle is ignored", {0, 1, 2, 7}, true, {2, 0, 1}},
    };
    for (const Case& c : cases)
    {
        // The leftover 99 shows that the output is emptied even when the list is refused.
        std::vector<uint32_t> strip = {99};
        EXPECT_EQ(Stripify(c.list.data(), int(c.list.size()), strip), c.ok) << c.name;
        EXPECT_EQ(strip, c.strip) << c.name;
    }
}

TEST(StripifierTest, OppositeWindingsStayTwoStripsJoinedByDegenerateTriangles)
{
    // Both wind 1 -> 2 along the shared edge: they face opposite ways.
    const std::vector<uint32_t> list = {0, 1, 2, 1, 2, 3};
    std::vector<uint32_t> strip;
    ASSERT_TRUE(Stripify(list.data(), int(list.size()), strip));
    // Four indices would hold both triangles in one plain strip, which would turn one of them
    // over. Keeping both windings needs extra indices, and the count below must skip the empty
    // triangles these make.
    EXPECT_GT(strip.size(), 4u);
    EXPECT_EQ(CountTrianglesInStrip(strip.data(), int(strip.size())), 2);
    std::vector<uint32_t> back;
    StripToTriangleList(strip.data(), int(strip.size()), back);
    EXPECT_EQ(CanonicalList(back), CanonicalList(list));
}

TEST(StripifierTest, GridsAndSoupsComeBackWithTheirWinding)
{
    ExpectSameTriangles(Grid(100, 50));  // 10,000 triangles
    ExpectSameTriangles(Grid(1, 1));
    ExpectSameTriangles(Grid(3, 1));

    // A grid whose triangles are flipped at random and some left out: many
    // strips of every length and parity.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round)
    {
        const std::vector<uint32_t> grid = Grid(12, 9);
        std::vector<uint32_t> list;
        for (size_t i = 0; i < grid.size(); i += 3)
        {
            if (random() % 5 == 0)
                continue;
            // Swapping the last two corners reverses the winding, so this triangle can no longer
            // continue a plain strip with an unflipped neighbour.
            if (random() % 3 == 0)
                list.insert(list.end(), {grid[i], grid[i + 2], grid[i + 1]});
            else
                list.insert(list.end(), {grid[i], grid[i + 1], grid[i + 2]});
        }
        ExpectSameTriangles(list);
    }
}

TEST(StripifierTest, SetTriangleStripFormExpandsAStrip)
{
    const std::vector<uint32_t> strip = {0, 1, 2, 3};
    // The old contents must be replaced, not appended to.
    std::vector<uint32_t> list = {5, 5, 5};
    StripToTriangleList(strip.data(), int(strip.size()), list);
    EXPECT_EQ(list, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
}

TEST(BlockArrayTest, CollapsesEveryBlockInOrder)
{
    BlockArray array;
    for (uint32_t i = 0; i < 10000; ++i)  // past the first three blocks
        array.Append(i * 7);
    const uint32_t* words = array.Collapse();
    ASSERT_EQ(array.GetWordCount(), 10000u);
    for (uint32_t i = 0; i < 10000; ++i)
        ASSERT_EQ(words[i], i * 7);
}
