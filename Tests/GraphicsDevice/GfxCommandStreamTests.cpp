/*
 * Checks that what GfxCommandWriter puts into a CrossThreadRingBuffer comes out of
 * GfxCommandReader unchanged. The stream does not describe itself: the reader has to ask for the
 * same kinds and sizes in the order in which they were written, so a wrong size or a missed
 * padding byte shows up as a wrong next command id. Most cases write, submit and then read on one
 * thread, which works because everything fits into the buffer. The last one needs a second thread,
 * since its uploads are far larger than the ring and the writer can go on only while the reader
 * makes room.
 */
#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// For this size the inline limit is 32768 bytes and a streamed chunk is 8192 bytes; the cases
// below are built around both.
constexpr uint32_t kRingSize = 64 * 1024;

// Neighbouring bytes differ by 7, and the values repeat after 256 bytes, so data that arrives
// shifted by a few bytes does not compare equal.
std::vector<uint8_t> Pattern(uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Tells data used in place from data copied out: a pointer inside the ring's storage means that no
// copy was made. The end address is already outside.
bool LiesIn(const CrossThreadRingBuffer& ring, const void* p)
{
    const uint8_t* storage = static_cast<const uint8_t*>(ring.GetStorage());
    return p >= storage && p < storage + ring.GetStorageSize();
}
} // namespace

TEST(GfxCommandStream, BulkDataUpToHalfTheRingIsInlineAndLargerIsStreamed)
{
    struct Case
    {
        uint32_t size;
        bool streamed;
    };
    // Half the ring, 32768 bytes, is still inline and one byte more is streamed. Size 0 is inline
    // too and must still give a pointer that is not null.
    const Case cases[] = {{0, false}, {kRingSize / 2, false}, {kRingSize / 2 + 1, true}};
    for (const Case& c : cases)
    {
        CrossThreadRingBuffer ring;
        ASSERT_TRUE(ring.Create(kRingBufferThreaded, kRingSize));
        GfxCommandWriter writer(ring);
        GfxCommandReader reader(ring);
        const std::vector<uint8_t> data = Pattern(c.size);
        EXPECT_EQ(writer.WillStream(c.size), c.streamed);
        writer.WriteCommand(kGfxCmd_UploadTexture2D);
        ASSERT_TRUE(writer.WriteBulkData(data.data(), c.size));
        writer.WriteCommand(kGfxCmd_EndFrame);
        // The reader runs on this same thread further down, so the commands have to be handed over
        // now; nobody could submit them once it waits.
        writer.Submit();

        EXPECT_EQ(reader.ReadCommand(), kGfxCmd_UploadTexture2D);
        const void* read = reader.ReadBulkData(c.size);
        ASSERT_NE(read, nullptr) << c.size;
        // Inline data is used where it lies; streamed data is copied out chunk by chunk.
        EXPECT_EQ(LiesIn(ring, read), !c.streamed) << c.size;
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // a length of zero.
        if (c.size)
        {
            EXPECT_EQ(std::memcmp(read, data.data(), c.size), 0);
        }
        // Getting the right id here shows that the reader took exactly the written bytes,
        // including the padding after the odd size of 32769.
        EXPECT_EQ(reader.ReadCommand(), kGfxCmd_EndFrame) << c.size;
    }
}

TEST(GfxCommandStream, ARecordingHoldsAnySizeInline)
{
    CrossThreadRingBuffer recording;
    ASSERT_TRUE(recording.Create(kRingBufferGrowable, 0));
    GfxCommandWriter writer(recording);
    writer.SetRecording(true);
    const std::vector<uint8_t> data = Pattern(3 * kRingSize);
    // A threaded ring of kRingSize would stream this amount. A recording grows instead, and has no
    // reader at work that could empty it chunk by chunk.
    EXPECT_FALSE(writer.WillStream(3 * kRingSize));
    writer.WriteCommand(kGfxCmd_UploadTexture2D);
    ASSERT_TRUE(writer.WriteBulkData(data.data(), 3 * kRingSize));
    // The 4-byte command id is followed directly by 196608 bytes of data. No size word is stored,
    // so the reader has to know the size.
    EXPECT_EQ(recording.GetCurrentSize(), 4 + 3 * kRingSize);

    CrossThreadRingBuffer replay;
    // The replay buffer reads the recording's memory where it lies, so the recording must outlive
    // it; being declared first, it is destroyed last.
    ASSERT_TRUE(replay.CreateReadOnly(recording.GetStorage(), recording.GetCurrentSize()));
    GfxCommandReader reader(replay);
    reader.SetReplaying(true);
    EXPECT_EQ(reader.ReadCommand(), kGfxCmd_UploadTexture2D);
    const void* read = reader.ReadBulkData(3 * kRingSize);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(LiesIn(replay, read));
    EXPECT_EQ(std::memcmp(read, data.data(), data.size()), 0);
}

TEST(GfxCommandStream, UnalignedNameBytesAreFollowedByAnAlignedId)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, kRingSize));
    GfxCommandWriter writer(ring);
    // The second word is the name's length: five letters and the terminator make 6.
    const uint32_t block[2] = {42, 6};
    writer.WriteCommand(kGfxCmd_SetTextureName);
    writer.WriteBlock(block, sizeof(block));
    writer.WriteUnaligned("_Main", 6);
    writer.WriteCommand(kGfxCmd_DisableScissor);
    writer.Submit();

    // Id 0-4, block 4-12, name 12-18, next id at 20.
    uint32_t next;
    std::memcpy(&next, static_cast<const uint8_t*>(ring.GetStorage()) + 20, sizeof(next));
    EXPECT_EQ(next, kGfxCmd_DisableScissor);

    GfxCommandReader reader(ring);
    EXPECT_EQ(reader.ReadCommand(), kGfxCmd_SetTextureName);
    EXPECT_EQ(reader.ReadBlock<uint32_t>()[0], 42u);
    // ReadBlock took just the first word here, so the length word has to be read before the name
    // bytes come next.
    reader.ReadValue<uint32_t>();
    EXPECT_STREQ(static_cast<const char*>(reader.ReadUnaligned(6)), "_Main");
    // The name ends at 18, and the reader must skip the same two bytes up to 20 as the writer did,
    // or it would take padding for an id.
    EXPECT_EQ(reader.ReadCommand(), kGfxCmd_DisableScissor);
}

TEST(GfxCommandStream, PointersKeepTheirFullWidth)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, kRingSize));
    GfxCommandWriter writer(ring);
    // A pointer follows a 4-byte id, so its place and width both matter: cut to 32 bits, it would
    // no longer equal an address that uses the upper half.
    int target = 0;
    writer.WriteCommand(kGfxCmd_SetDepthState);
    writer.WritePointer(&target);
    writer.Submit();
    GfxCommandReader reader(ring);
    EXPECT_EQ(reader.ReadCommand(), kGfxCmd_SetDepthState);
    EXPECT_EQ(reader.ReadPointer(), &target);
}

TEST(GfxCommandStream, StreamedChunksAreAnEighthOfTheRingWithinTheirLimits)
{
    struct Case
    {
        uint32_t ring;
        uint32_t chunk;
    };
    // Rings below the least chunk stream it whole (as large as they are).
    const Case cases[] = {{1024, 1024},          {4096, 4096},         {16 * 1024, 4096},
                          {64 * 1024, 8 * 1024}, {8 << 20, 1 << 20},   {64 << 20, 1 << 20}};
    // An eighth of 64 KB is 8 KB. For 16 KB it would be 2 KB, which is raised to 4096, and for 64
    // MB it would be 8 MB, which is cut to 1 MB.
    for (const Case& c : cases)
    {
        CrossThreadRingBuffer ring;
        ASSERT_TRUE(ring.Create(kRingBufferThreaded, c.ring));
        EXPECT_EQ(GfxCommandWriter::StreamChunkSize(ring), c.chunk) << c.ring;
    }
}

// Uploads many times the ring's size while the reader copies them out; the last one ends inside a chunk.
TEST(ThreadedGfxCommandStream, LargeUploadsStreamThroughASmallRing)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, kRingSize));
    // The largest upload is 128 chunks of 8 KB and 13 bytes, so its last chunk is only partly
    // filled.
    const std::vector<uint8_t> data = Pattern(1024 * 1024 + 13);
    // Runs on the writer thread but refers to the ring and the data of this function, so both must
    // stay alive until that thread has ended.
    auto write = [&] {
        GfxCommandWriter writer(ring);
        for (uint32_t size : {1024u * 1024u, 1024u * 1024u, 1024u * 1024u, 1024u * 1024u + 13u})
        {
            writer.WriteCommand(kGfxCmd_UploadTexture2D);
            writer.WriteValue<uint32_t>(size);
            writer.WriteBulkData(data.data(), size);
        }
        writer.WriteCommand(kGfxCmd_Quit);
        writer.Submit();
    };
    Thread thread;
    // The thread takes a plain function and one untyped argument. A lambda without captures
    // converts to such a function and casts the argument back to the real one.
    thread.Run(
        [](void* argument) -> void* {
            (*static_cast<decltype(write)*>(argument))();
            return nullptr;
        },
        &write);

    GfxCommandReader reader(ring);
    int uploads = 0;
    // The quit command ends the loop; so would an id read from a wrong position, and then the
    // upload count at the end would not be 4.
    for (uint32_t id = reader.ReadCommand(); id == kGfxCmd_UploadTexture2D; id = reader.ReadCommand())
    {
        const uint32_t size = *reader.ReadValue<uint32_t>();
        const void* read = reader.ReadBulkData(size);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::memcmp(read, data.data(), size), 0);
        ++uploads;
    }
    reader.Release();
    // Has to come before the ring, the data and the lambda go out of scope, because the writer
    // thread uses all three by reference.
    thread.WaitForExit(false);
    EXPECT_EQ(uploads, 4);
}
