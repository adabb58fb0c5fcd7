#pragma once
// Small PNG and JPEG files made here with libpng and libjpeg, for tests,
// fuzz seeds and benchmarks. Pixels are given top row first, as files hold them.
//
//   std::vector<std::uint8_t> png = WritePNGFile(3, 2, PNG_COLOR_TYPE_RGB, rgb);
//   std::vector<std::uint8_t> jpg = WriteJPEGFile(16, 16, 3, rgb);

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace image_file_writers_detail
{
inline void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void Flush(png_structp) {}
} // namespace image_file_writers_detail

// 8 bits per channel; the bytes of each row follow the colour type. Empty on failure.
inline std::vector<std::uint8_t> WritePNGFile(int width, int height, int colorType, const std::vector<std::uint8_t>& pixels,
                                              int interlace = PNG_INTERLACE_NONE)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, image_file_writers_detail::Append, image_file_writers_detail::Flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colorType, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = pixels.size() / size_t(height);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, pixels.data() + size_t(y) * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// components 3 (RGB) or 1 (grey).
inline std::vector<std::uint8_t> WriteJPEGFile(int width, int height, int components, const std::vector<std::uint8_t>& pixels,
                                               int quality = 100)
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
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(info.next_scanline) * size_t(width * components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}
