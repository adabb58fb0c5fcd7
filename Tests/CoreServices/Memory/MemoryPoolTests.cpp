/*
 * Exercises fixed-size block pools that draw their chunks from the kMemPoolAlloc allocator. The
 * pools are driven through oversize requests, growth over several chunks, reuse and full release,
 * and the allocator's byte counter shows whether memory went back. Pools handed to
 * RegisterMemoryPool are released by RunRuntimeCleanups instead of by the test. The fixture starts
 * log capture and initializes the memory manager for the thread before each test body.
 */
#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

class AllocatorMemoryPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLogCapture();
        GetMemoryManager().ThreadInitialize();
    }
};

TEST_F(AllocatorMemoryPool, RequestsLargerThanTheBlockAreRefusedWithAnError)
{
    MemoryPool pool(true, "mempoolalloc", 24, 4096, kMemPoolAlloc);
    EXPECT_EQ(pool.Allocate(25), nullptr);
    EXPECT_TRUE(LogContains("requested larger amount than block size! requested: 25, blocksize: 24"));
    // The refused request must not create a chunk either; the first one appears when a block is
    // really handed out.
    EXPECT_EQ(pool.GetChunkCount(), 0u);
    void* p = pool.Allocate(24);
    EXPECT_NE(p, nullptr);
    pool.Deallocate(p);
}

TEST_F(AllocatorMemoryPool, HandsOutDistinctBlocksChunkByChunkAndReusesReleasedOnes)
{
    MemoryPool pool(true, "EventManager", 12, 120, kMemPoolAlloc);  // 10 blocks per chunk
    ASSERT_EQ(pool.GetBlocksPerChunk(), 10);
    std::vector<char*> blocks;
    blocks.reserve(25);  // the label shares its heap with this vector
    // Taken after the pool is built and the vector reserved, so later changes of the counter come
    // from chunks.
    const size_t poolBytesBefore = GetMemoryManager().GetAllocator(kMemPoolAlloc)->GetAllocatedBytes();
    for (int i = 0; i < 25; ++i)
    {
        char* p = static_cast<char*>(pool.Allocate());
        ASSERT_NE(p, nullptr);
        for (char* other : blocks)
            ASSERT_TRUE(p + 12 <= other || other + 12 <= p) << "blocks overlap";
        std::memset(p, i, 12);
        blocks.push_back(p);
    }
    // 25 blocks at 10 per chunk fill two chunks and take 5 from a third.
    EXPECT_EQ(pool.GetChunkCount(), 3u);
    // Blocks of one chunk come in address order.
    EXPECT_EQ(blocks[1], blocks[0] + 12);

    pool.Deallocate(blocks[7]);
    pool.Deallocate(nullptr);
    EXPECT_EQ(pool.Allocate(), blocks[7]);  // last released, first reused
    EXPECT_EQ(pool.GetChunkCount(), 3u);

    pool.DeallocateAll();
    EXPECT_EQ(pool.GetChunkCount(), 0u);
    EXPECT_EQ(GetMemoryManager().GetAllocator(kMemPoolAlloc)->GetAllocatedBytes(), poolBytesBefore);
    EXPECT_NE(pool.Allocate(), nullptr);  // grows again after a full release
}

TEST_F(AllocatorMemoryPool, RegisteredPoolsAreFreedByTheRuntimeCleanups)
{
    Allocator* allocator = GetMemoryManager().GetAllocator(kMemPoolAlloc);
    const size_t before = allocator->GetAllocatedBytes();
    RunRuntimeInitializers();
    for (int i = 0; i < 3; ++i)
    {
        MemoryPool* pool = ZARVO_NEW(MemoryPool, kMemPoolAlloc)(true, "registered", 32, 1024, kMemPoolAlloc);
        ASSERT_NE(pool->Allocate(), nullptr);
        RegisterMemoryPool(pool);
    }
    // Three 1024-byte chunks make 3072 bytes, and the pool objects sit under the same label, hence
    // strictly more.
    EXPECT_GT(allocator->GetAllocatedBytes(), before + 3 * 1024);
    RunRuntimeCleanups();
    EXPECT_EQ(allocator->GetAllocatedBytes(), before);
}
