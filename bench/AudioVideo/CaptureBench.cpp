// A 1280 x 720 camera frame (blue, green, red, unused) converted into a
// texture image's ARGB texels, against memcpy of the same bytes.

#include "Runtime/AudioVideo/Video/CaptureManager.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// Converts one generated camera frame over and over, and copies the same frame with memcpy as the
// lower bound. Both benchmarks take their input from Frame() and write into a buffer allocated
// before timing starts, so only the pixel work is measured.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<uint8_t> Frame()
{
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
    // The values step by 31 modulo 256 (7, 38, 69 and so on); as 31 is odd, all 256 byte values
    // occur before the pattern repeats.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 31 + 7);
    return frame;
}

void BM_CopyBGRXToARGB(benchmark::State& state)
{
    const std::vector<uint8_t> frame = Frame();
    std::vector<uint8_t> texels(frame.size(), 0xff);
    for (auto _ : state)
    {
        // The last argument is the length of a texel row in bytes: 1280 * 4 = 5120.
        CopyBGRXToARGB(frame.data(), kWidth, kHeight, texels.data(), kWidth * 4);
        benchmark::DoNotOptimize(texels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_CopyBGRXToARGB);

void BM_MemcpyOnly(benchmark::State& state)
{
    const std::vector<uint8_t> frame = Frame();
    std::vector<uint8_t> texels(frame.size(), 0xff);
    for (auto _ : state)
    {
        std::memcpy(texels.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(texels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_MemcpyOnly);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_CopyBGRXToARGB", "BM_MemcpyOnly",
                                                 "memcpy of the same bytes, without reordering the channels"}});
}
