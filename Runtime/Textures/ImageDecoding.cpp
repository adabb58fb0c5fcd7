#include "Runtime/Textures/ImageDecoding.h"

#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"

#include <png.h>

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
} // namespace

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
    if (!DecodePNG(texture, data, size))
        FillErrorImage(texture);
    if (markNonReadable)
    {
        texture.SetIsReadable(false);
        texture.SetUnreloadable(true);
    }
    texture.UpdateImageData();
    return true;
}
