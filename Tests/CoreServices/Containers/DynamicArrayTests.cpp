/*
 * Exercises dynamic_array and IndexFreeList through their public calls. The array tests pin the
 * growth policy by exact capacity, then follow ownership: an array either owns its storage or
 * borrows a caller's range, and the first growth turns borrowed storage into an owned copy.
 * Further cases cover elements with constructors and requests too large to represent, which must
 * leave the contents as they were. The free list test checks the order in which indices are handed
 * out and reused.
 */
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IndexFreeList.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// Copies the array into a std::vector so that one expectation can compare size and contents
// together, and so that gtest can print both sides on a mismatch.
template <typename T>
std::vector<T> Values(const dynamic_array<T>& array)
{
    return std::vector<T>(array.begin(), array.end());
}
} // namespace

TEST(DynamicArray, PushDoublesFromOneAndResizeReservesExactlyWithZeros)
{
    dynamic_array<int> array;
    EXPECT_EQ(array.get_memory_label(), kMemDynamicArray);
    EXPECT_EQ(array.data(), nullptr);
    std::vector<size_t> capacities;
    for (int i = 0; i < 9; ++i)
    {
        array.push_back(i);
        capacities.push_back(array.capacity());
    }
    // Each entry is the capacity after one push. It changes when the old storage is full: push 3
    // goes from 2 to 4, push 5 from 4 to 8, and push 9 from 8 to 16.
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));

    dynamic_array<int> sized(kMemPhysics);
    EXPECT_EQ(sized.get_memory_label(), kMemPhysics);
    sized.push_back(5);
    // An explicit resize does not follow the doubling rule: capacity goes from 1 straight to 7.
    // The old element is kept and the six new ones must read as zero.
    ASSERT_TRUE(sized.resize(7));
    EXPECT_EQ(sized.capacity(), 7u);
    EXPECT_EQ(Values(sized), (std::vector<int>{5, 0, 0, 0, 0, 0, 0}));
    // Shrinking changes the size and keeps the storage; it takes clear_dealloc to give the memory
    // back.
    ASSERT_TRUE(sized.resize(2));
    EXPECT_EQ(sized.capacity(), 7u);
    sized.clear_dealloc();
    EXPECT_EQ(sized.capacity(), 0u);
    EXPECT_EQ(sized.data(), nullptr);
}

TEST(DynamicArray, InsertGrowsToTheLargerOfDoubleAndNeededAndHandlesItsOwnElements)
{
    dynamic_array<int> array;
    const int first[] = {1, 2, 3};
    // Inserting into an array without storage must work: twice the capacity is 0 and 3 elements
    // are needed, so the capacity becomes 3.
    array.insert(array.begin(), first, first + 3);
    EXPECT_EQ(array.capacity(), 3u);
    const int more[] = {10, 11};
    // Five elements are needed and doubling 3 gives 6, so the larger value, 6, wins. The returned
    // pointer must refer to the new storage, which is why it is compared with a fresh begin().
    int* inserted = array.insert(array.begin() + 1, more, more + 2);
    EXPECT_EQ(inserted, array.begin() + 1);
    EXPECT_EQ(array.capacity(), 6u);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 10, 11, 2, 3}));

    // A range out of the array itself survives the storage moving.
    array.insert(array.begin(), array.begin() + 1, array.begin() + 5);
    EXPECT_EQ(Values(array), (std::vector<int>{10, 11, 2, 3, 1, 10, 11, 2, 3}));
    array.push_back(array[0]);  // the pushed reference lives in the storage that grows
    EXPECT_EQ(array.back(), 10);

    array.erase(array.begin());
    // After the first erase the array holds 11, 2, 3, 1, 10, 11, 2, 3, 10. The range is half open,
    // so indices 2 to 4 (3, 1, 10) go and the tail closes the gap.
    array.erase(array.begin() + 2, array.begin() + 5);
    EXPECT_EQ(Values(array), (std::vector<int>{11, 2, 11, 2, 3, 10}));
}

TEST(DynamicArray, BorrowedStorageIsCopiedOnGrowthAndNeverFreed)
{
    // Stack memory: a free or reallocation of it would be caught by the sanitizer.
    int32_t loaded[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    {
        dynamic_array<int32_t> array;
        array.push_back(42);  // owned storage is freed when the array starts borrowing
        array.assign_external(loaded, loaded + 10);
        EXPECT_FALSE(array.owns_data());
        EXPECT_EQ(array.size(), 10u);
        EXPECT_EQ(array.capacity(), 10u);
        array[3] = 33;  // borrowed storage is used in place
        EXPECT_EQ(loaded[3], 33);

        array.push_back(10);
        EXPECT_TRUE(array.owns_data());
        EXPECT_EQ(array.capacity(), 20u);
        EXPECT_EQ(Values(array), (std::vector<int32_t>{0, 1, 2, 33, 4, 5, 6, 7, 8, 9, 10}));
        // After the growth the array has its own copy, so this write must not reach the stack
        // buffer, unlike the write to index 3 made while borrowing.
        array[0] = -1;
        EXPECT_EQ(loaded[0], 0);
    }
    {
        dynamic_array<int32_t> array;
        array.assign_external(loaded, loaded + 10);
        // Copying a borrowing array copies the elements instead of the loan, so the copy does not
        // depend on the lifetime of the buffer.
        dynamic_array<int32_t> copy(array);
        EXPECT_TRUE(copy.owns_data());
        EXPECT_EQ(Values(copy), Values(array));
    }  // destroying a borrowing array frees nothing
}

TEST(DynamicArray, ReserveOfEightByteElementsCopiesBorrowedStorage)
{
    uint64_t links[4] = {11, 22, 33, 44};
    dynamic_array<uint64_t> array(kMemAnimation);
    array.assign_external(links, links + 4);
    EXPECT_TRUE(array.reserve(3));  // the capacity suffices: nothing happens
    EXPECT_FALSE(array.owns_data());
    EXPECT_EQ(array.data(), links);

    EXPECT_TRUE(array.reserve(16));
    EXPECT_TRUE(array.owns_data());
    EXPECT_NE(array.data(), links);
    EXPECT_EQ(array.capacity(), 16u);
    EXPECT_EQ(Values(array), (std::vector<uint64_t>{11, 22, 33, 44}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data()) % alignof(uint64_t), 0u);

    EXPECT_TRUE(array.reserve(64));  // owned storage is reallocated
    EXPECT_EQ(array.capacity(), 64u);
    EXPECT_EQ(Values(array), (std::vector<uint64_t>{11, 22, 33, 44}));
}

TEST(DynamicArray, ElementsWithConstructorsAreMovedCopiedAndDestroyed)
{
    dynamic_array<EngineString> names;
    for (int i = 0; i < 20; ++i)
        names.push_back(EngineString(40, static_cast<char>('a' + i)));  // past the small-string buffer
    // The inserted value is an element of the same array, so it must survive both a possible
    // reallocation and the shifting of the elements after index 1.
    names.insert(names.begin() + 1, names[19]);
    // The order is now a, t, b, c, d, e, f and so on. Removing index 5 drops the e string, which
    // brings f to index 5 and the size back to 20.
    names.erase(names.begin() + 5);
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names[0], EngineString(40, 'a'));
    EXPECT_EQ(names[1], EngineString(40, 't'));
    EXPECT_EQ(names[5], EngineString(40, 'f'));
    dynamic_array<EngineString> copy = names;
    names.resize(3);
    EXPECT_EQ(copy.size(), 20u);
    ASSERT_TRUE(names.resize(5, EngineString("x")));
    EXPECT_EQ(names[4], "x");
    names = std::move(copy);
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(copy.empty());
}

TEST(DynamicArray, GrowthBeyondTheCapacityWordFailsAndKeepsTheArray)
{
    dynamic_array<int> array;
    array.push_back(1);
    // Both requests must report failure through the return value and leave the element readable.
    // The second matters on its own: 2^32 cut to 32 bits is 0, which would look like a valid
    // request to empty the array.
    EXPECT_FALSE(array.reserve(size_t(1) << 31));
    EXPECT_FALSE(array.resize(size_t(1) << 32));
    EXPECT_EQ(array.size(), 1u);
    EXPECT_EQ(array[0], 1);
}

TEST(IndexFreeList, HandsOutFreshIndicesFromOneAndReusesTheLastFreed)
{
    IndexFreeList list;
    EXPECT_EQ(list.Allocate(), 1u);
    EXPECT_EQ(list.Allocate(), 2u);
    EXPECT_EQ(list.Allocate(), 3u);
    list.Free(2);
    EXPECT_EQ(list.Allocate(), 2u);
    EXPECT_EQ(list.Allocate(), 4u);
    // Freed indices come back last in, first out: 3 was freed after 1, so it is returned first.
    // With both reused, the next fresh index is 5, because 4 is already in use.
    list.Free(1);
    list.Free(3);
    EXPECT_EQ(list.Allocate(), 3u);
    EXPECT_EQ(list.Allocate(), 1u);
    EXPECT_EQ(list.Allocate(), 5u);
}
