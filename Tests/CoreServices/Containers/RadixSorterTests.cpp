// The byte-at-a-time sort of 32-bit keys: signed and unsigned order, and
// several keys sorted in turn.

#include "Runtime/CoreServices/Containers/RadixSorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

TEST(RadixSorterTest, SortsSignedAndUnsignedAndByKeysInTurn)
{
    const int32_t values[] = {-1, 5, -3, 2};
    RadixSorter sorter;
    const uint32_t* ranks = sorter.Sort(values, 4).GetRanks();
    EXPECT_EQ(std::vector<int32_t>({values[ranks[0]], values[ranks[1]], values[ranks[2]], values[ranks[3]]}),
              std::vector<int32_t>({-3, -1, 2, 5}));

    // Unsigned, the negative values are the largest.
    RadixSorter plain;
    ranks = plain.Sort(reinterpret_cast<const uint32_t*>(values), 4, false).GetRanks();
    EXPECT_EQ(values[ranks[3]], -1);

    // Two keys in turn against a stable comparison sort; then a shorter input
    // must not reuse ranks that name values beyond it.
    std::mt19937 random(3);
    std::vector<uint32_t> minor(5000), major(5000);
    for (size_t i = 0; i < minor.size(); ++i)
    {
        minor[i] = random();
        major[i] = random() % 300;
    }
    RadixSorter keys;
    keys.Sort(minor.data(), minor.size(), false);
    ranks = keys.Sort(major.data(), major.size(), false).GetRanks();
    std::vector<uint32_t> expected(minor.size());
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = uint32_t(i);
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
        return major[a] != major[b] ? major[a] < major[b] : minor[a] < minor[b];
    });
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ranks));

    const uint32_t few[] = {9, 1, 4};
    ranks = keys.Sort(few, 3, false).GetRanks();
    EXPECT_EQ(std::vector<uint32_t>({ranks[0], ranks[1], ranks[2]}), std::vector<uint32_t>({1, 2, 0}));
}
