#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace
{
template <typename F>
void StartThread(Thread& thread, F& function)
{
    thread.Run(
        [](void* argument) -> void* {
            (*static_cast<F*>(argument))();
            return nullptr;
        },
        &function);
}

uint32_t ReadWord(const void* storage, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(storage) + offset, sizeof(value));
    return value;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}
} // namespace

class CrossThreadRingBufferTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLogCapture(); }
};

TEST_F(CrossThreadRingBufferTest, WriterAndReaderWrapAtTheSamePoint)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 1024));
    const uint8_t* storage = static_cast<const uint8_t*>(ring.GetStorage());

    std::memset(ring.GetWritePointer(1000, 4), 0xAB, 1000);
    ring.WriteSubmitData();
    ASSERT_EQ(ring.GetReadPointer(1000, 4), storage);
    ring.ReadReleaseData();

    // 1000 + 100 passes 1024: the writer wraps to 0, where the reader has released.
    void* second = ring.GetWritePointer(100, 4);
    ASSERT_EQ(second, storage);
    std::memset(second, 0xCD, 100);
    ring.WriteSubmitData();
    const uint8_t* read = static_cast<const uint8_t*>(ring.GetReadPointer(100, 4));
    ASSERT_EQ(read, storage);
    EXPECT_EQ(read[0], 0xCD);
    EXPECT_EQ(read[99], 0xCD);
    ring.ReadReleaseData();
    EXPECT_EQ(ring.GetWriterWaitTime(), 0.0);
    EXPECT_EQ(ring.GetReaderWaitTime(), 0.0);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(CrossThreadRingBufferTest, ValuesKeepTheirAlignmentAndOrder)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 256));
    for (int round = 0; round < 50; ++round)  // wraps many times
    {
        ASSERT_TRUE(ring.WriteValueType<uint8_t>(static_cast<uint8_t>(round)));
        ASSERT_TRUE(ring.WriteValueType<void*>(&ring));
        ASSERT_TRUE(ring.WriteValueType<double>(round * 0.5));
        ring.WriteSubmitData();
        uint8_t small = 0;
        void* pointer = nullptr;
        double value = 0.0;
        ASSERT_TRUE(ring.ReadValueType(small));
        ASSERT_TRUE(ring.ReadValueType(pointer));
        ASSERT_TRUE(ring.ReadValueType(value));
        ring.ReadReleaseData();
        EXPECT_EQ(small, round);
        EXPECT_EQ(pointer, &ring);
        EXPECT_EQ(value, round * 0.5);
    }
}

TEST_F(CrossThreadRingBufferTest, GrowableBufferGrowsByTheStepOrTheRequest)
{
    CrossThreadRingBuffer buffer;
    ASSERT_TRUE(buffer.Create(kRingBufferGrowable, 0));
    EXPECT_EQ(buffer.GetStorageSize(), 0u);
    ASSERT_NE(buffer.GetWritePointer(16, 4), nullptr);
    EXPECT_EQ(buffer.GetStorageSize(), 8192u);
    void* big = buffer.GetWritePointer(10000, 4);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(buffer.GetStorageSize(), 8192u + 10000u);
    EXPECT_EQ(buffer.GetCurrentSize(), 16u + 10000u);
    std::memset(big, 1, 10000);
}

TEST_F(CrossThreadRingBufferTest, GrowingReachesAnAlignedStartPastTheOldEnd)
{
    CrossThreadRingBuffer buffer;
    ASSERT_TRUE(buffer.Create(kRingBufferGrowable, 10));
    ASSERT_NE(buffer.GetWritePointer(9, 1), nullptr);
    // Starts at 16, past the old end of 10: one grow step (8192) would end at 8202.
    uint8_t* range = static_cast<uint8_t*>(buffer.GetWritePointer(8192, 16));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range, static_cast<const uint8_t*>(buffer.GetStorage()) + 16);
    EXPECT_GE(buffer.GetStorageSize(), 16u + 8192u);
    std::memset(range, 0x5A, 8192);  // the sanitizer checks the whole range is ours
    EXPECT_EQ(buffer.GetCurrentSize(), 16u + 8192u);
}

TEST_F(CrossThreadRingBufferTest, GrowableBufferReadsBackWhatWasSubmittedAndNoMore)
{
    CrossThreadRingBuffer buffer;
    ASSERT_TRUE(buffer.Create(kRingBufferGrowable, 0));
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_TRUE(buffer.WriteValueType(i));
    buffer.WriteSubmitData();
    ASSERT_TRUE(buffer.WriteValueType<uint32_t>(77));  // not submitted yet

    for (uint32_t i = 0; i < 5000; ++i)
    {
        uint32_t value = 0;
        ASSERT_TRUE(buffer.ReadValueType(value));
        ASSERT_EQ(value, i);
    }
    // No writer thread to wait for: an error instead of a wait that never ends.
    uint32_t value = 0;
    EXPECT_FALSE(buffer.ReadValueType(value));
    EXPECT_TRUE(LogContains("are not there to read, and a buffer of mode 2 cannot wait for its writer"));
    // The reader stayed where it was and reads the value once it is submitted.
    buffer.WriteSubmitData();
    ASSERT_TRUE(buffer.ReadValueType(value));
    EXPECT_EQ(value, 77u);
}

TEST_F(CrossThreadRingBufferTest, StreamingWritesChunksEachFollowedByTheMarker)
{
    const std::vector<uint8_t> source = Pattern(10000, 3);
    CrossThreadRingBuffer buffer;
    ASSERT_TRUE(buffer.Create(kRingBufferGrowable, 0));
    ASSERT_TRUE(buffer.WriteStreamingData(source.data(), 10000, 16, 4096));
    EXPECT_EQ(buffer.GetSubmitCount(), 4u);

    // The size word, then each chunk at the next 16-byte offset with the marker behind it.
    const uint8_t* storage = static_cast<const uint8_t*>(buffer.GetStorage());
    EXPECT_EQ(ReadWord(storage, 0), 10000u);
    const struct
    {
        size_t offset;
        size_t size;
    } chunks[] = {{16, 4096}, {4128, 4096}, {8240, 1808}};
    size_t copied = 0;
    for (const auto& chunk : chunks)
    {
        EXPECT_EQ(std::memcmp(storage + chunk.offset, source.data() + copied, chunk.size), 0) << chunk.offset;
        EXPECT_EQ(ReadWord(storage, chunk.offset + chunk.size), 1234u) << chunk.offset;
        copied += chunk.size;
    }
    EXPECT_EQ(buffer.GetCurrentSize(), 8240u + 1808u + 4u);

    std::vector<uint8_t> destination(10000, 0);
    ASSERT_TRUE(buffer.ReadStreamingData(destination.data(), 10000, 16, 4096));
    EXPECT_EQ(destination, source);
    EXPECT_EQ(buffer.GetReleaseCount(), 3u);

    // An empty block is its size word and one submit.
    ASSERT_TRUE(buffer.WriteStreamingData(nullptr, 0, 16, 4096));
    EXPECT_EQ(buffer.GetSubmitCount(), 5u);
    EXPECT_TRUE(buffer.ReadStreamingData(nullptr, 0, 16, 4096));
}

TEST_F(CrossThreadRingBufferTest, CallerMemoryHoldsStatesAndStorageAndIsNeverFreed)
{
    for (RingBufferMode mode : {kRingBufferInMemory, kRingBufferThreaded})
    {
        std::vector<uint8_t> block(1000040, 0xEE);
        CrossThreadRingBuffer ring;
        ASSERT_TRUE(ring.CreateInMemory(mode, static_cast<uint32_t>(block.size()), block.data()));
        EXPECT_EQ(ring.GetStorageSize(), 1000000u);
        EXPECT_EQ(ring.GetStorage(), block.data() + 40);
        // The writer's state is bytes 20 to 39: its first end is the storage size.
        EXPECT_EQ(ReadWord(block.data(), 20 + 4), 1000000u);
        for (size_t i = 0; i < 40; ++i)
        {
            if (i < 24 || i > 27)
            {
                ASSERT_EQ(block[i], 0) << i;
            }
        }

        std::memset(ring.GetWritePointer(100, 4), 0x11, 100);
        ring.WriteSubmitData();
        EXPECT_EQ(ReadWord(block.data(), 20 + 12), 100u);  // the writer's published position
        const std::vector<uint8_t> before = block;
        ring.Destroy();
        EXPECT_EQ(block, before);
    }
}

TEST_F(CrossThreadRingBufferTest, RingWithoutSemaphoresFailsInsteadOfWaiting)
{
    std::vector<uint32_t> block(10 + 64);  // 40 header bytes, 256 bytes of storage
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.CreateInMemory(kRingBufferInMemory, static_cast<uint32_t>(block.size() * 4), block.data()));
    ASSERT_EQ(ring.GetStorageSize(), 256u);

    ASSERT_NE(ring.GetWritePointer(200, 4), nullptr);
    ring.WriteSubmitData();
    // The reader has released nothing: no room after wrapping, and nothing to wait on.
    EXPECT_EQ(ring.GetWritePointer(100, 4), nullptr);
    EXPECT_TRUE(LogContains("no room for 100 bytes, and a buffer of mode 3 cannot wait for its reader"));
    // Reading past what was submitted fails the same way.
    ASSERT_NE(ring.GetReadPointer(200, 4), nullptr);
    EXPECT_EQ(ring.GetReadPointer(4, 4), nullptr);
    EXPECT_TRUE(LogContains("cannot wait for its writer"));

    // Neither side moved: once the reader releases, the same write succeeds at offset 0.
    ring.ReadReleaseData();
    void* wrapped = ring.GetWritePointer(100, 4);
    EXPECT_EQ(wrapped, ring.GetStorage());
    std::memset(wrapped, 9, 100);
    ring.WriteSubmitData();
    const uint8_t* read = static_cast<const uint8_t*>(ring.GetReadPointer(100, 4));
    ASSERT_EQ(read, ring.GetStorage());
    EXPECT_EQ(read[50], 9);
}

TEST_F(CrossThreadRingBufferTest, RequestsLargerThanTheRingFailRatherThanWaitForever)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 1024));
    EXPECT_EQ(ring.GetWritePointer(2000, 4), nullptr);
    EXPECT_TRUE(LogContains("2000 bytes cannot fit into a ring of 1024 bytes"));
    EXPECT_EQ(ring.GetReadPointer(2000, 4), nullptr);
    // The ring still works.
    EXPECT_NE(ring.GetWritePointer(1024, 4), nullptr);
}

TEST_F(CrossThreadRingBufferTest, ReadOnlyBufferReadsTheCallersDataAndRefusesWrites)
{
    const uint32_t data[4] = {10, 20, 30, 40};
    CrossThreadRingBuffer buffer;
    ASSERT_TRUE(buffer.CreateReadOnly(data, sizeof(data)));
    EXPECT_EQ(buffer.GetMode(), kRingBufferReadOnly);
    for (uint32_t expected : data)
    {
        uint32_t value = 0;
        ASSERT_TRUE(buffer.ReadValueType(value));
        EXPECT_EQ(value, expected);
    }
    uint32_t value = 0;
    EXPECT_FALSE(buffer.ReadValueType(value));
    EXPECT_EQ(buffer.GetWritePointer(4, 4), nullptr);
    EXPECT_TRUE(LogContains("a read-only buffer cannot be written"));

    // Restarted, it reads the same data again.
    buffer.ResetPositions();
    ASSERT_TRUE(buffer.ReadValueType(value));
    EXPECT_EQ(value, 10u);
    buffer.Destroy();
    EXPECT_EQ(data[0], 10u);
    EXPECT_EQ(data[3], 40u);
}

TEST_F(CrossThreadRingBufferTest, BadMemoryBlocksAreRefused)
{
    alignas(8) uint8_t block[64] = {};
    CrossThreadRingBuffer ring;
    EXPECT_FALSE(ring.CreateInMemory(kRingBufferInMemory, 39, block));
    EXPECT_FALSE(ring.CreateInMemory(kRingBufferInMemory, 60, block + 1));
    EXPECT_FALSE(ring.CreateInMemory(kRingBufferInMemory, 64, nullptr));
    EXPECT_TRUE(LogContains("a memory block needs 40 bytes, 4-byte aligned"));
    // An empty ring is still usable for nothing, and refuses writes without crashing.
    EXPECT_EQ(ring.GetWritePointer(4, 4), nullptr);
    EXPECT_TRUE(ring.CreateInMemory(kRingBufferInMemory, 40, block));
    EXPECT_EQ(ring.GetStorageSize(), 0u);
}

// The suites below run under ThreadSanitizer too (scripts/test-all.sh).

TEST(ThreadedRingBuffer, WriterWaitsUntilTheReaderReleases)
{
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 1024));
    std::atomic<bool> wroteMore{false};
    auto writer = [&]() {
        std::memset(ring.GetWritePointer(1024, 4), 1, 1024);
        ring.WriteSubmitData();
        void* more = ring.GetWritePointer(4, 4);  // waits: the reader has released nothing
        std::memset(more, 2, 4);
        ring.WriteSubmitData();
        wroteMore = true;
    };
    Thread thread;
    StartThread(thread, writer);
    Thread::Sleep(0.05);
    EXPECT_FALSE(wroteMore.load());
    const uint8_t* first = static_cast<const uint8_t*>(ring.GetReadPointer(1024, 4));
    EXPECT_EQ(first[1023], 1);
    ring.ReadReleaseData();
    const uint8_t* second = static_cast<const uint8_t*>(ring.GetReadPointer(4, 4));
    EXPECT_EQ(second[0], 2);
    ring.ReadReleaseData();
    thread.WaitForExit(false);
    EXPECT_TRUE(wroteMore.load());
    EXPECT_GT(ring.GetWriterWaitTime(), 0.0);
}

TEST(ThreadedRingBuffer, AMillionCommandsArriveInOrderWithoutLoss)
{
    constexpr uint32_t kCommands = 1000000;
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 16384));
    // A command: its sequence number, a word count, then that many words.
    auto writer = [&]() {
        for (uint32_t sequence = 0; sequence < kCommands; ++sequence)
        {
            const uint32_t words = sequence % 13;
            ring.WriteValueType(sequence);
            ring.WriteValueType(words);
            uint32_t* payload = static_cast<uint32_t*>(ring.GetWritePointer(words * 4, 4));
            for (uint32_t i = 0; i < words; ++i)
                payload[i] = sequence * 31 + i;
            // Submitting every few commands, as a device does per batch.
            if (sequence % 4 == 3 || sequence + 1 == kCommands)
                ring.WriteSubmitData();
        }
    };
    Thread thread;
    StartThread(thread, writer);
    uint32_t errors = 0;
    uint64_t payloadWords = 0;
    for (uint32_t expected = 0; expected < kCommands; ++expected)
    {
        uint32_t sequence = 0, words = 0;
        ring.ReadValueType(sequence);
        ring.ReadValueType(words);
        const uint32_t* payload = static_cast<const uint32_t*>(ring.GetReadPointer(words * 4, 4));
        if (sequence != expected || words != expected % 13)
            ++errors;
        for (uint32_t i = 0; i < words; ++i)
            if (payload[i] != sequence * 31 + i)
                ++errors;
        payloadWords += words;
        if (expected % 8 == 7)
            ring.ReadReleaseData();
    }
    ring.ReadReleaseData();
    thread.WaitForExit(false);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(payloadWords, 5999994u);  // every command's payload arrived
}

TEST(ThreadedRingBuffer, BlocksLargerThanTheRingStreamThroughIt)
{
    const std::vector<uint8_t> source = Pattern(1 << 20, 11);
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 8192));
    auto writer = [&]() {
        for (int block = 0; block < 4; ++block)
            ring.WriteStreamingData(source.data(), static_cast<uint32_t>(source.size()), 16, 4096);
    };
    Thread thread;
    StartThread(thread, writer);
    std::vector<uint8_t> destination(source.size());
    int matching = 0;
    for (int block = 0; block < 4; ++block)
    {
        std::fill(destination.begin(), destination.end(), 0);
        ASSERT_TRUE(ring.ReadStreamingData(destination.data(), static_cast<uint32_t>(destination.size()), 16, 4096));
        matching += destination == source ? 1 : 0;
    }
    thread.WaitForExit(false);
    EXPECT_EQ(matching, 4);
}

// Sends 0 .. count - 1 through a ring of 4096 bytes from a second thread and
// returns how many arrived wrong. Each side does what it is given after each
// value (the writer also once at the end), and nothing else to hand over.
template <typename AfterWrite, typename AroundRead>
uint32_t SendValues(CrossThreadRingBuffer& ring, uint32_t count, AfterWrite&& afterWrite, AroundRead&& beforeRead,
                    bool releaseEach)
{
    auto writer = [&]() {
        for (uint32_t value = 0; value < count; ++value)
        {
            ring.WriteValueType(value);
            afterWrite(false);
        }
        afterWrite(true);
    };
    Thread thread;
    StartThread(thread, writer);
    uint32_t errors = 0;
    for (uint32_t expected = 0; expected < count; ++expected)
    {
        beforeRead();
        uint32_t value = 0;
        ring.ReadValueType(value);
        errors += value == expected ? 0 : 1;
        if (releaseEach)
            ring.ReadReleaseData();
    }
    thread.WaitForExit(false);
    return errors;
}

TEST(ThreadedRingBuffer, WritesLongerThanTheRingBetweenTwoSubmitsStillArrive)
{
    // A device command per value, as a blit's many texture coordinates are,
    // with the one submit at the end: the writer hands over what it wrote
    // whenever it must wait for room, so neither side waits for good.
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 4096));
    const uint32_t errors = SendValues(
        ring, 100000,
        [&](bool last) {
            if (last)
                ring.WriteSubmitData();
        },
        [] {}, true);
    EXPECT_EQ(errors, 0u);
}

TEST(ThreadedRingBuffer, AReaderThatNeverReleasesStillPassesWhatItMarkedDone)
{
    // Values the reader marks done but never releases, many rings' worth,
    // one submit each: waiting for the next, the reader gives their space
    // back, so the writer never waits for good.
    CrossThreadRingBuffer ring;
    ASSERT_TRUE(ring.Create(kRingBufferThreaded, 4096));
    const uint32_t errors = SendValues(
        ring, 100000, [&](bool) { ring.WriteSubmitData(); }, [&] { ring.MarkReadReleasable(); }, false);
    EXPECT_EQ(errors, 0u);
    EXPECT_GT(ring.GetReleaseCount(), 0u);
}
