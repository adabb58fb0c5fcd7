/*
 * Tests IntHashMap, an open-addressing table with integer keys, mostly through its bucket, element
 * and deleted counts. Callers announce growth with ResizeDelta and then call Insert; erased
 * entries stay behind as deleted buckets until they are reused or a later insertion rebuilds the
 * table. The tests fix the sizes at which this happens, then compare a long random run with
 * std::map. Most maps are built with the arguments -1 and -2, and the tests do not use either
 * value as a key.
 */
#include "Runtime/CoreServices/Containers/IntHashMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{
typedef IntHashMap<int32_t> Map;

// Follows the calling order the map expects: make room for one more entry, then insert. The key
// must be new, as an insertion that finds it present fails the expectation.
void InsertKey(Map& map, int32_t key, int32_t value)
{
    map.ResizeDelta(1);
    EXPECT_TRUE(map.Insert(key, value).second);
}
} // namespace

TEST(IntHashMap, BucketCountRule)
{
    const struct
    {
        uint32_t elements;
        uint32_t minimum;
        uint32_t buckets;
    } cases[] = {
        {0, 0, 32}, {15, 0, 32}, {16, 0, 64}, {17, 0, 64}, {31, 0, 64}, {32, 0, 128}, {0, 33, 64}, {0, 256, 256}, {100, 64, 256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeHashTableBucketCount(c.elements, c.minimum), c.buckets) << c.elements << ", " << c.minimum;
}

TEST(IntHashMap, GrowsAtTheSeventeenthAndThirtyThirdInsertion)
{
    Map map(-1, -2);
    EXPECT_EQ(map.GetBucketCount(), 32u);
    for (int32_t key = 0; key < 33; ++key)
    {
        InsertKey(map, key * 7, key);
        // A table may become exactly half full before it grows. The 16th entry still fits 32
        // buckets, the 17th moves to 64, and the 33rd to 128.
        const uint32_t expected = key < 16 ? 32u : (key < 32 ? 64u : 128u);
        EXPECT_EQ(map.GetBucketCount(), expected) << "after insertion " << key + 1;
    }
    for (int32_t key = 0; key < 33; ++key)
    {
        Map::iterator it = map.Find(key * 7);
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second, key);
    }
    EXPECT_EQ(map.Find(5), map.end());
}

TEST(IntHashMap, ShrinksLazilyAtTheNextInsertionAfterErasing)
{
    Map map(-1, -2);
    for (int32_t key = 1; key <= 100; ++key)
        InsertKey(map, key, key);
    EXPECT_EQ(map.GetBucketCount(), 256u);
    for (int32_t key = 6; key <= 100; ++key)
        EXPECT_TRUE(map.Erase(key));
    EXPECT_FALSE(map.Erase(50));
    // Erasing moves nothing: the table keeps its size until the next insertion.
    EXPECT_EQ(map.GetBucketCount(), 256u);
    EXPECT_EQ(map.Size(), 5u);
    EXPECT_EQ(map.GetDeletedCount(), 95u);

    // This insertion triggers the rebuild: five live entries plus the new one need only the
    // minimum of 32 buckets. Live entries are carried over and the 95 deleted buckets disappear.
    InsertKey(map, 1000, 1);
    EXPECT_EQ(map.GetBucketCount(), 32u);
    EXPECT_EQ(map.GetDeletedCount(), 0u);
    EXPECT_EQ(map.Size(), 6u);
    for (int32_t key : {1, 2, 3, 4, 5, 1000})
        EXPECT_NE(map.Find(key), map.end()) << key;
}

TEST(IntHashMap, InsertionReusesTheFirstDeletedBucketOnItsProbePath)
{
    Map map(-1, -2);
    InsertKey(map, 7, 70);
    const uint32_t bucket = map.Find(7).GetBucketIndex();
    EXPECT_TRUE(map.Erase(7));
    EXPECT_EQ(map.Find(7), map.end());
    EXPECT_EQ(map.begin(), map.end());  // iteration skips the deleted bucket

    InsertKey(map, 7, 71);
    // Landing in the same bucket and a deleted count of 0 together show that the deleted bucket
    // was taken over rather than a further one used.
    EXPECT_EQ(map.Find(7).GetBucketIndex(), bucket);
    EXPECT_EQ(map.GetDeletedCount(), 0u);
    EXPECT_EQ(map.GetElementCount(), 1u);

    // A present key is not inserted again.
    const auto again = map.Insert(7, 99);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->second, 71);
}

TEST(IntHashMap, LookupWithoutLiveEntriesAndWithoutAnEmptyKey)
{
    // A default-constructed map has no buckets. Lookup, insertion and erasure must each fail
    // cleanly instead of probing a table that is not there.
    Map unset;
    EXPECT_EQ(unset.Find(3), unset.end());
    EXPECT_FALSE(unset.Insert(3, 3).second);
    EXPECT_FALSE(unset.Erase(3));
    EXPECT_EQ(unset.GetBucketCount(), 0u);

    Map map(-1, -2);
    InsertKey(map, -5, 1);
    map.Erase(-5);
    EXPECT_EQ(map.Find(-5), map.end());
}

TEST(IntHashMap, InsertWithoutResizeDeltaNeverLoopsOnAFullTable)
{
    Map map(-1, -2);
    // ResizeDelta is left out on purpose here. 40 keys cannot fit the initial 32 buckets, so
    // Insert has to grow the table itself; otherwise a probe for a free bucket would find none.
    for (int32_t key = 0; key < 40; ++key)
        EXPECT_TRUE(map.Insert(key, key).second) << key;
    EXPECT_GE(map.GetBucketCount(), 64u);
    for (int32_t key = 0; key < 40; ++key)
        EXPECT_NE(map.Find(key), map.end()) << key;
}

TEST(IntHashMap, AgreesWithAStandardMapUnderRandomUse)
{
    IntHashMap<void*> map(-1, -2);
    std::map<int32_t, void*> reference;
    // The fixed seed makes a failure repeatable. With 600 possible keys and 20000 steps, most keys
    // are inserted, erased and inserted again many times.
    std::mt19937 random(1234);
    for (int step = 0; step < 20000; ++step)
    {
        const int32_t key = static_cast<int32_t>(random() % 600);
        if (random() % 3 == 0)
        {
            EXPECT_EQ(map.Erase(key), reference.erase(key) == 1);
        }
        else
        {
            void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(step + 1));
            map.ResizeDelta(1);
            const bool inserted = map.Insert(key, value).second;
            // Both containers leave the stored value alone when the key is present, so their
            // results and their values must stay in step.
            EXPECT_EQ(inserted, reference.emplace(key, value).second);
        }
        ASSERT_EQ(map.Size(), reference.size());
        ASSERT_LE(map.GetElementCount() * 2, map.GetBucketCount());
    }
    size_t visited = 0;
    for (const auto& bucket : map)
    {
        // at() throws for a key the reference lacks, and the count below catches buckets that were
        // skipped or visited twice.
        ASSERT_EQ(reference.at(bucket.first), bucket.second);
        ++visited;
    }
    EXPECT_EQ(visited, reference.size());

    // The copy must have its own buckets: clearing the original may not affect what it finds.
    IntHashMap<void*> copy(map);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    for (const auto& entry : reference)
        EXPECT_EQ(copy.Find(entry.first)->second, entry.second);
}
