#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(AllocatorStack, OutOfOrderReleaseReturnsTheTopToTheLastLiveBlock)
{
    StackAllocator stack(4096, "test");
    void* a = stack.Allocate(100, 16);
    void* b = stack.Allocate(100, 16);
    void* c = stack.Allocate(100, 16);
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    stack.Deallocate(b);  // not on top: only marked
    EXPECT_EQ(stack.GetTop(), c);
    EXPECT_EQ(stack.GetAllocatedBytes(), 200u);
    stack.Deallocate(c);  // the top: steps past the released second block
    EXPECT_EQ(stack.GetTop(), a);
    EXPECT_EQ(stack.GetAllocatedBytes(), 100u);

    // The freed space is handed out again, right after the first block.
    void* d = stack.Allocate(100, 16);
    EXPECT_EQ(d, b);
    stack.Deallocate(d);
    stack.Deallocate(a);
    EXPECT_EQ(stack.GetTop(), nullptr);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
}

// A released top gives back exactly the space it took, padding included, so
// the next request lands where it did; mixed with out-of-order releases, the
// counters follow every block.
TEST(AllocatorStack, ReleasingTheTopRestoresTheSpaceBeforeIt)
{
    StackAllocator stack(4096, "test");
    void* a = stack.Allocate(100, 16);
    void* b = stack.Allocate(13, 64);
    void* c = stack.Allocate(40, 16);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(stack.GetBookKeepingBytes(), 3 * 16u);
    stack.Deallocate(c);
    EXPECT_EQ(stack.Allocate(40, 16), c);
    stack.Deallocate(c);
    stack.Deallocate(b);
    EXPECT_EQ(stack.Allocate(13, 64), b);

    void* d = stack.Allocate(8, 16);
    stack.Deallocate(b);  // under the top: marked only
    EXPECT_EQ(stack.GetAllocatedBytes(), 108u);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 2u);
    stack.Deallocate(d);  // steps past b to a
    EXPECT_EQ(stack.GetTop(), a);
    EXPECT_EQ(stack.GetBookKeepingBytes(), 16u);
    // With nothing released out of order any more, pops are exact again.
    void* e = stack.Allocate(13, 64);
    EXPECT_EQ(e, b);
    void* f = stack.Allocate(1, 16);
    stack.Deallocate(f);
    EXPECT_EQ(stack.Allocate(1, 16), f);
    stack.Deallocate(f);
    stack.Deallocate(e);
    stack.Deallocate(a);
    EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(stack.Allocate(100, 16), a);
    stack.Deallocate(a);
}

TEST(AllocatorStack, BlocksAreAlignedAndSized)
{
    StackAllocator stack(64 * 1024, "test");
    const int alignments[] = {4, 8, 16, 64, 256};
    for (int alignment : alignments)
    {
        void* p = stack.Allocate(13, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(alignment), 0u);
        EXPECT_EQ(stack.GetBlockSize(p), 13u);
        EXPECT_TRUE(stack.Contains(p));
    }
    while (stack.HasLiveBlocks())
        stack.Deallocate(const_cast<void*>(stack.GetTop()));
}

TEST(AllocatorStack, AnEmptyBlockContainsNothing)
{
    StackAllocator stack(4096, "test");
    void* p = stack.Allocate(16, 16);
    stack.Deallocate(p);
    EXPECT_FALSE(stack.Contains(p));
}

TEST(AllocatorStack, TopBlockGrowsInPlaceAndLowerBlocksMove)
{
    StackAllocator stack(4096, "test");
    char* a = static_cast<char*>(stack.Allocate(32, 16));
    std::strcpy(a, "lower");
    char* b = static_cast<char*>(stack.Allocate(32, 16));
    std::strcpy(b, "top");
    EXPECT_EQ(stack.Reallocate(b, 1000, 16), b);
    EXPECT_STREQ(b, "top");
    EXPECT_EQ(stack.GetBlockSize(b), 1000u);

    char* moved = static_cast<char*>(stack.Reallocate(a, 64, 16));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_STREQ(moved, "lower");
    EXPECT_EQ(stack.GetAllocatedBytes(), 1064u);
    stack.Deallocate(moved);
    stack.Deallocate(b);
    EXPECT_EQ(stack.GetTop(), nullptr);
}

TEST(AllocatorStack, FrameMaintenanceGrowsTheBlockAfterOverflow)
{
    StackAllocator stack(1024, "test");
    void* overflow = stack.Allocate(5000, 16);
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(stack.InBlock(overflow));
    EXPECT_GE(stack.GetOverflowBytes(), 5000u);
    stack.RunFrameMaintenance(false);  // overflow still live: nothing changes
    EXPECT_EQ(stack.GetStackBlockSize(), 1024u);
    stack.Deallocate(overflow);
    EXPECT_EQ(stack.GetOverflowBytes(), 0u);
    stack.RunFrameMaintenance(false);
    EXPECT_EQ(stack.GetStackBlockSize(), 8192u);  // doubled from 1 until it holds peak + block
    void* fits = stack.Allocate(5000, 16);
    EXPECT_TRUE(stack.InBlock(fits));
    stack.Deallocate(fits);
}

class AllocatorStackWithManager : public ::testing::Test
{
protected:
    void SetUp() override { GetMemoryManager().ThreadInitialize(); }
};

TEST_F(AllocatorStackWithManager, OverflowGoesToTempOverflowAndIsReleasedThroughTheTempAllocator)
{
    StackAllocator* stack = GetMemoryManager().GetTempAllocator()->GetThreadAllocator();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->GetStackBlockSize(), MemoryManager::kMainThreadTempBlockSize);
    void* p = AllocateMemory(MemoryManager::kMainThreadTempBlockSize + 1, 16, kMemTempAlloc, 0, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(stack->InBlock(p));
    EXPECT_TRUE(GetMemoryManager().GetAllocator(kMemTempOverflow)->Contains(p));
    EXPECT_GT(stack->GetOverflowBytes(), 0u);
    FreeMemory(p, kMemTempAlloc);
    EXPECT_EQ(stack->GetOverflowBytes(), 0u);
}
