/*
 * Encodes an image as PNG or JPEG into a growing byte array. Both converters first copy the image
 * into a plain RGB or RGBA one, then let an inner function drive the library, with callbacks that
 * append the output to the array. Library errors jump back into that inner function, so the
 * converter can destroy the library's structs, free its memory and empty the output. PNG bytes are
 * appended as they come, whereas JPEG bytes collect in a fixed block first.
 */
#include "Runtime/Textures/ImageEncoding.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Textures/ImageLibraries.h"
#include "Runtime/Textures/JPEGErrorExit.h"

#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace
{
void AppendPNGBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<dynamic_array<std::uint8_t>*>(Png()->png_get_io_ptr(png));
    const size_t start = out->size();
    // png_error leaves through the jump buffer, so the copy is not reached when the array cannot
    // grow.
    if (!out->resize_uninitialized(start + length))
        Png()->png_error(png, "out of memory");
    std::memcpy(out->data() + start, data, length);
}

// Nothing is held back here, since AppendPNGBytes stores each piece at once.
void FlushPNG(png_structp) {}
void IgnorePNGWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves it through longjmp on failure.
bool WritePNGRows(png_structp png, png_infop info, const ImageReference& image, int colorType,
                  dynamic_array<std::uint8_t>* out)
{
    if (setjmp(PNGJumpBuffer(png)))
        return false;
    Png()->png_set_write_fn(png, out, AppendPNGBytes, FlushPNG);
    // Level 1 is zlib's fastest setting, at the price of larger files.
    Png()->png_set_compression_level(png, 1);
    Png()->png_set_IHDR(png, info, png_uint_32(image.GetWidth()), png_uint_32(image.GetHeight()), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    Png()->png_write_info(png, info);
    // Starts with the last image row because a PNG begins with the top one. Stepping by the
    // image's row bytes skips any padding.
    for (int y = image.GetHeight() - 1; y >= 0; --y)
        Png()->png_write_row(png, image.GetImageData() + size_t(y) * size_t(image.GetRowBytes()));
    Png()->png_write_end(png, info);
    return true;
}

// The library fills a fixed block; each full block and the rest at the end go to the output.
constexpr size_t kJPEGBlockSize = 65535;

// The manager has to stay the first member: the library knows only its address, and the callbacks
// cast that address back to the whole struct.
struct JPEGDestination
{
    jpeg_destination_mgr manager;
    dynamic_array<std::uint8_t>* output;
    JOCTET* block;
};

void InitJPEGDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<JPEGDestination*>(info->dest);
    destination->manager.next_output_byte = destination->block;
    destination->manager.free_in_buffer = kJPEGBlockSize;
}

bool AppendJPEGBytes(JPEGDestination* destination, size_t count)
{
    const size_t start = destination->output->size();
    if (!destination->output->resize_uninitialized(start + count))
        return false;
    std::memcpy(destination->output->data() + start, destination->block, count);
    return true;
}

boolean EmptyJPEGDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<JPEGDestination*>(info->dest);
    // The library calls this when the block is full, so the whole block is taken whatever the free
    // count says. The reset that follows lets it write from the start again.
    if (!AppendJPEGBytes(destination, kJPEGBlockSize))
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    InitJPEGDestination(info);
    return TRUE;
}

void TermJPEGDestination(j_compress_ptr info)
{
    auto* destination = reinterpret_cast<JPEGDestination*>(info->dest);
    // Only the used part is left to store. For a file of 100000 bytes one full block of 65535 has
    // gone out before, 31070 bytes are free, and 34465 are appended here.
    if (!AppendJPEGBytes(destination, kJPEGBlockSize - destination->manager.free_in_buffer))
        ERREXIT(info, JERR_OUT_OF_MEMORY);
}

// Kept free of objects with destructors: the error exit leaves it through longjmp.
bool WriteJPEGRows(jpeg_compress_struct* info, JPEGErrorExit* error, const ImageReference& rgb, int quality)
{
    if (setjmp(error->jump))
        return false;
    info->image_width = JDIMENSION(rgb.GetWidth());
    info->image_height = JDIMENSION(rgb.GetHeight());
    info->input_components = 3;
    // The colour space must be set before jpeg_set_defaults, which derives its settings from it.
    info->in_color_space = JCS_RGB;
    Jpeg()->jpeg_set_defaults(info);
    // FALSE lets low qualities use quantisation values above 255, beyond baseline JPEG.
    Jpeg()->jpeg_set_quality(info, quality, FALSE);
    Jpeg()->jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height)
    {
        // The library advances next_scanline with each row written, which moves this pointer from
        // the last image row down to the first.
        JSAMPROW row = rgb.GetImageData() + size_t(rgb.GetHeight() - 1 - int(info->next_scanline)) * size_t(rgb.GetRowBytes());
        Jpeg()->jpeg_write_scanlines(info, &row, 1);
    }
    Jpeg()->jpeg_finish_compress(info);
    return true;
}
} // namespace

bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& output)
{
    // Emptied first, so each early return leaves no old bytes behind.
    output.clear();
    if (image.IsEmpty() || image.GetWidth() <= 0 || image.GetHeight() <= 0 || !Png())
        return false;
    const int format = image.GetFormat();
    const bool rgb = format == kTexFormatRGB24 || format == kTexFormatBGR24 || format == kTexFormatRGB565;
    Image converted(image.GetWidth(), image.GetHeight(), rgb ? kTexFormatRGB24 : kTexFormatRGBA32);
    if (converted.IsEmpty())
        return false;
    converted.BlitImage(image, ImageReference::kBlitCopy);

    png_structp png = Png()->png_create_write_struct(Png()->png_get_libpng_ver(nullptr), nullptr, nullptr, IgnorePNGWarning);
    if (!png)
        return false;
    png_infop info = Png()->png_create_info_struct(png);
    // Without an info struct the writer is not called, and the destroy call below still releases
    // the write struct.
    bool written = info != nullptr && WritePNGRows(png, info, converted, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, &output);
    Png()->png_destroy_write_struct(&png, info ? &info : nullptr);
    // An error in the middle leaves the bytes appended so far, which would be a broken file.
    if (!written)
        output.clear();
    return !output.empty();
}

bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& output, int quality)
{
    output.clear();
    if (image.IsEmpty() || image.GetWidth() <= 0 || image.GetHeight() <= 0 || !Jpeg())
        return false;
    Image rgb(image.GetWidth(), image.GetHeight(), kTexFormatRGB24);
    if (rgb.IsEmpty())
        return false;
    rgb.BlitImage(image, ImageReference::kBlitCopy);

    jpeg_compress_struct info;
    JPEGErrorExit error;
    info.err = UseJPEGErrorExit(error);
    Jpeg()->jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(info));
    JPEGDestination destination;
    destination.manager.init_destination = InitJPEGDestination;
    destination.manager.empty_output_buffer = EmptyJPEGDestination;
    destination.manager.term_destination = TermJPEGDestination;
    destination.output = &output;
    // Allocated outside WriteJPEGRows, so an error jump there cannot skip the free below.
    destination.block = static_cast<JOCTET*>(ZARVO_MALLOC_ALIGNED(kMemTexture, kJPEGBlockSize, 16));
    info.dest = &destination.manager;
    const bool written = WriteJPEGRows(&info, &error, rgb, std::clamp(quality, 1, 100));
    Jpeg()->jpeg_destroy_compress(&info);
    ZARVO_FREE(destination.block, kMemTexture);
    if (!written)
        output.clear();
    return written && !output.empty();
}

bool WriteImageToPNGFile(const ImageReference& image, const EngineString& path)
{
    dynamic_array<std::uint8_t> png(kMemTexture);
    // The file is written only when encoding succeeded.
    return ConvertImageToPNGBuffer(image, png) && WriteBytesToFile(png.data(), png.size(), path);
}
