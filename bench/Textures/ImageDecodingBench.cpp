// Loading a 1024 x 1024 PNG and JPEG into a texture through LoadImage, against
// libpng and libjpeg decoding the same bytes straight into a buffer (the cost
// of the libraries themselves). After the table, each time is printed as a
// multiple of its peer's.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/TestSupport/ImageFileWriters.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// Both the encoded files and the peers' buffers take their size from this, so the row offsets
// below hold without reading the dimensions from the headers.
const int kSize = 1024;

std::vector<std::uint8_t> SourceRGB()
{
    std::vector<std::uint8_t> p(size_t(kSize) * kSize * 3);
    std::uint32_t seed = 1;
    for (size_t i = 0; i < p.size(); ++i)
    {
        // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run. Each
        // channel is a quarter of the column plus 0 to 7 of noise from the top three bits: column
        // 400 gives 100 to 107. Near the right edge the sum can pass 255 and wraps in the cast, so
        // 255 + 7 becomes 6.
        seed = seed * 1664525u + 1013904223u;
        p[i] = std::uint8_t((i / 3) % kSize / 4 + (seed >> 29));
    }
    return p;
}

const std::vector<std::uint8_t>& PNGFile()
{
    // Encoded on the first call and kept. Callers fetch it before their timed loop, so encoding
    // stays off the clock.
    static const std::vector<std::uint8_t> file = WritePNGFile(kSize, kSize, PNG_COLOR_TYPE_RGB, SourceRGB());
    return file;
}

const std::vector<std::uint8_t>& JPEGFile()
{
    static const std::vector<std::uint8_t> file = WriteJPEGFile(kSize, kSize, 3, SourceRGB(), 75);
    return file;
}

void LoadThroughTexture(benchmark::State& state, const std::vector<std::uint8_t>& file)
{
    StartObjectModelOnce();
    // One texture takes every load, which leaves its creation and destruction out of the timing.
    // The object model has to be started before it can be created.
    Texture2D* texture =
        static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    for (auto _ : state)
    {
        LoadImage(*texture, file.data(), file.size());
        benchmark::DoNotOptimize(texture->GetRawImageData());
    }
    DestroyOneObject(texture);
}

void BM_LoadImagePNG(benchmark::State& state)
{
    LoadThroughTexture(state, PNGFile());
}
BENCHMARK(BM_LoadImagePNG)->Unit(benchmark::kMillisecond);

void BM_LoadImageJPEG(benchmark::State& state)
{
    LoadThroughTexture(state, JPEGFile());
}
BENCHMARK(BM_LoadImageJPEG)->Unit(benchmark::kMillisecond);

// Borrows the file's bytes and remembers how far libpng has read. It has to outlive the reads, as
// libpng holds only a pointer to it.
struct PNGReader
{
    const std::vector<std::uint8_t>* file;
    size_t position;
};

void ReadPNG(png_structp png, png_bytep out, png_size_t length)
{
    PNGReader* reader = static_cast<PNGReader*>(png_get_io_ptr(png));
    // libpng expects exactly length bytes from each call. Moving the position on lets the next
    // call continue there: after the 8-byte signature it stands at 8.
    std::copy(reader->file->begin() + std::ptrdiff_t(reader->position),
              reader->file->begin() + std::ptrdiff_t(reader->position + length), out);
    reader->position += length;
}

void BM_PeerLibpng(benchmark::State& state)
{
    const std::vector<std::uint8_t>& file = PNGFile();
    std::vector<std::uint8_t> pixels(size_t(kSize) * kSize * 4);
    for (auto _ : state)
    {
        PNGReader reader = {&file, 0};
        // Passing the library's own version string satisfies libpng's version check, and the null
        // handlers leave its default error handling in place.
        png_structp png = png_create_read_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &reader, ReadPNG);
        png_read_info(png, info);
        // Puts an opaque 0xFF ahead of each RGB triple, so 10, 20, 30 becomes 255, 10, 20, 30.
        // That is why the buffer has four bytes a pixel. The update call after it must come before
        // the first row for the change to count.
        png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        png_read_update_info(png, info);
        // Rows are stored bottom up: the file's first row lands at row 1023, byte offset
        // 4,190,208.
        for (int y = 0; y < kSize; ++y)
            png_read_row(png, pixels.data() + size_t(kSize - 1 - y) * kSize * 4, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PeerLibpng)->Unit(benchmark::kMillisecond);

void BM_PeerLibjpeg(benchmark::State& state)
{
    const std::vector<std::uint8_t>& file = JPEGFile();
    std::vector<std::uint8_t> pixels(size_t(kSize) * kSize * 3);
    for (auto _ : state)
    {
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        // The error manager must be in place before the decompressor is created, since creation
        // itself may report through it.
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height)
        {
            // output_scanline counts the rows already delivered and jpeg_read_scanlines advances
            // it, so the target has to be worked out before each read. Row 0 goes to offset
            // 3,142,656, again bottom up, but with three bytes a pixel and no filler.
            JSAMPROW row = pixels.data() + size_t(kSize - 1 - info.output_scanline) * kSize * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PeerLibjpeg)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Each entry pairs a benchmark with its peer by registered function name, so renaming a
    // function means changing its string here.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_LoadImagePNG", "BM_PeerLibpng",
                                     "libpng alone into a buffer, without the texture"},
                                    {"BM_LoadImageJPEG", "BM_PeerLibjpeg",
                                     "libjpeg alone into a buffer, without the texture"}});
}
