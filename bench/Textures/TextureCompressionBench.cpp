// DXT compression of a 1024 x 1024 image against the block encoder called on
// blocks cut beforehand (the encoder's own cost, without gathering), DXT
// decoding against copying the decoded bytes, and the RGB24 to ARGB32 image
// blit against a plain pixel loop. After the table, each time is printed as a
// multiple of its peer's.

#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <stb_dxt.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Runs each texture routine and its peer over the same generated 1024 x 1024 image and reports
// throughput for both. SourceRGBA builds that image once; PreCutBlocks and SourceRGB24 derive the
// block-ordered and three-byte forms from it. Compress, PeerCompress and Decompress hold the
// shared loops, and thin BM_ functions choose the format. Inputs and output buffers are prepared
// before the timed loops, so only the conversion is measured. The size must stay a multiple of 4,
// because PreCutBlocks reads whole 4x4 blocks.
const int kSize = 1024;

const std::vector<std::uint8_t>& SourceRGBA()
{
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(size_t(kSize) * kSize * 4);
        std::uint32_t seed = 1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                // A fixed starting seed and unsigned wraparound make the noise identical on every
                // run. Its top three bits, 0 to 7, are what the blue channel adds.
                seed = seed * 1664525u + 1013904223u;
                std::uint8_t* q = &p[(size_t(y) * kSize + x) * 4];
                // Red, green and alpha change only every 4 pixels, so they are constant inside a
                // 4x4 block; the blue noise is what varies from pixel to pixel there. Blue can
                // pass 255 and wraps in the cast: 2046 / 8 + 7 = 262 becomes 6.
                q[0] = std::uint8_t(x / 4);
                q[1] = std::uint8_t(y / 4);
                q[2] = std::uint8_t((x + y) / 8 + (seed >> 29));
                q[3] = std::uint8_t(255 - x / 4);
            }
        return p;
    }();
    return pixels;
}

// The image cut into 4x4 blocks of 64 bytes, in block order.
const std::vector<std::uint8_t>& PreCutBlocks()
{
    static const std::vector<std::uint8_t> blocks = [] {
        const std::vector<std::uint8_t>& src = SourceRGBA();
        std::vector<std::uint8_t> b(src.size());
        size_t out = 0;
        for (int by = 0; by < kSize; by += 4)
            for (int bx = 0; bx < kSize; bx += 4)
                for (int r = 0; r < 4; ++r, out += 16)
                    std::memcpy(&b[out], &src[(size_t(by + r) * kSize + bx) * 4], 16);
        return b;
    }();
    return blocks;
}

void Compress(benchmark::State& state, bool dxt5)
{
    const std::vector<std::uint8_t>& src = SourceRGBA();
    std::vector<std::uint8_t> out(CalculateImageSize(kSize, kSize, dxt5 ? kTexFormatDXT5 : kTexFormatDXT1));
    for (auto _ : state)
    {
        CompressImageDXT(kSize, kSize, src.data(), out.data(), dxt5, false);
        benchmark::ClobberMemory();
    }
    // Counts uncompressed input, as PeerCompress does, so the two rates compare directly and DXT1
    // is not favoured or penalised for its smaller output.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

void PeerCompress(benchmark::State& state, bool dxt5)
{
    const std::vector<std::uint8_t>& blocks = PreCutBlocks();
    // An encoded block is 8 bytes for DXT1 and 16 for DXT5, whose extra 8 hold alpha. This is also
    // the output stride, so it has to agree with the alpha flag passed to stb: 65536 blocks give
    // 512 KiB or 1 MiB.
    const size_t blockBytes = dxt5 ? 16 : 8;
    std::vector<std::uint8_t> out(blocks.size() / 64 * blockBytes);
    for (auto _ : state)
    {
        for (size_t i = 0, n = blocks.size() / 64; i < n; ++i)
            stb_compress_dxt_block(&out[i * blockBytes], &blocks[i * 64], dxt5 ? 1 : 0, STB_DXT_NORMAL);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(blocks.size()));
}

// Each variant gets a function of its own because the pairs in main refer to benchmarks by name.
void BM_CompressImageDXT1(benchmark::State& state) { Compress(state, false); }
void BM_PeerStbBlocksDXT1(benchmark::State& state) { PeerCompress(state, false); }
void BM_CompressImageDXT5(benchmark::State& state) { Compress(state, true); }
void BM_PeerStbBlocksDXT5(benchmark::State& state) { PeerCompress(state, true); }
BENCHMARK(BM_CompressImageDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerStbBlocksDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressImageDXT5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerStbBlocksDXT5)->Unit(benchmark::kMillisecond);

void Decompress(benchmark::State& state, int format)
{
    std::vector<std::uint8_t> blocks(CalculateImageSize(kSize, kSize, format));
    // Encoding happens once, outside the timing. Any format other than DXT5 is encoded as DXT1
    // here, so callers must pass one of those two.
    CompressImageDXT(kSize, kSize, SourceRGBA().data(), blocks.data(), format == kTexFormatDXT5, false);
    std::vector<std::uint8_t> out(size_t(kSize) * kSize * 4);
    for (auto _ : state)
    {
        DecompressNativeTextureFormat(format, kSize, kSize, blocks.data(), blocks.size(), kSize, kSize, out.data(), out.size());
        benchmark::ClobberMemory();
    }
    // The decoded size is counted, not the compressed size read, which matches what the memcpy
    // peer counts.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}

void BM_DecompressDXT1(benchmark::State& state) { Decompress(state, kTexFormatDXT1); }
void BM_DecompressDXT5(benchmark::State& state) { Decompress(state, kTexFormatDXT5); }
BENCHMARK(BM_DecompressDXT1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressDXT5)->Unit(benchmark::kMillisecond);

// The floor for decoding: writing the same decoded bytes with memcpy, which
// decodes nothing.
void BM_PeerMemcpyOnlyDecodedBytes(benchmark::State& state)
{
    const std::vector<std::uint8_t>& src = SourceRGBA();
    std::vector<std::uint8_t> out(src.size());
    for (auto _ : state)
    {
        std::memcpy(out.data(), src.data(), src.size());
        // Exposes the buffer's address to the optimiser; together with ClobberMemory this keeps
        // the copy from being removed as unread.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
BENCHMARK(BM_PeerMemcpyOnlyDecodedBytes)->Unit(benchmark::kMillisecond);

// Keeps the first three bytes of each RGBA pixel and drops alpha. The result is returned by value,
// so each caller gets its own buffer.
std::vector<std::uint8_t> SourceRGB24()
{
    const std::vector<std::uint8_t>& rgba = SourceRGBA();
    std::vector<std::uint8_t> rgb(size_t(kSize) * kSize * 3);
    for (size_t i = 0, n = size_t(kSize) * kSize; i < n; ++i)
        std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    return rgb;
}

void BM_BlitImageRGB24ToARGB32(benchmark::State& state)
{
    std::vector<std::uint8_t> rgb = SourceRGB24(), argb(size_t(kSize) * kSize * 4);
    // Rows are tightly packed: 3072 bytes in the source and 4096 in the destination, the same
    // layout the plain loop walks.
    ImageReference source(kSize, kSize, kSize * 3, kTexFormatRGB24, rgb.data());
    ImageReference destination(kSize, kSize, kSize * 4, kTexFormatARGB32, argb.data());
    for (auto _ : state)
    {
        destination.BlitImage(source);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(argb.size()));
}
BENCHMARK(BM_BlitImageRGB24ToARGB32)->Unit(benchmark::kMillisecond);

void BM_PeerPlainLoopRGB24ToARGB32(benchmark::State& state)
{
    std::vector<std::uint8_t> rgb = SourceRGB24(), argb(size_t(kSize) * kSize * 4);
    for (auto _ : state)
    {
        const std::uint8_t* s = rgb.data();
        std::uint8_t* d = argb.data();
        for (size_t i = 0, n = size_t(kSize) * kSize; i < n; ++i, s += 3, d += 4)
        {
            // Alpha comes first in memory and is made opaque, as RGB24 has none: 10, 20, 30
            // becomes 255, 10, 20, 30.
            d[0] = 255;
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(argb.size()));
}
BENCHMARK(BM_PeerPlainLoopRGB24ToARGB32)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // The names must match the benchmark functions above, so rename them together. One memcpy run
    // serves as peer for both decoders.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_CompressImageDXT1", "BM_PeerStbBlocksDXT1", "stb_dxt on pre-cut blocks"},
                                    {"BM_CompressImageDXT5", "BM_PeerStbBlocksDXT5", "stb_dxt on pre-cut blocks"},
                                    {"BM_DecompressDXT1", "BM_PeerMemcpyOnlyDecodedBytes",
                                     "memcpy of the decoded bytes, without decoding"},
                                    {"BM_DecompressDXT5", "BM_PeerMemcpyOnlyDecodedBytes",
                                     "memcpy of the decoded bytes, without decoding"},
                                    {"BM_BlitImageRGB24ToARGB32", "BM_PeerPlainLoopRGB24ToARGB32",
                                     "a plain pixel loop"}});
}
