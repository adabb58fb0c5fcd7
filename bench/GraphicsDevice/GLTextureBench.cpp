// What the OpenGL device adds to moving pixels: a 1024 x 1024 RGBA32 texture
// with its mip chain uploaded through the device against the same
// glTexImage2D calls alone, and an ARGB32 read-back of a 512 x 512 render
// surface into an image against a bare glReadPixels. Runs on a headless
// llvmpipe context.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/GraphicsDevice/GLBenchTarget.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Raising this size moves both upload benchmarks together, since the mip count, the pixel buffer
// and the level walk are derived from it.
constexpr int kUploadSize = 1024;
constexpr int kReadSize = 512;

// One context, source buffer, texture and image serve the four benchmarks. If the base leaves
// device null, the constructor stops early with levels at 0 and pixels empty, so a benchmark has
// to check device before using the rest.
struct Fixture : GLBenchTarget
{
    std::vector<uint8_t> pixels;
    int levels = 0;
    TextureID texture = 0;
    Image image{kReadSize, kReadSize, kTexFormatARGB32};

    Fixture() : GLBenchTarget(kReadSize)
    {
        if (!device)
            return;
        // Room for the texture: the budget is not what is measured.
        GetGraphicsCaps().videoMemoryMB = 4096.0f;
        levels = CalculateMipMapCount(kUploadSize, kUploadSize, 1);
        // The levels lie one after another in a single block. A full chain from 1024 down to 1 has
        // 11 levels, which at 4 bytes a pixel comes to 5,592,404 bytes tightly packed.
        pixels.assign(CalculateMipChainSize(kUploadSize, kUploadSize, kTexFormatRGBA32, levels), 0x5a);
        texture = device->CreateTextureID();
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        // Gives the surface defined contents before either read-back benchmark reads it.
        device->Clear(kGfxClearAll, grey, 1.0f, 0);
    }
};

Fixture& GetFixture()
{
    // Built on the first call, so the setup cost falls outside the timed loops.
    static Fixture fixture;
    return fixture;
}

void BM_DeviceTextureUpload(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state)
        fixture.device->UploadTexture2D(fixture.texture, kTexDim2D, fixture.pixels.data(),
                                        static_cast<int>(fixture.pixels.size()), kUploadSize, kUploadSize,
                                        kTexFormatRGBA32, fixture.levels, 1, 0, 0, 0);
    // The timer stops when the loop ends, so this wait is not measured. It drains pending uploads
    // before the next benchmark starts.
    g_GL.Finish();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fixture.pixels.size()));
}
BENCHMARK(BM_DeviceTextureUpload)->Unit(benchmark::kMillisecond);

void BM_RawTexImage2D(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    GLuint name = 0;
    g_GL.GenTextures(1, &name);
    g_GL.BindTexture(GL_TEXTURE_2D, name);
    // A row length of 0 makes GL use the width passed for each level, which has to follow the
    // halving sizes. The device may have left another value here.
    g_GL.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (auto _ : state)
    {
        const uint8_t* data = fixture.pixels.data();
        // Steps through the packed chain: after level 0 data moves on 1024 * 1024 * 4 = 4,194,304
        // bytes, after level 1 another 1,048,576. The clamp keeps size from falling below 1.
        for (int level = 0, size = kUploadSize; level < fixture.levels; ++level, size = std::max(size / 2, 1))
        {
            g_GL.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
            data += size_t(size) * size * 4;
        }
    }
    g_GL.Finish();
    g_GL.DeleteTextures(1, &name);
    // The binding and unpack settings were changed without going through the device, so whatever
    // it remembers of them can no longer be relied on.
    fixture.device->InvalidateState();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fixture.pixels.size()));
}
BENCHMARK(BM_RawTexImage2D)->Unit(benchmark::kMillisecond);

void BM_DeviceReadbackImage(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.device->ReadbackImage(fixture.image, 0, 0, kReadSize, kReadSize, 0, 0));
    // Widening to 64 bits comes before the multiplications, so the byte total does not overflow an
    // int: one read-back is already 1,048,576 bytes.
    state.SetBytesProcessed(state.iterations() * int64_t(kReadSize) * kReadSize * 4);
}
BENCHMARK(BM_DeviceReadbackImage)->Unit(benchmark::kMillisecond);

void BM_RawReadPixels(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    if (!fixture.device)
    {
        state.SkipWithError("no OpenGL context");
        return;
    }
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // The packed type puts blue in the highest byte and alpha in the lowest. B=1, G=2, R=3, A=4
    // becomes 0x01020304, which a little-endian machine stores as 4, 3, 2, 1: the A, R, G, B byte
    // order of the image.
    for (auto _ : state)
        g_GL.ReadPixels(0, 0, kReadSize, kReadSize, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, fixture.image.GetImageData());
    state.SetBytesProcessed(state.iterations() * int64_t(kReadSize) * kReadSize * 4);
}
BENCHMARK(BM_RawReadPixels)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    const int result =
        RunBenchmarksWithRatios(argc, argv,
                                {{"BM_DeviceTextureUpload", "BM_RawTexImage2D", "the same glTexImage2D calls alone"},
                                 {"BM_DeviceReadbackImage", "BM_RawReadPixels", "a bare glReadPixels"}});
    // Teardown waits until the benchmarks have run, and happens here rather than during static
    // destruction.
    GetFixture().Release();
    return result;
}
