/*
 * Puts the vector-backed and the block-backed cache writer through the same lock, write and finish
 * steps, and checks that asking either for one continuous address returns null, logs one error and
 * leaves the writer usable.
 */
#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/Scene/Instantiation/MemoryBlockCacheWriter.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

// Both writers hand out their bytes only block by block.
TEST(CacheWriterAddress, NeitherMemoryWriterGivesOutOnePieceOfMemory)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter vectorWriter(bytes);
    MemoryBlockCacheWriter blockWriter(kMemTempAlloc);
    CacheWriterBase* const writers[] = {&vectorWriter, &blockWriter};
    for (CacheWriterBase* writer : writers)
    {
        uint8_t* begin = nullptr;
        uint8_t* end = nullptr;
        writer->LockBlock(0, &begin, &end);
        begin[0] = 9;
        writer->UnlockBlock(0);
        // Started anew for each writer, so the counts below cover that writer's call alone.
        StartLogCapture();
        EXPECT_EQ(writer->GetAddressOfMemory(), nullptr);
        const char* refusal = "GetAddressOfMemory called on CacheWriterBase which does not support it";
        EXPECT_EQ(CountLogEntries(LogType_Error, refusal), 1);
        EXPECT_EQ(CapturedLog().size(), 1u);
        EXPECT_TRUE(writer->FinishWriting(1));  // the writer goes on as before
    }
    // Finishing with size 1 cuts the locked block down to the single byte written.
    EXPECT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0], 9);
}
