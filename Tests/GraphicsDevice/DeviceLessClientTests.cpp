// A client without a device of its own, over a memory block a far side
// shares: the capability query and the read-back chunks it comes in.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/GfxDeviceWorker.h"
#include "Tests/GraphicsDevice/LoggingGfxDevice.h"
#include "Tests/GraphicsDevice/ReadbackFarSide.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kBlockBytes = 64 * 1024;

// A block as a far side shares it (4-byte aligned), and the record as it was.
class DeviceLessClientTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLogCapture(); }
    void TearDown() override
    {
        GetGraphicsCaps() = m_SavedCaps;
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
    void* Block() { return m_Block.data(); }
    // Every field, not the padding after the last.
    static bool PlainPartEquals(const DeviceCapabilityValues& a, const DeviceCapabilityValues& b)
    {
        const size_t end = offsetof(DeviceCapabilityValues, driverWorkaroundFlags) + sizeof(a.driverWorkaroundFlags);
        return std::memcmp(&a, &b, end) == 0;
    }

    std::vector<uint32_t> m_Block = std::vector<uint32_t>(kBlockBytes / 4);
    const DeviceCapabilities m_SavedCaps = GetGraphicsCaps();
};

// Counts up through every chunk, so a skipped chunk shows in what follows it.
struct CountingAnswer
{
    std::vector<uint32_t> lengths;
    size_t next = 0;
    uint8_t counter = 0;
    uint32_t operator()(uint8_t* bytes, uint32_t capacity)
    {
        if (next == lengths.size())
            return kGfxReadbackPending;
        const uint32_t length = lengths[next++];
        for (uint32_t i = 0; i < std::min(length, capacity); ++i)
            bytes[i] = counter++;
        return length;
    }
};
} // namespace

TEST_F(DeviceLessClientTest, AnswersComeInChunksUntilAShortOneAndWhatIsNoChunkIsSkipped)
{
    struct Case
    {
        const char* label;
        std::vector<uint32_t> lengths;
        size_t maxSize;
        std::vector<uint8_t> expected;  // as counted by the far side
        int chunks;
    };
    auto run = [](uint8_t from, uint8_t to) {
        std::vector<uint8_t> bytes;
        for (int value = from; value < to; ++value)
            bytes.push_back(static_cast<uint8_t>(value));
        return bytes;
    };
    const Case cases[] = {
        {"one short chunk", {10}, 1000, run(0, 10), 1},
        {"exactly two capacities end with an empty chunk", {64, 64, 0}, 1000, run(0, 128), 3},
        {"a length above the capacity is no chunk", {65, 20}, 1000, run(64, 84), 2},
        {"nor is a negative one", {0xFFFFFFFEu, 0}, 1000, {}, 2},
        {"the result keeps no more than asked", {64, 64, 0}, 100, run(0, 100), 3},
    };
    for (const Case& c : cases)
    {
        GfxDeviceClient client(true, true, kBlockBytes, Block());
        ReadbackFarSide far(Block(), kBlockBytes, false, CountingAnswer{c.lengths});
        client.SetReadbackPump([&] { far.Step(); });
        std::vector<uint8_t> result;
        EXPECT_TRUE(client.ReadbackData(result, 64, c.maxSize)) << c.label;
        EXPECT_EQ(result, c.expected) << c.label;
        EXPECT_EQ(far.capacity, 64u) << c.label;
        EXPECT_EQ(far.chunksAnswered, c.chunks) << c.label;
    }
}

// A far side that never answers would have held the client for good: it gives
// up after its limit, with an error, and the record stays as it was.
TEST_F(DeviceLessClientTest, AFarSideThatNeverAnswersEndsTheQueryAfterTheLimit)
{
    GetGraphicsCaps().vendorID = 0x1234;
    const DeviceCapabilities before = GetGraphicsCaps();
    for (bool farSideReads : {false, true})
    {
        GfxDeviceClient client(true, true, kBlockBytes, Block());
        client.SetReadbackTimeLimit(0.05);
        ReadbackFarSide far(Block(), kBlockBytes, true, CountingAnswer{});
        if (farSideReads)
            client.SetReadbackPump([&] { far.Step(); });
        EXPECT_FALSE(client.QueryCapabilities());
        EXPECT_TRUE(LogContains("no answer to a read-back within 0.05 seconds")) << farSideReads;
        EXPECT_TRUE(PlainPartEquals(GetGraphicsCaps(), before));
        CapturedLog().clear();
    }
}

// An answer with no bytes at all is an answer: the query succeeds and the
// record keeps every value.
TEST_F(DeviceLessClientTest, AnEmptyAnswerLeavesTheRecordAsItWas)
{
    GetGraphicsCaps().vendorID = 0x1234;
    const DeviceCapabilities before = GetGraphicsCaps();
    GfxDeviceClient client(true, true, kBlockBytes, Block());
    ReadbackFarSide far(Block(), kBlockBytes, true, CountingAnswer{{0}});
    client.SetReadbackPump([&] { far.Step(); });
    EXPECT_TRUE(client.QueryCapabilities());
    EXPECT_TRUE(client.GetReadbackBuffer().empty());
    EXPECT_TRUE(PlainPartEquals(GetGraphicsCaps(), before));
}

TEST_F(DeviceLessClientTest, WithoutItsMemoryBlockNoClientIsMade)
{
    EXPECT_EQ(CreateClientGfxDevice(kGfxRendererOpenGL, kGfxCreateNoDevice, kBlockBytes, nullptr, nullptr), nullptr);
    EXPECT_TRUE(LogContains("a client without a device needs the memory block its far side shares"));
}

namespace
{
// The suites with a far-side thread run under ThreadSanitizer too.
using ThreadedDeviceLessClient = DeviceLessClientTest;

// A device worker on the block's far side, on a thread of its own: it runs
// each command once the client has published one.
class FarSideWorker
{
public:
    explicit FarSideWorker(void* block) : m_Saved(IsRealGfxDevice() ? &GetRealGfxDevice() : nullptr)
    {
        m_Ring.AttachInMemory(kRingBufferInMemory, kBlockBytes, block);
        m_Worker = std::make_unique<GfxDeviceWorker>(m_Ring);
        m_Worker->Startup(ZARVO_NEW(LoggingGfxDevice, kMemGfxDevice)(), false);
        m_Worker->AnswerCapabilitiesWith(&answered);
        m_Thread = std::thread([this] {
            while (!m_Stop.load())
            {
                if (m_Ring.HasPublishedData())
                    m_Worker->RunCommand();
                else
                    Thread::Sleep(0.001);
            }
        });
    }
    ~FarSideWorker()
    {
        m_Stop.store(true);
        m_Thread.join();
        m_Worker.reset();
        SetRealGfxDevice(m_Saved);
    }

    DeviceCapabilityValues answered;

private:
    GfxDevice* m_Saved;
    CrossThreadRingBuffer m_Ring;
    std::unique_ptr<GfxDeviceWorker> m_Worker;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};
} // namespace

TEST_F(ThreadedDeviceLessClient, AFarSideWorkerAnswersWithThePlainPartOfItsRecord)
{
    const EngineString renderer = GetGraphicsCaps().rendererString;
    GfxDevice* client = nullptr;
    {
        FarSideWorker far(Block());
        far.answered.vendorID = 0x10DE;
        far.answered.shaderCaps = 50;
        far.answered.maxTextureSize = 16384;
        far.answered.maxCubeMapSize = 8192;
        far.answered.hasComputeShaders = true;
        far.answered.supportsRenderTextureFormat[20] = true;
        client = CreateClientGfxDevice(kGfxRendererOpenGL, kGfxCreateNoDevice | kGfxCreateThreaded, kBlockBytes,
                                       nullptr, Block());
        ASSERT_NE(client, nullptr);
        EXPECT_TRUE(PlainPartEquals(GetGraphicsCaps(), far.answered));
    }
    const DeviceCapabilities& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.vendorID, 0x10DE);
    EXPECT_EQ(caps.maxTextureSize, 16384);
    EXPECT_TRUE(caps.hasComputeShaders);
    EXPECT_EQ(caps.rendererString, renderer) << "the strings do not travel";
    EXPECT_EQ(client->GetRenderer(), kGfxRendererOpenGL);
    EXPECT_EQ(static_cast<GfxDeviceClient*>(client)->GetReadbackBuffer().size(), sizeof(DeviceCapabilityValues));
    ZARVO_DELETE(client, kMemGfxDevice);
}

// The worker's side of the chunks: it fills each to the capacity and, when
// the answer is a whole number of them, sends one more, empty.
TEST_F(ThreadedDeviceLessClient, TheWorkerEndsAnAnswerOfWholeChunksWithAnEmptyOne)
{
    std::vector<uint8_t> answer(128);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(i * 3);
    CrossThreadRingBuffer ring;
    ring.AttachInMemory(kRingBufferInMemory, kBlockBytes, Block());
    GfxDeviceClient client(true, true, kBlockBytes, Block());
    std::atomic<bool> answered{false};
    std::thread far([&] {
        while (!ring.HasPublishedData())
            Thread::Sleep(0.001);
        GfxCommandReader reader(ring);
        answered.store(GfxDeviceWorker::WriteReadbackData(reader, answer.data(), answer.size()));
    });
    std::vector<uint8_t> result;
    EXPECT_TRUE(client.ReadbackData(result, 64, 1000));
    far.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(result, answer);
    // The far side read the capacity word and three chunks of 4 + 64 bytes.
    EXPECT_EQ(__atomic_load_n(&m_Block[3], __ATOMIC_ACQUIRE), 4u + 3u * 68u);
}
