// Texture uploads streamed through the device command ring to a reader thread
// that copies them into the texture's storage, against a plain memcpy of the
// same bytes.

#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/GraphicsDevice/GfxCommandStream.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kRingSize = 0x800000;
constexpr uint32_t kUploadSize = 6 * 1024 * 1024;  // above half the ring: streamed

struct Reader
{
    CrossThreadRingBuffer* ring;
    std::vector<uint8_t> texture = std::vector<uint8_t>(kUploadSize);
    std::atomic<uint32_t> fence{0};

    void Run()
    {
        GfxCommandReader reader(*ring);
        for (;;)
        {
            const uint32_t id = reader.ReadCommand();
            if (id == kGfxCmd_UploadTexture2D)
            {
                const uint32_t size = *reader.ReadValue<uint32_t>();
                const void* data = reader.ReadBulkData(size);
                if (data)
                    std::memcpy(texture.data(), data, size);
            }
            else if (id == kGfxCmd_InsertCPUFence)
            {
                const uint32_t value = *reader.ReadValue<uint32_t>();
                reader.Release();
                fence.store(value, std::memory_order_release);
            }
            else
            {
                reader.Release();
                return;
            }
        }
    }
};

void BM_StreamTextureUploadsThroughRing(benchmark::State& state)
{
    CrossThreadRingBuffer ring;
    ring.Create(kRingBufferThreaded, kRingSize);
    Reader reader;
    reader.ring = &ring;
    Thread thread;
    thread.Run(
        [](void* argument) -> void* {
            static_cast<Reader*>(argument)->Run();
            return nullptr;
        },
        &reader);

    GfxCommandWriter writer(ring);
    const std::vector<uint8_t> pixels(kUploadSize, 0x5a);
    uint32_t fence = 0;
    for (auto _ : state)
    {
        writer.WriteCommand(kGfxCmd_UploadTexture2D);
        writer.WriteValue<uint32_t>(kUploadSize);
        writer.WriteBulkData(pixels.data(), kUploadSize);
        writer.WriteCommand(kGfxCmd_InsertCPUFence);
        writer.WriteValue<uint32_t>(++fence);
        writer.Submit();
        while (reader.fence.load(std::memory_order_acquire) != fence)
        {
        }
    }
    writer.WriteCommand(kGfxCmd_Quit);
    writer.Submit();
    thread.WaitForExit(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadSize);
}
BENCHMARK(BM_StreamTextureUploadsThroughRing)->UseRealTime();

void BM_MemcpyUpload(benchmark::State& state)
{
    const std::vector<uint8_t> pixels(kUploadSize, 0x5a);
    std::vector<uint8_t> texture(kUploadSize);
    for (auto _ : state)
    {
        std::memcpy(texture.data(), pixels.data(), kUploadSize);
        benchmark::DoNotOptimize(texture.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadSize);
}
BENCHMARK(BM_MemcpyUpload)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_StreamTextureUploadsThroughRing", "BM_MemcpyUpload", "memcpy"}});
}
