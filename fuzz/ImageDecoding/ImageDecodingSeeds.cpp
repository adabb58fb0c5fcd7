// Seeds: small PNG files of each colour type and colour and greyscale JPEG
// files, encoded here with libpng and libjpeg.

#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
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
std::vector<uint8_t> EncodeJPEG(int width, int height, int components)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * size_t(components));
    while (info.next_scanline < info.image_height)
    {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 5 + info.next_scanline * 11);
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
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
                    WriteSeed(folder, "rgb-interlaced-9x9.png", Encode(9, 9, PNG_COLOR_TYPE_RGB, 3, PNG_INTERLACE_ADAM7)) &&
                    WriteSeed(folder, "rgb-12x10.jpg", EncodeJPEG(12, 10, 3)) &&
                    WriteSeed(folder, "gray-8x8.jpg", EncodeJPEG(8, 8, 1));
    return ok ? 0 : 1;
}
