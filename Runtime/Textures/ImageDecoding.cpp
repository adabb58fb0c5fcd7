#include "Runtime/Textures/ImageDecoding.h"

#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace
{
struct PNGSource
{
    const std::uint8_t* data;
    size_t size;
    size_t position;
};

void ReadPNGBytes(png_structp png, png_bytep out, png_size_t length)
{
    PNGSource* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    const size_t left = source->size - source->position;
    if (length > left)
        png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

void IgnorePNGWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves it through longjmp on failure.
bool DecodePNGRows(png_structp png, png_infop info, Texture2D& texture, PNGSource& source)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, ReadPNGBytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Refused before anything is allocated for it.
    if (width == 0 || height == 0 || width > png_uint_32(Texture2D::kMaxTextureSize) ||
        height > png_uint_32(Texture2D::kMaxTextureSize))
        return false;
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    // ARGB32 keeps alpha first; an opaque file gets 255.
    png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    png_set_swap_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (texture.GetDataWidth() != int(width) || texture.GetDataHeight() != int(height) ||
        texture.GetTextureFormat() != kTexFormatARGB32)
    {
        const int flags = texture.HasMipMap() ? Texture2D::kMipmapMask : 0;
        if (!texture.InitTexture(int(width), int(height), kTexFormatARGB32, flags, 1))
            return false;
    }
    ImageReference image;
    if (!texture.GetWriteImageReference(&image, 0, 0))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 row = 0; row < height; ++row)
            png_read_row(png, image.GetImageData() + size_t(height - 1 - row) * size_t(image.GetRowBytes()), nullptr);
    png_read_end(png, nullptr);
    return true;
}
struct JPEGErrorExit
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void OnJPEGFatalError(j_common_ptr info)
{
    JPEGErrorExit* error = reinterpret_cast<JPEGErrorExit*>(info->err);
    std::longjmp(error->jump, 1);
}

void OnJPEGMessage(j_common_ptr) {}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitJPEGSource(j_decompress_ptr) {}
void TermJPEGSource(j_decompress_ptr) {}

// The whole file is in memory: a request for more means it was cut short,
// and an end-of-image marker lets the library finish what it has.
boolean FillJPEGInput(j_decompress_ptr info)
{
    info->err->msg_code = JWRN_JPEG_EOF;
    (*info->err->emit_message)(reinterpret_cast<j_common_ptr>(info), -1);
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}

void SkipJPEGInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    while (size_t(count) > info->src->bytes_in_buffer)
    {
        count -= long(info->src->bytes_in_buffer);
        FillJPEGInput(info);
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= size_t(count);
}

// Kept free of objects with destructors: the error exit leaves it through longjmp.
bool DecodeJPEGRows(jpeg_decompress_struct* info, JPEGErrorExit* error, Texture2D& texture)
{
    if (setjmp(error->jump))
        return false;
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Refused before anything is allocated for it.
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > JDIMENSION(Texture2D::kMaxTextureSize) ||
        info->image_height > JDIMENSION(Texture2D::kMaxTextureSize))
        return false;
    jpeg_start_decompress(info);
    if (info->output_components != 3 && info->output_components != 1)
        return false;
    const int width = int(info->output_width);
    const int height = int(info->output_height);
    if (texture.GetDataWidth() != width || texture.GetDataHeight() != height || texture.GetTextureFormat() != kTexFormatRGB24)
    {
        const int flags = texture.HasMipMap() ? Texture2D::kMipmapMask : 0;
        if (!texture.InitTexture(width, height, kTexFormatRGB24, flags, 1))
            return false;
    }
    ImageReference image;
    if (!texture.GetWriteImageReference(&image, 0, 0))
        return false;
    JSAMPARRAY scanline = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                     JDIMENSION(width * info->output_components), 1);
    while (info->output_scanline < info->output_height)
    {
        const int row = int(info->output_scanline);
        std::uint8_t* out = image.GetImageData() + size_t(height - 1 - row) * size_t(image.GetRowBytes());
        if (info->output_components == 3)
        {
            // Colour scanlines already have the texture's layout.
            JSAMPROW target = out;
            jpeg_read_scanlines(info, &target, 1);
            continue;
        }
        jpeg_read_scanlines(info, scanline, 1);
        for (int x = 0; x < width; ++x)
            out[x * 3 + 0] = out[x * 3 + 1] = out[x * 3 + 2] = scanline[0][x];
    }
    jpeg_finish_decompress(info);
    return true;
}
} // namespace

bool DecodeJPEG(Texture2D& texture, const std::uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    jpeg_decompress_struct info;
    JPEGErrorExit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJPEGFatalError;
    error.manager.output_message = OnJPEGMessage;
    jpeg_create_decompress(&info);
    jpeg_source_mgr source;
    source.init_source = InitJPEGSource;
    source.fill_input_buffer = FillJPEGInput;
    source.skip_input_data = SkipJPEGInput;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = TermJPEGSource;
    source.next_input_byte = data;
    source.bytes_in_buffer = size;
    info.src = &source;
    const bool decoded = DecodeJPEGRows(&info, &error, texture);
    jpeg_destroy_decompress(&info);
    return decoded;
}

bool DecodePNG(Texture2D& texture, const std::uint8_t* data, size_t size)
{
    if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return false;
    png_structp png = png_create_read_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, IgnorePNGWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    PNGSource source = {data, size, 0};
    const bool decoded = DecodePNGRows(png, info, texture, source);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

void FillErrorImage(Texture2D& texture)
{
    static const char* const kRows[8] = {
        "...XX...", "...XX...", "........", "...XX...", "....XX..", ".XX..XX.", ".XX..XX.", "..XXXX..",
    };
    if (!texture.InitTexture(8, 8, kTexFormatRGB24, 0, 1))
        return;
    std::uint8_t* pixels = texture.GetRawImageData();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            std::uint8_t* texel = pixels + (y * 8 + x) * 3;
            const bool red = kRows[y][x] == 'X';
            texel[0] = 0xFF;
            texel[1] = red ? 0 : 0xFF;
            texel[2] = red ? 0 : 0xFF;
        }
}

bool LoadImage(Texture2D& texture, const std::uint8_t* data, size_t size, bool markNonReadable)
{
    if (!DecodeJPEG(texture, data, size) && !DecodePNG(texture, data, size))
        FillErrorImage(texture);
    if (markNonReadable)
    {
        texture.SetIsReadable(false);
        texture.SetUnreloadable(true);
    }
    texture.UpdateImageData();
    return true;
}
