/*
 * Exercises a heap that serves blocks from chunk-sized pools and gives some bigger requests a
 * reservation of their own. Tests allocate, fill, resize and release blocks, then compare the
 * heap's counters with totals kept on the side and let it verify its own structures. Tests that
 * count pools are skipped when the system heap stands in. Each heap is local to its test and every
 * block goes back before the heap is destroyed.
 */
#include "Runtime/CoreServices/Memory/DynamicHeapAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t kChunk = 1024 * 1024;

#if defined(ZARVO_SYSTEM_HEAP)
// GTEST_SKIP returns from the function it stands in, so this has to be used directly in the test
// body, ahead of the checks it guards.
#define SKIP_UNDER_SYSTEM_HEAP() GTEST_SKIP() << "pools only exist with the real heaps"
#else
#define SKIP_UNDER_SYSTEM_HEAP() (void)0
#endif
} // namespace

TEST(AllocatorDynamicHeap, BlocksHonourAlignmentAndReportTheirSize)
{
    DynamicHeapAllocator heap(kChunk, 1024, false, "test");
    struct Case
    {
        size_t size;
        int alignment;
    };
    // The mix covers sizes below their alignment (10 at 4096), sizes that are no multiple of it
    // (17 at 16), sizes on both sides of the heap's 1024 setting, and 300000, which is more than a
    // quarter of the chunk.
    const Case cases[] = {{1, 4}, {3, 4}, {16, 8}, {100, 16}, {17, 16}, {5000, 16}, {64, 64}, {300000, 16}, {10, 4096}};
    std::vector<void*> blocks;
    for (const Case& c : cases)
    {
        void* p = heap.Allocate(c.size, c.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(c.alignment), 0u) << c.size << "/" << c.alignment;
        // The size reported is the one asked for, not a rounded-up one; the byte totals further
        // down rely on that.
        EXPECT_EQ(heap.GetBlockSize(p), c.size);
        EXPECT_TRUE(heap.Contains(p));
        // Writing every byte means that a block reaching into a neighbour or into the heap's own
        // records would show in the integrity check.
        std::memset(p, 0xAB, c.size);
        blocks.push_back(p);
    }
    size_t total = 0;
    for (const Case& c : cases)
        total += c.size;
    EXPECT_EQ(heap.GetAllocatedBytes(), total);
    EXPECT_EQ(heap.GetNumberOfAllocations(), std::size(cases));
    EXPECT_TRUE(heap.VerifyIntegrity());
    for (void* p : blocks)
        heap.Deallocate(p);
    EXPECT_EQ(heap.GetAllocatedBytes(), 0u);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    // The peak must outlive the releases: it still holds the full total although nothing is
    // allocated any more.
    EXPECT_EQ(heap.GetPeakAllocatedBytes(), total);
}

TEST(AllocatorDynamicHeap, ContainsOnlyItsOwnBlocks)
{
    DynamicHeapAllocator a(kChunk, 0, false, "a");
    DynamicHeapAllocator b(kChunk, 0, false, "b");
    void* pa = a.Allocate(64, 16);
    void* pb = b.Allocate(64, 16);
    // Addresses that came from no heap at all, and null, must get a plain no.
    int onStack = 0;
    EXPECT_TRUE(a.Contains(pa));
    EXPECT_FALSE(a.Contains(pb));
    EXPECT_FALSE(b.Contains(pa));
    EXPECT_FALSE(a.Contains(&onStack));
    EXPECT_FALSE(a.Contains(nullptr));
    a.Deallocate(pa);
    b.Deallocate(pb);
}

TEST(AllocatorDynamicHeap, ReleasingThePoolsOnlyBlockReturnsThePool)
{
    SKIP_UNDER_SYSTEM_HEAP();
    DynamicHeapAllocator heap(kChunk, 0, false, "test");
    void* p = heap.Allocate(100, 16);
    ASSERT_EQ(heap.GetPoolCount(), 1);
    // One small block reserves a whole chunk, and releasing it must give the chunk back at once,
    // not keep it for later.
    EXPECT_EQ(heap.GetReservedBytes(), kChunk);
    heap.Deallocate(p);
    EXPECT_EQ(heap.GetPoolCount(), 0);
    EXPECT_EQ(heap.GetReservedBytes(), 0u);
}

TEST(AllocatorDynamicHeap, QuarterChunkRequestThatTheLastPoolCannotServeBecomesALargeBlock)
{
    SKIP_UNDER_SYSTEM_HEAP();
    DynamicHeapAllocator heap(kChunk, 0, false, "test");
    // Fill the first pool almost completely with blocks below a quarter chunk.
    std::vector<void*> fill;
    // Nine blocks take 921600 of the 1048576 bytes. Less than 127000 remain, too little for either
    // request below.
    for (int i = 0; i < 9; ++i)
        fill.push_back(heap.Allocate(100 * 1024, 16));
    ASSERT_EQ(heap.GetPoolCount(), 1);
    ASSERT_EQ(heap.GetLargeAllocationCount(), 0);
    const size_t reserved = heap.GetReservedBytes();

    void* large = heap.Allocate(kChunk / 4, 16);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(heap.GetPoolCount(), 1);
    EXPECT_EQ(heap.GetLargeAllocationCount(), 1);
    // The large block reserves exactly its own 262144 bytes, with no pool around it.
    EXPECT_EQ(heap.GetReservedBytes(), reserved + kChunk / 4);
    EXPECT_TRUE(heap.Contains(large));

    // A small request that does not fit makes a new pool instead.
    void* small = heap.Allocate(200 * 1024, 16);
    // 204800 bytes is under the quarter chunk of 262144, so this request opens a pool where the
    // one above did not.
    EXPECT_EQ(heap.GetPoolCount(), 2);

    heap.Deallocate(large);
    EXPECT_EQ(heap.GetLargeAllocationCount(), 0);
    heap.Deallocate(small);
    for (void* p : fill)
        heap.Deallocate(p);
    EXPECT_EQ(heap.GetReservedBytes(), 0u);
}

TEST(AllocatorDynamicHeap, SmallAndLargeRequestsUseSeparatePools)
{
    SKIP_UNDER_SYSTEM_HEAP();
    DynamicHeapAllocator heap(kChunk, 1024, false, "test");
    // The heap was built with 1024 as its second argument; 100 lies below it and 4000 above, so
    // each opens its own pool although one chunk could hold both.
    void* small = heap.Allocate(100, 16);
    void* big = heap.Allocate(4000, 16);
    EXPECT_EQ(heap.GetPoolCount(), 2);
    heap.Deallocate(small);
    heap.Deallocate(big);
}

TEST(AllocatorDynamicHeap, ReallocateKeepsContentsAcrossGrowthShrinkAndAlignment)
{
    DynamicHeapAllocator heap(kChunk, 0, false, "test");
    unsigned char* p = static_cast<unsigned char*>(heap.Allocate(40, 4));
    for (int i = 0; i < 40; ++i)
        p[i] = static_cast<unsigned char>(i);
    // Other blocks around it force moves.
    void* neighbour = heap.Allocate(40, 4);
    // The steps grow under a stricter alignment, shrink under a still stricter one, grow far
    // beyond the start, then shrink with the loosest alignment.
    const struct
    {
        size_t size;
        int alignment;
    } steps[] = {{400, 16}, {30, 64}, {200000, 16}, {20, 4}};
    size_t kept = 40;
    for (const auto& step : steps)
    {
        p = static_cast<unsigned char*>(heap.Reallocate(p, step.size, step.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(step.alignment), 0u);
        EXPECT_EQ(heap.GetBlockSize(p), step.size);
        // Only bytes that survived every shrink so far have known contents, so this is a running
        // minimum: 40, 30, 30, 20. Later growth does not bring lost bytes back.
        kept = kept < step.size ? kept : step.size;
        for (size_t i = 0; i < kept; ++i)
            ASSERT_EQ(p[i], static_cast<unsigned char>(i)) << "after resizing to " << step.size;
    }
    EXPECT_EQ(heap.GetAllocatedBytes(), 20u + 40u);
    EXPECT_TRUE(heap.VerifyIntegrity());
    heap.Deallocate(p);
    heap.Deallocate(neighbour);
}

TEST(AllocatorDynamicHeap, FailedRequestsReturnNullAndKeepTheBlock)
{
    DynamicHeapAllocator heap(kChunk, 0, false, "test");
    // The cast must come before the shift: shifting a plain int by 40 bits would be undefined. The
    // request is for one tebibyte.
    EXPECT_EQ(heap.Allocate(size_t(1) << 40, 16), nullptr);
    char* p = static_cast<char*>(heap.Allocate(32, 16));
    std::strcpy(p, "still here");
    // A failed resize does not release the old block, so p is still owned here. Assigning the
    // result straight to p would lose it.
    EXPECT_EQ(heap.Reallocate(p, size_t(1) << 40, 16), nullptr);
    EXPECT_STREQ(p, "still here");
    EXPECT_EQ(heap.GetBlockSize(p), 32u);
    EXPECT_EQ(heap.GetAllocatedBytes(), 32u);
    heap.Deallocate(p);
}

TEST(AllocatorDynamicHeap, HistogramsCountFreeAndUsedBlocks)
{
    SKIP_UNDER_SYSTEM_HEAP();
    DynamicHeapAllocator heap(kChunk, 0, false, "test");
    void* a = heap.Allocate(100, 4);
    void* b = heap.Allocate(100, 4);
    int used[32] = {};
    // Left unset on purpose of the check: the histogram call has to write all 32 entries, not add
    // to them.
    int freeCounts[32];
    heap.GetUsedBlockHistogram(used, 32);
    heap.GetFreeBlockHistogram(freeCounts, 32);
    int usedTotal = 0, freeTotal = 0;
    for (int i = 0; i < 32; ++i)
    {
        usedTotal += used[i];
        freeTotal += freeCounts[i];
    }
    EXPECT_EQ(usedTotal, 2);
    // Both blocks come from one pool, and what is left of it forms a single free block.
    EXPECT_EQ(freeTotal, 1);
    EXPECT_EQ(used[6], 2);  // 112-byte pool blocks: bucket floor(log2(112))
    heap.Deallocate(a);
    heap.Deallocate(b);
}

TEST(AllocatorDynamicHeap, ThreadSafeHeapSurvivesConcurrentUse)
{
    DynamicHeapAllocator heap(256 * 1024, 512, true, "shared");
    // Each worker fills and releases only its own blocks, so the heap is the only thing shared. A
    // failing ASSERT returns from this lambda alone, and the other threads run on to the joins.
    auto worker = [&heap](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, size_t>> live;
        for (int i = 0; i < 20000; ++i)
        {
            // A thread holds at most 50 blocks: at the limit it always releases, with none it
            // always allocates, and otherwise a coin decides.
            if (live.size() < 50 && (rng() % 2 || live.empty()))
            {
                // About one request in 16 may reach 100000 bytes; the rest stay within 300.
                const size_t size = 1 + rng() % (rng() % 16 == 0 ? 100000 : 300);
                auto* p = static_cast<unsigned char*>(heap.Allocate(size, 16));
                ASSERT_NE(p, nullptr);
                std::memset(p, static_cast<int>(seed), size);
                live.push_back({p, size});
            }
            else
            {
                const size_t k = rng() % live.size();
                // The last byte is the first to suffer if another thread's block overlaps the end.
                // Seeds run from 1 to 4, so a foreign fill is recognised.
                ASSERT_EQ(live[k].first[live[k].second - 1], static_cast<unsigned char>(seed));
                heap.Deallocate(live[k].first);
                live[k] = live.back();
                live.pop_back();
            }
        }
        for (auto& block : live)
            heap.Deallocate(block.first);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back(worker, t + 1);
    for (auto& t : threads)
        t.join();
    // The counters are read only after all joins, when no thread can still be changing them.
    EXPECT_EQ(heap.GetAllocatedBytes(), 0u);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_TRUE(heap.VerifyIntegrity());
}

TEST(AllocatorDynamicHeap, RandomUseWithMixedAlignmentsKeepsEveryBlockIntact)
{
    DynamicHeapAllocator heap(256 * 1024, 1024, false, "random");
    // What the test remembers about a live block, kept apart from the heap so that the heap's
    // answers can be checked against it.
    struct Block
    {
        unsigned char* ptr;
        size_t size;
        unsigned char fill;
    };
    std::mt19937 rng(99);
    const int alignments[] = {4, 8, 16, 32, 64};
    std::vector<Block> live;
    for (int step = 0; step < 20000; ++step)
    {
        const int alignment = alignments[rng() % 5];
        const size_t size = rng() % 8 == 0 ? 1 + rng() % 100000 : 1 + rng() % 500;
        // Ten outcomes split the work: 0 to 3 allocate, 4 to 6 release, 7 to 9 resize. An empty
        // list forces an allocation whatever was drawn.
        const unsigned action = rng() % 10;
        if (action < 4 || live.empty())
        {
            auto* p = static_cast<unsigned char*>(heap.Allocate(size, alignment));
            ASSERT_NE(p, nullptr);
            const auto fill = static_cast<unsigned char>(step);
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
            continue;
        }
        Block& b = live[rng() % live.size()];
        ASSERT_EQ(b.ptr[0], b.fill);
        ASSERT_EQ(b.ptr[b.size - 1], b.fill);
        if (action < 7)
        {
            heap.Deallocate(b.ptr);
            // b refers to the list slot itself, so copying the last entry over it closes the gap.
            // After the pop b may refer to a removed slot and must not be used.
            b = live.back();
            live.pop_back();
            continue;
        }
        auto* p = static_cast<unsigned char*>(heap.Reallocate(b.ptr, size, alignment));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(alignment), 0u);
        const size_t kept = size < b.size ? size : b.size;
        for (size_t i = 0; i < kept; ++i)
        {
            ASSERT_EQ(p[i], b.fill) << "byte " << i << " of " << kept << " at step " << step;
        }
        // Bytes gained by growing hold nothing known. Refilling the whole block keeps the
        // first-byte and last-byte checks valid for its next visit.
        std::memset(p, b.fill, size);
        b.ptr = p;
        b.size = size;
    }
    EXPECT_TRUE(heap.VerifyIntegrity());
    size_t total = 0;
    for (const Block& b : live)
        total += b.size;
    EXPECT_EQ(heap.GetAllocatedBytes(), total);
    for (const Block& b : live)
        heap.Deallocate(b.ptr);
    EXPECT_EQ(heap.GetAllocatedBytes(), 0u);
    // Reservations must reach zero as well as allocations, so no pool or large block may outlive
    // its last user.
    EXPECT_EQ(heap.GetReservedBytes(), 0u);
}

// Small and medium blocks are recycled through per-size lists; none of that
// may show in the counters, in what a block holds, or in the pools left once
// all are gone. Through the general calls and through the owning thread's
// short way (which falls back to the general calls when it cannot serve).
TEST(AllocatorDynamicHeap, RecycledSmallBlocksKeepCountersContentsAndPoolRelease)
{
    SKIP_UNDER_SYSTEM_HEAP();
    struct Case
    {
        bool shortWay;
        size_t minSize;
        size_t maxSize;
    };
    // The same size range of 1 to 127 runs through both routes. The other two ranges cross the
    // heap's 1024 setting, and the last starts at 150 to keep the smallest sizes out of the short
    // way.
    const Case cases[] = {{false, 1, 127}, {true, 1, 127}, {false, 1, 20000}, {true, 150, 70000}};
    for (const Case& c : cases)
    {
        const bool shortWay = c.shortWay;
        SCOPED_TRACE(std::string(shortWay ? "short way, " : "general calls, ") + std::to_string(c.minSize) + ".." +
                     std::to_string(c.maxSize) + " bytes");
        DynamicHeapAllocator heap(kChunk, 1024, false, "test");
        // Null from the short way only means that it cannot serve this request; the general call
        // then has the final say.
        auto allocate = [&](size_t size, int alignment) {
            void* p = shortWay ? heap.AllocateSmallOnOwnThread(size, alignment) : nullptr;
            return p ? p : heap.Allocate(size, alignment);
        };
        // The short way returns false if it did not take the block, which must then go through the
        // general call. Calling both after a success would release it twice.
        auto release = [&](void* p) {
            if (!shortWay || !heap.DeallocateSmallOnOwnThread(p))
                heap.Deallocate(p);
        };
        std::mt19937 rng(5);
        std::vector<std::pair<unsigned char*, size_t>> live;
        size_t bytes = 0;
        for (int round = 0; round < 2000; ++round)
        {
            if (!live.empty() && rng() % 3 == 0)
            {
                const size_t i = rng() % live.size();
                auto [p, size] = live[i];
                // Byte b was written as size + b, cut to eight bits, so a block of 10 holds 10,
                // 11, 12 and so on. If one piece of memory were handed out twice, the later
                // pattern would generally not match.
                for (size_t b = 0; b < size; ++b)
                    ASSERT_EQ(p[b], static_cast<unsigned char>(size + b)) << "a recycled block was shared";
                bytes -= size;
                release(p);
                live[i] = live.back();
                live.pop_back();
                continue;
            }
            const size_t size = c.minSize + rng() % (c.maxSize - c.minSize + 1);
            // Shifts by 0, 1 or 2 give alignments of 4, 8 or 16.
            const int alignment = 4 << (rng() % 3);
            unsigned char* p = static_cast<unsigned char*>(allocate(size, alignment));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            ASSERT_EQ(heap.GetBlockSize(p), size);
            for (size_t b = 0; b < size; ++b)
                p[b] = static_cast<unsigned char>(size + b);
            live.push_back({p, size});
            bytes += size;
            // Checked after each allocation, so blocks waiting for reuse must never be counted as
            // allocated.
            ASSERT_EQ(heap.GetAllocatedBytes(), bytes);
            ASSERT_EQ(heap.GetNumberOfAllocations(), live.size());
        }
        EXPECT_TRUE(heap.VerifyIntegrity());
        // A block of another heap is not taken for one of this heap's.
        DynamicHeapAllocator other(kChunk, 1024, false, "other");
        void* foreign = other.Allocate(24, 16);
        // Refusal must leave the block untouched, since its real owner still releases it on the
        // next line.
        EXPECT_FALSE(heap.DeallocateSmallOnOwnThread(foreign));
        other.Deallocate(foreign);
        for (auto [p, size] : live)
            release(p);
        EXPECT_EQ(heap.GetAllocatedBytes(), 0u);
        EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
        // Blocks kept for reuse must not hold their pool: once the last live one is gone, every
        // pool goes back.
        EXPECT_EQ(heap.GetPoolCount(), 0);
        EXPECT_EQ(heap.GetReservedBytes(), 0u);
    }
}
