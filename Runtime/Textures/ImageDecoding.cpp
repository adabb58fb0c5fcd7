/*
 * Turns JPEG or PNG bytes into texture pixels through libjpeg and libpng, both called through
 * function tables. LoadImage tries JPEG, then PNG, then draws the error image, and afterwards
 * compresses and uploads. Each decoder comes in two halves: the outer one owns the library's
 * structs, the inner one arms setjmp and reads the rows, so an error deep in the library lands in
 * the inner half and the outer half still cleans up. Both inner halves get their output rows from
 * PrepareDecodeTarget.
 */
#include "Runtime/Textures/ImageDecoding.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/ImageLibraries.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/JPEGErrorExit.h"
#include "Runtime/Textures/Texture2D.h"

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace
{
// A read cursor over the caller's bytes, which are not copied. The position stays at or below the
// size, because ReadPNGBytes checks the length before it advances.
struct PNGSource
{
    const std::uint8_t* data;
    size_t size;
    size_t position;
};

void ReadPNGBytes(png_structp png, png_bytep out, png_size_t length)
{
    PNGSource* source = static_cast<PNGSource*>(Png()->png_get_io_ptr(png));
    const size_t left = source->size - source->position;
    // Comparing with what is left, rather than adding the length to the position, cannot overflow.
    // png_error does not return, so the copy below runs only for lengths that fit.
    if (length > left)
        Png()->png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

void IgnorePNGWarning(png_structp, png_const_charp) {}

// Re-initialises the texture when its size or format differs, then gives the
// rows to decode into: the texture's level 0, or with a buffer an RGBA32 image
// of the texture's whole mip chain for the compressor.
bool PrepareDecodeTarget(Texture2D& texture, int width, int height, int format, DecodedImageBuffer* buffer,
                         std::uint8_t*& rows, size_t& rowBytes)
{
    if (texture.GetDataWidth() != width || texture.GetDataHeight() != height || texture.GetTextureFormat() != format)
    {
        // The mip setting is read from the old texture and carried over, so a new size or format
        // does not change whether it has mipmaps.
        const int flags = texture.HasMipMap() ? Texture2D::kMipmapMask : 0;
        if (!texture.InitTexture(width, height, format, flags, 1))
            return false;
    }
    if (buffer)
    {
        // The buffer has room for the smaller levels because LoadImage builds them in place behind
        // level 0. A 4x4 image takes 64 + 16 + 4 = 84 bytes with mipmaps and 64 without.
        const size_t bytes = texture.HasMipMap() ? CalculateFullMipChainSize(width, height, kTexFormatRGBA32)
                                                 : CalculateImageSize(width, height, kTexFormatRGBA32);
        if (!buffer->resize_uninitialized(bytes))
            return false;
        rows = buffer->data();
        rowBytes = size_t(width) * 4;
        return true;
    }
    ImageReference image;
    if (!texture.GetWriteImageReference(&image, 0, 0))
        return false;
    rows = image.GetImageData();
    rowBytes = size_t(image.GetRowBytes());
    return true;
}

// Kept free of objects with destructors: libpng leaves it through longjmp on failure.
bool DecodePNGRows(png_structp png, png_infop info, Texture2D& texture, PNGSource& source, DecodedImageBuffer* buffer)
{
    // The jump target has to be armed before the first call that can fail. After a jump nothing
    // but the return runs, so no local changed in between is read again.
    if (setjmp(PNGJumpBuffer(png)))
        return false;
    Png()->png_set_read_fn(png, &source, ReadPNGBytes);
    Png()->png_read_info(png, info);
    const png_uint_32 width = Png()->png_get_image_width(png, info);
    // The sizes are still unsigned here, so a huge value cannot turn negative and slip under the
    // limit before the casts to int further down.
    const png_uint_32 height = Png()->png_get_image_height(png, info);
    // Refused before anything is allocated for it.
    if (width == 0 || height == 0 || width > png_uint_32(Texture2D::kMaxTextureSize) ||
        height > png_uint_32(Texture2D::kMaxTextureSize))
        return false;
    // These conversions bring every kind of PNG to 8 bits per channel and, with the filler, to
    // four bytes per pixel, which is what the target rows are sized for. Palettes and greys become
    // RGB, and a transparency chunk becomes real alpha.
    Png()->png_set_strip_16(png);
    Png()->png_set_packing(png);
    Png()->png_set_palette_to_rgb(png);
    Png()->png_set_expand_gray_1_2_4_to_8(png);
    if (Png()->png_get_valid(png, info, PNG_INFO_tRNS))
        Png()->png_set_tRNS_to_alpha(png);
    Png()->png_set_gray_to_rgb(png);
    // The compressor's buffer is RGBA, so alpha goes last there.
    if (buffer)
        Png()->png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    else
    {
        // ARGB32 keeps alpha first; an opaque file gets 255.
        Png()->png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        Png()->png_set_swap_alpha(png);
    }
    double gamma = 0.0;
    // Only files that state a gamma are corrected, for a display gamma of 2.0. A file gamma of 0.5
    // gives a product of 1 and leaves the samples as they are.
    if (Png()->png_get_gAMA(png, info, &gamma))
        Png()->png_set_gamma(png, 2.0, gamma);
    // An interlaced file needs several passes, and this call must come before the update below,
    // which puts all the requested conversions into effect.
    const int passes = Png()->png_set_interlace_handling(png);
    Png()->png_read_update_info(png, info);

    std::uint8_t* rows = nullptr;
    size_t rowBytes = 0;
    if (!PrepareDecodeTarget(texture, int(width), int(height), buffer ? kTexFormatDXT5 : kTexFormatARGB32, buffer, rows,
                             rowBytes))
        return false;
    // Each pass visits all rows with the same memory, since later passes fill in pixels between
    // those already there. With a height of 4, file rows 0 to 3 go to rows 3, 2, 1 and 0.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 row = 0; row < height; ++row)
            Png()->png_read_row(png, rows + size_t(height - 1 - row) * rowBytes, nullptr);
    // Reads the chunks behind the pixels, so a file cut off after its last row still fails through
    // the error jump.
    Png()->png_read_end(png, nullptr);
    return true;
}
// Static storage, because the library goes on reading these two bytes after FillJPEGInput has
// returned.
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
    // TRUE says that input is available; FALSE would suspend the decoder to wait for more.
    return TRUE;
}

void SkipJPEGInput(j_decompress_ptr info, long count)
{
    // A negative count would become huge in the cast to size_t and keep the loop below running.
    if (count <= 0)
        return;
    // Skipping 100 bytes with 30 left takes the count to 70, then down by 2 with each end marker
    // until 2 remain, which the lines below skip.
    while (size_t(count) > info->src->bytes_in_buffer)
    {
        count -= long(info->src->bytes_in_buffer);
        FillJPEGInput(info);
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= size_t(count);
}

// Kept free of objects with destructors: the error exit leaves it through longjmp.
bool DecodeJPEGRows(jpeg_decompress_struct* info, JPEGErrorExit* error, Texture2D& texture, DecodedImageBuffer* buffer)
{
    if (setjmp(error->jump))
        return false;
    if (Jpeg()->jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Refused before anything is allocated for it.
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > JDIMENSION(Texture2D::kMaxTextureSize) ||
        info->image_height > JDIMENSION(Texture2D::kMaxTextureSize))
        return false;
    Jpeg()->jpeg_start_decompress(info);
    // The component count is known only once decompression has started. Anything but colour and
    // greyscale, such as four-channel CMYK, is refused.
    if (info->output_components != 3 && info->output_components != 1)
        return false;
    const int width = int(info->output_width);
    const int height = int(info->output_height);
    std::uint8_t* rows = nullptr;
    size_t rowBytes = 0;
    if (!PrepareDecodeTarget(texture, width, height, buffer ? kTexFormatDXT1 : kTexFormatRGB24, buffer, rows, rowBytes))
        return false;
    const int outBytes = buffer ? 4 : 3;
    // One row from the library's image pool, so destroying the decompressor frees it even after an
    // error jump.
    JSAMPARRAY scanline = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                     JDIMENSION(width * info->output_components), 1);
    while (info->output_scanline < info->output_height)
    {
        const int row = int(info->output_scanline);
        std::uint8_t* out = rows + size_t(height - 1 - row) * rowBytes;
        if (info->output_components == 3 && !buffer)
        {
            // Colour scanlines already have the texture's layout.
            JSAMPROW target = out;
            Jpeg()->jpeg_read_scanlines(info, &target, 1);
            continue;
        }
        // Greyscale rows and rows for the RGBA buffer differ from the file's layout, so they pass
        // through the one-row scratch and are widened texel by texel.
        Jpeg()->jpeg_read_scanlines(info, scanline, 1);
        const std::uint8_t* in = scanline[0];
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t* texel = out + x * outBytes;
            if (info->output_components == 3)
            {
                texel[0] = in[x * 3 + 0];
                texel[1] = in[x * 3 + 1];
                texel[2] = in[x * 3 + 2];
            }
            else
                texel[0] = texel[1] = texel[2] = in[x];
            if (buffer)
                texel[3] = 0xFF;
        }
    }
    // Allowed only after all scanlines are read. The early returns above leave the cleanup to
    // jpeg_destroy_decompress.
    Jpeg()->jpeg_finish_decompress(info);
    return true;
}
} // namespace

bool DecodeJPEG(Texture2D& texture, const std::uint8_t* data, size_t size, DecodedImageBuffer* buffer)
{
    if (data == nullptr || size == 0 || !Jpeg())
        return false;
    jpeg_decompress_struct info;
    JPEGErrorExit error;
    // Set before the create call, which clears the rest of the struct but keeps the error manager.
    info.err = UseJPEGErrorExit(error);
    Jpeg()->jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(info));
    jpeg_source_mgr source;
    source.init_source = InitJPEGSource;
    source.fill_input_buffer = FillJPEGInput;
    source.skip_input_data = SkipJPEGInput;
    source.resync_to_restart = Jpeg()->jpeg_resync_to_restart;
    source.term_source = TermJPEGSource;
    source.next_input_byte = data;
    source.bytes_in_buffer = size;
    info.src = &source;
    const bool decoded = DecodeJPEGRows(&info, &error, texture, buffer);
    // Reached after success and failure alike, because the error jump ends inside DecodeJPEGRows.
    Jpeg()->jpeg_destroy_decompress(&info);
    return decoded;
}

bool DecodePNG(Texture2D& texture, const std::uint8_t* data, size_t size, DecodedImageBuffer* buffer)
{
    if (data == nullptr || size < 8 || !Png() || Png()->png_sig_cmp(data, 0, 8) != 0)
        return false;
    png_structp png = Png()->png_create_read_struct(Png()->png_get_libpng_ver(nullptr), nullptr, nullptr, IgnorePNGWarning);
    if (!png)
        return false;
    png_infop info = Png()->png_create_info_struct(png);
    if (!info)
    {
        Png()->png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Starts at 0 although the signature was already checked: libpng reads those eight bytes again
    // itself.
    PNGSource source = {data, size, 0};
    const bool decoded = DecodePNGRows(png, info, texture, source, buffer);
    Png()->png_destroy_read_struct(&png, &info, nullptr);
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
            // Rows are packed without padding, 24 bytes each, so x = 2 in row 1 starts at byte 30.
            std::uint8_t* texel = pixels + (y * 8 + x) * 3;
            const bool red = kRows[y][x] == 'X';
            texel[0] = 0xFF;
            texel[1] = red ? 0 : 0xFF;
            texel[2] = red ? 0 : 0xFF;
        }
}

bool LoadImage(Texture2D& texture, const std::uint8_t* data, size_t size, ImageCompressionMode compression,
               bool markNonReadable)
{
    if (!GetGraphicsCaps().hasS3TCCompression)
        compression = kImageCompressionNone;
    DecodedImageBuffer decoded(kMemTexture);
    // Passing a buffer is what makes the decoders choose a DXT format; without one they write
    // plain pixels straight into the texture.
    DecodedImageBuffer* buffer = compression != kImageCompressionNone ? &decoded : nullptr;
    if (!DecodeJPEG(texture, data, size, buffer))
    {
        // A decoder that failed halfway may have sized the buffer already. Emptying it keeps stale
        // pixels out of the compression step, which tests for an empty buffer.
        decoded.clear();
        if (!DecodePNG(texture, data, size, buffer))
        {
            decoded.clear();
            FillErrorImage(texture);
        }
    }
    const int format = texture.GetTextureFormat();
    const bool dxt = format == kTexFormatDXT1 || format == kTexFormatDXT3 || format == kTexFormatDXT5;
    if (dxt && !decoded.empty())
    {
        const int width = texture.GetDataWidth(), height = texture.GetDataHeight();
        const int levels = texture.CountMipmaps();
        if (levels > 1)
            CreateMipMap(decoded.data(), width, height, 1, kTexFormatRGBA32);
        for (int level = 0; level < levels; ++level)
        {
            // Each level has its own offset in both chains. For an 8x8 DXT5 texture, level 1
            // starts at byte 256 of the RGBA pixels and at byte 64 of the compressed data.
            const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
            CompressImageDXT(w, h, decoded.data() + CalculateMipChainSize(width, height, kTexFormatRGBA32, level),
                             texture.GetRawImageData() + CalculateMipChainSize(width, height, format, level),
                             format == kTexFormatDXT5, compression == kImageCompressionHighQuality);
        }
    }
    // The RGBA copy is released before the upload, so the two do not take up memory together.
    decoded.clear_dealloc();
    if (markNonReadable)
    {
        texture.SetIsReadable(false);
        texture.SetUnreloadable(true);
    }
    // The loop above has filled the compressed levels, while a plain texture has had only its
    // level 0 decoded.
    if (dxt)
        texture.UpdateImageDataDontTouchMipmap();
    else
        texture.UpdateImageData();
    return true;
}
