// Seeds: small PNG files of each colour type, encoded here with libpng.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace
{
void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void Flush(png_structp) {}

std::vector<uint8_t> Encode(int width, int height, int colorType, int channels, int interlace)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> row(size_t(width) * size_t(channels));
    png_structp png = png_create_write_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colorType, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
        {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = uint8_t(i * 7 + size_t(y) * 13);
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const bool ok = WriteSeed(folder, "rgb-3x2.png", Encode(3, 2, PNG_COLOR_TYPE_RGB, 3, PNG_INTERLACE_NONE)) &&
                    WriteSeed(folder, "rgba-5x4.png", Encode(5, 4, PNG_COLOR_TYPE_RGBA, 4, PNG_INTERLACE_NONE)) &&
                    WriteSeed(folder, "gray-4x4.png", Encode(4, 4, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE)) &&
                    WriteSeed(folder, "rgb-interlaced-9x9.png", Encode(9, 9, PNG_COLOR_TYPE_RGB, 3, PNG_INTERLACE_ADAM7));
    return ok ? 0 : 1;
}
