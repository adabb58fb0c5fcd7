#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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
    EXPECT_EQ(stack.GetBookKeepingBytes(), 3 * 8u);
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
    EXPECT_EQ(stack.GetBookKeepingBytes(), 8u);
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

// The inline pair and the full calls share one layout: either may release
// what the other took, and the counters follow both.
TEST(AllocatorStack, InlineAndFullPathsMixFreely)
{
    StackAllocator stack(4096, "test");
    void* a = stack.AllocateFast(24, 16);
    void* b = stack.Allocate(40, 16);
    void* c = stack.AllocateFast(1, 8);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
    EXPECT_EQ(stack.GetBlockSize(c), 1u);
    EXPECT_EQ(stack.GetAllocatedBytes(), 65u);
    EXPECT_EQ(stack.GetUsedBytes(), 65u);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 3u);
    EXPECT_EQ(stack.GetTop(), c);

    stack.Deallocate(c);
    EXPECT_TRUE(stack.DeallocateTopFast(b));
    EXPECT_EQ(stack.GetTop(), a);
    EXPECT_EQ(stack.AllocateFast(40, 16), b);  // the same place again
    EXPECT_TRUE(stack.DeallocateTopFast(b));
    EXPECT_FALSE(stack.DeallocateTopFast(nullptr));
    EXPECT_TRUE(stack.DeallocateTopFast(a));
    EXPECT_FALSE(stack.HasLiveBlocks());
    EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
    EXPECT_EQ(stack.GetPeakAllocatedBytes(), 65u);
    EXPECT_EQ(stack.AllocateFast(24, 16), a);
    stack.Deallocate(a);
}

// A block placed past its cursor for a wider alignment gives that gap back
// when it goes, whichever way it is released, and the walk to the top steps
// over the gap.
TEST(AllocatorStack, WideAlignmentGapsComeBackOnRelease)
{
    StackAllocator stack(4096, "test");
    // The first block ends where a 256-aligned block cannot start at once.
    void* probe = stack.AllocateFast(8, 16);
    stack.Deallocate(probe);
    const size_t first = (reinterpret_cast<uintptr_t>(probe) + 32) % 256 == 0 ? 24 : 8;
    void* a = stack.AllocateFast(first, 16);
    void* wide = stack.Allocate(8, 256);
    ASSERT_TRUE(a && wide);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 256, 0u);
    EXPECT_EQ(stack.GetTop(), wide);
    EXPECT_FALSE(stack.DeallocateTopFast(wide));  // the full release undoes the gap
    void* above = stack.AllocateFast(8, 16);
    EXPECT_EQ(stack.GetTop(), above);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 3u);
    EXPECT_TRUE(stack.DeallocateTopFast(above));
    stack.Deallocate(wide);
    EXPECT_EQ(stack.GetTop(), a);
    void* next = stack.AllocateFast(8, 16);
    EXPECT_LT(next, wide);  // right after the first block, not past the old gap
    stack.Deallocate(next);
    stack.Deallocate(a);
    EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
}

// While a block released out of order lies under the top, the inline pair
// declines, so that releasing the top steps over it; then it serves again.
TEST(AllocatorStack, InlinePathsWaitForOutOfOrderReleases)
{
    StackAllocator stack(4096, "test");
    void* a = stack.AllocateFast(32, 16);
    void* b = stack.AllocateFast(32, 16);
    void* c = stack.AllocateFast(32, 16);
    void* d = stack.AllocateFast(32, 16);
    stack.Deallocate(b);
    stack.Deallocate(c);  // released in the wrong order too: both wait under d
    stack.Deallocate(b);  // a second release of a waiting block changes nothing
    EXPECT_EQ(stack.AllocateFast(32, 16), nullptr);
    EXPECT_FALSE(stack.DeallocateTopFast(d));
    EXPECT_EQ(stack.GetAllocatedBytes(), 64u);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 2u);
    stack.Deallocate(d);
    EXPECT_EQ(stack.GetTop(), a);
    void* e = stack.AllocateFast(32, 16);
    EXPECT_EQ(e, b);
    EXPECT_TRUE(stack.DeallocateTopFast(e));
    EXPECT_TRUE(stack.DeallocateTopFast(a));
    EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
}

// A lower block shrunk in place keeps its span: the blocks above it stay put
// and, once they are gone, its own release returns the whole span.
TEST(AllocatorStack, ALowerBlockShrunkInPlaceKeepsItsSpan)
{
    StackAllocator stack(4096, "test");
    void* a = stack.AllocateFast(16, 16);
    void* b = stack.AllocateFast(200, 16);
    void* c = stack.AllocateFast(16, 16);
    EXPECT_EQ(stack.Reallocate(b, 20, 16), b);
    EXPECT_EQ(stack.GetBlockSize(b), 20u);
    EXPECT_EQ(stack.GetAllocatedBytes(), 52u);
    EXPECT_EQ(stack.GetTop(), c);
    EXPECT_TRUE(stack.DeallocateTopFast(c));
    EXPECT_TRUE(stack.DeallocateTopFast(b));
    EXPECT_EQ(stack.AllocateFast(200, 16), b);
    stack.Deallocate(b);
    stack.Deallocate(a);
    EXPECT_EQ(stack.GetAllocatedBytes(), 0u);
}

TEST(AllocatorStack, TheInlineReleaseLeavesOtherBlocksAlone)
{
    StackAllocator stack(4096, "test");
    StackAllocator other(4096, "other");
    void* mine = stack.AllocateFast(64, 16);
    void* theirs = other.AllocateFast(64, 16);
    void* heap = std::malloc(64);
    EXPECT_FALSE(stack.DeallocateTopFast(theirs));
    EXPECT_FALSE(stack.DeallocateTopFast(heap));
    EXPECT_EQ(stack.GetTop(), mine);
    EXPECT_EQ(stack.GetAllocatedBytes(), 64u);
    std::free(heap);
    EXPECT_TRUE(other.DeallocateTopFast(theirs));
    EXPECT_TRUE(stack.DeallocateTopFast(mine));
}
