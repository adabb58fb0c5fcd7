// Texture uploads streamed by the threaded device client through its command
// ring to the device worker thread, which receives them into its own buffer
// for the device, against a plain memcpy of the same bytes. Each upload ends
// with a synchronous command (FinishRendering), which returns once the worker
// has taken it; a CPU fence's wait polls with 1 ms sleeps. The wall clock
// holds both copies (into the ring, out of it on the worker) and the sleeps
// between them; the CPU column is the calling thread's share alone, and the
// counters say how long of each upload it waited: for FinishRendering's
// answer ("sync_wait_us") and for room in the ring ("ring_wait_us").

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/GfxDeviceClient.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kRingSize = 0x800000;
constexpr int kUploadSize = 6 * 1024 * 1024;  // above half the ring: streamed

void BM_StreamTextureUploadsThroughWorker(benchmark::State& state)
{
    GfxDeviceClient client(true, false, kRingSize);
    client.StartWorker(ZARVO_NEW(GfxDeviceNull, kMemGfxDevice)(), true);
    const std::vector<uint8_t> pixels(kUploadSize, 0x5a);
    const double ringWaitBefore = client.GetCurrentStream().GetWriterWaitTime();
    double syncWait = 0;
    for (auto _ : state)
    {
        client.UploadTexture2D(1, kTexDim2D, pixels.data(), kUploadSize, 1024, 1536, 4, 1, 0, 0, 0, 0);
        const auto syncStart = std::chrono::steady_clock::now();
        client.FinishRendering();
        syncWait += std::chrono::duration<double>(std::chrono::steady_clock::now() - syncStart).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUploadSize);
    state.counters["sync_wait_us"] = benchmark::Counter(syncWait * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ring_wait_us"] = benchmark::Counter(
        (client.GetCurrentStream().GetWriterWaitTime() - ringWaitBefore) * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StreamTextureUploadsThroughWorker)->UseRealTime();

void BM_MemcpyOnlyUpload(benchmark::State& state)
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
BENCHMARK(BM_MemcpyOnlyUpload)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_StreamTextureUploadsThroughWorker", "BM_MemcpyOnlyUpload",
                                                 "memcpy on the calling thread, without the ring or the worker"}});
}
