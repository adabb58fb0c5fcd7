/*
 * Checks block-wise reading and writing of serialized bytes over memory and file back ends. A
 * BlockCacheReader is opened on a back end with a start and a length, locks one block at a time
 * and hands large reads to the back end directly. A read outside the range, or one the source
 * can't fill, logs an error, marks the reader and yields zeros. The writer works the same way in
 * the other direction and must be finished before its buffer has its final size. Most inputs count
 * upwards from 0, so each value read reveals the position it came from.
 */
#include "Runtime/ObjectModel/Serialization/BlockCacheReader.h"
#include "Runtime/ObjectModel/Serialization/BlockCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/FileCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace
{
// Bytes 0, 1, 2, ... (mod 256).
ByteVector Counting(size_t length)
{
    ByteVector bytes(kMemTempAlloc);
    bytes.resize(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<UInt8>(i);
    return bytes;
}

// A memory back end that records what the reader asks of it.
class RecordingMemoryReader : public MemoryCacheReader
{
public:
    RecordingMemoryReader(const ByteVector& bytes, size_t blockSize)
        : MemoryCacheReader(bytes.data(), bytes.size(), blockSize, "recorded")
    {
    }
    // The request is recorded before it is forwarded, so tests can tell bytes fetched directly
    // from those that went through a locked block.
    size_t ReadUncached(void* destination, size_t position, size_t size) override
    {
        uncachedReads.push_back({position, size});
        return MemoryCacheReader::ReadUncached(destination, position, size);
    }
    void LockBlock(size_t blockIndex, const uint8_t** begin, const uint8_t** end) override
    {
        lockedBlocks.push_back(blockIndex);
        MemoryCacheReader::LockBlock(blockIndex, begin, end);
    }
    std::vector<std::pair<size_t, size_t>> uncachedReads;
    std::vector<size_t> lockedBlocks;
};

class TemporaryFile
{
public:
    explicit TemporaryFile(const ByteVector& bytes)
    {
        // mkstemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/zarvo-serialization-XXXXXX";
        const int fd = mkstemp(name);
        // Only the unique name is needed. The file now exists and is filled through its path.
        close(fd);
        path = name;
        WriteBytesToFile(bytes.data(), bytes.size(), path);
    }
    ~TemporaryFile() { unlink(path.c_str()); }
    EngineString path;
};

SInt32 ReadInt(BlockCacheReader& reader)
{
    // The start value differs from 0, so a read that leaves the variable untouched can't pass for
    // one that yielded zeros.
    SInt32 value = -1;
    reader.Read(value);
    return value;
}
} // namespace

TEST_F(SerializationTest, AValueStraddlingTwoBlocksIsAssembledFromBoth)
{
    const ByteVector bytes = Counting(32);
    RecordingMemoryReader memory(bytes, 8);
    BlockCacheReader reader;
    reader.Open(&memory, 0, bytes.size());
    // With blocks of 8 bytes, the value at 6 takes bytes 6 and 7 from block 0 and bytes 8 and 9
    // from block 1. The lowest address is the lowest byte, which gives 0x09080706.
    reader.SetPosition(6);
    EXPECT_EQ(ReadInt(reader), 0x09080706);
    EXPECT_EQ(reader.GetPosition(), 10u);
    EXPECT_EQ(memory.lockedBlocks.back(), 1u);
    EXPECT_EQ(reader.Finish(), 10u);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(SerializationTest, AReadPastTheRangeIsReportedOnceAndThenYieldsZeros)
{
    const ByteVector bytes = Counting(64);
    MemoryCacheReader memory(bytes.data(), bytes.size(), 16, "level1");
    BlockCacheReader reader;
    // The object occupies [4, 12) of a 64-byte source.
    reader.Open(&memory, 4, 8);
    EXPECT_EQ(ReadInt(reader), 0x07060504);
    EXPECT_EQ(ReadInt(reader), 0x0B0A0908);
    // Nothing to read at the exact end: no message.
    UInt8 nothing = 0;
    reader.Read(&nothing, 0);
    EXPECT_TRUE(CapturedLog().empty());

    // The position is 12, the end of the range, so four more bytes would reach 16. The source does
    // hold them, but they belong to whatever follows the object.
    EXPECT_EQ(ReadInt(reader), 0);
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
    // Searching backwards from index 0 can match only at the start, so this tests for a prefix and
    // allows more text to follow.
    EXPECT_EQ(CapturedLog()[0].text.rfind("The file 'level1' is corrupted! Remove it and launch zarvo again!\n"
                                          "[Position out of bounds! 16 > 12]",
                                          0),
              0u)
        << CapturedLog()[0].text;
    EXPECT_TRUE(reader.IsOutOfBounds());

    // Later reads are zeros and silent, even where the block still holds bytes.
    reader.SetPosition(4);
    // Position 4 is valid again, but the mark on the reader is permanent, so a damaged object
    // can't resume with plausible data.
    EXPECT_EQ(ReadInt(reader), 0);
    UInt8 big[40];
    // The filler shows that the zeros are written by the read and weren't there before.
    std::memset(big, 0xAB, sizeof(big));
    reader.ReadDirect(big, sizeof(big));
    for (UInt8 b : big)
        EXPECT_EQ(b, 0);
    reader.Finish();
    EXPECT_EQ(CapturedLog().size(), 1u);
}

TEST_F(SerializationTest, EachBrokenBoundIsNamedInTheMessage)
{
    const ByteVector bytes = Counting(20);
    MemoryCacheReader memory(bytes.data(), bytes.size(), 8, "short");
    BlockCacheReader reader;
    reader.Open(&memory, 8, 16);  // the range claims more than the source holds
    // The claimed range ends at 24 and the source at 20. The smaller of the two is the limit named
    // in the message.
    reader.SetPosition(22);
    EXPECT_EQ(CountLogEntriesContaining("[Position out of bounds! 22 > 20]"), 1);
    EXPECT_EQ(CapturedLog().size(), 1u);

    CapturedLog().clear();
    BlockCacheReader before;
    before.Open(&memory, 8, 4);
    // The lower bound is checked too: 2 lies inside the source but before the object's start at 8.
    before.SetPosition(2);
    EXPECT_EQ(CountLogEntriesContaining("[Position out of bounds! 2 < 8]"), 1);

    // An object that ends where its file ends: one bad read is one message, not one per bound.
    CapturedLog().clear();
    BlockCacheReader last;
    last.Open(&memory, 12, 8);
    UInt32 word = 1;
    // Reading 4 bytes at 18 reaches 22, past the end of the range and of the source, which are
    // both 20 here.
    last.SetPosition(18);
    last.Read(word);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(CountLogEntriesContaining(CorruptionMessageStart()), 1);
}

TEST_F(SerializationTest, ABulkReadCopiesTheHeadTheWholeBlocksAndTheTail)
{
    const ByteVector bytes = Counting(100);
    RecordingMemoryReader memory(bytes, 16);
    BlockCacheReader reader;
    reader.Open(&memory, 0, bytes.size());
    // Starting at 5 makes both ends partial: 11 bytes up to 16, then 48 bytes of whole blocks,
    // then 11 bytes from 64 to 75, which add up to 70.
    reader.Skip(5);
    UInt8 out[70];
    reader.ReadDirect(out, sizeof(out));
    for (size_t i = 0; i < sizeof(out); ++i)
        ASSERT_EQ(out[i], static_cast<UInt8>(5 + i));
    // Head [5, 16), three whole blocks [16, 64) in one uncached read, tail [64, 75).
    ASSERT_EQ(memory.uncachedReads.size(), 1u);
    EXPECT_EQ(memory.uncachedReads[0].first, 16u);
    EXPECT_EQ(memory.uncachedReads[0].second, 48u);
    EXPECT_EQ(reader.GetPosition(), 75u);
    // The next value comes from 75 (0x4B), so the direct read has left the cached block and the
    // position in step.
    EXPECT_EQ(ReadInt(reader), 0x4E4D4C4B);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(SerializationTest, TheWriterMovesToTheNextBlockWhenABlockIsFull)
{
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    BlockCacheWriter writer;
    writer.Open(&memory);
    ByteVector block = Counting(MemoryCacheWriter::kBlockSize);
    writer.Write(block.data(), block.size());
    EXPECT_EQ(writer.GetPosition(), MemoryCacheWriter::kBlockSize);
    EXPECT_EQ(bytes.size(), 2 * MemoryCacheWriter::kBlockSize);  // the next block is already locked
    const UInt16 marker = 0xBEEF;
    writer.Write(marker);
    // The marker ends at 258, so aligning to 4 adds two bytes, which must be written as zeros and
    // not left as they were.
    writer.Align();
    // A value across a block boundary.
    const ByteVector more = Counting(MemoryCacheWriter::kBlockSize - 2);
    // Runs from 260 to 514 and so crosses the block boundary at 512 within a single call.
    writer.Write(more.data(), more.size());
    const SInt32 straddling = 0x11223344;
    writer.Write(straddling);
    // Finishing cuts the buffer from whole blocks to the bytes written: 514 + 4 = 518, which is
    // two blocks of 256 and 6 bytes.
    EXPECT_TRUE(writer.FinishWriting());
    ASSERT_EQ(bytes.size(), 2 * MemoryCacheWriter::kBlockSize + 6);

    EXPECT_EQ(std::memcmp(bytes.data(), block.data(), block.size()), 0);
    UInt16 readMarker;
    std::memcpy(&readMarker, bytes.data() + 256, 2);
    EXPECT_EQ(readMarker, 0xBEEF);
    EXPECT_EQ(bytes[258], 0);
    EXPECT_EQ(bytes[259], 0);
    SInt32 readStraddling;
    std::memcpy(&readStraddling, bytes.data() + 260 + more.size(), 4);
    EXPECT_EQ(readStraddling, straddling);
}

TEST_F(SerializationTest, TheFileCacheKeepsTheLeastRecentlyUsedBlocksWithinItsLimit)
{
    TemporaryFile file(Counting(64));
    // Blocks of 8 bytes and a limit of 2 cached blocks. The 64-byte file has blocks 0 to 7.
    FileCacheReader cache(file.path, 8, 2);
    const uint8_t* begin;
    const uint8_t* end;
    cache.LockBlock(0, &begin, &end);
    EXPECT_EQ(begin[3], 3);
    cache.UnlockBlock(0);
    cache.LockBlock(1, &begin, &end);
    cache.UnlockBlock(1);
    cache.LockBlock(0, &begin, &end);  // block 0 used last
    cache.UnlockBlock(0);
    // Blocks 0 and 1 are both unlocked, and 1 was used longer ago. This lock on block 2 is kept,
    // which matters for the growth checked below.
    cache.LockBlock(2, &begin, &end);  // evicts block 1
    EXPECT_EQ(begin[0], 16);
    EXPECT_TRUE(cache.IsBlockCached(0));
    EXPECT_FALSE(cache.IsBlockCached(1));
    EXPECT_EQ(cache.GetCachedBlockCount(), 2u);

    // With every block locked the cache grows past its limit, and shrinks back when they are released.
    cache.LockBlock(0, &begin, &end);
    // Blocks 0 and 2 are locked and can't be evicted while a caller may hold pointers into them,
    // so block 3 becomes a third entry.
    cache.LockBlock(3, &begin, &end);
    EXPECT_EQ(cache.GetCachedBlockCount(), 3u);
    cache.UnlockBlock(3);
    EXPECT_EQ(cache.GetCachedBlockCount(), 2u);

    // The last block holds only the bytes inside the file.
    cache.LockBlock(7, &begin, &end);
    EXPECT_EQ(end - begin, 8);
    // Block 9 would start at 72, past the end of the file. It yields an empty range instead of a
    // failure, so callers must compare begin with end before they read.
    cache.LockBlock(9, &begin, &end);
    EXPECT_EQ(end, begin);
}

TEST_F(SerializationTest, AFileThatCannotBeOpenedIsReportedAndReadsAsCorrupt)
{
    // A failed open doesn't stop the construction. It shows in IsOpen, in the log and in the reads
    // that follow.
    FileCacheReader missing("/tmp/zarvo-no-such-file-for-serialization", 7168, 4);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.GetAddressOfMemory(), nullptr);
    EXPECT_TRUE(LogContains("GetAddressOfMemory called on CacheReaderBase which does not support it"));
    EXPECT_TRUE(LogContains("Could not open file /tmp/zarvo-no-such-file-for-serialization for read"));
    BlockCacheReader reader;
    reader.Open(&missing, 0, 4);
    EXPECT_EQ(ReadInt(reader), 0);
    EXPECT_TRUE(reader.IsOutOfBounds());
}

TEST_F(SerializationTest, AFileCutShortAfterOpeningReadsZerosAndMarksTheStream)
{
    ByteVector bytes = Counting(256);
    TemporaryFile file(bytes);
    FileCacheReader cache(file.path, 32, 4);
    // The cache was opened while the file had 256 bytes, so a read of 200 is within the range it
    // knows. The shortage appears only when the bytes are fetched.
    ASSERT_TRUE(truncate(file.path.c_str(), 100) == 0);

    BlockCacheReader reader;
    reader.Open(&cache, 0, bytes.size());
    UInt8 out[200];
    std::memset(out, 0xAB, sizeof(out));
    // The last real byte is at 99, in the middle of the block [96, 128). What was read before the
    // cut is kept, and the rest is filled with zeros.
    reader.ReadDirect(out, sizeof(out));
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[i], static_cast<UInt8>(i));
    for (size_t i = 100; i < sizeof(out); ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_TRUE(reader.IsOutOfBounds());
    EXPECT_TRUE(LogContains("is corrupted!"));
    EXPECT_TRUE(LogContains("m_FileSize - position < size") == false);
    // Blocks read later are zero-filled too, instead of holding stale memory.
    BlockCacheReader later;
    // This range lies wholly behind the cut, and a fresh reader has no mark from the earlier
    // failure, so the zero has to come from the block itself.
    later.Open(&cache, 224, 32);
    EXPECT_EQ(ReadInt(later), 0);
}

TEST_F(SerializationTest, ResourceImagePointersStayInsideTheImage)
{
    ByteVector bytes = Counting(64);
    TemporaryFile file(bytes);
    // With false the image holds the bytes of the file. With true, as below, it keeps the path and
    // has no data.
    ResourceImage image(file.path, false);
    ASSERT_NE(image.GetData(), nullptr);
    EXPECT_EQ(image.GetSize(), 64u);
    ResourceImage streamed(file.path, true);
    EXPECT_EQ(streamed.GetData(), nullptr);
    EXPECT_EQ(streamed.GetPath(), file.path);

    const ByteVector object = Counting(8);
    MemoryCacheReader memory(object.data(), object.size(), 256, "sharedassets0.assets");
    BlockCacheReader reader;
    reader.Open(&memory, 0, object.size());

    EXPECT_EQ(reader.GetResourceImagePointer(0, 4), nullptr);
    EXPECT_TRUE(LogContains("Resource image for 'sharedassets0.assets' couldn't be loaded!"));

    ResourceImageGroup group;
    group.resourceImages[kResourceImageSlotRes] = &image;
    group.resourceImages[kResourceImageSlotResS] = &streamed;
    reader.SetResourceImageGroup(group);
    reader.SetActiveResourceImage(kResourceImageSlotRes);
    EXPECT_EQ(reader.GetResourceImagePointer(60, 4), image.GetData() + 60);
    // An empty range at the very end is allowed and gives the pointer one past the last byte.
    EXPECT_EQ(reader.GetResourceImagePointer(64, 0), image.GetData() + 64);

    CapturedLog().clear();
    const struct
    {
        // The largest values make offset plus size wrap around: ~0 + 2 is 1 in 64 bits, and
        // 0xFFFFFFFF + 2 is 1 in 32 bits. A check on the plain sum would accept them. {65, 0} is
        // empty but starts outside the image.
        uint64_t offset, size;
    } outside[] = {{61, 4}, {65, 0}, {0, 65}, {0xFFFFFFFFull, 2}, {~0ull, 2}, {2, ~0ull}};
    for (const auto& range : outside)
        EXPECT_EQ(reader.GetResourceImagePointer(range.offset, range.size), nullptr) << range.offset;
    EXPECT_EQ(CountLogEntriesContaining("lies outside the image"), 6);

    // The streamed image has no bytes to lend.
    reader.SetActiveResourceImage(kResourceImageSlotResS);
    // A streamed image returns null even for a range at its start, so callers have to handle null
    // for valid offsets too.
    EXPECT_EQ(reader.GetResourceImagePointer(0, 4), nullptr);
}
