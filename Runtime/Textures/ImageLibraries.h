#pragma once
// The image file libraries are needed only once a game reads or writes a PNG
// or JPEG at run time (LoadImage, screenshots, encoding) or compresses a
// texture on the CPU, so their first user opens them instead of every start
// mapping them.
//
//   if (!Png()) return false;
//   png_structp png = Png()->png_create_read_struct(...);

#include "Platform/Posix/PosixSharedLibrary.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <stb_dxt.h>

#include <csetjmp>

#define ZARVO_PNG_FUNCTIONS(X)                                                                                         \
    X(png_create_info_struct) X(png_create_read_struct) X(png_create_write_struct) X(png_destroy_read_struct)          \
        X(png_destroy_write_struct) X(png_error) X(png_get_gAMA) X(png_get_image_height) X(png_get_image_width)        \
            X(png_get_io_ptr) X(png_get_libpng_ver) X(png_get_valid) X(png_read_end) X(png_read_info) X(png_read_row)  \
                X(png_read_update_info) X(png_set_IHDR) X(png_set_compression_level)                                   \
                    X(png_set_expand_gray_1_2_4_to_8) X(png_set_filler) X(png_set_gamma) X(png_set_gray_to_rgb)        \
                        X(png_set_interlace_handling) X(png_set_longjmp_fn) X(png_set_packing)                         \
                            X(png_set_palette_to_rgb) X(png_set_read_fn) X(png_set_strip_16) X(png_set_swap_alpha)     \
                                X(png_set_tRNS_to_alpha) X(png_set_write_fn) X(png_sig_cmp) X(png_write_end)           \
                                    X(png_write_info) X(png_write_row)
ZARVO_LIBRARY_FUNCTIONS(PngFunctions, ZARVO_PNG_FUNCTIONS)

// jpeg_create_compress and jpeg_create_decompress are the headers' macros for
// the two Create functions.
#define ZARVO_JPEG_FUNCTIONS(X)                                                                                        \
    X(jpeg_CreateCompress) X(jpeg_CreateDecompress) X(jpeg_destroy_compress) X(jpeg_destroy_decompress)               \
        X(jpeg_finish_compress) X(jpeg_finish_decompress) X(jpeg_read_header) X(jpeg_read_scanlines)                   \
            X(jpeg_resync_to_restart) X(jpeg_set_defaults) X(jpeg_set_quality) X(jpeg_start_compress)                  \
                X(jpeg_start_decompress) X(jpeg_std_error) X(jpeg_write_scanlines)
ZARVO_LIBRARY_FUNCTIONS(JpegFunctions, ZARVO_JPEG_FUNCTIONS)

#define ZARVO_STB_FUNCTIONS(X) X(stb_compress_dxt_block)
ZARVO_LIBRARY_FUNCTIONS(StbFunctions, ZARVO_STB_FUNCTIONS)

inline const PngFunctions* Png()
{
    return PngFunctions::Open("libpng16.so.16", "no PNG image can be read or written");
}

inline const JpegFunctions* Jpeg()
{
    return JpegFunctions::Open("libjpeg.so.62", "no JPEG image can be read or written");
}

inline const StbFunctions* Stb()
{
    return StbFunctions::Open("libstb.so.0", "textures cannot be compressed to DXT on the CPU");
}

// png_jmpbuf through the table: libpng leaves a failed call through this buffer.
inline std::jmp_buf& PNGJumpBuffer(png_structp png)
{
    return *Png()->png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf));
}
