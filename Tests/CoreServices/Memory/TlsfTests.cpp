/*
 * Drives the TLSF allocator over memory areas that the tests own. A long random run compares every
 * live block with its fill byte, while smaller cases cover exhaustion, growth in place and runs of
 * equal blocks cut in one call. TlsfCheck returns 0 for a sound structure and is called between
 * operations as well as at the end. Blocks may be left unreleased, because their storage goes away
 * with the vector behind the pool.
 */
#include "Runtime/CoreServices/Memory/TLSF/Tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Owns the bytes and the control handle made inside them. The vector must stay declared before the
// handle: members are built in declaration order, and the handle's initializer already needs
// memory.data().
struct Pool
{
    explicit Pool(size_t bytes)
        : memory(bytes)
        , control(TlsfCreateWithPool(memory.data(), bytes))
    {
    }
    std::vector<unsigned char> memory;
    TlsfControl control;
};

// What the random run remembers of a block: the size is the requested one, which may be smaller
// than TlsfBlockSize, and fill is the value each of those bytes should hold.
struct LiveBlock
{
    unsigned char* ptr;
    size_t size;
    unsigned char fill;
};

bool Intact(const LiveBlock& b)
{
    for (size_t i = 0; i < b.size; ++i)
        if (b.ptr[i] != b.fill)
            return false;
    return true;
}
} // namespace

TEST(AllocatorTlsf, RejectsAreasOutsideTheSupportedSizes)
{
    std::vector<unsigned char> tiny(64);
    EXPECT_EQ(TlsfCreateWithPool(tiny.data(), tiny.size()), nullptr);
    EXPECT_EQ(TlsfCreateWithPool(nullptr, 1 << 20), nullptr);
}

TEST(AllocatorTlsf, RandomAllocateFreeReallocKeepsDataAndStructureSound)
{
    Pool pool(1 << 20);
    ASSERT_NE(pool.control, nullptr);
    // The fixed seed repeats the same sequence on each run, so the step printed by a failure can
    // be reproduced.
    std::mt19937 rng(1234);
    std::vector<LiveBlock> live;
    unsigned char nextFill = 1;
    for (int step = 0; step < 20000; ++step)
    {
        // Values 0 to 4 allocate, 5 to 7 free and 8 or 9 resize. With no live block the step
        // allocates whatever was drawn, since the other branches take a remainder by live.size().
        const int action = static_cast<int>(rng() % 10);
        if (action < 5 || live.empty())
        {
            // About one request in four ranges up to 8000 bytes and the rest up to 200, which
            // mixes large and small blocks in one pool.
            const size_t size = (rng() % 4 == 0) ? 1 + rng() % 8000 : 1 + rng() % 200;
            unsigned char* p = static_cast<unsigned char*>(TlsfMalloc(pool.control, size));
            if (!p)
                continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            ASSERT_GE(TlsfBlockSize(p), size);
            std::memset(p, nextFill, size);
            // The fill byte wraps from 255 to 0, so two live blocks can share a value after many
            // allocations.
            live.push_back({p, size, nextFill++});
        }
        else if (action < 8)
        {
            const size_t i = rng() % live.size();
            ASSERT_TRUE(Intact(live[i]));
            TlsfFree(pool.control, live[i].ptr);
            // Moves the last entry into the gap instead of shifting the vector; the order of live
            // blocks does not matter here.
            live[i] = live.back();
            live.pop_back();
        }
        else
        {
            LiveBlock& b = live[rng() % live.size()];
            const size_t size = 1 + rng() % 6000;
            unsigned char* p = static_cast<unsigned char*>(TlsfRealloc(pool.control, b.ptr, size));
            if (!p)
            {
                ASSERT_TRUE(Intact(b));  // a failed resize leaves the block alone
                continue;
            }
            // A resize must preserve the smaller of both sizes: going from 100 to 300 bytes checks
            // 100, going from 300 to 100 also checks 100.
            const size_t kept = size < b.size ? size : b.size;
            for (size_t k = 0; k < kept; ++k)
            {
                ASSERT_EQ(p[k], b.fill);
            }
            // Refills the whole block, because bytes gained by growing have no defined content and
            // Intact would later reject them.
            std::memset(p, b.fill, size);
            b.ptr = p;
            b.size = size;
        }
        if (step % 1000 == 0)
        {
            ASSERT_EQ(TlsfCheck(pool.control), 0) << "at step " << step;
        }
    }
    for (const LiveBlock& b : live)
    {
        ASSERT_TRUE(Intact(b));
        TlsfFree(pool.control, b.ptr);
    }
    EXPECT_EQ(TlsfCheck(pool.control), 0);

    // Everything coalesced back into one free block.
    struct Counts
    {
        int freeBlocks = 0, usedBlocks = 0;
    } counts;
    // The lambda captures nothing so that it can be passed as a plain callback; the counts travel
    // through the user pointer.
    TlsfWalkPool(
        pool.control,
        [](void*, size_t, int used, void* user) {
            Counts* c = static_cast<Counts*>(user);
            (used ? c->usedBlocks : c->freeBlocks)++;
        },
        &counts);
    EXPECT_EQ(counts.freeBlocks, 1);
    EXPECT_EQ(counts.usedBlocks, 0);
}

TEST(AllocatorTlsf, ExhaustedPoolReturnsNullAndRecoversAfterFree)
{
    Pool pool(64 * 1024);
    ASSERT_NE(pool.control, nullptr);
    std::vector<void*> blocks;
    while (void* p = TlsfMalloc(pool.control, 1000))
        blocks.push_back(p);
    // 65536 bytes could hold at most 65 such blocks; the lower bound leaves room for the control
    // data and block overhead.
    EXPECT_GT(blocks.size(), 40u);
    EXPECT_EQ(TlsfMalloc(pool.control, 1000), nullptr);
    // Growing in place is impossible and so is moving: the block stays.
    EXPECT_EQ(TlsfRealloc(pool.control, blocks.front(), 5000), nullptr);
    TlsfFree(pool.control, blocks[1]);
    EXPECT_NE(TlsfMalloc(pool.control, 900), nullptr);
    EXPECT_EQ(TlsfCheck(pool.control), 0);
}

TEST(AllocatorTlsf, ReallocGrowsInPlaceIntoAFreeNeighbour)
{
    Pool pool(64 * 1024);
    void* a = TlsfMalloc(pool.control, 100);
    void* b = TlsfMalloc(pool.control, 100);
    TlsfFree(pool.control, b);
    // Two 100-byte blocks could not hold 1000 bytes, so the released neighbour must also have
    // merged with the free space behind it.
    EXPECT_EQ(TlsfRealloc(pool.control, a, 1000), a);
    EXPECT_GE(TlsfBlockSize(a), 1000u);
    EXPECT_EQ(TlsfCheck(pool.control), 0);
}

TEST(AllocatorTlsf, RunsAreCutInAddressOrderAndFreeBackToOneBlock)
{
    Pool pool(64 * 1024);
    ASSERT_NE(pool.control, nullptr);
    // Exact fits and a remainder too small to split both end a run soundly.
    for (size_t size : {24, 40, 120})
    {
        void* run[8] = {};
        ASSERT_EQ(TlsfMallocRun(pool.control, size, 8, run), 8);
        for (int i = 0; i < 8; ++i)
        {
            ASSERT_NE(run[i], nullptr);
            EXPECT_GE(TlsfBlockSize(run[i]), size);
            std::memset(run[i], i + 1, size);
            if (i > 0)
            {
                EXPECT_GE(static_cast<char*>(run[i]), static_cast<char*>(run[i - 1]) + size);
            }
        }
        EXPECT_EQ(TlsfCheck(pool.control), 0);
        // This order covers the merge cases: 3 goes while both neighbours are in use, 1 joins the
        // free block below, 6 the one above, and 2 and 4 close a gap between two free blocks.
        for (int i : {3, 0, 7, 1, 6, 2, 5, 4})
        {
            // The last byte still holds its fill after neighbours were released, so merging has
            // not written into a live block.
            EXPECT_EQ(static_cast<unsigned char*>(run[i])[size - 1], i + 1);
            TlsfFree(pool.control, run[i]);
            EXPECT_EQ(TlsfCheck(pool.control), 0);
        }
    }
    // Everything merged back: the pool holds as many large blocks as a fresh one.
    Pool fresh(64 * 1024);
    size_t freshCount = 0;
    while (TlsfMalloc(fresh.control, 4000))
        ++freshCount;
    std::vector<void*> big;
    while (void* p = TlsfMalloc(pool.control, 4000))
        big.push_back(p);
    EXPECT_EQ(big.size(), freshCount);
    // No free block holds a run: nothing is taken.
    void* run[8] = {};
    EXPECT_EQ(TlsfMallocRun(pool.control, 4000, 8, run), 0);
    EXPECT_EQ(TlsfCheck(pool.control), 0);
}
