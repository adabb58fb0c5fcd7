// CRC-32 throughput in MB/s (bytes_per_second): the engine's Crc32Update
// against zlib's crc32 over the same buffer, at a bundle block size and a
// large run.

#include <benchmark/benchmark.h>

#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <zlib.h>

#include <vector>

namespace
{
std::vector<unsigned char> MakeBytes(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131u + 7u);
    return bytes;
}

void EngineCrc32(benchmark::State& state)
{
    const auto bytes = MakeBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32Finish(Crc32Update(Crc32Start(), bytes.data(), bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ZlibCrc32(benchmark::State& state)
{
    const auto bytes = MakeBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(EngineCrc32)->Arg(102400)->Arg(16 << 20);
BENCHMARK(ZlibCrc32)->Arg(102400)->Arg(16 << 20);
